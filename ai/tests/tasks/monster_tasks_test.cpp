// The monsters' tasks: the idle task's switch, the script a monster's combat task chooses by its
// attack role and its mental state, how it turns the generic combat scripts into the monster
// ones, the scripts that follow a failed one, and the group's movement parts without an enemy or
// a map; the simple brains' turn, task order and walk.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/brain/condition_set.h"
#include "ai/monsters/monster_brains.h"
#include "ai/motors/ai_motor.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tests/test_npc.h"
#include "core/archive/archive_stream.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"

// Named: the unity batches join this file with other tests that have their own fixtures.
namespace monster_tasks_test {

using namespace ai_script_ids;
using namespace ai_precond_ids;

using ai_test::ref_of;
using ai_test::thing;
using clock_world = ai_test::group_clock;

struct beast final : ai_test::memory_npc {
    beast() : memory_npc("beast") {}
};

// One monster alone in a group named "pack", with a prey that stays unknown to it until hunt() is
// called. The group's clock points at the NPC's own time, so both read the same moment.
struct monster_tasks : ::testing::Test {
    clock_world clock;
    ai_groups registry;
    beast npc;
    monster_brain_unit brain;
    monster_class_params params;
    thing prey;
    monster_combat_task* task = nullptr;
    void SetUp() override {
        // A fixed seed makes the random draws behind the script choices the same on each run.
        engine_random_seed(7);
        clock.now = &npc.now;
        registry.set_world(&clock);
        params.group_behavior = true;
        params.orbit_radius = 6.0f;
        params.orbit_epsilon = 1.0f;
        params.evil_time_min = 3.0f;
        params.evil_time_max = 6.0f;
        // Any model past the two attacker models keeps a monster with a live enemy on the ring.
        params.group_model_type = 3;
        // The brain keeps a pointer to these parameters, so a test can change a field after the
        // setup and the next choice follows it. They are handed over before the monster values are
        // bound.
        brain.set_monster_params(&params);
        brain.attach(&npc);
        brain.bind_monster_values();
        brain.group_name = str_shared("pack");
        // The group is found by name, so group_name has to be set before joining.
        ASSERT_TRUE(brain.join_group(registry));
        task = brain.combat_task;
        ASSERT_NE(task, nullptr);
        prey.at = vec3f{0.0f, 0.0f, 20.0f};
    }
    void TearDown() override { brain.leave_group(); }
    // Sets the live reference and the remembered position together, since the brain keeps them
    // apart and a test may later drop one and leave the other.
    void hunt() {
        brain.enemy = ref_of(prey);
        brain.enemy_pos = prey.at;
    }
    void set(uint32_t precond, bool on) { condition_set::assign(brain.preconds, precond, on); }
    // One bit for each member in the danger state. With a single monster in the group the tests
    // look at bit 0.
    uint32_t danger_mask() const { return brain.membership()->group()->members->member_mask; }
};

TEST(do_nothing, takesControlOnlyWhileTheListIsRestrictedItsNpcDeadOrItIsEnabled) {
    // Each of the three conditions is enough by itself, and without them the task stays out of the
    // way.
    struct row {
        bool restricted, dead, enabled, active;
    } rows[] = {{false, false, false, false},
                {true, false, false, true},
                {false, true, false, true},
                {false, false, true, true}};
    for (const row& r : rows) {
        do_nothing_task t;
        t.enabled = r.enabled;
        EXPECT_EQ(t.can_activate(r.restricted, r.dead), r.active) << r.restricted << r.dead << r.enabled;
    }
    do_nothing_task on;
    on.enabled = true;
    on.part_stage = 3;
    const uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { on.save_state(w, nullptr); });
    do_nothing_task loaded;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && loaded.load_state(*r, nullptr));
    EXPECT_TRUE(loaded.enabled);
    EXPECT_EQ(loaded.part_stage, 3u);
    // Nothing left over shows that the load consumed exactly what the save wrote; a field missing
    // on one side would leave bytes behind or fail the load.
    EXPECT_EQ(r->bytes_left(0), 0u);
}

