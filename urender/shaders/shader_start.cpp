/*
 * Adapts the device's start callbacks to the shader singletons, each step fetching its manager or
 * device at the moment it is called.
 */
#include "urender/shaders/shader_start.h"

#include "core/threading/lock_guard.h"
#include "urender/device/dx11_backend.h"
#include "urender/front/crender.h"
#include "urender/settings/render_names.h"
#include "urender/shaders/cbuffer_manager.h"
#include "urender/shaders/shader_key.h"
#include "urender/shaders/shader_manager.h"

namespace {

class shader_device_start final : public device_start_services {
  public:
    void constants() override {
        dx11_backend& d = render_device();
        // Held while the constant buffers start on the device context and the sampler set is
        // handed to the device.
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        cbuffer_manager& cb = cbuffer_manager::instance();
        cb.start(d.gpu_device(), d.gpu_context(), 16);
        d.sampler_set = cb.samplers();
    }
    // Called for its side effect: first use builds the manager and loads the package. Before "::"
    // the name means the class, not this method.
    void shader_manager() override { shader_manager::instance(); }
    void substitutions() override { shader_manager::instance().substitutions().load(); }
    void main_effects() override { render_device().load_main_effects(); }
    void release_effects() override { render_device().release_main_effects(); }
    void video() override {}
    void frame_constants() override {
        // Without a front end there is nothing to write.
        if (crender* front = render_front_end()) front->write_frame_constants();
    }
};

} // namespace

device_start_services& shaders_device_start() {
    static shader_device_start start;
    return start;
}

// The device gets a pointer to a static object, which stays valid until exit.
void shaders_install_device_start() {
    render_device().set_start_services(&shaders_device_start());
}
