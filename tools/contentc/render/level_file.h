// The level-description format of the content compiler: the "level" file of a level folder, a
// sequence of chunks (u32 id, u32 payload size, payload). The game reads chunk 11, whose payload
// begins with the level's id; the render front end reads its own chunks from the same file.
//
//     level "ulmar\l01_demo" {
//         id : s32 = 1
//     }
//
// The quoted text is the level's folder below content\maps\ (backslashes or slashes; no empty
// part, "." or ".."). A level may appear once among all sources (names compared without regard
// to case, as the game resolves them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/collision_form.h"
#include "tools/contentc/text_archive.h"

namespace content {

struct level_source {
    std::string name; // backslashes
    int line = 0;
    int32_t id = -1;
};

// A level folder below content\maps\ with backslashes; false for an empty part, ".", ".." or a
// control character.
bool level_folder_name(const std::string& text, std::string& out);

bool compile_levels(const std::string& source, const std::string& file, std::vector<level_source>& out,
                    error& err);

// The bytes of the "level" file: chunk 11 with the id.
std::vector<uint8_t> level_file(const level_source& l);
// The sound side's occlusion chunk (0xFFFC of "level.portals"): version 5, the level's stamp (its
// id), the sector count, the route between every ordered pair of sectors through the fewest
// portals, and each portal as a named sound opening.
std::vector<uint8_t> sound_occlusion_chunk(uint32_t stamp, uint32_t sectors,
                                           const std::vector<render_geometry_portal>& portals);
// Where it lands below the content root: maps/<folder>/level.
std::string level_host_path(const level_source& l);

// The render side of a level made from its geometry form: the "level" file with its static models
// (chunk 3, one static part per sector holding that sector's parts) and its sectors (chunk 8),
// "level.geom_pc" (the sectors' vertices and indices), "level.pf" (whose first line gives the
// geometry's byte ranges, so the engine streams it) and "level.portals" (version 2 records and the
// sound occlusion chunk) and "level.decals" (a model of its own vertices per decal).
struct level_render_files {
    std::vector<uint8_t> level, geometry, model_list, portals, decals;
    uint32_t sectors = 0;
};
bool level_render_files_of(const level_source& l, const collision_form_file& form, level_render_files& out,
                           error& err);

} // namespace content
