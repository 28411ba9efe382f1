/*
 * Checks how archives store text: in place, as a CRC that is looked up among the interned strings,
 * or as an index into a string table. The table string_cases goes through the shared
 * archive_round_trip test under all its flag bytes, so the same calls must work with and without a
 * string table. The tests after it pin the table's bytes, the fallback for a damaged table, and
 * who holds the table when a memory_archive or the caller shares it.
 */
#include "core/archive/archive_stream.h"
#include "core/tests/archive/archive_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/containers/str_small.h"
#include "core/crc/crc32.h"
#include "testing/log_recorder.h"

namespace {

using namespace archive_test;

// Stands in for the lookup that turns a stored name into a number on load. Its first parameter
// receives the context pointer given to read_name_id, which is unused here, and an unknown name
// yields 0xFFFF.
uint16_t resolve_bone(void*, const str_shared& name) {
    return std::strcmp(name.c_str(), "bone_b") == 0 ? 7 : 0xFFFF;
}

// ---- round trip over the string tags --------------------------------------------------------

const tag_case string_cases[] = {
    {"stringz",
     [](archive_stream& a) {
         a.write_stringz(0, "visual", "npc");
         a.write_stringz(0, "empty", str_shared());
         // At 46 characters this does not fit the inline bytes of the str_small it is read into,
         // so its longer form is exercised.
         a.write_stringz(0, "small", "a text longer than the thirty-two inline bytes");
     },
     [](archive_stream& a) {
         str_shared s, e;
         str_small small;
         // The last argument is a tag that the reader puts on the resulting handle; it does not
         // come from the archive.
         EXPECT_TRUE(a.read_stringz(0, "visual", s, 5));
         EXPECT_TRUE(a.read_stringz(0, "empty", e));
         EXPECT_TRUE(a.read_stringz(0, "small", small));
         EXPECT_STREQ(s.c_str(), "npc");
         EXPECT_EQ(s.tag(), 5);
         // A null handle comes back as the shared empty string, not as null.
         EXPECT_FALSE(e.is_null());
         EXPECT_TRUE(e.empty());
         EXPECT_EQ(small.view(), "a text longer than the thirty-two inline bytes");
     }},
    {"stringcrc",
     [](archive_stream& a) {
         // Only a CRC goes into the archive, so the text has to be interned still when the check
         // runs. The static handle outlives the write function and keeps it there.
         static str_shared kept("kept in the pool");
         a.write_stringz(2, "crc", kept); // key bit 1 stores the CRC whatever the flags
         a.write_stringcrc(0, "crc2", kept);
     },
     [](archive_stream& a) {
         str_shared s, t;
         EXPECT_TRUE(a.read_stringz(2, "crc", s));
         EXPECT_TRUE(a.read_stringcrc(0, "crc2", t));
         EXPECT_STREQ(s.c_str(), "kept in the pool");
         // Both ways of asking for a CRC, the key bit and the explicit call, must lead to the same
         // interned string.
         EXPECT_EQ(s, t);
     }},
    {"string_kinds",
     [](archive_stream& a) {
         for (uint32_t k = 0; k < uint32_t(archive_string_kind::count); ++k) {
             char text[32];
             std::snprintf(text, sizeof(text), "res_%u", k);
             // All kinds share the name "res" but have their own text, res_0, res_1 and so on, so
             // a value read out of turn shows up.
             a.write_tagged_string(0, "res", archive_string_kind(k), str_shared(text));
         }
     },
     [](archive_stream& a) {
         for (uint32_t k = 0; k < uint32_t(archive_string_kind::count); ++k) {
             char text[32];
             std::snprintf(text, sizeof(text), "res_%u", k);
             str_shared s;
             EXPECT_TRUE(a.read_tagged_string(0, "res", archive_string_kind(k), s)) << k;
             EXPECT_STREQ(s.c_str(), text) << archive_string_kind_tag(archive_string_kind(k));
         }
     }},
    {"choose_array",
     [](archive_stream& a) {
         u_vector<str_shared> v;
         v.push_back(str_shared("pistol"));
         // The empty choice must keep its place: dropping it would move "rifle" to index 1 and
         // make the size 2.
         v.push_back(str_shared(""));
         v.push_back(str_shared("rifle"));
         a.write_choose_array(0, "choices", v);
     },
     [](archive_stream& a) {
         u_vector<str_shared> v;
         EXPECT_TRUE(a.read_choose_array(0, "choices", v));
         ASSERT_EQ(v.size(), 3u);
         EXPECT_STREQ(v[0].c_str(), "pistol");
         EXPECT_TRUE(v[1].empty());
         EXPECT_STREQ(v[2].c_str(), "rifle");
     }},
    {"name_ids",
     [](archive_stream& a) {
         // Written as text although it is read as a number: the archive holds "bone_b" and the
         // reader's resolver makes it 7.
         a.write_name_id(0, "bone", archive_string_kind::bone_id, str_shared("bone_b"));
         a.write_name_id(0, "missing", archive_string_kind::locator_id, str_shared("nowhere"));
     },
     [](archive_stream& a) {
         uint16_t id = 0, none = 0;
         // The resolver runs inside the read call. An unresolved name still counts as a successful
         // read, so callers must look at the id for 0xFFFF.
         EXPECT_TRUE(a.read_name_id(0, "bone", archive_string_kind::bone_id, id, resolve_bone, nullptr));
         EXPECT_TRUE(
             a.read_name_id(0, "missing", archive_string_kind::locator_id, none, resolve_bone, nullptr));
         EXPECT_EQ(id, 7);
         EXPECT_EQ(none, 0xFFFF);
     }},
    {"str_array16",
     [](archive_stream& a) {
         u_vector<str_shared> v;
         v.push_back(str_shared("one"));
         // A null handle is stored as an empty string and keeps its position between the other
         // two.
         v.push_back(str_shared());
         v.push_back(str_shared("three"));
         a.write_str_array16(2, "names", v); // always text, whatever key bit 1 says
     },
     [](archive_stream& a) {
         u_vector<str_shared> v;
         EXPECT_TRUE(a.read_str_array16(2, "names", v));
         ASSERT_EQ(v.size(), 3u);
         EXPECT_STREQ(v[0].c_str(), "one");
         EXPECT_TRUE(v[1].empty());
         EXPECT_STREQ(v[2].c_str(), "three");
     }},
};

// Six cases times six flag bytes give 36 tests. The prefix has to differ from those of the other
// instantiations of this suite in the same program.
INSTANTIATE_TEST_SUITE_P(string_tags, archive_round_trip,
                         ::testing::Combine(::testing::ValuesIn(string_cases), round_trip_flags()),
                         round_trip_name);

// ---- string tables and the string pool ------------------------------------------------------

TEST(archive_layout, stringTableIndicesAndSection) {
    storage_ref storage(memory_writer::create());
    {
        // With 0x04 set, a string is written as a u32 index. The table can only follow when the
        // writer is released, hence the inner scope.
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x14);
        w->write_stringz(0, "x", "a");
        w->write_stringz(0, "y", "b");
        w->write_stringz(0, "z", "a");
    }
    bytes_builder expect;
    // The repeated "a" reuses index 0, so three strings need two table entries. The data section
    // holds 0, 1, 0 in 12 bytes, and the table section holds the count 2 and both texts in 8.
    expect.u8(0x14).section(1, [](bytes_builder& s) { s.u32(0).u32(1).u32(0); });
    expect.section(2, [](bytes_builder& s) { s.u32(2).str("a").str("b"); });
    EXPECT_EQ(contents(storage.get()), expect.b);
}

