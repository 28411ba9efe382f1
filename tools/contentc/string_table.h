// The string tables of the content compiler: one localisation file per language, read by the user
// interface as "content\localization\stable_<language>.lng".
//
//     strings "us" {
//         "$loading" : stringz = "Loading"
//         hint_1 : stringz = "Doors open towards the yard."
//     }
//
// Each statement is one key and its text (the text form of text_archive.h, tag "stringz" only).
// Texts are UTF-8 (characters of the basic plane). The character table keeps 1 to 127 as
// themselves (entry 0 is never a character), appends every further character at its first use and
// U+F8FF, the stand-in for what a table lacks, last; texts are written in that table's code (one
// byte below index 224, a lead and a trail byte from there). The file is written by the engine's
// own writer (ui/text/stable_file.h); a language may appear once among all sources, a key once in
// its table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct string_table_file {
    std::string language;
    int line = 0;
    std::vector<uint8_t> bytes;
    size_t entries = 0, characters = 0;
    // "localization/stable_<language>.lng"
    std::string host_path() const { return "localization/stable_" + language + ".lng"; }
};

// The character table of a written table (false when the bytes hold no chunk of characters).
bool string_table_characters(const std::vector<uint8_t>& bytes, std::vector<uint16_t>& out);

bool compile_string_tables(const std::string& source, const std::string& file,
                           std::vector<string_table_file>& out, error& err);

} // namespace content
