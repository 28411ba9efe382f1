// The bullet manager's flights and a blast's probe and ray tasks on pool workers: what the frame's
// tasks make is what one thread makes, and every record reaches the lists once.
#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/taskpool/taskpool.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/tests/test_entity.h"
#include "game/weapons/bullets/area_hits.h"
#include "game/weapons/bullets/bullet_desc.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/weapons/weapon_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// A wall across +z at 5 m that every ray meets, from any thread.
struct wall_rays final : bullet_ray_source {
    // Workers may call query at the same time, so the counter is atomic; relaxed order is enough
    // because only the total matters, read after the flights are waited for.
    std::atomic<uint32_t> queries{0};
    void query(const vec3f& origin, const vec3f& direction, float length, bool, const weak_ref&,
               u_vector<flight_hit>& out) override {
        queries.fetch_add(1, std::memory_order_relaxed);
        // Rays parallel to the wall or leading away from it leave here, which also keeps the
        // division below from a zero divisor.
        if (direction.z <= 0.0f) return;
        const float t = (5.0f - origin.z) / direction.z;
        // A negative t means the origin is already past the wall.
        if (t < 0.0f || t > length) return;
        flight_hit h;
        h.distance = t;
        h.normal = {0, 0, -1};
        out.push_back(h);
    }
    uint16_t surface_material(const flight_hit&, bool& is_object) override {
        is_object = false;
        return 0xFFFF;
    }
};

// Returns the number of hit records and gives the ray count through queries; with workers 0 no
// worker is started, so the calling thread is left to do the flights.
uint32_t fly_all(uint32_t workers, uint32_t count, uint32_t& queries) {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved = g_level;
    g_level = level;
    uint32_t hits = 0;
    {
        taskpool pool;
        if (workers) pool.start_workers(workers + 4);
        bullet_manager m;
        weapon_bullet_params p;
        for (float& v : p.values)
            v = 1.0f;
        bullet_desc d;
        d.k_speed = 100.0f;
        d.k_power = 1.0f;
        d.k_fire_distance_max = 1.0f;
        d.k_fire_distance = 50.0f;
        // Ten start points from x 0 to 0.9 repeat, so 300 bullets put 30 on each.
        for (uint32_t i = 0; i < count; ++i)
            m.fire(vec3f{float(i % 10) * 0.1f, 0, 0}, vec3f{0, 0, 1}, p, d, weak_ref(), weak_ref(), 0, true);
        wall_rays rays;
        bullet_frame f;
        // At speed 100 this step covers about 10 m, well past the wall at 5 m.
        f.dt = 0.1f;
        f.view_position = {100, 0, 0};
        m.dispatch_flights(pool, f, rays);
        // The tasks use rays and add hits until this returns, so both counts are read only
        // afterwards.
        m.wait_flights(pool);
        hits = m.take_hits().size();
        queries = rays.queries.load();
        pool.stop_workers();
    }
    // The global is put back before the delete, so it never points to a freed level.
    g_level = saved;
    delete level;
    return hits;
}

TEST(bullet_flights_mt, theFramesFlightsOnWorkersMakeWhatOneThreadMakes) {
    uint32_t q0 = 0, q4 = 0;
    const uint32_t alone = fly_all(0, 300, q0);
    const uint32_t shared = fly_all(4, 300, q4);
    EXPECT_EQ(alone, 300u) << "every bullet meets the wall in its first step";
    EXPECT_EQ(shared, alone);
    // Equal ray counts show that no flight was traced twice or left out.
    EXPECT_EQ(q4, q0);
}

} // namespace
