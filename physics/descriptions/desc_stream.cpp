#include "physics/descriptions/desc_stream.h"

#include <cstring>

void element_header::set_name(const char* text) {
    std::memset(name, 0, sizeof(name));
    if (text) std::strncpy(name, text, desc_element_name_bytes);
}

desc_reader& desc_reader::read_vec3(vec3f&, const char*) {
    return *this;
}

desc_reader& desc_reader::read_quat(quatf&, const char*) {
    return *this;
}

desc_reader& desc_reader::read_pose(matrix&, const char*) {
    return *this;
}

desc_reader& desc_reader::read_text(char* out, uint32_t capacity, const char* name) {
    if (!capacity) return *this;
    read_bytes(out, capacity, name);
    // Files may hold a full buffer without a terminator.
    out[capacity - 1] = 0;
    return *this;
}

desc_writer& desc_writer::write_text(const char* text, uint32_t capacity, const char* name) {
    if (!capacity) return *this;
    // One write holds the text with its terminator, so the text stream prints it as one string.
    char field[1024] = {};
    const uint32_t first = capacity < sizeof(field) ? capacity : uint32_t(sizeof(field));
    if (text) std::memcpy(field, text, strnlen(text, first - 1));
    write_bytes(field, first, name);
    std::memset(field, 0, sizeof(field));
    for (uint32_t left = capacity - first; left;) {
        const uint32_t k = left < sizeof(field) ? left : uint32_t(sizeof(field));
        write_bytes(field, k, name);
        left -= k;
    }
    return *this;
}
