// The path-finding kit's mesh builder (content tool and test fixtures only): Recast turns static
// triangles into the kit's base mesh (radius 0, whose polygons are the cells) and one eroded mesh per
// agent radius, with their regions, written as the kit's blocks (platform/pathkit/pathkit.h).
//
// Regions are numbered in polygon order from 0, so the same input gives the same ids. A mesh's
// regions are its connected parts; a static set's regions are also cut where a polygon inside an
// obstacle polygon meets one outside it (the obstacle polygons are marked as an area of their own
// before the polygons are made).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::pathkit {

struct build_input {
    std::vector<float> vertices; // x, y, z in metres, y up
    std::vector<int32_t> triangles;
    std::vector<float> radii;                    // one eroded mesh per radius, metres
    std::vector<std::vector<int32_t>> obstacles; // convex polygons, (x, y) millimetres
    float cell_size = 0.05f, cell_height = 0.05f;
    float agent_height = 1.8f, agent_climb = 0.3f, max_slope = 45.0f;
};

// Two regions of a static set joined across an obstacle polygon (its index in the input).
struct region_link {
    int32_t from = -1, to = -1, polygon = -1;
    bool operator==(const region_link&) const = default;
};

struct build_output {
    std::vector<uint8_t> base;                   // block_mesh
    std::vector<std::vector<uint8_t>> collision; // per radius: block_collision
    std::vector<std::vector<uint8_t>> path;      // per radius: block_path (the mesh's regions)
    std::vector<std::vector<uint8_t>> set;       // per radius: block_set (regions cut by the obstacles)
    uint32_t cells = 0;
    std::vector<uint32_t> regions; // per radius: the static set's region count
    // Per radius: each pair of the static set's regions that meet inside and outside an obstacle
    // polygon, both ways, sorted by from region.
    std::vector<std::vector<region_link>> links;
};

// Adds the six faces of an axis-aligned box (metres), facing out.
void add_box(build_input& in, float x0, float y0, float z0, float x1, float y1, float z1);

// False with a reason when Recast gives no mesh or the regions do not fit their ids (< 512).
bool build_meshes(const build_input& in, build_output& out, std::string& error);

} // namespace plat::pathkit
