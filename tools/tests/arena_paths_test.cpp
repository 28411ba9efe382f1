// Paths over the demo arena as contentc builds its map and covers: a walker sent from the west
// floor up the stairs to the gallery gets a point at each rise of the steps, one sent from the
// platform's foot cover to its top cover goes through their region link with both covers held, and
// the goal with its path reads back from a saved state.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/motors/movement_goal.h"
#include "ai/navigation/ai_entity.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"
#include "testing/test_paths.h"
#include "tools/contentc/covers_source.h"
#include "tools/contentc/nav_mesh_source.h"

namespace arena_paths {

// The whole file is returned as one string. A file that cannot be opened gives an empty string
// with no failure here, so a wrong path first shows in what the caller does with the text.
std::string demo_file(const char* relative) {
    std::ifstream in(std::string(ORVEL_DEMO_SOURCES) + "/" + relative);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Hands the freshly compiled nav map to the engine from memory, so the test needs no built content
// folder. SetUp fills the three arrays before it stores the host.
struct files final : nav_map_host {
    std::vector<uint8_t> mesh, obstacles, connections;
    std::string level_folder() const override { return "content\\maps\\demo\\arena\\"; }
    // The path must match to the character, backslashes included:
    // "content\maps\demo\arena\nav_map.obstacles.pc" gives the obstacles. For a name that is none
    // of the three, out is left untouched and the result is false.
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
    std::vector<float> inner_shape_radii() const override { return {0.3f, 0.5f, 1.2f}; }
    // The valid range 0 to 2 follows the three radii above; a change in their count has to be made
    // here too.
    int32_t inner_shape_index(int32_t t) const override { return t >= 0 && t < 3 ? t : -1; }
};

// A ref-counted object that stands for the walker wherever a weak reference to it is needed. The
// cover test compares cover owners with its address.
struct self_link : ref_object {};

struct walker final : ai_npc, ai_entity {
    ai_map_object* map = nullptr;
    const plat::pathkit::shape* shape = nullptr;
    ai_kit_slots kit;
    self_link self;
    vec3f at{0.0f, 0.0f, 0.0f};
    uint8_t ai_cover_shape() const override { return 1; }
    // This answer and the two below are a constant yes, so the walker itself turns down no cover,
    // direct path or position.
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return true; }
    bool ai_reachable(const map_position&, const map_position&) const override { return true; }
    // The method is const while the reference takes a mutable object, hence the cast. The link is
    // a member of the walker, so its address stays the same for the whole test.
    weak_ref ai_self() const override {
        weak_ref r;
        r.set_object(const_cast<self_link*>(&self));
        return r;
    }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return {0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 5000; }
    ai_map_object* ai_map() const override { return map; }
    const plat::pathkit::shape* ai_path_shape() const override { return shape; }
    uint16_t ai_cover_reuse_delay() const override { return 1000; }

    bool ai_alive() const override { return true; }
    bool ai_state_flags() const override { return false; }
    vec3f ai_world_position() const override { return at; }
    vec3f ai_velocity() const override { return {0.0f, 0.0f, 0.0f}; }
    void ai_shape_types(int32_t& first, int32_t& second) const override { first = 1, second = -1; }
    bool ai_predicted_position(const vec3f&, map_position&) const override { return false; }
    void ai_place_personal_obstacles(ground::graph&, plat::pathkit::obstacle_set*,
                                     plat::pathkit::obstacle_set*, plat::pathkit::obstacle_set*,
                                     const map_position&) override {}
    bool ai_has_personal_obstacles() const override { return false; }
    bool ai_personal_obstacles_active() const override { return false; }
    const char* ai_name() const override { return "arena_walker"; }
    uint32_t ai_now_ms() const override { return 5000; }
    ai_kit_slots& ai_kit() override { return kit; }
    void* ai_user_data() override { return this; }
};

struct arena_fixture : ::testing::Test {
    files host;
    ground::graph* g = nullptr;
    cover_manager covers;
    ai_map_object map;
    walker npc;
    movement_goal goal;

