// The monster pack: who attacks the common enemy, who waits on the ring round it, and the
// monster brain's part in it (the aggressor period, the ring distances, its saved state).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/monsters/monster_brains.h"
#include "ai/monsters/monster_group.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_stream.h"
#include "testing/archive_bytes.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"

namespace {

using namespace monster_pack;

// Checks the pack rules as free functions on plain fake members, then the monster brain on a fake
// body. The rules read members through the attacker interface and hand back their decision as a
// role, so the order of runs matters: a later member sees the roles given to earlier ones. Both
// fixtures seed the engine's random sequence first, which makes the draws repeatable. The brain
// tests cover what a role sets off, the ring distances and the saved state, and the last test
// joins real brains into groups to see who asks for a new aggressor. The two ints serve only as
// enemy identities.
int enemy_a = 0, enemy_b = 0;

// A pack member as the rules see it: plain fields.
struct fake_member final : monster_attacker {
    bool alive = true, activated = true, may = true, far = false, near = false, back = false;
    const void* enemy = &enemy_a;
    // By default the member stands 6 m from an enemy at the origin, on the side the enemy looks
    // toward.
    vec3f enemy_pos{0.0f, 0.0f, 0.0f}, eye{0.0f, 0.0f, 1.0f}, pos{0.0f, 0.0f, 6.0f};
    uint8_t role = role_none, model = 1;
    bool period_over = false;
    bool attacker_alive() const override { return alive; }
    bool attacker_activated() const override { return activated; }
    const void* attacker_enemy() const override { return enemy; }
    vec3f attacker_enemy_position() const override { return enemy_pos; }
    vec3f attacker_enemy_eye() const override { return eye; }
    uint8_t attacker_role() const override { return role; }
    void set_attacker_role(uint8_t r) override { role = r; }
    uint8_t attacker_model() const override { return model; }
    bool attacker_may_be_aggressor() const override { return may; }
    bool attacker_period_over() const override { return period_over; }
    bool attacker_far() const override { return far; }
    bool attacker_near() const override { return near; }
    vec3f attacker_position() const override { return pos; }
    // Same as the position: a fake member is never on its way to somewhere else.
    vec3f attacker_destination() const override { return pos; }
    float attacker_enemy_distance() const override { return length(pos - enemy_pos); }
    void set_back_attack() override { back = true; }
};

// Five members round an enemy at the origin that looks along +z.
struct pack_of_five : ::testing::Test {
    fake_member m[5];
    monster_attacker* list[5] = {&m[0], &m[1], &m[2], &m[3], &m[4]};
    // The pack only points at list, so roles given through it land in m, and only(n) hides the
    // members past the first n by lowering the count.
    pack p() {
        pack r;
        r.members = list;
        r.count = 5;
        return r;
    }
    pack only(uint32_t n) {
        pack r = p();
        r.count = n;
        return r;
    }
    void SetUp() override {
        engine_random_seed(777);
        for (int i = 0; i < 5; ++i)
            m[i].pos = vec3f{float(i) - 2.0f, 0.0f, 6.0f};
    }
};

TEST_F(pack_of_five, aLoneMemberAttacksInBothModelsAndWithoutAnEnemyIdles) {
    for (uint8_t model : {uint8_t(1), uint8_t(2)}) {
        m[0].model = model;
        // Cleared for each model, so the second pass cannot succeed on the aggressor role left by
        // the first.
        m[0].role = role_none;
        run_attacker_model(m[0], only(1));
        EXPECT_EQ(m[0].role, role_aggressor) << int(model);
    }
    m[0].enemy = nullptr;
    run_attacker_model(m[0], only(1));
    EXPECT_EQ(m[0].role, role_idle);
    // The enemy is still null, which by itself gave idle just above; getting none shows that the
    // permission outranks the missing enemy.
    m[0].may = false;
    run_attacker_model(m[0], only(1));
    EXPECT_EQ(m[0].role, role_none) << "one that may not attack takes no part";
    m[0].model = 0;
    m[0].may = true;
    m[0].enemy = &enemy_a;
    run_attacker_model(m[0], only(1));
    EXPECT_EQ(m[0].role, role_none) << "model 0";
    m[0].model = 7;
    run_attacker_model(m[0], only(1));
    EXPECT_EQ(m[0].role, role_waiting) << "an unknown model waits while it has an enemy";
}

// A dead member's brain may still think a while as its body falls: whatever the model, it takes
// no role, and the draws pass it by.
TEST_F(pack_of_five, aDeadMemberTakesNoRoleInAnyModel) {
    for (uint8_t model : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(7)}) {
        m[0].model = model;
        m[0].alive = false;
        // Starts from a real role, so the model has to write none and cannot pass by leaving the
        // dead member untouched.
        m[0].role = role_waiting;
        run_attacker_model(m[0], only(3));
        EXPECT_EQ(m[0].role, role_none) << int(model);
    }
    for (int i = 1; i < 3; ++i)
        m[i].role = role_none;
    m[0].model = 1;
    // The dead member still has enemy_a as its enemy and is still allowed to attack, so being dead
    // is all that keeps it out of this draw.
    EXPECT_TRUE(choose_aggressor(only(3), &enemy_a, true, "test"));
    EXPECT_EQ(m[0].role, role_none);
}

