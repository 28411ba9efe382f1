// param_values: the values of a skeleton's animation parameters as an animated object keeps them,
// one script value per parameter in the skeleton's order (game code stores floats and names).
// Eight values live inline, at most 65535; growing past the inline room takes exactly the requested
// capacity, shrinking keeps the storage, and clear gives the heap storage back.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/values/vs_value.h"

class archive_stream;

class param_values {
  public:
    static constexpr uint32_t max_count = 0xFFFF;

    // New values are empty, values past n are released. False (nothing changed) above max_count
    // or when the heap has no room.
    bool resize(uint32_t n);
    // The same, new values becoming copies of d.
    bool resize(uint32_t n, const vs_value& d);
    // Every value released; back on the inline storage.
    void clear() { values_.reset(); }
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