    // The order matters: the covers are compiled against the mesh and obstacles built just before,
    // the cover table is set before the links are resolved, and the host is stored before the
    // graph is created, since create_graph takes no argument that could name the files.
    void SetUp() override {
        const std::string src = std::string(ORVEL_DEMO_SOURCES) + "/navmesh/arena.txt";
        std::vector<content::nav_mesh_file> built;
        content::error err;
        ASSERT_TRUE(content::compile_nav_meshes(demo_file("navmesh/arena.txt"), src, built, err))
            << err.text();
        host.mesh = built[0].mesh;
        host.obstacles = built[0].obstacles;
        host.connections = built[0].connections;
        const std::vector<content::cover_map> maps{{"demo/arena", built[0].mesh, built[0].obstacles, 1}};
        std::vector<content::covers_file> compiled;
        const std::string csrc = std::string(ORVEL_DEMO_SOURCES) + "/covers/arena.txt";
        ASSERT_TRUE(content::compile_covers(demo_file("covers/arena.txt"), csrc, true, compiled, err, maps))
            << err.text();
        ASSERT_TRUE(covers.load_covers(compiled[0].bytes.data(), uint32_t(compiled[0].bytes.size())));
        cover_table_set(covers.record(0), covers.count());
        covers.resolve_links();
        g_nav_map_host.store(&host);
        g = nav_map_manager::instance()->create_graph();
        // More than one shape is required because the walker takes the shape at index 1 just
        // below.
        ASSERT_TRUE(g && g->shapes().size() > 1);
        g->set_covers(&covers);
        npc.shape = g->shapes()[1].shape;
        map.bind(&npc, g);
        npc.map = &map;
        goal.bind(&npc);
    }
    // Runs even when an assertion in SetUp stopped it halfway, so g may still be null here. The
    // goal is reset and the map unbound while the graph and covers still exist; the global host
    // and cover table are cleared last, so that no pointer into this fixture stays behind.
    void TearDown() override {
        goal.reset();
        map.bind(nullptr, nullptr);
        if (g) g->set_covers(nullptr);
        nav_map_manager& m = *nav_map_manager::instance();
        m.retire_graph();
        m.destroy_retired_graph();
        m.release_path_kit();
        g_nav_map_host.store(nullptr);
        cover_table_set(nullptr, 0);
        covers.clear();
    }
    // Turns a world point into a place on the graph for the walker's shape. It returns a value, so
    // it can use only EXPECT: gtest's ASSERT needs a void function. After a miss the test goes on
    // with whatever locate left in m.
    map_position at(float x, float y, float z) {
        map_position m;
        EXPECT_TRUE(ground_path::locate(*g, npc.shape, vec3f{x, y, z}, m)) << x << " " << y << " " << z;
        return m;
    }
    // The tests check the result for null before they use it.
    cover_record* cover(const char* name) { return covers.find_by_name(str_shared(name)); }
};

TEST_F(arena_fixture, theWayUpToTheGalleryHasAPointAtEachRise) {
    npc.at = {-8.0f, 0.0f, 7.0f};
    waypoint_path out;
    ASSERT_TRUE(ground_path::build(goal, out, vec4f{-8.0f, 0.0f, 7.0f, 0.0f}, at(-8, 0, 7),
                                   vec4f{-14.5f, 2.5f, 7.0f, 0.0f}, at(-14.5f, 2.5f, 7), 0.5f, false, false,
                                   nullptr, false));
    // The climb of 2.5 m at 0.25 m a step makes ten steps, and the bound asks for two points on
    // each.
    ASSERT_GE(out.size(), 20u) << "ten 25 cm steps";
    // The path is stored from its end back to its start: the first element is the gallery point,
    // the last the one nearest the walker.
    EXPECT_TRUE(out[0].flags & waypoint::final_point);
    EXPECT_GT(out[0].pos.y, 2.3f);
    float rise = 0.0f;
    for (size_t i = 1; i < out.size(); ++i) {
        // Because of that order the earlier element is the higher one on a climb, so the
        // difference is positive going up. A dip would pass the check below as a negative step;
        // the sum after the loop guards the climb as a whole.
        const float step = out[i - 1].pos.y - out[i].pos.y;
        EXPECT_LT(step, 0.25f) << "no stair is climbed in one point " << i;
        rise += step;
        EXPECT_GE(out[i].dist_to_target, out[i - 1].dist_to_target) << i;
    }
    // The steps add up to the height of the first element less that of the last, so this asks for
    // nearly all of the 2.5 m.
    EXPECT_GT(rise, 2.2f);

    // The goal keeps its path through a saved state.
    goal.set_type(4, 4000);
    goal.set_path(out, true, true);
    // Counted from the goal's own list and not from out, since the goal's list is what gets saved.
    const size_t n = goal.waypoints.size();
    // Both archive forms, without and with keys, have to bring back the same path.
    for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(flags, [&](archive_stream& w) { goal.save(w, 5000); });
        movement_goal back;
        back.bind(&npc);
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && back.load(*r, 9000));
        ASSERT_EQ(back.waypoints.size(), n);
        // The start time moves with the clock: started at 4000 and saved at 5000, the goal is 1000
        // ms old, so loaded at 9000 it starts at 9000 - 1000 = 8000.
        EXPECT_EQ(back.start_time, 8000u);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(back.waypoints[i].node, goal.waypoints[i].node) << i;
            EXPECT_EQ(back.waypoints[i].flags, goal.waypoints[i].flags) << i;
        }
    }
}

