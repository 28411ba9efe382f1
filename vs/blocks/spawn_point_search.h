// The multiplayer spawn-point search of the respawn and headquarters blocks: the side's friends
// and enemies from the session's slots, a group point among the friends (or the block's anchor),
// then every respawn cover of the chooser's group scored by the multiplayer evaluator linked to
// the block, with a fallback list for when none may be scored. Game thread only.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class vs_block;
class pin_output;
class cover_choice_block;

struct spawn_search_request {
    static constexpr uint32_t no_slot = 0xFFFFFFFFu;
    // The respawning player's slot, left out of the side.
    uint32_t player = no_slot;
    uint8_t team = 0;
    // Players of this class are left out of the side (255 none).
    uint8_t ignore_class = 255;
    // Occupied and recently used covers may be taken.
    bool ignore_reuse = false;
    // The headquarters search needs no side.
    bool waive_group = false;
    // The block's anchor (an entity or a cover its pin reached) replaces the side's point.
    bool has_anchor = false;
    alignas(16) vec4f anchor_position{0.0f, 0.0f, 0.0f, 0.0f};
};

// What the side's positions give: whether there is a group and its point.
struct spawn_group {
    static constexpr uint16_t capacity = 32;
    alignas(16) vec4f friends[capacity];
    alignas(16) vec4f enemies[capacity];
    uint16_t friend_count = 0, enemy_count = 0;
    bool found = false;
    alignas(16) vec4f point{0.0f, 0.0f, 0.0f, 0.0f};
    // The friend the point belongs to (its index), -1 for none.
    int32_t anchor = -1;
};

// The group point of the friends as the respawn search picks it (random steps from the engine's
// sequence): one friend, one of two, the closer pair's midpoint or the largest cluster's mean.
void spawn_group_point(spawn_group& g);

// The first multiplayer chooser the pin leads to; null for none or a chooser of another kind.
cover_choice_block* spawn_chooser_at(vs_block& owner, const pin_output& pin);
// The first cover the pin leads to (a cover reference or a cover name block): its id, or false.
bool spawn_cover_at(vs_block& owner, const pin_output& pin, uint16_t& cover_id);

// Spawn points handed to copies that have not appeared yet: until its copy is there (or the block
// that asked withdraws), a claimed point is taken by no other search, whatever its reuse delay,
// so two respawns of one moment never share a point.
void spawn_claim_cover(uint16_t cover, const void* holder);
// The holder's oldest claim (its copies appear in the order asked) or every one of its claims.
void spawn_release_oldest(const void* holder);
void spawn_release_all(const void* holder);
bool spawn_cover_claimed(uint16_t cover);

// The chosen cover's id; false when the search fails (the reasons logged as the session logs
// them).
bool spawn_point_search(const spawn_search_request& r, cover_choice_block* chooser, uint16_t& out_cover);
