// camera_angle_offset: a vertical and a horizontal angle an actor's view is turned back by, with the
// deltas and flags that go with them. Every actor with an actor camera has one, made with the
// camera; a weapon taken links the camera's first-eye mode to it and enables it. Its state follows
// the actor's flags in a saved game.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "game/npc/actor/camera_modes.h"

class archive_stream;

class camera_angle_offset {
  public:
    virtual ~camera_angle_offset() = default;
    virtual void set_enabled(bool on) { enabled = on; }
    virtual void set_delta_mode(bool on) { delta_mode = on; }
    // (-vertical, -horizontal, 0) and the same of the last deltas.
    virtual vec3f angles() const { return {-view.first, -view.second, 0.0f}; }
    virtual vec3f last_deltas() const { return {-last_delta_vert, -last_delta_horz, 0.0f}; }
    // Disables and zeroes the angles and the seed; the fraction, step and deltas stay.
    virtual void reset();
    virtual void subtract_last_deltas(float& a, float& b) const {
        a -= last_delta_vert;
        b -= last_delta_horz;
    }
    virtual void subtract_angles(float& a, float& b) const {
        a -= view.first;
        b -= view.second;
    }
    // The state by the archive's direction; false when the archive failed.
    virtual bool load_state(archive_stream& ar);
    virtual void save_state(archive_stream& ar);

    float vertical() const { return view.first; }
    float horizontal() const { return view.second; }

    // The angles as the first-eye mode tracks them: first the vertical, second the horizontal one;
    // the mode's last seen pair is the actor's old values.
    tracked_angles view{-1e-7f, 0.0f, 0.0f, 0.0f};
    float vert_frac = 1.0f, horz_step = 0.0f;
    float last_delta_vert = 0.0f, last_delta_horz = 0.0f;
    bool enabled = false, delta_mode = false, apply_deltas = false;
    int32_t last_seed = 0;

  protected:
    bool io_common(archive_stream& ar);
};

// The actor's record: it also keeps the old values the camera last turned by, and turns directions.
class actor_camera_angle_offset final : public camera_angle_offset {
  public:
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // The direction turned back by the offset (by the last deltas in delta mode when they apply);
    // unchanged while disabled, or in delta mode without them. Always true.
    virtual bool offset_direction(vec3f& d) const;
};
