// The lurker's brain and task: the choice of the next lurker script from its lair, state and
// draws, the edges of its distance and angle rules, its state setter and its saved state.
#include <gtest/gtest.h>

#include <vector>

#include "ai/brain/condition_set.h"
#include "ai/covers/cover_table.h"
#include "ai/monsters/lurker_brain.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tests/test_npc.h"
#include "core/archive/archive_stream.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"

// Named: the unity batches join this file with other tests that have their own fixtures.
namespace lurker_brain_test {

using namespace ai_script_ids;
using namespace ai_precond_ids;

using ai_test::ref_of;
using ai_test::thing;

// Puts a lurker brain on an in-memory body, sets up one situation at a time, calls one of its
// rules and checks the outcome. The fixture owns the body, the brain, its tuning values, an enemy
// and two cover records, and it installs the covers in the shared cover table before each test and
// clears it after. The choice table drives the brain's combat task directly. The save test writes
// the fixture's brain to bytes and loads them into fresh brains on the same body, where a saved
// lair is looked up in whichever table is installed at load time.
struct lurker_body final : ai_test::memory_npc {
    lurker_body() : memory_npc("lurker") {}
};

// Two lair covers installed as the level's cover table.
struct lurker : ::testing::Test {
    lurker_body body;
    lurker_brain_unit brain;
    lurker_class_values values;
    thing enemy;
    cover_record covers[2];
    lurker_task* task = nullptr;
    void SetUp() override {
        for (uint16_t i = 0; i < 2; ++i)
            covers[i].id = i;
        cover_table_set(covers, 2);
        brain.attach(&body);
        // Read after attach and cast without a check: the tests rely on a lurker brain's combat
        // task being a lurker_task, and the assertion rules out only null.
        task = static_cast<lurker_task*>(brain.combat_task);
        ASSERT_NE(task, nullptr);
        // Handed over by pointer, so a test that changes values later, as the choice table does,
        // changes what the brain reads.
        brain.set_lurker_values(&values);
        brain.enemy_pos = enemy.at = vec3f{0.0f, 0.0f, 10.0f};
    }
    void TearDown() override {
        // The lair goes first, while the records and their table are still in place. covers is
        // declared after brain and so is destroyed before it; a lair still bound by then would
        // refer to a record that is gone.
        brain.lair.reset();
        cover_table_set(nullptr, 0);
    }
    void set_lair(bool on) {
        brain.lair.reset();
        if (on) cover_link_bind(brain.lair, &covers[0]);
    }
    void set(uint32_t precond, bool on) { condition_set::assign(brain.preconds, precond, on); }
};

// The flags left true show which rule comes first: looking back wins although the lurker is also
// far off and has a lair to change, and escaping wins over all three. Where a draw decides, the
// chance is 0 or 1, so the outcome is certain whatever number comes up.
TEST_F(lurker, theTaskChoosesByLairStateAndDraws) {
    enum : uint8_t { any = 0, none = 1, drawn = 2 };
    struct row {
        const char* text;
        bool lair, enemy, escaping, force, lookback, far, need_change;
        uint8_t state, attacks;
        float distance, chance; // the chance each draw is tested against (all three chances)
        uint8_t draws;
        uint8_t runs;
    } rows[] = {
        {"escaping wins", true, true, true, false, true, true, true, 2, 0, 1.0f, 1.0f, none,
         scr_lurker_escape},
        {"no lair, forced", false, true, false, true, false, false, false, 2, 0, 1.0f, 0.0f, drawn,
         scr_lurker_nolair_chase_enemy},
        {"no lair, drawn below", false, true, false, false, false, false, false, 2, 0, 1.0f, 1.0f, drawn,
         scr_lurker_nolair_chase_enemy},
        {"no lair, drawn above", false, true, false, false, false, false, false, 2, 0, 1.0f, 0.0f, drawn,
         scr_lurker_init},
        {"no lair, another state", false, true, false, true, false, false, false, 1, 0, 1.0f, 1.0f, none,
         scr_lurker_init},
        {"no lair, attacked once", false, true, false, true, false, false, false, 2, 1, 1.0f, 1.0f, none,
         scr_lurker_init},
        {"look back", true, true, false, false, true, true, true, 2, 1, 1.0f, 1.0f, none, scr_lurker_retreat},
        {"far, second attack", true, true, false, false, false, true, false, 2, 1, 1.0f, 1.0f, drawn,
         scr_lurker_rechase_enemy},
        {"far, no second attack", true, true, false, false, false, true, false, 2, 1, 1.0f, 0.0f, drawn,
         scr_lurker_escape},
        {"far, no attack yet", true, true, false, false, false, true, false, 2, 0, 1.0f, 1.0f, none,
         scr_lurker_escape},
        {"lair to change", true, true, false, false, false, false, true, 0, 0, 1.0f, 1.0f, none,
         scr_lurker_change_lair},
        {"hiding", true, true, false, false, false, false, false, 0, 0, 1.0f, 1.0f, none, scr_lurker_hiding},
        {"looking out", true, true, false, false, false, false, false, 1, 0, 1.0f, 1.0f, none,
         scr_lurker_lookout},
        {"roaming alone", true, false, false, false, false, false, false, 2, 0, 1.0f, 1.0f, none,
         scr_lurker_lair_to_lair},
        {"exactly the change distance", true, true, false, false, false, false, false, 2, 0, 15.0f, 1.0f,
         none, scr_lurker_chase_enemy},
        {"farther, change drawn", true, true, false, false, false, false, false, 2, 0, 15.01f, 1.0f, drawn,
         scr_lurker_lair_to_lair},
        {"farther, chase drawn", true, true, false, false, false, false, false, 2, 0, 15.01f, 0.0f, drawn,
         scr_lurker_chase_enemy},
    };
    // The distance rule is strict: at 15.0 the enemy is chased without a draw, while at 15.01 a
    // draw decides, giving the lair change at chance 1 and the chase at chance 0.
    values.change_lair_dist = 15.0f;
    for (const row& r : rows) {
        set_lair(r.lair);
        if (r.enemy)
            brain.enemy = ref_of(enemy);
        else
            brain.enemy.reset();
        brain.escaping = r.escaping;
        brain.force_nolair_attack = r.force;
        // Assigned directly, since set_lurker_state does more than store the number: it also
        // touches two of the flags set below.
        brain.lurker_state = r.state;
        brain.attack_ctr = r.attacks;
        brain.enemy_pos = enemy.at = vec3f{0.0f, 0.0f, r.distance};
        set(precond_lurker_lookback_retreat, r.lookback);
        set(precond_lurker_far_from_lair, r.far);
        set(precond_lurker_need_change_lair, r.need_change);
        set(precond_group_state_changed, true);
        values.nolair_attack_chance = values.second_attack_chance = values.change_lair_chance = r.chance;
        // Taken just before the call: drawing a number moves the sequence's state, so comparing it
        // afterwards tells whether the choice used a draw.
        const uint32_t seed = engine_random_state();
        EXPECT_EQ(task->choose_lurker_script(), r.runs) << r.text;
        // The forced chase still takes its draw; a choice without one leaves the sequence alone.
        EXPECT_EQ(engine_random_state() != seed, r.draws == drawn) << r.text;
        // The flag was raised for this row, so finding it down shows that making a choice clears
        // it, with or without a draw.
        EXPECT_FALSE(condition_set::test(brain.preconds, precond_group_state_changed)) << r.text;
    }
}

// The limits differ in which side owns the exact value: 1 m is still near and 6 m is not yet
// close, but exactly 90 degrees already counts as a turn.
TEST_F(lurker, theEdgesOfItsDistanceAndAngleRules) {
    struct row {
        const char* text;
        bool got, want;
    } rows[] = {
        {"exactly 1 m from the lair is near", lurker_brain_unit::far_from_lair(1.0f), false},
        {"past 1 m is far", lurker_brain_unit::far_from_lair(1.0001f), true},
        {"an enemy at 6 m forces no think", lurker_brain_unit::enemy_close(6.0f), false},
        {"at 5.99 m it does", lurker_brain_unit::enemy_close(5.99f), true},
        {"a turn of 90 degrees is made", lurker_brain_unit::needs_turn(90.0f), true},
        {"and the other way", lurker_brain_unit::needs_turn(-90.0f), true},
        {"89 degrees is not", lurker_brain_unit::needs_turn(89.0f), false},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.got, r.want) << r.text;
    // A lookout of timeout 0 waits nothing: it ends at its next update.
    EXPECT_EQ(lurker_brain_unit::lookout_wait(12345u, 0u), 0u);
    // The wait is what remains of the first argument after whole timeouts are taken out: 12345 = 2
    // * 5000 + 2345.
    EXPECT_EQ(lurker_brain_unit::lookout_wait(12345u, 5000u), 2345u);
}

TEST_F(lurker, aNewStateTellsTheScriptsAndDropsThePendingLairChange) {
    set(precond_lurker_need_change_lair, true);
    // The fresh brain is already in state 0, so this is no change: nothing is announced and the
    // pending lair change survives.
    brain.set_lurker_state(0);
    EXPECT_FALSE(condition_set::test(brain.preconds, precond_group_state_changed));
    EXPECT_TRUE(condition_set::test(brain.preconds, precond_lurker_need_change_lair));
    brain.set_lurker_state(2);
    EXPECT_EQ(brain.lurker_state, 2);
    EXPECT_TRUE(condition_set::test(brain.preconds, precond_group_state_changed));
    EXPECT_FALSE(condition_set::test(brain.preconds, precond_lurker_need_change_lair));
    // Without a group the lurker is its own; the flag is kept after the state.
    brain.set_group_lurker_state(1, true);
    EXPECT_EQ(brain.lurker_state, 1);
    EXPECT_TRUE(brain.force_nolair_attack);
}

TEST_F(lurker, itsLairAndFlagsComeBackFromASave) {
    const uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
    // Saves the fixture's brain and loads the bytes into the given one. A fatal assertion returns
    // only from the lambda, so the caller's own checks still run after a failed load.
    auto round_trip = [&](lurker_brain_unit& loaded) {
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(keyed, [&](archive_stream& w) { brain.save_state(w); });
        loaded.attach(&body);
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && loaded.load_state(*r));
        // Nothing left over means that the load consumed all that the save wrote.
        EXPECT_EQ(r->bytes_left(0), 0u);
    };
    set_lair(true);
    // Each value is nonzero or true, so a field that comes back as zero or false is caught.
    brain.lurker_state = 2;
    brain.attack_ctr = 1;
    brain.can_attack = true;
    brain.escaping = true;
    brain.test_lookback = true;
    brain.force_nolair_attack = true;
    {
        lurker_brain_unit loaded;
        round_trip(loaded);
        EXPECT_EQ(loaded.lair_cover(), &covers[0]);
        EXPECT_EQ(loaded.lurker_state, 2);
        EXPECT_EQ(loaded.attack_ctr, 1);
        EXPECT_TRUE(loaded.can_attack && loaded.escaping && loaded.test_lookback &&
                    loaded.force_nolair_attack);
        // Here the loaded brain really holds a lair, so the link is released before the brain goes
        // out of scope.
        loaded.lair.reset();
    }
    // No lair saves none, and loads as none.
    set_lair(false);
    {
        lurker_brain_unit loaded;
        // Bound beforehand, so the null checked below shows that loading clears an old lair and
        // does not just leave the link alone.
        cover_link_bind(loaded.lair, &covers[1]);
        round_trip(loaded);
        EXPECT_EQ(loaded.lair_cover(), nullptr);
    }
    // A lair past the loaded level's covers loads as none.
    cover_link_bind(brain.lair, &covers[1]);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { brain.save_state(w); });
    // The bytes already name the second cover. The table then shrinks to one record, so that cover
    // can no longer be found in it.
    brain.lair.reset();
    cover_table_set(covers, 1);
    lurker_brain_unit loaded;
    loaded.attach(&body);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && loaded.load_state(*r));
    EXPECT_EQ(loaded.lair_cover(), nullptr);
}

} // namespace lurker_brain_test
