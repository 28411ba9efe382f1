/*
 * Combines a shot's parameters with the ammunition's coefficients into a self-contained record and
 * keeps it until the next clear. The spin lock guards the list, and records are handed out as
 * copies, so one already fetched outlives a clear. Loading settings only notes whether the typed
 * data opened.
 */
#include "game/weapons/bullet_manager.h"

#include "core/archive/static_data.h"
#include "core/threading/lock_guard.h"
#include "game/weapons/bullet_desc.h"
#include "game/weapons/weapon_parts.h"

bool bullet_manager::load_settings() {
    settings_loaded_ = static_cast<bool>(typed_data_open("bullet_manager"));
    return settings_loaded_;
}

void bullet_manager::clear() {
    lock_guard<spin_lock> g(lock_);
    fired_.clear();
    ++clears_;
}

void bullet_manager::fire(const vec3f& start, const vec3f& direction, const weapon_bullet_params& params,
                          const bullet_desc& bullet, const weak_ref& initiator, const weak_ref& weapon,
                          int32_t tag, bool not_player) {
    fired_bullet b;
    b.start = start;
    b.direction = direction;
    const float k[13] = {
        bullet.k_power,          bullet.k_impulse,   bullet.k_power_falloff,     bullet.k_impulse_falloff,
        bullet.k_speed,          bullet.k_head_coef, bullet.k_fire_distance_min, bullet.k_fire_distance_max,
        bullet.k_fire_distance,  bullet.k_pierce,    bullet.k_tracer_scale_xy,   bullet.k_tracer_scale_z,
        bullet.k_tracer_min_dist};
    // Factors and values pair by index, so k must keep the order of params.values: 50 at index 0
    // with k_power 0.8 gives 40.
    for (uint32_t i = 0; i < 13; ++i)
        b.values[i] = params.values[i] * k[i];
    b.shoot_through =
        params.shoot_through > bullet.k_shoot_through ? params.shoot_through : bullet.k_shoot_through;
    // 0xFFFF means the weapon names no material, and the ammunition's is used.
    b.material = params.material != 0xFFFF ? params.material : bullet.material;
    for (int i = 0; i < 3; ++i)
        b.bytes[i] = params.bytes[i];
    b.initiator = initiator;
    b.weapon = weapon;
    b.tag = tag;
    b.not_player = not_player;
    // Locked only now, so the spin lock covers just the append.
    lock_guard<spin_lock> g(lock_);
    fired_.push_back(static_cast<fired_bullet&&>(b));
}

fired_bullet bullet_manager::fired(uint32_t i) {
    lock_guard<spin_lock> g(lock_);
    // An index past the end, as after a clear between count and read, gives a default record.
    return i < fired_.size() ? fired_[i] : fired_bullet();
}
