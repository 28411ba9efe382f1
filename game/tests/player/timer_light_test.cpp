// The wrist timer's glow: switched on in its normal look at the origin, placed through the
// parent's transform, switched to the active look only while it is lit, and let go when put out.
#include <gtest/gtest.h>

#include "core/math/matrix.h"
#include "game/player/timers/timer_light.h"
#include "urender/scene/lighting/light_desc.h"

namespace {

// The two looks differ in red, green and blue, so checking a single component is enough to tell
// which one is on.
timer_light_params lamp(float radius, float active_radius) {
    timer_light_params p;
    p.light_offset = {0.0f, 0.5f, 0.0f};
    p.light_scurve = 0x21;
    p.light_color = {0.2f, 0.4f, 0.6f, 1.0f};
    p.light_radius = radius;
    p.light_color_active = {1.0f, 0.5f, 0.0f, 1.0f};
    p.light_radius_active = active_radius;
    return p;
}

matrix moved(float x, float y, float z) {
    matrix m = matrix::identity();
    m[3][0] = x;
    m[3][1] = y;
    m[3][2] = z;
    return m;
}

struct timer_light_case : ::testing::Test {
    // Lights that were let go wait in a list shared by the whole program; emptying it keeps them
    // from outliving the test.
    void TearDown() override { light_deferred_releases().destroy_all(); }
};

TEST_F(timer_light_case, theActiveLookWaitsForALitLight) {
    const timer_light_params p = lamp(2.0f, 4.0f);
    timer_light t;
    t.set_params(&p);
    // An ask made before there is a light is dropped, not remembered: switch_on below still starts
    // with the normal look.
    t.set_active(true);
    EXPECT_EQ(t.active, 0u) << "no light yet";
    ASSERT_TRUE(t.switch_on());
    ASSERT_TRUE(t.light);
    // Refers into the light itself, so it follows later changes but may be read only while t.light
    // is held. The checks after the last switch_off leave it alone.
    const light_params& d = t.light->params;
    EXPECT_TRUE(d.enabled());
    EXPECT_EQ(d.type(), uint32_t(light_omni_normal));
    // The shading curve is packed as one byte inside the flags.
    EXPECT_EQ((d.flags >> light_flag_shading_shift) & 0xFFu, 0x21u);
    EXPECT_FLOAT_EQ(d.range, 2.0f);
    EXPECT_FLOAT_EQ(d.colour.x, 0.2f);
    EXPECT_FLOAT_EQ(d.position.y, 0.5f) << "placed at the origin with its offset";

    // The same ask again now takes.
    t.set_active(true);
    EXPECT_EQ(t.active, 1u);
    EXPECT_FLOAT_EQ(d.range, 4.0f);
    EXPECT_FLOAT_EQ(d.colour.y, 0.5f);

    // Dark, it keeps its look.
    t.light->set_enabled(false);
    t.set_active(false);
    EXPECT_EQ(t.active, 1u);
    EXPECT_FLOAT_EQ(d.range, 4.0f);
    // Putting out acts on a lit light only; this one is dark already, so it is not let go.
    t.switch_off();
    EXPECT_TRUE(t.light) << "a dark light is kept";

    // Placing lights it again, at the offset through the parent.
    t.place(moved(3.0f, 1.0f, -2.0f));
    EXPECT_TRUE(d.enabled());
    EXPECT_FLOAT_EQ(d.position.x, 3.0f);
    // The offset of 0.5 is added to the parent's height of 1.0.
    EXPECT_FLOAT_EQ(d.position.y, 1.5f);
    EXPECT_FLOAT_EQ(d.position.z, -2.0f);
    // The parent only moves and does not turn, so the axes stay those of the identity.
    EXPECT_FLOAT_EQ(d.direction.z, 1.0f);
    EXPECT_FLOAT_EQ(d.second_axis.x, 1.0f);
    t.set_active(false);
    EXPECT_EQ(t.active, 0u);
    EXPECT_FLOAT_EQ(d.range, 2.0f);
    EXPECT_FLOAT_EQ(d.colour.z, 0.6f);

    // The light was lit again by place, so this time it is let go.
    t.switch_off();
    EXPECT_FALSE(t.light);
    t.place(moved(1.0f, 1.0f, 1.0f));
    EXPECT_FALSE(t.light) << "nothing to place once put out";
}

TEST_F(timer_light_case, theReachStaysWithinTheLightsBounds) {
    const struct {
        float radius, kept;
    } cases[] = {{700.0f, 100.0f}, {600.0f, 600.0f}, {0.0f, 0.01f}, {-3.0f, 0.01f}, {5.0f, 5.0f}};
    for (const auto& c : cases) {
        // Both looks get the same radius, so the one expected value checks the bounds on switching
        // on and on changing the look.
        const timer_light_params p = lamp(c.radius, c.radius);
        timer_light t;
        t.set_params(&p);
        ASSERT_TRUE(t.switch_on());
        EXPECT_NEAR(t.light->params.range, c.kept, 1e-6f) << c.radius;
        t.set_active(true);
        EXPECT_NEAR(t.light->params.range, c.kept, 1e-6f) << c.radius << " active";
        t.switch_off();
    }
}

} // namespace
