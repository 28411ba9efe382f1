#include "core/refs/render_resource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class test_resource : public render_resource {
  public:
    explicit test_resource(int* deleted) : deleted_(deleted) {}
    ~test_resource() override { ++*deleted_; }

  private:
    int* deleted_;
};

std::vector<render_resource*> handed_over;
struct take_over_t final : render_resource_destroyer {
    void destroy_resource(render_resource* r) override { handed_over.push_back(r); }
} take_over;

TEST(render_resources, claimHandsTheResourceToTheFrontEnd) {
    int deleted = 0;
    render_resource_set_destroyer(&take_over);
    {
        ref_ptr<test_resource> r(new test_resource(&deleted));
        render_list3 list;
        EXPECT_TRUE(list.push(1, r.get()));
        EXPECT_EQ(r->ref_count(), 2);
        r.reset(); // the list still holds it
        EXPECT_TRUE(handed_over.empty());
    }
    // The list's release claimed it: the front end has it, nobody deleted it yet.
    ASSERT_EQ(handed_over.size(), 1u);
    EXPECT_EQ(deleted, 0);
    EXPECT_LT(handed_over[0]->ref_count(), 0);
    delete handed_over[0];
    EXPECT_EQ(deleted, 1);
    handed_over.clear();

    // Without a front end a claimed resource goes at once.
    render_resource_set_destroyer(nullptr);
    ref_ptr<test_resource> gone(new test_resource(&deleted));
    gone.reset();
    EXPECT_EQ(deleted, 2);
}

TEST(render_resources, listTakesThreeEntriesAndReleasesWhatASlotHeld) {
    int deleted = 0;
    render_resource_set_destroyer(nullptr);
    ref_ptr<test_resource> a(new test_resource(&deleted)), b(new test_resource(&deleted));
    render_list3 list;
    EXPECT_TRUE(list.push(10, a.get()));
    EXPECT_TRUE(list.push(11, b.get()));
    EXPECT_TRUE(list.push(12, nullptr));
    EXPECT_FALSE(list.push(13, a.get())); // full
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(list.keys[1], 11u);
    EXPECT_EQ(a->ref_count(), 2);

    // A slot that still holds a resource (count reset by its owner) lets it go on the next push.
    list.count = 0;
    EXPECT_TRUE(list.push(20, b.get()));
    EXPECT_EQ(a->ref_count(), 1);
    EXPECT_EQ(b->ref_count(), 3);
    list.clear();
    EXPECT_EQ(b->ref_count(), 1);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(deleted, 0);
}

} // namespace
