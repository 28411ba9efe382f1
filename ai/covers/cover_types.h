// The small records around the cover table: cover types and their choice tables (read from
// "content\scripts\cover_manager.bin"), the combat covers of the human tasks with their search
// cells (read byte for byte from the level's "nav_map.human_combat_covers.pc"), what a cover
// search is asked (its filter and score callback) and who hears of covers being reached.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

struct cover_record;
class weak_ref;
class ai_npc;

// One cover type: searches read its kind and shape, the editor and the blocks the rest.
struct cover_type {
    // The kind of the multiplayer respawn points.
    static constexpr uint8_t respawn_kind = 13;
    str_shared name;
    str_shared model;
    vec3f aabb_min{0.0f, 0.0f, 0.0f};
    vec3f aabb_max{0.0f, 0.0f, 0.0f};
    uint8_t kind = 0; // the low byte of "type"; kind 4 adds the move-link test, 13 the respawn covers
    uint8_t icon = 0;
    uint8_t shape = 0; // the body shape it is made for
    uint8_t radius = 0;
    bool g2g = false;
};

// An entry of a choice table: a label and its value; the table ends with {null, 0}.
struct cover_choice {
    const char* text = nullptr;
    uint32_t value = 0;
};

struct link_inner_type {
    uint8_t mask = 0;
    uint8_t icon = 0;
};

// A cover the human combat tasks may fight from: up to six firing positions (36 bytes each) with
// their protection toward eight direction sectors. Stored and kept byte for byte.
struct combat_cover {
    uint16_t cover = 0xFFFF;  // its index in the cover table; the list is sorted by it
    uint16_t positions = 0;   // bits 0-5: which firing positions are present
    uint8_t fire[6][36] = {}; // f32 x, y, z, s32 ground cell, 16 task bytes, protection nibbles, 2 more
};
static_assert(sizeof(combat_cover) == 220, "stored byte for byte");

// One entry of the combat covers' search grid, sorted by (major, minor): whole metres of x and z
// (axis flag 1) or z and x (axis flag 0).
struct combat_cover_cell {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    int16_t major = 0, minor = 0;
    uint16_t cover = 0xFFFF;
    uint16_t combat = 0xFFFF;
};
static_assert(sizeof(combat_cover_cell) == 20, "stored byte for byte");

// Which covers a search may take.
struct cover_search_filter {
    enum : uint8_t {
        need_shape = 1,        // the cover's type must be made for the NPC's cover shape
        need_free = 2,         // free for the lock-check entity; lock_best_cover registers its lock
        npc_test = 4,          // the NPC's own cover test (groups, reachability)
        free_for_nobody = 8,   // the lock-check entity is nobody instead of the NPC
        skip_reachability = 16 // the NPC's cover test leaves its reachability part out
    };
    uint8_t kind = 0xFF;      // 255: any kind
    uint8_t link_kind = 0xFF; // 255: the cover itself, else a cover of this kind it links to
    uint8_t flags = 0;
    void* user = nullptr;
    bool (*accept)(void* user, const cover_record& c) = nullptr;
};

// How good a qualifying cover is. best holds the best score so far on entry and the cover's score
// on a true return; only a score above the best is taken. *stop ends the search once this cover is
// taken.
struct cover_score_callback {
    void* object = nullptr;
    bool (*evaluate)(void* object, const cover_record& c, const vec3f& direction, float distance,
                     float& score, bool& stop) = nullptr;
};

// Told when an NPC reaches a cover (the take-cover trigger).
class cover_listener {
  public:
    virtual void on_cover_reached(const weak_ref& cover, void* context, const weak_ref& entity) = 0;

  protected:
    ~cover_listener() = default;
};
