// Character moves as the physics world's frame jobs: the actor code's move never waits for a
// simulation step, and the step that follows runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "core/taskpool/taskpool.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/forms/shape_desc.h"
#include "physics/world/physics_world.h"

namespace {

struct services final : physics_services {
    bool paused() const override { return false; }
    float frame_seconds() const override { return 1.0f / 60.0f; }
    uint32_t engine_ms() const override { return 1000; }
    uint32_t frame_counter() const override { return 0; }
    float time_scale() const override { return 1.0f; }
    const char* command_line() const override { return ""; }
    uint32_t logical_processors() const override { return processors; }
    taskpool* tasks() const override { return pool; }
    const physics_owner* level_player() const override { return nullptr; }
    uint32_t processors = 1;
    taskpool* pool = nullptr;
};

struct entity final : physics_owner {
    void on_trigger(physics_owner*, uint32_t) override {}
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
};

struct host final : character_host {
    vec3f owner_position(const physics_owner*) const override { return {0, 0, 0}; }
    physics_owner* entity_by_id(uint16_t) const override { return nullptr; }
    uint16_t entity_id(const physics_owner*) const override { return 0xFFFF; }
};

// A world with a floor of group 0 and standing characters, stepped by its simulator thread.
struct jobs_world {
    explicit jobs_world(services& s) : world(s) {
        EXPECT_TRUE(world.init());
        EXPECT_TRUE(world.create_scene(false));
        px::physics& sdk = *world.sdk();
        px::rigid_static* floor = sdk.create_rigid_static({{}, {0, -0.5f, 0}});
        px::material* m = world.default_material(0);
        px::shape* sh = sdk.create_shape(px::geometry::make_box({50, 0.5f, 50}), &m, 1, true, 3);
        set_shape_group(*sh, 0);
        floor->attach_shape(*sh);
        px::scene_write_lock g(world.main_scene());
        world.main_scene()->add_actor(*floor);
    }
    ~jobs_world() {
        made.clear();
        world.release_level(true, true);
        world.shutdown();
    }
    cnxph_character* spawn(const vec3f& feet) {
        cnxph_character* c = cnxph_character::create(0, &owners.emplace_back(), &world, &hosts);
        c->params = &params;
        c->refresh_boxes();
        c->set_feet_position(feet);
        made.push_back(ref_ptr<cnxph_character>(c));
        c->request_activation();
        return c;
    }
    // Frames until every character has its controller and the simulator has a step in flight.
    void settle() {
        for (int i = 0; i < 4; ++i)
            world.frame_update();
        for (auto& c : made)
            ASSERT_TRUE(c->has_controller());
        ASSERT_TRUE(world.is_step_pending());
    }

    cnx_world world;
    host hosts;
    character_physics_params params;
    std::deque<entity> owners;
    std::vector<ref_ptr<cnxph_character>> made;
};

TEST(character_jobs, aMoveNeverWaitsForAStepInProgress) {
    services s;
    jobs_world jw(s);
    cnxph_character* c = jw.spawn({0, 0.05f, 0});
    jw.settle();
    const vec3f before = c->get_feet_position();
    // The simulator holds the world's lock for its whole step: this one lasts until the move is
    // back, or gives up after a while, which fails the test.
    std::atomic<bool> stepping{false}, moved{false}, gave_up{false};
    std::thread step([&] {
        lock_guard<named_lock> g(jw.world.lock());
        stepping = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!moved && !(gave_up = std::chrono::steady_clock::now() > until))
            std::this_thread::yield();
    });
    while (!stepping)
        std::this_thread::yield();
    bool landed = true;
    c->move_velocity_locked(&jw.world, {2, 0, 0}, 0.0f, 0.1f, 0, &landed, nullptr, nullptr);
    c->follow_bones_locked(&jw.world);
    moved = true;
    step.join();
    EXPECT_FALSE(gave_up) << "the move waited for the step";
    EXPECT_FALSE(landed) << "no job has run a landing yet";
    EXPECT_EQ(c->queued_moves(), 2u);
    EXPECT_FLOAT_EQ(c->get_feet_position().x, before.x) << "kept for the frame's job";
    jw.world.frame_update();
    EXPECT_EQ(c->queued_moves(), 0u);
    EXPECT_NEAR(c->get_feet_position().x, before.x + 0.2f, 0.01f) << "the job walked it";
}

