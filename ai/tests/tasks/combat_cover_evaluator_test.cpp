// Combat cover scoring: octants and openness, the firing-position term, range, facing and move
// terms, and the use test with its reachability cache.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <vector>

#include "ai/covers/cover_table.h"
#include "ai/covers/cover_types.h"
#include "ai/tasks/human/combat_cover_evaluator.h"
#include "core/archive/archive_stream.h"
#include "core/compression/half.h"
#include "testing/archive_bytes.h"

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

// One firing position of a combat cover, stored as the covers file keeps it.
void put_fire(combat_cover& cc, uint32_t i, float x, float z, int32_t cell, uint8_t a, uint8_t b) {
    const float p[3] = {x, 0.0f, z};
    std::memcpy(cc.fire[i], p, 12);
    std::memcpy(cc.fire[i] + 12, &cell, 4);
    cc.fire[i][32] = a;
    cc.fire[i][33] = b;
    cc.positions |= uint16_t(1u << i);
}

// A cover at the origin facing +z, the enemy 10 m ahead, the NPC standing in the cover: each row
// changes one thing and gives the whole score.
TEST(CombatCoverEvaluator, WholeScore) {
    combat_cover_scoring base;
    base.no_line = 2, base.no_line_eff = 3, base.closed = 4, base.closed_eff = 6;
    base.eff_min = 5, base.eff_max = 20, base.eff_near = 7, base.eff_far = 8, base.eff_per_m = 1;
    base.enemy_per_m = 0.1f, base.in_cover = 9, base.in_cover_dist = 2;
    base.dir = 1, base.dir_cos = 0.5f;
    base.move_near = 0.5f, base.move_min = 1, base.move_max = 30, base.move_per_m = 0.01f;
    base.not_ahead = 0.25f, base.walk = 11, base.walk_dot = 0.9f;
    struct row {
        const char* what;
        float enemy_x, enemy_z;
        uint8_t a; // byte A of the one firing position (reference octant 0)
        float expect;
    } rows[] = {
        // Open toward the enemy; no map, so no line of fire (-3 inside the range), -1 for 10 m to
        // the enemy, -0.5 for a walk under the move range, -0.25 for a cover not ahead.
        {"open, in range", 0, 10, 0xF0, -4.75f},
        {"closed toward the enemy", 0, 10, 0x00, -10.75f},
        {"half open", 0, 10, 0x80, -4.75f - 6.0f * (1.0f - 8.0f / 15.0f)},
        // 30 m: outside the range (its own penalties), -8 - 10 beyond it, -3 to the enemy.
        {"far", 0, 30, 0xF0, -2 - 3 - 18 - 0.5f - 0.25f},
        // 3 m: inside the enemy's cover distance? no (2 m); below the range: -7.
        {"near", 0, 3, 0xF0, -2 - 0.3f - 7 - 0.5f - 0.25f},
        {"enemy in the cover", 0, 1.5f, 0xF0, -2 - 0.15f - 9 - 7 - 0.5f - 0.25f},
        // The enemy behind: octant 4, closed (penalty 6), and facing away twice the scale.
        {"enemy behind", 0, -10, 0xF0, -3 - 6 - 1 - 4 - 0.5f - 0.25f},
    };
    for (const row& c : rows) {
        cover_record cover;
        cover.position = {0, 0, 0};
        cover.direction = normal16_pack(0.0f, 0.0f, 1.0f);
        combat_cover cc;
        put_fire(cc, 0, 0.0f, 0.5f, 7, c.a, 0x00);
        combat_cover_evaluator ev;
        ev.setup(weak_ref(), weak_ref(), vec3f{c.enemy_x, 0, c.enemy_z}, map_position{1, 2, 3}, nullptr,
                 nullptr);
        float out = 0;
        ASSERT_TRUE(ev.score_with(base, cover, cc, out)) << c.what;
        EXPECT_NEAR(out, c.expect, 1e-4f) << c.what;
    }
    // No firing position: no score, below any scored cover.
    cover_record cover;
    combat_cover empty;
    combat_cover_evaluator ev;
    float out = 0;
    EXPECT_FALSE(ev.score_with(base, cover, empty, out));
    EXPECT_EQ(out, -FLT_MAX);
    // Without the game's behaviour types nothing scores.
    combat_cover cc;
    put_fire(cc, 0, 0.0f, 0.5f, 7, 0xF0, 0x00);
    set_combat_scoring_source(nullptr);
    uint32_t type = 0;
    EXPECT_FALSE(ev.score(cover, cc, &type, out));
}

TEST(CombatCoverEvaluator, SetupRoundTripsAndUnknownCoversLoadAsNone) {
    combat_cover_evaluator ev;
    const uint32_t allow[8] = {0, 5, 0, 0, 0, 0, 0, 0x80000000u}, forbid[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    ev.setup(weak_ref(), weak_ref(), vec3f{4, 1, -2}, map_position{4000, -2000, 17}, allow, forbid);
    const uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { ev.save(w); });
    ASSERT_FALSE(bytes.empty());
    combat_cover_evaluator back;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load(*r));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(back.enemy_point().x, 4.0f);
    EXPECT_EQ(back.enemy_point().z, -2.0f);
    EXPECT_EQ(back.self_region(), -1);
    EXPECT_EQ(back.self_cover(), combat_cover_evaluator::no_id);
    const std::vector<uint8_t> again =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { back.save(w); });
    EXPECT_EQ(again, bytes) << "what loads saves the same bytes";
    // A damaged record leaves the evaluator as it was.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
    ref_ptr<archive_stream> rc = test_support::archive_reader(cut);
    combat_cover_evaluator kept;
    kept.setup(weak_ref(), weak_ref(), vec3f{9, 0, 9}, map_position{}, nullptr, nullptr);
    EXPECT_FALSE(rc && kept.load(*rc));
    EXPECT_EQ(kept.enemy_point().x, 9.0f);
}

} // namespace combat_cover_evaluator_test
