// platform/os: bounded little-endian reads over a byte range, for the parsers of stored files (the
// packed tree's index, the offline profile). A read past the end fails, and the first failure
// sticks: every later read answers 0 and changes nothing, so a parser may read a whole record and
// check once. Not thread-safe (one reader per parse); the bytes must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plat {

struct byte_reader {
    const uint8_t* p = nullptr;
    size_t n = 0;
    size_t pos = 0;
    const char* error = nullptr; // the first failure's reason

    bool ok() const { return !error; }
    size_t left() const { return n - pos; }
    const uint8_t* here() const { return p + pos; }
    bool fail(const char* why) {
        if (!error) error = why;
        return false;
    }
    bool take(void* out, size_t k) {
        if (error) return false;
        if (k > left()) return fail("the file ends before its counts say");
        std::memcpy(out, p + pos, k);
        pos += k;
        return true;
    }
    bool skip(size_t k) {
        if (error) return false;
        if (k > left()) return fail("the file ends before its counts say");
        pos += k;
        return true;
    }
    uint8_t u8() { return value<uint8_t>(); }
    uint16_t u16() { return value<uint16_t>(); }
    uint32_t u32() { return value<uint32_t>(); }
    uint64_t u64() { return value<uint64_t>(); }
    // A count whose items need at least min_bytes each: a count the rest of the data cannot hold is
    // damage, caught before anything is reserved for it (0 then).
    uint32_t count(size_t min_bytes) {
        const uint32_t c = u32();
        if (ok() && uint64_t(c) * min_bytes > left()) fail("a count passes the end of the data");
        return ok() ? c : 0;
    }

  private:
    template <class T> T value() {
        T v = 0;
        take(&v, sizeof v);
        return v;
    }
};

} // namespace plat
