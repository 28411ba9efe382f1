/*
 * Drives an event list by queueing member calls bound to reference-counted targets, running the
 * list, and comparing how many calls ran with how many stay queued. The first test does this on
 * one thread. The device test goes through a game object, whose frame runs the list that the
 * device notifications queue on, so the global game pointer must name the fixture's game before an
 * entity is notified. The last test queues from several threads while another one runs the list.
 */
#include "core/crc/crc32.h"
#include "game/devices/device_classes.h"
#include "game/session/cgame.h"
#include "game/session/game_event_list.h"
#include "game/tests/game_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

struct counted_target : ref_object {
    void hit() {
        ++calls;
        // With requeue set, the call queues itself again from inside run(), which is how an entry
        // gets added while the list is being worked through.
        if (requeue) list->queue(this, make_member_delegate<&counted_target::hit>(this));
    }
    int calls = 0;
    bool requeue = false;
    game_event_list* list = nullptr;
};

TEST(game_event_list, runsTheLiveObjectsCallsOnceAndLaterOnesNextTime) {
    // Declared before the targets, so it is destroyed after them and their raw list pointers stay
    // valid.
    game_event_list list;
    ref_ptr<counted_target> a(new counted_target), b(new counted_target);
    a->list = b->list = &list;
    ASSERT_TRUE(list.queue(a.get(), make_member_delegate<&counted_target::hit>(a.get())));
    ASSERT_TRUE(list.queue(b.get(), make_member_delegate<&counted_target::hit>(b.get())));
    ASSERT_TRUE(list.queue(a.get(), make_member_delegate<&counted_target::hit>(a.get())));
    b.reset(); // its call goes with it
    // The entry of the released target still counts here; run() drops it without calling it, so
    // three entries give two calls.
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.run(), 2u);
    EXPECT_EQ(a->calls, 2);
    EXPECT_EQ(list.size(), 0u);
    // A call queued by a running call waits for the next run.
    a->requeue = true;
    list.queue(a.get(), make_member_delegate<&counted_target::hit>(a.get()));
    // The call puts a new entry in, yet run() returns 1 and leaves it, so a call that requeues
    // itself cannot keep one run going forever.
    EXPECT_EQ(list.run(), 1u);
    EXPECT_EQ(list.size(), 1u);
    a->requeue = false;
    EXPECT_EQ(list.run(), 1u);
    EXPECT_EQ(a->calls, 4);
    EXPECT_EQ(list.run(), 0u);
}

struct device_events : factory_fixture {
    void SetUp() override {
        factory_fixture::SetUp();
        saved = g_game;
        g_game = &game;
    }
    void TearDown() override {
        // Drops whatever is still queued while g_game still names this game and before the base
        // fixture is torn down.
        game.events.clear();
        g_game = saved;
        factory_fixture::TearDown();
    }
    cgame game;
    cgame* saved = nullptr;
};

bool listed(const char* text, std::initializer_list<const char*> set) {
    for (const char* s : set)
        if (std::strcmp(s, text) == 0) return true;
    return false;
}

// The devices' attach and detach notifications reach the device part later, from the event list.
TEST_F(device_events, devicesQueueTheirHolderChangesOnTheGamesEventList) {
    entity_ptr holder(create_entity(make_clsid("O_ENTITY")));
    ASSERT_NE(holder, nullptr);
    for (const char* text : {"CHARGER", "DEVICE", "FILTER", "GASMASK", "LIGHTER", "MEDKIT", "NIGHTVISION",
                             "SHIELD", "WEAPON_CLAYMORE"}) {
        SCOPED_TRACE(text);
        entity_ptr o(create_entity(make_clsid(text)));
        ASSERT_NE(o, nullptr);
        device* d = uobject_cast<device>(o.get());
        // One detach and one attach give CHARGER and WEAPON_CLAYMORE one change, GASMASK none and
        // the other devices two.
        const bool on_detach =
            listed(text, {"CHARGER", "DEVICE", "FILTER", "LIGHTER", "MEDKIT", "NIGHTVISION", "SHIELD"});
        const bool on_attach = listed(
            text, {"DEVICE", "FILTER", "LIGHTER", "MEDKIT", "NIGHTVISION", "SHIELD", "WEAPON_CLAYMORE"});
        o->before_detach(holder.get());
        EXPECT_EQ(game.events.size(), on_detach ? 1u : 0u);
        EXPECT_EQ(d->holder_changes, 0u) << "nothing runs inside the notification";
        o->after_attach(holder.get());
        EXPECT_EQ(game.events.size(), uint32_t(on_detach) + uint32_t(on_attach));
        game.on_frame();
        EXPECT_EQ(d->holder_changes, uint32_t(on_detach) + uint32_t(on_attach));
        EXPECT_EQ(game.events.size(), 0u);
    }
}

} // namespace

namespace {

struct counter_target : ref_object {
    // Relaxed order is enough, as the total is read after the runner thread has been joined.
    void hit() { calls.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> calls{0};
};

// Entities queue from the threads they run on; the game thread runs every call once.
TEST(game_event_list_mt, callsQueuedFromSeveralThreadsRunOnce) {
    game_event_list list;
    ref_ptr<counter_target> target(new counter_target);
    constexpr int threads = 6, each = 200;
    std::vector<std::thread> pool;
    std::atomic<bool> done{false};
    // A plain int will do: the runner alone writes it until runner.join(), and this thread
    // afterwards.
    int ran = 0;
    std::thread runner([&] {
        while (!done.load())
            ran += int(list.run());
    });
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < each; ++i)
                list.queue(target.get(), make_member_delegate<&counter_target::hit>(target.get()));
        });
    for (std::thread& t : pool)
        t.join();
    done = true;
    runner.join();
    // The runner may see done and leave with calls still queued, so a last run collects them; the
    // sum must be 6 * 200 = 1200.
    ran += int(list.run());
    EXPECT_EQ(ran, threads * each);
    EXPECT_EQ(target->calls.load(), threads * each);
}

} // namespace
