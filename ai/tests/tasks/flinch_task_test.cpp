// The flinch task: which flinch state a hit gives, when the task takes control, the slow-down after
// a hit and its turn cap, the hit direction it reports, and its saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/flinch_task.h"
#include "core/archive/archive_io.h"
#include "testing/archive_bytes.h"

namespace flinch_task_test {

namespace P = ai_precond_ids;

// Brain with nothing behind it but plain fields, so a test sets the inputs and reads back what the
// task changed. The precondition accessor hands out the live array: when the task consumes a
// damage bit, has() sees it gone. The clock stands still at 10000 until a test moves now itself,
// which makes the timings exact.
struct fake_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem_flags = 0, now = 10000;
    uint8_t inner = 0;
    bool restricted = false;
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem_flags; }
    uint32_t task_now() const override { return now; }
    uint8_t& task_inner_state() override { return inner; }
    bool task_restricted() const override { return restricted; }
    // Preconditions are packed 32 to a word, so the upper bits of the id pick the word and the low
    // five the bit: id 37 is bit 5 of word 1. Five words hold ids 0 to 159; a larger id would
    // write past the array. has() reads with the same split.
    void set(uint32_t id) { preconds[id >> 5] |= 1u << (id & 31); }
    bool has(uint32_t id) const { return (preconds[id >> 5] >> (id & 31)) & 1u; }
};

// NPC side of the task. The defaults describe a hit of the current frame that a new task has not
// answered yet (count 1, both frames 100), with no playable state, so a test that expects a flinch
// has to name it in playable first.
struct fake_host final : flinch_host {
    uint32_t hits = 1, frame = 100, hit_frame = 100, slowdown = 500, speedup = 500, draw = 0;
    uint8_t zone = 0;
    float yaw = 0.3f, walk = 1.5f, source = 0.0f, coef = 1.0f;
    bool has_part = false, blocked = false;
    hit_part_record part;
    // Exact state names the NPC claims to have. Leaving a name out is how the tests push the task
    // on to its next choice.
    std::set<std::string> playable;
    std::vector<std::string> requests;
    uint32_t wounded = 0;
    bool refused = false, motion = false;
    uint32_t flinch_hit_count() const override { return hits; }
    bool flinch_blocked() const override { return blocked; }
    bool flinch_refused() const override { return refused; }
    bool flinch_motion_plays() const override { return motion; }
    uint32_t flinch_frame() const override { return frame; }
    uint32_t flinch_hit_frame() const override { return hit_frame; }
    bool flinch_can_play(const char* s) const override { return playable.count(s) != 0; }
    // The record is written even when has_part is false, so the return value alone says whether a
    // part was hit; the task must not judge by the contents of out.
    bool flinch_hit_part(hit_part_record& out) const override {
        out = part;
        return has_part;
    }
    uint8_t flinch_hit_zone() const override { return zone; }
    float flinch_hit_yaw() const override { return yaw; }
    // The reported direction is dropped here; the yaw tests go by the return value of
    // adjust_hit_yaw instead.
    void flinch_set_hit_direction(float, const char*) override {}
    bool takes = true;
    // The name is recorded before the answer is given, so requests also holds the ones that were
    // refused through takes.
    bool flinch_request(const char* s) override {
        requests.push_back(s);
        return takes;
    }
    // The damage times the brain was told to clear: light, heavy.
    std::vector<std::pair<bool, bool>> resets;
    void flinch_reset_damage_times(bool light, bool heavy) override { resets.emplace_back(light, heavy); }
    void flinch_set_wounded() override { ++wounded; }
    float flinch_walk_speed() const override { return walk; }
    uint32_t flinch_slowdown_param() const override { return slowdown; }
    uint32_t flinch_speedup_param() const override { return speedup; }
    float flinch_die_hard_coef() const override { return coef; }
    float flinch_hit_source_length() const override { return source; }
    // A fixed draw in place of a random one lets a test choose which way a random decision falls.
    uint32_t flinch_random() override { return draw; }
};

