// The motion text source of the content compiler: one ".m2" motion of a skeleton, compiled through
// the engine's own motion writer.
//
//     motion "demo_npc/walk" {
//         skeleton "demo_npc"
//         version 15                  # the default
//         frames 30
//         flags looped root           # looped locked replaceable absolute delta root no_ik_rules or 0x...
//         speed 1
//         accrue 4
//         falloff 4
//         phase 0 0
//         bone "thigh_l" {
//             rotation 5 rate 30 hemisphere {
//                 0 : 0 0 0 1             # frame (kinds 4, 5, 6) or seconds (kind 1) : values
//                 15 : 0.3 0 0 0.954
//             }
//             translation 2 { 0 0.1 0 }   # a constant: its values alone
//             third 7                     # identity; a track left out is identity too
//         }
//         locator "loc_weapon" parent "hand_r" disabled {
//             translation 2 { 0.1 0 0 }
//             parents 6 rate 30 { 0 : 5 }  # the parent's id by key; default: the parent named
//         }
//         root {
//             translation 1 { 0 : 0 0 0
//                             1 : 0 0 1.4 }
//         }
//         event "step_l" 0.25 value 1
//         root_path 0 10 20 30
//         ik_rule "leg_l" type 1 frame 0 locator "loc_foot_l" window 0 0.1 0.4 0.5 d 0 e 0 f 0 name_c ""
//     }
//
// The quoted name is the motion's path below content\motions\ (its folder, a slash or an escaped
// backslash, then its name); the file lands at motions/<folder>/<name>.m2. Track kinds: rotations 1,
// 2, 5, 7; translations and third vectors 1, 2, 4, 7; the parent track 3 or 6. A keyed track needs
// its keys in ascending time, the first at 0. The sampling spline passes between neighbouring key
// values, so a path meant to be followed exactly gives each key the path's value midway between its
// time and the one before (see the demo walk). The skeleton (one of the skeleton sources given)
// fixes the bone order, the bone count and the bones CRC; skeletons of more than 128 bones take no
// motions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/animation/skeleton_source.h"
#include "tools/contentc/text_archive.h"

namespace content {

struct compiled_motion {
    std::string path; // folder\name, lower case
    int line = 0;
    std::vector<uint8_t> bytes;
};

// version: 0 keeps each source's version (15 when it names none), any other forces it.
bool compile_motions(const std::string& source, const std::string& file,
                     const std::vector<skeleton_source>& skeletons, uint32_t version,
                     std::vector<compiled_motion>& out, error& err);

// Where the file lands below the content root: motions/<folder>/<name>.m2.
std::string motion_host_path(const compiled_motion& m);

} // namespace content
