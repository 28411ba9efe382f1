// Cover-choice rules and the multiplayer evaluators scoring hand-placed covers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_strategy.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/navigation/ai_npc.h"
#include "core/compression/half.h"
#include "core/refs/ref_counted.h"
#include "vs/blocks/cover_choice_blocks.h"

namespace {

// Stands in for the searcher, and in the chooser test for the target too. The cover, path and
// reach questions answer yes, so a refusal comes from the band, the cover's own fields or the
// score.
struct npc_at : ref_object, ai_npc {
    vec3f at{0.0f, 0.0f, 0.0f};
    vec3f face{0.0f, 0.0f, 1.0f};
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return true; }
    bool ai_reachable(const map_position&, const map_position&) const override { return true; }
    weak_ref ai_self() const override { return {}; }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return face; }
    uint32_t ai_clock_ms() const override { return 0; }
};

cover_record& cover_at(cover_record& c, float x, float z, float fx = 0.0f, float fz = 1.0f) {
    c.position = {x, 0.0f, z};
    c.direction = normal16_pack(fx, 0.0f, fz);
    return c;
}

// Scores one cover on its own. The distance is handed over as given, not worked out from the
// cover's position, so callers may pass a d that disagrees with where the cover stands.
bool score_of(cover_strategy& s, const cover_record& c, float d, float& score, bool* stop = nullptr,
              vec3f dir = {1.0f, 0.0f, 0.0f}) {
    bool st = false;
    // A rule may refuse a cover that does not beat the score coming in, as around_self does below,
    // so this starts at the lowest float.
    score = -FLT_MAX;
    const bool ok = s.evaluate(c, dir, d, score, st);
    if (stop) *stop = st;
    return ok;
}

} // namespace

TEST(cover_strategy, theBandTakesItsMinimumAndRefusesItsMaximum) {
    for (const char* name : {"nearest", "nearest back dir", "dirrandom", "hide", "random", "escape"}) {
        std::unique_ptr<cover_strategy> s = make_cover_strategy(name);
        ASSERT_TRUE(s) << name;
        npc_at npc;
        s->set_context(&npc, nullptr, vec4f{0.0f, 0.0f, -1.0f, 1.0f}, 2.0f, 6.0f, 0);
        cover_record c;
        cover_at(c, 4.0f, 0.0f);
        c.dist_in_dir = 0; // no protection: "hide" keeps the cover
        float score = 0.0f;
        // Only d changes between the two calls, and the band test is min <= d < max: 6 < 6 fails
        // and 2 <= 2 holds.
        EXPECT_FALSE(score_of(*s, c, 6.0f, score)) << name;
        EXPECT_TRUE(score_of(*s, c, 2.0f, score)) << name;
    }
    EXPECT_EQ(make_cover_strategy("nearplayer"), nullptr) << "only its block makes it";
}

TEST(cover_strategy, nearestWithoutAPointScoresDistanceAndPathOnly) {
    std::unique_ptr<cover_strategy> s = make_cover_strategy("nearest");
    npc_at npc;
    s->set_context(&npc, nullptr, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 10.0f, 0);
    cover_record c;
    cover_at(c, 1.0f, 0.0f);
    c.ground_cell = 3;
    float score = 0.0f;
    // With d = 5 in the band 0 to 10 the distance term is 5 / 10 = 0.5. At the midpoint it is 0.5
    // whichever end scores higher, so this number does not show the direction.
    ASSERT_TRUE(score_of(*s, c, 5.0f, score));
    EXPECT_FLOAT_EQ(score, 0.5f + 1.0f) << "half the band, the direct path; no x10 without a point";
    // A band of no width drops the distance term instead of dividing by zero.
    s->set_context(&npc, nullptr, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 5.0f, 5.0f, 0);
    EXPECT_FALSE(score_of(*s, c, 5.0f, score)) << "min <= d < max holds for no d";
}

