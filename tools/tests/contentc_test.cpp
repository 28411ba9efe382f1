// The content compiler's text form: every tag written through the engine's archive writer reads
// back with the engine's archive reader, plain and keyed; bad sources give their file and line.
#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "core/crc/crc32.h"
#include "tools/contentc/class_params.h"
#include "tools/contentc/entity_list.h"
#include "tools/contentc/script_graph.h"
#include "tools/contentc/typed_data.h"
#include "tools/contentc/render/triangle_mesh.h"
#include "platform/physics_sdk/px_sdk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> body_bytes(const std::string& body, bool keyed) {
    std::vector<content::class_record> out;
    content::error err;
    EXPECT_TRUE(content::compile_class_params("record X {\n" + body + "\n}\n", "t.txt", keyed, out, err))
        << err.text();
    // With no record compiled the result is an empty vector, which the caller has to rule out
    // before it looks at the first byte.
    return out.empty() ? std::vector<uint8_t>{} : out[0].bytes;
}

// The stream is given a raw pointer into the vector. Callers here keep that vector in a local
// declared before the stream, so the bytes outlive it whether or not the reader copies them.
ref_ptr<archive_stream> reader(const std::vector<uint8_t>& bytes) {
    return archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
}

// One piece of record body and the function that reads it back. The same case runs in both forms,
// so neither member may depend on whether the archive is keyed.
struct tag_case {
    const char* name;
    const char* body;
    // A plain function pointer, so the lambdas in the table cannot capture anything. A check has
    // to read the values in the order the body lists them and leave nothing unread, because the
    // test afterwards wants zero bytes left.
    bool (*check)(archive_stream& a);
};

// Bodies pass through two layers of escapes: first C++, then the content language. A backslash in
// a final value is thus four in this table, as in "static\\\\box", which reaches the compiler as
// static\\box and reads back as static\box.
const tag_case cases[] = {
    {"bool", "b : bool = true\nc : bool = 0",
     [](archive_stream& a) {
         // Both start at the opposite of the expected value, so a read that reports success
         // without storing anything still fails the check.
         bool b = false, c = true;
         return a.read_bool(0, "b", b) && a.read_bool(0, "c", c) && b && !c;
     }},
    {"integers", "a : u8 = 255\nb : u16 = 0xBEEF\nc : u32 = 4000000000\nd : s32 = -7\ne : flags16 = 3",
     [](archive_stream& a) {
         // The values sit where a wrong width or sign would show: 255 is the largest u8,
         // 4000000000 is above the signed 32-bit maximum of 2147483647, and -7 needs the sign
         // kept.
         uint8_t x = 0;
         uint16_t y = 0, f = 0;
         uint32_t z = 0;
         int32_t w = 0;
         return a.read_u8(0, "a", x) && a.read_u16(0, "b", y) && a.read_u32(0, "c", z) &&
                a.read_s32(0, "d", w) && a.read_flags16(0, "e", f) && x == 255 && y == 0xBEEF &&
                z == 4000000000u && w == -7 && f == 3;
     }},
    {"bool8", "flags : bool8 = 0x21",
     [](archive_stream& a) {
         // One stored byte fans out to eight bools, lowest bit first. 0x21 is 0010 0001 in binary,
         // so bits 0 and 5 are set and v[0] and v[5] must be true, while v[1] must stay false.
         // Only the first name, "flags", appears in the source.
         static const char* const names[8] = {"flags", "1", "2", "3", "4", "5", "6", "7"};
         bool v[8] = {};
         bool* const outs[8] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]};
         return a.read_bool8(0, names, outs) && v[0] && v[5] && !v[1];
     }},
    {"floats", "f : fp32 = 2.5\ng : angle, fp32 = -0.25\nq : fp32_q8 = 0.5 in 0 1",
     [](archive_stream& a) {
         // 2.5 and -0.25 are exact in binary, so they are compared with ==. The fp32_q8 value is
         // compared within 0.01 instead, and its reader must be passed the same range, 0 to 1,
         // that the source gives after "in".
         float f = 0, g = 0, q = 0;
         return a.read_fp32(0, "f", f) && a.read_angle(0, "g", g) && a.read_fp32_q8(0, "q", q, 0, 1) &&
                f == 2.5f && g == -0.25f && std::fabs(q - 0.5f) < 0.01f;
     }},
    {"vectors", "v : vec3f = 1, 2, 3\nc : color, vec4f = 0.5 0.5 0.5 1\ni : vec4s16 = -1 2 -3 4",
     [](archive_stream& a) {
         // Components may be parted by commas or by spaces alone; the body uses both. Testing the
         // last component of each vector shows that the read went through to its end.
         vec3f v{};
         vec4f c{};
         vec4s16 i{};
         return a.read_vec3f(0, "v", v) && a.read_color_vec4f(0, "c", c) && a.read_vec4s16(0, "i", i) &&
                v.z == 3 && c.w == 1 && i.x == -1 && i.w == 4;
     }},
    {"pose", "\"\" : pose, matrix = 1 0 0  0 1 0  0 0 1  5 6 7",
     [](archive_stream& a) {
         // The pose is written as twelve numbers, four rows of three. The last row, 5 6 7, is the
         // translation in m[3][0] to m[3][2]; m[3][3] must come back as 1 although the source
         // gives no number for it.
         matrix m{};
         return a.read_pose(0, "", m) && m.m[3][0] == 5 && m.m[3][2] == 7 && m.m[0][0] == 1 && m.m[3][3] == 1;
     }},
    {"strings",
     "s : stringz = \"a \\\"b\\\" \\x41\"\nm : ref_model = \"static\\\\box\"\nt : texture, str_shared = "
     "\"t\"",
     [](archive_stream& a) {
         // The first text reaches the compiler as a \"b\" \x41 and must read back as a "b" A,
         // since 0x41 is the letter A. For the texture only the tagged read itself is checked, not
         // the text.
         str_shared s, m, t;
         return a.read_stringz(0, "s", s) &&
                a.read_tagged_string(0, "m", archive_string_kind::ref_model, m) &&
                a.read_tagged_string(0, "t", archive_string_kind::texture, t) &&
                std::string(s.c_str()) == "a \"b\" A" && std::string(m.c_str()) == "static\\box";
     }},
    {"links", "e : entity_link, uobject_link = 12\nn : entity_link, uobject_link = none",
     [](archive_stream& a) {
         // The word "none" is stored as 0xFFFF. n starts at 0, so it cannot match by being left
         // alone.
         uint16_t e = 0, n = 0;
         return a.read_entity_link(0, "e", e) && a.read_entity_link(0, "n", n) && e == 12 && n == 0xFFFF;
     }},
    {"lists", "u : u32_array = [1, 2,\n 3]\ns : str_array16 = [\"x\" \"y\"]\nf : fp32_array = [0.5]",
     [](archive_stream& a) {
         // The u32 list runs over a line break and the string list has no commas; both must parse.
         // The sizes are tested before the elements of u and s are indexed, which the
         // short-circuit of && guarantees.
         u_vector<uint32_t> u;
         u_vector<str_shared> s;
         u_vector<float> f;
         return a.read_u32_array(0, "u", u) && a.read_str_array16(0, "s", s) &&
                a.read_fp32_array(0, "f", f) && u.size() == 3 && u[2] == 3 && s.size() == 2 &&
                std::string(s[1].c_str()) == "y" && f[0] == 0.5f;
     }},
    {"section", "slot : section {\n  x : u8 = 4\n}\ny : u8 = 5",
     [](archive_stream& a) {
         // x is read through the section's own stream and y through the parent, so the parent must
         // stand just past the section when y is asked for.
         ref_ptr<archive_stream> s = a.open_section(0, "slot");
         uint8_t x = 0, y = 0;
         return s && s->read_u8(0, "x", x) && a.read_u8(0, "y", y) && x == 4 && y == 5;
     }},
    {"array", "recs : array \"rec_%04d\" {\n { id : u8 = 1 }\n { id : u8 = 2 }\n}\nz : u8 = 9",
     [](archive_stream& a) {
         // The element format given here has to be the one written in the source, since it is what
         // the element names are made from.
         ref_ptr<archive_array> arr = a.open_array(0, "recs", "rec_%04d");
         if (!arr || arr->count() != 2) return false;
         uint8_t ids[2] = {};
         for (int i = 0; i < 2; ++i) {
             // The element comes back as a plain pointer that the check does not own. It is used
             // before the next call to next, and null counts as a failed check.
             archive_stream* e = arr->next(false);
             if (!e || !e->read_u8(0, "id", ids[i])) return false;
         }
         // Lets go of the array before reading z, so that the parent is read on with no array
         // still open on it.
         arr.reset();
         uint8_t z = 0;
         return ids[0] == 1 && ids[1] == 2 && a.read_u8(0, "z", z) && z == 9;
     }},
    // A precision in the element format, as colour keys name theirs.
    {"arrayWithPrecision", "keys : array \"key_%.4d\" {\n { t : u8 = 3 }\n}",
     [](archive_stream& a) {
         ref_ptr<archive_array> arr = a.open_array(0, "keys", "key_%.4d");
         if (!arr || arr->count() != 1) return false;
         archive_stream* e = arr->next(false);
         uint8_t t = 0;
         return e && e->read_u8(0, "t", t) && t == 3;
     }},
};