TEST_F(pack_of_five, behindTheEnemyTwoAttackAndTheThirdWaits) {
    for (int i = 0; i < 3; ++i) {
        m[i].model = 2;
        m[i].pos = vec3f{float(i), 0.0f, -5.0f}; // behind: the enemy looks along +z
    }
    // Run in pack order: the first two become aggressors from behind, and the third finds both
    // already attacking and waits.
    for (int i = 0; i < 3; ++i)
        run_attacker_model(m[i], only(3));
    EXPECT_EQ(m[0].role, role_aggressor);
    EXPECT_EQ(m[1].role, role_aggressor);
    EXPECT_TRUE(m[0].back && m[1].back);
    EXPECT_EQ(m[2].role, role_waiting);
    EXPECT_FALSE(m[2].back);
    // In front of the enemy none attacks from behind; with no aggressor among the others the
    // model draws one.
    for (int i = 0; i < 3; ++i) {
        m[i].role = role_none;
        m[i].pos = vec3f{float(i), 0.0f, 5.0f};
    }
    // Only the first member is run, but the draw may give the role to another, so the aggressors
    // are counted over all three.
    run_attacker_model(m[0], only(3));
    uint32_t aggressors = 0;
    for (int i = 0; i < 3; ++i)
        aggressors += m[i].role == role_aggressor;
    EXPECT_EQ(aggressors, 1u);
}

TEST_F(pack_of_five, theSingleAttackerModelKeepsOneAggressorAndHandsOverWhenItsPeriodEnds) {
    for (int i = 0; i < 3; ++i)
        m[i].near = i == 1;
    for (int i = 0; i < 3; ++i)
        run_attacker_model(m[i], only(3));
    uint32_t aggressors = 0;
    for (int i = 0; i < 3; ++i)
        aggressors += m[i].role == role_aggressor;
    EXPECT_EQ(aggressors, 1u);
    // The pick is a weighted draw, so a near member is very likely but not certain to win; the
    // fixed seed keeps the result the same on each run.
    EXPECT_EQ(m[1].role, role_aggressor) << "the near one outweighs the ring";
    const int first = 1;
    // Its period over, the aggressor goes back to the ring and another takes over.
    m[first].period_over = true;
    // One call does the whole handover: the member that is run returns to waiting and another
    // becomes aggressor, so the pack is not left without one.
    run_attacker_model(m[first], only(3));
    EXPECT_EQ(m[first].role, role_waiting);
    aggressors = 0;
    for (int i = 0; i < 3; ++i)
        aggressors += m[i].role == role_aggressor;
    EXPECT_EQ(aggressors, 1u);
    // Close to the enemy while the aggressor is far off, a member attacks at once.
    for (int i = 0; i < 3; ++i)
        m[i].period_over = false;
    // Member 1 has just stepped back, so the aggressor is 0 or 2, and 2 minus its index gives the
    // other: 0 gives 2 and 2 gives 0.
    const int now_attacking = m[0].role == role_aggressor ? 0 : 2;
    const int waiting = 2 - now_attacking;
    m[now_attacking].far = true;
    run_attacker_model(m[waiting], only(3));
    EXPECT_EQ(m[waiting].role, role_aggressor);
    // A member whose enemy is another fights elsewhere: this one attacks its own.
    m[3].enemy = &enemy_b;
    m[4].role = role_none;
    run_attacker_model(m[4], p());
    EXPECT_EQ(m[4].role, role_aggressor);
}

