// The human brain: its combat configuration (bounds and round trip), the combat-mode decision's
// choices and texts, and the cover search's states from queueing to the locked cover.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ai/brain/condition_set.h"
#include "ai/covers/cover_table.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "ai/tests/test_npc.h"
#include "core/archive/archive_io.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "core/threading/spin_lock.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

// Named: the unity batches join this file with other tests that have their own fixtures.
namespace human_brain_test {

using ai_test::ref_of;
using ai_test::thing;

struct soldier final : ai_test::test_npc {
    soldier() : test_npc("soldier") {}
    bool alive = true;
    bool ai_npc_alive() const override { return alive; }
    // Another character's brain, for the names a log line gives of a cover's holder.
    thing* other = nullptr;
    base_brain_unit* other_brain = nullptr;
    base_brain_unit* ai_brain_of(const weak_ref& o) const override {
        return other && o.cell() == ref_of(*other).cell() ? other_brain : nullptr;
    }
    uint32_t entered = 0;
    void ai_cover_entered() override { ++entered; }
    // Its own owner lock word, when a test gives it one.
    std::atomic<uint32_t>* lock_word = nullptr;
    std::atomic<uint32_t>* ai_owner_lock_of(const weak_ref& o) const override {
        return o.cell() == ref_of(const_cast<thing&>(self)).cell() ? lock_word : nullptr;
    }
    // The one entity with an id: the anchor a script names is kept by its id.
    thing post;
    uint16_t ai_entity_id(const weak_ref& o) const override {
        return o.cell() == ref_of(const_cast<thing&>(post)).cell() ? 1950 : 0xFFFF;
    }
};

class human_config : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, human_config,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

// A suppression time whose seconds as a float lie just below its millisecond keeps that
// millisecond through saves and loads; one longer than a float's seconds hold to the millisecond
// keeps what its first load gave.
TEST_P(human_config, theSuppressionTimeKeepsItsMillisecondThroughSaves) {
    for (uint32_t given : {195262u, 1u, 999u, 4294966u, 86400123u}) {
        human_brain_unit b;
        b.combat.suppress_fire_timeout = given;
        uint32_t ms = given;
        for (int round = 0; round < 3; ++round) {
            const std::vector<uint8_t> bytes =
                test_support::archive_bytes(GetParam(), [&](archive_stream& w) { b.save_config(w); });
            human_brain_unit back;
            ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
            ASSERT_TRUE(r && back.load_config(*r));
            if (round == 0 && given > 8000000u) ms = back.combat.suppress_fire_timeout;
            EXPECT_EQ(back.combat.suppress_fire_timeout, ms) << given << " after " << round + 1 << " saves";
            b.combat = back.combat;
        }
    }
}

// Written values come back key for key; the record's seconds are the brain's milliseconds.
TEST_P(human_config, theCombatConfigurationRoundTrips) {
    human_brain_unit b;
    human_combat_config& c = b.combat;
    c.flags = 0x0D;
    c.suppress_fire_timeout = 2500;
    c.close_distance = 4.5f;
    c.max_queue_interval = 1500;
    c.behaviour_type = 6;
    c.anchor = 17;
    c.radius = 2.5f;
    c.point_valid = true;
    c.point_dir = vec3f{0.0f, 0.0f, 1.0f};
    c.cc_flags = 3;
    c.common_max_dist = 12.0f;
    c.min_cover_weight = -2.0f;
    c.timeout_min = 4000;
    c.timeout_max = 8000;
    c.timeout_min_see = 100;
    c.timeout_max_see = 300;
    c.fire_enemy_min = 0.5f;
    c.fire_enemy_max = 1.5f;
    c.combat_type = 2;
    c.search_enabled = true;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { b.save_config(w); });
    human_brain_unit back;
    back.find_set_lock_state = 2;
    back.cover_find_failed = 99;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load_config(*r));
    EXPECT_EQ(r->bytes_left(0), 0u);
    const human_combat_config& o = back.combat;
    EXPECT_EQ(o.flags, 0x0D);
    EXPECT_EQ(o.suppress_fire_timeout, 2500u);
    EXPECT_EQ(o.close_distance, 4.5f);
    EXPECT_EQ(o.max_queue_interval, 1500u);
    EXPECT_EQ(o.behaviour_type, 6u);
    EXPECT_EQ(o.anchor, 17);
    EXPECT_EQ(o.radius, 2.5f);
    EXPECT_TRUE(o.point_valid);
    EXPECT_EQ(o.point_dir.z, 1.0f);
    EXPECT_EQ(o.cc_flags, 3);
    EXPECT_EQ(o.common_max_dist, 12.0f);
    EXPECT_EQ(o.min_cover_weight, -2.0f);
    EXPECT_EQ(o.timeout_min, 4000u);
    EXPECT_EQ(o.timeout_max, 8000u);
    EXPECT_EQ(o.timeout_min_see, 100u);
    EXPECT_EQ(o.timeout_max_see, 300u);
    EXPECT_EQ(o.fire_enemy_min, 0.5f);
    EXPECT_EQ(o.fire_enemy_max, 1.5f);
    EXPECT_EQ(o.combat_type, 2);
    EXPECT_TRUE(o.search_enabled);
    EXPECT_EQ(back.find_set_lock_state, 0) << "a load starts the cover search afresh";
    EXPECT_EQ(back.cover_find_failed, 0u);
}

// Ranges a draw divides by are held at least 1 ms (0.001) wide from 1 ms (0.001).
TEST_P(human_config, emptyRangesAreWidenedAtLoad) {
    struct row {
        uint32_t tmin, tmax;
        float fmin, fmax;
        uint32_t want_tmin, want_tmax;
        float want_fmin, want_fmax;
    } rows[] = {
        {0, 0, 0.0f, 0.0f, 1, 2, 0.001f, 0.002f},
        {500, 500, 1.0f, 0.5f, 500, 501, 1.0f, 1.001f},
        {500, 100, -3.0f, 2.0f, 500, 501, 0.001f, 2.0f},
        {7, 9, 0.25f, 0.75f, 7, 9, 0.25f, 0.75f},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0.5f, 0.5f, 0xFFFFFFFEu, 0xFFFFFFFFu, 0.5f, 0.501f},
    };
    for (const row& w : rows) {
        human_brain_unit b;
        b.combat.timeout_min = b.combat.timeout_min_see = w.tmin;
        b.combat.timeout_max = b.combat.timeout_max_see = w.tmax;
        b.combat.fire_enemy_min = w.fmin;
        b.combat.fire_enemy_max = w.fmax;
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(GetParam(), [&](archive_stream& a) { b.save_config(a); });
        human_brain_unit back;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && back.load_config(*r));
        EXPECT_EQ(back.combat.timeout_min, w.want_tmin) << w.tmin << "/" << w.tmax;
        EXPECT_EQ(back.combat.timeout_max, w.want_tmax) << w.tmin << "/" << w.tmax;
        EXPECT_EQ(back.combat.timeout_min_see, w.want_tmin) << "the seeing pair alike";
        EXPECT_EQ(back.combat.timeout_max_see, w.want_tmax) << "the seeing pair alike";
        EXPECT_FLOAT_EQ(back.combat.fire_enemy_min, w.want_fmin) << w.fmin << "/" << w.fmax;
        EXPECT_FLOAT_EQ(back.combat.fire_enemy_max, w.want_fmax) << w.fmin << "/" << w.fmax;
    }
}

// A record cut inside the brain's sections fails its load and leaves the brain's values.
TEST(human_config_cut, aCutRecordFailsAndKeepsTheConfiguration) {
    human_brain_unit b;
    b.combat.behaviour_type = 5;
    std::vector<uint8_t> bytes = test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                                             [&](archive_stream& w) { b.save_config(w); });
    ASSERT_GT(bytes.size(), 24u);
    bytes.resize(bytes.size() - 20);
    human_brain_unit back;
    back.combat.behaviour_type = 9;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    EXPECT_FALSE(back.load_config(*r));
    EXPECT_EQ(back.combat.behaviour_type, 9u);
}

// ---- the decision ---------------------------------------------------------------------------------

struct decision_row {
    const char* name;
    void (*set)(combat_mode_inputs&);
    const char* text;
    uint32_t bits;
    uint32_t interval;
    bool newly_static;
};

// A brain in danger with a locked enemy 10 m away and covers on, its common range 5 m.
combat_mode_inputs fighting() {
    combat_mode_inputs in;
    in.mental_state = 50;
    in.locked_enemy = true;
    in.cover_enabled = true;
    in.d2 = 100.0f;
    in.cover_min_dist = 2.0f;
    in.common_max_dist = 5.0f;
    return in;
}

TEST(combat_mode_decision, eachStateGivesItsModeAndText) {
    const decision_row rows[] = {
        {"not ready", [](combat_mode_inputs& i) { i.ready = false; }, "nothing", 0, 0, false},
        {"no enemy", [](combat_mode_inputs& i) { i.locked_enemy = false; }, "nothing: no enemy", 0, 0, false},
        {"static allowed, no enemy",
         [](combat_mode_inputs& i) {
             i.static_allowed = true;
             i.locked_enemy = false;
         },
         "nothing: no enemy", combat_bit_static, 0, false},
        {"lying wounded",
         [](combat_mode_inputs& i) {
             i.wounded_mode = true;
             i.wounded = 3;
         },
         "static: wounded", combat_bit_static | combat_bit_static_obligatory, 1000, true},
        {"lying wounded, static before",
         [](combat_mode_inputs& i) {
             i.wounded_mode = true;
             i.wounded = 5;
             i.static_before = true;
         },
         "static: wounded", combat_bit_static | combat_bit_static_obligatory, 1000, false},
        {"wounded, enemy close and seen",
         [](combat_mode_inputs& i) {
             i.wounded_mode = true;
             i.wounded = 1;
             i.enemy_close = i.see_enemy = true;
         },
         "static: wounded", combat_bit_static | combat_bit_static_obligatory, 1000, true},
        {"wounded entering cover, enemy close",
         [](combat_mode_inputs& i) {
             i.wounded_mode = true;
             i.wounded = 2;
             i.enemy_close = i.see_enemy = true;
         },
         "cover: wounded", combat_bit_cover, 0, false},
        {"wounded, enemy far",
         [](combat_mode_inputs& i) {
             i.wounded_mode = true;
             i.wounded = 1;
             i.see_enemy = true;
         },
         "cover: wounded", combat_bit_cover, 0, false},
        {"covers off", [](combat_mode_inputs& i) { i.cover_enabled = false; }, "common: cover disabled",
         combat_bit_common, 0, false},
        {"ambush block running", [](combat_mode_inputs& i) { i.ambush_block_passed = false; },
         "common: cover disabled", combat_bit_common, 0, false},
        {"common task's cover mode",
         [](combat_mode_inputs& i) {
             i.cover_enabled = false;
             i.cc_cover_mode = true;
         },
         "cover: common cover_mode", combat_bit_cover | combat_bit_cover_restricted, 0, false},
        {"cover script busy",
         [](combat_mode_inputs& i) { i.cover_before = i.cover_script_uninterruptible = true; },
         "cover: cannot interrupt current script", combat_bit_cover, 0, false},
        {"danger nearby", [](combat_mode_inputs& i) { i.danger_nearby = true; }, "common: danger's nearby",
         combat_bit_common, 1000, false},
        {"danger nearby while in cover",
         [](combat_mode_inputs& i) {
             i.danger_nearby = true;
             i.cover_before = true;
         },
         "cover: too far", combat_bit_cover, 0, false},
        {"invalid cover", [](combat_mode_inputs& i) { i.invalid_cover = true; }, "common: invalid cover",
         combat_bit_common, 0, false},
        {"too close", [](combat_mode_inputs& i) { i.d2 = 3.9f; }, "common: too close", combat_bit_common,
         1000, false},
        {"far", [](combat_mode_inputs&) {}, "cover: too far", combat_bit_cover, 0, false},
        {"far, search failed lately", [](combat_mode_inputs& i) { i.cover_find_failed_pending = true; },
         "nothing", combat_bit_common, 0, false},
        {"in range", [](combat_mode_inputs& i) { i.d2 = 16.0f; }, "nothing", combat_bit_common, 0, false},
        {"in range, in cover before",
         [](combat_mode_inputs& i) {
             i.d2 = 16.0f;
             i.cover_before = true;
         },
         "nothing", combat_bit_cover, 0, false},
        {"uber alert", [](combat_mode_inputs& i) { i.mental_state = 40; }, "cover: alert", combat_bit_cover,
         0, false},
        {"uber alert, threat of low alert",
         [](combat_mode_inputs& i) {
             i.mental_state = 40;
             i.threat_alert_level = 10;
         },
         "nothing: alert", 0, 0, false},
        {"forced cover alive, no enemy",
         [](combat_mode_inputs& i) {
             i.locked_enemy = false;
             i.forced_cover = i.forced_cover_alive = true;
         },
         "cover: alert", combat_bit_cover, 0, false},
    };
    for (const decision_row& row : rows) {
        combat_mode_inputs in = fighting();
        row.set(in);
        const combat_mode_result r = decide_combat_mode(in);
        EXPECT_STREQ(r.text, row.text) << row.name;
        EXPECT_EQ(r.bits, row.bits) << row.name;
        EXPECT_EQ(r.interval, row.interval) << row.name;
        EXPECT_EQ(r.newly_static, row.newly_static) << row.name;
    }
}

