// The string tables of the content compiler: one localisation file per language, read by the user
// interface as "content\localization\stable_<language>.lng".
//
//     strings "us" {
//         "$loading" : stringz = "Loading"
//         hint_1 : stringz = "Doors open towards the yard."
//     }
//
// Each statement is one key and its text (the text form of text_archive.h, tag "stringz" only).
// Texts are printable ASCII: the table's characters are the codes 0 to 127, so a text's bytes are
// its table code. The file is written by the engine's own writer (ui/text/stable_file.h); a
// language may appear once among all sources, a key once in its table.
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
    // "localization/stable_<language>.lng"
    std::string host_path() const { return "localization/stable_" + language + ".lng"; }
};

bool compile_string_tables(const std::string& source, const std::string& file,
                           std::vector<string_table_file>& out, error& err);

} // namespace content
