/*
 * Exercises how the character controller manager adds, releases and updates its controllers.
 * Creating one puts its actor in the scene at once but leaves it pending; releasing one only marks
 * it. flush_controllers then makes pending controllers live and frees the released ones, so the
 * live list changes there and nowhere else. Cache invalidation is likewise a request that waits
 * for the next update. The last test does this from two threads at once.
 */
#include "physics/tests/u_character/cct_world.h"

#include <atomic>
#include <thread>

namespace {

using cct_test::cct_world;

// Zero is accepted for both offsets, and one negative value is enough to make the description
// invalid. The same description is then reset, which shows that the defaults also replace invalid
// values.
TEST(cct_desc, validOffsetsAreNotNegative) {
    struct row {
        float contact, step;
        bool valid;
    } rows[] = {{0.1f, 0.5f, true}, {0.0f, 0.0f, true}, {0.1f, -0.01f, false}, {-0.01f, 0.5f, false}};
    for (const row& r : rows) {
        cct_desc d;
        d.contact_offset = r.contact;
        d.step_offset = r.step;
        EXPECT_EQ(d.is_valid(), r.valid) << r.contact << " " << r.step;
        d.set_to_default();
        EXPECT_TRUE(d.is_valid());
        EXPECT_EQ(d.up_axis, 1);
        EXPECT_FLOAT_EQ(d.step_offset, 0.5f);
    }
}

using cct_manager_world = cct_world;

TEST_F(cct_manager_world, aControllerMadeAndReleasedBeforeAFlushGoesInThatFlush) {
    cct_desc d;
    d.radius = 0.3f;
    d.height = 1.2f;
    d.callback = &cb;
    NxController* c = manager->create_controller(scene, d, true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(manager->controller_count(), 0u) << "not live before the flush";
    EXPECT_EQ(static_cast<Controller*>(c)->manager(), manager);
    ASSERT_NE(c->get_actor(), nullptr);
    EXPECT_EQ(scene->actor_count(), 1u);
    // The controller is still pending here, so the coming flush must both take it off the pending
    // list and free it, without it ever showing up as live.
    manager->release_controller(c);
    manager->flush_controllers();
    EXPECT_EQ(manager->controller_count(), 0u);
    EXPECT_EQ(manager->pending_additions(), 0u);
    EXPECT_EQ(cb.released, 1) << "its actor went with it";
    EXPECT_EQ(scene->actor_count(), 0u);
}

// A manager whose live list cannot grow past `room` controllers.
struct cramped_manager final : cct_manager {
    cramped_manager(px::scene* s, uint32_t room) : cct_manager(s), room(room) {}
    // The limit is checked first, and the base class is asked only when the request fits. The
    // number is the total wanted, pending controllers included: with one live and one pending, a
    // third asks for 3 and is refused at room 2.
    bool reserve_room(uint32_t n) override { return n <= room && cct_manager::reserve_room(n); }
    uint32_t room;
};

// When the list cannot make room the creation fails; nothing made before, live or pending, goes.
TEST_F(cct_manager_world, aControllerTheListHasNoRoomForIsNotMadeAndNoneInUseGoes) {
    // A second manager on the fixture's scene. Its controllers are released and flushed at the end
    // of the test, before it is destroyed.
    cramped_manager m(scene, 2);
    cct_desc d;
    d.radius = 0.3f;
    d.height = 1.2f;
    d.callback = &cb;
    NxController* live = m.create_controller(scene, d, true);
    ASSERT_NE(live, nullptr);
    m.flush_controllers();
    NxController* pending = m.create_controller(scene, d, true);
    ASSERT_NE(pending, nullptr);
    // Taken before the refused call, to show that room is reserved before an actor is created.
    const uint32_t actors = scene->actor_count();
    EXPECT_EQ(m.create_controller(scene, d, true), nullptr) << "no room for a third";
    EXPECT_EQ(scene->actor_count(), actors) << "nothing was made for it";
    m.flush_controllers();
    ASSERT_EQ(m.controller_count(), 2u);
    EXPECT_EQ(m.controller_list()[0], live);
    EXPECT_EQ(m.controller_list()[1], pending);
    EXPECT_EQ(cb.released, 0) << "no controller in use was freed";
    live->set_position({1, 2, 3});
    EXPECT_FLOAT_EQ(live->get_position().y, 2.0f);
    m.release_controller(live);
    m.release_controller(pending);
    m.flush_controllers();
}

TEST_F(cct_manager_world, releasingTheOnlyControllerEmptiesTheList) {
    // make returns a controller that is already live, so the count is 1 without a flush here.
    Controller* a = make({0, 1, 0});
    EXPECT_EQ(manager->controller_count(), 1u);
    EXPECT_EQ(manager->controller_list()[0], a);
    manager->release_controller(a);
    EXPECT_EQ(manager->controller_count(), 1u) << "it works until the flush";
    manager->flush_controllers();
    EXPECT_EQ(manager->controller_count(), 0u);
    // A second release of something gone changes nothing.
    Controller* b = make({2, 1, 0});
    Controller* c = make({4, 1, 0});
    manager->release_controller(b);
    manager->flush_controllers();
    ASSERT_EQ(manager->controller_count(), 1u);
    EXPECT_EQ(manager->controller_list()[0], c) << "the others keep their order";
}

TEST_F(cct_manager_world, invalidatingTwiceBeforeAnUpdateRebuildsOnce) {
    mesh_builder m;
    m.box({0, -0.5f, 0}, {10, 0.5f, 10});
    add_mesh(m);
    Controller* a = make({0, 0.9f, 0});
    Controller* b = make({3, 0.9f, 0});
    uint32_t flags = 0;
    // The first move gathers the static geometry around the controller and caches it, which the
    // counter shows as 1.
    a->move({0, -0.1f, 0}, cct_test::all_groups, 1e-6f, flags, 1.0f, nullptr);
    b->move({0, -0.1f, 0}, cct_test::all_groups, 1e-6f, flags, 1.0f, nullptr);
    ASSERT_EQ(a->static_gatherings(), 1u);
    manager->invalidate_caches();
    manager->invalidate_caches();
    EXPECT_TRUE(manager->invalidated());
    // The two requests are answered together by this one update. Each controller then gathers once
    // more on its next move, so the counter reads 2 and not 3.
    step();
    EXPECT_FALSE(manager->invalidated());
    for (Controller* c : {a, b}) {
        c->move({0, -0.1f, 0}, cct_test::all_groups, 1e-6f, flags, 1.0f, nullptr);
        EXPECT_EQ(c->static_gatherings(), 2u);
    }
    step();
    a->move({0, -0.1f, 0}, cct_test::all_groups, 1e-6f, flags, 1.0f, nullptr);
    EXPECT_EQ(a->static_gatherings(), 2u) << "an update without a request keeps the caches";
}

} // namespace

namespace {

using cct_manager_world_mt = cct_test::cct_world;

// Characters come and go on the game's thread while the physics step flushes and updates under
// the world's lock: every controller made is live after some flush, and every one released goes.
TEST_F(cct_manager_world_mt, createAndReleaseWhileTheStepFlushes) {
    std::atomic<bool> done{false};
    // No ASSERT may stand between here and the join: an early return would destroy a running
    // thread and end the whole program.
    std::thread stepper([&] {
        while (!done.load()) {
            manager->flush_controllers();
            manager->update_controllers();
        }
    });
    cct_desc d;
    d.radius = 0.3f;
    d.height = 1.2f;
    d.callback = &cb;
    d.move_mode = cct_move_free;
    std::vector<NxController*> made;
    for (int i = 0; i < 200; ++i) {
        d.position = {float(i), 1, 0};
        made.push_back(manager->create_controller(scene, d, false));
        // Every odd step releases the one made just before it: step 1 releases 0, step 3 releases
        // 2. By then the stepper may or may not have made it live, so both states are met.
        if (i % 2) manager->release_controller(made[size_t(i) - 1]);
    }
    done = true;
    stepper.join();
    // Picks up whatever was created or released after the stepper's last flush. Of the 200, the
    // 100 with even positions are gone and the 100 with odd ones remain.
    manager->flush_controllers();
    EXPECT_EQ(manager->controller_count(), 100u);
    EXPECT_EQ(cb.released, 100);
    for (uint32_t i = 0; i < manager->controller_count(); ++i)
        EXPECT_EQ(int(manager->controller_list()[i]->get_position().x) % 2, 1);
}

} // namespace