// ---- the cover search -----------------------------------------------------------------------------

struct cover_search : ::testing::Test {
    soldier npc;
    thing foe, rival;
    human_brain_unit brain;
    cover_record covers[2];
    void SetUp() override {
        for (uint16_t i = 0; i < 2; ++i)
            covers[i].id = i;
        cover_table_set(covers, 2);
        brain.attach(&npc);
    }
    void TearDown() override {
        brain.release_cover(0);
        cover_table_set(nullptr, 0);
    }
    int32_t step(const char*& reason) { return brain.find_set_lock_cover(false, true, reason); }
};

TEST_F(cover_search, withoutAThreatItFailsWithItsReason) {
    const char* reason = "";
    EXPECT_EQ(step(reason), 0);
    EXPECT_STREQ(reason, "no enemy || not in uber alert || no threat");
    EXPECT_EQ(brain.find_set_lock_state, 0);
    EXPECT_FALSE(brain.search_pending);
    // Without an enemy the senses' chosen threat stands for it (shots only heard), an unknown
    // place of it not; then a script's target.
    vec3f at{0.0f, 0.0f, 0.0f};
    weak_ref link;
    brain.threat_valid = true;
    brain.threat.obj = ref_of(rival);
    brain.threat.real = {2.0f, 0.0f, 3.0f};
    brain.threat.position_state = 2;
    EXPECT_TRUE(brain.describe_threat(at, &link));
    EXPECT_EQ(at.z, 3.0f);
    EXPECT_EQ(link.cell(), ref_of(rival).cell());
    brain.threat.real = unknown_position();
    EXPECT_FALSE(brain.describe_threat(at));
    brain.threat_valid = false;
    brain.target = ref_of(foe);
    brain.target_pos = {4.0f, 0.0f, 1.0f};
    EXPECT_TRUE(brain.describe_threat(at, &link));
    EXPECT_EQ(at.x, 4.0f);
    EXPECT_EQ(link.cell(), ref_of(foe).cell());
    EXPECT_EQ(step(reason), -1);
    EXPECT_EQ(brain.find_set_lock_state, 1);
}

// Queued once, polled while pending; a search that finds nothing without a cover blocks cover
// combat for ten seconds and the finish says so.
TEST_F(cover_search, anEmptySearchBlocksCoverModeAndTheFinishFindsNothing) {
    brain.enemy = ref_of(foe);
    const char* reason = "";
    EXPECT_EQ(step(reason), -1);
    EXPECT_EQ(brain.find_set_lock_state, 1);
    EXPECT_TRUE(brain.search_pending);
    EXPECT_FALSE(brain.queue_cover_search()) << "an NPC waiting already is not queued twice";
    EXPECT_EQ(step(reason), -1);
    EXPECT_STREQ(reason, "still processing");
    brain.cover_search_job(); // no map: nothing to find
    EXPECT_EQ(brain.find_set_lock_state, 0);
    EXPECT_EQ(brain.cover_find_failed, npc.now + 10000);
    EXPECT_EQ(brain.finish_find_set_lock_cover(reason), 0);
    EXPECT_STREQ(reason, "cannot find cover");
}

// A search that keeps the NPC's own cover finishes by locking it, held for the fixed 3 s outside
// danger and for a draw of the seeing range in danger; one another NPC holds cannot be locked.
TEST_F(cover_search, aKeptCoverIsLockedAndHeldForItsTimeout) {
    brain.enemy = ref_of(foe);
    brain.set_cover(&covers[0], 1.0f, 0);
    brain.find_set_lock_state = 1;
    brain.cover_search_job();
    EXPECT_EQ(brain.find_set_lock_state, 2);
    EXPECT_EQ(brain.cover_find_failed, 0u) << "finding the current cover is no failure";
    const char* reason = "";
    EXPECT_EQ(brain.finish_find_set_lock_cover(reason), 1);
    EXPECT_STREQ(reason, "OK");
    EXPECT_TRUE(brain.held_cover.holds());
    EXPECT_EQ(brain.cover_timeout, npc.now + 3000);
    EXPECT_EQ(step(reason), 1) << "a held cover needs no new one";

    constexpr uint32_t see = ai_precond_ids::precond_see_enemy;
    brain.mental_state = base_brain_unit::mental_danger;
    brain.preconds[see >> 5] |= 1u << (see & 31);
    brain.combat.timeout_min_see = 200;
    brain.combat.timeout_max_see = 260;
    for (int i = 0; i < 20; ++i) {
        brain.set_cover_timeout(npc.now);
        EXPECT_GE(brain.cover_timeout, npc.now + 200);
        EXPECT_LT(brain.cover_timeout, npc.now + 260);
    }
    npc.now = 0xFFFFFFF0u;
    brain.set_cover_timeout(npc.now);
    EXPECT_EQ(brain.cover_timeout, 0xFFFFFFFFu) << "saturated";

    brain.release_cover(0);
    covers[1].owner = ref_of(rival);
    brain.set_cover(&covers[1], 1.0f, 0);
    brain.find_set_lock_state = 2;
    EXPECT_EQ(brain.finish_find_set_lock_cover(reason), 0);
    EXPECT_STREQ(reason, "cannot lock cover");
}

// A search sent out because the held cover's time in it ran out brings a cover back: that cover
// stays until it is no longer usable, not thrown away for the time that sent the search out.
TEST_F(cover_search, aSettledSearchKeepsItsCoverPastTheOldTimeout) {
    brain.enemy = ref_of(foe);
    struct row {
        const char* name;
        bool usable;
        int32_t answer;
        bool kept;
    } rows[] = {{"usable, time in it passed", true, -1, true}, {"no longer usable", false, -1, false}};
    for (const row& r : rows) {
        brain.set_cover(&covers[0], -FLT_MAX, 0);
        brain.mem_flags |= human_brain_unit::mem_cover_timed;
        brain.cover_timeout = npc.now - 1;
        brain.find_set_lock_state = 2;
        npc.cover_ok = r.usable;
        const char* reason = "";
        EXPECT_EQ(brain.find_set_lock_cover(false, true, reason), r.answer) << r.name;
        EXPECT_EQ(brain.held_cover_record() != nullptr, r.kept) << r.name;
        EXPECT_EQ(brain.find_set_lock_state, r.kept ? 2 : 1) << r.name;
        brain.search_pending = brain.search_queued = false;
    }
    npc.cover_ok = true;
}

// A forced cover is held and locked at once; a lock refused names the holder (or nobody, for a cover
// still resting) and drops the forced cover; an empty one lets the forced cover it held go for 5 s.
TEST_F(cover_search, aForcedCoverIsHeldLockedOrDroppedWithItsLine) {
    thing rival_self;
    soldier rival_npc;
    rival_npc.name = "rival";
    human_brain_unit rival_brain;
    rival_brain.attach(&rival_npc);
    npc.other = &rival_self;
    npc.other_brain = &rival_brain;
    struct row {
        const char* name;
        void (*prepare)(cover_record&, thing&, uint32_t now);
        const char* line; // null: held and locked
    };
    const row rows[] = {
        {"free", [](cover_record&, thing&, uint32_t) {}, nullptr},
        {"resting", [](cover_record& c, thing&, uint32_t now) { c.next_lock = now + 1000; },
         "!G [soldier] cannot lock force cover [?] - locked by [noone]"},
        {"held by another", [](cover_record& c, thing& t, uint32_t) { c.owner = ref_of(t); },
         "!G [soldier] cannot lock force cover [?] - locked by [rival]"},
    };
    for (const row& r : rows) {
        test_support::log_recorder log;
        covers[1].owner.reset();
        covers[1].next_lock = 0;
        r.prepare(covers[1], rival_self, npc.now);
        ucover_link link;
        cover_link_bind(link, &covers[1]);
        brain.set_force_cover(link, delegate{});
        if (!r.line) {
            EXPECT_TRUE(brain.held_cover.holds()) << r.name;
            EXPECT_EQ(brain.forced_cover.id, 1) << r.name;
            EXPECT_EQ(brain.held_cover_record(), &covers[1]) << r.name;
        } else {
            EXPECT_TRUE(log.has_line(r.line)) << r.name;
            EXPECT_EQ(brain.forced_cover.id, link_no_id) << r.name;
            EXPECT_FALSE(brain.held_cover.holds()) << r.name;
        }
        brain.release_cover(0);
        brain.forced_cover.reset();
    }

    ucover_link link;
    cover_link_bind(link, &covers[0]);
    brain.set_force_cover(link, delegate{});
    ASSERT_TRUE(brain.held_cover.holds());
    brain.set_force_cover(ucover_link{}, delegate{});
    EXPECT_EQ(brain.held_cover_record(), nullptr);
    EXPECT_EQ(covers[0].next_lock, npc.now + 5000) << "the forced cover rests 5 s once let go";
}

// The held cover's score is weighed against the threat as the search weighs it: it drops when it
// fell by more than "weight_delta" or cannot be had, never for a cover held without a score.
TEST_F(cover_search, theHeldCoversScoreDropsByMoreThanItsDelta) {
    covers[0].position = {3.0f, 0.0f, 0.0f};
    brain.enemy = ref_of(foe);
    brain.enemy_pos = {10.0f, 0.0f, 0.0f};
    float now_score = 0.0f;
    ASSERT_TRUE(brain.score_cover_now(covers[0], now_score));
    struct row {
        const char* name;
        float stored, delta;
        bool enemy, usable, dropped;
    };
    const row rows[] = {
        {"no score", -FLT_MAX, 0.0f, true, true, false},
        {"same score", now_score, 0.0f, true, true, false},
        {"fell by more than the delta", now_score + 1.5f, 1.0f, true, true, true},
        {"fell within the delta", now_score + 1.5f, 2.0f, true, true, false},
        {"rose", now_score - 3.0f, 0.0f, true, true, false},
        {"no threat", now_score, 0.0f, false, true, true},
        {"no longer usable", now_score, 0.0f, true, false, true},
    };
    for (const row& r : rows) {
        brain.set_cover(&covers[0], r.stored, 0);
        brain.combat.weight_delta = r.delta;
        brain.enemy = r.enemy ? ref_of(foe) : weak_ref{};
        npc.cover_ok = r.usable;
        EXPECT_EQ(brain.cover_score_dropped(), r.dropped) << r.name;
    }
    npc.cover_ok = true;
    brain.enemy = ref_of(foe);
    // A dropped score lets the settled search's cover go so that the next search starts.
    brain.set_cover(&covers[0], now_score + 5.0f, 0);
    brain.find_set_lock_state = 2;
    const char* reason = "";
    EXPECT_EQ(brain.find_set_lock_cover(false, true, reason), -1);
    EXPECT_EQ(brain.held_cover_record(), nullptr);
    EXPECT_EQ(brain.find_set_lock_state, 1);
}

