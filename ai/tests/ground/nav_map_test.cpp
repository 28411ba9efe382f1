#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/ground/graph_tasks.h"
#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/navigation/ai_entity.h"
#include "ai/navigation/ai_map_object.h"
#include "core/memory/global_heap.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/taskpool/taskpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes/endian_swap.h"
#include "platform/pathkit/build/pathkit_builder.h"
#include "testing/log_recorder.h"

namespace pk = plat::pathkit;

namespace {

// A level of its own files, served as the game would.
struct test_host final : nav_map_host {
    std::string folder = "content\\maps\\test\\small\\";
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<float> radii{0.3f, 0.5f};
    std::string level_folder() const override { return folder; }
    bool read_file(const std::string& path, std::vector<uint8_t>& out) const override {
        auto it = files.find(path);
        if (it == files.end()) return false;
        out = it->second;
        return true;
    }
    std::vector<float> inner_shape_radii() const override { return radii; }
    int32_t inner_shape_index(int32_t type) const override { return type >= 0 && type < 2 ? type : -1; }
};

// A small level: a floor from x -5 to 10 with a wall on it, a hole past x 10 before a far floor,
// and a gallery 2.5 m up over x 0..3 reached by ten steps; a 1 m obstacle polygon "gate" stands
// on the floor.
const pk::build_output& built() {
    static pk::build_output out;
    static bool made = false;
    if (!made) {
        pk::build_input in;
        pk::add_box(in, -5, -0.5f, 0, 10, 0, 10);
        pk::add_box(in, 11, -0.5f, 0, 16, 0, 10);
        pk::add_box(in, 0, 2.2f, 0, 3, 2.5f, 10);
        for (int k = 0; k < 10; ++k)
            pk::add_box(in, 3, 0.25f * float(k), 6, 6 - 0.3f * float(k), 0.25f * float(k + 1), 8);
        pk::add_box(in, -2.5f, 0, 1, -2, 2, 5);
        in.radii = {0.3f, 0.5f};
        in.obstacles = {{7000, 2000, 8000, 2000, 8000, 3000, 7000, 3000}};
        std::string error;
        made = pk::build_meshes(in, out, error);
        EXPECT_TRUE(made) << error;
    }
    return out;
}

nav_mesh_blocks blocks(size_t shapes) {
    const pk::build_output& b = built();
    nav_mesh_blocks m;
    m.base = b.base;
    for (size_t i = 0; i < shapes; ++i) {
        m.radii.push_back(i == 0 ? 0.3f : 0.5f);
        m.collision.push_back(b.collision[i]);
        m.path.push_back(b.path[i]);
        m.set.push_back(b.set[i]);
    }
    return m;
}

std::vector<uint8_t> obstacles_file(uint32_t polygons = 1) {
    obstacle_polygon_source p;
    p.root = map_position{7500, 2500, -1};
    const int32_t corners[8] = {7000, 2000, 8000, 2000, 8000, 3000, 7000, 3000};
    std::memcpy(p.corners, corners, sizeof corners);
    p.items[0] = 0;
    std::vector<obstacle_polygon_source> all(polygons, p);
    obstacle_item_name name;
    std::strcpy(name.name, "gate");
    std::vector<uint8_t> a, b, c;
    std::vector<uint8_t>* outs[3] = {&a, &b, &c};
    nav_map_manager::instance()->save_obstacles(all.data(), polygons, &name, 1, outs);
    return a;
}

struct graph_fixture : ::testing::Test {
    test_host host;
    nav_map_manager& manager = *nav_map_manager::instance();

