// contentc covers: the text source of a level's AI covers, written as the level folder's
// "nav_map.covers" through the engine's own cover manager.
//
//     covers "demo/yard" {
//         group "yard_north"                 (a cover group, numbered in the order given)
//         cover "crate_west" 3.5 0 -2 {      (a cover at x y z, its id the next number; "" no name)
//             facing 0 0 1                   (the direction it faces; default +z)
//             radius 1.5                     (metres, 0 to 10)
//             group "yard_north"             (at most two; by name)
//             type 2                         (cover type, 255 none: the default)
//             actions 5                      (allowed-action flags)
//             cell 12                        (ground cell, -1 off the map: the default)
//             region 0                       (connected region, -1 none: the default)
//             pe 3                           (path-finding point, 65535 none: the default)
//             protection 2 2 0 1.5           (metres of protection toward +z, +x, -z, -x)
//         }
//         move "crate_west" "wall_gap" 400 action "jump_over" add "" frame 4 speed 2 type 1
//         region_link "crate_west" "wall_gap" 700 anim 1 mental 0
//         distance_coefs 1.25 1.5            (the path-distance factors)
//         distance_codes 0x21 0x03           (their 4-bit codes, two pairs a byte)
//         combat "crate_west" {              (a combat cover on a named cover)
//             fire 3.5 0 -1.5 sector 0 protection 15 8 8 cell 12
//                                            (up to six firing positions: where the NPC stands,
//                                             the direction sector 0-7 it fires into, protection
//                                             0-15 toward it, the next and the previous sector,
//                                             the ground cell, -1 the default)
//         }
//     }
//
// Links name their covers; the cover ids follow the order of the covers. Each level becomes
// <content folder>/maps/<folder>/nav_map.covers, and with combat covers also
// nav_map.human_combat_covers.pc beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct covers_file {
    std::string folder; // the level's folder below content\maps\ as written
    int line = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> combat; // "nav_map.human_combat_covers.pc"; empty without combat covers
};

// A level's built AI map ("nav_map.bin" and, when present, "nav_map.obstacles.pc"): covers and
// firing positions without a cell get the base cell they stand on, covers without a region the
// region of that inner shape type's map.
struct cover_map {
    std::string folder;
    std::vector<uint8_t> mesh, obstacles;
    int32_t shape = 0;
};

bool compile_covers(const std::string& source, const std::string& file, bool keyed,
                    std::vector<covers_file>& out, error& err, const std::vector<cover_map>& maps = {});

// The region links of one level's covers, in the order the covers file holds them (the path link
// indices): the names and positions of the covers each joins. False (err) when the source is bad or
// holds no covers of that folder.
struct cover_path_link_ends {
    std::string from, to;
    float from_position[3] = {}, to_position[3] = {};
};
bool cover_path_links_of(const std::string& source, const std::string& file, const std::string& folder,
                         std::vector<cover_path_link_ends>& out, error& err);

// maps/<folder>/<file> with forward slashes.
std::string covers_host_path(const covers_file& f, const char* file = "nav_map.covers");

} // namespace content
