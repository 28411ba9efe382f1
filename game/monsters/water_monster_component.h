// What the small male and the female water monsters share: their crit and climb state (climbing
// out of the water or into it), a head entity whose health is watched, the damage that arrives
// while a crit plays, the water level where they live, their water and climb damage presets and
// the splashes where they cross the surface. The entity classes call these from their own
// configuration, state and update; what a crit state means is theirs (set_crit_state).
#pragma once

#include <cstdint>

#include "ai/monsters/monster_class_params.h"
#include "core/math/matrix.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"

class archive_stream;
class skeleton_instance;

class water_monster_component {
  public:
    enum : uint8_t { crit_leaving_water = 0, crit_entering_water = 1, crit_none = 255 };
    static constexpr float head_health_unread = -999.0f;

    virtual ~water_monster_component() = default;
    // The concrete monster's answer to a new crit state; it stores the state.
    virtual void set_crit_state(uint8_t s) = 0;

    // "head" and "water_level"; the crit state, splash bone and head health start over. The
    // caller resolves the splash bone and then sets the crit state to none.
    void load_config(archive_stream& ar);
    void save_config(archive_stream& ar);
    // "_head_health", "_climb" (replayed through set_crit_state; a byte other than 0, 1 or 255
    // reads 255), the two deltas, "_climb_hit_was" and "_flags". A climb crit saved while leaving
    // the water is replayed as entering it.
    bool load_state(archive_stream& ar);
    void save_state(archive_stream& ar);
    // After the NPC's "damage_handle_preset".
    void load_damage_presets(archive_stream& ar);
    void save_damage_presets(archive_stream& ar);
    // The first update after a configuration reads the head's health: 0 when the link names no
    // live physical entity.
    void init_head_health();
    // The splash bone by its class name on the skeleton (none without either).
    void resolve_splash_bone(const skeleton_instance* k, const str_shared& name);
    // Where a splash plays: the splash bone's model-space place in the world, on the water level.
    // False without a splash bone (or a skeleton that has it).
    bool splash_point(const skeleton_instance* k, const matrix& world, vec3f& out) const;
    // Plays the in effect for a non-zero mode, the out effect for 0, at the splash point; false
    // when nothing played.
    bool spawn_splash(uint8_t mode, const skeleton_instance* k, const matrix& world, const vec3f& velocity,
                      const str_shared& in_effect, const str_shared& out_effect) const;

    uobject_link head;
    uint32_t water_damage_preset = 0, climb_damage_preset = 0;
    uint16_t splash_bone = 0xFFFF;
    float head_health = head_health_unread;
    float head_health_delta = 0.0f, body_health_delta = 0.0f;
    bool crit_taken = false, hide_request = false, climb_crit_playing = false;
    uint8_t crit_state = crit_none;
    float climb_damage_buffer = 0.0f;
    bool climb_death = false;
    float water_level = 0.0f;
};
