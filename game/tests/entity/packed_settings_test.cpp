// Packed entity settings: each field's clamp and rounding, and that a setter keeps the other bits.
#include "game/entity/packed_settings.h"

#include <gtest/gtest.h>

#include "game/entity/vs_ref_list.h"

namespace {

// Each setter clamps to its range and scales to the full width of its field. Speed maps 0..500 to
// 20 bits above bit 7, so 1.0 gives 1048575 / 500 = 2097.15, stored as 2097. Blend and radius both
// map 0..10, to 7 and 8 bits, and round to nearest: blend 5 is 63.5 and stores 64, radius 9.999 is
// 254.97 and stores 255.
TEST(packed_settings, speedBlendAndRadiusQuantiseToTheirSteps) {
    const struct {
        float speed;
        uint32_t stored;
    } speeds[] = {{500, 1048575}, {600, 1048575}, {-3, 0}, {1.0f, 2097}, {0, 0}};
    for (const auto& c : speeds) {
        anim_play_settings a;
        a.set_speed(c.speed);
        EXPECT_EQ((a.packed >> 7) & 0xFFFFFu, c.stored) << c.speed;
    }
    anim_play_settings one;
    one.set_speed(1.0f);
    // Reading back gives 2097 * 500 / 1048575 = 0.99993, so a speed set to 1 comes back slightly
    // lower.
    EXPECT_NEAR(one.speed(), 0.99993f, 1e-5f);

    const struct {
        float blend;
        uint32_t stored;
    } blends[] = {{10, 127}, {11, 127}, {-1, 0}, {5, 64}};
    for (const auto& c : blends) {
        anim_play_settings a;
        a.set_blend(c.blend);
        EXPECT_EQ(a.packed & 0x7Fu, c.stored) << c.blend;
    }

    const struct {
        float radius;
        uint8_t stored;
    } radii[] = {{10, 255}, {5, 128}, {-2, 0}, {9.999f, 255}};
    for (const auto& c : radii) {
        cover_point p;
        p.set_radius(c.radius);
        EXPECT_EQ(p.radius, c.stored) << c.radius;
    }
    // Every stored byte survives a read back through the setter.
    for (uint32_t b = 0; b < 256; ++b) {
        cover_point p;
        // The value that byte b stands for. Rounding brings it back to b even when the float
        // product falls just under a whole step, where truncation would yield b - 1.
        p.set_radius(float(b) * 10.0f / 255.0f);
        EXPECT_EQ(p.radius, b);
    }
}

TEST(packed_settings, aSetterKeepsTheOtherBitsOfItsWord) {
    anim_play_settings a;
    // Fills the five bits above the speed field and puts a mixed pattern in the blend field below
    // it, so a setter that writes outside its own mask is noticed.
    a.packed = 0xF8000000u | 0x55u;
    a.set_speed(250.0f);
    EXPECT_EQ(a.packed & 0xF800007Fu, 0xF8000055u);
    const uint32_t speed_bits = a.packed & (0xFFFFFu << 7);
    a.set_blend(10.0f);
    EXPECT_EQ(a.packed & (0xFFFFFu << 7), speed_bits);
    EXPECT_EQ(a.packed & 0x7Fu, 127u);
    EXPECT_EQ(a.packed & 0xF8000000u, 0xF8000000u);
    a.name = str_shared("walk");
    a.options = 0xFFFF;
    // A reset clears the packed word and the options and puts the bone part back to "default", but
    // the name stays as set.
    a.reset();
    EXPECT_STREQ(a.name.c_str(), "walk");
    EXPECT_STREQ(a.bone_part.c_str(), "default");
    EXPECT_EQ(a.packed, 0u);
    EXPECT_EQ(a.options, 0u);
}

// The identity flag wins over the translation flag. With neither set the source is taken whole;
// with translation alone only row 3 is copied, and the rotation becomes identity.
TEST(packed_settings, effectTransformTakesIdentityPositionOrTheWhole) {
    matrix src = matrix::identity();
    // Rotated 90 degrees about z, at (3, 4, 5).
    src[0][0] = 0;
    src[0][1] = 1;
    src[1][0] = -1;
    src[1][1] = 0;
    src[3][0] = 3;
    src[3][1] = 4;
    src[3][2] = 5;
    matrix placed = matrix::identity();
    placed[3][0] = 3;
    placed[3][1] = 4;
    placed[3][2] = 5;
    const struct {
        int32_t identity, translation;
        const matrix* want;
    } cases[] = {{1, 1, &matrix::identity()}, {1, 0, &matrix::identity()}, {0, 1, &placed}, {0, 0, &src}};
    for (const auto& c : cases) {
        matrix out;
        effect_transform(out, c.identity, c.translation, src);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(out[r][k], (*c.want)[r][k]) << c.identity << c.translation << " " << r << k;
    }
}

// An axis maps -1024..1024 to 0..2097150. The top is even, so zero falls exactly on 1048575 and
// reads back as exactly 0; a step is about 0.001. Values outside the range stick to the nearer
// end.
TEST(packed_settings, positionsPackTwentyOneBitsAnAxisAndClampOutsideTheRange) {
    const struct {
        float v;
        uint32_t n;
        float back;
    } cases[] = {
        {0, 1048575, 0}, {1024, 2097150, 1024}, {-1024, 0, -1024}, {5000, 2097150, 1024}, {-5000, 0, -1024}};
    for (const auto& c : cases) {
        EXPECT_EQ(pack_position_axis(c.v), c.n) << c.v;
        EXPECT_EQ(unpack_position_axis(c.n), c.back) << c.v;
    }
    // Three axes of 21 bits use 63 bits. Bit 63 belongs to the caller, and pack_position carries
    // it over from the word it is given.
    const uint64_t top = uint64_t(1) << 63;
    const uint64_t w = pack_position(top, {1, -2, 3});
    EXPECT_EQ(w & top, top);
    const vec3f p = unpack_position(w);
    EXPECT_NEAR(p.x, 1.0f, 0.001f);
    EXPECT_NEAR(p.y, -2.0f, 0.001f);
    EXPECT_NEAR(p.z, 3.0f, 0.001f);
    EXPECT_EQ(pack_position(0, {0, 0, 0}) >> 63, 0u);
}

TEST(packed_settings, newScriptListsHoldEightEachInline) {
    vs_attachment_lists* l = vs_attachment_lists::create();
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->empty());
    EXPECT_EQ(l->attached.capacity(), 8u);
    EXPECT_EQ(l->detached.capacity(), 8u);
    const vs_ref_entry* inline_room = l->attached.begin();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(l->attached.push_back(vs_ref_entry{}));
    // The storage address is unchanged after eight pushes, so the entries still sit in the room
    // the list began with.
    EXPECT_EQ(l->attached.begin(), inline_room);
    delete l;
}

} // namespace
