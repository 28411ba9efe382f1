// Process-wide physics interfaces the shell drives: the physics world's per-frame step and the
// spatial database (spatial_db.h). The physics world itself arrives with the physics subsystem; until
// then no world exists and the shell skips its step.
#pragma once

#include "core/math/vec_types.h"
#include "core/threading/named_lock.h"
#include "physics/world/cform.h"
#include "physics/world/spatial_db.h"

#include <atomic>
#include <cstdint>

class cnx_world {
  public:
    virtual ~cnx_world() = default;
    virtual void step() = 0;        // once per game update, after the console tick
    virtual void level_setup() = 0; // after a map or saved-game load
    // Applies the scene changes queued since the last step (a level change asks before it goes).
    virtual void flush() {}
    // The nearest shape along the ray from start in direction (unit length) up to length, among the
    // collision groups the filter selects (the ray's mask), of the query kind (its mode), never a
    // shape of `ignore`'s. False (out untouched) when nothing is hit; a world without scene objects
    // hits nothing. The level's form has no owner: its hits name none.
    virtual bool ray_query(const vec3f& start, const vec3f& direction, float length, uint32_t filter,
                           uint32_t kind, const void* ignore, ray_hit* out);
    // The level's static collision form; null while no level geometry is held. The world keeps a
    // reference to the form it is given (null drops it).
    virtual const cform* level_form() const { return level_form_.get(); }
    void set_level_form(cform* form) { level_form_ = ref_ptr<cform>(form); }
    // "NX locker": held by the simulation for each whole step, and by every change of the
    // simulation from another thread (a character body's move), which thus waits for the step.
    named_lock& lock() { return lock_; }

  private:
    ref_ptr<cform> level_form_;
    named_lock lock_{"NX locker"};
};

extern cnx_world* g_physics_world;

// The game's start-up makes the process-wide world (and initialises it); its shutdown closes and
// deletes it, after which g_physics_world reads null. Creating it twice keeps the first.
cnx_world* cnx_world_create();
void cnx_world_destroy();
