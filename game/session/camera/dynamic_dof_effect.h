// dynamic_dof_effect ("cdofcam"): the depth of field a script keeps on an entity. Each frame it
// focuses at the distance from the view entity to the focus entity, with the near and far planes
// that far before and behind it; one plays at a time. Made with game_new, handed to the camera
// manager, which destroys it once it stops; a saved game keeps it with its focus and offsets. With
// "g_log_player" its first planes are told.
// Game thread only.
#pragma once

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "game/session/camera/camera_track_player.h"

class dynamic_dof_effect : public camera_track_player {
  public:
    dynamic_dof_effect(const weak_ref& focus, float near_off, float far_off);
    // The one playing effect is forgotten when it is this one.
    ~dynamic_dof_effect() override;

    // The effect that plays now, or null.
    static dynamic_dof_effect* current();
    // The planes for a focus entity at focus seen from view: near, focus, far.
    static void planes_at(const vec3f& focus, const vec3f& view, float near_off, float far_off,
                          float (&out)[3]);

    // Follows the focus entity from the level's view entity; without either the effect stops.
    bool update(float frame_seconds) override;
    // Only the three depth-of-field channels are driven.
    uint16_t channel_keys(uint32_t i) const override { return i >= 9 && i <= 11 ? 1 : 0; }
    // The focus entity by its id and the two offsets, so a saved game keeps the depth of field.
    bool io_kind_state(archive_stream& ar) override;
    // Asks the effect to end: the camera manager sweeps it at its next step.
    void request_stop() { stop_requested = true; }
    bool stopping() const { return stop_requested; }

    weak_ref focus;
    float near_off = 1.5f, far_off = 1.5f;

  protected:
    // Where the focus entity and the level's view entity are; false without either.
    virtual bool focus_and_view(vec3f& at, vec3f& view) const;

  private:
    bool stop_requested = false, planes_told = false;
};