// A cover the search chose keeps its score while the NPC walks into it: it is weighed from where
// the choice was made, while one held another way is weighed from where the NPC stands.
TEST_F(cover_search, aChosenCoverIsWeighedFromWhereItWasChosen) {
    covers[0].position = {3.0f, 0.0f, 0.0f};
    brain.enemy = ref_of(foe);
    brain.enemy_pos = {10.0f, 0.0f, 0.0f};
    brain.combat.weight_delta = 0.1f;
    float far_score = 0.0f, near_score = 0.0f;
    ASSERT_TRUE(brain.score_cover_now(covers[0], vec3f{0.0f, 0.0f, 0.0f}, far_score));
    ASSERT_TRUE(brain.score_cover_now(covers[0], vec3f{2.9f, 0.0f, 0.0f}, near_score));
    ASSERT_GT(far_score - near_score, 0.1f) << "the fixture must make the walk cost more than the delta";
    struct row {
        const char* name;
        bool chosen; // by the search; else set with the chosen score from elsewhere
        bool dropped;
    };
    const row rows[] = {{"chosen by the search", true, false}, {"set by a script", false, true}};
    for (const row& r : rows) {
        npc.at = {0.0f, 0.0f, 0.0f};
        if (r.chosen)
            brain.take_found_cover(covers[0]);
        else
            brain.set_cover(&covers[0], far_score + 0.01f, 0);
        EXPECT_EQ(brain.held_cover_record(), &covers[0]) << r.name;
        EXPECT_FALSE(brain.cover_score_dropped()) << r.name << ": where it was chosen";
        npc.at = {2.9f, 0.0f, 0.0f};
        EXPECT_EQ(brain.cover_score_dropped(), r.dropped) << r.name << ": walked into it";
        brain.release_cover(0);
    }
}

void count_entry(void* counter) {
    ++*static_cast<int*>(counter);
}

// The cover parts: entering needs a cover in its datum (even a dead NPC is told so first), then
// a live NPC; finding and locking fails with the search's reason or finishes once the search ran;
// entering the cover keeps it for its time and runs the forced cover's callback once.
TEST_F(cover_search, theCoverPartsSettleWithTheirReasons) {
    struct row {
        const char* name;
        bool alive, cover_datum;
        uint8_t status;
        const char* reason;
    };
    const row rows[] = {
        {"no cover, dead", false, false, ai_task::failed, "can't set cover"},
        {"no cover", true, false, ai_task::failed, "can't set cover"},
        {"dead", false, true, ai_task::failed, "dead :("},
        {"alive", true, true, ai_task::done, ""},
    };
    for (const row& r : rows) {
        npc.alive = r.alive;
        brain.mem_flags = 0;
        ai_task task;
        ai_part p;
        p.part = ai_part_ids::part_enter_cover;
        if (r.cover_datum) {
            weak_ref c;
            c.assign(covers[0].get_weak_link());
            p.data[0].assign_link(c, vs_value::type_entity_other);
        } else {
            p.data[0].set_u32(0);
        }
        EXPECT_TRUE(brain.part_start(task, p)) << r.name;
        EXPECT_EQ(task.status(), r.status) << r.name;
        if (r.status == ai_task::failed) {
            EXPECT_STREQ(task.last_failure(), r.reason) << r.name;
            EXPECT_EQ(brain.forced_cover.id, link_no_id) << r.name;
        } else {
            EXPECT_EQ(brain.forced_cover.id, 0) << r.name;
            EXPECT_EQ(brain.cover_task_.cover_id(), 0) << r.name;
            EXPECT_EQ(brain.mem_flags & 0xC0u, 0xC0u) << r.name;
        }
    }
    ai_task task;
    ai_part drop;
    drop.part = ai_part_ids::part_invalidate_hc_pose;
    brain.cover_task_.selected_pose = 2;
    EXPECT_TRUE(brain.part_start(task, drop));
    EXPECT_EQ(brain.cover_task_.selected_pose, cover_task::no_pose);

    // The held forced cover's time runs out under the entering part's flag: a new cover is needed.
    int entries_called = 0;
    brain.forced_cover_callback = delegate(&entries_called, function_address(&count_entry));
    brain.cover_entered();
    brain.cover_entered();
    EXPECT_EQ(entries_called, 1) << "the callback runs once";
    EXPECT_EQ(npc.entered, 2u);
    EXPECT_EQ(brain.cover_timeout, npc.now + 3000);
    EXPECT_FALSE(brain.new_cover_needed());
    npc.now += 3000;
    EXPECT_TRUE(brain.new_cover_needed());
    brain.set_force_cover(ucover_link{}, delegate{});

    ai_part find;
    find.part = ai_part_ids::part_find_lock_combat_cover;
    ai_task t1;
    brain.enemy = weak_ref{};
    EXPECT_TRUE(brain.part_start(t1, find));
    EXPECT_STREQ(t1.last_failure(), "no enemy || not in uber alert || no threat");
    brain.enemy = ref_of(foe);
    brain.mem_flags = 0;
    ai_task t2;
    EXPECT_FALSE(brain.part_start(t2, find)) << "the search is queued";
    EXPECT_FALSE(brain.part_run(t2, find)) << "still processing";
    brain.cover_search_job(); // no map: nothing found
    EXPECT_TRUE(brain.part_run(t2, find));
    EXPECT_STREQ(t2.last_failure(), "cannot find cover");
    // A usable held cover needs no search: the part locks and commits it at its first run.
    brain.set_cover(&covers[1], 1.0f, 0);
    ai_task t3;
    EXPECT_FALSE(brain.part_start(t3, find));
    EXPECT_TRUE(brain.part_run(t3, find));
    EXPECT_EQ(t3.status(), ai_task::done);
    EXPECT_TRUE(brain.held_cover.holds());
    EXPECT_EQ(brain.cover_task_.cover_id(), 1);
}

} // namespace human_brain_test

namespace human_brain_test {

class human_state : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, human_state,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

struct state_case {
    const char* name;
    uint8_t find_state, wounded;
    int32_t steps;
    uint8_t want_find_state, want_wounded;
    int32_t want_steps;
};

// Times come back as time left on the loader's clock; a running search restarts, and states past
// their range read as 0.
TEST_P(human_state, theStateRoundTripsWithItsRanges) {
    const state_case rows[] = {
        {"settled", 2, 3, 2, 2, 3, 2},
        {"search running", 1, 6, 0, 0, 6, 0},
        {"out of range", 7, 9, -4, 0, 0, 0},
    };
    for (const state_case& row : rows) {
        soldier npc;
        human_brain_unit b;
        b.attach(&npc);
        b.cover_timeout = npc.now + 1500;
        b.check_time = 0;                  // not set: saved as 0, keeps the loader's
        b.cover_find_failed = npc.now - 5; // passed
        b.wounded_critical_activation = npc.now + 900;
        b.find_set_lock_state = row.find_state;
        b.wounded = row.wounded;
        b.step_based_motor = row.steps;
        ASSERT_TRUE(b.cover_invalids.push_back({12, 3}));
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(GetParam(), [&](archive_stream& w) { b.save_state(w); });

        soldier later;
        later.now = 90000;
        human_brain_unit back;
        back.attach(&later);
        back.check_time = 777;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && back.load_state(*r)) << row.name;
        EXPECT_EQ(r->bytes_left(0), 0u) << row.name;
        EXPECT_EQ(back.cover_timeout, later.now + 1500) << row.name;
        EXPECT_EQ(back.check_time, 777u) << row.name;
        EXPECT_EQ(back.cover_find_failed, 0u)
            << "a passed time saves as never, which keeps the field: " << row.name;
        EXPECT_EQ(back.wounded_critical_activation, later.now + 900) << row.name;
        EXPECT_EQ(back.find_set_lock_state, row.want_find_state) << row.name;
        EXPECT_EQ(back.wounded, row.want_wounded) << row.name;
        EXPECT_EQ(back.step_based_motor, row.want_steps) << row.name;
        ASSERT_EQ(back.cover_invalids.size(), 1u) << row.name;
        EXPECT_EQ(back.cover_invalids[0].entity, 12) << row.name;
        EXPECT_EQ(back.cover_invalids[0].block, 3) << row.name;
        EXPECT_EQ(back.forced_cover.id, link_no_id) << row.name;
    }
}

// A listener count the record cannot hold fails the load before anything is taken.
TEST(human_state_bad, aListenerCountPastTheRecordFailsAndKeepsTheBrain) {
    soldier npc;
    human_brain_unit b;
    b.attach(&npc);
    ASSERT_TRUE(b.cover_invalids.push_back({12, 3}));
    std::vector<uint8_t> bytes = test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                                             [&](archive_stream& w) { b.save_state(w); });
    // The count sits before its one entry, the forced cover, its callback and the tail: find the
    // u32 1 followed by the entry's ids.
    const uint8_t entry[8] = {1, 0, 0, 0, 12, 0, 3, 0};
    auto at = std::search(bytes.begin(), bytes.end(), entry, entry + 8);
    ASSERT_NE(at, bytes.end());
    for (uint32_t count : {70000u, 5000u}) {
        std::memcpy(&*at, &count, 4);
        human_brain_unit back;
        back.attach(&npc);
        back.wounded = 4;
        back.cover_timeout = 123;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r);
        EXPECT_FALSE(back.load_state(*r)) << count;
        EXPECT_EQ(back.wounded, 4) << count;
        EXPECT_EQ(back.cover_timeout, 123u) << count;
        EXPECT_TRUE(back.cover_invalids.empty()) << count;
    }
}

// A keyed save from before the cover search's evaluator was kept ends at the combat tasks: it loads
// whole, the evaluator unset.
TEST(human_state_bad, aSaveWithoutTheSearchEvaluatorLoadsWithItUnset) {
    soldier npc;
    human_brain_unit b;
    b.attach(&npc);
    ASSERT_TRUE(b.cover_invalids.push_back({12, 3}));
    std::vector<uint8_t> bytes =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                                    [&](archive_stream& w) { b.save_state(w); });
    const char key[] = "_object";
    auto at = std::find_end(bytes.begin(), bytes.end(), key, key + sizeof key);
    ASSERT_NE(at, bytes.end());
    bytes.erase(at, bytes.end());
    human_brain_unit back;
    back.attach(&npc);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    EXPECT_TRUE(back.load_state(*r));
    ASSERT_EQ(back.cover_invalids.size(), 1u);
    EXPECT_EQ(back.cover_invalids[0].entity, 12);
    EXPECT_FALSE(back.search_evaluator.is_valid());
}

} // namespace human_brain_test

