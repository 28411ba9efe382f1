// Writing and reading description records in tests: everything goes through our own binary stream,
// bytes are kept in exact-size copies so that a read past them is caught.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "physics/descriptions/binary_desc_stream.h"
#include "physics/descriptions/desc_sdk.h"

namespace desc_test {

using bytes = std::vector<uint8_t>;

// The stream bytes (header included) of what `body` writes.
inline bytes write(const std::function<void(binary_desc_stream&)>& body, bool swapped = false,
                   uint32_t features = desc_features_written) {
    binary_desc_stream s;
    ref_ptr<desc_memory_target> target(desc_memory_target::create());
    s.set_features(features);
    s.begin_write(ref_ptr<file_writer>(target.get()), swapped);
    body(s);
    return bytes(target->bytes(), target->bytes() + target->length());
}

inline bytes write_desc(NX_SDK_DESC& d, bool swapped = false, uint32_t features = desc_features_written,
                        uint32_t* result = nullptr) {
    return write(
        [&](binary_desc_stream& s) {
            const uint32_t r = d.write(s, nullptr);
            if (result) *result = r;
        },
        swapped, features);
}

struct reading {
    explicit reading(const bytes& b) : data(b) {
        desc_memory_block block{data.data(), uint32_t(data.size())};
        opened = s.open("content\\meshes\\test.pbi33x", false, &block);
    }
    bytes data;
    binary_desc_stream s;
    int opened = 0;
};

// Reads a description back through the binary stream; the read's result.
inline uint32_t read_desc(const bytes& b, NX_SDK_DESC& d) {
    reading r(b);
    if (!r.opened) return desc_failed;
    return d.read(r.s, nullptr);
}

inline uint32_t u32_at(const bytes& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

inline float f32_at(const bytes& b, size_t at) {
    float v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Offsets in a binary description stream.
constexpr size_t stream_header = 5;
constexpr size_t guid_fields = 24;
constexpr size_t element_header_bytes = 69;
constexpr size_t text_field = 256;

} // namespace desc_test
