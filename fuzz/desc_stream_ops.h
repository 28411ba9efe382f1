// The operations the description stream fuzz target runs over its input, shared with the seed
// writer so that the seeds hold streams whose values match their scripts.
//
// Input: u8 script length n, n script bytes, then the stream bytes. The first script byte picks the
// stream (even: binary, odd: plain memory). Script byte: low 5 bits the operation, high 3 bits a
// length step for the array, text and seek operations.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/descriptions/binary_desc_stream.h"

namespace desc_fuzz {

constexpr uint32_t op_count = 23;

inline uint32_t length_of(uint8_t op) {
    return uint32_t(op >> 5) * 37;
}

// Runs one read on s (b: the same stream when it is a binary one, for its positioning);
// destinations are exactly sized heap blocks so that a write past one is caught.
inline void read_op(desc_byte_stream& s, binary_desc_stream* b, uint8_t op) {
    desc_reader& r = s;
    const uint32_t len = length_of(op);
    std::vector<uint8_t> buffer(len ? len : 1);
    uint32_t u32;
    switch (op % op_count) {
    case 0:
        r.read_bool(u32, "b");
        break;
    case 1: {
        uint8_t v;
        r.read_u8(v, "u8");
        break;
    }
    case 2: {
        uint16_t v;
        r.read_u16(v, "u16");
        break;
    }
    case 3:
        r.read_u32(u32, "u32");
        break;
    case 4: {
        float v;
        r.read_float(v, "f");
        break;
    }
    case 5: {
        double v;
        r.read_double(v, "d");
        break;
    }
    case 6:
        r.read_bytes(buffer.data(), len, "raw");
        break;
    case 7: {
        std::vector<uint16_t> v(len / 2 + 1);
        r.read_u16_array(v.data(), len, "a");
        break;
    }
    case 8: {
        std::vector<uint32_t> v(len / 4 + 1);
        r.read_u32_array(v.data(), len, "a");
        break;
    }
    case 9: {
        std::vector<float> v(len / 4 + 1);
        r.read_float_array(v.data(), len, "a");
        break;
    }
    case 10: {
        std::vector<double> v(len / 8 + 1);
        r.read_double_array(v.data(), len, "a");
        break;
    }
    case 11:
        r.read_u8_array(buffer.data(), len, "a");
        break;
    case 12: {
        element_header h;
        r.read_element_header(h, "e");
        break;
    }
    case 13:
        r.skip_element("e");
        break;
    case 14: {
        vec3f v;
        r.read_vec3(v, "v");
        break;
    }
    case 15: {
        quatf q;
        r.read_quat(q, "q");
        break;
    }
    case 16: {
        matrix m;
        r.read_pose(m, "pose");
        break;
    }
    case 17: {
        desc_param p;
        r.read_param(p, "p");
        break;
    }
    case 18:
        r.read_flags(u32, "flags");
        break;
    case 19:
        r.read_enum(u32, "enum");
        break;
    case 20:
        if (len) r.read_text(reinterpret_cast<char*>(buffer.data()), len, "name");
        break;
    case 21:
        if (b) b->seek(len * 3);
        break;
    case 22:
        if (b) (void)b->tell();
        break;
    }
}

// The write that read_op reads back.
inline void write_op(desc_writer& w, uint8_t op) {
    const uint32_t len = length_of(op);
    std::vector<uint8_t> raw(len ? len : 1, 0x5A);
    switch (op % op_count) {
    case 0:
        w.write_bool(1, "b");
        break;
    case 1:
        w.write_u8(200, "u8");
        break;
    case 2:
        w.write_u16(0x1234, "u16");
        break;
    case 3:
    case 18:
    case 19:
        w.write_u32(0xDEADBEEFu, "u32");
        break;
    case 4:
        w.write_float(1.5f, "f");
        break;
    case 5:
        w.write_double(-2.25, "d");
        break;
    case 6:
    case 11:
        w.write_bytes(raw.data(), len, "raw");
        break;
    case 7:
    case 8:
    case 9:
    case 10: {
        // Every element type: whole elements of the length, as the reads take them.
        const uint32_t width = (op % op_count) == 7 ? 2 : (op % op_count) == 10 ? 8 : 4;
        w.write_bytes(raw.data(), len / width * width, "a");
        break;
    }
    case 12: {
        element_header h;
        h.type = 7;
        h.size = 16;
        h.set_name("Shape_0");
        w.begin_element(h);
        break;
    }
    case 14:
        w.write_vec3({1, 2, 3}, "v");
        break;
    case 15:
        w.write_quat({0, 0, 0, 1}, "q");
        break;
    case 16:
        w.write_pose(matrix::identity(), "pose");
        break;
    case 17:
        w.write_param({3, 0.5f}, "p");
        break;
    case 20:
        if (len) w.write_text("Material_0", len, "name");
        break;
    default: // skips and positioning write nothing
        break;
    }
}

} // namespace desc_fuzz
