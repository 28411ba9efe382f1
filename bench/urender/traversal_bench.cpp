// Scene traversal of one camera view: 10,000 objects in four rooms joined by three doorways, seen
// from the first room. ours: the object batches handed out to job slices on four task-pool
// workers; baseline: the same traversal on the calling thread alone. Counter: items filed.
#include "bench/urender/four_rooms.h"
#include "core/math/frustum.h"
#include "core/math/matrix.h"
#include "core/taskpool/taskpool.h"
#include "physics/world/queries/spatial_db.h"
#include "urender/models/visual.h"
#include "urender/scene/render_context.h"
#include "urender/scene/scene_traversal.h"
#include "urender/scene/sectors.h"
#include "urender/shaders/shader_instance.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace four_rooms;

// Floors at y = 0, one room every 20 units of x.
struct rooms_collision : sector_collision {
    bool ray(const vec3f& o, const vec3f& d, float limit, uint32_t mask, float* distance,
             uint16_t* id) override {
        // Level or rising rays are turned away first, which also keeps the division below clear of
        // a zero d.y.
        if (mask != 1 || d.y > -0.01f || o.x < room_x0 || o.x > room_x0 + 4 * room_w) return false;
        // The distance counts in lengths of d: from o.y = 1.5 with d.y = -0.5 the floor is 3
        // lengths away.
        const float t = o.y / -d.y;
        if (t > limit) return false;
        const float x = o.x + d.x * t;
        // The upper bound is excluded because x at exactly room_x0 + 4 * room_w would give room id
        // 4, while the ids run from 0 to 3.
        if (x < room_x0 || x >= room_x0 + 4 * room_w) return false;
        *distance = t;
        *id = uint16_t((x - room_x0) / room_w);
        return true;
    }
};

struct db : uSpatialDB {
    std::vector<spatial_proxy*> entries;
    // The frustum and the other arguments are ignored: every entry is handed over whatever the
    // view, in the order it was added.
    uint32_t frustum_query(const spatial_batch_callback& cb, uint32_t, uint32_t, const frustum&, const vec3f*,
                           float, float) override {
        spatial_batch b;
        for (size_t at = 0; at < entries.size(); at += spatial_batch::capacity) {
            const size_t n = std::min<size_t>(spatial_batch::capacity, entries.size() - at);
            for (size_t i = 0; i < n; ++i)
                b.entries[i] = entries[at + i];
            b.count = uint16_t(n);
            cb.fn(cb.user, b, uint32_t(n));
        }
        // An empty batch closes the query, so the callback runs once even when there are no
        // entries.
        b.count = 0;
        cb.fn(cb.user, b, 0);
        return uint32_t(entries.size());
    }
};

// The sectors are given the address of collision, so a world must stay where it was built;
// collision is declared before s and therefore outlives it.
struct world {
    rooms_collision collision;
    u_vector<ref_ptr<visual>> models;
    sectors s;
    db objects;
    source src;
    ref_ptr<shader_instance> sh{new shader_instance};
    std::vector<std::unique_ptr<proxy>> proxies;
    matrix vp;
    frustum view;
    vec3f eye{-35, 1.5f, 0};
    // The last traversal's list sizes, as the frame keeps them: lists are reserved, not grown.
    uint16_t list_hints[render_context::list_count] = {};

    world() {
        shader_technique t;
        t.pass_state = 7;
        sh->techniques.push_back(t);
        sh->pass_index[1] = 0;
        s.set_collision(&collision);
        load_sectors(s, models);
        // The 0.1 and 200 repeat n and f of the projection below; change them together.
        s.update(sector_camera{eye, 0.1f, 200.0f}, 0);

        // proxies owns the objects, while objects.entries holds plain pointers to them.
        make_objects(proxies, sh, [this](uint32_t, proxy* p) { objects.entries.push_back(p); });
        matrix v;
        matrix::build_view(v, eye, vec3f{1, 0, 0}, vec3f{0, 1, 0});
        // 0.6 is half the vertical angle in radians, so ys is about 1.46 and xs about 0.82.
        const float n = 0.1f, f = 200.0f, ys = 1.0f / std::tan(0.6f), xs = ys / (16.0f / 9.0f);
        matrix proj{};
        proj.m[0][0] = xs;
        proj.m[1][1] = ys;
        proj.m[2][2] = f / (f - n);
        // This copies view z into w. With the two depth terms, z = n gives 0 and z = f gives f / f
        // = 1 after the division.
        proj.m[2][3] = 1;
        proj.m[3][2] = -n * f / (f - n);
        vp = matrix_mul(v, proj);
        frustum::from_matrix(view, vp, 0x1F);
        frustum::select_test(view);
    }

    size_t traverse(taskpool* pool) {
        scene_setup setup;
        setup.level_sectors = &s;
        setup.objects = &objects;
        setup.source = &src;
        setup.tasks = pool;
        setup.frame = 1;
        setup.list_hints = list_hints;
        setup.camera_position = {eye.x, eye.y, eye.z, 1};
        auto c = std::make_unique<render_context>();
        c->init(nullptr, view_camera, s.camera_sector(), view, vp, vec4f{eye.x, eye.y, eye.z, 0},
                rctx_static_geometry | rctx_objects | rctx_synchronous, 1, nullptr, setup);
        traverse_task(c.get());
        // The order matters: job slices may still be filing items until the wait returns, and the
        // size has to be read before reset.
        c->wait();
        const size_t items = c->lists[0].size();
        c->reset();
        return items;
    }
};

// Built on the first call and shared by both benchmarks, so they traverse the same scene and use
// the same list_hints.
world& shared_world() {
    static world w;
    return w;
}

void traversal_ours(benchmark::State& state) {
    world& w = shared_world();
    taskpool pool;
    pool.start_workers(8); // four workers on machines of eight or more processors
    size_t items = 0;
    for (auto _ : state)
        items = w.traverse(&pool);
    pool.stop_workers();
    state.counters["items"] = double(items);
}

void traversal_baseline(benchmark::State& state) {
    world& w = shared_world();
    size_t items = 0;
    for (auto _ : state)
        items = w.traverse(nullptr);
    state.counters["items"] = double(items);
}

// Wall-clock time is needed here: the default is the CPU time of the calling thread, which leaves
// out work done on the pool's workers.
BENCHMARK(traversal_ours)->UseRealTime();
BENCHMARK(traversal_baseline)->UseRealTime();

} // namespace
