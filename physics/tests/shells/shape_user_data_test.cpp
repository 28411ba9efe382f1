// The shapes' own user data: the pool's blocks and order, and what binding does to a shape.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "physics/shells/shape_user_data.h"
#include "physics/tests/shells/shell_fixture.h"

namespace {

using namespace shell_test;

// The set shows that no cell is handed out twice while it is held. The next take after all 512 are
// out has to open a second block, and a returned cell is the next one taken, so no third block
// appears.
TEST(shape_user_data, blocks_of_512_and_last_given_first_taken) {
    shape_user_data_pool pool;
    std::vector<shape_user_data*> out;
    std::set<shape_user_data*> distinct;
    for (uint32_t i = 0; i < shape_user_data_pool::cells_per_block; ++i) {
        out.push_back(pool.take());
        distinct.insert(out.back());
    }
    EXPECT_EQ(pool.block_count(), 1u);
    EXPECT_EQ(distinct.size(), size_t(shape_user_data_pool::cells_per_block));
    out.push_back(pool.take());
    EXPECT_EQ(pool.block_count(), 2u) << "the 513th opens a second block";
    // The pointer is copied first because give_back() takes its argument by reference and sets it
    // to null.
    shape_user_data* last = out[100];
    pool.give_back(out[100]);
    EXPECT_EQ(out[100], nullptr);
    out[100] = pool.take();
    EXPECT_EQ(out[100], last);
    EXPECT_EQ(pool.block_count(), 2u);
    // Every cell goes back before the pool ends. Giving back a null pointer is allowed and does
    // nothing.
    for (shape_user_data*& p : out)
        pool.give_back(p);
    shape_user_data* none = nullptr;
    pool.give_back(none);
}

TEST(shape_user_data, a_cell_goes_back_only_to_its_own_pool) {
    shape_user_data_pool a, b;
    shape_user_data* from_a = a.take();
    shape_user_data* from_b = b.take();
    // These copies keep the addresses for the later comparisons, since give_back() nulls the
    // variables it is given.
    shape_user_data* a_cell = from_a;
    shape_user_data* b_cell = from_b;
    a.give_back(from_a); // this thread's cache now serves a
    b.give_back(from_b); // and b's cell goes back through b's lock
    for (int i = 0; i < 3; ++i) {
        shape_user_data* x = b.take();
        EXPECT_NE(x, a_cell) << "never a cell of another pool";
        // Only b's cell has been returned to b at this point, so the first take must yield exactly
        // that one. The later rounds repeat the check that a's cell never slips in through the
        // thread's cache.
        if (i == 0) {
            EXPECT_EQ(x, b_cell);
        }
        b.give_back(x);
    }
    // The cell waited for its own pool all along: b's takes and returns in between neither used it
    // up nor lost it.
    shape_user_data* again = a.take();
    EXPECT_EQ(again, a_cell);
    a.give_back(again);
    {
        // A pool that goes leaves nothing behind for the next one, wherever it lands.
        shape_user_data_pool gone;
        // The cell is returned and then the pool is destroyed at the end of the scope, while this
        // thread may still remember it. The next pool can land at the same address, so a cache
        // that went by address alone could hand out a dead cell. A block count of 1 shows that the
        // next pool opened a block of its own.
        shape_user_data* g = gone.take();
        gone.give_back(g);
    }
    shape_user_data_pool next;
    shape_user_data* n = next.take();
    EXPECT_EQ(next.block_count(), 1u);
    next.give_back(n);
}

// Three threads hold at most 3 x 8 = 24 cells at once, far fewer than the 512 of a block, so a
// second block would mean that cells were lost or not reused. The count is read only after all
// threads have joined.
TEST(shape_user_data_mt, threads_share_the_pool) {
    shape_user_data_pool pool;
    auto work = [&] {
        for (int round = 0; round < 200; ++round) {
            shape_user_data* held[8];
            for (shape_user_data*& p : held)
                p = pool.take();
            for (shape_user_data*& p : held)
                pool.give_back(p);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(pool.block_count(), 1u);
}

class shape_user_data_shapes : public shell_fixture {};

TEST_F(shape_user_data_shapes, binding_keeps_the_bone_and_sets_the_group) {
    const px::vec3 v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const uint16_t idx[3] = {0, 1, 2};
    // The first call, without a buffer, returns the size needed, and the second one fills the
    // buffer.
    std::vector<uint8_t> cooked(px::cook_triangle_mesh(v, 3, idx, 1, nullptr, 0));
    px::cook_triangle_mesh(v, 3, idx, 1, cooked.data(), cooked.size());
    px::triangle_mesh* mesh = sdk->create_triangle_mesh(cooked.data(), cooked.size());
    ASSERT_NE(mesh, nullptr);
    struct row {
        px::geometry g;
        uint32_t group;
    };
    const row rows[] = {
        {px::geometry::make_box({0.5f, 0.5f, 0.5f}), 1u},
        {px::geometry::make_sphere(0.5f), 1u},
        {px::geometry::make_triangle_mesh(mesh), 0u},
    };
    shape_user_data_pool pool;
    for (const row& r : rows) {
        px::shape* s = sdk->create_shape(r.g, &mat, 1, true, 3);
        px::filter_data d;
        d.word0 = 0x3E7u; // subgroup bits and a group of 7
        s->set_simulation_filter(d);
        // The bone comes from the low 16 bits: 0x10005 gives 5 and the bit above is dropped. It
        // has to be there before bind(), which reads it and then puts the record's own address in
        // its place.
        s->user_data = reinterpret_cast<void*>(uintptr_t(0x10005));
        shape_user_data* u = pool.take();
        u->bind(*s);
        EXPECT_EQ(u->bone(), 5u);
        EXPECT_EQ(u->shape(), s);
        EXPECT_EQ(s->user_data, u);
        // 0x3E7 is 0x3E0 plus group 7. Binding keeps the upper bits and replaces only the group,
        // with 0 for a triangle mesh and 1 for the box and the sphere, and the query filter
        // receives the same word.
        EXPECT_EQ(s->simulation_filter().word0, 0x3E0u | r.group);
        EXPECT_EQ(s->simulation_filter().word2, 0xFFFFFFFFu);
        EXPECT_EQ(s->query_filter().word0, s->simulation_filter().word0);
        pool.give_back(u);
        s->release();
    }
    mesh->release();
}

} // namespace
