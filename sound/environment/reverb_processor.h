// reverb_processor: the room reverb, made in software on the stereo reverb bus. A feedback delay
// network of 15 lines per channel, run once per 4 output frames (a quarter of the rate), its lines
// fed back through a 15 x 15 matrix of +1 and -1 whose rows are orthogonal but for -1, then a
// 2 kHz low-pass and a 300 Hz high-pass per channel. Every line loses 60 dB in `time` seconds.
//
// The line memory is one allocation made by init, sized for decay times up to 5 s; configure clamps
// the time to (0, 5] (NaN is refused) and clears the tail; process allocates nothing.
//
// Threads: configure on the sound update's thread while the slot does not process; process on the
// mixing thread under the manager's update lock.
#pragma once

#include <cstdint>

#include "sound/mixer/voice_effects.h"

class reverb_processor {
  public:
    static constexpr uint32_t lines = 15;
    static constexpr float max_time = 5.0f;
    static const uint16_t primes[2][lines];
    // The circulant feedback matrix's first row; row j is it rotated j places to the right.
    static const int8_t matrix_row0[lines];
    static int matrix(uint32_t row, uint32_t column) { return matrix_row0[(column + lines - row) % lines]; }

    reverb_processor() = default;
    ~reverb_processor();
    reverb_processor(const reverb_processor&) = delete;
    reverb_processor& operator=(const reverb_processor&) = delete;

    // The lines' largest lengths, their offsets and the taps; false when the memory could not be had.
    bool init();
    // Decay time (seconds) and output level; false (nothing changed) for a time that is no number
    // or not above 0.
    bool configure(float time, float level);
    // Two planes of `frames` floats (left, then right), replaced by the reverb; frames a multiple of
    // 4 (a last partial group is processed as a whole one).
    void process(float* block, uint32_t frames);

    float time() const { return time_; }
    float level() const { return level_; }
    uint32_t length(uint32_t channel, uint32_t line) const { return length_[channel][line]; }
    float gain(uint32_t channel, uint32_t line) const { return gain_[channel][line]; }
    float tap_weight(uint32_t line) const { return tap_weight_[line]; }
    uint32_t total() const { return total_; }

  private:
    uint32_t max_length_[lines] = {};
    uint32_t offset_[lines + 1] = {};
    uint32_t total_ = 0;
    float* memory_ = nullptr;
    uint32_t position_[2][lines] = {};
    uint32_t length_[2][lines] = {};
    float gain_[2][lines] = {};
    float tap_weight_[lines] = {};
    float time_ = 0.0f;
    float level_ = 0.0f;
    biquad low_[2], high_[2];
};