// The third field of a row is the return value of choose_aggressor. With three of five members
// unaware it is false when the candidates are far, and the drawn member is then set to waiting.
// Passing true for keep lifts that limit, as the last row shows at 6 m.
TEST_F(pack_of_five, halfThePackUnawareAndEveryCandidateFarOffThePickOnlyWaits) {
    struct row {
        float distance;
        bool keep;
        bool chosen;
    } rows[] = {{6.0f, false, false}, {5.0f, false, false}, {4.0f, false, true}, {6.0f, true, true}};
    for (const row& r : rows) {
        for (int i = 0; i < 5; ++i) {
            m[i].role = role_none;
            m[i].enemy = i < 3 ? nullptr : &enemy_a; // three of five know no enemy
            // Member 4 stands 1 m beyond member 3, so the row gives the nearer candidate's
            // distance. At 4 the two are 4 m and 5 m away and the pick attacks; at 5 they are 5 m
            // and 6 m away and it only waits.
            m[i].pos = vec3f{0.0f, 0.0f, r.distance + float(i > 3)};
        }
        EXPECT_EQ(choose_aggressor(p(), &enemy_a, r.keep, "test"), r.chosen) << r.distance;
        const uint8_t want = r.chosen ? role_aggressor : role_waiting;
        // Either aware member may be drawn, so the check accepts the expected role on one or the
        // other.
        EXPECT_TRUE(m[3].role == want || m[4].role == want) << r.distance;
    }
}

// Member 0 is the one measured, over 200 draws among five. With no advantage its fair share is 200
// / 5 = 40 wins, hence the band of 20 to 60; near must win at least 190 times and far at most 2.
TEST_F(pack_of_five, aNearCandidateOutweighsTheRingAndAFarOneAlmostNeverWins) {
    struct row {
        bool near, far;
        int min_wins, max_wins;
    } rows[] = {{true, false, 190, 200}, {false, true, 0, 2}, {false, false, 20, 60}};
    for (const row& r : rows) {
        int wins = 0;
        for (int trial = 0; trial < 200; ++trial) {
            for (int i = 0; i < 5; ++i) {
                // Roles are wiped before each trial, so an aggressor from the last draw cannot
                // influence or be counted in this one.
                m[i].role = role_none;
                m[i].near = i == 0 && r.near;
                m[i].far = i == 0 && r.far;
            }
            m[0].pos = vec3f{0.0f, 0.0f, r.far ? 20.0f : 6.0f};
            ASSERT_TRUE(choose_aggressor(p(), &enemy_a, true, "test"));
            wins += m[0].role == role_aggressor;
        }
        EXPECT_GE(wins, r.min_wins) << r.near << r.far;
        EXPECT_LE(wins, r.max_wins) << r.near << r.far;
    }
}

