// The GPU vendor's driver interface, shaped after NVIDIA's NVAPI stereo functions: every call
// answers a status, 0 for success. On this platform no such driver exists: the system interface
// fails its initialisation with "library not found", and the callers then run without stereo.
#pragma once

#include <cstdint>

namespace plat::gpu_vendor {

using nv_status = int32_t;
constexpr nv_status nv_ok = 0;
constexpr nv_status nv_error = -1;
constexpr nv_status nv_library_not_found = -2;

struct stereo_object;
using stereo_handle = stereo_object*;

class nvapi {
  public:
    virtual ~nvapi() = default;
    virtual nv_status initialize() = 0;
    // device: the graphics device the stereo handle belongs to.
    virtual nv_status stereo_create_handle(void* device, stereo_handle* out) = 0;
    virtual nv_status stereo_activate(stereo_handle h) = 0;
    virtual nv_status stereo_is_activated(stereo_handle h, uint8_t* out) = 0;
    virtual nv_status stereo_set_convergence(stereo_handle h, float convergence) = 0;
    virtual nv_status stereo_destroy_handle(stereo_handle h) = 0;
};

// The process's driver interface (never null).
nvapi& system_nvapi();

} // namespace plat::gpu_vendor
