// Writes the seed inputs of the model fuzz target: models of versions 7 to 9 compiled by the content
// compiler's model command, each with the demo skeleton embedded (the fuzz target mounts no files),
// and a cut one.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/render/model_source.h"
#include "tools/contentc/animation/skeleton_source.h"

namespace {

// A chain of three bones in one skeleton block, since write_seeds refuses any other count.
const char* const skeleton = R"(skeleton "rig" {
    bone "root" parent none q 0 0 0 1 t 0 0 0
    bone "spine" parent "root" q 0 0 0 1 t 0 1 0
    bone "head" parent "spine" q 0 0 0 1 t 0 0.5 0
}
)";

// What a model holds depends on its version: hit_preset appears from 8 on and variants in 9 alone,
// as the fuzz target traps on either in an older model. Material 2 is listed before material 0,
// while the target wants loaded tables in key order.
const char* const models = R"(model "v7" {
    version 7
    skeleton "rig.skel"
    meshes "body" "head" "hands" "extra"
    material 2 "flesh"
    material 0 "metal"
    melee 1 "punch"
    step 0 "boot"
    cforms "body_cform"
    extra "extra"
    alias "idle" "wave"
}
model "v8" {
    version 8
    type 13
    skeleton "rig"
    hit_preset "demo"
    material 1 "flesh"
    step 0 "boot"
}
model "v9" {
    version 9
    skeleton "rig"
    hit_preset "demo"
    material 2 "flesh"
    material 0 "metal"
    variant material "armoured" 1 "metal"
    variant step "quiet" 0 "soft"
    melee 1 "punch"
    alias "idle" "wave"
    alias "walk" "any"
}
)";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    content::error err;
    std::vector<content::skeleton_source> rigs;
    std::vector<uint8_t> rig;
    std::string why;
    if (!content::compile_skeletons(skeleton, "seed", rigs, err) || rigs.size() != 1 ||
        !content::write_skeleton_file(rigs[0], 8, false, rig, why))
        return false;
    std::vector<content::model_file> files;
    if (!content::compile_models(models, "seed", files, err)) return false;
    bool ok = true;
    for (const content::model_file& f : files) {
        std::vector<uint8_t> b = f.bytes;
        // Two 32-bit words go in front of the skeleton: 24, then the byte count of rig alone,
        // without these 8 bytes.
        const uint32_t head[2] = {24, uint32_t(rig.size())};
        const uint8_t* h = reinterpret_cast<const uint8_t*>(head);
        b.insert(b.end(), h, h + 8);
        b.insert(b.end(), rig.begin(), rig.end());
        // The write stands left of &&, so one failed file does not keep the others from being
        // written.
        ok = seed_file::write(dir, f.name, b) && ok;
        if (f.name == "v9") {
            // Done after the whole v9 is written; the division rounds down, so 100 bytes would
            // become 66.
            b.resize(b.size() * 2 / 3);
            ok = seed_file::write(dir, "v9_cut", b) && ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"model_anim", {"corpus folder"}, &write_seeds});
