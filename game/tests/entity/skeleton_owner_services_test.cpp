// The entity side of skeleton instances as the game installs it: the owner's lock, its deferral
// byte, and deferred updates counted by the entity manager's gate, which its serial phase waits for.
#include <gtest/gtest.h>

#include <atomic>

#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/test_entity.h"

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
        anim_set_clock(&test_clock);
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
        anim_set_clock(nullptr);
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
