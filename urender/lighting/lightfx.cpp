#include "urender/lighting/lightfx.h"

#include "core/log/log.h"
#include "core/threading/thread.h"
#include "platform/gpu_vendor/lightfx.h"
#include "platform/os/os_threads.h"

namespace lightfx {

std::atomic<uint32_t> colour{0};
std::atomic<uint32_t> running{0};
std::atomic<uint32_t> stop_request{0};

namespace {
// Workers started and not yet ended: a stop waits for them too, so that none is still starting
// while the process that asked for it goes on to exit.
std::atomic<uint32_t> workers{0};

void worker(void* arg) {
    thread_main(arg);
    workers.fetch_sub(1, std::memory_order_acq_rel);
}
} // namespace

void start(plat::gpu_vendor::lightfx_loader* loader) {
    stop_request.store(0, std::memory_order_relaxed);
    workers.fetch_add(1, std::memory_order_acq_rel);
    thread_spawn(&worker, "LFX", 0, loader ? loader : &plat::gpu_vendor::system_lightfx());
}

void stop() {
    stop_request.store(1, std::memory_order_release);
    while (running.load(std::memory_order_acquire) || workers.load(std::memory_order_acquire))
        plat::thread_yield(1);
}

void thread_main(void* arg) {
    auto& loader = *static_cast<plat::gpu_vendor::lightfx_loader*>(arg);
    plat::gpu_vendor::lightfx_library* lib = loader.load("LightFX.dll");
    if (!lib) return;
    if (lib->initialize() != 0 || lib->reset() != 0) {
        loader.unload(lib);
        return;
    }
    running.store(1, std::memory_order_release);
    log_printf("* LightFX initialized");
    while (!stop_request.load(std::memory_order_acquire)) {
        lib->light(all_locations, colour.load(std::memory_order_relaxed));
        lib->update();
        plat::thread_yield(19);
    }
    lib->release();
    loader.unload(lib);
    running.store(0, std::memory_order_release);
}

} // namespace lightfx
