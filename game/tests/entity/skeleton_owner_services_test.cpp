// The entity side of skeleton instances as the game installs it: the owner's lock, its deferral
// byte, and deferred updates counted by the entity manager's gate, which its serial phase waits for.
#include <gtest/gtest.h>

#include <atomic>

#include "testing/anim_test_clock.h"
#include "animation/data/motion_writer.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/test_entity.h"
#include "urender/models/render_model.h"

namespace {

std::atomic<uint32_t> g_now{1000};
uint32_t test_clock() {
    return g_now.load();
}

ref_ptr<skeleton> one_motion_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    skeleton::motion_keys k;
    k.name = "idle";
    k.frames = 30;
    k.flags = motion_flag_looped;
    for (uint32_t i = 0; i < 30; ++i) {
        k.root_q.push_back({0.0f, 0.0f, 0.0f, 1.0f});
        k.root_t.push_back({0.0f, 0.0f, 0.0f});
    }
    s->add_motion(k);
    return s;
}

struct owner_services : ::testing::Test {
    server_entity_manager manager;
    ref_ptr<skeleton> skel = one_motion_skeleton();
    test_entity* owner = nullptr;
    isession_entities* was = nullptr;
    void SetUp() override {
        test_support::set_anim_clock(&test_clock);
        was = g_engine.entities;
        g_engine.entities = &manager;
        owner = game_new<test_entity>(alignof(test_entity));
        ASSERT_NE(owner, nullptr);
        ASSERT_TRUE(manager.register_entity(owner, 1));
    }
    void TearDown() override {
        g_engine.tasks.run_all();
        manager.destroy_all();
        g_engine.entities = was;
        test_support::set_anim_clock(nullptr);
    }
};

} // namespace

TEST_F(owner_services, theGameInstallsTheEntitySideOfSkeletonInstances) {
    skeleton_services* sv = anim_skeleton_services();
    ASSERT_NE(sv, nullptr);
    skeleton_instance inst(skel.get());
    inst.owner = owner->get_self_ref();
    EXPECT_EQ(&inst.owner_lock_word(), &owner->owner_thread) << "the owner's own lock word";
    skeleton_instance lone(skel.get());
    EXPECT_NE(&lone.owner_lock_word(), &owner->owner_thread);
    EXPECT_EQ(&lone.owner_lock_word(), &skeleton_instance(skel.get()).owner_lock_word())
        << "owner-less instances share one word";
    owner->sector_sync = 1;
    EXPECT_TRUE(sv->forbids_deferral(inst.owner));
    owner->sector_sync = 0;
    EXPECT_FALSE(sv->forbids_deferral(inst.owner));
    EXPECT_FALSE(sv->forbids_deferral(weak_ref()));
    EXPECT_EQ(sv->deferral_pool(), &g_engine.tasks);
}

// The animation's time and its motion-start notice are the same services' operations.
TEST_F(owner_services, theAnimationTimeIsTheGameClockAndAStartedMotionSchedulesItsOwner) {
    test_support::set_anim_clock(nullptr); // the game's services themselves
    const uint32_t was_ms = g_engine.timer.game_ms;
    g_engine.timer.game_ms = 4321;
    EXPECT_EQ(anim_clock(), 4321u);
    g_engine.timer.game_ms = was_ms;

    g_engine.world_lists.clear();
    anim_motion_started(weak_ref());
    EXPECT_EQ(g_engine.world_lists.next_run_size(), 0u);
    anim_motion_started(owner->get_self_ref());
    EXPECT_EQ(g_engine.world_lists.next_run_size(), 1u) << "the still owner comes back to the updates";
    g_engine.world_lists.clear();
    test_support::set_anim_clock(&test_clock);
}

