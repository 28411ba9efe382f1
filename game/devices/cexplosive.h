// cexplosive: the explosive part of explosions, amebas and dynamite: what blows up and who owns it.
// Built idle on its owner; the blast arrives with the explosives subsystem.
#pragma once

#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/refs/object_links.h"

class uobject;

class cexplosive {
  public:
    // stop_light_call: the owner's own "…:do_stop_light", which puts the blast's light out.
    explicit cexplosive(uobject* owning_object, const delegate& stop_light_call = delegate())
        : owner(owning_object), stop_light(stop_light_call) {}
    virtual ~cexplosive() = default;
    cexplosive(const cexplosive&) = delete;
    cexplosive& operator=(const cexplosive&) = delete;
    virtual bool is_exploding() const { return exploding != 0; }
    // Armed by an activator (its link counted, the previous one released).
    void activate(const uobject_link& who) {
        activation = activation_armed;
        activator = who;
    }
    // Disarmed, unless it has gone off already.
    void deactivate() {
        if (activation != activation_exploded) activation = 0;
    }
    // Who set it off: the second link while it holds a live target, else the activator (a counted
    // copy either way).
    weak_ref initiator() const { return trigger.link.is_alive() ? trigger.link : activator.link; }
    static constexpr uint8_t activation_armed = 1;
    static constexpr uint8_t activation_exploded = 2;
    uint8_t activation = 0;
    uobject_link activator;
    uobject_link trigger;
    uobject* owner;
    uint32_t timer = 0;
    uint8_t exploding = 0;
    uint8_t light = 0; // the blast's light is on
    delegate stop_light;
};