// A flinch task in a list of its own, with the brain and the NPC faked.
struct rig {
    // Members are built in the order they are declared, so the brain and the host stand before the
    // list and the task receive their addresses. Keep the order when adding members.
    fake_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    flinch_task task{&host};
    // The flinch task is the first one in the list and so has index 0. Nothing is current after
    // this, so a test that needs the task in control must call set_current_index(0).
    rig() { list.add(&task); }
};

// One call of choose_state: big and delta are its arguments, the other flags are put into the
// brain, the host or the task before the call.
struct choose_case {
    const char* name;
    uint32_t frames_since_hit;
    uint8_t zone;
    std::set<std::string> playable;
    bool big, delta, long_crit, next_wounded, part_allows_big;
    const char* want; // null: none
};

// The rows fix an order of preference: the long crit, then the hit part's own big flinch (not for
// a delta), then the zone's state, then the plain one of the right size. A delta puts "delta_"
// before the name. Zone 8 as a delta gives delta_flinch_chest, while zone 9 has no name of its own
// and falls to delta_small_flinch.
TEST(flinch_choice, theStateFollowsTheHitZoneAndWhatCanBePlayed) {
    const choose_case rows[] = {
        {"two frames late",
         2,
         2,
         {"flinch_head", "small_flinch"},
         false,
         false,
         false,
         false,
         false,
         nullptr},
        {"last frame's hit", 1, 2, {"flinch_head"}, false, false, false, false, false, "flinch_head"},
        {"this frame's hit", 0, 2, {"flinch_head"}, false, false, false, false, false, "flinch_head"},
        {"long crit first",
         0,
         2,
         {"long_crit", "flinch_head"},
         false,
         false,
         true,
         false,
         false,
         "long_crit"},
        {"long crit unplayable", 0, 2, {"flinch_head"}, false, false, true, false, false, "flinch_head"},
        {"the part's big flinch",
         0,
         2,
         {"big_flinch_torso", "flinch_head"},
         true,
         false,
         false,
         false,
         true,
         "big_flinch_torso"},
        {"no big flinch on delta",
         0,
         3,
         {"big_flinch_torso", "delta_flinch_stomach"},
         true,
         true,
         false,
         false,
         true,
         "delta_flinch_stomach"},
        {"zone unplayable, big",
         0,
         4,
         {"big_flinch", "small_flinch"},
         true,
         false,
         false,
         false,
         false,
         "big_flinch"},
        {"zone unplayable, small",
         0,
         4,
         {"big_flinch", "small_flinch"},
         false,
         false,
         false,
         false,
         false,
         "small_flinch"},
        {"no zone keeps the size",
         0,
         0,
         {"delta_big_flinch"},
         true,
         true,
         false,
         false,
         false,
         "delta_big_flinch"},
        {"chest delta", 0, 8, {"delta_flinch_chest"}, false, true, false, false, false, "delta_flinch_chest"},
        {"zone past the chest",
         0,
         9,
         {"delta_small_flinch"},
         false,
         true,
         false,
         false,
         false,
         "delta_small_flinch"},
        {"wounded form",
         0,
         5,
         {"flinch_rightarm", "wounded_flinch_rightarm"},
         false,
         false,
         false,
         true,
         false,
         "wounded_flinch_rightarm"},
        {"wounded form missing",
         0,
         5,
         {"flinch_rightarm"},
         false,
         false,
         false,
         true,
         false,
         "flinch_rightarm"},
        {"nothing playable", 0, 6, {}, true, false, false, false, false, nullptr},
    };
    for (const choose_case& row : rows) {
        rig r;
        r.host.zone = row.zone;
        // The age of the hit is set through its frame: with the current frame at 100, a row with 2
        // gives 98, which is too old, while 99 and 100 still count as fresh. The first row has
        // playable states, so its null comes from the age alone.
        r.host.hit_frame = r.host.frame - row.frames_since_hit;
        r.host.playable = row.playable;
        r.host.has_part = row.part_allows_big;
        // The part's name is the ending of its big flinch, hence big_flinch_torso. It is filled in
        // for each row, but flinch_hit_part reports a part just where part_allows_big is set.
        r.host.part.name = "torso";
        if (row.long_crit) r.brain.set(P::precond_long_crit);
        // Asks for the "wounded_" form first. The last but one row leaves that form out of
        // playable and gets the ordinary flinch_rightarm, so a missing wounded form does not cost
        // the reaction.
        r.task.next_wounded = row.next_wounded;
        const char* got = r.task.choose_state(row.big, row.delta);
        // No state means a null pointer, not an empty string. In the other branch a null result is
        // turned into "(none)", so a state that was expected but not chosen fails with readable
        // text.
        if (!row.want)
            EXPECT_EQ(got, nullptr) << row.name << ": " << (got ? got : "");
        else
            EXPECT_STREQ(got ? got : "(none)", row.want) << row.name;
    }
}

