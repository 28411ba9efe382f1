// ai_script_definition: one AI script as the AI tasks run it: its kind, its name and its commands,
// each with four script values as arguments. The definitions are function-local statics built on
// first use; at exit each empties its command list (every argument released) and lets go of its
// name.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "core/values/vs_value.h"

struct ai_script_command {
    uint32_t code = 0;
    vs_value args[4]; // released last first
};

class ai_script_definition {
  public:
    ai_script_definition(uint32_t kind_number, const char* script_name)
        : kind(kind_number), name(script_name) {}
    ~ai_script_definition();
    ai_script_definition(const ai_script_definition&) = delete;
    ai_script_definition& operator=(const ai_script_definition&) = delete;

    // Appends a command with its arguments copied; null when the list cannot grow.
    ai_script_command* add_command(uint32_t code, const vs_value (&arguments)[4]);
    // Empties the command list (each entry resets its four arguments) and releases the name.
    void clear();

    uint32_t kind;
    str_shared name;
    u_vector<ai_script_command> commands;
    uint32_t flags[2] = {0, 0};
};

// The AI scripts the tasks know, by kind number.
enum : uint32_t { ai_script_idle = 0, ai_script_patrol = 1, ai_script_kind_count = 2 };
// The definition of a kind, built on first use and destroyed at exit; null for an unknown kind.
ai_script_definition* ai_script_definition_of(uint32_t kind);
