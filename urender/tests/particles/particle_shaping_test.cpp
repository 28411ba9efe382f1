/*
 * Runs particle actions one at a time over hand-made particles and compares the results with
 * worked-out numbers. A test fills in an action, a kernel compiles it into a byte record, add
 * places particles, and run applies the record once, as one tick of 0.033 s. Since the record is
 * taken when the kernel is built, later changes to the action need a new kernel. Chained actions
 * are tested by pointing several ticks at one particle buffer. The random state and the animation
 * lookup are shared by the whole process, so tests that depend on them set them first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/math/color.h"
#include "testing/log_recorder.h"
#include "urender/particles/particle_actions.h"
#include "urender/particles/particle_domain.h"
#include "urender/particles/particle_domain_actions.h"
#include "urender/particles/particle_shaping_actions.h"
#include "urender/particles/particle_tick.h"

namespace {

// One action's record as the tick's entry buffer, over a caller's particles.
struct kernel {
    particle_system_desc effect;
    particle_system_instance inst;
    // Sized once and not resized afterwards, so the references that add returns stay valid while
    // the kernel lives.
    std::vector<particle_record> ps;
    std::vector<uint8_t> record;
    // Holds pointers to effect, inst, ps and record of this same object, so a copied or moved
    // kernel would have a tick that still points at the old one.
    particle_tick t;
    // The record is zero-filled and 16 bytes longer than the action asks for; the entry size below
    // includes that tail.
    kernel(const particle_action& a, uint32_t capacity = 4) : ps(capacity), record(a.compiled_size() + 16) {
        effect.particle_max_size = 1.0f;
        inst.desc = &effect;
        inst.skip_events = 1;
        t.instance = &inst;
        t.effect = &effect;
        t.particles = ps.data();
        t.capacity = capacity;
        uint8_t* cursor = record.data();
        // compile takes the cursor by reference and may move it, so the start of the record is
        // passed separately.
        a.compile(record.data(), cursor);
        t.entries[0].buffer = record.data();
        t.entries[0].size = uint32_t(record.size());
        t.entries[0].matrix = particle_entry_matrix(matrix_43T::identity());
        t.current_entry = &t.entries[0];
    }
    // Particles start white with both sizes 0.1, and later expectations count from that: a
    // half-scale track gives 0.05. The capacity is 4 unless a test asks for more.
    particle_record& add(const vec3f& at, const vec3f& v = {0, 0, 0}, uint16_t state = particle_birth_done) {
        particle_record* p = t.emit(at, {0, 0, 0}, v, {0, 0, 0}, 0.1f, 0.1f, {1, 1, 1, 1}, 1.0f, 1000);
        // Bits 8 and 9 of flags hold the event state. They are cleared before the new state is
        // merged in, otherwise the state set by emit would mix with it; a state above 3 would
        // spill into bit 10.
        p->flags = uint16_t((p->flags & ~0x300u) | (uint32_t(state) << 8));
        return *p;
    }
    void run() { run_action(record.data(), t); }
};

// An action known by its code alone, as the animators' stand-ins.
struct code_only final : particle_action {
    // compile writes nothing, so this type only serves as an argument to accepts and must not be
    // given to a kernel.
    explicit code_only(uint32_t code) : particle_action(code) {}
    void compile(uint8_t*, uint8_t*&) const override {}
    uint32_t compiled_size() const override { return 4; }
};

float speed(const vec3f& v) {
    return std::sqrt(dot(v, v));
}

// Returns a heap object that the caller must hand over, here through set_domain. The inner radius
// defaults to 0, which gives a full ball rather than a shell.
particle_domain* sphere(const vec3f& c, float outer, float inner = 0.0f) {
    particle_domain* d = create_domain(domain_sphere, domain_vector);
    d->v[0] = c;
    d->outer = outer;
    d->inner = inner;
    return d;
}

// The action owns its domains: the old one is deleted and d takes its slot. Each call therefore
// needs a fresh domain, since one shared by two slots would be deleted twice and passing the
// current one would leave a dangling pointer.
void set_domain(particle_domain_action& a, uint32_t k, particle_domain* d) {
    delete a.domains[k];
    a.domains[k] = d;
}

} // namespace

TEST(particle_shaping, dampingSpinDampingAndSpeedLimits) {
    // Damping 1 keeps the speed and 0 takes off the full 3.3 percent of one tick, so 3 becomes
    // 2.901.
    const struct {
        vec3f damping;
        float speed;
        float expect; // the speed after one tick
    } damping_cases[] = {
        {{1, 1, 1}, 3.0f, 3.0f},
        {{0, 0, 0}, 3.0f, 3.0f * 0.967f},
        {{0, 0, 0}, 150.0f, 150.0f}, // past vhigh 100: untouched
    };
    for (const auto& c : damping_cases) {
        particle_action_damping d;
        d.damping = c.damping;
        kernel k(d);
        particle_record& p = k.add({0, 0, 0}, {0, c.speed, 0});
        k.run();
        EXPECT_NEAR(p.velocity.y, c.expect, 1e-4f) << c.speed;
        // The birth velocity has to receive the same result as the velocity, and the other
        // velocity actions below are checked the same way.
        EXPECT_NEAR(p.birth_velocity.y, c.expect, 1e-4f);
    }

    particle_action_damping rd(particle_action_damping::rot_code);
    // Only z matters for spin: -2 * (1 - 0.5 * 0.033) = -1.967. Using x or y, which are 0, would
    // give -1.934 and fall outside the tolerance.
    rd.damping = {0, 0, 0.5f};
    kernel spin(rd);
    particle_record& s = spin.add({0, 0, 0});
    set_rotation_velocity(s, -2.0f);
    spin.run();
    EXPECT_NEAR(particle_rotation_velocity(s), -1.967f, 0.005f) << "negative spins damp as positive ones";

    // Speeds are scaled along their own direction into 2 to 5: 1 rises to 2 and 7 drops to 5. A
    // particle at rest has no direction to scale, so the minimum must not push it or divide by its
    // zero length.
    particle_action_speed_limit sl;
    sl.min_speed = 2.0f;
    sl.max_speed = 5.0f;
    kernel lim(sl);
    particle_record& slow = lim.add({0, 0, 0}, {1, 0, 0});
    particle_record& fast = lim.add({0, 0, 0}, {0, 0, 7});
    particle_record& rest = lim.add({0, 0, 0});
    lim.run();
    EXPECT_NEAR(slow.velocity.x, 2.0f, 1e-4f);
    EXPECT_NEAR(fast.velocity.z, 5.0f, 1e-4f);
    EXPECT_NEAR(fast.birth_velocity.z, 5.0f, 1e-4f);
    EXPECT_LT(speed(rest.velocity), 1e-3f) << "rest stays rest";
}

TEST(particle_shaping, turbulenceTurnsWithoutChangingSpeedAndClampsItsRanges) {
    particle_action_turbulence tu;
    tu.magnitude = 5.0f;
    kernel k(tu);
    // The z velocity starts at 0, so a nonzero z afterwards proves a turn, while the length must
    // remain sqrt(1 + 4).
    particle_record& a = k.add({0.3f, 1.7f, -2.2f}, {1, 2, 0});
    particle_record& rest = k.add({0.5f, 0.5f, 0.5f});
    k.run();
    EXPECT_NEAR(speed(a.velocity), std::sqrt(5.0f), 1e-4f);
    EXPECT_GT(std::fabs(a.velocity.z), 1e-4f) << "the direction turned";
    EXPECT_LT(speed(rest.velocity), 1e-6f);

    // Octaves are held to 1 through 4 and the frequency to 0 through 10. The clamp is applied
    // while compiling, so it is read from the record and not from the action.
    const struct {
        uint16_t octaves;
        float frequency;
        uint32_t kept_octaves;
        float kept_frequency;
    } clamps[] = {{0, 1.0f, 1, 1.0f}, {9, 25.0f, 4, 10.0f}, {3, -1.0f, 3, 0.0f}};
    for (const auto& c : clamps) {
        particle_action_turbulence t;
        t.octaves = c.octaves;
        t.frequency = c.frequency;
        kernel r(t);
        uint32_t oct;
        float freq;
        // The offsets mirror the compiled layout, frequency at byte 4 and octaves at byte 8, and
        // must change with it. Octaves are 16 bits in the action but 32 in the record.
        std::memcpy(&oct, r.record.data() + 8, 4);
        std::memcpy(&freq, r.record.data() + 4, 4);
        EXPECT_EQ(oct, c.kept_octaves);
        EXPECT_FLOAT_EQ(freq, c.kept_frequency);
    }

    // The four-lane noise must agree with the scalar one for negative, whole and large
    // coordinates, where rounding toward zero instead of down would choose another cell.
    const float x[4] = {0.1f, -3.7f, 12.25f, -10001.5f}, y[4] = {0.2f, 5.5f, -0.75f, 3.0f},
                z[4] = {0.3f, 0.0f, 7.125f, -2.5f};
    float four[4];
    gradient_noise4(x, y, z, four);
    // Guards the comparison above: two functions that both returned 0 would agree as well.
    bool some = false;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(four[i], gradient_noise(x[i], y[i], z[i]), 1e-6f) << i;
        some = some || std::fabs(four[i]) > 1e-3f;
    }
    EXPECT_TRUE(some) << "the noise is not flat";
    EXPECT_NEAR(gradient_noise(2.0f, 3.0f, 4.0f), 0.0f, 1e-6f) << "zero at lattice points";
}

TEST(particle_shaping, targetsDecayByAgeOrStepPerTick) {
    particle_action_target tc(particle_action_target::color_code);
    kernel k0(tc);
    particle_record& white = k0.add({0, 0, 0});
    k0.run();
    EXPECT_EQ(white.color & 0xFFu, 254u) << "scale 0 still leaves fast_exp2(0) of the difference";
    EXPECT_TRUE(white.tick_flags & 1u);

    // Red and blue already match the white base, so only green, the second byte, shows how far the
    // colour has moved. k0 keeps its own record and is not affected by this change.
    tc.color = {1, 0, 1, 1};
    tc.scale.x = 31.0f;
    kernel k1(tc);
    particle_record& young = k1.add({0, 0, 0});
    particle_record& old = k1.add({0, 0, 0});
    // At scale 31 the part of the base colour left at age 1 must be too small to show in 8 bits.
    old.age = 1;
    k1.run();
    EXPECT_GE((young.color >> 8) & 0xFFu, 254u) << "at age 0 the base colour";
    EXPECT_EQ(old.color & 0x00FFFFFFu, 0x00FF00FFu) << "from age 1 the target";

    particle_action_target ts(particle_action_target::size_code);
    ts.value = {0, 0, 0};
    ts.scale = {10, 0, 0};
    kernel ks(ts);
    particle_record& p = ks.add({0, 0, 0});
    // The size follows from the age and the birth size, so a single run gives all ten steps: each
    // keeps 1 - 10 * 0.033 = 0.67, and 0.1 * 0.67^10 is about 0.0018. Scale 0 on y keeps 0.1.
    p.age = 10;
    ks.run();
    EXPECT_NEAR(p.size_x, 0.1f * std::pow(0.67f, 10.0f), 2e-4f);
    EXPECT_NEAR(p.size_y, 0.1f, 1e-4f) << "y keeps its birth size";

    particle_action_target tv(particle_action_target::velocity_code);
    tv.value = {0, 4, 0};
    // The step 31 * 0.033 = 1.023 is more than the whole way and has to stop at 1; uncapped, y
    // would reach 4.092 instead of 4.
    tv.scale.x = 31.0f;
    kernel kv(tv);
    particle_record& q = kv.add({0, 0, 0}, {1, 0, 0});
    kv.run();
    EXPECT_NEAR(q.velocity.y, 4.0f, 1e-5f);
    EXPECT_NEAR(q.velocity.x, 0.0f, 1e-5f);
    EXPECT_NEAR(q.birth_velocity.y, 4.0f, 1e-5f);

    particle_action_target tr(particle_action_target::rot_velocity_code);
    tr.value = {7, 7, 3};
    tr.scale.x = 100.0f;
    kernel kr(tr);
    particle_record& s = kr.add({0, 0, 0});
    kr.run();
    EXPECT_NEAR(particle_rotation_velocity(s), 3.0f, 0.005f) << "only the third component counts";

    // A target refuses the animator of the quantity it drives itself, 53 for colour and 54 for
    // size, and accepts those of other quantities.
    const code_only coloranim(53), sizeanim(54);
    EXPECT_FALSE(tc.accepts(coloranim));
    EXPECT_TRUE(tc.accepts(sizeanim));
    EXPECT_FALSE(ts.accepts(sizeanim));
    EXPECT_TRUE(tv.accepts(coloranim));
}

TEST(particle_domain_actions, randomSinkAndJet) {
    particle_action_domain_driven rv(particle_action_domain_driven::random_velocity_code);
    // The domain yields just this vector, so the random velocity has a fixed expected value.
    rv.domains[0]->v[0] = {0, 5, 0};
    kernel k(rv);
    matrix_43T m = matrix_43T::identity();
    // Rotation rows (0, 1, 0), (-1, 0, 0), (0, 0, 1), and a translation that must not count.
    m.m[0][0] = 0, m.m[1][0] = 1, m.m[0][1] = -1, m.m[1][1] = 0;
    m.m[0][3] = 7, m.m[1][3] = 8, m.m[2][3] = 9;
    // Replaces the identity set by the constructor. The first row maps (0, 5, 0) to x = -1 * 5 =
    // -5; if the translation counted, x would be 2.
    k.t.entries[0].matrix = particle_entry_matrix(m);
    particle_record& p = k.add({0, 0, 0});
    k.run();
    EXPECT_NEAR(p.velocity.x, -5.0f, 1e-5f);
    EXPECT_NEAR(p.velocity.y, 0.0f, 1e-5f);
    EXPECT_NEAR(p.birth_velocity.x, -5.0f, 1e-5f);

    particle_action_domain_driven rd(particle_action_domain_driven::random_displace_code);
    // The displacement is a rate per second and moves the position directly: 2 + 1 * 0.033 =
    // 2.033.
    rd.domains[0]->v[0] = {1, 0, 0};
    kernel kd(rd);
    particle_record& moved = kd.add({2, 0, 0});
    kd.run();
    EXPECT_NEAR(moved.position.x, 2.033f, 1e-5f);

    particle_action_domain_driven sink(particle_action_domain_driven::sink_code);
    // Turns the sink round, so that particles outside the sphere die: the one at 3 goes and the
    // one at 0.5 stays.
    sink.kill_inside = false;
    set_domain(sink, 0, sphere({0, 0, 0}, 1.0f));
    kernel ks(sink);
    particle_record& out = ks.add({3, 0, 0});
    particle_record& in = ks.add({0.5f, 0, 0});
    particle_record& born = ks.add({3, 0, 0}, {0, 0, 0}, particle_new);
    ks.run();
    EXPECT_EQ(particle_event_state(out), particle_died);
    EXPECT_EQ(particle_event_state(in), particle_birth_done);
    EXPECT_EQ(particle_event_state(born), particle_new) << "the born are left alone";

    // This sink tests the velocity as if it were a point in the domain. Both particles share a
    // position, but speed 0.5 lies within radius 1 and speed 3 does not.
    particle_action_domain_driven sv(particle_action_domain_driven::sink_velocity_code);
    set_domain(sv, 0, sphere({0, 0, 0}, 1.0f));
    kernel kv(sv);
    particle_record& slow = kv.add({0, 0, 0}, {0.5f, 0, 0});
    particle_record& quick = kv.add({0, 0, 0}, {3, 0, 0});
    kv.run();
    EXPECT_EQ(particle_event_state(slow), particle_died);
    EXPECT_EQ(particle_event_state(quick), particle_birth_done);

    // The first domain is the region where the jet acts and the second gives the acceleration, so
    // one tick adds 9 * 0.033 = 0.297.
    particle_action_domain_driven jet(particle_action_domain_driven::jet_code);
    set_domain(jet, 0, sphere({10, 0, 0}, 1.0f));
    jet.domains[1]->v[0] = {0, 9, 0};
    kernel kj(jet);
    particle_record& away = kj.add({0, 0, 0});
    particle_record& near = kj.add({10, 0.5f, 0});
    kj.run();
    EXPECT_FLOAT_EQ(away.velocity.y, 0.0f) << "outside the region";
    EXPECT_NEAR(near.velocity.y, 9.0f * 0.033f, 1e-5f);
}

TEST(particle_bounce, planarShapesReflectWithRestitutionAndFriction) {
    particle_action_collide b(particle_action_collide::bounce_code);
    b.resilience_var = 0.0f;
    kernel k(b);
    // One tick carries it from 0.2 to -0.13, through the plane, and restitution 0.5 turns -10 into
    // 5.
    particle_record& fall = k.add({0, 0.2f, 0}, {0, -10, 0});
    particle_record& along = k.add({0, 0.0f, 0}, {3, 0, 0});
    // Draws once from a known seed to learn the state after one step, then restores the seed.
    // Seeding again after the adds and right before run means only draws made by the bounce are
    // counted.
    set_particle_random_state(12345);
    particle_random();
    const int32_t after_one = particle_random_state();
    set_particle_random_state(12345);
    k.run();
    EXPECT_NEAR(fall.velocity.y, 5.0f, 1e-4f);
    EXPECT_NEAR(fall.birth_velocity.y, 5.0f, 1e-4f);
    EXPECT_EQ(particle_random_state(), after_one) << "no tangential speed: one draw";
    EXPECT_FLOAT_EQ(along.velocity.x, 3.0f) << "along the plane never crosses";

    // The spread never lifts the restitution past 1.
    const struct {
        float resilience, var, spread;
    } spreads[] = {{0.9f, 0.5f, 0.1f}, {1.2f, 0.5f, 0.0f}, {0.5f, 0.2f, 0.2f}};
    // The spread is cut to the room left below 1: resilience 0.9 leaves 0.1 of 0.5, 1.2 leaves
    // none, and 0.5 has room for the whole 0.2.
    for (const auto& c : spreads) {
        particle_action_collide s(particle_action_collide::bounce_code);
        s.resilience = c.resilience;
        s.resilience_var = c.var;
        kernel r(s);
        float spread;
        // Byte 20 is where the compiled record holds the clamped spread, so this offset follows
        // the record layout.
        std::memcpy(&spread, r.record.data() + 20, 4);
        EXPECT_NEAR(spread, c.spread, 1e-6f);
    }

    // A disc's ring and a triangle: crossing the plane outside the shape keeps the velocity.
    particle_action_collide disc(particle_action_collide::bounce_code);
    // v[1] is the disc's normal. Both particles cross y = 0 in the tick, from 0.1 to -0.23, but
    // radius 0.5 falls in the hole and 1.5 on the ring between 1 and 2.
    particle_domain* d = create_domain(domain_disc, domain_vector);
    d->v[1] = {0, 1, 0};
    d->outer = 2.0f;
    d->inner = 1.0f;
    set_domain(disc, 0, d);
    kernel kd(disc);
    particle_record& hole = kd.add({0.5f, 0.1f, 0}, {0, -10, 0});
    particle_record& ring = kd.add({1.5f, 0.1f, 0}, {0, -10, 0});
    kd.run();
    EXPECT_FLOAT_EQ(hole.velocity.y, -10.0f);
    EXPECT_GT(ring.velocity.y, 0.0f);

    particle_action_collide tri(particle_action_collide::bounce_code);
    particle_domain* t = create_domain(domain_triangle, domain_vector);
    // The triangle covers x + z up to 1 in the plane y = 0, so (0.8, 0.8) misses with 1.6 and
    // (0.2, 0.2) hits with 0.4.
    t->v[0] = {0, 0, 0}, t->v[1] = {1, 0, 0}, t->v[2] = {0, 0, 1};
    set_domain(tri, 0, t);
    kernel kt(tri);
    particle_record& miss = kt.add({0.8f, 0.1f, 0.8f}, {0, -10, 0});
    particle_record& hit = kt.add({0.2f, 0.1f, 0.2f}, {0, -10, 0});
    kt.run();
    EXPECT_FLOAT_EQ(miss.velocity.y, -10.0f);
    EXPECT_GT(hit.velocity.y, 0.0f);
}

TEST(particle_bounce, sphereShellsTurnBackLandInsideAndChain) {
    particle_action_collide b(particle_action_collide::bounce_code);
    // Restitution 1 leaves no room for a spread, and friction 0 takes nothing away, so the
    // reflected speeds are exact.
    b.resilience = 1.0f;
    b.friction = 0.0f;
    set_domain(b, 0, sphere({0, 0, 0}, 2.0f, 1.0f));
    kernel k(b);
    // Reaches 2.23, past the outer radius, and after turning back lands at 1.57, still within the
    // shell.
    particle_record& back = k.add({1.9f, 0, 0}, {10, 0, 0});
    // Reaches 3.22, and plain reflection would land it at 0.58, inside the inner radius. Its
    // velocity is chosen to end at 1.998 instead, about 2.97 along x.
    particle_record& leaving = k.add({1.9f, 0, 0}, {40, 0, 0});
    // Goes from 0.9 to 1.23, entering the shell from inside; turning it inward would trap it in
    // the hollow.
    particle_record& hollow = k.add({0.9f, 0, 0}, {10, 0, 0});
    particle_record& still = k.add({1.5f, 0, 0}, {1, 0, 0});
    k.run();
    EXPECT_NEAR(back.velocity.x, -10.0f, 1e-4f) << "turned back toward the centre";
    // Turned back so fast it would leave through the hollow: set to land at 0.999 x 2 instead.
    EXPECT_NEAR(leaving.position.x + leaving.velocity.x * 0.033f, 2.0f * 0.999f, 1e-4f);
    EXPECT_GT(hollow.velocity.x, 0.0f) << "from the hollow it keeps going outward";
    EXPECT_NEAR(hollow.velocity.x, 10.0f, 1e-4f) << "restitution 1";
    EXPECT_FLOAT_EQ(still.velocity.x, 1.0f) << "staying in the shell";

    // Two bounces chain: the second sees the first's velocity.
    particle_action_collide one(particle_action_collide::bounce_code);
    particle_action_collide two(particle_action_collide::bounce_code);
    // Raises the second plane to y = 1, so the particle coming up from the first bounce meets it
    // from below.
    two.domains[0]->v[0] = {0, 1, 0};
    kernel ka(one), kb(two);
    particle_record& p = ka.add({0, 0.1f, 0}, {0, -10, 0});
    ka.run();
    ASSERT_NEAR(p.velocity.y, 5.0f, 1e-4f);
    // The second tick borrows the first one's particles and count, so p is seen by both and ka
    // must outlive this run.
    kb.t.particles = ka.ps.data();
    kb.t.count = ka.t.count;
    // run applies its one action and nothing moves the particle on, so it is placed by hand: 0.95
    // + 5 * 0.033 = 1.115 crosses y = 1, and 5 becomes -2.5.
    p.position.y = 0.95f;
    kb.run();
    EXPECT_NEAR(p.velocity.y, -2.5f, 1e-4f);

    // The recorder has to exist before the kernel is built and run, or the message could be
    // missed. An unsupported shape leaves the velocity as it was.
    test_support::log_recorder log;
    particle_action_collide box(particle_action_collide::bounce_code);
    set_domain(box, 0, create_domain(domain_box, domain_vector));
    kernel kx(box);
    particle_record& q = kx.add({0.5f, 0.5f, 0.5f}, {1, 0, 0});
    kx.run();
    EXPECT_FLOAT_EQ(q.velocity.x, 1.0f);
    EXPECT_TRUE(log.has_line("![PFX] Bounce not implemented for domain: 4"));
}

TEST(particle_avoid, steersAroundWithoutChangingSpeed) {
    particle_action_collide a(particle_action_collide::avoid_code);
    set_domain(a, 0, sphere({0, 0, 5}, 1.0f));
    kernel k(a);
    particle_record& at_centre = k.add({0, 0, 0}, {0, 0, 4});
    particle_record& off = k.add({0.5f, 0, 0}, {0, 0, 4});
    particle_record& inside = k.add({0, 0, 5}, {0, 0, 4});
    // Only k2 sees this value, as k is already compiled. It works as a time: at speed 4 it reaches
    // 8 units, past the sphere's near side about 4.1 away.
    a.look_ahead = 2.0f;
    kernel k2(a);
    particle_record& off2 = k2.add({0.5f, 0, 0}, {0, 0, 4});
    k.run();
    k2.run();
    EXPECT_FLOAT_EQ(at_centre.velocity.x, 0.0f) << "aimed at the centre: no side is nearer";
    EXPECT_FLOAT_EQ(inside.velocity.z, 4.0f) << "inside is not steered";
    EXPECT_FLOAT_EQ(off.velocity.x, 0.0f) << "the sphere is past the look-ahead";
    EXPECT_GT(off2.velocity.x, 0.0f) << "turned away from the centre";
    EXPECT_NEAR(speed(off2.velocity), 4.0f, 1e-4f);

    particle_action_collide plane(particle_action_collide::avoid_code);
    particle_domain* pl = create_domain(domain_plane, domain_vector);
    pl->v[1] = {0, 1, 0};
    set_domain(plane, 0, pl);
    kernel kp(plane);
    particle_record& parallel = kp.add({0, 1, 0}, {3, 0, 0});
    // Flying straight at the plane gives no preferred way to turn, so only the kept speed is
    // checked.
    particle_record& head_on = kp.add({0, 0.5f, 0}, {0, -2, 0});
    kp.run();
    EXPECT_FLOAT_EQ(parallel.velocity.x, 3.0f);
    EXPECT_FLOAT_EQ(parallel.velocity.y, 0.0f);
    EXPECT_NEAR(speed(head_on.velocity), 2.0f, 1e-4f);

    test_support::log_recorder log;
    particle_action_collide box(particle_action_collide::avoid_code);
    set_domain(box, 0, create_domain(domain_box, domain_vector));
    kernel kx(box);
    kx.add({0, 0, 0}, {1, 0, 0});
    kx.run();
    EXPECT_TRUE(log.has_line("![PFX] Avoid not implemented for domain: 4"));
}

namespace {

// A track of two keys over 100 frames, linear between them.
color_anim ramp(const char* name, const vec4f& first, const vec4f& last) {
    color_anim a;
    a.name = str_shared(name);
    a.length = 100;
    // The last key sits on frame 99, the final frame of a length of 100. Equal first and last
    // values make a constant track.
    const color_key keys[2] = {{0, first}, {99, last}};
    a.set_keys(keys, 2);
    return a;
}

// Stores the address of a, which must outlive the animator, so a temporary must not be passed. The
// caller owns the result. Setting anim directly skips the lookup by name that load performs.
particle_action_animator* animator(uint32_t code, const color_anim& a) {
    auto* x = new particle_action_animator(code);
    x->anim = &a;
    x->anim_name = a.name;
    return x;
}

} // namespace

TEST(particle_animators, scaleWhatEarlierActionsWroteOrTheBirthValues) {
    const color_anim half = ramp("half", {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1});
    const color_anim ones = ramp("ones", {1, 1, 1, 1}, {1, 1, 1, 1});
    particle_action_target tc(particle_action_target::color_code);
    tc.color = {0, 0, 1, 1};
    tc.scale.x = 31.0f;
    const std::unique_ptr<particle_action_animator> ca(animator(particle_action_animator::color_code, half));

    // Applies the list in order to one particle, as the actions of a single tick, and returns its
    // packed colour with red in the lowest byte. Whatever an action leaves in the particle, flags
    // included, is seen by the next.
    const auto colour_after = [](std::vector<const particle_action*> list) {
        // Kernels are held by pointer because their ticks point into themselves and must not move
        // when the vector grows.
        std::vector<std::unique_ptr<kernel>> ks;
        for (const particle_action* a : list)
            ks.push_back(std::make_unique<kernel>(*a));
        particle_record& p = ks[0]->add({0, 0, 0});
        // Old enough for the target's scale of 31 to have reached its colour fully.
        p.age = 5;
        for (auto& k : ks) {
            k->t.particles = ks[0]->ps.data();
            k->t.count = ks[0]->t.count;
            k->run();
        }
        return p.color;
    };
    // The target works from the base colour and overwrites the animator's result, leaving full
    // blue.
    EXPECT_EQ(colour_after({ca.get(), &tc}) & 0xFFFFFFu, 0xFF0000u) << "before the target: no effect";
    // Halving truncates: 255 becomes 127, which is 0x7F, and a second halving gives 63.
    EXPECT_EQ(colour_after({&tc, ca.get()}) & 0xFFFFFFu, 0x7F0000u) << "after it: scales its result";
    EXPECT_EQ(colour_after({ca.get(), ca.get()}) & 0xFFu, 63u) << "two chain";

    const std::unique_ptr<particle_action_animator> sa(animator(particle_action_animator::size_code, half));
    kernel ks(*sa);
    particle_record& born = ks.add({0, 0, 0});
    ks.run();
    EXPECT_NEAR(born.size_x, 0.05f, 1e-6f);
    // 0.05 is stored as 3277 in 16 bits. The previous size must already hold the animated value,
    // not the birth size 0.1, or the first frame would blend between the two.
    EXPECT_EQ(born.previous_size[0], uint16_t(0.05f * 65535.0f + 0.5f)) << "no size jump on the first frame";

    const std::unique_ptr<particle_action_animator> va(
        animator(particle_action_animator::velocity_code, ones));
    // A track of ones must give back the velocity unchanged.
    kernel kv(*va);
    particle_record& moving = kv.add({0, 0, 0}, {1, 2, 3});
    kv.run();
    EXPECT_FLOAT_EQ(moving.velocity.y, 2.0f);
    EXPECT_FLOAT_EQ(moving.birth_velocity.y, 2.0f);

    // Untiled, the track holds its first value before p0 and its last past p1.
    const color_anim dark_to_red = ramp("dark_to_red", {0, 1, 1, 1}, {1, 1, 1, 1});
    // The height between p0 and p1 picks the place on the track. Only red varies there, so the low
    // byte shows it: y = 5 is halfway and gives about 127.
    particle_action_gradient_track g;
    g.p1 = {0, 10, 0};
    g.tiled = false;
    g.tracks[0] = &dark_to_red;
    kernel kg(g);
    particle_record& below = kg.add({0, -3, 0});
    particle_record& above = kg.add({0, 15, 0});
    particle_record& middle = kg.add({0, 5, 0});
    kg.run();
    EXPECT_EQ(below.color & 0xFFu, 0u);
    EXPECT_EQ(above.color & 0xFFu, 255u);
    EXPECT_NEAR(float(middle.color & 0xFFu), 127.0f, 2.0f);
}

TEST(particle_animators, loadFindsTheLibrarysAnimationsAndRefusesWhatCannotRun) {
    // Static, so the lookup lambda can name it without a capture and the context pointer can stay
    // null.
    static const color_anim known = ramp("known", {1, 1, 1, 1}, {0, 0, 0, 0});
    set_particle_anim_lookup(
        [](void*, const str_shared& n) -> const color_anim* { return n == known.name ? &known : nullptr; },
        nullptr);
    // Clears the shared lookup on every way out, including the early return of a failed
    // ASSERT_TRUE, so later tests do not find this one's animation.
    struct reset {
        ~reset() { set_particle_anim_lookup(nullptr, nullptr); }
    } done;
    // Writes a to memory, turns the archive round for reading and returns whether b accepted what
    // it loaded.
    const auto reload = [](const particle_action& a, particle_action& b) {
        ref_ptr<memory_archive> ar = memory_archive::create(nullptr, true, 0x10);
        a.save(*ar);
        EXPECT_TRUE(ar->read_back());
        return b.load(*ar);
    };
    test_support::log_recorder log;
    particle_action_animator a(particle_action_animator::color_code), b(particle_action_animator::color_code);
    // Only the name is given; the pointer checked in b has to come from the lookup during load.
    a.set_text_param("animator", "known");
    a.looped = true;
    ASSERT_TRUE(reload(a, b));
    EXPECT_EQ(b.anim, &known);
    EXPECT_TRUE(b.looped);

    particle_action_animator missing(particle_action_animator::size_code),
        m2(particle_action_animator::size_code);
    missing.set_text_param("animator", "nowhere");
    EXPECT_FALSE(reload(missing, m2));
    EXPECT_TRUE(log.contains("'nowhere', which the library does not hold"));

    particle_action_gradient_track g, g2;
    g.set_text_param("color_track", "known");
    // The track is valid here, so the refusal can only come from the two equal points. A gradient
    // without length gives no axis to measure along.
    g.p1 = g.p0;
    EXPECT_FALSE(reload(g, g2)) << "p0 on p1 leaves no axis";
    EXPECT_TRUE(log.contains("a gradient_track needs a track and p0 apart from p1"));
    g.p1 = {0, 2, 0};
    // A fresh object is loaded, so nothing left from the refused load can affect the result.
    particle_action_gradient_track g3;
    EXPECT_TRUE(reload(g, g3));
    EXPECT_EQ(g3.tracks[0], &known);
}
