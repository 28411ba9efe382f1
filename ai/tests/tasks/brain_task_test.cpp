// Brain tasks: the script runner's part loop with its enter and exit parts, the lock and
// callback parts, failures, the pass limit, its saved state, and the task list's choice of the
// current task.
#include "ai/tasks/brain_task.h"
#include "ai/tasks/scripted_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "testing/archive_bytes.h"

namespace {

using namespace ai_part_ids;

// Part executors that finish part_wait at once, keep part_wait_indefinite running, and for
// part_set_scr switch the task to the script the test names; every start is logged.
struct fake_brain final : task_brain {
    // Conditions are kept 32 to a word: id >> 5 picks the word and id & 31 the bit, so id 69 is
    // bit 5 of word 2. preconds is the live set and mem_preconds the remembered one, which stays
    // zero unless a test fills it.
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem = 0, now = 50000;
    uint8_t inner = 0;
    // Returned by reference because the task writes it too: a later test sets it to 1 and finds it
    // 0 after the update.
    uint8_t& task_inner_state() override { return inner; }
    std::vector<std::string> log;
    // Callbacks are stored here and not called; task_run_callbacks just logs that the runner asked
    // for them.
    std::vector<delegate> queued;
    ai_script* switch_to[2] = {};
    uint32_t starts = 0;
    // The result tells the task whether the brain took the part. A part may already be finished
    // when this returns, because part_done is called from inside the start; that lets the runner
    // go on to the next part within the same update.
    bool task_start_part(ai_task& t, const ai_part& p) override {
        ++starts;
        log.push_back("start " + std::to_string(p.part));
        if (p.part == part_wait) t.part_done(&t, false);
        if (p.part == part_set_scr) {
            // The choice alternates: while the first script of the pair is set the second comes
            // next, otherwise the first.
            ai_script* next = switch_to[t.script() == switch_to[0] ? 1 : 0];
            // part_done acts on the task's present part, so it comes before the change of script;
            // after the change it would report on the incoming script instead.
            t.part_done(&t, false);
            t.set_script(next);
        }
        // p is read again here after a possible change of script, so the part has to outlive that
        // change; the switching test keeps both scripts as locals.
        return p.part == part_wait || p.part == part_wait_indefinite || p.part == part_set_scr;
    }
    // Logs the update and leaves the part unfinished, since part_done is not called.
    bool task_update_part(ai_task& t, const ai_part& p) override {
        (void)t;
        log.push_back("run " + std::to_string(p.part));
        return true;
    }
    void task_queue_callback(const delegate& d) override { queued.push_back(d); }
    void task_run_callbacks() override { log.push_back("callbacks"); }
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem; }
    uint32_t task_now() const override { return now; }
};

// Declared ahead because test_script's constructor calls it before its definition.
void fill(ai_script& s, std::initializer_list<std::pair<uint8_t, const char*>> parts);
// A script of the parts, each with its flags ("e" entry, "x" exit).
struct test_script : ai_script {
    test_script(std::initializer_list<std::pair<uint8_t, const char*>> parts) { fill(*this, parts); }
};
void fill(ai_script& s, std::initializer_list<std::pair<uint8_t, const char*>> parts) {
    s.reset(ai_script::own_id, "test");
    for (const auto& [id, flags] : parts) {
        ai_part* p = s.add_part(id);
        // Each flag is searched for on its own, so "ex" would mark a part for both ends and ""
        // marks it for neither.
        p->on_enter = std::string(flags).find('e') != std::string::npos;
        p->on_exit = std::string(flags).find('x') != std::string::npos;
    }
}

// The list takes the brain's address, so the brain is declared, and therefore built, before it.
// SetUp adds the task without making it current; an update of the list or set_current_index does
// that.
struct tasks : ::testing::Test {
    fake_brain brain;
    brain_task_list list{&brain};
    ai_task task;
    void SetUp() override { list.add(&task); }
    // Bit 5 of word 2, which is condition 69, marks a script that ran to its end.
    bool scr_done() const { return (brain.preconds[2] >> 5) & 1u; }
};

TEST_F(tasks, anEmptyScriptCannotRunAndTheNextUpdateClearsIt) {
    test_script empty({});
    // set_script accepts a script without parts; can_activate is what refuses it, and the update
    // then drops it instead of leaving the task stuck on it.
    task.set_script(&empty);
    EXPECT_FALSE(task.can_activate(false, false));
    task.update(16);
    EXPECT_EQ(task.script(), nullptr);
}

