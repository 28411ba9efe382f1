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

    // The factor a hit on material b takes when dealt by material a (bullet against flesh, and so
    // on): 1.0 for a pair with no factor of its own. Unordered pairs; the last set wins.
    float pair_factor(uint16_t a, uint16_t b) const;
    // False when the pair list cannot grow.
    bool set_pair_factor(uint16_t a, uint16_t b, float factor);

  private:
    struct name_entry {
        str_shared name;
        uint16_t index;
    };
    uint32_t lower_bound(const str_shared& name) const;

    struct pair_entry {
        uint32_t key; // lower index in the high half
        float factor;
    };

    u_vector<game_mtl> materials_;
    u_vector<name_entry> names_;
    u_vector<pair_entry> pairs_;
};

extern game_mtl_library g_game_mtl_library;
