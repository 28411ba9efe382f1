/*
 * Starts the driver interface and makes the stereo handle lazily during updates, then reuses both
 * until release.
 */
#include "urender/effects/stereo_convergence.h"

#include "urender/settings/render_options.h"

using namespace plat::gpu_vendor;

uint8_t stereo_convergence::update(int32_t api_level, void* device, const float* level_convergence) {
    if (r_dbg_stereo_auto_separation != 1) return 0;
    const float convergence = level_convergence ? *level_convergence : default_convergence;
    // A failed start leaves -1, so later updates return 0 without trying again.
    if (state_ == 0) state_ = api_.initialize() == nv_ok ? 1 : -1;
    if (state_ != 1) return 0;
    if (!handle_) {
        if (api_level != 1 && api_level != 2) return 0;
        stereo_handle h = nullptr;
        if (api_.stereo_create_handle(device, &h) != nv_ok) h = nullptr;
        if (!h) return 0;
        handle_ = h;
        // activated_ outlives release: a recreated handle is activated unless the last successful
        // query answered 0.
        if (activated_) api_.stereo_activate(handle_);
    }
    uint8_t answer = 0;
    if (api_.stereo_is_activated(handle_, &answer) == nv_ok) activated_ = answer;
    // The convergence follows the level even when the query failed.
    api_.stereo_set_convergence(handle_, convergence);
    return answer;
}

void stereo_convergence::release() {
    if (!handle_) return;
    api_.stereo_destroy_handle(handle_);
    handle_ = nullptr;
    // Back to 0, so the next update initialises again before making a handle.
    state_ = 0;
}
