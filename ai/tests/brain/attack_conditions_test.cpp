// Whether a brain can attack: the range classification by distance and facing, the aim cone and the
// weapon's aim, an enemy really close, the geometry queries and the line-of-sight probe's throttle
// and its job.
#include <gtest/gtest.h>

#include <cmath>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/brain/condition_set.h"
#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/taskpool/taskpool.h"

using namespace ai_precond_ids;
namespace cs = condition_set;

namespace attack_conditions_fixture {

// A harness joins a brain to a group, lets the group's sound memory hear a target and runs one
// sensor pass, which locks that target as the enemy and sets the condition bits that the tests
// read. The NPC, the memory's world and the group's clock all draw on one stub, so moving its time
// moves it for all of them. Other tests call the aim, angle and distance queries directly. The
// last ones drive the line-of-sight probe, first on its own with given times, then through a task
// pool that the test drains at a chosen point.
struct foe : ref_object {
    vec3f at{0.0f, 0.0f, 10.0f};
};

weak_ref ref_of(ref_object& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

struct clock_world final : ai_group_world {
    // The pointer is read without a check, so it has to be set before anything asks for the time;
    // the harness does that before it hands the clock to the registry.
    uint32_t* now = nullptr;
    uint32_t now_ms() const override { return *now; }
};

// A shooter at the origin facing +z, its muzzle at chest height along a set direction.
struct shooter final : ai_npc, memory_world {
    uint32_t now = 100000;
    foe self;
    bool armed = true, human_enemy = false, line_clear = true;
    vec3f muzzle{0.0f, 1.5f, 0.0f}, muzzle_dir{0.0f, 0.0f, 1.0f};
    // What a blocked line reports. While it is null, or while the line is clear, ai_line_clear
    // leaves the caller's blocker untouched.
    ref_object* wall = nullptr;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<foe&>(self)); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    // The shooter is its own memory world, so the object positions and the enemy test below are
    // what the memory works with.
    const memory_world* ai_memory_world() const override { return this; }
    bool ai_range_capable() const override { return armed; }
    bool ai_is_human(const weak_ref&) const override { return human_enemy; }
    // Position and direction are written even when unarmed; the return value alone says whether
    // there is a weapon.
    bool ai_weapon_muzzle(vec3f& p, vec3f& d) const override {
        p = muzzle;
        d = muzzle_dir;
        return armed;
    }
    bool ai_line_clear(const vec3f&, const vec3f&, const weak_ref&, weak_ref& blocker) const override {
        if (!line_clear && wall) blocker = ref_of(*wall);
        return line_clear;
    }
    vec3f object_position(const weak_ref& o) const override {
        const foe* t = o.get<foe>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    // Every reference that does not resolve to the shooter's own object counts as an enemy.
    bool is_enemy(const ai_npc&, const weak_ref& o) const override { return o.get<foe>() != &self; }
};

// A brain whose kind keeps a minimum range.
struct keeping_distance final : ai_brain_unit {
    // Three metres lies between the 2.9 m and 3.1 m rows of the range test, so those two fall on
    // either side of it.
    float min_attack_distance() const override { return 3.0f; }
};

template <class Brain> struct armed_brain {
    clock_world clock;
    ai_groups registry;
    shooter npc;
    Brain brain;
    foe target;
    armed_brain() {
        // A fixed seed makes the engine's random draws repeat from one harness to the next.
        engine_random_seed(11);
        clock.now = &npc.now;
        registry.set_world(&clock);
        brain.attach(&npc);
        brain.group_name = str_shared("squad");
        brain.join_group(registry);
    }
    // The body of a destructor runs before the members go, so the brain leaves its group while the
    // registry, clock and NPC all still exist.
    ~armed_brain() { brain.leave_group(); }
    // The squad hears the target where it stands, and the pass locks it.
    void hear_and_pass(const vec3f& at) {
        // Forgetting what was heard earlier keeps a second call from mixing the target's old place
        // with the new one.
        brain.clear_memory();
        target.at = at;
        ai_sound_event e;
        e.part[0].object = ref_of(target);
        e.part[0].position = at;
        e.part[0].valid_until = npc.now + 5000;
        e.type = 4;
        e.power = 1.0f;
        brain.memory.sound()->hear_sound(e, false, str_shared("test"));
        // The clock moves by the same 100 ms that the pass is told about, well inside the 5000 ms
        // for which the sound stays valid.
        npc.now += 100;
        brain.update_sensor_conditions(100);
    }
    bool has(uint32_t id) const { return cs::test(brain.mem_preconds, id); }
};

// Degrees are counted from the shooter's facing, +z, towards +x: 31 degrees at 10 m is about
// (5.15, 0, 8.57).
vec3f at_angle(float degrees, float distance) {
    const float a = degrees * 3.14159265f / 180.0f;
    return vec3f{std::sin(a) * distance, 0.0f, std::cos(a) * distance};
}

TEST(attack_conditions, theRangeRuleGivesOneOutcomeByDistanceAndFacing) {
    struct row {
        bool keeps_distance;
        float degrees, distance;
        uint32_t want;
    } rows[] = {
        {false, 0.0f, 10.0f, precond_can_range_attack},   {false, 29.0f, 10.0f, precond_can_range_attack},
        {false, 31.0f, 10.0f, precond_not_facing_attack}, {false, 0.0f, 2.9f, precond_can_range_attack},
        {true, 0.0f, 2.9f, precond_too_close_to_attack},  {true, 0.0f, 3.1f, precond_can_range_attack},
    };
    // All four are checked in every row, so a second outcome set beside the wanted one fails too.
    // No row expects the too-far one, which must stay unset throughout.
    static constexpr uint32_t outcomes[] = {precond_can_range_attack, precond_not_facing_attack,
                                            precond_too_close_to_attack, precond_too_far_to_attack};
    for (const row& r : rows) {
        armed_brain<ai_brain_unit> plain;
        armed_brain<keeping_distance> keeper;
        // The two harnesses are different types, so the check is a generic lambda. It returns
        // nothing, as a fatal assertion requires.
        const auto check = [&](auto& b) {
            b.hear_and_pass(at_angle(r.degrees, r.distance));
            // The bits mean something only if the pass locked this target, so that is settled
            // first.
            ASSERT_EQ(b.brain.enemy.cell(), ref_of(b.target).cell());
            for (uint32_t id : outcomes)
                EXPECT_EQ(b.has(id), id == r.want)
                    << r.degrees << " deg at " << r.distance << " m, id " << id;
        };
        if (r.keeps_distance)
            check(keeper);
        else
            check(plain);
    }
}

TEST(attack_conditions, anUnarmedBrainClassifiesNoRangeAttack) {
    armed_brain<ai_brain_unit> b;
    b.npc.armed = false;
    b.hear_and_pass(at_angle(0.0f, 10.0f));
    EXPECT_FALSE(b.has(precond_can_range_attack));
    EXPECT_FALSE(b.has(precond_not_facing_attack));
    // The weapon is given back so that only the disabled attacks can account for the missing
    // condition.
    b.npc.armed = true;
    b.brain.attacks_disabled = 1;
    b.hear_and_pass(at_angle(0.0f, 10.0f));
    EXPECT_FALSE(b.has(precond_can_range_attack)) << "attacks disabled";
}

TEST(attack_conditions, anEnemyReallyCloseInFrontIsInWeaponSightBehindItIsNot) {
    // The default box is 0.6 m wide: really close within 2.2 m, in front.
    struct row {
        vec3f at;
        bool close;
    } rows[] = {{{0.0f, 0.0f, 2.1f}, true}, {{0.0f, 0.0f, 2.3f}, false}, {{0.0f, 0.0f, -1.0f}, false}};
    // The last row is just 1 m away, well within reach, and fails only because it is behind.
    for (const row& r : rows) {
        armed_brain<ai_brain_unit> b;
        b.hear_and_pass(r.at);
        EXPECT_EQ(b.has(precond_enemy_is_really_close), r.close) << r.at.z;
        // Only heard, never seen: the weapon has sight of it only when it is really close.
        EXPECT_EQ(b.has(precond_weapon_has_los), r.close) << r.at.z;
    }
}

TEST(attack_conditions, theAimConeNarrowsWithDistanceUnlessAimIsPrecise) {
    struct precise final : ai_brain_unit {
        bool precise_aim() const override { return true; }
    };
    ai_brain_unit plain;
    precise exact;
    // The values are cosines of the angle off the aim line: 0.5 is 60 degrees at no distance,
    // 0.8106 about 35.8 degrees at 2 m, and 0.9659 the 15 degrees approached far away. Neither
    // brain here has an NPC attached, so the calculation must do without one.
    EXPECT_FLOAT_EQ(plain.aim_cone_cos(0.0f), 0.5f);
    EXPECT_NEAR(plain.aim_cone_cos(2.0f), 0.8106172f, 1e-6f);
    EXPECT_NEAR(plain.aim_cone_cos(1e6f), 0.9659258f, 1e-5f);
    for (float d : {0.0f, 2.0f, 100.0f})
        EXPECT_FLOAT_EQ(exact.aim_cone_cos(d), 0.9659258f) << d;
}

TEST(attack_conditions, theWeaponIsAimedWhenItsMuzzlePointsWithinTheCone) {
    struct row {
        vec3f dir;
        bool in_sight, aimed;
    } rows[] = {
        {{0.0f, 0.0f, 1.0f}, true, true},
        {{0.0f, 0.0f, 1.0f}, false, false},           // neither seen nor the last sighting
        {{0.5f, 0.0f, 0.8660254f}, true, false},      // 30 degrees off at 10 m
        {{0.0871557f, 0.0f, 0.9961947f}, true, true}, // 5 degrees off
    };
    for (const row& r : rows) {
        armed_brain<ai_brain_unit> b;
        // The target is put at muzzle height, which makes the line to it level along +z, so a
        // row's direction is off by its horizontal angle alone.
        b.hear_and_pass(vec3f{0.0f, 1.5f, 10.0f});
        b.npc.muzzle_dir = r.dir;
        EXPECT_EQ(b.brain.weapon_aimed_at(r.in_sight, false), r.aimed) << r.dir.x;
    }
    armed_brain<ai_brain_unit> unarmed;
    unarmed.hear_and_pass(vec3f{0.0f, 1.5f, 10.0f});
    // The weapon goes only after the enemy is locked, so the refusal comes from the missing
    // weapon. The stub still fills in a muzzle direction that would pass.
    unarmed.npc.armed = false;
    EXPECT_FALSE(unarmed.brain.weapon_aimed_at(true, false));
}

TEST(attack_geometry, pitchYawAndRangeTests) {
    constexpr float half_pi = 1.57079633f;
    // Pitch is positive downwards: (1, -1, 0) gives +45 degrees. A zero vector must give 0 and not
    // an invalid number.
    struct pitch_row {
        vec3f v;
        float want;
    } pitches[] = {{{0, 1, 0}, -half_pi},
                   {{0, -1, 0}, half_pi},
                   {{0, 0, 0}, 0.0f},
                   {{1, 0, 0}, 0.0f},
                   {{1, -1, 0}, 0.7853982f}};
    for (const pitch_row& r : pitches)
        EXPECT_FLOAT_EQ(vec_pitch(r.v), r.want) << r.v.x << " " << r.v.y;
    // With a band of 2 the point is 1.5 away horizontally and 1.9 up, so both parts fit. Without
    // one the full distance counts, the root of 2.25 + 3.61, about 2.42, which is over 2. A
    // negative band behaves like none, and a height of 2.1 leaves the band.
    struct range_row {
        vec3f q;
        float r, h;
        bool in;
    } ranges[] = {
        {{1.5f, 1.9f, 0.0f}, 2.0f, 2.0f, true},  // a band: only the horizontal part counts
        {{1.5f, 1.9f, 0.0f}, 2.0f, 0.0f, false}, // no band: three dimensions
        {{1.5f, 1.9f, 0.0f}, 2.0f, -1.0f, false},
        {{1.5f, 2.1f, 0.0f}, 2.0f, 2.0f, false},
    };
    for (const range_row& r : ranges)
        EXPECT_EQ(ai_brain_unit::point_in_range(vec3f{0, 0, 0}, r.q, r.r, r.h), r.in) << r.h;
    armed_brain<ai_brain_unit> b;
    b.hear_and_pass(vec3f{10.0f, 0.0f, 10.0f});
    EXPECT_NEAR(b.brain.yaw_to(ref_of(b.target), true), 45.0f, 1e-3f);
    EXPECT_NEAR(b.brain.distance_to(ref_of(b.target), true), 14.142136f, 1e-4f);
    // Flattened, the cosine is 10 / sqrt(101), about 0.995; with the height counted it would be 10
    // / sqrt(126), about 0.891, and miss the 0.9.
    EXPECT_TRUE(b.brain.in_facing_cone(vec3f{1.0f, 5.0f, 10.0f}, 0.9f)) << "the cone is horizontal";
    EXPECT_FALSE(b.brain.in_attack_cone(vec3f{10.0f, 0.0f, 10.0f}));
    EXPECT_FALSE(b.brain.map_point_near(map_position{}, vec3f{0, 0, 0}, 100.0f, 0.0f)) << "off the map";
}

struct counting_jobs final : ai_job_counter {
    int open = 0, ended = 0;
    void job_begin() override { ++open; }
    void job_end() override {
        --open;
        ++ended;
    }
};

TEST(los_probe, aRequestWithinItsIntervalDoesNothing) {
    ai_brain_unit::los_probe p;
    const weak_ref none;
    ASSERT_TRUE(p.request({0, 0, 0}, {1, 0, 0}, none, none, 1000, 399));
    // The interval is 100 ms plus the last argument: 1000 + 100 + 399 = 1499. A request at exactly
    // that time is accepted, as the one below shows.
    EXPECT_EQ(p.next_time, 1499u);
    EXPECT_FALSE(p.request({0, 0, 0}, {2, 0, 0}, none, none, 1050, 0)) << "50 ms later";
    EXPECT_FLOAT_EQ(p.to.x, 1.0f) << "nothing stored";
    EXPECT_TRUE(p.request({0, 0, 0}, {2, 0, 0}, none, none, 1499, 0));
    EXPECT_EQ(p.next_time, 1599u);
    // Clearing the time lets the next request through. Adding 100 to 0xFFFFFFF0 would wrap round
    // to 84 and leave the throttle open, so the sum stops at the largest value.
    p.next_time = 0;
    EXPECT_TRUE(p.request({0, 0, 0}, {2, 0, 0}, none, none, 0xFFFFFFF0u, 0));
    EXPECT_EQ(p.next_time, 0xFFFFFFFFu) << "saturates";
}

TEST(los_probe, theJobStoresWhetherTheLineIsClearAndWhatBlocksIt) {
    armed_brain<ai_brain_unit> b;
    ref_object wall;
    b.npc.wall = &wall;
    b.hear_and_pass(vec3f{0.0f, 0.0f, 10.0f});
    taskpool pool;
    counting_jobs jobs;
    b.npc.line_clear = false;
    ASSERT_TRUE(b.brain.request_enemy_los_probe(pool, jobs));
    EXPECT_FALSE(b.brain.request_enemy_los_probe(pool, jobs)) << "one probe at a time";
    pool.drain();
    EXPECT_EQ(jobs.ended, 1);
    EXPECT_EQ(b.brain.probe.clear.load(), 0u);
    EXPECT_EQ(b.brain.probe.blocker.cell(), ref_of(wall).cell());
    b.npc.line_clear = true;
    // The first job is finished and the clock has not moved, so this refusal comes from the
    // interval and not from a probe still open.
    EXPECT_FALSE(b.brain.request_enemy_los_probe(pool, jobs)) << "within its interval";
    b.npc.now += 500;
    ASSERT_TRUE(b.brain.request_enemy_los_probe(pool, jobs));
    pool.drain();
    EXPECT_EQ(b.brain.probe.clear.load(), 1u);
    // The stub leaves the blocker alone on a clear line, so the wall from the first probe has to
    // be dropped on the probe's side.
    EXPECT_FALSE(b.brain.probe.blocker.is_alive());
    // A probe still queued when the brain goes is taken back and counted off.
    b.npc.now += 500;
    ASSERT_TRUE(b.brain.request_enemy_los_probe(pool, jobs));
    b.brain.cancel_los_probe();
    EXPECT_EQ(jobs.open, 0);
    // The count stays at the two drained jobs, which shows that the cancelled one never ran.
    EXPECT_EQ(b.brain.probes_run.load(), 2u);
}

} // namespace attack_conditions_fixture
