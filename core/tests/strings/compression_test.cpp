/*
 * Checks that packed data comes back unchanged, that damaged blocks are refused, and that 16-bit
 * float and normal codes convert both ways. Two helpers build the streams: pack_sequence works
 * over one whole input, pack_sliding over a buffer that is reused. Both emit blocks with an 8-byte
 * header, the packed size (header included) and then the unpacked size, and the damage tests
 * overwrite these two fields. The block, blocks and sequence decoders are tested apart because
 * they stop and report differently.
 */
#include "core/compression/half.h"
#include "core/compression/lz4_wrappers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Compressible but not trivial: words from a small vocabulary with random noise.
std::vector<uint8_t> sample_data(size_t n, uint32_t seed) {
    static const char* words[] = {"content\\scripts\\", "weapon", "npc_human", "0.250000", "visual", "\r\n"};
    // The same n and seed give the same bytes on each run, which blockCountOfBoundarySizes needs
    // when it packs the same sample twice.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n) {
        // One draw in four adds a random byte, the others add a word from the list.
        if (rng() % 4 == 0) {
            v.push_back(uint8_t(rng()));
        } else {
            const char* w = words[rng() % 6];
            // The size test cuts the last word short, so the result is exactly n bytes.
            for (; *w && v.size() < n; ++w)
                v.push_back(uint8_t(*w));
        }
    }
    return v;
}

// A whole-file sequence as the content tool writes it: one block per 196608 bytes, each compressed
// as part of one stream over the whole file, so it may refer back into the previous output.
std::vector<uint8_t> pack_sequence(const std::vector<uint8_t>& data) {
    // This copy has to stay alive and unmoved until the stream is freed, because later blocks may
    // refer to earlier input by position.
    std::vector<char> input(data.begin(), data.end());
    lz4_stream* s = lz4_stream_create(input.data());
    std::vector<uint8_t> out;
    for (size_t pos = 0; pos < data.size(); pos += lz4_max_block) {
        // The last block takes what is left: 400000 bytes give blocks of 196608, 196608 and 6784.
        uint32_t n = uint32_t(std::min<size_t>(lz4_max_block, data.size() - pos));
        std::vector<uint8_t> block(lz4_block_bound_framed(n));
        uint32_t packed = lz4_stream_compress_continue(s, input.data() + pos, block.data(), n);
        // The header alone is 8 bytes, so a result of 8 or less would carry no payload.
        EXPECT_GT(packed, 8u);
        // The block was sized for the worst case; its first `packed` bytes are the ones that
        // count.
        out.insert(out.end(), block.begin(), block.begin() + packed);
    }
    lz4_stream_free(s);
    return out;
}

// The saved-game way: one 196608-byte input buffer, slid after every block, so the first block
// holds 196608 bytes and every later one up to 131072 behind the 64 KB window.
std::vector<uint8_t> pack_sliding(const std::vector<uint8_t>& data) {
    std::vector<char> input(lz4_max_block);
    lz4_stream* s = lz4_stream_create(input.data());
    std::vector<uint8_t> out;
    char* at = input.data();
    size_t pos = 0;
    while (pos < data.size()) {
        // Limited by the room behind `at`: the full 196608 bytes at first, then 196608 - 65536 =
        // 131072 after each slide.
        size_t n = std::min(size_t(input.data() + input.size() - at), data.size() - pos);
        std::memcpy(at, data.data() + pos, n);
        std::vector<uint8_t> block(lz4_block_bound_framed(uint32_t(n)));
        uint32_t packed = lz4_stream_compress_continue(s, at, block.data(), uint32_t(n));
        EXPECT_GT(packed, 8u);
        out.insert(out.end(), block.begin(), block.begin() + packed);
        pos += n;
        // Must follow the compression of the block. The slide moves the last 64 KB of input to the
        // front and returns the place right behind it, so new input stays contiguous with the
        // window.
        at = lz4_stream_slide(s);
    }
    lz4_stream_free(s);
    return out;
}