TEST(archive_layout, damagedStringTableFallsBackToText) {
    bytes_builder b;
    b.u8(0x04).section(1, [](bytes_builder& s) { s.u32(0); });
    b.section(3, [](bytes_builder& s) { s.u32(1).str("a"); }); // not the table id
    // The recorder must exist before the reader, because the message is logged while the archive
    // is being opened.
    test_support::log_recorder rec;
    ref_ptr<archive_stream> a = reader_over(b.b);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->flags() & archive_stream::flag_string_table, 0);
    EXPECT_EQ(a->string_table(), nullptr);
    str_shared s;
    EXPECT_TRUE(a->read_stringz(0, "s", s)); // the data section id read as text
    // The id 1 is stored as 01 00 00 00, so as text it is one character and its terminator.
    EXPECT_STREQ(s.c_str(), "\x01");
    EXPECT_TRUE(rec.contains("string table"));
}

TEST(archive_layout, crcOfAStringNeverInternedReadsAsNull) {
    // Kept as a plain char pointer: a str_shared of this text would intern it and the CRC would
    // then be found.
    const char* text = "a text this process never interned 7f3e";
    bytes_builder b;
    b.u8(0x10).u32(crc32(text, std::strlen(text)));
    ref_ptr<archive_stream> a = reader_over(b.b);
    str_shared s("placeholder");
    // The read itself succeeds, since its four bytes were there; only the null handle tells that
    // the text is unknown.
    EXPECT_TRUE(a->read_stringz(2, "s", s));
    EXPECT_TRUE(s.is_null());
}

