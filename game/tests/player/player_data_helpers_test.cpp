// The shotgun family by class id and the random point in a box.
#include "game/player/player_data_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/crc/crc32.h"
#include "core/math/engine_random.h"

namespace {

// Codes 1 to 10 are pinned one by one. The zero rows cover a rifle, an unlisted DUPLET variant,
// the player and a lower case spelling, so letter case counts in an id.
TEST(shotgun_code, namesEachShotgunClassInOrderAndNothingElse) {
    const struct {
        const char* clsid;
        uint32_t code;
    } cases[] = {
        {"WEAPON_DUPLET", 1},    {"WEAPON_DUPLET_2B", 2}, {"WEAPON_DUPLET_3B", 3},
        {"WEAPON_DUPLET_4B", 4}, {"WEAPON_ABZAC", 5},     {"WEAPON_UBOYNICHEG", 6},
        {"WEAPON_ASHOT", 7},     {"WEAPON_SAIGA", 8},     {"WEAPON_NOOB_SHOTGUN", 9},
        {"WEAPON_BIGUN", 10},    {"WEAPON_AK_74", 0},     {"WEAPON_DUPLET_5B", 0},
        {"weapon_duplet", 0},    {"PLAYER", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shotgun_code(make_clsid(c.clsid)), c.code) << c.clsid;
    EXPECT_EQ(shotgun_code(0), 0u);
}

TEST(random_box_offset, drawsZThenYThenXOnTheCallersSequenceWithinTheBox) {
    const vec4f extent{1.0f, 2.0f, 4.0f, 0.5f};
    // Both seeds start equal: the function advances one and the test advances the other, so their
    // equality at the end proves the number of draws.
    uint32_t seed = 12345, expected = 12345;
    const uint32_t shared_before = engine_random_state();
    for (int i = 0; i < 50; ++i) {
        const vec4f p = random_box_offset(extent, seed);
        // The draws must be taken z first, or each axis would be compared with another's number. A
        // ratio of 0.75 on z gives 0.75 * 8 - 4 = 2.
        const float rz = float(engine_random_step(expected)) / 32767.0f;
        const float ry = float(engine_random_step(expected)) / 32767.0f;
        const float rx = float(engine_random_step(expected)) / 32767.0f;
        EXPECT_FLOAT_EQ(p.z, rz * 8.0f - 4.0f);
        EXPECT_FLOAT_EQ(p.y, ry * 4.0f - 2.0f);
        EXPECT_FLOAT_EQ(p.x, rx * 2.0f - 1.0f);
        // The w component is copied from the extent and uses up no draw.
        EXPECT_EQ(p.w, 0.5f);
        EXPECT_LE(std::fabs(p.x), 1.0f);
        EXPECT_LE(std::fabs(p.y), 2.0f);
        EXPECT_LE(std::fabs(p.z), 4.0f);
    }
    EXPECT_EQ(seed, expected) << "three steps a point";
    EXPECT_EQ(engine_random_state(), shared_before) << "the shared sequence is left alone";
}

} // namespace
