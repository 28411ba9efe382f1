/*
 * Drives the lightfx worker through start and stop against a fake loader and library that record
 * calls in place of real hardware. The worker calls the fakes from its own thread, so tests that
 * pass one poll its atomic counters before asserting. Each fake lives on the test's stack, so stop
 * has to come before the test ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/gpu_vendor/lightfx.h"
#include "testing/log_recorder.h"
#include "urender/lighting/lightfx.h"

namespace {

using plat::gpu_vendor::lightfx_library;
using plat::gpu_vendor::lightfx_loader;

struct fake_library final : lightfx_library {
    // Plain ints, unlike the counters: set them before start, while no worker can be reading them.
    int32_t init_result = 0, reset_result = 0;
    std::atomic<uint32_t> lights{0}, last_mask{0}, last_colour{0}, releases{0};
    int32_t initialize() override { return init_result; }
    int32_t reset() override { return reset_result; }
    void light(uint32_t mask, uint32_t c) override {
        // Mask and colour are stored before the count rises, so a test that sees lights above 0
        // reads values from a real call.
        last_mask = mask;
        last_colour = c;
        ++lights;
    }
    void update() override {}
    void release() override { ++releases; }
};

struct fake_loader final : lightfx_loader {
    fake_library lib;
    std::atomic<uint32_t> loads{0}, unloads{0};
    lightfx_library* load(const char* name) override {
        ++loads;
        // Any other name gets null, so a test that sees a light call has also checked the name
        // requested.
        return std::string(name) == "LightFX.dll" ? &lib : nullptr;
    }
    void unload(lightfx_library*) override { ++unloads; }
};

// Polls with a cap: the worker runs on its own thread.
template <class F> bool eventually(F done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

TEST(lightfx, withoutTheLibraryStartAndStopReturnAndNothingIsLogged) {
    test_support::log_recorder log;
    lightfx::start();
    lightfx::stop();
    EXPECT_EQ(lightfx::running.load(), 0u);
    EXPECT_FALSE(log.contains("LightFX"));
}

TEST(lightfx, aFailedResetUnloadsWithoutRelease) {
    fake_loader l;
    l.lib.reset_result = 1;
    lightfx::start(&l);
    // Waiting for the unload before calling stop shows that the failed reset caused it, not stop.
    ASSERT_TRUE(eventually([&] { return l.unloads.load() == 1; }));
    lightfx::stop();
    EXPECT_EQ(l.lib.releases.load(), 0u);
    EXPECT_EQ(l.lib.lights.load(), 0u);
}

TEST(lightfx, theColourWordReachesAllLocationsUnchangedUntilStopReleases) {
    test_support::log_recorder log;
    fake_loader l;
    lightfx::colour = 0xFF0000FFu;
    lightfx::start(&l);
    ASSERT_TRUE(eventually([&] { return l.lib.lights.load() > 0; }));
    EXPECT_EQ(lightfx::running.load(), 1u);
    EXPECT_EQ(l.lib.last_colour.load(), 0xFF0000FFu);
    EXPECT_EQ(l.lib.last_mask.load(), 0x7FFFFFFu);
    lightfx::stop();
    EXPECT_EQ(lightfx::running.load(), 0u);
    // Read without polling: stop must have finished the release and unload by the time it returns.
    EXPECT_EQ(l.lib.releases.load(), 1u);
    EXPECT_EQ(l.unloads.load(), 1u);
    EXPECT_TRUE(log.has_line("* LightFX initialized"));
    lightfx::colour = 0;
}
