// The class-parameter records format of the content compiler: the static parameters of a class,
// one record per (creator's class id, class id, static data key), read by the object model when the
// first object of that pair is created.
//
//     record <creator> [class <class id>] [key <key> | key none] {
//         version : u16 = 3
//         __edit : section {
//             caption : stringz = "Kalashnikov"
//         }
//         editable : bool = true
//         ...
//     }
//
// <creator> and <class id> are class-id texts (a bare word, or quoted when they hold blanks, as
// "G_LEVEL " does) whose CRC-32 is the id, or 0x... ids; the class id defaults to the creator's.
// The key is the "static_data_key" text (its CRC-32) or a 0x... value; none (the default) is
// 0xFFFFFFFF. The body is the typed archive text form (text_archive.h), written as it stands:
// every record begins with its u16 "version", then the values its class's loaders read in order.
//
// A record lands in the content tree as "scripts\static_data\" + the three ids as
// "%08x_%08x_%08x" + ".bin" (lower case), which the packer gathers into "content\config.bin".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct class_record {
    uint32_t creator = 0;
    uint32_t class_id = 0;
    uint32_t key = 0xFFFFFFFFu;
    int line = 0;
    std::vector<uint8_t> bytes; // the archive, its flags byte first
};

// Compiles every record of a source text; false with the first error.
bool compile_class_params(const std::string& source, const std::string& file, bool keyed,
                          std::vector<class_record>& out, error& err);

// The record's path below the content root, with forward slashes ("scripts/static_data/...bin"),
// and the content path the engine looks it up by ("content\scripts\static_data\...bin").
std::string class_record_file(const class_record& r);
std::string class_record_content_path(const class_record& r);

// An id of a header word: 0x... as a number, anything else the CRC-32 of its text.
bool parse_class_id(const token& t, uint32_t& out);

} // namespace content
