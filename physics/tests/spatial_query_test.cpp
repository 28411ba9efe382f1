/*
 * Runs ray, box and frustum queries against a small uSpatialDB and compares what reaches the
 * callbacks with geometry worked out by hand. A proxy enters the database as it is constructed,
 * and the two recorders, seen and batches, collect what a query hands out, singly or in batches.
 * Ray and box queries want the full mask on a proxy, while the frustum query is content with one
 * shared bit. The last test adds a second thread, to see that a nested query does not queue behind
 * a waiting writer.
 */
#include "core/math/frustum.h"
#include "physics/world/queries/spatial_db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct proxy : spatial_proxy {
    proxy(uSpatialDB& db, vec3f c, float r, uint16_t f = 0) {
        owner = &db;
        centre = c;
        radius = r;
        flags = f;
        // Comes last, because the insertion takes no arguments and has to find the centre, radius
        // and flags already set.
        insert();
    }
    // A counted owner: -1 stands for one that is dying.
    int32_t hold_answer = 0;
    int holds = 0, drops = 0;
    // Answer 1 is a hold that query_drop must pay back, 0 lets the proxy be reported without one,
    // and -1 keeps it out of the results. Only positive answers are counted, so holds - drops is
    // the number of holds outstanding.
    int32_t query_hold() override {
        if (hold_answer > 0) ++holds;
        return hold_answer;
    }
    void query_drop() override { ++drops; }
};

struct seen {
    std::vector<spatial_proxy*> list;
    bool stop = false;
    static bool add(void* u, spatial_proxy* p) {
        auto& s = *static_cast<seen*>(u);
        s.list.push_back(p);
        // True ends an immediate ray query after this proxy, so with stop set the list gets one
        // entry.
        return s.stop;
    }
    // The callback carries the address of this object, which must stay in place until the query
    // returns.
    spatial_callback cb() { return {this, &seen::add}; }
};

const float along_x[4] = {1, 0, 0, 0};
const float at_origin[4] = {0, 0, 0, 0};

struct ray_case {
    const char* name;
    vec3f centre;
    float radius;
    float range;
    bool reported;
};
class ray_sphere : public ::testing::TestWithParam<ray_case> {};