// A script's chooser scores with its block's keys, not the rule's defaults: the cover 5 m off in
// the band 0-10 with a direct path, the enemy standing where the searcher does.
TEST(cover_strategy, aChooserScoresWithItsBlocksKeys) {
    struct row {
        const char* what;
        cover_strategy_kind kind;
        float dist, dir, third; // "nearest": dist, dir, path; the target rules: dist, dir, back
        bool made;
        float score;
    } rows[] = {
        {"nearest, its defaults", cover_strategy_kind::nearest, 1.0f, 1.0f, 1.0f, true, 0.5f + 1.0f},
        {"nearest, distance only, doubled", cover_strategy_kind::nearest, 2.0f, 0.0f, 0.0f, true, 1.0f},
        {"nearest, the path only", cover_strategy_kind::nearest, 0.0f, 0.0f, 3.0f, true, 3.0f},
        {"nearenemy, distance tripled", cover_strategy_kind::near_enemy, 3.0f, 0.0f, 0.0f, true, 1.5f},
        {"nearplayer, distance halved", cover_strategy_kind::near_player, 0.5f, 0.0f, 0.0f, true, 0.25f},
        {"a multiplayer rule", cover_strategy_kind::mp_far, 1.0f, 1.0f, 1.0f, false, 0.0f},
    };
    for (const row& r : rows) {
        cover_evaluator e(r.kind);
        // Both key sets are filled, so a row need not know which one its kind reads; third lands
        // in the path key or the back key.
        e.nearest.dist_coef = r.dist, e.nearest.dir_coef = r.dir, e.nearest.direct_path_coef = r.third;
        e.near_target.dist_coef = r.dist, e.near_target.dir_coef = r.dir, e.near_target.back_coef = r.third;
        std::unique_ptr<cover_strategy> s = make_cover_strategy(e);
        ASSERT_EQ(s != nullptr, r.made) << r.what;
        if (!s) continue;
        EXPECT_STREQ(s->name(), e.name()) << r.what;
        npc_at npc;
        // One NPC serves as searcher and target. The distance term is 0.5 before its key is
        // applied: 3.0 * 0.5 = 1.5 for the enemy row, 0.5 * 0.5 = 0.25 for the player row.
        s->set_context(&npc, &npc, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 10.0f, 0);
        cover_record c;
        cover_at(c, 5.0f, 0.0f);
        c.ground_cell = 3;
        float score = 0.0f;
        ASSERT_TRUE(score_of(*s, c, 5.0f, score)) << r.what;
        EXPECT_FLOAT_EQ(score, r.score) << r.what;
    }
    cover_evaluator hide(cover_strategy_kind::hide);
    std::unique_ptr<cover_strategy> h = make_cover_strategy(hide);
    ASSERT_TRUE(h);
    EXPECT_STREQ(h->name(), "hide");
}

TEST(cover_strategy, inradiusStopsInsideACoverAndHistoryNeverStopsOnItsIds) {
    std::unique_ptr<cover_strategy> s = make_cover_strategy("inradius");
    npc_at npc;
    s->set_context(&npc, nullptr, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 10.0f, 0);
    cover_record c;
    cover_at(c, 1.0f, 0.0f);
    // Radius 2 and the tolerance of 1 set below split the distances: 1 is inside and stops the
    // search, 2.5 is scored without stopping, and 3.1 is past 2 + 1 and refused.
    c.set_radius(2.0f);
    c.id = 7;
    float inside = 0.0f, outside = 0.0f;
    bool stop = false;
    ASSERT_TRUE(score_of(*s, c, 1.0f, inside, &stop));
    EXPECT_TRUE(stop);
    s->set_parameters(1.0f, 1.0f, 1.0f); // one metre of tolerance
    ASSERT_TRUE(score_of(*s, c, 2.5f, outside, &stop));
    EXPECT_FALSE(stop) << "beyond the radius the cover is only scored";
    EXPECT_FALSE(score_of(*s, c, 3.1f, outside)) << "beyond radius and tolerance";

    std::unique_ptr<cover_strategy> h = make_cover_strategy("inradius_historical");
    h->set_context(&npc, nullptr, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 10.0f, 0);
    // Ids 7, 8 and 9 are the remembered covers, 7 being the last one taken. At d = 1 the plain
    // rule stops on this cover, so a false stop here comes from the id match. For id 7 the score
    // also falls to a tenth.
    cover_strategy_set_history(*h, 1.0f, 1.0f, 0.0f, 7, 8, 9);
    float remembered = 0.0f;
    ASSERT_TRUE(score_of(*h, c, 1.0f, remembered, &stop));
    EXPECT_FALSE(stop) << "the last cover taken never ends the search";
    EXPECT_NEAR(remembered, inside * 0.1f, 1e-5f);
    for (const uint16_t id : {uint16_t(8), uint16_t(9)}) {
        c.id = id;
        ASSERT_TRUE(score_of(*h, c, 1.0f, remembered, &stop));
        EXPECT_FALSE(stop) << "remembered cover " << id << " never ends the search";
    }
}

TEST(cover_strategy, aroundSelfWithoutBackCoefTakesTheFirstInTheBand) {
    std::unique_ptr<cover_strategy> s = make_cover_strategy("around_self");
    npc_at npc;
    s->set_context(&npc, nullptr, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 10.0f, 1);
    cover_record a, b;
    cover_at(a, 3.0f, 0.0f);
    cover_at(b, 1.0f, 0.0f);
    a.pe_index = 0;
    b.pe_index = 0;
    // best is carried across the two calls instead of going through score_of. The first cover
    // raises it to 0; the second also scores 0 and loses the tie although it is nearer, so
    // evaluation order decides.
    float best = -FLT_MAX;
    bool stop = false;
    ASSERT_TRUE(s->evaluate(a, {1, 0, 0}, 3.0f, best, stop));
    EXPECT_FALSE(s->evaluate(b, {1, 0, 0}, 1.0f, best, stop)) << "0 is not above the first's 0";
    b.pe_index = 0xFFFF;
    // A fresh lowest score rules out the tie as the cause: this refusal comes from pe_index
    // 0xFFFF, which means no kit point.
    float fresh = -FLT_MAX;
    EXPECT_FALSE(s->evaluate(b, {1, 0, 0}, 1.0f, fresh, stop)) << "the flag asks for a kit point";
}