TEST_F(monster_tasks, aHuntingMonsterFallsThroughItsIdleTaskToItsCombatTaskAndAPlainBrainDoesNot) {
    brain.heavy_update(16);
    EXPECT_EQ(brain.tasks.current(), &brain.do_nothing) << "no enemy: it idles";
    EXPECT_EQ(brain.attack_role, monster_pack::role_none) << "model 3 without an enemy";
    hunt();
    brain.heavy_update(16);
    EXPECT_EQ(brain.tasks.current(), task);
    beast other;
    // The same idle task behaves differently here: in a plain brain it holds control, whereas the
    // hunting monster above passed it by and reached its combat task.
    ai_brain_unit plain;
    plain.attach(&other);
    plain.tasks.update(0, false, false);
    EXPECT_EQ(plain.tasks.current(), &plain.do_nothing);
    // Restricted, the monster idles too.
    brain.tasks.update(0, true, false);
    // The second argument restricts the list, one of the conditions that let the idle task take
    // control, so it wins over the combat task although the enemy is still there.
    EXPECT_EQ(brain.tasks.current(), &brain.do_nothing);
}

TEST_F(monster_tasks, theMentalStateChoosesAndOnlyTheDangerStateHoldsTheGroupsBit) {
    // With group behaviour off no ring role is given, so the mental state alone decides the
    // script.
    params.group_behavior = false;
    // The order of the rows matters. State 50 comes twice, each time followed by a lower state, so
    // the group's bit is seen raised, dropped at 0, raised again and dropped at 20.
    struct row {
        uint8_t state;
        uint8_t script;
        bool danger_bit;
    } rows[] = {{50, scr_combat_face_wait, true},   {0, scr_idle_stand, false},
                {10, scr_alert_stand_short, false}, {50, scr_combat_face_wait, true},
                {20, scr_alert_face_threat, false}, {30, scr_alert_face_threat, false},
                {40, scr_alert_face_threat, false}};
    for (const row& r : rows) {
        brain.mental_state = r.state;
        EXPECT_EQ(task->choose_script_by_role(), r.script) << int(r.state);
        EXPECT_EQ(brain.attack_role, monster_pack::role_none) << "no group behaviour";
        EXPECT_EQ(danger_mask() & 1u, r.danger_bit ? 1u : 0u) << int(r.state);
    }
    // Alarmed with the enemy gone, it wanders off, and the unreachable enemy is forgotten.
    brain.mental_state = 30;
    set(precond_enemy_unreachable, true);
    // State 30 chose to face the threat in the table above; the unreachable enemy turns that into
    // a wander, and the same call clears the condition so that it acts once.
    EXPECT_EQ(task->choose_script_by_role(), scr_monster_wander_medium);
    EXPECT_FALSE(condition_set::test(brain.preconds, precond_enemy_unreachable));
    brain.mental_state = 50;
    set(precond_enemy_disappeared, true);
    // State 50 led to the waiting script before; with the enemy disappeared it leads to the
    // wander.
    EXPECT_EQ(task->choose_script_by_role(), scr_monster_wander_medium);
    // The bit follows the mental state and not the script: the monster wanders but is still in
    // state 50.
    EXPECT_EQ(danger_mask() & 1u, 1u);
}

