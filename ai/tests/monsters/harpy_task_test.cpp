// The harpy's task: the script she chooses by mental state and conditions, the generic scripts
// turned into her flights, and her facing parts ending at once.
#include <gtest/gtest.h>

#include <initializer_list>

#include "ai/brain/condition_set.h"
#include "ai/monsters/harpy_brain.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tests/test_npc.h"
#include "ai/scripts/ai_script.h"
#include "core/refs/ref_counted.h"

// Named: the unity batches join this file with other tests that have their own fixtures.
namespace harpy_task_test {

using namespace ai_script_ids;
using namespace ai_precond_ids;

using ai_test::ref_of;
using ai_test::thing;

// Stands in for the harpy's body: the in-memory test character with a cover shape of its own,
// enough for a brain to be attached to.
struct harpy_body final : ai_test::memory_npc {
    harpy_body() : memory_npc("harpy") {}
    uint8_t ai_cover_shape() const override { return 4; }
};

// Each test gets a fresh brain attached to a fresh body, then drives the task directly by setting
// brain fields and conditions; no script has to run.
struct harpy_task : ::testing::Test {
    // Declared before the brain, which is handed a pointer to it, so it is destroyed after the
    // brain.
    harpy_body body;
    harpy_brain_unit brain;
    thing prey;
    harpy_mental_task* task = nullptr;
    void SetUp() override {
        brain.attach(&body);
        // The cast is unchecked and relies on the harpy brain's combat task being a
        // harpy_mental_task. A null stays null through it, and the assertion then keeps the test
        // body from running.
        task = static_cast<harpy_mental_task*>(brain.combat_task);
        ASSERT_NE(task, nullptr);
        prey.at = vec3f{0.0f, 0.0f, 10.0f};
    }
    // Replaces the whole set instead of adding to it: every word is zeroed first, so an empty list
    // means no condition at all.
    void conditions(std::initializer_list<uint32_t> on) {
        for (uint32_t& w : brain.preconds)
            w = 0;
        for (uint32_t c : on)
            condition_set::raise(brain.preconds, c);
    }
};

TEST_F(harpy_task, choosesByMentalStateAndConditions) {
    struct row {
        uint8_t mental;
        bool enemy;
        uint32_t caps;
        std::initializer_list<uint32_t> on;
        // chosen is what the choice itself returns, started what the mapping makes of it. In
        // danger with an enemy seen but not faced, scr_combat_face_wait is chosen and
        // scr_harpy_chase_enemy started; fail_default passes through unchanged.
        uint8_t chosen, started;
    } rows[] = {
        {0, false, 0, {}, scr_idle_stand, scr_idle_stand},
        {20, false, 0, {}, scr_alert_stand, scr_alert_stand},
        {35, false, 0, {}, scripted_task::fail_default, scripted_task::fail_default},
        // Hurt by no one she knows: she flies off whatever her state.
        {0, false, 0, {precond_light_damage}, scr_harpy_wander_medium, scr_harpy_wander_medium},
        {30, true, 0, {precond_enemy_unreachable}, scr_monster_wander_medium, scr_harpy_wander_medium},
        {30, false, 0, {precond_hear_threat}, scr_alert_face_threat, scr_alert_face_threat},
        // In danger without an enemy she is only alert.
        {50, false, 0, {}, scr_alert_stand, scr_alert_stand},
        {50, true, 1, {precond_cannot_attack, precond_see_enemy}, scr_harpy_hide, scr_harpy_hide},
        {50, true, 1, {precond_enemy_dead}, scr_harpy_wander_medium, scr_harpy_wander_medium},
        {50,
         true,
         1,
         {precond_see_enemy, precond_not_facing_attack},
         scr_combat_face_wait,
         scr_harpy_chase_enemy},
        // Out of sight: a line of sight faces, else a melee harpy goes after her prey.
        {50, true, 0, {precond_have_enemy_los}, scr_combat_face_wait, scr_harpy_chase_enemy},
        {50, true, 1, {precond_enemy_hidden}, scr_harpy_wander_medium, scr_harpy_wander_medium},
        {50, true, 1, {}, scr_chase_enemy, scr_harpy_chase_enemy},
        {50,
         true,
         1,
         {precond_see_enemy, precond_too_close_to_attack},
         scr_back_away_from_enemy,
         scr_hold_aloof},
        {50,
         true,
         1,
         {precond_see_enemy, precond_can_melee_attack},
         scr_melee_attack,
         scr_monster_get_los_to_enemy},
        {50,
         true,
         2,
         {precond_see_enemy, precond_range_attack_cooldown},
         scr_combat_face_wait,
         scr_harpy_chase_enemy},
        // Nothing she can do against a seen enemy.
        {50, true, 0, {precond_see_enemy}, scripted_task::fail_default, scripted_task::fail_default},
    };
    // One brain serves all rows, so each row sets every input again, and a row without an enemy
    // assigns an empty reference to drop the previous one.
    for (const row& r : rows) {
        brain.mental_state = r.mental;
        brain.enemy = r.enemy ? ref_of(prey) : weak_ref();
        brain.enemy_pos = prey.at;
        brain.capabilities = r.caps;
        conditions(r.on);
        // Called once and kept, because choosing can itself change the conditions; the mapping
        // then works on the state the choice left behind.
        const uint8_t chosen = task->choose_harpy_script();
        EXPECT_EQ(chosen, r.chosen) << int(r.mental) << " caps " << r.caps;
        EXPECT_EQ(task->map_harpy_script(chosen), r.started) << int(r.mental) << " caps " << r.caps;
    }
}

TEST_F(harpy_task, onlyTheAlertWanderForgetsTheUnreachableEnemy) {
    brain.enemy = ref_of(prey);
    brain.capabilities = 1;
    struct row {
        uint8_t mental;
        bool kept;
    } rows[] = {{30, false}, {50, true}};
    for (const row& r : rows) {
        brain.mental_state = r.mental;
        // Raised anew for each row, since the choice at mental state 30 clears it and the row at
        // 50 would otherwise start without it.
        conditions({precond_enemy_unreachable});
        // The returned script is ignored; only the effect on the condition matters here.
        task->choose_harpy_script();
        EXPECT_EQ(condition_set::test(brain.preconds, precond_enemy_unreachable), r.kept) << int(r.mental);
    }
}

TEST_F(harpy_task, aFaceWaitAgainstAnEnemySheCannotReachHoldsAloof) {
    brain.enemy = ref_of(prey);
    brain.enemy_pos = prey.at;
    // With no conditions raised before either call, the two different answers for the same script
    // come from the remember call between them alone.
    conditions({});
    EXPECT_EQ(task->map_harpy_script(scr_combat_face_wait), scr_harpy_chase_enemy);
    brain.remember(brain.enemy);
    EXPECT_EQ(task->map_harpy_script(scr_combat_face_wait), scr_hold_aloof);
    // The monsters' own chase and wanders a script switches to are hers too.
    EXPECT_EQ(task->map_harpy_script(scr_monster_chase_enemy), scr_harpy_chase_enemy);
    EXPECT_EQ(task->map_harpy_script(scr_monster_wander_standoff), scr_harpy_wander_medium);
}

TEST_F(harpy_task, facingPartsEndAtOnceAndTheHarpyScriptsHaveTheirNames) {
    for (uint8_t part :
         {ai_part_ids::part_face_ideal, ai_part_ids::part_face_enemy, ai_part_ids::part_face_saveposition}) {
        // Clears the done status left by the previous part, so each part has to reach it by itself
        // within start_part, without a run step.
        task->reset();
        ai_part p;
        p.part = part;
        EXPECT_TRUE(task->start_part(p)) << int(part);
        EXPECT_EQ(task->status(), ai_task::done) << int(part);
    }
    // Set directly, without starting the script: the name is looked up from this id.
    task->cur_scr_id = scr_harpy_hiding;
    EXPECT_STREQ(task->name(), "hiding");
}

TEST_F(harpy_task, aScriptChangeKeepsHerAttackAndAngerConditions) {
    // next starts empty, so a condition found in it afterwards can only have been put there by the
    // carry.
    uint32_t current[5] = {}, next[5] = {};
    for (uint32_t c : {precond_cannot_attack, precond_in_idle_angry_range, precond_in_idle_angry_cone})
        condition_set::raise(current, c);
    brain.carry_more_conditions(current, next);
    for (uint32_t c : {precond_cannot_attack, precond_in_idle_angry_range, precond_in_idle_angry_cone})
        EXPECT_TRUE(condition_set::test(next, c)) << c;
}

} // namespace harpy_task_test