namespace human_brain_test {

// A wound turns critical 900 ms plus a draw below the class's timeout less 900 later, the draw on
// the brain's own sequence; unwounding returns to 0 and a deeper state stays.
TEST(human_wounded, aWoundDrawsItsCriticalTimeOnTheBrainsSequence) {
    soldier npc;
    human_class_params params;
    params.wounded_critical_activation_timeout = 5000;
    human_brain_unit b;
    b.attach(&npc);
    b.set_human_params(&params);
    b.wounded_seed = 7;
    uint32_t expect_seed = 7;
    const uint32_t r = engine_random_step(expect_seed);
    b.set_wounded(true);
    EXPECT_EQ(b.wounded, 1);
    EXPECT_EQ(b.wounded_critical_activation, npc.now + 900 + r % 4100);
    b.wounded = 4;
    b.set_wounded(true);
    EXPECT_EQ(b.wounded, 4) << "already deeper";
    b.set_wounded(false);
    EXPECT_EQ(b.wounded, 0);
    params.wounded_critical_activation_timeout = 900;
    b.set_wounded(true);
    EXPECT_EQ(b.wounded_critical_activation, npc.now + 900) << "no range to draw from";
}

// A dying soldier: counts its deaths of wounds and keeps its animation's "wounded" value.
struct wounded_soldier final : ai_npc {
    uint32_t now = 50000, deaths = 0;
    float wounded_param = 0.0f;
    bool alive = true;
    thing self;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    bool ai_npc_alive() const override { return alive; }
    void ai_die_of_wounds() override { ++deaths; }
    bool ai_set_anim_param(const str_shared& n, float v) override {
        if (n == str_shared("wounded")) wounded_param = v;
        return true;
    }
    float ai_anim_param(const str_shared& n) const override {
        return n == str_shared("wounded") ? wounded_param : 0.0f;
    }
};

// Down (2 to 5), a passed wounded time kills; otherwise the "wounded" value follows the state in
// wounded mode and is 0 out of it.
TEST(human_wounded, aPassedWoundedTimeKillsAndTheValueFollowsTheState) {
    struct row {
        const char* name;
        uint8_t state;
        bool wounded_mode_flag, danger, alive;
        int32_t critical_from_now; // 0: not set
        uint32_t want_deaths;
        float want_param;
    } rows[] = {
        {"down, time passed", 3, true, false, true, -1, 1, 0.0f},
        {"down, time to come", 5, true, false, true, 100, 0, 0.0f},
        {"down, dead already", 2, true, false, false, -1, 0, 0.0f},
        {"wounded in danger", 1, true, true, true, -1, 0, 1.0f},
        {"wounded, mode off", 1, false, true, true, -1, 0, 0.0f},
        {"dying", 6, true, false, true, -1, 0, 6.0f},
    };
    for (const row& c : rows) {
        wounded_soldier npc;
        npc.alive = c.alive;
        human_brain_unit b;
        b.attach(&npc);
        b.wounded = c.state;
        if (c.wounded_mode_flag) b.combat.cc_flags |= human_combat_config::cc_wounded_mode;
        if (c.danger) b.mental_state = base_brain_unit::mental_danger;
        if (c.critical_from_now)
            b.wounded_critical_activation = uint32_t(int32_t(npc.now) + c.critical_from_now);
        b.update_wounded();
        EXPECT_EQ(npc.deaths, c.want_deaths) << c.name;
        EXPECT_FLOAT_EQ(npc.wounded_param, c.want_param) << c.name;
    }
}

// A soldier down whose time to die of its wounds has come, brought back first, is whole: it does
// not die of the old wound.
TEST(human_wounded, aRevivedSoldierDoesNotDieOfTheWoundItDiedOf) {
    wounded_soldier npc;
    human_brain_unit b;
    b.attach(&npc);
    b.combat.cc_flags |= human_combat_config::cc_wounded_mode;
    b.wounded = 5;
    b.wounded_critical_activation = npc.now - 1;
    b.wounded_idle_time = npc.now - 1;
    b.on_brain_revive();
    b.update_wounded();
    EXPECT_EQ(b.wounded, 0);
    EXPECT_EQ(npc.deaths, 0u);
    EXPECT_EQ(b.wounded_critical_activation, 0u);
    EXPECT_EQ(b.wounded_idle_time, 0u);
    b.wounded = 3;
    b.update_wounded();
    EXPECT_EQ(npc.deaths, 0u) << "a new fall starts no old clock";
}

// The tasks by priority; with no script, no hit and no path none but the idle one takes control.
TEST(human_tasks, theListKeepsItsPriorityAndOnlyTheIdleTaskTakesControlAtRest) {
    human_brain_unit b;
    const char* want[] = {
        "script", "flinch",        "script", "overpower",       "scary",         "melee_attack_task",
        "patrol", "lead",          "follow", "alert: approach", "alert: search", "static_combat",
        "cover",  "common_combat", "combat", "script",          "do_nothing"};
    ASSERT_EQ(b.tasks.size(), sizeof want / sizeof *want);
    for (uint32_t i = 0; i < b.tasks.size(); ++i)
        EXPECT_STREQ(b.tasks[i]->name(), want[i]) << i;
    soldier npc;
    b.attach(&npc);
    b.tasks.update(16, false, false);
    ASSERT_NE(b.tasks.current(), nullptr);
    EXPECT_STREQ(b.tasks.current()->name(), "do_nothing");
}

// Whatever the common carry-over drops, the combat-mode bits 43..47 are kept.
TEST(human_conditions, theCombatModeBitsAreCarriedOver) {
    human_brain_unit b;
    uint32_t current[5] = {}, next[5] = {};
    current[1] = 0xFFFFFFFFu;
    b.task_side.task_carry_conditions(current, next);
    for (uint32_t bit = 43; bit <= 47; ++bit)
        EXPECT_TRUE((next[bit >> 5] >> (bit & 31)) & 1u) << bit;
}

// A wound waits for the next flinch, and only where the combat has a wounded mode.
TEST(human_wounded, aWoundIsTakenWithTheNextFlinch) {
    human_brain_unit b;
    b.request_wounded_after_flinch();
    EXPECT_FALSE(b.flinch.next_wounded);
    b.combat.cc_flags |= human_combat_config::cc_wounded_mode;
    b.request_wounded_after_flinch();
    EXPECT_TRUE(b.flinch.next_wounded);
}

TEST(human_wounded, theDyingMotionFollowsTheStateAndItsTimers) {
    const uint32_t now = 10000;
    struct row {
        const char* name;
        uint8_t wounded;
        uint32_t down, critical, idle, near_enemy;
        const char* want;
    } rows[] = {
        {"down", 0, now + 1, 0, 0, 0, "die_ragdoll"},
        {"unhurt", 0, 0, 0, 0, 0, nullptr},
        {"wounded standing", 1, now, 0, 0, 0, nullptr},
        {"critical, lying", 5, 0, now, 0, 0, "die_wounded_lie_timeout"},
        {"idle passed, in cover", 3, 0, 0, now - 1, 0, "die_wounded_timeout"},
        {"enemy near, lying", 5, 0, now + 5, 0, now, "die_wounded_lie_near_enemy"},
        {"enemy near, in cover", 3, 0, 0, 0, now, "die_wounded_near_enemy"},
        {"going down in cover", 2, 0, now + 5, 0, 0, "die_ragdoll"},
        {"going down to lie", 4, 0, 0, 0, 0, "die_ragdoll"},
        {"lying", 5, 0, 0, 0, 0, "die_wounded_lie"},
        {"in cover", 3, 0, 0, 0, 0, "die_wounded"},
        {"dying", 6, 0, 0, 0, 0, "die_wounded"},
    };
    for (const row& w : rows) {
        human_brain_unit b;
        b.wounded = w.wounded;
        b.down_time = w.down;
        b.wounded_critical_activation = w.critical;
        b.wounded_idle_time = w.idle;
        b.wounded_near_enemy_time = w.near_enemy;
        const char* got = b.dying_motion(now);
        if (!w.want)
            EXPECT_EQ(got, nullptr) << w.name;
        else
            EXPECT_STREQ(got ? got : "(none)", w.want) << w.name;
    }
}

// Wounded mode needs the common-combat flag, and a plain wound counts only in danger.
TEST(human_wounded, woundedModeNeedsItsFlagAndDangerWhileOnlyWounded) {
    struct row {
        uint8_t wounded, cc_flags, mental;
        bool want;
    } rows[] = {{0, 2, 50, false}, {1, 2, 30, false}, {1, 2, 50, true}, {3, 2, 30, true}, {3, 1, 50, false}};
    for (const row& w : rows) {
        human_brain_unit b;
        b.wounded = w.wounded;
        b.combat.cc_flags = w.cc_flags;
        b.mental_state = w.mental;
        EXPECT_EQ(b.wounded_mode(), w.want)
            << int(w.wounded) << "/" << int(w.cc_flags) << "/" << int(w.mental);
    }
}

} // namespace human_brain_test

namespace human_brain_test {

// Wounded mode searches by 5; uber alert off the AI map by the configured type like any other
// state; a configured type of 0xFFFFFFFF fails the search with its reason.
TEST_F(cover_search, theSearchModeFollowsWoundsAndTheConfiguredType) {
    struct row {
        uint8_t wounded, mental;
        uint32_t behaviour, want;
    } rows[] = {{0, 50, 3, 3}, {3, 30, 3, 5}, {1, 50, 3, 5}, {1, 30, 3, 3}, {0, 40, 4, 4}};
    brain.combat.cc_flags = human_combat_config::cc_wounded_mode;
    brain.combat.search_enabled = true;
    for (const row& r : rows) {
        brain.wounded = r.wounded;
        brain.mental_state = r.mental;
        brain.combat.behaviour_type = r.behaviour;
        EXPECT_EQ(brain.cover_search_mode(), r.want) << int(r.wounded) << "/" << int(r.mental);
    }
    brain.wounded = 0;
    brain.combat.behaviour_type = 0xFFFFFFFFu;
    brain.enemy = ref_of(foe);
    const char* reason = "";
    EXPECT_EQ(step(reason), 0);
    EXPECT_STREQ(reason, "this->find_set_lock_cover failed");
    EXPECT_FALSE(brain.search_pending);
}

} // namespace human_brain_test

namespace human_brain_test {

TEST(human_uber_alert, theDeltaApproachesItsTargetAtThreeTenthsASecond) {
    constexpr uint32_t changed = ai_precond_ids::precond_cover_changed;
    human_brain_unit b;
    b.mental_state = base_brain_unit::mental_uber_alert;
    b.update_uber_alert_delta(1000);
    EXPECT_NEAR(b.uber_alert_delta, 0.3f, 1e-6f);
    b.update_uber_alert_delta(4000);
    EXPECT_EQ(b.uber_alert_delta, 1.0f) << "held at 1";
    b.preconds[changed >> 5] |= 1u << (changed & 31);
    b.update_uber_alert_delta(500);
    EXPECT_NEAR(b.uber_alert_delta, 0.85f, 1e-6f) << "a changed cover lets it fall";
    b.preconds[changed >> 5] = 0;
    b.mental_state = base_brain_unit::mental_danger;
    b.update_uber_alert_delta(10000);
    EXPECT_EQ(b.uber_alert_delta, 0.0f);
}

} // namespace human_brain_test

