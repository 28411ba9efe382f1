// The one-character names the key-name routine gives game-pad buttons and directions, interned at
// start-up so that the HUD's button glyph lookups compare handles.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

constexpr uint32_t pad_key_name_count = 21;
// "A", "B", "X", "Y", ">", "<", "l", "m", "q", "s", "o", "_", "`", "]", "^", "L", "j", "S", "O",
// "C", "h", in this order.
extern str_shared pad_key_names[pad_key_name_count];
