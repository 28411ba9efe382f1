/*
 * Checks how texture settings travel from a written metadata file to a lookup by name. The pack
 * tests fill a texture_metadata_file, write it to an in-memory archive and read it back as the
 * bit-packed texture_metadata. The table tests add such records directly or load them from a
 * temporary file tree, then find them by name. The alias tests put a second name in front of that
 * lookup; their file comes from a static buffer, which has to be filled before load is called.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/files/memory_reader.h"
#include "core/tests/vfs_fixture.h"
#include "core/vfs/vfs.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/textures/texture_aliases.h"
#include "urender/textures/texture_metadata.h"

namespace {

using test_support::archive_bytes;
using test_support::archive_reader;

// io runs on a copy, so the caller's record is unchanged by the write and can be altered and
// written again, as the folder test below does with f.
std::vector<uint8_t> metadata_bytes(const texture_metadata_file& f,
                                    uint8_t flags = archive_stream::flag_keyed) {
    return archive_bytes(flags, [&](archive_stream& w) {
        texture_metadata_file copy = f;
        copy.io(w);
    });
}

// EXPECT is used because a fatal ASSERT can only stand in a function returning void. The r && part
// keeps a failed open from being dereferenced; the caller then gets a record as constructed, and
// its own checks fail too.
texture_metadata read_back(const texture_metadata_file& f) {
    const std::vector<uint8_t> bytes = metadata_bytes(f);
    texture_metadata m;
    ref_ptr<archive_stream> r = archive_reader(bytes);
    EXPECT_TRUE(r && m.read(*r));
    return m;
}

// The first four numbers go into the file and the rest must come out. A size survives only as the
// whole part of its base-2 logarithm: 1000 comes back as 512 (2 to the 9th), 3 as 2, and 0 as 1.
struct pack_case {
    const char* what;
    uint32_t width, height;
    float bump_height;
    uint8_t priority;
    // The bump code stays within 1 to 63: heights 0.0 and -4.0 both give 1, 0.5 and 1.0 both give
    // 63, and 0.1 gives 12.
    uint32_t read_width, read_height, bump_code;
    // One bit of the priority is kept, the lowest: 1 and 3 read back as true, 0 and 2 as false.
    bool priority_flag;
};

class metadata_pack : public ::testing::TestWithParam<pack_case> {};

TEST_P(metadata_pack, shouldStoreSizesAsLogarithmsAndClampCodes) {
    const pack_case& c = GetParam();
    texture_metadata_file f;
    f.width = c.width;
    f.height = c.height;
    f.bump_height = c.bump_height;
    f.priority = c.priority;
    const texture_metadata m = read_back(f);
    EXPECT_EQ(m.width(), c.read_width);
    EXPECT_EQ(m.height(), c.read_height);
    EXPECT_EQ(m.bump_height_bits(), c.bump_code);
    EXPECT_EQ(m.priority(), c.priority_flag);
}

INSTANTIATE_TEST_SUITE_P(
    cases, metadata_pack,
    ::testing::Values(pack_case{"power of two", 1024, 64, 0.5f, 1, 1024, 64, 63, true},
                      pack_case{"not a power of two truncates", 1000, 3, 0.1f, 0, 512, 2, 12, false},
                      pack_case{"zero size is one", 0, 1, 0.0f, 2, 1, 1, 1, false},
                      pack_case{"bump 1.0 clamps to 63", 32768, 2, 1.0f, 3, 32768, 2, 63, true},
                      pack_case{"negative bump is the smallest code", 2, 2, -4.0f, 0, 2, 2, 1, false}),
    [](const auto& i) {
        // gtest accepts only letters, digits and underscores in a parameterised test name. Spaces
        // and dots are the characters replaced here, so a case text with other punctuation needs
        // an addition to the loop.
        std::string n = i.param.what;
        for (char& ch : n)
            if (ch == ' ' || ch == '.') ch = '_';
        return n;
    });

TEST(metadata_pack, shouldKeepEveryFieldInItsBits) {
    texture_metadata_file f;
    f.bump_name = str_shared("walls\\brick_bump");
    f.det_name = str_shared("detail\\grain");
    f.aux0_name = str_shared("aux\\a");
    f.type = 0x15; // low 4 bits only
    f.width = 256;
    f.height = 128;
    f.displ_type = 6; // low 2 bits only
    f.displ_height = 0.25f;
    f.animated = true;
    f.mipmapped = true;
    f.streamable = true;
    // Scales are held in sixteenths: 2.5 * 16 = 40 is a whole number, so this one reads back
    // exactly.
    f.det_u_scale = 2.5f;
    f.det_v_scale = 64.0f; // 1024: past 10 bits, wraps to 0
    f.det_intensity = 1.0f;
    f.format = 1;
    f.avg_color = 0x80FF2010;
    const texture_metadata m = read_back(f);
    EXPECT_EQ(m.type(), 5u);
    EXPECT_EQ(m.displacement(), 2u);
    // The whole word is compared so that a value spilling into its neighbour is noticed. From bit
    // 0 up: type 0x15 & 15 = 5, the logarithm of 256 = 8, the logarithm of 128 = 7, the smallest
    // bump code 1, displacement 6 & 3 = 2, and the three flags in bits 28 to 30.
    EXPECT_EQ(m.word_a, 5u | (8u << 4) | (7u << 8) | (1u << 16) | (2u << 22) | (7u << 28));
    EXPECT_EQ(m.detail_u_scale(), 2.5f);
    EXPECT_EQ(m.detail_v_scale(), 0.0f);
    EXPECT_FLOAT_EQ(m.detail_intensity(), 1.5f);
    EXPECT_EQ(m.format(), uint32_t(texture_metadata::format_bc3));
    EXPECT_EQ(m.displacement_height, 0.25f);
    EXPECT_EQ(m.avg_color, 0x80FF2010u);
    EXPECT_STREQ(m.bump_name.c_str(), "walls\\brick_bump");
    EXPECT_STREQ(m.detail_name.c_str(), "detail\\grain");
    EXPECT_STREQ(m.aux0_name.c_str(), "aux\\a");
    EXPECT_TRUE(m.aux1_name.empty());
    EXPECT_FLOAT_EQ(m.bump_height(), 1.0f / 128.0f); // read over 128, not 127
}

TEST(metadata_pack, shouldFailOnATruncatedFileWithoutReadingPastIt) {
    texture_metadata_file f;
    f.width = 512;
    f.avg_color = 0x11223344;
    // Both archive forms are cut, since unkeyed and keyed values must stop at the end in the same
    // way.
    for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        std::vector<uint8_t> bytes = metadata_bytes(f, flags);
        bytes.resize(bytes.size() - 3);
        // The reader is built on the vector's own storage, so bytes is declared first and
        // therefore destroyed last.
        ref_ptr<memory_reader> r(memory_reader::create_view(bytes.data(), int32_t(bytes.size())));
        ref_ptr<archive_stream> ar = archive_open(r);
        ASSERT_TRUE(ar);
        ar->mute_failures();
        texture_metadata m;
        EXPECT_FALSE(m.read(*ar));
        EXPECT_EQ(m.width(), 512u); // values before the cut are kept
        EXPECT_EQ(m.avg_color, 0u);
    }
}

TEST(metadata_defaults, shouldDescribeAOneByOneTexture) {
    // Zero words already mean a valid 1 x 1 size, because the stored logarithm 0 stands for 2 to
    // the 0th.
    const texture_metadata m;
    EXPECT_EQ(m.width(), 1u);
    EXPECT_EQ(m.height(), 1u);
    EXPECT_EQ(m.word_a, 0u);
    EXPECT_EQ(m.word_b, 0u);
    EXPECT_EQ(m.displacement_height, 0.005f);
    // Empty and null are different states here: the bump and detail names start as empty strings,
    // while aux0_name starts as null.
    EXPECT_TRUE(m.bump_name.empty() && !m.bump_name.is_null());
    EXPECT_TRUE(m.detail_name.empty() && !m.detail_name.is_null());
    EXPECT_TRUE(m.aux0_name.is_null());
}

// Two names whose CRC-32 falls into the same of the 53 buckets.
std::pair<std::string, std::string> same_bucket_names() {
    const std::string first = "walls\\t0";
    const uint32_t b = texture_metadata_table::bucket_of(str_shared(first.c_str()));
    // The loop has no upper limit and ends at the first index landing in bucket b. With 53 buckets
    // that takes about 53 tries on average.
    for (int i = 1;; ++i) {
        std::string n = "walls\\t" + std::to_string(i);
        if (texture_metadata_table::bucket_of(str_shared(n.c_str())) == b) return {first, n};
    }
}

TEST(metadata_table, shouldFindNamesSharingABucketAndMissingNamesFindNothing) {
    const auto [a, b] = same_bucket_names();
    texture_metadata_table t;
    // One record is changed and added repeatedly. The type checks below hold only if the table
    // keeps its own copy and is not affected by later changes to m.
    texture_metadata m;
    m.name = str_shared(a.c_str());
    m.set_type(texture_metadata::type_bump);
    ASSERT_TRUE(t.add(m));
    m.name = str_shared(b.c_str());
    m.set_type(texture_metadata::type_diffuse_terrain);
    ASSERT_TRUE(t.add(m));
    // Proves that the two names really collide, without which the finds below would not exercise
    // the search inside a bucket.
    EXPECT_EQ(t.bucket(texture_metadata_table::bucket_of(str_shared(a.c_str()))).size(), 2u);
    ASSERT_NE(t.find(a.c_str()), nullptr);
    ASSERT_NE(t.find(b.c_str()), nullptr);
    EXPECT_EQ(t.find(a.c_str())->type(), uint32_t(texture_metadata::type_bump));
    EXPECT_EQ(t.find(b.c_str())->type(), uint32_t(texture_metadata::type_diffuse_terrain));
    // Content may spell a name in any case.
    std::string upper = b;
    for (char& c : upper)
        c = char(std::toupper(c));
    EXPECT_EQ(t.find(upper.c_str()), t.find(b.c_str()));
    // A miss is the empty reference, never something to dereference.
    EXPECT_EQ(t.find("walls\\none"), nullptr);
    EXPECT_FALSE(t.find(str_shared("walls\\none")));
    // A null name must be a plain miss as well, just like a name that was never added.
    EXPECT_FALSE(t.find(str_shared()));
    // Adding a name again replaces its record.
    m.set_type(texture_metadata::type_detail_mul);
    // m still carries the name b, so this add hits an existing record and the size below stays 2.
    ASSERT_TRUE(t.add(m));
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.find(b.c_str())->type(), uint32_t(texture_metadata::type_detail_mul));
}

TEST(metadata_table, shouldKeepAHeldRecordAliveAfterClear) {
    texture_metadata_table t;
    texture_metadata m;
    m.name = str_shared("held");
    m.avg_color = 42;
    ASSERT_TRUE(t.add(m));
    // This lookup returns a counted reference. After clear the table's own count is gone, so held
    // is the sole owner and the count is 1.
    ref_ptr<texture_metadata> held = t.find(str_shared("held"));
    ASSERT_TRUE(held);
    t.clear();
    EXPECT_EQ(t.find("held"), nullptr);
    EXPECT_EQ(held->avg_color, 42u);
    EXPECT_EQ(held->ref_count(), 1);
}

std::vector<uint8_t> alias_bytes(const std::vector<std::pair<const char*, const char*>>& pairs) {
    texture_aliases a;
    for (const auto& [src, dst] : pairs)
        EXPECT_TRUE(a.add(src, dst));
    return archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { EXPECT_TRUE(a.io(w)); });
}

// The lookup scope takes a plain function with no room for state, so the bytes it serves live in a
// function-local static. They persist between tests; each alias test sets them before it loads.
std::vector<uint8_t>& served_aliases() {
    static std::vector<uint8_t> bytes;
    return bytes;
}

ref_ptr<memory_reader> serve_aliases(const char* path) {
    std::vector<uint8_t>& b = served_aliases();
    // An empty buffer is answered like a missing file, which lets a test simulate absence by
    // clearing the bytes.
    if (std::strcmp(path, "content\\scripts\\texture_aliases.bin") != 0 || b.empty()) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(b.data(), int32_t(b.size())));
}

TEST(texture_aliases, shouldGiveTheTargetsRecordOneStepOnly) {
    texture_metadata_table t;
    texture_metadata m;
    m.name = str_shared("real\\stone");
    m.avg_color = 7;
    ASSERT_TRUE(t.add(m));
    m.name = str_shared("real\\moss");
    m.avg_color = 9;
    ASSERT_TRUE(t.add(m));

    // The three pairs cover a direct alias, a chain of two, and a source that has a record of its
    // own. The source Old\Moss is also found in lower case.
    served_aliases() =
        alias_bytes({{"old\\stone", "real\\stone"}, {"Old\\Moss", "old\\stone"}, {"real\\moss", "none"}});
    const test_support::record_lookup_scope lookup(&serve_aliases);
    test_support::log_recorder log;
    texture_aliases a;
    EXPECT_EQ(a.load(), 3u);
    EXPECT_TRUE(log.contains("* textures-metadata: ")) << "the load time is logged";
    t.set_aliases(&a);
    ASSERT_NE(t.find("old\\stone"), nullptr);
    EXPECT_EQ(t.find("old\\stone")->avg_color, 7u);
    EXPECT_EQ(t.find("old\\moss"), nullptr) << "no chains: old\\moss names old\\stone, which has no record";
    EXPECT_EQ(t.find("real\\moss"), nullptr) << "an alias source hides its own record";
    EXPECT_EQ(t.find("real\\stone")->avg_color, 7u);
}

TEST(texture_aliases, shouldStayEmptyWithoutTheFileOrItsArray) {
    const test_support::record_lookup_scope lookup(&serve_aliases);
    texture_aliases a;
    served_aliases().clear();
    EXPECT_EQ(a.load(), 0u);
    // This archive opens properly but holds only an unrelated value, so load must cope with the
    // alias array not being there.
    served_aliases() =
        archive_bytes(archive_stream::flag_keyed, [](archive_stream& w) { w.write_u32(0, "other", 1); });
    EXPECT_EQ(a.load(), 0u);
    served_aliases() = alias_bytes({{"a", "b"}});
    served_aliases().resize(served_aliases().size() - 2); // cut inside the last name
    EXPECT_EQ(a.load(), 0u);
    // A name without an alias resolves to itself. Getting "a" back also shows that nothing of the
    // damaged file was kept.
    EXPECT_EQ(a.resolve(str_shared("a")), str_shared("a"));
}

TEST(metadata_table, shouldLoadEveryMetadataFileBelowTheTexturesFolder) {
    vfs_fixture::temp_folder dir;
    vfx::content_tree tree;
    texture_metadata_file f;
    f.width = 64;
    f.streamable = true;
    ASSERT_TRUE(tree.add_file("content\\textures\\walls\\brick.bin", metadata_bytes(f), nullptr));
    f.width = 2048;
    f.format = 1;
    // Written without the keyed flag, so one folder mixes both archive forms and load has to
    // accept each.
    ASSERT_TRUE(tree.add_file("content\\textures\\sky.bin", metadata_bytes(f, 0), nullptr));
    // Neither this file nor the .dds one below counts: load skips them and still returns 2 for the
    // good ones.
    ASSERT_TRUE(
        tree.add_file("content\\textures\\broken.bin", vfs_fixture::text("\xff not an archive"), nullptr));
    ASSERT_TRUE(tree.add_file("content\\textures\\sky.dds", vfs_fixture::noise(64, 1), nullptr));
    vfx::tree_options o;
    o.config_records = false;
    ASSERT_TRUE(tree.write(dir.root(), o, nullptr));
    vfs fs(dir.root().c_str());

    texture_metadata_table t;
    EXPECT_FALSE(t.loaded());
    EXPECT_EQ(t.load(&fs), 2u);
    EXPECT_TRUE(t.loaded());
    EXPECT_EQ(t.size(), 2u);
    // Records are keyed by the path below content\textures without its extension.
    ASSERT_NE(t.find("walls\\brick"), nullptr);
    EXPECT_EQ(t.find("walls\\brick")->width(), 64u);
    EXPECT_TRUE(t.find("walls\\brick")->streamable());
    ASSERT_NE(t.find("sky"), nullptr);
    EXPECT_EQ(t.find("sky")->width(), 2048u);
    EXPECT_EQ(t.find("sky")->format(), 1u);
    EXPECT_EQ(t.find("broken"), nullptr);
    t.clear();
    EXPECT_FALSE(t.loaded());
    EXPECT_EQ(t.size(), 0u);

    vfs empty((dir.root() + "missing/").c_str());
    EXPECT_EQ(t.load(&empty), 0u);
    // loaded() tells that a load has run, not that it found something: it is true here after 0
    // files, and clear is what resets it.
    EXPECT_TRUE(t.loaded());
}

} // namespace