namespace human_brain_test {

// A soldier whose body keeps every animation value it is given and stands at a place of its own.
struct posed_soldier final : ai_npc {
    uint32_t now = 50000;
    vec3f at{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    thing self;
    std::vector<std::pair<std::string, float>> params;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    float ai_yaw() const override { return yaw; }
    uint32_t ai_clock_ms() const override { return now; }
    bool ai_set_anim_param(const str_shared& n, float v) override {
        for (auto& p : params)
            if (p.first == n.c_str()) return p.second = v, true;
        params.emplace_back(n.c_str(), v);
        return true;
    }
    float ai_anim_param(const str_shared& n) const override {
        for (const auto& p : params)
            if (p.first == n.c_str()) return p.second;
        return 0.0f;
    }
};

// The body's events walk the wounded states: down into cover and seated there only when wounded,
// down to lie, lying and dying from any state; going down starts the time to die lying, and lying
// down fires at once, which holds the idle time off.
TEST(human_wounded, theBodysEventsMoveTheWoundedState) {
    struct row {
        uint8_t from;
        const char* event;
        uint8_t want;
        bool critical_set, check_cleared, idle_cleared;
    } rows[] = {
        {0, "entering_cover", 0, false, false, false},
        {1, "entering_cover", 2, true, false, false},
        {0, "entering_cover_completed", 0, false, false, false},
        {2, "entering_cover_completed", 3, false, false, true},
        {0, "wounded_lie_start", 4, true, true, true},
        {1, "wounded_lie_start", 4, true, true, true},
        {4, "wounded_lie", 5, false, false, false},
        {5, "wounded_die", 6, false, false, false},
        {3, "exiting_cover", 3, false, false, false},
    };
    human_class_params params;
    params.wounded_lie_time = 5000;
    for (const row& r : rows) {
        posed_soldier npc;
        human_brain_unit b;
        b.attach(&npc);
        b.set_human_params(&params);
        b.wounded = r.from;
        b.check_time = b.wounded_critical_activation = b.wounded_idle_time = 7;
        b.on_movement_event(str_shared(r.event));
        const std::string what = std::to_string(r.from) + " " + r.event;
        EXPECT_EQ(b.wounded, r.want) << what;
        EXPECT_EQ(b.wounded_critical_activation, r.critical_set ? npc.now + 5000 : 7u) << what;
        EXPECT_EQ(b.check_time, r.check_cleared ? 0u : 7u) << what;
        EXPECT_EQ(b.wounded_idle_time, r.idle_cleared ? 0u : 7u) << what;
    }
    // The whole way from unhurt: a wound, into cover and seated; then laid down, lying, dying.
    posed_soldier npc;
    human_brain_unit b;
    b.attach(&npc);
    b.set_human_params(&params);
    std::string walked = std::to_string(b.wounded);
    b.set_wounded(true);
    walked += std::to_string(b.wounded);
    for (const char* e :
         {"entering_cover", "entering_cover_completed", "wounded_lie_start", "wounded_lie", "wounded_die"}) {
        b.on_movement_event(str_shared(e));
        walked += std::to_string(b.wounded);
    }
    EXPECT_EQ(walked, "0123456");
}

// "ready_to_fall" keeps the NPC down a minute: it dies as a ragdoll and counts as lying meanwhile.
TEST(human_wounded, readyToFallKeepsTheNpcDownAMinute) {
    posed_soldier npc;
    human_brain_unit b;
    b.attach(&npc);
    b.on_anim_event("ready_to_fall");
    EXPECT_EQ(b.down_time, npc.now + 60000);
    EXPECT_STREQ(b.dying_motion(npc.now + 59999), "die_ragdoll");
    EXPECT_EQ(b.dying_motion(npc.now + 60000), nullptr);
}

// The attach flags are the common ones with the human brain's; the "wait" value reads back as set.
TEST(human_tasks, attachFlagsAndTheWaitValue) {
    posed_soldier npc;
    human_brain_unit b;
    EXPECT_FALSE(b.waiting()) << "no body";
    b.attach(&npc);
    EXPECT_EQ(b.capabilities, 0x100u + 0xCC9u + 2u);
    b.set_wait(true);
    EXPECT_TRUE(b.waiting());
    EXPECT_EQ(npc.ai_anim_param(str_shared("wait")), 1.0f);
    b.set_wait(false);
    EXPECT_FALSE(b.waiting());
    // Detached, a forced cover and a search in flight are gone.
    b.forced_cover.load_id(3);
    b.find_set_lock_state = 2;
    b.search_pending = true;
    b.detach();
    EXPECT_EQ(b.forced_cover.id, link_no_id);
    EXPECT_EQ(b.find_set_lock_state, 0);
    EXPECT_FALSE(b.search_pending);
}

// The static-combat position check over the held place, the enemy and the point's direction.
TEST(static_position, returnTurnAndTheUsedPointFollowThePlaceAndTheEnemy) {
    constexpr float deg = 0.017453292f;
    auto dir = [](float degrees) {
        return vec3f{std::sin(degrees * 0.017453292f), 0.0f, std::cos(degrees * 0.017453292f)};
    };
    struct row {
        const char* name;
        bool hold, anchor, valid;
        float d2;
        bool enemy, holds;
        float enemy_d;
        vec3f point_dir;
        float yaw;
        bool want_return, want_turn, want_consumed;
    } rows[] = {
        {"not holding, no enemy", false, false, true, 100.0f, false, false, 0.0f, dir(90), 0.0f, false, false,
         true},
        {"holding nothing", true, false, false, 100.0f, false, false, 0.0f, dir(90), 0.0f, false, false,
         false},
        {"outside, no enemy", true, false, true, 26.0f, false, false, 0.0f, dir(0), 0.0f, true, false, false},
        {"outside, held by a near enemy", true, true, false, 26.0f, true, true, 5.0f, dir(0), 0.0f, false,
         false, false},
        {"outside, the holding enemy far", true, true, false, 26.0f, true, true, 9.0f, dir(0), 0.0f, true,
         false, false},
        {"outside, an enemy that holds not", true, true, true, 26.0f, true, false, 5.0f, dir(0), 0.0f, true,
         false, false},
        {"inside, 16 degrees off", true, false, true, 4.0f, false, false, 0.0f, dir(16), 0.0f, false, true,
         true},
        {"inside, 14 degrees off", true, false, true, 4.0f, false, false, 0.0f, dir(14), 0.0f, false, false,
         true},
        {"inside, across the half turn", true, false, true, 4.0f, false, false, 0.0f, dir(179), -179.0f * deg,
         false, false, true},
        {"inside, no direction", true, false, true, 4.0f, false, false, 0.0f, vec3f{0, 0, 0}, 2.0f, false,
         false, true},
        {"inside, held by the enemy", true, false, true, 4.0f, true, true, 3.0f, dir(90), 0.0f, false, false,
         false},
        {"inside, an enemy that holds not", true, false, true, 4.0f, true, false, 3.0f, dir(90), 0.0f, false,
         true, false},
    };
    for (const row& r : rows) {
        static_position_inputs in;
        in.hold_position = r.hold;
        in.has_anchor = r.anchor;
        in.point_valid = r.valid;
        in.d2 = r.d2;
        in.radius = 5.0f;
        in.enemy_dist = 8.0f;
        in.has_enemy = r.enemy;
        in.enemy_holds = r.holds;
        in.enemy_d = r.enemy_d;
        in.point_dir = r.point_dir;
        in.body_yaw = r.yaw;
        const static_position_result got = check_static_position(in);
        EXPECT_EQ(got.need_return, r.want_return) << r.name;
        EXPECT_EQ(got.need_turn, r.want_turn) << r.name;
        EXPECT_EQ(got.consume_point, r.want_consumed) << r.name;
    }
}

// On the brain: the conditions are raised afresh each check, a point reached without an enemy is
// used up, and then nothing more is held.
TEST(static_position, theBrainRaisesItsConditionsAndUsesUpThePoint) {
    constexpr uint32_t ret = ai_precond_ids::precond_combat_need_return,
                       turn = ai_precond_ids::precond_combat_need_turn;
    auto holds = [](const human_brain_unit& b, uint32_t n) {
        return ((b.preconds[n >> 5] >> (n & 31)) & 1u) != 0;
    };
    posed_soldier npc;
    human_brain_unit b;
    b.attach(&npc);
    b.combat.hold_position = true;
    b.combat.point_valid = true;
    b.combat.point_pos = vec3f{6.0f, 3.0f, 0.0f};
    b.combat.point_dir = vec3f{1.0f, 0.0f, 0.0f};
    b.combat.radius = 2.0f;
    b.preconds[turn >> 5] |= 1u << (turn & 31);
    b.static_position_check();
    EXPECT_TRUE(holds(b, ret)) << "6 m out";
    EXPECT_FALSE(holds(b, turn));
    EXPECT_TRUE(b.combat.point_valid);
    npc.at = vec3f{5.0f, 0.0f, 0.5f}; // the height plays no part
    b.static_position_check();
    EXPECT_FALSE(holds(b, ret));
    EXPECT_TRUE(holds(b, turn)) << "facing north, the point east";
    EXPECT_FALSE(b.combat.point_valid) << "reached without an enemy";
    b.static_position_check();
    EXPECT_FALSE(holds(b, ret) || holds(b, turn)) << "nothing held any more";
}

// The brain is the fixed post's and the cover fight's host: the post it holds is its configured
// one, taken where the NPC stands the first time the fight there starts, and its flags answer
// whether it may fight there without an enemy.
TEST(static_host, theBrainHoldsThePostWhereTheNpcStandsAndAnswersFromItsConfiguration) {
    posed_soldier npc;
    npc.at = vec3f{14.5f, 0.0f, -3.0f};
    npc.yaw = 1.5707964f;
    human_brain_unit b;
    b.attach(&npc);
    ASSERT_EQ(b.static_combat.host, &b.static_side);
    ASSERT_EQ(b.cover_combat.host, &b.cover_combat_side);
    b.combat.hold_position = true;
    b.static_combat.on_activate(nullptr);
    EXPECT_TRUE(b.combat.point_valid);
    EXPECT_EQ(b.combat.point_pos.x, 14.5f);
    EXPECT_EQ(b.combat.point_pos.z, -3.0f);
    EXPECT_NEAR(b.combat.point_dir.x, 1.0f, 1e-6f) << "facing +x at a yaw of 90 degrees";
    EXPECT_NEAR(b.static_combat.anchor_yaw(), 1.5707964f, 1e-6f);
    // Taken once: moved away, the NPC keeps the post it had.
    npc.at = vec3f{0.0f, 0.0f, 0.0f};
    b.static_combat.on_activate(nullptr);
    EXPECT_EQ(b.combat.point_pos.x, 14.5f);

    EXPECT_FALSE(b.static_side.static_no_enemy_allowed());
    b.combat.flags = human_combat_config::flag_static_option;
    EXPECT_TRUE(b.static_side.static_no_enemy_allowed());
    EXPECT_FALSE(b.static_side.static_anchor_object_live()) << "no anchor entity configured";
    EXPECT_FALSE(b.static_side.static_enemy_live());
    // Without a model the motion has no frames to time a reload by.
    EXPECT_FALSE(b.static_side.static_motion("reload").found);
    EXPECT_FALSE(b.cover_combat_side.cc_hold_before_run());
}

} // namespace human_brain_test

namespace human_brain_test {

// Listeners the writer could not place (an entity or block of -1) are dropped at load; the rest keep
// their order.
TEST(human_state_bad, unplacedListenersAreDroppedAtLoad) {
    soldier npc;
    human_brain_unit b;
    b.attach(&npc);
    for (human_brain_unit::cover_invalid_entry e :
         {human_brain_unit::cover_invalid_entry{12, 3}, human_brain_unit::cover_invalid_entry{0xFFFF, 2},
          human_brain_unit::cover_invalid_entry{5, 0xFFFF}, human_brain_unit::cover_invalid_entry{7, 1}})
        ASSERT_TRUE(b.cover_invalids.push_back(e));
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                                    [&](archive_stream& w) { b.save_state(w); });
    human_brain_unit back;
    back.attach(&npc);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load_state(*r));
    ASSERT_EQ(back.cover_invalids.size(), 2u);
    EXPECT_EQ(back.cover_invalids[0].entity, 12);
    EXPECT_EQ(back.cover_invalids[1].entity, 7);
    EXPECT_EQ(back.cover_invalids[1].block, 1);
}

} // namespace human_brain_test

namespace human_brain_test {

// A saved forced cover the loader's table has no longer binds nothing and saves again as none.
TEST_F(cover_search, aForcedCoverPastTheTableLoadsAsNone) {
    ucover_link link;
    link.load_id(1);
    ASSERT_TRUE(link.resolve());
    brain.forced_cover = link;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                                    [&](archive_stream& w) { brain.save_state(w); });
    cover_table_set(covers, 1);
    human_brain_unit back;
    back.attach(&npc);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load_state(*r));
    EXPECT_FALSE(back.forced_cover.resolve());
    EXPECT_EQ(back.forced_cover.saved_id(), link_no_id);
    brain.forced_cover.reset();
}

// The cover change runs under the NPC's own owner lock: taken once by this thread, left alone when
// the thread already holds it, and let go only by the call that took it.
TEST_F(cover_search, theCoverChangeTakesTheNpcsOwnLockOnce) {
    cover_task_host& host = brain.cover_task_side;
    EXPECT_FALSE(host.ct_lock_covers()) << "an NPC without a lock word has nothing to take";
    std::atomic<uint32_t> word{0};
    npc.lock_word = &word;
    const uint32_t me = plat::thread_current_id();
    ASSERT_TRUE(host.ct_lock_covers());
    EXPECT_EQ(word.load(), me);
    EXPECT_FALSE(host.ct_lock_covers()) << "this thread holds it already";
    host.ct_unlock_covers();
    EXPECT_EQ(word.load(), 0u);

    struct row {
        const char* what;
        uint32_t before;
    } rows[] = {{"free", 0}, {"held by this thread", me}};
    for (const row& r : rows) {
        word = r.before;
        ai_task task;
        ai_part enter;
        enter.part = ai_part_ids::part_enter_cover;
        weak_ref c;
        c.assign(covers[0].get_weak_link());
        enter.data[0].assign_link(c, vs_value::type_entity_other);
        ASSERT_TRUE(brain.part_start(task, enter)) << r.what;
        EXPECT_EQ(brain.cover_task_.cover_id(), 0) << r.what;
        EXPECT_EQ(word.load(), r.before) << r.what;
        brain.cover_task_.release_cover();
        EXPECT_EQ(word.load(), r.before) << r.what;
    }
    word = 0;
    npc.lock_word = nullptr;
}

