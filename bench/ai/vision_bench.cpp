// Sight. vision_frame: 64 characters, each with 12 objects in view behind or before a wall, in a
// level of 256 triangles, over 60 frames of 16 ms; ours schedules through the throttle (at most one gather
// and two ray jobs a frame), the baseline gathers and casts for every sensor every frame. vision_ray: 500
// hidden objects tested again over the same wall made the physics world's level form; ours answers from each
// point's cached blocking triangle, the baseline asks the physics world's ray query each time. vision_batch:
// see run_batch.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "ai/perception/vision_points.h"
#include "ai/perception/vision_sensor_base.h"
#include "ai/perception/vision_world.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "physics/world/engine_material_source.h"
#include "physics/world/forms/collision_mesh.h"
#include "physics/world/physics_services.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/ray_queries.h"
#include "platform/physics_sdk/px_sdk.h"

namespace {

struct thing : ref_object {
    vec3f at{0.0f, 0.0f, 0.0f};
};

weak_ref ref_of(thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

// The group registry and every looker read this one clock, and the frame loops move it on by 16 ms
// a frame.
struct bench_clock final : ai_group_world {
    uint32_t now = 100000;
    uint32_t now_ms() const override { return now; }
};

// A wall at x = 0 of 256 small triangles (a level's form, tested one by one).
struct wall_world final : vision_world {
    // Plain pointers to objects the crowd owns; the list does not keep them alive.
    std::vector<thing*> in_view;
    uint32_t frame = 1;
    float tris[256][3][4] = {};
    wall_world() {
        // 254 triangles of clutter past the objects, which every query tests, then the wall's two
        // halves, the ones that block.
        for (int i = 0; i < 254; ++i) {
            // Triangle 17 has its first corner at y = 0.5, z = -14. All the clutter stands at x =
            // 30, past the farthest objects at x = 6, so it costs a test but is never between an
            // eye and an object.
            const float y = float(i / 16) * 0.5f, z = float(i % 16) * 2.0f - 16.0f;
            const float c[3][3] = {{30.0f, y, z}, {30.0f, y + 0.5f, z}, {30.0f, y, z + 2.0f}};
            set(i, c);
        }
        // The halves share a diagonal and together cover y from -10 to 20 and z from -40 to 40.
        // Being last in the array, they are reached by the triangle scan after all the clutter.
        const float lower[3][3] = {{0.0f, -10.0f, -40.0f}, {0.0f, 20.0f, -40.0f}, {0.0f, -10.0f, 40.0f}};
        const float upper[3][3] = {{0.0f, 20.0f, 40.0f}, {0.0f, 20.0f, -40.0f}, {0.0f, -10.0f, 40.0f}};
        set(254, lower);
        set(255, upper);
    }
    // Fills three of the four floats in each row; the fourth keeps its initial zero.
    void set(int i, const float (&c)[3][3]) {
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                tris[i][r][k] = c[r][k];
    }
    // Ignores the volume and reports every object, so each gather handles the same number whatever
    // the character's place or facing.
    void view_volume(const ai_npc&, const vec3f&, const vec3f&, float, float, float,
                     void (*fn)(void*, const weak_ref&), void* context) const override {
        for (thing* t : in_view)
            fn(context, ref_of(*t));
    }
    // Scales the local point by 0.2 and lifts it 1 m: an object at (6, 0, 0) with local (0, 0, 1)
    // gives (6, 1, 0.2). A given origin replaces the object's position, and a reference to no
    // object gives false.
    bool pose_point(const weak_ref& o, const vec3f& local, bool, const vec3f* origin,
                    vec3f& out) const override {
        const thing* t = o.get<thing>();
        if (!t) return false;
        out = (origin ? *origin : t->at) + local * 0.2f + vec3f{0.0f, 1.0f, 0.0f};
        return true;
    }
    // Rays through the physics world's level form, as the game's sight asks them, instead of the
    // triangles one by one.
    bool physics = false;
    bool ray_blocked(const ai_npc&, const weak_ref&, const vec3f& from, const vec3f& dir, float length,
                     uint32_t, float (&tri)[3][4]) const override {
        // Any hit will do, since the question is whether something blocks and not what is nearest.
        // The ray is limited to static forms, and tri is passed on for the query to fill.
        if (physics) {
            collision_ray r;
            r.origin = from;
            r.dir = dir;
            r.range = length;
            r.mask = ray_mask_static_forms;
            r.mode = ray_any_hit;
            return ray_test_any(r, &tri, ray_filter{});
        }
        for (const auto& t : tris)
            if (vision_triangle_blocks(t, from, dir, length)) {
                // Hands the blocking triangle back to the caller, which can test it first next
                // time. When nothing blocks, tri is not written.
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 4; ++k)
                        tri[r][k] = t[r][k];
                return true;
            }
        return false;
    }
    void eye_pose(const ai_npc& npc, vec3f& position, vec3f& direction, float& extent) const override {
        position = npc.ai_npc_position() + vec3f{0.0f, 1.6f, 0.0f};
        direction = npc.ai_facing();
        extent = 0.5f;
    }
    uint32_t frame_number() const override { return frame; }
    vec3f visual_reference_point(const weak_ref& o) const override {
        const thing* t = o.get<thing>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    // Answers true even for a reference to no object, and the point is then the origin.
    bool watched_point(const weak_ref& o, uint16_t, vec3f& out) const override {
        out = visual_reference_point(o);
        return true;
    }
};

// Faces the wall along +x and serves as its own memory world. Its clock and world are borrowed
// pointers, and ai_clock_ms follows the clock without a null test, so it has to be set before
// anything asks the time.
struct looker final : ai_npc, memory_world {
    const bench_clock* clock = nullptr;
    const wall_world* world = nullptr;
    vec3f at{0.0f, 0.0f, 0.0f};
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{1.0f, 0.0f, 0.0f}; }
    uint32_t ai_clock_ms() const override { return clock->now; }
    uint32_t ai_level_updates() const override { return 100; }
    const memory_world* ai_memory_world() const override { return this; }
    const vision_world* ai_vision_world() const override { return world; }
    vec3f object_position(const weak_ref& o) const override {
        const thing* t = o.get<thing>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
};

template <uint32_t npc_count, uint32_t thing_count> struct crowd_of {
    // Members are destroyed in reverse order, so the brains go before the characters, the
    // registry, the world and the clock they work with.
    bench_clock clock;
    wall_world world;
    ai_groups registry;
    looker npc[npc_count];
    ai_brain_unit brain[npc_count];
    thing things[thing_count];
    crowd_of() {
        // The throttle is one object for the whole process. Resetting it here and in the
        // destructor keeps one crowd's scheduling out of the next.
        vision_throttle::instance().reset();
        registry.set_world(&clock);
        for (uint32_t i = 0; i < thing_count; ++i) {
            // Odd objects stand at x = 6 behind the wall and even ones at x = -2 before it, so
            // half are hidden from characters at x = -8. With 12 objects z runs from -6 to 5.
            things[i].at = {i % 2 ? 6.0f : -2.0f, 0.0f, float(i) - 6.0f};
            world.in_view.push_back(&things[i]);
        }
        for (uint32_t i = 0; i < npc_count; ++i) {
            // Clock, world and place are set before the brain is attached, so a brain never meets
            // a half-filled character. Places repeat after 16 characters.
            npc[i].clock = &clock;
            npc[i].world = &world;
            npc[i].at = {-8.0f, 0.0f, float(i % 16) - 8.0f};
            brain[i].attach(&npc[i]);
            brain[i].group_name = str_shared(i % 2 ? "east" : "west");
            brain[i].join_group(registry);
        }
    }
    // The memories are detached and the groups left while the objects, registry and world still
    // exist, and the throttle is cleared last.
    ~crowd_of() {
        for (ai_brain_unit& b : brain) {
            b.memory.detach();
            b.leave_group();
        }
        vision_throttle::instance().reset();
    }
};

using crowd = crowd_of<64, 12>;

// Each iteration starts with a new crowd, so no points or memories carry over from the one before.
// Building and destroying it happen with the timer paused.
void run_frames(benchmark::State& state, bool throttled) {
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<crowd>();
        state.ResumeTiming();
        for (uint32_t f = 0; f < 60; ++f) {
            // Frame number and clock move together before any sensor runs, so all 64 see the same
            // frame. Sixty steps of 16 ms make 960 ms.
            c->world.frame = f + 1;
            c->clock.now += 16;
            for (ai_brain_unit& b : c->brain) {
                vision_sensor& v = *b.memory.vision();
                if (throttled) {
                    v.schedule();
                } else {
                    // Both jobs, every frame, past the throttle and the frame guard.
                    v.last_schedule_frame = -1;
                    v.start_gather_job();
                    v.last_schedule_frame = -1;
                    v.start_ray_job();
                }
            }
        }
        benchmark::DoNotOptimize(c->brain[0].memory.vision()->points.published().size());
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
    }
}

void vision_frame_ours(benchmark::State& state) {
    run_frames(state, true);
}
void vision_frame_baseline(benchmark::State& state) {
    run_frames(state, false);
}

// A physics world whose level form is the wall world's 256 triangles, cooked into one mesh part.
struct physics_level {
    struct services final : quiet_physics_services {
        uint32_t logical_processors() const override { return 2; }
        bool level_exists() const override { return true; }
        // This path followed by level.nxcform33x is the key under which the constructor stores the
        // cooked form. Change one and the other must follow, or the read finds nothing.
        const char* current_level_path() const override { return "content\\maps\\bench\\sight\\"; }
        const char* level_name() const override { return "bench\\sight"; }
        engine_material_source* engine_material_lookup() const override { return materials; }
        engine_material_source* materials = nullptr;
    };
    struct one_material final : engine_material_source {
        uint16_t remap(uint16_t stored) const override { return stored; }
        uint16_t find_or_add(const char*, const char*, const char*, uint16_t) override { return 0; }
    };
    // Serves files from memory. A path that was not stored gives false and leaves out as it was.
    struct files final : collision_form_files {
        std::map<std::string, std::vector<uint8_t>> bytes;
        bool read(const char* path, bool, u_vector32<uint8_t>& out) override {
            auto it = bytes.find(path);
            if (it == bytes.end()) return false;
            out.clear();
            for (uint8_t b : it->second)
                out.push_back(b);
            return true;
        }
    };
    one_material materials;
    services svc;
    files level_files;
    // Declared after the services, materials and files it uses, so it is destroyed before them.
    std::unique_ptr<cnx_world> world;
    cnx_world_base* saved = nullptr;
    bool ready = false;