TEST(lz4_block, roundTripAndHeader) {
    auto data = sample_data(5000, 1);
    std::vector<uint8_t> block(lz4_block_bound_framed(5000));
    uint32_t packed = lz4_block_compress(data.data(), 5000, block.data());
    ASSERT_GT(packed, 8u);
    EXPECT_EQ(lz4_block_packed_size(block.data()), packed);
    EXPECT_EQ(lz4_block_unpacked_size(block.data()), 5000u);
    std::vector<uint8_t> out(5000);
    // The return value counts packed bytes consumed, header included, and not bytes produced; 0
    // means failure.
    EXPECT_EQ(lz4_block_decompress(block.data(), packed, out.data(), 5000), packed);
    EXPECT_EQ(out, data);
}

TEST(lz4_block, bounds) {
    // The worst case is n + n/255 + 16, and the framed form adds the 8 header bytes. For 196608
    // that is 196608 + 771 + 24 = 197403.
    EXPECT_EQ(lz4_block_bound(1000), 1000u + 3 + 16);
    EXPECT_EQ(lz4_block_bound_framed(1000), 1000u + 3 + 24);
    EXPECT_EQ(lz4_block_bound_framed(196608), 197403u);
}

// Every way a block can lie about itself must give 0 without touching bytes outside the output.
TEST(lz4_block, damagedBlocksAreRefused) {
    auto data = sample_data(3000, 2);
    std::vector<uint8_t> block(lz4_block_bound_framed(3000));
    uint32_t packed = lz4_block_compress(data.data(), 3000, block.data());
    block.resize(packed);

    // Places a 3000-byte output between two runs of 32 bytes of 0xEE, so a write just before or
    // just after the output shows up as a changed guard byte.
    struct guarded_out {
        std::vector<uint8_t> bytes = std::vector<uint8_t>(3000 + 64, 0xEE);
        uint8_t* at() { return bytes.data() + 32; }
        bool guards_intact() const {
            // Walks both guards at once: i counts from the front, size - 1 - i from the back.
            for (size_t i = 0; i < 32; ++i)
                if (bytes[i] != 0xEE || bytes[bytes.size() - 1 - i] != 0xEE) return false;
            return true;
        }
    };

    { // the caller's n disagrees with the header
        guarded_out o;
        EXPECT_EQ(lz4_block_decompress(block.data(), block.size(), o.at(), 2999), 0u);
        EXPECT_TRUE(o.guards_intact());
    }
    { // fewer bytes available than the header claims
        guarded_out o;
        EXPECT_EQ(lz4_block_decompress(block.data(), block.size() - 1, o.at(), 3000), 0u);
        // Seven bytes cannot hold the 8-byte header, so the sizes in it may not be read at all.
        EXPECT_EQ(lz4_block_decompress(block.data(), 7, o.at(), 3000), 0u);
        EXPECT_TRUE(o.guards_intact());
    }
    { // header packed size shorter than the payload really is
        auto b = block;
        uint32_t shorter = packed - 5;
        // Overwrites the packed size at offset 0. The block now seems to end 5 bytes early, in the
        // middle of its payload.
        std::memcpy(b.data(), &shorter, 4);
        guarded_out o;
        EXPECT_EQ(lz4_block_decompress(b.data(), b.size(), o.at(), 3000), 0u);
        EXPECT_TRUE(o.guards_intact());
    }
    { // packed size below the header
        auto b = block;
        uint32_t tiny = 4;
        std::memcpy(b.data(), &tiny, 4);
        guarded_out o;
        EXPECT_EQ(lz4_block_decompress(b.data(), b.size(), o.at(), 3000), 0u);
    }
    { // a header that announces more output than the data makes
        auto b = block;
        // The caller passes 3001 too, so header and argument agree and the mismatch can only be
        // noticed from the 3000 bytes that the payload really makes.
        uint32_t more = 3001;
        std::memcpy(b.data() + 4, &more, 4);
        std::vector<uint8_t> out(3001);
        EXPECT_EQ(lz4_block_decompress(b.data(), b.size(), out.data(), 3001), 0u);
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) { // random payload damage
        auto b = block;
        // The XOR value lies in 1..255, so the byte always changes. Starting at offset 8 leaves
        // the header intact, so the damage reaches the payload decoder and is not turned away by
        // the size checks.
        b[8 + rng() % (packed - 8)] ^= uint8_t(1 + rng() % 255);
        guarded_out o;
        // The result is ignored on purpose: a changed literal can still decode to the full length.
        // What must hold in every round is that the guards stay untouched.
        lz4_block_decompress(b.data(), b.size(), o.at(), 3000);
        ASSERT_TRUE(o.guards_intact());
    }
}

