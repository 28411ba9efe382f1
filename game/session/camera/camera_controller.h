// camera_controller: what the camera manager asks of everything that drives the camera, the
// playing camera tracks and the script blocks' cameras. The base answers with fixed values
// (weight 1, no factor, no length, no owner, no parent, no channels); a track player answers from
// its track and its clocks. Bits 29 to 31 of the state word are the base's: bit 29 is set once
// the controller is started.
#pragma once

#include <cstdint>
#include <cmath>

#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class camera_controller {
  public:
    static constexpr uint32_t state_started = 1u << 29;
    static constexpr uint32_t base_state_bits = 7u << 29;

    struct parent_link {
        weak_ref entity;
        uint16_t bone = 0;
    };

    camera_controller() = default;
    virtual ~camera_controller() = default;
    camera_controller(const camera_controller&) = delete;
    camera_controller& operator=(const camera_controller&) = delete;

    // A fade of more than 0 and at most 1000 seconds (never a NaN).
    virtual bool accepts_fade(float t) const { return t > 0.0f && t <= 1000.0f; }
    virtual float weight() const { return 1.0f; }
    virtual float factor() const { return -1.0f; }
    virtual void set_speed(float s) { (void)s; }
    virtual float length() const { return 0.0f; }
    virtual bool is_started() const { return (state & state_started) != 0; }
    virtual float time() const = 0;
    virtual weak_ref owner() const { return weak_ref(); }
    virtual void set_owner(const weak_ref& o) { (void)o; }
    virtual parent_link parent() const { return no_parent(); }
    // The key count of channel i's envelope; 0: the controller does not drive that channel.
    virtual uint16_t channel_keys(uint32_t i) const {
        (void)i;
        return 0;
    }
    virtual float channel_value(uint32_t i) const {
        (void)i;
        return 0.0f;
    }

    static parent_link no_parent() { return {}; }

    // Keeps the handle as the controller's source and takes the name it holds.
    void bind_name(const str_shared* n) {
        source = n;
        name = n ? *n : str_shared();
    }

    const void* source = nullptr; // a track player's bound track, a script camera's own name
    str_shared name;
    uint32_t state = 0;
};