TEST_F(monster_tasks, onTheRingTheMonsterApproachesHoldsAloofRevolvesOrSnarls) {
    hunt();
    // A monster too far out approaches whatever its snarl probability, and one too near holds
    // aloof. The probability counts when neither condition is set.
    struct row {
        bool far, near;
        float snarl;
        uint8_t script;
    } rows[] = {{true, false, 0.0f, scr_monster_group_approach},
                {true, false, 1.0f, scr_monster_group_approach},
                {false, true, 1.0f, scr_monster_hold_aloof},
                {false, false, 0.0f, scr_monster_group_revolve},
                {false, false, 1.0f, scr_monster_group_snarl}};
    for (const row& r : rows) {
        // Probabilities of 0 and 1 leave nothing to the random draw, so the expected script is
        // certain.
        params.snarl_probability = r.snarl;
        set(precond_monster_in_group_far_from_enemy, r.far);
        set(precond_monster_in_group_near_enemy, r.near);
        set(precond_group_role_changed, true);
        EXPECT_EQ(task->choose_script_by_role(), r.script) << r.far << r.near << r.snarl;
        EXPECT_EQ(brain.attack_role, monster_pack::role_waiting);
        EXPECT_FALSE(condition_set::test(brain.preconds, precond_group_role_changed)) << "read, then cleared";
    }
    // Fresh from attacking, it backs off the ring's inside first.
    brain.attack_role = monster_pack::role_aggressor;
    set(precond_monster_in_group_far_from_enemy, false);
    set(precond_monster_in_group_near_enemy, false);
    // The conditions are those of the last row, which gave a snarl. The one difference is the
    // earlier attacker role, so it is the change from attacking to waiting that makes the monster
    // hold aloof.
    EXPECT_EQ(task->choose_script_by_role(), scr_monster_hold_aloof);
    // Stopped, the task drops the role.
    task->on_deactivate(nullptr);
    EXPECT_EQ(brain.attack_role, monster_pack::role_none);
}

TEST_F(monster_tasks, theGenericCombatScriptsBecomeTheMonsterOnes) {
    hunt();
    // The same generic script can end in several ways. A chase becomes an attack with both a line
    // of sight and melee range, a search for a line of sight without one, and a monster chase with
    // the line alone. Idling passes through unchanged.
    struct row {
        uint8_t chosen;
        bool los, melee, too_close;
        uint8_t runs;
    } rows[] = {
        {scr_wake_angry, false, false, false, scr_monster_wake_angry},
        {scr_range_attack, false, false, false, scr_monster_range_attack},
        {scr_standoff, false, false, false, scr_monster_wander_standoff},
        {scr_back_away_from_enemy, false, false, false, scr_hold_aloof},
        {scr_melee_attack, false, false, false, scr_monster_get_los_to_enemy},
        {scr_melee_attack, true, false, false, scr_melee_attack},
        {scr_chase_enemy, true, true, false, scr_melee_attack},
        {scr_chase_enemy, false, true, false, scr_monster_get_los_to_enemy},
        {scr_chase_enemy, true, false, false, scr_monster_chase_enemy},
        {scr_combat_face_wait, true, false, true, scr_hold_aloof},
        {scr_combat_face, true, false, false, scr_monster_chase_enemy},
        {scr_idle_stand, false, false, false, scr_idle_stand},
    };
    brain.enemy_node_valid = true;
    for (const row& r : rows) {
        set(precond_have_enemy_los, r.los);
        set(precond_can_melee_attack, r.melee);
        set(precond_too_close_to_attack, r.too_close);
        EXPECT_EQ(task->translate_script(r.chosen), r.runs) << int(r.chosen);
    }
    // Without a live enemy a chase patrols; on top of where an enemy off the map was, it closes in.
    set(precond_can_melee_attack, false);
    brain.enemy_node_valid = false;
    prey.at = vec3f{0.0f, 0.0f, 0.5f};
    brain.enemy_pos = prey.at;
    // The loop's last row left the line of sight unset, which sent a chase looking for one. Here
    // the enemy's node is invalid and its last place is half a metre from the origin, and closing
    // in takes precedence.
    EXPECT_EQ(task->translate_script(scr_chase_enemy), scr_monster_get_melee_conds);
    brain.enemy.reset();
    // The remembered position and the invalid node are as before, so the missing enemy alone turns
    // the closing in into a patrol.
    EXPECT_EQ(task->translate_script(scr_chase_enemy), scr_combat_patrol);
}