    void SetUp() override {
        g_nav_map_host.store(&host);
        install(2, true);
    }
    void TearDown() override {
        manager.retire_graph();
        manager.destroy_retired_graph();
        manager.release_path_kit();
        g_nav_map_host.store(nullptr);
    }
    void install(size_t shapes, bool with_obstacles, size_t set_blocks = 2) {
        host.files.clear();
        const std::string f = "content\\maps\\test\\small\\nav_map";
        nav_mesh_blocks b = blocks(shapes);
        b.set.resize(std::min(set_blocks, b.set.size()));
        host.files[f + ".bin"] = write_nav_mesh_file(b, with_obstacles);
        if (with_obstacles) host.files[f + ".obstacles.pc"] = obstacles_file();
    }
    ground::graph& make() {
        ground::graph* g = manager.create_graph();
        EXPECT_NE(g, nullptr);
        return *g;
    }
    const pk::shape* body(ground::graph& g) { return g.shapes()[0].shape; }
    map_position at(ground::graph& g, float x, float y, float z) {
        map_position m;
        EXPECT_TRUE(g.position_for_point(m, vec3f{x, y, z}, 0.6f, nullptr, body(g), 1.0f, nullptr, -1.0f))
            << x << " " << y << " " << z;
        return m;
    }
};

TEST_F(graph_fixture, unitsAndWorldPositionsAreMillimetresOfTheKitsHeight) {
    struct unit_case {
        float metres;
        bool ok;
        int32_t mm;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const unit_case cases[] = {
        {-1.0009f, true, -1000}, {1.0009f, true, 1000},   {0.0f, true, 0}, {2147483.0f, true, 2147483000},
        {2147484.0f, false, 0},  {-2147484.0f, false, 0}, {inf, false, 0}, {std::nanf(""), false, 0}};
    for (const unit_case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(to_map_units(c.metres, v), c.ok) << c.metres;
        if (c.ok) {
            EXPECT_EQ(v, c.mm) << c.metres;
        }
    }
    ground::graph& g = make();
    const map_position m = at(g, -3.0f, 0.0f, 7.0f);
    const vec4f w = g.to_world(m);
    EXPECT_FLOAT_EQ(w.x, float(m.x) * 0.001f);
    EXPECT_FLOAT_EQ(w.z, float(m.y) * 0.001f);
    EXPECT_FLOAT_EQ(w.y, g.mesh()->height(m.kit()) * 0.001f);
    EXPECT_EQ(w.w, 0.0f);
    map_position off{m.x, m.y, -1};
    EXPECT_EQ(g.to_world(off).x, FLT_MAX);
    // A point that is not finite is off the map.
    map_position p = m;
    EXPECT_FALSE(g.position_for_point(p, vec3f{inf, 0, 0}, 0.6f, nullptr, body(g), 1.0f, nullptr, -1.0f));
    EXPECT_EQ(p.cell, -1);
}

TEST_F(graph_fixture, projectionsKeepTheLayerTheStraightLineReachesElseFindTheNearest) {
    ground::graph& g = make();
    const map_position upper = at(g, 1.5f, 2.5f, 3.0f);
    ASSERT_NEAR(g.to_world(upper).y, 2.5f, 0.1f);
    // The lower floor is nearer to the point, but the straight line from the gallery reaches it at
    // a height within the second tolerance.
    map_position kept = upper;
    ASSERT_TRUE(
        g.position_for_point(kept, vec3f{1.5f, 0.7f, 5.0f}, 0.6f, nullptr, body(g), 1.0f, nullptr, 2.0f));
    EXPECT_NEAR(g.to_world(kept).y, 2.5f, 0.1f);
    // Within the first tolerance only the floor below answers.
    map_position below = upper;
    ASSERT_TRUE(
        g.position_for_point(below, vec3f{1.5f, 0.1f, 5.0f}, 0.6f, nullptr, body(g), 1.0f, nullptr, -1.0f));
    EXPECT_NEAR(g.to_world(below).y, 0.0f, 0.1f);
    EXPECT_NE(below.cell, kept.cell);
}

TEST_F(graph_fixture, aTraceStopsOnTheStartsSideOfTheWallAlsoAtNegativeCoordinates) {
    ground::graph& g = make();
    const map_position from = at(g, -4.0f, 0.0f, 3.0f);
    map_position out;
    void* with = reinterpret_cast<void*>(1);
    EXPECT_FALSE(g.trace_to(from, vec3f{0.0f, 0.0f, 3.0f}, out, nullptr, body(g), &with, true, nullptr));
    EXPECT_EQ(with, nullptr) << "a wall, no entity";
    EXPECT_LT(out.x, -2500 - 299) << "short of the wall by the shape's radius";
    EXPECT_GT(out.x, from.x);
    EXPECT_TRUE(g.line_free(from, out, nullptr, body(g), nullptr));
    // Along the wall the trace reaches its end.
    EXPECT_TRUE(g.trace_to(from, vec3f{-4.0f, 0.0f, 8.0f}, out, nullptr, body(g), nullptr, true, nullptr));
    EXPECT_EQ(out.x, -4000);
    EXPECT_EQ(out.y, 8000);
}

TEST_F(graph_fixture, regionsPathsItemsAndTheIgnoringCallback) {
    ground::graph& g = make();
    const map_position near = at(g, -4.0f, 0.0f, 8.0f), gallery = at(g, 1.5f, 2.5f, 3.0f);
    const map_position far = at(g, 14.0f, 0.0f, 5.0f);
    int32_t a = -1, b = -1, c = -1;
    ASSERT_TRUE(g.region_of(a, near, nullptr, body(g), nullptr, false));
    ASSERT_TRUE(g.region_of(b, gallery, nullptr, body(g), nullptr, false));
    ASSERT_TRUE(g.region_of(c, far, nullptr, body(g), nullptr, false));
    EXPECT_EQ(a, b) << "the stairs join the gallery";
    EXPECT_NE(a, c) << "the hole parts the far floor";
    const uint32_t open[8] = {};
    EXPECT_TRUE(g.regions_connected(a, a, nullptr, nullptr, nullptr, nullptr, body(g), 0, 0, nullptr));
    EXPECT_FALSE(g.regions_connected(a, c, nullptr, open, nullptr, nullptr, body(g), 0, 0, nullptr))
        << "no connections";
    EXPECT_FALSE(g.regions_connected(-1, -1, nullptr, open, nullptr, nullptr, body(g), 0, 0, nullptr));

    const std::vector<map_position> path = g.find_path(body(g), nullptr, near, gallery, 0, 0, nullptr);
    ASSERT_GE(path.size(), 2u);
    EXPECT_EQ(path.back(), gallery);
    EXPECT_EQ(g.shapes()[0].used_for_path_finding, 1);
    EXPECT_EQ(g.shapes()[1].used_for_path_finding, 0);
    EXPECT_TRUE(g.find_path(body(g), nullptr, near, far, 0, 0, nullptr).empty());

    EXPECT_EQ(g.obstacle_item_index("gate"), 0);
    EXPECT_EQ(g.obstacle_item_index("door"), 255);

    // Agents queued for destruction (user data 1) and the two named entities are ignored.
    int first = 0, second = 0, other = 0;
    const int32_t sq[] = {100, 100, 100, -100, -100, -100, -100, 100};
    std::unique_ptr<pk::shape> s = pk::make_shape(4, sq);
    struct agent_case {
        void* user;
        bool counted;
    };
    const agent_case cases[] = {{reinterpret_cast<void*>(1), false},
                                {&first, false},
                                {&second, false},
                                {&other, true},
                                {nullptr, true}};
    ground::ignoring_query_callback ignore{&first, &second, {}};
    const ground::kit_callback cb = ignore.callback();
    for (const agent_case& k : cases) {
        pk::agent agent(s.get(), near.kit());
        agent.user_data = k.user;
        EXPECT_EQ(cb.accepts(&agent), k.counted);
    }
    // An inner callback decides for the rest.
    ground::ignoring_query_callback inner{
        &first, nullptr, {nullptr, [](void*, const pk::agent*) { return false; }}};
    pk::agent agent(s.get(), near.kit());
    agent.user_data = &other;
    EXPECT_FALSE(inner.callback().accepts(&agent));
}

// Without a mesh every query answers off the map.
TEST(ground_graph, withoutAMeshEveryQueryIsOffTheMap) {
    ground::graph g;
    const map_position m{1000, 1000, 0};
    map_position p = m;
    EXPECT_FALSE(g.is_valid_position(m));
    EXPECT_EQ(g.to_world(m).y, FLT_MAX);
    EXPECT_FALSE(g.position_for_point(p, vec3f{1, 0, 1}, 0.5f, nullptr, nullptr, 1.0f, nullptr, -1.0f));
    int32_t r = 5;
    EXPECT_FALSE(g.region_of(r, m, nullptr, nullptr, nullptr, false));
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(g.find_path(nullptr, nullptr, m, m, 0, 0, nullptr).empty());
    EXPECT_EQ(g.obstacle_item_index("gate"), 255);
    EXPECT_EQ(g.new_obstacle_set(), nullptr);
}

TEST_F(graph_fixture, theManagerMakesWiresAndRetiresTheMapInOrder) {
    EXPECT_EQ(manager.shape_for_type(0), nullptr) << "no graph yet";
    test_support::log_recorder log;
    ground::graph& g = make();
    EXPECT_EQ(manager.current_graph(), &g);
    EXPECT_EQ(manager.shape_for_type(-1), nullptr);
    EXPECT_EQ(manager.shape_for_type(1), g.shapes()[1].shape);
    EXPECT_EQ(manager.shape_for_type(2), nullptr);
    EXPECT_EQ(g.shapes()[0].shape->radius(), 300);
    EXPECT_EQ(g.shapes()[1].shape->radius(), 500);
    EXPECT_TRUE(log.has_line(
        "* [ai] nav map content\\maps\\test\\small\\: " + std::to_string(g.mesh()->cell_count()) +
        " cells, 2 shapes, 1 obstacle polygons, 0 connections"));
    // Sets A-D, then contexts 0-4: A under 0 and 3, B under 1 and 4, C under 3, D under 4.
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(g.set(i), nullptr);
    EXPECT_EQ(g.obstacle_set_count(), 4u);
    const std::vector<std::vector<pk::obstacle_set*>> wired = {
        {g.set(0)}, {g.set(1)}, {}, {g.set(0), g.set(2)}, {g.set(1), g.set(3)}};
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(g.context(i), nullptr);
        EXPECT_EQ(g.context(i)->sets(), wired[size_t(i)]) << i;
    }
    EXPECT_EQ(g.collision_contexts().size(), 5u);
    EXPECT_EQ(g.path_contexts(), (std::vector<pk::context*>{g.context(0), g.context(3)}));
    // Two preparations per shape when made, then 4, 2, 0 (twice), 1 and 3 (twice) once more.
    const uint32_t prepared[] = {8, 6, 6, 8, 6};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(g.context(i)->preparations, prepared[i]) << i;
    EXPECT_EQ(g.set(0)->preparations, 4u);
    EXPECT_TRUE(g.static_set()->prepared_for(g.shapes()[0].shape));

    manager.retire_graph();
    EXPECT_EQ(manager.current_graph(), nullptr);
    EXPECT_EQ(manager.retired_graph(), &g);
    EXPECT_EQ(manager.cached_shapes(), 2u) << "the retired graph still holds its shapes";
    manager.destroy_retired_graph();
    EXPECT_EQ(manager.retired_graph(), nullptr);
    EXPECT_EQ(manager.cached_shapes(), 0u);
    EXPECT_TRUE(pk::root::initialised());
    manager.release_path_kit();
    EXPECT_FALSE(pk::root::initialised());
}

TEST_F(graph_fixture, theMeshFileLoadsTheBlocksPresent) {
    struct file_case {
        const char* name;
        size_t shapes;
        bool obstacles;
        size_t set_blocks;
        bool damaged_chunk;
        bool mesh;
        size_t shape_records;
        bool static_set;
        int set_prepared; // shapes the static set has data for
    };
    const file_case cases[] = {
        {"whole", 2, true, 2, false, true, 2, true, 2},
        {"noObstacleFile", 2, false, 2, false, true, 2, false, 0},
        {"oneShapeBlock", 1, true, 2, false, true, 1, true, 1},
        {"fewerSetBlocksThanShapes", 2, true, 1, false, true, 2, true, 1},
        {"wrongChunk", 2, true, 2, true, false, 0, false, 0},
    };
    for (const file_case& c : cases) {
        install(c.shapes, c.obstacles, c.set_blocks);
        if (c.damaged_chunk) host.files["content\\maps\\test\\small\\nav_map.bin"][0] ^= 0x55;
        ground::graph& g = make();
        EXPECT_EQ(g.mesh() != nullptr, c.mesh) << c.name;
        EXPECT_EQ(g.shapes().size(), c.shape_records) << c.name;
        EXPECT_EQ(g.static_set() != nullptr, c.static_set) << c.name;
        EXPECT_EQ(g.polygons().size(), c.obstacles ? 1u : 0u) << c.name;
        if (c.static_set) {
            EXPECT_EQ(g.static_set()->count(), 1) << c.name;
            int prepared = 0;
            for (const ground::shape_record& r : g.shapes())
                prepared += g.static_set()->prepared_for(r.shape);
            EXPECT_EQ(prepared, c.set_prepared) << c.name;
        }
        manager.retire_graph();
        manager.destroy_retired_graph();
    }
}

struct name_case {
    const char* folder;
    const char* suffix;
    const char* name;
};

class nav_file_names : public ::testing::TestWithParam<name_case> {};

TEST_P(nav_file_names, joinTheLevelFolderAndLowerTheCase) {
    char buf[260];
    EXPECT_STREQ(nav_map_file_name(GetParam().suffix, buf, sizeof buf, GetParam().folder), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    cases, nav_file_names,
    ::testing::Values(name_case{"Demo\\Arena\\", ".obstacles.pc", "demo\\arena\\nav_map.obstacles.pc"},
                      name_case{"CONTENT\\MAPS\\X\\", ".BIN", "content\\maps\\x\\nav_map.bin"},
                      name_case{"Demo\\Arena\\", ".\\Covers.pc", "covers.\\covers.pc"},
                      name_case{"Demo\\Arena\\", "other\\a.pc", "nav_mapother\\a.pc"},
                      name_case{"Demo\\Arena\\", "c:x.pc", "nav_mapc:x.pc"}));

// The buffer bounds the name.
TEST(nav_file_names_bounded, aShortBufferCutsTheName) {
    char buf[8];
    EXPECT_STREQ(nav_map_file_name(".bin", buf, sizeof buf, "demo\\arena\\"), "demo\\ar");
}

TEST(pathkit_error_sink, joinsTheAttributesAndCutsThemAtTheBuffer) {
    test_support::log_recorder log;
    EXPECT_EQ(pathkit_error_sink("Fatal", "out of memory", nullptr), 0);
    EXPECT_TRUE(log.has_line("![PE] [Fatal] [out of memory] []"));
    const char* attrs[] = {"file", "a.bin", "line", "4", "", "ignored", nullptr};
    pathkit_error_sink("NonFatal", "bad", attrs);
    EXPECT_TRUE(log.has_line("![PE] [NonFatal] [bad] [file=a.bin;line=4;]"));
    const std::string big(5000, 'v');
    const char* long_attrs[] = {"k", big.c_str(), nullptr};
    log.clear();
    pathkit_error_sink("NonFatal", "long", long_attrs);
    // The log breaks a long line into pieces of its own; together they hold the cut text.
    std::string joined;
    for (const std::string& l : log.lines())
        joined += l;
    EXPECT_EQ(joined.size(), std::string("![PE] [NonFatal] [long] []").size() + 4095);
    EXPECT_EQ(joined.substr(joined.size() - 3), "vv]") << "the ';' after the value did not fit";
}

TEST(nav_tables, roundTripAndWriteTwoSwappedCopies) {
    nav_map_manager& m = *nav_map_manager::instance();
    obstacle_polygon_source p;
    p.root = map_position{-1500, 2500, 7};
    const int32_t corners[8] = {-2000, 2000, -1000, 2000, -1000, 3000, -2000, 3000};
    std::memcpy(p.corners, corners, sizeof corners);
    p.items[0] = 3, p.items[1] = 1;
    obstacle_item_name names[2];
    std::strcpy(names[0].name, "door_a");
    std::strcpy(names[1].name, "door_b");
    std::vector<uint8_t> a, b, c;
    std::vector<uint8_t>* outs[3] = {&a, &b, &c};
    m.save_obstacles(&p, 1, names, 2, outs);
    ASSERT_EQ(a.size(), 8u + 56u + 4u + 64u);
    EXPECT_EQ(b, c);
    // The swapped copy is the first one swapped by its layout.
    std::vector<uint8_t> expect = a;
    endian_swap(expect.data(), "2i", 1);
    endian_swap(expect.data() + 8, "3i8i4c2i", 1);
    endian_swap(expect.data() + 64, "i", 1);
    EXPECT_EQ(b, expect);

    ground::graph g;
    g.load_obstacles(a.data(), a.size(), true);
    EXPECT_EQ(g.obstacles_version(), 5);
    ASSERT_EQ(g.polygons().size(), 1u);
    EXPECT_EQ(g.polygons()[0].root, p.root);
    EXPECT_EQ(std::memcmp(g.polygons()[0].corners, corners, sizeof corners), 0);
    EXPECT_EQ(g.polygons()[0].items[0], 3);
    EXPECT_EQ(g.obstacle_item_index("door_b"), 1);

    const region_connection links[2] = {{0, 1, 1, 2, 0, -1}, {2, 1, 1, 0, -1, 4}};
    std::vector<uint8_t> x, y, z;
    std::vector<uint8_t>* louts[3] = {&x, &y, &z};
    m.save_connections(links, 2, louts);
    ASSERT_EQ(x.size(), 8u + 48u);
    std::vector<uint8_t> swapped = x;
    endian_swap(swapped.data(), "2i", 1);
    endian_swap(swapped.data() + 8, "6i", 2);
    EXPECT_EQ(y, swapped);
    EXPECT_EQ(z, swapped);
    g.load_connections(x.data(), x.size(), true);
    EXPECT_EQ(g.connections_version(), 4);
    ASSERT_EQ(g.connections().size(), 2u);
    EXPECT_EQ(g.connections()[1].cover_link, 4);
    EXPECT_EQ(g.connections()[0].to_region, 2);

    // A level without obstacle polygons writes an empty table, which loads as one (the sanitizer
    // build stops on a copy into an empty vector's storage).
    x.clear(), y.clear(), z.clear();
    m.save_connections(links, 0, louts);
    ASSERT_EQ(x.size(), 8u);
    g.load_connections(x.data(), x.size(), true);
    EXPECT_EQ(g.connections_version(), 4);
    EXPECT_TRUE(g.connections().empty());
}

// A graph whose connection table is the records given, sorted as the tool sorts them: by from
// region, then shape index, the given order kept within.
void use_connections(ground::graph& g, std::vector<region_connection> links) {
    std::stable_sort(links.begin(), links.end(), [](const region_connection& x, const region_connection& y) {
        return x.from_region != y.from_region ? x.from_region < y.from_region : x.shape_index < y.shape_index;
    });
    std::vector<uint8_t> bytes;
    std::vector<uint8_t>* outs[3] = {&bytes, nullptr, nullptr};
    nav_map_manager::instance()->save_connections(links.data(), uint32_t(links.size()), outs);
    g.load_connections(bytes.data(), bytes.size(), true);
}

region_connection through_polygon(int32_t from, int32_t to, int32_t polygon, int32_t index = 1) {
    return region_connection{from, index, -1, to, polygon, -1};
}
region_connection through_cover(int32_t from, int32_t to, int32_t shape_type, int32_t index = 1) {
    return region_connection{from, index, shape_type, to, -1, 7};
}

TEST(region_search, followsOpenPolygonsAndCoverLinksOfTheShapeType) {
    ground::graph g;
    use_connections(g,
                    {through_polygon(0, 1, 5), through_cover(1, 2, 1), through_cover(1, 3, 2),
                     through_polygon(2, 4, 300), through_polygon(4, 600, -1), through_polygon(0, 9, 0, 0)});
    ASSERT_EQ(g.connections().size(), 6u);
    uint32_t open[8] = {};
    uint32_t closed5[8] = {};
    closed5[0] = 1u << 5;
    uint32_t others[8];
    std::fill(std::begin(others), std::end(others), ~0u);
    others[0] &= ~(1u << 5);
    struct search_case {
        const char* name;
        int32_t a, b;
        const uint32_t* polygons;
        int32_t shape_type, index;
        bool found;
    };
    const search_case cases[] = {
        {"same", 3, 3, nullptr, 1, 1, true},
        {"none", -1, 2, open, 1, 1, false},
        {"noPolygonSet", 0, 1, nullptr, 1, 1, false},
        {"throughOpen5", 0, 1, open, 1, 1, true},
        {"closed5", 0, 1, closed5, 1, 1, false},
        {"otherBitsPlayNoPart", 0, 1, others, 1, 1, true},
        {"coverLinkOfTheType", 0, 2, open, 1, 1, true},
        {"coverLinkOfAnotherType", 0, 3, open, 1, 1, false},
        {"polygonPast256NeverClosed", 0, 4, others, 1, 1, true},
        {"regionPast511", 0, 600, open, 1, 1, false},
        {"anotherShapesTable", 0, 9, open, 1, 0, true},
        {"notForThisShape", 0, 9, open, 1, 1, false},
    };
    for (const search_case& c : cases)
        EXPECT_EQ(g.regions_connected(c.a, c.b, nullptr, c.polygons, nullptr, nullptr, nullptr, c.shape_type,
                                      c.index, nullptr),
                  c.found)
            << c.name;
    // A cover link under cover-group filters is judged by its covers, which the map does not know yet.
    const uint32_t allow[8] = {~0u}, forbid[8] = {};
    EXPECT_FALSE(g.regions_connected(0, 2, nullptr, open, allow, forbid, nullptr, 1, 1, nullptr));
}

// At most 128 regions are discovered; of equal costs the newest is expanded first.
TEST(region_search, discoversAtMost128RegionsNewestFirst) {
    std::vector<region_connection> chain;
    for (int32_t r = 0; r < 200; ++r)
        chain.push_back(through_polygon(r, r + 1, 0));
    ground::graph g;
    use_connections(g, chain);
    const uint32_t open[8] = {};
    EXPECT_TRUE(g.regions_connected(0, 127, nullptr, open, nullptr, nullptr, nullptr, 1, 1, nullptr));
    EXPECT_FALSE(g.regions_connected(0, 128, nullptr, open, nullptr, nullptr, nullptr, 1, 1, nullptr));

    // 0 reaches 1 (which leads to the goal 300) and then 2 (which fans out): 2 is expanded first and
    // fills the pool, so the goal behind 1 finds no room; with a small fan it does.
    for (int32_t fan : {125, 10}) {
        std::vector<region_connection> links{through_polygon(0, 1, 0), through_polygon(0, 2, 0),
                                             through_polygon(1, 300, 0)};
        for (int32_t k = 0; k < fan; ++k)
            links.push_back(through_polygon(2, 3 + k, 0));
        ground::graph h;
        use_connections(h, links);
        EXPECT_EQ(h.regions_connected(0, 300, nullptr, open, nullptr, nullptr, nullptr, 1, 1, nullptr),
                  fan == 10)
            << fan;
    }
}

// Counts that do not fit the bytes, versions of another kind and cut files leave tables empty.
TEST(nav_tables, damagedTablesAreEmpty) {
    nav_map_manager& m = *nav_map_manager::instance();
    const region_connection link{0, 1, 1, 2, 0, -1};
    std::vector<uint8_t> x;
    std::vector<uint8_t>* outs[3] = {&x, nullptr, nullptr};
    m.save_connections(&link, 1, outs);
    struct table_case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        int32_t version;
    };
    const table_case cases[] = {
        {"version3", [](std::vector<uint8_t>& v) { v[0] = 3; }, 3},
        {"countPastTheBytes", [](std::vector<uint8_t>& v) { v[4] = 2; }, 4},
        {"countPastTheLimit", [](std::vector<uint8_t>& v) { store_u32(&v[4], 70000); }, 4},
        {"cut", [](std::vector<uint8_t>& v) { v.resize(v.size() - 1); }, 4},
        {"noCount", [](std::vector<uint8_t>& v) { v.resize(4); }, 4},
    };
    for (const table_case& c : cases) {
        std::vector<uint8_t> bytes = x;
        c.damage(bytes);
        ground::graph g;
        g.load_connections(bytes.data(), bytes.size(), true);
        EXPECT_TRUE(g.connections().empty()) << c.name;
        EXPECT_EQ(g.connections_version(), c.version) << c.name;
        g.load_obstacles(bytes.data(), bytes.size(), true);
        EXPECT_TRUE(g.polygons().empty()) << c.name;
    }
}

} // namespace

