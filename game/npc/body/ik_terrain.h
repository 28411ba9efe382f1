// The terrain adaptation of characters (and of the animation-script rig): the interface through
// which the skeleton's inverse-kinematics solver reports floor contacts, and the state the owner
// keeps of them. The NPCs' height and tilt corrections over that state are base_npc's
// (npc_terrain.cpp).
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

// The five "ikt_*" console values the correction reads, taken together so one update sees one set.
struct ik_terrain_tuning {
    float floor_smooth = 0.6f;   // weight of the old smoothed floor height
    float up_speed = 1.0f;       // rate factor while the model rises
    float down_speed = 2.0f;     // rate factor while it sinks
    float clamp_height = 0.005f; // largest offset from the position's height
    float slope_comp = 2.0f;     // slope compensation factor
    // The console's current values.
    static ik_terrain_tuning current();
};

struct ik_terrain_state {
    uint32_t contact_time = 0;
    float floor_low = 0.0f, floor_high = 0.0f;
    float push_a = 0.0f, push_b = 0.0f;
    float rise = 0.0f;
    float floor_height = 0.0f;
    float step = 0.0f;
    uint32_t active = 0;
    uint32_t inactive_since = 0;
    vec3f floor_normal{0.0f, 1.0f, 0.0f};

    // Everything cleared, the smoothed floor at the owner's height.
    void reset(float height) {
        *this = ik_terrain_state();
        floor_height = height;
    }
};

class ik_terrain {
  public:
    virtual void set_contact(float low, float high) {
        terrain.contact_time = terrain_now();
        terrain.floor_low = low;
        terrain.floor_high = high;
    }
    virtual void set_floor_normal(const vec3f& n) { terrain.floor_normal = n; }
    virtual void activate_push(float a, float b) {
        set_active(1);
        terrain.push_a = a;
        terrain.push_b = b;
    }
    virtual uint32_t is_active() const { return terrain.active; }
    virtual void set_active(uint32_t value) {
        terrain.active = value;
        if (!value) terrain.inactive_since = terrain_now();
    }
    virtual uint32_t base_check() const { return 0; }
    virtual bool ik_visible() const { return false; }
    virtual bool suspended() const { return !ik_visible(); }

    ik_terrain_state terrain;
    // The game time in milliseconds the contacts are stamped with (0 without a clock).
    uint32_t (*clock)() = nullptr;

  protected:
    ~ik_terrain() = default;
    uint32_t terrain_now() const { return clock ? clock() : 0; }
};
