// The wall crawler's six actions: the repetition and cooldown draws, the common gate, the turn's
// dead bands, the striking side and its quarter turns, the lookout's facing, and the count down
// that starts an action's cooldown once the run is spent.
#include "ai/monsters/nosalis_female_tasks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ai/covers/cover_table.h"
#include "ai/monsters/nosalis_female_brain.h"
#include "ai/navigation/ai_npc.h"
#include "core/compression/half.h"
#include "core/refs/ref_counted.h"

namespace nosalis_female_tasks_test {

namespace A = nosalis_actions;
using nosalis_actions::cooldown_due;
using nosalis_actions::draw_count;
using nosalis_actions::gate;
using nosalis_actions::gate_view;
using nosalis_actions::lookout_faces;
using nosalis_actions::side_first;
using nosalis_actions::side_second;
using nosalis_actions::strike_yaw;
using nosalis_actions::turn_wanted;

// The rows fit the bottom plus r modulo the band's width: 2..4 with r 32767 gives 2 + 1 = 3, and
// -1..1 with r 3 gives -1 + 1 = 0. The top cannot come out because a remainder stays below the
// width. A band whose top is at or under its bottom has no width to divide by, so 5..1 answers 5.
TEST(nosalis_actions, theRepetitionBandNeverDrawsItsTopAndAClosedBandIsItsBottom) {
    struct row {
        int32_t lo, hi;
        uint32_t r;
        int32_t count;
    } rows[] = {{2, 4, 0, 2},     {2, 4, 1, 3}, {2, 4, 32767, 3}, {2, 4, 32766, 2},
                {3, 3, 12345, 3}, {5, 1, 7, 5}, {-1, 1, 3, 0}};
    for (const row& c : rows)
        EXPECT_EQ(draw_count(c.lo, c.hi, c.r), c.count) << c.lo << ".." << c.hi << " r " << c.r;
    // The due time is the clock plus a cooldown drawn in the same half-open way: r 1499 gives 1000
    // + 1500 + 1499 = 3999, and r 1500 starts over at 2500. Near the end of the 32-bit clock the
    // sum stops at 0xFFFFFFFF; if it wrapped, the due time would lie far in the past and the
    // action would count as cooled at once.
    struct due_row {
        uint32_t now, lo, hi, r, due;
    } dues[] = {{1000, 1500, 3000, 0, 2500},
                {1000, 1500, 3000, 1499, 3999},
                {1000, 1500, 3000, 1500, 2500},
                {1000, 2000, 2000, 999, 3000},
                {0xFFFFFF00u, 1000, 1000, 0, 0xFFFFFFFFu}};
    for (const due_row& c : dues)
        EXPECT_EQ(cooldown_due(c.now, c.lo, c.hi, c.r), c.due) << c.now << " " << c.r;
}

// The base view passes as it stands, so a row that is refused is refused by what it changed.
TEST(nosalis_actions, theGateWantsAWallACooledAllowedActionAndAnEnemyInItsBand) {
    gate_view base;
    base.state = 2;
    base.now = 5000;
    base.has_enemy = true;
    base.distance_sq = 100.0f; // 10 m
    // The band is in metres while the distance arrives squared, so 5..15 is tested as 25..225:
    // 24.9 is too near, 225.0 still passes and 225.1 is too far.
    base.dist_min = 5.0f;
    base.dist_max = 15.0f;
    struct row {
        const char* what;
        // The change is held as a plain function pointer, which works because the lambdas capture
        // nothing; a lambda that captured a local would not convert.
        void (*change)(gate_view&);
        bool passes;
    } rows[] = {
        {"as it stands", [](gate_view&) {}, true},
        {"second side", [](gate_view& g) { g.state = 3; }, true},
        {"on the ground", [](gate_view& g) { g.state = 1; }, false},
        {"on the ceiling", [](gate_view& g) { g.state = 4; }, false},
        {"excluded", [](gate_view& g) { g.excluded = true; }, false},
        {"another script holds", [](gate_view& g) { g.current_blocks = true; }, false},
        {"action not allowed", [](gate_view& g) { g.mask = 0xFF & ~(1u << 2); }, false},
        {"cooling", [](gate_view& g) { g.due = 5001; }, false},
        {"cooled this moment", [](gate_view& g) { g.due = 5000; }, true},
        {"lost by more than 5 m", [](gate_view& g) { g.remembered_off_sq = 25.01f; }, false},
        {"lost by exactly 5 m", [](gate_view& g) { g.remembered_off_sq = 25.0f; }, true},
        {"lost, even for a run without enemy",
         [](gate_view& g) { g.remembered_off_sq = 36.0f, g.runs_without_enemy = true; }, false},
        {"too near", [](gate_view& g) { g.distance_sq = 24.9f; }, false},
        {"at the band's top", [](gate_view& g) { g.distance_sq = 225.0f; }, true},
        {"too far", [](gate_view& g) { g.distance_sq = 225.1f; }, false},
        {"no enemy, runs without", [](gate_view& g) { g.has_enemy = false, g.runs_without_enemy = true; },
         true},
        {"no enemy, needs one", [](gate_view& g) { g.has_enemy = false; }, false},
    };
    for (const row& c : rows) {
        // A fresh copy for each row keeps one row's change out of the next. The action asked for
        // is the roar, number 2, which is why clearing bit 2 of the mask shuts it out.
        gate_view g = base;
        c.change(g);
        EXPECT_EQ(gate(g, A::roar), c.passes) << c.what;
    }
}

// State 2 turns toward negative yaws and state 3 toward positive ones, each between its dead bands
// at 5 and 175 degrees; states 1 and 4 refuse even a wide turn.
TEST(nosalis_actions, theTurnKeepsItsDeadBandsAndWaitsLongerForSmallerTurns) {
    struct row {
        uint8_t state;
        float yaw;
        // The stamp is the last turn's start plus 2000 ms. A stamp of 11000 therefore means a
        // start at 9000, and for 30 degrees the wait is (45 - 30) x 50 = 750 ms: refused at 9750,
        // taken at 9751, so the wait must be exceeded and not merely met. At 60 degrees the same
        // sum is negative and holds nothing back.
        uint32_t stamp, now;
        bool turns;
    } rows[] = {
        {2, -3.0f, 0, 10000, false},    // inside the 5 degree dead band
        {2, -178.0f, 0, 10000, false},  // beyond 175
        {2, 30.0f, 0, 10000, false},    // the other side's yaw
        {2, -60.0f, 9000, 10000, true}, // wide turns at once
        {2, -30.0f, 0, 10000, true},    // never turned
        // (y + 45) x 50 = 750 ms after the last turn started (stamp - 2000).
        {2, -30.0f, 11000, 9750, false},
        {2, -30.0f, 11000, 9751, true},
        {3, 3.0f, 0, 10000, false},
        {3, 178.0f, 0, 10000, false},
        {3, -30.0f, 0, 10000, false},
        {3, 60.0f, 9000, 10000, true},
        {3, 30.0f, 11000, 9750, false},
        {3, 30.0f, 11000, 9751, true},
        {1, -60.0f, 0, 10000, false},
        {4, 60.0f, 0, 10000, false},
    };
    for (const row& c : rows)
        EXPECT_EQ(turn_wanted(c.state, c.yaw, c.stamp, c.now), c.turns)
            << "state " << int(c.state) << " yaw " << c.yaw << " stamp " << c.stamp << " now " << c.now;
}

// State 2 strikes at positive yaws and needs side_second on the cover to strike at the yaw as it
// is; state 3 strikes at negative yaws and needs side_first. Without that flag a yaw short of a
// quarter turn is widened to 90 degrees, so 30 becomes 90 while 120 stays 120. With no cover at
// all the yaw is kept, and state 4 answers like state 3 on a plain cover.
TEST(nosalis_actions, aStrikeWaitsForItsSideAndQuarterTurnsWhereTheCoverHasNoSide) {
    cover_record plain, first, second;
    first.allowed_actions = side_first;
    second.allowed_actions = side_second;
    struct row {
        uint8_t state;
        float yaw;
        const cover_record* cover;
        bool strikes;
        float enemy_yaw;
    } rows[] = {
        {2, -10.0f, &plain, false, 0.0f},   {2, 30.0f, &plain, true, 90.0f},
        {2, 30.0f, &second, true, 30.0f},   {2, 30.0f, nullptr, true, 30.0f},
        {2, 120.0f, &plain, true, 120.0f},  {3, 10.0f, &plain, false, 0.0f},
        {3, -30.0f, &plain, true, -90.0f},  {3, -30.0f, &first, true, -30.0f},
        {3, -30.0f, &second, true, -90.0f}, {4, -30.0f, &plain, true, -90.0f},
    };
    for (const row& c : rows) {
        float y = 0.0f;
        EXPECT_EQ(strike_yaw(c.state, c.yaw, c.cover, y), c.strikes) << int(c.state) << " " << c.yaw;
        // The yaw is an output that means something only when a strike is answered, so the refused
        // rows leave it unchecked.
        if (c.strikes) {
            EXPECT_EQ(y, c.enemy_yaw) << int(c.state) << " " << c.yaw;
        }
    }
}

// The sides pair up as they do for the strike: state 2 looks out with side_second, state 3 with
// side_first. The wrong flag refuses even a well placed enemy, and state 1 is refused with both
// flags set.
TEST(nosalis_actions, theLookoutWantsTheSidesFlagAndACoverFacingAwayFromTheEnemy) {
    struct row {
        uint8_t state, flags;
        vec3f enemy;
        bool looks;
    } rows[] = {
        {2, side_second, {0, 0, 10}, true}, // the cover faces +z, the enemy behind it: -1
        {2, side_second, {0, 0, -10}, false},
        {2, side_second, {10, 0, 0.2f}, false}, // -0.2: the distance is not divided out
        {2, side_first, {0, 0, 10}, false},
        {3, side_first, {0, 0, 10}, true},
        {3, side_second, {0, 0, 10}, false},
        {1, side_first | side_second, {0, 0, 10}, false},
    };
    for (const row& c : rows) {
        cover_record cv;
        cv.direction = normal16_pack(0.0f, 0.0f, 1.0f);
        cv.allowed_actions = c.flags;
        EXPECT_EQ(lookout_faces(c.state, cv, c.enemy), c.looks)
            << int(c.state) << " flags " << int(c.flags) << " enemy " << c.enemy.x << " " << c.enemy.z;
    }
}

// Three conditions must hold together: bit 7 of the mask, a place on the map and enough height.
// 0x80 alone is enough of a mask and 0x7F is not, and the height limit lies between 2.68, which is
// refused, and 2.69, which drops.
TEST(nosalis_actions, heavyDamageDropsHerOnlyFromHighEnoughWithDropsAllowed) {
    struct row {
        uint8_t mask;
        bool on_map;
        float height;
        bool drops;
    } rows[] = {{0xFF, true, 2.69f, true}, {0xFF, true, 2.68f, false}, {0xFF, true, 9.0f, true},
                {0x7F, true, 9.0f, false}, {0xFF, false, 9.0f, false}, {0x80, true, 3.0f, true}};
    for (const row& c : rows)
        EXPECT_EQ(nosalis_actions::heavy_damage_drops(c.mask, c.on_map, c.height), c.drops)
            << int(c.mask) << " " << c.on_map << " " << c.height;
}

struct thing : ref_object {};

struct body final : ai_npc {
    thing self;
    uint32_t now = 1000;
    uint8_t ai_cover_shape() const override { return 2; }
    bool shell = false;
    // Counting the calls as well as keeping the last value shows a shell switched twice the same
    // way, which the flag alone would hide.
    uint32_t shell_switches = 0;
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override {
        weak_ref r;
        // The reference points at a counted object inside the body, so it lives just as long as
        // the body does. The cast is needed because the query is const while the weak reference
        // takes a mutable object.
        r.set_object(const_cast<thing*>(&self));
        return r;
    }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    const char* ai_npc_name() const override { return "crawler"; }
    void ai_attack_shell(bool on) override { shell = on, ++shell_switches; }
};

struct crawler_actions : ::testing::Test {
    // The brain holds pointers to the three members above it. Members are destroyed in reverse
    // order, so keeping the brain last in the list means it goes before what it points at.
    body npc;
    nosalis_female_class_params block;
    nosalis_action_state acts;
    nosalis_female_brain_unit brain;
    void SetUp() override {
        // Equal ends close the cooldown band, so the draw is exactly 1500 ms and a cooldown begun
        // at the clock's 1000 is due at 2500 on every run.
        for (nosalis_action_block& b : block.actions)
            b.cooldown_min = 1500, b.cooldown_max = 1500;
        // The wait is the one action given a repetition band; the others keep a band of zero,
        // which draws 0.
        block.actions[A::wait].count_min = 2;
        block.actions[A::wait].count_max = 4;
        brain.set_female_params(&block);
        brain.action_state = &acts;
        brain.attach(&npc);
        brain.state = nosalis_female_brain_unit::wall_a;
    }
};

TEST_F(crawler_actions, theSixActionsGoAheadOfIdlingInTheirOrder) {
    // An index of -1 means the task was not found in the list. The assertion on it comes before
    // the order is compared, since a missing task would otherwise pass as standing ahead of the
    // rest.
    int found[6] = {-1, -1, -1, -1, -1, -1};
    int idle = -1;
    for (uint32_t i = 0; i < brain.tasks.size(); ++i) {
        for (uint32_t a = 0; a < 6; ++a)
            if (brain.tasks[i] == &brain.action_tasks[a]) found[a] = int(i);
        if (brain.tasks[i] == &brain.do_nothing) idle = int(i);
    }
    for (uint32_t a = 0; a < 6; ++a) {
        ASSERT_GE(found[a], 0) << nosalis_action_names[a];
        EXPECT_EQ(brain.action_tasks[a].action, a);
        if (a) {
            EXPECT_GT(found[a], found[a - 1]) << nosalis_action_names[a];
        }
    }
    EXPECT_GT(idle, found[5]);
    EXPECT_STREQ(brain.action_tasks[A::turn].name(), "turn");
    EXPECT_STREQ(brain.action_tasks[A::roar].name(), "script");
}

TEST_F(crawler_actions, aSpentRunStartsItsCooldownOnTheStateAfterItsLastRepetition) {
    // A count of 2 (of the 2..4 band) starts the cooldown on the third state part, 3 on the fourth.
    for (int32_t drawn : {2, 3}) {
        // A new action state clears the due time the previous count left, so the zeros checked
        // below belong to this run.
        acts = nosalis_action_state{};
        nosalis_action_task& t = brain.action_tasks[A::wait];
        t.count = drawn;
        for (int32_t part = 1; part <= drawn; ++part) {
            t.count_down();
            EXPECT_EQ(acts.due[A::wait], 0u) << "count " << drawn << ", part " << part;
        }
        // One call more than the drawn count takes the count below zero, and that call starts the
        // cooldown: drawn 2, the calls leave 1, 0 and then -1, and the due time becomes 1000 +
        // 1500 = 2500.
        t.count_down();
        EXPECT_EQ(acts.due[A::wait], 2500u) << "count " << drawn;
        for (uint32_t other = 0; other < 6; ++other)
            if (other != A::wait) {
                EXPECT_EQ(acts.due[other], 0u) << nosalis_action_names[other];
            }
    }
    // The mental state's run only counts.
    nosalis_action_task mental;
    // The mental state is bound like an action but has no slot among the six due times. The wait's
    // 2500 is still there from the loop above, so the check below asks just that no due time was
    // pushed to the maximum.
    mental.bind(&brain, nosalis_actions::mental);
    mental.count = 0;
    mental.count_down();
    EXPECT_EQ(mental.count, -1);
    for (uint32_t a = 0; a < 6; ++a)
        EXPECT_NE(acts.due[a], 0xFFFFFFFFu);
}

TEST_F(crawler_actions, aCooledOrForbiddenActionStaysOffAndWithoutAnEnemyOnlyTurnAndWaitMayRun) {
    struct row {
        uint32_t action;
        bool without_enemy;
    } rows[] = {{A::turn, true},   {A::melee, false},   {A::roar, false},
                {A::range, false}, {A::lookout, false}, {A::wait, true}};
    for (const row& c : rows) {
        EXPECT_EQ(brain.action_tasks[c.action].passes_gate(false, false), c.without_enemy)
            << nosalis_action_names[c.action];
        // The clock stands at 1000, so a due time of 2000 is still cooling. Both the due time and
        // the mask are put back afterwards, because the action state is shared by all the rows.
        acts.due[c.action] = 2000;
        EXPECT_FALSE(brain.action_tasks[c.action].passes_gate(false, false))
            << nosalis_action_names[c.action];
        acts.due[c.action] = 0;
        acts.mask = uint8_t(~(1u << c.action));
        EXPECT_FALSE(brain.action_tasks[c.action].passes_gate(false, false))
            << nosalis_action_names[c.action];
        acts.mask = 0xFF;
    }
    // The turn itself still wants a live enemy; the wait an idle script of hers.
    EXPECT_FALSE(brain.action_tasks[A::turn].can_activate(false, false));
    // Passing the gate is not enough for the wait: it is refused until its destination script is
    // the wall's idle one, and refused again when the first argument is true or she stands on the
    // ground.
    EXPECT_FALSE(brain.action_tasks[A::wait].can_activate(false, false));
    brain.action_tasks[A::wait].dest_scr_id = ai_script_ids::scr_wall_idle;
    EXPECT_TRUE(brain.action_tasks[A::wait].can_activate(false, false));
    EXPECT_FALSE(brain.action_tasks[A::wait].can_activate(true, false));
    brain.state = nosalis_female_brain_unit::on_ground;
    EXPECT_FALSE(brain.action_tasks[A::wait].can_activate(false, false));
}

TEST_F(crawler_actions, theMeleeShellIsOnForTheRunAndTheTurnNeverGivesWayToAPrecondition) {
    nosalis_action_task& m = brain.action_tasks[A::melee];
    // The 5 is a marker: a draw from the zero band would overwrite it with 0.
    m.count = 5;
    m.on_activate(nullptr);
    EXPECT_TRUE(npc.shell);
    EXPECT_EQ(m.count, 5) << "the melee draws no count";
    m.on_deactivate(nullptr);
    EXPECT_FALSE(npc.shell);
    EXPECT_EQ(npc.shell_switches, 2u);
    nosalis_action_task& t = brain.action_tasks[A::turn];
    // The turn stamps its start plus 2000 ms, 7000 + 2000 = 9000, which is the form the turn's
    // waiting time is worked out from.
    npc.now = 7000;
    t.on_activate(nullptr);
    EXPECT_EQ(t.stamp, 9000u);
    EXPECT_EQ(t.count, 0) << "a zero band draws its bottom";
    for (uint32_t p :
         {uint32_t(ai_precond_ids::precond_heavy_damage), uint32_t(ai_precond_ids::precond_light_damage)})
        EXPECT_FALSE(t.is_interrupted_by(p));
}

} // namespace nosalis_female_tasks_test
