// motion_track: one track of a motion's data block, decoded in place.
//
// A track starts at a 4-byte-aligned offset of the block with a u32 header word: bits 0-15 the key
// count n, 16-19 the kind (1 to 7), 24-27 the values per key (comps), 28-31 the hemisphere flag of
// rotation tracks. The kinds and what follows the header word:
//
//     1 float keys         f32 time[n] (seconds), f32 value[n x comps]        4 + 4n (comps + 1)
//     2 constant           f32 value[comps], one key                          4 + 4n comps
//     3 constant 16-bit    u16 value[comps], one key                          4 + 2n comps, to 4
//     4 quantised vector   f32 rate, scale[3], offset[3], u16 frame[n], u16 value[3n]   32 + 8n
//     5 rotation           f32 rate, u16 frame[n], u16 value[3n] (smallest three)      8 + 8n
//     6 16-bit keys        f32 rate, u16 frame[n], u16 value[n x comps]       8 + 4n (one value a key)
//     7 identity           nothing                                            4
//
// Keyed tracks (1, 4, 5, 6) are sampled by the degree-2 B-spline through the four keys around the
// time (the key values are its control points, the key times its knots): the curve passes between
// neighbouring keys, not through them. A quotient whose denominator is 0 (one key, repeated times)
// counts as 0, so such tracks give a key's value. Rotations are normalised by the processor's
// reciprocal square root estimate.
//
// Every function reads only the track's own bytes as its header gives them; the motion loader has
// checked that they lie inside the block. Any thread may sample a loaded motion.
#pragma once

#include <cstdint>

#include "core/math/quaternion.h"
#include "core/math/vec_types.h"

enum : uint32_t {
    track_float_keys = 1,
    track_constant = 2,
    track_constant16 = 3,
    track_quantised = 4,
    track_rotation = 5,
    track_keys16 = 6,
    track_identity = 7,
};

// Four keys around a sample time: their times in seconds and values.
struct track_keys {
    float t[4];
    vec4f v[4];
    bool clamped; // a key index fell outside the track and took its end key
};

struct motion_track {
    uint32_t header;

    uint32_t key_count() const { return header & 0xFFFF; }
    uint32_t kind() const { return (header >> 16) & 0xF; }
    uint32_t comps() const { return (header >> 24) & 0xF; }
    bool hemisphere() const { return (header >> 28) != 0; }

    // Bytes of the track by the size rule of its kind; 0 for kinds outside 1 to 7.
    uint32_t size() const;
    // Bytes the decoder may read: the size, except for kind 6, whose values run to n x comps.
    uint32_t extent() const;
    // Reverses the byte order of a stored track by its kind (header word first, then read); the
    // writer passes stored = false (kind read before the header word is reversed). Returns false,
    // touching nothing more, when the track would reach past limit bytes.
    static bool swap(uint8_t* track, uint32_t limit, bool stored);

    // The first key whose time is after t; the last key when none is, 0 for a track without keys.
    uint32_t find_key(float t) const;
    // The same, checking hint first: tracks of one bone are mostly keyed at the same frames, so
    // the key one of them found usually answers for the next.
    uint32_t find_key(float t, uint32_t hint) const;
    // Keys k - 2 .. k + 1 (k clamped to the last key), indices outside the track taking its end
    // keys. False for a track without keys or one of kinds 2, 3, 7.
    bool fetch_vector_keys(uint32_t k, track_keys& out) const;
    bool fetch_rotation_keys(uint32_t k, track_keys& out) const;
    // The same decoded one key at a time without vector arithmetic: the reference the benchmark
    // measures the vector pass against.
    bool fetch_rotation_keys_scalar(uint32_t k, track_keys& out) const;

    // Seconds per stored frame of kinds 4, 5, 6 (0 when the rate is 0).
    float frame_time() const;
};

// The index of the first time after t among n ascending times (n - 1 when none, 0 when n is 0).
uint32_t search_float_keys(const float* times, uint32_t n, float t);
// The same over u16 frame numbers; the frame is compared as unsigned, so a negative frame lies
// beyond every key.
uint32_t search_frame_keys(const uint16_t* frames, uint32_t n, int32_t frame);

// One key of a compressed rotation (three u16, smallest three).
quatf decode_rotation_key(uint16_t s0, uint16_t s1, uint16_t s2);

// The sampling rule: the B-spline value of four fetched keys at t (p0 unused); rotations get the
// hemisphere walk when the fetch was clamped and the track asks for it.
vec4f spline_keys(const track_keys& k, float t);

// The track samplers: a vector track (kind 7: def; kind 2: its value; keyed: the spline), a
// rotation track (the same, hemisphere corrected and normalised) and a 16-bit value track (the
// values of the key found, at most max values; returns how many were written).
vec4f sample_vector_track(const motion_track* track, float t, const vec4f& def);
quatf sample_rotation_track(const motion_track* track, float t, const quatf& def);
quatf sample_rotation_track_scalar(const motion_track* track, float t, const quatf& def);
// What one track's sample leaves for the next track of the same bone: the key it found, and for
// frame-keyed tracks the rate, time, four frames and the spline weights they gave.
struct track_hint {
    uint32_t key = 0;
    float rate = 0.0f, time = 0.0f;
    uint16_t frames[4] = {};
    float w[3] = {};
    bool weights = false;
};
// The same with a hint (in: what to try first, out: what this sample used, when the track is keyed).
vec4f sample_vector_track(const motion_track* track, float t, const vec4f& def, track_hint* hint);
quatf sample_rotation_track(const motion_track* track, float t, const quatf& def, track_hint* hint);
uint32_t sample_value_track(const motion_track* track, float t, uint16_t* out, uint32_t max);

// 128-bit bone masks: four u32 words, bit i of word i / 32.
namespace bone_mask {
uint32_t count(const uint32_t* mask);
// The set bits below bit i: a bone's group in the offset table is entry 3 x rank.
uint32_t rank(const uint32_t* mask, uint32_t i);
inline bool test(const uint32_t* mask, uint32_t i) {
    return i < 128 && (mask[i / 32] >> (i % 32)) & 1u;
}
} // namespace bone_mask
