// Melee attacks: the classification's choice by weight among the attacks that can strike, the
// sector an attack needs, what the reach result makes of range, walls and other characters, the
// melee lock, and the reach query that casts its rays once for every attack sharing a direction.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_groups.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/npc_combat_params.h"
#include "core/refs/ref_counted.h"
#include "core/taskpool/taskpool.h"

using namespace ai_precond_ids;

namespace attack_records_test {

// A brain in a group faces a foe 1.5 m ahead and holds one attack record for each set of melee
// parameters it is given. Most tests write the records' reach results by hand, stamped with the
// stub's time, and then classify, which marks the attack to use as selected; starting the attacks
// sets the selected one running. The reach query tests let the brain fill in those results itself
// through the stub's counted rays. Ages are judged against the stub's clock, so a test makes a
// result old or new by moving that clock.
struct body : ref_object {
    // A body faces -z unless told otherwise, so a foe in front of the NPC looks back at it; the
    // attack from behind has to turn it round.
    vec3f at{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, -1.0f};
    bool character = true;
};

weak_ref ref_of(body& b) {
    weak_ref r;
    r.set_object(&b);
    return r;
}

struct fighter final : ai_npc, memory_world {
    uint32_t now = 100000;
    body self;
    // Mutable because the ray callback is const and still has to count.
    mutable uint32_t rays = 0;
    // What every ray meets (none: a miss).
    body* blocker = nullptr;
    float blocker_distance = 1.5f;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<body&>(self)); }
    vec3f ai_npc_position() const override { return self.at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    const memory_world* ai_memory_world() const override { return this; }
    vec3f object_position(const weak_ref& o) const override {
        const body* b = o.get<body>();
        return b ? b->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    // A dead reference returns false and leaves both outputs as they were.
    bool ai_object_place(const weak_ref& o, vec3f& position, vec3f& forward) const override {
        const body* b = o.get<body>();
        if (!b) return false;
        position = b->at;
        forward = b->forward;
        return true;
    }
    bool ai_is_character(const weak_ref& o) const override {
        const body* b = o.get<body>();
        return b && b->character;
    }
    // The ray is counted before its outcome is known, so misses count too. Start and direction are
    // ignored: each ray meets the blocker if it is within the ray's length, and a miss leaves the
    // result untouched.
    bool ai_reach_ray(const vec3f&, const vec3f&, float length, reach_hit& out) const override {
        ++rays;
        if (!blocker || blocker_distance > length) return false;
        out.object = ref_of(*blocker);
        out.distance = blocker_distance;
        return true;
    }
};

struct clock_world final : ai_group_world {
    uint32_t* now = nullptr;
    uint32_t now_ms() const override { return *now; }
};

// An attack that almost nothing rules out, so that a test narrows just the field it is about. A
// smallest cosine of -1 admits every angle, and -1 in the moving and turned fields sets no demand.
melee_attack strike(float yaw = 0.0f, float probability = 1.0f) {
    melee_attack a;
    a.key = str_shared("strike");
    a.is_moving = -1;
    a.is_turned = -1;
    a.initial_dist = 3.0f;
    a.melee_dist = 3.0f;
    a.min_dot_yaw = -1.0f;
    a.min_dot_pitch = -1.0f;
    a.pick_yaw = yaw;
    a.min = vec3f{1.0f, 1.0f, 1.0f};
    a.max = vec3f{1.0f, 1.0f, 1.0f};
    a.probability = probability;
    return a;
}

struct attack_records : ::testing::Test {
    clock_world clock;
    ai_groups registry;
    fighter npc;
    ai_brain_unit brain;
    npc_combat_params params;
    body foe;
    void SetUp() override {
        clock.now = &npc.now;
        registry.set_world(&clock);
        brain.attach(&npc);
        brain.group_name = str_shared("squad");
        ASSERT_TRUE(brain.join_group(registry));
        // At 1.5 m the foe is well inside the 3 m range of the attacks.
        foe.at = vec3f{0.0f, 0.0f, 1.5f};
        brain.enemy = ref_of(foe);
    }
    void TearDown() override {
        brain.enemy.reset();
        brain.leave_group();
    }
    // The tests rely on the brain's records having the same order as this list, since they pick
    // them out by index.
    void use(std::initializer_list<melee_attack> list) {
        params.melee_attacks.free();
        for (const melee_attack& a : list)
            *params.melee_attacks.emplace_back() = a;
        brain.set_combat_params(&params);
    }
    // Every record's reach result: the object at the range, measured now.
    void measured(body* o, float range) {
        // A null object makes an empty reference, which together with FLT_MAX is how a miss looks.
        // The time stamp makes the result fresh, so a test that wants a stale one moves the clock
        // afterwards.
        for (attack_record& r : brain.attacks) {
            r.mt_object = o ? ref_of(*o) : weak_ref();
            r.mt_range = range;
            r.mt_time = npc.now;
        }
    }
    // The direction and distance match the foe's place from the set-up; a test that moves the foe
    // nearer or farther has to pass its own.
    uint32_t classify() { return brain.classify_melee_attack(vec3f{0.0f, 0.0f, 1.0f}, 1.5f, ref_of(foe)); }
};

TEST_F(attack_records, anAttackOfNoWeightNeverTakesPart) {
    use({strike(0.0f, 0.0f), strike(0.0f, 1.0f)});
    // The choice is random, so one pass could miss a zero weight that is picked now and then;
    // fifty make that unlikely.
    for (int i = 0; i < 50; ++i) {
        measured(&foe, 1.5f);
        EXPECT_EQ(classify(), precond_can_melee_attack);
        EXPECT_FALSE(brain.attacks[0].has(attack_record::selected));
        EXPECT_TRUE(brain.attacks[1].has(attack_record::selected));
    }
}

TEST_F(attack_records, equalWeightsShareTheChoice) {
    use({strike(), strike()});
    uint32_t first = 0;
    // This fixture sets no seed, so the bounds are wide: about 1000 of 2000 are expected and 800
    // to 1200 allowed, some nine standard deviations either way.
    constexpr uint32_t n = 2000;
    for (uint32_t i = 0; i < n; ++i) {
        measured(&foe, 1.5f);
        classify();
        first += brain.attacks[0].has(attack_record::selected) ? 1u : 0u;
        // Exactly one of the two must be selected on every pass, never both and never neither.
        EXPECT_NE(brain.attacks[0].has(attack_record::selected),
                  brain.attacks[1].has(attack_record::selected));
    }
    EXPECT_GT(first, n * 2 / 5);
    EXPECT_LT(first, n * 3 / 5);
}

TEST_F(attack_records, anAttackFromBehindNeedsTheNpcWithinFifteenDegreesOfTheBack) {
    melee_attack a = strike();
    // This asks for an enemy with its back turned. At 16 degrees the result is 0, no condition at
    // all, and not the too-far one that a missed reach gives.
    a.is_turned = 1;
    use({a});
    constexpr float deg = 3.14159265f / 180.0f;
    struct row {
        float off;
        uint32_t result;
    } rows[] = {{0.0f, precond_can_melee_attack}, {14.0f, precond_can_melee_attack}, {16.0f, 0}};
    for (const row& r : rows) {
        // The enemy faces away from the NPC, turned by the angle.
        foe.forward = vec3f{std::sin(r.off * deg), 0.0f, std::cos(r.off * deg)};
        measured(&foe, 1.5f);
        EXPECT_EQ(classify(), r.result) << r.off;
    }
}

TEST_F(attack_records, theReachResultDecidesWhatTheAttackWouldStrike) {
    use({strike()});
    // The friend keeps the default character flag and the wall loses it. That is the whole
    // difference between their rows: at the same 0.8 m one counts as an obstruction, the other as
    // not facing.
    body wall, friend_npc;
    wall.character = false;
    struct row {
        const char* what;
        body* hit;
        float range;
        uint32_t age;
        uint32_t result;
    } rows[] = {{"the enemy", &foe, 1.5f, 0, precond_can_melee_attack},
                {"a hit past the attack's range", &foe, 3.1f, 0, precond_too_far_to_attack},
                {"a wall before the enemy", &wall, 0.8f, 0, precond_monster_local_melee_obstruction},
                {"another character", &friend_npc, 0.8f, 0, precond_not_facing_attack},
                {"a stale result", &foe, 1.5f, 600, precond_too_far_to_attack},
                {"nothing", nullptr, FLT_MAX, 0, precond_too_far_to_attack}};
    // The heavy updates come every 300 ms here.
    brain.last_heavy_update_time = npc.now;
    // The stale row is 600 ms old, twice the gap between heavy updates set here, while the other
    // rows have no age.
    brain.heavy_update_time = npc.now + 300;
    for (const row& r : rows) {
        measured(r.hit, r.range);
        npc.now += r.age;
        EXPECT_EQ(classify(), r.result) << r.what;
        // The clock is put back so that the next row is measured against the same update times.
        npc.now -= r.age;
    }
    // The reach result is good again, but the foe stands at 3.5 m against a range of 3, so its
    // distance alone rules the attack out.
    foe.at = vec3f{0.0f, 0.0f, 3.5f};
    measured(&foe, 1.5f);
    EXPECT_EQ(brain.classify_melee_attack(vec3f{0.0f, 0.0f, 1.0f}, 3.5f, ref_of(foe)),
              precond_too_far_to_attack)
        << "the enemy out of range";
}

TEST_F(attack_records, theLockNeedsARunningAttackAndHoldsItAgainstAnUnforcedStop) {
    use({strike()});
    // Nothing has been selected or started yet, so there is no attack to lock.
    EXPECT_FALSE(brain.set_melee_lock(true));
    measured(&foe, 1.5f);
    classify();
    brain.start_melee_attacks();
    ASSERT_NE(brain.running_attack(), nullptr);
    EXPECT_TRUE(brain.set_melee_lock(true));
    // The lock makes an unforced stop fail and leaves the attack running; only the forced one
    // below ends it.
    EXPECT_FALSE(brain.stop_melee_attacks(false));
    EXPECT_NE(brain.running_attack(), nullptr);
    EXPECT_TRUE(brain.stop_melee_attacks(true));
    EXPECT_EQ(brain.running_attack(), nullptr);
    EXPECT_EQ(brain.attack_stopped & 1, 1);
}

TEST_F(attack_records, theReachQueryCastsItsRaysOnceForTheAttacksThatShareADirection) {
    // Two within five degrees of each other, one eleven degrees off.
    melee_attack a = strike(0.0f), b = strike(0.05f), c = strike(0.2f);
    for (melee_attack* m : {&a, &b, &c})
        m->min_dot_yaw = 0.5f;
    use({a, b, c});
    EXPECT_FALSE(brain.run_reach_query(npc.now)) << "no attack wanted a result";
    EXPECT_EQ(npc.rays, 0u);

    // A query time of now marks a record as wanting a result; without it the query above cast
    // nothing.
    for (attack_record& r : brain.attacks)
        r.query_time = npc.now;
    brain.attacks[2].mt_time = npc.now - 50;
    brain.attacks[2].mt_range = 2.0f;
    npc.blocker = &foe;
    // Whichever wanting attack the query takes, only the ones near its direction share its result.
    uint32_t shared_runs = 0;
    for (int i = 0; i < 20; ++i) {
        npc.rays = 0;
        // Each round has its own time, so a record whose result carries it was written in this
        // round.
        npc.now += 1;
        for (attack_record& r : brain.attacks)
            r.query_time = npc.now;
        ASSERT_TRUE(brain.run_reach_query(npc.now));
        // Five rays make one query, whether its result goes to one record or two; casting for each
        // attack would give ten for the near pair.
        EXPECT_EQ(npc.rays, 5u);
        const bool first_two = brain.attacks[0].mt_time == npc.now;
        EXPECT_EQ(first_two, brain.attacks[1].mt_time == npc.now);
        EXPECT_NE(first_two, brain.attacks[2].mt_time == npc.now) << "eleven degrees off shares nothing";
        if (first_two) {
            ++shared_runs;
            EXPECT_EQ(brain.attacks[0].mt_object.get<body>(), &foe);
            EXPECT_FLOAT_EQ(brain.attacks[0].mt_range, 1.5f);
        }
    }
    // Which record the query takes is not fixed, so twenty rounds are run and the pair must have
    // come up at least once, or its checks above would never have been made.
    EXPECT_GT(shared_runs, 0u);

    // Earlier rounds left the foe in the records, so a miss has to overwrite both the range and
    // the object.
    npc.blocker = nullptr;
    npc.now += 1;
    for (attack_record& r : brain.attacks)
        r.query_time = npc.now;
    ASSERT_TRUE(brain.run_reach_query(npc.now));
    for (const attack_record& r : brain.attacks)
        if (r.mt_time == npc.now) {
            EXPECT_EQ(r.mt_range, FLT_MAX) << "a miss";
            EXPECT_FALSE(r.mt_object.is_alive());
        }
}

struct counted_jobs final : ai_job_counter {
    int open = 0, ended = 0;
    void job_begin() override { ++open; }
    void job_end() override {
        --open;
        ++ended;
    }
};

TEST_F(attack_records, aReachQueryIsQueuedPerUpdateWithAnEnemyAndGoesWithItsBrain) {
    use({strike()});
    taskpool pool;
    counted_jobs jobs;
    EXPECT_FALSE(brain.queue_reach_query(0, pool, jobs)) << "a frame of no time";
    brain.enemy.reset();
    EXPECT_FALSE(brain.queue_reach_query(16, pool, jobs)) << "no enemy";
    EXPECT_EQ(jobs.open, 0);
    brain.enemy = ref_of(foe);
    // Equal x and z put the foe 45 degrees to the side, 0.785398 rad. The angle is read before the
    // pool is drained, so it has to be refreshed while queueing.
    foe.at = vec3f{1.0f, 0.0f, 1.0f};
    ASSERT_TRUE(brain.queue_reach_query(16, pool, jobs));
    EXPECT_NEAR(brain.enemy_yaw, 0.785398f, 1e-4f) << "the enemy's angle is refreshed first";
    EXPECT_EQ(jobs.open, 1);
    // The brain goes before the pool ran the job: the job goes with it, counted as ended.
    brain.on_destroy();
    EXPECT_EQ(jobs.open, 0);
    EXPECT_EQ(jobs.ended, 1);
    // Draining finds nothing to do: the run count of 0 shows that the job was withdrawn and not
    // run late.
    pool.drain();
    EXPECT_EQ(brain.reach_queries_run.load(), 0u);
}

} // namespace attack_records_test