TEST_F(monster_tasks, aFailedWanderOrHoldAloofHasItsOwnNextScript) {
    struct row {
        // The two hold aloof scripts share one successor, so a monster that cannot back away
        // snarls instead. A script without an entry of its own, such as the chase, gets the
        // default failure.
        uint8_t current, next;
    } rows[] = {{scr_monster_wander_medium, scr_monster_wander_fail},
                {scr_hold_aloof, scr_monster_group_snarl},
                {scr_hold_aloof_not_on_map, scr_monster_group_snarl},
                {scr_monster_chase_enemy, scripted_task::fail_default}};
    for (const row& r : rows) {
        task->cur_scr_id = r.current;
        EXPECT_EQ(task->fail_script_id(), r.next) << int(r.current);
    }
    task->cur_scr_id = scr_monster_chase_enemy;
    // The chase has just given the default failure; a fail script set by the running script
    // replaces it.
    task->fail_scr_id = scr_monster_wander_medium;
    EXPECT_EQ(task->fail_script_id(), scr_monster_wander_medium) << "a script's own fail script";
}

TEST_F(monster_tasks, theGroupsMovementPartsFailWithoutAnEnemyOrAPlaceToGo) {
    for (uint8_t part : {uint8_t(ai_part_ids::part_monster_group_approach),
                         uint8_t(ai_part_ids::part_monster_group_revolve)}) {
        ai_part p;
        p.part = part;
        // Needed on the second pass, because the hunt() of the first one left an enemy behind.
        brain.enemy.reset();
        brain.part_start(*task, p);
        EXPECT_EQ(task->status(), ai_task::failed) << int(part);
        EXPECT_STREQ(task->last_failure(), "no enemy");
        // Without an AI map no point on the ring can be walked to.
        hunt();
        // The status is already failed from the first start, so it cannot show that this one went
        // further. The new failure text does: the enemy was accepted and the search for a point on
        // the ring gave up.
        brain.part_start(*task, p);
        EXPECT_EQ(task->status(), ai_task::failed) << int(part);
        EXPECT_STREQ(task->last_failure(), "attempts failed");
    }
}

TEST(simple_brains, theRatKidAndDarkChildTurnAtPiWhateverTheirStateAndSpeed) {
    simple_brain_unit rat(brain_kind::rat), kid(brain_kind::kid), simple;
    darkchild_brain child;
    // Base pointers let the dark child, a type of its own, run through the same checks as the two
    // kinds of simple brain.
    simple_brain_unit* fixed[] = {&rat, &kid, &child};
    for (uint8_t state : {uint8_t(0), uint8_t(30), uint8_t(50)})
        for (float speed : {0.0f, 2.5f}) {
            simple.mental_state = state;
            for (simple_brain_unit* b : fixed) {
                b->mental_state = state;
                EXPECT_FLOAT_EQ(b->turn_rate_at(speed), 3.1415927f)
                    << brain_kind_name(b->kind()) << " " << int(state) << " " << speed;
            }
            // The qualified call goes straight to the common brain's version, past any override,
            // so the plain simple brain is held to the common turn rate in each state and at each
            // speed.
            EXPECT_FLOAT_EQ(simple.turn_rate_at(speed), simple.ai_brain_unit::turn_rate_at(speed));
        }
    // Were the plain brain's default rate pi as well, the checks above could not tell the fixed
    // brains from it.
    EXPECT_NE(simple.default_turn_rate(), 3.1415927f) << "not the plain simple brain";
}

// The kid (the woman's brain too) walks by whole steps on its one motor; the other simple kinds
// keep the common motor, which slides them along the path.
TEST(simple_brains, onlyTheKidWalksOnTheStepPlannedMotorAlone) {
    simple_brain_unit rat(brain_kind::rat), kid(brain_kind::kid), simple;
    darkchild_brain child;
    struct row {
        simple_brain_unit* brain;
        bool steps;
    } rows[] = {{&kid, true}, {&rat, false}, {&simple, false}, {&child, false}};
    for (const row& r : rows) {
        // The NPC lives for one pass while the brain outlives the loop, so the brain has to be
        // detached before the pass ends or it would keep a pointer to a dead object.
        beast npc;
        r.brain->attach(&npc);
        SCOPED_TRACE(brain_kind_name(r.brain->kind()));
        ASSERT_NE(r.brain->movement.primary_motor(), nullptr);
        // Straight after attaching, the primary motor is the one in use, and no second motor
        // stands beside it.
        EXPECT_EQ(r.brain->movement.current_motor(), r.brain->movement.primary_motor());
        EXPECT_EQ(r.brain->movement.primary_motor()->plans_steps(), r.steps);
        EXPECT_EQ(r.brain->movement.secondary_motor(), nullptr);
        r.brain->detach();
    }
}

