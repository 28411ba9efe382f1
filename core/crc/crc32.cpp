#include "core/crc/crc32.h"

#include <array>
#include <cstring>

#include "core/bytes/endian_swap.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVEL_CRC_X86 1
#endif

namespace {

// Sixteen tables for slicing-by-16: table 0 is the classic byte table; table k advances a byte that
// lies k positions further back. Built at compile time, so there is no first-use race to worry about.
using crc_tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr crc_tables make_tables() {
    crc_tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (int k = 1; k < 16; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr crc_tables tables = make_tables();

#ifdef ORVEL_CRC_X86
// Folding by carry-less multiplication over 64-byte strides with four accumulators, then down to
// 128 bits, 64 bits and a Barrett reduction to 32. The constants are powers of x modulo the
// polynomial in the bit-reflected domain. n must be a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold_clmul(const uint8_t* buf, size_t len, uint32_t crc) {
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;

    while (len >= 64) {
        __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
        __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
        __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
        __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30)));
        buf += 64;
        len -= 64;
    }

    // Four accumulators into one.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
    x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);

    while (len >= 16) {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
        x5 = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
        buf += 16;
        len -= 16;
    }

    // 128 bits to 64.
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_xor_si128(x1, x2);

    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, k, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool detect_clmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
#endif

// Below this the folding set-up costs more than the table loop.
constexpr size_t clmul_min = 64;

using update_fn = uint32_t (*)(const uint8_t*, size_t, uint32_t);

update_fn pick_update() {
#ifdef ORVEL_CRC_X86
    if (detect_clmul()) return crc32_detail::update_clmul;
#endif
    return crc32_detail::update_sliced;
}

// Chosen once during static initialisation; the magic static also makes early callers safe.
update_fn best_update() {
    static const update_fn fn = pick_update();
    return fn;
}

} // namespace

namespace crc32_detail {

uint32_t update_bytewise(const uint8_t* p, size_t n, uint32_t crc) {
    const auto& t0 = tables[0];
    for (size_t i = 0; i < n; ++i)
        crc = t0[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t update_sliced(const uint8_t* p, size_t n, uint32_t crc) {
    const auto& t = tables;
    while (n >= 16) {
        uint32_t a = load_u32(p) ^ crc, b = load_u32(p + 4), c = load_u32(p + 8), d = load_u32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        n -= 16;
    }
    // Short names are the common case: four bytes a step before the last few one by one.
    while (n >= 4) {
        const uint32_t a = load_u32(p) ^ crc;
        crc = t[3][a & 0xFF] ^ t[2][(a >> 8) & 0xFF] ^ t[1][(a >> 16) & 0xFF] ^ t[0][a >> 24];
        p += 4;
        n -= 4;
    }
    return update_bytewise(p, n, crc);
}

bool clmul_available() {
#ifdef ORVEL_CRC_X86
    static const bool yes = detect_clmul();
    return yes;
#else
    return false;
#endif
}

uint32_t update_clmul(const uint8_t* p, size_t n, uint32_t crc) {
#ifdef ORVEL_CRC_X86
    if (n >= clmul_min) {
        size_t bulk = n & ~size_t(15);
        crc = fold_clmul(p, bulk, crc);
        p += bulk;
        n -= bulk;
    }
#endif
    return update_sliced(p, n, crc);
}

} // namespace crc32_detail

uint32_t crc32_update(const void* bytes, size_t length, uint32_t crc) {
    // Below the folding threshold every method is the table loop: skip the indirect call.
    if (length < clmul_min)
        return crc32_detail::update_sliced(static_cast<const uint8_t*>(bytes), length, crc);
    return best_update()(static_cast<const uint8_t*>(bytes), length, crc);
}

uint32_t crc32(const void* bytes, size_t length) {
    return ~crc32_update(bytes, length, 0xFFFFFFFFu);
}

uint32_t crc32_text(const char* text) {
    return text ? crc32(text, std::strlen(text)) : 0;
}

uint32_t make_clsid(const char* text) {
    return text ? crc32(text, std::strlen(text)) : 0xFFFFFFFFu;
}

const uint32_t* crc32_table() {
    return tables[0].data();
}
