/*
 * Checks how a viewer lamp's record becomes shader constants, when its picture is put on a shared
 * alias texture, and how portals turn into fading triangles. The constants tests start from one
 * base record and override a few fields a case. The picture tests run a binding against a small
 * texture table that counts lookups, so a repeated bind can be seen to ask for nothing. The portal
 * tests follow the order a caller needs: sort the entries, count the vertices, then fill a buffer
 * of that size.
 */
#include "urender/lighting/post_lighting.h"

#include "core/math/matrix.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/scene/render_context.h"
#include "urender/scene/sectors.h"
#include "urender/textures/texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

// The offset sits in the last row, as row vectors need. Products of such matrices just add their
// offsets, which keeps the expected values below easy to work out.
matrix translation(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// The numbers are picked to give plain results: importance 0.5 times 2.0 is 1, so the colour comes
// through unscaled, and range 5 times 0.8 gives a reach of 4.
player_light_inputs lamp() {
    player_light_inputs in;
    in.flags = uint32_t(light_flag_enabled) | light_omni_normal;
    in.position = {1.0f, 2.0f, 3.0f};
    in.range = 5.0f;
    in.colour = {0.6f, 0.3f, 0.3f, 0.5f};
    in.importance = 0.5f;
    in.lshadowed = 2.0f;
    in.latt_factor = 0.8f;
    in.specular = 0.9f;
    in.quality = 2;
    in.view = translation(-1.0f, 0.0f, 4.0f);
    in.shadow = translation(0.0f, 7.0f, 0.0f);
    return in;
}

} // namespace

