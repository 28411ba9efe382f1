/*
 * Checks the path kit from building through loading to querying, on a small world whose right
 * answers can be worked out by hand. floor_fixture builds meshes in metres, loads the base,
 * collision and path blocks in that order, and leaves the queries, which work in millimetres, to
 * its tests. Load failures are seen through g_reports, which the capture callback fills and each
 * SetUp empties. Other tests feed damaged bytes to the loader and to the tile check, or count
 * memory through a hook between initialise and shutdown.
 */
#include "platform/pathkit/pathkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/pathkit/build/pathkit_builder.h"

namespace pk = plat::pathkit;

namespace {

// xy holds x, y pairs in millimetres, so the corner count is half its size; made is whether
// new_shape should accept them. In the accepted rows the first x has the largest magnitude of the
// row, which lets the test read the expected radius from it.
struct shape_case {
    const char* name;
    std::vector<int32_t> xy;
    bool made;
};

class kit_shapes : public ::testing::TestWithParam<shape_case> {};

// Shapes are convex polygons of at least three corners within +-8191 mm; either turning way.
TEST_P(kit_shapes, areMadeOnlyForConvexPolygonsInRange) {
    const shape_case& c = GetParam();
    // A null callback is enough here, since refusal shows as a null shape and no report is
    // examined.
    pk::root kit(nullptr);
    std::unique_ptr<pk::shape> s = kit.new_shape(int32_t(c.xy.size() / 2), c.xy.data());
    EXPECT_EQ(s != nullptr, c.made);
    if (s) {
        EXPECT_EQ(s->vertex_count(), int32_t(c.xy.size() / 2));
        EXPECT_EQ(s->radius(), c.xy[0] < 0 ? -c.xy[0] : c.xy[0]);
    }
}

// The star is there because its corners all turn the same way although its outline winds round
// twice, so a check of turn direction alone would accept it. The flat row has three corners on one
// line and so no area. The rows at 8191, 8192 and -8192 pin both sides of the range limit.
INSTANTIATE_TEST_SUITE_P(
    cases, kit_shapes,
    ::testing::Values(shape_case{"square", {500, 500, 500, -500, -500, -500, -500, 500}, true},
                      shape_case{"squareTheOtherWay", {-500, 500, -500, -500, 500, -500, 500, 500}, true},
                      shape_case{"triangle", {300, 0, -300, 300, -300, -300}, true},
                      shape_case{"twoCorners", {300, 0, -300, 300}, false},
                      shape_case{"edgeOfRange", {8191, 0, -8191, 8191, -8191, -8191}, true},
                      shape_case{"pastRange", {8192, 0, -300, 300, -300, -300}, false},
                      shape_case{"pastRangeBelow", {300, 0, -300, 300, -300, -8192}, false},
                      shape_case{"notConvex", {500, 500, 0, 100, -500, 500, -500, -500, 500, -500}, false},
                      shape_case{"star", {0, 1000, 588, -809, -951, 309, 951, 309, -588, -809}, false},
                      shape_case{"flat", {0, 0, 100, 0, 200, 0}, false}),
    [](const ::testing::TestParamInfo<shape_case>& i) { return std::string(i.param.name); });

// Shared by the tests of this program, so SetUp clears it before anything of the current test can
// report.
std::vector<std::string> g_reports;
int capture(const char* type, const char* description, const char* const*) {
    g_reports.push_back(std::string(type) + ": " + description);
    return 0;
}

// A 10 x 10 m floor with a 2 m wall box in its middle, built for radius 0.3.
struct floor_fixture : ::testing::Test {
    // Members are destroyed in reverse order: the mesh goes first, then the shape, then the kit,
    // and last the bytes the mesh was loaded from. Keep this order when adding a member that
    // depends on another.
    pk::build_output built;
    std::unique_ptr<pk::root> kit;
    std::unique_ptr<pk::shape> body;
    std::unique_ptr<pk::mesh> mesh;

