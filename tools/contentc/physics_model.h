// contentc physics_model: the text source of a physics model (the bodies, shapes, materials and
// joints of a prop or a ragdoll), written as the engine's physics description file through the
// engine's own record writers.
//
//     physics_model "props\\yard_chain" {
//         material "steel" static_friction 0.6 dynamic_friction 0.4 restitution 0.1
//         mesh "plate" {
//             v 0 0 0
//             v 1 0 0
//             v 0 0 1
//             t 0 2 1
//         }
//         actor "link_a" mass 2 at 0 1.5 0 {
//             box 0.04 0.02 0.12 at 0 0 0 material "steel"
//             sphere 0.05 at 0 0 0.1
//             capsule 0.02 0.1 at 0 0 0
//         }
//         actor "ground" static {
//             triangles "plate"
//         }
//         d6 "link_a" "link_b" anchor0 0 0 -0.12 anchor1 0 0 0.12 swing1 0.5 swing2 0.5 twist -0.3 0.3
//     }
//
// The model becomes <content folder>/meshes/<name>.pbi33x, the file the engine reads as
// content\meshes\<name>.pbi33x. An actor is named after its bone plus nine characters ("_" and
// its index in eight digits), which is how the engine finds a body's bone. "mass" gives the
// actor a body, "static" none; "at" places an actor in the model and a shape on its actor. Box
// sizes are half extents; a capsule is its radius and half height. Meshes are cooked as `contentc
// mesh` cooks them and belong to static actors. A D6 joint locks the linear motion and limits
// the swings and the twist it is given (radians), leaving the others free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct physics_model_file {
    std::string name; // below content\meshes\, without the extension
    int line = 0;
    std::vector<uint8_t> bytes;
};

// Compiles every physics_model block of a source; `swapped` writes the other byte order.
bool compile_physics_models(const std::string& source, const std::string& file, bool swapped,
                            std::vector<physics_model_file>& out, error& err);

// meshes/<name>.pbi33x with forward slashes.
std::string physics_model_host_path(const physics_model_file& f);

// Any physics description file (either byte order) as the readable stream prints it; a name
// ending in ".sftmdl331" is read as a cloth model. False, with
// the reason in `why`, when the bytes are not a stream or the description does not read whole.
bool dump_physics_description(const std::vector<uint8_t>& file, const char* name, std::string& text,
                              std::string& why);

} // namespace content