// The parameter is a table row paired with the keyed flag, so each row gives two tests.
class tag_round_trip : public ::testing::TestWithParam<std::tuple<tag_case, bool>> {};

TEST_P(tag_round_trip, readsBackWithTheEnginesReader) {
    const tag_case& c = std::get<0>(GetParam());
    const bool keyed = std::get<1>(GetParam());
    const std::vector<uint8_t> bytes = body_bytes(c.body, keyed);
    ASSERT_FALSE(bytes.empty());
    // The two forms differ in the lowest bit of the first byte: 0x10 is plain and 0x11 is keyed.
    EXPECT_EQ(bytes[0], keyed ? 0x11 : 0x10);
    ref_ptr<archive_stream> a = reader(bytes);
    ASSERT_TRUE(a);
    // Taken before the reads and compared as a difference, so a count that is already above zero
    // does not fail the test.
    const uint32_t before = a->key_mismatches();
    EXPECT_TRUE(c.check(*a));
    EXPECT_FALSE(a->failed());
    EXPECT_EQ(a->bytes_left(0), 0u) << "every value took its exact bytes";
    EXPECT_EQ(a->key_mismatches(), before) << "keyed: the stored names and tags are the ones asked for";
}
// Bool() supplies false and true, giving names such as "bool_plain" and "bool_keyed". GoogleTest
// accepts only letters, digits and underscores here and wants the names unique, which limits what
// a row's name may be.
INSTANTIATE_TEST_SUITE_P(tags, tag_round_trip,
                         ::testing::Combine(::testing::ValuesIn(cases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<tag_case, bool>>& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_keyed" : "_plain");
                         });

// Covers the defaults and the ways to spell an id. Without "class" the class id equals the
// creator; without "key" the key is 0xFFFFFFFF. Words, quoted or bare, go through make_clsid,
// while a number such as 0x1234ABCD is taken as it stands.
TEST(class_records, headerNamesTheRecordAfterItsThreeIds) {
    std::vector<content::class_record> out;
    content::error err;
    ASSERT_TRUE(content::compile_class_params("record WOMAN { v : u16 = 1 }\n"
                                              "record \"G_LEVEL \" class KID key heavy { v : u16 = 2 }\n"
                                              "record 0x1234ABCD key 0x10 { v : u16 = 3 }\n",
                                              "a.txt", false, out, err))
        << err.text();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].creator, make_clsid("WOMAN"));
    EXPECT_EQ(out[0].class_id, make_clsid("WOMAN"));
    EXPECT_EQ(out[0].key, 0xFFFFFFFFu);
    // The quotes keep the trailing space, which is part of the text that is turned into the id.
    EXPECT_EQ(out[1].creator, make_clsid("G_LEVEL "));
    EXPECT_EQ(out[1].class_id, make_clsid("KID"));
    EXPECT_EQ(out[1].key, make_clsid("heavy"));
    EXPECT_EQ(out[2].creator, 0x1234ABCDu);
    EXPECT_EQ(out[2].key, 0x10u);
    char expect[96];
    // Each id is eight lowercase hex digits padded with zeros, and the key comes last; ffffffff is
    // the missing key. The whole name is 50 characters, so it fits the buffer of 96 with its
    // terminator.
    std::snprintf(expect, sizeof expect, "scripts/static_data/%08x_%08x_ffffffff.bin", make_clsid("WOMAN"),
                  make_clsid("WOMAN"));
    EXPECT_EQ(content::class_record_file(out[0]), expect);
    // The content path is the same name with backslashes and a "content\" prefix. Key 0x10 is
    // padded to 00000010.
    EXPECT_EQ(content::class_record_content_path(out[2]),
              "content\\scripts\\static_data\\1234abcd_1234abcd_00000010.bin");
}

