// The big mother's brain: its task turns a hold off the map into a chase or melee while the player
// stands on the map, its ignored obstacle and its saved name.
#include <gtest/gtest.h>

#include <vector>

#include "ai/brain/condition_set.h"
#include "ai/monsters/big_mother_brain.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tests/test_npc.h"
#include "core/archive/archive_stream.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"

// Named: the unity batches join this file with other tests that have their own fixtures.
namespace big_mother_brain_test {

using namespace ai_script_ids;
using namespace ai_precond_ids;

using ai_test::ref_of;
using ai_test::thing;

struct mother_body final : ai_test::memory_npc {
    mother_body() : memory_npc("mother") {}
};

struct big_mother : ::testing::Test {
    mother_body body;
    big_mother_brain_unit brain;
    // The enemy stands off the map; the player is another, on it unless a case says.
    ai_brain_unit enemy_brain, player_brain;
    thing enemy, player;
    big_mother_task* task = nullptr;
    void SetUp() override {
        brain.attach(&body);
        task = static_cast<big_mother_task*>(brain.combat_task);
        ASSERT_NE(task, nullptr);
        enemy.brain = &enemy_brain;
        player.brain = &player_brain;
        condition_set::assign(enemy_brain.preconds, precond_not_on_map, true);
        brain.enemy = ref_of(enemy);
        brain.enemy_pos = enemy.at = vec3f{0.0f, 0.0f, 10.0f};
        brain.level_player = ref_of(player);
    }
    void set(uint32_t precond, bool on) { condition_set::assign(brain.preconds, precond, on); }
};

TEST_F(big_mother, aHoldOffTheMapBecomesAChaseOrMeleeWhileThePlayerStandsOnIt) {
    struct row {
        uint8_t chosen;
        bool player_off_map, too_close, too_far;
        float distance;
        uint8_t runs;
    } rows[] = {
        {scr_combat_face, true, true, false, 10.0f, scr_hold_aloof_not_on_map},
        {scr_combat_face, false, true, false, 10.0f, scr_monster_get_melee_conds},
        {scr_combat_face_wait, false, true, false, 10.0f, scr_monster_get_melee_conds},
        {scr_combat_face, false, false, false, 10.0f, scr_monster_chase_enemy},
        // A chase skips the too-close rule and goes on to the far test.
        {scr_chase_enemy, false, true, true, 10.0f, scr_monster_chase_enemy},
        {scr_chase_enemy, false, true, true, 2.0f, scr_monster_get_melee_conds},
        // Exactly the approach distance and 5 cm counts as far.
        {scr_chase_enemy, false, false, true, 2.05f, scr_monster_chase_enemy},
        {scr_chase_enemy, false, false, true, 2.04f, scr_monster_get_melee_conds},
    };
    for (const row& r : rows) {
        condition_set::assign(player_brain.preconds, precond_not_on_map, r.player_off_map);
        set(precond_too_close_to_attack, r.too_close);
        set(precond_too_far_to_attack, r.too_far);
        brain.enemy_pos = enemy.at = vec3f{0.0f, 0.0f, r.distance};
        EXPECT_EQ(task->map_script_id(r.chosen), r.runs) << int(r.chosen) << " at " << r.distance;
    }
    // Another script, or no enemy, keeps the monster's choice.
    EXPECT_EQ(task->map_script_id(scr_back_away_from_enemy), scr_hold_aloof_not_on_map);
    brain.enemy.reset();
    EXPECT_EQ(task->map_script_id(scr_combat_face), task->translate_script(scr_combat_face));
}

TEST_F(big_mother, theIgnoredObstacleNameAndItsSave) {
    // Fresh, the empty name: only nameless obstacles are ignored.
    EXPECT_TRUE(brain.obstacle_counts("crate"));
    EXPECT_FALSE(brain.obstacle_counts(""));
    brain.ignore_obstacle(ref_of(player), "crate");
    EXPECT_FALSE(brain.obstacle_counts("crate"));
    EXPECT_TRUE(brain.obstacle_counts(""));
    const uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { brain.save_state(w); });
    big_mother_brain_unit loaded;
    loaded.attach(&body);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && loaded.load_state(*r));
    EXPECT_STREQ(loaded.ignored_obstacle.c_str(), "crate");
    EXPECT_EQ(r->bytes_left(0), 0u);
    // A link to nothing live leaves no name: every obstacle counts.
    brain.ignore_obstacle(weak_ref(), "crate");
    EXPECT_TRUE(brain.obstacle_counts("crate"));
    EXPECT_TRUE(brain.obstacle_counts(""));
    EXPECT_FALSE(brain.may_avoid());
}

// The grizly turns to a route before moving off in every mental state but danger.
TEST(grizly_brain, turnsToItsRouteFirstUnlessInDanger) {
    grizly_brain_unit g;
    EXPECT_EQ(g.kind(), brain_kind::grizly);
    for (const uint8_t state : {base_brain_unit::mental_free, base_brain_unit::mental_alert,
                                base_brain_unit::mental_uber_alert, base_brain_unit::mental_danger}) {
        g.mental_state = state;
        EXPECT_EQ(g.turn_before_path(), state != base_brain_unit::mental_danger) << int(state);
    }
}

} // namespace big_mother_brain_test
