/*
 * Copies a block in 16-byte SSE2 pieces, or through memcpy in builds without SSE2. Unaligned ends
 * overlap the aligned middle, so no byte-by-byte remainder is needed.
 */
#include "core/memory/copy_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void copy_bytes_loop(void* destination, const void* source, size_t n) {
#if defined(__SSE2__)
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint8_t* const end = d + n;
    // The first and last 16 bytes are stored unaligned; everything between with aligned stores.
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // Ends exactly at the source's last byte; with n below 16 it would start before the source.
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), head);
    // 1 to 16: an address ending in 5 skips 11, an aligned one 16, all bytes the head already
    // wrote.
    const size_t skip = 16 - (uintptr_t(d) & 15);
    d += skip;
    s += skip;
    while (end - d >= 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        _mm_store_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 48), e);
        d += 64;
        s += 64;
    }
    while (end - d >= 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        d += 16;
        s += 16;
    }
    // Covers the 0 to 15 bytes left: for n = 100 and an aligned destination, 16 + 64 + 16 leaves
    // 4, and 12 are rewritten with the same values.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 16), tail);
#else
    std::memcpy(destination, source, n);
#endif
}
