// The block name table as the build generated it from vs/registry/block_names.tsv: every internal
// name in registration order, and one registration function per family over its built rows.
#pragma once

#include <cstdint>

#include "vs/registry/block_registry.h"

struct block_table_row {
    uint16_t row;
    const char* name;
    // Null for names hidden from the palette.
    const char* editor_path;
    const char* family;
    // Whether a class builds the row's blocks (rows without one are not registered yet).
    bool built;
    // For the second name of a class: the row of its first name; 0 otherwise.
    uint16_t alias_of;
};

extern const block_table_row block_table[];
extern const uint32_t block_table_size;

// Every family's registration, in the table's family order.
void register_block_families(block_registry& r);
