#include "platform/gpu_vendor/nvapi.h"

namespace plat::gpu_vendor {

namespace {

// No vendor driver library on this platform: nothing initialises, so nothing else is reached.
class absent_nvapi final : public nvapi {
  public:
    nv_status initialize() override { return nv_library_not_found; }
    nv_status stereo_create_handle(void*, stereo_handle* out) override {
        if (out) *out = nullptr;
        return nv_library_not_found;
    }
    nv_status stereo_activate(stereo_handle) override { return nv_library_not_found; }
    nv_status stereo_is_activated(stereo_handle, uint8_t*) override { return nv_library_not_found; }
    nv_status stereo_set_convergence(stereo_handle, float) override { return nv_library_not_found; }
    nv_status stereo_destroy_handle(stereo_handle) override { return nv_library_not_found; }
};

} // namespace

nvapi& system_nvapi() {
    static absent_nvapi api;
    return api;
}

} // namespace plat::gpu_vendor