TEST_F(pack_of_five, aPointIsFreeOfTheOtherEnemysFightersAndTheRevolveSideFollowsThePack) {
    const vec3f point{0.0f, 0.0f, 6.0f};
    // The members stand at x = -6, -3, 0, 3 and 6. Once member 2 no longer counts, the nearest
    // others are 3 m from the point and it is free, so the clearance asked for is no more than 3
    // m.
    for (int i = 0; i < 5; ++i)
        m[i].pos = vec3f{3.0f * float(i) - 6.0f, 0.0f, 6.0f};
    // m[2] stands on the point, the others 3 m and more from it.
    EXPECT_FALSE(point_is_free(m[0], p(), point));
    m[2].enemy = &enemy_b;
    EXPECT_TRUE(point_is_free(m[0], p(), point)) << "another enemy's fighter does not count";
    EXPECT_TRUE(point_is_free(m[2], p(), point)) << "nor does the member itself";

    // The others gather east of the point: a member to the west revolves the other way from one
    // to the east.
    for (int i = 1; i < 5; ++i) {
        m[i].enemy = &enemy_a;
        m[i].pos = vec3f{3.0f, 0.0f, 6.0f + float(i)};
    }
    m[0].pos = vec3f{-3.0f, 0.0f, 6.0f};
    // Only the difference between the two sides is checked; which sign means which direction is
    // left open.
    const int west = revolve_side(m[0], p(), point);
    m[0].pos = vec3f{3.0f, 0.0f, 2.0f};
    const int east = revolve_side(m[0], p(), point);
    EXPECT_NE(west, east);
    // Without others of model 1 the side is a random bit: both sides come up.
    for (int i = 1; i < 5; ++i)
        m[i].model = 2;
    // With a fair bit, 32 draws would all fall on one side about once in two thousand million
    // runs, and the seed makes the result repeatable anyway.
    bool plus = false, minus = false;
    for (int i = 0; i < 32; ++i)
        (revolve_side(m[0], p(), point) > 0 ? plus : minus) = true;
    EXPECT_TRUE(plus && minus);
}

// ---- the monster brain --------------------------------------------------------------------------

struct body : ref_object {};

// Refs made from the same body share one cell, and the contact test depends on that: it stores a
// cell once and later compares it with the cell of a new ref.
weak_ref ref_of(body& b) {
    weak_ref r;
    r.set_object(&b);
    return r;
}

// A monster's body; for the contact tests its pack mate's and another pack's bodies answer with
// their brains.
struct monster_owner final : ai_npc {
    uint32_t now = 10000;
    // Each call is appended, so a test can check the order of the calls as well as how many there
    // were.
    std::vector<float> passive;
    std::vector<uint8_t> roles;
    body self;
    weak_link* mate_cell = nullptr;
    weak_link* other_cell = nullptr;
    base_brain_unit* mate = nullptr;
    base_brain_unit* other = nullptr;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<body&>(self)); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    void ai_attack_role_changed(uint8_t r) override { roles.push_back(r); }
    void ai_apply_passive(float v) override { passive.push_back(v); }
    base_brain_unit* ai_brain_of(const weak_ref& o) const override {
        // The cell is tested for null first: mate_cell and other_cell are null until a test sets
        // them, and an empty ref would otherwise match them.
        return o.cell() && o.cell() == mate_cell    ? mate
               : o.cell() && o.cell() == other_cell ? other
                                                    : nullptr;
    }
};

struct monster_brain_fixture : ::testing::Test {
    monster_owner npc;
    monster_brain_unit brain;
    monster_class_params params;
    void SetUp() override {
        engine_random_seed(99);
        params.group_behavior = true;
        params.orbit_radius = 6.0f;
        params.orbit_epsilon = 1.0f;
        params.evil_time_min = 3.0f;
        params.evil_time_max = 6.0f;
        params.evil_time_back_min = 1.0f;
        params.evil_time_back_max = 2.0f;
        params.group_model_type = 1;
        brain.set_monster_params(&params);
        brain.attach(&npc);
        // Binding takes over the orbit values from params, so it comes after they are filled in,
        // and a test that changes them has to bind again.
        brain.bind_monster_values();
    }
};

