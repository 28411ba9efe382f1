// What the item-record seed writers share: the demo's item records compiled by the content
// compiler, keyed and plain, each of the classes a writer asks for whole and cut short.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "fuzz/seed_file.h"
#include "tools/contentc/class_params.h"

namespace item_record_seeds {

// Each record of the demo's item records, compiled keyed and then plain, handed to emit (the record,
// whether keyed). False (after saying why under the target's name) when the records cannot be read or
// compiled, or emit could not write a seed.
template <class Emit> bool each_record(const char* target, const std::string& records_dir, Emit emit) {
    std::ifstream in(records_dir + "/keyed/demo_items.txt");
    if (!in) {
        std::fprintf(stderr, "%s: no demo item records in %s\n", target, records_dir.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    bool ok = true;
    for (bool keyed : {true, false}) {
        std::vector<content::class_record> records;
        content::error err;
        if (!content::compile_class_params(text.str(), "demo_items.txt", keyed, records, err)) {
            std::fprintf(stderr, "%s: %s\n", target, err.text().c_str());
            return false;
        }
        for (const content::class_record& r : records)
            ok = emit(r, keyed) && ok;
    }
    return ok;
}

// folders: the corpus folder, then the demo records folder. False (after saying why under the
// target's name) when the records cannot be read or compiled, a seed cannot be written, or no
// record is of a wanted class.
template <class Wanted>
bool write(const char* target, const std::vector<std::string>& folders, Wanted wanted) {
    const std::string& dir = folders[0];
    int n = 0;
    const bool ok = each_record(target, folders[1], [&](const content::class_record& r, bool keyed) {
        if (!wanted(r.class_id)) return true;
        const std::string name = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
        const bool whole = seed_file::write(dir, name, r.bytes);
        return seed_file::write(dir, name + "_cut", r.bytes.data(), r.bytes.size() * 2 / 3) && whole;
    });
    return ok && n > 0;
}

// For a target that reads several classes' records behind a selector byte: each record of the
// classes named, in the target's selector order, written behind its class's place in that list,
// whole and cut short. n numbers the seeds on from a writer's other seeds; false as write's.
inline bool write_selected(const char* target, const std::string& dir, const std::string& records_dir,
                           const std::vector<const char*>& classes, int& n) {
    const int before = n;
    const bool ok = each_record(target, records_dir, [&](const content::class_record& r, bool keyed) {
        int selector = -1;
        for (int i = 0; i < int(classes.size()) && selector < 0; ++i)
            if (r.class_id == crc32(classes[i], std::char_traits<char>::length(classes[i]))) selector = i;
        if (selector < 0) return true;
        std::vector<uint8_t> seed(1, uint8_t(selector));
        seed.insert(seed.end(), r.bytes.begin(), r.bytes.end());
        const std::string name = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
        const bool whole = seed_file::write(dir, name, seed);
        return seed_file::write(dir, name + "_cut", seed.data(), 1 + r.bytes.size() * 2 / 3) && whole;
    });
    return ok && n > before;
}

} // namespace item_record_seeds
