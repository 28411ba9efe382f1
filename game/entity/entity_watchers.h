// The watcher interfaces of a physical entity: script blocks and game systems add themselves to an
// entity's lists and are told about hits, health, attackers, death, speed and proximity. The lists
// hold raw pointers: a watcher removes itself before it goes.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

struct hit_desc;
class centity;
class uobject;
class vs_speed_listener;

class hit_watcher {
  public:
    // Asked when the entity refreshes its flags; true with out 0 makes the entity accept fast
    // explosions.
    virtual bool flags_query(uint8_t& out) {
        out = 1;
        return false;
    }
    // A hit passed the damage gate.
    virtual void on_hit(centity* entity, const hit_desc& hit, uint32_t argument) = 0;

  protected:
    ~hit_watcher() = default;
};

class attacker_watcher {
  public:
    // The initiator of a collision hit (null when gone), or the other entity of a pair event.
    virtual void on_attacker(uobject* attacker) = 0;

  protected:
    ~attacker_watcher() = default;
};

class health_watcher {
  public:
    virtual void on_health(centity* entity, bool changed) = 0;

  protected:
    ~health_watcher() = default;
};

// A script block whose "activate" input fires when the entity dies.
class death_block {
  public:
    virtual void activate(const hit_desc& hit) = 0;

  protected:
    ~death_block() = default;
};

// The scripts' speed listeners are the entity's speed watchers.
using speed_watcher = vs_speed_listener;

class proximity_watcher {
  public:
    // The squared distance whose crossing is told; read once, when the record is added.
    virtual float threshold_sq() const = 0;
    virtual void on_crossed(float previous_sq, float current_sq) = 0;

  protected:
    ~proximity_watcher() = default;
};

// A script use block that makes the entity usable: whom it lets use it, from how far, under which
// caption and label offset, and what it does when use starts and stops.
class use_watcher {
  public:
    virtual bool accepts(const uobject* user) = 0;
    virtual float usage_distance() const = 0;
    virtual str_shared caption() const = 0;
    virtual vec2f label_offset() const = 0;
    virtual bool flagged() const = 0;
    virtual void start_use(uobject* user) = 0;
    virtual void stop_use(uobject* user) = 0;
    // The user's view came onto the entity as its use target, or left it.
    virtual void use_possible(uobject* user) { (void)user; }
    virtual void use_impossible(uobject* user) { (void)user; }

  protected:
    ~use_watcher() = default;
};

class use_listener {
  public:
    virtual void on_use(const weak_ref& user) = 0;

  protected:
    ~use_listener() = default;
};

// A game system that hooks an entity's events: every handler hears the notice, the first one alone
// answers a value and takes the direct call.
class entity_event_handler {
  public:
    virtual void on_entity_event() = 0;
    virtual uint32_t handler_value() const = 0;
    virtual void call() = 0;

  protected:
    ~entity_event_handler() = default;
};
