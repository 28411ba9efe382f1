// contentc model: the text source of a model's animation side, written as the chunks of its
// ".model" file through the engine's own model writer.
//
//     model "characters\\demo_npc" {
//         version 9                      (7 to 255; 9 unless given)
//         type 3                         (2 static, 3 or 13 skinned; 3 unless given)
//         skeleton "demo_npc"            (the skeleton's name, loaded from its own file)
//         meshes "body,head" "body_far"  (the mesh files of each level of detail, by commas)
//         hit_preset "demo"              (from version 8 on)
//         material 0 "flesh"             (a bone key and its material, melee or step name)
//         melee 4 "fist"
//         step 0 "boot"
//         variant material "armoured" 1 "metal"   (from version 9 on)
//         cforms "body_cform"
//         extra "npc"
//         alias "idle" "wave"            (a motion and its alias, in order)
//         physics_models "props\\crate"  (the physics models the visual names: the first, and
//                                         a second one that counted shells walk as well)
//     }
//
// A static model (type 1) has parts instead of the animation side, each with its shader, textures,
// game material and preset key, then its shape: "box" width height depth, "cylinder" radius
// height, or "soft" width height (a soft model, whose mesh a cloth hands over at run time):
//
//     part "def_shaders\\def_normal" "props\\crate" "wood" "body" box 1 1 1
//     lod_part ...                       (the parts of the first level of detail)
//     preset "painted" "body" "props\\crate_painted" ""      (name, key, textures, shader)
//     modificator "worn" "body" "props\\crate_worn" ""
//
// A skinned model that names mesh files ("meshes") may write them: each block holds parts that
// follow their bones, like the parts above; "at" places a shape's base centre in its bone's space:
//
//     mesh "body" {
//         part "def_shaders\\def_normal" "characters\\npc" "flesh" "legs" bone 8 cylinder 0.08 0.45 at 0
//         -0.45 0
//     }
//
// The model becomes <content folder>/meshes/<name>.model, read as content\meshes\<name>.model; each
// mesh <content folder>/meshes/<name>.mesh, read as content\meshes\<name>.mesh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct model_file {
    std::string name; // below content\meshes\, without the extension
    int line = 0;
    std::vector<uint8_t> bytes;
    bool mesh = false; // a mesh file of a skinned model's mesh list, not a model
};

bool compile_models(const std::string& source, const std::string& file, std::vector<model_file>& out,
                    error& err);

// meshes/<name>.model (or .mesh) with forward slashes.
std::string model_host_path(const model_file& f);

} // namespace content
