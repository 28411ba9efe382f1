// The session's synch entities: who is registered, the entry limit, and how the per-slot
// priorities grow with distance and view and start again once sent.
#include "game/session/net/net_synch_registry.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "game/level/igame_level.h"
#include "game/session/net/net_session.h"
#include "game/session/net/net_update.h"
#include "game/tests/test_entity.h"
#include "testing/log_recorder.h"

namespace {

struct synch_probe : test_entity {
    float net_priority = 1.0f;
    float get_net_priority() const override { return net_priority; }
};

struct synch_fixture : ::testing::Test {
    std::deque<synch_probe> entities;
    net_synch_registry r;
    synch_probe* make(uint16_t id, float priority = 1.0f, vec3f at = {0, 0, 0}) {
        synch_probe& e = entities.emplace_back();
        e.id = id;
        e.state_flags |= uobject_replicated;
        e.net_priority = priority;
        e.world = matrix::identity();
        e.world.m[3][0] = at.x;
        e.world.m[3][1] = at.y;
        e.world.m[3][2] = at.z;
        return &e;
    }
    void TearDown() override { r.clear_synch_entities(); }
};

TEST_F(synch_fixture, onlyNetworkGamesRegisterAndOrdinaryEntitiesWaitForTheFifthFrame) {
    const struct {
        bool network;
        uint32_t frames;
        float priority;
        bool taken;
    } cases[] = {{false, 10, 2.0f, false}, {true, 0, 1.0f, false}, {true, 4, 0.5f, false},
                 {true, 4, 1.5f, true},    {true, 5, 1.0f, true},  {true, 9, -0.1f, false}};
    uint16_t id = 1;
    for (const auto& c : cases) {
        synch_probe* e = make(id);
        e->net_priority = c.priority;
        EXPECT_EQ(r.add_synch_entity(e, c.network, c.frames), c.taken) << id;
        EXPECT_EQ(r.contains(id), c.taken) << id;
        EXPECT_EQ((e->state_flags & uobject_in_net_sync) != 0, c.taken) << id;
        ++id;
    }
    // Registering twice keeps one entry; removing clears the flag.
    synch_probe* twice = make(50, 2.0f);
    EXPECT_TRUE(r.add_synch_entity(twice, true, 9));
    EXPECT_TRUE(r.add_synch_entity(twice, true, 9));
    EXPECT_EQ(r.size(), 3u);
    EXPECT_TRUE(r.remove_synch_entity(twice));
    EXPECT_FALSE(r.remove_synch_entity(twice));
    EXPECT_FALSE(twice->state_flags & uobject_in_net_sync);
}

TEST_F(synch_fixture, pastTwoHundredFiftySixOnlyImportantEntitiesAreTaken) {
    for (uint16_t i = 0; i < 256; ++i)
        ASSERT_TRUE(r.add_synch_entity(make(uint16_t(i + 1)), true, 10));
    synch_probe* ordinary = make(400, 0.5f);
    synch_probe* important = make(401, 2.0f);
    test_support::log_recorder log;
    EXPECT_FALSE(r.add_synch_entity(ordinary, true, 10));
    EXPECT_TRUE(log.has_line("!too many network synch entities [more than 256] [" +
                             std::string(ordinary->name.c_str() ? ordinary->name.c_str() : "") + "]"));
    EXPECT_TRUE(r.add_synch_entity(important, true, 10));
    EXPECT_EQ(r.size(), 257u);
}

TEST_F(synch_fixture, priorityGrowsWithNearnessAndViewAndStartsAgainWhenSent) {
    // Player at the origin looking along +x; each entity's base priority is 1.
    const struct {
        vec3f at;
        float share;
    } cases[] = {{{8, 0, 0}, 1.0f / 3.0f}, {{-3, 0, 0}, 0.25f}, {{0, 0, 0}, 0.5f}, {{0, 8, 0}, 1.0f / 6.0f}};
    r.add_synch_slot(0);
    uint16_t id = 1;
    for (const auto& c : cases)
        ASSERT_TRUE(r.add_synch_entity(make(id++, 2.0f, c.at), true, 10));
    // A later slot gets accumulators for every entity there is.
    EXPECT_EQ(r.add_synch_slot(1), 4u);
    u_vector<net_synch_registry::ranked> out;
    for (int round = 1; round <= 2; ++round) {
        r.rank_synch_entities(0, {0, 0, 0}, {1, 0, 0}, out);
        ASSERT_EQ(out.size(), 4u);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_NEAR(r.priority(0, uint16_t(i + 1)), 2.0f * cases[i].share * float(round), 1e-5f) << i;
    }
    // Highest first: the one at the player, then the one ahead.
    EXPECT_EQ(out[0].id, 3u);
    EXPECT_EQ(out[1].id, 1u);
    EXPECT_EQ(out[3].id, 4u);
    EXPECT_FLOAT_EQ(r.priority(1, 1), 0.0f);
    EXPECT_EQ(r.reset_synch_priorities(0, out.begin(), 2), 2u);
    EXPECT_FLOAT_EQ(r.priority(0, 3), 0.0f);
    EXPECT_FLOAT_EQ(r.priority(0, 1), 0.0f);
    EXPECT_GT(r.priority(0, 2), 0.0f);
    // A removed entity takes its accumulators with it.
    EXPECT_TRUE(r.remove_synch_entity(&entities[0]));
    EXPECT_LT(r.priority(0, 1), 0.0f);
    EXPECT_LT(r.priority(1, 1), 0.0f);
}

// The game's update offers each slot the entities most due to it first; those sent start again, so
// the ones left out move up.
TEST_F(synch_fixture, theGamesUpdateOffersTheMostDueFirstAndTheSentStartAgain) {
    igame_level level;
    igame_level* saved = g_level;
    g_level = &level;
    net_synch_registry& synch = g_net_session.synch;
    synch.add_synch_slot(1);
    // Base 1, nobody ahead: 0.5 a round at the slot, 0.354 one unit away.
    ASSERT_TRUE(synch.add_synch_entity(make(7, 1.0f, {0, 0, 0}), true, 10));
    ASSERT_TRUE(synch.add_synch_entity(make(3, 1.0f, {1, 0, 0}), true, 10));
    net_entity_states& world = net_game_entity_states();
    u_vector<uint16_t> offered;
    world.ranked_list(1, {0, 0, 0}, -1, offered);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0], 7u);
    EXPECT_EQ(offered[1], 3u);
    world.sent(1, offered.begin(), 1);
    world.ranked_list(1, {0, 0, 0}, -1, offered);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0], 3u) << "the one left out has gained twice";
    EXPECT_NEAR(synch.priority(1, 7), 0.5f, 1e-5f);
    synch.clear_synch_entities();
    g_level = nullptr;
    world.ranked_list(1, {0, 0, 0}, -1, offered);
    EXPECT_TRUE(offered.empty()) << "no level, nothing offered";
    g_level = saved;
}

} // namespace
