// The cover combat task: when it takes control and whether it runs or walks to its cover.
#include <gtest/gtest.h>

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/cover_combat_task.h"

namespace cover_combat_task_test {

namespace P = ai_precond_ids;
namespace S = ai_script_ids;

// Plain storage for what the task reads and writes through its brain. A test sets the condition
// words, flags and clock before it calls the task and looks at them afterwards. Queued callbacks
// are dropped, so no test can depend on deferred work. The clock starts at 20000, so a row can
// subtract an age of up to 9000 ms without the unsigned time wrapping.
struct fake_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem_flags = 0, now = 20000;
    uint8_t inner = 0;
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem_flags; }
    uint32_t task_now() const override { return now; }
    uint8_t& task_inner_state() override { return inner; }
};

// Answers the task's queries from fields and records its commands: held keeps the last motor
// order, the counters add up calls. By default there is a valid threat record but no live enemy.
struct fake_host final : cover_combat_host {
    bool cover_wants = false, enemy = false, threat = true, forced = false, hold_flag = false, held = false;
    uint32_t level_time = 0, first_time = 0;
    uint8_t obj_alive = 0;
    bool cc_cover_task_wants_control(bool, bool) override { return cover_wants; }
    bool cc_enemy_live() const override { return enemy; }
    bool cc_threat_valid() const override { return threat; }
    uint32_t cc_threat_level_time() const override { return level_time; }
    uint32_t cc_threat_first_time() const override { return first_time; }
    uint8_t cc_threat_obj_alive() const override { return obj_alive; }
    bool cc_forced_cover_live() const override { return forced; }
    bool cc_hold_before_run() const override { return hold_flag; }
    void cc_hold_motors(bool on) override { held = on; }
    uint8_t mental = 0;
    // 0xFFFF means no cover, so the changed-cover check cannot trip until a row sets both ids.
    uint16_t held_cover = 0xFFFF, goal_cover = 0xFFFF;
    bool planned = false;
    uint32_t into = 0, out = 0, touched = 0;
    uint8_t cc_mental_state() const override { return mental; }
    void cc_go_to_combat() override { ++into; }
    void cc_leave_combat() override { ++out; }
    void cc_touch_approach_timer() override { ++touched; }
    uint16_t cc_held_cover() const override { return held_cover; }
    uint16_t cc_goal_cover() const override { return goal_cover; }
    bool cc_path_planned() const override { return planned; }
};

// Member order matters: the list takes the brain's address and the task the host's, so both must
// be built before and outlive their users. The task reaches the brain only once it is added to the
// list.
struct rig {
    fake_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    cover_combat_task task{&host};
    rig() { list.add(&task); }
};

TEST(CoverCombatTask, TakesControlWhileCoverCombatIsWantedAndTheCoverTaskWaits) {
    rig r;
    EXPECT_FALSE(r.task.can_activate(false, false));
    // A condition id is a bit number across 32-bit words: the upper bits pick the word and the low
    // five the bit, so id 37 would be word 1, bit 5.
    r.brain.preconds[P::precond_combat_cover >> 5] |= 1u << (P::precond_combat_cover & 31);
    EXPECT_TRUE(r.task.can_activate(false, false));
    EXPECT_FALSE(r.task.can_activate(true, false)) << "restricted";
    EXPECT_FALSE(r.task.can_activate(false, true)) << "dead";
    r.host.cover_wants = true;
    EXPECT_FALSE(r.task.can_activate(false, false));
    EXPECT_STREQ(r.task.name(), "combat");
}

// Walking needs a valid threat record, no live enemy and a threat level older than 5000 ms, with
// the limit itself still running.
TEST(CoverCombatTask, WalksToCoverOnlyWhenTheThreatWentQuiet) {
    struct row {
        const char* what;
        bool enemy;
        uint32_t level_age;
        uint8_t expect;
    } rows[] = {
        {"quiet 5001 ms", false, 5001, S::scr_combat_walkto_cover},
        {"quiet 5000 ms", false, 5000, S::scr_combat_goto_cover},
        {"live enemy", true, 9000, S::scr_combat_goto_cover},
    };
    for (const row& c : rows) {
        rig r;
        r.host.enemy = c.enemy;
        r.host.level_time = r.brain.now - c.level_age;
        EXPECT_EQ(r.task.default_script_id(), c.expect) << c.what;
        EXPECT_FALSE(r.host.held) << c.what;
    }
    rig r;
    r.host.threat = false;
    // Time 0 makes the age 20000 ms, well past the limit, so only the missing record explains the
    // run.
    r.host.level_time = 0;
    EXPECT_EQ(r.task.default_script_id(), S::scr_combat_goto_cover) << "no threat record";
}

