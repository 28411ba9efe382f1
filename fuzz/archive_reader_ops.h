// The operations the archive fuzz target runs over its input, shared with the seed writer so the
// seeds hold archives whose values match their scripts.
//
// Input: u8 script length n, n script bytes, then the archive bytes. Script byte: low 5 bits the
// operation, bit 5 key bit 1 (CRC strings), bits 6-7 the stream bits of the key's high half.
#pragma once

#include <cstdint>

#include "core/archive/archive_stream.h"
#include "core/containers/str_small.h"

namespace archive_fuzz {

constexpr uint32_t op_count = 28;

inline uint64_t key_of(uint8_t op) {
    const uint64_t crc = (op & 0x20) ? 2 : 0;
    const uint64_t hi = op >> 6; // 0: stream 0, 1: bit 0 (stream 0), 2: bit 1 (stream 1), 3: bits 0-1
    return crc | (hi << 32);
}

inline uint16_t resolve(void*, const str_shared& s) {
    return uint16_t(s.length());
}

// Runs one read operation on a; section and array openers walk what they open.
inline void read_op(archive_stream* a, uint8_t op, int depth);

inline void walk(archive_stream* a, const uint8_t* script, uint32_t n, int depth) {
    for (uint32_t i = 0; i < n; ++i)
        read_op(a, script[i], depth);
}

inline void read_op(archive_stream* a, uint8_t op, int depth) {
    const uint64_t k = key_of(op);
    bool b;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    int32_t s32;
    float f;
    vec4f v4;
    vec4s16 v4s;
    matrix m;
    matrix_43T m43;
    str_shared s;
    str_small small;
    u_vector<uint16_t> w;
    u_vector<uint32_t> d;
    u_vector32<uint8_t> bytes;
    u_vector<str_shared> strs;
    u_vector<float> fs;
    switch (op % op_count) {
    case 0:
        a->read_bool(k, "b", b);
        break;
    case 1: {
        bool f0 = false, f1 = false;
        const char* const names[8] = {"a", "b"};
        bool* const outs[8] = {&f0, &f1};
        a->read_bool8(k, names, outs);
        break;
    }
    case 2:
        a->read_u8(k, "u8", u8);
        break;
    case 3:
        a->read_u16(k, "u16", u16);
        break;
    case 4:
        a->read_u32(k, "u32", u32);
        break;
    case 5:
        a->read_s32(k, "s32", s32);
        break;
    case 6:
        a->read_fp32_q8(k, "q8", f, 0, 10);
        break;
    case 7:
        a->read_flags16(k, "f16", u16);
        break;
    case 8:
        a->read_vec4f(k, "v4", v4);
        break;
    case 9:
        a->read_vec4s16(k, "v4s", v4s);
        break;
    case 10:
        a->read_pose(k, "pose", m);
        break;
    case 11:
        a->read_pose_43T(k, "m43", m43);
        break;
    case 12:
        a->read_stringz(k, "s", s);
        break;
    case 13:
        a->read_stringz(k, "small", small);
        break;
    case 14:
        a->read_tagged_string(k, "t", archive_string_kind(op % uint32_t(archive_string_kind::count)), s);
        break;
    case 15:
        a->read_choose_array(k, "c", strs);
        break;
    case 16:
        a->read_name_id(k, "id", archive_string_kind::bone_id, u16, resolve, nullptr);
        break;
    case 17:
        a->read_entity_link(k, "l", u16);
        break;
    case 18:
        a->read_u8_array(k, "u8a", bytes);
        break;
    case 19:
        a->read_tex_frames(k, "tex", w);
        break;
    case 20:
        a->read_u32_array(k, "u32a", d);
        break;
    case 21: {
        uint32_t fixed[8];
        a->read_u32_array(k, "u32c", fixed, 8, u32);
        break;
    }
    case 22:
        a->read_fp32_array(k, "fa", fs);
        break;
    case 23:
        a->read_str_array16(k, "sa", strs);
        break;
    case 24:
        a->read_time_left(k, "t", u32, 1000);
        break;
    case 25:
        if (depth < 8)
            if (ref_ptr<archive_stream> sec = a->open_section(k, "sec")) {
                read_op(sec.get(), 4, depth + 1);
                read_op(sec.get(), 12, depth + 1);
            }
        break;
    case 26:
        if (depth < 8)
            if (ref_ptr<archive_array> arr = a->open_array(k, "arr", "rec_%04d"))
                for (int i = 0; archive_stream* e = arr->next(); ++i) {
                    read_op(e, 3, depth + 1);
                    if (i > 64) break;
                }
        break;
    case 27:
        if (depth < 8)
            if (ref_ptr<archive_array> arr = a->open_inline_array(k, "inl", nullptr, 0))
                for (int i = 0; archive_stream* e = arr->next(); ++i) {
                    read_op(e, 12, depth + 1);
                    if (i > 64) break;
                }
        break;
    }
}

} // namespace archive_fuzz
