// The sky's lightning: a flash's life on the game clock, which flash lights the scene, and its
// settings file.
#include "core/archive/archive_stream.h"
#include "game/level/environment/lightning.h"
#include "game/session/color_anim.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/test_entity.h"
#include "tools/contentc/typed_data.h"
#include "urender/effects/sky_objects.h"
#include "urender/models/visual.h"
#include "urender/scene/render_shader_source.h"
#include "urender/shaders/shader_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using environment::lightning;
using environment::lightning_output;

// A bolt model 10 units tall.
ref_ptr<render_model> bolt() {
    // The box runs from y = -10 to y = 0, so the bolt hangs down from its placement and its middle
    // is 5 below.
    ref_ptr<render_model> m(new render_model);
    m->box_min = {-1.0f, -10.0f, -1.0f, 0.0f};
    m->box_max = {1.0f, 0.0f, 1.0f, 0.0f};
    return m;
}

matrix placed_at(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

TEST(lightning, theRenderersObjectGetsTheLiveFlashesAsBoltsAndLosesThemWhenTheyEnd) {
    lightning l(nullptr, nullptr);
    l.top_radius = {2.0f, 3.0f};
    l.center_opacity = 0.5f;
    // A static_part is used as a model too, so two kinds of model must both arrive as bolts.
    ref_ptr<render_model> part(new static_part);
    ASSERT_TRUE(l.flash_at(part, nullptr, placed_at(0, 100, 0), 0.5f, 1000));
    ASSERT_TRUE(l.flash_at(bolt(), nullptr, placed_at(5, 100, 0), 0.5f, 1000));
    lightning_object out;
    l.update(1250, {0, 0, 0, 1});
    l.hand_bolts(out);
    ASSERT_EQ(out.bolt_count(), 2u);
    EXPECT_FLOAT_EQ(out.top_radius.y, 3.0f);
    EXPECT_FLOAT_EQ(out.center_opacity, 0.5f);
    // The flashes began at 1000 and last 500 ms, so 1500 is the first moment they are gone.
    // Handing over again must also empty the object of the two earlier bolts.
    l.update(1500, {0, 0, 0, 1});
    l.hand_bolts(out);
    EXPECT_EQ(out.bolt_count(), 0u);
}

TEST(lightning, aHalfSecondFlashIsHalfWayAtAQuarterSecondAndGoneAtHalf) {
    lightning l(nullptr, nullptr);
    ASSERT_TRUE(l.flash_at(bolt(), nullptr, placed_at(0, 100, 0), 0.5f, 1000));
    // 0.0001 s is a tenth of a millisecond and becomes 0 ms. The flash is accepted, yet it is gone
    // at the first update, even at its own start time, so the count there is 1 and not 2.
    ASSERT_TRUE(l.flash_at(bolt(), nullptr, placed_at(0, 100, 0), 0.0001f, 1000)); // 0 ms
    // Progress is elapsed time over duration: at 1499 it is 499 / 500, the same as 998 / 1000. The
    // end itself is excluded, so 1500 has no flash.
    const struct {
        uint32_t now;
        uint32_t count;
        float progress;
    } steps[] = {{1000, 1, 0.0f}, {1250, 1, 0.5f}, {1499, 1, 998.0f / 1000.0f}, {1500, 0, 0.0f}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.now);
        l.update(s.now, {0, 0, 0, 1});
        ASSERT_EQ(l.flash_count(), s.count);
        // Starts outside the range of 0 to 1, so a progress that was never filled in can't pass
        // for a real one.
        float p = -1.0f;
        vec4f center;
        if (s.count) {
            ASSERT_TRUE(l.flash_state(0, &p, nullptr, &center));
            EXPECT_NEAR(p, s.progress, 1.0f / 4096.0f);
            // The middle of a 10-unit bolt hanging down from its placement.
            EXPECT_NEAR(center.y, 95.0f, 1e-4f);
        }
    }
}

struct sky_case {
    const char* name;
    uint32_t first_start, second_start; // both last 1000 ms
    float sum;                          // red of the summed light
    float direction_x;                  // toward the camera from the middle of the flash that lit
};

class sky_flashes : public ::testing::TestWithParam<sky_case> {};

