#include "platform/gpu_vendor/lightfx.h"

namespace plat::gpu_vendor {

namespace {

class absent_lightfx final : public lightfx_loader {
  public:
    lightfx_library* load(const char*) override { return nullptr; }
    void unload(lightfx_library*) override {}
};

} // namespace

lightfx_loader& system_lightfx() {
    // Never destroyed: a worker may still ask it while the process exits.
    static absent_lightfx* const loader = new absent_lightfx();
    return *loader;
}

} // namespace plat::gpu_vendor