TEST(memory_archive, readBackAndRestartKeepTheStringTable) {
    ref_ptr<memory_archive> m = memory_archive::create(nullptr, true, 0x15); // keyed is forced off
    ASSERT_TRUE(m);
    EXPECT_EQ(m->flags(), 0x14);
    // The second round shows that the same object can be filled again after restart(). The number
    // changes from 1234 to 1235, so leftovers of the first round cannot pass.
    for (int round = 0; round < 2; ++round) {
        m->write_stringz(0, "a", "alpha");
        m->write_u32(0, "n", 1234u + uint32_t(round));
        m->write_stringz(0, "b", "beta");
        m->write_stringz(0, "c", "alpha");
        // Turns the writer into a reader over what it has just written; the reads below need this
        // step first.
        ASSERT_TRUE(m->read_back());
        EXPECT_FALSE(m->is_writer());
        ASSERT_NE(m->string_table(), nullptr);
        // "alpha" is written twice per round but takes one entry, and the second round adds none.
        EXPECT_EQ(m->string_table()->size(), 2u);
        str_shared a, b, c;
        uint32_t n = 0;
        EXPECT_TRUE(m->read_stringz(0, "a", a));
        EXPECT_TRUE(m->read_u32(0, "n", n));
        EXPECT_TRUE(m->read_stringz(0, "b", b));
        EXPECT_TRUE(m->read_stringz(0, "c", c));
        EXPECT_STREQ(a.c_str(), "alpha");
        EXPECT_EQ(n, 1234u + uint32_t(round));
        EXPECT_STREQ(b.c_str(), "beta");
        EXPECT_EQ(a, c);
        EXPECT_EQ(m->bytes_left(0), 0u);
        EXPECT_FALSE(m->failed());
        ASSERT_TRUE(m->restart());
        EXPECT_TRUE(m->is_writer());
    }
}

TEST(memory_archive, sharedStringTableStaysWithItsHolder) {
    ref_ptr<archive_string_table> table(new archive_string_table());
    storage_ref storage(memory_writer::create());
    {
        // The third argument makes the writer add its strings to the caller's table instead of one
        // of its own.
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x14, table.get());
        w->write_stringz(0, "a", "x");
        w->write_stringz(0, "b", "y");
        EXPECT_FALSE(w->take_string_table()); // held by the caller too
    }
    // No data or table section: the caller keeps the strings.
    bytes_builder expect;
    // The indices follow the flags byte directly, without section headers. Such an archive can
    // only be read by someone who still has the table.
    expect.u8(0x14).u32(0).u32(1);
    EXPECT_EQ(contents(storage.get()), expect.b);
    // Indices 0 and 1 are taken, so the next new string would get 2.
    EXPECT_EQ(table->next_index(), 2u);
}

} // namespace
