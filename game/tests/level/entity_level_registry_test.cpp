// The level's registry of NPC levels: the highest live level and what its listeners hear.
#include "game/level/entity_level_registry.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/crc/crc32.h"
#include "game/entity/entity_classes.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"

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

} // namespace
