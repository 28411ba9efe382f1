// The benchmarks' scene generator: a linear congruential sequence, so every run and both sides
// of a pair see the same scene.
#pragma once

#include <cstdint>

struct bench_rng {
    uint32_t s;
    float next() { // [0, 1)
        s = s * 1664525u + 1013904223u;
        return float(s >> 8) * (1.0f / 16777216.0f);
    }
    float in(float lo, float hi) { return lo + (hi - lo) * next(); }
};
