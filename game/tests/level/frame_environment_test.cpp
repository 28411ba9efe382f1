// The renderer's frame environment as the game answers it: the snapshot state's fog, sky, clouds,
// fog distances, sun and ambient factor, neutral values before the environments exist; and the
// game's part of the frame's merge: the snapshot's ambient colour and the camera entity's pulse.
#include "game/level/environment_records.h"
#include "game/level/frame_environment.h"
#include "game/tests/test_entity.h"
#include "physics/world/spatial_db.h"

#include <gtest/gtest.h>

namespace {

TEST(game_frame_environment, readsTheRenderersSnapshotNotTheLiveState) {
    environment_manager* slot = nullptr;
    game_frame_environment source(&slot);
    frame_environment_values v;
    vec3f sun{9, 9, 9};
    EXPECT_TRUE(source.frame_environment(v, sun)) << "the game object exists: neutral values";
    EXPECT_EQ(v.fog_color.x, 0.0f);
    EXPECT_EQ(sun.x, 9.0f);

    environment_manager m;
    slot = &m;
    m.states[0].current.fog_color = {1, 1, 1, 1}; // live: not what the renderer reads
    environment_state& s = m.states[1];
    s.current.fog_color = {0.1f, 0.2f, 0.3f, 1};
    s.current.sky_color = {0.4f, 0.5f, 0.6f, 2.0f};
    s.current.clouds_color = {0, 0, 1, 0.5f};
    s.current.fog_height = 3.0f;
    s.current.ambient = {0.2f, 0.2f, 0.2f, 0.75f};
    s.fog_start = 10.0f;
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

TEST(game_combine_inputs, ambientFromTheSnapshotAndThePulseOfAnEntityOnly) {
    environment_manager* slot = nullptr;
    game_combine_inputs source(&slot);
    EXPECT_EQ(source.ambient_colour().y, 0.0f) << "no environments yet: black";
    environment_manager m;
    slot = &m;
    m.states[0].current.ambient = {1, 1, 1, 1}; // live: not what the renderer reads
    m.states[1].current.ambient = {0.1f, 0.2f, 0.3f, 4.0f};
    const vec3f a = source.ambient_colour();
    EXPECT_FLOAT_EQ(a.x, 0.1f);
    EXPECT_FLOAT_EQ(a.y, 0.2f);
    EXPECT_FLOAT_EQ(a.z, 0.3f);

    struct glowing : test_entity {
        glowing() { add_ref(); }
        vec3f pulse_colour() const override { return {0.5f, 0.25f, 1.0f}; }
    } e;
    e.pulse_rate = 0.2f;
    combine_camera_entity out;
    ASSERT_TRUE(source.camera_values(e, out));
    EXPECT_FLOAT_EQ(out.pulse_rate, 0.2f);
    EXPECT_FLOAT_EQ(out.colour.x, 0.5f);
    EXPECT_FLOAT_EQ(out.colour.z, 1.0f);

    struct bare_proxy : spatial_proxy {
    } not_entity;
    combine_camera_entity untouched;
    untouched.pulse_rate = 7.0f;
    EXPECT_FALSE(source.camera_values(not_entity, untouched)) << "static collision and the like";
    EXPECT_EQ(untouched.pulse_rate, 7.0f);
}

} // namespace
