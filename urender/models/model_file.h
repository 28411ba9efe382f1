// Model files: ".model" and ".mesh" chunk containers, one visual per chunk set, nested for
// children and levels of detail. Every count is checked against what its chunk holds.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class anim_resource_manager;
class memory_reader;
class mesh_server;
struct preset_binding;

// The chunk ids the render side reads.
enum model_render_chunk : uint32_t {
    mchunk_header = 1,
    mchunk_surface = 2,
    mchunk_vertices = 3,
    mchunk_indices = 4,
    mchunk_bones = 5,
    mchunk_children = 9,
    mchunk_level_refs = 10,
    mchunk_lod1 = 11,
    mchunk_lod2 = 12,
    mchunk_bones_crc = 13,
    mchunk_meshes = 15,
    mchunk_mesh_files = 16,
    mchunk_level_geometry = 21,
    mchunk_presets = 32,
    mchunk_physics_models = 36,
};

// Request flags.
constexpr uint32_t model_use_cache = 1;
constexpr uint32_t model_clone = 2;
constexpr uint32_t model_reload = 4;
constexpr uint32_t model_level_geometry = 8;

// A skinned part binds at most this many bones; a part with more is refused.
constexpr uint32_t model_max_part_bones = 80;

// Children nest at most this deep; a deeper file is refused.
constexpr uint32_t model_max_depth = 16;

// One top-level request, shared by every visual loaded for it.
struct model_load_request {
    str_shared name; // the plain model name: it names the file
    float size_factor = 1.0f;
    uint32_t flags = 0;
    uint16_t no_geometry = 0;
    uint8_t version = 0;
    uint32_t state = 0; // 1 loaded from its file, 2 taken from the cache
    uint32_t depth = 0;
    bool too_deep = false;                 // a child nested past the limit: the whole model is refused
    preset_binding* binding = nullptr;     // the preset and modificator the reference names; null: none
    mesh_server* server = nullptr;         // loads children and levels of detail; null: none
    anim_resource_manager* anim = nullptr; // makes skinned models' skeleton instances; null: none
    // Where the level's geometry block starts: level references are relative to it.
    uint32_t level_vertex_base = 0;
    uint32_t level_index_base = 0;
};

struct model_header {
    uint8_t version = 0;
    uint8_t type = 0;
    uint16_t material = 0;
    vec3f box_min{0, 0, 0};
    vec3f box_max{0, 0, 0};
    vec3f center{0, 0, 0};
    float radius = 0.0f;
    float lod_bias = 0.0f;
};

// Chunk 1 of the container; a header chunk that is absent, empty or past 64 bytes reads as zero.
model_header read_model_header(memory_reader& r);

// Chunk 36: the physics models the visual names, the first and the second, each a NUL-terminated
// string. Without the chunk both are empty; a name that runs past the chunk's end is refused (it
// and any after it stay empty, with a line naming the model).
void read_physics_model_names(memory_reader& r, const char* model, str_shared (&out)[2]);
