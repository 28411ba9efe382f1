#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "physics/tests/shells/shell_fixture.h"

namespace shell_test {
namespace {

using physics_shell_mt = shell_fixture;

// The world's step hands poses to the elements under the shell's write lock while the game thread
// reads and pushes the same shell.
TEST_F(physics_shell_mt, theShellLockKeepsAWorldStepOnAnotherThreadApartFromTheGame) {
    scene->set_gravity({0, -9.81f, 0});
    for (uint16_t b = 0; b < 4; ++b) {
        // Apart, so that each body falls freely.
        shell_element* e = add_box(b, 1.0f + b);
        e->actor()->set_global_pose({{}, {3.0f * b, float(b), 0}}, false);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    std::thread world([&] {
        while (!stop.load()) {
            scene->lock_write();
            scene->simulate(1.0f / 60.0f);
            scene->fetch_results(true);
            scene->unlock_write();
            // The shell lock comes before any scene lock: the poses are handed over outside it
            // (they stay valid until this thread's next fetch).
            uint32_t n = 0;
            const px::active_transform* t = scene->active_transforms(&n);
            shell->lock().lock_write();
            for (uint32_t i = 0; i < n; ++i)
                if (auto* e = static_cast<shell_element*>(t[i].user_data)) e->on_simulated(t[i].pose, true);
            shell->lock().unlock_write();
            steps.fetch_add(1);
        }
    });
    float last_y = 1e9f;
    // The count is read before the update, so that the last update has seen twenty steps handed
    // over (a busy machine may run them all between an update and the loop's test).
    for (int i = 0, seen = 0; i < 200 || seen < 20; ++i) {
        seen = steps.load();
        // The world hands the owner's own matrix in, as it does every frame.
        matrix& m = owner.xform;
        shell->update(m);
        EXPECT_LE(m.m[3][1], last_y + 1e-3f) << "the owner only falls with its root";
        last_y = m.m[3][1];
        EXPECT_FLOAT_EQ(shell->mass(), 10.0f);
        (void)shell->center();
        // Sideways, so that however many pushes meet one step the fall stays as it is.
        shell->add_force({0.01f, 0, 0}, false, bone_none, nullptr);
        std::this_thread::yield();
    }
    stop.store(true);
    world.join();
    EXPECT_LT(last_y, 0.0f) << "the root body fell";
}

} // namespace
} // namespace shell_test
