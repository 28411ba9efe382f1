// skeleton_file: a skeleton as its file stores it, "content\meshes\<name>.skeleton.bin". One typed
// archive with a section "skeleton": "ver", "crc", "facefx", "motions" (comma-separated motion
// folders), then the arrays "bones", "locators", "aux_bones" (versions above 5), "driven_bones"
// (above 6), "dynamic_bones" (above 7), "partitions", "ik_chains", "fixed_bones", "params" and
// "mcolls". One io function reads or writes it by the archive's direction; the content compiler
// writes through it and skeleton::load reads through it.
#pragma once

#include <cstdint>

#include "animation/skeleton/procedural_bones.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;
class motion_request_list;
class vfs;

struct skeleton_file {
    static constexpr uint32_t newest_version = 8;

    struct node {
        str_shared name, parent;
        vec4f q{0.0f, 0.0f, 0.0f, 1.0f};
        vec3f t{0.0f, 0.0f, 0.0f};
        uint16_t bp = 0; // bones
        uint8_t fl = 0;  // locators
    };
    struct partition {
        str_shared name;
        u_vector32<uint8_t> infl; // one byte per bone
    };
    struct ik_chain {
        str_shared name;
        uint16_t b0 = 0, b1 = 0, b2 = 0;
        vec3f knee_dir{0.0f, 0.0f, 0.0f};
        float knee_lim = 0.0f;
    };
    struct param {
        str_shared name;
        float b = 0.0f, e = 0.0f, loop = 0.0f;
    };
    struct member {
        str_shared m;
        float w = 0.0f;
    };
    struct collection {
        str_shared name, path;
        u_vector<member> mots;
    };

    uint32_t ver = newest_version;
    uint32_t crc = 0;
    str_shared facefx, motions;
    u_vector<node> bones, locators, aux_bones;
    u_vector<driven_bone> driven_bones;
    u_vector<dynamic_bone> dynamic_bones;
    u_vector<partition> partitions;
    u_vector<ik_chain> ik_chains;
    u_vector<uint16_t> fixed_bones;
    u_vector<param> params;
    u_vector<collection> mcolls;
};

// Reads or writes the whole file; false when the archive failed.
bool io(archive_stream& ar, skeleton_file& f);

// What a loading skeleton reaches: the file system its motion folders are scanned in, and the list
// its twister motions are announced to (either may be null).
struct skeleton_load_context {
    vfs* fs = nullptr;
    motion_request_list* requests = nullptr;
};
