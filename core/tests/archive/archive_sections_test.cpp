/*
 * Checks links, arrays, sections and chunked streams in two ways. The table array_cases feeds the
 * shared archive_round_trip test, which runs a case's write function on a new archive and then its
 * check function on the resulting bytes. The remaining tests compare exact bytes or read archives
 * put together with bytes_builder. Unkeyed data carries no names, so a check must read in the
 * order of the writes and with matching types.
 */
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "core/tests/archive/archive_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/crc/crc32.h"

namespace {

using namespace archive_test;

// ---- round trip over links and arrays -------------------------------------------------------

const tag_case array_cases[] = {
    {"links",
     [](archive_stream& a) {
         a.write_entity_link(0, "target", 42);
         a.write_entity_link(0, "dead", 0xFFFF);
         a.write_cover_link(0, "cover", 9);
     },
     [](archive_stream& a) {
         // These start at 0, which differs from the three expected values, so a read that leaves
         // its output untouched is noticed.
         uint16_t t = 0, d = 0, c = 0;
         EXPECT_TRUE(a.read_entity_link(0, "target", t));
         EXPECT_TRUE(a.read_entity_link(0, "dead", d));
         EXPECT_TRUE(a.read_cover_link(0, "cover", c));
         EXPECT_EQ(t, 42);
         EXPECT_EQ(d, 0xFFFF);
         EXPECT_EQ(c, 9);
     }},
    {"number_arrays",
     [](archive_stream& a) {
         const uint8_t bytes[5] = {1, 2, 3, 4, 5};
         a.write_u8_array(0, "u8s", bytes, 5);
         u_vector<uint16_t> w;
         w.push_back(7);
         w.push_back(65535);
         a.write_u16_array(0, "u16s", w);
         a.write_tex_frames(0, "frames", w);
         u_vector<uint32_t> d;
         d.push_back(0xCAFEBABE);
         a.write_u32_array(0, "u32v", d);
         const uint32_t fixed[3] = {10, 20, 30};
         // The raw pointer overload stores its count with the data: three numbers are written here
         // and later read into a buffer with four slots.
         a.write_u32_array(0, "u32c", fixed, 3);
         u_vector<int32_t> s;
         s.push_back(-5);
         // The s32 array takes no name, on the write side or on the read side.
         a.write_s32_array(0, s);
         u_vector<float> f;
         f.push_back(0.5f);
         f.push_back(-8.0f);
         a.write_fp32_array(0, "fs", f);
         a.write_sdata_key_array(0, "keys", fixed, 2);
         // A count of 0 comes with a valid pointer here, so the count alone has to make the array
         // empty.
         a.write_sdata_key_array(0, "no_keys", fixed, 0);
         a.write_u16_array(0, "none", u_vector<uint16_t>());
     },
     [](archive_stream& a) {
         u_vector32<uint8_t> u8s;
         u_vector<uint16_t> u16s, frames, none;
         u_vector<uint32_t> u32v;
         // One slot more than was written: the reader gets the capacity 4 and reports through
         // count that only 3 were filled.
         uint32_t fixed[4] = {}, count = 0;
         u_vector<int32_t> s;
         u_vector<float> f;
         u_vector32<uint32_t> keys, no_keys;
         // The stale element makes the later empty() check mean something, because a reader that
         // merely appended would leave the 7 in place.
         no_keys.push_back(7);
         EXPECT_TRUE(a.read_u8_array(0, "u8s", u8s));
         EXPECT_TRUE(a.read_u16_array(0, "u16s", u16s));
         EXPECT_TRUE(a.read_tex_frames(0, "frames", frames));
         EXPECT_TRUE(a.read_u32_array(0, "u32v", u32v));
         EXPECT_TRUE(a.read_u32_array(0, "u32c", fixed, 4, count));
         EXPECT_TRUE(a.read_s32_array(0, s));
         EXPECT_TRUE(a.read_fp32_array(0, "fs", f));
         EXPECT_TRUE(a.read_sdata_key_array(0, "keys", keys));
         EXPECT_TRUE(a.read_sdata_key_array(0, "no_keys", no_keys));
         EXPECT_TRUE(a.read_u16_array(0, "none", none));
         // ASSERT rather than EXPECT for sizes, because the next line indexes the vector and must
         // not run on a short one.
         ASSERT_EQ(u8s.size(), 5u);
         EXPECT_EQ(u8s[4], 5);
         ASSERT_EQ(u16s.size(), 2u);
         EXPECT_EQ(u16s[1], 65535);
         ASSERT_EQ(frames.size(), 2u);
         ASSERT_EQ(u32v.size(), 1u);
         EXPECT_EQ(u32v[0], 0xCAFEBABEu);
         EXPECT_EQ(count, 3u);
         EXPECT_EQ(fixed[2], 30u);
         ASSERT_EQ(s.size(), 1u);
         EXPECT_EQ(s[0], -5);
         ASSERT_EQ(f.size(), 2u);
         EXPECT_EQ(f[1], -8.0f);
         ASSERT_EQ(keys.size(), 2u);
         EXPECT_EQ(keys[1], 20u);
         EXPECT_TRUE(no_keys.empty()) << "a count of 0 leaves nothing of what the vector held";
         EXPECT_TRUE(none.empty());
     }},
    {"inline_array",
     [](archive_stream& a) {
         ref_ptr<archive_array> arr = a.open_inline_array(0, "recs", "rec_%04d", 3);
         ASSERT_TRUE(arr);
         // The loop has no bound of its own: next() returns null once the three announced elements
         // are used up. The ids become 100, 101 and 102.
         for (uint32_t i = 0; archive_stream* e = arr->next(); ++i) {
             e->write_u32(0, "id", 100 + i);
             // The texts differ in length, so elements do not all have the same size and the
             // reader cannot step by a fixed stride.
             e->write_stringz(0, "label", i == 1 ? "middle" : "edge");
         }
         // The writer must state the count, here 0; the reader's call further down has no count
         // argument and learns it from the data.
         ref_ptr<archive_array> empty = a.open_unkeyed_array(0, 0);
         ASSERT_TRUE(empty);
         EXPECT_EQ(empty->next(), nullptr);
     },
     [](archive_stream& a) {
         // The 0 passed here is not the element count: when reading, count() reports the 3 found
         // in the archive.
         ref_ptr<archive_array> arr = a.open_inline_array(0, "recs", "rec_%04d", 0);
         ASSERT_TRUE(arr);
         EXPECT_EQ(arr->count(), 3u);
         uint32_t n = 0;
         while (archive_stream* e = arr->next()) {
             uint32_t id = 0;
             str_shared label;
             EXPECT_TRUE(e->read_u32(0, "id", id));
             EXPECT_TRUE(e->read_stringz(0, "label", label));
             // n counts the elements already checked, so this also proves they arrive in the order
             // written.
             EXPECT_EQ(id, 100 + n);
             EXPECT_STREQ(label.c_str(), n == 1 ? "middle" : "edge");
             ++n;
         }
         EXPECT_EQ(n, 3u);
         ref_ptr<archive_array> empty = a.open_unkeyed_array(0);
         ASSERT_TRUE(empty);
         EXPECT_EQ(empty->count(), 0u);
     }},
};

// Three cases times six flag bytes give 18 tests, with name endings such as links_10 or
// inline_array_34. The body that runs them is the TEST_P of archive_round_trip.
INSTANTIATE_TEST_SUITE_P(tags, archive_round_trip,
                         ::testing::Combine(::testing::ValuesIn(array_cases), round_trip_flags()),
                         round_trip_name);

// ---- sections, arrays, streams --------------------------------------------------------------

// A count of 0xFFFFFFFF: the elements run to the end of the data (such an array comes last), and
// none is made up past it; an ordinary count larger than the data is still refused.
TEST(archive_layout, anOpenEndedArrayIsReadToTheEndOfTheData) {
    // 0x10 is the unkeyed layout and 0x11 the keyed one; both have to find the end without a
    // count.
    for (const uint8_t flags : {uint8_t(0x10), uint8_t(0x11)}) {
        storage_ref st(memory_writer::create());
        {
            // The inner scope ends the array and then the writer before the bytes are copied, as a
            // writer completes its output when it is released.
            ref_ptr<archive_stream> w = archive_writer_create(st.get(), flags);
            ref_ptr<archive_array> arr =
                w->open_inline_array(0, "recs", "rec_%04d", archive_array::open_ended_count);
            ASSERT_TRUE(arr);
            // With an open-ended count the caller decides when to stop. Testing i first keeps
            // next() from being called a fourth time, which could begin an element nobody fills.
            for (uint32_t i = 0; i < 3 && arr->next(); ++i) {
                // Elements are written through w itself; the pointer from next() only serves as
                // the loop condition.
                w->write_section(0, "rec");
                w->write_u32(0, "id", 7 + i);
            }
        }
        const std::vector<uint8_t> bytes = contents(st.get());
        ref_ptr<archive_stream> r = reader_over(bytes);
        ref_ptr<archive_array> arr = r->open_array(0, "recs", "rec_%04d");
        ASSERT_TRUE(arr) << int(flags);
        // count() hands back the marker and not 3, so callers must not use it to size a buffer or
        // bound a loop.
        EXPECT_EQ(arr->count(), archive_array::open_ended_count);
        std::vector<uint32_t> ids;
        while (archive_stream* e = arr->next()) {
            uint32_t id = 0;
            // A failed read also ends the loop, so a reader that offered an element past the data
            // could not add a made-up id.
            if (!e->read_u32(0, "id", id)) break;
            ids.push_back(id);
        }
        EXPECT_EQ(ids, (std::vector<uint32_t>{7, 8, 9})) << int(flags);
        EXPECT_FALSE(r->failed()) << int(flags);
    }
    bytes_builder too_many;
    // The count claims 1000 elements while only 4 bytes follow it, so opening has to be refused
    // before any element is handed out.
    too_many.u8(0x10).u32(1000).u32(1);
    ref_ptr<archive_stream> r = reader_over(too_many.b);
    EXPECT_FALSE(r->open_array(0, "recs", "rec_%04d"));
}

// A stored description's bytes: the u32 length, then the bytes as they are (an empty blob is its
// length alone), and the reader takes them back as an u8 array.
TEST(archive_layout, aBlobIsItsLengthThenItsBytes) {
    storage_ref st(memory_writer::create());
    // The zero in the middle shows that the length decides how much is stored, not a terminator.
    const uint8_t data[3] = {0xAA, 0x00, 0x7F};
    {
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x10);
        w->write_blob(0, "spawn_smpl", data, 3);
        // A null pointer is accepted together with a length of 0.
        w->write_blob(0, "spawn_cmlx", nullptr, 0);
    }
    const std::vector<uint8_t> bytes = contents(st.get());
    // Flags byte, length 3 as a little-endian u32, the three bytes, then a length of 0: 1 + 4 + 3
    // + 4 = 12 bytes.
    const std::vector<uint8_t> expected = {0x10, 3, 0, 0, 0, 0xAA, 0x00, 0x7F, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
    ref_ptr<archive_stream> r = reader_over(bytes);
    u_vector32<uint8_t> a, b;
    ASSERT_TRUE(r->read_u8_array(0, "spawn_smpl", a));
    ASSERT_TRUE(r->read_u8_array(0, "spawn_cmlx", b));
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.end()), std::vector<uint8_t>(data, data + 3));
    EXPECT_TRUE(b.empty());
}