namespace {

TEST(angle_quantise, wrapsToSixteenBitsOfATurnInMinusPiToPi) {
    struct angle_case {
        float in, out, tolerance;
    };
    const angle_case cases[] = {{3.1415927f, -3.1415927f, 1e-6f},
                                {-3.1415927f, -3.1415927f, 1e-6f},
                                {-0.0001f, -0.0000958f, 1e-7f},
                                {0.0f, 0.0f, 0.0f},
                                {1.0f, 1.0f, 1e-4f},
                                {1.0f + 6.2831855f, 1.0f, 1e-3f}};
    for (const angle_case& c : cases)
        EXPECT_NEAR(angle_quantise(c.in), c.out, c.tolerance) << c.in;
    // Angles whole turns apart land on the same step, or the next one where the turns' rounding and
    // the truncation toward zero of a negative value part them.
    for (float turns : {1.0f, 2.0f, -1.0f, -2.0f})
        EXPECT_NEAR(angle_quantise(0.5f), angle_quantise(0.5f + 6.2831855f * turns), 9.6e-5f * 1.5f) << turns;
}

// An urgent job pushed on a full ring: the pushing thread runs queued tasks itself until the job
// fits, counted as pending, and the job then runs before everything left in the ring.
TEST(push_urgent_task, onAFullRingRunsTasksHereFirstThenGoesToTheHead) {
    taskpool pool; // no workers: only this thread runs tasks
    struct log {
        std::vector<int> ran;
    } seen;
    struct job {
        log* to;
        int id;
        static void run(void* j) {
            job* me = static_cast<job*>(j);
            me->to->ran.push_back(me->id);
        }
    };
    std::vector<job> queued(taskpool::normal_slots);
    for (uint32_t i = 0; i < taskpool::normal_slots; ++i) {
        queued[i] = job{&seen, int(i)};
        pool.push(task{&job::run, &queued[i]});
    }
    std::atomic<int32_t> pending{0};
    job urgent{&seen, -1};
    push_urgent_task(pool, pending, task{&job::run, &urgent});
    EXPECT_EQ(pending.load(), 1);
    ASSERT_EQ(seen.ran.size(), 1u) << "one queued task ran on the pushing thread to make room";
    EXPECT_EQ(seen.ran[0], 0);
    ASSERT_TRUE(pool.run_one());
    EXPECT_EQ(seen.ran.back(), -1) << "the urgent job runs before the rest of the ring";
    pool.run_all();
    EXPECT_EQ(seen.ran.size(), size_t(taskpool::normal_slots) + 1);
}

// Only the shapes an NPC has marked are visited, in table order.
TEST_F(graph_fixture, usedShapesAreThoseNpcsMarked) {
    struct recorder {
        std::vector<const pk::shape*> seen;
        void prepare_for(const pk::shape* s) { seen.push_back(s); }
    } r;
    for_each_used_shape(r);
    EXPECT_TRUE(r.seen.empty()) << "no map";
    ground::graph& g = make();
    for_each_used_shape(r);
    EXPECT_TRUE(r.seen.empty()) << "no NPC loaded";
    g.shapes()[1].used_by_npcs = 1;
    g.shapes()[0].used_by_npcs = 1;
    for_each_used_shape(r);
    EXPECT_EQ(r.seen, (std::vector<const pk::shape*>{g.shapes()[0].shape, g.shapes()[1].shape}));
}

// A cover path link is judged by the groups of the covers it joins and by the caller's handler.
TEST(region_search, coverLinksUnderGroupSetsAndHandlersAreJudgedByTheirCovers) {
    ground::graph g;
    use_connections(g, {through_cover(0, 2, 1)});
    cover_manager covers;
    ASSERT_TRUE(covers.reserve_covers(2));
    cover_record* west = covers.add_cover();
    cover_record* east = covers.add_cover();
    west->group0 = 1;
    east->group0 = 2;
    for (uint16_t i = 0; i < 8; ++i) {
        cover_path_link l;
        l.from.load_id(i == 7 ? 0 : 0xFFFF);
        l.to.load_id(i == 7 ? 1 : 0xFFFF);
        covers.path_links().push_back(l);
    }
    g.set_covers(&covers);
    const uint32_t open[8] = {};
    const uint32_t both[8] = {(1u << 1) | (1u << 2)}, only_west[8] = {1u << 1}, none[8] = {};
    const uint32_t forbid_east[8] = {1u << 2};
    struct group_case {
        const char* name;
        const uint32_t *allow, *forbid;
        bool found;
    };
    const group_case cases[] = {{"bothGroupsAllowed", both, none, true},
                                {"anEmptyAllowSetAllowsAll", none, none, true},
                                {"oneCoverOutsideTheAllowSet", only_west, none, false},
                                {"oneCoverForbidden", none, forbid_east, false}};
    for (const group_case& c : cases)
        EXPECT_EQ(g.regions_connected(0, 2, nullptr, open, c.allow, c.forbid, nullptr, 1, 1, nullptr),
                  c.found)
            << c.name;
    struct seen_covers {
        int32_t from = -2, to = -2;
        int answer = 0;
    } seen;
    const ground::connection_handler handler{&seen, [](void* u, int32_t from, int32_t to) {
                                                 seen_covers* s = static_cast<seen_covers*>(u);
                                                 s->from = from, s->to = to;
                                                 return s->answer;
                                             }};
    EXPECT_FALSE(g.regions_connected(0, 2, nullptr, open, nullptr, nullptr, nullptr, 1, 1, &handler));
    EXPECT_EQ(seen.from, 0);
    EXPECT_EQ(seen.to, 1);
    seen.answer = 1;
    EXPECT_TRUE(g.regions_connected(0, 2, nullptr, open, nullptr, nullptr, nullptr, 1, 1, &handler));
    g.set_covers(nullptr);
    EXPECT_FALSE(g.regions_connected(0, 2, nullptr, open, both, none, nullptr, 1, 1, nullptr))
        << "without the level's covers a filtered link stays shut";
    covers.clear();
}

// ---- queued kit changes ------------------------------------------------------------------------------

struct changes_fixture : graph_fixture {
    std::unique_ptr<pk::shape> square;
    void SetUp() override {
        graph_fixture::SetUp();
        const int32_t sq[] = {200, 200, -200, 200, -200, -200, 200, -200};
        square = pk::make_shape(4, sq);
    }
    pk::agent* place(ground::graph& g, float x, float z) {
        return g.mesh()->place_agent(square.get(), at(g, x, 0.0f, z).kit());
    }
};

TEST_F(changes_fixture, theLatestMembershipRequestWinsAndDuplicatesCountOnce) {
    ground::graph& g = make();
    pk::obstacle_set* set = g.set(2);
    pk::agent* a = place(g, 2.0f, 8.0f);
    pk::agent* b = place(g, 4.0f, 8.0f);
    EXPECT_EQ(g.queue_add_to_set(a, set), 0);
    EXPECT_EQ(g.queue_remove_from_set(a, set), 1);
    EXPECT_EQ(g.queue_add_to_set(b, set), 2);
    EXPECT_EQ(g.queue_add_to_set(b, set), 3);
    EXPECT_EQ(g.apply_changes(), 1u) << "b's two adds are one change, a's add is overridden";
    EXPECT_FALSE(set->includes(a));
    EXPECT_TRUE(set->includes(b));
    EXPECT_EQ(set->count(), 1);
    EXPECT_EQ(g.touched_count(), 2u) << "both agents are touched";

    g.queue_remove_from_set(b, set);
    g.queue_add_to_set(b, set);
    EXPECT_EQ(g.apply_changes(), 0u) << "the later add finds b in the set already";
    EXPECT_TRUE(set->includes(b));
}

TEST_F(changes_fixture, aDestroyedAgentIsNotMovedAndLeavesItsSets) {
    ground::graph& g = make();
    pk::agent* a = place(g, 2.0f, 8.0f);
    pk::agent* mover = place(g, 4.0f, 8.0f);
    g.set(3)->add(a);
    const map_position target = at(g, 6.0f, 0.0f, 8.0f);
    g.queue_agent_move(a, target);
    g.queue_touched(a);
    g.queue_destroy(a, nullptr, nullptr);
    EXPECT_EQ(a->user_data, reinterpret_cast<void*>(uintptr_t(1))) << "queries skip it at once";
    g.queue_agent_move(mover, target);
    EXPECT_EQ(g.apply_changes(), 1u) << "the destruction only";
    EXPECT_EQ(g.set(3)->count(), 0);
    ASSERT_EQ(g.touched_count(), 1u);
    EXPECT_EQ(g.touched(0), mover);
    EXPECT_EQ(mover->pos().x, target.x);

    // Destroyed sets and contexts leave the graph's lists and the contexts that held them.
    pk::obstacle_set* extra = g.new_obstacle_set();
    const uint32_t sets = g.obstacle_set_count();
    g.queue_set_in_context(extra, g.context(4));
    EXPECT_EQ(g.apply_changes(), 1u);
    EXPECT_EQ(g.context(4)->sets().size(), 3u);
    g.queue_set_in_context(extra, g.context(4));
    EXPECT_EQ(g.apply_changes(), 0u) << "the context lists it already";
    g.queue_destroy(nullptr, extra, nullptr);
    g.queue_set_in_context(extra, g.context(2));
    EXPECT_EQ(g.apply_changes(), 1u);
    EXPECT_EQ(g.obstacle_set_count(), sets - 1);
    EXPECT_EQ(g.context(4)->sets().size(), 2u);
    EXPECT_TRUE(g.context(2)->sets().empty());
}

// Touched agents are readied for the shapes NPCs use; without a structural change sets are
// refreshed only for the shapes queries used.
TEST_F(changes_fixture, refreshesFollowTheShapesInUse) {
    ground::graph& g = make();
    pk::agent* a = place(g, 2.0f, 8.0f);
    const map_position next = at(g, 3.0f, 0.0f, 8.0f);
    const uint32_t set_before = g.set(1)->preparations;
    g.queue_agent_move(a, next);
    EXPECT_EQ(g.apply_changes(), 0u) << "a move is no structural change";
    EXPECT_EQ(a->preparations, 0u) << "no NPC has loaded: no shape is in use";
    EXPECT_EQ(g.set(1)->preparations, set_before) << "no query used a shape either";

    g.shapes()[1].used_by_npcs = 1;
    g.shapes()[0].used_with_context = 1;
    g.queue_agent_move(a, at(g, 4.0f, 0.0f, 8.0f));
    EXPECT_EQ(g.apply_changes(), 0u);
    EXPECT_EQ(a->preparations, 1u);
    EXPECT_TRUE(a->prepared_for(g.shapes()[1].shape));
    EXPECT_FALSE(a->prepared_for(g.shapes()[0].shape));
    EXPECT_EQ(g.set(1)->preparations, set_before + 1) << "the shape a context query used";

    g.queue_add_to_set(a, g.set(3));
    EXPECT_EQ(g.apply_changes(), 1u);
    EXPECT_EQ(g.set(1)->preparations, set_before + 2) << "a structural change: the NPCs' shape";
    EXPECT_EQ(a->preparations, 2u);
}

// A prepared agent blocks exactly what an unprepared one does, also after it moved.
TEST_F(changes_fixture, aPreparedAgentBlocksWhatItBlockedBefore) {
    ground::graph& g = make();
    pk::agent* a = place(g, 2.0f, 8.0f);
    g.set(3)->add(a);
    const pk::shape* s = body(g);
    auto blocked = [&] {
        std::vector<bool> out;
        for (int32_t dx = -700; dx <= 700; dx += 50)
            for (int32_t dy : {-400, 0, 250, 499, 500, 501}) {
                const pk::position p{a->pos().x + dx, a->pos().y + dy, a->pos().cell};
                out.push_back(g.mesh()->test_point(s, g.context(4), p, nullptr));
            }
        return out;
    };
    const std::vector<bool> before = blocked();
    a->prepare_for(s);
    EXPECT_EQ(blocked(), before);
    a->set_position(at(g, 8.5f, 0.0f, 8.0f).kit());
    const std::vector<bool> moved = blocked();
    pk::agent fresh(square.get(), a->pos());
    g.set(3)->remove(a);
    g.set(3)->add(&fresh);
    EXPECT_EQ(blocked(), moved);
    g.set(3)->remove(&fresh);
}

// 1025 touched agents: the last one is not readied that frame. The refresh runs on the pool's
// workers under the pending counter, and a frame with nothing queued schedules nothing.
TEST_F(changes_fixture, theTouchedArrayHolds1024AgentsAndJobsRunOnThePool) {
    ground::graph& g = make();
    g.shapes()[0].used_by_npcs = 1;
    std::vector<pk::agent*> agents;
    for (int i = 0; i < 1025; ++i)
        agents.push_back(place(g, 1.0f + 0.001f * float(i), 8.0f));
    for (pk::agent* a : agents)
        g.queue_touched(a);
    taskpool pool;
    pool.start_workers(6);
    EXPECT_TRUE(g.schedule_apply_changes(pool));
    EXPECT_FALSE(g.schedule_apply_changes(pool)) << "one apply a frame";
    pool.drain();
    EXPECT_EQ(g.pending_refresh_jobs(), 0);
    EXPECT_EQ(g.touched_count(), 1024u);
    uint32_t readied = 0;
    for (pk::agent* a : agents)
        readied += a->preparations;
    EXPECT_EQ(readied, 1024u);
    EXPECT_EQ(agents.front()->preparations, 0u) << "taken from the end: the first queued is dropped";
    EXPECT_FALSE(g.schedule_apply_changes(pool)) << "nothing queued";
    EXPECT_FALSE(g.mesh()->busy());
    pool.stop_workers();
}

// ---- map objects ------------------------------------------------------------------------------------

// An owner of the small level: alive, at a settable point, shape type 0 for both uses, with rings of
// the costs given (radius 0.3 m + 0.1 m per ring).
struct test_owner final : ai_entity {
    vec3f at{2.0f, 0.0f, 8.0f};
    float costs[8] = {10, 20, 30, 40, 5, 6, 7, 8};
    bool alive = true;
    uint32_t now = 1000;
    ai_kit_slots kit;
    bool ai_alive() const override { return alive; }
    bool ai_state_flags() const override { return false; }
    vec3f ai_world_position() const override { return at; }
    vec3f ai_velocity() const override { return {0.0f, 0.0f, 0.0f}; }
    void ai_shape_types(int32_t& first, int32_t& second) const override { first = second = 0; }
    bool ai_predicted_position(const vec3f&, map_position&) const override { return false; }
    void ai_place_personal_obstacles(ground::graph& g, pk::obstacle_set* first, pk::obstacle_set* set_c,
                                     pk::obstacle_set* second, const map_position& m) override {
        for (int i = 0; i < 4; ++i)
            g.place_personal_obstacle(first, set_c, m, 0.3f + 0.1f * float(i), 6 + 2 * i, costs[i], this);
        for (int i = 0; i < 4; ++i)
            g.place_personal_obstacle(second, nullptr, m, 0.3f + 0.1f * float(i), 6 + 2 * i, costs[4 + i],
                                      this);
    }
    bool ai_has_personal_obstacles() const override { return true; }
    bool ai_personal_obstacles_active() const override { return true; }
    const char* ai_name() const override { return "owner"; }
    uint32_t ai_now_ms() const override { return now; }
    ai_kit_slots& ai_kit() override { return kit; }
    void* ai_user_data() override { return this; }
};

TEST_F(changes_fixture, aBoundOwnerStandsOnTheMapWithItsAgentAndRingsAfterOneApply) {
    ground::graph& g = make();
    test_owner owner;
    owner.costs[6] = 0.0f; // a ring of cost 0 is not placed
    ai_map_object o;
    ASSERT_TRUE(o.bind(&owner, &g));
    ASSERT_NE(owner.kit.agent, nullptr);
    EXPECT_EQ(owner.kit.agent->user_data, &owner);
    EXPECT_GE(o.map_pos().cell, 0);
    EXPECT_FLOAT_EQ(o.position().x, 2.0f);
    EXPECT_FALSE(g.set(3)->includes(owner.kit.agent)) << "the set takes it at the apply step";
    g.apply_changes();
    EXPECT_TRUE(g.set(3)->includes(owner.kit.agent));
    EXPECT_EQ(owner.kit.personal[0]->count(), 4);
    EXPECT_EQ(owner.kit.personal[1]->count(), 3);
    EXPECT_EQ(g.set(2)->count(), 4) << "the first rings are in set C too";
    const auto& in_context = g.context(2)->sets();
    EXPECT_NE(std::find(in_context.begin(), in_context.end(), owner.kit.personal[1]), in_context.end());
    int32_t points = owner.kit.personal[0]->at(3)->agent_shape()->vertex_count();
    EXPECT_EQ(points, 12);

    // Under a millimetre nothing is projected again; a forced update is.
    const map_position before = o.map_pos();
    owner.at.x += 0.0005f;
    o.update_from_owner();
    EXPECT_EQ(o.map_pos(), before);
    EXPECT_FLOAT_EQ(o.position().x, 2.0f);
    o.update_position(owner.at, 1.0f, 1.0f, true, false);
    EXPECT_FLOAT_EQ(o.position().x, owner.at.x);

    // Its personal sets follow it; its agent moves at the next apply.
    owner.at = {4.0f, 0.0f, 9.0f};
    o.update_personal_obstacles();
    g.apply_changes();
    EXPECT_NEAR(owner.kit.agent->pos().x, 4000, 1);
    EXPECT_NEAR(owner.kit.personal[1]->at(0)->pos().x, 4000, 1);
    EXPECT_EQ(o.current_map_position().x, owner.kit.agent->pos().x);
    const vec3f up = o.ground_normal();
    EXPECT_NEAR(up.y, 1.0f, 1e-3f);

    // Detached it reads off the map, and its kit objects go at the next apply.
    pk::agent* agent = owner.kit.agent;
    o.bind(nullptr, nullptr);
    EXPECT_EQ(owner.kit.agent, nullptr);
    EXPECT_EQ(agent->user_data, reinterpret_cast<void*>(uintptr_t(1)));
    o.update_position(owner.at, 1.0f, 1.0f, false, false);
    const vec4f detached = o.position();
    for (float v : {detached.x, detached.y, detached.z, detached.w})
        EXPECT_EQ(v, FLT_MAX);
    EXPECT_EQ(o.map_pos().cell, -1);
    const uint32_t sets = g.obstacle_set_count();
    g.apply_changes();
    EXPECT_EQ(g.obstacle_set_count(), sets - 2);
    EXPECT_EQ(g.set(2)->count(), 0);
    EXPECT_EQ(g.set(3)->count(), 0);
}

TEST_F(changes_fixture, aProjectionIntoAnObstacleMovesOutOrWaits) {
    ground::graph& g = make();
    // A hard obstacle of 0.2 m x 0.2 m in set B at (6, 8): the body is kept 0.4 m off its centre.
    const int32_t sq[] = {100, 100, -100, 100, -100, -100, 100, -100};
    std::unique_ptr<pk::shape> block = pk::make_shape(4, sq);
    pk::agent* wall = g.mesh()->place_agent(block.get(), at(g, 6.0f, 0.0f, 8.0f).kit());
    g.set(1)->add(wall);
    test_owner owner;
    owner.at = {6.2f, 0.0f, 8.0f};
    ai_map_object o;
    ASSERT_TRUE(o.bind(&owner, &g));
    EXPECT_FALSE(g.mesh()->test_point(body(g), g.context(1), o.map_pos().kit(), nullptr)) << "moved out";
    EXPECT_FLOAT_EQ(o.position().x, 6.2f) << "the world point is kept";
    const map_position placed = o.map_pos();

    // A bigger block leaves no free place within the radius: the object stays and waits.
    const int32_t big[] = {2000, 2000, -2000, 2000, -2000, -2000, 2000, -2000};
    std::unique_ptr<pk::shape> wide = pk::make_shape(4, big);
    pk::agent* slab = g.mesh()->place_agent(wide.get(), at(g, 6.0f, 0.0f, 8.0f).kit());
    g.set(1)->add(slab);
    owner.at = {6.0f, 0.0f, 8.2f};
    EXPECT_FALSE(o.project_position(owner.at, 1.0f, 1.0f, false, false));
    EXPECT_EQ(o.map_pos(), placed);
    EXPECT_GE(o.retry_time(), owner.now);
    EXPECT_LT(o.retry_time(), owner.now + 1000);
    EXPECT_FALSE(o.project_position(owner.at, 1.0f, 1.0f, false, true)) << "throttled until the retry time";
    owner.alive = false;
    owner.now += 1000;
    g.set(1)->remove(slab);
    EXPECT_FALSE(o.project_position(owner.at, 1.0f, 1.0f, true, false)) << "a dead owner does not project";
    g.set(1)->add(slab);
    o.bind(nullptr, nullptr);
}

// Objects on many workers draw their retry delays from one seed: every step is taken exactly once, so
// two threads drawing together get the same states as one thread drawing them all in turn.
TEST(map_object_retry_mt, twoThreadsDrawingTheSeedTakeEveryStepOnce) {
    constexpr int per_thread = 20000;
    const uint32_t start = ai_map_retry_seed_step();
    std::vector<uint32_t> drawn[2];
    std::atomic<int> ready{0};
    auto draw = [&](std::vector<uint32_t>& out) {
        out.reserve(per_thread);
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int i = 0; i < per_thread; ++i)
            out.push_back(ai_map_retry_seed_step());
    };
    std::thread a(draw, std::ref(drawn[0])), b(draw, std::ref(drawn[1]));
    a.join();
    b.join();
    std::vector<uint32_t> all(drawn[0]);
    all.insert(all.end(), drawn[1].begin(), drawn[1].end());
    std::vector<uint32_t> expected;
    for (uint32_t x = start; expected.size() < all.size();)
        expected.push_back(x = x * 214013u + 2531011u);
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a state drawn twice";
    EXPECT_EQ(all, expected);
}

