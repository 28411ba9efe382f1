// Writes the seed inputs of the combat-covers fuzz target: each demo level's combat covers as the
// content compiler builds them from its covers source, whole, cut short and of an older version.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "testing/test_paths.h"
#include "tools/contentc/covers_source.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    bool ok = true;
    int written = 0;
    for (const char* level : {"arena", "yard"}) {
        const std::string path = std::string(ORVEL_DEMO_COVERS) + "/" + level + ".txt";
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<content::covers_file> files;
        content::error err;
        if (!in || !content::compile_covers(text.str(), std::string(level) + ".txt", false, files, err)) {
            std::fprintf(stderr, "%s: %s\n", level, err.text().c_str());
            return false;
        }
        for (const content::covers_file& f : files) {
            if (f.combat.empty()) continue;
            const std::string name = std::string(level) + "_" + std::to_string(written++);
            ok = seed_file::write(folders[0], name, f.combat) && ok;
            ok = seed_file::write(folders[0], name + "_cut", f.combat.data(), f.combat.size() - 1) && ok;
            std::vector<uint8_t> old = f.combat;
            old[0] = 7;
            ok = seed_file::write(folders[0], name + "_version7", old) && ok;
        }
    }
    return ok && written > 0;
}

} // namespace

static const seed_file::registration registered_seeds({"combat_covers", {"corpus folder"}, &write_seeds});