TEST(cover_strategy, randomScoresLieInZeroToOne) {
    std::unique_ptr<cover_strategy> s = make_cover_strategy("random");
    s->set_context(nullptr, nullptr, vec4f{0, 0, 0, 0}, 0.0f, 10.0f, 0);
    cover_record c;
    for (int i = 0; i < 200; ++i) {
        float score = 0.0f;
        ASSERT_TRUE(score_of(*s, c, 1.0f, score));
        ASSERT_GE(score, 0.0f);
        ASSERT_LE(score, 1.0f);
    }
}

TEST(cover_strategy, protectionBlendsTheTwoNearestDirections) {
    cover_record c;
    // Each byte is a distance in steps of 10 / 255 m, lowest byte first: 51 * 10 / 255 = 2 m.
    c.dist_in_dir = 51u | (102u << 8) | (153u << 16) | (204u << 24); // 2, 4, 6, 8 m toward +z, +x, -z, -x
    const float h = std::sqrt(0.5f);
    // A diagonal gives the mean of its two axes: (h, h) lies between +z and +x, (2 + 4) / 2 = 3.
    // (-h, h) pairs the last byte with the first, (8 + 2) / 2 = 5, so the directions close into a
    // ring.
    struct dir_case {
        float x, z, want;
    } cases[] = {{0, 1, 2}, {1, 0, 4}, {0, -1, 6}, {-1, 0, 8}, {h, h, 3}, {h, -h, 5}, {-h, h, 5}};
    for (const dir_case& d : cases)
        EXPECT_NEAR(cover_strategy::protection(c, d.x, d.z), d.want, 0.01f) << d.x << " " << d.z;
    c.dist_in_dir = 0x40404040u;
    for (const dir_case& d : cases)
        EXPECT_NEAR(cover_strategy::protection(c, d.x, d.z), 64.0f * 10.0f / 255.0f, 1e-4f);
}

TEST(mp_cover_evaluator, listsGroupsAndRules) {
    std::vector<vec4f> friends(33, vec4f{0.0f, 0.0f, 5.0f, 1.0f});
    std::unique_ptr<mp_cover_evaluator> far = make_mp_cover_evaluator("mp_far");
    far->set_mp_context(friends.data(), 33, nullptr, 0, nullptr);
    // One entry over the limit of 32 drops the whole list; it is not cut to the first 32.
    EXPECT_EQ(far->friend_count(), 0u) << "33 friends are dropped";
    far->set_mp_context(friends.data(), 32, nullptr, 0, nullptr);
    EXPECT_EQ(far->friend_count(), 32u);

    cover_record c;
    c.position = {0.0f, 0.0f, 0.0f};
    far->params.result_deviation = 0.0f;
    float score = 0.0f;
    ASSERT_TRUE(far->score(c, score));
    EXPECT_FLOAT_EQ(score, 0.5f * 10.0f) << "5 m of the 0-10 m band, exact without deviation";
    far->params.result_deviation = 1.0f;
    ASSERT_TRUE(far->score(c, score));
    EXPECT_GE(score, 5.0f);
    EXPECT_LE(score, 6.0f);

    std::unique_ptr<mp_cover_evaluator> dm = make_mp_cover_evaluator("mp_dm");
    const vec4f enemy{0.0f, 0.0f, 9.0f, 1.0f};
    dm->set_mp_context(nullptr, 0, &enemy, 1, nullptr);
    EXPECT_FALSE(dm->score(c, score)) << "an enemy nearer than min_enemy_dist (10 m)";

    std::unique_ptr<mp_cover_evaluator> eq = make_mp_cover_evaluator("mp_equidistant");
    eq->set_mp_context(friends.data(), 1, nullptr, 0, nullptr);
    EXPECT_FALSE(eq->score(c, score)) << "one friend and no enemy";
    // The friends stand 3 m off on opposite sides. Their distances do not differ, and a cover left
    // without a term is refused, not scored as 0.
    const vec4f two[2] = {{0.0f, 0.0f, 3.0f, 1.0f}, {0.0f, 0.0f, -3.0f, 1.0f}};
    eq->set_mp_context(two, 2, nullptr, 0, nullptr);
    EXPECT_FALSE(eq->score(c, score)) << "equal distances leave no term";

    cover_manager m;
    m.groups().push_back(str_shared("west"));
    m.groups().push_back(str_shared("east"));
    // set_mp_context turns this name into an index in the manager's group list, so it has to be
    // set before that call; "east" was added second and becomes 1.
    far->params.cover_group = str_shared("east");
    far->set_mp_context(friends.data(), 2, nullptr, 0, &m);
    EXPECT_EQ(far->group(), 1u);
    // A cover can carry two groups and one match is enough: group0 = 0 alone fails, then group1 =
    // 1 lets it pass.
    c.group0 = 0;
    EXPECT_FALSE(far->score(c, score)) << "a cover of another group";
    c.group1 = 1;
    EXPECT_TRUE(far->score(c, score));
}
