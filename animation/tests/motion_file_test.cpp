/*
 * Builds motion descriptions in memory, turns them into file bytes with motion_write and checks
 * what motion::load makes of them. The usual path is sample_desc for a description, write for its
 * bytes, chunks to find the place to patch, and loaded to hold the result and release it. Patched
 * copies show which stored values are taken over, which are computed, and whether damage refuses
 * the file or just empties one table. Debug messages are gathered in a shared list through a hook,
 * so that list is cleared before use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animation/data/motion.h"
#include "animation/data/motion_writer.h"
#include "core/bytes/endian_swap.h"
#include "core/files/memory_reader.h"
#include "core/memory/global_heap.h"
#include "testing/debug_msg_hook.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// The number of values depends on the kind. A keyed track lists the components of one key after
// another, so three rotation times go with 3 * 4 = 12 values; a constant has values but no times,
// and an identity has neither.
motion_track_desc keys(uint8_t kind, std::initializer_list<float> times,
                       std::initializer_list<float> values) {
    motion_track_desc t;
    t.kind = kind;
    for (float v : times)
        t.times.push_back(v);
    for (float v : values)
        t.values.push_back(v);
    return t;
}

// Two animated bones (0 and 3), one locator group, a root group, two events, root path frames and
// one attachment IK rule, in the given version.
motion_desc sample_desc(uint32_t version) {
    motion_desc d;
    d.version = version;
    d.bones_crc = 0x1234ABCDu;
    d.bone_count = 4;
    d.flags = motion_flag_looped | motion_flag_root;
    d.speed = 1.5f;
    d.accrue = 4.0f;
    d.falloff = 1000.0f;
    // Frames run from 0 to 30, so the key time 30 used below is the last frame; the tests reach it
    // by sampling at 1.0.
    d.frame_count = 31;
    d.phase_start_frame = 2;
    d.phase_end_frame = 20;
    motion_bone_desc b0;
    b0.bone = 0;
    b0.rotation = keys(track_rotation, {0, 15, 30}, {0, 0, 0, 1, 0, 0.7071f, 0, 0.7071f, 0, 1, 0, 0});
    b0.translation = keys(track_quantised, {0, 30}, {0, 1, 2, 3, 4, 5});
    b0.third = keys(track_identity, {}, {});
    d.bones.push_back(static_cast<motion_bone_desc&&>(b0));
    motion_bone_desc b3;
    b3.bone = 3;
    b3.rotation = keys(track_constant, {}, {0, 0, 0, 1});
    b3.translation = keys(track_float_keys, {0, 1.0f / 30}, {1, 1, 1, 2, 2, 2});
    b3.third = keys(track_constant, {}, {1, 1, 1});
    d.bones.push_back(static_cast<motion_bone_desc&&>(b3));
    motion_locator_desc l;
    l.name = "loc_weapon";
    // Stored as false so that a version which has the byte can be told from one where the answer
    // stays true.
    l.enabled = false;
    l.rotation = keys(track_identity, {}, {});
    l.translation = keys(track_constant, {}, {0.1f, 0.2f, 0.3f});
    l.third = keys(track_identity, {}, {});
    l.parent = keys(track_keys16, {0, 10}, {2, 3});
    d.locators.push_back(static_cast<motion_locator_desc&&>(l));
    d.has_root = true;
    d.root_rotation = keys(track_identity, {}, {});
    // These times are not frame numbers: the key at 1 is the one motion_root_at returns for 1.0,
    // with z = 2.
    d.root_translation = keys(track_float_keys, {0, 1}, {0, 0, 0, 0, 0, 2});
    d.root_third = keys(track_identity, {}, {});
    d.events.push_back(motion_event{0.25f, str_shared("step_l"), 1});
    d.events.push_back(motion_event{0.75f, str_shared("step_r"), 2});
    d.has_root_path = true;
    const uint16_t path[4] = {0, 10, 20, 30};
    std::memcpy(d.root_path_frames, path, sizeof(path));
    attachment_ik_rule r;
    r.window[1] = 0.1f;
    // This value and the next are non-zero because the loader replaces a zero with a default,
    // which would hide whether they were stored.
    r.value_d = 0.5f;
    r.value_e = 0.25f;
    r.chain = "left_arm";
    r.rule_type = 3;
    r.frame = 7;
    r.locator = "loc_weapon";
    r.name_c = "extra";
    d.ik_rules.push_back(static_cast<attachment_ik_rule&&>(r));
    return d;
}

// A failed write is recorded as a test failure but does not stop the test, and the caller goes on
// with whatever bytes are in out. The reason is printed if motion_write gave one.
bytes_t write(const motion_desc& d) {
    u_vector32<uint8_t> out;
    const char* why = nullptr;
    EXPECT_TRUE(motion_write(d, out, &why)) << (why ? why : "");
    return bytes_t(out.begin(), out.end());
}

// Owns one loaded motion for the length of a scope. A refused load leaves m null and the
// destructor still passes it to release, so release has to accept null. Keep one owner per motion:
// a copy of this struct would release the same pointer again.
struct loaded {
    motion* m = nullptr;
    explicit loaded(const bytes_t& b, const char* name = "test.m2")
        : m(motion::load(b.data(), uint32_t(b.size()), name)) {}
    ~loaded() { motion::release(m); }
    motion* operator->() const { return m; }
};

// Offsets of a file's chunks: (id, payload offset, size) in order.
struct chunk_at {
    uint32_t id, at, size;
};
// Walks the file by its 8-byte headers, id then payload size, and steps 8 + n to the next one.
// Sizes are used as they stand, so the tests run this on bytes fresh from write and patch them
// afterwards.
std::vector<chunk_at> chunks(const bytes_t& b) {
    std::vector<chunk_at> out;
    for (uint32_t p = 0; p + 8 <= b.size();) {
        uint32_t id, n;
        std::memcpy(&id, &b[p], 4);
        std::memcpy(&n, &b[p + 4], 4);
        out.push_back({id, p + 8, n});
        p += 8 + n;
    }
    return out;
}

// Overwrites four bytes in place, in the machine's own byte order, and does not grow the file.
// With at = chunk.at - 4 it hits the size field of that chunk's header.
void put_u32(bytes_t& b, uint32_t at, uint32_t v) {
    std::memcpy(&b[at], &v, 4);
}

// Global because the hook is a plain function with no object to write to.
std::vector<std::string> g_messages;
void watch(const char* text) {
    g_messages.push_back(text);
}

} // namespace

class motion_versions : public ::testing::TestWithParam<uint32_t> {};

TEST_P(motion_versions, ourWriterRoundTripsEveryVersion) {
    const uint32_t v = GetParam();
    const motion_desc d = sample_desc(v);
    loaded m(write(d));
    ASSERT_TRUE(m.m);
    EXPECT_EQ(m->bones_crc, 0x1234ABCDu);
    EXPECT_EQ(m->bone_count, 4);
    EXPECT_EQ(m->flags, motion_flag_looped | motion_flag_root);
    EXPECT_EQ(m->speed, 1.5f);
    EXPECT_EQ(m->falloff, 1000.0f);
    EXPECT_EQ(m->frame_count, 31u);
    EXPECT_EQ(m->phase_end_frame, 20);
    // Bits 0 and 3 stand for the two animated bones: 1 + 8 = 9.
    EXPECT_EQ(m->bone_mask[0], 0x9u);
    EXPECT_EQ(m->track_mask[0], 0x9u);
    // p = 2, c = 1, root: the sizes the header would hold, whether stored or computed.
    EXPECT_EQ(m->table_size, 32u + 12 * 2 + 16 + 12);
    EXPECT_EQ(m->data_size, m->block_size);
    // This word is stored reversed and some table entries are not, yet load_u32 reads both after
    // loading, so the block in memory has a single byte order.
    EXPECT_EQ(load_u32(m->data + 20), m->data_size);
    ASSERT_EQ(m->events.size(), 2u);
    EXPECT_EQ(m->events[1].name, str_shared("step_r"));
    EXPECT_EQ(m->events[1].time, 0.75f);
    EXPECT_EQ(m->root_path_frames[3], 30);
    // Starts as true, so the false expected from version 11 on has to come from the call.
    bool enabled = true;
    EXPECT_EQ(m->find_locator(str_shared("loc_weapon"), enabled), 0);
    EXPECT_EQ(enabled, v < 11) << "the enabled byte exists from version 11";
    ASSERT_EQ(m->ik_rules.size(), 1u);
    EXPECT_EQ(m->ik_rules[0].chain, str_shared("left_arm"));
    EXPECT_EQ(m->ik_rules[0].frame, 7u);
    EXPECT_EQ(m->ik_rules[0].locator, str_shared("loc_weapon"));
    EXPECT_EQ(m->ik_rules[0].name_c, v >= 9 ? str_shared("extra") : str_shared());
    EXPECT_EQ(m->ik_rules[0].value_d, 0.5f);
    // Every track is where its group says, decoded.
    const quatf id{0, 0, 0, 1};
    const vec4f zero{0, 0, 0, 0};
    const vec4f p = sample_vector_track(m->bone_track(0, 1), 1.0f, zero);
    // Quantised values come back with a rounding error, hence the tolerance; the constant tracks
    // below are compared exactly.
    EXPECT_NEAR(p.z, 5.0f, 1e-3f);
    EXPECT_EQ(sample_vector_track(m->bone_track(3, 2), 0.3f, zero).y, 1.0f);
    // Bone 1 lies within bone_count but has no bit in the mask, so it has no track to return.
    EXPECT_EQ(m->bone_track(1, 0), nullptr);
    const quatf q = sample_rotation_track(m->bone_track(0, 0), 1.0f, id);
    EXPECT_NEAR(q.y, 1.0f, 2e-3f);
    EXPECT_EQ(sample_vector_track(m->locator_track(0, 1), 0.0f, zero).z, 0.3f);
    uint16_t parent = 0;
    EXPECT_EQ(sample_value_track(m->locator_track(0, 3), 0.0f, &parent, 1), 1u);
    EXPECT_EQ(parent, 3);
    quatf rq;
    vec4f rp;
    motion_root_at(*m.m, 1.0f, rq, rp);
    EXPECT_NEAR(rp.z, 2.0f, 1e-5f);
}

// The versions lie on both sides of the format changes tested here: name_c is read from 9, the
// enabled byte from 11, the header's sizes from 12 and its track mask from 14. Version 7 is used
// in the message test instead.
INSTANTIATE_TEST_SUITE_P(written, motion_versions, ::testing::Values(6u, 8u, 9u, 11u, 12u, 14u, 15u));

// 40 bones fill word 0 and the low 8 bits of word 1. The description sets whole words, so the
// loader has to cut word 1 down to 0xFF and clear the two words after it.
TEST(motion_file, aWideMaskKeepsOnlyTheSkeletonsBones) {
    motion_desc d = sample_desc(8);
    d.bone_count = 40;
    for (uint32_t& w : d.extra_bone_mask)
        w = ~0u;
    loaded m(write(d));
    ASSERT_TRUE(m.m);
    EXPECT_EQ(m->bone_mask[0], ~0u);
    EXPECT_EQ(m->bone_mask[1], 0xFFu);
    EXPECT_EQ(m->bone_mask[2], 0u);
    EXPECT_EQ(m->bone_mask[3], 0u);
}

// Patches in numbers that the loader would not compute itself, so the result shows where a field
// came from.
TEST(motion_file, storedSizesAndTrackMaskByVersion) {
    // In the header's payload: data_size at 38, table_size at 42, the track mask at 46.
    struct row {
        uint32_t version;
        bool sizes_from_header, mask_from_header;
    };
    for (const row& r :
         {row{11, false, false}, row{12, true, false}, row{14, true, true}, row{15, true, true}}) {
        bytes_t b = write(sample_desc(r.version));
        const chunk_at h = chunks(b)[1];
        ASSERT_EQ(h.id, 1u);
        // Older headers do not have these two fields, so the patch would land on other bytes of
        // the file.
        if (r.version >= 12) {
            put_u32(b, h.at + 38, 777);
            put_u32(b, h.at + 42, 555);
        }
        // Bit 6 belongs to no bone of this four-bone sample, so 0x40 cannot be confused with the
        // computed 0x9.
        if (r.version >= 14) put_u32(b, h.at + 46, 0x40u);
        loaded m(b);
        ASSERT_TRUE(m.m) << r.version;
        EXPECT_EQ(m->data_size, r.sizes_from_header ? 777u : m->block_size) << r.version;
        // The computed size is 32 header bytes plus four bytes per entry: 2 * 3 for the bones, 4
        // for the locator group and 3 for the root make 13 entries, and 32 + 52 = 84.
        EXPECT_EQ(m->table_size, r.sizes_from_header ? 555u : 84u) << r.version;
        // The size word inside the block follows the field, even where the header's 777 differs
        // from the real block size.
        EXPECT_EQ(load_u32(m->data + 20), m->data_size) << r.version;
        EXPECT_EQ(m->track_mask[0], r.mask_from_header ? 0x40u : 0x9u) << r.version;
    }
}

// An empty motion is just the 32-byte block header, so its table and its data end at the same
// place. The sample without its root keeps 10 entries, which gives 32 + 10 * 4 = 72.
TEST(motion_file, withoutRootGroupTheTableEndsAtTheLocators) {
    motion_desc d;
    d.version = 9;
    d.frame_count = 2;
    loaded empty(write(d));
    ASSERT_TRUE(empty.m);
    EXPECT_EQ(empty->entry_count(), 0u);
    EXPECT_EQ(empty->table_size, 32u);
    EXPECT_EQ(empty->data_size, 32u);
    EXPECT_FALSE(empty->has_root_group());
    motion_desc one = sample_desc(9);
    one.has_root = false;
    loaded m(write(one));
    ASSERT_TRUE(m.m);
    EXPECT_EQ(m->entry_count(), 3u * 2 + 4);
    EXPECT_EQ(m->table_size, 32u + 24 + 16);
    EXPECT_EQ(m->root_track(1), nullptr);
}

// In these files chunk 3 holds the locator names and chunk 4 the events; at - 8 is where a chunk's
// header starts, which is why the copies below cut there.
TEST(motion_file, optionalChunksThatDoNotFitOrComeOutOfOrderAreAbsent) {
    const bytes_t good = write(sample_desc(15));
    const std::vector<chunk_at> c = chunks(good);
    ASSERT_EQ(c.size(), 7u);
    ASSERT_EQ(c[3].id, 10u);
    // An oversized locator chunk: absent, and the walk stands past its header, so nothing after it
    // is found either.
    bytes_t big = good;
    put_u32(big, c[3].at - 4, 1u << 30);
    {
        loaded m(big);
        ASSERT_TRUE(m.m);
        EXPECT_TRUE(m->locator_names.empty());
        EXPECT_TRUE(m->events.empty());
        EXPECT_EQ(m->root_path_frames[3], 0);
        EXPECT_TRUE(m->ik_rules.empty());
    }
    // The events before the locator names: the locator names are not found.
    bytes_t swapped(good.begin(), good.begin() + (c[3].at - 8));
    swapped.insert(swapped.end(), good.begin() + (c[4].at - 8), good.begin() + c[4].at + c[4].size);
    swapped.insert(swapped.end(), good.begin() + (c[3].at - 8), good.begin() + c[3].at + c[3].size);
    swapped.insert(swapped.end(), good.begin() + (c[5].at - 8), good.end());
    {
        loaded m(swapped);
        ASSERT_TRUE(m.m);
        bool enabled = true;
        EXPECT_EQ(m->find_locator(str_shared("loc_weapon"), enabled), 0xFFFF);
        // The events still load, so looking for the missing names does not use up the chunk that
        // stands in their place.
        EXPECT_EQ(m->events.size(), 2u);
    }
    // A payload longer than its parser needs: the next chunk is found at its end.
    bytes_t longer(good.begin(), good.begin() + c[4].at + c[4].size);
    // Three filler bytes go behind the events and the chunk's size grows by three. A reader that
    // went on from where the event parser stopped would take them for the next chunk's id.
    longer.insert(longer.end(), {0xEE, 0xEE, 0xEE});
    put_u32(longer, c[4].at - 4, c[4].size + 3);
    longer.insert(longer.end(), good.begin() + (c[5].at - 8), good.end());
    {
        loaded m(longer);
        ASSERT_TRUE(m.m);
        EXPECT_EQ(m->events.size(), 2u);
        EXPECT_EQ(m->root_path_frames[1], 10);
    }
    // A count or a text that runs past its chunk leaves that table empty, the rest loads.
    bytes_t counted = good;
    // The first word of the events payload is their count, and 1000 events cannot fit in a chunk
    // written for two.
    put_u32(counted, c[4].at, 1000);
    {
        loaded m(counted);
        ASSERT_TRUE(m.m);
        EXPECT_TRUE(m->events.empty());
        EXPECT_EQ(m->ik_rules.size(), 1u);
        EXPECT_EQ(m->locator_names.size(), 1u);
    }
}

// Negative zero compares equal to zero, so value_e takes its default as well.
TEST(motion_file, zeroIkValuesTakeTheirDefaults) {
    motion_desc d = sample_desc(15);
    d.ik_rules[0].value_d = 0.0f;
    d.ik_rules[0].value_e = -0.0f;
    loaded m(write(d));
    ASSERT_TRUE(m.m);
    EXPECT_EQ(m->ik_rules[0].value_d, 1.125f);
    EXPECT_EQ(m->ik_rules[0].value_e, 0.156f);
}

// At 30 frames a second a looped motion lasts frames / 30, so 60 frames give 2.0, while one that
// does not loop ends on its last frame, at 59 / 30. Without looping, 0 and 1 frames both give
// 1/30; a looped motion of 0 frames has length 0.
TEST(motion_file, lengthsFollowFramesAndLooping) {
    struct row {
        uint32_t frames;
        bool looped;
        float seconds;
    };
    for (const row& r : {row{60, true, 2.0f}, row{60, false, 59.0f / 30.0f}, row{0, false, 1.0f / 30.0f},
                         row{1, false, 1.0f / 30.0f}, row{0, true, 0.0f}}) {
        motion_desc d;
        d.frame_count = r.frames;
        d.flags = uint16_t(r.looped ? uint32_t(motion_flag_looped) : 0u);
        loaded m(write(d));
        ASSERT_TRUE(m.m);
        EXPECT_NEAR(m->length(), r.seconds, 1e-6f) << r.frames << " " << r.looped;
    }
}

// The texts are compared as one list, so their order counts. Version 7 gives two messages and
// still loads, version 9 gives one and loads, and the junk is refused with one.
TEST(motion_file, developmentMessagesGoToTheDebugSink) {
    g_messages.clear();
    debug_msg_set_hook(&watch);
    {
        motion_desc d = sample_desc(7);
        loaded m(write(d), "old.m2");
        EXPECT_TRUE(m.m);
    }
    {
        loaded m(write(sample_desc(9)), "nine.m2");
        EXPECT_TRUE(m.m);
    }
    // Six bytes are fewer than a single 8-byte chunk header.
    const uint8_t junk[6] = {1, 2, 3, 4, 5, 6};
    memory_reader r(junk, 6);
    EXPECT_EQ(motion::load_checked(r, "junk.m2"), nullptr);
    debug_msg_set_hook(nullptr);
    const std::vector<std::string> want = {
        "!Deprecated motion format '7'. Please re-export. [old.m2]", "Invalid motion version: old.m2",
        "Invalid motion version: nine.m2", "![ANI] Invalid motion: junk.m2"};
    EXPECT_EQ(g_messages, want);
}

TEST(motion_file, malformedBlocksAreRefused) {
    const bytes_t good = write(sample_desc(15));
    const chunk_at blk = chunks(good)[2];
    ASSERT_EQ(blk.id, 9u);
    struct row {
        const char* what;
        uint32_t at; // offset inside the block
        uint32_t value;
        bool stored_reversed;
    };
    // Entry 0 (stored reversed), entry 9 (the root rotation, stored as it is).
    for (const row& r :
         {row{"an offset past the block", 32, 0xFFFFFF00u, true}, row{"an unaligned offset", 32, 0x3Au, true},
          row{"a table past the block", 16, 0x7FFFu, false},
          row{"an unstored entry past the block", 32 + 4 * 11, 5000, false}}) {
        bytes_t b = good;
        uint32_t v = r.value;
        // With p = 2 the first 2p + 2 = 6 entries are the reversed ones, so entry 0 needs the swap
        // while entry 11 is written as it is.
        if (r.stored_reversed) v = __builtin_bswap32(v);
        // Written as two single bytes, because a four-byte write would also overwrite the field
        // next to the count. 0x7FFF groups of four entries would need 32767 * 16 = 524272 bytes of
        // table.
        if (r.at == 16) {
            // The locator group count, a reversed u16.
            b[blk.at + 16] = 0x7F;
            b[blk.at + 17] = 0xFF;
        } else {
            put_u32(b, blk.at + r.at, v);
        }
        loaded m(b);
        EXPECT_EQ(m.m, nullptr) << r.what;
    }
    // A track of an unknown kind.
    loaded ok(good);
    ASSERT_TRUE(ok.m);
    // Entry 11 lies outside the reversed part, so the offset read from the loaded block also fits
    // the file, and the track's kind is its third byte there.
    const uint32_t off = load_u32(ok->data + 32 + 4 * 11);
    bytes_t b = good;
    b[blk.at + off + 2] = 0x0C;
    loaded bad(b);
    EXPECT_EQ(bad.m, nullptr);
    // Truncated files of every length load or are refused, never read past their end.
    for (size_t n = 0; n < good.size(); n += 7) {
        loaded t(bytes_t(good.begin(), good.begin() + n));
        if (t.m) {
            EXPECT_GE(n, size_t(blk.at + blk.size));
        }
    }
}

// The stored form of a small block, byte for byte: the 32-byte header and the first 2p + 2 offset
// entries and their tracks reversed (p = 1, c = 0, root), the last two entries and their tracks as
// they are.
TEST(motion_file, theStoredBlockReversesItsFirstEntriesOnly) {
    // Tracks that are not filled in here, such as the bone's rotation, are still written, as
    // identities.
    motion_desc d;
    d.bone_count = 1;
    motion_bone_desc b;
    b.bone = 0;
    b.translation = keys(track_constant, {}, {1, 2, 3});
    d.bones.push_back(static_cast<motion_bone_desc&&>(b));
    d.has_root = true;
    d.root_translation = keys(track_constant, {}, {4, 5, 6});
    const bytes_t file = write(d);
    const chunk_at blk = chunks(file)[2];
    // The offsets follow from the sizes. Six entries end at 32 + 6 * 4 = 56 = 0x38, where the
    // first track starts; the tracks take 4, 16, 4, 4, 16 and 4 bytes, so the block ends at 56 +
    // 48 = 104 = 0x68.
    const uint8_t want[] = {
        0,    0, 0,    1,    0,    0,    0,    0,
        0,    0, 0,    0,    0,    0,    0,    0, // track mask
        0,    0, 0,    1,    0,    0,    0,    0x68,
        0,    0, 0,    0,    0,    0,    0,    0, // c, r, data_size 104, reserved
        0,    0, 0,    0x38, 0,    0,    0,    0x3C,
        0,    0, 0,    0x4C, 0,    0,    0,    0x50, // entries 0-3 reversed
        0x54, 0, 0,    0,    0x64, 0,    0,    0,    // entries 4, 5 as they are
        4,    7, 0,    0,                            // bone rotation: identity
        3,    2, 0,    1,    0x3F, 0x80, 0,    0,
        0x40, 0, 0,    0,    0x40, 0x40, 0,    0, // bone translation 1, 2, 3
        3,    7, 0,    0,                         // bone third: identity
        4,    7, 0,    0,                         // root rotation: identity
        1,    0, 2,    3,    0,    0,    0x80, 0x40,
        0,    0, 0xA0, 0x40, 0,    0,    0xC0, 0x40, // root translation 4, 5, 6
        0,    0, 7,    3,                            // root third
    };
    // Asserted first, since memcmp reads sizeof(want) bytes from the file.
    ASSERT_EQ(blk.size, sizeof(want));
    EXPECT_EQ(std::memcmp(&file[blk.at], want, sizeof(want)), 0);
    loaded m(file);
    ASSERT_TRUE(m.m);
    const vec4f zero{0, 0, 0, 0};
    // One track from each part of the block: the bone's was stored reversed and the root's was
    // not, yet both are sampled the same way after loading.
    EXPECT_EQ(sample_vector_track(m->bone_track(0, 1), 0.0f, zero).z, 3.0f);
    EXPECT_EQ(sample_vector_track(m->root_track(1), 0.0f, zero).y, 5.0f);
}
