// The harpy's perch searches over small hand-made cover tables: refinding the perch she is at,
// her flight steps between covers and the walk over the move links toward a point.
#include "ai/monsters/harpy_perches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "core/compression/half.h"
#include "core/refs/object_links.h"
#include "core/refs/ref_counted.h"

namespace {

// Cover types of the tables: a perch, an area cover, a plain cover, a perch for another shape.
enum : uint8_t { perch = 0, area = 1, plain = 2, other_shape = 3 };

struct perch_row {
    vec3f at;
    uint8_t type = perch;
    vec3f facing{0.0f, 0.0f, 1.0f};
    float radius = 0.0f;
};

struct perch_table {
    cover_manager covers;
    explicit perch_table(const std::vector<perch_row>& specs,
                         const std::vector<std::pair<uint16_t, uint16_t>>& links = {}, uint32_t cost = 1) {
        EXPECT_TRUE(covers.reserve_covers(uint32_t(specs.size())));
        for (const perch_row& s : specs) {
            cover_record* c = covers.add_cover();
            c->position = s.at;
            c->cover_type = s.type;
            c->direction = normal16_pack(s.facing.x, s.facing.y, s.facing.z);
            c->set_radius(s.radius);
        }
        u_vector<cover_type>& t = covers.edit_types();
        const uint8_t kinds[] = {6, 12, 2, 6};
        const uint8_t shapes[] = {1, 1, 1, 2};
        for (int i = 0; i < 4; ++i) {
            cover_type ct;
            ct.kind = kinds[i];
            ct.shape = shapes[i];
            t.push_back(static_cast<cover_type&&>(ct));
        }
        for (const auto& [from, to] : links) {
            cover_link_record l;
            l.from.load_id(from);
            l.to.load_id(to);
            l.cost = cost;
            covers.move_links().push_back(static_cast<cover_link_record&&>(l));
        }
        covers.links_changed();
        cover_table_set(covers.record(0), covers.count());
    }
    ~perch_table() { covers.clear(); }
    cover_record* at(uint16_t i) { return covers.record(i); }
    int found(const harpy_perches::graph_query& q) {
        cover_record* c = harpy_perches::search_graph(covers, q).perch;
        return c ? int(c->id) : -1;
    }
};

int id_of(const cover_record* c) {
    return c ? int(c->id) : -1;
}

// ---- refinding the perch she is at -------------------------------------------------------------

struct refind_case {
    const char* what;
    std::vector<perch_row> perches;
    vec3f facing;
    int current, held, exclude;
    int expected;
    bool take_held = false;
};

class harpy_refind : public ::testing::TestWithParam<refind_case> {};

TEST_P(harpy_refind, takesTheNearestSuitablePerchWithinTwoMetres) {
    const refind_case& c = GetParam();
    perch_table level(c.perches);
    harpy_perches::refind_query q;
    q.position = {0.0f, 0.0f, 0.0f};
    q.facing = c.facing;
    q.shape = 1;
    q.current = c.current >= 0 ? level.at(uint16_t(c.current)) : nullptr;
    q.held = c.held >= 0 ? level.at(uint16_t(c.held)) : nullptr;
    q.exclude = c.exclude >= 0 ? uint16_t(c.exclude) : harpy_perches::no_index;
    const harpy_perches::refind_result r = harpy_perches::refind(level.covers, q);
    EXPECT_EQ(id_of(r.current), c.expected) << c.what;
    EXPECT_EQ(r.take_held, c.take_held) << c.what;
}

const vec3f ahead{0.0f, 0.0f, 1.0f}, aside{1.0f, 0.0f, 0.0f}, behind{0.0f, 0.0f, -1.0f};

INSTANTIATE_TEST_SUITE_P(
    cases, harpy_refind,
    ::testing::Values(
        refind_case{"2.0 m is within reach", {{{2.0f, 0.0f, 0.0f}}}, ahead, -1, -1, -1, 0},
        refind_case{"2.01 m is not", {{{2.01f, 0.0f, 0.0f}}}, ahead, -1, -1, -1, -1},
        refind_case{"within the box but past the sphere", {{{1.5f, 1.5f, 0.0f}}}, ahead, -1, -1, -1, -1},
        refind_case{"a current cover not excluded stays, however far",
                    {{{0.5f, 0.0f, 0.0f}}, {{9.0f, 0.0f, 0.0f}}},
                    ahead,
                    1,
                    -1,
                    -1,
                    1},
        refind_case{"another shape's perch is no perch of hers",
                    {{{0.5f, 0.0f, 0.0f}, other_shape}, {{1.5f, 0.0f, 0.0f}}},
                    ahead,
                    -1,
                    -1,
                    -1,
                    1},
        refind_case{"the excluded cover is skipped and no reference",
                    {{{0.5f, 0.0f, 0.0f}}, {{1.5f, 0.0f, 0.0f}, perch, behind}},
                    ahead,
                    0,
                    -1,
                    0,
                    1},
        refind_case{"nothing but the excluded one: none", {{{0.5f, 0.0f, 0.0f}}}, ahead, 0, -1, 0, -1},
        refind_case{"the held cover alone near is the one she is at",
                    {{{0.5f, 0.0f, 0.0f}}},
                    ahead,
                    -1,
                    0,
                    -1,
                    0,
                    true},
        refind_case{"the held cover past 2 m is not", {{{2.5f, 0.0f, 0.0f}}}, ahead, -1, 0, -1, -1},
        // The scan runs by the index key (x/2 + 2y + z). 1.0 m then 1.005 m: 1.010025 is not 0.01
        // below 1.0, so the facing decides.
        refind_case{"the farther one she faces wins",
                    {{{-1.0f, 0.0f, 0.0f}, perch, behind}, {{1.005f, 0.0f, 0.0f}, perch, ahead}},
                    ahead,
                    -1,
                    -1,
                    -1,
                    1},
        refind_case{"the nearer one she faces stays",
                    {{{-1.0f, 0.0f, 0.0f}, perch, ahead}, {{1.005f, 0.0f, 0.0f}, perch, behind}},
                    ahead,
                    -1,
                    -1,
                    -1,
                    0},
        refind_case{"clearly nearer wins whatever the facing",
                    {{{-1.5f, 0.0f, 0.0f}, perch, ahead}, {{1.0f, 0.0f, 0.0f}, perch, behind}},
                    ahead,
                    -1,
                    -1,
                    -1,
                    1},
        refind_case{"a facing above 0.99 ends the scan before a nearer one",
                    {{{-1.0f, 0.0f, 0.0f}, perch, aside},
                     {{0.0f, 0.0f, 1.1f}, perch, ahead},
                     {{0.0f, 0.6f, 0.0f}, perch, ahead}},
                    ahead,
                    -1,
                    -1,
                    -1,
                    1},
        refind_case{"without such a facing the nearer one wins",
                    {{{-1.0f, 0.0f, 0.0f}, perch, aside},
                     {{0.0f, 0.0f, 1.1f}, perch, {0.0f, 0.6f, 0.8f}},
                     {{0.0f, 0.6f, 0.0f}, perch, ahead}},
                    ahead,
                    -1,
                    -1,
                    -1,
                    2},
        refind_case{"the held cover as near and facing as well is taken back",
                    {{{1.0f, 0.0f, 0.0f}, perch, aside}, {{0.0f, 0.0f, 0.9f}, perch, ahead}},
                    ahead,
                    -1,
                    1,
                    -1,
                    1,
                    true},
        refind_case{"the held cover facing worse is not",
                    {{{1.0f, 0.0f, 0.0f}, perch, ahead}, {{0.0f, 0.0f, 0.9f}, perch, behind}},
                    ahead,
                    -1,
                    1,
                    -1,
                    0},
        refind_case{"the held cover farther than the found one is not",
                    {{{1.0f, 0.0f, 0.0f}, perch, aside}, {{0.0f, 0.0f, 1.5f}, perch, ahead}},
                    ahead,
                    -1,
                    1,
                    -1,
                    0}));

// ---- her flight steps --------------------------------------------------------------------------

struct step_case {
    const char* what;
    bool enemy;
    uint8_t from, to;
    bool expected;
};

class harpy_link_rule : public ::testing::TestWithParam<step_case> {};

TEST_P(harpy_link_rule, areaCoversPassOnlyWithTheirOccupantInside) {
    const step_case& c = GetParam();
    // Area covers of 3 m round x = 0 (her) and x = 20 (the enemy at 21), the same kinds at 50 and 70
    // with nobody inside.
    perch_table level({{{0.0f, 0.0f, 0.0f}, c.from, ahead, 3.0f},
                       {{20.0f, 0.0f, 0.0f}, c.to, ahead, 3.0f},
                       {{50.0f, 0.0f, 0.0f}, c.from, ahead, 3.0f},
                       {{70.0f, 0.0f, 0.0f}, c.to, ahead, 3.0f}});
    harpy_perches::link_view v;
    v.has_enemy = c.enemy;
    v.self = {0.5f, 0.0f, 0.0f};
    v.enemy = {21.0f, 0.0f, 0.0f};
    EXPECT_EQ(harpy_perches::link_allowed(level.covers, v, *level.at(0), *level.at(1)), c.expected) << c.what;
    if (c.enemy && (c.from == area || c.to == area)) {
        EXPECT_FALSE(harpy_perches::link_allowed(level.covers, v, *level.at(2), *level.at(3)))
            << c.what << ", with nobody inside";
    }
}

INSTANTIATE_TEST_SUITE_P(cases, harpy_link_rule,
                         ::testing::Values(step_case{"no enemy: two area covers", false, area, area, true},
                                           step_case{"perch to perch", true, perch, perch, true},
                                           step_case{"two area covers never", true, area, area, false},
                                           step_case{"into the enemy's area", true, perch, area, true},
                                           step_case{"out of her own area", true, area, perch, true},
                                           step_case{"an unknown type never", true, perch, 0xFF, false}));

// ---- the walk over the move links --------------------------------------------------------------

// The start at 100 m, plain covers on the way, a perch 9 m from the target at the origin after
// `hops` links, and past it one more link to a perch 1 m from the target.
struct chain_case {
    int hops;
    int expected; // the perch taken
};

class harpy_graph_search : public ::testing::TestWithParam<chain_case> {};

TEST_P(harpy_graph_search, settlesOnANearPerchOnlyPastThreeLinks) {
    const chain_case& c = GetParam();
    std::vector<perch_row> s;
    std::vector<std::pair<uint16_t, uint16_t>> links;
    s.push_back({{100.0f, 0.0f, 0.0f}, plain});
    for (int i = 1; i < c.hops; ++i)
        s.push_back({{100.0f - 10.0f * float(i), 0.0f, 0.0f}, plain});
    s.push_back({{9.0f, 0.0f, 0.0f}, perch});
    s.push_back({{1.0f, 0.0f, 0.0f}, perch});
    for (uint16_t i = 0; size_t(i) + 1 < s.size(); ++i)
        links.push_back({i, uint16_t(i + 1)});
    perch_table level(s, links);
    harpy_perches::graph_query q;
    q.start = 0;
    EXPECT_EQ(level.found(q), c.expected == 0 ? c.hops : c.hops + 1) << c.hops << " links";
}

INSTANTIATE_TEST_SUITE_P(cases, harpy_graph_search,
                         ::testing::Values(chain_case{3, 1}, chain_case{4, 0}, chain_case{5, 0}));

TEST(harpy_graph_search, aPerchFoundCloseByEndsTheWalkAHundredCoversLater) {
    // Start 0, a perch one link away (too close in cost to end the walk), then through it a chain
    // of 150 plain covers ending in a perch at the target.
    auto chain = [](uint8_t second) {
        std::vector<perch_row> s{{{50.0f, 0.0f, 0.0f}, plain}, {{60.0f, 0.0f, 0.0f}, second}};
        for (int i = 2; i < 152; ++i)
            s.push_back({{float(i), 50.0f, 0.0f}, plain});
        s.push_back({{0.0f, 0.0f, 0.0f}, perch});
        return s;
    };
    std::vector<std::pair<uint16_t, uint16_t>> links;
    for (uint16_t i = 1; i < 153; ++i)
        links.push_back({uint16_t(i - 1), i});
    perch_table level(chain(perch), links);
    harpy_perches::graph_query q;
    q.start = 0;
    const harpy_perches::graph_result r = harpy_perches::search_graph(level.covers, q);
    EXPECT_EQ(id_of(r.perch), 1);
    EXPECT_EQ(r.expansions, 2u + 100u) << "the start, the perch, then a hundred";

    // Without the early perch the walk goes all the way.
    perch_table far(chain(plain), links);
    EXPECT_EQ(far.found(q), 152);
}

TEST(harpy_graph_search, heldCoversUnusableLinksFiltersAndGroupsTurnItAside) {
    // A ten-perch ring round the target at 20 m: 0 the start, links both ways round it; 5 is the
    // perch nearest the target point at (0, 0, 20) past three links.
    std::vector<perch_row> s;
    std::vector<std::pair<uint16_t, uint16_t>> links;
    for (int i = 0; i < 10; ++i) {
        const float a = float(i) * 0.6283185f;
        s.push_back({{20.0f * std::sin(a), 0.0f, -20.0f * std::cos(a)}});
        links.push_back({uint16_t(i), uint16_t((i + 1) % 10)});
        links.push_back({uint16_t((i + 1) % 10), uint16_t(i)});
    }
    perch_table level(s, links);
    harpy_perches::graph_query q;
    q.start = 0;
    q.target = {0.0f, 0.0f, 20.0f};
    EXPECT_EQ(level.found(q), 5);
    // At the start the nearest perches come too soon in cost: a farther one four links out is
    // taken as the second best.
    q.target = {0.0f, 0.0f, -20.0f};
    const int second = level.found(q);
    EXPECT_TRUE(second == 4 || second == 6) << second;

    // Another's lock on 5 costs a thousand more; her own costs nothing.
    ref_ptr<ref_object> me(new ref_object), other(new ref_object);
    weak_ref mine, theirs;
    mine.set_object(me.get());
    theirs.set_object(other.get());
    q.target = {0.0f, 0.0f, 20.0f};
    q.entity = &mine;
    q.now = 100;
    ASSERT_TRUE(level.at(5)->lock_owner(theirs));
    EXPECT_GT(harpy_perches::search_graph(level.covers, q).cost, 1000.0f);
    ASSERT_TRUE(level.at(5)->unlock_owner(theirs, 0, 100));
    ASSERT_TRUE(level.at(5)->lock_owner(mine));
    EXPECT_EQ(harpy_perches::search_graph(level.covers, q).cost, 5.0f);
    EXPECT_EQ(level.found(q), 5);
    ASSERT_TRUE(level.at(5)->unlock_owner(mine, 0, 100));

    // Groups: only covers of group 1 may be used; 0..3 are, so the walk ends at 3.
    uint32_t allow[8] = {}, forbid[8] = {};
    allow[0] = 2u;
    for (int i = 0; i < 4; ++i)
        level.at(uint16_t(i))->group0 = 1;
    q.allow = allow, q.forbid = forbid;
    EXPECT_EQ(level.found(q), 3);

    // Unusable links are never followed.
    perch_table walled(s, links, 1000000);
    q.allow = q.forbid = nullptr;
    EXPECT_EQ(walled.found(q), -1);
}

TEST(harpy_graph_search, anAreaCoverIsEnteredOnlyWithTheEnemyInside) {
    // 0 -> 1 (an area cover of 2 m) -> 2 -> 3 -> 4, a perch at the target.
    perch_table level({{{0.0f, 0.0f, 40.0f}, plain},
                       {{0.0f, 0.0f, 30.0f}, area, ahead, 2.0f},
                       {{0.0f, 0.0f, 20.0f}, plain},
                       {{0.0f, 0.0f, 10.0f}, plain},
                       {{0.0f, 0.0f, 0.0f}, perch}},
                      {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
    harpy_perches::link_view v;
    v.has_enemy = true;
    v.self = {0.0f, 0.0f, 40.0f};
    v.enemy = {0.0f, 0.0f, 0.0f};
    harpy_perches::graph_query q;
    q.start = 0;
    q.links = &v;
    EXPECT_EQ(level.found(q), -1) << "the enemy is not in the area cover";
    v.has_enemy = false;
    EXPECT_EQ(level.found(q), 4);
}

} // namespace

// ---- her chase: the best perch round the enemy -------------------------------------------------

// She is at perch 0, her enemy at (10, 0, 0). 1 lies 4 m from him, 2 one link further 1 m from him;
// 3 as near, but no link leads there; 4 a plain cover beside him; 5 exactly 10 m from him, 6 just
// beyond; 7 a perch for another shape at his feet.
struct near_case {
    const char* what;
    int previous;
    bool one_taken; // 1 locked by another
    int expected;
};

class harpy_chase_perch : public ::testing::TestWithParam<near_case> {};

TEST_P(harpy_chase_perch, takesTheNearestReachablePerchBesideTheLastTwoWithinTenMetres) {
    const near_case& c = GetParam();
    perch_table level({{{0.0f, 0.0f, 0.0f}},
                       {{6.0f, 0.0f, 0.0f}},
                       {{9.0f, 0.0f, 0.0f}},
                       {{10.0f, 0.0f, 1.0f}},
                       {{10.0f, 0.0f, 0.0f}, plain},
                       {{10.0f, 0.0f, 10.0f}},
                       {{10.0f, 0.0f, -10.01f}},
                       {{10.0f, 0.0f, 0.5f}, other_shape}},
                      {{0, 1}, {1, 2}, {2, 4}, {0, 5}, {0, 6}, {0, 7}});
    ref_ptr<ref_object> me(new ref_object), other(new ref_object);
    weak_ref mine, theirs;
    mine.set_object(me.get());
    theirs.set_object(other.get());
    if (c.one_taken) {
        ASSERT_TRUE(level.at(1)->lock_owner(theirs));
    }
    harpy_perches::near_query q;
    q.point = {10.0f, 0.0f, 0.0f};
    q.start = 0;
    q.current = 0;
    q.previous = c.previous >= 0 ? uint16_t(c.previous) : harpy_perches::no_index;
    q.shape = 1;
    q.entity = &mine;
    q.now = 100;
    EXPECT_EQ(id_of(harpy_perches::best_near(level.covers, q)), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(cases, harpy_chase_perch,
                         ::testing::Values(near_case{"the nearest she can fly to", -1, false, 2},
                                           near_case{"the one she came from is no choice", 2, false, 1},
                                           near_case{"another's perch is passed over: exactly 10 m is within",
                                                     2, true, 5}));

TEST(harpy_chase_perch, aPerchIsReachedOnlyOverLinksHerRuleLetsHerTake) {
    // 0 -> 1 (an area cover round x = 5) -> 2, and 2 -> 0 back; 3 alone.
    perch_table level({{{0.0f, 0.0f, 0.0f}},
                       {{5.0f, 0.0f, 0.0f}, area, ahead, 2.0f},
                       {{10.0f, 0.0f, 0.0f}},
                       {{20.0f, 0.0f, 0.0f}}},
                      {{0, 1}, {1, 2}, {2, 0}});
    EXPECT_TRUE(harpy_perches::reachable(level.covers, 0, 2, nullptr)) << "no rule: every link";
    EXPECT_TRUE(harpy_perches::reachable(level.covers, 3, 3, nullptr)) << "a cover reaches itself";
    EXPECT_FALSE(harpy_perches::reachable(level.covers, 0, 3, nullptr));
    harpy_perches::link_view v;
    v.has_enemy = true;
    v.self = {0.0f, 0.0f, 0.0f};
    v.enemy = {30.0f, 0.0f, 0.0f};
    EXPECT_FALSE(harpy_perches::reachable(level.covers, 0, 2, &v)) << "the area without her enemy in it";
    v.enemy = {5.5f, 0.0f, 0.0f};
    EXPECT_FALSE(harpy_perches::reachable(level.covers, 0, 2, &v)) << "nor out of it without her inside";
    EXPECT_TRUE(harpy_perches::reachable(level.covers, 0, 1, &v));
    EXPECT_TRUE(harpy_perches::reachable(level.covers, 2, 1, &v)) << "round by 0";
}

// ---- her aimless flight over the perch links ---------------------------------------------------

namespace {

// The draws a walk takes, in turn, as fractions of the generator's range.
std::vector<float> g_draws;
size_t g_drawn = 0;
uint32_t next_draw() {
    const float u = g_drawn < g_draws.size() ? g_draws[g_drawn] : 0.99f;
    ++g_drawn;
    return uint32_t(u * 32767.0f);
}

// Perches 0 to 3 and a plain cover 4: 0 -> 4 (no perch: drawn for never), 0 -> 1, 0 -> 2, 1 -> 3,
// 2 -> 0, 3 -> 1.
struct walk_case {
    const char* what;
    int start, reached;
    uint32_t steps;
    std::vector<float> draws;
    int expected;
    size_t drawn;
};

class harpy_random_walk : public ::testing::TestWithParam<walk_case> {};

TEST_P(harpy_random_walk, hopsOverPerchLinksByTheDrawsUntilItComesBack) {
    const walk_case& c = GetParam();
    perch_table level({{{0.0f, 0.0f, 0.0f}},
                       {{5.0f, 0.0f, 0.0f}},
                       {{0.0f, 0.0f, 5.0f}},
                       {{10.0f, 0.0f, 0.0f}},
                       {{-5.0f, 0.0f, 0.0f}, plain}},
                      {{0, 4}, {0, 1}, {0, 2}, {1, 3}, {2, 0}, {3, 1}});
    g_draws = c.draws;
    g_drawn = 0;
    cover_record* reached = c.reached >= 0 ? level.at(uint16_t(c.reached)) : nullptr;
    EXPECT_EQ(id_of(harpy_perches::random_walk(level.covers, level.at(uint16_t(c.start)), reached, c.steps,
                                               next_draw)),
              c.expected)
        << c.what;
    EXPECT_EQ(g_drawn, c.drawn) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    cases, harpy_random_walk,
    ::testing::Values(
        walk_case{"the first perch linked, a later one only below 0.43", 0, -1, 1, {0.5f, 0.5f}, 1, 2},
        walk_case{"a later perch drawn below 0.43", 0, -1, 1, {0.5f, 0.42f}, 2, 2},
        walk_case{"a draw below 0.12 ends the scan", 0, -1, 2, {0.1f, 0.2f}, 3, 2},
        walk_case{"back at its start the walk ends", 1, -1, 5, {}, 3, 2},
        walk_case{"the reached cover ends it where it began", 0, 1, 3, {}, 0, 2},
        walk_case{"no perch linked: nowhere", 4, -1, 3, {}, 4, 0}));

} // namespace
