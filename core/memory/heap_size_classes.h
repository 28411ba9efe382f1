// core/memory: the size classes of the heap's block caches.
//
// Every block of the global pool takes a multiple of 16 bytes with its 8-byte size word, so its
// usable size is 16k + 8 (at least 24) and, since the pool's first block starts 16-aligned, every
// block the pool hands out is 16-aligned. A class is a range of usable sizes: 16 classes 16 bytes
// apart up to 264, then four per doubling up to 65544 (a power of two plus the size word, so that
// requests of a power of two waste nothing). A request of up to a class's usable size is served by
// any block of that class; a block is filed under the largest class it can serve.
#pragma once

#include <cstddef>
#include <cstdint>

namespace heap_classes {

constexpr uint32_t count = 48;
constexpr uint32_t fine_classes = 16; // 16 bytes apart, usable 24 to 264

// Usable size the pool is asked for to serve n bytes (n > 0): the footprint rounded up to 16.
constexpr size_t block_for_request(size_t n) {
    const size_t footprint = ((n < 24 ? 24 : n) + 8 + 15) & ~size_t(15);
    return footprint - 8;
}

// The usable size of every block of class c.
constexpr size_t class_usable(uint32_t c) {
    if (c < fine_classes) return 16 * (c + 1) + 8;
    const uint32_t e = 8 + (c - fine_classes) / 4, q = (c - fine_classes) % 4 + 1;
    return (size_t(1) << e) + (size_t(q) << (e - 2)) + 8;
}

constexpr size_t max_request = class_usable(count - 1); // 65544
// Blocks up to this size are filed under a class (a block of the top class may be 16 bytes larger
// when the pool could not split the rest off).
constexpr size_t max_block = max_request + 16;

inline uint32_t fls(size_t v) {
    return 63u - uint32_t(__builtin_clzll(v));
}

// The smallest class whose blocks hold n bytes, 0 < n <= max_request, worked out.
constexpr uint32_t class_of_request_slow(size_t n) {
    if (n <= 264) return n <= 24 ? 0 : uint32_t(n - 9) >> 4;
    const size_t t = n - 9; // base of the class minus one: 2^e < t + 1 <= 2^(e+1)
    const uint32_t e = 63u - uint32_t(__builtin_clzll(t));
    return fine_classes + (e - 8) * 4 + uint32_t((t - (size_t(1) << e)) >> (e - 2));
}

// The largest class a block of usable size bs (24 <= bs <= max_block, 16k + 8) serves, worked out.
constexpr uint32_t class_of_block_slow(size_t bs) {
    const size_t t = bs - 8;
    if (t < 256) return uint32_t(t >> 4) - 1;
    const uint32_t e = 63u - uint32_t(__builtin_clzll(t));
    const uint32_t c = fine_classes + (e - 8) * 4 + uint32_t((t - (size_t(1) << e)) >> (e - 2)) - 1;
    return c < count ? c : count - 1;
}

// Up to 4 KiB (nearly every request) the class is looked up: class edges are 16k + 8, so a
// request's class depends only on (n + 7) / 16 and a block's only on bs / 16.
constexpr size_t table_limit = 4104;
struct class_tables {
    uint32_t usable[count];
    uint8_t request[(table_limit + 7) / 16 + 1];
    uint8_t block[(table_limit + 16) / 16 + 1];
};
constexpr class_tables make_tables() {
    class_tables t{};
    for (uint32_t c = 0; c < count; ++c)
        t.usable[c] = uint32_t(class_usable(c));
    for (size_t i = 0; i < sizeof t.request; ++i)
        t.request[i] = uint8_t(class_of_request_slow(i * 16 > 7 ? i * 16 - 7 : 1));
    for (size_t i = 0; i < sizeof t.block; ++i)
        t.block[i] = uint8_t(class_of_block_slow(i < 1 ? 24 : i * 16 + 8));
    return t;
}
inline constexpr class_tables tables = make_tables();

inline uint32_t class_of_request(size_t n) {
    return n <= table_limit ? tables.request[(n + 7) >> 4] : class_of_request_slow(n);
}
inline uint32_t class_of_block(size_t bs) {
    return bs <= table_limit + 16 ? tables.block[bs >> 4] : class_of_block_slow(bs);
}

// How many blocks of a class a thread keeps: up to 64, and no more than about 64 KiB of them (at
// least four), so that the churn of large blocks stays in the thread too.
constexpr uint32_t thread_capacity(uint32_t c) {
    const size_t n = 65536 / (class_usable(c) + 8);
    return n > 64 ? 64 : n < 4 ? 4 : uint32_t(n);
}

// Blocks moved between a thread and the shared lists at a time: half a thread's capacity.
constexpr uint32_t batch(uint32_t c) {
    return thread_capacity(c) / 2;
}

// How many blocks of a class wait in the heap's shared lists: sixteen batches, and no more than
// about 256 KiB of them (at least two batches).
constexpr uint32_t shared_capacity(uint32_t c) {
    const size_t by_bytes = 262144 / (class_usable(c) + 8);
    const uint32_t n = 16 * batch(c);
    return n < by_bytes ? n : by_bytes > 2 * batch(c) ? uint32_t(by_bytes) : 2 * batch(c);
}

// Each class's capacity, where its slots start in one array holding every class, and the total.
struct slot_layout {
    uint32_t capacity[count];
    uint32_t first[count];
    uint32_t batch[count];
    uint32_t total;
};

template <uint32_t (*capacity)(uint32_t)> constexpr slot_layout layout_of() {
    slot_layout l{};
    for (uint32_t c = 0; c < count; ++c) {
        l.capacity[c] = capacity(c);
        l.first[c] = l.total;
        l.batch[c] = batch(c);
        l.total += capacity(c);
    }
    return l;
}

constexpr slot_layout thread_layout = layout_of<thread_capacity>();
constexpr slot_layout shared_layout = layout_of<shared_capacity>();
constexpr uint32_t thread_slots = thread_layout.total;
constexpr uint32_t shared_slots = shared_layout.total;

} // namespace heap_classes
