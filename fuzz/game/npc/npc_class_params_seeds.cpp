// Writes the seed inputs of the NPC block fuzz target: the character records (NPC, HUMAN, LURKER,
// PLAYER) of a class-parameter source compiled by the content compiler, plain and keyed, each also
// cut short.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "fuzz/seed_file.h"
#include "tools/contentc/class_params.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::ifstream in(folders[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "npc_class_params: cannot read %s\n", folders[1].c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    int n = 0;
    for (bool keyed : {false, true}) {
        std::vector<content::class_record> out;
        content::error err;
        if (!content::compile_class_params(text.str(), folders[1], keyed, out, err)) {
            std::fprintf(stderr, "%s\n", err.text().c_str());
            return false;
        }
        for (const content::class_record& r : out) {
            const char* name = nullptr;
            for (const char* c : {"NPC", "HUMAN", "LURKER", "PLAYER"})
                if (r.class_id == make_clsid(c)) name = c;
            if (!name) continue;
            const std::string base = std::string(name) + (keyed ? "_keyed" : "_plain");
            if (!seed_file::write(dir, base, r.bytes)) return false;
            std::vector<uint8_t> cut(r.bytes.begin(), r.bytes.begin() + long(r.bytes.size() / 2));
            if (!seed_file::write(dir, base + "_cut", cut)) return false;
            ++n;
        }
    }
    std::printf("%d records written into %s\n", n, dir.c_str());
    return n > 0;
}

} // namespace

static const seed_file::registration
    registered_seeds({"npc_class_params", {"corpus folder", "class record source"}, &write_seeds});