// Parts that finish when started run within one update; the script's end sets the done
// precondition, and clearing the script brings back the remembered set, so it does not survive.
TEST_F(tasks, partsThatFinishAtOnceRunToTheEndInOneUpdate) {
    test_script s({{part_wait, ""}, {part_wait, ""}, {part_wait, ""}, {part_stop_moving, "x"}});
    // The last part keeps its exit flag but becomes a part_wait, which the fake finishes at once.
    // A part_stop_moving would be refused by the fake and left unfinished.
    s.parts[3].part = part_wait;
    // The live word is filled while the remembered one is zero, so copying the remembered set
    // shows as a change from 0xFF to 0.
    brain.preconds[0] = 0xFF;
    task.set_script(&s);
    EXPECT_EQ(brain.preconds[0], 0u) << "a new script starts from the remembered set";
    EXPECT_NE(brain.mem & 8u, 0u);
    list.update(16, false, false);
    // The exit part is counted twice: once in its turn as the fourth part, and once more when the
    // finished script is cleared from the current task.
    EXPECT_EQ(brain.starts, 4u + 1u) << "four parts, then the exit part once more";
    EXPECT_EQ(task.script(), nullptr);
    EXPECT_FALSE(scr_done());
}

// Two scripts that switch to each other at every part stop after the fifth pass.
TEST_F(tasks, scriptsThatSwitchForEverStopAfterFivePasses) {
    // Neither part carries a flag, so set_script starts nothing and each of the starts counted
    // below comes from the update.
    test_script a({{part_set_scr, ""}}), b({{part_set_scr, ""}});
    brain.switch_to[0] = &a;
    brain.switch_to[1] = &b;
    task.set_script(&a);
    list.set_current_index(0);
    task.update(16);
    // Each start swaps the script, so the five go a to b, b to a, a to b, b to a and a to b.
    // Without the limit this update would not return.
    EXPECT_EQ(brain.starts, 5u);
    EXPECT_NE(task.script(), nullptr);
}

TEST_F(tasks, theLockPartsFailTwiceOverAndAFailureUnlocks) {
    struct lock_case {
        uint8_t first, second;
        const char* reason;
    } cases[] = {
        {part_lock_task, part_lock_task, "task's been already locked"},
        {part_unlock_task, part_unlock_task, "task's been already unlocked"},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The third part would keep the script running if the second lock or unlock were let
        // through, so a missing failure shows in the status.
        test_script s({{c.first, ""}, {c.second, ""}, {part_wait_indefinite, ""}});
        task.set_script(&s);
        list.update(16, false, false);
        EXPECT_EQ(task.status(), ai_task::failed);
        // Locking works once and fails at index 1. The task begins unlocked, so unlocking fails
        // already at index 0 and the second part is not reached.
        EXPECT_EQ(task.part_index(), c.first == part_lock_task ? 1u : 0u);
        EXPECT_STREQ(task.last_failure(), c.reason);
        // In the lock case part 0 did take the lock, so this shows the failure giving it back.
        EXPECT_FALSE(task.locked());
        task.part_done(&task, false);
        EXPECT_EQ(task.status(), ai_task::failed) << "a failed part stays failed";
        task.part_done(&task, true);
        EXPECT_EQ(task.status(), ai_task::done) << "unless forced";
        // A script change is the outward proof of the lock being gone: script() would still be s
        // if the task had refused it.
        test_script other({{part_wait_indefinite, ""}});
        task.set_script(&other);
        EXPECT_EQ(task.script(), &other) << "the failure unlocked the task";
        // Both scripts are locals of this loop pass while the task belongs to the fixture, so the
        // task must let go of them before they are destroyed.
        task.set_script(nullptr);
    }
}

// A, B (marked to start on entry) and C: A and B start at once and the index stays on B; a marked
// part after C does not start early.
TEST_F(tasks, theLeadingEntryPartsStartAtOnce) {
    test_script s({{part_wait_indefinite, "e"},
                   {part_wait_indefinite, "e"},
                   {part_wait_indefinite, ""},
                   {part_wait_indefinite, "e"}});
    task.set_script(&s);
    // No update has run yet, so both starts come from set_script itself. The third part, unmarked,
    // ends the leading run, which is why the marked fourth is not counted.
    EXPECT_EQ(brain.starts, 2u);
    EXPECT_EQ(task.part_index(), 1u);
    EXPECT_EQ(task.status(), ai_task::running);
}

