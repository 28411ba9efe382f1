// The level's registry of NPC levels: the highest live level and what its listeners hear.
#include "game/level/entity_level_registry.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/crc/crc32.h"
#include "game/entity/entity_classes.h"
#include "game/npc/npc_classes.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"

namespace {

struct heard : entity_level_listener {
    std::vector<std::pair<int, int>> changes;
    void on_level_changed(uint8_t previous, uint8_t highest) override {
        changes.emplace_back(previous, highest);
    }
};

struct registry_fixture : game_test::factory_fixture {
    std::vector<ref_ptr<uobject>> npcs;
    uobject* npc(float health = 100.0f, uint8_t flags = 1) {
        npcs.emplace_back(create_entity(make_clsid("HUMAN"), static_data_key_none));
        uobject* o = npcs.back().get();
        EXPECT_NE(o, nullptr);
        base_npc* n = uobject_cast<base_npc>(o);
        n->health = health;
        n->base_npc_flags = flags;
        return o;
    }
    void TearDown() override {
        npcs.clear();
        factory_fixture::TearDown();
    }
};

TEST_F(registry_fixture, theHighestLiveLevelIsReportedWhenItsNpcDies) {
    entity_level_registry r;
    heard h;
    r.add_listener(&h);
    uobject* low = npc();
    uobject* high = npc();
    ASSERT_TRUE(r.add(low, 2));
    ASSERT_TRUE(r.add(high, 5));
    EXPECT_EQ(r.highest_level(), 5u);
    uobject_cast<base_npc>(high)->health = 0.0f;
    EXPECT_FALSE(r.update(high, true));
    EXPECT_EQ(r.entries().size(), 1u);
    EXPECT_EQ(h.changes, (std::vector<std::pair<int, int>>{{0, 2}, {2, 5}, {5, 2}}));
    // An unknown NPC is not given a level; removing the last entry brings the level to 0.
    EXPECT_FALSE(r.set_level(high, 9, true));
    EXPECT_TRUE(r.remove(low, true));
    EXPECT_EQ(r.highest_level(), 0u);
    EXPECT_EQ(h.changes.back(), (std::pair<int, int>{2, 0}));
}

TEST_F(registry_fixture, aSilentPassLeavesTheNotifiedLevelForTheNextToReport) {
    entity_level_registry r;
    heard h;
    r.add_listener(&h);
    uobject* a = npc();
    ASSERT_TRUE(r.add(a, 3));
    EXPECT_TRUE(r.set_level(a, 7, false));
    EXPECT_EQ(r.highest_level(), 7u);
    EXPECT_EQ(r.notified_level(), 3u);
    EXPECT_TRUE(r.set_level(a, 6, true));
    EXPECT_EQ(h.changes.back(), (std::pair<int, int>{3, 6}));
    EXPECT_EQ(r.notified_level(), 6u);
}

TEST_F(registry_fixture, entriesWithoutTheFlagOrLifeGoAndTheOrderSurvivesTheMoveToTheHeap) {
    entity_level_registry r;
    std::vector<uobject*> all;
    for (uint8_t i = 0; i < 21; ++i) {
        all.push_back(npc());
        ASSERT_TRUE(r.add(all.back(), uint8_t(i + 1)));
    }
    ASSERT_EQ(r.entries().size(), 21u);
    for (uint32_t i = 0; i < 21; ++i)
        EXPECT_EQ(r.entries()[i].npc.get<uobject>(), all[i]) << i;
    EXPECT_EQ(r.highest_level(), 21u);
    // The first loses its flag: the last entry takes its place.
    uobject_cast<base_npc>(all[0])->base_npc_flags = 0;
    EXPECT_TRUE(r.update(all[5], false));
    ASSERT_EQ(r.entries().size(), 20u);
    EXPECT_EQ(r.entries()[0].npc.get<uobject>(), all[20]);
    // A destroyed NPC goes too.
    npcs[20].reset();
    EXPECT_FALSE(r.update(nullptr, false));
    EXPECT_EQ(r.entries().size(), 19u);
    EXPECT_EQ(r.highest_level(), 20u);
}

// A listener that sets a level of its own from inside the notification.
struct reentering : entity_level_listener {
    entity_level_registry* r = nullptr;
    uobject* other = nullptr;
    int calls = 0;
    void on_level_changed(uint8_t, uint8_t highest) override {
        ++calls;
        if (highest == 4) r->set_level(other, 1, true);
    }
};

TEST_F(registry_fixture, aListenerMayCallBackIntoTheRegistry) {
    entity_level_registry r;
    reentering l;
    l.r = &r;
    uobject* a = npc();
    l.other = a;
    r.add_listener(&l);
    ASSERT_TRUE(r.add(a, 4));
    EXPECT_EQ(l.calls, 2);
    EXPECT_EQ(r.highest_level(), 1u);
    EXPECT_EQ(r.notified_level(), 1u);
}

// The level's three entry points: refused for no NPC, the level's player or an NPC without the
// registry flag; an NPC's first state makes its entry and is announced, a quiet one is not until
// the next notifying pass; taking it out brings the level back to 0.
TEST_F(registry_fixture, theLevelsEntryPointsCountFlaggedNpcsAndAnnounceUnlessQuiet) {
    igame_level level;
    heard h;
    level.npc_levels.add_listener(&h);
    uobject* player = npc();
    level.set_player(player);
    uobject* plain = npc(100.0f, 0);
    uobject* a = npc();
    const auto link = [](uobject* o) {
        weak_ref r;
        if (o) r.set_object(o);
        return r;
    };
    const struct {
        uobject* who;
        uint8_t value;
        bool quiet, counted;
        int highest;
        std::vector<std::pair<int, int>> heard;
    } steps[] = {
        {nullptr, 5, false, false, 0, {}}, {player, 5, false, false, 0, {}},
        {plain, 5, false, false, 0, {}},   {a, 3, false, true, 3, {{0, 3}}},
        {a, 6, true, true, 6, {{0, 3}}},   {a, 4, false, true, 4, {{0, 3}, {3, 4}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << int(s.value) << (s.quiet ? " quiet" : ""));
        EXPECT_EQ(level.mental_state_set(link(s.who), s.value, s.quiet), s.counted);
        EXPECT_EQ(level.npc_levels.highest_level(), s.highest);
        EXPECT_EQ(h.changes, s.heard);
    }
    EXPECT_EQ(level.npc_levels.entries().size(), 1u) << "the same NPC keeps one entry";
    EXPECT_TRUE(level.mental_state_set(link(a), 8, true));
    EXPECT_TRUE(level.mental_state_refresh(true));
    EXPECT_EQ(h.changes.back(), (std::pair<int, int>{4, 8})) << "the quiet change, announced by the pass";
    EXPECT_FALSE(level.mental_state_remove(link(plain)));
    EXPECT_TRUE(level.mental_state_remove(link(a)));
    EXPECT_EQ(level.npc_levels.highest_level(), 0u);
    EXPECT_EQ(h.changes.back(), (std::pair<int, int>{8, 0}));
    // A dead NPC keeps its flag: its entry goes with the pass its removal runs.
    EXPECT_TRUE(level.mental_state_set(link(a), 2, true));
    uobject_cast<base_npc>(a)->health = 0.0f;
    level.mental_state_remove(link(a));
    EXPECT_TRUE(level.npc_levels.entries().empty());
    level.set_player(nullptr);
}

// An entity that, while the entity manager clears everything, asks the level to count an NPC.
struct asking_entity : test_entity {
    igame_level* level = nullptr;
    weak_ref npc;
    bool* answer = nullptr;
    void destroy() override {
        *answer = level->mental_state_set(npc, 9, false);
        test_entity::destroy();
    }
};

TEST_F(registry_fixture, whileTheEntitiesAreClearedTheEntryPointsAnswerTrueAndChangeNothing) {
    server_entity_manager manager;
    igame_level level;
    entity_manager* const saved_manager = g_entity_manager;
    g_entity_manager = &manager;
    uobject* a = npc();
    bool answer = false;
    auto* e = game_new<asking_entity>(alignof(asking_entity));
    e->level = &level;
    e->npc.set_object(a);
    e->answer = &answer;
    ASSERT_TRUE(manager.register_entity(e, 5));
    manager.destroy_all();
    EXPECT_TRUE(answer);
    EXPECT_TRUE(level.npc_levels.entries().empty()) << "nothing was counted";
    g_entity_manager = saved_manager;
}

} // namespace
