// Render command words: the one format in which every draw of a frame reaches the device.
//
// A command buffer is 8192 little-endian 32-bit words, its first word 16-byte aligned. A command is
// 0x70000000 + opcode followed by its payload words; the next command word follows the payload at
// once. 0x70000000 ends a buffer (its last word), 0x70000001 pads anywhere between commands.
//
// Payload conventions: a handle (an object address) is two words, low word first, 0 meaning none;
// floats are their IEEE-754 bits; aligned blocks (the matrices of 19 to 22) start on a 16-byte
// boundary of the buffer, recorders pad before the command word to get there. A packed draw word
// holds the topology code in bits 24 to 30 and a primitive count in bits 0 to 23 (bit 31 ignored).
//
// Recorders (render_cmd_list and the inline writers of other parts) write these words; the executor
// (backend_api::execute) is their only reader.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint32_t rcmd_base = 0x70000000u;
constexpr uint32_t rcmd_buffer_words = 8192;
constexpr uint32_t rcmd_buffer_bytes = rcmd_buffer_words * 4;
constexpr uint32_t rcmd_end_word = rcmd_base;
constexpr uint32_t rcmd_pad_word = rcmd_base + 1;

enum rcmd_opcode : uint32_t {
    rcmd_end = 0,
    rcmd_pad = 1,
    rcmd_clear_color = 2,
    rcmd_clear_depth = 3,
    rcmd_set_targets = 4,
    rcmd_set_effect = 5,
    rcmd_set_pass_data = 6,
    rcmd_bind_texture = 7,
    rcmd_set_clip_planes = 8,
    rcmd_clear_clip_planes = 9,
    rcmd_set_viewport = 10,
    rcmd_set_bind_mode = 11,
    rcmd_effect_word = 12,
    rcmd_set_streams = 13,
    rcmd_draw_instanced = 14,
    rcmd_draw_indexed = 15,
    rcmd_draw = 16,
    rcmd_draw_depth_triangle = 17,
    rcmd_set_phase = 18,
    rcmd_set_world = 19,
    rcmd_set_view = 20,
    rcmd_set_projection = 21,
    rcmd_set_constant_matrix = 22,
    rcmd_set_constant_vector = 23,
    rcmd_set_constant_rows = 24,
    rcmd_set_constant_int = 25,
    rcmd_query_begin = 26,
    rcmd_query_end = 27,
    rcmd_query_mark_a = 28,
    rcmd_query_mark_b = 29,
    rcmd_query_mark_c = 30,
    rcmd_query_mark_d = 31,
    rcmd_dispatch = 32,
    rcmd_set_targets_uav = 33,
    // 34 and 35 are not commands.
    rcmd_copy_to_readback = 36,
    rcmd_nop = 37,
    rcmd_call = 38,
    // 39 is not a command.
    rcmd_skip = 40,
    rcmd_nop_b = 41,
    rcmd_device_flag = 42,
    rcmd_device_pair = 43,
    rcmd_opcode_count = 44,
};

constexpr uint32_t rcmd_word(rcmd_opcode op) {
    return rcmd_base + uint32_t(op);
}

// Topology codes of the packed draw word.
enum rcmd_topology : uint32_t {
    rcmd_point_list = 1,
    rcmd_line_list = 2,
    rcmd_line_strip = 3,
    rcmd_triangle_list = 4,
    rcmd_triangle_strip = 5,
};

constexpr uint32_t rcmd_pack_draw(uint32_t topology, uint32_t primitives) {
    return ((topology & 0x7fu) << 24) | (primitives & 0xffffffu);
}
constexpr uint32_t rcmd_draw_topology(uint32_t packed) {
    return (packed >> 24) & 0x7fu;
}
constexpr uint32_t rcmd_draw_count(uint32_t packed) {
    return packed & 0xffffffu;
}

// Payload words of each opcode, pad words before aligned blocks not counted. -1: not a command;
// opcodes 8 (1 + 4n) and 24 (2 + 4n) give their fixed part and grow with their count word.
constexpr int8_t rcmd_payload_words[rcmd_opcode_count] = {
    0,  0,  4,  2, 8,  3,  3, 4, 1, 0,  // 0-9
    6,  2,  1,  5, 6,  4,  2, 1, 1, 12, // 10-19
    16, 16, 17, 5, 2,  2,  2, 2, 1, 1,  // 20-29
    1,  0,  3,  2, -1, -1, 4, 0, 4, -1, // 30-39
    2,  0,  1,  2,                      // 40-43
};

// Most clip planes a command carries: the rows of the clip-plane constant.
constexpr uint32_t rcmd_max_clip_planes = 6;
// Shared constant number of the first clip plane.
constexpr uint32_t rcmd_clip_plane_constant = 18;

inline uint32_t rcmd_float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float rcmd_bits_float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline uint64_t rcmd_handle(const uint32_t* words) {
    return uint64_t(words[0]) | (uint64_t(words[1]) << 32);
}
inline void rcmd_put_handle(uint32_t* words, uint64_t h) {
    words[0] = uint32_t(h);
    words[1] = uint32_t(h >> 32);
}
inline void rcmd_put_handle(uint32_t* words, const void* p) {
    rcmd_put_handle(words, uint64_t(uintptr_t(p)));
}
