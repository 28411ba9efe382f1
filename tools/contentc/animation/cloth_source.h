// contentc cloth: the text source of a cloth model, written as the engine's cloth file: the
// model through the engine's own writer, then the particles' cooked constraints from the physics
// layer's cooker.
//
//     cloth "props\\yard_flag" {
//         capacity_scale 1.5          (optional: the particle capacity over the count)
//         creation 0.8 0.5 0.2        (the three creation values)
//         option 0.3                  (optional: sets the option with its value)
//         p 0 2 0 1                   (a particle: x y z and its fourth value)
//         t 0 1 2                     (a triangle of particle indices)
//     }
//
// The cloth becomes <content folder>/meshes/<name>.sftmdl331, read as content\meshes\<name>.sftmdl331.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct cloth_file {
    std::string name; // below content\meshes\, without the extension
    int line = 0;
    std::vector<uint8_t> bytes;
};

bool compile_cloths(const std::string& source, const std::string& file, std::vector<cloth_file>& out,
                    error& err);

// meshes/<name>.sftmdl331 with forward slashes.
std::string cloth_host_path(const cloth_file& f);

} // namespace content