    explicit physics_level(const wall_world& w) {
        std::vector<px::vec3> v;
        std::vector<uint16_t> idx;
        // Corners are not shared between triangles: 256 triangles give 768 vertices, and the
        // indices simply count from 0 to 767, well inside 16 bits.
        for (const auto& t : w.tris)
            for (const auto& corner : t) {
                idx.push_back(uint16_t(v.size()));
                v.push_back({corner[0], corner[1], corner[2]});
            }
        const uint32_t n = uint32_t(idx.size() / 3);
        // Cooks twice: the first call has no buffer and returns the size needed, and the second
        // writes into a buffer of that size.
        std::vector<uint8_t> cooked(
            px::cook_triangle_mesh(v.data(), uint32_t(v.size()), idx.data(), n, nullptr, 0));
        px::cook_triangle_mesh(v.data(), uint32_t(v.size()), idx.data(), n, cooked.data(), cooked.size());
        collision_form_writer writer(11);
        writer.first_switch = level_form_first_switch;
        writer.add_named("", "", "wall", 0, 0, true, cooked.data(), uint32_t(cooked.size()));
        u_vector32<uint8_t> out;
        writer.finish(out);
        level_files.bytes["content\\maps\\bench\\sight\\level.nxcform33x"] = {out.begin(), out.end()};
        svc.materials = &materials;
        world = std::make_unique<cnx_world>(svc);
        // Leaving here keeps ready false and the global world as it was, so the destructor has
        // nothing to restore.
        if (!world->init()) return;
        // The files are in place before create_scene, after which the level form must be there for
        // ready to become true.
        world->mesh_cache()->set_files(level_files);
        saved = g_physics_world;
        // wall_world's ray test names no world, so this global is set to the bench's world for as
        // long as the level lives.
        g_physics_world = world.get();
        ready = world->create_scene(false) && world->level_form();
    }
    // The scene goes first, then the world shuts down, then the earlier global returns, if this
    // world was the one installed.
    ~physics_level() {
        if (world->has_main_scene()) world->release_level(true, true);
        world->shutdown();
        if (g_physics_world == world.get()) g_physics_world = saved;
    }
};

void run_rays(benchmark::State& state, bool cached) {
    // The crowd comes first because the level is cooked from its wall, so the level is also torn
    // down first. Of the characters, number 0 alone is used.
    crowd c;
    physics_level level(c.world);
    if (!level.ready) {
        state.SkipWithError("no physics level");
        return;
    }
    c.world.physics = true;
    // Each object has its own allocation, so its address holds when the vector grows and the
    // references in the points stay right.
    std::vector<std::unique_ptr<thing>> hidden;
    vision_points& vp = c.brain[0].memory.vision()->points;
    for (uint32_t i = 0; i < 500; ++i) {
        hidden.push_back(std::make_unique<thing>());
        hidden.back()->at = {6.0f, 0.0f, float(i % 20) * 0.5f - 5.0f};
        // Points go straight into the working list without a gather, so the timed loop holds
        // nothing but point tests.
        vision_point* p = vp.working().emplace_back();
        p->object = ref_of(*hidden.back());
    }
    vision_pass p;
    p.npc = &c.npc[0];
    p.world = &c.world;
    p.memory = &c.npc[0];
    p.eye = {-8.0f, 1.6f, 0.0f};
    p.direction = {1.0f, 0.0f, 0.0f};
    p.near_radius = 1.0f;
    // The cosine of 60 degrees. The outermost objects, 14 ahead and 5 to the side, come to about
    // 0.94, so all 500 are inside the cone.
    p.cone_cos = 0.5f;
    // This untimed pass fills each point's blocking triangle, so the cached run starts with its
    // cache full.
    for (vision_point& pt : vp.working())
        vp.test_point(pt, false, p);
    // Every hidden point holds the wall's triangle the physics query named.
    for (const vision_point& pt : vp.working())
        if (pt.blocker[0][0] != 0.0f || pt.blocker[1][0] != 0.0f || pt.blocker[2][1] == 0.0f) {
            // Clutter would show x = 30 in its corners, and an unfilled triangle is zero
            // throughout, while the wall's corners have y at -10 or 20. Either case stops the run
            // before anything is timed.
            state.SkipWithError("a point without the wall's triangle");
            return;
        }
    for (auto _ : state) {
        // Without the cache, the stored triangle is zeroed before each test, so the point has
        // nothing to answer from and must cast its ray. The zeroing is part of the baseline's
        // time.
        for (vision_point& pt : vp.working()) {
            if (!cached)
                for (auto& r : pt.blocker)
                    for (float& k : r)
                        k = 0.0f;
            vp.test_point(pt, false, p);
        }
        benchmark::DoNotOptimize(vp.working()[0].flags);
    }
}

void vision_ray_ours(benchmark::State& state) {
    run_rays(state, true);
}
void vision_ray_baseline(benchmark::State& state) {
    run_rays(state, false);
}

// 32 characters, 8 objects each behind or before the wall, 60 frames: ours runs the senses'
// evaluation (the pass and the parameter blend) over the points the throttled ray jobs keep; the
// baseline has every character cast a ray at every object itself, every frame.
using small_crowd = crowd_of<32, 8>;

void run_batch(benchmark::State& state, bool ours) {
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<small_crowd>();
        state.ResumeTiming();
        uint32_t seen = 0;
        for (uint32_t f = 0; f < 60; ++f) {
            c->world.frame = f + 1;
            c->clock.now += 16;
            for (uint32_t i = 0; i < 32; ++i) {
                ai_brain_unit& b = c->brain[i];
                if (ours) {
                    // Scheduling comes before the update, so the evaluation can use whatever a job
                    // has already delivered this frame.
                    b.memory.vision()->schedule();
                    b.memory.update(16);
                    continue;
                }
                // Eye and target heights match eye_pose and pose_point: 1.6 above the character
                // and 1 above the object.
                const vec3f eye = c->npc[i].at + vec3f{0.0f, 1.6f, 0.0f};
                for (const thing& t : c->things) {
                    const vec3f to = t.at + vec3f{0.0f, 1.0f, 0.0f};
                    const vec3f d{to.x - eye.x, to.y - eye.y, to.z - eye.z};
                    // Never zero, since characters stand at x = -8 and the nearest objects at x =
                    // -2, so the divisions below hold.
                    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                    float tri[3][4];
                    // Scans the triangles one by one, as the physics flag is off here. An
                    // iteration casts 32 * 8 * 60 = 15360 rays, and counting the clear ones keeps
                    // the compiler from removing them.
                    seen += !c->world.ray_blocked(c->npc[i], weak_ref(), eye,
                                                  vec3f{d.x / len, d.y / len, d.z / len}, len, 0, tri);
                }
                // The baseline runs the memory update too, so the two sides differ in how sight is
                // gathered and not in the rest of the work.
                b.memory.update(16);
            }
        }
        benchmark::DoNotOptimize(seen);
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
    }
}

void vision_batch_ours(benchmark::State& state) {
    run_batch(state, true);
}
void vision_batch_baseline(benchmark::State& state) {
    run_batch(state, false);
}

} // namespace

// Each time covers a whole iteration: 60 frames of the entire crowd for the frame and batch pairs,
// and 500 point tests for the ray pair, hence its finer unit.
BENCHMARK(vision_frame_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(vision_frame_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(vision_ray_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(vision_ray_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(vision_batch_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(vision_batch_baseline)->Unit(benchmark::kMillisecond);
