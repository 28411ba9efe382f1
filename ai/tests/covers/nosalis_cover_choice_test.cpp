// The wall crawler's cover rule and its bounded walk over the cover links.
#include "ai/covers/nosalis_cover_choice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "core/compression/half.h"

namespace {

struct spot {
    float x, y, z;
    uint8_t type = 0; // 0 wall, 1 ground, 2 ceiling
    // Up by default, so the facing term leaves scores of covers on the floor's plane alone.
    vec3f facing{0.0f, 1.0f, 0.0f};
};
struct hop {
    uint16_t from, to;
    uint32_t cost = 10;
};

// Covers of the three crawler types with the move links given, installed as the table.
struct crawler_level {
    cover_manager covers;
    // The table is installed last because cover_table_set takes a bare pointer to the first record
    // and a count, so the covers must all be in place by then.
    crawler_level(const std::vector<spot>& spots, const std::vector<hop>& hops) {
        EXPECT_TRUE(covers.reserve_covers(uint32_t(spots.size())));
        for (const spot& s : spots) {
            cover_record* c = covers.add_cover();
            c->position = {s.x, s.y, s.z};
            c->cover_type = s.type;
            c->direction = normal16_pack(s.facing.x, s.facing.y, s.facing.z);
        }
        // cover_type is an index into the manager's type list, so this order has to match the 0, 1
        // and 2 of spot::type.
        const uint8_t kinds[3] = {nosalis_cover_kind::wall, nosalis_cover_kind::ground,
                                  nosalis_cover_kind::ceiling};
        for (uint8_t k : kinds) {
            cover_type t;
            t.kind = k;
            covers.edit_types().push_back(t);
        }
        for (const hop& h : hops) {
            cover_link_record l;
            l.from.load_id(h.from);
            l.to.load_id(h.to);
            l.cost = h.cost;
            covers.move_links().push_back(static_cast<cover_link_record&&>(l));
        }
        covers.links_changed();
        cover_table_set(covers.record(0), covers.count());
    }
    ~crawler_level() { covers.clear(); }
    cover_record& at(uint16_t i) { return *covers.record(i); }
};

// The rule without its random term, scoring from the origin, on cover 0.
nosalis_cover_strategy plain_rule(crawler_level& level) {
    // The context holds a pointer to the level's covers, so the level has to outlive the returned
    // rule.
    nosalis_cover_strategy s;
    nosalis_choice_context c;
    c.covers = &level.covers;
    c.current = 0;
    s.set_choice(c);
    s.set_band(0.0f, 0.0f);
    // The first weight scales the squared distance and is negated in the score, so -1 gives +d * d
    // and favours far covers. The third scales the random term, and 0 switches it off.
    s.set_parameters(-1.0f, -1.0f, 0.0f);
    return s;
}

// Direction and distance go in as zero, yet squared distances come out, so the rule measures from
// positions. out is not seeded: a score is written even when it is below the value coming in, such
// as 4 - 200 against 0.
bool score_of(nosalis_cover_strategy& s, cover_record& c, float& out) {
    bool stop = false;
    return s.evaluate(c, {0.0f, 0.0f, 0.0f}, 0.0f, out, stop);
}

} // namespace

TEST(nosalis_cover_rule, refusesHerOwnCoverAndGroundSheCannotClimbOffAndFavoursFarCovers) {
    // 0 her wall; 1 ground linked only to ground 2; 3 ground linked to wall 4; 5 a wall within 1 m.
    crawler_level level({{0, 0, 0}, {3, 0, 0, 1}, {4, 0, 0, 1}, {3, 0, 1, 1}, {5, 0, 0}, {0.6f, 0, 0}},
                        {{1, 2}, {3, 4}});
    nosalis_cover_strategy s = plain_rule(level);
    float v = 0.0f;
    EXPECT_FALSE(score_of(s, level.at(0), v)) << "the cover she is on";
    EXPECT_FALSE(score_of(s, level.at(1), v)) << "ground leading only to ground";
    ASSERT_TRUE(score_of(s, level.at(3), v));
    EXPECT_FLOAT_EQ(v, 10.0f) << "ground she can climb off: the squared distance";
    ASSERT_TRUE(score_of(s, level.at(4), v));
    EXPECT_FLOAT_EQ(v, 25.0f);
    // The 100 added within a metre puts this cover above the one at 5 m, 100.36 against 25.
    ASSERT_TRUE(score_of(s, level.at(5), v));
    EXPECT_FLOAT_EQ(v, 0.36f + 100.0f) << "within a metre";
}

