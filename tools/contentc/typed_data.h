// The typed data format of the content compiler: plain typed archives the engine opens by name
// under "content\scripts\" (typed_data_open), such as "scripts\gamedata.bin".
//
//     data "scripts\gamedata.bin" {
//         ui.ui_disk_writing : section {
//             texture : texture, str_shared = "ui\\disk"
//         }
//     }
//
// The quoted path is the file's place below the content root, in the system's backslash form; the
// body is the typed archive text form (text_archive.h), written as it stands. A path may appear
// once among all sources; the packer gathers the files under scripts\ into "content\config.bin".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct typed_data_file {
    std::string path; // as written, backslashes
    int line = 0;
    std::vector<uint8_t> bytes; // the archive, its flags byte first
};

// Compiles every data block of a source text; false with the first error.
bool compile_typed_data(const std::string& source, const std::string& file, bool keyed,
                        std::vector<typed_data_file>& out, error& err);

// The file's path below the content root with forward slashes ("scripts/gamedata.bin").
std::string typed_data_host_path(const typed_data_file& f);
// Whether two files are one for the engine, which finds them by their lower-cased path.
bool typed_data_same_file(const typed_data_file& a, const typed_data_file& b);

} // namespace content
