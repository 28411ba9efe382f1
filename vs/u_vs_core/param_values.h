// The values of an animation graph's parameters as an actor keeps and saves them: a list of
// script values, eight inline, at most 65535. Growing past the inline room takes exactly the
// requested capacity; shrinking keeps the storage.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "vs/u_vs_core/vs_value.h"

class archive_stream;

class param_values {
  public:
    static constexpr uint32_t max_count = 0xFFFF;

    // New values are empty, values past n are released. False (nothing changed) above max_count
    // or when the heap has no room.
    bool resize(uint32_t n);
    uint32_t size() const { return uint32_t(values_.size()); }
    uint32_t capacity() const { return uint32_t(values_.capacity()); }
    bool is_inline() const { return values_.is_inline(); }
    vs_value& operator[](uint32_t i) { return values_[i]; }
    const vs_value& operator[](uint32_t i) const { return values_[i]; }

    // The count as "u32" under count_key, then each value under "param". A count the remaining
    // bytes cannot hold is refused (the archive fails, the list is left as it was).
    static bool load(archive_stream& ar, param_values& list, const char* count_key);
    static void save(archive_stream& ar, const param_values& list, const char* count_key);

  private:
    u_small_vector<vs_value, 8> values_;
};
