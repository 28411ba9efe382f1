// envelope: a one-dimensional key-frame curve (TCB, Hermite, Bezier, linear, stepped and 2D Bezier
// segments) with a behaviour before the first key and after the last. Camera tracks keep one per
// animated channel and one per sound event and evaluate them every frame.
//
// Evaluation writes `cached_key`, the segment the last call found, so a forward-running clock finds
// its segment in constant time; one envelope is evaluated by one thread at a time. Nothing here
// allocates while evaluating.
//
// Stored form (through the archive, given the loader's time unit u): "b0" u8 pre behaviour, "b1" u8
// post behaviour, "keys" an array of "rec_%04d": "value" fp32, "time" fp32 (times u), "shape" u8 and,
// unless the shape is stepped, "tension", "continuity", "bias" fp32_q16 over [-32, 32], "qp_0" u32
// (param0 << 16 | param1) and "qp_1" u32 (param2 << 16 | param3).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

class archive_stream;

enum envelope_shape : uint32_t {
    envelope_tcb = 0,
    envelope_hermite = 1,
    envelope_bezier = 2,
    envelope_linear = 3,
    envelope_stepped = 4,
    envelope_bezier2d = 5,
};

enum envelope_behaviour : uint8_t {
    envelope_reset = 0,
    envelope_constant = 1,
    envelope_repeat = 2,
    envelope_oscillate = 3,
    envelope_offset = 4,
    envelope_extrapolate = 5, // the end tangent continues as a line
};

struct envelope_key {
    float value = 0.0f;
    float time = 0.0f; // seconds
    float tension = 0.0f, continuity = 0.0f, bias = 0.0f;
    // Hermite and Bezier: param0 incoming, param1 outgoing tangent; 2D Bezier: the incoming
    // (time, value) handle, then the outgoing one. q16 values, see envelope_q16.
    uint16_t param[4] = {0, 0, 0, 0};
    uint32_t shape = envelope_tcb; // of the segment that ends at this key
};

struct envelope {
    uint8_t pre_behaviour = envelope_constant;
    uint8_t post_behaviour = envelope_constant;
    mutable uint16_t cached_key = 0; // a search hint only, so a shared track may move it
    u_vector<envelope_key> keys;     // ascending time

    // Reads (or, for a writer, writes) the stored form. A post behaviour outside the table would
    // search past the last key: it reads as constant and is logged with `owner`. False when the
    // archive failed; the keys read so far stay.
    bool io(archive_stream& ar, float time_unit, const char* owner);

    // The curve's value at t (seconds); the default value when there is no key.
    float evaluate(float t, float default_value) const;
};

// q x 64 / 65535 - 32, in double precision: -32 to +32.
float envelope_q16(uint16_t q);

// The four Hermite basis functions of t.
void envelope_hermite_basis(float t, float& h1, float& h2, float& h3, float& h4);
// The cubic Bezier of four control values at t.
float envelope_bezier_value(float x0, float x1, float x2, float x3, float t);
// Wraps t into [lo, hi] (of span hi - lo); `repeats` gets the signed number of whole spans moved.
float envelope_wrap(float t, float lo, float hi, int32_t& repeats);
