/*
 * Builds a lower-cased record path from a name or from three numbers, hands it to the installed
 * lookup and wraps the reader it returns as an archive. Both openers share one process-wide
 * function pointer, so until it is set they return null.
 */
#include "core/archive/static_data.h"

#include <atomic>
#include <cstdio>

#include "core/containers/str_small.h"
#include "core/strings/str_helpers.h"

namespace {
std::atomic<record_lookup_fn> lookup{nullptr};

ref_ptr<archive_stream> open_record(const char* lowered_path) {
    // Loaded once, so the null test and the call see the same function.
    record_lookup_fn fn = lookup.load(std::memory_order_acquire);
    if (!fn) return {};
    // No string table given: a record that has one carries it.
    return archive_open(fn(lowered_path));
}
} // namespace

void static_data_set_lookup(record_lookup_fn fn) {
    lookup.store(fn, std::memory_order_release);
}

record_lookup_fn static_data_lookup() {
    return lookup.load(std::memory_order_acquire);
}

bool typed_data_path(str_small& out, const char* name) {
    if (!out.format("%s%s%s", "content\\scripts\\", name ? name : "", ".bin")) return false;
    lower_case_ascii(out.text());
    return true;
}

void static_data_path(char (&out)[static_data_path_bytes], uint32_t class_id, uint32_t key0, uint32_t key1) {
    // The text is always 58 characters plus the terminator, within the 64 bytes; class 0x1AB
    // appears as 000001ab.
    std::snprintf(out, sizeof(out), "%s%s%08X_%08X_%08X%s", "content\\scripts\\", "static_data\\", class_id,
                  key0, key1, ".bin");
    lower_case_ascii(out);
}

ref_ptr<archive_stream> typed_data_open(const char* name) {
    str_small path;
    if (!typed_data_path(path, name)) return {};
    return open_record(path.c_str());
}

ref_ptr<archive_stream> static_data_open(uint32_t class_id, uint32_t key0, uint32_t key1) {
    char path[static_data_path_bytes];
    static_data_path(path, class_id, key0, key1);
    return open_record(path);
}
