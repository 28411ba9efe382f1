// Writes the seed inputs of the HUD settings target: the demo's layout compiled keyed and plain,
// each also cut short.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/typed_data.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    std::ifstream in(folders[1] + "/keyed/hud_manager.txt");
    std::stringstream text;
    text << in.rdbuf();
    // Streaming from rdbuf() leaves the state of in alone, so !in catches a file that did not
    // open, and the empty text catches one with nothing in it.
    if (!in || text.str().empty()) {
        std::fprintf(stderr, "no keyed/hud_manager.txt under %s\n", folders[1].c_str());
        return false;
    }
    for (bool keyed : {true, false}) {
        std::vector<content::typed_data_file> files;
        content::error err;
        // Only files[0] becomes a seed, so a compile that succeeds but yields no file must fail
        // here too.
        if (!content::compile_typed_data(text.str(), "hud_manager.txt", keyed, files, err) || files.empty()) {
            std::fprintf(stderr, "%s\n", err.text().c_str());
            return false;
        }
        const std::vector<uint8_t>& file = files[0].bytes;
        const std::string base = keyed ? "demo_keyed" : "demo_plain";
        if (!seed_file::write(folders[0], base, file)) return false;
        // Keeps the first half, rounded down: 101 bytes give 50.
        const std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() / 2);
        if (!seed_file::write(folders[0], base + "_cut", cut)) return false;
    }
    return true;
}

} // namespace

// The folder names stand in the order write_seeds indexes them: folders[0] receives the seeds,
// folders[1] is read.
static const seed_file::registration
    registered_seeds({"hud_settings", {"corpus folder", "demo data folder"}, &write_seeds});
