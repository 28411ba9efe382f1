// The sun's caster collection for its three cascades: 10,000 objects in four rooms, the camera in
// the first one looking down the row, a sun at a slant. ours: the three cascade traversals queued
// on four task-pool workers (as the frame starts them before its main view) over the rooms' boxes
// of the spatial database, then waited for in drawing order, the far cascade dropping what the
// middle one holds wholly; baseline: one serial loop testing every object's box against each
// cascade's planes and filing it. Counter: entries
// the cascades draw.
#include "bench/urender/four_rooms.h"
#include "core/math/frustum.h"
#include "core/math/matrix.h"
#include "core/taskpool/taskpool.h"
#include "physics/world/queries/spatial_db.h"
#include "urender/lighting/sun_cascades.h"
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

// The objects by room, each room's box tested first as the spatial database's nodes are: a
// cascade that misses a room never sees its objects.
struct db : uSpatialDB {
    std::vector<spatial_proxy*> rooms[4];
    aabb4 bounds[4];
    uint32_t frustum_query(const spatial_batch_callback& cb, uint32_t, uint32_t, const frustum& f,
                           const vec3f*, float, float) override {
        spatial_batch b;
        uint32_t found = 0;
        const uint32_t all = f.count >= 32 ? 0xFFFFFFFFu : (1u << f.count) - 1u;
        for (uint32_t r = 0; r < 4; ++r) {
            uint32_t mask = all;
            if (frustum::test_aabb(f, bounds[r], mask) == 0) continue;
            const std::vector<spatial_proxy*>& entries = rooms[r];
            for (size_t at = 0; at < entries.size(); at += spatial_batch::capacity) {
                const size_t n = std::min<size_t>(spatial_batch::capacity, entries.size() - at);
                for (size_t i = 0; i < n; ++i)
                    b.entries[i] = entries[at + i];
                b.count = uint16_t(n);
                cb.fn(cb.user, b, uint32_t(n));
            }
            found += uint32_t(entries.size());
        }
        b.count = 0;
        cb.fn(cb.user, b, 0);
        return found;
    }
};

struct world {
    u_vector<ref_ptr<visual>> models;
    sectors s;
    db objects;
    source src;
    ref_ptr<shader_instance> sh{new shader_instance};
    std::vector<std::unique_ptr<proxy>> proxies;
    matrix cascades[3];
    frustum volumes[3];
    vec3f eye{-35, 1.5f, 0};
    vec3f sun_dir;
    uint16_t list_hints[3][render_context::list_count] = {};

    world() {
        // The depth technique of the shadow pass.
        shader_technique t;
        t.pass_state = 9;
        sh->techniques.push_back(t);
        sh->pass_index[4] = 0;
        load_sectors(s, models);
        for (uint32_t i = 0; i < 4; ++i)
            objects.bounds[i] = {{room_x0 + room_w * float(i), 0.0f, -10.0f, 0.0f},
                                 {room_x0 + room_w * float(i + 1), 2.0f, 10.0f, 0.0f}};
        make_objects(proxies, sh, [this](uint32_t room, proxy* p) { objects.rooms[room].push_back(p); });
        sun_cascade_camera cam;
        cam.position = eye;
        cam.forward = {1, 0, 0};
        matrix::build_view(cam.view, eye, cam.forward, vec3f{0, 1, 0});
        cam.fov_degrees = 67.5f;
        cam.aspect = 16.0f / 9.0f;
        cam.view_distance = 150.0f;
        const vec3f d{0.3f, -0.8f, 0.5f};
        sun_dir = d * (1.0f / length(d));
        sun_cascade_source sun;
        sun.direction = sun_dir;
        sun.position = eye - sun_dir * 500.0f;
        const sun_cascade_ranges r;
        for (uint32_t i = 0; i < 2; ++i) {
            cascades[i] = sun_near_cascade(i, cam, sun, r);
            frustum::from_matrix(volumes[i], cascades[i], 0x1F);
            frustum::select_test(volumes[i]);
        }
        cascades[2] = sun_far_cascade(cam, sun, r, &volumes[2]);
    }

    scene_setup setup_for(taskpool* pool) {
        scene_setup setup;
        setup.level_sectors = &s;
        setup.objects = &objects;
        setup.source = &src;
        setup.tasks = pool;
        setup.frame = 1;
        setup.camera_position = {eye.x, eye.y, eye.z, 1};
        return setup;
    }

    // The three traversals queued (2, 1, 0, as the frame sets them up), then waited for in drawing
    // order, the far one losing what the middle one holds wholly.
    size_t cascades_on(taskpool& pool) {
        const scene_setup setup = setup_for(&pool);
        render_context c[3];
        const vec3f e = eye - sun_dir * 1000.0f;
        for (uint32_t i = 3; i-- > 0;)
            c[i].init(list_hints[i], view_shadow, nullptr, volumes[i], cascades[i], {e.x, e.y, e.z, 0.0f},
                      rctx_static_geometry | rctx_objects | rctx_all_sectors, 0x9, nullptr, setup);
        size_t drawn = 0;
        for (uint32_t i = 3; i-- > 0;) {
            c[i].wait();
            u_vector<render_item>& items = c[i].lists[0];
            if (i == 2) sun_intracull(items.data(), items.size(), volumes[1]);
            for (const render_item& it : items)
                drawn += it.removed ? 0 : 1;
        }
        for (render_context& x : c)
            x.reset();
        return drawn;
    }

    // Every object's world box against each cascade's planes, one after the other.
    size_t cascades_serial() {
        u_vector<render_item> lists[3];
        size_t drawn = 0;
        for (uint32_t i = 3; i-- > 0;) {
            const frustum& f = volumes[i];
            const uint32_t all = (1u << f.count) - 1u;
            for (const ref_ptr<visual>& room : models) {
                uint32_t mask = all;
                const aabb4 box{room->box_min, room->box_max};
                if (frustum::test_aabb(f, box, mask) == 0) continue;
                render_item it;
                it.v = room.get();
                lists[i].push_back(it);
            }
            for (const auto& p : proxies) {
                render_item it;
                it.v = p->v.get();
                it.transform = &p->part.transform;
                uint32_t mask = all;
                if (frustum::test_aabb(f, sun_item_box(it), mask) == 0) continue;
                it.owner = &p->r;
                it.technique = 0;
                it.batch_key = sh->techniques[0].pass_state;
                lists[i].push_back(it);
            }
            drawn += lists[i].size();
        }
        return drawn;
    }
};

world& shared_world() {
    static world w;
    return w;
}

void sun_casters_ours(benchmark::State& state) {
    world& w = shared_world();
    taskpool pool;
    pool.start_workers(8); // four workers on machines of eight or more processors
    size_t drawn = 0;
    for (auto _ : state)
        drawn = w.cascades_on(pool);
    pool.stop_workers();
    state.counters["entries"] = double(drawn);
}

void sun_casters_baseline(benchmark::State& state) {
    world& w = shared_world();
    size_t drawn = 0;
    for (auto _ : state)
        drawn = w.cascades_serial();
    state.counters["entries"] = double(drawn);
}

BENCHMARK(sun_casters_ours)->UseRealTime();
BENCHMARK(sun_casters_baseline)->UseRealTime();

} // namespace