// A fighter saved in its cover and loaded into a brain made afresh (as a level load makes them)
// stays there: the animation stands in the cover the task holds, so nothing reads as a changed
// cover and the cover scripts go on rather than leaving it.
TEST_F(cover_search, aFighterLoadedInCoverIntoAFreshBrainStaysInIt) {
    for (const uint8_t flags : {uint8_t(archive_stream::flag_unsized),
                                uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)}) {
        ai_task task;
        ai_part enter;
        enter.part = ai_part_ids::part_enter_cover;
        weak_ref c;
        c.assign(covers[1].get_weak_link());
        enter.data[0].assign_link(c, vs_value::type_entity_other);
        ASSERT_TRUE(brain.part_start(task, enter));
        ASSERT_EQ(brain.cover_task_.cover_id(), 1);
        ASSERT_EQ(brain.anim_cover, 1);
        brain.mem_flags = cover_task::mem_in_cover;
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(flags, [&](archive_stream& w) { brain.save_state(w); });

        human_brain_unit back;
        back.attach(&npc);
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && back.load_state(*r)) << int(flags);
        ASSERT_EQ(back.cover_task_.cover_id(), 1) << int(flags);
        EXPECT_EQ(back.anim_cover, back.cover_task_.cover_id()) << int(flags);
        back.cover_task_.pre_update(16);
        EXPECT_FALSE(condition_set::test(back.preconds, ai_precond_ids::precond_cover_changed)) << int(flags);
        EXPECT_NE(back.cover_task_.default_script_id(), ai_script_ids::scr_cover_exit_cover) << int(flags);
        back.release_cover(0);
        brain.cover_task_.release_cover();
    }
}

} // namespace human_brain_test

namespace human_brain_test {

// A soldier with a rifle: it records the fire orders, its reloads and refills, and holds the
// animation's "combat_action" value.
struct gunner final : ai_npc {
    uint32_t now = 50000;
    thing self;
    bool alive = true, reload_blocked = false;
    float combat_action = 0.0f;
    uint32_t begun = 0, finished = 0, recharged = 0;
    std::vector<fire_order> orders;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    bool ai_npc_alive() const override { return alive; }
    float ai_anim_param(const str_shared& n) const override {
        return n == str_shared("combat_action") ? combat_action : 0.0f;
    }
    bool ai_fire_order(const fire_order& o) override {
        orders.push_back(o);
        return true;
    }
    bool ai_recharge_order() override {
        ++recharged;
        return true;
    }
    void ai_reload_begin() override { ++begun; }
    void ai_reload_finish() override { ++finished; }
    bool ai_auto_reload_blocked() const override { return reload_blocked; }
};

void set_bit(uint32_t* w, uint32_t n) {
    w[n >> 5] |= 1u << (n & 31);
}
bool holds_bit(const uint32_t* w, uint32_t n) {
    return (w[n >> 5] >> (n & 31)) & 1u;
}

TEST(human_fire_queue, anUnsizedQueueTakesTheLyingCloseOrFarQueue) {
    human_class_params params;
    params.wounded_lie_min_queue_size = 1, params.wounded_lie_max_queue_size = 2;
    params.wounded_lie_min_queue_interval = 100, params.wounded_lie_max_queue_interval = 200;
    struct row {
        const char* what;
        uint8_t wounded;
        bool enemy;
        float enemy_dist;
        uint32_t given_min;
        uint8_t want_kind;
        uint32_t want[4];
    } rows[] = {
        {"lying", 2, true, 1.0f, 0, human_brain_unit::queue_lying, {1, 2, 100, 200}},
        {"wounded on its feet, close", 1, true, 3.9f, 0, human_brain_unit::queue_close, {2, 5, 300, 800}},
        {"at the close distance", 0, true, 4.0f, 0, human_brain_unit::queue_close, {2, 5, 300, 800}},
        {"beyond it", 0, true, 4.1f, 0, human_brain_unit::queue_far, {3, 6, 500, 1500}},
        {"no enemy", 0, false, 1.0f, 0, human_brain_unit::queue_far, {3, 6, 500, 1500}},
        {"sizes given", 4, true, 1.0f, 7, human_brain_unit::queue_given, {7, 9, 10, 20}},
    };
    thing foe;
    for (const row& r : rows) {
        gunner npc;
        human_brain_unit b;
        b.attach(&npc);
        b.set_human_params(&params);
        b.combat.close_distance = 4.0f;
        b.combat.close_min_queue_size = 2, b.combat.close_max_queue_size = 5;
        b.combat.close_min_queue_interval = 300, b.combat.close_max_queue_interval = 800;
        b.combat.min_queue_size = 3, b.combat.max_queue_size = 6;
        b.combat.min_queue_interval = 500, b.combat.max_queue_interval = 1500;
        b.wounded = r.wounded;
        if (r.enemy) b.enemy = ref_of(foe);
        b.enemy_pos = vec3f{0.0f, 0.0f, r.enemy_dist};
        EXPECT_TRUE(b.fire_weapon(true, r.given_min, r.given_min ? 9 : 0, 10, 20, 1)) << r.what;
        ASSERT_EQ(npc.orders.size(), 1u) << r.what;
        const ai_npc::fire_order& o = npc.orders[0];
        EXPECT_TRUE(o.start) << r.what;
        EXPECT_EQ(b.queue_kind, r.want_kind) << r.what;
        EXPECT_EQ(o.burst_min, r.want[0]) << r.what;
        EXPECT_EQ(o.burst_max, r.want[1]) << r.what;
        EXPECT_EQ(o.pause_min, r.want[2]) << r.what;
        EXPECT_EQ(o.pause_max, r.want[3]) << r.what;
        EXPECT_EQ(o.mode, 1u) << r.what;
        b.detach();
    }
}

TEST(human_fire_queue, firingWhileDownHoldsOffTheIdleTimeAndStoppingStartsIt) {
    human_class_params params;
    params.wounded_lie_idle_time = 2500;
    struct row {
        uint8_t wounded;
        bool start;
        uint32_t idle_before, want_idle_from_now; // 0: none; 1: kept as it was
    } rows[] = {
        {3, true, 70000, 0}, {5, false, 0, 2500}, {2, false, 60000, 1}, {1, false, 0, 0}, {6, false, 0, 0},
    };
    for (const row& r : rows) {
        gunner npc;
        human_brain_unit b;
        b.attach(&npc);
        b.set_human_params(&params);
        b.wounded = r.wounded;
        b.wounded_idle_time = r.idle_before;
        b.fire_weapon(r.start, 0, 0, 0, 0, 0);
        const uint32_t want = r.want_idle_from_now == 1   ? r.idle_before
                              : r.want_idle_from_now == 0 ? 0u
                                                          : npc.now + r.want_idle_from_now;
        EXPECT_EQ(b.wounded_idle_time, want)
            << "state " << int(r.wounded) << (r.start ? " firing" : " stopping");
        b.detach();
    }
}

// Going down in cover holds the fire of the lying queue; lying down opens it; other events and
// an unhurt NPC entering cover leave the queue alone.
TEST(human_fire_queue, goingDownHoldsTheLyingQueueAndLyingDownOpensIt) {
    human_class_params params;
    params.wounded_lie_min_queue_size = 1, params.wounded_lie_max_queue_size = 3;
    params.wounded_lie_min_queue_interval = 400, params.wounded_lie_max_queue_interval = 900;
    struct row {
        uint8_t from;
        const char* event;
        int fire; // -1 no order, 0 stop, 1 start
    } rows[] = {
        {1, "entering_cover", 0},    {0, "entering_cover", -1}, {0, "wounded_lie_start", 1},
        {2, "wounded_lie_start", 1}, {4, "wounded_lie", -1},    {2, "entering_cover_completed", -1},
    };
    for (const row& r : rows) {
        gunner npc;
        human_brain_unit b;
        b.attach(&npc);
        b.set_human_params(&params);
        b.wounded = r.from;
        b.on_movement_event(str_shared(r.event));
        const std::string what = std::to_string(r.from) + " " + r.event;
        if (r.fire < 0) {
            EXPECT_TRUE(npc.orders.empty()) << what;
        } else {
            ASSERT_EQ(npc.orders.size(), 1u) << what;
            const ai_npc::fire_order& o = npc.orders[0];
            EXPECT_EQ(o.start, r.fire == 1) << what;
            EXPECT_EQ(b.queue_kind, human_brain_unit::queue_lying) << what;
            EXPECT_EQ(o.burst_min, 1u) << what;
            EXPECT_EQ(o.burst_max, 3u) << what;
            EXPECT_EQ(o.pause_min, 400u) << what;
            EXPECT_EQ(o.pause_max, 900u) << what;
        }
        b.detach();
    }
}

// The cover's motions aim and fire on their marks while the cover task runs, and only then.
TEST(human_fire_queue, theCoverTasksMotionsAimAndEndTheQueueOnTheirMarks) {
    struct row {
        const char* event;
        bool cover_current;
        uint8_t want_look; // from a search target's look (3)
        bool want_stop;
    } rows[] = {
        {"aim_begin", true, 1, false}, {"aim_head", true, 2, false},   {"aim_end", true, 0, false},
        {"fire_end", true, 3, true},   {"fire_begin", true, 3, false}, {"aim_begin", false, 3, false},
        {"fire_end", false, 3, false},
    };
    for (const row& r : rows) {
        gunner npc;
        human_brain_unit b;
        b.attach(&npc);
        b.look_mode = 3;
        if (r.cover_current)
            for (uint32_t i = 0; i < b.tasks.size(); ++i)
                if (b.tasks[i] == &b.cover_task_) b.tasks.set_current_index(i);
        b.on_anim_event(r.event);
        const std::string what = std::string(r.event) + (r.cover_current ? " in cover" : " elsewhere");
        EXPECT_EQ(b.look_mode, r.want_look) << what;
        ASSERT_EQ(npc.orders.size(), r.want_stop ? 1u : 0u) << what;
        if (r.want_stop) {
            EXPECT_FALSE(npc.orders[0].start) << what;
        }
        b.detach();
    }
}

TEST(human_reload, aReloadRunsItsTimeThenFillsTheWeaponAndClearsTheAmmunitionConditions) {
    gunner npc;
    human_brain_unit b;
    b.attach(&npc);
    set_bit(b.preconds, ai_precond_ids::precond_no_ammo);
    set_bit(b.preconds, ai_precond_ids::precond_low_ammo);
    b.start_reload();
    EXPECT_TRUE(b.reloading);
    EXPECT_EQ(b.reload_end, npc.now + 3300);
    EXPECT_EQ(npc.begun, 1u);
    npc.now += 3299;
    b.update_reload();
    EXPECT_TRUE(b.reloading) << "a millisecond early";
    EXPECT_EQ(npc.recharged, 0u);
    npc.now += 1;
    b.update_reload();
    EXPECT_FALSE(b.reloading);
    EXPECT_EQ(b.reload_end, 0u);
    EXPECT_EQ(npc.recharged, 1u);
    EXPECT_EQ(npc.finished, 1u);
    EXPECT_FALSE(holds_bit(b.preconds, ai_precond_ids::precond_no_ammo));
    EXPECT_FALSE(holds_bit(b.preconds, ai_precond_ids::precond_low_ammo));
    // A script's reload request runs the same way and is answered at its end.
    b.request_reload();
    b.update_reload();
    EXPECT_TRUE(b.reloading);
    npc.now += 3300;
    b.update_reload();
    EXPECT_FALSE(b.reload_requested);
    EXPECT_EQ(npc.finished, 2u);
    // An empty magazine reloads by itself in danger, not while calmer.
    set_bit(b.preconds, ai_precond_ids::precond_no_ammo);
    b.mental_state = base_brain_unit::mental_alert;
    b.update_reload();
    EXPECT_FALSE(b.reloading) << "alert";
    b.mental_state = base_brain_unit::mental_danger;
    b.update_reload();
    EXPECT_TRUE(b.reloading) << "danger";
    b.detach();
}

TEST(human_reload, theAutomaticCheckReloadsAnEmptyOrUnseenLowMagazineAndStopsTheQueue) {
    struct row {
        const char* what;
        bool no_ammo, low_ammo, see_strict, blocked, automatic;
        float combat_action;
        bool want;
    } rows[] = {
        {"empty", true, false, false, false, true, 0.0f, true},
        {"low, enemy unseen", false, true, false, false, true, 0.0f, true},
        {"low, enemy in sight", false, true, true, false, true, 0.0f, false},
        {"empty, in sight", true, true, true, false, true, 0.0f, true},
        {"full", false, false, false, false, true, 0.0f, false},
        {"the NPC blocks it", true, false, false, true, true, 0.0f, false},
        {"not automatic", true, false, false, false, false, 0.0f, false},
        {"changing weapons (6)", true, false, false, false, true, 6.2f, false},
        {"changing back (7)", true, false, false, false, true, 6.8f, false},
        {"dodging (3)", true, false, false, false, true, 3.0f, true},
    };
    for (const row& r : rows) {
        gunner npc;
        npc.reload_blocked = r.blocked;
        npc.combat_action = r.combat_action;
        human_brain_unit b;
        b.attach(&npc);
        if (r.no_ammo) set_bit(b.preconds, ai_precond_ids::precond_no_ammo);
        if (r.low_ammo) set_bit(b.preconds, ai_precond_ids::precond_low_ammo);
        if (r.see_strict) set_bit(b.preconds, ai_precond_ids::precond_see_enemy_strict);
        EXPECT_EQ(b.reload_check(r.automatic), r.want) << r.what;
        EXPECT_EQ(b.reloading, r.want) << r.what;
        if (r.want) {
            ASSERT_EQ(npc.orders.size(), 1u) << r.what;
            EXPECT_FALSE(npc.orders[0].start) << r.what << ": the queue stops";
            EXPECT_FALSE(b.reload_check(true)) << r.what << ": a running reload is not restarted";
            EXPECT_EQ(b.reload_end, npc.now + 3300) << r.what;
        }
        b.detach();
    }
}

} // namespace human_brain_test

