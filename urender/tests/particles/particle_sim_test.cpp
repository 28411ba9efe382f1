/*
 * Runs the particle simulation through three set-ups and checks the numbers left in instances and
 * particles. sim plays a whole instance tick over compiled actions, while bare_tick fills in just
 * the tick context, so emission, frame animation or one compiled action can run alone. The
 * particle_step tests go through a particle_file_library, whose clock decides whether an instance
 * is due. A tick stands for 33 ms, and many expected values follow from multiplying a rate or an
 * acceleration by 0.033. Counts, ages and owed particles carry over from tick to tick, so the
 * order of ticks and edits within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "urender/particles/particle_actions.h"
#include "urender/particles/particle_domain.h"
#include "urender/particles/particle_file_library.h"
#include "urender/particles/particle_tick.h"

namespace {

// An instance over its own two arrays, playing one effect whose actions are compiled in.
struct sim {
    // inst holds raw pointers to effect, a and b, so a sim has to stay where it was built: a
    // copy's inst would still point into the first one.
    particle_system_desc effect;
    particle_system_instance inst;
    std::vector<particle_record> a, b;

    // Takes ownership of the actions: once compiled into the effect they are deleted, so a test
    // must not touch an action after passing it in.
    explicit sim(uint32_t capacity, std::vector<particle_action*> actions = {}) {
        effect.name = str_shared("test");
        effect.max_particles = capacity;
        effect.particle_life_time = 1000;
        EXPECT_TRUE(effect.compile(actions.data(), uint32_t(actions.size())));
        for (particle_action* x : actions)
            delete x;
        // A capacity of 0 still allocates one record, which keeps both array pointers non-null
        // while max_particles stays 0.
        a.resize(capacity ? capacity : 1);
        b.resize(capacity ? capacity : 1);
        inst.desc = &effect;
        inst.particles[0] = a.data();
        inst.particles[1] = b.data();
        inst.max_particles = capacity;
        // With no owner to answer birth and death events, particles are born alive and give up
        // their slots by themselves at the end of their life. The expiry test sets this back to 0.
        inst.skip_events = 1;
        inst.active = 1;
    }
    void tick(bool physx = false) { run_instance_tick({0, 0, 0, 1}, {0, 0, 1, 0}, inst, physx); }
    // Asks for the current array on each call because the instance has two; take the reference
    // again after a tick.
    particle_record& p(uint32_t k) { return inst.current_particles()[k]; }
};

// The caller owns the result and normally hands it to a sim, which deletes it.
particle_action_source* source(float rate, float spawn_limit = 1.0f) {
    auto* s = new particle_action_source();
    s->particle_rate = rate;
    s->spawn_limit = spawn_limit;
    return s;
}

// A tick context over a caller's particles and the instance's first entry.
struct bare_tick {
    particle_system_desc effect;
    particle_system_instance inst;
    std::vector<particle_record> ps;
    particle_tick t;
    // t points into the object's own members, so a bare_tick must not be copied or moved once
    // built. Nothing is compiled here: a test passes a record to run_action itself.
    explicit bare_tick(uint32_t capacity) : ps(capacity) {
        effect.particle_max_size = 1.0f;
        inst.desc = &effect;
        inst.skip_events = 1;
        t.instance = &inst;
        t.effect = &effect;
        t.particles = ps.data();
        t.capacity = capacity;
        // An identity entry makes the emitter's space and the world's the same, so positions given
        // to add can be compared directly with a field's centre.
        t.entries[0].matrix = particle_entry_matrix(matrix_43T::identity());
        t.current_entry = &t.entries[0];
    }
    // Particles start at rest unless a velocity is given, so a velocity found later came from the
    // action under test. Gives null once the capacity is used up.
    particle_record* add(const vec3f& at, const vec3f& v = {0, 0, 0}) {
        return t.emit(at, {0, 0, 0}, v, {0, 0, 0}, 0.1f, 0.1f, {1, 1, 1, 1}, 1.0f, 1000);
    }
};

// Compiles one action without an effect around it. The buffer is exactly compiled_size() bytes, so
// compile may write no more than that, and the caller keeps the vector alive while run_action
// reads from it.
template <class A> std::vector<uint8_t> record_of(const A& a) {
    std::vector<uint8_t> r(a.compiled_size());
    uint8_t* cursor = r.data();
    a.compile(r.data(), cursor);
    return r;
}

} // namespace

TEST(particle_source, rateOwedCarriesOverAndSpawnLimitZeroNeverEmits) {
    // Ten a second over 0.033 s owes 0.33 a tick: 0.33, 0.66 and 0.99 make nothing, then 1.32
    // makes one particle and leaves 0.32.
    sim s(100, {source(10.0f)});
    for (int k = 0; k < 3; ++k) {
        s.tick();
        EXPECT_EQ(s.inst.count, 0u) << "tick " << k;
    }
    s.tick();
    EXPECT_EQ(s.inst.count, 1u) << "the first particle on the fourth tick";
    EXPECT_NEAR(s.inst.emission_remainder, 0.32f, 1e-5f);
    EXPECT_EQ(particle_event_state(s.p(0)), particle_birth_done) << "expiring particles are born alive";

    // 33 particles are owed each tick and none may leave; without the cap at 10 the remainder
    // would reach 165 after five ticks.
    sim never(10, {source(1000.0f, 0.0f)});
    for (int k = 0; k < 5; ++k)
        never.tick();
    EXPECT_EQ(never.inst.count, 0u);
    EXPECT_FLOAT_EQ(never.inst.emission_remainder, 10.0f) << "the owed count climbs to the capacity";
}

TEST(particle_source, aFullArrayReleasesTheOwedAtOnceWhenSlotsFree) {
    // 33 owed a tick against 4 slots: the array, not the rate, is what limits the count.
    sim s(4, {source(1000.0f)});
    s.tick();
    EXPECT_EQ(s.inst.count, 4u);
    s.tick();
    EXPECT_EQ(s.inst.count, 4u);
    // Two particles reach their life's end: the two slots fill again in the same tick.
    s.p(0).age = s.p(0).life_time;
    s.p(1).age = s.p(1).life_time;
    s.tick();
    EXPECT_EQ(s.inst.count, 4u);
    // The survivors close up before the array is refilled, so the last slot holds a new particle.
    // A full count and an age of 1 after a single tick mean that expiry, emission and ageing ran
    // in that order.
    EXPECT_EQ(s.p(3).age, 1u) << "a newcomer has aged one tick";
}

TEST(particle_source, aStoppingInstanceEmitsNothing) {
    sim s(10, {source(1000.0f)});
    s.inst.stop_request = 1;
    s.tick();
    EXPECT_EQ(s.inst.count, 0u);
}

namespace {

// A source whose velocity and size domains are points.
particle_action_source* pointed_source(const vec3f& velocity, bool ignore_parent_rotation) {
    // The high rate makes the first tick emit. Domain type 0 is the point, whose v0 is the one
    // value it can give, so no randomness is left in the velocity or the size.
    particle_action_source* s = source(1000.0f);
    const float point[] = {0.0f};
    const float v[] = {velocity.x, velocity.y, velocity.z};
    const float size[] = {1.0f, 1.0f, 0.0f};
    const float ignore[] = {ignore_parent_rotation ? 1.0f : 0.0f};
    EXPECT_TRUE(s->set_param("velocity_dom", point, 1));
    EXPECT_TRUE(s->set_param("velocity_v0", v, 3));
    EXPECT_TRUE(s->set_param("size_dom", point, 1));
    EXPECT_TRUE(s->set_param("size_v0", size, 3));
    EXPECT_TRUE(s->set_param("vel_ignore_parent_rot", ignore, 1));
    return s;
}

} // namespace

TEST(particle_source, velocitiesTurnWithTheEmitterUnlessToldToKeepTheWorldsAxes) {
    // The emitter turned a quarter about Y: its X points along the world's -Z, its Z along X.
    matrix_43T turned = matrix_43T::identity();
    turned.m[0][0] = 0.0f, turned.m[2][0] = -1.0f;
    turned.m[0][2] = 1.0f, turned.m[2][2] = 0.0f;
    struct row {
        bool ignore;
        // The local velocity (2, 0, 0) lies along the emitter's X, the world's -Z, and comes out
        // as (0, 0, -2); with the flag set it is taken as a world velocity and stays as it is.
        vec3f expected;
    } rows[] = {{false, {0, 0, -2}}, {true, {2, 0, 0}}};
    for (const row& r : rows) {
        sim s(4, {pointed_source({2, 0, 0}, r.ignore)});
        s.inst.emitter = turned;
        s.tick();
        ASSERT_GT(s.inst.count, 0u);
        EXPECT_NEAR(s.p(0).velocity.x, r.expected.x, 1e-5f) << r.ignore;
        EXPECT_NEAR(s.p(0).velocity.z, r.expected.z, 1e-5f) << r.ignore;
    }
}

TEST(particle_source, sizesFollowAWideScreenAndNoLifeMakesNoParticle) {
    // The aspect is shared by the whole process, so the old value is kept and put back for the
    // tests that run later.
    const float saved = particle_screen_aspect();
    struct row {
        float aspect;
        bool adjusted;
        // The size grows only on screens wider than 16:9, by the ratio to it: (21/9) / (16/9) =
        // 1.3125. At 4:3 the ratio of 0.75 is not applied.
        float size;
    } rows[] = {{4.0f / 3.0f, true, 1.0f},
                {16.0f / 9.0f, true, 1.0f},
                {21.0f / 9.0f, true, 1.3125f},
                {21.0f / 9.0f, false, 1.0f}};
    for (const row& r : rows) {
        set_particle_screen_aspect(r.aspect);
        sim s(4, {pointed_source({0, 0, 0}, false)});
        // The flag is read while ticking, so setting it after the effect was compiled is early
        // enough.
        if (r.adjusted) s.effect.flags |= particle_system_adjust_by_aspect;
        s.tick();
        ASSERT_GT(s.inst.count, 0u);
        EXPECT_NEAR(s.p(0).size_x, r.size, 1e-5f) << r.aspect;
    }
    set_particle_screen_aspect(saved);

    // A life of nothing: the particles owed are never made.
    sim none(8, {source(1000.0f)});
    none.effect.particle_life_time = 0;
    for (int k = 0; k < 3; ++k)
        none.tick();
    EXPECT_EQ(none.inst.count, 0u);
}

TEST(particle_gravity, pullsVelocityAndBirthVelocityAndIsSkippedUnderThePools) {
    auto* g = new particle_action_gravity();
    sim s(10, {source(100.0f), g});
    s.tick();
    ASSERT_GT(s.inst.count, 0u);
    // Whatever the first tick did to the newborn is already in v0; the check is on the change over
    // one further tick, -1 * 0.033.
    const float v0 = s.p(0).velocity.y;
    s.tick();
    EXPECT_NEAR(s.p(0).velocity.y - v0, -0.033f, 1e-5f);
    // Both velocities had the same y after the first tick, so v0 serves as the base for the birth
    // velocity too.
    EXPECT_NEAR(s.p(0).birth_velocity.y - v0, -0.033f, 1e-5f);

    sim px(10, {source(100.0f), new particle_action_gravity()});
    px.effect.flags |= particle_system_physics;
    px.tick(true);
    ASSERT_GT(px.inst.count, 0u);
    // A velocity is set by hand so that an unchanged position proves the move was skipped, not
    // that there was nothing to move.
    px.p(0).velocity = {1, 0, 0};
    const vec3f at = px.p(0).position;
    px.tick(true);
    EXPECT_FLOAT_EQ(px.p(0).velocity.y, 0.0f) << "gravity is the pools' own";
    EXPECT_FLOAT_EQ(px.p(0).position.x, at.x) << "nothing moves under the pools";
    EXPECT_EQ(px.p(0).age, 2u) << "but particles still age";
    EXPECT_EQ(particle_id(px.p(0)), particle_no_id);
}

TEST(particle_tick, capacityIdsExpiryAndBounds) {
    bare_tick b(100);
    for (int k = 0; k < 100; ++k)
        ASSERT_NE(b.add({0, 0, 0}), nullptr);
    EXPECT_EQ(b.add({0, 0, 0}), nullptr) << "a full array";
    EXPECT_EQ(b.t.count, 100u);

    bare_tick ids(2);
    // Ids take 14 bits, and 16383 is 2^14 - 1, so the counter has to wrap here.
    ids.t.next_particle_id = 16383;
    EXPECT_EQ(particle_id(*ids.add({0, 0, 0})), 16383u);
    EXPECT_EQ(ids.t.next_particle_id, 0u) << "the id after 16383 is 0";

    // Owner-handled particles past their life stay dying until the owner marks them dead.
    sim s(4);
    // With events on, freeing a slot takes two sides: the tick marks the particle as particle_died
    // and keeps it, the owner answers with particle_death_done, and the next tick removes it.
    // Until that answer the slot stays taken.
    s.inst.skip_events = 0;
    // Written straight into the array that is current before the first tick. The life of 33 ms is
    // one tick's worth, so two ticks carry the particle past its end.
    init_particle(s.a[0], {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.1f, 0.1f, 1, {1, 1, 1, 1},
                  {1, 1, 1, 1}, 1, 33, 0, particle_birth_done);
    s.inst.count = 1;
    s.tick();
    s.tick();
    ASSERT_EQ(s.inst.count, 1u);
    EXPECT_EQ(particle_event_state(s.p(0)), particle_died);
    s.tick();
    EXPECT_EQ(s.inst.count, 1u) << "still dying";
    set_particle_event_state(s.p(0), particle_death_done);
    s.tick();
    EXPECT_EQ(s.inst.count, 0u);

    // No particles and nothing emitting: the bounds stay.
    s.inst.box_min = {1, 2, 3, 0};
    s.inst.box_max = {4, 5, 6, 0};
    s.tick();
    EXPECT_FLOAT_EQ(s.inst.box_min.y, 2.0f);
    EXPECT_FLOAT_EQ(s.inst.box_max.z, 6.0f);
}

TEST(particle_tick, framesWrapAndTheListGivesTheBaseFrame) {
    bare_tick b(2);
    b.effect.frame_count = 16;
    particle_record& p = *b.add({0, 0, 0});
    // 31.5 plus 24 * 0.033 = 0.792 is 32.292, and the wrap takes off 16 to give 16.292. The
    // previous position drops by the same 16, to 15.5, so the two stay 0.792 apart.
    set_frame_position(p, 31.5f, 16);
    b.t.animate_frame(p, 0.033f * 24.0f);
    EXPECT_NEAR(particle_frame_position(p, 16), 16.292f, 0.01f);
    // The previous position is kept in 16 bits over a range of 64 frames, hence the scale.
    EXPECT_NEAR(p.previous_frame_position * 64.0f / 65535.0f, 15.5f, 0.01f);

    bare_tick f(2);
    f.effect.sprite_flags = particle_sprite_framed | particle_sprite_random_frame;
    // 2^3 = 8 columns. The entry 0x0102 has the row in its high byte and the column in its low
    // one: 1 * 8 + 2 = 10. With a single entry the random pick has no choice, so both particles
    // must match.
    f.effect.frame_columns_p2 = 3;
    const uint16_t list[1] = {0x0102};
    f.t.frames = list;
    f.t.frame_count = 1;
    for (int k = 0; k < 2; ++k) {
        particle_record& q = *f.add({0, 0, 0});
        EXPECT_EQ(q.flags & 0xFFu, 10u) << "row 1 of 8 columns, column 2";
        EXPECT_EQ(q.frame_position, 0u);
    }
}

TEST(particle_fields, forceFieldKernels) {
    // orbit_point: max_radius 1e9 acts anywhere, 10 leaves 10.0001 alone, the centre is still.
    particle_action_orbit_point o;
    o.max_radius = 10.0f;
    bare_tick b(3);
    b.add({10.0001f, 0, 0});
    b.add({0, 0, 0});
    b.add({5, 0, 0});
    const std::vector<uint8_t> r = record_of(o);
    run_action(r.data(), b.t);
    EXPECT_FLOAT_EQ(b.ps[0].velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(b.ps[1].velocity.x, 0.0f) << "at the centre d is 0";
    EXPECT_LT(b.ps[2].velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(b.ps[2].birth_velocity.x, b.ps[2].velocity.x);
    o.max_radius = 1e9f;
    // A record keeps the values the action had when it was compiled, so the new radius needs a new
    // record.
    const std::vector<uint8_t> far = record_of(o);
    run_action(far.data(), b.t);
    EXPECT_LT(b.ps[0].velocity.x, 0.0f);

    // follow: the last particle is not pulled; one particle: nothing.
    particle_action_gravitate follow(particle_action_gravitate::follow_code);
    const std::vector<uint8_t> fr = record_of(follow);
    bare_tick c(3);
    // The particles lie along +x in slot order, so a pull towards a later one shows as a positive
    // x velocity.
    c.add({0, 0, 0});
    c.add({1, 0, 0});
    c.add({2, 0, 0});
    run_action(fr.data(), c.t);
    EXPECT_GT(c.ps[0].velocity.x, 0.0f);
    EXPECT_GT(c.ps[1].velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(c.ps[2].velocity.x, 0.0f);

    // vortex: no axis, nothing; below the base untouched; tightness 0 gives the near-full funnel.
    particle_action_vortex v;
    v.axis = {0, 0, 0};
    bare_tick d(2);
    d.add({1, 1, 0});
    const std::vector<uint8_t> none = record_of(v);
    run_action(none.data(), d.t);
    EXPECT_FLOAT_EQ(d.ps[0].velocity.x, 0.0f);
    v.axis = {0, 10, 0};
    v.tightness_exponent = 0.0f;
    d.add({0.5f, -1, 0});
    const std::vector<uint8_t> up = record_of(v);
    run_action(up.data(), d.t);
    // The axis length sets the speed: 10 along y for one tick adds 0.33.
    EXPECT_NEAR(d.ps[0].velocity.y, 10.0f * 0.033f, 1e-5f) << "inside: the set velocity";
    EXPECT_FLOAT_EQ(d.ps[1].velocity.y, 0.0f) << "below the base";
    // The fast approximation of 2^0 falls just short of 1, so its result must not be compared with
    // an exact 1.
    EXPECT_NEAR(fast_exp2(0.0f), 0.9999252f, 1e-7f);
}

TEST(particle_step, clocksPausesLimitsWarmUpAndPurge) {
    particle_file_library lib;
    particle_system_desc* e = lib.add_system(str_shared("fx"));
    ASSERT_NE(e, nullptr);
    e->max_particles = 4;
    std::vector<particle_record> a(4), b(4);
    particle_system_instance* i = lib.create_instance();
    ASSERT_NE(i, nullptr);
    // The result is the number of instances left: 1 here, 0 after the release at the end.
    EXPECT_EQ(lib.purge(), 1u) << "an unstarted instance stays";
    i->desc = e;
    i->particles[0] = a.data();
    i->particles[1] = b.data();
    i->max_particles = 4;
    const uint32_t start = lib.clock_a();
    i->clock_flag = 1;
    i->start_time = start;
    // One millisecond before the start, so the first step is due at once. previous_time then moves
    // by a whole tick, S - 1 + 33 = S + 32, although the step lasted only 10 ms.
    i->previous_time = start - 1;
    i->active = 1;
    const frustum none{};
    lib.step(none, {0, 0, 0, 1}, {0, 0, 1, 0}, 10, 10, true);
    EXPECT_EQ(i->previous_time, start + 32);
    EXPECT_EQ(i->steps_l, 1u);
    lib.step(none, {0, 0, 0, 1}, {0, 0, 1, 0}, 10, 10, true);
    EXPECT_EQ(i->steps_l, 1u) << "the clock at S + 20 is not past S + 32";

    // The clock reaches S + 53, past S + 32, so a tick is due. A frozen instance uses it up
    // without ticking: previous_time goes on to S + 65 and the 33 ms go to paused_time, leaving no
    // backlog for the resume.
    i->freeze = 1;
    lib.step(none, {0, 0, 0, 1}, {0, 0, 1, 0}, 33, 33, true);
    EXPECT_EQ(i->previous_time, start + 65);
    EXPECT_FLOAT_EQ(i->paused_time, 33.0f);
    EXPECT_EQ(i->steps_l, 1u) << "paused: nothing ticks";
    i->freeze = 0;

    // A limit of 1000 ms, extended by the 33 paused: stopping in the first step whose clock less 33
    // passes S + 1033.
    e->time_limit = 1000;
    // The steps so far add up to 10 + 10 + 33 = 53 ms; from here this variable follows the
    // library's clock.
    uint32_t clock = start + 53;
    while (!i->stop_request) {
        lib.step(none, {0, 0, 0, 1}, {0, 0, 1, 0}, 33, 33, true);
        clock += 33;
        // Ends the test if the stop never comes, instead of looping for ever.
        ASSERT_LT(clock, start + 2000u);
    }
    // The loop ends after 31 steps, at S + 53 + 31 * 33 = S + 1076: less 33 that is 1043, past
    // 1033, while the step before gave 1010.
    EXPECT_GT(float(clock - 33), float(start + 1033));
    EXPECT_LE(float(clock - 66), float(start + 1033));

    // Stopping with no particles: it stops playing; released, the next step destroys it.
    lib.step(none, {0, 0, 0, 1}, {0, 0, 1, 0}, 33, 33, true);
    EXPECT_FALSE(i->active);
    // The arrays belong to the test's vectors, so the instance lets go of them before the library
    // destroys it.
    i->particles[0] = i->particles[1] = nullptr;
    lib.release_instance(i);
    EXPECT_EQ(lib.purge(), 0u);
}

TEST(particle_step, warmUpTicksOutOfViewThenOnlyInView) {
    particle_file_library lib;
    particle_system_desc* e = lib.add_system(str_shared("fx"));
    e->max_particles = 2;
    std::vector<particle_record> a(2), b(2);
    particle_system_instance* i = lib.create_instance();
    i->desc = e;
    i->particles[0] = a.data();
    i->particles[1] = b.data();
    i->max_particles = 2;
    i->clock_flag = 1;
    i->start_time = lib.clock_a();
    i->previous_time = i->start_time - 1;
    i->warmup_left = 100;
    i->active = 1;
    // The effect has no source, so no tick replaces this box and the instance stays out of view
    // throughout.
    i->box_min = {100, 100, 100, 0};
    i->box_max = {101, 101, 101, 0};
    // One plane that keeps x below 0: the instance's box lies outside.
    frustum view{};
    frustum::add_plane(view, {1, 0, 0, 0});
    // The 33 ms are taken off before the tick is decided, and the count stops at 0. The fourth
    // step turns 1 into 0, finds no warm-up left and, being out of view, does not tick.
    const uint32_t left[4] = {67, 34, 1, 0};
    for (int k = 0; k < 4; ++k) {
        lib.step(view, {0, 0, 0, 1}, {0, 0, 1, 0}, 33, 33, true);
        EXPECT_EQ(i->warmup_left, left[k]);
        EXPECT_EQ(lib.step_ticks(), k < 3 ? 1u : 0u) << "step " << k;
    }
    i->particles[0] = i->particles[1] = nullptr;
    lib.release_instance(i);
}
