// The watchmen's pack: the spread its modes go out with, fear against aggression after a roar and
// a loss, the caller's succession and the listeners; the watchman brain's pack side (its group,
// the avoid's sides and orbit, its saved type, the fear's damage threshold).
#include <gtest/gtest.h>

#include <vector>

#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/brain/condition_set.h"
#include "ai/monsters/watch_group.h"
#include "ai/monsters/watchman_brain.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tests/test_npc.h"
#include "core/archive/archive_stream.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"

// Named: the build's batches of sources join this file with other tests that have their own fixtures.
namespace watch_group_test {

// The three times differ, so a timer shows which value it was set from: 5000 after a roar, 6000
// once fear begins, 3000 when the pack turns aggressive. The three radii differ for the same
// reason.
watchman_class_params pack_values() {
    watchman_class_params p;
    p.default_orbit_radius = 6.0f;
    p.aggressive_orbit_radius = 4.0f;
    p.fear_orbit_radius = 10.0f;
    p.roar_start_time = 3000;
    p.fear_start_time = 5000;
    p.fear_time = 6000;
    p.fear_distance = 8.0f;
    p.get_reinforcements_cooldown = 20000;
    return p;
}

struct clock_world final : ai_group_world {
    // The clock starts far above zero, so a timer of 0 or 1 is long past and cannot be taken for
    // one that was just set.
    uint32_t now = 100000;
    uint32_t now_ms() const override { return now; }
};

// A member of the list: what the group keeps of its entry.
struct entry_stub final : ai_group_member {
    bool member_alive() const override { return true; }
    vec3f member_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    ai_map_object* member_map() const override { return nullptr; }
};

// A watchman as the pack sees it.
struct stand_in final : watch_member {
    const watchman_class_params* params = nullptr;
    bool hunting = true, may_call = false;
    uint8_t mode = 0;
    float radius = 0.0f;
    // Each call adds an entry instead of overwriting one, so a test can tell a member that was
    // given nothing from one that was given its share twice.
    std::vector<float> spreads;
    int calls = 0;
    bool watch_has_enemy() const override { return hunting; }
    void apply_group_mode(uint8_t m, float r, float spread) override {
        mode = m;
        radius = r;
        spreads.push_back(spread);
    }
    // The attempt is counted before it is judged, so a refusal still shows that the pack asked. It
    // succeeds just in fear, as the caller's part of the pack belongs to that mode.
    bool try_call_reinforcements(bool) override {
        ++calls;
        return may_call && mode == watch_group::mode_fear;
    }
    uint8_t watch_group_model() const override { return mode; }
    const watchman_class_params* watch_params() const override { return params; }
};

struct fake_pack final : watch_group {
    std::vector<stand_in*> brains;
    fake_pack(const ai_group_world* w) : watch_group(str_shared("watch"), w) {}
    // The brains are matched to the group's members by index, so each must be pushed in the order
    // its entry was added. Past the end the answer is null, which makes an entry without a brain
    // look like a member that is no watchman.
    watch_member* member_at(uint32_t i) const override { return i < brains.size() ? brains[i] : nullptr; }
};

struct counting_listener final : monster_state_report {
    int heard = 0;
    void on_monster_state(const weak_ref&, uint32_t state) override {
        EXPECT_EQ(state, watch_group::state_get_reinforcements);
        ++heard;
    }
};

struct watch_pack : ::testing::Test {
    clock_world clock;
    watchman_class_params values = pack_values();
    ref_ptr<fake_pack> pack;
    entry_stub entries[4];
    stand_in members[4];
    void SetUp() override {
        // Some tests call this again for every row of their table; the new pack replaces the old
        // one, and all its timers, flags and its mode begin afresh.
        pack = ref_ptr<fake_pack>(new fake_pack(&clock));
        pack->start(nullptr);
    }
    // The entries are declared after the pack and so are destroyed before it. Taking them out here
    // keeps the pack from holding pointers to entries that are gone; all four are removed, whether
    // or not the test added them.
    void TearDown() override {
        for (entry_stub& e : entries)
            pack->remove_member(&e);
    }
    void fill(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            members[i].params = &values;
            // A fatal assertion leaves this function and not the test that called it, so after a
            // failure here the test goes on with fewer members.
            ASSERT_TRUE(pack->add_member(&entries[i]));
            pack->brains.push_back(&members[i]);
        }
    }
    void run() { pack->pack_update(); }
};

