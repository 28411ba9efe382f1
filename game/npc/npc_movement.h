// The movement part of characters: made on a character's first need with its controller kind, it
// holds the character controller the physics side made for it. Without a physics world there is
// no controller, and the controller's link reads as the shared empty link, which never lives.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"

class NxController;

class npc_movement {
  public:
    explicit npc_movement(uint32_t controller_kind) : kind(controller_kind) {}
    npc_movement(const npc_movement&) = delete;
    npc_movement& operator=(const npc_movement&) = delete;

    NxController* controller() const { return controller_; }
    // The controller's own link; the shared empty one while there is none.
    const weak_ref& controller_link() const { return controller_ ? link_ : empty_link(); }
    static const weak_ref& empty_link() {
        static const weak_ref empty;
        return empty;
    }
    // The physics side hands over the controller it made for the character, and its link.
    void attach(NxController* c, const weak_ref& link) {
        controller_ = c;
        link_ = link;
    }

    const uint32_t kind;

  private:
    NxController* controller_ = nullptr;
    weak_ref link_;
};
