// contentc navmesh: a level's AI map, built from its collision-form geometry with Recast and
// written as the level folder's "nav_map.bin", "nav_map.obstacles.pc" and "nav_map.connections.pc"
// through the engine's own writers.
//
//     navmesh "demo/arena" {
//         geometry "../geometry/arena.txt"       (the collision-form source; its 'form level' of
//                                                 this folder; relative to this file)
//         shapes "../data/keyed/game_tables.txt" (the typed data holding "inner_shape_type": one
//                                                 mesh per radius, so the tool and the game agree)
//         voxel 0.05 0.05                        (cell size and height, metres)
//         agent 1.8 0.3 45                       (height and climb in metres, slope in degrees)
//         item "door_a"                          (obstacle items, numbered in the order given)
//         obstacle root 0 0 corners -0.25 -1 0.25 -1 0.25 1 -0.25 1 items "door_a"
//         covers "../covers/arena.txt"           (the level's covers source: its region links
//                                                 join the regions their covers stand in)
//     }
//
// Obstacle polygons (at most 256, four corners, up to four items) carve the static set's regions:
// the regions on either side of one are joined through it in the connection table, for every
// shape. Positions are world x and z in metres.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct nav_mesh_file {
    std::string folder;
    int line = 0;
    std::vector<uint8_t> mesh, obstacles, connections;
    uint32_t cells = 0, shapes = 0, polygons = 0, connection_count = 0;
};

// The geometry and shapes sources are read from beside the source file.
bool compile_nav_meshes(const std::string& source, const std::string& file, std::vector<nav_mesh_file>& out,
                        error& err);

// maps/<folder>/nav_map<suffix>, with forward slashes.
std::string nav_mesh_host_path(const nav_mesh_file& f, const char* suffix);

// The (raw id, inner type) of the "shape_type" records of a typed-data source, in order.
std::vector<std::pair<int32_t, int32_t>> raw_shape_types(const std::string& typed_data_source);

// The radii of the "inner_shape_type" records of a typed-data source, in order; empty when none.
std::vector<float> inner_shape_radii(const std::string& typed_data_source);

} // namespace content