// Each member stands in the middle of its share of 100: with four members a share is 25 wide and
// the middles are 12.5, 37.5, 62.5 and 87.5; a lone member gets 50.
TEST_F(watch_pack, eachHuntingMemberGetsItsShareOfAHundredInListOrder) {
    struct row {
        uint32_t members;
        std::vector<float> spreads;
    } rows[] = {{1, {50.0f}}, {2, {25.0f, 75.0f}}, {4, {12.5f, 37.5f, 62.5f, 87.5f}}};
    for (const row& r : rows) {
        SetUp();
        fill(r.members);
        // A loss is used here to make the next update hand out a mode, since the spread reaches
        // the members along with it.
        pack->on_member_died(nullptr, false);
        run();
        for (uint32_t i = 0; i < r.members; ++i) {
            ASSERT_EQ(members[i].spreads.size(), 1u) << r.members;
            EXPECT_FLOAT_EQ(members[i].spreads[0], r.spreads[i]) << r.members << " members, member " << i;
            members[i] = stand_in{};
        }
        TearDown();
    }
}

// The shares are cut by the number of members, not of hunters. Had the pack been divided among the
// three that hunt, member 2 would have been the middle one at 50 instead of 62.5.
TEST_F(watch_pack, aMemberWithoutAnEnemyKeepsItsShareUnused) {
    fill(4);
    members[1].hunting = false;
    pack->on_member_died(nullptr, false);
    run();
    EXPECT_TRUE(members[1].spreads.empty());
    ASSERT_EQ(members[2].spreads.size(), 1u);
    EXPECT_FLOAT_EQ(members[2].spreads[0], 62.5f) << "the others keep their places";
}

// Fear needs both a loss close by and the roar's delay run out. At 4999 ms the delay still holds
// and the pack turns aggressive, at 5000 it is over, and at 9000 a loss that is not near makes it
// aggressive all the same.
TEST_F(watch_pack, aLossAfterARoarIsFearOnlyOnceTheRoarsDelayHasPassed) {
    struct row {
        uint32_t after_roar;
        bool near;
        uint8_t mode;
        float radius;
    } rows[] = {{4999, true, watch_group::mode_aggressive, 4.0f},
                {5000, true, watch_group::mode_fear, 10.0f},
                {9000, false, watch_group::mode_aggressive, 4.0f}};
    for (const row& r : rows) {
        SetUp();
        fill(4);
        // The roar is noted by a flag and handled at the next update, which arms the fear timer
        // and leaves the mode alone. The update has to come before the clock moves, as the delay
        // counts from it.
        pack->on_roar_started();
        run();
        EXPECT_EQ(pack->mode, watch_group::mode_default) << "a roar alone changes no mode";
        EXPECT_EQ(pack->fear_timer, clock.now + 5000);
        clock.now += r.after_roar;
        pack->on_member_died(nullptr, r.near);
        run();
        EXPECT_EQ(pack->mode, r.mode) << r.after_roar;
        EXPECT_FLOAT_EQ(pack->radius, r.radius) << r.after_roar;
        EXPECT_EQ(members[0].mode, r.mode) << r.after_roar;
        // The mode decides which timer is armed: fear sets its own length in the fear timer,
        // aggression sets the time to the next roar.
        if (r.mode == watch_group::mode_fear)
            EXPECT_EQ(pack->fear_timer, clock.now + 6000);
        else
            EXPECT_EQ(pack->roar_timer, clock.now + 3000);
        EXPECT_EQ(pack->flags, 0u);
        TearDown();
        for (stand_in& m : members)
            m = stand_in{};
    }
}

