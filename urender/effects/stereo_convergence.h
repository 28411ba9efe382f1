// stereo_convergence: keeps the vendor driver's stereo convergence in step with the level and
// learns once a frame whether stereo output is active (text and flares then tone themselves down).
//
// Runs only while r_dbg_stereo_auto_separation is 1. The update runs on the thread that executes
// the frame's command buffer; the release at device shutdown. Nothing else touches the state.
#pragma once

#include <cstdint>

#include "platform/gpu_vendor/nvapi.h"

class stereo_convergence {
  public:
    // Without a level the driver gets this convergence.
    static constexpr float default_convergence = 0.1821481f;

    explicit stereo_convergence(plat::gpu_vendor::nvapi& api) : api_(api) {}

    // 1 while stereo output is active. api_level: the applied API level (a handle is made only
    // at levels 1 and 2); device: the graphics device; level_convergence: null without a level.
    uint8_t update(int32_t api_level, void* device, const float* level_convergence);
    // Destroys the handle (and lets a later start initialise again); nothing without a handle.
    void release();

    // 0 not tried, 1 initialised, -1 failed.
    int32_t state() const { return state_; }
    bool has_handle() const { return handle_ != nullptr; }

  private:
    plat::gpu_vendor::nvapi& api_;
    int32_t state_ = 0;
    plat::gpu_vendor::stereo_handle handle_ = nullptr;
    uint8_t activated_ = 1;
};
