// The weapon description's own block: the attachment mounts by flag, the attachment kinds' mask
// bits, the camera tracks it readies and a block written and read back.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "game/weapons/weapon_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The track callback is a plain function pointer with no context, so its list is reached through
// this global. Null means nobody is recording. Tests point it at a local vector and clear it again
// before that vector goes.
std::vector<std::string>* g_desc_tracks = nullptr;
void desc_ready_track(const char* name) {
    if (g_desc_tracks) g_desc_tracks->push_back(name);
}

// The description is taken by plain reference because io_weapon_desc is one function for both
// directions and the stream decides which. With keyed false the block is written in the archive's
// other layout, so a test can cover both.
storage_ref desc_written(weapon_desc_params& d, bool keyed) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), keyed ? archive_stream::flag_keyed : 0);
    EXPECT_TRUE(io_weapon_desc(*w, d));
    w->finish();
    return st;
}

// The cut is a number of bytes dropped from the end, and 0 reads the whole block. It has to be
// smaller than the block, since the subtraction is unsigned. The number of idle variations comes
// from the caller, not from the block.
bool desc_read_into(weapon_desc_params& d, const storage_ref& st, uint32_t variations = 0, size_t cut = 0) {
    ref_ptr<archive_stream> r =
        archive_reader_create({}, st->bytes(), cut ? st->content_length() - cut : st->content_length());
    return io_weapon_desc(*r, d, &desc_ready_track, variations);
}

TEST(weapon_desc_block, eachMountFlagSetsItsOwnBitAndNoneLeavesBothBytesClear) {
    const struct {
        uint8_t byte0, byte1;
    } cases[] = {{0x00, 0x00}, {0x40, 0x00}, {0x80, 0x00}, {0xDF, 0x3F}, {0x00, 0x01}, {0x01, 0x20}};
    for (const auto& c : cases) {
        weapon_desc_params d;
        d.attachment[0] = c.byte0;
        d.attachment[1] = c.byte1;
        weapon_desc_params back;
        // Bits left from before never survive a read.
        back.attachment[0] = back.attachment[1] = 0xFF;
        ASSERT_TRUE(desc_read_into(back, desc_written(d, true)));
        EXPECT_EQ(back.attachment[0], c.byte0);
        EXPECT_EQ(back.attachment[1], c.byte1);
    }
    // The first byte's bit 5 has no flag.
    weapon_desc_params unused;
    // A bit without a flag has nothing to be written as, so 0x20 goes in and 0 comes back. This is
    // also why the widest row above uses 0xDF for the first byte, which is 0xFF without 0x20.
    unused.attachment[0] = 0x20;
    weapon_desc_params back;
    ASSERT_TRUE(desc_read_into(back, desc_written(unused, false)));
    EXPECT_EQ(back.attachment[0], 0);
}

