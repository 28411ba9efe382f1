// contentc cform: the text source of static collision geometry (a level's, or a model's), written
// as the engine's ".nxcform33x" files through the engine's own form writer, each part's
// triangles cooked by the physics layer.
//
//     form level "demo/yard" version 11 {
//         part "floor" material "concrete" sector 0 group 0 {
//             box -20 -1 -20 20 0 20
//         }
//         part "ramp" material "wood" texture "yard\\wood" sector 1 {
//             ramp 2 0 4 6 0 1 10      # x0 y0 z0 x1 y1(low) y2(high) z1: rises along +z
//             quad 0 0 0  0 0 1  1 0 1  1 0 0
//             tri 0 0 0  0 1 0  1 0 0
//         }
//         portal 0 1 { quad ... }      # between two sectors: the renderer's, not collided with
//     }
//     form model "props/yard_crate" version 8 { part "crate" material "wood" { box ... } }
//
// A level form becomes maps/<name>/level.nxcform33x, a model form meshes/<name>.nxcform33x. A
// part is in the name form (shader and texture list empty, the material's name, its sector, its
// group and whether rays test it: "ray_testable false" leaves it to the physics only); "texture"
// names the base texture the renderer draws the part with (collision never reads it). Faces are
// front faces where their corners turn counter-clockwise seen from outside; boxes and ramps face
// outwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

// What the renderer draws of a level form: each part's triangles and each portal's polygon.
struct render_geometry_part {
    std::string name, material;
    std::string texture; // the base texture its surface draws with; empty: none named
    uint16_t sector = 0xFFFF;
    std::vector<float> positions; // x, y, z per corner
    std::vector<uint16_t> indices;
};
struct render_geometry_portal {
    uint16_t front = 0, back = 0;
    std::vector<float> positions; // the polygon's corners in order
    std::string name;             // scripts fade its throughput by it; "portal_<index>" when none
};

struct collision_form_file {
    std::string name;
    bool level = false;
    int line = 0;
    std::vector<uint8_t> bytes;
    uint32_t parts = 0;
    uint32_t portals = 0;
    std::vector<render_geometry_part> render_parts;
    std::vector<render_geometry_portal> render_portals;
    // Decals: drawn over the level's faces, never collided with (their sector is not used).
    std::vector<render_geometry_part> render_decals;
};

bool compile_collision_forms(const std::string& source, const std::string& file,
                             std::vector<collision_form_file>& out, error& err);

// maps/<name>/level.nxcform33x or meshes/<name>.nxcform33x, with forward slashes.
std::string collision_form_host_path(const collision_form_file& f);

} // namespace content
