// The melee attack task: when it takes control, the script it picks, the interrupts it adds and the
// motion requests it describes and plays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/melee_attack_task.h"

namespace melee_attack_task_test {

namespace P = ai_precond_ids;
namespace S = ai_script_ids;

// Answers the task's questions from plain fields, so a test sets up a situation by assigning them.
// The clock stands still at 1000, and the queued callbacks are dropped, so nothing runs later than
// the call under test.
struct fake_brain final : task_brain {
    // heavy_asked starts at 0xFFFFFFFF because 0 is a real answer: a request for a heavy update
    // with no delay. The start value therefore means that no request came.
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem_flags = 0, heavy_asked = 0xFFFFFFFFu;
    uint8_t inner = 0;
    bool on_path = false;
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem_flags; }
    uint32_t task_now() const override { return 1000; }
    uint8_t& task_inner_state() override { return inner; }
    bool task_moving_on_path() const override { return on_path; }
    void task_schedule_heavy_update(uint32_t ms) override { heavy_asked = ms; }
    // The bits above the low five pick the word and the low five pick the bit, so id 37 sets bit 5
    // of word 1. Five words hold ids 0 to 159; a larger id would write past the array.
    void set(uint32_t id) { preconds[id >> 5] |= 1u << (id & 31); }
};

// Stands in for the body that plays attacks. It offers a table of two entries, 0 for the punch and
// 1 for the kick, so index 2 is the first one past the end. What the task plays, stops or passes
// on is recorded for the checks.
struct fake_host final : melee_host {
    bool in_progress = false, flagged = false, consumes = false;
    int32_t running = -1;
    uint8_t sequence = 0;
    std::vector<std::string> played;
    std::vector<bool> restarts;
    uint32_t stops = 0, defaults = 0;
    bool melee_in_progress() const override { return in_progress; }
    int32_t melee_running_index() const override { return running; }
    uint32_t melee_table_size() const override { return 2; }
    bool melee_entry_flagged(uint32_t) const override { return flagged; }
    const char* melee_entry_action(uint32_t i) const override { return i == 0 ? "punch" : "kick"; }
    void melee_stop() override { ++stops; }
    uint8_t melee_request_sequence() const override { return sequence; }
    void melee_play_target_action(const char* name, bool restart) override {
        // Both vectors grow together, so restarts[i] belongs to played[i].
        played.push_back(name);
        restarts.push_back(restart);
    }
    bool melee_client_consumes(uint32_t) override { return consumes; }
    void melee_default_request(uint32_t) override { ++defaults; }
};

struct rig {
    fake_brain brain;
    fake_host host;
    // Members are built in the order they are declared, so the brain and the host exist before the
    // list and the task take their addresses.
    brain_task_list list{&brain};
    melee_attack_task task{&host};
    rig() { list.add(&task); }
};

TEST(melee_task, itsActivationAndScriptFollowTheAttack) {
    // A path blocks the activation but not the choice of script: the two path rows still expect an
    // attack script. In the row with both an attack in progress and the ability to attack, the
    // wait script wins.
    struct row {
        const char* name;
        bool on_path, in_progress, can_attack;
        bool want_active;
        uint8_t want_script;
    } rows[] = {
        {"walking a path, able", true, false, true, false, S::scr_melee_attack},
        {"walking a path, attacking", true, true, false, false, S::scr_melee_attack_wait},
        {"attacking", false, true, true, true, S::scr_melee_attack_wait},
        {"able", false, false, true, true, S::scr_melee_attack},
        {"neither", false, false, false, false, S::scr_idle_stand},
    };
    for (const row& c : rows) {
        rig r;
        r.brain.on_path = c.on_path;
        r.host.in_progress = c.in_progress;
        if (c.can_attack) r.brain.set(P::precond_can_melee_attack);
        EXPECT_EQ(r.task.can_activate(false, false), c.want_active) << c.name;
        EXPECT_FALSE(r.task.can_activate(false, true)) << c.name << ", dead";
        EXPECT_EQ(r.task.default_script_id(), c.want_script) << c.name;
        // Just the row that falls back to idling may ask for the update, with a delay of 0; in the
        // others the field must keep its start value.
        EXPECT_EQ(r.brain.heavy_asked, c.want_script == S::scr_idle_stand ? 0u : 0xFFFFFFFFu)
            << c.name << ": idling asks for the heavy update now";
    }
    EXPECT_FALSE(rig().task.keep_attack());
}