// A source that must be refused, with the line, counted from 1, that the error has to carry. The
// message is only a part of the expected text, so the wording around it may change without
// touching the table.
struct bad_case {
    const char* name;
    const char* source;
    int line;
    const char* message;
};
class bad_source : public ::testing::TestWithParam<bad_case> {};

TEST_P(bad_source, isRefusedWithItsLineAndReason) {
    std::vector<content::class_record> out;
    content::error err;
    EXPECT_FALSE(content::compile_class_params(GetParam().source, "bad.txt", false, out, err));
    EXPECT_EQ(err.file, "bad.txt");
    EXPECT_EQ(err.line, GetParam().line);
    EXPECT_NE(err.message.find(GetParam().message), std::string::npos) << err.message;
}
INSTANTIATE_TEST_SUITE_P(
    cases, bad_source,
    ::testing::Values(
        bad_case{"unknownTag", "record A {\n x : u64 = 1\n}", 2, "unknown type tag 'u64'"},
        bad_case{"outOfRange", "record A {\n x : u8 = 256\n}", 2, "outside 0 to 255"},
        bad_case{"notANumber", "record A {\n x : fp32 = fast\n}", 2, "not a number"},
        bad_case{"missingValue", "record A {\n x : vec3f = 1 2\n}", 2, "expected a number"},
        bad_case{"unclosedRecord", "record A {\n x : u8 = 1\n", 3, "not closed"},
        bad_case{"unclosedText", "record A {\n s : stringz = \"abc\n}", 2, "past the end of its line"},
        bad_case{"badEscape", "record A {\n s : stringz = \"a\\q\"\n}", 2, "unknown escape"},
        bad_case{"trailing", "record A {\n x : u8 = 1 2\n}", 2, "after the value"},
        bad_case{"notARecord", "\n\nrecords A {}", 3, "expected a record"},
        bad_case{"twice", "record A { }\nrecord A key none { }", 2, "repeats the one on line 1"},
        bad_case{"badFormat", "record A {\n r : array \"rec\" { }\n}", 2, "one integer conversion"},
        bad_case{"twoPrecisions", "record A {\n r : array \"r_%.4.2d\" { }\n}", 2, "one integer conversion"},
        bad_case{"strayBrace", "record A {\n }\n}", 3, "expected a record"}),
    [](const ::testing::TestParamInfo<bad_case>& i) { return std::string(i.param.name); });

// Checks that blocks come out in source order, each with bytes that can be opened on their own.
// Sources are compiled in both forms, with a fresh output vector and error for each.
TEST(typed_data_files, eachDataBlockIsOneArchiveUnderItsPath) {
    for (const bool keyed : {false, true}) {
        std::vector<content::typed_data_file> out;
        content::error err;
        ASSERT_TRUE(content::compile_typed_data("# start-up data\n"
                                                "data \"scripts\\\\joystick_delay.bin\" {\n"
                                                "    joystick_delay : u32 = 200\n"
                                                "}\n"
                                                "data \"scripts\\\\gamedata.bin\" {\n"
                                                "    ui.ui_disk_writing : section {\n"
                                                "        scale : fp32 = 1.5\n"
                                                "    }\n"
                                                "}\n",
                                                "d.txt", keyed, out, err))
            << err.text();
        ASSERT_EQ(out.size(), 2u);
        // The path keeps the source's backslashes; the host path checked next is the same kind of
        // path with forward slashes.
        EXPECT_EQ(out[0].path, "scripts\\joystick_delay.bin");
        EXPECT_EQ(content::typed_data_host_path(out[1]), "scripts/gamedata.bin");
        EXPECT_EQ(out[1].line, 5);
        uint32_t ms = 0;
        auto a = reader(out[0].bytes);
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->read_u32(0, "joystick_delay", ms));
        EXPECT_EQ(ms, 200u);
        auto b = reader(out[1].bytes);
        ASSERT_TRUE(b);
        // The dot is part of one section name. A single open_section finds it, not one call for
        // "ui" and another for the rest.
        ref_ptr<archive_stream> s = b->open_section(0, "ui.ui_disk_writing");
        ASSERT_TRUE(s);
        float scale = 0;
        EXPECT_TRUE(s->read_fp32(0, "scale", scale));
        EXPECT_EQ(scale, 1.5f);
        EXPECT_EQ(out[0].bytes[0] & 1, keyed ? 1 : 0);
    }
}