// The kind's index is not its bit number: 2 gives bit 8 and 4 gives bit 6, so callers must go
// through attachment_bit. The table covers indexes 0 to 34; from 35 on the answer is an empty
// mask.
TEST(weapon_desc_block, attachmentKindsMapToTheirMaskBitsAndNoneBeyondTheTable) {
    const struct {
        uint16_t index;
        uint64_t mask;
    } cases[] = {{0, 1ull << 0},   {2, 1ull << 8},   {4, 1ull << 6}, {9, 1ull << 10}, {25, 1ull << 14},
                 {26, 1ull << 28}, {34, 1ull << 36}, {35, 0},        {0xFFFF, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(attachment_bit(c.index), c.mask) << c.index;
    // Gathers the bits of all 35 kinds, so the check that bits 7 and 9 stay free holds for the
    // whole table and not just for the rows listed above.
    uint64_t all = 0;
    for (uint16_t i = 0; i < 35; ++i)
        all |= attachment_bit(i);
    EXPECT_EQ(all & ((1ull << 7) | (1ull << 9)), 0u) << "bits 7 and 9 are never given";
}

TEST(weapon_desc_block, aBlockReadsBackEqualAndReadiesEachIdleVariationsTrackAndTheTradeView) {
    weapon_desc_params d;
    d.attachment[0] = 0x41;
    d.attach_bones[7] = str_shared("laser_bone");
    d.hud.fire_bone_name = str_shared("wpn_fire");
    d.hud.hud_bone_names[11] = str_shared("hud_kalimator");
    d.scope.holder_fov_modifier = 0.75f;
    d.scope.scope_texture = str_shared("ui\\scope");
    d.anim_aim_in = str_shared("anim_aim_in");
    d.snd_ignore_ai_type = 7;
    d.weapon_replace_interval = 500;
    d.seq_idle = str_shared("anim_idle");
    d.motions[weapon_desc_params::m_draw] = str_shared("anim_draw");
    d.motions[weapon_desc_params::m_idle_aim] = str_shared("anim_aim");
    d.delay_friend_on = 300;
    d.delay_friend_off = 200;
    d.item_priority = 9;
    d.anim_idle_long_prefix = str_shared("idle_long");
    d.time_before_long_idle = 20.0f;
    d.events[4] = str_shared("special_on");
    d.can_lh_fire = true;
    d.shell_snd_delay = 300;
    d.trade_offset.m[2][3] = 1.5f;
    d.trade_camera_track = str_shared("trade\\rifle");
    // The list of readied tracks is made anew for each layout, because the expected order is
    // compared whole: three variations give the prefix with 0, 1 and 2 under "weapons", and the
    // trade view comes last.
    for (bool keyed : {false, true}) {
        std::vector<std::string> readied;
        g_desc_tracks = &readied;
        weapon_desc_params b;
        ASSERT_TRUE(desc_read_into(b, desc_written(d, keyed), 3)) << keyed;
        // Cleared before the checks, as the vector it points at lives only for this pass.
        g_desc_tracks = nullptr;
        EXPECT_EQ(readied, (std::vector<std::string>{"weapons\\idle_long0", "weapons\\idle_long1",
                                                     "weapons\\idle_long2", "trade\\rifle"}));
        EXPECT_EQ(b.attachment[0], 0x41);
        EXPECT_STREQ(b.attach_bones[7].c_str(), "laser_bone");
        // The first-person model's points, with the mounts' flags as its own.
        EXPECT_STREQ(b.hud.fire_bone_name.c_str(), "wpn_fire");
        EXPECT_TRUE(b.hud.shell_bone_name.empty());
        EXPECT_STREQ(b.hud.hud_bone_names[11].c_str(), "hud_kalimator");
        // The test sets the flags on the description alone, so finding 0x41 here shows that
        // reading copies the mounts into the first-person block.
        EXPECT_EQ(b.hud.attachment[0], 0x41);
        EXPECT_FLOAT_EQ(b.scope.holder_fov_modifier, 0.75f);
        EXPECT_STREQ(b.scope.scope_texture.c_str(), "ui\\scope");
        EXPECT_EQ(b.snd_ignore_ai_type, 7u);
        EXPECT_EQ(b.weapon_replace_interval, 500u);
        EXPECT_EQ(b.delay_friend_on, 300u);
        EXPECT_EQ(b.delay_friend_off, 200u);
        EXPECT_EQ(b.item_priority, 9);
        EXPECT_FLOAT_EQ(b.time_before_long_idle, 20.0f);
        EXPECT_STREQ(b.events[4].c_str(), "special_on");
        EXPECT_TRUE(b.can_lh_fire);
        EXPECT_EQ(b.shell_snd_delay, 300u);
        EXPECT_FLOAT_EQ(b.trade_offset.m[2][3], 1.5f);
        // The states' motions: the idle sequence at rest, the named records elsewhere, none else.
        EXPECT_STREQ(b.state_motion(0).c_str(), "anim_idle");
        EXPECT_STREQ(b.state_motion(1).c_str(), "anim_idle");
        EXPECT_STREQ(b.state_motion(2).c_str(), "anim_aim_in");
        EXPECT_STREQ(b.state_motion(3).c_str(), "anim_aim");
        EXPECT_STREQ(b.state_motion(12).c_str(), "anim_draw");
        EXPECT_TRUE(b.state_motion(13).empty());
        EXPECT_TRUE(b.state_motion(5).empty());
    }
    // Without a variation prefix or a trade track nothing is readied.
    weapon_desc_params plain;
    std::vector<std::string> readied;
    g_desc_tracks = &readied;
    weapon_desc_params b;
    // Three variations are asked for, yet the empty prefix gives no names to build, so the count
    // alone does not ready a track.
    EXPECT_TRUE(desc_read_into(b, desc_written(plain, true), 3));
    g_desc_tracks = nullptr;
    EXPECT_TRUE(readied.empty());
}

TEST(weapon_desc_block, aCutBlockFails) {
    weapon_desc_params d;
    weapon_desc_params b;
    // Eight bytes short is enough for the read to answer false, so a caller has to look at the
    // result before using the description.
    EXPECT_FALSE(desc_read_into(b, desc_written(d, true), 0, 8));
}

} // namespace
