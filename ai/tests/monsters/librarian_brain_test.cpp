// The librarian's brain: the unwatched refill and its wrap, the floor and look band, the draws,
// the scripts' aggression, the special attacks and turns by table, the listeners and the timers a
// save keeps in the time-left form.
#include "ai/monsters/librarian_brain.h"

#include <gtest/gtest.h>

#include <vector>

#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_script.h"
#include "ai/tasks/scripted_task.h"
#include "core/archive/archive_stream.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"

// Named: the build's batches of sources join this file with other tests that have their own fixtures.
namespace librarian_brain_test {

using namespace ai_precond_ids;

struct thing : ref_object {};

struct body final : ai_npc {
    thing self;
    uint32_t now = 10000;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override {
        weak_ref r;
        r.set_object(const_cast<thing*>(&self));
        return r;
    }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    const char* ai_npc_name() const override { return "librarian"; }
};

bool holds(const librarian_brain_unit& b, uint32_t id) {
    return (b.preconds[id >> 5] >> (id & 31)) & 1u;
}

TEST(librarian_rules, anUnwatchedTimerGrowsByTheElapsedTimeUpToItsCapAndALongExpiredOneWrapsToTheCap) {
    constexpr uint32_t cap = 8000, now = 100000;
    struct row {
        uint32_t due, elapsed, want;
    } rows[] = {
        {0, 100, now + cap},           // never set: long expired, full cap at once
        {now - 5000, 100, now + cap},  // expired more than the elapsed time ago
        {now - 50, 100, now + 50},     // expired within the elapsed time: what is left over
        {now + 3000, 100, now + 3100}, // running: grows by the elapsed time
        {now + 7950, 100, now + cap},  // never beyond the cap
        {now + 20000, 100, now + 100}, // farther than the cap away: nothing carried
    };
    for (const row& r : rows)
        EXPECT_EQ(librarian_brain_unit::unwatched_due(r.due, now, r.elapsed, cap), r.want) << r.due;
    EXPECT_EQ(librarian_brain_unit::unwatched_due(0, 0xFFFFFF00u, 10, cap), 0xFFFFFFFFu) << "saturated";
}

TEST(librarian_rules, theSameFloorHoldsWithinSevenTenthsOfAMetre) {
    EXPECT_TRUE(librarian_brain_unit::same_floor(0.7f));
    EXPECT_TRUE(librarian_brain_unit::same_floor(-0.7f));
    EXPECT_FALSE(librarian_brain_unit::same_floor(0.71f));
    EXPECT_FALSE(librarian_brain_unit::same_floor(-0.71f));
}

TEST(librarian_rules, theLookBandSetsRangeAndAngerByDistance) {
    // Aggression radius 2, look band 4 to 12.
    struct row {
        float d;
        bool floor, range, angry, clear;
    } rows[] = {
        {3.0f, true, true, true, false},   // between the aggression radius and the band: both
        {3.0f, false, true, true, false},  // whatever the floor
        {6.0f, true, true, false, false},  // in the band on the same floor
        {6.0f, false, false, false, true}, // in the band on another floor
        {13.0f, true, false, false, true}, // past the band
        {2.0f, true, false, false, true},  // at the aggression radius
        {4.0f, true, true, false, false},  // the band's inner edge is in it
    };
    for (const row& r : rows) {
        const librarian_brain_unit::band b = librarian_brain_unit::look_band(r.d, 4.0f, 12.0f, 2.0f, r.floor);
        EXPECT_EQ(b.range, r.range) << r.d << " " << r.floor;
        EXPECT_EQ(b.must_be_angry, r.angry) << r.d << " " << r.floor;
        EXPECT_EQ(b.clear_both, r.clear) << r.d << " " << r.floor;
    }
}

TEST(librarian_rules, drawsTakeTheLowerBoundForAnEmptyOrUpsideDownRange) {
    EXPECT_EQ(librarian_brain_unit::draw_between(3000, 3000, 12345), 3000u);
    EXPECT_EQ(librarian_brain_unit::draw_between(5000, 3000, 12345), 5000u) << "no wrapped remainder";
    EXPECT_EQ(librarian_brain_unit::draw_between(3000, 6000, 12345), 3000u + 12345u % 3000u);
    // The angry idle: a remembered one above a second lasts, one of a second or less ends at once.
    EXPECT_EQ(librarian_brain_unit::angry_idle_duration(1500, 2000, 4000, 7), 1500u);
    EXPECT_EQ(librarian_brain_unit::angry_idle_duration(800, 2000, 4000, 7), 0u);
    EXPECT_EQ(librarian_brain_unit::angry_idle_duration(1000, 2000, 4000, 7), 0u);
    EXPECT_EQ(librarian_brain_unit::angry_idle_duration(0, 2000, 2000, 7), 2000u);
}

TEST(librarian_rules, theSpecialAttackAndItsStateFollowTheScript) {
    using namespace ai_script_ids;
    struct row {
        uint8_t script, state;
        bool must_be_angry;
        const char* target;
        uint8_t next;
        bool idle, at_once;
    } rows[] = {
        {scr_librarian_idle_very_angry, 1, false, "special_attack_goto_angry", 2, false, false},
        {scr_librarian_idle_very_angry, 0, true, "special_attack_approach", 2, false, false},
        {scr_librarian_idle_very_angry, 0, false, "special_attack_angry", 2, true, false},
        {scr_librarian_idle_alerted, 3, false, "special_attack_alerted", 0, true, false},
        {scr_librarian_lost_game, 2, false, nullptr, 3, false, true},
        {scr_librarian_idle_angry, 0, false, "special_attack", 1, true, false},
    };
    for (const row& r : rows) {
        const librarian_brain_unit::special_attack a =
            librarian_brain_unit::special_attack_for(r.script, r.state, r.must_be_angry);
        if (r.target)
            EXPECT_STREQ(a.target, r.target) << int(r.script);
        else
            EXPECT_EQ(a.target, nullptr) << int(r.script);
        EXPECT_EQ(a.state, r.next) << int(r.script);
        EXPECT_EQ(a.angry_idle, r.idle) << int(r.script);
        EXPECT_EQ(a.at_once, r.at_once) << int(r.script);
    }
    EXPECT_TRUE(
        librarian_brain_unit::special_attack_for(scr_librarian_idle_very_angry, 1, false).look_restart);
    // The turn toward the path: ahead within 45 degrees none, behind a back turn, else a side turn.
    struct turn {
        float fu, s;
        const char* state;
    } turns[] = {
        {0.8f, 1.0f, nullptr},
        {0.5f, -0.5f, "special_attack_goto_free_right"},
        {0.5f, 0.5f, "special_attack_goto_free_left"},
        {-0.8f, -0.1f, "special_attack_goto_free_back_right"},
        {-0.8f, 0.1f, "special_attack_goto_free_back_left"},
    };
    for (const turn& t : turns) {
        const char* got = librarian_brain_unit::face_path_state(t.fu, t.s);
        if (t.state)
            EXPECT_STREQ(got, t.state) << t.fu << " " << t.s;
        else
            EXPECT_EQ(got, nullptr) << t.fu << " " << t.s;
    }
    EXPECT_EQ(librarian_brain_unit::script_of_state(4), scr_chase_enemy);
    EXPECT_EQ(librarian_brain_unit::script_of_state(255), scr_librarian_hold_aloof);
    EXPECT_EQ(librarian_brain_unit::script_of_state(6), 0);
}

struct recorder final : librarian_brain_unit::state_listener {
    std::vector<uint8_t> told;
    void on_monster_state(const weak_ref&, uint32_t s) override { told.push_back(uint8_t(s)); }
};

struct librarian : ::testing::Test {
    body npc;
    librarian_brain_unit brain;
    void SetUp() override { brain.attach(&npc); }
    static constexpr uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
};

TEST_F(librarian, setAggressionCapsItsTimeAndZeroWithForceCalmsAtOnce) {
    recorder r;
    ASSERT_TRUE(brain.add_listener(&r));
    ASSERT_TRUE(brain.add_listener(&r));
    EXPECT_EQ(brain.listener_count(), 1u) << "added once";
    EXPECT_TRUE(brain.set_aggression(5000000, false));
    EXPECT_EQ(brain.can_attack_timer, npc.now + 1000000u) << "capped";
    ++npc.now;
    EXPECT_EQ(brain.remaining_aggression(), 999999u);
    EXPECT_FALSE(holds(brain, precond_cannot_attack));
    EXPECT_EQ(brain.librarian_state(), librarian_brain_unit::state_aggressive);
    EXPECT_TRUE(brain.set_aggression(0, true));
    EXPECT_TRUE(holds(brain, precond_cannot_attack));
    EXPECT_EQ(brain.librarian_state(), librarian_brain_unit::state_alerted);
    EXPECT_EQ(brain.remaining_aggression(), 0u);
    EXPECT_EQ(r.told, (std::vector<uint8_t>{4, 0})) << "each change told once";
    // A calm timer still running keeps a script's aggression away; force goes through.
    brain.can_not_attack_timer = npc.now + 100;
    EXPECT_FALSE(brain.set_aggression(3000, false));
    EXPECT_EQ(brain.remaining_aggression(), 0u);
    EXPECT_TRUE(brain.set_aggression(3000, true));
    EXPECT_EQ(brain.remaining_aggression(), 3000u);
    EXPECT_TRUE(brain.remove_listener(&r));
    EXPECT_FALSE(brain.remove_listener(&r));
    EXPECT_EQ(brain.listener_count(), 0u);
}

TEST_F(librarian, anExpiredTimerIsNoAggressionAndRestartingTheLookRaisesTheTimers) {
    brain.can_attack_timer = npc.now - 1;
    EXPECT_EQ(brain.remaining_aggression(), 0u);
    brain.look_timeout_min = brain.look_timeout_max = 4000;
    brain.can_not_attack_timer = 0;
    brain.restart_look();
    EXPECT_EQ(brain.can_attack_timer, npc.now);
    EXPECT_EQ(brain.can_not_attack_timer, npc.now);
    EXPECT_EQ(brain.look_eye_timer, npc.now + 4000) << "equal bounds draw the bound";
}

// A timer goes on file as the time left: 0 unset, the rest while running, 0xFFFFFFFF once passed;
// a loaded 0 or 0xFFFFFFFF leaves the loading brain's own.
TEST_F(librarian, theTimersRoundTripAsTheTimeLeft) {
    struct row {
        uint32_t saved, own, loaded;
    } rows[] = {
        {npc.now + 3000, 777, 20000 + 3000}, // running: from the loading brain's now
        {npc.now - 10, 777, 777},            // passed: unchanged
        {0, 777, 777},                       // unset: unchanged
    };
    for (const row& r : rows) {
        brain.look_eye_timer = r.saved;
        brain.set_librarian_state(librarian_brain_unit::state_hiding);
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(keyed, [&](archive_stream& w) { brain.save_state(w); });
        body other;
        other.now = 20000;
        librarian_brain_unit loaded;
        loaded.attach(&other);
        loaded.look_eye_timer = r.own;
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        ASSERT_TRUE(in && loaded.load_state(*in)) << r.saved;
        EXPECT_EQ(loaded.look_eye_timer, r.loaded) << r.saved;
        EXPECT_EQ(loaded.librarian_state(), librarian_brain_unit::state_hiding);
    }
}

// The configuration keeps its times in seconds on file and milliseconds in the brain.
TEST_F(librarian, theConfigurationRoundTripsItsTimesAndRadii) {
    brain.not_look_aggression = 8000;
    brain.look_timeout_min = 2500;
    brain.angry_idle_max = 4001;
    brain.aggression_radius = 3;
    brain.look_eye_fov = 60;
    brain.return_if_enemy_on_map = true;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { brain.save_config(w); });
    body other;
    librarian_brain_unit loaded;
    loaded.attach(&other);
    ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
    ASSERT_TRUE(in && loaded.load_config(*in));
    EXPECT_EQ(loaded.not_look_aggression, 8000u);
    EXPECT_EQ(loaded.look_timeout_min, 2500u);
    EXPECT_EQ(loaded.angry_idle_max, 4001u);
    EXPECT_EQ(loaded.aggression_radius, 3u);
    EXPECT_TRUE(loaded.return_if_enemy_on_map);
    EXPECT_NEAR(loaded.view_cone_cos, 0.5f, 1e-6f) << "the cone's cosine beside its angle";
}