// Choosing the script has a side effect here: it may also hold the motors. The age since first
// sight must be above 0 and below a limit that lies somewhere past 100 and no later than 5000 ms,
// unless the object is alive.
TEST(CoverCombatTask, HoldsBothMotorsForAFreshThreatWhenTheNpcAsksForIt) {
    struct row {
        const char* what;
        bool hold_flag, forced;
        uint32_t first_age;
        uint8_t obj_alive;
        bool expect_hold;
    } rows[] = {
        {"fresh threat", true, false, 100, 0, true},
        {"flag clear", false, false, 100, 0, false},
        {"forced cover", true, true, 100, 0, false},
        {"first seen long ago", true, false, 5000, 0, false},
        {"first seen now", true, false, 0, 0, false},
        {"alive object ignores first time", true, false, 9000, 1, true},
    };
    for (const row& c : rows) {
        rig r;
        // A level age of 10 ms keeps the choice at running in all rows, leaving the hold as the
        // only difference.
        r.host.level_time = r.brain.now - 10;
        r.host.first_time = r.brain.now - c.first_age;
        r.host.hold_flag = c.hold_flag;
        r.host.forced = c.forced;
        r.host.obj_alive = c.obj_alive;
        EXPECT_EQ(r.task.default_script_id(), S::scr_combat_goto_cover) << c.what;
        EXPECT_EQ(r.host.held, c.expect_hold) << c.what;
    }
}

// Only mental state 50 enters combat, but leaving is called for each state.
TEST(CoverCombatTask, GoesIntoTheFightInDangerAndLeavesItUnheld) {
    struct row {
        uint8_t mental;
        uint32_t into;
    } rows[] = {{50, 1}, {40, 0}, {30, 0}};
    for (const row& c : rows) {
        rig r;
        r.host.mental = c.mental;
        r.task.on_activate(nullptr);
        EXPECT_EQ(r.host.into, c.into) << int(c.mental);
        // Set by hand so the later check proves that deactivation lets go.
        r.host.held = true;
        r.task.on_deactivate(nullptr);
        EXPECT_EQ(r.host.out, 1u) << int(c.mental);
        EXPECT_FALSE(r.host.held) << "both motors let go";
    }
}

// Failure needs two real covers that differ and no planned path; take away one of these and the
// wait goes on.
TEST(CoverCombatTask, AWaitForTheWalkFailsWhenTheHeldCoverChanged) {
    struct row {
        const char* what;
        uint16_t held, goal;
        bool planned, fails;
    } rows[] = {
        {"same cover", 3, 3, false, false},
        {"another cover held", 4, 3, false, true},
        {"another cover, path links still planned", 4, 3, true, false},
        {"nothing held", 0xFFFF, 3, false, false},
        {"walking to no cover", 4, 0xFFFF, false, false},
    };
    for (const row& c : rows) {
        rig r;
        r.host.held_cover = c.held;
        r.host.goal_cover = c.goal;
        r.host.planned = c.planned;
        r.host.held = true;
        ai_part wait;
        wait.part = ai_part_ids::part_wait_for_movement;
        r.task.update_part(wait);
        // The approach timer is touched once per update, whether or not the wait fails.
        EXPECT_EQ(r.host.touched, 1u) << c.what;
        EXPECT_EQ(r.task.status() == ai_task::failed, c.fails) << c.what;
        if (c.fails) {
            EXPECT_STREQ(r.task.last_failure(), "cover has changed") << c.what;
            EXPECT_EQ(r.task.fail_scr_id, S::scr_combat_change_cover_ex) << c.what;
            EXPECT_FALSE(r.host.held) << c.what;
        }
    }
}

} // namespace cover_combat_task_test
