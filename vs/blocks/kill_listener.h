// The kill history's records as the kill-award triggers read them, and the interface they join
// the game's kill listeners through. A player id holds its session slot's index in the low byte
// and the slot's connection serial in the high one.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

struct kill_event {
    uint32_t time = 0;
    uint16_t killer = 0, victim = 0;
    // Set once an award has counted the kill (the avenger's revenge is taken once).
    uint8_t used = 0;
    uint8_t reserved = 0;
    str_shared killer_name, victim_name;
};

struct kill_pair {
    uint16_t killer = 0, victim = 0;
    uint16_t counters[2] = {0, 0};
};

// A trigger watching kills: the history it needs, and each kill with the history (whose used
// bytes it may set) and the pairs (whose counters it may change).
class kill_listener {
  public:
    virtual uint32_t window() const = 0;
    virtual void on_kill(const weak_ref& killer, const weak_ref& victim, const void* extra,
                         u_vector<kill_event>& history, u_vector<kill_pair>& pairs) = 0;

  protected:
    ~kill_listener() = default;
};

// A block told of every death the game reports: an NPC's or a monster's, and a player's in a
// network game. initiator is the hit's; head and flame say whether a head shot or fire killed.
class vs_death_listener {
  public:
    virtual void on_death(const weak_ref& victim, const weak_ref& initiator, bool head, bool flame) = 0;

  protected:
    ~vs_death_listener() = default;
};