TEST(nosalis_cover_rule, theLastTwoLockedCoversScoreLess) {
    crawler_level level({{0, 0, 0}, {2, 0, 0}, {0, 0, 2}, {-2, 0, 0}}, {});
    nosalis_cover_strategy s = plain_rule(level);
    nosalis_choice_context c;
    c.covers = &level.covers;
    c.current = 0;
    c.locked = 1;
    c.previous = 2;
    s.set_choice(c);
    const float expected[] = {4.0f - 200.0f, 4.0f - 100.0f, 4.0f};
    for (uint16_t i = 1; i <= 3; ++i) {
        float v = 0.0f;
        ASSERT_TRUE(score_of(s, level.at(i), v));
        EXPECT_FLOAT_EQ(v, expected[i - 1]) << "cover " << i;
    }
    // The facing term: a cover facing away from her scores by its facing times -w2.
    s.set_parameters(0.0f, -1.0f, 0.0f);
    // With the distance weight at 0 only the facing counts. The offset to both covers is (0, 0,
    // 2); against facings of +z and -z it gives 2 and -2, which are 4 apart. The tolerance leaves
    // room for the 16-bit packed direction.
    crawler_level facing({{0, 0, 0}, {0, 0, 2, 0, {0, 0, 1}}, {0, 0, 2, 0, {0, 0, -1}}}, {});
    nosalis_cover_strategy f = plain_rule(facing);
    f.set_parameters(0.0f, -1.0f, 0.0f);
    float away = 0.0f, toward = 0.0f;
    ASSERT_TRUE(score_of(f, facing.at(1), away) && score_of(f, facing.at(2), toward));
    EXPECT_NEAR(away - toward, 4.0f, 0.01f);
}

