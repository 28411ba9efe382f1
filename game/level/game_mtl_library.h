// game_mtl_library: the process-wide table of surface materials and of what happens when two of
// them meet. A material's index is its place in the table; names find their index through a map
// sorted by name handle, so a lookup compares handles, never texts. Things that store a material
// (zones, collision shapes) store its name and resolve it here when they read it back; an unknown
// name gives 0xFFFF, and such callers use the material named "default_object" instead.
//
// For two materials the pair table gives the contact's effect and wall marks; for a named bullet,
// melee or step set, one desc per material gives what a hit or a footstep on it plays.
//
// Filled once at the game's start-up from "materials.bin", before anything resolves materials, and
// read without locks afterwards. Tests may fill it with add or load from their own archive.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_ref.h"

class archive_stream;
#include "physics/world/engine_material_source.h"
#include "animation/data/material_lookup.h"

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

// What plays at a contact: the sound, and one of up to four particle effects picked at random.
struct mtl_effect {
    static constexpr uint16_t max_particles = 4;
    sound_ref sound;
    str_shared particles[max_particles];
    uint16_t particle_count = 0;
};

// Wall marks left at a contact: frames of the marks atlas.
struct mtl_marks {
    static constexpr uint16_t max_frames = 8;
    uint16_t frames[max_frames] = {};
    uint16_t frame_count = 0;
    float marks_size = 0.0f;
    bool aligned = false;
};

struct game_mtl_pair {
    mtl_effect effect;
    mtl_marks marks;
    game_mtl* higher = nullptr; // the larger index of the two
    game_mtl* lower = nullptr;  // the smaller (the same material for a material with itself)
    // Non-zero: a thrown missile sticks into this pair's surface.
    uint8_t sticks = 0;
};

struct bullet_mtl_desc {
    mtl_effect effect;
    mtl_marks marks;
    // The exit side of a penetrated surface; empty unless penetrable.
    mtl_effect back_effect;
    mtl_marks back_marks;
    game_mtl* material = nullptr;
    uint32_t ai_sound_type = 0;
    float shoot_factor = 0.0f;
    float shoot_dist = 0.0f;
    bool penetrable = false;
};

struct melee_mtl_desc {
    mtl_effect effect;
    mtl_marks marks;
    game_mtl* material = nullptr;
};

enum class step_kind : uint8_t { walk, run, sprint, crouch, jump, landing, count };

struct step_mtl_desc {
    game_mtl* material = nullptr;
    mtl_effect effects[uint32_t(step_kind::count)];
    float snd_pitch_min = 0.0f; // never above snd_pitch_max
    float snd_pitch_max = 0.0f;
};

// One named entry of "bullets", "melees" or "steps": a desc per material index (empty where the
// file gave none: no sound, no particles, null material).
template <class D> struct mtl_effect_set {
    str_shared name;
    u_vector<D> descs;
};

enum class mtl_set_list : uint8_t { bullets, melees, steps };

class game_mtl_library {
  public:
    // The material used where a stored name is not in the table.
    static constexpr const char* default_material_name = "default_object";

    game_mtl_library() = default;
    ~game_mtl_library();
    game_mtl_library(const game_mtl_library&) = delete;
    game_mtl_library& operator=(const game_mtl_library&) = delete;

    // Reads "materials.bin" from the typed data. False (one log line naming the file) when it is
    // missing or damaged; what could be placed stays.
    bool load();
    // The same from an opened archive; `file` names it in the log.
    bool load(archive_stream& ar, const char* file = "materials.bin");

    // Appends a material; a name already in the map now finds the new one. Answers its index,
    // game_mtl_none when the table is full (65535 materials) or cannot grow.
    uint16_t add(const game_mtl& m);
    // The index of a name, game_mtl_none when absent.
    uint16_t find(const str_shared& name) const;
    const game_mtl* material_at(uint16_t index) const {
        return index < materials_.size() ? materials_[index] : nullptr;
    }
    uint32_t material_count() const { return materials_.size(); }

