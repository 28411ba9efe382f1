// Writes the seed inputs of the collision-form fuzz target: a level and a model form compiled by
// the content compiler, and a cut one. The first byte picks the form's kind.
#include <string>
#include <vector>

#include "seed_file.h"
#include "tools/contentc/collision_form.h"

namespace {

const char* const forms = R"(form level "seed" version 11 {
    part "floor" material "concrete" sector 0 group 1 { box -1 -1 -1 1 0 1 }
    part "ramp" material "wood" sector 1 ray_testable false { ramp 0 0 0 1 0 1 2 }
}
form model "crate" version 8 {
    part "crate" material "wood" { box 0 0 0 1 1 1 }
}
)";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::vector<content::collision_form_file> files;
    content::error err;
    if (!content::compile_collision_forms(forms, "seed", files, err) || files.size() != 2) return false;
    bool ok = true;
    for (const content::collision_form_file& f : files) {
        std::vector<uint8_t> whole{uint8_t(f.level ? 1 : 0)};
        whole.insert(whole.end(), f.bytes.begin(), f.bytes.end());
        ok = seed_file::write(dir, f.level ? "level" : "model", whole) && ok;
        if (f.level) {
            whole.resize(whole.size() * 2 / 3);
            ok = seed_file::write(dir, "cut", whole) && ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"collision_form", {"corpus folder"}, &write_seeds});