// A heavy hit with nothing to play leaves the task inactive and the heavy damage consumed; with a
// state it takes control unless the NPC blocks flinches in strict mode.
TEST(flinch_activation, heavyDamageWithoutAStateIsConsumed) {
    rig r;
    r.task.last_hit_count = r.host.hits; // reacted already: the reaction check does not pass
    r.brain.set(P::precond_heavy_damage);
    EXPECT_FALSE(r.task.can_activate(false, false));
    EXPECT_FALSE(r.brain.has(P::precond_heavy_damage));
    ASSERT_EQ(r.host.resets.size(), 1u) << "the heavy reaction that never played holds nothing off";
    // The pair is light, heavy: just the heavy time is set back on this path, unlike react(),
    // which resets the light one as well.
    EXPECT_EQ(r.host.resets[0], std::make_pair(false, true));

    // The failed call above consumed the bit, so it has to be raised again. From here on it is not
    // raised a second time, yet the later calls still succeed: neither a yes nor the strict
    // refusal uses up the heavy damage.
    r.brain.set(P::precond_heavy_damage);
    r.host.playable = {"big_flinch"};
    EXPECT_TRUE(r.task.can_activate(false, false));
    r.host.blocked = true;
    EXPECT_FALSE(r.task.can_activate(true, false)) << "strict and blocked";
    EXPECT_TRUE(r.task.can_activate(false, false));
    EXPECT_FALSE(r.task.can_activate(false, true)) << "dead";
}

// A light hit outside the task plays the additive flinch once and consumes the light damage; the
// same hit does not play twice.
TEST(flinch_activation, aLightHitPlaysItsDeltaOnce) {
    rig r;
    r.host.zone = 2;
    r.host.playable = {"delta_small_flinch"};
    r.brain.set(P::precond_light_damage);
    r.task.next_wounded = true;
    r.task.tick();
    ASSERT_EQ(r.host.requests.size(), 1u);
    EXPECT_EQ(r.host.requests[0], "delta_small_flinch");
    EXPECT_FALSE(r.brain.has(P::precond_light_damage));
    EXPECT_EQ(r.host.wounded, 1u) << "the pending wound is set by the reaction";
    EXPECT_FALSE(r.task.next_wounded);
    // The damage bit is back but the host's hit count is still 1. The task compares that count
    // with the last one it answered, so a repeated bit without a new hit gives no second request.
    r.brain.set(P::precond_light_damage);
    r.task.tick();
    EXPECT_EQ(r.host.requests.size(), 1u) << "no new hit";
}

// A script's clear drops the reaction the last hit still calls for (a critical delta too); the
// next hit is answered again.
TEST(flinch_activation, aClearedFlinchIsNotPlayedButTheNextHitIs) {
    rig r;
    r.host.zone = 2;
    r.host.playable = {"delta_small_flinch"};
    r.brain.set(P::precond_light_damage);
    r.task.next_delta_is_crit = true;
    r.task.clear_pending();
    EXPECT_FALSE(r.task.next_delta_is_crit);
    r.task.tick();
    EXPECT_TRUE(r.host.requests.empty()) << "the cleared hit played";
    // A higher count is what makes it a new hit. The bit is raised again too, so the check does
    // not depend on whether the clear left the old one standing.
    ++r.host.hits;
    r.brain.set(P::precond_light_damage);
    r.task.tick();
    ASSERT_EQ(r.host.requests.size(), 1u);
    EXPECT_EQ(r.host.requests[0], "delta_small_flinch");
}

