// Writes the seed inputs of the cloth file fuzz target: cloths compiled by the content compiler,
// whole and as their cooked bytes alone, and a cut one.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/animation/cloth_source.h"

namespace {

const char* const cloths = R"(cloth "square" {
    capacity_scale 1.5
    creation 0.8 0.5 0.2
    option 0.3
    p 0 1 0 0
    p 1 1 0 0
    p 0 0 0 1
    p 1 0 0 1
    t 0 1 2
    t 2 1 3
}
cloth "triangle" {
    p 0 0 0 1
    p 1 0 0 1
    p 0 1 0 1
    t 0 1 2
}
)";

// The cooked bytes start after the model: the last 16 + 8 n bytes of the file.
size_t cooked_start(const std::vector<uint8_t>& file, size_t constraints) {
    return file.size() - (16 + 8 * constraints);
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::vector<content::cloth_file> files;
    content::error err;
    if (!content::compile_cloths(cloths, "seed", files, err) || files.size() != 2) return false;
    bool ok = true;
    const size_t constraints[2] = {5, 3};
    for (size_t i = 0; i < files.size(); ++i) {
        std::vector<uint8_t> whole{0};
        whole.insert(whole.end(), files[i].bytes.begin(), files[i].bytes.end());
        ok = seed_file::write(dir, files[i].name, whole) && ok;
        std::vector<uint8_t> cooked{1};
        cooked.insert(cooked.end(), files[i].bytes.begin() + cooked_start(files[i].bytes, constraints[i]),
                      files[i].bytes.end());
        ok = seed_file::write(dir, files[i].name + "_cooked", cooked) && ok;
        if (i == 0) {
            whole.resize(whole.size() / 2);
            ok = seed_file::write(dir, "truncated", whole) && ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"cloth_file", {"corpus folder"}, &write_seeds});
