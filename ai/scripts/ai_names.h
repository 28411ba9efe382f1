// The three name tables of the AI scripts: the scripts (251 and an end entry), their parts (190,
// bounded by their size) and the preconditions (137 and an end entry). Each entry holds its text
// and its own index; a name is found by indexing with the id. The ids by name are in ai_ids.h.
#pragma once

#include <cstdint>

struct ai_name_entry {
    const char* name; // null for the end entry
    uint32_t value;
};

constexpr uint32_t ai_script_names_count = 251;
constexpr uint32_t ai_part_names_count = 190;
constexpr uint32_t ai_precond_names_count = 137;

const ai_name_entry* ai_script_names();
const ai_name_entry* ai_part_names();
const ai_name_entry* ai_precond_names();
