// User files: the files of the two user folders (0: local application data, 1: documents, each
// followed by "Tollamy Games/Orvel Nivra/" and, when Steam runs, the user id). A name may not contain
// folders: separators ("\" and "/") are folded into "_", so every user file lies directly in its
// user folder. Names with "." or ".." components, control characters or more than 259 characters
// are refused, so a name from a console argument or "-cfg" can never leave the user folder.
//
// Files written with a CRC-32 trailer end with the standard CRC-32 of everything before it;
// user_file_read checks it and refuses a file whose trailer does not match (logged). Writes are
// atomic (see file_writer.h). The folders are set once at start-up, before other threads use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/files/file_writer.h"
#include "core/files/memory_reader.h"

constexpr size_t user_path_capacity = 4096;

// Sets user folder i (0 or 1) to a host folder; a trailing slash is added. Empty clears it.
void user_folder_set(int folder, const char* path);
// The host folder with its trailing slash; set from the platform's folders on first use when unset.
const char* user_folder(int folder);
// Both folders from the platform ("local application data" and "documents") plus the system's
// folder name, and the suffix (the Steam user id in hexadecimal, or null). False when the platform
// has no such folder.
bool user_folders_init(const char* suffix);

// The host path of a user file into dest (user_path_capacity bytes). With `create`, the user folder
// is created first. False (dest empty) when the name is refused or the path does not fit.
bool user_path(char* dest, int folder, const char* name, bool create);

bool user_file_exists(const char* name); // in user folder 0
bool user_file_delete(const char* name); // in user folder 1; true when gone afterwards
// Folder `with_crc` (1: documents, with a trailer). Null when the name is refused or the folder
// cannot be created; count 0, the caller takes the first reference.
user_file_writer* user_file_open_writer(const char* name, int32_t with_crc);
// The largest user file read: configurations and saves are far smaller, and a larger one (a sparse
// file, a link to a device) would only fill memory.
constexpr uint64_t user_file_read_limit = 256u << 20;
// The file's bytes (without the trailer) as a counted autofree_reader; null for a missing file, a
// short read, a file not longer than its trailer or a trailer mismatch. Anything but a regular file
// and files above user_file_read_limit are refused with a line naming them, without waiting (a
// FIFO in the user folder never blocks the reader).
autofree_reader* user_file_read(const char* name, int32_t with_crc);
// The bytes as the whole file of that name in user folder 0, without trailer, written atomically.
bool user_file_write_all(const void* data, uint32_t size, const char* name);
