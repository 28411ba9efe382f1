// The identifier list "typed_strings.bin", loaded at start-up from a loose file when the command
// line asks for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

// Tagged strings preloaded so that CRC-coded strings of
// archives can be turned back into text (find_crc with the same tag).
namespace typed_strings {
// With "-identifiers" in the command line, reads the loose file "typed_strings.bin" whole and fills
// the table. Without the switch nothing happens (true). False when the file is missing or damaged
// (logged).
bool load(const char* command_line);
// Fills the table from the file's bytes: u32 skipped, u32 n, n records {u16 tag, text, NUL}. A
// record reaching past the end refuses the whole file (logged) and leaves the table empty.
bool load_bytes(const uint8_t* data, size_t size);
u_vector32<str_shared>& table();
} // namespace typed_strings
