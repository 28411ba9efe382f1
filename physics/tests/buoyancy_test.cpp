// Floating bodies: who floats, one record per shell, and the frame's pass that lets the water push.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_builder.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"
#include "physics/world/physics_services.h"
#include "core/taskpool/taskpool.h"

namespace {

struct named final : physics_owner {
    void on_trigger(physics_owner*, uint32_t) override {}
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
};

struct floating_owner final : shell_owner {
    const matrix& owner_xform() const override { return xform; }
    bool has_visual() const override { return false; }
    skeleton_instance* owner_skeleton() const override { return nullptr; }
    const char* owner_name() const override { return "crate_water"; }
    bool attached_to_parent() const override { return false; }
    uint32_t refresh_physics() override { return 0; }
    void on_physics_activity() override {}
    physics_owner* physics_self() override { return &self; }
    matrix xform = matrix::identity();
    named self;
};

class buoyancy : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = g_physics_world;
        world = std::make_unique<cnx_world>(services);
        g_physics_world = world.get();
        ASSERT_TRUE(world->init());
        ASSERT_TRUE(world->create_scene(false));
        shell = std::make_unique<cphysics_shell>(&services);
        shell->bind_owner(&owner);
    }
    void TearDown() override {
        shell->clear();
        shell.reset();
        world.reset();
        g_physics_world = saved;
    }
    // A 1 m box of the mass as a body of the shell, at the height.
    shell_element* box(float mass, float y) {
        px::physics& sdk = *world->sdk();
        px::material* m = world->default_material(0);
        px::rigid_dynamic* a = sdk.create_rigid_dynamic({{}, {0, y, 0}});
        px::shape* s = sdk.create_shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}), &m, 1, true, 3);
        set_shape_group(*s, 3);
        a->attach_shape(*s);
        a->set_mass(mass);
        world->main_scene()->lock_write();
        world->main_scene()->add_actor(*a);
        world->main_scene()->unlock_write();
        auto* e = new shell_element;
        shell->add_element(e);
        matrix at = matrix::identity();
        at.m[3][1] = y;
        e->bind(a, uint16_t(shell->element_count() - 1), at);
        e->wake_up();
        return e;
    }
    static bool gravity_off(shell_element* e) {
        return (e->actor()->actor_flags() & px::actor_disable_gravity) != 0;
    }
    static float vertical_speed(shell_element* e) { return e->actor()->as_dynamic()->linear_velocity().y; }

    quiet_physics_services services;
    std::unique_ptr<cnx_world> world;
    cnx_world_base* saved = nullptr;
    floating_owner owner;
    std::unique_ptr<cphysics_shell> shell;
};

TEST_F(buoyancy, aBodyDenserThanWaterIsSlowedAndLighterOnesFloat) {
    const struct {
        float mass;
        bool floats;
    } cases[] = {{400.0f, false}, {200.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mass);
        shell_element* e = box(c.mass, 0.0f);
        EXPECT_NEAR(actor_volume_estimate(*e->actor()), 1.030301f * 0.3f, 1e-5f);
        e->actor()->as_dynamic()->set_linear_velocity({0, -5, 0});
        EXPECT_TRUE(world->register_in_water(e->world_body(), 2.0f));
        EXPECT_EQ(gravity_off(e), c.floats);
        EXPECT_EQ(world->floating_count(), c.floats ? 1u : 0u);
        EXPECT_EQ(e->test_flags(element_buoyant) != 0, c.floats);
        EXPECT_NEAR(vertical_speed(e), c.floats ? -5.0f : -0.5f, 1e-5f);
    }
}

TEST_F(buoyancy, aShellKeepsOneRecordUntilItsLastBodyLeaves) {
    shell_element* a = box(100.0f, 0.0f);
    shell_element* b = box(100.0f, 3.0f);
    EXPECT_TRUE(world->register_in_water(a->world_body(), 2.0f));
    EXPECT_FALSE(world->register_in_water(a->world_body(), 2.0f)) << "twice";
    EXPECT_TRUE(world->register_in_water(b->world_body(), 2.0f));
    EXPECT_EQ(world->floating_count(), 1u);
    EXPECT_TRUE(world->unregister_from_water(a->world_body()));
    EXPECT_FALSE(gravity_off(a));
    EXPECT_EQ(world->floating_count(), 1u);
    EXPECT_FALSE(world->unregister_from_water(a->world_body())) << "gone already";
    EXPECT_TRUE(world->unregister_from_water(b->world_body()));
    EXPECT_EQ(world->floating_count(), 0u);
    EXPECT_FALSE(gravity_off(b));
    EXPECT_FALSE(world->register_in_water(nullptr, 2.0f));
}

TEST_F(buoyancy, gravityComesBackEvenForABodyThatNeverFloated) {
    shell_element* e = box(100.0f, 0.0f);
    e->enable_gravity(false);
    EXPECT_FALSE(world->unregister_from_water(e->world_body()));
    EXPECT_FALSE(gravity_off(e));
}

