// Contact impacts: the touches the simulation reports become hits on the struck entity and calls of
// the game's impact handler (sounds and effects by material pair).
//
// Contacts are judged on the thread that fetches the step's results and queued; once a game update
// the queue is merged per struck entity and material and delivered. A pair that struck within the
// last 400 ms is delivered once, so a body resting on many points does not rattle. The lists share
// one spin lock of the world; the handler and the entities are called outside it.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "physics/world/hit_desc.h"

// One queued impact: the hit as the struck entity takes it, the impact speed and the game materials
// of both sides (0xFFFF unknown). The hit's initiator is the first side's entity, `other` the
// struck one.
struct pending_impact {
    hit_desc hit;
    float speed = 0.0f;
    uint16_t material_first = 0xFFFF;
    uint16_t material_second = 0xFFFF;
    weak_ref other;
};

// A delivered impact and the engine time (ms) it was delivered at.
struct recent_impact : pending_impact {
    uint32_t time = 0;
};

// How long a delivered pair stays quiet.
constexpr uint32_t impact_quiet_ms = 400;

// The game's answer to an impact between two known materials: position and unit normal of the
// merged contact.
class impact_handler {
  public:
    virtual void on_impact(float speed, uint16_t material_second, uint16_t material_first,
                           const vec3f& position, const vec3f& normal) = 0;

  protected:
    ~impact_handler() = default;
};

// What the impacts ask of the entities they name; the game installs its answers. The defaults are
// those of a plain entity, and of a world without a camera.
class impact_entities {
  public:
    virtual ~impact_entities() = default;
    // Whether the entity wants impacts from `from`; an empty `from` asks whether it wants every
    // impact unmerged.
    virtual bool accepts_impact_from(const weak_ref& entity, const weak_ref& from) const {
        (void)entity, (void)from;
        return false;
    }
    // Whether the entity's impacts count at any distance from the camera.
    virtual bool impacts_at_any_distance(const weak_ref& entity) const {
        (void)entity;
        return false;
    }
    // Whether an impact reaches the entity as a hit.
    virtual bool accepts_hits(const weak_ref& entity) const {
        (void)entity;
        return true;
    }
    // The entity's say on the power and impulse an element of its shell deals.
    virtual void adjust_impact(const weak_ref& entity, uint16_t element, float& power, float& impulse) const {
        (void)entity, (void)element, (void)power, (void)impulse;
    }
    // Whether both hang under the same topmost parent (an entity without a parent is its own).
    virtual bool same_root(const weak_ref& a, const weak_ref& b) const { return a.target() == b.target(); }
    // Whether `initiator` is the entity itself or its parent.
    virtual bool is_self_or_parent(const weak_ref& entity, const weak_ref& initiator) const {
        return entity.target() == initiator.target();
    }
    // Hands the impact to the entity manager's hit delivery.
    virtual void notify_manager(const weak_ref& entity, const pending_impact& impact) const {
        (void)entity, (void)impact;
    }
    // The current camera position; false without a camera (nothing counts as near then).
    virtual bool camera_position(vec3f& out) const {
        (void)out;
        return false;
    }
};
