// Writes the seed inputs of the menu-files target: the demo's menu scene and menus compiled keyed,
// each also cut short.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/typed_data.h"
#include "testing/test_paths.h"

namespace {

// Compiles the demo's two menu sources with the keyed flag on and writes two seeds for each: the
// first compiled file whole, and its first half. The first source that fails to open, compile or
// save ends the run with false.
bool write_seeds(const std::vector<std::string>& folders) {
    for (const char* source : {"mainmenu", "menus"}) {
        std::ifstream in(std::string(ORVEL_DEMO_KEYED) + "/" + source + ".txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<content::typed_data_file> files;
        content::error err;
        // The emptiness check matters because files[0] is read right after it.
        if (!in || !content::compile_typed_data(text.str(), source, true, files, err) || files.empty()) {
            std::fprintf(stderr, "%s: %s\n", source, err.text().c_str());
            return false;
        }
        const std::vector<uint8_t>& file = files[0].bytes;
        if (!seed_file::write(folders[0], source, file)) return false;
        // The division rounds down: a 101-byte file gives a 50-byte cut.
        const std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() / 2);
        if (!seed_file::write(folders[0], std::string(source) + "_cut", cut)) return false;
    }
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"ui_menus", {"corpus folder"}, &write_seeds});
