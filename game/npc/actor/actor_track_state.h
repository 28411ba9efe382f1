// actor_track_state: how a character takes the camera tracks played over it while it is viewed.
// It counts the tracks that count it, the input locks and the view notices (each start and its stop
// come in pairs), and holds the one attention request of a track: once the character's view turns
// to within the request's angle of the target, the track is told, once.
#pragma once

#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "game/session/camera/camera_track_viewer.h"

class actor_track_state final : public camera_track_viewer {
  public:
    void track_count(int32_t delta) override;
    void input_lock_notice(uint32_t argument) override;
    void view_notice(uint32_t a, uint32_t b) override;
    void view_notice_single(uint32_t argument) override;
    void request_attention(const weak_ref& target, float angle, float value,
                           const delegate& on_reached) override;
    void close_attention(const weak_ref& target) override;

    // Once a frame with the character's eye: tells the track when the view has reached the target.
    void update_attention(const vec3f& eye, const vec3f& direction);
    bool attending() const { return attention_.is_alive(); }

    int32_t camera_tracks = 0;
    int32_t input_locks = 0;
    int32_t view_notices = 0;
    int32_t single_notices = 0;
    float attention_value = 0.0f;

  private:
    weak_ref attention_;
    float cos_angle_ = 1.0f;
    delegate on_reached_;
    uint8_t reached_ = 0;
};