// The timer ends fear when the clock reaches it, not a moment after: with 10 ms left the mode
// holds, and 10 ms on it is over, the timer is cleared to 0 and the members are told.
TEST_F(watch_pack, fearEndsInThePlainCircleAtTheDefaultRadius) {
    fill(2);
    pack->mode = watch_group::mode_fear;
    pack->fear_timer = clock.now + 10;
    run();
    EXPECT_EQ(pack->mode, watch_group::mode_fear);
    clock.now += 10;
    run();
    EXPECT_EQ(pack->mode, watch_group::mode_default);
    EXPECT_FLOAT_EQ(pack->radius, 6.0f);
    EXPECT_EQ(pack->fear_timer, 0u);
    EXPECT_EQ(members[1].mode, watch_group::mode_default);
}

TEST_F(watch_pack, aGroupWithoutMembersOrWatchmenDoesNothingWhateverItsFlags) {
    pack->flags = 0x1F;
    pack->mode = watch_group::mode_fear;
    // This timer is long past at a clock of 100000, so nothing but the missing members keeps the
    // update from ending the fear and using up the flags.
    pack->fear_timer = 1;
    run();
    EXPECT_EQ(pack->flags, 0x1Fu);
    EXPECT_EQ(pack->mode, watch_group::mode_fear);
    // The entry is added without a brain, so the pack finds a member at index 0 but no watchman
    // behind it, and again leaves everything alone.
    ASSERT_TRUE(pack->add_member(&entries[0]));
    run();
    EXPECT_EQ(pack->flags, 0x1Fu) << "a first member that is no watchman";
}

TEST_F(watch_pack, theCallerDyingInFearLetsTheNextHuntingMemberCallAtTheNextUpdate) {
    fill(3);
    // Every member is ready to accept the call, so who ends up calling depends on the pack's
    // search and not on the members.
    for (stand_in& m : members)
        m.mode = watch_group::mode_fear, m.may_call = true;
    pack->mode = watch_group::mode_fear;
    pack->fear_timer = clock.now + 60000;
    ASSERT_TRUE(pack->claim_call(&members[0]));
    EXPECT_FALSE(pack->claim_call(&members[1])) << "one caller at a time";
    members[0].hunting = false;
    // The death frees the caller's place at once, but a successor is looked for at the next
    // update; until then no member has been asked.
    pack->on_member_died(&members[0], false);
    EXPECT_EQ(pack->caller, nullptr);
    EXPECT_EQ(members[1].calls, 0);
    run();
    EXPECT_EQ(pack->caller, &members[1]);
    EXPECT_EQ(members[0].calls, 0) << "the dead one is not asked";
    EXPECT_EQ(members[2].calls, 0) << "the first that takes the call ends the search";
}

TEST_F(watch_pack, aRequestTellsEachListenerOnceAndStartsTheCooldown) {
    fill(2);
    counting_listener a, b;
    EXPECT_TRUE(pack->add_listener(&a));
    EXPECT_FALSE(pack->add_listener(&a)) << "listed once";
    EXPECT_TRUE(pack->add_listener(&b));
    // A caller is claimed first so that the update has one to release: it tells the listeners,
    // clears the caller and starts the cooldown in one go.
    ASSERT_TRUE(pack->claim_call(&members[0]));
    pack->request_reinforcements();
    run();
    EXPECT_EQ(a.heard, 1);
    EXPECT_EQ(b.heard, 1);
    EXPECT_EQ(pack->caller, nullptr);
    EXPECT_EQ(pack->reinforcement_cooldown, clock.now + 20000);
    EXPECT_FALSE(pack->claim_call(&members[1])) << "not before the cooldown";
    EXPECT_TRUE(pack->remove_listener(&a));
    EXPECT_FALSE(pack->remove_listener(&a));
    // The cooldown holds back new claims and not the news: a second request made within it still
    // reaches the listener that remains.
    pack->request_reinforcements();
    run();
    EXPECT_EQ(a.heard, 1);
    EXPECT_EQ(b.heard, 2);
    // The claim is open again at the very moment the cooldown ends, 20000 ms after the request.
    clock.now += 20000;
    EXPECT_TRUE(pack->claim_call(&members[1]));
}

