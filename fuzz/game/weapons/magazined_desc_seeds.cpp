// Writes the seed inputs of the firearm-record fuzz target: the demo's firearm records compiled by
// the content compiler, keyed and plain, whole and cut short.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "fuzz/seed_file.h"
#include "tools/contentc/class_params.h"

namespace {

bool firearm_class(uint32_t class_id) {
    for (const char* name : {"WEAPON_AK74", "WEAPON_AK_74", "WEAPON_REVOLVER"})
        if (class_id == crc32(name, std::char_traits<char>::length(name))) return true;
    return false;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::ifstream in(folders[1] + "/keyed/demo_items.txt");
    if (!in) {
        std::fprintf(stderr, "magazined_desc: no demo item records in %s\n", folders[1].c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    bool ok = true;
    int n = 0;
    for (bool keyed : {true, false}) {
        std::vector<content::class_record> records;
        content::error err;
        if (!content::compile_class_params(text.str(), "demo_items.txt", keyed, records, err)) {
            std::fprintf(stderr, "magazined_desc: %s\n", err.text().c_str());
            return false;
        }
        for (const content::class_record& r : records) {
            if (!firearm_class(r.class_id)) continue;
            const std::string name = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
            ok = seed_file::write(dir, name, r.bytes) && ok;
            ok = seed_file::write(dir, name + "_cut", r.bytes.data(), r.bytes.size() * 2 / 3) && ok;
        }
    }
    return ok && n > 0;
}

} // namespace

static const seed_file::registration
    registered_seeds({"magazined_desc", {"corpus folder", "demo records folder"}, &write_seeds});