// Two sky flashes of different colours hung at x = -100 and x = 100 (their middles 5 below), the
// camera at the origin: the one
// further in its life sets the direction; the sums take every flash that was the furthest so far.
TEST_P(sky_flashes, theFurthestAdvancedSetsTheDirection) {
    const sky_case& c = GetParam();
    color_anim red, blue;
    // A colour counts with its fourth component: red gives 1 * 0.5 = 0.5 and blue gives 0.25 * 1 =
    // 0.25 of red light. That is where the sums 0.5 and 0.75 come from.
    red.keys.push_back({0, {1.0f, 0.0f, 0.0f, 0.5f}});
    blue.keys.push_back({0, {0.25f, 0.0f, 1.0f, 1.0f}});
    lightning_output out;
    lightning l(nullptr, &out);
    // Different factors for sky and fog show that each output takes its own: the sky's red is
    // twice the sum, the fog's is the sum itself.
    l.sky_factor = 2.0f;
    l.fog_factor = 1.0f;
    ASSERT_TRUE(l.flash_at(bolt(), &red, placed_at(-100, 0, 0), 1.0f, c.first_start));
    ASSERT_TRUE(l.flash_at(bolt(), &blue, placed_at(100, 0, 0), 1.0f, c.second_start));
    // At 1500 a flash begun at 1000 is at 0.5 and one begun at 1200 at 0.3. Flashes are taken in
    // the order they were added, so a second one at 0.3 adds nothing after 0.5, while one at 0.5
    // after 0.3 adds its light too.
    l.update(1500, {0, 0, 0, 1});
    EXPECT_EQ(out.lit, 1u);
    EXPECT_NEAR(out.fog.x, c.sum, 1e-5f);
    EXPECT_NEAR(out.sky.x, 2.0f * c.sum, 1e-5f);
    // From (-100, -5) to the origin the x part of the unit direction is 100 / sqrt(100 * 100 + 5 *
    // 5) = 0.99875; from the other side it is negative.
    EXPECT_NEAR(out.direction.x, c.direction_x, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(lightning, sky_flashes,
                         ::testing::Values(
                             // The first is further: the second never beats it.
                             sky_case{"firstFurther", 1000, 1200, 0.5f, 0.9987523f},
                             // The second is further: both were the furthest in their turn.
                             sky_case{"secondFurther", 1200, 1000, 0.75f, -0.9987523f}),
                         [](const ::testing::TestParamInfo<sky_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(lightning, flashesBoundToEntitiesNeverLightTheSceneAndFollowTheirEntity) {
    server_entity_manager manager;
    entity_manager* saved = g_entity_manager;
    // Weak references to the two entities are resolved through the global manager, so this one
    // takes its place for the test.
    g_entity_manager = &manager;
    test_entity* from = game_new<test_entity>(alignof(test_entity));
    from->world = placed_at(5, 50, 0);
    ASSERT_TRUE(manager.register_entity(from, 0xFFFF));
    test_entity* to = game_new<test_entity>(alignof(test_entity));
    to->world = placed_at(5, 30, 0);
    ASSERT_TRUE(manager.register_entity(to, 0xFFFF));
    weak_ref a, b;
    a.set_object(from);
    b.set_object(to);
    lightning_output out;
    // Set beforehand, so the 0 expected later proves that the update clears it when no flash
    // lights the scene.
    out.lit = 1;
    lightning l(nullptr, &out);
    ASSERT_TRUE(l.flash_between(bolt(), nullptr, 1.0f, 7.0f, a, b, 0));
    // With no second entity the length of 7 decides how far the bolt reaches, so its middle is 3.5
    // from the first entity. The flash above has both ends and ignores the 7: its middle is
    // halfway between y = 50 and y = 30.
    ASSERT_TRUE(l.flash_between(bolt(), nullptr, 1.0f, 7.0f, a, weak_ref(), 0));
    l.update(100, {0, 0, 0, 1});
    EXPECT_EQ(out.lit, 0u);
    vec4f center;
    ASSERT_TRUE(l.flash_state(0, nullptr, nullptr, &center));
    // Stretched from one entity to the other: its middle lies between them.
    EXPECT_NEAR(center.x, 5.0f, 1e-3f);
    EXPECT_NEAR(center.y, 40.0f, 1e-3f);
    ASSERT_TRUE(l.flash_state(1, nullptr, nullptr, &center));
    EXPECT_NEAR(
        std::sqrt((center.x - 5) * (center.x - 5) + (center.y - 50) * (center.y - 50) + center.z * center.z),
        3.5f, 1e-3f)
        << "a random direction, half its length from the entity";
    // The entities are destroyed while their manager is still the global one; the earlier manager
    // comes back after that.
    manager.destroy_all();
    g_entity_manager = saved;
}

struct recording_shaders : render_shader_source {
    // Returns a real object for each request, so the shader references can be checked for being
    // set as well as for what was asked.
    ref_ptr<ref_counted> make_shader(const char* shader, const char* texture, const char*) override {
        asks.push_back(std::string(shader) + "|" + texture);
        return ref_ptr<ref_counted>(new ref_object);
    }
    std::vector<std::string> asks;
};

TEST(lightning, theSettingsFileGivesTheGlowsAndFactorsAndItsFourShaders) {
    std::vector<content::typed_data_file> files;
    content::error err;
    ASSERT_TRUE(
        content::compile_typed_data("data \"scripts\\\\environment_lightning.bin\" {\nlightning : section {\n"
                                    "top_texture : texture, str_shared = \"fx\\\\bolt_top\"\ntop_radius : "
                                    "vec2f = 4 8\ntop_opacity : fp32 = 0.5\n"
                                    "center_texture : texture, str_shared = \"\"\ncenter_radius : vec2f = 2 "
                                    "2\ncenter_opacity : fp32 = 1\n"
                                    "fog_factor : fp32 = 0.1\nsky_factor : fp32 = 0.2\nsun_factor : fp32 = "
                                    "0.3\nhemi_factor : fp32 = 0.4\n}\n}\n",
                                    "fixture", true, files, err))
        << err.text();
    // The archive reads from the compiled bytes in `files`, which is declared before it and so
    // outlives it.
    ref_ptr<archive_stream> a =
        archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
    recording_shaders shaders;
    lightning l(&shaders, nullptr);
    ASSERT_TRUE(a && l.load(*a));
    EXPECT_STREQ(l.top_texture.c_str(), "fx\\bolt_top");
    EXPECT_FLOAT_EQ(l.top_radius.y, 8.0f);
    EXPECT_FLOAT_EQ(l.hemi_factor, 0.4f);
    EXPECT_FLOAT_EQ(l.sun_factor, 0.3f);
    // The order is part of the check: both fading shaders come first, then both plain ones, with
    // the top glow before the center one in each pair.
    EXPECT_EQ(shaders.asks,
              (std::vector<std::string>{"effects\\flare_fade|fx\\bolt_top", "effects\\flare_fade|",
                                        "effects\\flare|fx\\bolt_top", "effects\\flare|"}));
    EXPECT_TRUE(l.top_flare && l.center_flare_fade);
}

} // namespace
