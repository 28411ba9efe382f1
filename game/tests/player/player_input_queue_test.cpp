// The player's queued input: one hand-over a frame, in order, the pending list left without storage.
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/player/controls/player_input_queue.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/test_entity.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Copies only the action fields, so one comparison checks both the order and the number of the
// queued events.
std::vector<int32_t> actions(const u_vector<input_event>& l) {
    std::vector<int32_t> out;
    for (const input_event& e : l)
        out.push_back(e.action);
    return out;
}

TEST(player_input_queue, aFlushAppendsThePendingEventsInOrderAndFreesThem) {
    player_input_queue q;
    EXPECT_FALSE(q.flush()) << "nothing pending";
    EXPECT_TRUE(q.current.empty());
    ASSERT_TRUE(q.queue({7, 0, 0, 10, 0}));
    ASSERT_TRUE(q.flush());
    // The third value passes -a: 0x80000003 is -2147483645, whose negation 2147483645 still fits
    // an int32_t, so the check on b below is exact.
    for (int32_t a : {1, 2, int32_t(0x80000003u)})
        ASSERT_TRUE(q.queue({a, a, -a, 20, 1}));
    ASSERT_TRUE(q.flush());
    EXPECT_EQ(actions(q.current), (std::vector<int32_t>{7, 1, 2, int32_t(0x80000003u)}));
    EXPECT_EQ(q.current[3].b, -int32_t(0x80000003u));
    EXPECT_EQ(q.pending.size(), 0u);
    EXPECT_EQ(q.pending.capacity(), 0u) << "no storage between frames";
    EXPECT_FALSE(q.flush());
    EXPECT_EQ(q.current.size(), 4u);
}

TEST(player_input_queue, eventsPastTheCurrentListsLimitAreDropped) {
    player_input_queue q;
    ASSERT_TRUE(q.current.resize(0xFFFE));
    ASSERT_TRUE(q.queue({1, 0, 0, 0, 0}));
    ASSERT_TRUE(q.queue({2, 0, 0, 0, 0}));
    // The current list already holds 0xFFFE events, so neither event is appended, yet the flush
    // answers true because something was pending, and it still frees the pending list.
    EXPECT_TRUE(q.flush());
    EXPECT_EQ(q.current.size(), 0xFFFEu);
    EXPECT_EQ(q.pending.capacity(), 0u);
}

struct queued_player : test_entity {
    player_input_queue events;
    player_input_queue* input_queue() override { return &events; }
};

TEST(player_input_queue, theManagerFlushesTheLevelsPlayerOnly) {
    server_entity_manager m;
    igame_level* saved = g_level;
    g_level = nullptr;
    m.flush_player_input(); // no level: nothing happens
    igame_level* level = game_new<igame_level>(16);
    g_level = level;
    queued_player p;
    // Queued before the level knows the player: the first flush leaves the event pending, and the
    // same event 5 arrives once set_player has run.
    p.events.queue({5, 0, 0, 0, 0});
    m.flush_player_input();
    EXPECT_TRUE(p.events.current.empty()) << "not the level's player";
    level->set_player(&p);
    m.flush_player_input();
    EXPECT_EQ(actions(p.events.current), (std::vector<int32_t>{5}));
    // The player is unlinked and the global put back before the level is deleted, so neither
    // g_level nor the level keeps a pointer to an object that is about to go.
    level->set_player(nullptr);
    g_level = saved;
    delete level;
}

} // namespace