// Builds the keyed and sized layout by hand. A value is its name, its tag text and then its bytes.
// A section body starts with a flags byte and the section's own name, and the array keeps its
// count as a keyed u32 ahead of the elements.
TEST(archive_layout, keyedSizedArrayWalksNamedElementSections) {
    bytes_builder b;
    b.u8(0x01).str("items").str("array").section(0, [](bytes_builder& s) {
        s.u8(0x01).str("items").str("count").str("u32").u32(2);
        for (uint32_t i = 0; i < 2; ++i)
            s.section(0, [i](bytes_builder& e) {
                char name[16];
                // The element name has to match what the reader forms from "rec_%04d": rec_0000,
                // then rec_0001.
                std::snprintf(name, sizeof(name), "rec_%04u", i);
                e.u8(0x01).str(name).str("id").str("u16").u16(uint16_t(10 + i));
            });
    });
    // This value lies outside the array section. Reading it afterwards proves that the outer
    // stream continues right behind the array.
    b.str("after").str("u8").u8(99);
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    ref_ptr<archive_array> arr = a->open_array(0, "items", "rec_%04d");
    ASSERT_TRUE(arr);
    EXPECT_TRUE(arr->has_element_names());
    std::vector<uint16_t> ids;
    while (archive_stream* e = arr->next()) {
        uint16_t id = 0;
        EXPECT_TRUE(e->read_u16(0, "id", id));
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{10, 11}));
    uint8_t after = 0;
    EXPECT_TRUE(a->read_u8(0, "after", after));
    EXPECT_EQ(after, 99);
    EXPECT_FALSE(a->failed());
}

