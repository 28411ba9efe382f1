// Loose files: content files on disk beside the archive, under the content root (empty in this
// system, so content paths are relative to the working directory). Content paths keep the system's
// backslash form ("content\scripts\..."); they are mapped to host paths and looked up ignoring the
// case of every name, since content names may differ in case from the files on disk. Paths with a
// ".." component are refused.
//
// The content root is set once at start-up; the functions may then be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/files/memory_reader.h"

// Room for a host path (the system used 260; host folders of tests and tools are longer).
constexpr size_t content_path_capacity = 1024;

void content_root_set(const char* root);
const char* content_root();

// The content root followed by the name; false when it does not fit (dest then empty).
bool content_path(char* dest, const char* name);
// Last-write time (100-ns units since 1601, as the system counts file times), 0 when not found: the
// content root plus the name, then the name as given. Folders do not count. dest receives the host
// path that was tried last (content_path_capacity bytes).
uint64_t loose_file_locate(char* dest, const char* name);
bool loose_file_exists(const char* name);
// The whole file as a counted autofree_reader (count 0); null when it is missing or the read
// failed (logged). An empty file gives an empty reader.
autofree_reader* loose_file_read(const char* name);