TEST(lz4_block, standaloneRejectsBackReferenceIntoPrefix) {
    // The second block of a stream refers back into the first; alone it cannot decode.
    auto data = sample_data(2 * lz4_max_block, 4);
    auto seq = pack_sequence(data);
    uint32_t first = lz4_block_packed_size(seq.data());
    const uint8_t* second = seq.data() + first;
    uint32_t n = lz4_block_unpacked_size(second);
    std::vector<uint8_t> out(data.size());
    // The standalone call is not told about the bytes in front of its output, so a reference to
    // before the block's start has to fail.
    EXPECT_EQ(lz4_block_decompress(second, seq.size() - first, out.data() + lz4_max_block, n), 0u);
    // With the previous output in front it decodes.
    std::memcpy(out.data(), data.data(), lz4_max_block);
    // The last argument says how many bytes before the output are valid history, here the whole
    // first block.
    EXPECT_EQ(
        lz4_block_decompress_prefix(second, seq.size() - first, out.data() + lz4_max_block, n, lz4_max_block),
        lz4_block_packed_size(second));
    EXPECT_EQ(out, data);
}

TEST(lz4_blocks, decodesStreamAndStopsAtFirstBadBlock) {
    // Makes four blocks, three full ones and one of 1234 bytes, so the third block damaged below
    // still has data behind it.
    auto data = sample_data(3 * lz4_max_block + 1234, 5);
    auto seq = pack_sequence(data);
    std::vector<uint8_t> out(data.size());
    size_t produced = 0;
    // Returns the input consumed and reports the output separately, so a caller can tell how far
    // both sides came.
    EXPECT_EQ(lz4_blocks_decompress(seq.data(), seq.size(), out.data(), out.size(), &produced), seq.size());
    EXPECT_EQ(produced, data.size());
    EXPECT_EQ(out, data);

    // Damage the third block's header: the first two decode, the consumed count stops before it.
    uint32_t b0 = lz4_block_packed_size(seq.data());
    uint32_t b1 = lz4_block_packed_size(seq.data() + b0);
    auto bad = seq;
    // One more than the true packed size, so the block claims the first byte of the fourth block
    // as its own.
    uint32_t wrong = lz4_block_packed_size(bad.data() + b0 + b1) + 1;
    std::memcpy(bad.data() + b0 + b1, &wrong, 4);
    EXPECT_EQ(lz4_blocks_decompress(bad.data(), bad.size(), out.data(), out.size(), &produced),
              size_t(b0 + b1));
    EXPECT_EQ(produced, 2 * size_t(lz4_max_block));

    // A destination too small for the next block stops there instead of writing past it.
    std::vector<uint8_t> small(lz4_max_block + 10);
    // After the first block 10 bytes of room remain, too few for the second one's 196608. Stopping
    // there reports the first block alone on both counts.
    EXPECT_EQ(lz4_blocks_decompress(seq.data(), seq.size(), small.data(), small.size(), &produced),
              size_t(b0));
    EXPECT_EQ(produced, size_t(lz4_max_block));
}

struct sequence_case {
    const char* name;
    size_t size;
};

class lz4_sequence : public ::testing::TestWithParam<sequence_case> {};

TEST_P(lz4_sequence, unpacksExactly) {
    auto data = sample_data(GetParam().size, 6);
    auto seq = pack_sequence(data);
    // The extra last byte is a guard: the unpacker is told data.size(), so 0xAB must survive.
    std::vector<uint8_t> out(data.size() + 1, 0xAB);
    EXPECT_EQ(lz4_sequence_unpack(seq.data(), seq.size(), out.data(), uint32_t(data.size())),
              lz4_sequence_status::ok);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xAB);
}

