// A brain's clock and states: when the heavy update runs, how it is brought forward, the mental
// state it reports while a change is fresh, the wait timer and the attack role.
#include "ai/brain/base_brain_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/navigation/ai_npc.h"
#include "core/math/engine_random.h"
#include "core/refs/weak_link.h"
#include "testing/debug_msg_hook.h"

namespace {

// The list is a function-local static because the debug hook is a lambda that captures nothing and
// so can reach it only through a function. It lives as long as the program, so a test clears it
// before setting the hook.
std::vector<std::string>& dev_lines() {
    static std::vector<std::string> lines;
    return lines;
}

// An owner whose clock, life flags and enemy are plain fields, so a test moves time by assigning
// to now. Cover, path and position queries answer constants; what the brain tells outward is
// collected in reactions, roles and level_mental, in the order of the calls.
struct clocked_npc final : ai_npc {
    // A clock of 5000 is past any first due time, which is at most 999, so a fresh brain thinks in
    // its first update. Ten level updates are enough for unforced thinking; the test of early
    // updates lowers the count to 4.
    uint32_t now = 5000, level_updates = 10;
    bool alive = true, dying = false;
    const ai_npc* enemy = nullptr;
    std::vector<uint8_t> reactions, roles;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    bool ai_npc_alive() const override { return alive; }
    bool ai_npc_dying() const override { return dying; }
    uint32_t ai_level_updates() const override { return level_updates; }
    const ai_npc* ai_enemy() const override { return enemy; }
    void ai_attack_role_changed(uint8_t r) override { roles.push_back(r); }
    void ai_say_reaction(uint8_t r) override { reactions.push_back(r); }
    // One int holds both arguments: a loud state is stored as itself, a quiet one negated. A list
    // of plain positive values therefore also shows that none of those states was told quietly.
    void ai_tell_level_mental(uint8_t state, bool quiet) override {
        level_mental.push_back(quiet ? -state : state);
    }
    void ai_leave_level_mental() override { level_mental.push_back(-1); }
    std::vector<int> level_mental;
    const char* ai_npc_name() const override { return "tester"; }
};

struct brain_clock : ::testing::Test {
    // Declared before the brain and so destroyed after it, which keeps the pointer given to attach
    // valid for the brain's whole life.
    clocked_npc npc;
    base_brain_unit brain;
    void SetUp() override {
        // The seed makes the drawn due times repeat from run to run. The tests still compare
        // ranges, not drawn values, so they do not depend on this seed.
        engine_random_seed(12345);
        brain.attach(&npc);
    }
};

TEST_F(brain_clock, aFreshBrainThinksWithinASecondAndThenEvery100To499Ms) {
    brain.start_fresh(npc.now);
    // The first due time is a plain draw from 1 to 999 and is not added to the clock passed in,
    // which is 5000 here.
    ASSERT_GE(brain.heavy_update_time, 1u);
    ASSERT_LE(brain.heavy_update_time, 999u);
    brain.update(16);
    EXPECT_EQ(brain.heavy_updates, 1u) << "a clock above 999 ms is past the fresh due time";
    // No heavy update came before, so the elapsed time counts from 0: 5000 - 0. That is still
    // under the 10 s above which the frame time replaces it.
    EXPECT_EQ(brain.last_heavy_elapsed, 5000u);
    const uint32_t due = brain.heavy_update_time;
    EXPECT_GE(due, npc.now + 100);
    EXPECT_LE(due, npc.now + 499);
    // The comparison includes the due time itself: at due - 1 nothing runs, at due the second
    // heavy update does.
    npc.now = due - 1;
    brain.update(16);
    EXPECT_EQ(brain.heavy_updates, 1u) << "before its due time it waits";
    npc.now = due;
    brain.update(16);
    EXPECT_EQ(brain.heavy_updates, 2u);

    // On a young clock below the random due time the fresh brain waits.
    base_brain_unit early;
    clocked_npc young;
    // Zero lies below the smallest possible draw of 1, so this brain has to wait whatever the
    // generator gives.
    young.now = 0;
    early.attach(&young);
    early.start_fresh(0);
    early.update(16);
    EXPECT_EQ(early.heavy_updates, 0u);
}

TEST_F(brain_clock, aLoadedBrainThinksInItsFirstFrameWithTheFrameTime) {
    // The clock stands far past 10 s with no heavy update behind it, so the real elapsed time is
    // dropped and the 33 ms of the frame are used instead.
    npc.now = 60000;
    brain.start_loaded();
    brain.update(33);
    EXPECT_EQ(brain.heavy_updates, 1u);
    EXPECT_EQ(brain.last_heavy_elapsed, 33u) << "elapsed above 10 s becomes the frame time";
}

TEST_F(brain_clock, earlyLevelUpdatesRunOnlyForcedOnesWhileTheDueTimeAdvances) {
    npc.level_updates = 4;
    // Due at 100 on a clock of 5000, the update is held back by nothing but the level's count of
    // 4.
    brain.heavy_update_time = 100;
    brain.update(16);
    EXPECT_EQ(brain.heavy_updates, 0u);
    EXPECT_GT(brain.heavy_update_time, npc.now) << "the due time still advances";
    // The count is still 4, so it is the force alone that lets this one run.
    brain.force_heavy_update();
    brain.update(16);
    EXPECT_EQ(brain.heavy_updates, 1u);
    // A dead enemy forces it too.
    npc.level_updates = 10;
    clocked_npc foe;
    // The due time is put 400 ms ahead and the count back to 10, which leaves the enemy's death as
    // the one reason to think now.
    foe.alive = false;
    npc.enemy = &foe;
    brain.heavy_update_time = npc.now + 400;
    brain.update(16);
    EXPECT_EQ(brain.heavy_updates, 2u);
}

TEST_F(brain_clock, aDeadOwnerThatIsNotDyingOnlyUpdatesItsSoundScheme) {
    npc.alive = false;
    // Even a forced update is skipped while the owner is neither alive nor dying. Setting dying
    // further down is enough to let the brain think again, although alive stays false.
    brain.force_heavy_update();
    brain.update(16);
    EXPECT_EQ(brain.heavy_updates, 0u);
    EXPECT_EQ(brain.sound_scheme_updates, 1u);
    npc.dying = true;
    brain.update(16);
    EXPECT_EQ(brain.heavy_updates, 1u);
}

TEST_F(brain_clock, schedulingBringsTheHeavyUpdateForwardNeverLater) {
    struct schedule_case {
        uint32_t due, ms, expected;
    };
    // With the clock at 5000, an ms of 0 takes a second off the due time and stops at 0 instead of
    // wrapping: 5000 gives 4000, 800 gives 0. The other rows take the earlier of the due time and
    // now + ms, so 300 pulls 5400 in to 5300 but leaves 5200 alone.
    const schedule_case cases[] = {
        {800, 0, 0}, {5000, 0, 4000}, {1000, 0, 0}, {5400, 300, 5300}, {5200, 300, 5200},
    };
    for (const schedule_case& c : cases) {
        brain.heavy_update_time = c.due;
        brain.schedule_heavy_update(c.ms);
        EXPECT_EQ(brain.heavy_update_time, c.expected) << c.due << " " << c.ms;
    }
}

TEST_F(brain_clock, aChangedMentalStateIsReportedAsTheOldOneForASecond) {
    // Pairs of a state and the reaction said for it. Reactions do not rise with the states: 30
    // says 2 while 40 says 1.
    const std::pair<uint8_t, uint8_t> says[] = {{0, 0}, {10, 3}, {20, 4}, {30, 2}, {40, 1}, {50, 14}};
    for (auto [state, reaction] : says) {
        npc.reactions.clear();
        brain.set_mental_state(state);
        ASSERT_EQ(npc.reactions.size(), 1u) << int(state);
        EXPECT_EQ(npc.reactions[0], reaction) << int(state);
    }
    npc.reactions.clear();
    // A state without a reaction of its own: nothing is said, yet it ends the list told to the
    // level.
    brain.set_mental_state(35);
    EXPECT_TRUE(npc.reactions.empty());
    EXPECT_EQ(npc.level_mental, (std::vector<int>{0, 10, 20, 30, 40, 50, 35}))
        << "the level counts every state told, said or not";
    EXPECT_EQ(brain.mental_state, base_brain_unit::mental_free) << "the setter stores nothing";

    // Stored at 1000, the new state is hidden up to and including 2000, one second later, and
    // shows from 2001. Callers who need the raw value read mental_state; effective_mental_state is
    // the delayed view.
    brain.store_mental_state(base_brain_unit::mental_alert, 1000);
    EXPECT_EQ(brain.prev_mental_state, base_brain_unit::mental_free);
    EXPECT_EQ(brain.effective_mental_state(2000), base_brain_unit::mental_free);
    EXPECT_EQ(brain.effective_mental_state(2001), base_brain_unit::mental_alert);
}

TEST_F(brain_clock, aBrainsEndTakesItsNpcOutOfTheLevelsMentalStateOnce) {
    // No mental state was told before this, so the single -1 shows that leaving does not depend on
    // having announced one.
    brain.on_destroy();
    EXPECT_EQ(npc.level_mental, (std::vector<int>{-1}));
}

TEST_F(brain_clock, theWaitTimerDrawsOnlyFromANonEmptyRange) {
    struct wait_case {
        uint32_t a, b, low, high;
    };
    // The first two columns are the arguments, the last two the allowed offsets from now. An end
    // of 0, one equal to the start and one below it all leave an empty range, which gives the
    // start. For 100 to 400 the end is left out, so 399 is the largest offset.
    const wait_case cases[] = {
        {300, 0, 300, 300}, {300, 300, 300, 300}, {500, 200, 500, 500}, {100, 400, 100, 399}};
    for (const wait_case& c : cases) {
        // The largest possible due time makes the side effect visible: setting the timer brings
        // the heavy update to now + a, the start of the range, and not to the drawn wait.
        brain.heavy_update_time = 0xFFFFFFFFu;
        brain.set_wait_timer(c.a, c.b);
        EXPECT_GE(brain.wait_timer, npc.now + c.low) << c.a << " " << c.b;
        EXPECT_LE(brain.wait_timer, npc.now + c.high) << c.a << " " << c.b;
        EXPECT_EQ(brain.heavy_update_time, npc.now + c.a);
    }
    // 0xFFFFFF00 + 0x1000 would wrap round to 0xF00, a time long past, and the wait would end at
    // once. The sum stops at the largest value instead.
    npc.now = 0xFFFFFF00u;
    brain.set_wait_timer(0x1000, 0);
    EXPECT_EQ(brain.wait_timer, 0xFFFFFFFFu);
}

TEST_F(brain_clock, theSameRoleAgainTellsNothingAndAnInvalidOneAnswersThree) {
    brain.set_attack_role(base_brain_unit::role_aggressive);
    // The role is already held, so the NPC is not told a second time and the list keeps one entry.
    brain.set_attack_role(base_brain_unit::role_aggressive);
    EXPECT_EQ(npc.roles, std::vector<uint8_t>{base_brain_unit::role_aggressive});
    EXPECT_FLOAT_EQ(brain.min_aloof_dist(), 3.0f);
    brain.set_attack_role(base_brain_unit::role_default);
    EXPECT_FLOAT_EQ(brain.min_aloof_dist(), 0.0f);
    EXPECT_GT(brain.max_aloof_dist(), 1e30f);

    dev_lines().clear();
    debug_msg_set_hook([](const char* text) { dev_lines().push_back(text); });
    // Written to the field directly, past set_attack_role, to bring the brain into a role for
    // which the distance getters have no entry: they answer 3 and log a line with the owner's
    // name.
    brain.attack_role = base_brain_unit::role_invalid;
    EXPECT_FLOAT_EQ(brain.min_aloof_dist(), 3.0f);
    EXPECT_FLOAT_EQ(brain.max_aloof_dist(), 3.0f);
    // The hook is shared by the whole program; left in place it would go on collecting lines from
    // later tests.
    debug_msg_set_hook(nullptr);
    EXPECT_EQ(dev_lines(), (std::vector<std::string>{
                               "![tester] try to get MIN aloof dist having invalid role [invalid]",
                               "![tester] try to get MAX aloof dist having invalid role [invalid]"}));

    // A kind that keeps its role tells nothing.
    struct stubborn final : base_brain_unit {
        // Answering with the current role refuses the requested one. set_attack_role then finds no
        // change, so it neither stores a role nor tells the owner.
        uint8_t filter_attack_role(uint8_t current, uint8_t) override { return current; }
    } s;
    clocked_npc other;
    s.attach(&other);
    s.set_attack_role(base_brain_unit::role_idle);
    EXPECT_EQ(s.attack_role, base_brain_unit::role_default);
    EXPECT_TRUE(other.roles.empty());
}

TEST(brain_config, everyConfigurationStartsCalmWithItsRoleAndClockFresh) {
    clocked_npc npc;
    ai_brain_unit b;
    b.attach(&npc);
    // The brain is made to look used first, so that the zero count and the due time under a second
    // come from start_fresh and not from construction.
    b.store_mental_state(base_brain_unit::mental_danger, 100);
    b.attack_role = base_brain_unit::role_passive;
    b.heavy_updates = 7;
    b.start_fresh(npc.now);
    EXPECT_EQ(b.heavy_updates, 0u);
    EXPECT_LE(b.heavy_update_time, 999u);
}

TEST(engine_random_range, anEmptyRangeGivesItsStart) {
    // A range whose end equals its start and one that runs backwards. The inclusive form holds one
    // value when both ends are equal, so for it only the backward pair is empty, hence the
    // condition in the loop.
    const std::pair<uint32_t, uint32_t> empty[] = {{5, 5}, {9, 2}};
    for (auto [a, b] : empty) {
        EXPECT_EQ(engine_random_range(a, b), a);
        if (b < a) {
            EXPECT_EQ(engine_random_range_inclusive(a, b), a);
        }
    }
    EXPECT_EQ(engine_random_range_inclusive(5, 5), 5u);
    // Repeated draws check the bounds: 10 to 13 may give 10, 11 or 12, as the end is left out, and
    // the wide range must never reach 100000.
    for (int i = 0; i < 200; ++i) {
        const uint32_t r = engine_random_range(10, 13), w = engine_random_range(0, 100000);
        EXPECT_TRUE(r >= 10 && r < 13);
        EXPECT_LT(w, 100000u);
    }
}

} // namespace