TEST(player_light, theViewerLampsConstantsFollowItsRecordAndTheSettings) {
    const struct {
        const char* what;
        uint32_t flags;
        float desaturate;
        uint32_t quality;
        vec4f colour;
    } cases[] = {
        // colour x importance x r_lshadowed; specular (r + g + b) x r_specular / 3 below quality 3.
        {"lit", light_flag_enabled, 0.0f, 2, {0.6f, 0.3f, 0.3f, 1.2f * 0.9f / 3.0f}},
        {"top quality: the specular is r_specular", light_flag_enabled, 0.0f, 3, {0.6f, 0.3f, 0.3f, 0.9f}},
        {"specular times the colour's alpha",
         light_flag_enabled | light_flag_specular_alpha,
         0.0f,
         3,
         {0.6f, 0.3f, 0.3f, 0.9f * 0.5f}},
        {"greyed",
         light_flag_enabled,
         1.0f,
         3,
         {0.3f * 0.6f + 0.48f * 0.3f + 0.22f * 0.3f, 0.3f * 0.6f + 0.48f * 0.3f + 0.22f * 0.3f,
          0.3f * 0.6f + 0.48f * 0.3f + 0.22f * 0.3f, 0.9f}},
        {"switched off: no colour", 0, 0.0f, 3, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    // Each case starts from a new base record, so an override cannot leak into the next one. The
    // switched-off case still has to succeed and write its position; only its colour and specular
    // become zero.
    for (const auto& k : cases) {
        player_light_inputs in = lamp();
        in.flags = k.flags | uint32_t(light_omni_normal);
        in.desaturate = k.desaturate;
        in.quality = k.quality;
        player_light_values v;
        // An assertion rather than an expectation, because the checks after it read values that
        // are only meaningful when the call has succeeded.
        ASSERT_TRUE(player_light_constants(in, v)) << k.what;
        EXPECT_NEAR(v.colour.x, k.colour.x, 1e-5f) << k.what;
        EXPECT_NEAR(v.colour.y, k.colour.y, 1e-5f) << k.what;
        EXPECT_NEAR(v.colour.z, k.colour.z, 1e-5f) << k.what;
        EXPECT_NEAR(v.colour.w, k.colour.w, 1e-5f) << k.what;
        // Place and reach in the camera's view, and the shadow from view space, written on or off.
        EXPECT_FLOAT_EQ(v.position.x, 0.0f) << k.what;
        // The view adds (-1, 0, 4) to the lamp's (1, 2, 3), giving (0, 2, 7).
        EXPECT_FLOAT_EQ(v.position.y, 2.0f) << k.what;
        EXPECT_FLOAT_EQ(v.position.z, 7.0f) << k.what;
        // The fourth component is one over the squared reach: 5 * 0.8 = 4, and 1 / 16.
        EXPECT_FLOAT_EQ(v.position.w, 1.0f / 16.0f) << k.what;
        // The shadow matrix starts from view space, so the view is undone first: (1, 0, -4) plus
        // the shadow's own (0, 7, 0) gives (1, 7, -4).
        EXPECT_FLOAT_EQ(v.shadow.m[3][0], 1.0f) << k.what;
        EXPECT_FLOAT_EQ(v.shadow.m[3][1], 7.0f) << k.what;
        EXPECT_FLOAT_EQ(v.shadow.m[3][2], -4.0f) << k.what;
    }
}

// The reach is squared and inverted, so zero would divide by zero. A range that is NaN or infinite
// has to be refused as well, not just one that compares equal to zero.
TEST(player_light, aLampWithNoReachWritesNothing) {
    const struct {
        const char* what;
        float range, latt;
    } cases[] = {{"zero range", 0.0f, 0.96f},
                 {"zero attenuation factor", 5.0f, 0.0f},
                 {"range not a number", __builtin_nanf(""), 0.96f},
                 {"infinite range", __builtin_inff(), 0.96f}};
    for (const auto& k : cases) {
        player_light_inputs in = lamp();
        in.range = k.range;
        in.latt_factor = k.latt;
        player_light_values v;
        // Nines mark the output beforehand, so a refused lamp that still wrote its inverse reach
        // would show up.
        v.position = {9.0f, 9.0f, 9.0f, 9.0f};
        EXPECT_FALSE(player_light_constants(in, v)) << k.what;
        EXPECT_EQ(v.position.w, 9.0f) << k.what;
    }
}

namespace {

// Holds its own references to the alias and the pictures, so the raw pointers it hands out stay
// valid while the table lives. `asked` counts every lookup, including those that find nothing.
struct texture_table final : player_light_textures {
    ref_ptr<texture> alias = ref_ptr<texture>(new texture);
    std::map<std::string, ref_ptr<texture>> pictures;
    uint32_t asked = 0;
    texture* player_light_alias() override { return alias.get(); }
    texture* projected(const char* name) override {
        ++asked;
        auto it = pictures.find(name);
        return it == pictures.end() ? nullptr : it->second.get();
    }
};

// The caller owns the one reference taken here and has to release it.
light_instance* lamp_with(const char* picture) {
    light_instance* l = light_instance::create();
    l->add_ref();
    l->params.texture = str_shared(picture);
    return l;
}

} // namespace

TEST(player_light, thePlayersLampPictureIsSetOnceAndKeptWithoutALampOrAPicture) {
    texture_table t;
    t.pictures["fx\\lamp_pattern"] = ref_ptr<texture>(new texture);
    t.pictures["fx\\torch"] = ref_ptr<texture>(new texture);
    light_instance* a = lamp_with("fx\\lamp_pattern");
    light_instance* b = lamp_with("");
    light_instance* c = lamp_with("fx\\torch");
    {
        // The binding lives in this inner block so that its destructor has run before the
        // reference count is checked after it.
        player_light_texture binding;
        EXPECT_TRUE(binding.bind(*a, t));
        EXPECT_EQ(t.alias->frame(0), t.pictures["fx\\lamp_pattern"].get());
        // The same lamp on the next frames: nothing asked, nothing set.
        EXPECT_FALSE(binding.bind(*a, t));
        EXPECT_FALSE(binding.bind(*a, t));
        EXPECT_EQ(binding.binds(), 1u);
        EXPECT_EQ(t.asked, 1u);
        // A lamp without a picture becomes the last one and leaves the picture shown.
        EXPECT_FALSE(binding.bind(*b, t));
        EXPECT_EQ(binding.last(), b);
        EXPECT_EQ(t.alias->frame(0), t.pictures["fx\\lamp_pattern"].get());
        EXPECT_TRUE(binding.bind(*c, t));
        EXPECT_EQ(t.alias->frame(0), t.pictures["fx\\torch"].get());
        // The last lamp is held: the game letting go of it leaves it alive until another comes.
        EXPECT_EQ(c->refs.load(), 2);
        // Only the test's own reference is left on the first lamp, so the binding holds just the
        // latest lamp and not each one it has seen.
        EXPECT_EQ(a->refs.load(), 1);
        // The first lamp again after another is set again; a picture the manager does not have is
        // not set.
        EXPECT_TRUE(binding.bind(*a, t));
        // The second lamp's picture name changes while the first is the last one bound, so the
        // next call sees a different lamp and does look the name up.
        c->params.texture = str_shared("fx\\missing");
        EXPECT_FALSE(binding.bind(*c, t));
        EXPECT_EQ(t.alias->frame(0), t.pictures["fx\\lamp_pattern"].get());
        // The three are the first lamp, the third, and the first again. The lamp without a picture
        // and the one with a missing picture are not counted.
        EXPECT_EQ(binding.binds(), 3u);
    }
    EXPECT_EQ(c->refs.load(), 1) << "the binding's reference goes with it";
    for (light_instance* l : {a, b, c})
        l->release();
}

namespace {

// Places the corners evenly on a unit circle at depth z. Two corners are accepted too, which gives
// the portal without area that the fan test needs.
portal square_portal(float z, uint16_t corners) {
    portal p;
    for (uint16_t i = 0; i < corners; ++i) {
        const float a = 6.2831853f * float(i) / float(corners);
        p.vertices[i] = {std::cos(a), std::sin(a), z, 1.0f};
    }
    p.vertex_count = corners;
    return p;
}

} // namespace

TEST(portal_fade, alphaGoesFromOpaqueAtTheEndToClearAtTheStart) {
    const float s = 0.004f, e = 0.002f;
    const vec3f ambient{0.3f, 0.6f, 1.5f};
    const struct {
        const char* what;
        float d;
        uint32_t alpha;
    } cases[] = {{"at the end", e, 255},
                 {"at the start", s, 0},
                 {"half way", 0.003f, 127},
                 {"past the end", 0.0f, 255},
                 {"before the start", 0.01f, 0}};
    // Alpha is the distance left to the start over the whole span, clamped: at 0.003 that is
    // (0.004 - 0.003) / 0.002, half of 255, and it comes out as 127. The colour part has to stay
    // the same at every distance.
    for (const auto& k : cases) {
        const uint32_t c = portal_fade_colour(ambient, k.d, s, e);
        EXPECT_EQ(c >> 24, k.alpha) << k.what;
        // The ambient colour over 3: 0.1, 0.2 and 0.5 of 255, rounded.
        EXPECT_EQ(c & 0xFFFFFFu, (26u << 16) | (51u << 8) | 128u) << k.what;
    }
    // A third of 4.0 is above 1 and clamps to 255 in red, while -1.0 clamps to 0 instead of
    // wrapping into the neighbouring bits.
    EXPECT_EQ(portal_fade_colour({4.0f, -1.0f, 0.0f}, e, s, e) & 0xFFFFFFu, 255u << 16) << "clamped channels";
}

TEST(portal_fade, portalsAreSortedLargestFadeFirstAndEachIsAFan) {
    std::vector<portal_query_entry> entries = {{0, 100}, {1, 9000}, {2, 50}, {1, 9000}, {3, 60000},
                                               {7, 5},   {0, 700},  {2, 8},  {1, 65535}};
    // The input repeats portals and even a whole entry, and the check accepts equal neighbours, so
    // no order among ties is promised.
    portal_fade_sort(entries.data(), uint32_t(entries.size()));
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_GE(entries[i - 1].factor, entries[i].factor) << i;

    // Portals: a square, a hexagon, a triangle, one of two corners (none drawn); 7 is no portal.
    const portal portals[] = {square_portal(1.0f, 4), square_portal(2.0f, 6), square_portal(3.0f, 3),
                              square_portal(4.0f, 2)};
    const portal_query_entry drawn[] = {{1, 40000}, {0, 30000}, {3, 20000}, {7, 10000}, {2, 0}};
    // A fan of n corners has n - 2 triangles: 12 vertices for the hexagon, 6 for the square and 3
    // for the triangle, 21 in all. The two-cornered portal and index 7, past the four portals, add
    // nothing.
    const uint32_t want = 3 * (6 - 2) + 3 * (4 - 2) + 3 * (3 - 2);
    EXPECT_EQ(portal_fade_vertex_count(drawn, 5, portals, 4), want);
    std::vector<portal_fade_vertex> out(want);
    ASSERT_EQ(portal_fade_triangles(drawn, 5, portals, 4, {0.3f, 0.3f, 0.3f}, 1.0f, 0.0f, out.data(), want),
              want);
    // The hexagon first: fans from its first corner, all of its colour.
    for (uint32_t t = 0; t < 4; ++t) {
        EXPECT_EQ(out[3 * t].x, portals[1].vertices[0].x);
        EXPECT_EQ(out[3 * t + 1].x, portals[1].vertices[t + 1].x);
        EXPECT_EQ(out[3 * t + 2].y, portals[1].vertices[t + 2].y);
        EXPECT_EQ(out[3 * t].z, 2.0f);
        // The 16-bit factor is turned back into a distance by dividing by 65535, so 40000 is about
        // 0.61 and the alpha is about 99.
        EXPECT_EQ(out[3 * t].colour, portal_fade_colour({0.3f, 0.3f, 0.3f}, 40000.0f / 65535.0f, 1.0f, 0.0f));
    }
    // Vertex 12 is the first one after the hexagon's four triangles, so the square has to begin
    // there, at its depth of 1.
    EXPECT_EQ(out[12].z, 1.0f);
    EXPECT_EQ(out[want - 1].z, 3.0f);
    EXPECT_EQ(out[want - 1].colour >> 24, 255u) << "fade distance 0 at an end of 0";
    // Room for less than all: whole triangles only.
    EXPECT_EQ(portal_fade_triangles(drawn, 5, portals, 4, {0.3f, 0.3f, 0.3f}, 1.0f, 0.0f, out.data(), 14),
              12u);
    // With no portals every entry's index is out of range, so the null array must not be read.
    EXPECT_EQ(portal_fade_vertex_count(drawn, 5, nullptr, 0), 0u);
}