// The class gives the period in seconds and the brain keeps its end in clock milliseconds: 3 to 6
// s from 10000 ends at 13000 or later but before 16000. The end itself already counts as over.
// Passive is 0 for the aggressor and 1 for a waiting member.
TEST_F(monster_brain_fixture, theAggressorRoleStartsItsPeriodAndAChangedRoleSetsPassive) {
    brain.set_attack_role(role_aggressor);
    EXPECT_GE(brain.overfight_due, npc.now + 3000);
    EXPECT_LT(brain.overfight_due, npc.now + 6000);
    EXPECT_FALSE(brain.aggressor_period_over());
    npc.now = brain.overfight_due;
    EXPECT_TRUE(brain.aggressor_period_over());
    brain.set_attack_role(role_waiting);
    EXPECT_EQ(npc.passive, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(npc.roles, (std::vector<uint8_t>{role_aggressor, role_waiting}));
    brain.set_attack_role(role_waiting);
    EXPECT_EQ(npc.passive.size(), 2u) << "a repeated role leaves passive alone";
    // After a back attack the shorter pair, and each aggressor role draws one step.
    brain.back_attack = true;
    const uint32_t before = engine_random_state();
    brain.set_attack_role(role_aggressor);
    EXPECT_GE(brain.overfight_due, npc.now + 1000);
    EXPECT_LT(brain.overfight_due, npc.now + 2000);
    // The expected state is a copy advanced by hand. Two steps are needed because the normal and
    // the back-attack period are both drawn although only one is used; drawing just one would
    // shift the numbers that come after.
    uint32_t expected = before;
    engine_random_step(expected);
    engine_random_step(expected);
    EXPECT_EQ(engine_random_state(), expected) << "both periods are drawn";
}

// The distances are radius minus and plus epsilon, with the minimum held at 1: 6 and 1 give 5 and
// 7, while 2 and 3 would give -1 and so give 1 and 5.
TEST_F(monster_brain_fixture, theRingGivesTheAloofDistancesAndTheRadiusMovesOnlyOnceSet) {
    struct row {
        float radius, epsilon, min, max;
    } rows[] = {{6.0f, 1.0f, 5.0f, 7.0f}, {2.0f, 3.0f, 1.0f, 5.0f}};
    for (const row& r : rows) {
        params.orbit_radius = r.radius;
        params.orbit_epsilon = r.epsilon;
        brain.bind_monster_values();
        EXPECT_FLOAT_EQ(brain.min_role_aloof_dist(role_waiting), r.min);
        EXPECT_FLOAT_EQ(brain.max_role_aloof_dist(role_waiting), r.max);
    }
    // The defaults do not follow the ring: they are 6 and 10 even though the radius bound last is
    // 2.
    EXPECT_FLOAT_EQ(brain.default_min_aloof_dist(), 6.0f);
    EXPECT_FLOAT_EQ(brain.default_max_aloof_dist(), 10.0f);
    params.orbit_radius = 6.0f;
    brain.bind_monster_values();
    // The setter returns the radius it replaces, here the class's 6.
    EXPECT_FLOAT_EQ(brain.set_orbit_radius(0.0f), 6.0f);
    EXPECT_FLOAT_EQ(brain.orbit_radius(), 0.0f);
    brain.set_orbit_radius(5.0f);
    EXPECT_FLOAT_EQ(brain.orbit_radius(), 6.0f) << "from 0 the class's radius, not the asked one";
    brain.set_orbit_radius(5.0f);
    EXPECT_FLOAT_EQ(brain.orbit_radius(), 5.0f);
}

TEST_F(monster_brain_fixture, withoutGroupBehaviourOrAGroupTheRoleIsNone) {
    // A role is set first, so update_group_behavior has to take it away for the check to hold.
    brain.set_attack_role(role_waiting);
    brain.update_group_behavior();
    EXPECT_EQ(brain.attack_role, role_none) << "no group";
    params.group_behavior = false;
    brain.set_attack_role(role_waiting);
    brain.update_group_behavior();
    EXPECT_EQ(brain.attack_role, role_none);
}

TEST_F(monster_brain_fixture, theStateRoundTripsAndASavedZeroPeriodIsOverAtOnce) {
    brain.stand_lin_vel = 0.5f;
    brain.fast_legs_ang_vel = 4.0f;
    // Model 2 and radius 4.5 differ from the class's 1 and 6, so the loaded values must come from
    // the archive and not from params.
    brain.set_group_model(2);
    brain.set_orbit_radius(4.5f);
    brain.may_be_aggressor = false;
    brain.set_attack_role(role_aggressor);
    const uint32_t left = brain.overfight_due - npc.now;
    const uint8_t keyed = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { brain.save_state(w); });
    monster_brain_unit loaded;
    loaded.set_monster_params(&params);
    loaded.attach(&npc);
    // The clock moves on between save and load to show that the time left is stored, not the
    // moment it ends: with 4000 ms left at 10000, loading at 11000 gives an end at 15000.
    npc.now += 1000;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && loaded.load_state(*r));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_FLOAT_EQ(loaded.stand_lin_vel, 0.5f);
    EXPECT_FLOAT_EQ(loaded.fast_legs_ang_vel, 4.0f);
    EXPECT_EQ(loaded.group_model(), 2);
    EXPECT_FLOAT_EQ(loaded.orbit_radius(), 4.5f);
    EXPECT_FALSE(loaded.may_be_aggressor);
    EXPECT_EQ(loaded.overfight_due, npc.now + left) << "the period's time left";

    // A period that had ended is saved as none: an aggressor's period is over at once.
    brain.overfight_due = 0;
    const std::vector<uint8_t> bytes2 =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { brain.save_state(w); });
    monster_brain_unit zero;
    zero.attach(&npc);
    ref_ptr<archive_stream> r2 = test_support::archive_reader(bytes2);
    ASSERT_TRUE(r2 && zero.load_state(*r2));
    // Assigned directly because set_attack_role would start a new period and hide the loaded one.
    zero.attack_role = role_aggressor;
    EXPECT_EQ(zero.overfight_due, 0u);
    EXPECT_TRUE(zero.aggressor_period_over());
}