// The outgoing script's exit parts start when the current task's script is replaced; a task that
// is not current leaves them alone.
TEST_F(tasks, exitPartsRunOnlyForTheCurrentTask) {
    test_script s({{part_wait_indefinite, ""}, {part_stop_moving, "x"}});
    task.set_script(&s);
    list.update(16, false, false);
    ASSERT_EQ(list.current(), &task);
    // The update has logged the first part's start; clearing leaves just what the replacement
    // causes.
    brain.log.clear();
    test_script other({{part_wait_indefinite, ""}});
    task.set_script(&other);
    // 97 is the id of part_stop_moving, the outgoing script's exit part. The incoming script's
    // part has no entry flag, so it adds no start.
    EXPECT_EQ(brain.log, (std::vector<std::string>{"start 97"}));

    ai_task second;
    list.add(&second);
    // s has its exit part here as well, so the empty log comes from the task not being current and
    // not from a script without exit parts.
    second.set_script(&s);
    brain.log.clear();
    second.set_script(&other);
    EXPECT_TRUE(brain.log.empty()) << "not current while the list has a current task";
}

// The task state: the part in progress, its status, the lock and the part's age.
TEST_F(tasks, aSavedTaskResumesItsRunningPart) {
    test_script s({{part_lock_task, ""}, {part_wait_indefinite, ""}});
    task.set_script(&s);
    list.update(16, false, false);
    ASSERT_EQ(task.part_index(), 1u);
    ASSERT_TRUE(task.locked());
    // Stands in for the NPC's own scripts. It holds one script and ignores the index; passing the
    // same list to save and load lets the saved reference resolve to the same pointer.
    struct own final : own_script_list {
        ai_script* s;
        uint32_t own_script_count() const override { return 1; }
        ai_script* own_script(uint32_t) const override { return s; }
    } npc;
    npc.s = &s;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                                    [&](archive_stream& w) { task.save_state(w, &npc); });
    fake_brain other_brain;
    // The loading brain's clock stands 700 further on than the saving one's, as it may after a
    // restart.
    other_brain.now = brain.now + 700;
    brain_task_list other_list{&other_brain};
    ai_task back;
    other_list.add(&back);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(back.load_state(*r, &npc));
    EXPECT_EQ(back.script(), &s);
    EXPECT_EQ(back.part_index(), 1u);
    EXPECT_EQ(back.status(), ai_task::running);
    EXPECT_TRUE(back.locked());
    // Loading restores the task but does not make it current in its new list, so the test does
    // that before the update.
    other_list.set_current_index(0);
    back.update(16);
    // The comparison covers the whole log: a single update of part 96, part_wait_indefinite, and
    // no "start" before it.
    EXPECT_EQ(other_brain.log, (std::vector<std::string>{"run 96"})) << "resumed, not started again";
}

// A task that activates when its flag says so and writes each call to a log shared between probes,
// so the order of calls across several tasks can be compared.
struct probe final : brain_task {
    const char* label;
    bool willing = false;
    std::vector<std::string>* log;
    probe(const char* l, std::vector<std::string>* out) : label(l), log(out) {}
    bool can_activate(bool, bool) override { return willing; }
    void on_activate(brain_task*) override { log->push_back(std::string("activate ") + label); }
    void on_deactivate(brain_task*) override { log->push_back(std::string("deactivate ") + label); }
    void pre_update(uint32_t) override { log->push_back(std::string("pre ") + label); }
    void update(uint32_t) override { log->push_back(std::string("update ") + label); }
    const char* name() const override { return label; }
};

TEST(task_list, theFirstWillingTaskTakesOverBeforeItsFirstUpdate) {
    fake_brain brain;
    brain_task_list list{&brain};
    std::vector<std::string> log;
    probe first("first", &log), second("second", &log);
    list.add(&first);
    list.add(&second);
    second.willing = true;
    list.update(16, false, false);
    ASSERT_EQ(list.current(), &second);
    first.willing = true;
    log.clear();
    list.update(16, false, false);
    // The pass that changes the task updates the new one and is followed by a second pass, with
    // pre_update for both tasks again. That second pass finds the same choice and ends the step.
    EXPECT_EQ(log, (std::vector<std::string>{"pre first", "pre second", "deactivate second", "activate first",
                                             "update first", "pre first", "pre second", "update first"}));
    first.willing = second.willing = false;
    log.clear();
    list.update(16, false, false);
    EXPECT_EQ(log.back(), "update first") << "nobody willing: the current task stays and runs";
    EXPECT_FALSE(list.reselect(false, false));
    // Nothing stands before the first task, so the answer is true without regard to its own
    // willingness.
    EXPECT_TRUE(list.none_before(&first, false, false)) << "the first of the list, willing or not";
}

