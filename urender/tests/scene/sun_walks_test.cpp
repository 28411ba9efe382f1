// The sun pass's walks: which steps a frame runs, the skip word, the far-range rectangle and the
// near casters by kind and distance.
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/models/visual.h"
#include "urender/scene/lighting/sun_walks.h"

#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

namespace sun_walks_test_cases {

// Counts the items the touch step reports.
struct counting_seen final : sun_walk_seen {
    int n = 0;
    void seen(const render_item&) override { ++n; }
};

// Items hold raw pointers: parts keeps the visuals alive, and places holds the transforms. places
// must not grow while items point into it, which allows up to 16 items at a time.
struct walk_fixture : ::testing::Test {
    std::vector<ref_ptr<visual>> parts;
    std::vector<matrix_43T> places{16};
    u_vector<render_item> items;
    sun_walk_inputs in;
    far_range_rect rect;
    u_vector<near_caster> casters;
    counting_seen seen;

    // An item of that kind whose unit box sits at (x, y, z) in front of the camera (looking down +z).
    render_item& add(uint16_t kind, float x, float y, float z) {
        ref_ptr<visual> v = create_visual(visual_static_part);
        v->set_box({-0.5f, -0.5f, -0.5f, 0}, {0.5f, 0.5f, 0.5f, 0});
        parts.push_back(v);
        // Indexed by the current item count, so clearing items starts again at slot 0 and
        // overwrites the transforms of earlier items.
        matrix_43T& t = places[items.size()];
        t = matrix_43T::identity();
        t.m[0][3] = x, t.m[1][3] = y, t.m[2][3] = z;
        render_item it;
        it.v = v.get();
        it.type = kind;
        it.transform = &t;
        items.push_back(it);
        // Refers into items, so use it before the next add(), which may move the storage.
        return items[items.size() - 1];
    }
};

TEST(sun_walk_steps, byTheSunAndTheQuality) {
    // The first argument adds measuring and the second collecting, independently of each other;
    // touching runs in all four combinations.
    EXPECT_EQ(sun_walk_steps(true, true), uint32_t(sun_walk_touch | sun_walk_measure | sun_walk_collect));
    EXPECT_EQ(sun_walk_steps(true, false), uint32_t(sun_walk_touch | sun_walk_measure));
    EXPECT_EQ(sun_walk_steps(false, true), uint32_t(sun_walk_touch | sun_walk_collect));
    EXPECT_EQ(sun_walk_steps(false, false), uint32_t(sun_walk_touch));
}

TEST_F(walk_fixture, nearCastersByKindAndDistanceAndTheSkipWord) {
    add(11, 0, 0, 10);
    add(11, 0, 0, 30);
    add(5, 0, 0, 20);
    add(3, 0, 0, 5);
    // Removed items are skipped before the touch step, so five of six are seen. The item with
    // technique 6 is touched but not collected.
    add(11, 0, 0, 5).removed = 1;
    add(11, 0, 0, 6).technique = 6;
    // Kind 11 at 10 and kind 5 at 20 are collected in item order; kind 3 is not, although it is
    // nearer than both.
    sun_walk(items, sun_walk_touch | sun_walk_collect, in, rect, casters, &seen);
    EXPECT_EQ(seen.n, 5) << "the skipped item is not touched";
    ASSERT_EQ(casters.size(), 2u) << "kind 11 at 30 units is too far; other kinds and techniques stay";
    EXPECT_EQ(casters[0].item.v, items[0].v);
    EXPECT_EQ(casters[1].item.v, items[2].v);

    // Far away, a kind 5 caster still counts by its screen size.
    u_vector<near_caster> far;
    items.clear();
    add(5, 0, 0, 60);
    // The size of about 0.05 lies between the two thresholds: above 0.01 it is collected, below
    // 0.1 it is not. No listener is needed here, as the touch step is off.
    in.lmb_threshold = 0.01f;
    sun_walk(items, sun_walk_collect, in, rect, far, nullptr);
    EXPECT_EQ(far.size(), 1u) << "about 3 / 60 of the screen";
    in.lmb_threshold = 0.1f;
    far.clear();
    sun_walk(items, sun_walk_collect, in, rect, far, nullptr);
    EXPECT_EQ(far.size(), 0u);
}

TEST_F(walk_fixture, theFarRangeRectangle) {
    add(5, 0, 0, 5); // nearer than the middle range
    sun_walk(items, sun_walk_measure, in, rect, casters, nullptr);
    // Minimum above maximum marks an empty rectangle, so a user must check for it before taking a
    // width.
    EXPECT_EQ(rect.min.x, FLT_MAX) << "nothing in range keeps the reset values";
    EXPECT_EQ(rect.max.y, -FLT_MAX);
    // The near item stays in the list and still must not widen the rectangle. Half a unit at 40
    // units is a slope of about 0.0125, well below the 0.1 limit.
    add(5, 0, 0, 40);
    sun_walk(items, sun_walk_measure, in, rect, casters, nullptr);
    EXPECT_LT(rect.min.x, 0.0f);
    EXPECT_GT(rect.max.x, 0.0f);
    EXPECT_LT(rect.max.x, 0.1f) << "a unit box 40 units away covers a sliver";
    EXPECT_TRUE(casters.empty()) << "measuring collects nothing";
}

TEST(lighting_targets, clearDepthAndFourTargetsAsCommandWords) {
    render_fake::fake_backend device;
    render_fake::device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    // Positions count 32-bit words. Starting from the current one keeps the checks independent of
    // anything already recorded.
    const uint32_t at = list.position();
    record_lighting_clear_depth(list);
    ref_ptr<visual> a = create_visual(visual_static_part), d = create_visual(visual_static_part);
    record_lighting_targets(list, a.get(), nullptr, nullptr, d.get());
    const uint32_t* b = list.buffer() + at;
    EXPECT_EQ(b[0], rcmd_word(rcmd_clear_depth));
    EXPECT_EQ(rcmd_bits_float(b[1]), 1.0f);
    EXPECT_EQ(b[2], 0u);
    ASSERT_EQ(b[3], rcmd_word(rcmd_set_targets));
    // A handle takes two words, so the four targets sit at 4, 6, 8 and 10, and an absent target is
    // written as 0 to keep the others in place.
    EXPECT_EQ(rcmd_handle(b + 4), uint64_t(uintptr_t(a.get())));
    EXPECT_EQ(rcmd_handle(b + 6), 0u);
    EXPECT_EQ(rcmd_handle(b + 10), uint64_t(uintptr_t(d.get()))) << "the depth target last";
    // Three words for the clear, then one command word and four two-word handles.
    EXPECT_EQ(list.position() - at, 3u + 9u);
}

} // namespace sun_walks_test_cases
