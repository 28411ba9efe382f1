/*
 * Checks the engine's PhysX callbacks: reports are split by code between the log and a debug hook,
 * blocks come from the global heap in multiples of 16 bytes, and a Bullet world runs on an
 * allocator routed in for the test. The hook and the routing outlast a single call, so resetting
 * both to null is a closing step. The world test depends on its order: route, create, step,
 * release, unroute, then count the live blocks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/global_heap.h"
#include "physics/world/physics_world.h"
#include "physics/world/px_callbacks.h"
#include "testing/log_recorder.h"
#include "testing/debug_msg_hook.h"

namespace {

// The hook is a plain function pointer with no context argument, so hook and test share this one
// list.
std::vector<std::string>& debug_lines() {
    static std::vector<std::string> lines;
    return lines;
}
void keep_debug_line(const char* text) {
    debug_lines().push_back(text);
}

// Codes 1, 2 and 128 belong to the log, each with its own prefix; 4 and 32 go to the debug hook
// instead. Warnings carrying the text "Static actor moved" are dropped, yet the same text under
// code 1 is still logged.
TEST(px_callbacks, messagesGoToTheLogByCodeAndStaticMovesAreQuietAsWarnings) {
    struct row {
        uint32_t code;
        const char* message;
        const char* logged; // null: no log line
    };
    const row rows[] = {
        {1, "hello", "PhysX info: hello"},
        {1, "Static actor moved", "PhysX info: Static actor moved"},
        {2, "odd pair", "!P: PhysX GENERAL warning: odd pair"},
        {2, "Static actor moved by x", nullptr},
        {128, "slow mesh", "!P: PhysX PERF warning: slow mesh"},
        {128, "Static actor moved", nullptr},
        {4, "bad value", nullptr},
        {32, "internal", nullptr},
    };
    physx_error_callback cb;
    debug_msg_set_hook(&keep_debug_line);
    for (const row& r : rows) {
        test_support::log_recorder log;
        // The list outlives a row, so without this the size check below would count earlier
        // errors.
        debug_lines().clear();
        cb.report_error(r.code, r.message, "f.cpp", 7);
        if (r.logged) {
            // The log splits a message at its line feed: the place follows on its own line.
            const std::vector<std::string> want = {r.logged, " f.cpp,7 "};
            EXPECT_EQ(log.lines(), want) << r.code << " " << r.message;
        } else {
            EXPECT_TRUE(log.lines().empty()) << r.code << " " << r.message;
        }
        const bool error = r.code != 1 && r.code != 2 && r.code != 128;
        ASSERT_EQ(debug_lines().size(), error ? 1u : 0u) << r.code;
        if (error) {
            EXPECT_EQ(debug_lines()[0], std::string("!PhysX error: ") + r.message + "\n f.cpp,7 ");
        }
    }
    debug_msg_set_hook(nullptr);
}

TEST(px_callbacks, blocksAreRoundedToSixteenAndComeFromTheGlobalHeap) {
    physx_allocator_callback cb;
    // A request for zero bytes yields null, not a minimal block.
    EXPECT_EQ(cb.allocate(0, "t", "f", 1), nullptr);
    for (size_t size : {size_t(1), size_t(16), size_t(17), size_t(1000)}) {
        void* p = cb.allocate(size, "t", "f", 1);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        // Rounding up to 16: 1 and 16 need 16 bytes, 17 needs 32, 1000 needs 1008.
        EXPECT_GE(global_heap::instance()->usable_size(p), (size + 15) & ~size_t(15)) << size;
        EXPECT_TRUE(global_heap::instance()->owns(p)) << size;
        cb.deallocate(p);
    }
    cb.deallocate(nullptr);
}

// Counts what passes through to the engine's callback.
struct counting_allocator final : physx_allocator_callback {
    void* allocate(size_t size, const char* type, const char* file, int line) override {
        ++allocations;
        live.fetch_add(1);
        return physx_allocator_callback::allocate(size, type, file, line);
    }
    void deallocate(void* p) override {
        // Freeing null returns no block; counting it would push the balance below zero.
        if (p) live.fetch_sub(1);
        physx_allocator_callback::deallocate(p);
    }
    std::atomic<int> allocations{0};
    std::atomic<int> live{0};
};

TEST(px_callbacks, aBulletWorldOfAHundredBodiesStepsOnTheEnginesMemory) {
    counting_allocator bullet_memory;
    physx_allocator_callback sdk_memory;
    physx_error_callback errors;
    // Routed before anything is created, so that blocks are taken from and returned to the same
    // counter.
    px::route_bullet_allocations(&bullet_memory);
    {
        px::foundation* f = px::create_foundation(px::sdk_version, sdk_memory, errors);
        ASSERT_NE(f, nullptr);
        px::physics* sdk = px::create_physics(px::sdk_version, *f, px::tolerances_scale{}, false, nullptr);
        px::material* m = sdk->create_material(0.5f, 0.5f, 0.1f);
        px::scene_desc d(sdk->tolerances());
        d.gravity = {0, -9.81f, 0};
        px::scene* s = sdk->create_scene(d);
        // Taken after the scene exists, which separates the world's own allocations from those of
        // the bodies.
        const int before = bullet_memory.allocations.load();
        EXPECT_GT(before, 0) << "the world itself";
        for (int i = 0; i < 100; ++i) {
            // Ten columns 1.5 apart and ten rows 1 apart: body 57 sits at x = 10.5, y = 6. With
            // radius 0.5, neighbours in a column touch and so form pairs.
            px::rigid_dynamic* b =
                sdk->create_rigid_dynamic({{}, {float(i % 10) * 1.5f, 1.0f + float(i / 10), 0}});
            b->attach_shape(*sdk->create_shape(px::geometry::make_sphere(0.5f), &m, 1, true, 3));
            b->set_mass(1.0f);
            s->add_actor(*b);
        }
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(s->simulate(1.0f / 60.0f));
            ASSERT_TRUE(s->fetch_results(true));
        }
        EXPECT_GT(bullet_memory.allocations.load(), before + 100) << "bodies and their pairs";
        sdk->release();
        f->release();
    }
    px::route_bullet_allocations(nullptr);
    EXPECT_EQ(bullet_memory.live.load(), 0) << "every block went back where it came from";
}

TEST(px_callbacks, theDebuggerSettingStartsOffAndConnectingDoesNothing) {
    EXPECT_EQ(cnx_world::connect_to_debugger_setting(), 0);
}

} // namespace
