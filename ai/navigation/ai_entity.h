// ai_entity: what the AI map asks of an entity that stands on it (an NPC): whether it lives, where it
// is and how fast it goes, its two shape types, its personal obstacles, and the three kit slots the
// map fills for it (its kit agent and two personal obstacle sets) under the entity's own re-entrant
// lock. The game's entities implement it; the AI never reaches an entity otherwise.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/threading/named_lock.h"

namespace plat::pathkit {
class agent;
class obstacle_set;
} // namespace plat::pathkit
namespace ground {
class graph;
}
struct map_position;

// The kit objects of one entity. Read and written under lock (re-entrant for its holder).
struct ai_kit_slots {
    named_lock lock{"ai kit slots"};
    plat::pathkit::agent* agent = nullptr;
    plat::pathkit::obstacle_set* personal[2] = {nullptr, nullptr};
};

class ai_entity {
  public:
    // Health above 0.
    virtual bool ai_alive() const = 0;
    // Any of its state flags set (a dead entity being carried still projects).
    virtual bool ai_state_flags() const = 0;
    virtual vec3f ai_world_position() const = 0;
    virtual vec3f ai_velocity() const = 0;
    // First (movement and kit agent) and second (regions) shape type ids; -1 none.
    virtual void ai_shape_types(int32_t& first, int32_t& second) const = 0;
    // Where the entity will stand going toward target, on the map; false when it cannot say.
    virtual bool ai_predicted_position(const vec3f& target, map_position& out) const = 0;
    // Places the entity's eight personal obstacles at m: four rings in the first personal set (and
    // set C), four in the second.
    virtual void ai_place_personal_obstacles(ground::graph& g, plat::pathkit::obstacle_set* first,
                                             plat::pathkit::obstacle_set* set_c,
                                             plat::pathkit::obstacle_set* second, const map_position& m) = 0;
    virtual bool ai_has_personal_obstacles() const = 0;
    virtual bool ai_personal_obstacles_active() const = 0;
    // For logs.
    virtual const char* ai_name() const = 0;
    // The game clock, ms.
    virtual uint32_t ai_now_ms() const = 0;
    virtual ai_kit_slots& ai_kit() = 0;
    // What the entity's kit agents carry as user data (the entity's own address, as the rest of
    // the game names it).
    virtual void* ai_user_data() = 0;

  protected:
    ~ai_entity() = default;
};