// Regions joined only through an obstacle polygon are unlinked for a group that closes it.
TEST(map_object_regions, aGroupsClosedPolygonUnlinksItsBrainsOnly) {
    struct grouped : ai_map_object {
        uint32_t closed[8] = {};
        const uint32_t* group_obstacle_set() const override { return closed; }
    };
    test_host host;
    g_nav_map_host.store(&host);
    ground::graph g;
    use_connections(g, {through_polygon(0, 1, 0, 0), through_polygon(1, 2, 3, 0)});
    test_owner owner;
    grouped mine, theirs;
    mine.bind(&owner, &g);
    theirs.bind(&owner, &g);
    EXPECT_TRUE(mine.regions_linked(4, 4, false, true, nullptr)) << "a region links itself";
    EXPECT_TRUE(mine.regions_linked(0, 2, false, true, nullptr));
    mine.closed[0] = 1u << 3;
    EXPECT_FALSE(mine.regions_linked(0, 2, false, true, nullptr));
    EXPECT_TRUE(mine.regions_linked(0, 1, false, true, nullptr));
    EXPECT_TRUE(theirs.regions_linked(0, 2, false, true, nullptr));
    mine.bind(nullptr, nullptr);
    theirs.bind(nullptr, nullptr);
    g_nav_map_host.store(nullptr);
}

