// The loudness window: while loud sounds play, the quiet ones are lowered so that the mix keeps
// its range. Each frame the bound positional voices' levels at the listener (their spoken level
// plus the data's current RMS level) are summed in power; the window's top follows that loudness,
// never below "s_hdr_lmin_top" and falling at most "s_hdr_release_speed" dB a second, and every
// voice's gain is its distance below the top.
#pragma once

#include <cstdint>

class sound_source_type_preset;

// A voice's sound pressure level at the listener in dB: spl, the preset's distance law (inverse
// distance past its base distance, at most +6.02 dB x rolloff inside it) and the volume's level
// (volume clamped to [0, 1]; -1001 at or below 1e-7).
float spoken_level(float spl, float base_distance, float rolloff, float distance, float volume);

// The volume of a sound heard at the listener whose way to it costs d metres, under its preset's
// base distance r and rolloff k: 10^min(0, k log10(min(r / d, |d - r| / r + 1))); 1 without a
// distance law (r or d not above 0).
float route_distance_gain(float d, float base_distance, float rolloff);

struct loudness_window {
    float loudness = 0.0f;
    float top = 55.0f;
    float bottom = 20.0f;

    // The frame's step from the summed power (0.001 plus 10^(level/10) of every counted voice).
    void step(float power_sum, float dt);
    // The gain of a positional voice of that level and level offset under the current top, in
    // [0, 1].
    float positional_gain(float level, float level_offset) const;
    // The gain of a non-positional voice whose item asks for the window.
    float non_positional_gain(float volume) const;
};
