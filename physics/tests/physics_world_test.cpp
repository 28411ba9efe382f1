/*
 * Drives a whole physics world through fake engine services: start-up, stepping, zones, triggers,
 * sleep, deferred releases, shells, force fields, cloth and statistics. The fixture puts one world
 * up as the process-wide one and restores the former at the end. Time comes from the services, so
 * a test sets milliseconds or frame seconds and then steps. step_now has done its sub-steps when
 * it returns and suits exact counts; frame_update hands the step to the simulator thread, so its
 * tests use bounds and scene locks. Trigger and sleep notices reach their receivers only when
 * process_queues runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/console/console.h"
#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "physics/shells/shell_builder.h"
#include "physics/world/forms/cform_restrictor.h"
#include "physics/world/queries/group_filter.h"
#include "core/files/loose_file.h"
#include "core/tests/vfs_fixture.h"
#include "core/vfs/vfs.h"
#include "physics/cloth/cloth_service.h"
#include "physics/cloth/cloth_shell.h"
#include "physics/forces/cnx_force_field.h"
#include "physics/shells/cloth_physics_shell.h"
#include "physics/shells/shell_factory.h"
#include "physics/shells/shell_owner.h"
#include "physics/tests/desc_test_support.h"
#include "physics/world/physics_world.h"
#include "physics/forces/cnx_force_field.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_reuse_cache.h"
#include "physics/world_objects/particle_pools.h"
#include "physics/world/scene_releases.h"
#include "physics/world/forms/shape_desc.h"
#include "testing/log_recorder.h"

namespace {

// What the world asks of the engine, as fields a test changes between calls. The pause flag is
// atomic, so it may be set while another thread reads it; the others are plain and must not be
// changed while another thread could be reading them.
struct test_services final : physics_services {
    bool paused() const override { return pause.load(); }
    float frame_seconds() const override { return dt; }
    uint32_t engine_ms() const override { return ms; }
    uint32_t frame_counter() const override { return frame; }
    float time_scale() const override { return scale; }
    const char* command_line() const override {
        // The reads are counted, even from this const method, so that a test can prove that the
        // command line was not asked.
        ++command_line_reads;
        return line.c_str();
    }
    uint32_t logical_processors() const override { return processors; }
    taskpool* tasks() const override { return pool; }
    const physics_owner* level_player() const override { return player; }
    bool camera_position(vec3f& out) const override {
        out = camera;
        return true;
    }
    vec3f camera{0, 0, 0};

    std::atomic<bool> pause{false};
    float dt = 1.0f / 60.0f;
    uint32_t ms = 1000;
    uint32_t frame = 0;
    float scale = 1.0f;
    std::string line;
    mutable int command_line_reads = 0;
    uint32_t processors = 4;
    taskpool* pool = nullptr;
    const physics_owner* player = nullptr;
};

struct test_owner final : physics_owner {
    // Each call is kept in order as the other owner and the kind; in the tests below kind 0 is an
    // enter and kind 1 a leave.
    void on_trigger(physics_owner* other, uint32_t kind) override { heard.push_back({other, kind}); }
    bool is_player() const override { return player; }
    uint16_t physics_group() const override { return group; }
    const void* in_group_zero(uint16_t, const void*) const override { return zero ? this : nullptr; }
    std::vector<std::pair<physics_owner*, uint32_t>> heard;
    bool player = false;
    bool zero = false;
    uint16_t group = 0xFFFF;
};

// Puts the world up as the process-wide one (the console command asks it whether a scene exists).
class world_test : public ::testing::Test {
  protected:
    // The advanced-physics values are process-wide, so they are cleared before and after each
    // test; otherwise one test's console command would reach the next.
    void SetUp() override {
        saved = g_physics_world;
        advanced_physics_values() = {};
    }
    void TearDown() override {
        // The world is destroyed before the former pointer goes back; the other order would run
        // its destructor while another world is the process-wide one.
        world.reset();
        g_physics_world = saved;
        advanced_physics_values() = {};
    }
    // A second call replaces the world, but make_unique builds the new one before the old one is
    // destroyed. Tests that loop over rows therefore reset the world themselves at the end of each
    // row, so that two are never up at once.
    cnx_world& make(bool scene = true) {
        world = std::make_unique<cnx_world>(services);
        // Set before init and create_scene, so that whatever they run already finds this world.
        g_physics_world = world.get();
        EXPECT_TRUE(world->init());
        if (scene) {
            EXPECT_TRUE(world->create_scene(false));
        }
        return *world;
    }
    // A dynamic box with an element, on the world's main scene.
    ref_ptr<physics_element> body(float y, physics_owner* owner = nullptr, bool kinematic = false) {
        px::physics& sdk = *world->sdk();
        px::rigid_dynamic* a = sdk.create_rigid_dynamic({{}, {0, y, 0}});
        px::material* m = world->default_material(0);
        // Half extents of 0.5 make a cube one metre wide, so a body at y = 3 has its underside at
        // 2.5.
        px::shape* s = sdk.create_shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}), &m, 1, true, 3);
        set_shape_group(*s, 3);
        a->attach_shape(*s);
        if (kinematic) a->set_body_flag(px::body_kinematic, true);
        ref_ptr<physics_element> e(new physics_element(a, owner));
        // The actor and the shape keep raw pointers to the element, through which trigger reports
        // find its owner. The returned reference is what keeps the element alive, so a test must
        // hold it as long as the body is simulated.
        a->user_data = e.get();
        s->user_data = e.get();
        // The simulator thread may be at work on this scene, so an actor goes in under the write
        // lock.
        world->main_scene()->lock_write();
        world->main_scene()->add_actor(*a);
        world->main_scene()->unlock_write();
        return e;
    }
    px::rigid_static* ground() {
        px::physics& sdk = *world->sdk();
        // A PhysX plane faces +x. The quarter turn about z, with 0.7071 as sine and cosine of 45
        // degrees, makes it face +y, so the ground lies at y = 0.
        px::rigid_static* g = sdk.create_rigid_static({px::quat{0, 0, 0.70710677f, 0.70710677f}, {0, 0, 0}});
        px::material* m = world->default_material(0);
        px::shape* s = sdk.create_shape(px::geometry::make_plane(), &m, 1, true, 3);
        set_shape_group(*s, 3);
        g->attach_shape(*s);
        world->main_scene()->lock_write();
        world->main_scene()->add_actor(*g);
        world->main_scene()->unlock_write();
        return g;
    }

    // Declared before the world and so destroyed after it; the world keeps reading these fields
    // through its whole life.
    test_services services;
    std::unique_ptr<cnx_world> world;
    cnx_world_base* saved = nullptr;
};

TEST_F(world_test, start_up_and_a_level_log_their_lines_and_make_the_default_materials) {
    // The recorder has to exist before the world is made, or the start-up lines would be missed.
    test_support::log_recorder log;
    cnx_world& w = make();
    EXPECT_TRUE(log.has_line("* [PhysX] initialization started"));
    EXPECT_TRUE(log.has_line("* [PhysX] nVidia PhysX hardware not detected!"));
    EXPECT_TRUE(log.contains("sec: create physx SDK"));
    EXPECT_TRUE(log.has_line("* [PhysX] creating main scene: ok!"));
    EXPECT_TRUE(w.thread_running());
    // The first material, then the four of the table.
    EXPECT_EQ(w.sdk()->material_count(), 5u);
    struct row {
        float restitution;
        px::combine_mode mode;
    } rows[4] = {{0.1f, px::combine_mode::min},
                 {0.0f, px::combine_mode::min},
                 {0.3f, px::combine_mode::max},
                 {0.0f, px::combine_mode::average}};
    for (uint32_t i = 0; i < 4; ++i) {
        px::material* m = w.default_material(i);
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(m->restitution(), rows[i].restitution) << i;
        EXPECT_EQ(m->friction_combine_mode(), rows[i].mode) << i;
        EXPECT_EQ(m->restitution_combine_mode(), rows[i].mode) << i;
    }
    EXPECT_FLOAT_EQ(w.default_material(0)->static_friction(), 1000.0f);
    // This is the largest finite float, so the friction has no practical limit.
    EXPECT_FLOAT_EQ(w.default_material(3)->static_friction(), 3.4028235e38f);
    EXPECT_EQ(w.main_scene()->contact_data_blocks(), 256u);
    EXPECT_EQ(w.main_scene()->max_contact_data_blocks(), 1024u);
    EXPECT_EQ(w.main_scene()->contact_report_stream_size(), 8192u);
    // The ray-cast scene is a second scene with hardly any contact storage: at most 2 blocks,
    // against 1024 for the main one.
    ASSERT_NE(w.raycast_scene(), nullptr);
    EXPECT_EQ(w.raycast_scene()->contact_data_blocks(), 0u);
    EXPECT_EQ(w.raycast_scene()->max_contact_data_blocks(), 2u);
    EXPECT_EQ(w.raycast_scene()->contact_report_stream_size(), 2u);
    EXPECT_EQ(w.main_scene()->flags(), 0x1046u);
    EXPECT_EQ(w.main_scene()->filter_block_size(), 324u);
    w.release_level(true, true);
    // Of the five materials only the first outlives the level; the four of the table go with it,
    // and the next scene brings the count back to five.
    EXPECT_EQ(w.sdk()->material_count(), 1u);
    EXPECT_EQ(w.sdk()->scene_count(), 0u);
    EXPECT_FALSE(w.has_main_scene());
    // A second level finds its materials again.
    ASSERT_TRUE(w.create_scene(false));
    EXPECT_EQ(w.sdk()->material_count(), 5u);
}

// Bullet's own blocks come from the engine heap while the world is up, and all go back to it.
TEST_F(world_test, bulletsOwnBlocksAreTheEngineHeapsAndAllGoBack) {
    global_heap& heap = *global_heap::instance();
    // The count is process-wide, so the end is compared with the value from before the world and
    // not with zero.
    const uint64_t before = px::routed_bullet_blocks();
    cnx_world& w = make();
    const uint64_t world_blocks = px::routed_bullet_blocks();
    EXPECT_GT(world_blocks, before) << "the scenes' worlds and broadphases";
    std::vector<ref_ptr<physics_element>> bodies;
    for (int i = 0; i < 20; ++i)
        bodies.push_back(body(1.0f + float(i) * 1.5f));
    for (int f = 0; f < 5; ++f)
        w.frame_update();
    EXPECT_GE(px::routed_bullet_blocks(), world_blocks + 20) << "a body each at least";
    EXPECT_GE(heap.allocation_count(), px::routed_bullet_blocks()) << "counted by the heap";
    w.release_level(true, true);
    // The test's own references go before the shutdown and the last count, so that nothing held
    // here can keep a block back.
    bodies.clear();
    w.shutdown();
    EXPECT_EQ(px::routed_bullet_blocks(), before);
}

TEST_F(world_test, force_physx_on_the_command_line) {
    // A missing value reads as 0, and a 2 is refused with two log lines and leaves 0. The stray
    // quote in the second row must not hide the option behind it.
    struct row {
        const char* line;
        int32_t requested;
        bool syntax_lines;
    } rows[] = {
        {"-game -force_physx 1", 1, false},
        {"\"-force_physx 1 -window", 1, false},
        {"-window -force_physx", 0, false},
        {"-force_physx 2", 0, true},
    };
    for (const row& r : rows) {
        advanced_physics_values() = {};
        services.line = r.line;
        test_support::log_recorder log;
        // No scene is made, so init alone must have applied the option to both the console value
        // and the world.
        make(false);
        EXPECT_EQ(advanced_physics_values().requested, r.requested) << r.line;
        EXPECT_EQ(world->advanced_physics(), r.requested) << r.line;
        EXPECT_EQ(log.has_line("~ invalid syntax in call to 'ph_advanced_physX'"), r.syntax_lines) << r.line;
        EXPECT_EQ(log.contains("~ valid arguments: "), r.syntax_lines) << r.line;
        world.reset();
    }
}

TEST_F(world_test, the_debugger_switch_only_sets_its_console_value_and_the_world_starts_all_the_same) {
    // The last row shows that the option is matched as a whole word: -vrdx must not count as -vrd.
    struct row {
        const char* line;
        int32_t setting;
    } rows[] = {
        {"-window", 0},
        {"-game -vrd", 1},
        {"-vrdx", 0},
    };
    for (const row& r : rows) {
        // The setting outlives a world, so each row starts it from 0; otherwise the 1 of the
        // second row would still stand in the third.
        console::instance()->execute("physx_connect_to_debugger 0");
        services.line = r.line;
        cnx_world& w = make(false);
        EXPECT_EQ(cnx_world::connect_to_debugger_setting(), r.setting) << r.line;
        EXPECT_NE(w.sdk(), nullptr) << r.line;
        world.reset();
    }
    console::instance()->execute("physx_connect_to_debugger 0");
}

TEST_F(world_test, the_console_value_waits_for_the_next_scene_and_zero_asks_nothing_of_the_gpu) {
    cnx_world& w = make();
    // Start-up has already read the command line, so the count begins again here and covers only
    // the question below.
    services.command_line_reads = 0;
    EXPECT_FALSE(w.gpu_enabled());
    EXPECT_EQ(services.command_line_reads, 0) << "with 0, neither -nogpu nor the device is asked";
    // With a scene up, the command changes only the requested value; the world's own stays 0 until
    // the level is gone.
    console::instance()->execute("ph_advanced_physX 1");
    EXPECT_EQ(advanced_physics_values().requested, 1);
    EXPECT_EQ(w.advanced_physics(), 0);
    w.release_level(true, true);
    // Without a scene the same command reaches the world's value at once, and the scene made next
    // runs with it.
    console::instance()->execute("ph_advanced_physX 1");
    EXPECT_EQ(w.advanced_physics(), 1);
    ASSERT_TRUE(w.create_scene(false));
    services.line = "-nogpu";
    EXPECT_FALSE(w.gpu_enabled());
}

TEST_F(world_test, the_frame_step_hands_each_frame_to_the_simulator_thread) {
    cnx_world& w = make();
    ground();
    ref_ptr<physics_element> e = body(3.0f);
    // The first frame neither waits nor reads poses.
    w.frame_update();
    EXPECT_TRUE(w.is_step_pending());
    EXPECT_EQ(e->pose_updates, 0u);
    for (int i = 0; i < 60; ++i)
        w.frame_update();
    w.frame_update();
    // By now 62 frames have been handed over; the bound of 60 leaves room for the last, which may
    // still be running.
    EXPECT_GE(w.frames_stepped(), 60u);
    EXPECT_GE(w.substep_total(), 60u);
    EXPECT_GT(e->pose_updates, 0u);
    EXPECT_LT(e->pose().p.y, 3.0f);
    // Paused: nothing steps and nothing blocks (counted once the step under way has ended: it
    // may still be running on the simulator thread).
    w.finish_step();
    const uint64_t before = w.substep_total();
    services.pause = true;
    for (int i = 0; i < 5; ++i)
        w.frame_update();
    EXPECT_EQ(w.substep_total(), before + 0);
    services.pause = false;
    w.release_level(true, true);
    EXPECT_FALSE(w.is_step_pending());
}

TEST_F(world_test, long_frames_run_two_fixed_steps_and_keep_the_rest) {
    cnx_world& w = make();
    sim_stepper& st = *w.stepper();
    // With a time scale of 1 this sets the fixed step to 1/60 s before the stepper is advanced by
    // hand.
    w.update_rate();
    // Half a second holds 30 steps of 1/60 s, but at most two run per call. The rest, 0.5 - 0.0333
    // = 0.4667 s, stays in the accumulator and is not dropped.
    EXPECT_EQ(w.stepper_advance(st, 0.5f), 2u);
    EXPECT_NEAR(st.accumulator, 0.5f - 2.0f / 60.0f, 1e-4f);
    // Three seconds become one at most.
    services.dt = 3.0f;
    w.step(3.0f);
    EXPECT_FLOAT_EQ(w.thread_time_step(), 1.0f);
    w.release_level(true, true);
}

TEST_F(world_test, the_time_scale_sets_the_rate) {
    cnx_world& w = make();
    // The rate is 60 divided by the scale, kept between 6 and 500: 60 / 0.5 = 120, 60 / 0.001 =
    // 60000 becomes 500, and 60 / 20 = 3 becomes 6. A NaN scale must end at 500, as it would
    // otherwise spread into the step length.
    struct row {
        float scale, rate;
    } rows[] = {{1.0f, 60.0f}, {0.5f, 120.0f}, {0.001f, 500.0f}, {20.0f, 6.0f}, {NAN, 500.0f}};
    for (const row& r : rows) {
        services.scale = r.scale;
        w.update_rate();
        EXPECT_FLOAT_EQ(w.simulation_rate(), r.rate) << r.scale;
        EXPECT_FLOAT_EQ(w.step_period(), 1.0f / r.rate) << r.scale;
        EXPECT_FLOAT_EQ(w.stepper()->fixed, 1.0f / r.rate) << r.scale;
        EXPECT_EQ(w.stepper()->limit, 2u);
    }
}

TEST_F(world_test, step_now_below_one_fixed_step_steps_nothing) {
    cnx_world& w = make();
    // A fixed step is 1/60 = 0.0167 s, so the first call only stores its 0.01 s. The second brings
    // the sum to 0.02 s, which pays for one sub-step and moves the scene's timestamp to 1.
    services.dt = 0.01f;
    w.step_now();
    EXPECT_EQ(w.substep_total(), 0u);
    EXPECT_NEAR(w.stepper()->accumulator, 0.01f, 1e-6f);
    w.step_now();
    EXPECT_EQ(w.substep_total(), 1u);
    EXPECT_EQ(w.main_scene()->timestamp(), 1u);
}

TEST_F(world_test, a_world_without_a_scene_steps_nothing_and_hits_nothing) {
    cnx_world& w = make(false);
    w.frame_update();
    w.step_now();
    EXPECT_FALSE(w.is_step_pending());
    ray_hit hit;
    EXPECT_FALSE(w.ray_query({0, 0, 0}, {0, 0, 1}, 10.0f, 0x60000, 4, nullptr, &hit));
}

TEST_F(world_test, aReleasedFormLivesUntilTheWorldDrainsItsQueue) {
    cnx_world& w = make();
    zone_shape s;
    s.radius = 1;
    ref_ptr<cform> f = cform_factory::instance().create_restrictor({}, &s, 1);
    // The weak link shows whether the form still lives without keeping it alive itself.
    weak_ref link;
    link.set_object(f.get());
    f->release_form(false);
    f.reset();
    EXPECT_TRUE(link.lock<cform>()) << "the queue holds it";
    w.process_queues();
    EXPECT_FALSE(link.lock<cform>());
}

// A zone of one box of half size 2 at the origin, on the world's main scene.
ref_ptr<cform_restrictor> zone_box(physics_owner* events = nullptr) {
    zone_shape s;
    s.type = zone_shape_box;
    s.extent = {2, 2, 2};
    return cform_restrictor::create({}, &s, 1, events);
}

// The flags and collision group of the zone's last (real) shape.
std::pair<uint8_t, uint32_t> real_shape(cform_restrictor& f) {
    // A dynamic zone has an extra shape in front of its own, so the last one is taken. The actor
    // must exist and have between one and four shapes, as the index is n - 1 and the array holds
    // four.
    px::shape* s[4] = {};
    const uint32_t n = f.actor()->get_shapes(s, 4);
    return {s[n - 1]->flags(), s[n - 1]->simulation_filter().word0 & 31u};
}

// Two switches give four states. A disabled trigger has the trigger flag alone and an enabled one
// also answers scene queries; a disabled obstacle has no flags and an enabled one simulates and
// answers queries. The collision group follows the obstacle switch: 5 for a trigger, 10 for an
// enabled obstacle.
TEST_F(world_test, aZoneIsASwitchedOffTriggerActorUntilEnabledAndAnObstacleCollidesInGroup10) {
    make();
    ref_ptr<cform_restrictor> f = zone_box();
    ASSERT_TRUE(f);
    ASSERT_NE(f->actor(), nullptr);
    EXPECT_TRUE(f->accepts_query());
    EXPECT_FALSE(f->is_ray_testable());
    EXPECT_EQ(real_shape(*f), std::make_pair(uint8_t(px::shape_trigger), 5u));
    EXPECT_EQ(f->actor()->get_scene(), world->main_scene());

    f->set_obstacle(true);
    EXPECT_EQ(real_shape(*f).first, 0) << "a disabled obstacle has no flags";
    f->set_enabled(true);
    EXPECT_TRUE(f->is_ray_testable());
    EXPECT_EQ(real_shape(*f), std::make_pair(uint8_t(px::shape_simulation | px::shape_scene_query), 10u));
    f->set_obstacle(false);
    EXPECT_EQ(real_shape(*f), std::make_pair(uint8_t(px::shape_trigger | px::shape_scene_query), 5u));
    f->release_form(false);
    // The form object lives on through f, but its actor is detached within release_form and not
    // when the queue is drained.
    EXPECT_EQ(f->actor(), nullptr);
    EXPECT_FALSE(f->is_ray_testable());
}

TEST_F(world_test, aDynamicZoneIsBuiltOnceWithAShapelessFirstBoxAndIgnoresPosesWithin0001) {
    make();
    ref_ptr<cform_restrictor> f = zone_box();
    f->set_enabled(true);
    EXPECT_EQ(f->actor_shape_count(), 1u);
    f->setup_as_dynamic(true);
    px::rigid_actor* built = f->actor();
    ASSERT_NE(built, nullptr);
    ASSERT_NE(built->as_dynamic(), nullptr);
    EXPECT_TRUE(built->as_dynamic()->body_flags() & px::body_kinematic);
    f->setup_as_dynamic(true);
    EXPECT_EQ(f->actor(), built) << "built once";
    // The form still counts only its own box; the actor's count of two includes the extra first
    // shape.
    EXPECT_EQ(f->shape_count(), 1u);
    EXPECT_EQ(f->actor_shape_count(), 2u);
    px::shape* first = nullptr;
    built->get_shapes(&first, 1);
    EXPECT_EQ(first->flags(), 0) << "the first box neither collides nor triggers";
    EXPECT_EQ(real_shape(*f).second, 5u);
    EXPECT_TRUE(f->is_ray_testable());

    matrix m = matrix::identity();
    m[3][0] = 10;
    // This places the zone outright and sets the pose that the small move below is measured
    // against.
    f->reset(m);
    const px::transform placed = built->global_pose();
    EXPECT_EQ(placed.p.x, 10.0f);
    m[3][0] = 10.0005f;
    f->update(true, m);
    EXPECT_EQ(built->global_pose().p.x, placed.p.x) << "within 0.001: nothing";
    // The box reaches 2 from its centre, so it ends at 12.0 when centred on 10 and would end at
    // 12.0005 after the move. A ray starting at 12.0002 tells the two apart, and one from 11.9998
    // starts inside and must hit.
    collision_ray ray;
    ray.origin = {12.0002f, 0, 0}; // inside the box only had it moved to 10.0005
    ray.dir = {1, 0, 0};
    ray.range = 1;
    EXPECT_FALSE(f->ray_test(ray, {})) << "the cache still holds the box at 10";
    ray.origin = {11.9998f, 0, 0};
    EXPECT_TRUE(f->ray_test(ray, {}));
}

TEST_F(world_test, aZoneOutlivingTheLevelsPhysicsLetsGoOfItsActor) {
    cnx_world& w = make();
    ref_ptr<cform_restrictor> f = zone_box();
    f->set_enabled(true);
    ASSERT_NE(f->actor(), nullptr);
    w.release_level(true, true);
    EXPECT_EQ(f->actor(), nullptr) << "the scene's release took it";
    EXPECT_TRUE(f->is_ray_testable()) << "the shapes still answer rays";
    f.reset(); // nothing is released twice
    EXPECT_TRUE(w.create_scene(false));
}

TEST_F(world_test, aBodyFallingThroughATriggerZoneIsFoundThenLost) {
    cnx_world& w = make();
    test_owner zone_owner, visitor_owner;
    ref_ptr<cform_restrictor> f = zone_box(&zone_owner);
    f->set_enabled(true);
    ref_ptr<physics_element> visitor = body(3.0f, &visitor_owner);
    services.dt = 1.0f / 60.0f;
    // The visitor starts above the zone, with its underside at 2.5 against the zone's top at 2,
    // and has left when its top is below -2. That is a fall of 5.5 m, about 1.1 s under normal
    // gravity, so 240 steps of 1/60 s are ample.
    for (int i = 0; i < 240 && zone_owner.heard.size() < 2; ++i) {
        w.step_now();
        // A step only queues its trigger events; the owners hear of them here.
        w.process_queues();
    }
    ASSERT_EQ(zone_owner.heard.size(), 2u);
    EXPECT_EQ(zone_owner.heard[0], std::make_pair(static_cast<physics_owner*>(&visitor_owner), 0u));
    EXPECT_EQ(zone_owner.heard[1], std::make_pair(static_cast<physics_owner*>(&visitor_owner), 1u));
}

TEST_F(world_test, aShapesGroupIsTheLowFiveBitsOfItsFilterWordZero) {
    cnx_world& w = make();
    px::material* m = w.default_material(0);
    px::shape* s = w.sdk()->create_shape(px::geometry::make_sphere(1), &m, 1, true, 3);
    s->set_simulation_filter({0x85, 0, 0, 0}); // group 5, a kind of 4 above it
    const cform_factory& f = cform_factory::instance();
    // 0x85 is 4 * 32 + 5, so the low five bits give group 5 and only bit 5 of a mask counts. The
    // complement below has all the other bits set and must still miss.
    EXPECT_TRUE(f.group_in_mask(1u << 5, *s));
    EXPECT_FALSE(f.group_in_mask(~(1u << 5), *s));
    EXPECT_FALSE(f.group_in_mask(1u << 4 | 1u << 7, *s));
    s->release();
}

TEST_F(world_test, triggers_report_enter_then_leave_and_deleted_shapes_nothing) {
    cnx_world& w = make();
    test_owner zone_owner, visitor_owner;
    ref_ptr<physics_element> zone = body(0.0f, &zone_owner, true);
    ref_ptr<physics_element> visitor = body(0.0f, &visitor_owner);
    px::shape* zs = nullptr;
    zone->actor()->get_shapes(&zs, 1);
    px::shape* vs = nullptr;
    visitor->actor()->get_shapes(&vs, 1);
    // The event is queued by hand, without a simulated step. One call with both flags set makes
    // two entries, the enter ahead of the leave.
    w.queue_trigger_event(zs, vs, true, true);
    EXPECT_EQ(w.pending_count(), 2u);
    w.process_queues();
    ASSERT_EQ(zone_owner.heard.size(), 2u);
    EXPECT_EQ(zone_owner.heard[0], std::make_pair(static_cast<physics_owner*>(&visitor_owner), 0u));
    EXPECT_EQ(zone_owner.heard[1].second, 1u);
    // Shapes without user data (deleted ones) queue nothing.
    vs->user_data = nullptr;
    w.queue_trigger_event(zs, vs, true, false);
    EXPECT_EQ(w.pending_count(), 0u);
}

TEST_F(world_test, a_simulated_trigger_enters_and_a_removed_shape_leaves_nothing) {
    cnx_world& w = make();
    test_owner zone_owner, visitor_owner;
    px::physics& sdk = *w.sdk();
    px::rigid_static* zone = sdk.create_rigid_static({{}, {0, 0, 0}});
    px::material* m = w.default_material(0);
    px::shape* zs = sdk.create_shape(px::geometry::make_box({2, 2, 2}), &m, 1, true, px::shape_trigger);
    set_shape_group(*zs, 3);
    zone->attach_shape(*zs);
    // The zone is built by hand and not as a restrictor, so it needs its own element; without one
    // in user_data its owner could not be found.
    ref_ptr<physics_element> ze(new physics_element(zone, &zone_owner));
    zone->user_data = ze.get();
    zs->user_data = ze.get();
    w.main_scene()->lock_write();
    w.main_scene()->add_actor(*zone);
    w.main_scene()->unlock_write();
    ref_ptr<physics_element> visitor = body(3.0f, &visitor_owner);
    services.dt = 1.0f / 60.0f;
    // The visitor's underside falls from 2.5 to the zone's top at 2, which takes about 0.32 s or
    // 20 steps. The loop ends on the enter, so the visitor is still inside when its shape is taken
    // away.
    for (int i = 0; i < 30 && zone_owner.heard.empty(); ++i) {
        w.step_now();
        w.process_queues();
    }
    ASSERT_EQ(zone_owner.heard.size(), 1u);
    EXPECT_EQ(zone_owner.heard[0].first, &visitor_owner);
    EXPECT_EQ(zone_owner.heard[0].second, 0u);
    // The visitor's shape goes while inside: the SDK's leave names a removed shape, which says
    // nothing to the trigger's owner.
    px::shape* vs = nullptr;
    visitor->actor()->get_shapes(&vs, 1);
    w.main_scene()->lock_write();
    w.release_shape_deferred(vs);
    w.main_scene()->unlock_write();
    // A deferred shape is let go on the fifth step after the request, so six steps take the test
    // past its release.
    for (int i = 0; i < 6; ++i) {
        w.step_now();
        w.process_queues();
    }
    EXPECT_EQ(zone_owner.heard.size(), 1u);
}

TEST_F(world_test, sleep_timers) {
    cnx_world& w = make();
    ref_ptr<physics_element> e = body(5.0f);
    ref_ptr<physics_element> quick = body(8.0f);
    quick->shell_flags = shell_quick_sleep;
    ref_ptr<physics_element> k = body(11.0f, nullptr, true);
    // Ten wake notices 100 ms apart leave one timer for the element. The last comes at 1000 + 10 *
    // 100 = 2000 ms, the moment the later times are counted from.
    for (int i = 0; i < 10; ++i) {
        services.ms += 100;
        w.on_sleep_state(e->actor(), true);
        w.update_sleep_timers();
    }
    w.on_sleep_state(quick->actor(), true);
    w.on_sleep_state(k->actor(), true);
    w.update_sleep_timers();
    EXPECT_EQ(w.sleep_timer_count(), 2u) << "one timer per element; kinematic actors get none";
    EXPECT_FALSE(k->test_flags(element_sleep_timer));
    const uint32_t last_wake = services.ms;
    // At 9001 ms, 7001 after the last wake, the element with quick sleep is put to sleep while the
    // plain one keeps its timer. The plain one follows by 17001 ms, 15001 after the wake.
    services.ms = last_wake + 7001;
    w.update_sleep_timers();
    EXPECT_EQ(w.sleep_timer_count(), 1u);
    EXPECT_FALSE(quick->test_flags(element_sleep_timer));
    px::rigid_dynamic* qd = quick->actor()->as_dynamic();
    EXPECT_TRUE(qd->is_sleeping());
    services.ms = last_wake + 15001;
    w.update_sleep_timers();
    EXPECT_EQ(w.sleep_timer_count(), 0u);
    EXPECT_TRUE(e->actor()->as_dynamic()->is_sleeping());
    // Sleep notices reach the handler; the kinematic one was never queued.
    struct counting final : sleep_wake_handler {
        void notice(physics_element&) override { ++n; }
        int n = 0;
    } handler;
    w.set_sleep_wake_handler(&handler);
    w.process_queues();
    // Ten notices for the first element and one for the quick one: each notice is delivered,
    // though there is only one timer per element.
    EXPECT_EQ(handler.n, 11);
    // The handler is a local of this test while the world lives until TearDown, so the world must
    // forget it here.
    w.set_sleep_wake_handler(nullptr);
}

TEST_F(world_test, releases_wait_while_in_use_and_shapes_go_four_steps_later) {
    cnx_world& w = make();
    // An element without actor or owner whose destructor sets a flag, so that the moment of its
    // deletion can be seen.
    struct tracked final : physics_element {
        tracked(bool* gone) : physics_element(nullptr, nullptr), gone(gone) {}
        ~tracked() override { *gone = true; }
        bool* gone;
    };
    bool gone = false;
    auto* t = new tracked(&gone);
    t->set_flags(element_in_use);
    // No reference is kept here, so the queue alone decides when the element dies. While the
    // in-use flag is set, each pass leaves the entry in the queue and the pending count stays at
    // 1.
    w.queue_release(t, nullptr, nullptr);
    for (int i = 0; i < 3; ++i)
        w.process_queues();
    EXPECT_FALSE(gone);
    EXPECT_EQ(w.pending_count(), 1u);
    t->clear_flags(element_in_use);
    w.process_queues();
    EXPECT_TRUE(gone);
    EXPECT_EQ(w.pending_count(), 0u);

    ref_ptr<physics_element> e = body(100.0f);
    px::shape* s = nullptr;
    e->actor()->get_shapes(&s, 1);
    services.dt = 1.0f / 60.0f;
    for (int i = 0; i < 10; ++i)
        w.step_now();
    ASSERT_EQ(w.main_scene()->timestamp(), 10u);
    w.main_scene()->lock_write();
    w.release_shape_deferred(s);
    w.main_scene()->unlock_write();
    scene_release_list* list = releases_of(w.main_scene());
    ASSERT_EQ(list->entries.size(), 1u);
    // The stamp is the timestamp at the request plus four, 10 + 4 = 14. An entry goes only when
    // the timestamp is past its stamp, so four steps keep it and the fifth frees it.
    EXPECT_EQ(list->entries[0].stamp, 14u);
    for (int i = 0; i < 4; ++i)
        w.step_now();
    EXPECT_EQ(list->entries.size(), 1u) << "kept at timestamp 14";
    w.step_now();
    EXPECT_EQ(w.main_scene()->timestamp(), 15u);
    EXPECT_EQ(list->entries.size(), 0u) << "released at the first purge at 15";
    // A level release with an element still in use does not hang.
    auto* stuck = new tracked(&gone);
    stuck->set_flags(element_in_use);
    w.queue_release(stuck, nullptr, nullptr);
    w.release_level(true, true);
    // The in-use flag has kept the element alive, so the pointer is still valid here. After the
    // next process_queues it may be gone and must not be used again.
    stuck->clear_flags(element_in_use);
    w.process_queues();
}

TEST(collision_filter, the_groups_and_their_flags) {
    // Packs word 0 as the filter reads it: the group in the low five bits, the sub-group from bit
    // 5 up and the ccd mark in bit 10; the set goes to word 1. For example, fd(3, 1) gives 3 + 32
    // = 35.
    auto fd = [](uint32_t group, uint32_t sub = 0, uint32_t set = 0, bool ccd = false) {
        px::filter_data d;
        d.word0 = group | sub << 5 | (ccd ? 0x400u : 0u);
        d.word1 = set;
        return d;
    };
    const uint32_t dyn = px::filter_object_rigid_dynamic, stat = px::filter_object_rigid_static;
    const uint32_t kin = px::filter_object_rigid_dynamic | px::filter_object_kinematic;
    // Group 3 against itself shows that the table of groups is not the only test: the plain pair
    // collides, but two different sets or two sub-groups of 1 suppress it. The 0 given as flags in
    // suppressed rows is never compared.
    struct row {
        const char* name;
        uint32_t a0;
        px::filter_data d0;
        uint32_t a1;
        px::filter_data d1;
        bool suppressed;
        uint32_t flags;
    } rows[] = {
        {"group 3 with 3", dyn, fd(3), dyn, fd(3), false, 0x605},
        {"group 3, different sets", dyn, fd(3, 0, 1), dyn, fd(3, 0, 2), true, 0},
        {"kinematic 1/3 reports", kin, fd(3, 1), kin, fd(3, 3), false, 0x204},
        {"kinematic 0/3 suppressed", kin, fd(3, 0), kin, fd(3, 3), true, 0},
        {"ccd against static", dyn, fd(3, 0, 0, true), stat, fd(1), false, 0xC01 | 0x204},
        {"trigger", dyn | px::filter_object_trigger, fd(3), dyn, fd(1), false, 0x14},
        {"cloth", px::filter_object_cloth, fd(3), dyn, fd(1), false, 0x401},
        {"group 0 with 0", dyn, fd(0), dyn, fd(0), true, 0},
        {"group 1 with 1", dyn, fd(1), dyn, fd(1), false, 0x605},
        {"group 4 with 3", dyn, fd(4), dyn, fd(3), true, 0},
        {"group 14 with 1", dyn, fd(14), dyn, fd(1), true, 0},
        {"sub-groups 1 and 1", dyn, fd(3, 1), dyn, fd(3, 1), true, 0},
    };
    for (const row& r : rows) {
        // No row expects this value, so flags that the filter left unwritten cannot pass.
        uint32_t flags = 0xDEAD;
        const uint16_t f = collision_filter_shader(r.a0, r.d0, r.a1, r.d1, flags, collision_group_table,
                                                   sizeof(collision_group_table));
        EXPECT_EQ((f & px::filter_suppress) != 0, r.suppressed) << r.name;
        if (!r.suppressed) {
            EXPECT_EQ(flags, r.flags) << r.name;
        }
    }
    // Rows are 18 entries apart, so the entry for g against h is at g * 18 + h. Groups 4 and 14
    // collide with nothing, and the table must be symmetric, as a pair may arrive in either order.
    for (uint32_t g = 0; g < collision_group_count; ++g) {
        EXPECT_EQ(collision_group_table[4 * 18 + g], 0);
        EXPECT_EQ(collision_group_table[14 * 18 + g], 0);
        for (uint32_t h = 0; h < collision_group_count; ++h)
            EXPECT_EQ(collision_group_table[g * 18 + h], collision_group_table[h * 18 + g]);
    }
}

TEST(collision_filter, default_and_collision_groups_of_owners) {
    test_services services;
    test_owner player, other_player, thing;
    player.player = other_player.player = true;
    services.player = &player;
    // Only the owner that the services name as the level's player gets group 9. Another owner that
    // calls itself a player falls to 3 like everything else, and so does null.
    EXPECT_EQ(default_group(&player, services), 9);
    EXPECT_EQ(default_group(&other_player, services), 3);
    EXPECT_EQ(default_group(&thing, services), 3);
    EXPECT_EQ(default_group(nullptr, services), 3);
    thing.group = 4;
    EXPECT_EQ(group_collides(1, &thing, nullptr, services), 0);
    thing.group = 0xFFFF; // no shell: the default group 3
    EXPECT_EQ(group_collides(1, &thing, nullptr, services), 1);
    thing.zero = true; // group 0 meets group 1
    EXPECT_EQ(group_collides(1, &thing, nullptr, services), 1);
    EXPECT_EQ(group_collides(2, &thing, nullptr, services), 0);
    // With no owner the default group applies, 3 as in the null case above, and group 9 collides
    // with it.
    EXPECT_EQ(group_collides(9, nullptr, nullptr, services), 1);
}

// Keeps each line as formatted, cut at 255 characters, together with the colour that was set when
// it was printed: lines[i] was printed in printed_in[i].
struct text_sink final : physics_text_sink {
    uint32_t color() const override { return colour; }
    void set_color(uint32_t c) override {
        colour = c;
        colours.push_back(c);
    }
    void print(const char* format, ...) override {
        char buf[256];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        lines.push_back(buf);
        printed_in.push_back(colour);
    }
    uint32_t colour = 0x12345678;
    std::vector<uint32_t> colours, printed_in;
    std::vector<std::string> lines;
};

// Builds an expected line from the same kind of format as the statistics, so the column widths
// need not be counted by hand. The format must take exactly two ints.
std::string line(const char* format, int a, int b) {
    char buf[128];
    snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

TEST_F(world_test, statistics_and_the_active_budget) {
    cnx_world& w = make();
    ground();
    std::vector<ref_ptr<physics_element>> bodies;
    for (int i = 0; i < 3; ++i)
        bodies.push_back(body(0.5f + 3.0f * i));
    services.dt = 1.0f / 60.0f;
    for (int i = 0; i < 3; ++i)
        w.step_now();
    text_sink sink;
    w.draw_statistics(sink);
    ASSERT_EQ(sink.lines.size(), 12u);
    EXPECT_EQ(sink.lines[0], "----- PhysX -----");
    // Each line gives the current count and then the highest so far. The ground and three boxes
    // make 4 actors, 3 of them dynamic. Only the box at 0.5 touches the ground; those at 3.5 and
    // 6.5 are in the air, which leaves one pair.
    EXPECT_EQ(sink.lines[1], line("Actors:                      %4d :: %4d", 4, 4));
    EXPECT_EQ(sink.lines[2], line("DynamicActors:               %4d :: %4d", 3, 3));
    EXPECT_EQ(sink.lines[5], line("Pairs (Common)               %4d :: %4d", 1, 1));
    EXPECT_EQ(sink.lines[11], line("Force Fields(Active):        %4d :: %4d", 0, 0));
    // The statistics leave their last colour set in the sink, unlike the active count below, which
    // puts the former one back.
    EXPECT_EQ(sink.colour, 0xffefefefu);
    // Maxima stay while the counters fall.
    bodies[2]->actor()->release();
    bodies[1]->actor()->release();
    w.step_now();
    sink.lines.clear();
    w.draw_statistics(sink);
    EXPECT_EQ(sink.lines[1], line("Actors:                      %4d :: %4d", 2, 4));

    // The budget is 99 bodies. Exactly 99 still fits and returns false; 100 gives 100 / 99 =
    // 101.0%, changes the colour and returns true.
    struct row {
        uint32_t active;
        const char* line;
        uint32_t colour;
        bool over;
    } rows[] = {{99, "phys active: total:    99/99 (100.0%)", 0xff00ff00u, false},
                {100, "phys active: total:   100/99 (101.0%)", 0xffff1f1fu, true}};
    for (const row& r : rows) {
        text_sink s;
        // The counters are written past the const, so that no hundred bodies have to be simulated.
        // Splitting the number into dynamic ones and one kinematic shows that both kinds are added
        // up.
        const_cast<physics_statistics&>(w.statistics()).sim.active_dynamic_bodies = r.active - 1;
        const_cast<physics_statistics&>(w.statistics()).sim.active_kinematic_bodies = 1;
        EXPECT_EQ(w.draw_active_count(s), r.over);
        ASSERT_EQ(s.lines.size(), 1u);
        EXPECT_EQ(s.lines[0], r.line);
        EXPECT_EQ(s.printed_in[0], r.colour);
        EXPECT_EQ(s.colour, 0x12345678u) << "the colour comes back";
    }
}

// The hand-shake between the game thread and the simulator thread, with task-pool workers.
TEST(physics_world_mt, frames_overlap_the_step_without_races) {
    taskpool pool;
    pool.start_workers(6);
    test_services services;
    services.pool = &pool;
    services.processors = 6;
    {
        // The inner scope ends the world before the workers are stopped, as the world holds the
        // pool through its services.
        cnx_world w(services);
        ASSERT_TRUE(w.init());
        ASSERT_TRUE(w.create_scene(false));
        px::physics& sdk = *w.sdk();
        px::material* m = w.default_material(0);
        for (int i = 0; i < 20; ++i) {
            // Each sphere starts one metre above the one before it, in five columns, so with a
            // radius of 0.3 none of them overlap at the start.
            px::rigid_dynamic* a = sdk.create_rigid_dynamic({{}, {float(i % 5), 1.0f + i, 0}});
            px::shape* s = sdk.create_shape(px::geometry::make_sphere(0.3f), &m, 1, true, 3);
            set_shape_group(*s, 3);
            a->attach_shape(*s);
            w.main_scene()->lock_write();
            w.main_scene()->add_actor(*a);
            w.main_scene()->unlock_write();
        }
        for (int f = 0; f < 100; ++f) {
            w.frame_update();
            // Game-side reads during the step go through the scene's read lock.
            w.main_scene()->lock_read();
            EXPECT_EQ(w.main_scene()->actor_count(), 20u);
            w.main_scene()->unlock_read();
        }
        w.release_level(true, true);
        // A hundred frames were handed over; the bound leaves out one, for the step that may be
        // under way when the level is released.
        EXPECT_GE(w.frames_stepped(), 99u);
        w.shutdown();
        EXPECT_FALSE(w.thread_running());
    }
    pool.stop_workers();
}

TEST(physics_world_mt, one_or_two_processors_block_instead_of_helping) {
    test_services services;
    // No task pool is set either, so tasks() returns null and the steps must finish without
    // workers.
    services.processors = 2;
    cnx_world w(services);
    ASSERT_TRUE(w.init());
    ASSERT_TRUE(w.create_scene(false));
    for (int f = 0; f < 10; ++f)
        w.frame_update();
    w.release_level(true, true);
    EXPECT_GE(w.frames_stepped(), 9u);
}

} // namespace

namespace {

// An owner with no visual, no skeleton and no parent. The request below names no model either, and
// the shell still gets one body, a cube of one metre.
struct crate_owner final : shell_owner {
    const matrix& owner_xform() const override { return xform; }
    bool has_visual() const override { return false; }
    skeleton_instance* owner_skeleton() const override { return nullptr; }
    const char* owner_name() const override { return "crate_b"; }
    bool attached_to_parent() const override { return false; }
    uint32_t refresh_physics() override { return 0; }
    void on_physics_activity() override {}
    matrix xform = matrix::identity();
};

TEST_F(world_test, an_objects_shell_falls_rests_and_goes_at_the_next_step) {
    cnx_world& w = make();
    ASSERT_NE(physics_shell_get_builder(), nullptr);
    ground();
    crate_owner owner;
    // Row 3 of the matrix is the translation, so the crate starts 3 m up.
    owner.xform.m[3][1] = 3.0f;
    physics_shell_request r;
    r.bound_owner = &owner;
    r.group = 3;
    cphysics_shell* s = physics_shell_create(r);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->element_count(), 1u);
    EXPECT_NEAR(s->mass(), 375.0f, 0.01f);
    EXPECT_EQ(w.shells()->live_count(), 1u);
    s->teleport_to_owner(owner.xform);
    s->wake_up();
    // The centre falls from 3 to 0.5, which takes about 0.7 s; 180 frames of 1/60 s leave it more
    // than two seconds to come to rest.
    for (int i = 0; i < 180; ++i)
        w.frame_update();
    w.step_now();
    px::rigid_dynamic* body = s->element(0)->actor()->as_dynamic();
    {
        px::scene_read_lock g(w.main_scene());
        // The metre cube lies on the ground.
        EXPECT_NEAR(body->global_pose().p.y, 0.5f, 0.05f);
        EXPECT_LT(std::fabs(body->linear_velocity().y), 0.1f);
    }
    // Materials by the world's index.
    px::shape* shape = nullptr;
    s->element(0)->actor()->get_shapes(&shape, 1, 0);
    EXPECT_TRUE(s->set_material(uint8_t(2)));
    EXPECT_EQ(shape->get_material(0), w.default_material(2));
    {
        test_support::log_recorder log;
        EXPECT_FALSE(s->set_material(uint8_t(9)));
        EXPECT_EQ(shape->get_material(0), w.default_material(2));
        EXPECT_TRUE(log.has_line("!P physics shell of [crate_b]: the world has no material 9"));
    }
    // The owner follows its body.
    matrix placed = owner.xform;
    s->update(placed);
    EXPECT_NEAR(placed.m[3][1], 0.5f, 0.05f);
    const uint32_t actors = w.main_scene()->actor_count();
    // Taken before the release and only compared afterwards, never followed, as the actor may be
    // gone by then.
    const px::rigid_actor* released = s->element(0)->actor();
    uint32_t stamp = 0;
    {
        px::scene_write_lock g(w.main_scene());
        // The timestamp before the release sets the limit for the check below: if the actor is no
        // longer queued, the scene must have gone past this value plus four.
        stamp = w.main_scene()->timestamp();
    }
    physics_shell_release(s);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(w.main_scene()->actor_count(), actors - 1);
    // The body waits out the steps that may still read it.
    {
        px::scene_write_lock g(w.main_scene());
        bool queued = false;
        for (const deferred_release& r : releases_of(w.main_scene())->entries)
            queued = queued || r.object == released;
        // A step running meanwhile may have gone past it already.
        EXPECT_TRUE(queued || w.main_scene()->timestamp() > stamp + 4);
    }
    // The shell leaves the live ones at once, but the object itself waits in a second queue until
    // the next frame_update.
    EXPECT_EQ(w.shells()->deferred_count(), 1u);
    EXPECT_EQ(w.shells()->live_count(), 0u);
    w.frame_update();
    EXPECT_EQ(w.shells()->deferred_count(), 0u);
    w.release_level(true, true);
    world.reset();
    // The world's builder goes with it.
    EXPECT_EQ(physics_shell_get_builder(), nullptr);
}

} // namespace

namespace {

TEST_F(world_test, held_force_fields_push_at_each_step_until_removed) {
    cnx_world& w = make();
    ref_ptr<physics_element> crate = body(0.0f);
    force_field_description d;
    d.params.flags = 5 | ff_active | ff_rigid;
    force_field_volume v;
    v.type = volume_sphere, v.radius = 3;
    d.volumes.push_back(v);
    cnx_force_field field(w.main_scene(), d);
    field.target_velocity = {0, 3, 0};
    field.gain = 10000; // far above what gravity gives the box
    ASSERT_TRUE(w.add_force_field(&field));
    EXPECT_TRUE(w.add_force_field(&field)) << "held once";
    EXPECT_EQ(w.force_field_count(), 1u);
    // In one step of 1/60 s gravity alone gives about -0.16 m/s, so an upward speed proves that
    // the field acted within this very step.
    w.step_now();
    px::rigid_dynamic* a = crate->actor()->as_dynamic();
    EXPECT_GT(a->linear_velocity().y, 0.0f) << "the field lifted the box";
    EXPECT_EQ(w.statistics().force_fields, 1u);
    EXPECT_EQ(w.statistics().force_fields_active, 1u);
    // The world holds only a pointer to this local field, so the field has to be taken out before
    // it goes out of scope.
    w.remove_force_field(&field);
    EXPECT_EQ(w.force_field_count(), 0u);
    // The speed left by the field is cleared, so that the next step shows gravity alone.
    a->set_linear_velocity({0, 0, 0});
    w.step_now();
    EXPECT_LT(a->linear_velocity().y, 0.0f) << "it falls once the field is gone";
}

} // namespace

namespace {

TEST_F(world_test, theLevelsOwnObjectsComeWithItsSceneAndGoWithIt) {
    cnx_world& w = make();
    EXPECT_EQ(w.bottom_plane(), nullptr) << "no level geometry, no lowest point";
    ASSERT_TRUE(w.create_bottom_plane(-20.0f));
    // The plane is laid five metres below the height asked for: -20 - 5 = -25.
    EXPECT_EQ(w.bottom_plane()->height(), -25.0f);
    // The cube's centre falls from -22 and comes to rest half a metre above the plane, at -24.5,
    // in the middle of the range checked below.
    ref_ptr<physics_element> fell = body(-22.0f);
    ASSERT_EQ(w.pools().size(), 6u);
    EXPECT_EQ(w.pools().pool(particle_liquids)->state(), ph_particle_pool::made);
    pool_particle spark;
    w.pools().pool(particle_light_gases)->add_particle(spark);
    for (int i = 0; i < 180; ++i)
        w.frame_update();
    w.frame_update();
    EXPECT_GT(fell->pose().p.y, -25.0f) << "a body falling off the level rests on the plane";
    EXPECT_LT(fell->pose().p.y, -24.0f);
    EXPECT_EQ(w.pools().pool(particle_liquids)->state(), ph_particle_pool::live_state)
        << "the first update gives the pools their systems";
    EXPECT_TRUE(w.pools().pool(particle_light_gases)->created(spark.handle & pool_no_slot))
        << "the sub-steps flush the pools";
    w.shell_cache().park_shell(new cphysics_shell, str_shared("flag"), {});
    w.release_level(true, true);
    EXPECT_EQ(w.bottom_plane(), nullptr);
    EXPECT_EQ(w.pools().size(), 0u);
    EXPECT_EQ(w.shell_cache().parked(), 0u) << "parked shells go with the level";
}

} // namespace

namespace {

// An active field pushing rigid bodies, its one sphere around the point.
cnx_force_field* field_at(cnx_world& w, const vec3f& at) {
    force_field_description d;
    d.params.flags = 1 | ff_active | ff_rigid;
    force_field_volume v;
    v.v = at, v.radius = 1;
    d.volumes.push_back(v);
    // The caller gets a field of its own: either the timed list takes it over, or the caller keeps
    // it and must remove it from the world before deleting it.
    return new cnx_force_field(w.main_scene(), d);
}

TEST_F(world_test, aTimedFieldActsUntilTheFirstStepAfterItsTimeThenGoes) {
    cnx_world& w = make();
    services.ms = 1000;
    // Added at 1000 for 1000 ms, the field ends at 2000: at 1999 it still acts and at 2000 it is
    // over. Only a call with true, the first sub-step of a step, looks at the time.
    ASSERT_TRUE(w.add_timed_force_field(field_at(w, {0, 0, 0}), 1000));
    services.ms = 1999;
    w.step_force_fields(true);
    EXPECT_EQ(w.force_fields_applied_count(), 1u);
    services.ms = 2000;
    w.step_force_fields(false);
    EXPECT_EQ(w.force_fields_applied_count(), 1u) << "a later sub-step of the same step keeps it";
    w.step_force_fields(true);
    EXPECT_EQ(w.force_fields_applied_count(), 0u);
    EXPECT_EQ(w.force_field_count(), 0u);
    EXPECT_EQ(w.timed_force_field_count(), 0u);
    ASSERT_TRUE(w.add_timed_force_field(field_at(w, {0, 0, 0}), 60000));
    w.expire_timed_force_fields();
    EXPECT_EQ(w.force_field_count(), 0u) << "a cleared level's timed fields end at once";
}

// Hands out its description until a test clears alive, after which both questions fail as for an
// owner that has gone. A field keeps a pointer to it, so it must outlive the field.
struct gone_owner_source final : force_field_source {
    const force_field_description* force_field_of(const weak_ref&) const override {
        return alive ? &d : nullptr;
    }
    bool owner_transform(const weak_ref&, matrix& out) const override {
        out = matrix::identity();
        return alive;
    }
    force_field_description d;
    bool alive = true;
};

// An oscillating field moves its target velocity and gain at the first sub-step of each step, by
// the step's time: a square wave of half period 1 gives B, then A in the middle half of the
// period. Later sub-steps leave it; a field whose owner is gone keeps the vector it has.
TEST_F(world_test, anOscillatingFieldMovesItsVectorOnceAStep) {
    cnx_world& w = make();
    services.dt = 0.25f;
    gone_owner_source src;
    src.d.params.flags = 5 | ff_active | ff_rigid; // wave mode 0: square
    float* p = src.d.params.params;
    p[0] = 20, p[1] = 30;          // the gains of A and B
    p[2] = 0, p[3] = 4, p[4] = 0;  // A's target velocity
    p[5] = 1, p[6] = -4, p[7] = 0; // B's
    p[8] = 1;                      // the half period
    force_field_volume v;
    v.type = volume_sphere, v.radius = 3;
    src.d.volumes.push_back(v);
    // Built from a source and not from a description, so the field can ask for its wave again at
    // each step and notice when the owner has gone.
    cnx_force_field field(w.main_scene(), &src, weak_ref());
    ASSERT_TRUE(w.add_force_field(&field));
    // One row a step of 0.25 s; the last wraps at 2.
    const struct {
        float phase, y, gain;
    } steps[] = {{0.25f, -4, 30}, {0.5f, -4, 30}, {0.75f, 4, 20},  {1.0f, 4, 20},
                 {1.25f, 4, 20},  {1.5f, -4, 30}, {1.75f, -4, 30}, {0.0f, -4, 30}};
    // The phase grows by 0.25 a step and returns to 0 at the full period of 2. The middle half
    // lies between 0.5 and 1.5, and both ends belong to B: 0.5 and 1.5 give -4, while 0.75, 1.0
    // and 1.25 give A's 4.
    for (const auto& s : steps) {
        w.step_force_fields(true);
        EXPECT_NEAR(field.oscillation().phase, s.phase, 1e-5f);
        EXPECT_EQ(field.target_velocity.y, s.y) << "at phase " << s.phase;
        // The vector changes as a whole: x is 1 in B and 0 in A, so a change of y alone would fail
        // here.
        EXPECT_EQ(field.target_velocity.x, s.y < 0 ? 1.0f : 0.0f);
        EXPECT_EQ(field.gain, s.gain) << "at phase " << s.phase;
    }
    w.step_force_fields(false);
    EXPECT_EQ(field.oscillation().phase, 0.0f) << "a later sub-step does not move the wave";
    // This step still has the owner and brings the phase to 0.25. The next one has none and must
    // leave it there, where a running wave would reach 0.5.
    w.step_force_fields(true);
    src.alive = false;
    w.step_force_fields(true);
    EXPECT_NEAR(field.oscillation().phase, 0.25f, 1e-5f) << "without its owner's description it stays";
    EXPECT_EQ(field.target_velocity.y, -4.0f);
    w.remove_force_field(&field);
}

TEST_F(world_test, onlyTheTwelveFieldsNearestTheViewPush) {
    cnx_world& w = make();
    services.camera = {0, 0, 0};
    std::vector<std::unique_ptr<cnx_force_field>> fields;
    // Thirteen fields stand 3 m apart from the camera outward, at 0, 3 and so on up to 36, one
    // more than may act. Only the number applied is checked, not which field was left out.
    for (int i = 0; i < 13; ++i) {
        fields.emplace_back(field_at(w, {float(i) * 3, 0, 0}));
        ASSERT_TRUE(w.add_force_field(fields.back().get()));
    }
    w.step_force_fields(true);
    EXPECT_EQ(w.force_fields_applied_count(), 12u);
    // The unique_ptrs free the fields when the test returns, before the world goes, so the world
    // must drop its pointers first.
    for (auto& f : fields)
        w.remove_force_field(f.get());
}

} // namespace

namespace {

// A 3 x 3 cloth hanging in the x-y plane, its cooked fabric after the model.
desc_test::bytes hanging_cloth_file() {
    cloth_model m;
    px::vec3 at[9];
    for (int i = 0; i < 9; ++i) {
        cloth_vertex v;
        // i % 3 runs along x and i / 3 goes down y: vertex 0 is at (0, 0), vertex 4 at (1, -1) and
        // vertex 8 at (2, -2).
        v.position = {float(i % 3), -float(i / 3), 0};
        m.vertices.push_back(v);
        at[i] = {v.position.x, v.position.y, v.position.z};
    }
    // Two triangles for each of the four squares, 8 triangles or 24 indices in all; the first
    // square is 0 1 3 and 1 4 3.
    const uint16_t idx[24] = {0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4, 3, 4, 6, 4, 7, 6, 4, 5, 7, 5, 8, 7};
    for (uint16_t i : idx)
        m.indices.push_back(i);
    // The first call has no buffer and returns the size needed; the second, with the same input,
    // fills it.
    std::vector<uint8_t> fabric(px::cook_cloth(at, 9, idx, 8, nullptr, 0));
    px::cook_cloth(at, 9, idx, 8, fabric.data(), fabric.size());
    return desc_test::write([&](binary_desc_stream& s) {
        // The order of the three writes is the layout the model reader expects: the model, one
        // spare word, then the fabric's bytes up to the end.
        cloth_model_write(s, m);
        s.write_u32(0, "spare");
        s.write_bytes(fabric.data(), uint32_t(fabric.size()), "fabric");
    });
}

struct flag_owner final : shell_owner {
    const matrix& owner_xform() const override { return xform; }
    bool has_visual() const override { return false; }
    skeleton_instance* owner_skeleton() const override { return nullptr; }
    const char* owner_name() const override { return "flag"; }
    bool attached_to_parent() const override { return false; }
    uint32_t refresh_physics() override { return 0; }
    void on_physics_activity() override {}
    matrix xform = matrix::identity();
};

// Counts how often the particles are handed over and keeps the sizes from the last time; the model
// above must give 9 vertices and 24 indices.
struct flag_mesh final : cloth_soft_mesh {
    const cloth_vertex* simulated() const override { return nullptr; }
    void reset() override {}
    void take(const cloth_vertex*, uint32_t count, const uint16_t*, uint32_t indices, const vec3f&,
              const vec3f&) override {
        ++takes, vertices = count, index_count = indices;
    }
    int takes = 0;
    uint32_t vertices = 0, index_count = 0;
};

class cloth_world : public world_test {
  protected:
    void SetUp() override {
        world_test::SetUp();
        vfx::content_tree tree;
        // The model is written into a temporary folder, and both the content root and the file
        // system are pointed at it, so that the name "flag" leads to this file.
        ASSERT_TRUE(tree.add_file("content\\meshes\\flag.sftmdl331", hanging_cloth_file(), nullptr));
        ASSERT_TRUE(tree.write(dir.root(), vfx::tree_options{}, nullptr));
        content_root_set(dir.root().c_str());
        vfs::instance()->set_content_root(dir.root());
    }
    void TearDown() override {
        // The reverse of the set-up: the world goes while its files are still mounted.
        world_test::TearDown();
        vfs::instance()->unmount();
        content_root_set("");
    }
    physics_shell_request request(shell_creation_params p, flag_owner& owner, flag_mesh& mesh) {
        physics_shell_request r;
        r.model_name = str_shared("flag");
        r.kind = 3;
        r.shell_kind = 0;
        r.params = p;
        // The request borrows the owner and the mesh by pointer, so both must outlive the shell
        // made from it; the tests declare them first.
        r.bound_owner = &owner;
        r.soft_mesh = &mesh;
        return r;
    }
    vfs_fixture::temp_folder dir;
};

TEST_F(cloth_world, aClothShellHangsFromItsSharedModelAndComesBackFromThePark) {
    cnx_world& w = make();
    flag_owner owner, next_owner;
    owner.xform.m[3][1] = 5;
    flag_mesh mesh, next_mesh;
    const shell_creation_params params{1 | cloth_setting_gravity | cloth_setting_pin, 1, 0};
    cphysics_shell* shell = physics_shell_create(request(params, owner, mesh));
    ASSERT_NE(shell, nullptr);
    EXPECT_NE(shell->test_flags(shell_cloth), 0u);
    EXPECT_EQ(shell->owner(), &owner);
    EXPECT_EQ(w.cloths().size(), 1u) << "active from the start";
    EXPECT_EQ(w.cloth_models().size(), 1u);
    for (int i = 0; i < 3; ++i)
        w.frame_update();
    EXPECT_GT(mesh.takes, 0) << "the world's cloth pass hands the particles over";
    EXPECT_EQ(mesh.vertices, 9u);
    EXPECT_EQ(mesh.index_count, 24u);

    // Parking clears the caller's pointer, so the address is kept here to recognise the shell when
    // it comes back.
    cphysics_shell* kept = shell;
    physics_shell_park(shell);
    EXPECT_EQ(shell, nullptr);
    EXPECT_EQ(w.shell_cache().parked(), 1u);
    EXPECT_EQ(w.cloths().size(), 0u) << "parked cloths are not stepped";
    cphysics_shell* fresh = physics_shell_create(request(params, next_owner, next_mesh));
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, kept) << "parked this frame: built anew";
    physics_shell_release(fresh);
    EXPECT_EQ(w.cloths().size(), 0u);
    // A shell cannot be taken back in the frame in which it was parked; after this frame the cache
    // may hand it out.
    w.frame_update();
    // Only the second value differs, 1.5 where the parked shell has 1, and that is enough to pass
    // the parked one over.
    const shell_creation_params other{params.flags, 1.5f, 0};
    cphysics_shell* built = physics_shell_create(request(other, next_owner, next_mesh));
    EXPECT_NE(built, kept) << "other parameters build their own";
    physics_shell_release(built);
    cphysics_shell* back = physics_shell_create(request(params, next_owner, next_mesh));
    EXPECT_EQ(back, kept) << "the same model and parameters take the parked shell";
    EXPECT_EQ(back->owner(), &next_owner);
    EXPECT_EQ(w.cloths().size(), 1u);
    EXPECT_EQ(w.cloth_models().size(), 1u) << "one read of the model";
    physics_shell_release(back);
    EXPECT_EQ(w.cloths().size(), 0u);
}

// A hit handed to the cloth's shell waits for the cloth's next step as its push.
TEST_F(cloth_world, aHitOnTheClothsShellIsPendingForItsNextStep) {
    make();
    flag_owner owner;
    flag_mesh mesh;
    const shell_creation_params params{1 | cloth_setting_gravity | cloth_setting_pin, 1, 0};
    cphysics_shell* shell = physics_shell_create(request(params, owner, mesh));
    ASSERT_NE(shell, nullptr);
    ASSERT_NE(shell->test_flags(shell_cloth), 0u);
    // The downcast holds only for a shell with the cloth flag, which is why the flag is asserted
    // just before.
    cloth_shell& cloth = static_cast<cnxph_cloth_shell*>(shell)->cloth();
    // The mark is cleared first, so that it can only have come from the hit when it is found set
    // below.
    cloth.flags &= ~uint32_t(cloth_impulse_pending);
    hit_desc h;
    h.bone = 4;
    h.impulse = 30.0f;
    EXPECT_FALSE(shell->hit(h)) << "a cloth never breaks";
    EXPECT_NE(cloth.flags & cloth_impulse_pending, 0u);
    physics_shell_release(shell);
}

TEST_F(cloth_world, aClothWithoutItsModelIsNotMade) {
    make();
    flag_owner owner;
    flag_mesh mesh;
    // The request is complete but for its model name, so the null result can only come from the
    // model that cannot be found.
    physics_shell_request r = request({1, 1, 0}, owner, mesh);
    r.model_name = str_shared("no_such_flag");
    EXPECT_EQ(physics_shell_create(r), nullptr);
}

} // namespace