// A spawn record's class model: an entity list written in place of a byte list holds the bytes an
// added list of the same entity compiles to, in the data's own form, and the keys after it still
// read.
TEST(typed_data_files, aByteListMayBeAnEntityListCompiledInPlace) {
    // The same text goes into both sources below, so any difference in the bytes comes from the
    // way it was compiled and not from the entity.
    const std::string entity = " entity STATICPROP {\n  name : name = \"model\"\n  flags : bool8 = 4\n }\n";
    for (const bool keyed : {false, true}) {
        // The list must be compiled with the same keyed flag as the data block around it, or the
        // two byte runs could not be expected to match.
        content::entity_list_options o;
        o.keyed = keyed;
        std::vector<content::entity_list_source> lists;
        content::error err;
        // An added list is used for the comparison because it holds the entity section alone, with
        // no "startup" section before it.
        ASSERT_TRUE(
            content::compile_entity_lists("entities \"x\" add {\n" + entity + "}\n", "e.txt", o, lists, err))
            << err.text();
        std::vector<content::typed_data_file> out;
        ASSERT_TRUE(content::compile_typed_data("data \"scripts\\\\spawn.bin\" {\n"
                                                "    spawn_cmlx : u8_array = entities {\n" +
                                                    entity +
                                                    "    }\n"
                                                    "    after : u32 = 7\n"
                                                    "}\n",
                                                "d.txt", keyed, out, err))
            << err.text();
        ASSERT_EQ(out.size(), 1u);
        auto a = reader(out[0].bytes);
        ASSERT_TRUE(a);
        u_vector32<uint8_t> bytes;
        ASSERT_TRUE(a->read_u8_array(0, "spawn_cmlx", bytes));
        // The engine's vector is copied into a std::vector so that sizes and contents are compared
        // in one step.
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), lists[0].bytes) << "keyed " << keyed;
        uint32_t after = 0;
        // Reads correctly only if the length stored for the byte list covers the nested archive
        // exactly.
        EXPECT_TRUE(a->read_u32(0, "after", after));
        EXPECT_EQ(after, 7u);
    }
    std::vector<content::typed_data_file> out;
    content::error err;
    EXPECT_FALSE(content::compile_typed_data(
        "data \"a.bin\" {\n v : u8_array = entities {\n record X { }\n }\n}\n", "bad.txt", true, out, err));
    EXPECT_EQ(err.line, 3);
    EXPECT_NE(err.message.find("expected an entity"), std::string::npos) << err.message;
}

// The typed-data counterpart of the refused record sources, with the same meaning for its line and
// partial message.
struct bad_data_case {
    const char* name;
    const char* source;
    int line;
    const char* message;
};
class bad_data_source : public ::testing::TestWithParam<bad_data_case> {};

TEST_P(bad_data_source, isRefusedWithItsLineAndReason) {
    std::vector<content::typed_data_file> out;
    content::error err;
    EXPECT_FALSE(content::compile_typed_data(GetParam().source, "bad.txt", false, out, err));
    EXPECT_EQ(err.line, GetParam().line);
    EXPECT_NE(err.message.find(GetParam().message), std::string::npos) << err.message;
}
INSTANTIATE_TEST_SUITE_P(
    cases, bad_data_source,
    ::testing::Values(
        bad_data_case{"noPath", "data {\n}", 1, "quoted path"},
        bad_data_case{"notBin", "data \"scripts\\\\a.txt\" { }", 1, "no .bin path"},
        bad_data_case{"leavesContent", "data \"..\\\\a.bin\" { }", 1, "no .bin path"},
        bad_data_case{"absolute", "data \"\\\\a.bin\" { }", 1, "no .bin path"},
        bad_data_case{"levelFileAlone", "data \"level.visual\" { }", 1, "no .bin path"},
        bad_data_case{"otherLevelFile", "data \"maps\\\\x\\\\level.decals\" { }", 1, "no .bin path"},
        bad_data_case{"notData", "\nrecord A { }", 2, "expected a data block"},
        bad_data_case{"twiceAnyCase", "data \"scripts\\\\a.bin\" { }\ndata \"Scripts/A.bin\" { }", 2,
                      "repeats the one on line 1"},
        bad_data_case{"badValue", "data \"a.bin\" {\n x : u8 = 300\n}", 2, "outside 0 to 255"}),
    [](const ::testing::TestParamInfo<bad_data_case>& i) { return std::string(i.param.name); });

// Carries a version as well, because what a script may hold depends on it: a block given by id is
// refused at version 4 with "stores class names".
struct bad_script_case {
    const char* name;
    const char* source;
    uint16_t version;
    int line;
    const char* message;
};
// The case row keeps only a const char*, so the text needs an owner that lives as long as the
// tests; a temporary string would leave the pointer dangling. The name has 1010 letters, fewer
// than 1024, so the refusal depends on what the path adds to the name.
const std::string long_name_script = "script \"" + std::string(1010, 'a') + "\" { }";
class bad_script_source : public ::testing::TestWithParam<bad_script_case> {};

