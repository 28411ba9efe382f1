// Writes the seed inputs of the item-record fuzz target: the demo's item records compiled by the
// content compiler, keyed and plain, whole and cut short.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/class_params.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    // The folders come in the order the registration below names them: the corpus first, the demo
    // records second.
    std::ifstream in(folders[1] + "/keyed/demo_items.txt");
    if (!in) {
        std::fprintf(stderr, "item_params: no demo item records in %s\n", folders[1].c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    bool ok = true;
    // The text is read once and compiled twice, since each pass takes a fresh copy from the
    // stream.
    for (bool keyed : {true, false}) {
        std::vector<content::class_record> records;
        content::error err;
        if (!content::compile_class_params(text.str(), "demo_items.txt", keyed, records, err)) {
            std::fprintf(stderr, "item_params: %s\n", err.text().c_str());
            return false;
        }
        // Numbering restarts in each pass, so only the suffix keeps the two forms of a record
        // apart: 0_keyed, then 0_plain.
        int i = 0;
        for (const content::class_record& r : records) {
            const std::string name = std::to_string(i++) + (keyed ? "_keyed" : "_plain");
            // The write stands before "&& ok" so that one failed file doesn't stop the rest.
            ok = seed_file::write(dir, name, r.bytes) && ok;
            // Integer division rounds down: a 100-byte record is cut to 66.
            ok = seed_file::write(dir, name + "_cut", r.bytes.data(), r.bytes.size() * 2 / 3) && ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration
    registered_seeds({"item_params", {"corpus folder", "demo records folder"}, &write_seeds});