// A simple brain thinks in script, patrol, idle order (the dark child's interest between the last
// two): a walk holds it over idling until it stops, and its progress reads back with the brain.
TEST(simple_brains, aWalkHoldsTheBrainOverItsIdlingUntilItStopsAndReadsBackWithIt) {
    simple_brain_unit rat(brain_kind::rat), simple;
    darkchild_brain child;
    struct row {
        simple_brain_unit* brain;
        // The task expected directly before the idle one: the walk itself for the simple brain and
        // the rat, the interest task for the dark child.
        const brain_task* before_idle;
    } rows[] = {{&simple, &simple.path_task}, {&rat, &rat.path_task}, {&child, &child.interest_task}};
    for (const row& r : rows) {
        // Positions are stored as index plus one, so 0 means that the task is not in the list.
        uint32_t script_at = 0, walk_at = 0, before_idle_at = 0, idle_at = 0;
        for (uint32_t i = 0; i < r.brain->tasks.size(); ++i) {
            const brain_task* t = r.brain->tasks[i];
            if (t == &r.brain->script_task) script_at = i + 1;
            if (t == &r.brain->path_task) walk_at = i + 1;
            if (t == r.before_idle) before_idle_at = i + 1;
            if (t == &r.brain->do_nothing) idle_at = i + 1;
        }
        SCOPED_TRACE(brain_kind_name(r.brain->kind()));
        ASSERT_TRUE(script_at && walk_at && idle_at);
        EXPECT_LT(script_at, walk_at);
        // Not strictly less, because for the simple brain and the rat both positions belong to the
        // walk. A before_idle task missing from the list would leave 0 here and fail, since
        // walk_at is at least 1.
        EXPECT_LE(walk_at, before_idle_at);
        EXPECT_EQ(before_idle_at + 1, idle_at) << "the idle task comes last of the brain's own";
    }

    beast npc;
    simple.attach(&npc);
    simple.tasks.update(0, false, false);
    EXPECT_EQ(simple.tasks.current(), &simple.do_nothing) << "sent nowhere";
    thing post;
    path_request walk;
    walk.first = ref_of(post);
    walk.movement_type = 2;
    walk.flags[path_request::exact_rotation] = true;
    // Starting the walk does not switch the current task; the next update of the list does.
    simple.path_task.start(walk, nullptr);
    simple.tasks.update(0, false, false);
    EXPECT_EQ(simple.tasks.current(), &simple.path_task);
    // The third argument says that the NPC is dead. The walk gives way to the idle task but is not
    // stopped, so its request is still there to be saved below.
    simple.tasks.update(0, false, true);
    EXPECT_EQ(simple.tasks.current(), &simple.do_nothing) << "a dead NPC walks no more";

    simple.path_task.resume_from_nearest = true;
    // Saved as false so that the loaded brain must take the value from the stream. It has to be
    // set back before the last update.
    simple.do_nothing.enabled = false;
    const uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { simple.save_state(w); });
    beast other;
    simple_brain_unit loaded;
    // The brain gets its NPC first and its state second; attaching afterwards could reset what the
    // load has filled in.
    loaded.attach(&other);
    ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
    ASSERT_TRUE(in && loaded.load_state(*in));
    EXPECT_EQ(in->bytes_left(0), 0u);
    EXPECT_EQ(loaded.path_task.request.movement_type, 2u);
    EXPECT_TRUE(loaded.path_task.request.flags[path_request::exact_rotation]);
    EXPECT_TRUE(loaded.path_task.resume_from_nearest);
    EXPECT_FALSE(loaded.do_nothing.enabled);

    // With the list unrestricted and the NPC alive, the idle task takes control only when enabled.
    // Left off, it could not take over from the stopped walk.
    simple.do_nothing.enabled = true;
    simple.path_task.stop();
    simple.tasks.update(0, false, false);
    EXPECT_EQ(simple.tasks.current(), &simple.do_nothing) << "the walk is over";
    loaded.detach();
    simple.detach();
}

