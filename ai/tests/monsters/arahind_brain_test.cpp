// The arahind's brain: the light progression by table, the durations under fake light, the light
// changes told to her listeners, the change script's hold on a new state, the parts that lay her
// down and weaken her, the damage gates, the poison and the state a save keeps.
#include "ai/monsters/arahind_brain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/brain/condition_set.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_script.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"

// Named: the build's batches of sources join this file with other tests that have their own fixtures.
namespace arahind_brain_test {

using namespace ai_precond_ids;
using namespace ai_script_ids;
using S = arahind_state_task;

// Checks the light states at two levels: static rules fed from tables of rows, then a whole brain
// driven by hand. The static tests pass the clock, timer and light straight into progress,
// state_duration and light_change_of, so they need no brain. The fixture tests attach a brain to a
// recording body, move its clock, run the state task's updates or script parts, and read back the
// fields, the told events and the choice of script. The save tests pass the state through an
// archive into a second brain.
struct thing : ref_object {};

// Stands in for both the npc and the arahind's host, so one object supplies the clock and health
// and records what the brain tells. The clock moves when a test changes it, which makes timer
// results exact. Weak references to the npc point at the member self, so they hold while the body
// lives.
struct body final : ai_npc, arahind_host {
    thing self;
    uint32_t now = 10000;
    float health = 100.0f;
    std::vector<std::string> told;
    uint32_t deaths = 0;
    bool lit = false, fake = false;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override {
        weak_ref r;
        r.set_object(const_cast<thing*>(&self));
        return r;
    }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    float ai_health() const override { return health; }
    const char* ai_npc_name() const override { return "arahind"; }
    void arahind_notify(event e, bool fake_only) override {
        // Indexed by the event's value, so the strings must stay in the order of the event
        // enumerators.
        static const char* const names[] = {"weak begin", "weak finish", "light begin", "light finish",
                                            "lay begin",  "lay finish",  "poison"};
        // The suffix makes fake_only part of the recorded text, so comparing told checks the flag
        // as well as the event.
        told.push_back(std::string(names[e]) + (fake_only ? " (fake)" : ""));
    }
    void arahind_set_lit(bool l, bool f) override { lit = l, fake = f; }
    void arahind_die() override { ++deaths; }
};

// The index is the state number: a is the duration of state 0 and f that of state 5.
arahind_class_params timeouts(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    arahind_class_params p;
    const uint32_t t[6] = {a, b, c, d, e, f};
    for (uint32_t i = 0; i < 6; ++i)
        p.intensity_timeouts[i] = t[i];
    return p;
}

// Entering a state sets its timer to now plus the entry for the new state, not the one being left:
// from state 1 with a due timer the result is state 2 and now + 2000. Losing the light ignores a
// running timer and leaves it at 0, which counts as due when the light returns.
TEST(arahind_rules, theLightRaisesTheStateAStepPerDurationAndItsEndDropsIt) {
    const arahind_class_params p = timeouts(100, 1000, 2000, 3000, 4000, 5000);
    constexpr uint32_t now = 50000;
    struct row {
        uint8_t state;
        uint32_t timer;
        bool lit, lying;
        uint8_t want_state;
        uint32_t want_timer;
    } rows[] = {
        {0, 0, true, false, 1, now + 1000},       // an unset timer is due at once
        {1, now - 1, true, false, 2, now + 2000}, // due: the next state's duration
        {1, now, true, false, 2, now + 2000},     // due to the millisecond
        {1, now + 1, true, false, 1, now + 1},    // running: kept as it is
        {5, now, true, false, 5, now + 5000},     // at the top it stays
        {3, now + 500, false, false, 0, 0},       // the light gone: back to 0
        {3, now + 500, false, true, 5, 0},        // lying, to standing up
    };
    for (const row& r : rows) {
        // With the fake flag false and a coefficient of 1, the durations come from the table
        // unscaled.
        const S::step s = S::progress(r.state, r.timer, r.lit, r.lying, now, p, false, 1.0f);
        EXPECT_EQ(s.state, r.want_state) << int(r.state) << " " << r.timer;
        EXPECT_EQ(s.timer, r.want_timer) << int(r.state) << " " << r.timer;
    }
}

TEST(arahind_rules, aFakeLightScalesEveryDurationAndTheTimerSaturates) {
    const arahind_class_params p = timeouts(0, 1000, 2001, 3000, 0xFFFFFFFFu, 10);
    EXPECT_EQ(S::state_duration(p, 1, true, 0.5f), 500u);
    // Half of 2001 is 1000.5, and the fraction is dropped.
    EXPECT_EQ(S::state_duration(p, 2, true, 0.5f), 1000u) << "truncated";
    EXPECT_EQ(S::state_duration(p, 3, false, 0.5f), 3000u) << "the coefficient only under fake light";
    EXPECT_EQ(S::state_duration(p, 4, true, 2.0f), 0xFFFFFFFFu);
    // State 3 rises to 4, whose duration is 0xFFFFFFFF. A wrapping sum with this clock would give
    // 0xFFFFFEFF, one millisecond before now, so the longest duration would be due at once; the
    // sum stops at the maximum instead.
    EXPECT_EQ(S::progress(3, 0, true, false, 0xFFFFFF00u, p, false, 1.0f).timer, 0xFFFFFFFFu);
}

TEST(arahind_rules, theLightChangesTellTheBeginningAndTheEndWithTheFakeFlag) {
    using C = arahind_brain_unit::light_change;
    struct row {
        // i is the real light and f the fake one; 0 marks the value before the change and 1 the
        // value after.
        bool i0, f0, i1, f1;
        // 255 stands for no event.
        uint8_t event;
        bool fake_only, lit;
    } rows[] = {
        {true, false, false, true, arahind_host::light_finish, true, false}, // fake begins as real ends
        {false, false, true, false, arahind_host::light_begin, false, true},
        {false, false, false, true, arahind_host::light_begin, true, true},
        {false, true, true, true, arahind_host::light_begin, false, true}, // real joins the fake
        {true, false, false, false, arahind_host::light_finish, false, false},
        {false, true, false, false, arahind_host::light_finish, false, false},
        {true, true, true, true, 255, false, false}, // nothing changed
        {false, false, false, false, 255, false, false},
    };
    for (const row& r : rows) {
        const C c = arahind_brain_unit::light_change_of(r.i0, r.f0, r.i1, r.f1);
        EXPECT_EQ(c.event, r.event) << r.i0 << r.f0 << r.i1 << r.f1;
        // Without an event the other two results carry no meaning, so they are not compared.
        if (r.event == 255) continue;
        EXPECT_EQ(c.fake_only, r.fake_only) << r.i0 << r.f0 << r.i1 << r.f1;
        EXPECT_EQ(c.lit, r.lit) << r.i0 << r.f0 << r.i1 << r.f1;
    }
}

class arahind_brain_fixture : public ::testing::Test {
  protected:
    body npc;
    arahind_brain_unit brain;
    // State s lasts s thousand milliseconds, so a timer shows which state's duration was used. The
    // brain is given the address of this table, so a test may replace the values after SetUp.
    arahind_class_params params = timeouts(0, 1000, 2000, 3000, 4000, 5000);
    void SetUp() override {
        brain.set_arahind_params(&params);
        brain.set_host(&npc);
        brain.attach(&npc);
    }
    bool changed() const { return condition_set::test(brain.preconds, precond_arahind_state_changed); }
    static constexpr uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
};

TEST_F(arahind_brain_fixture, aNewStateWaitsUntilTheChangeScriptHasClearedTheCondition) {
    brain.state_task.set_fake_lighting(true, 1.0f);
    // The expected text has no suffix: this call tells the beginning with fake_only false.
    EXPECT_EQ(npc.told, std::vector<std::string>{"light begin"});
    EXPECT_TRUE(npc.lit);
    // The unset timer is due, so state 0 rises to 1 with its timer at 11000 and the condition is
    // raised. At 15000 that timer has run out, yet the state stays at 1 until the condition is
    // cleared; otherwise a state could pass before its change script had run.
    brain.state_task.pre_update(0);
    EXPECT_EQ(brain.state_task.state, 1);
    EXPECT_TRUE(changed());
    EXPECT_EQ(brain.state_task.choose_script(), scr_arahind_change_state);
    npc.now += 5000;
    brain.state_task.pre_update(0);
    EXPECT_EQ(brain.state_task.state, 1) << "held while the condition stands";
    condition_set::clear(brain.preconds, precond_arahind_state_changed);
    EXPECT_EQ(brain.state_task.choose_script(), scr_arahind_light_blinded);
    brain.state_task.pre_update(0);
    EXPECT_EQ(brain.state_task.state, 2);
    EXPECT_EQ(brain.state_task.state_prev, 1);
    npc.health = 0.0f;
    // Clearing the condition and moving the clock far past the timer leaves zero health as the one
    // thing that can hold the state.
    condition_set::clear(brain.preconds, precond_arahind_state_changed);
    npc.now += 100000;
    brain.state_task.pre_update(0);
    EXPECT_EQ(brain.state_task.state, 2) << "the dead stay as they were";
}

TEST_F(arahind_brain_fixture, withNoDurationsTheStateRisesOneStepPerUpdate) {
    // A zero duration sets the timer to the current clock, which already counts as due, so the
    // state rises although the clock never moves.
    params = timeouts(0, 0, 0, 0, 0, 0);
    brain.state_task.set_fake_lighting(true, 1.0f);
    for (uint8_t want = 1; want <= 5; ++want) {
        brain.state_task.pre_update(0);
        EXPECT_EQ(brain.state_task.state, want);
        // Without this the next update would hold the state, as a raised condition blocks
        // progress.
        condition_set::clear(brain.preconds, precond_arahind_state_changed);
    }
    brain.state_task.pre_update(0);
    EXPECT_FALSE(changed()) << "at the top nothing changes";
}

// The condition is down here; raised, it would put the change script ahead of these choices.
// States 0 and 5 share the standing-up script.
TEST_F(arahind_brain_fixture, eachStateChoosesItsScript) {
    const uint8_t want[6] = {scr_arahind_standup,    scr_arahind_light_blinded, scr_arahind_light_cover,
                             scr_arahind_light_crit, scr_arahind_die,           scr_arahind_standup};
    for (uint8_t s = 0; s < 6; ++s) {
        brain.state_task.state = s;
        EXPECT_EQ(brain.state_task.choose_script(), want[s]) << int(s);
    }
}

TEST_F(arahind_brain_fixture, theChangePartsLayHerDownWeakenHerAndClearTheCondition) {
    ai_part on, off;
    on.part = off.part = ai_part_ids::part_arahind_change_state;
    // The part's first value selects the half of the change: 1 for its beginning, which acts on
    // the new state, and 0 for its end, which also looks at the state left behind and clears the
    // condition.
    on.data[0].set_u32(1);
    off.data[0].set_u32(0);
    S& t = brain.state_task;
    t.state = 3;
    ASSERT_TRUE(t.start_part(on));
    EXPECT_TRUE(t.lay);
    EXPECT_EQ(brain.heavy_damage_time, 0u);
    // A repeated beginning finds her already lying and tells nothing more.
    t.start_part(on);
    t.state_prev = 3, t.state = 4;
    // Raised by hand, since no update ran, so that the closing part has something to clear.
    condition_set::raise(brain.preconds, precond_arahind_state_changed);
    t.start_part(off);
    EXPECT_TRUE(t.weak) << "leaving the crit for the dying state";
    EXPECT_FALSE(changed());
    EXPECT_EQ(npc.told, (std::vector<std::string>{"lay begin", "weak begin"})) << "each told once";
    // Blinded she faces her enemy standing; taking cover she walks.
    t.state = 1;
    t.start_part(on);
    EXPECT_TRUE(brain.face_enemy_stand);
    t.state = 2;
    t.start_part(on);
    EXPECT_TRUE(brain.walk_only);
    // The walk taken up for state 2 ends when the closing part sees 2 as the previous state.
    t.state_prev = 2, t.state = 3;
    t.start_part(off);
    EXPECT_FALSE(brain.walk_only);
    ai_part die;
    die.part = ai_part_ids::part_arahind_die;
    t.start_part(die);
    EXPECT_EQ(npc.deaths, 1u);
    // The brain's stop starts the states over, telling what ends.
    npc.told.clear();
    t.reset_states();
    // Both flags were still set from the earlier steps, so both endings are told, weakness first.
    EXPECT_EQ(npc.told, (std::vector<std::string>{"weak finish", "lay finish"}));
    EXPECT_EQ(t.state, 0);
    EXPECT_FALSE(brain.face_enemy_stand);
}

TEST_F(arahind_brain_fixture, theGatesFollowHerStateAndTheCritsSwitch) {
    S& t = brain.state_task;
    t.state = 3;
    // The gates are checked with the state task as the current one, so it has to be selected
    // first; state 3 is set beforehand to make it eligible.
    ASSERT_TRUE(brain.tasks.reselect(false, false));
    ASSERT_TRUE(brain.state_task_current());
    struct row {
        bool weak, lay, crits, light, heavy;
    } rows[] = {
        {false, false, true, true, true},
        {true, false, true, false, true},
        {false, true, true, true, false},
        {false, false, false, false, true}, // no light damage without crits
        {true, true, false, false, false},
    };
    // Light damage needs crits enabled and her not weak; heavy damage depends on her not lying and
    // ignores the crits switch.
    for (const row& r : rows) {
        t.weak = r.weak, t.lay = r.lay;
        brain.crits_enabled = r.crits;
        EXPECT_EQ(brain.light_damage_allowed(), r.light) << r.weak << r.lay << r.crits;
        EXPECT_EQ(brain.heavy_damage_allowed(), r.heavy) << r.weak << r.lay << r.crits;
    }
}

TEST_F(arahind_brain_fixture, herFirstHitOnThePlayerPoisonsItOnce) {
    // The first call returns true and tells the host; the second returns false and tells nothing,
    // so a caller can ask on every hit.
    EXPECT_TRUE(brain.take_poison());
    EXPECT_FALSE(brain.take_poison());
    EXPECT_EQ(npc.told, std::vector<std::string>{"poison"});
}

TEST_F(arahind_brain_fixture, theForcedStatesTakeTheirTimesUnderTheFakeLight) {
    S& t = brain.state_task;
    t.set_fake_lighting(true, 0.5f);
    t.force_die_state();
    EXPECT_EQ(t.state, 4);
    EXPECT_EQ(t.state_prev, 3);
    EXPECT_EQ(t.state_timer, npc.now + 2000) << "half of 4000";
    EXPECT_TRUE(t.weak);
    t.force_crit_state(3000);
    EXPECT_EQ(t.state, 3);
    // The time passed in is scaled like one from the table: 3000 at 0.5 gives 1500.
    EXPECT_EQ(t.state_timer, npc.now + 1500);
    EXPECT_TRUE(t.lay);
}

TEST_F(arahind_brain_fixture, aSaveKeepsTheStateAndALoadTellsNobody) {
    S& t = brain.state_task;
    t.state = 3, t.state_prev = 2;
    t.state_timer = npc.now + 1234;
    t.weak = t.lay = true;
    // Set as plain fields, not through set_fake_lighting, so preparing the save tells no events.
    t.fake_lighting = true;
    t.fake_lighting_coef = 0.25f;
    brain.poison_present = false;
    brain.crits_enabled = false;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { brain.save_state(w); });
    body other;
    // A clock far from the saving one shows that the timer is stored as time left: 1234 remain at
    // the save, so the loaded timer is 91234. The old absolute value, 11234, would already have
    // run out.
    other.now = 90000;
    arahind_brain_unit loaded;
    loaded.set_arahind_params(&params);
    loaded.set_host(&other);
    // Attached before loading, because the load rebuilds the timer from this body's clock.
    loaded.attach(&other);
    ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
    ASSERT_TRUE(in && loaded.load_state(*in)) << "the brain's state carries her light states";
    const S& l = loaded.state_task;
    EXPECT_EQ(l.state, 3);
    EXPECT_EQ(l.state_prev, 2);
    EXPECT_EQ(l.state_timer, 90000u + 1234u) << "the time left from the load";
    EXPECT_TRUE(l.weak && l.lay && l.fake_lighting);
    EXPECT_FLOAT_EQ(l.fake_lighting_coef, 0.25f);
    EXPECT_FALSE(loaded.poison_present);
    EXPECT_FALSE(loaded.crits_enabled);
    EXPECT_TRUE(other.told.empty()) << "no Weak Begin or Lay Begin from a load";
}