TEST_P(bad_script_source, isRefusedWithItsLineAndReason) {
    std::vector<content::script_file> out;
    content::error err;
    content::script_options o;
    o.version = GetParam().version;
    EXPECT_FALSE(content::compile_scripts(GetParam().source, "bad.script", o, out, err));
    EXPECT_EQ(err.file, "bad.script");
    EXPECT_EQ(err.line, GetParam().line);
    EXPECT_NE(err.message.find(GetParam().message), std::string::npos) << err.message;
}
// A link reads as source block, output pin, target block, input pin. Blocks count from 0, so with
// one block a group's "container 1" is already out of range. That error still gives the group's
// line, 2, although the block comes after it. An unclosed script is reported on the line where it
// opens, unlike an unclosed record.
INSTANTIATE_TEST_SUITE_P(
    cases, bad_script_source,
    ::testing::Values(
        bad_script_case{"noName", "script {\n}", 20, 1, "quoted name"},
        bad_script_case{"leavesScripts", "script \"..\\\\x\" { }", 20, 1, "no script name"},
        bad_script_case{"nameTooLong", long_name_script.c_str(), 20, 1, "1024-byte path"},
        bad_script_case{"shortLink", "script \"x\" {\n link 0 0 1\n}", 20, 2, "expected an input pin"},
        bad_script_case{"linkRange", "script \"x\" {\n link 0 0 40000 0\n}", 20, 2, "out of range"},
        bad_script_case{"badProperty", "script \"x\" {\n block \"a\" {\n  v : u8 = 300\n }\n}", 20, 3,
                        "outside 0 to 255"},
        bad_script_case{"idAtVersion4", "script \"x\" {\n block 0x10 { }\n}", 4, 2, "stores class names"},
        bad_script_case{"noClass", "script \"x\" {\n block 0 { }\n}", 20, 2, "names no class"},
        bad_script_case{"groupContainer", "script \"x\" {\n group \"g\" container 1\n block \"a\" { }\n}", 20,
                        2, "not among the script's 1 blocks"},
        bad_script_case{"unknownStatement", "script \"x\" {\n wire 0 0 1 0\n}", 20, 2,
                        "expected group, block or link"},
        bad_script_case{"unclosed", "script \"x\" {\n block \"a\" { }\n", 20, 1, "not closed"},
        bad_script_case{"twice", "script \"a\" { }\nscript \"A\" { }", 20, 2, "repeats the one on line 1"},
        // A pin name the block does not list is refused with the block's own list.
        bad_script_case{
            "unknownOutputName",
            "script \"x\" {\n block \"logic/counter\" {\n  value : s32 = 1\n }\n link 0 \"zero\" 0 \"-\"\n}",
            20, 5, "block 0 (logic/counter) has no output \"zero\"; its outputs: \"? == 0\""},
        bad_script_case{
            "unknownInputName",
            "script \"x\" {\n block \"logic/counter\" {\n  value : s32 = 1\n }\n link 0 0 0 \"minus\"\n}", 20,
            5, "has no input \"minus\""},
        bad_script_case{
            "namedPinOfMissingBlock",
            "script \"x\" {\n block \"logic/counter\" {\n  value : s32 = 1\n }\n link 0 0 3 \"-\"\n}", 20, 5,
            "block 3 is not among the script's 1 blocks"},
        bad_script_case{"emptyPinName", "script \"x\" {\n link 0 \"\" 1 0\n}", 20, 2, "name is empty"}),
    [](const ::testing::TestParamInfo<bad_script_case>& i) { return std::string(i.param.name); });

// A keyed block is read back by its class: a property out of the class's order, or a list that
// stops before the class's last, names the block and what went wrong.
TEST(bad_script_source_keyed, namesTheBlockWhosePropertiesTheClassCannotRead) {
    // In both sources a sound "logic/counter" comes first, so the message has to name block 1 and
    // not just the first block. One source puts "distance" ahead of "tid"; the other ends after
    // "tid".
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        {"script \"x\" {\n block \"logic/counter\" {\n  value : s32 = 1\n }\n"
         " block \"triggers/has_target\" {\n  active : bool = true\n  distance : fp32 = 40\n"
         "  tid : u32 = 1\n  threshold : fp32 = 0.5\n  aimap_threshold : fp32 = -1\n"
         "  time_threshold : u32 = 200\n  _friend : u8 = 2\n  npc_type : u32 = 1\n  flags8 : bool8 = 0\n"
         "  ex_prop : stringz = \"\"\n }\n}",
         "block 1 (triggers/has_target): property \"distance\" stands where the class reads \"tid\""},
        {"script \"x\" {\n block \"logic/counter\" {\n  value : s32 = 1\n }\n"
         " block \"triggers/has_target\" {\n  active : bool = true\n  tid : u32 = 1\n }\n}",
         "block 1 (triggers/has_target): the properties stop before the class has read all of its own"},
    };
    for (const auto& c : cases) {
        std::vector<content::script_file> out;
        content::error err;
        content::script_options o;
        // The check against the class's own property order is made for keyed scripts, so the flag
        // has to be set for these sources to be refused this way.
        o.keyed = true;
        EXPECT_FALSE(content::compile_scripts(c.source, "bad.script", o, out, err));
        EXPECT_EQ(err.line, 5);
        EXPECT_NE(err.message.find(c.message), std::string::npos) << err.message;
    }
}

// ---- entity lists -------------------------------------------------------------------------------

