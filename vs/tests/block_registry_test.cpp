/*
 * Checks how a registry of block factories orders, finds, refuses and frees its entries. The first
 * test uses factories that make nothing and looks at ids alone; the second registers real classes
 * by name and follows the id from the name into the factory, the block and its clone. A registry
 * takes over the factories it accepts and frees them in destroy_all, so the tests delete just what
 * was refused or made.
 */
#include "core/crc/crc32.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct null_factory : block_factory {
    vs_block* create() override { return nullptr; }
    vs_block* clone(const vs_block*) override { return nullptr; }
};

TEST(block_registry, keepsIdsSortedUnsignedAndTheFirstFactoryOfAnId) {
    block_registry r;
    const int32_t ids[] = {int32_t(0xFF847FC3u), 0x00474826, 0x75936886, int32_t(0x80000000u), 5};
    std::vector<block_factory*> made;
    for (int32_t id : ids) {
        made.push_back(new null_factory);
        const block_registry::insert_result got = r.insert(id, made.back());
        ASSERT_TRUE(got.inserted);
        EXPECT_EQ(got.at->class_id, id);
    }
    auto* late = new null_factory;
    const block_registry::insert_result again = r.insert(0x75936886, late);
    // A refused insert still returns the entry that holds the id, here the third factory made. The
    // newcomer stays with the caller, hence the delete, while register_class frees it itself.
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(again.at->factory, made[2]);
    delete late;
    std::vector<uint32_t> order;
    for (const block_registry::entry& e : r.entries())
        order.push_back(uint32_t(e.class_id));
    // Compared as signed numbers, 0x80000000 and 0xFF847FC3 would come before 5.
    EXPECT_EQ(order, (std::vector<uint32_t>{5, 0x00474826, 0x75936886, 0x80000000u, 0xFF847FC3u}));
    EXPECT_EQ(r.find(int32_t(0xFF847FC3u)), made[0]);
    // As unsigned, -1 lies beyond the largest id, and 6 falls between 5 and 0x00474826, so both a
    // search off the end and one into a gap must give null.
    EXPECT_EQ(r.find(-1), nullptr);
    EXPECT_EQ(r.find(6), nullptr);
    r.destroy_all();
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.find(5), nullptr);
}

TEST(block_registry, registeredNamesGiveClassIdsNamesAndBlocks) {
    block_registry r;
    auto* f = new block_factory_of<vs_test::counting_action>;
    ASSERT_TRUE(r.register_class("test/registry action", "actions/test[T]", f));
    const int32_t id = int32_t(make_clsid("test/registry action"));
    EXPECT_EQ(f->class_id, id);
    EXPECT_STREQ(f->editor_path.c_str(), "actions/test[T]");
    // A second name of the same id keeps the first factory; the newcomer is freed.
    EXPECT_FALSE(r.register_class("test/registry action", nullptr, new block_factory_of<vs_test::fan_block>));
    EXPECT_EQ(r.find(id), f);
    // The block gets its id from the factory, which register_class filled in from the name.
    vs_block* b = r.find(id)->create();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->class_id(), id);
    EXPECT_STREQ(b->class_name().c_str(), "test/registry action");
    // A clone keeps its source's id, whichever factory makes it.
    static_cast<vs_test::counting_action*>(b)->set_class_id(1234);
    vs_block* copy = f->clone(b);
    EXPECT_EQ(copy->class_id(), 1234);
    delete copy;
    delete b;
    // Hidden entries have no editor path.
    ASSERT_TRUE(r.register_class("test/registry hidden", nullptr, new block_factory_of<vs_test::fan_block>));
    EXPECT_TRUE(r.find(int32_t(make_clsid("test/registry hidden")))->editor_path.is_null());
    EXPECT_TRUE(block_class_name(0).is_null());
    EXPECT_TRUE(block_class_name(-1).is_null());
    r.destroy_all();
    EXPECT_EQ(r.size(), 0u);
}

} // namespace
