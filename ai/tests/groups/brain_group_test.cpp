// A brain's place in its squad: joining by name, renaming, leaving, friends, and the map object that
// answers through the group's sets.
#include "ai/groups/brain_group.h"

#include <gtest/gtest.h>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_groups.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "core/refs/weak_link.h"

namespace {

// The clock stands at 5000 ms, the same time squad_npc gives as its own, so a group and its
// members agree on the time and nothing in these tests runs out by itself.
struct squad_clock final : ai_group_world {
    uint32_t now_ms() const override { return 5000; }
};

// An NPC in which just the alive flag can vary. Its fixed position has z = 2, a value the first
// test reads back through a group entry to show that the entry leads to this NPC.
struct squad_npc final : ai_npc {
    bool alive = true;
    bool ai_npc_alive() const override { return alive; }
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return vec3f{1.0f, 0.0f, 2.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 5000; }
};

struct brains : ::testing::Test {
    squad_clock world;
    ai_groups registry;
    squad_npc npc[3];
    ai_brain_unit brain[3];
    // The brains get their NPCs here but no names, and joining needs both, so each test names the
    // brains it wants grouped. The registry needs its world before a first join can make a group.
    void SetUp() override {
        registry.set_world(&world);
        for (int i = 0; i < 3; ++i)
            brain[i].attach(&npc[i]);
    }
    // This runs for brains that never joined or have already left, so leave_group must accept a
    // brain without a group and a second call. It also empties the groups while the registry and
    // the clock still exist.
    void TearDown() override {
        for (ai_brain_unit& b : brain)
            b.leave_group();
    }
};

TEST_F(brains, theFirstOfANameMakesTheGroupAndLaterOnesJoinIt) {
    // The two refusals each lack one precondition: this brain has a name but no NPC, and brain[0]
    // below has an NPC but still an empty name.
    ai_brain_unit unattached;
    unattached.group_name = str_shared("west");
    EXPECT_FALSE(unattached.join_group(registry)) << "no NPC to stand for";
    EXPECT_FALSE(brain[0].join_group(registry)) << "no name";
    brain[0].group_name = brain[1].group_name = str_shared("west");
    ASSERT_TRUE(brain[0].join_group(registry));
    ASSERT_TRUE(brain[1].join_group(registry));
    ASSERT_EQ(registry.size(), 1u);
    ai_group* g = brain[0].membership()->group();
    EXPECT_EQ(g, brain[1].membership()->group());
    EXPECT_EQ(g->member_count(), 2u);
    EXPECT_TRUE(brain[0].membership()->listed());
    EXPECT_EQ(brain[0].membership()->member().changes, 2u) << "told when it joined and when the second did";
    EXPECT_FLOAT_EQ(g->members->operator[](1).npc->member_position().z, 2.0f);
}

TEST_F(brains, renamingOutsideJoinsNothingInsideMovesAndTheLastLeaverTakesTheGroup) {
    // Outside any group the rename stores the name and stops there: no group is made and none is
    // joined until join_group is called.
    brain[0].set_group_name(str_shared("east"), registry);
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_FALSE(brain[0].membership()->group());
    brain[0].group_name = str_shared("west");
    ASSERT_TRUE(brain[0].join_group(registry));
    // A weak reference does not keep the group alive, so it can show the moment the group is
    // destroyed. A ref_ptr here would hold the west group and defeat the check.
    weak_ref watch;
    watch.set_object(brain[0].membership()->group());
    // Inside a group the same call leaves the old group and enters one of the new name. The
    // registry's size is 1 before and after, one group gone and one made, hence the check of the
    // name.
    brain[0].set_group_name(str_shared("east"), registry);
    EXPECT_TRUE(watch.empty()) << "the west group went with its last member";
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_STREQ(registry.at(0)->name().c_str(), "east");
    brain[1].group_name = str_shared("east");
    ASSERT_TRUE(brain[1].join_group(registry));
    EXPECT_EQ(registry.at(0)->member_count(), 2u);
}

TEST_F(brains, friendsShareAGroupUntilItsMembersAreSetAgainstEachOther) {
    for (ai_brain_unit& b : brain)
        b.group_name = str_shared("squad");
    brain[2].group_name = str_shared("others");
    for (ai_brain_unit& b : brain)
        ASSERT_TRUE(b.join_group(registry));
    EXPECT_TRUE(brain[0].is_brain_friend(brain[1]));
    EXPECT_TRUE(brain[0].is_brain_friend(brain[2])) << "other squads leave it to the owners' own test";
    // The flag belongs to one group. It changes the answer for brain[1], who shares that group,
    // and leaves brain[2] in the other squad as it was.
    brain[0].membership()->group()->members_hostile = 1;
    EXPECT_FALSE(brain[0].is_brain_friend(brain[1]));
    EXPECT_TRUE(brain[0].is_brain_friend(brain[2]));
    brain[1].leave_group();
    EXPECT_TRUE(brain[0].is_brain_friend(brain[1])) << "no longer of the hostile squad";
}

TEST_F(brains, aFullGroupGivesTheReferenceWithoutAnEntry) {
    // The test's own reference keeps the group alive, so its count can still be read after
    // brain[0] has left.
    ref_ptr<ai_group> g(new ai_group(str_shared("full"), &world));
    g->start(nullptr);
    squad_npc others[32];
    brain_group_member members[32];
    // These 32 members take every entry, and each add must succeed. The brain that joins
    // afterwards is the 33rd: its join still returns true and gives it the group, but listed()
    // stays false.
    for (int i = 0; i < 32; ++i) {
        members[i].set_npc(&others[i]);
        ASSERT_TRUE(g->add_member(&members[i]));
    }
    registry.add(g.get());
    brain[0].group_name = str_shared("full");
    ASSERT_TRUE(brain[0].join_group(registry));
    EXPECT_EQ(brain[0].membership()->group(), g.get());
    EXPECT_FALSE(brain[0].membership()->listed());
    EXPECT_EQ(g->member_count(), 32u);
    brain[0].leave_group();
    EXPECT_EQ(g->member_count(), 32u) << "leaving without an entry changes nothing";
}

TEST_F(brains, theMapObjectReadsTheGroupsSetsThroughTheBrainSlot) {
    // The map object gets the address of this pointer, not the brain itself. That lets the test
    // set the pointer to null later and have the map object see it at once.
    ai_brain_unit* slot = &brain[0];
    brain_map_object map;
    map.brain_slot = &slot;
    // Without a group the obstacle set is still a readable array with a zero first word, while the
    // allow set is null. Callers may index the first directly but must test the second.
    const uint32_t* open = map.group_obstacle_set();
    EXPECT_EQ(open[0], 0u);
    EXPECT_EQ(map.group_allow_set(), nullptr);
    brain[0].group_name = str_shared("doors");
    ASSERT_TRUE(brain[0].join_group(registry));
    ai_group* g = brain[0].membership()->group();
    // The 1 tells the group's array from the empty one: when the NPC is dead, the first word read
    // below is 0 although the group's own still holds 1.
    g->applied_obstacle_polygons[0] = 1;
    EXPECT_EQ(map.group_obstacle_set(), g->applied_obstacle_polygons);
    EXPECT_EQ(map.group_forbid_set(), g->forbid_group_set);
    npc[0].alive = false;
    EXPECT_EQ(map.group_forbid_set(), nullptr) << "a dead NPC's reachability ignores the squad's sets";
    EXPECT_EQ(map.group_obstacle_set()[0], 0u);
    // The NPC is revived first, so the null result that follows can come from nothing but the
    // emptied slot.
    npc[0].alive = true;
    slot = nullptr;
    EXPECT_EQ(map.group_allow_set(), nullptr) << "a brain gone is never read";
}

} // namespace