// ---- dynamic obstacles ------------------------------------------------------------------------------

struct obstacle_thing final : ref_object, ai_obstacle_entity {
    std::string name;
    vec3f at{2.0f, 0.0f, 8.0f};
    explicit obstacle_thing(const char* n) : name(n) {}
    vec3f ai_obstacle_position() const override { return at; }
    const char* ai_obstacle_name() const override { return name.c_str(); }
    void ai_obstacle_extents(float& h, float& v) const override { h = 0.7f, v = 1.5f; }
    void* ai_obstacle_user() override { return this; }
    weak_ref ref() {
        weak_ref r;
        r.set_object(static_cast<ref_object*>(this));
        return r;
    }
};

struct debug_lines final : debug_msg_receiver {
    std::vector<std::string> lines;
    debug_msg_receiver* before = debug_msg_install(this);
    ~debug_lines() { debug_msg_install(before); }
    void on_debug_msg(const char* text) override { lines.push_back(text); }
};

obstacle_shape box_of(float x, float z) {
    obstacle_shape d;
    d.size_x = x, d.size_z = z, d.height_tolerance = 1.0f, d.box = 1;
    return d;
}

TEST_F(changes_fixture, obstacleSlotsKeepTheirLimitsPerKindAndInAll) {
    ground::graph& g = make();
    g.set_frame(7);
    debug_lines said;
    std::vector<std::unique_ptr<obstacle_thing>> things;
    auto thing = [&](const char* name) {
        things.push_back(std::make_unique<obstacle_thing>(name));
        return things.back().get();
    };
    obstacle_thing* s1 = thing("script_a");
    obstacle_thing* s2 = thing("script_b");
    obstacle_thing* s3 = thing("script_c");
    EXPECT_TRUE(g.set_static_obstacle(s1->ref(), s1, box_of(0.5f, 0.5f), 1, 5.0f, 100));
    EXPECT_TRUE(g.set_static_obstacle(s2->ref(), s2, box_of(0.5f, 0.5f), 1, 5.0f, 110));
    EXPECT_FALSE(g.set_static_obstacle(s3->ref(), s3, box_of(0.5f, 0.5f), 1, 5.0f, 120));
    EXPECT_EQ(said.lines, std::vector<std::string>{"!static vs obstacles limit reached [2] [script_c]"});

    // Explosives: a third of the same size takes the oldest slot over, another size a new slot.
    obstacle_thing* e1 = thing("bomb_a");
    obstacle_thing* e2 = thing("bomb_b");
    obstacle_thing* e3 = thing("bomb_c");
    obstacle_thing* e4 = thing("bomb_d");
    obstacle_thing* e5 = thing("bomb_e");
    EXPECT_TRUE(g.set_static_obstacle(e1->ref(), e1, box_of(1.0f, 1.0f), 0, 1000.0f, 200));
    EXPECT_TRUE(g.set_static_obstacle(e2->ref(), e2, box_of(1.0f, 1.0f), 0, 1000.0f, 210));
    EXPECT_TRUE(g.set_static_obstacle(e3->ref(), e3, box_of(1.0f, 1.02f), 0, 1000.0f, 220));
    EXPECT_EQ(g.obstacle_slots_in_use(), 4u) << "reused within 0.001";
    EXPECT_EQ(g.find_static_obstacle(e1->ref()), nullptr);
    ASSERT_NE(g.find_static_obstacle(e3->ref()), nullptr);
    EXPECT_TRUE(g.set_static_obstacle(e4->ref(), e4, box_of(2.0f, 2.0f), 0, 1000.0f, 230));
    EXPECT_EQ(g.obstacle_slots_in_use(), 5u) << "the oldest is dropped, released by the next apply";
    said.lines.clear();
    EXPECT_FALSE(g.set_static_obstacle(e5->ref(), e5, box_of(3.0f, 3.0f), 0, 1000.0f, 240));
    EXPECT_EQ(said.lines, std::vector<std::string>{"!cannot add static obstacle (limit reached?) [bomb_e]"});
    g.apply_changes();
    EXPECT_EQ(g.obstacle_slots_in_use(), 4u);
    EXPECT_TRUE(g.set_static_obstacle(e5->ref(), e5, box_of(3.0f, 3.0f), 0, 1000.0f, 250));

    // A shape the kit refuses, and sizes that are not numbers.
    said.lines.clear();
    g.remove_static_obstacle(s1->ref());
    g.apply_changes();
    EXPECT_FALSE(g.set_static_obstacle(s3->ref(), s3, box_of(0.0f, 0.0f), 1, 5.0f, 300));
    EXPECT_FALSE(g.set_static_obstacle(s3->ref(), s3, box_of(NAN, 1.0f), 1, 5.0f, 300));
    ASSERT_EQ(said.lines.size(), 2u);
    EXPECT_EQ(
        said.lines[0],
        "#!G [7] cannot set [script_c] as static obstacle: cannot create shape, dims [0.000000;0.000000]");
    EXPECT_EQ(g.find_static_obstacle(s3->ref()), nullptr) << "no slot is kept for it";

    // Values that are not numbers are refused before a slot is chosen: the oldest explosive of the
    // same size is neither reused nor dropped, and a circle's radius is not taken for its extents.
    obstacle_thing* e6 = thing("bomb_f");
    struct refused_case {
        const char* name;
        bool circle;
        float size, cost, offset;
    };
    const refused_case refused[] = {{"costOnTheOldestsSize", false, 2.0f, NAN, 0.0f},
                                    {"infiniteCost", false, 2.0f, INFINITY, 0.0f},
                                    {"offset", false, 2.0f, 1000.0f, NAN},
                                    {"circleRadius", true, NAN, 1000.0f, 0.0f}};
    for (const refused_case& c : refused) {
        said.lines.clear();
        const vec3f offset{c.offset, 0.0f, 0.0f};
        const bool placed =
            c.circle
                ? g.set_static_obstacle_circle(e6->ref(), e6, offset, c.size, 0, c.cost, 0, 400)
                : g.set_static_obstacle_box(e6->ref(), e6, offset, {c.size, 1.0f, c.size}, 0, c.cost, 0, 400);
        EXPECT_FALSE(placed) << c.name;
        ASSERT_EQ(said.lines.size(), 1u) << c.name;
        EXPECT_EQ(
            said.lines[0].rfind("#!G [7] cannot set [bomb_f] as static obstacle: cannot create shape, ", 0),
            0u)
            << c.name << ": " << said.lines[0];
        EXPECT_EQ(g.find_static_obstacle(e6->ref()), nullptr) << c.name;
        ASSERT_NE(g.find_static_obstacle(e4->ref()), nullptr) << c.name;
        EXPECT_EQ(g.find_static_obstacle(e4->ref())->cost, 1000.0f) << c.name;
    }
    EXPECT_EQ(g.obstacle_slots_in_use(), 3u);
    EXPECT_EQ(g.set_static_obstacle_box(s3->ref(), s3, {}, {0.5f, 1.0f, 0.5f}, 1, 5.0f, 1, 300), false)
        << "another multiplayer role places none";
}

