// The builders of the built-in AI scripts, by id (entry 0, for no script, is null). Each keeps its
// script in static storage and fills it on its call; the script registry calls each once.
#pragma once

#include <cstdint>

#include "ai/scripts/ai_script.h"

constexpr uint32_t builtin_script_count = 250;
extern ai_script* (*const builtin_script_builders[builtin_script_count + 1])();