// ---- the watchman brain -----------------------------------------------------------------------

using ai_test::ref_of;
using ai_test::thing;
using brain_world = ai_test::group_clock;

struct body final : ai_test::memory_npc {
    float health = 100.0f;
    body() : memory_npc("watchman") {}
    float ai_health() const override { return health; }
};

struct watchman_brain : ::testing::Test {
    brain_world clock;
    ai_groups registry;
    body npc[2];
    watchman_brain_unit brain[2];
    monster_class_params monster;
    watchman_class_params values = pack_values();
    thing prey;
    void SetUp() override {
        // The group's clock reads the first NPC's time through this pointer, so moving npc[0].now
        // moves the registry's clock as well. The second NPC keeps a clock of its own.
        clock.now = &npc[0].now;
        registry.set_world(&clock);
        monster.group_behavior = true;
        monster.orbit_radius = 6.0f;
        monster.orbit_epsilon = 1.0f;
        values.avoid_orbit_radius = 3.0f;
        values.avoid_cooldown = 3000;
        values.avoid_time = 1500;
        prey.at = vec3f{0.0f, 0.0f, 10.0f};
    }
    // The parameters and the group's name are in place before the brain joins, because the name is
    // what the registry finds or makes the pack by, and the values are what the pack's choices are
    // made from.
    void join(uint32_t i) {
        brain[i].set_monster_params(&monster);
        brain[i].set_watch_params(&values);
        brain[i].attach(&npc[i]);
        brain[i].bind_monster_values();
        brain[i].group_name = str_shared("watch");
        ASSERT_TRUE(brain[i].join_group(registry));
        brain[i].enemy = ref_of(prey);
        brain[i].enemy_pos = prey.at;
    }
    // The groups know their members by pointer, so both brains leave before they are destroyed,
    // including one that a test never joined.
    void TearDown() override {
        for (watchman_brain_unit& b : brain)
            b.leave_group();
    }
};

TEST_F(watchman_brain, theFirstWatchmanOfANameMakesAWatchGroupThatTheOthersJoin) {
    join(0);
    join(1);
    watch_group* g = brain[0].pack();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(brain[1].pack(), g);
    EXPECT_EQ(g->member_count(), 2u);
    // The place in the group follows the order of joining. The cast makes both sides pointers to
    // the same base, as a brain and its watch_member part need not share an address.
    EXPECT_EQ(g->member_at(1), static_cast<watch_member*>(&brain[1]));
    ASSERT_NE(brain[0].combat_task, nullptr);
    EXPECT_EQ(brain[0].combat_task->map_script_id(ai_script_ids::scr_monster_hold_aloof),
              ai_script_ids::scr_watchman_hold_aloof)
        << "its own combat task turns the monster scripts into the watchmen's";
}

// The sign of e picks the side and the jump flag the kind: 222 or 133 for positive, 333 or 166 for
// negative. Its size must lie from d to pi - d with both ends included, here 0.5 to about 2.64;
// nearer to straight ahead or straight behind the answer is 0, no dodge.
TEST(watchman_avoid, theSideOfTheEnemyPicksTheDodgeAndTheConeEdgeIsToTheSide) {
    const float d = 0.5f, pi = 3.14159265f;
    struct row {
        float e;
        bool jump;
        uint16_t state;
    } rows[] = {{d, true, 222},      {d, false, 133},           {-d, true, 333},
                {-d, false, 166},    {d - 0.01f, true, 0},      {0.0f, false, 0},
                {pi - d, true, 222}, {pi - d + 0.01f, true, 0}, {-(pi - d), false, 166}};
    for (const row& r : rows)
        EXPECT_EQ(watchman_brain_unit::avoid_state(r.e, d, r.jump), r.state)
            << r.e << (r.jump ? " jump" : "");
}

