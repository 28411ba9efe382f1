// The engine's shared random step: the linear congruential sequence every subsystem draws from
// when it only needs spread, not quality. Any thread; each draw takes a step of its own.
#pragma once

#include <cstdint>

// x = x * 214013 + 2531011; answers bits 16 to 30 (0 to 32767).
uint32_t engine_random_step();
// count steps in a row into out, taken at once: the same values as count calls of the above.
void engine_random_steps(uint32_t* out, uint32_t count);
void engine_random_seed(uint32_t seed);
// Draws in [a, b) and in [a, b]; a when the range is empty (b <= a, and b < a for the second).
uint32_t engine_random_range(uint32_t a, uint32_t b);
uint32_t engine_random_range_inclusive(uint32_t a, uint32_t b);
// The same step on a state of the caller's own (blocks that keep their own sequence).
inline uint32_t engine_random_step(uint32_t& state) {
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFFu;
}
// The sequence's current value, which engine_random_seed puts back.
uint32_t engine_random_state();
