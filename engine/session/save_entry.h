// A stored file the platform state knows of: a configuration or a save, with what reading its header
// gave. The storage layer keeps the list, the game's save-slot bookkeeping reads it.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

enum save_entry_kind : uint32_t { save_kind_config = 1, save_kind_player = 2, save_kind_auto = 3 };

struct save_entry {
    str_shared file_name;
    str_shared display_name;
    int32_t result = 0;       // of reading the header: 0 unreadable
    int32_t header_value = 0; // what the header reader (or the storage write) set
    uint32_t kind = 0;        // save_entry_kind
};