// 196608 bytes is exactly one block, one byte more makes a second block of one byte.
INSTANTIATE_TEST_SUITE_P(sizes, lz4_sequence,
                         ::testing::Values(sequence_case{"tiny", 1}, sequence_case{"one_block", 196608},
                                           sequence_case{"one_more", 196609},
                                           sequence_case{"several", 700001}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(lz4_sequence, blockCountOfBoundarySizes) {
    // The first block's packed size equals the length of the whole sequence, so no second block
    // follows.
    EXPECT_EQ(pack_sequence(sample_data(196608, 1)).size(),
              lz4_block_packed_size(pack_sequence(sample_data(196608, 1)).data()));
    auto two = pack_sequence(sample_data(196609, 1));
    uint32_t first = lz4_block_packed_size(two.data());
    ASSERT_LT(first, two.size());
    EXPECT_EQ(lz4_block_unpacked_size(two.data() + first), 1u);
}

TEST(lz4_sequence, refusesDamagedSequences) {
    auto data = sample_data(400000, 8);
    auto seq = pack_sequence(data);
    std::vector<uint8_t> out(data.size());
    const uint32_t size = uint32_t(data.size());
    using st = lz4_sequence_status;

    // truncated anywhere
    for (size_t cut : {size_t(0), size_t(3), size_t(8), seq.size() / 2, seq.size() - 1})
        EXPECT_NE(lz4_sequence_unpack(seq.data(), cut, out.data(), size), st::ok) << cut;
    // Five bytes are less than a header, while 100 bytes hold the header but not the whole first
    // block; the two cuts have different statuses.
    EXPECT_EQ(lz4_sequence_unpack(seq.data(), 5, out.data(), size), st::truncated_header);
    EXPECT_EQ(lz4_sequence_unpack(seq.data(), 100, out.data(), size), st::truncated_block);
    // announced size larger or smaller than the blocks
    EXPECT_EQ(lz4_sequence_unpack(seq.data(), seq.size(), out.data(), size - 1), st::bad_unpacked);
    // With 10 bytes too many expected, each block decodes well and the shortfall is found at the
    // end, 400000 against 400010. One byte too few is found earlier, when the last block announces
    // 6784 bytes and 6783 fit.
    std::vector<uint8_t> big(size + 10);
    EXPECT_EQ(lz4_sequence_unpack(seq.data(), seq.size(), big.data(), size + 10), st::size_mismatch);
    // trailing bytes after the last block
    auto extra = seq;
    // The output is already complete when this byte is reached, so unused input alone must count
    // as a mismatch.
    extra.push_back(0);
    EXPECT_EQ(lz4_sequence_unpack(extra.data(), extra.size(), out.data(), size), st::size_mismatch);
    // block total below 8 and above the largest framed block
    for (uint32_t total : {0u, 7u, lz4_max_framed_block + 1}) {
        auto b = seq;
        std::memcpy(b.data(), &total, 4);
        EXPECT_EQ(lz4_sequence_unpack(b.data(), b.size(), out.data(), size), st::bad_block_size) << total;
    }
    // a block that announces zero or more than 196608 bytes
    for (uint32_t n : {0u, lz4_max_block + 1}) {
        auto b = seq;
        // Offset 4 holds the unpacked size; the packed size before it stays correct.
        std::memcpy(b.data() + 4, &n, 4);
        EXPECT_EQ(lz4_sequence_unpack(b.data(), b.size(), out.data(), size), st::bad_unpacked) << n;
    }
    // payload damage is caught (never decoded to the wrong length)
    auto b = seq;
    // Offsets 20 and 21 lie behind the first block's 8-byte header, so its payload is hit and both
    // sizes remain right.
    b[20] ^= 0xFF;
    b[21] ^= 0x5A;
    st r = lz4_sequence_unpack(b.data(), b.size(), out.data(), size);
    if (r == st::ok) { // a flip inside literals can still decode; the bytes then differ
        EXPECT_NE(out, data);
    }
    EXPECT_STRNE(lz4_sequence_status_text(st::corrupt), "?");
}

TEST(lz4_stream, slidingBlocksDecodeAsOneStream) {
    // 656137 bytes slide into five blocks: 196608, three times 131072, and 66313.
    auto data = sample_data(5 * 131072 + 777, 10);
    auto seq = pack_sliding(data);
    // The later blocks refer back over the slides, yet the decoder needs no slide of its own,
    // because the whole output lies in one piece.
    EXPECT_EQ(lz4_block_unpacked_size(seq.data()), lz4_max_block);
    std::vector<uint8_t> out(data.size());
    size_t produced = 0;
    EXPECT_EQ(lz4_blocks_decompress(seq.data(), seq.size(), out.data(), out.size(), &produced), seq.size());
    EXPECT_EQ(produced, data.size());
    EXPECT_EQ(out, data);
}

TEST(lz4_stream, slideKeepsWindowAndReturnsNextPosition) {
    std::vector<char> input(lz4_max_block);
    lz4_stream* s = lz4_stream_create(input.data());
    ASSERT_NE(s, nullptr);
    auto data = sample_data(lz4_max_block, 9);
    std::memcpy(input.data(), data.data(), data.size());
    std::vector<uint8_t> block(lz4_max_framed_block);
    ASSERT_GT(lz4_stream_compress_continue(s, input.data(), block.data(), lz4_max_block), 8u);
    char* next = lz4_stream_slide(s);
    EXPECT_EQ(next, input.data() + lz4_window);
    // The kept window is the end of the input, from 196608 - 65536 = 131072 on, now at the front
    // of the buffer.
    EXPECT_EQ(std::memcmp(input.data(), data.data() + lz4_max_block - lz4_window, lz4_window), 0);
    lz4_stream_free(s);
}

struct half_case {
    float value;
    uint16_t code;
};

class half_encode : public ::testing::TestWithParam<half_case> {};

TEST_P(half_encode, encodes) {
    EXPECT_EQ(float_to_half(GetParam().value), GetParam().code) << GetParam().value;
}

// The top exponent holds ordinary numbers here, not infinity or NaN, so 0x7FFF is the largest
// value, 131008. Larger input and infinity clamp to it with their sign, and NAN gives 0x7FFF.
// 65520 lies halfway between 65504 and 65536 and goes to the even code 0x7C00. Small values count
// in steps of 2^-24: 1e-5 is about 167.8 steps, so 168, or 0x00A8.
INSTANTIATE_TEST_SUITE_P(values, half_encode,
                         ::testing::Values(half_case{1.0f, 0x3C00}, half_case{-2.0f, 0xC000},
                                           half_case{65504.0f, 0x7BFF}, half_case{65520.0f, 0x7C00},
                                           half_case{1e-5f, 0x00A8}, half_case{1e-20f, 0x0000},
                                           half_case{0.0f, 0x0000}, half_case{-0.0f, 0x8000},
                                           half_case{1e30f, 0x7FFF}, half_case{-1e30f, 0xFFFF},
                                           half_case{INFINITY, 0x7FFF}, half_case{-INFINITY, 0xFFFF},
                                           half_case{NAN, 0x7FFF}, half_case{131008.0f, 0x7FFF}));

// 0x7C00 is 2^16, and 0x7FFF is 65536 * (1 + 1023/1024) = 131008. Codes below 0x0400 are plain
// multiples of 2^-24.
TEST(half, decodes) {
    EXPECT_EQ(half_to_float(0x7C00), 65536.0f);
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(half_to_float(0x03FF), std::ldexp(1023.0f, -24));
    EXPECT_EQ(half_to_float(0x7FFF), 131008.0f);
    EXPECT_EQ(half_to_float(0x3C00), 1.0f);
    EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
}

TEST(half, everyCodeRoundTrips) {
    for (uint32_t h = 0; h < 0x10000; ++h) {
        // This can hold for all 65536 codes because each has its own float value or sign: there
        // are no NaN codes to merge, and 0x8000 keeps its sign as negative zero.
        ASSERT_EQ(float_to_half(half_to_float(uint16_t(h))), h) << std::hex << h;
    }
}

TEST(normal16, axesAndRoundTrip) {
    // Code 0 stands for the +z axis, so zeroed data unpacks to a valid unit normal.
    EXPECT_EQ(normal16_pack(0, 0, 1), 0);
    normal16_vec z = normal16_unpack(0);
    EXPECT_FLOAT_EQ(z.x, 0);
    EXPECT_FLOAT_EQ(z.y, 0);
    EXPECT_FLOAT_EQ(z.z, 1);
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> d(-1, 1);
    for (int i = 0; i < 20000; ++i) {
        float x = d(rng), y = d(rng), zc = d(rng);
        float len = std::sqrt(x * x + y * y + zc * zc);
        // A very short vector has no reliable direction, and dividing by its length could blow up,
        // so it is skipped.
        if (len < 1e-3f) continue;
        x /= len, y /= len, zc /= len;
        normal16_vec v = normal16_unpack(normal16_pack(x, y, zc));
        ASSERT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0f, 1e-4f);
        // For unit vectors the dot product is the cosine of the angle between them; 0.995 allows
        // about 5.7 degrees of error.
        ASSERT_GT(v.x * x + v.y * y + v.z * zc, 0.995f) << x << " " << y << " " << zc;
    }
}

} // namespace
