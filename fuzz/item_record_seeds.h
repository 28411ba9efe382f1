// What the item-record seed writers share: the demo's item records compiled by the content
// compiler, keyed and plain, each of the classes a writer asks for whole and cut short.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/class_params.h"

namespace item_record_seeds {

// folders: the corpus folder, then the demo records folder. False (after saying why under the
// target's name) when the records cannot be read or compiled, a seed cannot be written, or no
// record is of a wanted class.
template <class Wanted>
bool write(const char* target, const std::vector<std::string>& folders, Wanted wanted) {
    const std::string& dir = folders[0];
    std::ifstream in(folders[1] + "/keyed/demo_items.txt");
    if (!in) {
        std::fprintf(stderr, "%s: no demo item records in %s\n", target, folders[1].c_str());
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
            std::fprintf(stderr, "%s: %s\n", target, err.text().c_str());
            return false;
        }
        for (const content::class_record& r : records) {
            if (!wanted(r.class_id)) continue;
            const std::string name = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
            ok = seed_file::write(dir, name, r.bytes) && ok;
            ok = seed_file::write(dir, name + "_cut", r.bytes.data(), r.bytes.size() * 2 / 3) && ok;
        }
    }
    return ok && n > 0;
}

} // namespace item_record_seeds
