// The AI's debug settings: keyed values the perception code reads while it is being tuned. The
// game shell's AI debug switches write keys 0 and 1 (the vision feel and its extended drawing).
// The list is made on first use and lives for the process; ai_debug_clear frees it.
//
// Threads: written by console lines, under the console's execution lock; read by the same thread.
#pragma once

#include <cstdint>

// An existing key's value is replaced, otherwise the pair is appended. Nothing is stored when the
// list cannot grow.
void ai_debug_set(uint32_t key, float value);
// The key's value into *value; false (and *value untouched) when the key was never set.
bool ai_debug_get(uint32_t key, float* value);
// How many keys are set.
uint32_t ai_debug_count();
void ai_debug_clear();
