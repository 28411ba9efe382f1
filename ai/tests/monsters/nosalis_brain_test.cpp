// The nosalis's brain: the alternating melee swing, the crit and jump-crit windows a hit opens and
// their end, the overpower motions, the combat task's crit and failure choices, and the pack's
// gate on choosing an attacker in a group of its own kind or another.
#include <gtest/gtest.h>

#include "ai/brain/condition_set.h"
#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/monsters/nosalis_brain.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_script.h"
#include "ai/tests/test_npc.h"
#include "core/values/vs_value.h"
#include "core/refs/ref_counted.h"

// Named: the unity batches join this file with other tests that have their own fixtures.
namespace nosalis_brain_test {

using namespace ai_script_ids;
using namespace ai_precond_ids;

using ai_test::ref_of;
using ai_test::thing;
using brain_world = ai_test::group_clock;

struct body final : ai_test::test_npc {
    body() : test_npc("nosalis") { now = 10000; }
};

bool holds(const nosalis_brain_unit& b, uint32_t id) {
    return condition_set::test(b.preconds, id);
}

// The caller keeps the stamp, which carries both the end of the window and, in its lowest bit, the
// variant. Rows are compared with the variant before them, so which one comes first is not fixed.
// The edge is pinned from both sides: 299 ms after the last request keeps the variant, exactly 300
// ms flips it.
TEST(nosalis_melee, swingsWithinTheWindowKeepTheVariantAndLaterOnesFlipIt) {
    uint32_t stamp = 0;
    const bool first = nosalis_brain_unit::melee_variant(1000, stamp);
    struct row {
        uint32_t after; // ms after the previous request
        bool same;
    } rows[] = {{200, true}, {300, false}, {299, true}, {1000, false}, {0, true}, {301, false}};
    bool last = first;
    uint32_t now = 1000;
    for (const row& r : rows) {
        now += r.after;
        const bool v = nosalis_brain_unit::melee_variant(now, stamp);
        EXPECT_EQ(v == last, r.same) << "request " << r.after << " ms later";
        EXPECT_EQ((stamp & 1u) != 0, v) << "the stamp records the variant";
        EXPECT_GT(stamp, now);
        last = v;
    }
    // Only 255 ms are left between 0xFFFFFF00 and the largest uint32_t, less than the 300 ms
    // window. A sum that wrapped would give a stamp of about 44, and the window would look long
    // past.
    uint32_t top = 0xFFFFFF00u;
    nosalis_brain_unit::melee_variant(0xFFFFFF00u, top);
    EXPECT_EQ(top, 0xFFFFFFFFu) << "a window past the clock's end saturates";
}

TEST(nosalis_melee, theBodyIsAskedForTheSwingVariantAndTheJumpFlinch) {
    body npc;
    nosalis_brain_unit brain;
    brain.attach(&npc);
    const str_shared a = brain.translate_anim_state(str_shared("melee_attack_0"));
    npc.now += 200;
    EXPECT_EQ(brain.translate_anim_state(str_shared("melee_attack_0")), a);
    npc.now += 300;
    const str_shared b = brain.translate_anim_state(str_shared("melee_attack_0"));
    EXPECT_NE(b, a);
    EXPECT_TRUE(b == str_shared("melee_attack_0") || b == str_shared("melee_attack_1"));
    EXPECT_EQ(brain.translate_anim_state(str_shared("big_flinch_ex")), str_shared("big_flinch_ex"));
    EXPECT_STREQ(brain.overpower_motion(2), "overpower_medium");
    // The event opens one window that both translate_anim_state() and overpower_motion() consult,
    // so the flinch and the overpower motion switch together.
    brain.on_anim_event("jump_crit_on");
    EXPECT_EQ(brain.translate_anim_state(str_shared("big_flinch_ex")), str_shared("big_flinch_ex_jump"));
    EXPECT_STREQ(brain.overpower_motion(2), "overpower_jump");
    EXPECT_EQ(brain.translate_anim_state(str_shared("walk")), str_shared("walk"));
    // The clock lands exactly 1000 ms after the event and the window is already shut, so its end
    // is exclusive.
    npc.now += 1000;
    EXPECT_STREQ(brain.overpower_motion(2), "overpower_medium") << "the jump's window lasts a second";
    const struct {
        uint8_t kind;
        const char* motion;
    } kinds[] = {{0, "overpower"}, {1, "overpower_short"}, {3, "overpower_long"}, {4, "overpower"}};
    for (const auto& k : kinds)
        EXPECT_STREQ(brain.overpower_motion(k.kind), k.motion) << unsigned(k.kind);
    brain.detach();
}

// Two brains on two bodies share one registry and one set of monster parameters. The registry's
// clock points at npc[0].now, so a test moves the groups' time by changing that body's clock;
// npc[1] keeps its own at 10000.
struct nosalis : ::testing::Test {
    brain_world clock;
    ai_groups registry;
    body npc[2];
    nosalis_brain_unit brain[2];
    monster_class_params monster;
    thing prey;
    void SetUp() override {
        clock.now = &npc[0].now;
        registry.set_world(&clock);
        monster.group_behavior = true;
        monster.crit_cooldown = 1500;
        for (uint32_t i = 0; i < 2; ++i) {
            // The brain keeps the pointer, so a test may write monster.crit_cooldown after SetUp()
            // and the next hit uses the new value.
            brain[i].set_monster_params(&monster);
            brain[i].attach(&npc[i]);
            brain[i].enemy = ref_of(prey);
        }
    }
    // Groups are left and bodies detached while the registry and the bodies still exist. Both
    // calls run for each brain, including one that never joined a group.
    void TearDown() override {
        for (nosalis_brain_unit& b : brain) {
            b.leave_group();
            b.detach();
        }
    }
    // The name picks the group, so it is set before join_group(); two brains given the same name
    // share one group. A failed ASSERT in a helper returns only from the helper, so the test body
    // would still go on.
    void join(ai_brain_unit& b, const char* name) {
        b.group_name = str_shared(name);
        ASSERT_TRUE(b.join_group(registry));
    }
    ai_brain_unit::hit_info hit_from(thing& who) {
        ai_brain_unit::hit_info h;
        h.power = 1.0f;
        h.attacker = ref_of(who);
        h.attacker_known = true;
        return h;
    }
};

TEST_F(nosalis, aHitOpensTheCritWindowOrTheJumpCritWhileTheJumpIsOn) {
    thing shooter;
    struct row {
        bool jump, known;
        uint32_t cooldown;
        bool crit, jump_crit;
    } rows[] = {
        {false, true, 1500, true, false},
        {true, true, 1500, false, true},
        {false, false, 1500, false, false}, // a hit from nobody
        {false, true, 0, true, false},
    };
    for (const row& r : rows) {
        nosalis_brain_unit& b = brain[0];
        condition_set::clear(b.preconds, precond_crit);
        condition_set::clear(b.preconds, precond_jump_crit);
        b.crit_end = b.crit_start = 0;
        b.in_jump_timer = 0;
        monster.crit_cooldown = r.cooldown;
        if (r.jump) b.on_anim_event("jump_crit_on");
        ai_brain_unit::hit_info h = hit_from(shooter);
        h.attacker_known = r.known;
        npc[0].now += 5000; // past the last hit's frame and any window
        // The jump window lasts 1000 ms and the clock has just moved 5000, so the event has to
        // come again here for the hit to fall inside an open window.
        if (r.jump) b.on_anim_event("jump_crit_on");
        b.on_brain_hit(h);
        EXPECT_EQ(holds(b, precond_crit), r.crit) << r.jump << r.known << r.cooldown;
        EXPECT_EQ(holds(b, precond_jump_crit), r.jump_crit) << r.jump << r.known << r.cooldown;
        EXPECT_EQ(b.in_crit(), r.crit || r.jump_crit);
        if (b.in_crit()) {
            EXPECT_EQ(b.crit_start, npc[0].now);
            // In the first row the clock is at 15000, so the crit runs to 16500. In the last the
            // cooldown is 0 and the end equals the start at 30000, yet in_crit() must still be
            // true.
            EXPECT_EQ(b.crit_end, npc[0].now + r.cooldown);
        }
    }
}

TEST_F(nosalis, aCritOfNoCooldownEndsAtTheNextThinkAndInterruptsTheIdle) {
    thing shooter;
    monster.crit_cooldown = 0;
    brain[0].on_brain_hit(hit_from(shooter));
    ASSERT_TRUE(holds(brain[0], precond_crit));
    // Cleared after the hit, so the last check can pass only if heavy_update() raises it as it
    // ends the crit.
    condition_set::clear(brain[0].preconds, precond_idle_interrupt);
    brain[0].heavy_update(100);
    EXPECT_FALSE(holds(brain[0], precond_crit));
    EXPECT_FALSE(brain[0].in_crit());
    EXPECT_EQ(brain[0].crit_start, 0u);
    EXPECT_TRUE(holds(brain[0], precond_idle_interrupt));
}

TEST_F(nosalis, theCombatTaskTakesTheCritsFirstAndThePushedBackHoldAloofOnce) {
    nosalis_task* t = static_cast<nosalis_task*>(brain[0].combat_task);
    ASSERT_NE(t, nullptr);
    condition_set::raise(brain[0].preconds, precond_jump_crit);
    EXPECT_EQ(t->choose_nosalis_script(), scr_monster_jump_crit);
    // Both crits are raised at this point, so this checks their order: the plain crit wins.
    condition_set::raise(brain[0].preconds, precond_crit);
    EXPECT_EQ(t->choose_nosalis_script(), scr_monster_crit);
    condition_set::clear(brain[0].preconds, precond_crit);
    condition_set::clear(brain[0].preconds, precond_jump_crit);
    brain[0].melee_active = true;
    // The clamp's delay gets a further 300 ms: 10000 + 699 + 300 = 10999. That time is still ahead
    // when the task chooses, and the script is taken at once, so the due time works as an expiry
    // and not as a wait.
    brain[0].on_clamped_to_map(699);
    EXPECT_EQ(brain[0].hold_aloof_ex_due, npc[0].now + 999);
    EXPECT_EQ(t->choose_nosalis_script(), scr_monster_hold_aloof_ex);
    EXPECT_FALSE(brain[0].melee_active);
    EXPECT_NE(t->choose_nosalis_script(), scr_monster_hold_aloof_ex) << "taken once";
    // With a delay of 0 the due time is 10300, and moving the clock by 300 lands right on it. That
    // already counts as too late, so the choice falls through and the due time goes back to 0.
    brain[0].on_clamped_to_map(0);
    npc[0].now += 300;
    EXPECT_NE(t->choose_nosalis_script(), scr_monster_hold_aloof_ex) << "a delay that came due is dropped";
    EXPECT_EQ(brain[0].hold_aloof_ex_due, 0u);
}

// fail_choice() takes the draw as an argument, so the threshold can be pinned from both sides:
// 0.666 gives the fallback passed in, 0.667 goes extended. A failed wander snarls at a low draw
// and a high one, and a hold aloof that is not on the map keeps the fallback even at 1.0.
TEST(nosalis_failure, aFailedWanderSnarlsAndAFailedHoldAloofGoesExtendedAboveTwoThirds) {
    struct row {
        uint8_t failed;
        float draw;
        uint8_t next;
    } rows[] = {
        {scr_monster_wander_medium, 0.0f, scr_nosalis_wander_fail_snarl},
        {scr_monster_wander_standoff, 0.9f, scr_nosalis_wander_fail_snarl},
        {scr_hold_aloof, 0.667f, scr_monster_hold_aloof_ex},
        {scr_monster_hold_aloof, 1.0f, scr_monster_hold_aloof_ex},
        {scr_monster_hold_aloof, 0.666f, scr_fail},
        {scr_hold_aloof_not_on_map, 1.0f, scr_fail},
        {scr_monster_crit, 1.0f, scr_fail},
    };
    for (const row& r : rows)
        EXPECT_EQ(nosalis_task::fail_choice(r.failed, r.draw, scr_fail), r.next) << unsigned(r.failed);
    // Over the shared sequence about one failure in three goes extended.
    nosalis_task t;
    // fail_script_id() goes by the script that was running, so it is set by hand. A third of 3000
    // is 1000, and the bounds leave 150 either way, more than five standard deviations (about 26
    // each) for independent draws.
    t.cur_scr_id = scr_monster_hold_aloof;
    uint32_t extended = 0;
    for (int i = 0; i < 3000; ++i)
        extended += t.fail_script_id() == scr_monster_hold_aloof_ex;
    EXPECT_GT(extended, 850u);
    EXPECT_LT(extended, 1150u);
}

TEST_F(nosalis, aPackOfItsOwnHoldsBackAMemberInCritAndHearsItsReports) {
    join(brain[0], "pack");
    EXPECT_TRUE(brain[0].attacker_candidate_gate()) << "alone in its pack";
    join(brain[1], "pack");
    ASSERT_NE(brain[0].pack(), nullptr);
    EXPECT_EQ(brain[0].pack(), brain[1].pack());
    EXPECT_TRUE(brain[0].attacker_candidate_gate());
    // Only the start is written, with no hit and no precondition raised, and the gate closes on
    // that alone. The 5 matters only for not being zero.
    brain[0].crit_start = 5;
    EXPECT_FALSE(brain[0].attacker_candidate_gate());
    EXPECT_TRUE(brain[0].group_report(1, "hold_aloof"));
    EXPECT_EQ(brain[0].reports, 1u);
    EXPECT_EQ(brain[0].crit_start, 0u) << "the report clears the crit's start";
}

// At the clock's start (a level's first frame) a hit still opens a crit that holds the member
// back, with or without a cooldown, and the crit still ends.
TEST_F(nosalis, aCritOpenedAtTheClocksStartHoldsTheMemberBackAndEnds) {
    join(brain[0], "pack");
    join(brain[1], "pack");
    ASSERT_NE(brain[0].pack(), nullptr);
    thing shooter;
    // A start stamped at clock 0 would be 0, and with no cooldown the end would be 0 too, the same
    // values that stand for no crit. Running both cooldowns checks that such a hit is still told
    // apart from none.
    for (const uint32_t cooldown : {1500u, 0u}) {
        brain[0].crit_end = brain[0].crit_start = 0;
        npc[0].now = 0;
        monster.crit_cooldown = cooldown;
        brain[0].on_brain_hit(hit_from(shooter));
        EXPECT_TRUE(brain[0].in_crit()) << cooldown;
        EXPECT_FALSE(brain[0].attacker_candidate_gate()) << cooldown << ": in crit it is not drawn to attack";
        npc[0].now = cooldown + 1;
        brain[0].heavy_update(100);
        EXPECT_FALSE(brain[0].in_crit()) << cooldown;
        EXPECT_TRUE(brain[0].attacker_candidate_gate()) << cooldown;
    }
}

// The plain brain joins first and the nosalis second. The nosalis is then a member, yet pack() is
// null because the group is not of its own kind, and neither the crit's hold nor the reports apply
// to it.
TEST_F(nosalis, aGroupOfAnotherKindAlwaysLetsItAttackAndHearsNoReport) {
    body other;
    monster_brain_unit plain;
    plain.attach(&other);
    join(plain, "mixed");
    join(brain[0], "mixed");
    ASSERT_NE(brain[0].membership(), nullptr);
    EXPECT_EQ(brain[0].pack(), nullptr);
    brain[0].crit_start = 5;
    EXPECT_TRUE(brain[0].attacker_candidate_gate());
    EXPECT_FALSE(brain[0].group_report(1, "hold_aloof"));
    EXPECT_EQ(brain[0].reports, 0u);
    // plain and other are locals that are gone before TearDown() runs, so the group is left here
    // while its members still exist. TearDown() then calls leave_group() on brain[0] once more.
    brain[0].leave_group();
    plain.leave_group();
    plain.detach();
}

// The brain's overpower task with its part failures kept for the test.
struct recording_task final : nosalis_overpower_task {
    const char* failed = nullptr;
    bool done = false;
    // Neither override calls its base, so the end of a part is only noted. The reason is kept as a
    // bare pointer and is not copied.
    void part_failed(brain_task*, const char* reason) override { failed = reason; }
    void part_done(brain_task*, bool) override { done = true; }
};

// A body steered by two switches: has_motions decides whether a state can be played, finished
// whether the current motion is over. Its clock stands still at 20000, so nothing here can end by
// time passing.
struct motions final : ai_npc {
    thing self;
    bool has_motions = true, finished = false;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 20000; }
    const char* ai_npc_name() const override { return "nosalis"; }
    bool ai_can_play_state(const char*) const override { return has_motions; }
    bool ai_motion_finished() const override { return finished; }
};

