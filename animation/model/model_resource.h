// model_resource: the animation side of a ".model" file, shared by every instance of the model: its
// skeleton (a counted reference, so a skeleton lives as long as every model that uses it), mesh and
// collision-form names, the extra and hit-preset names, the per-bone material, melee and step
// tables and the motion aliases. The resource manager makes one per model name; its last release
// destroys the members from last to first and frees it.
//
// The file is a run of chunks (u32 id, u32 size, payload). load reads each chunk through a cursor
// bounded by that chunk, so a count or string that runs past its chunk fails the load with one log
// line naming the model. A model that states the bones CRC of the skeleton it was made for (chunk
// 13) and finds a skeleton of other bones says so ("!A Skeleton '%s' doesn't match Model '%s'.")
// and still loads: the render side refuses the meshes whose bones differ.
//
// Releases may come from several threads; only the last reaches destroy.
#pragma once

#include <cstdint>

#include "animation/model/model_id_table.h"
#include "animation/skeleton/skeleton.h"
#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class anim_resource_manager;
class memory_reader;

// The chunk ids the animation side reads.
enum model_chunk : uint32_t {
    model_chunk_header = 1,
    model_chunk_meshes = 16,
    model_chunk_bones_crc = 13,
    model_chunk_tables = 18,
    model_chunk_skeleton_name = 20,
    model_chunk_skeleton = 24,
    model_chunk_cforms = 25,
    model_chunk_extra = 31,
    model_chunk_aliases = 34,
};

// Model types of the header's second byte.
constexpr uint8_t model_type_static = 2;
constexpr uint8_t model_type_skinned = 3;
constexpr uint8_t model_type_skinned_alt = 13;
// Files before this version are refused.
constexpr uint8_t model_oldest_version = 7;

struct motion_alias {
    str_shared motion;
    str_shared alias;
};

class model_resource : public ref_object {
  public:
    ~model_resource() override { destroy(); }
    // The members from last to first: the aliases, the step, melee and material tables, the hit
    // preset and extra names, the cform and mesh names (last first), the skeleton reference, the
    // name. Safe to run twice.
    void destroy();

    // Fills the model (its name set) from the file: version and type from the header, the skeleton
    // through the manager (flags passed on), then the names, tables and aliases. False for a
    // header missing or past 64 bytes or a version below 7 ("!A Invalid format version."), an
    // unknown type or no skeleton (silently), or a chunk whose data runs past its end (one line).
    bool load(memory_reader& r, uint32_t flags, anim_resource_manager& manager);

    str_shared name;
    ref_ptr<skeleton> skeleton_ref;
    str_shared mesh_names[3];
    str_shared cform_names[4];
    str_shared extra_name;
    str_shared hit_preset_name;
    model_id_table materials;
    model_id_table melees;
    model_id_table steps;
    u_vector<motion_alias> motion_aliases; // file order
    uint32_t skinned = 0;                  // 1 for the skinned types
    uint8_t version = 0;

  private:
    bool load_chunks(memory_reader& r, uint32_t flags, anim_resource_manager& manager, uint32_t& bad_chunk);
};

// The slot becomes empty before the object is destroyed and freed; an empty slot does nothing.
void skeleton_delete(skeleton*& slot);
void model_resource_delete(model_resource*& slot);
