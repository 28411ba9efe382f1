// The NPCs that hold a level (alarm, alertness) in the level, and the highest level among those
// still alive. Listeners hear each change of that highest level, called outside the registry's
// lock so that they may call back into it.
//
// Any AI or script thread may use it: a re-entrant owner lock serialises the passes. Every pass
// first drops the entries whose NPC is gone, dead or no longer carries the registry flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"

class uobject;
class entity_manager;

class entity_level_listener {
  public:
    virtual ~entity_level_listener() = default;
    virtual void on_level_changed(uint8_t previous, uint8_t highest) = 0;
};

class entity_level_registry {
  public:
    struct entry {
        weak_ref npc;
        uint8_t level = 0;
    };

    // While the manager runs its destroy pass the registry is left alone (null: the game's).
    explicit entity_level_registry(const entity_manager* manager = nullptr) : manager_(manager) {}

    // One pass; whether the NPC is among the valid entries.
    bool update(const uobject* npc, bool notify);
    // One pass in which the NPC's entry takes the level; whether it was there.
    bool set_level(const uobject* npc, uint8_t level, bool notify);
    // One pass in which the NPC's entry goes; whether it was there.
    bool remove(const uobject* npc, bool notify);
    // What set_level did not find: the entry is appended, then a notifying pass runs. Callers pass
    // only NPCs with the registry flag, never the player.
    bool add(uobject* npc, uint8_t level);

    bool add_listener(entity_level_listener* l) { return listeners_.push_back(l); }
    void remove_listener(entity_level_listener* l);

    uint8_t highest_level() const { return highest_; }
    uint8_t notified_level() const { return notified_; }
    const u_small_vector<entry, 20>& entries() const { return entries_; }

    // Whether an entry's NPC still counts: alive, with the lowest bit of its NPC flag byte.
    static bool valid(const uobject* npc);

  private:
    enum class op { update, set_level, remove };
    bool pass(op what, const uobject* npc, uint8_t level, bool notify);

    u_vector<entity_level_listener*> listeners_;
    uint8_t highest_ = 0;
    uint8_t notified_ = 0;
    std::atomic<uint32_t> owner_{0};
    u_small_vector<entry, 20> entries_;
    const entity_manager* manager_;
};
