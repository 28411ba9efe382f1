// What the covers-file fuzz target and its seed writer share: the first byte chooses the reader.
#pragma once

#include <cstdint>

namespace covers_file_fuzz {

enum reader : uint8_t {
    whole_file = 0,  // the rest is a covers file for cover_manager::load_covers
    owner_state = 1, // the rest is an archive of the covers' saved owner states, loaded over 4 covers
};

// Covers of the manager the owner states load over.
constexpr uint32_t state_covers = 4;

} // namespace covers_file_fuzz
