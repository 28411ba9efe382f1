// Being overpowered: when the task holds control, the script it picks, the stage the motion's events
// set and the reaction played by it, the cries of the body's events and its saved state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/overpower_task.h"
#include "core/archive/archive_io.h"
#include "testing/archive_bytes.h"

namespace overpower_task_test {

namespace P = ai_precond_ids;
namespace S = ai_script_ids;
namespace A = ai_part_ids;

// Accepts every started part at once and keeps a record only of parts that carry an action name,
// so a test reads the reaction the task picked from actions. The conditions are plain words that
// the task and the test both read and write.
struct fake_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem_flags = 0;
    uint8_t inner = 0;
    std::vector<std::string> actions;
    bool task_start_part(ai_task&, const ai_part& p) override {
        // The type is checked before string() is called, because the datum of this part may also
        // hold a number.
        if (p.part == A::part_set_action && p.data[0].type == vs_value::type_string)
            actions.push_back(p.data[0].string()->c_str());
        return true;
    }
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem_flags; }
    uint32_t task_now() const override { return 1000; }
    uint8_t& task_inner_state() override { return inner; }
    // An id is split into a word and a bit: 37 lands in word 1 (37 >> 5) at bit 5 (37 & 31). The
    // five words hold 160 bits, so ids must stay below 160.
    void set(uint32_t id) { preconds[id >> 5] |= 1u << (id & 31); }
    bool has(uint32_t id) const { return (preconds[id >> 5] >> (id & 31)) & 1u; }
};

struct fake_host final : overpower_host {
    bool no_path = true, alive = true, hurt = false, request = false;
    uint32_t woundings = 0;
    std::vector<uint32_t> said;
    bool op_no_path() const override { return no_path; }
    bool op_alive() const override { return alive; }
    bool op_wounded() const override { return hurt; }
    void op_say(uint32_t a) override { said.push_back(a); }
    // Reading the request uses it up: a second call gives false until the test sets it again.
    bool op_take_wounded_request() override {
        const bool r = request;
        request = false;
        return r;
    }
    void op_set_wounded() override { ++woundings; }
};

// The order of the members matters. The list takes the brain's address and the task the host's,
// and members are built top to bottom and destroyed in reverse, so both fakes outlive their users.
// The task is given only the host; it reaches the brain through the list it is added to.
struct rig {
    fake_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    overpower_task task{&host};
    rig() { list.add(&task); }
};

TEST(overpower_control, theConditionsGiveControlAndChooseTheScript) {
    struct row {
        const char* what;
        // no_path decides only the too-close rows. Standing gives control and walking refuses it,
        // unless the NPC is overpowered as well; then the task takes control, yet the script stays
        // the too-close one.
        bool overpower, clamp, too_close, no_path, restricted;
        bool active;
        uint8_t script;
    } rows[] = {
        {"overpowered", true, false, false, true, false, true, S::scr_overpower},
        {"clamped", true, true, false, true, false, true, S::scr_overpower_clamp},
        {"too close, standing", false, false, true, true, false, true, S::scr_too_close_in_melee},
        {"too close, walking", false, false, true, false, false, false, S::scr_too_close_in_melee},
        {"too close while overpowered, walking", true, false, true, false, false, true,
         S::scr_too_close_in_melee},
        {"restricted", true, false, false, true, true, false, S::scr_overpower},
        {"nothing", false, false, false, true, false, false, S::scr_overpower},
    };
    for (const row& r : rows) {
        rig g;
        if (r.overpower) g.brain.set(P::precond_overpower);
        if (r.clamp) g.brain.set(P::precond_overpower_clamp);
        if (r.too_close) g.brain.set(P::precond_too_close_in_melee);
        // Raised in every row so that the last check shows it being lowered, even in the rows
        // where control is refused.
        g.brain.set(P::precond_overpower_interrupt);
        g.host.no_path = r.no_path;
        EXPECT_EQ(g.task.can_activate(r.restricted, false), r.active) << r.what;
        // The script is asked for whatever can_activate answered: with no condition set, the task
        // refuses control and still names scr_overpower.
        EXPECT_EQ(g.task.default_script_id(), r.script) << r.what;
        EXPECT_FALSE(g.brain.has(P::precond_overpower_interrupt)) << r.what;
    }
}

