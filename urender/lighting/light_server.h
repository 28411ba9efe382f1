// light_server: the front end's light server as it stands before the lighting passes exist. It
// keeps what the front end and the frame hand it (the per-frame preparation, the float parameter,
// its quality level and the list of shadow-casting lights) and what the device reset asks of it,
// so that the front end creates, resets and destroys it in its place; it lights nothing yet.
//
// The front end's thread owns it; the preparation may run as the frame-prepare task.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "urender/scene/object_ambient.h"

class render_light;

class light_server {
  public:
    // The frame's light preparation (the frame-prepare task's first step).
    void prepare_frame() { prepared_.fetch_add(1, std::memory_order_relaxed); }
    uint32_t frames_prepared() const { return prepared_.load(std::memory_order_relaxed); }
    // The per-frame light lists and the two shader lists go (before a device reset, at shutdown).
    void reset_frame_lists() {
        visible_.clear();
        ++list_resets_;
    }
    uint32_t list_resets() const { return list_resets_; }
    // The float parameter the front end's set_light_float writes.
    void set_float(float v) { parameter_ = v; }
    float parameter() const { return parameter_; }
    void set_quality(uint32_t q) { quality_ = q; }
    uint32_t quality() const { return quality_; }
    // The lights that cast shadows; quality levels 0 and 1 draw none.
    u_vector<render_light*>& shadow_casters() { return shadow_casters_; }
    // The ambient factors of the drawn objects (its bias is the light server's ambient bias).
    object_ambient& ambient() { return ambient_; }
    void clear_shadow_casters() { shadow_casters_.clear(); }
    void shutdown() {
        reset_frame_lists();
        clear_shadow_casters();
    }

  private:
    std::atomic<uint32_t> prepared_{0};
    uint32_t list_resets_ = 0;
    float parameter_ = 0.0f;
    uint32_t quality_ = 0;
    u_vector<render_light*> visible_;
    u_vector<render_light*> shadow_casters_;
    object_ambient ambient_;
};