TEST_P(ray_sphere, theSegmentReportsTheSpheresItTouches) {
    const ray_case& c = GetParam();
    uSpatialDB db;
    proxy p(db, c.centre, c.radius);
    // Batched and immediate mode must agree on the geometry. Each pass has its own recorder, so
    // the counts do not add up.
    for (uint32_t flags : {0u, uint32_t(spatial_ray_immediate)}) {
        seen s;
        db.ray_query(s.cb(), flags, 0, at_origin, along_x, c.range);
        EXPECT_EQ(s.list.size(), c.reported ? 1u : 0u) << "flags " << flags;
    }
}
// The segment runs from x = 0 to x = range. A sphere at 10.5 with radius 1 starts at 9.5 and is
// reached, one at 11.5 starts at 10.5 and is not. The big sphere lies 20 off the axis with radius
// 30, so the ray enters it near x = 277.6.
INSTANTIATE_TEST_SUITE_P(spatial_query, ray_sphere,
                         ::testing::Values(ray_case{"endsInsideTheSphere", {10.5f, 0, 0}, 1, 10, true},
                                           ray_case{"endsShortOfTheSphere", {11.5f, 0, 0}, 1, 10, false},
                                           ray_case{"startsInsidePointingAway", {-0.5f, 0, 0}, 1, 10, true},
                                           ray_case{"behindTheStart", {-3, 0, 0}, 1, 10, false},
                                           ray_case{"crossesItWhole", {5, 0.5f, 0}, 1, 10, true},
                                           ray_case{"passesBeside", {5, 1.5f, 0}, 1, 10, false},
                                           ray_case{"bigSphereInAHighCell", {300, 0, 20}, 30, 400, true}),
                         [](const ::testing::TestParamInfo<ray_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(spatial_query, theRayQueryModesAndTheMaskThatMustHoldEveryBit) {
    uSpatialDB db;
    // Mask 0x180 fits a and c but not b, which lacks 0x80; mask 0x100 fits all three.
    proxy a(db, {3, 0, 0}, 1, 0x180), b(db, {6, 0, 0}, 1, 0x100), c(db, {9, 0, 0}, 1, 0x180);
    seen s;
    EXPECT_FALSE(db.ray_query(s.cb(), 6, 0, at_origin, along_x, 20)) << "flags 6 do nothing";
    EXPECT_TRUE(s.list.empty());

    EXPECT_FALSE(db.ray_query(s.cb(), 0, 0x180, at_origin, along_x, 20)) << "batched answers false";
    EXPECT_EQ(s.list.size(), 2u);
    EXPECT_FALSE(db.ray_query(s.cb(), 4, 0x180, at_origin, along_x, 20)) << "bit 2 alone is batched";
    // The list was not cleared after the previous query, so two more proxies make four.
    EXPECT_EQ(s.list.size(), 4u);

    s.list.clear();
    s.stop = true;
    EXPECT_TRUE(db.ray_query(s.cb(), spatial_ray_immediate, 0x100, at_origin, along_x, 20));
    EXPECT_EQ(s.list.size(), 1u) << "a true answer ends the query";
}

TEST(spatial_query, theLastBatchIsHeldUntilItsCallbacksReturnAndDyingOwnersAreLeftOut) {
    uSpatialDB db;
    // The hold answers will be 1, -1 and 0 in this order, one proxy for each way an owner can
    // respond.
    proxy counted(db, {3, 0, 0}, 1), dying(db, {6, 0, 0}, 1), plain(db, {9, 0, 0}, 1);
    counted.hold_answer = 1;
    dying.hold_answer = -1;
    struct during {
        proxy* counted;
        std::vector<spatial_proxy*> list;
        int held_while_called = 0;
        static bool add(void* u, spatial_proxy* p) {
            auto& d = *static_cast<during*>(u);
            d.list.push_back(p);
            // Measured inside the callback: 1 means the hold was taken before the call and not yet
            // returned.
            if (p == d.counted) d.held_while_called = d.counted->holds - d.counted->drops;
            return false;
        }
    } d{&counted, {}, 0};
    db.ray_query({&d, &during::add}, 0, 0, at_origin, along_x, 20);
    ASSERT_EQ(d.list.size(), 2u);
    EXPECT_EQ(d.list[0], &counted);
    EXPECT_EQ(d.list[1], &plain);
    EXPECT_EQ(d.held_while_called, 1);
    EXPECT_EQ(counted.drops, 1);
    EXPECT_EQ(plain.drops, 0) << "nothing dropped that was not counted";
    EXPECT_EQ(dying.drops, 0);
}

TEST(spatial_query, theBoxQueryReportsOverlappingBoxesWithEveryMaskBit) {
    uSpatialDB db;
    // The query box spans 3.5 to 6.5 on each axis. The box of touching begins at exactly 6.5 and
    // counts as overlapping, out begins at 8, and far_big reaches down to 6 although its centre is
    // at 40. The partial mask lacks 0x200.
    proxy in(db, {5, 5, 5}, 1, 0x300), touching(db, {7.5f, 5, 5}, 1, 0x300), out(db, {9, 5, 5}, 1, 0x300),
        partial_mask(db, {5, 5, 5}, 1, 0x100), far_big(db, {40, 5, 5}, 34, 0x300);
    seen s;
    EXPECT_FALSE(db.box_query(s.cb(), 2, 0, {5, 5, 5}, {1.5f, 1.5f, 1.5f}));
    EXPECT_TRUE(s.list.empty()) << "flags 2 do nothing";
    EXPECT_FALSE(db.box_query(s.cb(), 0, 0x300, {5, 5, 5}, {1.5f, 1.5f, 1.5f}));
    ASSERT_EQ(s.list.size(), 3u);
    for (spatial_proxy* p : s.list)
        EXPECT_TRUE(p == &in || p == &touching || p == &far_big);
}

// A frustum of the six faces of [0, 10]^3.
frustum box_frustum() {
    frustum f;
    // Normals point outwards, so a point inside gives a negative value against each plane: (5, 5,
    // 5) gives -5 six times, while x = 12 gives +2 against the second.
    const vec4f planes[6] = {{-1, 0, 0, 0},  {1, 0, 0, -10}, {0, -1, 0, 0},
                             {0, 1, 0, -10}, {0, 0, -1, 0},  {0, 0, 1, -10}};
    for (const vec4f& p : planes)
        frustum::add_plane(f, p);
    frustum::select_test(f);
    return f;
}

struct batches {
    std::vector<uint32_t> counts;
    std::vector<spatial_proxy*> list;
    static void add(void* u, spatial_batch& b, uint32_t n) {
        auto& s = *static_cast<batches*>(u);
        // Empty calls are recorded too, since the tests check when a count of 0 arrives.
        s.counts.push_back(n);
        for (uint32_t i = 0; i < n; ++i)
            s.list.push_back(b.entries[i]);
    }
    spatial_batch_callback cb() { return {this, &batches::add}; }
};

TEST(spatial_query, aFrustumWithoutPerObjectTestsHandsOutWholeCellsEachBatchFollowedByAnEmptyOne) {
    uSpatialDB db;
    // Beside the frustum in a cell whose loose box it crosses, and far away in a cell it misses.
    proxy inside(db, {5, 5, 5}, 0.5f, 0x100), beside(db, {-1, 5, 5}, 0.1f, 0x100),
        far(db, {900, 900, 900}, 0.1f, 0x100);
    const frustum f = box_frustum();
    batches b;
    // The proxy beside ends at x = -0.9, outside the frustum, yet it is handed out because its
    // cell is not sorted out object by object. The return value counts proxies, not calls.
    EXPECT_EQ(db.frustum_query(b.cb(), 0, 0, f, nullptr, 0, 0), 2u);
    EXPECT_EQ(b.counts, (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(b.list.size(), 2u);

    batches per;
    // With the per-object test beside drops out, and inside passes with 0x100 out of 0x300. Here
    // no empty batch follows the filled one.
    EXPECT_EQ(db.frustum_query(per.cb(), spatial_frustum_per_object, 0x300, f, nullptr, 0, 0), 1u)
        << "any mask bit will do";
    EXPECT_EQ(per.counts, (std::vector<uint32_t>{1}));
    EXPECT_EQ(per.list[0], &inside);

    batches none;
    EXPECT_EQ(db.frustum_query(none.cb(), spatial_frustum_per_object, 0x200, f, nullptr, 0, 0), 0u);
    EXPECT_EQ(none.counts, (std::vector<uint32_t>{0})) << "a count-0 call all the same";

    seen s;
    db.box_query(s.cb(), 0, 0x300, {5, 5, 5}, {5, 5, 5});
    EXPECT_TRUE(s.list.empty()) << "the box query wants every bit";
}

TEST(spatial_query, aFullBatchGoesOutDuringTheWalkAndTheViewPointLimitsSizeAndDistance) {
    uSpatialDB db;
    std::vector<std::unique_ptr<proxy>> ps;
    // Fills a grid of 8 by 8 per layer at z = 1, 2 and 3. The third layer gets only i = 128 and
    // 129, and all centres lie within the frustum.
    for (int i = 0; i < 130; ++i)
        ps.push_back(std::make_unique<proxy>(
            db, vec3f{1 + float(i % 8), 1 + float(i / 8 % 8), 1 + float(i / 64)}, 0.25f, 1));
    const frustum f = box_frustum();
    batches b;
    EXPECT_EQ(db.frustum_query(b.cb(), 0, 0, f, nullptr, 0, 0), 130u);
    // A batch holds 128 entries, so the first goes out full and the remaining 2 follow, each with
    // its empty call.
    EXPECT_EQ(b.counts, (std::vector<uint32_t>{128, 0, 2, 0}));

    // From (0, 0, 0): d - r within 2.3 keeps the four nearest; a size ratio keeps the nearest alone.
    const vec3f eye{0, 0, 0};
    batches near;
    // The size limit is 0 here, leaving distance alone to decide. (2, 1, 1) gives 2.449 - 0.25 =
    // 2.199 and stays; (2, 2, 1) gives 3 - 0.25 = 2.75 and goes.
    const uint32_t n = db.frustum_query(near.cb(), spatial_frustum_per_object, 1, f, &eye, 0.0f, 2.3f);
    EXPECT_EQ(n, near.list.size());
    for (spatial_proxy* p : near.list)
        EXPECT_LE(std::sqrt(dot(p->centre, p->centre)) - p->radius, 2.3f);
    EXPECT_EQ(n, 4u) << "(1,1,1), (2,1,1), (1,2,1), (1,1,2)";
    batches big;
    // The limit is about 0.081. Radius over squared distance gives 0.083 at (1, 1, 1) and 0.042 at
    // (2, 1, 1). Over plain distance the latter would still give 0.102 and pass, so a single
    // survivor points to the square.
    EXPECT_EQ(db.frustum_query(big.cb(), spatial_frustum_per_object, 1, f, &eye, 0.25f / 3.1f, 1e9f), 1u)
        << "only (1,1,1) is large enough for its distance";
}

// A query from inside a query callback while a writer waits for the tree.
TEST(spatial_query_mt, aQueryFromACallbackGoesOnWhileAWriterWaits) {
    uSpatialDB db;
    proxy a(db, {3, 0, 0}, 1);
    std::unique_ptr<proxy> late;
    std::thread writer;
    struct ctx {
        uSpatialDB* db;
        std::unique_ptr<proxy>* late;
        std::thread* writer;
        int inner = 0;
        static bool inner_cb(void* u, spatial_proxy*) {
            ++static_cast<ctx*>(u)->inner;
            return false;
        }
        static bool outer_cb(void* u, spatial_proxy*) {
            ctx& c = *static_cast<ctx*>(u);
            *c.writer = std::thread([&c] { c.late->reset(new proxy(*c.db, {-3, 0, 0}, 1)); });
            // The nested query must start only once the writer is really queued; otherwise the
            // test could pass without meeting the case.
            while (c.db->access().waiting_writers() == 0)
                std::this_thread::yield();
            // The outer query still keeps the writer out. If this one waited behind the writer,
            // neither thread could go on. The box spans x from 1 to 5, so the late proxy at -3
            // could not change the count.
            c.db->box_query({&c, &ctx::inner_cb}, 0, 0, {3, 0, 0}, {2, 2, 2});
            return true;
        }
    } c{&db, &late, &writer};
    EXPECT_TRUE(db.ray_query({&c, &ctx::outer_cb}, spatial_ray_immediate, 0, at_origin, along_x, 10));
    // The writer gets in once the outer query has returned. The join must precede any look at
    // late, and a thread destroyed unjoined would end the program.
    writer.join();
    EXPECT_EQ(c.inner, 1);
    ASSERT_TRUE(late);
    EXPECT_NE(late->node.load(), nullptr);
}

} // namespace