TEST_F(owner_services, theSerialPhaseWaitsForDeferredBoneUpdates) {
    skeleton_instance inst(skel.get());
    inst.owner = owner->get_self_ref();
    inst.update_byte = 1; // deferred
    inst.update();        // the settling update of a fresh instance
    simple_skeleton* sk = inst.create_simple_skeleton();
    ASSERT_NE(sk->play(1, bone_none, 0, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
    const uint32_t before = inst.bone_updates();
    g_now += 16;
    inst.update();
    EXPECT_EQ(manager.action_word().load(), 1) << "the gate counts the queued update";
    EXPECT_EQ(inst.bone_updates(), before);
    // The serial phase runs the queued update while it waits for the gate to come down.
    manager.action_take("perform_deff_actions_ser");
    EXPECT_EQ(inst.bone_updates(), before + 1);
    EXPECT_EQ(manager.action_word().load(), -1);
    manager.action_release();
    // A queued update taken off with the controller lowers the gate for it.
    g_now += 16;
    sk = inst.create_simple_skeleton();
    inst.update();
    ASSERT_EQ(manager.action_word().load(), 1);
    inst.release_controllers(true);
    EXPECT_EQ(manager.action_word().load(), 0);
}

namespace {

// A model that shows an instance of its own.
struct instance_model final : render_model {
    skeleton_instance* s = nullptr;
    ~instance_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

} // namespace

// An entity hung at the owner's locator follows the bones a worker poses: until the deferred
// update ran it keeps the older place, afterwards it is where the new pose puts the locator.
TEST_F(owner_services, anEntityAtALocatorFollowsTheOwnersDeferredUpdate) {
    ref_ptr<skeleton> s(new skeleton);
    matrix up = matrix::identity();
    up.m[3][1] = 1.0f;
    ASSERT_TRUE(s->add_bone("root", bone_none, matrix::identity()));
    ASSERT_TRUE(s->add_bone("hand", 0, up));
    matrix grip = matrix::identity();
    grip.m[3][2] = 0.25f;
    ASSERT_TRUE(s->add_locator("loc_hand", 1, grip));
    // The motion holds the hand 3 m above the root instead of 1.
    motion_desc d;
    d.bone_count = 2;
    d.frame_count = 30;
    d.flags = motion_flag_looped;
    for (uint16_t b = 0; b < 2; ++b) {
        motion_bone_desc bd;
        bd.bone = b;
        if (b == 1) {
            bd.translation.kind = track_constant;
            for (float v : {0.0f, 3.0f, 0.0f})
                bd.translation.values.push_back(v);
        }
        d.bones.push_back(static_cast<motion_bone_desc&&>(bd));
    }
    u_vector32<uint8_t> file;
    ASSERT_TRUE(motion_write(d, file));
    ASSERT_NE(s->add_motion(str_shared("raised"), motion::load(file.data(), file.size(), "raised")),
              bone_none);
    instance_model* m = new instance_model;
    m->s = new skeleton_instance(s.get());
    owner->model = ref_ptr<render_model>(m);
    owner->world.m[3][0] = 10.0f;
    skeleton_instance& inst = *m->s;
    inst.owner = owner->get_self_ref();
    test_entity* held = game_new<test_entity>(alignof(test_entity));
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(manager.register_entity(held, 2));
    owner->attach_child_at_bone(held, str_shared("loc_hand"), matrix_43T::identity(), false, false, false);
    ASSERT_EQ(held->parent.get<uobject>(), owner);
    ASSERT_EQ(held->parent_bone, inst.find_locator_id(str_shared("loc_hand")));

    inst.update_byte = 1; // deferred
    inst.update();        // the settling update of a fresh instance: the bind pose, followed at once
    EXPECT_NEAR(held->world.m[3][0], 10.0f, 1e-5f);
    EXPECT_NEAR(held->world.m[3][1], 1.0f, 1e-5f);
    EXPECT_NEAR(held->world.m[3][2], 0.25f, 1e-5f);
    ASSERT_NE(inst.create_simple_skeleton()->play(1, bone_none, 0, delegate(), 0, 1.0f, 1000.0f, 1000.0f),
              nullptr);
    // The next frame's update is queued: placed meanwhile, the entity keeps the older place.
    g_now += 16;
    inst.update();
    ASSERT_EQ(manager.action_word().load(), 1);
    held->update(0, held->world);
    EXPECT_NEAR(held->world.m[3][1], 1.0f, 1e-5f) << "the older matrix while the update waits";
    // The pool poses the body from the motion, and the entity follows with it.
    g_engine.tasks.run_all();
    EXPECT_EQ(manager.action_word().load(), 0);
    EXPECT_NEAR(held->world.m[3][1], 3.0f, 1e-4f) << "placed again after the deferred update";
    EXPECT_NEAR(held->world.m[3][0], 10.0f, 1e-4f);
    EXPECT_NEAR(held->world.m[3][2], 0.25f, 1e-4f);
    inst.release_controllers(true);
}
