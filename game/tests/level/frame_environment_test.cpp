// The renderer's frame environment as the game answers it: the snapshot state's fog, sky, clouds,
// fog distances, sun and ambient factor, neutral values before the environments exist; and the
// game's part of the frame's merge: the snapshot's ambient colour and the camera entity's pulse.
#include "game/level/environment/environment_records.h"
#include "game/level/environment/frame_environment.h"
#include "game/level/igame_level.h"
#include "game/tests/test_entity.h"
#include "engine/startup/core_globals.h"
#include "urender/front/view_state.h"
#include "physics/world/queries/spatial_db.h"

#include <gtest/gtest.h>

namespace {

TEST(game_frame_environment, readsTheRenderersSnapshotNotTheLiveState) {
    environment_manager* slot = nullptr;
    // The source is given the address of the slot, not the manager, so it can be built before a
    // manager exists and sees one as soon as the slot is filled.
    game_frame_environment source(&slot);
    frame_environment_values v;
    vec3f sun{9, 9, 9};
    EXPECT_TRUE(source.frame_environment(v, sun)) << "the game object exists: neutral values";
    EXPECT_EQ(v.fog_color.x, 0.0f);
    // The sun vector is left as the caller had it when there is no manager, which is why it was
    // filled with 9 and not with zeros.
    EXPECT_EQ(sun.x, 9.0f);

    environment_manager m;
    slot = &m;
    m.states[0].current.fog_color = {1, 1, 1, 1}; // live: not what the renderer reads
    environment_state& s = m.states[1];
    s.current.fog_color = {0.1f, 0.2f, 0.3f, 1};
    // The fourth component of the sky and clouds colours comes out as a separate value, sky_value
    // and clouds_value. It is not multiplied into the colour: blue stays 0.6 although w is 2.
    s.current.sky_color = {0.4f, 0.5f, 0.6f, 2.0f};
    s.current.clouds_color = {0, 0, 1, 0.5f};
    s.current.fog_height = 3.0f;
    s.current.ambient = {0.2f, 0.2f, 0.2f, 0.75f};
    s.fog_start = 10.0f;
    // Start and end both at 10 must give a fade from 10 to 11.
    s.fog_end = 10.0f; // no span: held one unit apart, so the fade never divides by zero
    s.sun_dir[0] = 0, s.sun_dir[1] = -1, s.sun_dir[2] = 0;
    ASSERT_TRUE(source.frame_environment(v, sun));
    EXPECT_FLOAT_EQ(v.fog_color.x, 0.1f);
    EXPECT_FLOAT_EQ(v.sky_color.z, 0.6f);
    EXPECT_FLOAT_EQ(v.sky_value, 2.0f);
    EXPECT_FLOAT_EQ(v.clouds_value, 0.5f);
    EXPECT_FLOAT_EQ(v.fog_height.x, 3.0f);
    EXPECT_FLOAT_EQ(v.fade_start, 10.0f);
    EXPECT_FLOAT_EQ(v.fade_end, 11.0f);
    EXPECT_FLOAT_EQ(v.ambient_factor, 0.75f) << "the water's ambient factor: the ambient intensity";
    EXPECT_FLOAT_EQ(sun.y, -1.0f);
}

// The clouds' shadow takes the snapshot's clouds scale, speed and wind direction, and falls along
// the sun until the sun stands too low, then straight down.
TEST(game_frame_environment, cloudShadowFollowsTheSunUntilItStandsLow) {
    environment_manager m;
    environment_manager* slot = &m;
    game_frame_environment source(&slot);
    environment_state& s = m.states[1];
    s.current.clouds_scale = 80.0f;
    s.current.clouds_speed = 120.0f;
    s.current.wind_direction = 0.8f;
    struct sun_case {
        float y, z;
        bool straight_down;
    };
    // The vector is the direction of the light, so a negative y shines downwards. At -0.707 and -1
    // the shadow follows the sun; at -0.1 the light is nearly level and at 0.5 it points upwards,
    // and both cases fall back to straight down.
    for (const sun_case& c : {sun_case{-0.70710678f, 0.70710678f, false}, sun_case{-1.0f, 0.0f, false},
                              sun_case{-0.1f, 0.99498744f, true}, sun_case{0.5f, 0.8660254f, true}}) {
        s.sun_dir[0] = 0, s.sun_dir[1] = c.y, s.sun_dir[2] = c.z;
        frame_environment_values v;
        vec3f sun;
        ASSERT_TRUE(source.frame_environment(v, sun));
        EXPECT_FLOAT_EQ(v.cloud_extent, 80.0f);
        EXPECT_FLOAT_EQ(v.cloud_period, 120.0f);
        EXPECT_FLOAT_EQ(v.cloud_angle, 0.8f);
        EXPECT_EQ(v.cloud_second_direction, c.straight_down) << "sun y " << c.y;
        // The flag selects the entry in use: index 0 holds the direction along the sun and index 1
        // the one straight down. Reading the entry through the flag checks that the two agree.
        const vec4f& d = v.cloud_directions[v.cloud_second_direction ? 1 : 0];
        EXPECT_FLOAT_EQ(d.y, c.straight_down ? -1.0f : c.y);
        EXPECT_FLOAT_EQ(d.z, c.straight_down ? 0.0f : c.z);
    }
}

TEST(game_combine_inputs, ambientFromTheSnapshotAndThePulseOfAnEntityOnly) {
    environment_manager* slot = nullptr;
    game_combine_inputs source(&slot);
    EXPECT_EQ(source.ambient_colour().y, 0.0f) << "no environments yet: black";
    environment_manager m;
    slot = &m;
    m.states[0].current.ambient = {1, 1, 1, 1}; // live: not what the renderer reads
    // The intensity of 4 in w must not reach the result: the ambient colour is expected as 0.1,
    // 0.2, 0.3 and not four times that.
    m.states[1].current.ambient = {0.1f, 0.2f, 0.3f, 4.0f};
    const vec3f a = source.ambient_colour();
    EXPECT_FLOAT_EQ(a.x, 0.1f);
    EXPECT_FLOAT_EQ(a.y, 0.2f);
    EXPECT_FLOAT_EQ(a.z, 0.3f);

    struct glowing : test_entity {
        // The entity lives on the stack, so it takes a reference of its own; counted pointers that
        // come and go then cannot bring the count to zero and delete it.
        glowing() { add_ref(); }
        vec3f pulse_colour() const override { return {0.5f, 0.25f, 1.0f}; }
    } e;
    e.pulse_rate = 0.2f;
    combine_camera_entity out;
    ASSERT_TRUE(source.camera_values(e, out));
    EXPECT_FLOAT_EQ(out.pulse_rate, 0.2f);
    EXPECT_FLOAT_EQ(out.colour.x, 0.5f);
    EXPECT_FLOAT_EQ(out.colour.z, 1.0f);

    // A proxy that is not an entity has no pulse. The call must return false and leave the output
    // as it was, which the preset rate of 7 makes visible.
    struct bare_proxy : spatial_proxy {
    } not_entity;
    combine_camera_entity untouched;
    untouched.pulse_rate = 7.0f;
    EXPECT_FALSE(source.camera_values(not_entity, untouched)) << "static collision and the like";
    EXPECT_EQ(untouched.pulse_rate, 7.0f);
}

TEST(game_texture_environment, answersTheSnapshotOnlyWhileAManagerAndALevelExist) {
    environment_manager* slot = nullptr;
    igame_level* level_slot = nullptr;
    view_state view;
    // All three inputs are passed by address, so the source can be built first and the manager and
    // level appear later. Unlike the frame environment, which answers neutral values, this one
    // refuses until both exist.
    game_texture_environment source(&slot, &view, &level_slot);
    texture_environment_values v;
    EXPECT_FALSE(source.environment_values(&v)) << "no environments";
    environment_manager m;
    slot = &m;
    EXPECT_FALSE(source.environment_values(&v)) << "no level";
    igame_level level;
    level_slot = &level;

    m.states[0].current.ambient = {1, 1, 1, 1}; // live: not what the renderer reads
    m.states[0].current.sky_rotation = 3.0f;
    // The live state holds other values for ambient and rotation than the snapshot, so reading the
    // wrong one fails a check. The blend factor of the cube comes from the manager itself and the
    // matrix from the view, since neither is part of a state.
    environment_state& s = m.states[1];
    s.current.sky_rotation = 0.5f;
    s.current.ambient = {0.1f, 0.2f, 0.3f, 0.75f};
    s.weight = 1.0f;
    m.cube_factor = 0.25f;
    view.view_matrix.m[3][0] = 7.0f;
    ASSERT_TRUE(source.environment_values(&v));
    EXPECT_FLOAT_EQ(v.sky_rotation, 0.5f);
    EXPECT_FALSE(v.use_ambient_a);
    EXPECT_FLOAT_EQ(v.ambient_b[0], 0.1f);
    EXPECT_FLOAT_EQ(v.ambient_b[2], 0.3f);
    EXPECT_FLOAT_EQ(v.ambient, 0.75f);
    EXPECT_FLOAT_EQ(v.grade_blend, 0.25f);
    EXPECT_FLOAT_EQ(v.sky_blend, 1.0f);
    EXPECT_FLOAT_EQ(v.view[3][0], 7.0f);
}

TEST(game_texture_environment, theCounterMovesOnlyWhenAnAnsweredValueChanges) {
    environment_manager m;
    environment_manager* slot = &m;
    igame_level level;
    igame_level* level_slot = &level;
    view_state view;
    game_texture_environment source(&slot, &view, &level_slot);
    texture_environment_values v;
    ASSERT_TRUE(source.environment_values(&v));
    // The starting number of the counter is not fixed, so the test takes the first answer as its
    // base and compares later ones with it for equality alone.
    const uint32_t first = v.change_counter;
    ASSERT_TRUE(source.environment_values(&v));
    EXPECT_EQ(v.change_counter, first) << "nothing changed";
    const struct {
        const char* what;
        void (*change)(environment_manager&, view_state&);
    } changes[] = {
        {"view", [](environment_manager&, view_state& w) { w.view_matrix.m[0][1] = 0.5f; }},
        {"rotation", [](environment_manager& e, view_state&) { e.states[1].current.sky_rotation = 1.0f; }},
        {"ambient", [](environment_manager& e, view_state&) { e.states[1].current.ambient.y = 0.4f; }},
        {"grade", [](environment_manager& e, view_state&) { e.cube_factor = 0.5f; }},
        {"live state only", nullptr},
    };
    // The changes pile up and are not undone, so each row is compared with the answer just before
    // it. Comparing with the first answer would let a row pass because of an earlier change.
    uint32_t last = first;
    for (const auto& c : changes) {
        // A row without a function stands for a change of states[0]. The source does not answer
        // from that state, so the counter must hold still.
        if (c.change)
            c.change(m, view);
        else
            m.states[0].current.sky_rotation = 2.0f;
        ASSERT_TRUE(source.environment_values(&v));
        if (c.change)
            EXPECT_NE(v.change_counter, last) << c.what;
        else
            EXPECT_EQ(v.change_counter, last) << c.what;
        last = v.change_counter;
    }
}

TEST(game_texture_environment, theSkyLightBlendsInAfterTheCubeSwitchesHalfWay) {
    environment_manager m;
    environment_manager* slot = &m;
    igame_level level;
    igame_level* level_slot = &level;
    view_state view;
    game_texture_environment source(&slot, &view, &level_slot);
    // Below one half the blend stays at 1. From one half on it is 2 * weight - 1, so it drops to 0
    // exactly at 0.5, is 0.5 at 0.75 and returns to 1 at the end.
    const struct {
        float weight, blend;
    } cases[] = {{0.0f, 1.0f}, {0.49f, 1.0f}, {0.5f, 0.0f}, {0.75f, 0.5f}, {1.0f, 1.0f}};
    for (const auto& c : cases) {
        m.states[1].weight = c.weight;
        texture_environment_values v;
        ASSERT_TRUE(source.environment_values(&v));
        EXPECT_FLOAT_EQ(v.sky_blend, c.blend) << c.weight;
    }
}

TEST(game_texture_environment, theCampaignStartLevelSkipsTheSkyStream) {
    environment_manager* slot = nullptr;
    igame_level* level_slot = nullptr;
    view_state view;
    game_texture_environment source(&slot, &view, &level_slot);
    EXPECT_FALSE(source.sky_stream_skipped()) << "no level";
    // These settings belong to the whole program. They are copied before the test changes them and
    // put back at the end, so other tests see their own values.
    const std::string marker = g_core.campaign_marker;
    const uint32_t both = g_core.campaign_both;
    g_core.campaign_marker = "Ulmar";
    g_core.campaign_both = 0;
    igame_level level;
    level_slot = &level;
    // A level counts when its first folder matches the marker, whatever the case of its letters. A
    // level in another folder and one with an empty name are not skipped.
    const struct {
        const char* name;
        bool skipped;
    } cases[] = {{"Ulmar\\000", true}, {"ulmar\\000", true}, {"demo\\yard", false}, {"", false}};
    for (const auto& c : cases) {
        level.name = c.name;
        EXPECT_EQ(source.sky_stream_skipped(), c.skipped) << c.name;
    }
    // The name set next is one that was skipped above, so the different answer comes from the flag
    // alone.
    g_core.campaign_both = 1;
    level.name = "Ulmar\\000";
    EXPECT_FALSE(source.sky_stream_skipped()) << "both campaigns: no start folder";
    g_core.campaign_marker = marker;
    g_core.campaign_both = both;
}

} // namespace