    // The contact record of two materials in either order; null when the file held no such pair or
    // an index is past the materials the table was laid out for.
    const game_mtl_pair* pair(uint16_t a, uint16_t b) const;
    // The slot of (a, b) in the pair table for n materials: i * n + j - i * (i + 1) / 2 with
    // i = min, j = max.
    static uint64_t pair_slot(uint16_t a, uint16_t b, uint32_t n);
    uint32_t pair_slots() const { return pairs_.size(); }
    int32_t pair_materials() const { return pair_n_; }

    // The first set of that name in the list (handles compared), game_mtl_none when absent.
    uint16_t find_effect_set(const str_shared& name, mtl_set_list list) const;
    const u_vector<mtl_effect_set<bullet_mtl_desc>>& bullets() const { return bullets_; }
    const u_vector<mtl_effect_set<melee_mtl_desc>>& melees() const { return melees_; }
    const u_vector<mtl_effect_set<step_mtl_desc>>& steps() const { return steps_; }

    const str_shared& marks_texture() const { return marks_texture_; }
    uint16_t marks_frame_width() const { return marks_frame_width_; }
    uint16_t marks_frame_height() const { return marks_frame_height_; }

    // The models' per-bone material, melee and step names as the animation data resolves them:
    // through this library, by name.
    const game_material_lookup& names() const { return lookup_; }

    // Frees the effect sets, the pairs and the materials. The name map goes too: left behind it
    // would answer indices of materials that are gone.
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
    struct load_notes;
    uint32_t lower_bound(const str_shared& name) const;
    // Points the name at the index, inserting it in order when new.
    bool map_name(const str_shared& name, uint16_t index);
    game_mtl* material_named(const str_shared& name) const;
    bool read_materials(archive_stream& ar);
    bool read_pairs(archive_stream& ar, load_notes& notes);
    template <class D, class R>
    bool read_sets(archive_stream& ar, const char* array, u_vector<mtl_effect_set<D>>& sets,
                   load_notes& notes, R read_desc);

    str_shared marks_texture_;
    uint16_t marks_frame_width_ = 0;
    uint16_t marks_frame_height_ = 0;
    u_vector<game_mtl*> materials_; // owned
    u_vector<name_entry> names_;
    u_vector32<game_mtl_pair*> pairs_; // owned; null where the file held no pair
    int32_t pair_n_ = 0;
    u_vector<mtl_effect_set<bullet_mtl_desc>> bullets_;
    u_vector<mtl_effect_set<melee_mtl_desc>> melees_;
    u_vector<mtl_effect_set<step_mtl_desc>> steps_;
    // Hit factors between materials, kept apart from the file's pairs: set by the game, not read.
    struct pair_factor_entry {
        uint32_t key; // lower index in the high half
        float factor;
    };
    u_vector<pair_factor_entry> pair_factors_;
    struct name_lookup final : game_material_lookup {
        explicit name_lookup(const game_mtl_library* l) : lib(l) {}
        uint16_t find_material(const str_shared& name) const override { return lib->find(name); }
        uint16_t find_melee(const str_shared& name) const override {
            return lib->find_effect_set(name, mtl_set_list::melees);
        }
        uint16_t find_step(const str_shared& name) const override {
            return lib->find_effect_set(name, mtl_set_list::steps);
        }
        const game_mtl_library* lib;
    };
    name_lookup lookup_{this};
};

extern game_mtl_library g_game_mtl_library;

// The game's library as the animation data looks names up in it (a model's per-bone materials, its
// melee and step names); the game installs it at start-up. Every name is unknown until the library
// is loaded, and again after it is cleared.
class game_material_lookup;
const game_material_lookup& game_mtl_library_lookup();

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
    uint16_t game_material_of(uint16_t engine_material) const override {
        const record* r = at(engine_material);
        return r && r->game_material_index >= 0 ? uint16_t(r->game_material_index) : uint16_t(0xFFFF);
    }

  private:
    const game_mtl_library* library_;
    engine_texture_values* textures_;
    u_vector<record> records_;
};