namespace human_brain_test {

// A soldier that counts the releases of its death animation and knows where the level's player is.
struct dying_soldier final : ai_npc, memory_world {
    uint32_t now = 50000, releases = 0;
    thing self, player;
    bool has_player = true;
    vec3f at{0.0f, 0.0f, 0.0f}, player_at{0.0f, 0.0f, 9.0f};
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    void ai_release_death_animation() override { ++releases; }
    const memory_world* ai_memory_world() const override { return this; }
    weak_ref level_player() const override {
        return has_player ? ref_of(const_cast<thing&>(player)) : weak_ref();
    }
    vec3f object_position(const weak_ref& o) const override {
        return o.cell() == ref_of(const_cast<thing&>(player)).cell() ? player_at : vec3f{0.0f, 0.0f, 0.0f};
    }
};

// Only a hit taken while dying lets the death animation go; seated in cover the NPC aims at
// whatever it faces.
TEST(human_wounded, aHitWhileDyingReleasesTheDeathAnimation) {
    struct row {
        uint8_t state;
        uint32_t want_releases;
        float want_facing_cos;
    } rows[] = {
        {0, 0, 0.8660254f}, {1, 0, 0.8660254f}, {3, 0, -0.5f}, {5, 0, 0.8660254f}, {6, 1, 0.8660254f},
    };
    for (const row& c : rows) {
        dying_soldier npc;
        human_brain_unit b;
        b.attach(&npc);
        b.wounded = c.state;
        ai_brain_unit::hit_info h;
        h.power = 5.0f;
        h.direction = vec3f{0.0f, -0.6f, 0.8f};
        b.on_brain_hit(h);
        EXPECT_EQ(npc.releases, c.want_releases) << "state " << unsigned(c.state);
        EXPECT_EQ(b.hit_count, 1u) << "the common handling runs in state " << unsigned(c.state);
        EXPECT_FLOAT_EQ(b.attack_facing_cos(), c.want_facing_cos) << "state " << unsigned(c.state);
    }
}

// How far off its facing a human fires: by its wounded state and the task it fights by, else
// eased from 30 degrees at 20 m to 60 at 5 m.
TEST(human_facing, theToleranceFollowsTheStateTheTaskAndTheDistance) {
    struct row {
        const char* what;
        uint8_t wounded;
        bool cover, common;
        float d, want;
    } rows[] = {
        {"seated in cover", 3, true, true, 10.0f, -0.5f},
        {"the cover task", 1, true, false, 30.0f, 0.5f},
        {"the open fight", 0, false, true, 30.0f, 0.70710677f},
        {"far", 0, false, false, 25.0f, 0.8660254f},
        {"at 20 m", 0, false, false, 20.0f, 0.8660254f},
        {"half way", 0, false, false, 12.5f, 0.6830127f},
        {"at 5 m", 0, false, false, 5.0f, 0.5f},
        {"closer", 0, false, false, 1.0f, 0.5f},
    };
    for (const row& r : rows)
        EXPECT_NEAR(human_brain_unit::facing_tolerance(r.wounded, r.cover, r.common, r.d), r.want, 1e-6f)
            << r.what;
}

// The decision measures from the locked enemy, else the target, else the level's player, else a
// point just past the closest range.
TEST(combat_mode_decision, theThreatPointFallsBackToThePlayer) {
    dying_soldier npc;
    npc.at = vec3f{1.0f, 0.0f, 1.0f};
    thing target;
    human_brain_unit b;
    b.attach(&npc);
    b.combat.cover_min_dist = 4.0f;
    b.enemy_pos = vec3f{5.0f, 0.0f, 0.0f};
    b.target_pos = vec3f{0.0f, 0.0f, 7.0f};
    auto same = [](const vec3f& a, const vec3f& e) { return a.x == e.x && a.y == e.y && a.z == e.z; };
    EXPECT_TRUE(same(b.combat_threat_point(true), b.enemy_pos));
    EXPECT_TRUE(same(b.combat_threat_point(false), npc.player_at)) << "no target: the player";
    b.target = ref_of(target);
    EXPECT_TRUE(same(b.combat_threat_point(false), b.target_pos));
    b.target = weak_ref();
    npc.has_player = false;
    EXPECT_TRUE(same(b.combat_threat_point(false), vec3f{5.001f, 0.0f, 1.0f})) << "nobody to measure from";
}

// While the cover or cover-combat task runs the gaze keeps its first rule order; otherwise it takes
// the one the tasks set.
TEST(human_tasks, theGazeKeepsToTheEnemyInCover) {
    dying_soldier npc;
    human_brain_unit b;
    b.attach(&npc);
    b.look.tactical_mode = 2;
    auto index_of = [&](const brain_task* t) {
        for (uint32_t i = 0; i < b.tasks.size(); ++i)
            if (b.tasks[i] == t) return i;
        return b.tasks.size();
    };
    struct row {
        const brain_task* task;
        uint8_t want;
    } rows[] = {{&b.cover_task_, 0}, {&b.cover_combat, 0}, {&b.static_combat, 2}, {&b.plain_script, 2}};
    EXPECT_EQ(b.gaze_mode(), 2) << "no task";
    for (const row& c : rows) {
        b.tasks.set_current_index(index_of(c.task));
        ASSERT_EQ(b.tasks.current(), c.task);
        EXPECT_EQ(b.gaze_mode(), c.want) << c.task->name();
        EXPECT_EQ(static_cast<const look_owner&>(b).look_rule_order(1), c.want == 0 ? 0 : 2)
            << c.task->name();
    }
}

// Careful near a cover: the cover task's within 1.5 m (not at it), and anywhere on a steep way or
// while a script's motion plays.
TEST_F(cover_search, theNpcMovesCarefullyNearItsCoverOnSteepWaysAndInMotions) {
    struct row {
        const char* name;
        vec3f cover_at;
        bool committed;
        vec3f direction;
        bool motion, want;
    } rows[] = {
        {"level, no cover", {1.0f, 0.0f, 1.0f}, false, {0.0f, 0.0f, 1.0f}, false, false},
        {"cover 1.41 m off", {1.0f, 0.0f, 1.0f}, true, {0.0f, 0.0f, 1.0f}, false, true},
        {"cover 1.5 m off", {1.5f, 0.0f, 0.0f}, true, {0.0f, 0.0f, 1.0f}, false, false},
        {"cover below", {0.0f, -1.2f, 0.0f}, true, {1.0f, 0.0f, 0.0f}, false, true},
        {"steep climb", {9.0f, 0.0f, 0.0f}, true, {0.6f, 0.8f, 0.0f}, false, true},
        {"even slope", {9.0f, 0.0f, 0.0f}, false, {0.8f, -0.6f, 0.0f}, false, false},
        {"script's motion", {9.0f, 0.0f, 0.0f}, false, {0.0f, 0.0f, 1.0f}, true, true},
    };
    for (const row& c : rows) {
        covers[0].position = c.cover_at;
        brain.cover_task_.cover = c.committed ? 0 : 0xFFFF;
        brain.tasks.forget_current();
        if (c.motion)
            for (uint32_t i = 0; i < brain.tasks.size(); ++i)
                if (brain.tasks[i] == &brain.action_motion) brain.tasks.set_current_index(i);
        EXPECT_EQ(brain.careful_movement(c.direction), c.want) << c.name;
    }
}

// Standing by gives up the static point; leaving stand-by does not bring it back.
TEST(human_tasks, standingByGivesUpTheStaticPoint) {
    soldier npc;
    human_brain_unit b;
    b.attach(&npc);
    b.combat.point_valid = true;
    b.set_stand_by(false);
    EXPECT_TRUE(b.combat.point_valid);
    EXPECT_FALSE(b.stand_by);
    b.set_stand_by(true);
    EXPECT_TRUE(b.stand_by);
    EXPECT_FALSE(b.combat.point_valid);
    b.combat.point_valid = true;
    b.set_stand_by(false);
    EXPECT_FALSE(b.stand_by);
    EXPECT_TRUE(b.combat.point_valid);
}

} // namespace human_brain_test

