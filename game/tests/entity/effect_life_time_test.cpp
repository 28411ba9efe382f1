/*
 * Drives the timer that removes an effect entity after its life time, using a private call queue
 * and a game clock set by hand to 1000. Setting life_time does nothing by itself:
 * schedule_life_time turns it into a due time and queues one call, and run_until moves the clock
 * and lets due calls fire. An expired entity lands in the entity manager's destroy queue unless it
 * is soft. Loading a saved state and being detached from the player in a network game can start
 * the timer too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"

namespace {

using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The returned pointer owns the entity and hands it to entity_deleter at the end of the test body,
// before TearDown takes the queue and the manager away.
entity_ptr make(const char* text) {
    return entity_ptr(create_entity(make_clsid(text), static_data_key_none));
}

struct life_time : game_test::factory_fixture {
    delayed_call_queue queue;
    delayed_call_queue* saved_queue = nullptr;
    entity_manager manager;
    uint32_t saved_ms = 0;
    uint8_t saved_network = 0;
    void SetUp() override {
        factory_fixture::SetUp();
        saved_queue = delayed_call_queue::instance();
        delayed_call_queue::set_instance(&queue);
        g_entity_manager = &manager;
        saved_ms = g_engine.timer.game_ms;
        saved_network = g_engine.network;
        g_engine.timer.game_ms = 1000;
    }
    void TearDown() override {
        // Calls still waiting are dropped before the earlier queue is put back, so none is left
        // for entities that are already gone.
        queue.clear();
        delayed_call_queue::set_instance(saved_queue);
        g_entity_manager = nullptr;
        g_engine.timer.game_ms = saved_ms;
        g_engine.network = saved_network;
        factory_fixture::TearDown();
    }
    // The clock moves before the queue runs, so a call that fires sees the same time the queue was
    // given.
    void run_until(uint32_t ms) {
        g_engine.timer.game_ms = ms;
        queue.run_due(ms);
    }
};

// The cast is unchecked, so the entity must be of a class derived from uobject_effect; the medkit
// below is used through it as well.
uobject_effect& effect(const entity_ptr& p) {
    return *static_cast<uobject_effect*>(p.get());
}

TEST_F(life_time, noTimerWithoutAPositiveLifeTime) {
    entity_ptr e = make("EFFECT");
    ASSERT_NE(e, nullptr);
    for (int32_t t : {0, -1, -500}) {
        effect(e).life_time = t;
        effect(e).schedule_life_time();
        EXPECT_EQ(effect(e).life_due, uobject_effect::no_due) << t;
        EXPECT_EQ(queue.size(), 0u) << t;
    }
}

TEST_F(life_time, raisingOnlyMovesTheDueTimeAndTheEntityGoesThen) {
    entity_ptr e = make("EFFECT");
    ASSERT_NE(e, nullptr);
    effect(e).life_time = 500;
    effect(e).schedule_life_time();
    EXPECT_EQ(effect(e).life_due, 1500u);
    // 1000 + 500 gave 1500, and 1000 + 3000 gives 4000. The later time is only noted in life_due,
    // while the queued call stays where it is.
    effect(e).life_time = 3000;
    effect(e).schedule_life_time();
    EXPECT_EQ(effect(e).life_due, 4000u);
    ASSERT_EQ(queue.size(), 1u) << "one queued call, still at the first due time";
    EXPECT_EQ(queue.entries()[0].due, 1500u);

    run_until(1600); // early: the call queues itself again at the due time
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.entries()[0].due, 4000u);
    EXPECT_EQ(manager.destroy_queue_size(), 0u);
    run_until(4100);
    EXPECT_EQ(queue.size(), 0u);
    // Expiry only puts the entity in the manager's queue and marks it; e still owns it, so its
    // flags can be read.
    EXPECT_EQ(manager.destroy_queue_size(), 1u);
    EXPECT_TRUE(e->state_flags & uobject_destroying);

    // Lowering it replaces the queued call.
    entity_ptr f = make("EFFECT");
    effect(f).life_time = 5000;
    effect(f).schedule_life_time();
    effect(f).life_time = 200;
    effect(f).schedule_life_time();
    ASSERT_EQ(queue.size(), 1u);
    // The clock stands at 4100, so 200 gives 4300. The first call was due at 9100 and would come
    // too late, which is why lowering cannot leave it in place as raising does.
    EXPECT_EQ(queue.entries()[0].due, 4300u);
}

TEST_F(life_time, aDestroyedEntityIsNeverCalledAndASoftOneStays) {
    entity_ptr e = make("EFFECT");
    effect(e).life_time = 100;
    effect(e).schedule_life_time();
    ASSERT_EQ(queue.size(), 1u);
    e->destroy();
    EXPECT_EQ(queue.size(), 0u);

    entity_ptr s = make("EFFECT");
    effect(s).life_time = 100;
    effect(s).soft = 1;
    effect(s).schedule_life_time();
    // The call was due at 1100 and fires here. It clears life_due but leaves the entity alone.
    run_until(2000);
    EXPECT_EQ(effect(s).life_due, uobject_effect::no_due);
    EXPECT_FALSE(s->state_flags & uobject_destroying) << "a soft expiry is the session's to announce";
}

TEST_F(life_time, theStateRoundTripsAndRestartsTheTimer) {
    entity_ptr e = make("EFFECT");
    // e never schedules its timer, so the one call counted at the end belongs to back, whose
    // load_state queued it for 1000 + 10000.
    effect(e).life_time = 10000;
    effect(e).soft = 1;
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(out.get(), archive_stream::flag_unsized);
    e->save_state(*w);
    w->finish();

    entity_ptr back = make("EFFECT");
    ref_ptr<archive_stream> r = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    ASSERT_TRUE(back->load_state(*r, 0));
    EXPECT_EQ(effect(back).life_time, 10000);
    EXPECT_EQ(effect(back).soft, 1);
    EXPECT_EQ(effect(back).life_due, 11000u);
    EXPECT_EQ(queue.size(), 1u);
}

TEST_F(life_time, aNetworkGameGivesAnItemTakenOffThePlayerTenSoftSeconds) {
    entity_ptr player = make("PLAYER");
    entity_ptr item = make("MEDKIT");
    entity_ptr lamp = make("EFFECT");
    ASSERT_TRUE(player && item && lamp);
    g_engine.network = 0;
    item->after_detach_bone(player.get(), 0);
    EXPECT_EQ(effect(item).life_due, uobject_effect::no_due) << "single player: nothing";

    g_engine.network = 1;
    // The same call as above now sets the life time itself: 10000 ms counted from 1000 are due at
    // 11000.
    item->after_detach_bone(player.get(), 0);
    EXPECT_EQ(effect(item).life_time, 10000);
    EXPECT_EQ(effect(item).soft, 1);
    EXPECT_EQ(effect(item).life_due, 11000u);
    lamp->after_detach_bone(player.get(), 0);
    EXPECT_EQ(effect(lamp).life_due, uobject_effect::no_due) << "announced at once, no timer";
}

} // namespace
