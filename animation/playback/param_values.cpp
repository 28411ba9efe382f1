/*
 * Sizes the parameter list and moves it through an archive as a count followed by one section per
 * value. Loading checks the count before it resizes, so a damaged record cannot demand a large
 * allocation.
 */
#include "animation/playback/param_values.h"

#include "core/archive/archive_io.h"

bool param_values::resize(uint32_t n) {
    if (n > max_count) return false;
    return values_.resize(n);
}

bool param_values::resize(uint32_t n, const vs_value& d) {
    // Taken before resizing, so values already present keep their contents and only the added ones
    // receive d.
    const uint32_t before = size();
    if (!resize(n)) return false;
    for (uint32_t i = before; i < n; ++i)
        vs_value::copy(values_[i], d);
    return true;
}

bool param_values::load(archive_stream& ar, param_values& list, const char* count_key) {
    uint32_t count = 0;
    if (!io(ar, count_key, count)) return false;
    // Every stored value takes at least its type byte: a larger count is a damaged record.
    if (count > max_count || count > ar.bytes_left(0)) {
        ar.fail("param_values: count beyond the record");
        return false;
    }
    if (!list.resize(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        // A failure from here on leaves the list resized, with the earlier values already loaded.
        ref_ptr<archive_stream> s = ar.open_section(0, "param");
        if (!s || !list[i].load(*s)) {
            // An error the archive already carries keeps its own message.
            if (!ar.failed()) ar.fail("param_values: value missing");
            return false;
        }
    }
    return !ar.failed();
}

void param_values::save(archive_stream& ar, const param_values& list, const char* count_key) {
    uint32_t count = list.size();
    io(ar, count_key, count);
    for (uint32_t i = 0; i < count; ++i) {
        ar.write_section(0, "param");
        list[i].save(ar);
    }
}