TEST(overpower_stage, theMotionsEventsSetTheStageAndItsReactionUnlessClamped) {
    rig g;
    ai_part op;
    op.part = A::part_overpower_action;
    op.data[0].set_string(str_shared("overpower"));
    // The index of an event is also the stage expected after it. The null entry sends nothing, so
    // the first pass sees the untouched stage 0. Stages 2 and 3 share one reaction.
    const char* events[] = {nullptr, "shoot_stage_1", "shoot_stage_2", "shoot_stage_3"};
    const char* want[] = {"overpower_short", "overpower_medium", "overpower_long", "overpower_long"};
    for (int i = 0; i < 4; ++i) {
        if (events[i]) g.task.on_animation_event(events[i]);
        EXPECT_EQ(g.task.stage, i);
        g.task.start_part(op);
        // Fatal on a mismatch, since back() on an empty vector is undefined.
        ASSERT_EQ(g.brain.actions.size(), size_t(i + 1));
        EXPECT_EQ(g.brain.actions.back(), want[i]) << i;
    }
    // The stage stands at 3 here, so the drop to 0 comes from this event.
    g.task.on_movement_event("jump_crit_stop");
    EXPECT_EQ(g.task.stage, 0);
    // The stage is already 0, so a stage event that still counted while clamped would show as 2.
    g.task.clamping = true;
    g.task.on_animation_event("shoot_stage_2");
    EXPECT_EQ(g.task.stage, 0) << "clamped";

    // Datum 1, written signed or unsigned, lowers both conditions, whether clamped or not, and plays
    // nothing.
    for (bool is_signed : {false, true}) {
        rig d;
        d.brain.set(P::precond_overpower);
        ai_part one;
        one.part = A::part_overpower_action;
        if (is_signed)
            one.data[0].set_s32(1);
        else
            one.data[0].set_u32(1);
        d.task.start_part(one);
        EXPECT_FALSE(d.brain.has(P::precond_overpower)) << is_signed;
        EXPECT_FALSE(d.brain.has(P::precond_overpower_clamp)) << is_signed;
        EXPECT_TRUE(d.brain.actions.empty()) << is_signed;
        // The part finishes within start_part; no update is needed.
        EXPECT_EQ(d.task.status(), ai_task::done) << is_signed;
    }
}

TEST(overpower_events, theBodyCriesOutFallingAndRising) {
    // The wound matters only for the rise: 26 when hurt, 55 when not. Whole lists are compared, so
    // an extra cry fails a row just as a missing one does.
    struct row {
        const char* event;
        bool hurt;
        std::vector<uint32_t> said;
    } rows[] = {
        {"overpower_fallen", false, {54}},
        {"overpower_rise", true, {26}},
        {"overpower_rise", false, {55}},
        {"walk_begin", false, {}},
    };
    for (const row& r : rows) {
        rig g;
        g.host.hurt = r.hurt;
        g.task.on_movement_event(r.event);
        EXPECT_EQ(g.host.said, r.said) << r.event;
    }
}

TEST(overpower_stop, stoppingClearsTheStageTheClampAndTheCondition) {
    rig g;
    g.brain.set(P::precond_overpower);
    // Stage and clamp are set to values other than their cleared ones, so the reset can be seen.
    g.task.stage = 2;
    g.task.clamping = true;
    g.task.on_deactivate(nullptr);
    EXPECT_EQ(g.task.stage, 0);
    EXPECT_FALSE(g.task.clamping);
    EXPECT_FALSE(g.brain.has(P::precond_overpower));
}

// The parameter is the flags byte of the archive stream, so each state test runs once with plain
// and once with keyed data.
class overpower_state : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, overpower_state,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

TEST_P(overpower_state, theStageAndTheClampRoundTripAndAStagePastThreeLoadsThree) {
    struct row {
        uint8_t stage;
        bool clamping;
        uint8_t back;
    } rows[] = {{2, true, 2}, {0, false, 0}, {9, false, 3}};
    // Stage 9 is put straight into the field, past what the events can set. It is saved without
    // complaint and comes back as 3, so the limit shows on the loaded side.
    for (const row& r : rows) {
        rig g;
        g.task.stage = r.stage;
        g.task.clamping = r.clamping;
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            GetParam(), [&](archive_stream& w) { g.task.save_state(w, nullptr); });
        // A second rig does the loading, so what it holds afterwards cannot be left over from the
        // saving task.
        rig back;
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        ASSERT_TRUE(in && back.task.load_state(*in, nullptr));
        EXPECT_EQ(back.task.stage, r.back);
        EXPECT_EQ(back.task.clamping, r.clamping);
    }
}

} // namespace overpower_task_test