const char entity_source[] = R"(entities "demo/yard" {
    entity STATICPROP key crate id 3 {
        name : name = "crate"
    }
    entity EFFECT id 4 parent 3 at "locator_top" offset 1 0 0 0.5, 0 1 0 0, 0 0 1 -2 {
        name : name = "lamp"
    }
}
)";

// Each list is its level's "entities_params" section; the headers read back with the engine's
// reader in both forms and at the older version by name or by id.
TEST(entity_lists, recordsAreTheHeaderThenTheBodyInTheLevelsSection) {
    // One way of writing the list, with the load_kind that read_entity_header needs to read it
    // back. The two version 24 rows differ here: class names go with 2, class ids with 0.
    struct form {
        bool keyed;
        uint16_t version;
        bool class_ids;
        uint8_t load_kind;
    };
    for (const form f : {form{false, 30, false, 0}, form{true, 30, false, 2}, form{true, 24, false, 2},
                         form{false, 24, true, 0}}) {
        content::entity_list_options o;
        o.keyed = f.keyed;
        o.version = f.version;
        o.class_ids = f.class_ids;
        std::vector<content::entity_list_source> out;
        content::error err;
        ASSERT_TRUE(content::compile_entity_lists(entity_source, "e.txt", o, out, err)) << err.text();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(content::entity_list_host_path(out[0]), "maps/demo/yard/level.bin");
        EXPECT_EQ(out[0].records, 2u);
        // This count comes from a free function and not from one stream, so it is read before the
        // archive is opened and compared as a difference afterwards.
        const uint32_t mismatches = archive_key_mismatches();
        auto a = reader(out[0].bytes);
        ASSERT_TRUE(a);
        // The section is opened only to get past it. Its stream is dropped at once, and the parent
        // then stands at "entities_params".
        ASSERT_TRUE(a->open_section(0, "startup")) << "the start properties come first";
        ref_ptr<archive_stream> s = a->open_section(0, "entities_params");
        ASSERT_TRUE(s);
        uint16_t version = 0;
        EXPECT_TRUE(s->read_u16(0, "version", version));
        EXPECT_EQ(version, f.version);
        ref_ptr<archive_array> records = s->open_array(0, "entities", "rec_%04d");
        ASSERT_TRUE(records);
        EXPECT_EQ(records->count(), 2u);
        entity_header_t crate, lamp;
        str_shared name;
        // The header is read through the array element, but the body that follows is read through
        // s. That works because s then stands where the header ended, so a record's body must be
        // read in full before next is called for the following one.
        ASSERT_TRUE(read_entity_header(*records->next(false), version, f.load_kind, crate));
        EXPECT_TRUE(s->read_tagged_string(0, "name", archive_string_kind::name, name));
        EXPECT_EQ(name, str_shared("crate"));
        ASSERT_TRUE(read_entity_header(*records->next(false), version, f.load_kind, lamp));
        EXPECT_TRUE(s->read_tagged_string(0, "name", archive_string_kind::name, name));
        EXPECT_EQ(name, str_shared("lamp"));
        EXPECT_EQ(s->bytes_left(0), 0u);
        EXPECT_FALSE(a->failed());
        EXPECT_EQ(archive_key_mismatches(), mismatches);
        // Class and key are the CRC-32 of the name's characters without the terminator, hence the
        // lengths 10 for STATICPROP and 5 for crate.
        EXPECT_EQ(crate.class_id, crc32("STATICPROP", 10));
        EXPECT_EQ(crate.static_data_key, crc32("crate", 5));
        EXPECT_EQ(crate.id, 3u);
        // The crate names no parent, locator or offset, so this and the next checks pin the
        // defaults: parent 0xFFFF, a null or empty locator, and an identity offset that matches
        // byte for byte.
        EXPECT_EQ(crate.parent_id, 0xFFFFu);
        EXPECT_TRUE(crate.locator.is_null() || crate.locator.empty());
        EXPECT_EQ(std::memcmp(&crate.offset, &matrix_43T::identity(), sizeof(matrix_43T)), 0);
        EXPECT_EQ(lamp.class_id, crc32("EFFECT", 6));
        // The names form stores an absent key as the empty name, which reads as the CRC of "".
        EXPECT_EQ(lamp.static_data_key, f.version < 25 && !f.class_ids ? 0u : 0xFFFFFFFFu);
        EXPECT_EQ(lamp.parent_id, 3u);
        EXPECT_EQ(lamp.locator, str_shared("locator_top"));
        // The offset is three rows of four, with the translation as the last number of each row: 1
        // 0 0 0.5 puts 0.5 in m[0][3] and 0 0 1 -2 puts -2 in m[2][3]. The pose tag is laid out
        // differently, as four rows of three.
        EXPECT_EQ(lamp.offset.m[0][3], 0.5f);
        EXPECT_EQ(lamp.offset.m[2][3], -2.0f);
    }
}