TEST(character_jobs, withoutAStepInFlightTheMoveRunsAtOnce) {
    services s;
    jobs_world jw(s);
    cnxph_character* c = jw.spawn({0, 0.05f, 0});
    // The activation is applied by the frame step; before the first one nothing steps.
    c->apply_pending();
    ASSERT_TRUE(c->has_controller());
    ASSERT_FALSE(jw.world.is_step_pending());
    const vec3f before = c->get_feet_position();
    c->move_velocity_locked(&jw.world, {2, 0, 0}, 0.0f, 0.1f, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->queued_moves(), 0u);
    EXPECT_NEAR(c->get_feet_position().x, before.x + 0.2f, 0.01f);
}

TEST(character_jobs, movesRunInTheOrderAskedAndAPlacementAmongThem) {
    services s;
    jobs_world jw(s);
    cnxph_character* c = jw.spawn({0, 0.05f, 0});
    jw.settle();
    c->move_velocity_locked(&jw.world, {2, 0, 0}, 0.0f, 0.1f, 0, nullptr, nullptr, nullptr);
    c->set_position_locked(&jw.world, {5, 0.05f, 5});
    c->move_velocity_locked(&jw.world, {0, 0, 1}, 0.0f, 0.1f, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->queued_moves(), 3u);
    jw.world.frame_update();
    const vec3f at = c->get_feet_position();
    EXPECT_NEAR(at.x, 5.0f, 0.01f) << "the walk before the placement is overwritten by it";
    EXPECT_NEAR(at.z, 5.1f, 0.01f) << "the walk after it starts from there";
}

// The owner reads its feet back every frame: a placement kept for the job is what it reads, even
// after a walk asked for behind it, while the controller stays put until the job; the last of
// two placements answers.
TEST(character_jobs, aPlacementKeptForTheJobIsWhatTheFeetReadAnswers) {
    services s;
    jobs_world jw(s);
    cnxph_character* c = jw.spawn({0, 0.05f, 0});
    jw.settle();
    const vec3f centre = c->controller()->get_position();
    c->set_position_locked(&jw.world, {3, 0.05f, 0});
    c->set_position_locked(&jw.world, {5, 0.05f, 5});
    c->move_velocity_locked(&jw.world, {0, 0, 1}, 0.0f, 0.1f, 0, nullptr, nullptr, nullptr);
    vec3f pending;
    ASSERT_TRUE(c->pending_placement(pending));
    EXPECT_FLOAT_EQ(pending.x, 5.0f);
    EXPECT_FLOAT_EQ(c->get_feet_position().x, 5.0f) << "the last placement answers";
    EXPECT_FLOAT_EQ(c->get_feet_position().z, 5.0f) << "the walk behind it is the job's";
    EXPECT_FLOAT_EQ(c->controller()->get_position().x, centre.x) << "the controller waits for the job";
    jw.world.frame_update();
    EXPECT_FALSE(c->pending_placement(pending));
    EXPECT_NEAR(c->controller()->get_position().x, 5.0f, 0.01f);
    EXPECT_NEAR(c->get_feet_position().z, 5.1f, 0.01f) << "the walk went on from the placement";
}

TEST(character_jobs, aLevelsReleaseRunsTheMovesStillKept) {
    services s;
    auto jw = std::make_unique<jobs_world>(s);
    cnxph_character* c = jw->spawn({0, 0.05f, 0});
    jw->settle();
    ref_ptr<cnxph_character> held(c);
    c->move_velocity_locked(&jw->world, {2, 0, 0}, 0.0f, 0.1f, 0, nullptr, nullptr, nullptr);
    jw->world.release_level(true, true);
    EXPECT_EQ(c->queued_moves(), 0u);
    // After the release nothing steps: the next move runs at once (and finds no controller).
    c->move_velocity_locked(&jw->world, {2, 0, 0}, 0.0f, 0.1f, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->queued_moves(), 0u);
    jw.reset();
}