// A flinch the NPC could not play (no state for it, or the NPC refused the request) has the brain
// set back its flinch times, so that the next hit flinches at once; one it played keeps them.
TEST(flinch_activation, aReactionThatCouldNotPlayHoldsOffNoNextOne) {
    struct row {
        const char* name;
        bool heavy, playable, takes;
        size_t resets;
    } rows[] = {
        {"light, played", false, true, true, 0},           {"light, refused", false, true, false, 1},
        {"light, nothing to play", false, false, true, 1}, {"heavy, played", true, true, true, 0},
        {"heavy, refused", true, true, false, 1},
    };
    for (const row& c : rows) {
        rig r;
        // Both sizes are offered, so the heavy flag alone decides which of the two delta states is
        // requested.
        if (c.playable) r.host.playable = {"delta_small_flinch", "delta_big_flinch"};
        r.host.takes = c.takes;
        r.brain.set(c.heavy ? P::precond_heavy_damage : P::precond_light_damage);
        r.task.react(c.heavy, true);
        // Fatal on purpose: the next check reads the first entry, which exists only if the count
        // is right.
        ASSERT_EQ(r.host.resets.size(), c.resets) << c.name;
        if (c.resets) {
            // The light time is set back after either kind of hit, the heavy time just after a
            // heavy one.
            EXPECT_EQ(r.host.resets[0], std::make_pair(true, c.heavy)) << c.name;
        }
        // Holds for refused reactions too. Since the count is taken over regardless of the
        // outcome, the same hit is not tried again on later ticks; it is the next hit that profits
        // from the reset.
        EXPECT_EQ(r.task.last_hit_count, r.host.hits) << c.name << ": the hit counts as answered";
    }
}

// A heavy hit outside the task: answered over whatever task runs, but not over nothing, a special
// attack or the NPC's refusal, unless the hit is critical, the brain is restricted or a script's
// motion plays.
TEST(flinch_activation, aHeavyHitIsAnsweredOverTheRunningTaskUnlessRefused) {
    struct row {
        const char* name;
        bool other_current, special_attack, refused, critical, restricted, motion;
        bool want;
    } rows[] = {
        {"another task runs", true, false, false, false, false, false, true},
        {"no task runs", false, false, false, false, false, false, false},
        {"no task, a motion plays", false, false, false, false, false, true, true},
        {"special attack", true, true, false, false, false, false, false},
        {"special attack, restricted", true, true, false, false, true, false, true},
        {"refused", true, false, true, false, false, false, false},
        {"refused, critical", true, false, true, true, false, false, true},
        {"refused, a motion plays", true, false, true, false, false, true, true},
        {"refused, restricted", true, false, true, false, true, false, true},
    };
    for (const row& c : rows) {
        rig r;
        ai_script attack;
        ai_part p;
        // The other task's script has a single part, and its kind is what marks a special attack.
        // The plain kind serves as the harmless counterpart, so both cases differ in nothing else.
        p.part = c.special_attack ? ai_part_ids::part_special_attack : ai_part_ids::part_stop_moving;
        attack.parts.push_back(p);
        ai_task other;
        other.set_script(&attack);
        r.list.add(&other);
        // Index 1 is the task just added, since the rig's own flinch task holds 0. Without this
        // call the list has no current task, although the other one is still in it.
        if (c.other_current) r.list.set_current_index(1);
        r.host.refused = c.refused;
        r.host.motion = c.motion;
        r.brain.restricted = c.restricted;
        r.task.next_delta_is_crit = c.critical;
        r.brain.set(P::precond_heavy_damage);
        EXPECT_EQ(r.task.should_react(true), c.want) << c.name;
        // Asked a second time on the same rig, so a yes must not have consumed the heavy damage or
        // the critical mark.
        EXPECT_EQ(r.task.should_react(false), c.want) << c.name << ": the big flag is not asked";
    }
}

