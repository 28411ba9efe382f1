// Sound through the level's openings: the chunk a level brings (and the damaged ones it refuses),
// where sound crosses an opening, how far it then travels, what closed or nearly closed openings
// do, and the queries the voices and channels ask.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/strings/str_shared.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_sector_query.h"
#include "sound/occlusion/occlusion_opening.h"
#include "sound/occlusion/occlusion_paths.h"
#include "testing/log_recorder.h"

namespace {

using bytes = std::vector<uint8_t>;

void u32(bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void u16(bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void f32(bytes& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    u32(b, v);
}

// A 2 x 2 m doorway in the plane x = 0, centred on (0, 1, 0); its frame's unit disc holds it.
const vec3f doorway[4] = {{0, 0, -1}, {0, 0, 1}, {0, 2, 1}, {0, 2, -1}};
const float doorway_frame[3][4] = {{0, 0, 1, 0}, {0, 1.4142f, 0, 1}, {1.4142f, 0, 0, 0}};

occlusion_opening door(float throughput = 1.0f, bool closed = false) {
    occlusion_opening o;
    o.build(str_shared("door"), doorway, 4, doorway_frame, closed);
    o.smooth = o.target = throughput;
    return o;
}

// Two sectors (0 west, 1 east) that the doorway joins, one route each way.
bytes two_rooms(uint32_t stamp = 7, uint32_t version = 5) {
    bytes b;
    u32(b, version);
    u32(b, stamp);
    u32(b, 2);
    // (hearer a, sound b) at 2 b + a: (1, 0) and (0, 1) each take one route.
    u32(b, 0);
    u32(b, 0 | 1u << 16);
    u32(b, 1 | 1u << 16);
    u32(b, 0);
    u32(b, 1);
    for (char c : std::string("yard_door"))
        b.push_back(uint8_t(c));
    b.push_back(0);
    u32(b, 0);
    u16(b, 4);
    for (const vec3f& v : doorway) {
        f32(b, v.x);
        f32(b, v.y);
        f32(b, v.z);
    }
    for (const auto& row : doorway_frame)
        for (float f : row)
            f32(b, f);
    u32(b, 2);
    for (int r = 0; r < 2; ++r) {
        f32(b, 0);
        f32(b, 0);
        u16(b, uint16_t(r));
        u16(b, 1);
    }
    u32(b, 2);
    u16(b, 0);
    u16(b, 0);
    return b;
}

struct fixed_sectors final : sound_sector_query {
    uint16_t sector_at(const vec3f& p) override { return p.x < 0 ? 0 : 1; }
    uint16_t sector_count() override { return 9; }
    void portal_value(uint16_t portal, float value) override {
        last_portal = portal;
        last_value = value;
    }
    int last_portal = -1;
    float last_value = -1.0f;
};

occlusion_query query_over(const occlusion_opening* o, uint32_t openings, const uint16_t* idx,
                           uint32_t idx_count, const occlusion_route* routes, uint32_t route_count,
                           vec3f listener, vec3f source) {
    occlusion_query q;
    q.listener = listener;
    q.source = source;
    q.openings = o;
    q.opening_count = openings;
    q.route_portals = idx;
    q.route_portal_count = idx_count;
    q.routes = routes;
    q.all_routes = route_count;
    q.route_count = route_count;
    return q;
}

} // namespace

TEST(sound_occlusion_chunk, theLevelsChunkLoadsAndDamagedOnesAreRefused) {
    fixed_sectors sectors;
    sound_manager sm;
    sm.set_sector_query(&sectors);
    sm.set_level_stamp(7);
    {
        test_support::log_recorder log;
        EXPECT_FALSE(sm.load_level_occlusion(nullptr, 0));
        EXPECT_TRUE(log.has_line("!A Level without sound occlusion"));
        EXPECT_TRUE(sm.occlusion_loaded()) << "no chunk: one sector, heard directly";
        EXPECT_EQ(sm.occlusion_sectors(), 1u);
    }
    const struct {
        bytes chunk;
        const char* line;
    } refused[] = {{two_rooms(7, 4), "!A Invalid version of sound occlusion"},
                   {two_rooms(8), "!A Sound occlusion version is not belongs to this level"}};
    for (const auto& c : refused) {
        test_support::log_recorder log;
        EXPECT_FALSE(sm.load_level_occlusion(c.chunk.data(), uint32_t(c.chunk.size())));
        EXPECT_TRUE(log.has_line(c.line)) << c.line;
        EXPECT_FALSE(sm.occlusion_loaded());
    }
    const bytes good = two_rooms();
    ASSERT_TRUE(sm.load_level_occlusion(good.data(), uint32_t(good.size())));
    EXPECT_EQ(sm.occlusion_sectors(), 2u);
    ASSERT_EQ(sm.opening_count(), 1u);
    EXPECT_EQ(sm.opening(0)->name, str_shared("yard_door"));
    EXPECT_EQ(sm.opening(0)->vertex_count(), 4u);
    EXPECT_EQ(sm.route_count(), 2u);
    EXPECT_EQ(sectors.last_portal, 0) << "the renderer hears each opening's throughput";
    EXPECT_FLOAT_EQ(sectors.last_value, 1.0f);

    // Every cut of the chunk is refused whole, never read past.
    for (size_t cut = 12; cut < good.size(); ++cut) {
        test_support::log_recorder log;
        EXPECT_FALSE(sm.load_level_occlusion(good.data(), uint32_t(cut))) << cut;
        EXPECT_EQ(sm.opening_count(), 0u) << cut;
    }
    // A route naming an opening that is not there, or a sector pair naming routes past the routes.
    bytes bad_index = good;
    bad_index[bad_index.size() - 2] = 3;
    bytes bad_pair = good;
    bad_pair[12 + 4 * 1 + 2] = 9;
    for (const bytes* b : {&bad_index, &bad_pair}) {
        test_support::log_recorder log;
        EXPECT_FALSE(sm.load_level_occlusion(b->data(), uint32_t(b->size())));
        EXPECT_TRUE(log.contains("!A Damaged sound occlusion"));
        EXPECT_FALSE(sm.occlusion_loaded());
    }
    // N 0: the renderer's sector count, nothing more read.
    bytes zero;
    u32(zero, 5);
    u32(zero, 7);
    u32(zero, 0);
    EXPECT_TRUE(sm.load_level_occlusion(zero.data(), uint32_t(zero.size())));
    EXPECT_EQ(sm.occlusion_sectors(), 9u);
    bytes many = zero;
    many[8] = 0;
    many[9] = 1; // 256 sectors
    EXPECT_FALSE(sm.load_level_occlusion(many.data(), uint32_t(many.size())));
    sm.set_sector_query(nullptr);
}

TEST(sound_occlusion_geometry, crossingsAndDistancesToAnOpening) {
    const occlusion_opening o = door();
    // Straight through the doorway: where the line meets the plane.
    vec3f c = o.crossing_point({-3, 1, 0}, {3, 1, 0.6f});
    EXPECT_NEAR(c.x, 0.0f, 1e-5f);
    EXPECT_NEAR(c.z, 0.3f, 1e-5f);
    // A line that meets the wall beside it moves to the rim, so the way bends round the frame.
    c = o.crossing_point({-3, 1, 6}, {3, 1, 6});
    EXPECT_NEAR(c.x, 0.0f, 1e-4f);
    EXPECT_NEAR(c.z, 1.4142f, 1e-3f);
    float limit = 10.0f;
    EXPECT_TRUE(o.distance_to({-2, 1, 0}, limit));
    EXPECT_NEAR(limit, 2.0f, 1e-5f);
    limit = 0.5f;
    EXPECT_FALSE(o.distance_to({-2, 1, 9}, limit)) << "the rim is past the limit";
    EXPECT_FLOAT_EQ(limit, 0.5f);
}

TEST(sound_occlusion_geometry, effectiveLengthsThroughOpenings) {
    const occlusion_route one{0, 0, 0, 1};
    const uint16_t idx[] = {0};
    const struct {
        float throughput;
        float expected;
    } rows[] = {{1.0f, 6.0f}, {0.5f, 12.0f}, {0.25f, 24.0f}, {0.000009f, 3.4028235e38f}};
    for (const auto& r : rows) {
        const occlusion_opening o = door(r.throughput);
        occlusion_query q = query_over(&o, 1, idx, 1, &one, 1, {-3, 1, 0}, {3, 1, 0});
        EXPECT_FLOAT_EQ(occlusion_best_length(q), r.expected) << r.throughput;
    }
    // Out of reach: nothing below the limit.
    const occlusion_opening o = door();
    occlusion_query q = query_over(&o, 1, idx, 1, &one, 1, {-3, 1, 0}, {3, 1, 0});
    q.max_distance = 5.0f;
    EXPECT_FLOAT_EQ(occlusion_best_length(q), 3.4028235e38f);
    occlusion_virtual_sources(q);
    EXPECT_FALSE(q.found);
    // A route through the rim is longer than the straight line.
    q = query_over(&o, 1, idx, 1, &one, 1, {-3, 1, 6}, {3, 1, 6});
    EXPECT_GT(occlusion_best_length(q), 6.5f);
}

TEST(sound_occlusion_geometry, virtualSourcesKeepTheFourShortestAndCanSkipClosedOpenings) {
    // Five one-opening routes through doors of falling throughput: the first four fill the
    // records, the fifth (the most open) replaces the longest.
    occlusion_opening doors[5];
    const float through[5] = {0.5f, 0.4f, 0.3f, 0.2f, 1.0f};
    for (int i = 0; i < 5; ++i)
        doors[i] = door(through[i], i == 4);
    const uint16_t idx[5] = {0, 1, 2, 3, 4};
    occlusion_route routes[5];
    for (uint16_t i = 0; i < 5; ++i)
        routes[i] = {0, 0, i, 1};
    occlusion_query q = query_over(doors, 5, idx, 5, routes, 5, {-3, 1, 0}, {3, 1, 0});
    occlusion_virtual_sources(q);
    ASSERT_TRUE(q.found);
    ASSERT_EQ(q.source_count, 4u);
    EXPECT_FLOAT_EQ(q.sources[0].length, 6.0f) << "the open door, first by weight";
    EXPECT_FLOAT_EQ(q.sources[3].length, 6.0f / 0.3f);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(q.sources[i].length, 6.0f / 0.2f) << "the longest went";
    EXPECT_NEAR(q.sources[0].weight, std::pow(10.0f / 6.0f, 4.0f), 1e-3f);
    EXPECT_NEAR(q.sources[0].position.x, 3.0f, 1e-4f) << "heard through the doorway, as far as the route";

    q.skip_closed = true;
    occlusion_virtual_sources(q);
    ASSERT_EQ(q.source_count, 4u);
    EXPECT_FLOAT_EQ(q.sources[0].length, 12.0f) << "the closed door blocks only when asked";
}

TEST(sound_occlusion_geometry, routeCostsCountTheRoutesBend) {
    // Two openings a route passes in turn; its own bend of pi costs 1.2 times.
    occlusion_opening two[2] = {door(), door()};
    const uint16_t idx[] = {0, 1};
    const occlusion_route straight{0, 0, 0, 2}, bent{0, 3.14159265f, 0, 2};
    occlusion_query q = query_over(two, 2, idx, 2, &straight, 1, {-3, 1, 0}, {3, 1, 0});
    const float base = occlusion_route_cost(q);
    EXPECT_NEAR(base, 6.0f, 1e-4f);
    q.routes = &bent;
    EXPECT_NEAR(occlusion_route_cost(q), 1.2f * base, 1e-4f);
    two[0].smooth = 0.001f;
    two[1].smooth = 0.001f;
    EXPECT_FLOAT_EQ(occlusion_route_cost(q), 3.4028235e38f) << "below 1e-5 together: never counts";
}

TEST(sound_occlusion_queries, theManagersDistancesFollowTheDoor) {
    fixed_sectors sectors;
    sound_manager sm;
    sm.set_sector_query(&sectors);
    sm.set_level_stamp(7);
    const bytes chunk = two_rooms();
    ASSERT_TRUE(sm.load_level_occlusion(chunk.data(), uint32_t(chunk.size())));
    const vec3f west{-3, 1, 0}, east{3, 1, 0};
    EXPECT_NEAR(sm.path_distance(0, 0, west, {-3, 1, 5}, 100.0f, 0.0f, false), 5.0f, 1e-5f);
    EXPECT_NEAR(sm.occlusion_distance(0, 0, west, {-3, 1, 5}, 100.0f, 0.0f, false), 5.001f, 1e-5f);
    EXPECT_NEAR(sm.occlusion_distance(0, 1, west, east, 100.0f, 0.0f, false), 6.0f, 1e-4f);
    const str_shared name("yard_door");
    ASSERT_TRUE(sm.set_portal_throughput(&name, 0.5f, 0.0f, true));
    sm.step_portals(1.0f);
    EXPECT_NEAR(sm.occlusion_distance(0, 1, west, east, 100.0f, 0.0f, false), 12.0f, 1e-3f);
    EXPECT_NEAR(sm.route_cost(0, 1, west, east, 100.0f, 0.0f, false), 12.0f, 1e-3f);
    EXPECT_NEAR(sm.occlusion_distance(0, 1, west, east, 100.0f, 0.0f, true), 6.001f, 1e-4f) << "direct";

    // The listener's ways: straight in its own sector, through the doorway from the other.
    sm.set_listener(west, {0, 0, 1}, {0, 1, 0});
    sm.set_listener_sector(0);
    virtual_source ways[4];
    uint32_t n = 0;
    EXPECT_TRUE(sm.find_paths(ways, n, 0, {-3, 1, 500}, false));
    ASSERT_EQ(n, 1u) << "its own sector: audible at any distance";
    EXPECT_NEAR(ways[0].length, 500.0f, 1e-2f);
    EXPECT_TRUE(sm.find_paths(ways, n, 1, east, false));
    ASSERT_EQ(n, 1u);
    vec3f dir{};
    EXPECT_TRUE(sm.occluded_direction(&dir, 1, east));
    EXPECT_NEAR(dir.x, 1.0f, 1e-4f);
    ASSERT_TRUE(sm.set_portal_throughput(&name, 0.0f, 0.0f, true));
    sm.step_portals(1.0f);
    EXPECT_FALSE(sm.find_paths(ways, n, 1, {1, 1, 0}, false)) << "a shut door lets nothing by";
    EXPECT_FLOAT_EQ(sm.occlusion_distance(0, 1, west, east, 100.0f, 0.0f, false), 3.4028235e38f);
    sm.set_sector_query(nullptr);
}