TEST_F(buoyancy, theFramesPassPushesMovingShellsUpAndDropsShellsThatWent) {
    // Below the surface; the slow one is under the shell's gate of 0.2 m/s.
    const struct {
        float speed;
        bool pushed;
    } cases[] = {{-1.0f, true}, {-0.1f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        shell->clear();
        shell_element* e = box(100.0f, 0.0f);
        e->actor()->as_dynamic()->set_linear_velocity({0, c.speed, 0});
        ASSERT_TRUE(world->register_in_water(e->world_body(), 5.0f));
        world->buoyancy_jobs();
        world->main_scene()->lock_write();
        world->main_scene()->simulate(1.0f / 60.0f);
        world->main_scene()->fetch_results(true);
        world->main_scene()->unlock_write();
        if (c.pushed)
            EXPECT_GT(vertical_speed(e), c.speed + 0.01f);
        else
            EXPECT_NEAR(vertical_speed(e), c.speed, 1e-3f);
        EXPECT_EQ(world->floating_count(), 1u);
        // The shell lets its bodies go: the next pass forgets it.
        shell->clear();
        world->buoyancy_jobs();
        EXPECT_EQ(world->floating_count(), 0u);
    }
}

// With no worker to run a second job, the pass does the shells' work itself and hands the pool
// nothing; a pass with nothing floating does not even look at the pool (a task already queued
// there is not run by this thread both times: a pass that waited for jobs would have run it while
// helping; the simulator's own threads may take it meanwhile, which is not the pass's doing).
TEST_F(buoyancy, aPassHandsThePoolNoJobNoThreadIsFreeToRun) {
    struct pooled final : quiet_physics_services {
        taskpool* tasks() const override { return pool; }
        taskpool* pool = nullptr;
    };
    taskpool pool;
    pooled with_pool;
    with_pool.pool = &pool;
    shell.reset();
    world = std::make_unique<cnx_world>(with_pool);
    g_physics_world = world.get();
    ASSERT_TRUE(world->init());
    ASSERT_TRUE(world->create_scene(false));
    shell = std::make_unique<cphysics_shell>(&with_pool);
    shell->bind_owner(&owner);
    struct marker_task {
        std::thread::id pass_thread = std::this_thread::get_id();
        std::atomic<int> runs{0}, runs_here{0};
    } marker;
    pool.push(task{[](void* m) {
                       auto* k = static_cast<marker_task*>(m);
                       if (std::this_thread::get_id() == k->pass_thread) k->runs_here.fetch_add(1);
                       k->runs.fetch_add(1);
                   },
                   &marker});
    world->buoyancy_jobs();
    EXPECT_EQ(marker.runs_here.load(), 0) << "nothing floats";
    shell_element* e = box(100.0f, 0.0f);
    e->actor()->as_dynamic()->set_linear_velocity({0, -1, 0});
    ASSERT_TRUE(world->register_in_water(e->world_body(), 5.0f));
    world->buoyancy_jobs();
    EXPECT_EQ(marker.runs_here.load(), 0) << "one shell, one thread";
    world->main_scene()->lock_write();
    world->main_scene()->simulate(1.0f / 60.0f);
    world->main_scene()->fetch_results(true);
    world->main_scene()->unlock_write();
    EXPECT_GT(vertical_speed(e), -0.99f) << "the pass's own job pushed the body";
    pool.help_while([&] { return marker.runs.load() == 0; });
    EXPECT_EQ(marker.runs.load(), 1);
    // The fixture's own world and shell again, before the pool and its services go.
    shell->clear();
    shell.reset();
    world = std::make_unique<cnx_world>(services);
    g_physics_world = world.get();
    ASSERT_TRUE(world->init());
    shell = std::make_unique<cphysics_shell>(&services);
    shell->bind_owner(&owner);
}

TEST_F(buoyancy, aClearedShellIsForgottenAtOnceSoItsRebuiltBodiesFloatInTheirOwnWater) {
    shell_element* e = box(100.0f, 0.0f);
    ASSERT_TRUE(world->register_in_water(e->world_body(), 5.0f));
    EXPECT_EQ(shell->clear(), 1u) << "the world held the shell's floating record";
    EXPECT_EQ(world->floating_count(), 0u) << "before any pass of the frame";
    EXPECT_EQ(shell->clear(), 0u) << "nothing left to forget";
    // Built again in place and dropped into water whose surface lies far below: no push. A stale
    // record would float the new body with the old surface, 5 above it.
    e = box(100.0f, 0.0f);
    e->actor()->as_dynamic()->set_linear_velocity({0, -1, 0});
    ASSERT_TRUE(world->register_in_water(e->world_body(), -10.0f));
    world->buoyancy_jobs();
    world->main_scene()->lock_write();
    world->main_scene()->simulate(1.0f / 60.0f);
    world->main_scene()->fetch_results(true);
    world->main_scene()->unlock_write();
    EXPECT_NEAR(vertical_speed(e), -1.0f, 0.01f);
    EXPECT_EQ(world->floating_count(), 1u);
}

TEST_F(buoyancy, theWorldsBuilderGivesItsShellsTheWorldThatHearsOfTheirClearing) {
    // Not the process-wide world: the shell must know its own.
    g_physics_world = nullptr;
    physics_shell_request r;
    r.bound_owner = &owner;
    r.kind = 0;
    r.shell_kind = 0;
    cphysics_shell* built = world->shells()->create(r);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->world(), world.get());
    ASSERT_EQ(built->element_count(), 1u);
    built->set_mass(100.0f); // the visual's box is too dense to float
    ASSERT_TRUE(world->register_in_water(built->element(0)->world_body(), 5.0f));
    EXPECT_EQ(world->floating_count(), 1u);
    EXPECT_EQ(built->clear(), 1u);
    EXPECT_EQ(world->floating_count(), 0u);
    world->shells()->release(built);
    world->shells()->drain_deferred();
    g_physics_world = world.get();
}

} // namespace
