/*
 * Checks the texture file routines on byte buffers built in memory, with no device or disk. One
 * helper puts a DDS header before an empty body; another makes a patterned mip chain, which is
 * encoded, decoded and compared with the same chain made again. Refusals are tested on copies that
 * are cut short or changed in one place, so each has a single cause. The cube tests pass a file in
 * pieces through the stream to a recording target, whose levels are then compared with the file in
 * order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "urender/textures/texture_files.h"

namespace {

struct level_case {
    uint32_t format, width, height, bytes;
};
class texture_level_size : public ::testing::TestWithParam<level_case> {};

TEST_P(texture_level_size, shouldCountWholeBlocks) {
    const level_case& c = GetParam();
    EXPECT_EQ(texture_level_bytes(c.format, c.width, c.height), c.bytes);
}

// Block formats round each edge up to 4 texels: 2 x 2 in BC1 is one 8-byte block, and 512 x 256 is
// 128 * 64 blocks, 65536 bytes. Plain rgba8 does not round, so 3 x 1 is 12 bytes.
INSTANTIATE_TEST_SUITE_P(cases, texture_level_size,
                         ::testing::Values(level_case{texture_format_bc1, 4, 4, 8},
                                           level_case{texture_format_bc1, 2, 2, 8},
                                           level_case{texture_format_bc1, 1, 1, 8},
                                           level_case{texture_format_bc3, 2, 1, 16},
                                           level_case{texture_format_bc1, 512, 256, 65536},
                                           level_case{texture_format_rgba8, 2, 2, 16},
                                           level_case{texture_format_rgba8, 3, 1, 12}));

// Sets only the header words these tests need and leaves the rest zero. `body` is a byte count,
// not checked against the size or mips, so callers can build files that are too short or too long.
// Height comes before width in the header, the reverse of the arguments.
std::vector<uint8_t> dds(uint32_t w, uint32_t h, uint32_t flags, uint32_t mips, const char* fourcc,
                         uint32_t body) {
    std::vector<uint8_t> b(dds_header_bytes + body, 0);
    std::memcpy(b.data(), "DDS ", 4);
    auto put = [&](uint32_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    put(4, 124);
    put(8, flags);
    put(12, h);
    put(16, w);
    // An arbitrary depth value, there to be found again in `depth_word`.
    put(24, 7);
    put(28, mips);
    // With no code the word stays zero, and the reader takes the file as rgba8.
    if (fourcc) std::memcpy(b.data() + 84, fourcc, 4);
    return b;
}

TEST(dds_header, shouldReadSizeFormatAndMipsOnlyWhenTheyFit) {
    dds_info d;
    // Without the mip flag the count word is ignored: one level.
    std::vector<uint8_t> one = dds(8, 8, 0, 4, "DXT1", 32);
    ASSERT_TRUE(dds_read_header(one.data(), uint32_t(one.size()), &d));
    EXPECT_EQ(d.mips, 1u);
    EXPECT_EQ(d.format, texture_format_bc1);
    EXPECT_EQ(d.width, 8u);
    EXPECT_EQ(d.depth_word, 7u);
    // 8 x 8, 4 x 4, 2 x 2, 1 x 1 BC3: 64 + 16 + 16 + 16 bytes.
    std::vector<uint8_t> chain = dds(8, 8, 0x20000, 4, "DXT5", 112);
    ASSERT_TRUE(dds_read_header(chain.data(), uint32_t(chain.size()), &d));
    EXPECT_EQ(d.mips, 4u);
    EXPECT_EQ(d.format, texture_format_bc3);
    EXPECT_FALSE(dds_read_header(chain.data(), uint32_t(chain.size()) - 1, &d))
        << "one byte short of its levels";
    std::vector<uint8_t> rgba = dds(2, 1, 0, 0, nullptr, 8);
    ASSERT_TRUE(dds_read_header(rgba.data(), uint32_t(rgba.size()), &d));
    EXPECT_EQ(d.format, texture_format_rgba8);

    // The body is far larger than any 8 x 8 chain, so only the level count can be the reason for
    // the refusal.
    std::vector<uint8_t> too_many = dds(8, 8, 0x20000, 5, "DXT1", 4096);
    EXPECT_FALSE(dds_read_header(too_many.data(), uint32_t(too_many.size()), &d)) << "8 x 8 has four levels";
    std::vector<uint8_t> magic = one;
    magic[0] = 'X';
    EXPECT_FALSE(dds_read_header(magic.data(), uint32_t(magic.size()), &d));
    // One byte less than the 128-byte header.
    EXPECT_FALSE(dds_read_header(one.data(), 127, &d));
    std::vector<uint8_t> empty = dds(0, 8, 0, 1, "DXT1", 64);
    EXPECT_FALSE(dds_read_header(empty.data(), uint32_t(empty.size()), &d));
}

// Fills a square chain with values that depend on the level and the position, so a swapped or
// shifted level shows up. Level i starts at i * 31, and the pattern repeats every 91 bytes. The
// edge stops at 1 instead of reaching 0.
std::vector<uint8_t> chain_bytes(uint32_t format, uint32_t width, uint32_t levels) {
    std::vector<uint8_t> v;
    for (uint32_t i = 0, e = width; i<levels; ++i, e = e> 1 ? e / 2 : 1)
        for (uint32_t k = 0; k < texture_level_bytes(format, e, e); ++k)
            v.push_back(uint8_t(i * 31 + (k % 7) * (k % 13)));
    return v;
}

std::vector<uint8_t> encode(uint32_t width, uint32_t format, uint32_t levels) {
    const std::vector<uint8_t> chain = chain_bytes(format, width, levels);
    u_vector32<uint8_t> out;
    EXPECT_TRUE(crunched_encode(width, format, levels, chain.data(), uint32_t(chain.size()), &out));
    return std::vector<uint8_t>(out.begin(), out.end());
}

TEST(crunched_levels, shouldDecodeTheWhole512ChainOrLevelZeroAbove) {
    // At 512 the output is the whole chain; above it, level 0 alone: 1024 * 1024 / 2 = 524288 for
    // BC1. An edge with no such class gives 0.
    EXPECT_EQ(crunched_output_bytes(512, true), 174776u);
    EXPECT_EQ(crunched_output_bytes(512, false), 349552u);
    EXPECT_EQ(crunched_output_bytes(1024, true), 524288u);
    EXPECT_EQ(crunched_output_bytes(2048, false), 4194304u);
    EXPECT_EQ(crunched_output_bytes(256, true), 0u);
    for (uint32_t format : {texture_format_bc1, texture_format_bc3}) {
        const std::vector<uint8_t> file = encode(512, format, 10);
        u_vector32<uint8_t> out;
        ASSERT_TRUE(crunched_decode(file.data(), uint32_t(file.size()), &out));
        const std::vector<uint8_t> chain = chain_bytes(format, 512, 10);
        ASSERT_EQ(out.size(), crunched_output_bytes(512, format == texture_format_bc1));
        EXPECT_EQ(std::memcmp(out.data(), chain.data(), chain.size()), 0);
    }
    // The file holds two levels, but only the first comes out.
    const std::vector<uint8_t> big = encode(1024, texture_format_bc1, 2);
    u_vector32<uint8_t> out;
    ASSERT_TRUE(crunched_decode(big.data(), uint32_t(big.size()), &out));
    EXPECT_EQ(out.size(), 524288u);
}

TEST(crunched_levels, shouldRefuseShortTablesOffsetsPastTheFileAndOtherShapes) {
    u_vector32<uint8_t> out;
    // Nine levels run from 512 down to 2, so the 1 x 1 level is missing.
    const std::vector<uint8_t> nine = encode(512, texture_format_bc1, 9);
    EXPECT_FALSE(crunched_decode(nine.data(), uint32_t(nine.size()), &out)) << "a 512 chain needs ten levels";
    std::vector<uint8_t> file = encode(512, texture_format_bc1, 10);
    std::vector<uint8_t> past = file;
    // The level table starts at byte 10 with 4 bytes an entry, so this is byte 22, the high byte
    // of the offset of level 3.
    past[10 + 4 * 3] = 0x7F; // level 3 starts far past the end
    EXPECT_FALSE(crunched_decode(past.data(), uint32_t(past.size()), &out));
    EXPECT_EQ(out.size(), 0u);
    EXPECT_FALSE(crunched_decode(file.data(), uint32_t(file.size()) - 5, &out)) << "the last level is cut";
    // Ten entries would end at byte 50.
    EXPECT_FALSE(crunched_decode(file.data(), 20, &out)) << "the table itself is cut";
    // This chain is complete, as 256 has nine levels; it is refused for its edge.
    std::vector<uint8_t> odd = encode(256, texture_format_bc1, 9);
    EXPECT_FALSE(crunched_decode(odd.data(), uint32_t(odd.size()), &out));
    std::vector<uint8_t> foreign = file;
    foreign[0] = 'H'; // a real crunch file starts otherwise
    EXPECT_FALSE(crunched_decode(foreign.data(), uint32_t(foreign.size()), &out));
    EXPECT_FALSE(crunched_decode(nullptr, 0, &out));
}

// Six faces of `mips` levels, each level of a fixed size, recorded as they are written.
struct recorded_cube : cube_upload_target {
    // The edge is halved without a floor, so `mips` must not go past the 1 x 1 level.
    explicit recorded_cube(uint32_t edge, uint32_t mips) {
        for (uint32_t l = 0, e = edge; l < mips; ++l, e /= 2)
            sizes.push_back(texture_level_bytes(texture_format_bc1, e, e));
    }
    // Takes what still fits in the level and returns that count, so the stream can carry the rest
    // on to the next level. With 199 bytes at offset 5 of a 128-byte level it takes 123. A return
    // of 0 means that nothing fits there.
    uint32_t upload_part(uint32_t face, uint32_t level, const uint8_t* data, uint32_t length,
                         uint32_t offset) override {
        EXPECT_LT(face, 6u);
        if (level >= sizes.size() || offset >= sizes[level]) return 0;
        const uint32_t n = length < sizes[level] - offset ? length : sizes[level] - offset;
        std::vector<uint8_t>& l = levels[{face, level}];
        // The level gets its full size at the first part; later calls leave the size and the
        // earlier bytes as they are.
        l.resize(sizes[level]);
        std::memcpy(l.data() + offset, data, n);
        return n;
    }
    std::vector<uint32_t> sizes;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> levels;
};

TEST(cube_stream, shouldFillEveryLevelOfEveryFaceWhateverThePieces) {
    // 16 x 16 BC1, three levels (128, 32, 8 bytes) a face.
    std::vector<uint8_t> file = dds(16, 16, 0x20000, 3, "DXT1", 6 * 168 + 40);
    for (size_t i = dds_header_bytes; i < file.size(); ++i)
        file[i] = uint8_t(i * 7);
    // Pieces: the header with 128 bytes more (ends on a level boundary), then 32 (the next), then odd sizes.
    const std::vector<uint32_t> cuts = {256, 288, 301, 500, 777, uint32_t(file.size())};
    recorded_cube cube(16, 3);
    cube_stream s;
    uint32_t from = 0;
    for (uint32_t to : cuts) {
        s.feed(file.data() + from, to - from, cube);
        from = to;
    }
    EXPECT_TRUE(s.complete());
    EXPECT_EQ(s.mips(), 3u);
    uint32_t at = dds_header_bytes;
    for (uint32_t face = 0; face < 6; ++face)
        for (uint32_t level = 0; level < 3; ++level) {
            // Indexing creates an empty entry for a level that never arrived, so the size check
            // must come before the bytes are compared.
            const std::vector<uint8_t>& got = cube.levels[{face, level}];
            ASSERT_EQ(got.size(), cube.sizes[level]) << face << "/" << level;
            EXPECT_EQ(std::memcmp(got.data(), file.data() + at, got.size()), 0) << face << "/" << level;
            at += cube.sizes[level];
        }
    EXPECT_FALSE(s.feed(file.data(), 16, cube)) << "nothing past the sixth face";
}

TEST(cube_stream, shouldRefuseAFirstPieceShorterThanTheHeader) {
    std::vector<uint8_t> file = dds(16, 16, 0x20000, 3, "DXT1", 6 * 168);
    recorded_cube cube(16, 3);
    cube_stream s;
    EXPECT_FALSE(s.feed(file.data(), 100, cube));
    EXPECT_TRUE(s.refused());
    // The refusal lasts: the remaining bytes are turned away too, and nothing reaches the target.
    EXPECT_FALSE(s.feed(file.data() + 100, uint32_t(file.size()) - 100, cube));
    EXPECT_TRUE(cube.levels.empty());
}

} // namespace