// A level's added list is its "level.add.bin": the entity section alone, beside the level's own list.
TEST(entity_lists, anAddedListIsTheEntitySectionAloneInItsOwnFile) {
    // The same folder is named twice without being a repeat, since one list is added and the other
    // is the level's own, and they go to different files. The results keep the order of the
    // source.
    const char source[] =
        "entities \"demo/yard\" add {\n entity STATICPROP id 100 {\n  name : name = \"x\"\n }\n}\n"
        "entities \"demo/yard\" { }\n";
    for (const bool keyed : {false, true}) {
        content::entity_list_options o;
        o.keyed = keyed;
        std::vector<content::entity_list_source> out;
        content::error err;
        ASSERT_TRUE(content::compile_entity_lists(source, "e.txt", o, out, err)) << err.text();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(content::entity_list_host_path(out[0]), "maps/demo/yard/level.add.bin");
        EXPECT_EQ(content::entity_list_host_path(out[1]), "maps/demo/yard/level.bin");
        const uint32_t mismatches = archive_key_mismatches();
        auto a = reader(out[0].bytes);
        ASSERT_TRUE(a);
        // Opened first, with no "startup" before it, unlike in a level's own list.
        ref_ptr<archive_stream> s = a->open_section(0, "entities_params");
        ASSERT_TRUE(s);
        uint16_t version = 0;
        EXPECT_TRUE(s->read_u16(0, "version", version));
        ref_ptr<archive_array> records = s->open_array(0, "entities", "rec_%04d");
        ASSERT_TRUE(records);
        EXPECT_EQ(records->count(), 1u);
        EXPECT_EQ(archive_key_mismatches(), mismatches) << "keyed " << keyed;
    }
}

TEST(contentc_entities, aPlacementFromATemplateWritesItsKeysInTheTemplatesOrderWithTheOverrides) {
    // The first entity gives flags before name, the reverse of the template, yet must be written
    // in template order: name, inner, health, flags. The second replaces a value inside the nested
    // section and leaves the rest as the template has it.
    const char* source = "template \"guard\" {\n"
                         "    name : name = \"\"\n"
                         "    inner : section {\n"
                         "        depth : u8 = 1\n"
                         "    }\n"
                         "    health : fp32 = 100\n"
                         "    flags : u8 = 0\n"
                         "}\n"
                         "entities \"demo\\\\yard\" {\n"
                         "    entity NPC id 300 from \"guard\" {\n"
                         "        flags : u8 = 5\n"
                         "        name : name = \"yard_npc_guard\"\n"
                         "    }\n"
                         "    entity NPC id 302 from \"guard\" {\n"
                         "        inner : section {\n"
                         "            depth : u8 = 9\n"
                         "        }\n"
                         "    }\n"
                         "}\n";
    for (const bool keyed : {false, true}) {
        content::entity_list_options o;
        o.keyed = keyed;
        std::vector<content::entity_list_source> out;
        content::error err;
        ASSERT_TRUE(content::compile_entity_lists(source, "e.txt", o, out, err)) << err.text();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].records, 2u);
        const uint32_t mismatches = archive_key_mismatches();
        auto a = reader(out[0].bytes);
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->open_section(0, "startup"));
        ref_ptr<archive_stream> s = a->open_section(0, "entities_params");
        ASSERT_TRUE(s);
        uint16_t version = 0;
        ASSERT_TRUE(s->read_u16(0, "version", version));
        ref_ptr<archive_array> records = s->open_array(0, "entities", "rec_%04d");
        ASSERT_TRUE(records);
        const char* names[2] = {"yard_npc_guard", ""};
        // Expected values mix both origins. The first entity has its own name and flags 5 with the
        // template's depth 1; the second has its own depth 9 with the template's empty name and
        // flags 0.
        const uint8_t depths[2] = {1, 9}, flags[2] = {5, 0};
        // The reads follow the template's order, so a key written in the override's place would be
        // met too early and fail here.
        for (int i = 0; i < 2; ++i) {
            entity_header_t h;
            ASSERT_TRUE(read_entity_header(*records->next(false), version, 0, h));
            EXPECT_EQ(h.id, i == 0 ? 300 : 302);
            str_shared name;
            EXPECT_TRUE(s->read_tagged_string(0, "name", archive_string_kind::name, name));
            EXPECT_STREQ(name.c_str(), names[i]);
            ref_ptr<archive_stream> inner = s->open_section(0, "inner");
            ASSERT_TRUE(inner);
            uint8_t depth = 0;
            EXPECT_TRUE(inner->read_u8(0, "depth", depth));
            EXPECT_EQ(depth, depths[i]);
            // Neither entity overrides health, so the template's 100 has to appear in both
            // records.
            float health = 0.0f;
            EXPECT_TRUE(s->read_fp32(0, "health", health));
            EXPECT_EQ(health, 100.0f);
            uint8_t f = 0;
            EXPECT_TRUE(s->read_u8(0, "flags", f));
            EXPECT_EQ(f, flags[i]);
        }
        EXPECT_EQ(archive_key_mismatches(), mismatches) << "keyed " << keyed;
    }
}

// Holds a version because "idWithoutName" needs 24: there the class is stored by name by default,
// and an entity given as 0x1234 has none.
struct bad_list_case {
    const char* name;
    const char* source;
    uint16_t version;
    int line;
    const char* message;
};
class bad_list_source : public ::testing::TestWithParam<bad_list_case> {};