TEST(melee_task, aFlaggedAttackTakesTheJumpBackAndDamageInterrupts) {
    rig r;
    r.task.cur_scr_id = S::scr_melee_attack;
    r.host.running = 1;
    r.host.flagged = true;
    precond_mask in, neg;
    r.task.adjust_interrupts(in, neg);
    EXPECT_TRUE(in.test(P::precond_need_jump_back));
    EXPECT_TRUE(in.test(P::precond_light_damage));
    EXPECT_TRUE(in.test(P::precond_heavy_damage));
    // Fresh masks are needed because the first pair already holds the jump back bit, which would
    // hide whether the second call added it.
    precond_mask none, neg2;
    r.host.in_progress = true;
    r.task.adjust_interrupts(none, neg2);
    EXPECT_FALSE(none.test(P::precond_need_jump_back)) << "an attack in progress is not broken off";
}

TEST(melee_task, requestsCarryTheAttackAndPlayOnTheReceivingSide) {
    rig r;
    r.task.cur_scr_id = S::scr_melee_attack;
    r.host.running = 1;
    // The request packs the script id from bit 5, the sequence in the five bits from 21 and the
    // attack index in the top six bits from 26. Sequence 5 with attack 1 gives 5 << 21 and 1 << 26
    // beside the script.
    const uint32_t w = r.task.describe_request(5);
    EXPECT_EQ((w >> 5) & 0xFFu, uint32_t(S::scr_melee_attack));
    EXPECT_EQ((w >> 21) & 31u, 5u);
    EXPECT_EQ(w >> 26, 1u);
    r.host.running = -1;
    // A running index of -1 travels as 63, the largest value six bits can hold, which the
    // receiving side reads as no attack.
    EXPECT_EQ(r.task.describe_request(0) >> 26, 63u) << "no attack";

    struct row {
        const char* name;
        uint32_t request;
        const char* want; // null: nothing played
        bool restart;
    } rows[] = {
        {"attack 1, same sequence", uint32_t(S::scr_melee_attack) << 5 | 1u << 26, "kick", false},
        {"attack 0, new sequence", uint32_t(S::scr_melee_attack) << 5 | 3u << 21, "punch", true},
        {"no attack (63)", uint32_t(S::scr_melee_attack) << 5 | 63u << 26, nullptr, false},
        {"past the table", uint32_t(S::scr_melee_attack) << 5 | 2u << 26, nullptr, false},
        {"jump back", uint32_t(S::scr_melee_jump_back) << 5, "jumpback", false},
        {"idle", uint32_t(S::scr_idle_stand) << 5, "idle", false},
    };
    for (const auto& c : rows) {
        // The host's own sequence is 0 in a new rig, so a request with sequence 3 differs and
        // restarts the action, while one with sequence 0 does not.
        rig q;
        q.task.play_request(c.request);
        if (!c.want) {
            EXPECT_TRUE(q.host.played.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(q.host.played.size(), 1u) << c.name;
        EXPECT_EQ(q.host.played[0], c.want) << c.name;
        EXPECT_EQ(q.host.restarts[0], c.restart) << c.name;
    }
    rig consumed;
    consumed.host.consumes = true;
    consumed.task.play_request(uint32_t(S::scr_melee_jump_back) << 5);
    EXPECT_TRUE(consumed.host.played.empty());
    // A script outside the melee ones is handed to the host's default handling instead of being
    // played here.
    rig other;
    other.task.play_request(uint32_t(S::scr_big_flinch) << 5);
    EXPECT_EQ(other.host.defaults, 1u);
    other.task.stop(0);
    EXPECT_EQ(other.host.stops, 1u);
    // The count stays at 1: stop(0) reached the host, stop(1) does not.
    other.task.stop(1);
    EXPECT_EQ(other.host.stops, 1u);
}

} // namespace melee_attack_task_test
