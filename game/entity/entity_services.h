// Small services entity classes share: the blend of replicated states, whether a hit travels to the
// peers, the anchor that makes a sound follow an entity, the hit a script block deals, and the
// root-motion pose blend.
#pragma once

#include <cstdint>

#include "animation/pose/pose_triple.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_placement.h"
#include "sound/manager/sound_entity_frames.h"
#include "sound/manager/sound_sight_query.h"

class uobject;
struct hit_desc;

// out = a + (b - a) t on four floats; t past 1 continues the line. Both answer 1.
int32_t net_state_interpolate(float* out, const float* a, const float* b, float t);
int32_t net_state_extrapolate(float* out, const float* a, const float* b, float t);

// Play requests bound to an entity link: the entity's model name (the empty name without a live
// entity), volume 1, flags 0x24 plus 0x1 for option1, option2 and the value. _at adds the position
// with the entity (while it lives), _pos the position alone; _placed has flags 0x26, no value, and
// the entity's own position and sector.
void sound_params_init(sound_params& p, const weak_ref& entity, bool option1, int32_t option2, int32_t value);
void sound_params_init_at(sound_params& p, const weak_ref& entity, const vec3f& position, bool option1,
                          int32_t option2, int32_t value);
void sound_params_init_pos(sound_params& p, const weak_ref& entity, const vec3f& position, bool option1,
                           int32_t option2, int32_t value);
void sound_params_init_placed(sound_params& p, const weak_ref& entity, int32_t option2);

// An anchor that makes a sound follow an entity. Records come from one process-wide pool of 64-byte
// cells under a spin lock; the last reference gives the record back.
class sound_anchor final : public sound_placement {
  public:
    static constexpr uint32_t max_value = 0x7FFF;
    static constexpr uint32_t max_time_out = 0x7FFF;

    // A new anchor holding one reference (the caller's): the entity, its position, an optional
    // second vector (a direction), a 15-bit value, a 15-bit time-out in ms and the caller's tag (a
    // string of static storage; null: none); the current saved-game load parity is recorded. Null
    // when no record could be had.
    static sound_anchor* create(uobject* entity, const vec3f& position, const vec3f* second, uint32_t value,
                                uint32_t time_out_ms, const char* tag = nullptr);

    void dispose(int flags) override;
    uint32_t time_out() const override { return (packed_ >> 15) & max_time_out; }
    // No level: true; a level without player: false; else whether the entity or a live ancestor
    // is the player.
    bool is_player_owned() const override;
    // The value is the AI's sound type of the sound.
    uint16_t hearing_kind() const override { return uint16_t(value()); }
    const char* caller_tag() const override;
    static constexpr uint32_t kind = 1;
    uint32_t placement_kind() const override { return kind; }

    uint32_t value() const { return packed_ & max_value; }
    bool has_second() const { return (packed_ >> 30) & 1u; }
    uint32_t load_parity() const { return packed_ >> 31; }

    weak_ref entity;
    vec3f position{0, 0, 0};
    vec3f second{0, 0, 0};

  private:
    sound_anchor() = default;
    ~sound_anchor() override = default;
    uint32_t packed_ = 0;
    uint16_t tag_ = 0;
};

// Where a sound that follows an object finds it: the object's world matrix. The game session
// installs it on the sound manager.
const sound_entity_frames& uobject_sound_frames();
// What stands between the listener and a sound: the physics world's static forms (the level's and
// static models'), the first hit answering.
const sound_sight_query& physics_sound_sight();

// Root-motion alignment: moves the transform X part of the way (position weight a, rotation weight
// b) towards V, the pose P1 carried by the part (a, b) of the motion from P2 to P3, placed on P4 and
// blended towards P5. The third vectors of the poses do not reach X.
void root_motion_blend(matrix& x, const pose_triple& p1, const pose_triple& p2, const pose_triple& p3,
                       float a, float b, const pose_triple& p4, const pose_triple& p5);
