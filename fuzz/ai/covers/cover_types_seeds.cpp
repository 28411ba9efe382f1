// Writes the seed inputs of the cover-types fuzz target: the demo's cover types compiled by the
// content compiler, plain and keyed, and each cut short.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "testing/test_paths.h"
#include "tools/contentc/typed_data.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    std::ifstream in(std::string(ORVEL_DEMO_KEYED) + "/cover_manager.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    bool ok = true;
    for (const bool keyed : {false, true}) {
        std::vector<content::typed_data_file> files;
        content::error err;
        if (!in || !content::compile_typed_data(text.str(), "cover_manager.txt", keyed, files, err) ||
            files.size() != 1) {
            std::fprintf(stderr, "cover_manager: %s\n", err.text().c_str());
            return false;
        }
        const std::vector<uint8_t>& b = files[0].bytes;
        const std::string name = keyed ? "types_keyed" : "types_plain";
        ok = seed_file::write(folders[0], name, b) && ok;
        ok = seed_file::write(folders[0], name + "_cut", b.data(), b.size() * 2 / 3) && ok;
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"cover_types", {"corpus folder"}, &write_seeds});
