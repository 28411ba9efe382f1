// The lighting-peripheral vendor library, shaped after its five calls: initialise, reset, set the
// lights of a location mask to a colour, push the update, release. A library is opened by name;
// on this platform none exists, and a bare name would only search the library path for whatever
// a stranger left there, so the system layer answers absent and loads nothing.
#pragma once

#include <cstdint>

namespace plat::gpu_vendor {

class lightfx_library {
  public:
    virtual ~lightfx_library() = default;
    virtual int32_t initialize() = 0; // 0 on success
    virtual int32_t reset() = 0;      // 0 on success
    virtual void light(uint32_t location_mask, uint32_t colour) = 0;
    virtual void update() = 0;
    virtual void release() = 0;
};

class lightfx_loader {
  public:
    virtual ~lightfx_loader() = default;
    // The library of that name with all five entry points, or null (absent, or one is missing).
    virtual lightfx_library* load(const char* name) = 0;
    virtual void unload(lightfx_library* library) = 0;
};

// The process's loader (never null): on this platform it finds no library.
lightfx_loader& system_lightfx();

} // namespace plat::gpu_vendor