// A dark child standing at the origin facing +z, and the objects round it.
struct child_npc final : ai_npc {
    // Moved on by hand, so a test decides exactly when a timed interest runs out.
    uint32_t now = 50000;
    float yaw = 0.0f;
    thing self;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    // Yaw 0 faces +z and a quarter turn faces +x, which matches the atan2(x, z) used for the
    // expected headings.
    vec3f ai_facing() const override { return vec3f{std::sin(yaw), 0.0f, std::cos(yaw)}; }
    float ai_yaw() const override { return yaw; }
    uint32_t ai_clock_ms() const override { return now; }
    const char* ai_npc_name() const override { return "child"; }
    bool ai_object_place(const weak_ref& o, vec3f& position, vec3f& forward) const override {
        const thing* t = o.get<thing>();
        // A weak reference to a destroyed object yields null, and the false answer tells the
        // caller that the object has no place any more.
        if (!t) return false;
        position = t->at;
        forward = vec3f{0.0f, 0.0f, 1.0f};
        return true;
    }
};

struct dark_child : ::testing::Test {
    child_npc npc;
    darkchild_brain brain;
    void SetUp() override { brain.attach(&npc); }
    // The interest holds a weak reference, so the object must outlive the check unless its loss is
    // what is being tested. The empty delegates mean that nobody is told of its start or end.
    void interest_in(thing& t, uint32_t duration = 0) {
        set_interest_params p;
        p.mode = interest_object;
        p.object = ref_of(t);
        p.duration = duration;
        brain.look.vs_set_interest(p, delegate(), delegate());
    }
    // The part's start: true once it is done.
    bool face_part_done_at_start() {
        // A script of one part built by hand lets the test start the facing part directly, without
        // the task choosing a script. If the status is done right after the start, no turn was
        // needed.
        ai_script s;
        s.reset(210, "face");
        s.add_part_int(ai_part_ids::part_face_look_target, 0u);
        ai_task& t = brain.interest_task;
        t.set_script(&s);
        brain.part_start(t, s.parts[0]);
        return t.status() == ai_task::done;
    }
};

TEST_F(dark_child, theInterestTaskHoldsOnlyWhileTheScriptedObjectLivesAndComesBeforeTheIdleTask) {
    uint32_t interest_at = 0, idle_at = 0;
    for (uint32_t i = 0; i < brain.tasks.size(); ++i) {
        if (brain.tasks[i] == &brain.interest_task) interest_at = i + 1;
        if (brain.tasks[i] == &brain.do_nothing) idle_at = i + 1;
    }
    ASSERT_TRUE(interest_at && idle_at);
    EXPECT_LT(interest_at, idle_at);
    EXPECT_STREQ(brain.interest_task.name(), "fb_interest_task");
    EXPECT_EQ(brain.interest_task.default_script_id(), scr_free_face_object);

    brain.tasks.update(0, false, false);
    EXPECT_EQ(brain.tasks.current(), &brain.do_nothing) << "nothing interesting";
    {
        // The inner block ends the lamp's life on purpose: the checks after it see an interest
        // whose object is gone, without a call that clears it.
        thing lamp;
        // Behind the child, which shows that the task takes control without regard to where the
        // object lies; turning to it is the script's work.
        lamp.at = vec3f{0.0f, 1.8f, -5.0f};
        interest_in(lamp);
        struct row {
            bool restricted, dead, active;
        } rows[] = {{false, false, true}, {true, false, false}, {false, true, false}};
        for (const row& r : rows)
            EXPECT_EQ(brain.interest_task.can_activate(r.restricted, r.dead), r.active)
                << r.restricted << r.dead;
        brain.tasks.update(0, false, false);
        EXPECT_EQ(brain.tasks.current(), &brain.interest_task);
    }
    EXPECT_FALSE(brain.interest_task.can_activate(false, false)) << "the object is gone";
    // With no object left to turn to, the part finishes at once instead of failing or waiting.
    EXPECT_TRUE(face_part_done_at_start()) << "a dead interest: the facing part is done at once";
}