TEST_F(arena_fixture, thePlatformsCoversJoinThroughTheirLinkWithBothHeld) {
    cover_record* foot = cover("arena_platform_foot");
    cover_record* top = cover("arena_platform_top");
    ASSERT_TRUE(foot && top);
    npc.at = foot->position;
    // Target 0 is the cover being left and target 1 the cover being gone to, matching the start
    // and end positions passed to build.
    goal.target[0].assign_link(weak_ref::adopt(foot->get_weak_link()), vs_value::type_entity_other);
    goal.target[1].assign_link(weak_ref::adopt(top->get_weak_link()), vs_value::type_entity_other);
    waypoint_path out;
    const vec4f start{foot->position.x, foot->position.y, foot->position.z, 0.0f};
    ASSERT_TRUE(ground_path::build(goal, out, start, at(9.4f, 0, 5.5f),
                                   vec4f{top->position.x, top->position.y, top->position.z, 0.0f},
                                   at(12.5f, 1.2f, 5.5f), 0.5f, true, false, nullptr, false));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].movement_type, waypoint::link);
    // The link's "to" end must be the top cover, which shows that it was taken in the direction of
    // travel, from foot to top.
    EXPECT_EQ(covers.path_links()[out[0].link_idx].to.link.get<cover_record>(), top);
    EXPECT_EQ(out[0].lock.cover(), top);
    EXPECT_EQ(out[1].lock.cover(), foot);
    // Both covers are held at once, by the walker's own link object, as soon as the path is built.
    EXPECT_EQ(foot->owner.get<self_link>(), &npc.self);
    EXPECT_EQ(top->owner.get<self_link>(), &npc.self);
    // A yaw of -pi/2 gives sin = -1 and cos = 0, which is -x when yaw is counted from +z.
    EXPECT_NEAR(out[0].yaw, -1.5707964f, 1e-3f) << "the top cover faces -x";
    // Clearing the path destroys the waypoints and the locks in them. The walker's link object is
    // still alive, so the owners below can go dead only because the locks let go.
    out.clear();
    EXPECT_FALSE(top->owner.is_alive());
    EXPECT_FALSE(foot->owner.is_alive());
}

} // namespace arena_paths