// default_script_id() also changes the brain. Without a long crit it gives the big flinch script
// and takes away the interrupt bit; with one it gives the long crit script and clears both kinds
// of damage, so that the hit is not answered again once the script is over.
TEST(flinch_script, longCritRunsItsScriptAndConsumesTheDamage) {
    rig r;
    r.brain.set(P::precond_flinch_interrupt);
    EXPECT_EQ(r.task.default_script_id(), ai_script_ids::scr_big_flinch);
    EXPECT_FALSE(r.brain.has(P::precond_flinch_interrupt));
    r.brain.set(P::precond_long_crit);
    r.brain.set(P::precond_heavy_damage);
    r.brain.set(P::precond_light_damage);
    EXPECT_EQ(r.task.default_script_id(), ai_script_ids::scr_long_crit);
    EXPECT_FALSE(r.brain.has(P::precond_heavy_damage));
    EXPECT_FALSE(r.brain.has(P::precond_light_damage));
}

// A flinch part that completes clears the damage; only the big flinch stamps its time.
TEST(flinch_script, onlyTheBigFlinchStampsItsTime) {
    for (const uint8_t part :
         {uint8_t(ai_part_ids::part_small_flinch), uint8_t(ai_part_ids::part_big_flinch)}) {
        rig r;
        // A value that differs from the brain's clock of 10000, so an unwanted stamp by the small
        // flinch would be seen.
        r.task.last_flinch_time = 5;
        r.brain.set(P::precond_heavy_damage);
        ai_part p{};
        p.part = part;
        // The part is reported as done before the update, because the clearing and the stamp
        // belong to a finished part. The checks look at the state after the two calls together.
        r.task.part_done(&r.task, false);
        r.task.update_part(p);
        EXPECT_FALSE(r.brain.has(P::precond_heavy_damage)) << int(part);
        EXPECT_EQ(r.task.last_flinch_time, part == ai_part_ids::part_big_flinch ? r.brain.now : 5u)
            << int(part);
    }
}

// Times count from prepare_slowdown(), so the speed-up of a row begins at its slowdown and ends at
// slowdown + speedup.
struct speed_case {
    const char* name;
    uint32_t slowdown, speedup, at; // ms after the start
    float want;
};

// Current 4, target 1, normal speed 3: down linearly over the slow-down, back up to the normal
// speed over the speed-up, untouched after; a zero interval is a phase already over.
TEST(flinch_slowdown, theSpeedFallsAndRisesAlongItsPhases) {
    const speed_case rows[] = {
        {"start", 400, 600, 0, 4.0f},           {"mid slow-down", 400, 600, 200, 2.5f},
        {"slow-down end", 400, 600, 400, 1.0f}, {"mid speed-up", 400, 600, 700, 2.0f},
        {"speed-up end", 400, 600, 1000, 3.0f}, {"after", 400, 600, 1001, 3.0f},
        {"no slow-down", 0, 600, 300, 2.0f},    {"no intervals", 0, 0, 0, 3.0f},
    };
    for (const speed_case& row : rows) {
        rig r;
        // The start is stamped from the brain's clock in this call, so the clock may be moved on
        // only after it.
        r.task.prepare_slowdown(true, 4.0f, 1.0f, row.slowdown, row.speedup);
        r.brain.now += row.at;
        EXPECT_NEAR(r.task.modify_speed(3.0f), row.want, 1e-5f) << row.name;
    }
}

TEST(flinch_slowdown, defaultsComeFromTheNpc) {
    rig r;
    r.host.walk = 1.5f;
    // An interval of -1 asks for the host's parameter, and a target of 0 lets the task work out
    // the speed to fall to from the walking speed.
    r.task.prepare_slowdown(true, 1.0f, 0.0f, -1, -1);
    EXPECT_EQ(r.task.slowdown_interval, 500u);
    EXPECT_EQ(r.task.speedup_interval, 500u);
    EXPECT_FLOAT_EQ(r.task.target_speed, 0.5f) << "walking is more than 0.1 above the speed";
    EXPECT_TRUE(r.task.next_delta_is_crit);
    // Here walking is 1.5 - 1.45 = 0.05 above the current speed, within the margin of 0.1, so the
    // walking speed itself becomes the target. The intervals given replace the defaults.
    r.task.prepare_slowdown(true, 1.45f, 0.0f, 10, 20);
    EXPECT_FLOAT_EQ(r.task.target_speed, 1.5f);
    EXPECT_EQ(r.task.slowdown_interval, 10u);
    const uint32_t start = r.task.slow_start;
    // Moving the clock first makes the check mean something: a call that stamped the start in
    // spite of the false would give a value 50 higher.
    r.brain.now += 50;
    r.task.prepare_slowdown(false, 9.0f, 9.0f, 1, 1);
    EXPECT_EQ(r.task.slow_start, start) << "a disabled request changes nothing";
}

