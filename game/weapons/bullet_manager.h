// The level's bullet manager: the bullets in flight and their settings ("bullet_manager" typed
// data). Bullets themselves come with the weapon classes; until then the manager keeps its
// settings' presence, counts the level's clears, which the level's load and reset steps make, and
// holds the generator the impact effects draw from.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"

struct bullet_desc;
struct weapon_bullet_params;

// A bullet handed to the manager: where and whither it flies, its thirteen values (the weapon's
// times the ammunition's coefficients), material, shoot-through flag and copied bytes, who fired it
// with which weapon, the caller's tag and whether someone else than the level's player fired.
struct fired_bullet {
    vec3f start{0.0f, 0.0f, 0.0f};
    vec3f direction{0.0f, 0.0f, 1.0f};
    float values[13] = {};
    uint16_t material = 0xFFFF;
    uint8_t shoot_through = 0;
    uint8_t bytes[3] = {0, 0, 0};
    weak_ref initiator;
    weak_ref weapon;
    int32_t tag = 0;
    bool not_player = false;
};

class bullet_manager {
  public:
    bullet_manager() = default;
    bullet_manager(const bullet_manager&) = delete;
    bullet_manager& operator=(const bullet_manager&) = delete;
    // Takes a bullet under the manager's lock; the flight arrives with the bullets themselves, so
    // until then the records are kept as they came.
    void fire(const vec3f& start, const vec3f& direction, const weapon_bullet_params& params,
              const bullet_desc& bullet, const weak_ref& initiator, const weak_ref& weapon, int32_t tag,
              bool not_player);
    uint32_t fired_count() const { return fired_.size(); }
    // A copy of a kept bullet (i below fired_count), taken under the lock.
    fired_bullet fired(uint32_t i);
    // Drops every bullet in flight.
    void clear();
    // Reads "bullet_manager"; false (the defaults stay) when the content has none.
    bool load_settings();
    bool settings_loaded() const { return settings_loaded_; }
    uint32_t clears() const { return clears_; }

    // The impact effects' generator: the particles and wall marks of hits are picked from it.
    uint32_t effects_random = 1;

  private:
    spin_lock lock_;
    u_vector<fired_bullet> fired_;
    bool settings_loaded_ = false;
    uint32_t clears_ = 0;
};