TEST(archive_layout, emptySizedSectionIsAbsentAndSkipsItsHeader) {
    bytes_builder b;
    // A section header with id 5 and size 0, followed by an ordinary u32.
    b.u8(0x00).u32(5).u32(0).u32(0xABCD);
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->open_section(0, "s"));
    // Of the 12 bytes after the flags, the 8 of the header are consumed although no section is
    // returned, which leaves the 4 of the value.
    EXPECT_EQ(a->bytes_left(0), 4u);
    uint32_t v = 0;
    EXPECT_TRUE(a->read_u32(0, "v", v));
    EXPECT_EQ(v, 0xABCDu);
    EXPECT_FALSE(a->failed());
}

TEST(archive_layout, nothingButFlagsHasNoSectionsOrArrays) {
    const std::vector<uint8_t> bytes = {0x10};
    ref_ptr<archive_stream> a = reader_over(bytes);
    ASSERT_TRUE(a);
    // Null here means "not present": neither call marks the archive as failed, so optional parts
    // can be probed.
    EXPECT_FALSE(a->open_section(0, "s"));
    EXPECT_FALSE(a->open_array(0, "a", nullptr));
    EXPECT_FALSE(a->failed());
    // Flat archives have no section bytes: the archive is its own section.
    const std::vector<uint8_t> flat = {0x08};
    ref_ptr<archive_stream> f = reader_over(flat);
    ref_ptr<archive_stream> s = f->open_section(0, "s");
    // The same object comes back, so reads through s also move the position of f.
    EXPECT_EQ(s.get(), f.get());
}

