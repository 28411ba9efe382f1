// game_mtl_library: the process-wide table of surface materials. A material's index is its place
// in the table; names find their index through a map sorted by name handle, so a lookup compares
// handles, never texts. Things that store a material (zones, collision shapes) store its name and
// resolve it here when they read it back; an unknown name gives 0xFFFF, and such callers use the
// material named "default_object" instead.
//
// Meant to be filled once at the game's start-up from "materials.bin", before anything resolves
// materials, and read without locks afterwards. Nothing reads that file yet, so the table stays
// empty (every name gives 0xFFFF, "default_object" included) until the materials loader comes;
// tests fill it with add.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "physics/world/engine_material_source.h"

constexpr uint16_t game_mtl_none = 0xFFFF;

struct game_mtl {
    str_shared name;
    float ph_friction = 1.0f;
    float ph_damping = 1.0f;
    float ph_spring = 1.0f;
    float cl_dmg_factor = 1.0f;
    float vs_transp_factor = 0.0f;
    uint16_t index = game_mtl_none;
};

class game_mtl_library {
  public:
    // The material used where a stored name is not in the table.
    static constexpr const char* default_material_name = "default_object";

    // Appends a material; a name already in the map now finds the new one. Answers its index,
    // game_mtl_none when the table is full (65535 materials) or cannot grow.
    uint16_t add(const game_mtl& m);
    // The index of a name, game_mtl_none when absent.
    uint16_t find(const str_shared& name) const;
    const game_mtl* material_at(uint16_t index) const {
        return index < materials_.size() ? &materials_[index] : nullptr;
    }
    uint32_t material_count() const { return materials_.size(); }
    void clear();

  private:
    struct name_entry {
        str_shared name;
        uint16_t index;
    };
    uint32_t lower_bound(const str_shared& name) const;

    u_vector<game_mtl> materials_;
    u_vector<name_entry> names_;
};

extern game_mtl_library g_game_mtl_library;

// The render front end's answer for a texture name (the value the engine material keeps for its
// surfaces); -1 when it has none. The renderer installs one; without it every value is -1.
class engine_texture_values {
  public:
    virtual int32_t texture_value(const char* name) = 0;

  protected:
    ~engine_texture_values() = default;
};

// The engine materials: one record per distinct (shader, texture list, game material, sector) of
// the level geometry and models; the record's index is what surfaces store. Its first records are
// one per game material (add_game_materials). A game material the library does not know is logged
// and replaced by "default"; since the record then holds "default", asking again with the same
// unknown name adds a further record and logs again.
//
// Filled by the loaders on the thread that loads the level; read by index afterwards.
class engine_material_table final : public engine_material_source {
  public:
    struct record {
        str_shared shader, texture_list, game_material;
        int16_t game_material_index = -1;
        int16_t sector = -1;
        int32_t texture_value = -1;
    };
    // Room for the records of a level kept from the start.
    static constexpr uint32_t initial_capacity = 1024;

    explicit engine_material_table(const game_mtl_library* library,
                                   engine_texture_values* textures = nullptr);

    // The index of the record with the same three name handles and sector, appended when missing;
    // 0xFFFF when the table is full.
    uint16_t find_or_add(const str_shared& shader, const str_shared& texture_list,
                         const str_shared& game_material, int16_t sector);
    // One record per game material, in the library's order (empty shader and texture list, no sector).
    void add_game_materials();
    const record* at(uint32_t index) const { return index < records_.size() ? &records_[index] : nullptr; }
    uint32_t size() const { return records_.size(); }
    void clear() { records_.clear(); }

    // The mesh readers' side.
    uint16_t remap(uint16_t stored) const override { return stored < records_.size() ? stored : 0xFFFF; }
    uint16_t find_or_add(const char* shader, const char* textures, const char* material,
                         uint16_t sector) override;

  private:
    const game_mtl_library* library_;
    engine_texture_values* textures_;
    u_vector<record> records_;
};
