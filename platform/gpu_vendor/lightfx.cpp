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
    static absent_lightfx loader;
    return loader;
}

} // namespace plat::gpu_vendor