TEST(archive_layout, chunkedWithoutChunkHeaderPutsEverythingInStreamOne) {
    bytes_builder b;
    b.u8(0x20).u32(0x01020304).u32(77);
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    // The upper half of a key selects the stream and holds its index plus one: 2 means stream 1
    // and 1 means stream 0. A key of plain 0 reads stream 0 as well.
    const uint64_t stream1 = uint64_t(2) << 32;
    EXPECT_EQ(a->stream_index(stream1), 1u);
    EXPECT_EQ(a->stream_index(uint64_t(1) << 32), 0u);
    EXPECT_EQ(a->bytes_left(0), 0u);
    EXPECT_EQ(a->bytes_left(stream1), 8u);
    uint32_t x = 0, y = 0;
    EXPECT_TRUE(a->read_u32(stream1, "x", x));
    EXPECT_TRUE(a->read_u32(stream1, "y", y));
    EXPECT_EQ(x, 0x01020304u);
    EXPECT_EQ(y, 77u);
    // A stream-0 value comes from the empty first stream.
    uint32_t z = 5;
    // A failed read overwrites its output with 0, so a default placed in the variable beforehand
    // does not survive.
    EXPECT_FALSE(a->read_u32(0, "z", z));
    EXPECT_EQ(z, 0u);
}

TEST(archive_layout, chunkedArchiveSplitsItsStreams) {
    bytes_builder b;
    // The first stream is a section whose id is the CRC of the 12 characters without their
    // terminator. Whatever follows that section belongs to stream 1.
    b.u8(0x30).section(crc32("arch_chunk_0", 12), [](bytes_builder& s) { s.u16(11); });
    b.u16(22);
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    uint16_t first = 0, second = 0;
    // Stream 1 is read first on purpose: each stream keeps its own position, so the order between
    // streams does not matter.
    EXPECT_TRUE(a->read_u16(uint64_t(2) << 32, "b", second));
    EXPECT_TRUE(a->read_u16(0, "a", first));
    EXPECT_EQ(first, 11);
    EXPECT_EQ(second, 22);
}

TEST(archive_layout, longLinksSkipTheirExtraBytes) {
    bytes_builder b;
    // Flag bit 0x02 makes a link 18 bytes long: the 16-bit id and 16 more bytes.
    b.u8(0x12).u16(5);
    for (int i = 0; i < 16; ++i)
        b.u8(0xEE);
    // The extra bytes are also there for 0xFFFF, so a reader may not skip them only for live
    // links.
    b.u16(0xFFFF);
    for (int i = 0; i < 16; ++i)
        b.u8(0xEE);
    // If a link took too few bytes, this read would yield the filler 0xEE instead of 0x42.
    b.u8(0x42);
    ref_ptr<archive_stream> a = reader_over(b.b);
    uint16_t live = 0, none = 0;
    uint8_t after = 0;
    EXPECT_TRUE(a->read_entity_link(0, "l", live));
    EXPECT_TRUE(a->read_cover_link(0, "c", none));
    EXPECT_TRUE(a->read_u8(0, "after", after));
    EXPECT_EQ(live, 5);
    EXPECT_EQ(none, 0xFFFF);
    EXPECT_EQ(after, 0x42);
}

} // namespace
