// The member parts of carried items: the item animation (item_anim), the item state machine
// (item_fsm) and the missile part of thrown and fired objects (missile_weapon), with the part of
// four counted references that weapon attachments and the claymore keep. Each is built idle; their
// behaviour arrives with the item subsystem.
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"

class uobject;

// The item's first-person animation: the motion it plays and its phase.
class item_anim {
  public:
    virtual ~item_anim() = default;
    virtual bool is_playing() const { return !motion.is_null(); }
    str_shared motion;
    uint32_t phase = 0;
};

// The item state machine; 0x7F is the state "none".
class item_fsm {
  public:
    static constexpr uint8_t state_none = 0x7F;
    explicit item_fsm(uobject* owning_item) : owner(owning_item) {}
    virtual ~item_fsm() = default;
    virtual uint8_t current_state() const { return state; }
    uobject* owner;
    uint8_t state = state_none;
    uint8_t next_state = state_none;
    uint32_t entered = 0;
};

// The part of thrown and fired objects (arrow, claymore, dagger, dynamite, heap): its own lock, its
// stack count, what it flies at and who holds it. Released: the three weak references, then the lock.
class missile_weapon {
  public:
    explicit missile_weapon(uobject* owning_object) : owner(owning_object) {}
    virtual ~missile_weapon() = default;
    missile_weapon(const missile_weapon&) = delete;
    missile_weapon& operator=(const missile_weapon&) = delete;
    virtual bool is_flying() const { return flying != 0; }

    named_lock lock{"missile_weapon"};
    uint16_t stack_count = 0;
    weak_ref thrower;
    weak_ref target;
    weak_ref stuck_in;
    uobject* owner;
    void* trajectory = nullptr;
    int32_t index = -1;
    uint32_t value = 0;
    uint8_t flying = 0;
};

// Four counted references of weapon attachments and the claymore: a render resource, a byte block
// and two resources (released in that order).
struct counted_refs_part {
    ref_ptr<ref_counted> resources[2];
    ref_ptr<ref_counted> block;
    ref_ptr<ref_counted> render_resource;
};
