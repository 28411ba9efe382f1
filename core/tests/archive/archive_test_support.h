// Shared by the archive tests: hand-made archive bytes and the round trip that every tag of
// reader and writer goes through (its table of tags is split over the test files by area).
#pragma once

#include "core/archive/archive_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace archive_test {

// Hand-made archive bytes for the layouts no writer produces and for damaged input.
struct bytes_builder {
    std::vector<uint8_t> b;
    bytes_builder& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    bytes_builder& u16(uint16_t v) { return raw(&v, 2); }
    bytes_builder& u32(uint32_t v) { return raw(&v, 4); }
    bytes_builder& f32(float v) { return raw(&v, 4); }
    bytes_builder& str(const char* s) { return raw(s, std::strlen(s) + 1); }
    bytes_builder& raw(const void* p, size_t n) {
        const uint8_t* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    // A sized section: u32 id, u32 size, then what fill adds.
    bytes_builder& section(uint32_t id, const std::function<void(bytes_builder&)>& fill) {
        u32(id);
        const size_t at = b.size();
        u32(0);
        fill(*this);
        const uint32_t n = uint32_t(b.size() - at - 4);
        std::memcpy(&b[at], &n, 4);
        return *this;
    }
};

inline ref_ptr<archive_stream> reader_over(const std::vector<uint8_t>& bytes) {
    return archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
}

inline std::vector<uint8_t> contents(const storage_data_t* s) {
    return std::vector<uint8_t>(s->bytes(), s->bytes() + s->content_length());
}

// One tag (or a few of a kind) written and read back.
struct tag_case {
    const char* name;
    void (*write)(archive_stream& a);
    void (*check)(archive_stream& a);
};

// Every table of tags runs over these archive flags: unsized, string table, chunked, keyed, keyed
// with a table, chunked with a table.
inline auto round_trip_flags() {
    return ::testing::Values(uint8_t(0x10), uint8_t(0x14), uint8_t(0x30), uint8_t(0x11), uint8_t(0x15),
                             uint8_t(0x34));
}

class archive_round_trip : public ::testing::TestWithParam<std::tuple<tag_case, uint8_t>> {};

inline std::string round_trip_name(const ::testing::TestParamInfo<std::tuple<tag_case, uint8_t>>& info) {
    char flags[8];
    std::snprintf(flags, sizeof(flags), "_%02X", std::get<1>(info.param));
    return std::string(std::get<0>(info.param).name) + flags;
}

} // namespace archive_test
