// Combat cover scoring: octants and openness, the firing-position term, range, facing and move
// terms, and the use test with its reachability cache.
#include <gtest/gtest.h>

#include <vector>

#include "ai/tasks/human/combat_cover_evaluator.h"

namespace combat_cover_evaluator_test {

namespace T = combat_cover_terms;

TEST(CombatCoverEvaluator, Octants) {
    struct row {
        float x, z;
        uint8_t k;
    } rows[] = {{0, 1, 0},   {1, 0, 1},  {1, -1, 2},    {0.2f, -1, 3}, {0, -1, 4},
                {-1, -1, 5}, {-1, 0, 6}, {-0.2f, 1, 7}, {1, 1, 1}};
    for (const row& c : rows)
        EXPECT_EQ(T::octant_of(c.x, c.z), c.k) << c.x << "," << c.z;
    // Reference octant 0 in byte b: its own octant reads a's high nibble, the next a's low one,
    // the one before (7) b's low nibble.
    EXPECT_FLOAT_EQ(T::openness(0, 0xF0, 0x05), 1.0f);
    EXPECT_FLOAT_EQ(T::openness(1, 0x03, 0x05), 3.0f / 15.0f);
    EXPECT_FLOAT_EQ(T::openness(7, 0x00, 0x05), 5.0f / 15.0f);
    EXPECT_FLOAT_EQ(T::openness(4, 0xFF, 0x0F), 0.0f);
    EXPECT_FLOAT_EQ(T::openness(0, 0x0A, 0x70), 10.0f / 15.0f) << "octant 7's next is 0";
}

TEST(CombatCoverEvaluator, FiringPositionTerm) {
    combat_cover_scoring s;
    s.closed = 2;
    s.closed_eff = 100;
    s.no_line = 2;
    s.eff_min = 50;
    s.eff_max = 60;
    const float enemy[3] = {0, 0, 10}, u[3] = {0, 0, 1};
    // Closed (openness 0) with a line of fire: -2; closed without one: -4.
    T::firing_position fp[6] = {};
    fp[0] = {{0, 0, 0}, 1, 0, 0, true};
    fp[1] = {{1, 0, 0}, 1, 0, 0, false};
    fp[2] = {{0.2f, 0, 9.9f}, 1, 0, 0, false}; // next to the enemy: nothing
    float out = 0;
    ASSERT_TRUE(T::firing_term(s, fp, 0x3, enemy, 10, u, 5, out));
    EXPECT_FLOAT_EQ(out, -3.0f);
    s.max_schema = 1;
    ASSERT_TRUE(T::firing_term(s, fp, 0x3, enemy, 10, u, 5, out));
    EXPECT_FLOAT_EQ(out, -2.0f);
    ASSERT_TRUE(T::firing_term(s, fp, 0x4, enemy, 10, u, 5, out));
    EXPECT_FLOAT_EQ(out, 0.0f);
    // An enemy without a cell has no line of fire.
    ASSERT_TRUE(T::firing_term(s, fp, 0x1, enemy, 10, u, -1, out));
    EXPECT_FLOAT_EQ(out, -4.0f);
    EXPECT_FALSE(T::firing_term(s, fp, 0, enemy, 10, u, 5, out)) << "no firing position, no value";
    EXPECT_FALSE(T::firing_term(s, fp, 0xFFC0, enemy, 10, u, 5, out));
}

TEST(CombatCoverEvaluator, RangeFacingAndMoveTerms) {
    combat_cover_scoring s;
    s.eff_near = 3, s.eff_far = 5, s.eff_per_m = 1, s.eff_min = 10, s.eff_max = 20;
    EXPECT_FLOAT_EQ(T::range_term(s, 5), -3);
    EXPECT_FLOAT_EQ(T::range_term(s, 15), 0);
    EXPECT_FLOAT_EQ(T::range_term(s, 22), -7);
    s.dir = 4, s.dir_cos = 0.5f;
    EXPECT_FLOAT_EQ(T::facing_term(s, 0.5f), 0) << "the border itself costs nothing";
    EXPECT_FLOAT_EQ(T::facing_term(s, 0.25f), -3);
    EXPECT_FLOAT_EQ(T::facing_term(s, -0.5f), -12);
    s.move_near = 1, s.move_far = 9, s.move_per_m = 2, s.move_min = 2, s.move_max = 6;
    EXPECT_FLOAT_EQ(T::move_term(s, 1), -1);
    EXPECT_FLOAT_EQ(T::move_term(s, 4), -4);
    EXPECT_FLOAT_EQ(T::move_term(s, 7), -9);
}

struct counting_paths final : region_reach {
    uint32_t asked = 0;
    bool answer = true;
    bool regions_connected(int32_t, int32_t) override {
        ++asked;
        return answer;
    }
};

TEST(CombatCoverEvaluator, UseTest) {
    cover_use_query base;
    base.object_alive = true;
    base.region = 3;
    base.self_region = 3;
    struct row {
        const char* what;
        void (*change)(cover_use_query&);
        bool expect;
        uint32_t asked;
    } rows[] = {
        {"own region, no query", [](cover_use_query&) {}, true, 0},
        {"dead object", [](cover_use_query& q) { q.object_alive = false; }, false, 0},
        {"another live owner", [](cover_use_query& q) { q.live_owner = true; }, false, 0},
        {"own lock", [](cover_use_query& q) { q.live_owner = true, q.locked_by_object = true; }, true, 0},
        {"before reuse", [](cover_use_query& q) { q.reuse_time = 5, q.now = 4; }, false, 0},
        {"groups refuse", [](cover_use_query& q) { q.groups_pass = false; }, false, 0},
        {"other region asks", [](cover_use_query& q) { q.region = 150; }, true, 1},
        {"negative region", [](cover_use_query& q) { q.region = -4; }, false, 0},
    };
    for (const row& c : rows) {
        cover_use_query q = base;
        c.change(q);
        counting_paths paths;
        std::vector<uint8_t> cache(100, 0);
        EXPECT_EQ(cover_usable(q, paths, &cache), c.expect) << c.what;
        EXPECT_EQ(paths.asked, c.asked) << c.what;
    }
    counting_paths paths;
    paths.answer = false;
    std::vector<uint8_t> cache;
    cover_use_query q = base;
    q.region = 7;
    EXPECT_FALSE(cover_usable(q, paths, &cache));
    EXPECT_FALSE(cover_usable(q, paths, &cache));
    EXPECT_EQ(paths.asked, 1u) << "the answer is cached";
    EXPECT_EQ(cache[7], 2);
    EXPECT_FALSE(cover_usable(q, paths, nullptr));
    EXPECT_EQ(paths.asked, 2u) << "without a cache every call asks";
}

} // namespace combat_cover_evaluator_test