TEST_F(arahind_brain_fixture, aStatePastFiveLoadsAsNone) {
    const S& t = brain.state_task;
    // The task's state is written by hand, since a normal save would need a state out of range
    // first. The base task's part goes first, then the fields under their saved names.
    const std::vector<uint8_t> bytes = test_support::archive_bytes(keyed, [&](archive_stream& w) {
        t.monster_task::save_state(w, nullptr);
        uint32_t timer = 0;
        // Both lie past 5, the last state; the load turns each into 0, which keeps later lookups
        // by state within the six durations.
        uint8_t state = 6, prev = 9;
        bool flag = false;
        float coef = 1.0f;
        io(w, "_state_timer", timer);
        io(w, "_state", state);
        io(w, "_state_prev", prev);
        io(w, "_weak", flag);
        io(w, "_lay", flag);
        io(w, "_fake_lighting", flag);
        io(w, "_fake_lighting_coef", coef);
    });
    arahind_brain_unit loaded;
    loaded.set_arahind_params(&params);
    loaded.attach(&npc);
    ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
    ASSERT_TRUE(in && loaded.state_task.load_state(*in, nullptr));
    EXPECT_EQ(loaded.state_task.state, 0);
    EXPECT_EQ(loaded.state_task.state_prev, 0);
}

} // namespace arahind_brain_test
