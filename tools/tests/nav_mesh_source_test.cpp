// The navigation mesh compiler: the demo's arena built as the game reads it (a mesh per inner shape
// type, the doorway's polygon and the connections through it); bad sources give their line and
// reason.
#include "tools/contentc/nav_mesh_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ai/covers/cover_manager.h"
#include "ai/ground/ground_graph.h"
#include "tools/contentc/covers_source.h"
#include "ai/ground/nav_map_manager.h"
#include "testing/test_paths.h"

namespace {

// Builds the demo arena's navigation files from their text sources and loads them with the game's
// own graph, map manager and cover manager. The compiled mesh, obstacles and connections are fed
// to the runtime from memory, and the tests then ask which regions exist and which ones link up.
// Covers are compiled against the built mesh, so the mesh has to come first. The remaining tests
// check the shape tables and the refusals, matching a fragment of each message.
std::string demo_file(const char* relative) {
    std::ifstream in(std::string(ORVEL_DEMO_SOURCES) + "/" + relative);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(nav_mesh_source, theArenaIsBuiltAsTheGameReadsIt) {
    // The text is passed in already read; the path beside it tells the compiler where relative
    // names such as ../geometry/arena.txt start.
    const std::string src = std::string(ORVEL_DEMO_SOURCES) + "/navmesh/arena.txt";
    std::vector<content::nav_mesh_file> out;
    content::error err;
    ASSERT_TRUE(content::compile_nav_meshes(demo_file("navmesh/arena.txt"), src, out, err)) << err.text();
    ASSERT_EQ(out.size(), 1u);
    const content::nav_mesh_file& f = out[0];
    EXPECT_EQ(content::nav_mesh_host_path(f, ".bin"), "maps/demo/arena/nav_map.bin");
    EXPECT_EQ(f.shapes, 3u) << "small, human and big";
    EXPECT_EQ(f.polygons, 1u);

    ground::graph g;
    g.load_obstacles(f.obstacles.data(), f.obstacles.size(), true);
    ASSERT_EQ(g.polygons().size(), 1u);
    EXPECT_EQ(g.obstacle_item_index("door_a"), 0);
    // A polygon refers to its items by index, so slot 0 holds door_a's index, which is 0.
    EXPECT_EQ(g.polygons()[0].items[0], 0);
    EXPECT_GE(g.polygons()[0].root.cell, 0) << "the doorway's root stands on the mesh";
    // Corners are x and z pairs in thousandths of a metre: -1000 to 1000 is the 2 m width of the
    // doorway, and -250 to 250 its 0.5 m depth. The compare is on raw bytes, so the order of the
    // corners counts too.
    const int32_t corners[8] = {-250, -1000, 250, -1000, 250, 1000, -250, 1000};
    EXPECT_EQ(std::memcmp(g.polygons()[0].corners, corners, sizeof corners), 0);

    g.load_connections(f.connections.data(), f.connections.size(), true);
    // The compiler's own count must match what the reader found in the bytes.
    ASSERT_EQ(g.connections().size(), f.connection_count);
    // The small and human shapes pass the 2 m doorway, both ways, through polygon 0; the big one
    // (1.2 m) does not. The platform's two region links (foot to top, top to foot) join its region
    // to the floor's for each shape that stands at both covers, under that shape's raw type.
    uint32_t through_polygon = 0;
    std::vector<int32_t> links_per_shape(3, 0);
    for (size_t i = 0; i < g.connections().size(); ++i) {
        const region_connection& c = g.connections()[i];
        // A connection goes either through a polygon or along a cover link, and the field for the
        // other way is -1.
        if (c.polygon == 0) {
            ++through_polygon;
            EXPECT_LT(c.shape_index, 2);
            EXPECT_EQ(c.cover_link, -1);
        } else {
            EXPECT_EQ(c.polygon, -1);
            EXPECT_TRUE(c.cover_link == 0 || c.cover_link == 1) << c.cover_link;
            EXPECT_EQ(c.shape_type, c.shape_index) << "the demo's raw types map to their own index";
            // This has to stop the test, because a negative index cast to size_t would reach far
            // outside the vector.
            ASSERT_GE(c.shape_index, 0);
            ++links_per_shape[size_t(c.shape_index)];
        }
        EXPECT_NE(c.from_region, c.to_region);
        // The first entry has no neighbour to compare with. Equal pairs are allowed, since one
        // region can have several connections for the same shape.
        if (i) {
            const region_connection& p = g.connections()[i - 1];
            EXPECT_TRUE(p.from_region < c.from_region ||
                        (p.from_region == c.from_region && p.shape_index <= c.shape_index))
                << "sorted by from region, then shape";
        }
    }
    EXPECT_EQ(through_polygon, 8u);
    // One link runs from foot to top and one from top to foot, which makes two for each of these
    // shapes.
    EXPECT_EQ(links_per_shape[0], 2);
    EXPECT_EQ(links_per_shape[1], 2);
}

// The arena's map as the game makes it from these files: the rooms are regions of their own, linked
// through the doorway's polygon while it is open; the platform, without stairs, only through its
// covers' region links, for the shape type they were made for.
struct arena_files final : nav_map_host {
    // Copies of the compiled bytes, handed out by read_file in place of files on disk.
    std::vector<uint8_t> mesh, obstacles, connections;
    // The trailing backslash is needed, because read_file adds the file name directly behind it.
    std::string level_folder() const override { return "content\\maps\\demo\\arena\\"; }
    // Answers for exactly three paths, such as content\maps\demo\arena\nav_map.bin. Other paths
    // return false and leave out untouched.
    bool read_file(const std::string& path, std::vector<uint8_t>& out) const override {
        const std::string f = level_folder() + "nav_map";
        if (path == f + ".bin")
            out = mesh;
        else if (path == f + ".obstacles.pc")
            out = obstacles;
        else if (path == f + ".connections.pc")
            out = connections;
        else
            return false;
        return true;
    }
    // The order matters: index 0 is small, 1 human and 2 big, matching the shapes in the compiled
    // mesh.
    std::vector<float> inner_shape_radii() const override { return {0.3f, 0.5f, 1.2f}; }
    // Raw types 0 to 2 map to themselves, and others give -1.
    int32_t inner_shape_index(int32_t t) const override { return t >= 0 && t < 3 ? t : -1; }
};

TEST(nav_mesh_source, theArenasRoomsLinkThroughTheOpenDoorwayAndThePlatformThroughItsCoverLinks) {
    const std::string src = std::string(ORVEL_DEMO_SOURCES) + "/navmesh/arena.txt";
    std::vector<content::nav_mesh_file> out;
    content::error err;
    ASSERT_TRUE(content::compile_nav_meshes(demo_file("navmesh/arena.txt"), src, out, err)) << err.text();
    arena_files host;
    host.mesh = out[0].mesh;
    host.obstacles = out[0].obstacles;
    host.connections = out[0].connections;
    // The host must be in place before create_graph, which gets the arena's files through it. Only
    // a pointer to this local object is stored, so it has to be cleared before the test ends.
    g_nav_map_host.store(&host);
    nav_map_manager& m = *nav_map_manager::instance();
    ground::graph* g = m.create_graph();
    ASSERT_TRUE(g && g->mesh());
    const plat::pathkit::shape* human = g->shapes()[1].shape;
    // Finds a point's region in two steps: first its position on the mesh, then the region of that
    // position. The result starts at -1, so a failed lookup does not pass for a real region.
    auto region = [&](float x, float y, float z) {
        map_position p;
        int32_t r = -1;
        EXPECT_TRUE(g->position_for_point(p, vec3f{x, y, z}, 0.6f, nullptr, human, 1.0f, nullptr, -1.0f))
            << x;
        EXPECT_TRUE(g->region_of(r, p, nullptr, human, nullptr, false)) << x;
        return r;
    };
    // Two points in the west room and one up on the gallery should share a region; the east room
    // and the platform should each have their own.
    const int32_t west = region(-8, 0, 5), west_b = region(-4, 0, -6), gallery = region(-14.5f, 2.5f, 0);
    const int32_t east = region(8, 0, -3), platform = region(12.5f, 1.2f, 5.5f);
    EXPECT_EQ(west, west_b);
    EXPECT_EQ(west, gallery) << "the stairs join the gallery";
    EXPECT_NE(west, east);
    EXPECT_NE(platform, east) << "1.2 m is more than a step";
    // A set bit marks a closed polygon, so all zeros means every doorway is open.
    uint32_t polygons[8] = {};
    EXPECT_TRUE(g->regions_connected(west, east, nullptr, polygons, nullptr, nullptr, human, 1, 1, nullptr));
    EXPECT_TRUE(
        g->regions_connected(east, platform, nullptr, polygons, nullptr, nullptr, human, 1, 1, nullptr));
    EXPECT_TRUE(
        g->regions_connected(platform, east, nullptr, polygons, nullptr, nullptr, human, 1, 1, nullptr));
    // No single connection joins these two, so the search has to chain a polygon connection with a
    // cover link.
    EXPECT_TRUE(
        g->regions_connected(west, platform, nullptr, polygons, nullptr, nullptr, human, 1, 1, nullptr))
        << "through the doorway, then the link";
    // The shape is still the human one; only the raw type after it changes from 1 to 0. The link
    // is therefore refused by its type, not by the size of the shape.
    EXPECT_FALSE(
        g->regions_connected(east, platform, nullptr, polygons, nullptr, nullptr, human, 0, 1, nullptr))
        << "the links were made for raw type 1";
    // A handler that refuses the foot-to-top link leaves the platform out of reach from the floor.
    ground::connection_handler refuse;
    // Returns 0, a refusal, for whatever pair it is asked about. The lambda captures nothing, so
    // it can be stored as a plain function pointer.
    refuse.allows = [](void*, int32_t, int32_t) { return 0; };
    EXPECT_FALSE(
        g->regions_connected(east, platform, nullptr, polygons, nullptr, nullptr, human, 1, 1, &refuse));
    polygons[0] = 1u; // "door_a"'s polygon closed
    // Closing the doorway cuts the rooms apart, while the floor and platform stay linked below, as
    // their link uses no polygon.
    EXPECT_FALSE(g->regions_connected(west, east, nullptr, polygons, nullptr, nullptr, human, 1, 1, nullptr));
    EXPECT_TRUE(
        g->regions_connected(east, platform, nullptr, polygons, nullptr, nullptr, human, 1, 1, nullptr));
    // The order runs from the outside in: the graph is retired, then destroyed, and only then is
    // the path kit beneath it released. The host pointer is cleared last. Neither g nor human may
    // be used from here on.
    m.retire_graph();
    m.destroy_retired_graph();
    m.release_path_kit();
    g_nav_map_host.store(nullptr);
}

// The arena's covers placed on its built map: each cover and firing position on the cell under it,
// each cover in its human-shape region, so the platform's two covers stand in regions of their own
// and the combat covers' path distances are known.
TEST(nav_mesh_source, theArenasCoversStandOnItsBuiltMap) {
    const std::string src = std::string(ORVEL_DEMO_SOURCES) + "/navmesh/arena.txt";
    std::vector<content::nav_mesh_file> built;
    content::error err;
    ASSERT_TRUE(content::compile_nav_meshes(demo_file("navmesh/arena.txt"), src, built, err)) << err.text();
    std::vector<float> radii;
    // The radii are read back from the mesh file itself, so a tool can learn its shapes without
    // the source tables. Half a file must be refused.
    ASSERT_TRUE(nav_mesh_file_radii(built[0].mesh.data(), built[0].mesh.size(), radii));
    EXPECT_EQ(radii, (std::vector<float>{0.3f, 0.5f, 1.2f}));
    EXPECT_FALSE(nav_mesh_file_radii(built[0].mesh.data(), built[0].mesh.size() / 2, radii)) << "cut short";

    // The last number picks the shape whose regions the covers are placed in: 1 is human. The name
    // ties the map to the level of the covers source.
    const std::vector<content::cover_map> maps{{"demo/arena", built[0].mesh, built[0].obstacles, 1}};
    std::vector<content::covers_file> covers;
    const std::string csrc = std::string(ORVEL_DEMO_SOURCES) + "/covers/arena.txt";
    ASSERT_TRUE(content::compile_covers(demo_file("covers/arena.txt"), csrc, true, covers, err, maps))
        << err.text();
    cover_manager m;
    ASSERT_TRUE(m.load_covers(covers[0].bytes.data(), uint32_t(covers[0].bytes.size())));
    m.load_combat_covers(covers[0].combat.data(), uint32_t(covers[0].combat.size()));
    for (uint32_t i = 0; i < m.count(); ++i) {
        EXPECT_GE(m.record(uint16_t(i))->ground_cell, 0) << i;
        EXPECT_GE(m.record(uint16_t(i))->conn_reg, 0) << i;
    }
    // A name that is not found gives -2, which cannot equal the region of a placed cover, since
    // the loop above requires 0 or more.
    auto region = [&](const char* name) {
        const cover_record* c = m.find_by_name(str_shared(name));
        return c ? c->conn_reg : -2;
    };
    EXPECT_NE(region("arena_platform_foot"), region("arena_platform_top"));
    EXPECT_NE(region("arena_door_west"), region("arena_door_east")) << "the doorway's polygon parts them";
    // Both stand on the floor of the east room, so they share its region.
    EXPECT_EQ(region("arena_door_east"), region("arena_platform_foot"));
    ASSERT_EQ(m.combat_covers().size(), 5u);
    // Bit k of positions says whether fire[k] is in use. With positions 5, for example, only slots
    // 0 and 2 are checked.
    for (const combat_cover& cc : m.combat_covers())
        for (int k = 0; k < 6; ++k)
            if (cc.positions & (1 << k)) {
                int32_t cell = -1;
                // The cell is a 32-bit number at byte 12 of the packed firing position. Copying it
                // out avoids reading through a pointer that may not be aligned.
                std::memcpy(&cell, cc.fire[k] + 12, 4);
                EXPECT_GE(cell, 0) << cc.cover << " " << k;
            }
    // Both start at -1, so a distance that was never written fails the check below.
    float straight = -1.0f, estimate = -1.0f;
    m.path_distance(0, 3, straight, estimate);
    EXPECT_GT(straight, 1.0f) << "both covers on the map";
    EXPECT_EQ(estimate, straight) << "no codes: the straight line";

    // Without the map nothing is placed; a map of another level places nothing either.
    const std::vector<content::cover_map> other{{"demo/yard", built[0].mesh, built[0].obstacles, 1}};
    ASSERT_TRUE(content::compile_covers(demo_file("covers/arena.txt"), csrc, true, covers, err, other));
    cover_manager bare;
    // The vector was already filled by the first compile, so back() picks the result of this one.
    ASSERT_TRUE(bare.load_covers(covers.back().bytes.data(), uint32_t(covers.back().bytes.size())));
    EXPECT_EQ(bare.record(0)->ground_cell, -1);
    // A missing shape is an error, unlike a map of another level: the level matches here, but the
    // mesh has only shapes 0 to 2.
    const std::vector<content::cover_map> no_shape{{"demo/arena", built[0].mesh, built[0].obstacles, 7}};
    EXPECT_FALSE(content::compile_covers(demo_file("covers/arena.txt"), csrc, true, covers, err, no_shape));
    EXPECT_NE(err.message.find("has no shape 7"), std::string::npos) << err.text();
}

TEST(nav_mesh_source, radiiAndRawTypesComeFromTheShapeTables) {
    EXPECT_EQ(content::inner_shape_radii(demo_file("data/keyed/game_tables.txt")),
              (std::vector<float>{0.3f, 0.5f, 1.2f}));
    // "shape_type", never the tail of "inner_shape_type".
    EXPECT_EQ(content::raw_shape_types(demo_file("data/keyed/game_tables.txt")),
              (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 1}, {2, 2}}));
    // The only key here is inner_shape_type, which ends in shape_type. A plain text search would
    // match it, so the result must be empty.
    EXPECT_TRUE(
        content::raw_shape_types("data \"x\" {\n    inner_shape_type : array \"r\" {\n    }\n}\n").empty());
    EXPECT_TRUE(content::inner_shape_radii("data \"x\" {\n}\n").empty());
}

