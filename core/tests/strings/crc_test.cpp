/*
 * Checks the CRC-32 code against known values and against zlib. The text and class id functions
 * must agree with the plain buffer function on ordinary strings. crc32_update works on a running
 * value that starts at all ones, and crc32_final turns it into the finished CRC, so data may be
 * fed in pieces. The separate implementations are run on the same input and must be
 * interchangeable.
 */
#include "core/crc/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

struct crc_vector {
    const char* text;
    uint32_t crc;
};

class crc32_known : public ::testing::TestWithParam<crc_vector> {};

TEST_P(crc32_known, matchesStandardValue) {
    const crc_vector& v = GetParam();
    EXPECT_EQ(crc32(v.text, std::strlen(v.text)), v.crc);
    EXPECT_EQ(crc32_text(v.text), v.crc);
    EXPECT_EQ(make_clsid(v.text), v.crc);
}

INSTANTIATE_TEST_SUITE_P(vectors, crc32_known,
                         ::testing::Values(crc_vector{"", 0}, crc_vector{"a", 0xE8B7BE43},
                                           crc_vector{"abc", 0x352441C2}, crc_vector{"123456789", 0xCBF43926},
                                           crc_vector{"The quick brown fox jumps over the lazy dog",
                                                      0x414FA339}));

TEST(crc32, caseSensitiveAndNullClassId) {
    EXPECT_NE(crc32_text("abc"), crc32_text("ABC"));
    // A null class id gives all ones, which keeps it apart from the empty string's 0; for plain
    // text, null and empty give the same 0.
    EXPECT_EQ(make_clsid(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(crc32_text(nullptr), 0u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
}

TEST(crc32, tableIsTheReflectedPolynomialTable) {
    const uint32_t* t = crc32_table();
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[1], 0x77073096u);
    // Index 128 has just its top bit set. Seven shifts bring that bit to the bottom and the eighth
    // replaces it with the polynomial, so this entry is the polynomial itself.
    EXPECT_EQ(t[128], 0xEDB88320u);
    EXPECT_EQ(t[255], 0x2D02EF8Du);
}

TEST(crc32, runningCrcInPiecesEqualsWhole) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(100000);
    for (auto& b : data)
        b = uint8_t(rng());
    uint32_t whole = crc32(data.data(), data.size());
    uint32_t running = 0xFFFFFFFFu;
    size_t pos = 0, step = 1;
    while (pos < data.size()) {
        size_t n = std::min(step, data.size() - pos);
        running = crc32_update(data.data() + pos, n, running);
        pos += n;
        // Pieces grow as 1, 4, 13, 40 and so on, so calls start at varied offsets and have short
        // as well as long lengths.
        step = step * 3 + 1;
    }
    EXPECT_EQ(crc32_final(running), whole);
    EXPECT_EQ(whole, uint32_t(::crc32(0, data.data(), uInt(data.size()))));
}

// Every method against zlib over all small lengths and every alignment, then some large sizes: the
// folding and slicing paths have separate head, body and tail code.
TEST(crc32, everyMethodAgreesWithZlib) {
    std::mt19937 rng(11);
    // The spare 32 bytes leave room for the largest length at the largest offset, 70000 + 15.
    std::vector<uint8_t> buf(70000 + 32);
    for (auto& b : buf)
        b = uint8_t(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (size_t n : {511u, 512u, 1000u, 4096u, 65535u, 65536u, 70000u})
        lengths.push_back(n);
    // Not every processor has carry-less multiplication; without it that method is left out and
    // the others are still compared.
    const bool clmul = crc32_detail::clmul_available();
    for (size_t n : lengths) {
        for (size_t off = 0; off < 16; ++off) {
            const uint8_t* p = buf.data() + off;
            // A random start value shows that each method can continue from any running CRC, not
            // just from all ones.
            uint32_t start = uint32_t(rng());
            // zlib's crc32 takes and returns complemented values.
            uint32_t expect = ~uint32_t(::crc32(~start, p, uInt(n)));
            ASSERT_EQ(crc32_detail::update_bytewise(p, n, start), expect) << n << " " << off;
            ASSERT_EQ(crc32_detail::update_sliced(p, n, start), expect) << n << " " << off;
            if (clmul) {
                ASSERT_EQ(crc32_detail::update_clmul(p, n, start), expect) << n << " " << off;
            }
            // The public function must match whichever method it picks for this length.
            ASSERT_EQ(crc32_update(p, n, start), expect) << n << " " << off;
        }
    }
}

TEST(crc32, knownVectorsThroughZlibToo) {
    for (const char* s : {"header", "dynamic", "active", "ABC"})
        EXPECT_EQ(crc32_text(s),
                  uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(s), uInt(std::strlen(s)))));
}

} // namespace