TEST_F(changes_fixture, obstacleAgentsFollowTheirEntityAndGoWithIt) {
    ground::graph& g = make();
    debug_lines said;
    obstacle_thing hard("door"), soft("fire"), away("far"), quiet("bomb");
    away.at = quiet.at = {50.0f, 0.0f, 50.0f};
    hard.at = {2.0f, 0.0f, 8.0f};
    soft.at = {6.0f, 0.0f, 8.0f};
    ASSERT_TRUE(g.set_static_obstacle_box(hard.ref(), &hard, {0.5f, 0.0f, 0.0f}, {0.3f, 1.0f, 0.3f}, 1, -1.0f,
                                          0, 10));
    ASSERT_TRUE(g.set_static_obstacle_circle(soft.ref(), &soft, {}, 0.0f, 0, 50.0f, 3, 10));
    EXPECT_FLOAT_EQ(g.find_static_obstacle(soft.ref())->shape_desc.size_x, 0.7f) << "the entity's extent";
    ASSERT_TRUE(g.set_static_obstacle_circle(away.ref(), &away, {}, 1.0f, 1, -1.0f, 0, 10));
    ASSERT_TRUE(g.set_static_obstacle_circle(quiet.ref(), &quiet, {}, 1.0f, 0, 1000.0f, 0, 10));
    g.set_frame(12);
    g.apply_changes();
    const ground::graph::obstacle_slot& h = *g.find_static_obstacle(hard.ref());
    ASSERT_NE(h.hard, nullptr);
    EXPECT_EQ(h.soft, h.hard) << "a negative cost: one agent in both sets";
    EXPECT_TRUE(g.set(0)->includes(h.hard) && g.set(1)->includes(h.hard));
    EXPECT_NEAR(h.hard->pos().x, 2500, 1) << "at the entity and its offset";
    const ground::graph::obstacle_slot& f = *g.find_static_obstacle(soft.ref());
    ASSERT_NE(f.soft, f.hard);
    EXPECT_FLOAT_EQ(f.soft->traverse_cost(), 50.0f);
    EXPECT_TRUE(g.set(0)->includes(f.soft) && g.set(1)->includes(f.hard));
    EXPECT_EQ(said.lines,
              std::vector<std::string>{"![12] cannot set [far] as static obstacle: object is not on AI map "
                                       "{50.000000;0.000000;50.000000}"})
        << "the explosive off the map says nothing";
    EXPECT_EQ(g.find_static_obstacle(quiet.ref())->hard, nullptr) << "still trying";

    hard.at = {4.0f, 0.0f, 9.0f};
    g.apply_changes();
    g.apply_changes();
    EXPECT_NEAR(h.hard->pos().x, 4500, 1);

    // With nothing queued, slots in use still have the frame schedule its apply: they follow their
    // entities through it.
    taskpool pool;
    soft.at = {7.0f, 0.0f, 8.5f};
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(g.schedule_apply_changes(pool)) << frame;
        pool.run_all();
    }
    EXPECT_NEAR(f.hard->pos().x, 7000, 1);
    EXPECT_NEAR(f.soft->pos().y, 8500, 1);

    // The entity goes: its slot and agents at the next apply.
    pk::agent* left = h.hard;
    g.forget_entity(&hard);
    EXPECT_EQ(left->user_data, nullptr);
    const uint32_t before = g.obstacle_slots_in_use();
    g.remove_static_obstacle(hard.ref());
    g.apply_changes();
    EXPECT_EQ(g.obstacle_slots_in_use(), before - 1);
    EXPECT_FALSE(g.set(0)->includes(left) || g.set(1)->includes(left));
}