TEST(task_list, twoTasksTakingTurnsSwitchAtMostFourTimesAStep) {
    fake_brain brain;
    brain_task_list list{&brain};
    std::vector<std::string> log;
    // Each activation withdraws its own claim and raises the other's, so exactly one of the two is
    // willing and it is the one not in control.
    struct flip final : brain_task {
        flip* other = nullptr;
        bool willing = false;
        uint32_t updates = 0;
        bool can_activate(bool, bool) override { return willing; }
        void on_activate(brain_task*) override {
            willing = false;
            other->willing = true;
        }
        void update(uint32_t) override { ++updates; }
        const char* name() const override { return "flip"; }
    } a, b;
    a.other = &b;
    b.other = &a;
    a.willing = true;
    list.add(&a);
    list.add(&b);
    list.update(16, false, false);
    // One update follows each of the four switches. The sum is tested because the limit concerns
    // the whole step, not how the turns are shared out.
    EXPECT_EQ(a.updates + b.updates, 4u);
}

TEST(task_list, theCurrentTaskIsSavedByItsPlace) {
    fake_brain brain;
    std::vector<std::string> log;
    // Five tasks are one more than the capacity of 4 that the list returns to in clear, so adding
    // them makes it grow.
    probe tasks[5] = {{"a", &log}, {"b", &log}, {"c", &log}, {"d", &log}, {"e", &log}};
    brain_task_list list{&brain};
    for (probe& t : tasks)
        list.add(&t);
    EXPECT_GT(list.capacity(), 4u);
    // Captures the list by reference, so each call records the current task of that moment.
    auto saved = [&] {
        return test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                           [&](archive_stream& w) { list.save_state(w); });
    };
    const std::vector<uint8_t> none = saved();
    list.set_current_index(3);
    const std::vector<uint8_t> fourth = saved();
    // Set to a place other than the saved one, so that both a kept and a changed current task can
    // be told apart after loading.
    list.set_current_index(1);
    ref_ptr<archive_stream> r = test_support::archive_reader(none);
    ASSERT_TRUE(list.load_state(*r));
    EXPECT_EQ(list.current(), &tasks[1]) << "-1 keeps the current task";
    r = test_support::archive_reader(fourth);
    ASSERT_TRUE(list.load_state(*r));
    EXPECT_EQ(list.current(), &tasks[3]);
    EXPECT_TRUE(log.empty()) << "loading activates nobody";
    list.set_current_index(7);
    EXPECT_EQ(list.current(), &tasks[3]) << "a place past the list is ignored";
    list.clear();
    // clear does more than empty the list: the grown storage goes back to 4 places and each task's
    // owner pointer is dropped, as the first task shows.
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.capacity(), 4u);
    EXPECT_EQ(tasks[0].owner, nullptr);
}

// A part (given as data) that the script task starts itself.
void set_number(ai_part& p, uint32_t v) {
    p.data[0].set_u32(v);
}

// SetUp runs one update, so every test starts with the script task in control and its default
// script already chosen.
struct scripts_chosen : ::testing::Test {
    fake_brain brain;
    brain_task_list list{&brain};
    scripted_task task;
    void SetUp() override {
        list.add(&task);
        list.update(16, false, false);
    }
    void set(uint32_t precond) { brain.preconds[precond >> 5] |= 1u << (precond & 31); }
};

