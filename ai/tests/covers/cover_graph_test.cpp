// The cover graph's path search over move links, and the cover group rule.
#include "ai/covers/cover_graph.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "core/containers/u_vector.h"
#include "core/refs/object_links.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"

namespace {

struct cover_graph_owner : ref_object {};

// One move link in short form. The empty default for the move matters to searches that require a
// move action, and the default type 1 matters to searches with a link mask.
struct link_spec {
    uint16_t from, to;
    uint32_t cost;
    const char* move = "";
    uint8_t type = 1;
};

// Covers on a line along x, one metre apart, with the move links given, installed as the table.
struct cover_graph_level {
    cover_manager covers;
    // The order counts: room must be reserved before covers are added, since adding past the
    // reserved count gives null and the result is dereferenced here at once. A cover's id in the
    // specs is its index, so cover 3 stands at x = 3.
    explicit cover_graph_level(uint32_t n, const std::vector<link_spec>& links) {
        EXPECT_TRUE(covers.reserve_covers(n));
        for (uint32_t i = 0; i < n; ++i)
            covers.add_cover()->position = {float(i), 0.0f, 0.0f};
        for (const link_spec& s : links) {
            cover_link_record l;
            l.from.load_id(s.from);
            l.to.load_id(s.to);
            l.cost = s.cost;
            l.move_action = str_shared(s.move);
            l.lnk_type = s.type;
            covers.move_links().push_back(static_cast<cover_link_record&&>(l));
        }
        // The links were pushed straight into the manager's list, so it is told of the change
        // before the first search.
        covers.links_changed();
        cover_table_set(covers.record(0), covers.count());
    }
    // The table outlives this object, so it is taken down here and the next level starts without
    // it.
    ~cover_graph_level() { covers.clear(); }
    // The chain as (from, to) pairs, goal side first; empty with false when none.
    std::vector<std::pair<int, int>> path(cover_path_query q, bool* found = nullptr) {
        // The search hands back pointers into the manager's link list. They are turned into id
        // pairs here so that tests can compare chains by value.
        u_vector<const cover_link_record*> out;
        const bool ok = cover_graph::find_path(covers, q, out);
        if (found) *found = ok;
        std::vector<std::pair<int, int>> chain;
        for (const cover_link_record* l : out)
            chain.emplace_back(l->from.id, l->to.id);
        return chain;
    }
};

using chain = std::vector<std::pair<int, int>>;

cover_path_query between(int32_t from, int32_t to) {
    cover_path_query q;
    q.from = from;
    q.to = to;
    return q;
}

TEST(cover_graph, findsTheCheapestChainGoalSideFirst) {
    // 0 -> 1 -> 3 costs 20, 0 -> 2 -> 3 costs 30, 0 -> 3 is unusable.
    cover_graph_level level(
        5, {{0, 1, 10}, {1, 3, 10}, {0, 2, 15}, {2, 3, 15}, {0, 3, 1000000}, {3, 4, 5, "vault"}});
    // Set by each call, because an empty chain has two meanings: a path from a cover to itself
    // succeeds with no links, and a failed search gives no links either. The flag tells them
    // apart.
    bool found = false;
    EXPECT_EQ(level.path(between(0, 3), &found), (chain{{1, 3}, {0, 1}}));
    EXPECT_TRUE(found);
    EXPECT_EQ(level.path(between(2, 2), &found), chain{}) << "to itself";
    EXPECT_TRUE(found);
    EXPECT_EQ(level.path(between(3, 0), &found), chain{}) << "links run one way";
    EXPECT_FALSE(found);
    EXPECT_EQ(level.path(between(0, 9), &found), chain{});
    EXPECT_FALSE(found) << "a cover past the table";

    // Without move actions the links are skipped when asked; a mask without their type skips them.
    cover_path_query moves = between(0, 4);
    // Only 3 -> 4 carries a move action, so nothing usable leaves cover 0 and the first search
    // fails. Starting at 3, the single remaining link is enough.
    moves.requires_move_action = true;
    EXPECT_EQ(level.path(moves, &found), chain{});
    EXPECT_FALSE(found);
    moves.from = 3;
    EXPECT_EQ(level.path(moves), (chain{{3, 4}}));
    cover_path_query masked = between(0, 3);
    // The links on the way have the default type 1, which shares no bit with a mask of 2, so the
    // search has nothing to follow.
    masked.link_mask = 2;
    level.path(masked, &found);
    EXPECT_FALSE(found);
}

TEST(cover_graph, aCoverHeldByAnotherCostsAThousandPerLinkTouchingIt) {
    // Through cover 1 the way costs 20, through cover 2 it costs 800. Both links of either way
    // touch its middle cover, so holding that cover adds 2000: 2020 loses to 800, but with both
    // covers held 2020 beats 2800.
    cover_graph_level level(4, {{0, 1, 10}, {1, 3, 10}, {0, 2, 400}, {2, 3, 400}});
    cover_graph_owner me, other;
    weak_ref mine, theirs;
    mine.set_object(&me);
    theirs.set_object(&other);
    cover_path_query q = between(0, 3);
    // Occupancy is judged from this entity's side: covers held by another cost extra, its own do
    // not. The time set next decides whether a released cover is still waiting.
    q.entity = &mine;
    q.now = 5000;
    EXPECT_EQ(level.path(q), (chain{{1, 3}, {0, 1}}));
    ASSERT_TRUE(level.covers.record(1)->lock_owner(theirs));
    EXPECT_EQ(level.path(q), (chain{{2, 3}, {0, 2}})) << "1600 beats 20 + 2000";
    cover_path_query anyone = between(0, 3);
    EXPECT_EQ(level.path(anyone), (chain{{1, 3}, {0, 1}})) << "without an entity occupancy plays no part";
    ASSERT_TRUE(level.covers.record(2)->lock_owner(theirs));
    EXPECT_EQ(level.path(q), (chain{{1, 3}, {0, 1}})) << "both held: the cheaper again";
    // The second argument is the wait and the third the time of release. Cover 2 is free at once,
    // while cover 1 waits until 4000 + 3000 = 7000, so at 5000 it still costs extra.
    ASSERT_TRUE(level.covers.record(2)->unlock_owner(theirs, 0, 4000));
    ASSERT_TRUE(level.covers.record(1)->unlock_owner(theirs, 3000, 4000));
    EXPECT_EQ(level.path(q), (chain{{2, 3}, {0, 2}})) << "1 is released but waits until 7000";
    // The wait ends at its last moment, not after it: at exactly 7000 cover 1 counts as free.
    q.now = 7000;
    EXPECT_EQ(level.path(q), (chain{{1, 3}, {0, 1}}));
    ASSERT_TRUE(level.covers.record(1)->lock_owner(mine));
    EXPECT_EQ(level.path(q), (chain{{1, 3}, {0, 1}})) << "its own cover is free for it";
}

TEST(cover_graph, filtersCostsAndGroupsDecideTheLinks) {
    cover_graph_level level(4, {{0, 1, 10}, {1, 3, 10}, {0, 2, 15}, {2, 3, 15}});
    level.covers.record(1)->group0 = 7;
    level.covers.record(0)->group0 = level.covers.record(2)->group0 = level.covers.record(3)->group0 = 3;
    // Eight words of 32 bits give one bit for each possible group number, 0 to 255. Group 3 is bit
    // 3 of the first word, and cover 1's group 7 has no bit there.
    const uint32_t allow3[8] = {1u << 3}, none[8] = {};
    cover_path_query grouped = between(0, 3);
    grouped.allow = allow3;
    grouped.forbid = none;
    EXPECT_EQ(level.path(grouped), (chain{{2, 3}, {0, 2}})) << "cover 1 is of a group not allowed";

    struct seen {
        // Starts at a value that is no id. It stays -2 if the callback is not run for 1 -> 3,
        // becomes -1 if it is run without a parent, and otherwise holds the parent's id.
        int parent_of_second = -2;
    } s;
    cover_path_query costed = between(0, 3);
    costed.cost.user = &s;
    costed.cost.cost = [](void* u, const cover_record& from, const cover_record& to,
                          const cover_record* parent, uint32_t cost) {
        if (to.id == 3 && from.id == 1) static_cast<seen*>(u)->parent_of_second = parent ? parent->id : -1;
        return to.id == 1 ? -1.0f : float(cost);
    };
    EXPECT_EQ(level.path(costed), (chain{{2, 3}, {0, 2}})) << "a negative cost refuses the link";
    // With 0 -> 1 refused, cover 1 is not reached, so its link onward to 3 is not priced at all.
    EXPECT_EQ(s.parent_of_second, -2);
    costed.cost.cost = [](void* u, const cover_record& from, const cover_record& to,
                          const cover_record* parent, uint32_t cost) {
        if (to.id == 3 && from.id == 1) static_cast<seen*>(u)->parent_of_second = parent ? parent->id : -1;
        return float(cost);
    };
    level.path(costed);
    EXPECT_EQ(s.parent_of_second, 0) << "the callback sees the cover before the link's";

    cover_path_query filtered = between(0, 3);
    // The filter refuses links by their start cover. Refusing those from cover 0 closes both ways
    // out of the start, and the search fails.
    filtered.filter.allows = [](void*, const cover_record& from, const cover_record&) {
        return from.id != 0;
    };
    bool found = true;
    level.path(filtered, &found);
    EXPECT_FALSE(found);
}

// A reference point pulls the chain toward it by 0.01 per metre.
TEST(cover_graph, theReferencePointBreaksTies) {
    // Both chains cost 20, so the reference point alone can decide between them. At z = 60 it is
    // 10 m from cover 1 and 110 m from cover 2, a difference of 1.0 at 0.01 per metre. Mirroring
    // the point to z = -60 must turn the choice round.
    cover_graph_level level(4, {{0, 1, 10}, {1, 3, 10}, {0, 2, 10}, {2, 3, 10}});
    level.covers.record(1)->position = {1.0f, 0.0f, 50.0f};
    level.covers.record(2)->position = {1.0f, 0.0f, -50.0f};
    cover_path_query q = between(0, 3);
    q.point = {1.0f, 0.0f, 60.0f};
    EXPECT_EQ(level.path(q), (chain{{1, 3}, {0, 1}}));
    q.point = {1.0f, 0.0f, -60.0f};
    EXPECT_EQ(level.path(q), (chain{{2, 3}, {0, 2}}));
}

// More covers on a chain than the pool holds: the goal past it is not reached.
TEST(cover_graph, aChainPastThePoolFails) {
    // A single line of links from 0 to 600, so reaching goal n takes n links and n + 1 covers.
    // Goal 511 needs 512 covers and is found, goal 512 needs one more and is not.
    std::vector<link_spec> links;
    for (uint16_t i = 0; i < 600; ++i)
        links.push_back({i, uint16_t(i + 1), 1});
    cover_graph_level level(601, links);
    bool found = false;
    EXPECT_EQ(level.path(between(0, 511), &found).size(), 511u);
    EXPECT_TRUE(found);
    level.path(between(0, 512), &found);
    EXPECT_FALSE(found);
}

// On random link costs the bucket list finds chains as cheap as the heap does.
TEST(cover_graph, theBucketListAgreesWithAHeap) {
    std::vector<link_spec> links;
    // A fixed seed makes every run search the same graph. The generator wraps in 32 bits and gives
    // the 15 bits above the low half, 0 to 32767. Braces evaluate from left to right, so each link
    // draws its target first and then its cost of 1 to 300.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (uint16_t i = 0; i < 200; ++i)
        for (int k = 0; k < 3; ++k)
            links.push_back({i, uint16_t(next() % 200), 1 + next() % 300});
    cover_graph_level level(200, links);
    // Sums the link costs alone. The distance terms the searches also weigh are left out, which is
    // why the totals are compared with a tolerance.
    auto cost_of = [&](const u_vector<const cover_link_record*>& chain) {
        uint64_t c = 0;
        for (const cover_link_record* l : chain)
            c += l->cost;
        return c;
    };
    for (int32_t goal = 1; goal < 200; goal += 13) {
        const cover_path_query q = between(0, goal);
        u_vector<const cover_link_record*> a, b;
        const bool fa = cover_graph::find_path(level.covers, q, a);
        const bool fb = cover_graph::find_path_on_heap(level.covers, q, b);
        // Whether a chain exists does not depend on the order in which covers are taken, so here
        // the two searches must agree exactly.
        ASSERT_EQ(fa, fb) << goal;
        // Equal within the distance terms (0.01 per metre, at most 2 per link here).
        if (fa) {
            // Covers span 199 m, so a distance term stays below 2 per link. Two chains of 5 and 6
            // links may therefore differ by up to 22. The chains themselves may differ, since only
            // their cost is compared.
            EXPECT_NEAR(double(cost_of(a)), double(cost_of(b)), 2.0 * double(a.size() + b.size())) << goal;
        }
    }
}

struct group_case {
    const char* name;
    uint8_t group0, group1;
    uint32_t allow0, forbid0;
    bool passes;
};
class cover_group_rule : public ::testing::TestWithParam<group_case> {};

TEST_P(cover_group_rule, allowsAndForbidsByEitherGroup) {
    const group_case& c = GetParam();
    cover_record r;
    r.group0 = c.group0;
    r.group1 = c.group1;
    // The case gives the first of eight words and the rest are zero, so even ~0u names groups 0 to
    // 31 only. Group 255 stands for no group: a non-empty allow list refuses a cover that has
    // none, and a forbid mask of ~0u does not touch it.
    const uint32_t allow[8] = {c.allow0}, forbid[8] = {c.forbid0};
    EXPECT_EQ(r.group_filter(allow, forbid), c.passes);
}
// An empty allow list lets every group through. Otherwise one of the two groups has to be in it,
// and a forbidden group refuses the cover even when its other group is allowed.
INSTANTIATE_TEST_SUITE_P(cases, cover_group_rule,
                         ::testing::Values(group_case{"noGroupsEmptyAllow", 255, 255, 0, 0, true},
                                           group_case{"noGroupsAnyAllow", 255, 255, ~0u, 0, false},
                                           group_case{"firstAllowed", 2, 255, 1u << 2, 0, true},
                                           group_case{"secondAllowed", 5, 2, 1u << 2, 0, true},
                                           group_case{"neitherAllowed", 5, 6, 1u << 2, 0, false},
                                           group_case{"secondForbidden", 2, 6, 1u << 2, 1u << 6, false},
                                           group_case{"emptyAllowForbidden", 2, 255, 0, 1u << 2, false},
                                           group_case{"noneNeverForbidden", 255, 255, 0, ~0u, true}),
                         [](const ::testing::TestParamInfo<group_case>& i) { return i.param.name; });

} // namespace

namespace {

// A link is told for a cover of the loaded table only: entities, empty links and covers of a
// table taken down are none.
TEST(cover_table, aLinkNamesATableCoverOnlyWhenItLeadsIntoTheTable) {
    ref_ptr<ref_object> thing(new ref_object);
    weak_ref entity;
    entity.set_object(thing.get());
    weak_ref second;
    {
        // The links are declared outside this block so that they outlive the level and its covers.
        cover_graph_level level(3, {});
        second.assign(level.covers.record(1)->get_weak_link());
        EXPECT_EQ(cover_table_record_of(second), level.covers.record(1));
        EXPECT_EQ(cover_table_record_of(entity), nullptr);
        EXPECT_EQ(cover_table_record_of(weak_ref()), nullptr);
        // The level still has its covers here. Taking the table down is enough for the link to
        // name none.
        cover_table_set(nullptr, 0);
        EXPECT_EQ(cover_table_record_of(second), nullptr);
    }
}

} // namespace
