// The listener interface of the player's notification lists: a trigger block that watches one kind
// of player event puts itself into that kind's list while it is active and takes itself out when it
// deactivates. The player calls one numbered operation of every listener of the list, in order, with
// the event's arguments; a listener answers only the operations of its own list. The player does not
// own the listeners, and a listener entered twice is called twice.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"

class player_notice_listener {
  public:
    // Operation `op` without arguments.
    virtual void notice(uint8_t op) { (void)op; }
    // Operation `op` with two unsigned values (states, counts, amounts).
    virtual void notice_values(uint8_t op, uint32_t a, uint32_t b) { (void)op, (void)a, (void)b; }
    // Operation `op` with two amounts (the charger's progress, the lean, the filter time).
    virtual void notice_amounts(uint8_t op, float a, float b) { (void)op, (void)a, (void)b; }
    // Operation 0 with an entity: a heap that changed, a target the aim found, the player's killer.
    virtual void notice_entity(const weak_ref& entity) { (void)entity; }
    // The death list's operation 0: the killing hit's initiator and its hit type (5 a bullet).
    virtual void notice_killed(const weak_ref& killer, uint8_t hit_type) {
        (void)hit_type;
        notice_entity(killer);
    }
    // The keep list's question: false makes the player call operation 0.
    virtual bool keeps() { return true; }
    // The has-target listener's id and the link it watches (a new reference; empty for none).
    virtual uint32_t target_id() { return 0xFFFFFFFFu; }
    virtual weak_ref target_link() { return {}; }
    // Money spent: four counters, one of them the negated amount, and the kind of money.
    virtual void notice_spend(const int32_t (&record)[4], uint32_t kind) { (void)record, (void)kind; }
    // The weapon in the hands got ready (or a forced ask): whether it is, and its ammunition's name.
    virtual void notice_ammo_ready(bool ready, const char* ammo_name) { (void)ready, (void)ammo_name; }

  protected:
    ~player_notice_listener() = default;
};
