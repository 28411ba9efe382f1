// Seeds compiled from the content compiler's text form: each source as a plain and a keyed file,
// and each of them cut short.
#pragma once

#include <string>
#include <vector>

#include "seed_file.h"
#include "tools/contentc/typed_data.h"

namespace seed_file {

// Each source must compile to exactly one file; false when one does not or cannot be written.
template <size_t N> bool write_typed_data(const std::string& dir, const char* const (&sources)[N]) {
    bool ok = true;
    int n = 0;
    for (const char* src : sources)
        for (bool keyed : {false, true}) {
            std::vector<content::typed_data_file> files;
            content::error err;
            if (!content::compile_typed_data(src, "seed", keyed, files, err) || files.size() != 1)
                return false;
            const std::vector<uint8_t>& b = files[0].bytes;
            const std::string name = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
            ok = write(dir, name, b) && ok;
            ok = write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
        }
    return ok;
}

} // namespace seed_file
