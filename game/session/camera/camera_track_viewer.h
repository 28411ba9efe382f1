// camera_track_viewer: what a playing camera track tells the entity it shows, the viewed actor.
#pragma once

#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/refs/weak_link.h"

// What a playing track tells the viewed actor and entity: the actor's camera-track count, the
// input lock (0 when it starts, 1 when it ends) and the two view notices (the same arguments).
class camera_track_viewer {
  public:
    virtual void track_count(int32_t delta) = 0;
    virtual void input_lock_notice(uint32_t argument) = 0;
    virtual void view_notice(uint32_t a, uint32_t b) = 0;
    virtual void view_notice_single(uint32_t argument) = 0;
    // The viewed actor turns its attention to the target within the angle; on_reached runs once it
    // has. close_attention ends that.
    virtual void request_attention(const weak_ref& target, float angle, float value,
                                   const delegate& on_reached) = 0;
    virtual void close_attention(const weak_ref& target) = 0;

  protected:
    ~camera_track_viewer() = default;
};