// The cap is 3, and a rate already below it passes unchanged. The window is the slow-down plus the
// speed-up interval, with its last millisecond included.
TEST(flinch_slowdown, theTurnRateIsCappedUntilTheIntervalsPass) {
    rig r;
    EXPECT_FLOAT_EQ(r.task.cap_turn_rate(20.0f), 20.0f) << "never hit";
    r.task.prepare_slowdown(true, 1.0f, 1.0f, -1, -1);
    // Changed after the slow-down was prepared, yet it counts: the window is 500 + 1000 = 1500 ms
    // by the host's current parameters, not the 500 + 500 stored at the start. So 1500 is still
    // capped and 1501 is not.
    r.host.speedup = 1000;
    EXPECT_FLOAT_EQ(r.task.cap_turn_rate(20.0f), 3.0f);
    EXPECT_FLOAT_EQ(r.task.cap_turn_rate(2.0f), 2.0f);
    r.brain.now += 1500;
    EXPECT_FLOAT_EQ(r.task.cap_turn_rate(20.0f), 3.0f) << "at the end";
    r.brain.now += 1;
    EXPECT_FLOAT_EQ(r.task.cap_turn_rate(20.0f), 20.0f);
    // Back to 501 ms after the start, which lay inside the former window of 1500 ms. With the
    // speed-up at 0 the rate is free there.
    r.brain.now -= 1000;
    r.host.speedup = 0;
    EXPECT_FLOAT_EQ(r.task.cap_turn_rate(20.0f), 20.0f) << "no speed-up interval, no cap";
}

// From the hit source: atan2(k sin y, k cos y - d^2) with d at most 8 and k = (15 - d) x coef.
TEST(flinch_yaw, theSourceBendsTheYawWithItsDistance) {
    const float ys[] = {0.0f, 0.7f, -2.0f};
    const float ds[] = {0.0f, 3.0f, 8.0f, 20.0f};
    for (float y : ys)
        for (float d : ds) {
            rig r;
            r.host.source = d;
            r.host.coef = 2.0f;
            // Distance 20 is cut to 8, so its rows must give the same yaw as those at 8; without
            // the limit k would turn negative past 15.
            const float dd = std::min(d, 8.0f), k = (15.0f - dd) * 2.0f;
            EXPECT_NEAR(r.task.adjust_hit_yaw(y, true),
                        std::atan2(k * std::sin(y), k * std::cos(y) - dd * dd), 1e-5f)
                << y << " at " << d;
        }
    rig r;
    EXPECT_FLOAT_EQ(r.task.adjust_hit_yaw(0.4f, false), 0.4f) << "not current: unchanged";
}