// Kit shapes are clockwise seen from above, as given.
TEST(kit_shapes, verticesRunClockwiseAsGiven) {
    struct shape_case {
        const char* name;
        std::unique_ptr<pk::shape> s;
        std::vector<int32_t> first_three;
    };
    shape_case cases[] = {
        {"octagon", pathkit_octagon_shape(1000.0f), {1000, 0, 707, -707, 0, -1000}},
        {"circle", pathkit_circle_shape(1000.0f, 6), {1000, 0, 500, -866, -500, -866}},
        {"box", pathkit_box_shape(300.0f, 200.0f), {-300, -200, -300, 200, 300, 200}},
        {"clamped", pathkit_box_shape(9000.0f, 10.0f), {-8191, -10, -8191, 10, 8191, 10}},
    };
    for (shape_case& c : cases) {
        ASSERT_TRUE(c.s) << c.name;
        std::vector<int32_t> got;
        for (int i = 0; i < 3; ++i) {
            int32_t x, y;
            c.s->vertex(i, x, y);
            got.push_back(x), got.push_back(y);
        }
        EXPECT_EQ(got, c.first_three) << c.name;
    }
    EXPECT_EQ(pathkit_box_shape(0.0f, 0.0f), nullptr);
    EXPECT_EQ(pathkit_circle_shape(NAN, 6), nullptr);
}

} // namespace
