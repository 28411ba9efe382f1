// ai_npc: what the AI asks of a non-player character beyond standing on the map (ai_entity): its
// cover shape and cover test, its path tests, where it stands and looks, its enemy and its clock.
// The game's NPCs implement it; searches on brain workers call it from the NPC's own update.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class ai_map_object;
class memory_world;
class vision_world;
struct cover_record;
struct map_position;

class ai_npc {
  public:
    // The body shape covers must be made for (a value of the NPC's class).
    virtual uint8_t ai_cover_shape() const = 0;
    // The cover suits the NPC: its groups pass the brain's allow and forbid sets, and unless
    // skip_reachability the cover's region is reachable from the NPC's.
    virtual bool ai_cover_test(const cover_record& c, bool skip_reachability) const = 0;
    // A straight walk from where the NPC stands to the kit point is free.
    virtual bool ai_direct_path(const map_position& to) const = 0;
    // The NPC can get from one kit point to the other.
    virtual bool ai_reachable(const map_position& from, const map_position& to) const = 0;
    // The NPC's own weak link (who holds covers).
    virtual weak_ref ai_self() const = 0;
    virtual vec3f ai_npc_position() const = 0;
    // The forward row of its transform.
    virtual vec3f ai_facing() const = 0;
    // Its current enemy, null when none.
    virtual const ai_npc* ai_enemy() const { return nullptr; }
    // The game clock, ms.
    virtual uint32_t ai_clock_ms() const = 0;
    // What its squad asks: whether it lives, how it stands on the AI map (null off it), its kit
    // agent's radius and its name for logs.
    virtual bool ai_npc_alive() const { return true; }
    virtual ai_map_object* ai_map() const { return nullptr; }
    virtual bool ai_agent_radius(float& r) const {
        (void)r;
        return false;
    }
    virtual const char* ai_npc_name() const { return "?"; }
    // What its brain asks: whether it is dying, how often the level has updated, and the
    // notifications of a new attack role and of a reaction to say.
    virtual bool ai_npc_dying() const { return false; }
    virtual uint32_t ai_level_updates() const { return 5; }
    virtual void ai_attack_role_changed(uint8_t role) { (void)role; }
    virtual void ai_say_reaction(uint8_t reaction) { (void)reaction; }
    // What its memory asks of the objects it remembers (null: only whether links live).
    virtual const memory_world* ai_memory_world() const { return nullptr; }
    // What its sight asks of the world (null: it sees nothing).
    virtual const vision_world* ai_vision_world() const { return nullptr; }

  protected:
    ~ai_npc() = default;
};