ai_part part_of(uint8_t id, const vs_value* datum) {
    ai_part p;
    p.part = id;
    if (datum) p.data[0] = *datum;
    return p;
}

TEST(nosalis_overpower, aJumpCritWaitsAtItsStageAndACritDuringItsActionFailsIt) {
    motions npc;
    nosalis_brain_unit brain;
    brain.attach(&npc);
    recording_task t;
    t.bind(&brain);
    EXPECT_FALSE(t.can_activate(false, false)) << "nothing to react to";
    condition_set::raise(brain.preconds, precond_jump_crit);
    EXPECT_TRUE(t.can_activate(false, false));
    EXPECT_FALSE(t.can_activate(true, false));
    // default_script_id() is more than a query: choosing the jump crit also sets the stage, and
    // the stage then keeps can_activate() true after the precondition has gone.
    EXPECT_EQ(t.default_script_id(), scr_monster_jump_crit);
    EXPECT_EQ(t.stage, nosalis_overpower_task::jump_crit_stage);
    condition_set::clear(brain.preconds, precond_jump_crit);
    EXPECT_TRUE(t.can_activate(false, false)) << "a stage still running holds the task";
    t.cur_scr_id = scr_monster_jump_crit;
    const ai_part action = part_of(ai_part_ids::part_set_action, nullptr);
    t.update_part(action);
    EXPECT_EQ(t.stage, nosalis_overpower_task::jump_crit_stage) << "the jump still plays";
    npc.finished = true;
    t.update_part(action);
    EXPECT_EQ(t.stage, 0u) << "an idle body ends the jump's stage";
    EXPECT_EQ(t.failed, nullptr);
    condition_set::raise(brain.preconds, precond_crit);
    t.update_part(action);
    EXPECT_STREQ(t.failed, "crit");
    EXPECT_EQ(t.default_script_id(), scr_monster_crit);
    condition_set::clear(brain.preconds, precond_crit);
    condition_set::raise(brain.preconds, precond_overpower);
    EXPECT_EQ(t.default_script_id(), scr_monster_overpower);
    // Overpower is still raised here, so this checks that the clamped form wins when both stand.
    condition_set::raise(brain.preconds, precond_overpower_clamp);
    EXPECT_EQ(t.default_script_id(), scr_monster_overpower_clamp);
    condition_set::clear(brain.preconds, precond_overpower);
    condition_set::clear(brain.preconds, precond_overpower_clamp);
    // With nothing raised, a leftover stage is not kept: the task falls back to idle and the stage
    // returns to 0.
    t.stage = 2;
    EXPECT_EQ(t.default_script_id(), scr_nosach_idle);
    EXPECT_EQ(t.stage, 0u);
    brain.detach();
}