// ---- an aggressor that runs into something ------------------------------------------------------

struct asking_brain final : monster_brain_unit {
    std::vector<std::string> asked;
    // Only records the reason and does not call the base, so no handover happens and the role
    // stays as the row set it.
    void request_new_aggressor(uint32_t flag, const char* reason) override {
        (void)flag;
        asked.emplace_back(reason);
    }
};

struct clock_world final : ai_group_world {
    uint32_t now_ms() const override { return 10000; }
};

TEST(monster_contact, anAggressorBlockedByAnythingButItsEnemyOrItsPackAsksForAnotherAggressor) {
    clock_world clock;
    ai_groups registry;
    registry.set_world(&clock);
    monster_owner npc, mate_npc, other_npc;
    asking_brain brain, mate, other;
    // Two brains share a group name and so are pack mates, while the third belongs to a different
    // pack.
    const char* groups[3] = {"pack", "pack", "others"};
    asking_brain* brains[3] = {&brain, &mate, &other};
    monster_owner* owners[3] = {&npc, &mate_npc, &other_npc};
    for (int i = 0; i < 3; ++i) {
        brains[i]->attach(owners[i]);
        brains[i]->group_name = str_shared(groups[i]);
        ASSERT_TRUE(brains[i]->join_group(registry));
    }
    // Only npc needs to know the other two bodies, since only its brain receives contacts in the
    // rows below.
    npc.mate_cell = mate_npc.ai_self().cell();
    npc.mate = &mate;
    npc.other_cell = other_npc.ai_self().cell();
    npc.other = &other;
    // Neither body has a brain to answer for it. The crate makes the aggressor ask and the foe
    // does not, because the foe is the brain's own enemy.
    body foe, crate;
    brain.enemy = ref_of(foe);
    struct row {
        uint8_t role;
        weak_ref obstacle;
        bool asks;
    } rows[] = {{role_aggressor, ref_of(crate), true},       {role_aggressor, other_npc.ai_self(), true},
                {role_aggressor, mate_npc.ai_self(), false}, {role_aggressor, ref_of(foe), false},
                {role_waiting, ref_of(crate), false},        {role_aggressor, weak_ref(), false}};
    for (const row& r : rows) {
        // Assigned directly, which leaves out the period and passive changes that come with
        // set_attack_role; only the contact rule is at work.
        brain.attack_role = r.role;
        brain.asked.clear();
        brain.on_movement_contact(r.obstacle);
        EXPECT_EQ(brain.asked,
                  r.asks ? std::vector<std::string>{"movement_blocked"} : std::vector<std::string>{})
            << int(r.role) << " " << (r.obstacle.cell() == npc.mate_cell ? "mate" : "");
    }
    // The brains are locals and leave while registry and clock still exist, so none is still a
    // group member when it is destroyed.
    for (asking_brain* b : brains)
        b->leave_group();
}

} // namespace