// The script task always has a script: scr_fail by default, the default again once a precondition
// interrupts the running one, and after a failed part the failed script's fail script.
TEST_F(scripts_chosen, interruptionsEndsAndFailuresChooseTheNextScript) {
    ASSERT_EQ(list.current(), &task);
    EXPECT_EQ(task.cur_scr_id, 44);
    EXPECT_EQ(task.fail_scr_id, 45) << "scr_fail names scr_fail_nostop as its fail script";

    task.run_script_id(1);
    ASSERT_STREQ(task.script_name(), "scr_idle_stand");
    set(ai_precond_ids::precond_hear_threat);
    EXPECT_TRUE(task.is_interrupted_by(ai_precond_ids::precond_hear_threat));
    // The condition alone does not change the script. The update notices that scr_idle_stand lists
    // it as an interruption and picks the default.
    task.update(16);
    EXPECT_EQ(task.cur_scr_id, 44) << "interrupted: the default script";

    brain.preconds[0] = 0;
    task.run_script_id(6);
    // The fail script is set by a part of script 6, so the script needs an update to run that part
    // before the failure is reported.
    task.update(16);
    ASSERT_EQ(task.fail_scr_id, 7) << "alert_face_threat's first part names its fail script";
    task.part_failed(&task, "no route");
    // part_failed records the failure; the change to script 7 happens in the next update, by way
    // of dest_scr_id.
    task.update(16);
    EXPECT_EQ(task.dest_scr_id, 7);
    EXPECT_EQ(task.cur_scr_id, 7);

    task.run_script_id(1);
    task.part_failed(&task, "no route");
    task.update(16);
    EXPECT_EQ(task.dest_scr_id, 44) << "no fail script of its own: scr_fail";
}

TEST_F(scripts_chosen, thePartsThatSwitchByIdAndTheirRefusals) {
    struct switch_case {
        uint32_t id;
        bool fails;
    } cases[] = {{0, true}, {251, true}, {21, false}};
    for (const switch_case& c : cases) {
        SCOPED_TRACE(c.id);
        // Each case begins from script 1, so a failure or switch left by the case before cannot
        // decide this one.
        task.run_script_id(1);
        ai_part p;
        p.part = ai_part_ids::part_set_scr;
        set_number(p, c.id);
        // True means that the task handled the part, even when the id names no script; the failure
        // is read from the status and its text.
        EXPECT_TRUE(task.start_part(p));
        if (c.fails) {
            EXPECT_EQ(task.status(), ai_task::failed);
            EXPECT_STREQ(task.last_failure(), "ai::part_set_scr : script not found");
        } else {
            EXPECT_STREQ(task.script_name(), "scr_chase_enemy");
            EXPECT_EQ(task.cur_scr_id, 21);
        }
    }
    task.run_script_id(1);
    ai_part fail_to;
    fail_to.part = ai_part_ids::part_set_fail_scr;
    set_number(fail_to, 46);
    task.start_part(fail_to);
    EXPECT_EQ(task.fail_scr_id, 46);
    task.part_failed(&task, "x");
    task.update(16);
    EXPECT_EQ(task.cur_scr_id, 46);
    // The fail script belongs to the script that named it. Kept any longer, a failure in script 46
    // would send the task to 46 again.
    EXPECT_EQ(task.fail_scr_id, 0) << "the change of script forgets it";
    task.reset();
    // Two different values mean no script: reset leaves 255, while set_script(nullptr) leaves 0.
    EXPECT_EQ(task.cur_scr_id, 255);
    task.run_script_id(1);
    task.set_script(nullptr);
    EXPECT_EQ(task.cur_scr_id, 0);
}

TEST_F(scripts_chosen, theAnewFlagTheCompletedPathAndTheStepAside) {
    task.run_script_id(1);
    brain.inner = 1;
    task.update(16);
    EXPECT_EQ(task.cur_scr_id, 44) << "chosen afresh though idle_stand could go on";
    // The request is used up by the update, so the next one does not choose again because of it.
    EXPECT_EQ(brain.inner, 0);
    task.on_path_completed();
    EXPECT_EQ(task.status(), ai_task::path_completed);

    move_away_task away;
    // A second list on the same brain: the step-aside task sees the fixture's conditions while
    // being chosen apart from the script task.
    brain_task_list l{&brain};
    l.add(&away);
    EXPECT_FALSE(away.can_activate(false, false));
    set(ai_precond_ids::precond_player_pushing);
    // Remembered too, so a change of script keeps it.
    brain.mem_preconds[1] = brain.preconds[1];
    EXPECT_TRUE(away.can_activate(false, false));
    // The first argument refuses the step aside although its condition is still set.
    EXPECT_FALSE(away.can_activate(true, false));
    l.update(16, false, false);
    EXPECT_EQ(away.cur_scr_id, 38);
}

} // namespace
