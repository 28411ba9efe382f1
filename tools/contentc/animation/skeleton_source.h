// The skeleton text source of the content compiler: the hierarchy a model's motions are made for and
// what is named relative to it. The motion compiler reads it for the bone order, the bone count and
// the bones CRC; the skeleton file is compiled from the same source.
//
//     skeleton "demo_npc" {
//         bone "root" parent none q 0 0 0 1 t 0 0 0
//         bone "pelvis" parent "root" q 0 0 0 1 t 0 0.95 0 bp 0
//         locator "loc_head" parent "head" q 0 0 0 1 t 0 0.12 0.05 fl 1
//         aux "aux_hat" parent "loc_head" q 0 0 0 1 t 0 0.1 0
//         partition "upper" default 0 { "spine" 255 "head" 255 }
//         ik_chain "leg_l" "thigh_l" "shin_l" "foot_l" knee_dir 0 0 1 knee_lim 0.1
//         fixed "root"
//         param "move_speed" 0 5 loop 0
//         collection "idle_any" path "idle" { "idle" 1 "idle_b" 2 }
//         driven "arm_r" driver "arm_l" reference "spine" component 1 twister "twist_shoulder" range 0 1
//         dynamic "head" inertia 0.5 damping 0.3 constraints 0.2 0.2 0.2
//         motions "demo_npc"
//         facefx "demo_npc"
//     }
//
// Bones come parent first, the first one the root (parent none); q is the bind rotation (x, y, z,
// w) and t the translation, both relative to the parent. A locator hangs on a bone or an earlier
// locator, an aux bone on a bone, a locator or an earlier aux bone; "fl" is the locator's flag
// byte. A partition gives every bone its default influence and then the listed bones theirs (0 to
// 255). A driven bone plays a frame of its twister motion chosen by the driver's measured component
// against its reference (range: the values that map to the motion's start and end); a dynamic bone
// lags behind its pose. An IK chain names its three bones from its root to its end. "motions" names a folder
// below content\motions\ (as often as there are folders); "facefx" names the facial actor of the
// speech languages' folders (content\facefx.<language>\<name>.facefx_ingame). Names are unique within their
// kind; at most 256 bones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct skeleton_node {
    std::string name, parent; // parent empty for the root
    float q[4] = {0, 0, 0, 1};
    float t[3] = {0, 0, 0};
    uint16_t bp = 0;
    uint8_t fl = 0;
    int line = 0;
};

struct skeleton_source {
    std::string name;
    int line = 0;
    std::vector<skeleton_node> bones, locators, aux;
    struct partition {
        std::string name;
        std::vector<uint8_t> influence; // one byte per bone
    };
    std::vector<partition> partitions;
    struct ik_chain {
        std::string name;
        uint16_t bones[3] = {};
        float knee_dir[3] = {};
        float knee_lim = 0;
    };
    std::vector<ik_chain> ik_chains;
    std::vector<uint16_t> fixed;
    struct param {
        std::string name;
        float b = 0, e = 0, loop = 0;
    };
    std::vector<param> params;
    struct collection {
        std::string name, path;
        std::vector<std::pair<std::string, float>> members;
    };
    std::vector<collection> collections;
    struct driven {
        std::string bone, driver, reference, twister;
        uint8_t component = 0;
        float range[2] = {0, 1};
    };
    std::vector<driven> driven_bones;
    struct dynamic {
        std::string bone;
        float inertia = 0, damping = 0, constraints[3] = {};
    };
    std::vector<dynamic> dynamic_bones;
    std::vector<std::string> motion_folders;
    std::string facefx; // the facial actor's name, empty for none

    // The bone's index, -1 when no bone has the name.
    int bone_index(const std::string& n) const;
    // An id of the one id space (bones, locators, aux bones), -1 when nothing has the name.
    int node_id(const std::string& n) const;
    // The bones CRC motions of this skeleton carry.
    uint32_t bones_crc() const;
};

// The skeleton file (version 5 to 8, keyed or plain) the engine loads as
// "content\meshes\<name>.skeleton.bin".
bool write_skeleton_file(const skeleton_source& s, uint32_t version, bool keyed, std::vector<uint8_t>& out,
                         std::string& why);
// The output path of the skeleton file below the content folder.
std::string skeleton_host_path(const skeleton_source& s);

bool compile_skeletons(const std::string& source, const std::string& file, std::vector<skeleton_source>& out,
                       error& err);

} // namespace content
