// Writes the seed inputs of the description file fuzz target: physics models compiled by the
// content compiler through the engine's record writers, in both byte orders and for both streams,
// a cut one, and a cloth model file, which is no description.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/animation/cloth_source.h"
#include "tools/contentc/physics_model.h"

namespace {

const char* const model = R"(physics_model "seed" {
    material "steel" static_friction 0.6
    mesh "plate" {
        v 0 0 0
        v 1 0 0
        v 0 0 1
        t 0 2 1
    }
    actor "pelvis_bone" mass 3 {
        box 0.1 0.2 0.3 material "steel"
        capsule 0.05 0.2 at 0 0.1 0
    }
    actor "spine_bone" mass 2 {
        sphere 0.1
    }
    actor "ground" static {
        triangles "plate"
    }
    d6 "pelvis_bone" "spine_bone" swing1 0.5 twist -0.2 0.2
}
)";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    for (bool swapped : {false, true}) {
        std::vector<content::physics_model_file> files;
        content::error err;
        if (!content::compile_physics_models(model, "seed", swapped, files, err) || files.size() != 1)
            return false;
        for (uint8_t stream : {uint8_t(0), uint8_t(1)}) {
            std::vector<uint8_t> seed{stream};
            seed.insert(seed.end(), files[0].bytes.begin(), files[0].bytes.end());
            const std::string name =
                std::string(swapped ? "reversed" : "machine_order") + (stream ? "_plain" : "");
            ok = seed_file::write(dir, name, seed) && ok;
            if (swapped && !stream) {
                seed.resize(seed.size() / 2);
                ok = seed_file::write(dir, "truncated", seed) && ok;
            }
        }
    }
    // A cloth model file: of the same stream, it must be refused as no description.
    std::vector<content::cloth_file> cloths;
    content::error err;
    if (!content::compile_cloths("cloth \"seed\" {\n p 0 0 0 1\n p 1 0 0 1\n p 0 1 0 1\n t 0 1 2\n}\n",
                                 "seed", cloths, err) ||
        cloths.size() != 1)
        return false;
    std::vector<uint8_t> cloth{0};
    cloth.insert(cloth.end(), cloths[0].bytes.begin(), cloths[0].bytes.end());
    return seed_file::write(dir, "cloth_model", cloth) && ok;
}

} // namespace

static const seed_file::registration registered_seeds({"desc_file", {"corpus folder"}, &write_seeds});