TEST_P(bad_list_source, isRefusedWithItsLineAndReason) {
    std::vector<content::entity_list_source> out;
    content::error err;
    content::entity_list_options o;
    o.version = GetParam().version;
    EXPECT_FALSE(content::compile_entity_lists(GetParam().source, "bad.txt", o, out, err));
    EXPECT_EQ(err.file, "bad.txt");
    EXPECT_EQ(err.line, GetParam().line);
    EXPECT_NE(err.message.find(GetParam().message), std::string::npos) << err.message;
}
INSTANTIATE_TEST_SUITE_P(
    cases, bad_list_source,
    ::testing::Values(
        bad_list_case{"noFolder", "entities {\n}", 30, 1, "quoted folder"},
        bad_list_case{"leavesMaps", "entities \"../x\" { }", 30, 1, "not empty, '.' or '..'"},
        bad_list_case{"notAnEntity", "entities \"x\" {\n record A { }\n}", 30, 2, "expected an entity"},
        bad_list_case{"unknownWord", "entities \"x\" {\n entity A colour 3 { }\n}", 30, 2, "not 'colour'"},
        bad_list_case{"wordTwice", "entities \"x\" {\n entity A id 1 id 2 { }\n}", 30, 2, "not 'id'"},
        bad_list_case{"idRange", "entities \"x\" {\n entity A id 70000 { }\n}", 30, 2, "from 0 to 65535"},
        bad_list_case{"idTwice", "entities \"x\" {\n entity A id 1 { }\n\n entity B id 1 { }\n}", 30, 4,
                      "given on line 2"},
        bad_list_case{"shortOffset", "entities \"x\" {\n entity A offset 1 0 0 { }\n}", 30, 2,
                      "three rows of four"},
        bad_list_case{"locatorUnquoted", "entities \"x\" {\n entity A at top { }\n}", 30, 2, "quoted bone"},
        bad_list_case{"idWithoutName", "entities \"x\" {\n entity 0x1234 { }\n}", 24, 2, "has no name"},
        bad_list_case{"unclosed", "entities \"x\" {\n entity A {\n  v : u8 = 1\n", 30, 2, "not closed"},
        bad_list_case{"badValue", "entities \"x\" {\n entity A { }\n entity B {\n  v : u8 = 300\n }\n}", 30,
                      4, "outside 0 to 255"},
        bad_list_case{"twiceAnyCase", "entities \"a/b\" { }\nentities \"A\\\\B\" { }", 30, 2,
                      "repeats the one on line 1"},
        bad_list_case{"addedTwice", "entities \"a\" add { }\nentities \"a\" { }\nentities \"A\" add { }", 30,
                      3, "repeats the one on line 1"},
        bad_list_case{"notAdd", "entities \"a\" added { }", 30, 1, "expected 'add' or '{'"},
        bad_list_case{"unknownTemplate", "entities \"x\" {\n entity A from \"guard\" { }\n}", 30, 2,
                      "no template \"guard\""},
        bad_list_case{
            "overrideNotInTemplate",
            "template \"t\" {\n a : u8 = 1\n}\nentities \"x\" {\n entity A from \"t\" {\n  b : u8 = 2\n }\n}",
            30, 6, "'b' is not a key of template \"t\""},
        bad_list_case{"templateTwice", "template \"t\" { }\ntemplate \"t\" { }", 30, 2,
                      "repeats the one on line 1"},
        bad_list_case{"keyTwiceInTemplate", "template \"t\" {\n a : u8 = 1\n a : u8 = 2\n}", 30, 3,
                      "given twice"},
        bad_list_case{"badOverrideValue",
                      "template \"t\" {\n a : u8 = 1\n}\nentities \"x\" {\n entity A from \"t\" {\n  a : u8 "
                      "= 256\n }\n}",
                      30, 6, "outside 0 to 255"}),
    [](const ::testing::TestParamInfo<bad_list_case>& i) { return std::string(i.param.name); });

} // namespace

// The source is a vertex count with its points, then a triangle count with index triples; "#"
// starts a comment on its own line or after values. The four points make a square in the y = 0
// plane, and the two triangles share the edge from 0 to 2.
TEST(contentc_mesh, cooks_a_triangle_list_the_layer_reads) {
    const std::string text =
        "# one quad\nvertices 4\n0 0 0\n1 0 0\n1 0 1\n0 0 1\ntriangles 2\n0 2 1\n0 3 2 # second\n";
    std::vector<uint8_t> bytes;
    std::string why;
    ASSERT_TRUE(content::cook_mesh_text(text, "quad.txt", bytes, why)) << why;
    px::cooked_mesh_view view;
    ASSERT_TRUE(px::parse_cooked_mesh(bytes.data(), bytes.size(), &view, nullptr));
    EXPECT_EQ(view.vertex_count, 4u);
    EXPECT_EQ(view.triangle_count, 2u);
    struct row {
        const char* text;
        const char* error;
    } rows[] = {
        {"", "quad.txt:0: 'vertices' expected"},
        {"vertices 1\n0 0\n", "quad.txt:2: three numbers expected"},
        {"vertices 1\n0 0 0\ntriangles 1\n0 0 1\n", "quad.txt:4: index 1 past the vertices"},
        {"vertices 70000\n", "quad.txt:1: too many vertices"},
        {"vertices 1\n0 0 0\ntriangles 0\nmore\n", "quad.txt:4: text after the last triangle"},
    };
    // bytes and why are reused from the good run and from row to row. The whole text of why is
    // compared, so a failing call must replace the earlier message and not add to it.
    for (const row& r : rows) {
        EXPECT_FALSE(content::cook_mesh_text(r.text, "quad.txt", bytes, why)) << r.text;
        EXPECT_EQ(why, r.error);
    }
}

// The accepted side of the path rules: level.environment and level.visual need no .bin ending when
// they stand in a folder under maps, with either kind of slash.
TEST(typed_data_paths, theTypedFilesOfALevelFolderAreWrittenUnderTheirOwnNames) {
    // The first path still holds doubled backslashes after C++ has read it, because the content
    // language needs its own escape; forward slashes need none.
    for (const char* path : {"maps\\\\demo\\\\yard\\\\level.environment", "maps/demo/yard/level.visual"}) {
        std::vector<content::typed_data_file> out;
        content::error err;
        const std::string src =
            std::string("data \"") + path + "\" {\n visual : section {\n  version : u32 = 0\n }\n}\n";
        ASSERT_TRUE(content::compile_typed_data(src, "level.txt", true, out, err)) << err.text();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NE(out[0].path.find("level."), std::string::npos);
    }
}