// The name becomes part of the gtest case name, so it must be unique and made of letters and
// digits. The body is put inside an otherwise complete navmesh block.
struct bad_case {
    const char* name;
    const char* body;
    const char* reason;
};

class nav_mesh_bad_sources : public ::testing::TestWithParam<bad_case> {};

TEST_P(nav_mesh_bad_sources, areRefusedWithTheirReason) {
    const std::string src = std::string(ORVEL_DEMO_SOURCES) + "/navmesh/bad.txt";
    // Geometry and shapes are named correctly here, so the refusal can come only from the case's
    // own body.
    const std::string text = std::string("navmesh \"demo/arena\" {\n    geometry \"../geometry/arena.txt\"\n"
                                         "    shapes \"../data/keyed/game_tables.txt\"\n") +
                             GetParam().body + "}\n";
    std::vector<content::nav_mesh_file> out;
    content::error err;
    EXPECT_FALSE(content::compile_nav_meshes(text, src, out, err));
    EXPECT_NE(err.message.find(GetParam().reason), std::string::npos) << err.text();
}

// Each body breaks a single rule. In notConvex the second and third corners are swapped, so the
// outline crosses itself; fiveItems declares its item first, which leaves the count as the only
// fault; the name in longItem has 34 characters against a limit of 31.
INSTANTIATE_TEST_SUITE_P(
    cases, nav_mesh_bad_sources,
    ::testing::Values(
        bad_case{"unknownItem", "    obstacle root 0 0 corners -1 -1 1 -1 1 1 -1 1 items \"gate\"\n",
                 "unknown item"},
        bad_case{"notConvex", "    obstacle root 0 0 corners -1 -1 1 1 1 -1 -1 1\n", "not a convex"},
        bad_case{"noRoot", "    obstacle corners -1 -1 1 -1 1 1 -1 1\n", "begins with 'root"},
        bad_case{"fiveItems",
                 "    item \"a\"\n    obstacle root 0 0 corners -1 -1 1 -1 1 1 -1 1 items \"a\" \"a\" \"a\" "
                 "\"a\" \"a\"\n",
                 "at most four items"},
        bad_case{"longItem", "    item \"an_item_name_of_more_than_31_chars\"\n", "1 to 31 characters"},
        bad_case{"voxel", "    voxel 0 0.05\n", "voxel sizes"},
        bad_case{"unknownStatement", "    radius 3\n", "unknown statement 'radius'"},
        bad_case{"missingCovers", "    covers \"../covers/none.txt\"\n", "cannot read the covers"},
        bad_case{"coversOfAnotherLevel", "    covers \"../covers/yard.txt\"\n", "no covers of the level"}),
    [](const ::testing::TestParamInfo<bad_case>& i) { return std::string(i.param.name); });

