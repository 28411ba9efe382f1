// Lighting peripherals: a worker thread "LFX" owns the vendor's library for the whole run, sets
// every location to the peripheral colour about fifty times a second and releases the library
// when asked to stop. Without the library (always, on this platform) the thread ends at once and
// nothing is logged.
#pragma once

#include <atomic>
#include <cstdint>

namespace plat::gpu_vendor {
class lightfx_loader;
}

namespace lightfx {

// Brightness in bits 24-31, red 16-23, green 8-15, blue 0-7; written once a frame by the front end.
extern std::atomic<uint32_t> colour;
// 1 from a successful initialisation until the library is released.
extern std::atomic<uint32_t> running;
extern std::atomic<uint32_t> stop_request;

constexpr uint32_t all_locations = 0x7FFFFFF;

// Starts the worker and returns at once; the loader is the system's unless one is given.
void start(plat::gpu_vendor::lightfx_loader* loader = nullptr);
// Asks the worker to finish and waits, a millisecond at a time, while the library is held or a
// worker has not ended yet.
void stop();
// The worker's body (the argument is the loader).
void thread_main(void* loader);

} // namespace lightfx
