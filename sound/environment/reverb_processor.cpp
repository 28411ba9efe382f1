/*
 * Turns the stereo bus block into room reverb in place. init lays out the line memory, configure
 * sets lengths and gains for a decay time, and process runs the recirculating lines and then
 * filters the result. Left and right lines share one allocation, the right half starting total_
 * floats in, and each channel also taps the other's lines.
 */
#include "sound/environment/reverb_processor.h"

#include <cmath>
#include <cstring>

#include "core/memory/global_heap.h"

const uint16_t reverb_processor::primes[2][lines] = {
    {13, 19, 23, 43, 53, 107, 113, 163, 167, 229, 211, 271, 241, 317, 281},
    {13, 19, 31, 37, 67, 89, 139, 131, 199, 193, 251, 229, 293, 263, 337}};

const int8_t reverb_processor::matrix_row0[lines] = {-1, 1, 1, 1, -1, 1, 1, -1, -1, 1, -1, 1, -1, -1, -1};

reverb_processor::~reverb_processor() {
    mem_free(memory_);
}

bool reverb_processor::init() {
    total_ = 0;
    for (uint32_t j = 0; j < lines; ++j) {
        const uint32_t l = uint32_t(float(primes[0][j]) * 4.0f * max_time);
        const uint32_t r = uint32_t(float(primes[1][j]) * 4.0f * max_time);
        max_length_[j] = l > r ? l : r;
        offset_[j] = total_;
        total_ += max_length_[j];
        const float t = float(j) / float(lines);
        tap_weight_[j] = 1.0f - t * t;
    }
    offset_[lines] = total_;
    if (!memory_)
        memory_ = static_cast<float*>(mem_alloc(size_t(total_) * 2 * sizeof(float), "reverb lines"));
    if (!memory_) return false;
    std::memset(memory_, 0, size_t(total_) * 2 * sizeof(float));
    return true;
}

bool reverb_processor::configure(float time, float level) {
    if (!(time > 0.0f)) return false;
    if (time > max_time) time = max_time;
    if (memory_) std::memset(memory_, 0, size_t(total_) * 2 * sizeof(float));
    time_ = time;
    level_ = level * 0.25f;
    const double base = std::pow(10.0, -3.0 * (4.0 / 44100.0) / double(time));
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t j = 0; j < lines; ++j) {
            uint32_t n = uint32_t(float(primes[c][j]) * 4.0f * time);
            if (n == 0) n = 1;
            if (n > max_length_[j]) n = max_length_[j];
            length_[c][j] = n;
            position_[c][j] = 0;
            gain_[c][j] = float(std::pow(base, double(n)));
        }
        low_[c].low_pass(2000.0f, 0.8f);
        high_[c].high_pass(300.0f, 0.8f);
        low_[c].clear_state();
        high_[c].clear_state();
    }
    return true;
}

void reverb_processor::process(float* block, uint32_t frames) {
    if (!memory_ || total_ == 0) return;
    float* plane[2] = {block, block + frames};
    float* mem[2] = {memory_, memory_ + total_};
    for (uint32_t g = 0; g < frames; g += 4) {
        const uint32_t n = frames - g < 4 ? frames - g : 4;
        for (uint32_t c = 0; c < 2; ++c) {
            const uint32_t o = 1 - c;
            const float x_in = plane[c][g];
            float v[lines];
            float taps = 0.0f;
            for (uint32_t j = 0; j < lines; ++j) {
                const float own = mem[c][offset_[j] + position_[c][j]];
                const float other = mem[o][offset_[j] + position_[o][j]];
                v[j] = own * gain_[c][j];
                taps += tap_weight_[j] * own + (1.0f - tap_weight_[j]) * other;
            }
            // All 15 outputs were read above before this channel writes a line, since each line's
            // input mixes every one of them.
            for (uint32_t j = 0; j < lines; ++j) {
                float sum = 0.0f;
                for (uint32_t k = 0; k < lines; ++k)
                    sum += matrix(j, k) > 0 ? v[k] : -v[k];
                // A row of 15 signs has an energy of 15, and the quarter brings it to 15/16. The
                // mixing alone therefore adds no energy, and line gains below 1 make the tail
                // decay.
                mem[c][offset_[j] + position_[c][j]] = sum * 0.25f + x_in;
                if (++position_[c][j] >= length_[c][j]) position_[c][j] = 0;
            }
            const float out = taps * level_;
            // One output value is held for the whole group; the low-pass below smooths the steps.
            for (uint32_t k = 0; k < n; ++k)
                plane[c][g + k] = out;
        }
    }
    for (uint32_t c = 0; c < 2; ++c) {
        float* p = plane[c];
        for (uint32_t i = 0; i < frames; ++i)
            p[i] = high_[c].step(low_[c].step(p[i]));
    }
}