    void SetUp() override {
        g_reports.clear();
        pk::build_input in;
        // The floor's top lies at height 0 and the wall stands on it from -1 to 1 m, so in
        // millimetres the wall covers -1000 to 1000 on both axes.
        pk::add_box(in, -5, -0.5f, -5, 5, 0, 5);
        pk::add_box(in, -1, 0, -1, 1, 2, 1);
        in.radii = {0.3f};
        std::string error;
        ASSERT_TRUE(pk::build_meshes(in, built, error)) << error;
        kit.reset(new pk::root(&capture));
        // A regular octagon of radius 300 mm, matching the 0.3 m the meshes were built for; the
        // slanted corners are 300 * 0.7071, about 212. Change this and in.radii together.
        const int32_t oct[] = {300, 0, 212, -212, 0, -300, -212, -212, -300, 0, -212, 212, 0, 300, 212, 212};
        body = kit->new_shape(8, oct);
        ASSERT_TRUE(body);
        // The base block creates the mesh, and the other two are then loaded into it for this
        // body. Index 0 in collision and path belongs to the single radius given above.
        pk::stream s{built.base.data(), built.base.size(), 0};
        mesh = kit->load_mesh(s);
        ASSERT_TRUE(mesh);
        pk::stream c{built.collision[0].data(), built.collision[0].size(), 0};
        ASSERT_TRUE(mesh->load_collision(body.get(), c));
        pk::stream p{built.path[0].data(), built.path[0].size(), 0};
        ASSERT_TRUE(mesh->load_path_data(body.get(), p));
    }
    // Looks near height 0 only, so a point over the wall gives cell -1 instead of the wall's top.
    // Tests use that to tell floor from wall.
    pk::position at(int32_t x, int32_t y) const { return mesh->nearest(x, y, 0, 50, 500); }
};

TEST_F(floor_fixture, cellsHeightsAndLinesFollowTheFloorAndTheWall) {
    const pk::position a = at(-3000, 0), b = at(3000, 0);
    ASSERT_GE(a.cell, 0);
    ASSERT_GE(b.cell, 0);
    EXPECT_TRUE(mesh->position_valid(a));
    EXPECT_NEAR(mesh->height(a), 0.0f, 60.0f);
    EXPECT_EQ(at(0, 0).cell, -1) << "the wall's top is 2 m above the search";
    EXPECT_EQ(mesh->cell_at_line_end(a, 3000, 0), -1) << "the line meets the wall";
    EXPECT_EQ(mesh->cell_at_line_end(a, -3000, 4000), at(-3000, 4000).cell);
    // The line tests return true when the way is blocked. From (-3000, 0) to (3000, 0) the wall is
    // crossed, while the line to (-3000, 4000) stays beside it.
    EXPECT_TRUE(mesh->test_line(body.get(), nullptr, a, b, nullptr));
    EXPECT_FALSE(mesh->test_line(body.get(), nullptr, a, at(-3000, 4000), nullptr));
    // The point is 150 mm from the wall's face at -1000, less than the body's 300 mm, so the body
    // cannot stand there.
    EXPECT_TRUE(mesh->test_point(body.get(), nullptr, at(-1150, 0), nullptr))
        << "within the radius of the wall";
    // A blocked straight line does not split the floor: both ends stay in one region because there
    // is a way round the wall.
    EXPECT_EQ(mesh->connected_region(body.get(), a), mesh->connected_region(body.get(), b));
}

TEST_F(floor_fixture, pathsGoAroundTheWallAndAreRefusedThroughAnAgentOfTheContext) {
    const pk::position a = at(-3000, 0), b = at(3000, 0);
    std::vector<pk::position> path = mesh->find_path(body.get(), nullptr, a, b, nullptr);
    ASSERT_GE(path.size(), 3u) << "a corner past the wall";
    EXPECT_EQ(path.front().x, a.x);
    EXPECT_EQ(path.back().x, b.x);
    // Each leg must be free by the line test too, so the path search and the line test have to
    // agree on what is passable.
    for (size_t k = 0; k + 1 < path.size(); ++k)
        EXPECT_FALSE(mesh->test_line(body.get(), nullptr, path[k], path[k + 1], nullptr)) << k;

    // A 1 m box agent across every leg of that path.
    pk::context* ctx = mesh->new_context();
    // Obstacles reach a query through a chain: the agent is added to the set, the set to the
    // context, and the context is passed to the query. With a null context the agent is not seen.
    pk::obstacle_set* set = mesh->new_obstacle_set(false, false);
    ctx->add_set(set);
    const int32_t box[] = {500, 500, 500, -500, -500, -500, -500, 500};
    std::unique_ptr<pk::shape> square = kit->new_shape(4, box);
    pk::agent* blocker = mesh->place_agent(square.get(), path[1]);
    set->add(blocker);
    EXPECT_TRUE(mesh->test_point(body.get(), ctx, path[1], nullptr));
    // Expected empty although there is room elsewhere: the agent blocks a square 1600 mm wide, and
    // the floor beside the wall is about 3400 mm wide (4700 - 1300). An agent on the route refuses
    // the path instead of bending it.
    EXPECT_TRUE(mesh->find_path(body.get(), ctx, a, b, nullptr).empty());
    // The callback may ignore it.
    pk::query_callback ignore{nullptr, [](void*, const pk::agent*) { return false; }};
    EXPECT_FALSE(mesh->test_point(body.get(), ctx, path[1], &ignore));
    // Just outside the blocked area (0.5 + 0.3 m) the shape is free.
    pk::position beside = path[1];
    // The box's half side of 500 plus the body's 300 blocks 800 mm from the centre, so 810 is 10
    // mm clear. The moved point is looked up again because its cell may differ, and it is tested
    // only if it is still on the mesh.
    beside.x += 810;
    beside = at(beside.x, beside.y);
    if (beside.cell >= 0) {
        EXPECT_FALSE(mesh->test_point(body.get(), ctx, beside, nullptr));
    }
    // The 1200 passed here exceeds the 800 mm from the agent's centre to the edge of its blocked
    // area, so a free point lies within it.
    const pk::position freed = mesh->closest_unobstructed(body.get(), ctx, nullptr, path[1], 1200, nullptr);
    ASSERT_GE(freed.cell, 0);
    EXPECT_FALSE(mesh->test_point(body.get(), ctx, freed, nullptr));
    // Taken down from the inside out: agent, set, context. The square is a local and lives until
    // the test ends, so it outlasts the agent placed with it.
    mesh->destroy(blocker);
    pk::mesh::destroy(set);
    pk::mesh::destroy(ctx);
}

// The plain line test stops at the first thing met; the measured one says what it met. Both must
// agree on every line, with and without an agent in the context, and on the end cell.
TEST_F(floor_fixture, thePlainAndTheMeasuredLineTestsAgree) {
    pk::context* ctx = mesh->new_context();
    pk::obstacle_set* set = mesh->new_obstacle_set(false, false);
    ctx->add_set(set);
    const int32_t box[] = {400, 400, 400, -400, -400, -400, -400, 400};
    std::unique_ptr<pk::shape> square = kit->new_shape(4, box);
    // Blocks 400 + 300 = 700 mm around (-3000, 3000). The start at (-3000, 3800) is 800 mm away,
    // so it remains a free place to begin lines from.
    pk::agent* blocker = mesh->place_agent(square.get(), at(-3000, 3000));
    set->add(blocker);
    // The ends include places inside the wall, inside the agent's square and, at 6000, past the 5
    // m floor, so blocked, free and off-mesh lines all occur.
    const int32_t xs[] = {-4200, -3000, -1500, 0, 1500, 3000, 4200, 6000};
    const int32_t ys[] = {-4200, -1200, 0, 1200, 3000, 4200};
    int hits = 0, agent_hits = 0, wall_hits = 0, free_lines = 0;
    for (const pk::context* c :
         {static_cast<const pk::context*>(nullptr), static_cast<const pk::context*>(ctx)})
        for (int32_t sx : {-4000, -3000, 2500})
            for (int32_t sy : {-3500, 0, 3800}) {
                const pk::position from = at(sx, sy);
                ASSERT_GE(from.cell, 0) << sx << " " << sy;
                for (int32_t x : xs)
                    for (int32_t y : ys) {
                        // -7 is neither a cell nor the -1 for no cell, so if just one of the two
                        // calls writes its end, the comparison below fails.
                        int32_t plain_end = -7, measured_end = -7;
                        const bool plain = mesh->test_xy_line(body.get(), c, from, x, y, plain_end, nullptr);
                        const std::unique_ptr<pk::collision_info> info =
                            mesh->first_collision(body.get(), c, from, x, y, measured_end, nullptr);
                        SCOPED_TRACE(std::to_string(sx) + "," + std::to_string(sy) + " -> " +
                                     std::to_string(x) + "," + std::to_string(y) +
                                     (c ? " with the agent" : ""));
                        // A line counts as blocked either because something was met or because its
                        // end has no cell; in the second case the measured test may have nothing
                        // to name.
                        EXPECT_EQ(plain, info != nullptr || measured_end < 0);
                        EXPECT_EQ(plain_end, measured_end);
                        if (!info) {
                            ++free_lines;
                            continue;
                        }
                        ++hits;
                        // A null with means the hit was no agent. Then a line of nonzero length is
                        // the mesh edge that was met, and equal end points mean that no edge is
                        // named; such hits are counted in hits alone, hence the >= at the end.
                        if (info->with) {
                            EXPECT_EQ(info->with, blocker);
                            ++agent_hits;
                        } else if (info->line[0] != info->line[2] || info->line[1] != info->line[3]) {
                            // A wall of the eroded mesh: its edge lies about the box (1 m + 0.3 m) or
                            // the floor's border (5 m - 0.3 m), within a few centimetres.
                            const int64_t m = std::max({std::abs(info->line[0]), std::abs(info->line[1]),
                                                        std::abs(info->line[2]), std::abs(info->line[3])});
                            EXPECT_TRUE(std::abs(m - 1300) < 150 || std::abs(m - 4700) < 150) << m;
                            ++wall_hits;
                        }
                    }
            }
    // Guards against an empty success: without these counts the loops could pass without ever
    // meeting an agent or a wall.
    EXPECT_GT(free_lines, 0);
    EXPECT_GT(agent_hits, 0);
    EXPECT_GT(wall_hits, 0);
    EXPECT_GE(hits, agent_hits + wall_hits);
    mesh->destroy(blocker);
    pk::mesh::destroy(set);
    pk::mesh::destroy(ctx);
}

struct damage_case {
    const char* name;
    size_t offset; // byte changed in the base block
    uint8_t value;
};

// The fixture is already a gtest Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in Test a second time. SetUp also loads the undamaged bytes first,
// which shows that the change alone causes the refusal.
class kit_damage : public floor_fixture, public ::testing::WithParamInterface<damage_case> {};

// A damaged block is refused and reported, never handed to Detour.
TEST_P(kit_damage, refusesTheBlockAndReportsIt) {
    std::vector<uint8_t> bytes = built.base;
    const damage_case& c = GetParam();
    // The largest size_t marks the row that shortens the block instead of changing a byte.
    if (c.offset == size_t(-1))
        bytes.resize(bytes.size() - 7);
    else
        bytes[c.offset] = c.value;
    pk::stream s{bytes.data(), bytes.size(), 0};
    EXPECT_FALSE(kit->load_mesh(s));
    EXPECT_FALSE(g_reports.empty());
}

// Detour's tile data is checked field by field against its size before Detour sees it.
TEST_F(floor_fixture, tileDataIsCheckedAgainstItsCounts) {
    // The base block: 16 header bytes, the tile's size, the tile.
    uint32_t size = 0;
    std::memcpy(&size, built.base.data() + 16, 4);
    const std::vector<uint8_t> tile(built.base.begin() + 20, built.base.begin() + 20 + size);
    EXPECT_TRUE(pk::tile_data_fits(tile.data(), tile.size()));
    struct field_case {
        const char* name;
        size_t offset;
        uint8_t value;
    };
    // Header: magic 0, version 4, polyCount 24, vertCount 28; the first polygon's first corner
    // index follows the header (100 bytes) and the vertices.
    int32_t verts = 0;
    std::memcpy(&verts, tile.data() + 28, 4);
    // Each vertex takes 12 bytes, and 4 bytes of the polygon come before its corner indices. The
    // corner row then changes the index's high byte, giving at least 0x7F00 = 32512, far past the
    // vertices of this small floor.
    const size_t first_corner = 100 + size_t(verts) * 12 + 4;
    const field_case cases[] = {{"magic", 0, 0x11},
                                {"version", 4, 0x08},
                                {"polyCount", 24, 0x7F},
                                {"vertCount", 28, 0x01},
                                {"corner", first_corner + 1, 0x7F}};
    for (const field_case& c : cases) {
        // A new copy for each row, so exactly one field is wrong at a time and a failure names the
        // check that is missing.
        std::vector<uint8_t> bad = tile;
        bad[c.offset] = c.value;
        EXPECT_FALSE(pk::tile_data_fits(bad.data(), bad.size())) << c.name;
    }
    EXPECT_FALSE(pk::tile_data_fits(tile.data(), tile.size() - 4)) << "cut";
}

// A hook that counts what it hands out and takes back.
struct counted_memory {
    // live is blocks out minus blocks back, allocations only grows. Both are static because the
    // hook is a plain function with no state of its own.
    static inline int64_t live = 0, allocations = 0;
    static void* hook(void* p, size_t size, size_t) {
        // Size zero is the request to release; a null pointer is then no block and leaves live
        // alone.
        if (size == 0) {
            if (p) --live;
            std::free(p);
            return nullptr;
        }
        ++live, ++allocations;
        return std::realloc(p, size);
    }
};

// While the kit runs, the builder's Recast work and the loaded Detour mesh take their memory from
// the hook and give all of it back; blocks made before the kit ran still free to the C heap.
TEST(kit_memory, recastAndDetourUseTheHookWhileTheKitRuns) {
    pk::build_input in;
    pk::add_box(in, -5, -0.5f, -5, 5, 0, 5);
    in.radii = {0.3f};
    std::string error;
    pk::build_output before;
    ASSERT_TRUE(pk::build_meshes(in, before, error)) << error;
    // Taken from the C heap before the hook is set and freed while it is in use. Were it handed to
    // the hook, live would end at -1 and the last check would fail.
    void* early = pk::kit_alloc(32);
    ASSERT_NE(early, nullptr);
    counted_memory::live = counted_memory::allocations = 0;
    ASSERT_TRUE(pk::root::initialise(&counted_memory::hook));
    pk::build_output built;
    ASSERT_TRUE(pk::build_meshes(in, built, error)) << error;
    // The baseline for the mesh load: only a count above it shows that Detour's own allocations
    // reach the hook too.
    const int64_t by_builder = counted_memory::allocations;
    EXPECT_GT(by_builder, 10) << "Recast's heightfield, contours and polygon mesh";
    EXPECT_EQ(counted_memory::live, 0) << "the builder keeps none of its working memory";
    {
        // The inner scope ends the mesh and the kit before shutdown, so their memory goes back
        // while the hook is still in place.
        pk::root kit(nullptr);
        pk::stream s{built.base.data(), built.base.size(), 0};
        std::unique_ptr<pk::mesh> mesh = kit.load_mesh(s);
        ASSERT_TRUE(mesh);
        EXPECT_GT(counted_memory::allocations, by_builder) << "Detour's mesh";
    }
    pk::kit_free(early);
    pk::root::shutdown();
    EXPECT_EQ(counted_memory::live, 0);
}

// Offset 20 is the start of the tile and 100 the size of its header, so the last row hits the top
// byte of the first vertex's x: a float starting with 0x4C is at least 2^25, about 33.5 million.
INSTANTIATE_TEST_SUITE_P(cases, kit_damage,
                         ::testing::Values(damage_case{"tag", 0, 0x00}, damage_case{"version", 4, 9},
                                           damage_case{"cut", size_t(-1), 0},
                                           damage_case{"checksum", 12, 0x5A},
                                           damage_case{"aVertex", 20 + 100 + 3, 0x4C}),
                         [](const ::testing::TestParamInfo<damage_case>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
