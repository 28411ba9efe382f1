// Writes the seed inputs of the collision-form fuzz target: a level and a model form compiled by
// the content compiler, a cut one, and one in the index form (through the engine's writer) whose
// material index is past the table. The first byte picks the form's kind.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "physics/world/forms/collision_mesh.h"
#include "platform/physics_sdk/px_sdk.h"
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
    // A level form whose first part names a material index past the level's table (the target
    // gives 8): the part takes material 0 and the second part is read too.
    {
        const px::vec3 v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
        const uint16_t idx[3] = {0, 2, 1};
        std::vector<uint8_t> cooked(px::cook_triangle_mesh(v, 3, idx, 1, nullptr, 0));
        px::cook_triangle_mesh(v, 3, idx, 1, cooked.data(), cooked.size());
        collision_form_writer w(11);
        w.first_switch = level_form_first_switch;
        w.add_indexed(200, cooked.data(), uint32_t(cooked.size()));
        w.add_indexed(1, cooked.data(), uint32_t(cooked.size()));
        u_vector32<uint8_t> out;
        w.finish(out);
        std::vector<uint8_t> whole{1};
        whole.insert(whole.end(), out.begin(), out.end());
        ok = seed_file::write(dir, "material_index_past_the_table", whole) && ok;
    }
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
