// The render pool, the release of render resources and the occlusion query pool.
#include "core/memory/global_heap.h"
#include "core/refs/render_resource.h"
#include "urender/device/render_pool.h"
#include "urender/front/crender.h"
#include "urender/models/mesh_server.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace render_fake;

namespace {

// Calling render_pool_init again returns the same pool and must not register it twice, which is
// why the table is searched to its end and exactly one entry is expected.
TEST(render_pool, registersAsURenderInTheHeapTable) {
    ASSERT_NE(render_pool_init(), nullptr);
    EXPECT_EQ(render_pool_init(), render_pool_init());
    global_heap* heap = global_heap::instance();
    int found = 0;
    heap_pool info{};
    for (uint32_t i = 0; i < heap->pool_count(); ++i)
        if (heap->pool_info(i, &info) && info.name && strcmp(info.name, "uRender") == 0) {
            ++found;
            EXPECT_EQ(info.bytes, 0x80000u);
            EXPECT_EQ(info.pool, render_pool_init());
        }
    EXPECT_EQ(found, 1);
}

// The pool is shared by the whole process, so each block taken here is freed again; a leak would
// shrink the room the later tests count on.
TEST(render_pool, allocationsAlignByTheirSizeAndZeroBytesGiveNull) {
    EXPECT_EQ(render_pool_alloc(0), nullptr);
    render_pool_free(nullptr);
    void* a = render_pool_alloc(64);
    void* b = render_pool_alloc(24);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The 16-byte alignment is checked for the 64-byte block alone; the 24-byte one only has to
    // come from the pool.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_TRUE(render_pool_owns(a));
    EXPECT_TRUE(render_pool_owns(b));
    render_pool_free(a);
    render_pool_free(b);
}

TEST(render_pool, aFullPoolFallsBackToTheGlobalHeapAndFreesGoWhereTheyCameFrom) {
    std::vector<void*> blocks;
    void* fallback = nullptr;
    // The pool's 0x80000 bytes hold at most 32 blocks of 16384, so 200 tries are more than enough
    // to overflow it, and the loop stops at the first block from elsewhere.
    for (int i = 0; i < 200 && !fallback; ++i) {
        void* p = render_pool_alloc(16384);
        ASSERT_NE(p, nullptr);
        if (render_pool_owns(p))
            blocks.push_back(p);
        else
            fallback = p;
    }
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(global_heap::instance()->owns(fallback));
    // Counted just before the free, so a drop of exactly one shows that the block went back to the
    // global heap and not to the pool.
    const uint64_t before = global_heap::instance()->allocation_count();
    render_pool_free(fallback);
    EXPECT_EQ(global_heap::instance()->allocation_count(), before - 1);
    for (void* p : blocks)
        render_pool_free(p);
    // The pool has room again.
    void* again = render_pool_alloc(16384);
    EXPECT_TRUE(render_pool_owns(again));
    render_pool_free(again);
}

TEST(render_vector, growsOnThePoolByHalf) {
    render_vector<uint32_t> v;
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_NE(v.push_back(i), nullptr);
    EXPECT_TRUE(render_pool_owns(v.data()));
    EXPECT_EQ(v.size(), 100u);
    const uint32_t cap = v.capacity();
    while (v.size() < cap)
        v.push_back(0);
    v.push_back(1);
    // The push into a full vector is the one that grows it, to one and a half times the old
    // capacity.
    EXPECT_EQ(v.capacity(), cap + cap / 2);
    v.erase(0);
    EXPECT_EQ(v[0], 1u);
    // 0x10000 is one more than 16 bits can count, and reserve refuses it instead of allocating.
    EXPECT_FALSE(v.reserve(0x10000));
}

// Routes dying resources to a mesh_server: the last release calls the destroyer, which queues the
// resource on the server, and destroy_pending deletes it later. The destroyer is one global hook
// with no link to the fixture, so it finds the server through the static current.
struct release_fixture_mt : ::testing::Test {
    mesh_server server;
    struct to_server_t final : render_resource_destroyer {
        void destroy_resource(render_resource* r) override { current->release_resource(r); }
    } to_server;
    static mesh_server* current;
    void SetUp() override {
        current = &server;
        render_resource_set_destroyer(&to_server);
    }
    // Unhooks the destroyer before the fixture's members go, so that no later release reaches a
    // dead object.
    void TearDown() override { render_resource_set_destroyer(nullptr); }
};
mesh_server* release_fixture_mt::current = nullptr;

TEST_F(release_fixture_mt, twoHoldersReleasingOneResourceClaimItOnce) {
    // A race may not show in a single try, hence the rounds, each with a fresh resource.
    for (int round = 0; round < 200; ++round) {
        int deleted = 0;
        auto* r = new fake_texture(&deleted);
        // A new resource starts with no references, so these two calls stand for the two holders.
        r->add_ref();
        r->add_ref();
        std::atomic<int> go{0};
        std::atomic<int> claims{0};
        auto holder = [&] {
            // Each thread reports in and spins until both have, so that the two releases fall as
            // close together as possible.
            go.fetch_add(1);
            while (go.load() < 2) {
            }
            // release returns true only to the caller that claimed the destruction; two claims
            // would queue the resource twice and delete it twice.
            if (r->release()) claims.fetch_add(1);
        };
        std::thread a(holder), b(holder);
        a.join();
        b.join();
        EXPECT_EQ(claims.load(), 1);
        ASSERT_EQ(server.pending_count(), 1u);
        EXPECT_EQ(deleted, 0); // waits for the frame start
        EXPECT_EQ(server.destroy_pending(), 1u);
        EXPECT_EQ(deleted, 1);
    }
}

TEST_F(release_fixture_mt, aResourceReferencedAgainBeforeTheClaimLives) {
    int deleted = 0;
    auto* r = new fake_texture(&deleted);
    r->add_ref();
    // Performs the two halves of a release by hand, the drop to zero and then the claim, to put an
    // add_ref between them. try_destroy has to look at the count again, and it leaves a resource
    // with a reference alone.
    ASSERT_TRUE(r->header().release_reached_zero()); // the last holder let go...
    ASSERT_TRUE(r->add_ref());                       // ...and another took it before the claim
    EXPECT_FALSE(r->try_destroy());
    EXPECT_EQ(server.pending_count(), 0u);
    EXPECT_EQ(r->ref_count(), 1);
    r->release();
    EXPECT_EQ(server.destroy_pending(), 1u);
    EXPECT_EQ(deleted, 1);
}

// A resource whose destruction releases another: the second waits for the next frame start instead of
// joining the list being destroyed.
struct owning_texture : fake_texture {
    // Takes over a reference the caller already added; it adds none of its own.
    owning_texture(int* d, render_resource* held) : fake_texture(d), held(held) {}
    // Runs while destroy_pending is going through its list, so this release queues a resource in
    // the middle of that walk.
    ~owning_texture() override { held->release(); }
    render_resource* held;
};

TEST_F(release_fixture_mt, aDestructorThatReleasesAnotherResourceLeavesItForTheNextFrame) {
    int deleted = 0;
    auto* inner = new fake_texture(&deleted);
    inner->add_ref();
    auto* outer = new owning_texture(&deleted, inner);
    outer->add_ref();
    outer->release();
    // Returns 1, not 2: the inner texture was queued during the call and is left pending for the
    // next one.
    EXPECT_EQ(server.destroy_pending(), 1u);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(server.pending_count(), 1u);
    EXPECT_EQ(server.destroy_pending(), 1u);
    EXPECT_EQ(deleted, 2);
}

TEST_F(release_fixture_mt, releasingARangeClearsTheClaimedPointers) {
    int deleted = 0;
    auto* kept = new fake_texture(&deleted);
    auto* gone = new fake_texture(&deleted);
    kept->add_ref();
    kept->add_ref();
    gone->add_ref();
    render_resource* slots[3] = {kept, nullptr, gone};
    resource_ptr_range::release(slots, slots + 3);
    // A slot is cleared only if its release claimed the resource. kept went from 2 references to
    // 1, so its pointer stays although the range's reference is gone; the null slot is skipped.
    EXPECT_EQ(slots[0], kept);
    EXPECT_EQ(slots[2], nullptr);
    EXPECT_EQ(kept->ref_count(), 1);
    EXPECT_EQ(server.destroy_pending(), 1u);
    kept->release();
    server.destroy_pending();
    EXPECT_EQ(deleted, 2);
}

TEST(render_front_end, frameStartDestroysWhatWasReleased) {
    crender* f = render_front_end();
    struct to_front_end_t final : render_resource_destroyer {
        void destroy_resource(render_resource* r) override { render_front_end()->release_resource(r); }
    } to_front_end;
    // The hook points at a local object, so it has to be cleared before the test returns.
    render_resource_set_destroyer(&to_front_end);
    int deleted = 0;
    { ref_ptr<fake_texture> r(new fake_texture(&deleted)); }
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(f->frame_pool().deferred_count(), 1u);
    f->render(0); // no window: only the frame start runs
    EXPECT_EQ(deleted, 1);
    render_resource_set_destroyer(nullptr);
}

// ---- queries ---------------------------------------------------------------------------------

struct query_fixture : ::testing::Test {
    fake_backend device;
    // Declared after device, so it is destroyed first and the scope never outlives the device it
    // points to.
    device_scope scope{&device};
    void SetUp() override { device.query_pool.setup_pool(); }
};

TEST_F(query_fixture, takesGiveTheQueriesInTheOrderTheyWereMade) {
    query_object& pool = device.query_pool;
    EXPECT_EQ(pool.initial_count(), 1536u);
    // Serials start at 1 with the first take, which leaves 0 for a handle that never got a query.
    EXPECT_EQ(pool.serial_counter(), 0u);
    query_handle a, b;
    pool.take(a);
    pool.take(b);
    EXPECT_EQ(static_cast<counted_object*>(a.query)->id, 1u);
    EXPECT_EQ(static_cast<counted_object*>(b.query)->id, 2u);
    EXPECT_EQ(a.serial, 1u);
    EXPECT_EQ(b.serial, 2u);
    pool.give_back(a);
    EXPECT_EQ(a.query, nullptr);
    // Two taken and one given back: 1536 - 2 + 1.
    EXPECT_EQ(pool.free_count(), 1535u);
}

TEST_F(query_fixture, theTakeAfterTheLastQueryChangesNothing) {
    query_object& pool = device.query_pool;
    std::vector<query_handle> handles(1536);
    for (query_handle& h : handles)
        pool.take(h);
    EXPECT_EQ(pool.free_count(), 0u);
    query_handle extra;
    pool.take(extra);
    EXPECT_EQ(extra.query, nullptr);
    EXPECT_EQ(extra.serial, 0u);
    EXPECT_EQ(pool.serial_counter(), 1536u);
    // A handle that still holds one keeps it when the list is empty.
    query_handle& last = handles.back();
    gpu_query* held = last.query;
    pool.take(last);
    EXPECT_EQ(last.query, held);
    // The serial shows that the handle was left alone: giving its query back and taking the same
    // one again would have made it 1537.
    EXPECT_EQ(last.serial, 1536u);
}

TEST_F(query_fixture, readingGivesTheQueryBackEvenWithoutAResult) {
    query_object& pool = device.query_pool;
    query_handle empty;
    // 0xFFFF stands for no result, both for a handle without a query and for a query whose result
    // has not arrived. The query goes back in either case, so a take allows one read.
    EXPECT_EQ(pool.read_and_give_back(empty), 0xFFFFu);
    pool.give_back(empty);
    EXPECT_EQ(pool.free_count(), 1536u);

    query_handle h;
    pool.take(h);
    device.query_pool.next_result = 42;
    EXPECT_EQ(pool.read_and_give_back(h), 42u);
    EXPECT_EQ(h.query, nullptr);
    pool.take(h);
    device.query_pool.result_arrives = false;
    EXPECT_EQ(pool.read_and_give_back(h), 0xFFFFu);
    EXPECT_EQ(pool.free_count(), 1536u);
}

TEST_F(query_fixture, aHandleGivesItsQueryBackWhenItGoes) {
    gpu_query* q = nullptr;
    {
        query_handle h;
        device.query_pool.take(h);
        // A raw pointer adds no reference, so it does not disturb the count checked after the
        // handle is gone.
        q = h.query;
        EXPECT_EQ(device.query_pool.free_count(), 1535u);
    }
    EXPECT_EQ(device.query_pool.free_count(), 1536u);
    EXPECT_EQ(static_cast<counted_object*>(q)->refs.load(), 1); // the list's reference only
}

TEST(dynamic_vertex_buffer, aWriteTouchesOnlyItsRange) {
    fake_dynamic_buffer d;
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    d.write(data, 1000, 5);
    EXPECT_EQ(d.bytes[999], 0xAB);
    EXPECT_EQ(d.bytes[1000], 1);
    EXPECT_EQ(d.bytes[1004], 5);
    EXPECT_EQ(d.bytes[1005], 0xAB);
    // A range past the end writes nothing.
    d.write(data, 0x100000 - 2, 5);
    // The write would run 3 bytes past the end, and it is dropped whole: even the 2 bytes that
    // would fit stay untouched.
    EXPECT_EQ(d.bytes[0x100000 - 2], 0xAB);
    // An offset equal to the size is already outside the buffer.
    EXPECT_EQ(d.map(0x100000), nullptr);
    uint8_t* p = d.map(16);
    ASSERT_EQ(p, d.bytes.data() + 16);
    d.unmap();
    d.discard();
    EXPECT_EQ(d.discards, 1);
}

} // namespace