// The geometry must hold the level's form, and both sources must exist.
TEST(nav_mesh_source, missingSourcesAndFormsAreNamed) {
    const std::string src = std::string(ORVEL_DEMO_SOURCES) + "/navmesh/bad.txt";
    // These cases need whole texts, because what they break is the geometry and shapes lines that
    // the cases above take as given.
    struct case_t {
        const char* text;
        const char* reason;
    } cases[] = {
        {"navmesh \"demo/nowhere\" {\n geometry \"../geometry/arena.txt\"\n shapes "
         "\"../data/keyed/game_tables.txt\"\n}\n",
         "no 'form level \"demo/nowhere\"'"},
        {"navmesh \"demo/arena\" {\n geometry \"../geometry/none.txt\"\n shapes "
         "\"../data/keyed/game_tables.txt\"\n}\n",
         "cannot read the geometry"},
        {"navmesh \"demo/arena\" {\n geometry \"../geometry/arena.txt\"\n}\n", "names no shapes"},
    };
    for (const case_t& c : cases) {
        std::vector<content::nav_mesh_file> out;
        content::error err;
        EXPECT_FALSE(content::compile_nav_meshes(c.text, src, out, err)) << c.reason;
        EXPECT_NE(err.message.find(c.reason), std::string::npos) << err.text();
    }
}

} // namespace