// A remembered angry idle of 800 ms ends the next one at once; one of 1500 ms lasts 1500 ms.
TEST_F(librarian, theSpecialAttackTakesTheRememberedAngryIdle) {
    struct row {
        uint32_t remembered;
        bool done;
        uint32_t timer;
    } rows[] = {{800, true, 0}, {1500, false, 1500}};
    for (const row& r : rows) {
        scripted_task t;
        ai_part p;
        p.part = ai_part_ids::part_special_attack;
        brain.remembered_angry_idle = r.remembered;
        const bool settled = brain.part_start(t, p);
        EXPECT_EQ(settled, r.done) << r.remembered;
        EXPECT_EQ(t.status() == ai_task::done, r.done) << r.remembered;
        EXPECT_EQ(brain.part_timer, npc.now + r.timer) << r.remembered;
        EXPECT_EQ(brain.librarian_state(), librarian_brain_unit::state_angry);
    }
}

TEST_F(librarian, theSlowWalkFailsWithoutAnEnemy) {
    scripted_task t;
    ai_part p;
    p.part = ai_part_ids::part_slowly_walk_path_for_meters;
    EXPECT_FALSE(brain.part_start(t, p));
    EXPECT_EQ(brain.movement_type, 1);
    EXPECT_TRUE(brain.part_run(t, p));
    EXPECT_EQ(t.status(), ai_task::failed);
    EXPECT_STREQ(t.last_failure(), "no enemy - no walk!");
}

} // namespace librarian_brain_test