TEST(nosalis_overpower, theOverpowerActionTakesItsDatumAndItsMotion) {
    // The string "1" is refused and not converted to a number, while the signed 2 is read as one
    // and named in the failure's reason.
    vs_value zero, one, two, text;
    zero.set_u32(0);
    one.set_u32(1);
    two.set_s32(2);
    text.set_string(str_shared("1"));
    // Datum 0 finishes the part at once and resets the stage from 2 to 0. Datum 1 plays a motion
    // and the part goes on: stage 0 becomes 3, while a stage already at 1 is kept. Refused data
    // leaves the stage as it was.
    struct row {
        const vs_value* datum;
        bool motions;
        uint8_t stage_before, stage_after;
        const char* failed;
        bool done;
    } rows[] = {
        {&text, true, 2, 2, "unknown data", false},
        {&two, true, 2, 2, "unknown data 2", false},
        {&zero, true, 2, 0, nullptr, true},
        {&one, false, 0, 0, "cannot find transition/motion", false},
        {&one, true, 0, 3, nullptr, false}, // plays and keeps running, the long stage
        {&one, true, 1, 1, nullptr, false},
    };
    for (const row& r : rows) {
        motions npc;
        npc.has_motions = r.motions;
        nosalis_brain_unit brain;
        brain.attach(&npc);
        recording_task t;
        t.bind(&brain);
        t.stage = r.stage_before;
        condition_set::raise(brain.preconds, precond_overpower);
        t.start_part(part_of(ai_part_ids::part_overpower_action, r.datum));
        EXPECT_EQ(t.stage, r.stage_after) << r.stage_before;
        if (r.failed)
            EXPECT_STREQ(t.failed, r.failed);
        else
            EXPECT_EQ(t.failed, nullptr);
        EXPECT_EQ(t.done, r.done);
        if (!r.failed && !r.done) {
            EXPECT_FALSE(holds(brain, precond_overpower)) << "the blow was taken";
            // Running: a further blow plays the motion again; an idle body ends the part.
            const ai_part p = part_of(ai_part_ids::part_overpower_action, r.datum);
            t.update_part(p);
            EXPECT_FALSE(t.done);
            // Any non-zero start would do; it shows that the part's end also clears the crit's
            // start.
            brain.crit_start = 7;
            npc.finished = true;
            t.update_part(p);
            EXPECT_TRUE(t.done);
            EXPECT_EQ(brain.crit_start, 0u);
        }
        brain.detach();
    }
}

} // namespace nosalis_brain_test