// The orbit is taken only while another member circles. Alone, the watchman keeps its 15 m; beside
// one in fear it keeps its mode as well; once that one turns aggressive, the watchman goes to 3 m
// and puts itself in fear mode.
TEST_F(watchman_brain, aLoneWatchmanNeverTakesTheAvoidOrbitAndOneBesideACirclingMemberDoes) {
    join(0);
    brain[0].set_orbit_radius(15.0f);
    brain[0].set_group_mode(watch_group::mode_default);
    brain[0].take_avoid_orbit(3.0f);
    EXPECT_FLOAT_EQ(brain[0].orbit_radius(), 15.0f);
    EXPECT_EQ(brain[0].group_model(), watch_group::mode_default);
    join(1);
    brain[1].set_group_mode(watch_group::mode_fear);
    brain[0].take_avoid_orbit(3.0f);
    EXPECT_EQ(brain[0].group_model(), watch_group::mode_default)
        << "a member that avoids itself does not count";
    brain[1].set_group_mode(watch_group::mode_aggressive);
    brain[0].take_avoid_orbit(3.0f);
    EXPECT_FLOAT_EQ(brain[0].orbit_radius(), 3.0f);
    EXPECT_EQ(brain[0].group_model(), watch_group::mode_fear);
}

TEST_F(watchman_brain, aYoungAvoidKeepsItsOrbitForTheAvoidTimeOnly) {
    join(0);
    join(1);
    // A neighbour in the default mode counts as circling, without which the avoid orbit would not
    // be taken at all.
    brain[1].set_group_mode(watch_group::mode_default);
    watch_group* g = brain[0].pack();
    g->radius = 15.0f;
    // The window began now: the orbit holds for avoid_time of the avoid_cooldown.
    brain[0].avoid_timer = npc[0].now + values.avoid_cooldown;
    brain[0].apply_group_orbit();
    EXPECT_FLOAT_EQ(brain[0].orbit_radius(), 3.0f);
    // The timer was set 3000 ms ahead, so after 1500 ms exactly half of it is left. That moment
    // already belongs to the group's radius: avoid_time is the first instant without the avoid
    // orbit.
    npc[0].now += values.avoid_time;
    brain[0].apply_group_orbit();
    EXPECT_FLOAT_EQ(brain[0].orbit_radius(), 15.0f) << "the group's radius once avoid_time has passed";
    EXPECT_EQ(brain[0].group_model(), watch_group::mode_default);
}

TEST_F(watchman_brain, theSavedCurrentTypeLoadsAsZeroFromThreeOn) {
    join(0);
    const uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
    struct row {
        uint8_t saved, loaded;
    } rows[] = {{0, 0}, {2, 2}, {3, 0}, {200, 0}};
    // Types 0 to 2 are kept and anything from 3 up comes back as 0, so a damaged or foreign byte
    // such as 200 cannot become a type the brain does not have.
    for (const row& r : rows) {
        brain[0].cur_type = r.saved;
        brain[0].hold_aloof = true;
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(keyed, [&](archive_stream& w) { brain[0].save_state(w); });
        watchman_brain_unit loaded;
        loaded.attach(&npc[1]);
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        ASSERT_TRUE(in && loaded.load_state(*in));
        EXPECT_EQ(loaded.cur_type, r.loaded) << int(r.saved);
        EXPECT_TRUE(loaded.hold_aloof);
        // Nothing may be left over: a field written but not read, or the reverse, would leave the
        // save and the load out of step.
        EXPECT_EQ(in->bytes_left(0), 0u);
    }
}

