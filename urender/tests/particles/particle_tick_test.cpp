/*
 * Checks how a particle record packs its values into 16-bit fields and how the per-tick helpers
 * move, turn and age it. Expected codes are worked out again from each field's range, so a change
 * of range or rounding in an encoder shows up here. The last test checks what particle_tick_begin
 * derives from an instance and its effect before any particle is touched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "core/math/vec_types.h"
#include "urender/particles/particle_tick.h"
#include "urender/particles/particles_library.h"

namespace {

// Kept in double so that the expected codes are rounded from more exact values than the float
// encoders work with.
constexpr double pi = 3.14159265358979;

particle_record fresh() {
    particle_record p{};
    init_particle(p, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1, 1, 2, {1, 1, 1, 1}, {1, 1, 1, 1}, 0.5f,
                  1000, 7, particle_birth_done);
    return p;
}

} // namespace

TEST(particle_fields, encodersStoreTheirRangesRounded) {
    particle_record p = fresh();
    set_rotation(p, 7.0f);
    // A whole turn fills the 16 bits and angles wrap into it: 7 rad is 1.114 turns, so 0.114 is
    // stored, and -1 rad becomes 0.841 of a turn.
    EXPECT_EQ(p.rotation, uint16_t(std::lround((7.0 / (2 * pi) - 1.0) * 65535)));
    set_rotation(p, -1.0f);
    EXPECT_EQ(p.rotation, uint16_t(std::lround((1.0 - 1.0 / (2 * pi)) * 65535)));
    set_particle_size(p, 4.0f, -1.0f, 2.0f);
    EXPECT_EQ(p.previous_size[0], 65535) << "twice the max size";
    EXPECT_EQ(p.previous_size[1], 0) << "a negative size";
    // Offsets are clamped to 16 m either way and spread over 0 to 65534; the even span gives a
    // zero offset an exact code, 32767.
    set_previous_offset(p, {-20.0f, 0.0f, 16.0f});
    EXPECT_EQ(p.previous_offset[0], 0) << "a 20 m move stores -16 m";
    EXPECT_EQ(p.previous_offset[2], 65534);
    set_frame_position(p, 31.5f, 0);
    EXPECT_EQ(p.frame_position, 0) << "no frames: the position stays 0";
    // 1000 ms is 30.3 ticks of 33 ms, and the part tick counts as a whole one.
    EXPECT_EQ(fresh().life_time, 31u);
    EXPECT_EQ(particle_id(fresh()), 7u);
    EXPECT_EQ(particle_event_state(fresh()), particle_birth_done);
}

TEST(particle_fields, aTurningParticleKeepsItsLastStep) {
    particle_record p = fresh();
    set_rotation_velocity(p, 1.0f);
    for (int i = 0; i < 30; ++i)
        particle_age_rotate(p, 1, 1.0f);
    EXPECT_NEAR(particle_rotation(p), 0.99f, 0.01f);
    // The step is stored negated, as the way back, over 4 pi either way: 0.033 rad lies 86 codes
    // below the middle 32767.
    EXPECT_EQ(p.last_rotation_step, uint16_t(std::lround((4 * pi - 0.033) / (8 * pi) * 65534)));
    EXPECT_EQ(p.age, 30u);
}

TEST(particle_fields, integratingMovesAndRemembersTheWayBack) {
    particle_record p = fresh();
    p.velocity = {10, 0, -3};
    particle_integrate(p, 1, 1.0f);
    EXPECT_NEAR(p.position.x, 0.33f, 1e-6f);
    EXPECT_NEAR(p.position.z, -0.099f, 1e-6f);
    const vec3f back = particle_previous_offset(p);
    // One code is 32 / 65534, about 0.0005 m, so the tolerance is wider than for the float
    // position.
    EXPECT_NEAR(back.x, -0.33f, 1e-3f);
    EXPECT_NEAR(back.z, 0.099f, 1e-3f);
}

TEST(particle_tick, entriesAndTheInheritedVelocityComeFromTheInstance) {
    particle_system_desc e;
    e.motion_factor = {0.5f, 1.0f, 1.0f};
    particle_system_instance i;
    i.velocity = {2, 0, 0};
    i.emitter.m[0][3] = 5.0f;
    particle_tick t;
    particle_tick_begin(t, i, e, false);
    EXPECT_EQ(t.entry_count, 1u);
    EXPECT_FLOAT_EQ(t.inherited_velocity.x, 1.0f);
    EXPECT_FLOAT_EQ(t.inherited_velocity.y, 0.0f);
    EXPECT_FLOAT_EQ(t.entries[0].matrix.row[3].x, 5.0f) << "the translation column is the entry's last row";
    EXPECT_FLOAT_EQ(t.parent_color.x, 1.0f);

    const uint8_t modifier[16] = {};
    i.modifier_buffer = modifier;
    i.modifier_size = 16;
    // Turned a quarter about z: the emitter's local x is world y.
    i.emitter = matrix_43T::identity();
    i.emitter.m[0][0] = 0, i.emitter.m[0][1] = -1, i.emitter.m[1][0] = 1, i.emitter.m[1][1] = 0;
    i.velocity = {0, 2, 0};
    // Beginning again on the same tick starts the entries afresh: the emitter's one and the
    // modifier's make 2, not 3.
    particle_tick_begin(t, i, e, false);
    EXPECT_EQ(t.entry_count, 2u);
    EXPECT_EQ(t.entries[1].buffer, modifier);
    // The factors apply along the emitter's axes: world y is local x, so 2 * 0.5 = 1. Applied
    // along the world's axes, the y factor of 1 would have left 2.
    EXPECT_FLOAT_EQ(t.inherited_velocity.y, 1.0f) << "the local x share now scales world y";
}