// While current, a kind-2 part bends the yaw 1.05 toward its limits, or at random when close.
TEST(flinch_yaw, aCurrentTaskTurnsTheYawWithinThePartsLimits) {
    struct row {
        const char* name;
        float y, lo, hi, source;
        uint32_t draw;
        float want;
    } rows[] = {
        {"minus fits", 0.2f, -2.0f, 0.0f, 5.0f, 0, -(-0.2f - 1.05f)},
        {"plus fits", 0.2f, 0.0f, 2.0f, 5.0f, 0, -(-0.2f + 1.05f)},
        {"neither: clamped", 0.2f, 3.0f, 3.1f, 5.0f, 0, -3.0f},
        {"close, draw high", 0.2f, -2.0f, 2.0f, 0.5f, 30000, -(-0.2f - 1.05f)},
        {"close, draw low", 0.2f, -2.0f, 2.0f, 0.5f, 100, -(-0.2f + 1.05f)},
    };
    for (const auto& c : rows) {
        rig r;
        r.host.has_part = true;
        r.host.part.kind = 2;
        // Sources nearer than this count as close. The last two rows stand at 0.5 with limits that
        // allow both turns, so the draw decides: 30000 takes the minus side, 100 the plus side.
        r.host.part.distance = 1.0f;
        r.host.part.yaw_min = c.lo;
        r.host.part.yaw_max = c.hi;
        r.host.source = c.source;
        r.host.draw = c.draw;
        // Needed for this path: a task that is not current returns the yaw unchanged when the
        // second argument is false.
        r.list.set_current_index(0);
        ASSERT_TRUE(r.task.is_current());
        EXPECT_NEAR(r.task.adjust_hit_yaw(c.y, false), c.want, 1e-5f) << c.name;
    }
}

// Runs the same round trip with and without stored key names, so the order of the fields has to
// serve both forms.
class flinch_state : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, flinch_state,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

TEST_P(flinch_state, theStateRoundTripsInItsOrder) {
    rig r;
    // The numbers all differ from one another, so two fields swapped between saving and loading
    // cannot cancel out.
    r.task.slow_start = 12345;
    r.task.next_delta_is_crit = true;
    r.task.cur_speed = 2.25f;
    r.task.slowdown_interval = 300;
    r.task.speedup_interval = 700;
    r.task.target_speed = 0.5f;
    r.task.last_flinch_time = 999;
    r.task.next_wounded = true;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { r.task.save_state(w, nullptr); });
    rig back;
    ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
    ASSERT_TRUE(in && back.task.load_state(*in, nullptr));
    // Nothing may be left over: a loader that reads fewer fields than were saved would pass the
    // value checks but leave what follows it in an archive out of step.
    EXPECT_EQ(in->bytes_left(0), 0u);
    EXPECT_EQ(back.task.slow_start, 12345u);
    EXPECT_TRUE(back.task.next_delta_is_crit);
    EXPECT_FLOAT_EQ(back.task.cur_speed, 2.25f);
    EXPECT_EQ(back.task.slowdown_interval, 300u);
    EXPECT_EQ(back.task.speedup_interval, 700u);
    EXPECT_FLOAT_EQ(back.task.target_speed, 0.5f);
    EXPECT_EQ(back.task.last_flinch_time, 999u);
    EXPECT_TRUE(back.task.next_wounded);
    // The names stand in the bytes of the keyed form alone. They are part of the saved format, so
    // renaming or reordering one breaks this check on purpose.
    if (GetParam() & archive_stream::flag_keyed) {
        const char* keys[] = {"_next_delta_slow_time", "_next_delta_is_crit", "_next_delta_cur_speed",
                              "_slowdown_interval",    "_speedup_interval",   "_next_delta_target_speed",
                              "_last_flinch_time",     "_next_wounded"};
        auto from = bytes.begin();
        for (const char* k : keys) {
            // The search resumes after the previous hit, so finding a name also proves that it
            // comes later than the one before. The assertion must stop the test on a miss, as
            // stepping past the end would be invalid.
            auto at = std::search(from, bytes.end(), k, k + std::strlen(k));
            ASSERT_NE(at, bytes.end()) << k << " missing or out of order";
            from = at + 1;
        }
    }
    // A cut record fails and leaves the task as it was.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 3);
    rig kept;
    // This field is next to last in the record and differs from the saved 999, so a loader that
    // wrote fields into the task while still reading could be caught by it.
    kept.task.last_flinch_time = 7;
    ref_ptr<archive_stream> short_in = test_support::archive_reader(cut);
    // The reader may already turn down the shortened bytes and return null. That is a valid
    // refusal too, so load_state is asked only if there is a stream.
    if (short_in) {
        EXPECT_FALSE(kept.task.load_state(*short_in, nullptr));
    }
    EXPECT_EQ(kept.task.last_flinch_time, 7u);
}

} // namespace flinch_task_test
