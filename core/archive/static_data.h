// Typed data files and static class parameters opened as archives.
//
// The typed data of the game ("content\scripts\" + name + ".bin") and the per-class static
// parameters ("content\scripts\static_data\" + three hexadecimal numbers + ".bin") are records of
// the configuration records file; each record's payload is an archive. The owner of that file
// installs the lookup that turns a lower-cased path into a counted reader over the record (null
// for no record or an empty one); until it does, every open finds nothing.
//
// Opening may run on any thread once the lookup is installed; the lookup must allow that.
#pragma once

#include <cstdint>

#include "core/archive/archive_stream.h"

class str_small;

// The lookup of a record by its path; the path is lower-cased before the call.
using record_lookup_fn = ref_ptr<memory_reader> (*)(const char* lowered_path);
void static_data_set_lookup(record_lookup_fn fn);
record_lookup_fn static_data_lookup();

// "content\scripts\" + name + ".bin", lower-cased. False when it does not fit.
bool typed_data_path(str_small& out, const char* name);
// "content\scripts\static_data\%08X_%08X_%08X.bin", lower-cased.
constexpr uint32_t static_data_path_bytes = 64;
void static_data_path(char (&out)[static_data_path_bytes], uint32_t class_id, uint32_t key0, uint32_t key1);

// The archive over a typed data record ("gamedata", "mainmenu", "menus", ...); null when absent.
ref_ptr<archive_stream> typed_data_open(const char* name);
// The class parameter record of (class id, key word 0, key word 1); null when absent.
ref_ptr<archive_stream> static_data_open(uint32_t class_id, uint32_t key0, uint32_t key1);
