// The engine's shared random step: the linear congruential sequence every subsystem draws from
// when it only needs spread, not quality. Any thread; concurrent draws may repeat a value.
#pragma once

#include <cstdint>

// x = x * 214013 + 2531011; answers bits 16 to 30 (0 to 32767).
uint32_t engine_random_step();
void engine_random_seed(uint32_t seed);
// The sequence's current value, which engine_random_seed puts back.
uint32_t engine_random_state();