TEST(nosalis_cover_rule, packedWeightsAndTheRandomTermStayInTheirRange) {
    nosalis_cover_strategy s;
    // Each weight takes three decimal digits, read as (n - 500) / 50: 450 gives -1, 500 gives 0
    // and 550 gives 1.
    s.set_packed_weights(450500550u);
    EXPECT_NEAR(s.w1, -1.0f, 1e-5f);
    EXPECT_NEAR(s.w2, 0.0f, 1e-5f);
    EXPECT_NEAR(s.w3, 1.0f, 1e-5f);
    crawler_level level({{0, 0, 0}, {2, 0, 0}}, {});
    nosalis_cover_strategy r = plain_rule(level);
    // The distance weight is 0 and the cover's upward facing is at right angles to the way to it,
    // so just the random term is left.
    r.set_parameters(0.0f, -1.0f, 1.0f);
    for (int i = 0; i < 50; ++i) {
        float v = -1.0f;
        ASSERT_TRUE(score_of(r, level.at(1), v));
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

TEST(nosalis_cover_side, wrongWayMovesByPreviousCoverAndByState) {
    // Covers facing +z: a move toward +x has side value +1 at its target.
    const vec3f z{0.0f, 0.0f, 1.0f};
    crawler_level level({{0, 0, 0, 0, z}, {1, 0, 0, 0, z}, {2, 0, 0, 0, z}, {1, 0, 0, 0, {0, 0, -1}}}, {});
    const vec3f fwd{1.0f, 0.0f, 0.0f};
    cover_record &a = level.at(0), &b = level.at(1), &c = level.at(2), &flipped = level.at(3);
    EXPECT_FLOAT_EQ(cover_side_value(a, b), 1.0f);
    // With no previous cover the state decides: state 2 accepts the move toward +x and state 3 the
    // one toward -x. With one, the side value must keep its sign: a to b and b to c are both +1,
    // but b back to a is -1. The flipped cover faces -z, so arriving there gives -1 and leaving
    // for c gives +1, which is wrong.
    struct row {
        const cover_record* previous;
        const cover_record* from;
        const cover_record* to;
        uint8_t state;
        bool wrong;
    } rows[] = {
        {nullptr, &a, &b, 2, false}, {nullptr, &b, &a, 2, true},  {nullptr, &a, &b, 3, true},
        {nullptr, &b, &a, 3, false}, {nullptr, &a, &b, 1, false}, {nullptr, &b, &a, 4, true},
        {&a, &b, &c, 2, false},      {&a, &b, &c, 3, false},      {&a, &b, &a, 2, true},
        {&a, &flipped, &c, 2, true},
    };
    for (const row& r : rows)
        EXPECT_EQ(nosalis_wrong_way(r.previous, *r.from, *r.to, r.state, fwd), r.wrong)
            << "from " << r.from->id << " to " << r.to->id << " state " << int(r.state);
}

TEST(nosalis_cover_search, stopsAfterItsExpansionBoundOnALongWall) {
    std::vector<spot> spots;
    std::vector<hop> hops;
    for (uint16_t i = 0; i < 300; ++i) {
        spots.push_back({float(i), 0.0f, 0.0f});
        if (i) hops.push_back({uint16_t(i - 1), i});
    }
    crawler_level level(spots, hops);
    nosalis_cover_strategy s = plain_rule(level);
    nosalis_search_args a;
    a.start = 0;
    a.state = 2;
    nosalis_search_stats st;
    cover_record* best = nosalis_cover_search::run(level.covers, s, a, &st);
    // The start counts as an expansion, so 101 of them take in covers 0 to 100. Each cover scores
    // above the one before, so no fruitless run builds up.
    EXPECT_EQ(st.expansions, 101u);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->id, 100) << "the farthest of the covers it reached";
}

TEST(nosalis_cover_search, linksDearerThanTheLimitAreNeverTakenAndTheNodePoolHolds512) {
    struct row {
        uint32_t cost;
        bool reached;
    } rows[] = {{999999u, true}, {1000000u, false}, {0u, true}};
    // The limit is exclusive: a cost of 999999 passes and 1000000 does not. A cost of 0 is an
    // ordinary link, not a missing one.
    for (const row& r : rows) {
        crawler_level level({{0, 0, 0}, {3, 0, 0}}, {{0, 1, r.cost}});
        nosalis_cover_strategy s = plain_rule(level);
        nosalis_search_args a;
        a.start = 0;
        a.state = 2;
        EXPECT_EQ(nosalis_cover_search::run(level.covers, s, a) != nullptr, r.reached) << r.cost;
    }
    std::vector<spot> spots{{0, 0, 0}};
    std::vector<hop> hops;
    // The start takes one of the 512 nodes, so 511 of these 700 linked covers get in. A full pool
    // does not fail the search, which still returns a cover.
    for (uint16_t i = 1; i <= 700; ++i) {
        spots.push_back({float(i % 30) + 1.0f, 0.0f, float(i / 30)});
        hops.push_back({0, i});
    }
    crawler_level star(spots, hops);
    nosalis_cover_strategy s = plain_rule(star);
    nosalis_search_args a;
    a.start = 0;
    nosalis_search_stats st;
    EXPECT_TRUE(nosalis_cover_search::run(star.covers, s, a, &st));
    EXPECT_EQ(st.nodes, 512u);
}

TEST(nosalis_cover_search, anImprovementAfterThirtyFourFruitlessEvaluationsEndsIt) {
    // A chain: a far cover first, then `fruitless` near ones, then a farther one and the farthest.
    for (uint32_t fruitless : {32u, 34u}) {
        std::vector<spot> spots{{0, 0, 0}, {10, 0, 0}};
        for (uint32_t i = 0; i < fruitless; ++i)
            spots.push_back({2, 0, 0});
        spots.push_back({20, 0, 0});
        spots.push_back({30, 0, 0});
        std::vector<hop> hops;
        for (uint16_t i = 1; i < spots.size(); ++i)
            hops.push_back({uint16_t(i - 1), i});
        crawler_level level(spots, hops);
        nosalis_cover_strategy s = plain_rule(level);
        nosalis_search_args a;
        a.start = 0;
        nosalis_search_stats st;
        cover_record* best = nosalis_cover_search::run(level.covers, s, a, &st);
        ASSERT_TRUE(best);
        // Covers 0 and 1 precede the near ones, so for 34 this is cover 36. Scores run 100, then 4
        // repeatedly, then 400 and 900. The long run does not end the walk by itself: the next
        // improvement is accepted and ends it, so the 900 is not reached.
        const uint16_t improving = uint16_t(fruitless + 2);
        if (fruitless >= 34) {
            EXPECT_EQ(best->id, improving) << "ends on the improvement";
            EXPECT_EQ(st.expansions, uint32_t(improving) + 1u);
        } else {
            EXPECT_EQ(best->id, improving + 1) << "walks on to the farthest";
        }
    }
}

TEST(nosalis_cover_links, wallsThroughCeilingsAreListedOnceRingsEndAndTheCapHolds) {
    // 0 a wall; 1 and 2 ceilings linked in a ring, both leading to wall 3; 4 ground; 5 a wall out of
    // reach; 6 a wall linked straight from 0 and through the ceilings too.
    crawler_level level(
        {{0, 0, 0}, {1, 2, 0, 2}, {2, 2, 0, 2}, {3, 0, 0}, {1, 0, 1, 1}, {40, 0, 0}, {0, 0, 2}},
        {{0, 1}, {0, 4}, {0, 5}, {0, 6}, {1, 2}, {2, 1}, {1, 3}, {2, 3}, {2, 6}});
    u_vector<uint16_t> walls;
    // The reach is a squared distance: 100 means 10 m, and wall 5 at 40 m gives 1600. Direct links
    // come first and list 6; walls behind ceilings follow, so 3 comes later, and finding it again
    // through ceiling 2 adds nothing.
    nosalis_collect_links(level.covers, level.at(0), {0, 0, 0}, 100.0f, walls);
    std::vector<uint16_t> got(walls.begin(), walls.end());
    EXPECT_EQ(got, (std::vector<uint16_t>{6, 3})) << "by the links' order, each wall once";

    std::vector<spot> spots{{0, 0, 0}};
    std::vector<hop> hops;
    for (uint16_t i = 1; i <= 250; ++i) {
        spots.push_back({float(i % 10), 0.0f, float(i / 10)});
        hops.push_back({0, i});
    }
    crawler_level fan(spots, hops);
    struct row {
        uint32_t already, cap;
        uint32_t after;
    } rows[] = {{0, 200, 200}, {200, 200, 200}, {0, 20, 20}};
    for (const row& r : rows) {
        u_vector<uint16_t> list;
        // Entries already in the list count toward the cap, so 200 of 200 leaves no room. Ids from
        // 1000 up do not collide with the fan's 0 to 250.
        for (uint32_t i = 0; i < r.already; ++i)
            list.push_back(uint16_t(1000 + i));
        nosalis_collect_links(fan.covers, fan.at(0), {0, 0, 0}, 1e6f, list, r.cap);
        EXPECT_EQ(list.size(), r.after) << r.already << " listed, cap " << r.cap;
    }
}