TEST_F(watchman_brain, inFearHeavyDamageInterruptsOnlyAtOrBelowTheThreshold) {
    join(0);
    // The brain was given a pointer to these values, so a change made after joining still counts.
    values.fear_dhealth = 30.0f;
    // The brain's attach makes its combat task a watchman's.
    auto* task = static_cast<watchman_task*>(brain[0].combat_task);
    ASSERT_NE(task, nullptr);
    struct row {
        float health;
        uint8_t mode;
        float threshold;
    } rows[] = {{100.0f, watch_group::mode_fear, 70.0f}, {20.0f, watch_group::mode_fear, 0.001f}};
    for (const row& r : rows) {
        npc[0].health = r.health;
        brain[0].set_group_mode(r.mode);
        // The changed group state is raised before the script is chosen, and the choice sets the
        // threshold: health less fear_dhealth, 100 - 30 = 70. At a health of 20 the result would
        // be negative, so it is held at 0.001, which still lets near-death damage interrupt.
        condition_set::raise(brain[0].preconds, ai_precond_ids::precond_group_state_changed);
        task->choose_watchman_script();
        EXPECT_FLOAT_EQ(task->health_threshold, r.threshold) << r.health;
        EXPECT_FALSE(task->heavy_damage_interrupts(r.threshold + 0.01f)) << r.health;
        EXPECT_TRUE(task->heavy_damage_interrupts(r.threshold)) << r.health;
    }
    // The threshold of the last row is still stored, but outside fear it is not looked at, so 99
    // interrupts too.
    brain[0].set_group_mode(watch_group::mode_default);
    EXPECT_TRUE(task->heavy_damage_interrupts(99.0f)) << "outside fear it always does";
}

// Value 0 sends the watchman back to circling at the default radius and drops the call, 1 roars
// and tells the pack, 2 and 3 both walk and differ just in whether the call for reinforcements is
// kept.
TEST_F(watchman_brain, theSetStatePartCirclesRoarsOrWalks) {
    join(0);
    using namespace ai_precond_ids;
    struct row {
        uint32_t value;
        uint8_t movement, mode;
        float radius;
        bool call_kept, roar;
    } rows[] = {{0, 4, watch_group::mode_default, 6.0f, false, false},
                {1, 5, watch_group::mode_fear, 15.0f, true, true},
                {2, 2, watch_group::mode_fear, 15.0f, false, false},
                {3, 2, watch_group::mode_fear, 15.0f, true, false}};
    for (const row& r : rows) {
        // Each row begins in fear at 15 m with the call raised, so the values 1 to 3 show that
        // they leave mode and radius alone, and a dropped call can be seen.
        brain[0].set_orbit_radius(15.0f);
        brain[0].set_group_mode(watch_group::mode_fear);
        brain[0].movement_type = 4;
        brain[0].pack()->flags = 0;
        condition_set::raise(brain[0].preconds, precond_get_reinforcements);
        ai_part p;
        p.part = ai_part_ids::part_set_state;
        p.data[0].set_u32(r.value);
        EXPECT_TRUE(brain[0].part_start(brain[0].avoid_task, p)) << r.value;
        EXPECT_EQ(brain[0].movement_type, r.movement) << r.value;
        EXPECT_EQ(brain[0].group_model(), r.mode) << r.value;
        EXPECT_FLOAT_EQ(brain[0].orbit_radius(), r.radius) << r.value;
        EXPECT_EQ(condition_set::test(brain[0].preconds, precond_get_reinforcements), r.call_kept) << r.value;
        EXPECT_EQ(brain[0].pack()->flags, r.roar ? uint32_t(watch_group::roar_started) : 0u) << r.value;
    }
}

TEST_F(watchman_brain, theCritTheCallAndThePacksNewsOutliveAChangeOfScript) {
    join(0);
    using namespace ai_precond_ids;
    uint32_t current[5] = {}, next[5] = {};
    for (uint32_t c : {uint32_t(precond_crit), uint32_t(precond_get_reinforcements),
                       uint32_t(precond_group_state_changed), uint32_t(precond_avoid)})
        condition_set::raise(current, c);
    // Conditions copied here survive into the next script's set. The crit, the call and the pack's
    // news come from outside the script and would be lost with it; the avoid is left behind on
    // purpose.
    brain[0].carry_more_conditions(current, next);
    EXPECT_TRUE(condition_set::test(next, precond_crit));
    EXPECT_TRUE(condition_set::test(next, precond_get_reinforcements));
    EXPECT_TRUE(condition_set::test(next, precond_group_state_changed));
    EXPECT_FALSE(condition_set::test(next, precond_avoid)) << "the dodge is the script's own";
}

} // namespace watch_group_test
