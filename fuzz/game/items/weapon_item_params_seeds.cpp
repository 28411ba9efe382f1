// Writes the seed inputs of the weapon item record target: the demo's weapon item records (the
// plain items, the grenade tube and the underbarrel shotgun) compiled by the content compiler,
// keyed and plain, whole and cut short, each behind its class's selector byte.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "fuzz/seed_file.h"
#include "tools/contentc/class_params.h"

namespace {

// The target's classes in its selector order.
constexpr const char* item_classes[] = {"WEAPON_ITEM", "WEAPON_ITEM_NOOBETUBE", "WEAPON_ITEM_NOOBEGUN"};

int selector_of(uint32_t class_id) {
    for (int i = 0; i < int(sizeof item_classes / sizeof item_classes[0]); ++i)
        if (class_id == crc32(item_classes[i], std::char_traits<char>::length(item_classes[i]))) return i;
    return -1;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::ifstream in(folders[1] + "/keyed/demo_items.txt");
    if (!in) {
        std::fprintf(stderr, "weapon_item_params: no demo item records in %s\n", folders[1].c_str());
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
            std::fprintf(stderr, "weapon_item_params: %s\n", err.text().c_str());
            return false;
        }
        for (const content::class_record& r : records) {
            const int selector = selector_of(r.class_id);
            if (selector < 0) continue;
            std::vector<uint8_t> seed(1, uint8_t(selector));
            seed.insert(seed.end(), r.bytes.begin(), r.bytes.end());
            const std::string name = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
            ok = seed_file::write(dir, name, seed) && ok;
            ok = seed_file::write(dir, name + "_cut", seed.data(), 1 + r.bytes.size() * 2 / 3) && ok;
        }
    }
    return ok && n > 0;
}

} // namespace

static const seed_file::registration
    registered_seeds({"weapon_item_params", {"corpus folder", "demo records folder"}, &write_seeds});