TEST_F(dark_child, theFacingPartIsDoneAtOnceOnlyWithinAnEighthOfATurnWhileTheInterestLasts) {
    EXPECT_TRUE(face_part_done_at_start()) << "no interest";
    // The limit is 45 degrees to either side. (0.5, 5) lies about 5.7 degrees off and counts as
    // faced, (5, 4) about 51.3 degrees and needs a turn. The last row repeats the place behind
    // with 2000 ms gone of an interest of 1000 ms.
    struct row {
        float x, z;
        uint32_t duration, elapsed;
        bool done;
    } rows[] = {
        {0.5f, 5.0f, 0, 0, true},        // just off ahead
        {5.0f, 4.0f, 0, 0, false},       // beyond 45 degrees to the side
        {0.0f, -5.0f, 0, 0, false},      // behind
        {0.0f, -5.0f, 1000, 2000, true}, // behind, but the interest is over
    };
    for (const row& r : rows) {
        thing lamp;
        lamp.at = vec3f{r.x, 1.8f, r.z};
        interest_in(lamp, r.duration);
        // Time moves after the interest is set, so the elapsed time counts against its duration.
        npc.now += r.elapsed;
        EXPECT_EQ(face_part_done_at_start(), r.done) << r.x << " " << r.z;
        if (!r.done) {
            // The heading comes from x and z alone, the lamp's height playing no part: (5, 4)
            // gives about 0.896 radians and (0, -5) gives pi.
            EXPECT_NEAR(brain.face_yaw, std::atan2(r.x, r.z), 1e-5f) << "it turns to the lamp";
        }
        // The lamp dies with this pass, so the interest is dropped first and the next row starts
        // without one.
        brain.look.clear_all();
    }
}

TEST_F(dark_child, theWalkStageFollowsItsEventsBlendsTheTurnAndRoundTrips) {
    // Three stages: 1 while setting off, 2 while walking or going over into a turn, and 0 again
    // once the turn starts from idling.
    struct row {
        const char* event;
        uint8_t stage;
    } rows[] = {{"turn2walk", 1}, {"idle2walk", 1}, {"walk2turn", 2}, {"walk", 2}, {"idle2turn", 0}};
    for (const row& r : rows) {
        brain.on_movement_event(str_shared(r.event));
        EXPECT_EQ(brain.move_stage, r.stage) << r.event;
        // The turn is blended in stage 2, where the factor for these arguments is 0.3; in the
        // other two stages it stays at 1.
        EXPECT_FLOAT_EQ(brain.move_yaw_factor(1.0f, 0.05f), r.stage == 2 ? 0.3f : 1.0f) << r.event;
    }
    // This brain has no NPC and has heard no movement event, so its blending does not depend on a
    // stage.
    simple_brain_unit kid(brain_kind::kid);
    EXPECT_FLOAT_EQ(kid.move_yaw_factor(1.0f, 0.05f), 0.3f) << "the kid always blends";

    // The loop ended in stage 0, which a newly bound brain has too. Stage 2 makes sure that the
    // value checked after the load came from the stream.
    brain.on_movement_event(str_shared("walk2turn"));
    const uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { brain.save_state(w); });
    child_npc other;
    darkchild_brain loaded;
    // Attaching has to come before the load, since it sets the stage back to 0; the second attach
    // below shows this by wiping the loaded 2.
    loaded.attach(&other);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && loaded.load_state(*r));
    EXPECT_EQ(loaded.move_stage, 2u);
    EXPECT_EQ(r->bytes_left(0), 0u);
    loaded.detach();
    loaded.attach(&other);
    EXPECT_EQ(loaded.move_stage, 0u) << "binding starts it standing";
}

} // namespace monster_tasks_test
