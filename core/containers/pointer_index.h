// pointer_index: where in a list each pointer sits, by open addressing over a table that is kept
// between uses, so a list matched against another once a pass costs one look-up per entry instead of
// a walk of the other list (no heap once warm).
//
// reset(n) empties it, sized for n entries; insert grows it past that. Null is never stored. When the
// table cannot grow, reset and insert answer so and what is stored stays findable; the caller
// decides how to do without the rest. Not thread-safe; one owner at a time.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

class pointer_index {
  public:
    static constexpr uint32_t max_table = 0x8000; // u_vector's element limit, as a power of two
    static constexpr uint32_t max_entries = max_table - max_table / 4;

    // False when the table for n entries could not be had (it then holds what it could: nothing
    // stored, perhaps room for fewer).
    bool reset(uint32_t n) {
        count_ = 0;
        for (slot& s : slots_)
            s = slot{};
        return n <= limit() || grow_to(table_for(n));
    }

    // The value stored for p, or -1.
    int32_t find(const void* p) const {
        if (!p || slots_.empty()) return -1;
        const uint32_t mask = uint32_t(slots_.size()) - 1u;
        for (uint32_t i = home(p, mask);; i = (i + 1) & mask) {
            const slot& s = slots_[i];
            if (s.key == p) return int32_t(s.value);
            if (!s.key) return -1;
        }
    }

    enum class added { stored, present, full };
    // Stores the value for p unless p is there already (found then holds its value).
    added insert(const void* p, uint32_t value, uint32_t* found = nullptr) {
        if (!p) return added::full;
        if (count_ >= limit() && !grow_to(table_for(count_ + 1u))) return added::full;
        const uint32_t mask = uint32_t(slots_.size()) - 1u;
        for (uint32_t i = home(p, mask);; i = (i + 1) & mask) {
            slot& s = slots_[i];
            if (s.key == p) {
                if (found) *found = s.value;
                return added::present;
            }
            if (!s.key) {
                s = slot{p, value};
                ++count_;
                return added::stored;
            }
        }
    }

    uint32_t size() const { return count_; }

  private:
    struct slot {
        const void* key = nullptr;
        uint32_t value = 0;
    };
    // Three quarters full at most, so a probe for a missing key ends soon.
    uint32_t limit() const { return uint32_t(slots_.size()) - uint32_t(slots_.size()) / 4u; }
    static uint32_t table_for(uint32_t n) {
        uint32_t size = 16;
        while (size - size / 4u < n && size < max_table)
            size <<= 1;
        return size;
    }
    static uint32_t home(const void* p, uint32_t mask) {
        // Fibonacci hashing of the address without its alignment bits.
        const uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(p)) >> 3) * 0x9E3779B97F4A7C15ull;
        return uint32_t(h >> 40) & mask;
    }
    bool grow_to(uint32_t size) {
        if (size <= slots_.size()) return false;
        u_vector<slot> bigger;
        if (!bigger.resize(size)) return false;
        const uint32_t mask = size - 1u;
        for (const slot& s : slots_) {
            if (!s.key) continue;
            uint32_t i = home(s.key, mask);
            while (bigger[i].key)
                i = (i + 1) & mask;
            bigger[i] = s;
        }
        slots_.swap(bigger);
        return true;
    }

    u_vector<slot> slots_;
    uint32_t count_ = 0;
};