// A walk run by the frame's jobs meets the dynamic bodies in its way (a kinematic wall and a heavy
// crate, each across its own lane) and walks on where its lane is free.
TEST(character_jobs, aJobsWalkStopsAtTheBodiesInItsWay) {
    services s;
    jobs_world jw(s);
    px::physics& sdk = *jw.world.sdk();
    px::material* m = jw.world.default_material(0);
    for (const bool kinematic : {true, false}) {
        // The near face at x = 1.0, across the lane at z = 0 (kinematic) or z = 4.
        px::rigid_dynamic* a = sdk.create_rigid_dynamic({{}, {1.5f, 1.0f, kinematic ? 0.0f : 4.0f}});
        px::shape* sh = sdk.create_shape(px::geometry::make_box({0.5f, 1.0f, 1.0f}), &m, 1, true, 3);
        set_shape_group(*sh, 1); // a group a walk meets
        a->attach_shape(*sh);
        a->set_mass(1000.0f);
        if (kinematic) a->set_body_flag(px::body_kinematic, true);
        px::scene_write_lock g(jw.world.main_scene());
        jw.world.main_scene()->add_actor(*a);
    }
    jw.params.box_size[0] = {0.3f, 0.9f, 0.3f};
    jw.params.box_center[0] = {0, 0.9f, 0};
    struct lane {
        float z;
        bool blocked;
    };
    const lane lanes[] = {{0.0f, true}, {4.0f, true}, {-4.0f, false}};
    std::vector<cnxph_character*> walkers;
    for (const lane& l : lanes) {
        (void)l;
        walkers.push_back(jw.spawn({0, 0.05f, 0}));
    }
    jw.settle();
    // Each to its lane (the activation puts a character where its owner stands).
    for (size_t i = 0; i < walkers.size(); ++i)
        walkers[i]->set_position_locked(&jw.world, {0, 0.05f, lanes[i].z});
    jw.world.frame_update();
    for (int f = 0; f < 60; ++f) {
        for (cnxph_character* c : walkers)
            c->move_velocity_locked(&jw.world, {2, 0, 0}, 0.0f, 1.0f / 60.0f, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(walkers[0]->queued_moves(), 1u) << "kept for the jobs, frame " << f;
        jw.world.frame_update();
    }
    for (size_t i = 0; i < walkers.size(); ++i) {
        const vec3f at = walkers[i]->get_feet_position();
        EXPECT_NEAR(at.z, lanes[i].z, 0.01f);
        if (lanes[i].blocked)
            EXPECT_LT(at.x, 1.0f) << "lane " << lanes[i].z << ": through the body across it";
        else
            EXPECT_GT(at.x, 1.9f) << "lane " << lanes[i].z << ": stopped with nothing in the way";
    }
}

// Two characters walk every frame while the simulator steps falling bodies on task-pool workers.
TEST(character_jobs_mt, twoCharactersWalkWhileTheSimulatorSteps) {
    taskpool pool;
    pool.start_workers(8); // four workers: the pool leaves four processors to the engine's threads
    services s;
    s.pool = &pool;
    s.processors = 4;
    {
        jobs_world jw(s);
        px::physics& sdk = *jw.world.sdk();
        px::material* m = jw.world.default_material(0);
        for (int i = 0; i < 12; ++i) {
            px::rigid_dynamic* a = sdk.create_rigid_dynamic({{}, {float(i % 4) * 2.0f + 10, 1.0f + i, 0}});
            px::shape* sh = sdk.create_shape(px::geometry::make_sphere(0.3f), &m, 1, true, 3);
            set_shape_group(*sh, 3);
            a->attach_shape(*sh);
            px::scene_write_lock g(jw.world.main_scene());
            jw.world.main_scene()->add_actor(*a);
        }
        cnxph_character* a = jw.spawn({0, 0.05f, -3});
        cnxph_character* b = jw.spawn({0, 0.05f, 3});
        jw.settle();
        const vec3f a0 = a->get_feet_position(), b0 = b->get_feet_position();
        constexpr int frames = 60;
        for (int f = 0; f < frames; ++f) {
            std::thread other([&] {
                b->move_velocity_locked(&jw.world, {-1, 0, 0}, 0.0f, 1.0f / 60.0f, 0, nullptr, nullptr,
                                        nullptr);
                b->follow_bones_locked(&jw.world);
            });
            a->move_velocity_locked(&jw.world, {1, 0, 0}, 0.0f, 1.0f / 60.0f, 0, nullptr, nullptr, nullptr);
            a->follow_bones_locked(&jw.world);
            (void)a->get_feet_position();
            other.join();
            jw.world.frame_update();
        }
        EXPECT_NEAR(a->get_feet_position().x - a0.x, 1.0f, 0.02f);
        EXPECT_NEAR(b->get_feet_position().x - b0.x, -1.0f, 0.02f);
        EXPECT_GE(jw.world.frames_stepped(), uint32_t(frames));
    }
    pool.stop_workers();
}

} // namespace