namespace human_brain_test {

// A body that startles: its flags, a "scary_yaw" parameter and a sequence player that takes any
// request.
struct startled final : ai_npc {
    uint32_t now = 50000;
    thing self;
    float yaw_param = 999.0f;
    std::vector<std::string> requests;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    bool ai_npc_alive() const override { return true; }
    uint8_t ai_human_flags() const override { return 0x4; }
    // The body layer plays a motion, so the scare's action stays until it ends.
    vs_value body;
    startled() { body.set_packed(1, 0, 0, 1, 0.0f); }
    uint16_t ai_anim_param_index(const char* name) const override {
        const std::string n(name);
        return n == "scary_yaw" ? 7 : n == "default" ? 8 : 0xFFFF;
    }
    vs_value* ai_anim_param_slot(uint16_t index) override { return index == 8 ? &body : nullptr; }
    bool ai_set_anim_param(const str_shared& name, float v) override {
        if (std::string(name.c_str()) != "scary_yaw") return false;
        yaw_param = v;
        return true;
    }
    bool ai_sequence_live() const override { return true; }
    bool ai_start_request(const str_shared& name, bool) override {
        requests.push_back(name.c_str());
        return true;
    }
};

// The host's scare, at its action, tells its yaw and action in the record's value; a client that
// has not played that action yet plays it and turns its "scary_yaw" by the yaw.
TEST(human_scare_wire, theHostsScareActionPlaysOnTheClientWithItsYaw) {
    startled host_npc;
    human_brain_unit host;
    host.attach(&host_npc);
    host.scary.configure();
    host.scary.state = scary_task::state_scared;
    host.scary.intensity = scary_task::intensity_far;
    host.scary.last_scary_pos = vec3f{-3.0f, 0.0f, 0.0f};
    const scripted_task* at = nullptr;
    for (int i = 0; i < 8; ++i) {
        host.tasks.update(16, false, false);
        host_npc.now += 16;
        const ai_task* t = host.tasks.current() ? host.tasks.current()->as_ai_task() : nullptr;
        if (t == &host.scary && t->script() && t->part_index() < t->script()->parts.size() &&
            t->current_part().part == ai_part_ids::part_scary_set_action) {
            at = &host.scary;
            break;
        }
    }
    ASSERT_NE(at, nullptr) << "the scare reached its action";
    EXPECT_EQ(host_npc.requests.back(), "scary_simple");
    EXPECT_NEAR(host_npc.yaw_param, -90.0f, 0.01f);
    client_state r{0, 0xFFFF0000u};
    host.pack_client_state(r);
    EXPECT_EQ(r.part(), ai_part_ids::part_scary_set_action);
    EXPECT_EQ(r.value() >> 8, 1u) << "the far scare's action index";

    startled client_npc;
    human_brain_unit client;
    client.attach(&client_npc);
    client.action_counter = uint8_t(r.action_counter() + 1);
    client.apply_client_state(r, 0.0f);
    ASSERT_FALSE(client_npc.requests.empty());
    EXPECT_EQ(client_npc.requests.back(), "scary_simple");
    EXPECT_NEAR(client_npc.yaw_param, -90.0f, 1.5f);
    // Once the counters agree the record plays nothing again.
    const size_t played = client_npc.requests.size();
    client.apply_client_state(r, 0.0f);
    EXPECT_EQ(client_npc.requests.size(), played);
}

} // namespace human_brain_test

namespace human_brain_test {

// The open fight's body: a script's action part has the standing body take the action up, which a
// walk, "reset" and "do_not_disturb" leave alone; the lean measures the leg walked now (from the
// NPC to its next point) against where it looks.
TEST(human_open_fight, aStandingBodyTakesUpTheActionAndTheLeanReadsTheLegWalkedNow) {
    struct row {
        const char* what;
        const char* target;
        bool walking;
        const char* want;
    } rows[] = {
        {"standing", "look_around", false, "look_around"},
        {"walking", "look_around", true, "idle"},
        {"reset", "reset", false, "idle"},
        {"busy", "do_not_disturb", false, "idle"},
    };
    for (const row& r : rows) {
        posed_soldier npc;
        human_brain_unit b;
        b.attach(&npc);
        b.cur_action = str_shared("idle");
        b.target_action = str_shared(r.target);
        if (r.walking) b.movement.goal.type = 4;
        b.common_side.cc_play_target_action();
        EXPECT_STREQ(b.cur_action.c_str(), r.want) << r.what;
    }

    posed_soldier npc;
    npc.at = vec3f{1.0f, 0.0f, 2.0f};
    human_brain_unit b;
    b.attach(&npc);
    vec3f from, to, look;
    EXPECT_FALSE(b.common_side.cc_path_leg(from, to)) << "no path";
    waypoint goal, next;
    goal.pos = vec4f{9.0f, 0.0f, 9.0f, 0.0f};
    next.pos = vec4f{4.0f, 0.0f, 2.0f, 0.0f};
    b.movement.goal.waypoints.push_back(goal);
    b.movement.goal.waypoints.push_back(next);
    ASSERT_TRUE(b.common_side.cc_path_leg(from, to));
    EXPECT_FLOAT_EQ(from.x, 1.0f);
    EXPECT_FLOAT_EQ(from.z, 2.0f);
    EXPECT_FLOAT_EQ(to.x, 4.0f) << "the next point is the path's back";
    EXPECT_FLOAT_EQ(to.z, 2.0f);
    b.enemy_pos = vec3f{-5.0f, 1.0f, 3.0f};
    b.look.view_target = vec4f{7.0f, 0.0f, 7.0f, 0.0f};
    b.set_look_mode(0, "test");
    EXPECT_FALSE(b.common_side.cc_look_point(look)) << "no look";
    b.set_look_mode(1, "test");
    ASSERT_TRUE(b.common_side.cc_look_point(look));
    EXPECT_FLOAT_EQ(look.x, -5.0f) << "aiming looks at the enemy";
    b.set_look_mode(3, "test");
    ASSERT_TRUE(b.common_side.cc_look_point(look));
    EXPECT_FLOAT_EQ(look.x, 7.0f) << "a search looks where the look manager does";
}

} // namespace human_brain_test

namespace human_brain_test {

// A script's fight from the NPC's place sets the two flags, keeps motions it is given none for,
// and switched off forgets the point; its anchor takes the entity's id and keeps the configured
// radius and enemy distance where the script gives none.
TEST(human_static_script, theFightFromItsPlaceAndItsAnchorComeFromTheScript) {
    soldier npc;
    human_brain_unit b;
    b.attach(&npc);
    b.static_combat.set_motions("idle_own", "attack_own", "reload_own");
    b.combat.point_valid = true;
    b.set_static_combat("", "attack_new", "", true, true);
    EXPECT_EQ(b.combat.flags &
                  (human_combat_config::flag_static_allowed | human_combat_config::flag_static_option),
              human_combat_config::flag_static_allowed | human_combat_config::flag_static_option);
    EXPECT_EQ(b.static_combat.idle_motion, "idle_own");
    EXPECT_EQ(b.static_combat.attack_motion, "attack_new");
    EXPECT_EQ(b.static_combat.reload_motion, "reload_own");
    EXPECT_TRUE(b.combat.point_valid) << "allowed, the point stays";
    b.set_static_combat("", "", "", false, false);
    EXPECT_EQ(b.combat.flags &
                  (human_combat_config::flag_static_allowed | human_combat_config::flag_static_option),
              0);
    EXPECT_FALSE(b.combat.point_valid);

    struct anchor_case {
        bool to_post;
        float radius, enemy_dist;
        uint16_t id;
        float want_radius, want_enemy_dist;
    } cases[] = {
        {true, 4.5f, 12.0f, 1950, 4.5f, 12.0f},
        {true, 0.001f, -1.0f, 1950, 2.0f, 10.0f}, // the block's defaults keep the configured values
        {false, 3.0f, 0.5f, 0xFFFF, 3.0f, 0.5f},
    };
    for (const anchor_case& c : cases) {
        b.combat.radius = 2.0f, b.combat.enemy_dist = 10.0f, b.combat.point_valid = true;
        b.set_static_anchor(c.to_post ? ref_of(npc.post) : weak_ref(), c.radius, c.enemy_dist);
        EXPECT_EQ(b.combat.anchor, c.id);
        EXPECT_FALSE(b.combat.point_valid) << "an anchor forgets the point";
        EXPECT_EQ(b.combat.radius, c.want_radius);
        EXPECT_EQ(b.combat.enemy_dist, c.want_enemy_dist);
    }
}

// A script's cover-task timing reaches the brain's own cover task with its ranges put in order;
// its cover-combat switch is the flag the combat-mode decision reads; its no-combat mode ignores
// enemies and, when on, forgets the place the NPC fought from (off leaves it).
TEST(human_static_script, coverTimingCoverCombatAndNoCombatComeFromTheScript) {
    soldier npc;
    human_brain_unit b;
    b.attach(&npc);
    b.set_cover_task_params(4000, 700, 700, 2000, 250, 900);
    const cover_task_params& p = b.cover_task_.params;
    EXPECT_EQ(p.enemy_seen_timeout, 4000u);
    EXPECT_EQ(p.lookout_min, 700u);
    EXPECT_EQ(p.lookout_max, 701u) << "equal bounds widen by one";
    EXPECT_EQ(p.lookout_cooldown_min, 250u);
    EXPECT_EQ(p.lookout_cooldown_max, 2000u);
    EXPECT_EQ(p.aim_while_lookout_timeout, 900u) << "the aim is not taken for a range bound";

    b.combat.cc_flags = human_combat_config::cc_wounded_mode;
    b.set_cover_combat(true);
    EXPECT_EQ(b.combat.cc_flags,
              human_combat_config::cc_wounded_mode | human_combat_config::cc_cover_enabled);
    b.set_cover_combat(false);
    EXPECT_EQ(b.combat.cc_flags, human_combat_config::cc_wounded_mode) << "the other flag stays";

    struct no_combat_case {
        bool on, want_point;
    } cases[] = {{false, true}, {true, false}};
    for (const no_combat_case& c : cases) {
        b.combat.point_valid = true;
        b.enemies_ignored = !c.on;
        b.set_no_combat(c.on);
        EXPECT_EQ(b.enemies_ignored, c.on);
        EXPECT_EQ(b.combat.point_valid, c.want_point) << "no combat " << c.on;
    }
}

// Suppression fire needs its flag, the enemy out of strict sight, seen within the timeout and
// farther than the least distance from where it was last known.
TEST(human_suppression, theEnemyLostFromSightAWhileAgoAndFarEnoughDrawsFire) {
    using in = human_brain_unit::suppression_inputs;
    struct row {
        const char* what;
        in v;
        bool want;
    } rows[] = {
        {"all met", {true, false, true, 2500, 2500, 26.0f, 5.0f}, true},
        {"flag off", {false, false, true, 100, 2500, 26.0f, 5.0f}, false},
        {"still seen strictly", {true, true, true, 100, 2500, 26.0f, 5.0f}, false},
        {"never seen", {true, false, false, 0, 2500, 26.0f, 5.0f}, false},
        {"seen too long ago", {true, false, true, 2501, 2500, 26.0f, 5.0f}, false},
        {"at the least distance", {true, false, true, 100, 2500, 25.0f, 5.0f}, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(human_brain_unit::suppression_allowed(r.v), r.want) << r.what;
}

// The aim and the fire go by the same strict sighting, asked once a think by the aim's condition;
// the fire then waits, like any other, for the range attack and the weapon aimed.
TEST(human_suppression, theFireFollowsTheAimsStrictSightingAndTheAttackConditions) {
    using namespace ai_precond_ids;
    struct row {
        const char* what;
        uint32_t seen_ago; // 0: never seen strictly
        float seen_z;      // where it was last seen strictly, ahead
        bool can_attack, aimed;
        bool aim, fire;
    } rows[] = {
        {"seen a while ago, aimed", 1000, 10.0f, true, true, true, true},
        {"never seen strictly", 0, 10.0f, true, true, false, false},
        {"last seen too near", 1000, 4.0f, true, true, false, false},
        {"no range attack", 1000, 10.0f, false, true, true, false},
        {"not aimed yet", 1000, 10.0f, true, false, true, false},
    };
    for (const row& r : rows) {
        soldier npc;
        thing foe;
        human_brain_unit b;
        b.attach(&npc);
        b.enemy = ref_of(foe);
        b.combat.flags |= human_combat_config::flag_suppress_fire;
        b.combat.suppress_fire_timeout = 2500;
        b.combat.suppress_fire_min_dist = 5.0f;
        b.last_enemy_visible_strict_time = r.seen_ago ? npc.now - r.seen_ago : 0;
        b.last_enemy_visible_strict_pos = vec3f{0.0f, 0.0f, r.seen_z};
        auto raise = [&b](uint32_t id, bool on) {
            if (on) b.preconds[id >> 5] |= 1u << (id & 31);
        };
        raise(precond_can_range_attack, r.can_attack);
        raise(precond_weapon_aimed, r.aimed);
        EXPECT_EQ(b.aim_at_last_sighting(), r.aim) << r.what;
        b.fire_if_ready();
        EXPECT_EQ(b.suppressing, r.fire) << r.what;
        b.detach();
    }
}

} // namespace human_brain_test
