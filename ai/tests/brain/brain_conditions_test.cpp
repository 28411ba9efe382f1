// A thinking brain's conditions: the sets' carry and merge, the enemy its senses' pass locks (a
// melee lock holding a living enemy, a dead or forgotten one let go with the right events), the
// enemy's distance conditions and where an enemy out of sight is believed to be.
#include "ai/brain/condition_set.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/taskpool/taskpool.h"

using namespace ai_precond_ids;
namespace cs = condition_set;

namespace {

// Death is a flag here while the object itself goes on existing. A test can thus kill a foe and
// still hold a live reference to it, which separates "dead" from "gone".
struct foe : ref_object {
    vec3f at{10.0f, 0.0f, 0.0f};
    bool alive = true;
    ref_object* melee_holder = nullptr;
};

// A weak reference does not keep its object alive; the foes belong to the fixture or the test
// body.
weak_ref ref_of(ref_object& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

struct clock_world final : ai_group_world {
    // Points at the fighter's clock instead of keeping a time of its own, so the squad and its
    // member always agree on now.
    uint32_t* now = nullptr;
    uint32_t now_ms() const override { return *now; }
};

// One object plays both parts, the NPC that owns the brain and the world its memory asks about
// other objects, so a single field change is seen through both interfaces.
struct fighter final : ai_npc, memory_world {
    uint32_t now = 100000;
    vec3f at{0.0f, 0.0f, 0.0f};
    foe self;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<foe&>(self)); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    const char* ai_npc_name() const override { return "fighter"; }
    const memory_world* ai_memory_world() const override { return this; }
    bool object_alive(const weak_ref& o) const override {
        const foe* t = o.get<foe>();
        return t && t->alive;
    }
    vec3f object_position(const weak_ref& o) const override {
        const foe* t = o.get<foe>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    bool is_enemy(const ai_npc&, const weak_ref& o) const override {
        const foe* t = o.get<foe>();
        // Anyone but the NPC itself is an enemy, except the level's player, who is one only while
        // player_hostile is set.
        return t != &self && (t != player || player_hostile);
    }
    foe* player = nullptr;
    bool player_hostile = false;
    weak_ref level_player() const override { return player ? ref_of(*player) : weak_ref(); }
    // Answers who holds a melee lock on the object asked about, not whom that object has locked.
    weak_ref melee_lock_holder(const weak_ref& o) const override {
        const foe* t = o.get<foe>();
        return t && t->melee_holder ? ref_of(*t->melee_holder) : weak_ref();
    }
};

struct brain_conditions : ::testing::Test {
    // Declared ahead of the brain, the clock and the registry outlive it.
    clock_world clock;
    ai_groups registry;
    fighter npc;
    ai_brain_unit brain;
    foe first, second;
    void SetUp() override {
        engine_random_seed(7);
        // The clock, the owner and the group name are all in place before the brain joins. After
        // joining, the memory has all its components, which hear() relies on when it uses sound()
        // without a check.
        clock.now = &npc.now;
        registry.set_world(&clock);
        brain.attach(&npc);
        brain.group_name = str_shared("squad");
        ASSERT_TRUE(brain.join_group(registry));
        ASSERT_TRUE(brain.memory.all_components_set());
    }
    // Runs before any member is destroyed, so the brain leaves its squad while the registry, the
    // clock and the foes still exist.
    void TearDown() override { brain.leave_group(); }
    // The squad hears the foe at its place.
    void hear(foe& f, float power = 0.9f) {
        ai_sound_event e;
        e.part[0].object = ref_of(f);
        e.part[0].position = f.at;
        // The sound stays valid for five seconds, far longer than the 100 ms passes of these
        // tests, so an enemy is not lost through ageing unless a test moves the clock further.
        e.part[0].valid_until = npc.now + 5000;
        e.type = 4;
        e.power = power;
        // Zero would mean that no sound was remembered. A failed assertion leaves only this
        // helper, not the calling test, which is why several tests check brain.enemy again before
        // they go on.
        ASSERT_NE(brain.memory.sound()->hear_sound(e, false, str_shared("test")), 0u);
    }
    // Time moves first, then the senses run for that span. The results land in mem_preconds, which
    // has() reads; they reach preconds only when apply_conditions merges them.
    void pass(uint32_t ms = 100) {
        npc.now += ms;
        brain.update_sensor_conditions(ms);
    }
    bool has(uint32_t id) const { return cs::test(brain.mem_preconds, id); }
};

TEST(condition_sets, carryKeepsTheLastingBitsAndDropsTheOneUpdateEvents) {
    // Five words of 32 bits hold the ids 0 to 159, which puts 200 outside. Carrying does not
    // overwrite the target: lasting bits of the source are added, one-update events are cleared
    // from the target, and a script's bit already there stays.
    uint32_t from[5] = {}, to[5] = {};
    for (uint32_t id : {precond_see_enemy, precond_low_ammo, precond_too_close_in_melee, precond_enemy_appear,
                        precond_can_range_attack})
        cs::raise(from, id);
    cs::raise(to, precond_threat_appear);
    cs::raise(to, precond_scr_done);
    cs::carry(from, to);
    EXPECT_TRUE(cs::test(to, precond_see_enemy));
    EXPECT_TRUE(cs::test(to, precond_low_ammo));
    EXPECT_TRUE(cs::test(to, precond_too_close_in_melee)) << "the last id, in the fifth word";
    EXPECT_FALSE(cs::test(to, precond_enemy_appear));
    EXPECT_FALSE(cs::test(to, precond_threat_appear)) << "events never carry, even when already there";
    EXPECT_FALSE(cs::test(to, precond_can_range_attack)) << "the attack bits are worked out afresh";
    EXPECT_TRUE(cs::test(to, precond_scr_done));
    EXPECT_FALSE(cs::test(to, 200)) << "ids past the five words are none";
}

TEST_F(brain_conditions, aScriptsBitSurvivesTheMergeWhileSensorBitsGiveWay) {
    // preconds is the set the brain thinks with, mem_preconds what the last pass of the senses
    // found. For sensor bits the second wins both ways: see_enemy is missing there and is cleared,
    // enemy_appear is present and is copied. A script's bit is outside the senses and is kept.
    cs::raise(brain.preconds, precond_scr_done);
    cs::raise(brain.preconds, precond_see_enemy);
    cs::raise(brain.mem_preconds, precond_enemy_appear);
    brain.apply_conditions(100);
    EXPECT_TRUE(brain.conditions_applied);
    EXPECT_TRUE(cs::test(brain.preconds, precond_scr_done));
    EXPECT_FALSE(cs::test(brain.preconds, precond_see_enemy)) << "the last pass did not see it";
    EXPECT_TRUE(cs::test(brain.preconds, precond_enemy_appear));
}

TEST_F(brain_conditions, aHeardEnemyIsLockedOnceAndTheMentalStateTurnsToDanger) {
    hear(first);
    pass();
    // References to one object share their cell, so equal cells mean the same object and not
    // merely an equal place.
    EXPECT_EQ(brain.enemy.cell(), ref_of(first).cell());
    EXPECT_TRUE(brain.enemy_locked());
    EXPECT_TRUE(has(precond_enemy_appear));
    EXPECT_FALSE(has(precond_see_enemy)) << "heard, not seen";
    // The pass only finds the enemy; the turn to danger is checked after this merge.
    brain.apply_conditions(100);
    EXPECT_EQ(brain.mental_state, base_brain_unit::mental_danger);
    pass();
    EXPECT_FALSE(has(precond_enemy_appear)) << "no second event for the same enemy";
    EXPECT_EQ(brain.enemy_changes, 1u);
}

TEST_F(brain_conditions, aDeadEnemyIsLetGoWithoutDisappearingAndAForgottenOneDisappears) {
    hear(first);
    pass();
    // The foe's object still exists, so the brain learns of the death by asking the memory's world
    // and not from a broken reference.
    first.alive = false;
    // Raised by hand so that its absence after the pass shows that an enemy's death clears the
    // line-of-sight condition.
    cs::raise(brain.mem_preconds, precond_have_enemy_los);
    pass();
    EXPECT_TRUE(has(precond_enemy_dead));
    EXPECT_FALSE(has(precond_have_enemy_los));
    EXPECT_FALSE(has(precond_enemy_disappeared));
    // The foe itself was not destroyed, so a reference that is not alive here means that the brain
    // let go of it.
    EXPECT_FALSE(brain.enemy.is_alive());
    EXPECT_FALSE(brain.enemy_locked());

    // The same foe is brought back and heard again to have an enemy to forget.
    first.alive = true;
    hear(first);
    pass();
    ASSERT_EQ(brain.enemy.cell(), ref_of(first).cell());
    // Without memory the next pass gets no proposal, though the enemy still lives. That raises
    // "disappeared" and not "dead", and the lost one is kept in prv_enemy.
    brain.clear_memory();
    pass();
    EXPECT_TRUE(has(precond_enemy_disappeared));
    EXPECT_FALSE(has(precond_enemy_dead));
    EXPECT_FALSE(brain.enemy_locked());
    EXPECT_EQ(brain.prv_enemy.cell(), ref_of(first).cell());
}

TEST_F(brain_conditions, aMeleeLockOnALivingEnemyHoldsItAgainstANewProposal) {
    // The NPC itself holds the melee lock on the first foe. Such a lock outweighs the memory's
    // choice for as long as the foe lives.
    first.melee_holder = &npc.self;
    hear(first);
    pass();
    ASSERT_EQ(brain.enemy.cell(), ref_of(first).cell());
    // The manager now proposes the second, nearer one.
    brain.clear_memory();
    // At 2 m against the first one's 10 m, and the only foe remembered after the clearing, so
    // nothing but the lock keeps the first as the enemy.
    second.at = {2.0f, 0.0f, 0.0f};
    hear(second);
    pass();
    EXPECT_EQ(brain.enemy.cell(), ref_of(first).cell());
    EXPECT_FALSE(has(precond_enemy_appear));
    // Without the lock the proposal wins.
    first.melee_holder = nullptr;
    // Nothing new is heard before this pass; the second foe was already remembered and is taken as
    // soon as the lock is gone, with its own appear event.
    pass();
    EXPECT_EQ(brain.enemy.cell(), ref_of(second).cell());
    EXPECT_TRUE(has(precond_enemy_appear));
}

TEST_F(brain_conditions, theEnemysDistanceGivesTooFarAndTooClose) {
    struct row {
        float x;
        bool far, close;
    } rows[] = {{300.0f, true, false}, {299.0f, false, false}, {1.5f, false, true}, {1.6f, false, false}};
    for (const row& r : rows) {
        // Forgetting the earlier sound makes the distance come from this row's place alone.
        brain.clear_memory();
        first.at = {r.x, 0.0f, 0.0f};
        hear(first, 1.0f);
        pass();
        ASSERT_EQ(brain.enemy.cell(), ref_of(first).cell()) << r.x;
        EXPECT_EQ(has(precond_enemy_too_far), r.far) << r.x;
        EXPECT_EQ(has(precond_enemy_too_close), r.close) << r.x;
    }
}

TEST_F(brain_conditions, anEnemyOutOfSightIsBelievedAtItsTruePlaceOnlyNearTheRememberedOne) {
    memory_record r;
    r.obj = ref_of(first);
    r.sound_info = true;
    // The remembered place is x = 10. Below, the foe really stands 1.9 or 2.1 m further on, on
    // either side of the tolerance.
    r.real = r.feel = {10.0f, 0.0f, 0.0f};
    r.position_state = 2;
    r.level_time = r.valid_time = npc.now;
    struct row {
        float off;
        bool true_place_until_recheck;
    } rows[] = {{1.9f, true}, {2.1f, false}};
    for (const row& c : rows) {
        first.at = {10.0f + c.off, 0.0f, 0.0f};
        // With the recheck still 300 ms away, the foe's true place is used if it is near enough to
        // the remembered one: 1.9 m off gives 11.9, while 2.1 m off gives the remembered 10.
        brain.believed_recheck_time = npc.now + 300;
        const vec3f before = brain.believed_position(r, weak_ref(), vec3f{0.0f, 0.0f, 0.0f});
        EXPECT_FLOAT_EQ(before.x, c.true_place_until_recheck ? first.at.x : 10.0f) << c.off;
        // The clock now equals the recheck time, which already counts as due, so both rows fall
        // back to the remembered place.
        npc.now += 300;
        const vec3f after = brain.believed_position(r, weak_ref(), vec3f{0.0f, 0.0f, 0.0f});
        EXPECT_FLOAT_EQ(after.x, 10.0f) << c.off << ": the recheck is due";
    }
    // Nothing known of a gone object: the fallback.
    memory_record none;
    EXPECT_FLOAT_EQ(brain.believed_position(none, weak_ref(), vec3f{5.0f, 0.0f, 0.0f}).x, 5.0f);
}

TEST_F(brain_conditions, aPlayerHeardWithinASecondAndAFriendlyPlayerPushingCloseBy) {
    foe player;
    npc.player = &player;
    npc.player_hostile = true;
    player.at = {5.0f, 0.0f, 0.0f};
    // The limit is exclusive: a sound 999 ms old still counts as heard, one of 1000 ms does not.
    for (uint32_t ago : {999u, 1000u}) {
        brain.clear_memory();
        hear(player);
        // The clock is moved by hand because the step varies; the same span goes to the pass as
        // its interval.
        npc.now += ago;
        brain.update_sensor_conditions(ago);
        EXPECT_EQ(has(precond_hear_player), ago < 1000) << ago;
    }
    struct row {
        float x;
        bool hostile, pushing;
    } rows[] = {{0.8f, false, true}, {0.81f, false, false}, {0.5f, true, false}};
    for (const row& r : rows) {
        npc.player_hostile = r.hostile;
        // The height of 0.5 does not count. With it, the first row's distance would be about 0.94
        // m, past the 0.81 m that is refused in the second, and yet the first row counts as
        // pushing.
        player.at = {r.x, 0.5f, 0.0f};
        pass();
        EXPECT_EQ(has(precond_player_pushing), r.pushing) << r.x << (r.hostile ? " hostile" : "");
    }
}

TEST_F(brain_conditions, aSquadsDangerAboveFiveNearbyIsFelt) {
    ai_group* g = brain.membership()->group();
    ASSERT_TRUE(g && g->dangers);
    // The rounds build on each other: the first danger lasts 60 s and is still there when the
    // second is added. The comparison with 5 in the check tells the rounds apart; it is not the
    // sum the brain feels.
    for (float weight : {4.0f, 6.0f}) {
        place_danger* d = new place_danger();
        d->at = {weight, 0.0f, 0.0f}; // two places: one place's dangers merge
        d->radius = 100.0f;
        d->weight = weight;
        d->start_time = npc.now;
        d->duration = 60000;
        g->dangers->add(d);
        pass();
        // 4 alone stays below; 4 + 6 (less what the distance takes) is above.
        EXPECT_EQ(has(precond_danger_nearby), weight > 5.0f) << weight;
    }
}

TEST_F(brain_conditions, anEmptyEnemysPositionIsTheLastPlaceHandedToTheMap) {
    // No enemy is locked in this test, so enemy_position() has no object to ask and answers from
    // enemy_pos.
    brain.enemy_pos = {3.0f, 0.0f, 4.0f};
    EXPECT_FLOAT_EQ(brain.enemy_position().z, 4.0f);
}

TEST(threat_events, followTheDangerChoicesStateOnlyAcrossCalmAndUberAlert) {
    struct threat_case {
        uint8_t before, after;
        bool appear, uber, lost;
    };
    // Each event belongs to the crossing of a border. Leaving 0 raises "appear", reaching 40 or
    // more from below raises "uber appear", and falling to 0 raises "lost". From 0 to 50 crosses
    // two borders and raises two events; 40 to 50 and 50 to 30 cross none and stay silent.
    const threat_case cases[] = {
        {30, 40, false, true, false}, {0, 50, true, true, false},    {50, 0, false, false, true},
        {0, 30, true, false, false},  {40, 50, false, false, false}, {50, 30, false, false, false},
        {0, 0, false, false, false},
    };
    for (const threat_case& c : cases) {
        uint32_t set[5] = {};
        ai_brain_unit::raise_threat_events(c.before, c.after, set);
        EXPECT_EQ(cs::test(set, precond_threat_appear), c.appear) << int(c.before) << " to " << int(c.after);
        EXPECT_EQ(cs::test(set, precond_threat_uber_appear), c.uber)
            << int(c.before) << " to " << int(c.after);
        EXPECT_EQ(cs::test(set, precond_threat_lost), c.lost) << int(c.before) << " to " << int(c.after);
    }
}

TEST(route_refresh, theTimeToCloseToTheRangeIsCappedAndLooserForOthers) {
    EXPECT_FLOAT_EQ(ai_brain_unit::route_refresh_distance(10.0f, 2.0f, 1.0f, false), 3.0f);
    EXPECT_FLOAT_EQ(ai_brain_unit::route_refresh_distance(10.0f, 2.0f, 1.0f, true), 2.5f);
    EXPECT_FLOAT_EQ(ai_brain_unit::route_refresh_distance(10.0f, 0.0f, 1.0f, true), 2.5f) << "standing";
    EXPECT_FLOAT_EQ(ai_brain_unit::route_refresh_distance(1.0f, 2.0f, 2.0f, true), 0.0f) << "within range";
    // The time to come within range is (2 - 1) / 4 = 0.25, and 2.5 times that is 0.625. In the
    // first two rows (10 - 1) / 2 = 4.5 is cut to 1, which leaves the bare factor: 2.5, or 3 when
    // the last argument is false. A speed of 0 takes the same cap instead of dividing, and a
    // target already in range gives 0.
    EXPECT_FLOAT_EQ(ai_brain_unit::route_refresh_distance(2.0f, 4.0f, 1.0f, true), 0.625f);
}

} // namespace

namespace {

// The counters are atomic because the end of a job may be reported from a pool thread. open must
// return to 0; ended only grows, so their sum is the number of jobs ever begun.
struct counting_jobs final : ai_job_counter {
    std::atomic<int> open{0}, ended{0};
    void job_begin() override { ++open; }
    void job_end() override {
        --open;
        ++ended;
    }
};

TEST_F(brain_conditions, theSensesPassRunsAsOneCountedJobPerMeasuredInterval) {
    taskpool pool;
    counting_jobs jobs;
    hear(first);
    // Later measures take the difference of the owner's clock and ignore the argument. The first
    // has no earlier time to subtract and uses the 16 ms passed in.
    brain.measure_update_interval(16);
    EXPECT_EQ(brain.pending_interval(), 16u) << "the first measure takes the frame's step";
    brain.queue_sensor_update(pool, jobs);
    EXPECT_EQ(jobs.open.load(), 1);
    // The job is counted as begun when it is queued and as ended when it has run; what it leaves
    // in the brain is read only after this drain.
    pool.drain();
    EXPECT_EQ(jobs.open.load(), 0);
    EXPECT_EQ(jobs.ended.load(), 1);
    EXPECT_EQ(brain.enemy.cell(), ref_of(first).cell()) << "the job ran the pass";
    // Queueing consumed the measured interval, so the same span cannot be handed to two jobs.
    EXPECT_EQ(brain.pending_interval(), 0u);
    // No time passed: no interval, no job.
    brain.measure_update_interval(16);
    brain.queue_sensor_update(pool, jobs);
    EXPECT_EQ(jobs.ended.load() + jobs.open.load(), 1);
    npc.now += 40;
    brain.measure_update_interval(16);
    EXPECT_EQ(brain.pending_interval(), 40u);
    // From now on the heavy update leaves the pass to the jobs and only merges.
    brain.queue_sensor_update(pool, jobs);
    pool.drain();
    // Read after the drain, when no job can still change it, so that any difference could only
    // come from heavy_update.
    const uint32_t jobs_run = brain.sensor_jobs_run.load();
    brain.heavy_update(100);
    EXPECT_EQ(brain.sensor_jobs_run.load(), jobs_run);
}

// A death ends the senses: the job already queued finds nothing to do, none is queued again, and
// the memory lets go at the first update after the job has run, never while it may still run.
TEST_F(brain_conditions, aDeathLetsTheMemoryGoOnlyOnceItsQueuedJobHasRun) {
    taskpool pool;
    counting_jobs jobs;
    hear(first);
    brain.measure_update_interval(16);
    brain.queue_sensor_update(pool, jobs);
    // The order of the steps below depends on the job still waiting at this point.
    ASSERT_TRUE(brain.sensor_job_in_flight());
    const uint32_t runs = brain.sensor_jobs_run.load();
    // Ending the senses marks the queued job as cancelled but cannot take the memory away yet, as
    // the next update shows.
    brain.end_senses();
    brain.update(16);
    EXPECT_TRUE(brain.memory.all_components_set()) << "the queued job may still read it";
    pool.drain();
    // A cancelled job still reports its end, so the counter returns to 0 although no pass was run.
    EXPECT_EQ(jobs.open.load(), 0);
    EXPECT_EQ(brain.sensor_jobs_run.load(), runs) << "the cancelled job ran no pass";
    EXPECT_FALSE(brain.enemy.cell());
    // It takes an update after the job has finished to release the memory; the drain by itself
    // does not.
    brain.update(16);
    EXPECT_FALSE(brain.memory.all_components_set());
    // Time passes on purpose: 40 ms would normally be an interval worth a job, so the ended senses
    // are what stops it.
    npc.now += 40;
    brain.measure_update_interval(16);
    brain.queue_sensor_update(pool, jobs);
    EXPECT_EQ(jobs.ended.load(), 1) << "no job after the end";
}

} // namespace
