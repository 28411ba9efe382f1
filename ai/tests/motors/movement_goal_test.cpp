// The movement goal, its waypoints and the paths built for it: ground paths over a small map with a
// flight of stairs, cover moves over a pair of linked covers, the links' cost and the obstacle
// filter.
#include "ai/motors/movement_goal.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/motors/ai_animation.h"
#include "ai/navigation/ai_entity.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/refs/ref_counted.h"
#include "core/values/vs_value_links.h"
#include "platform/pathkit/build/pathkit_builder.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace goal_tests {

namespace pk = plat::pathkit;

// Feeds the nav map manager from memory instead of the disk. SetUp puts the map under the full
// path, so the key it uses must equal level_folder() plus the file name, or the read fails. The
// global host pointer refers to this object, which is why TearDown clears it before the fixture
// goes away.
struct goal_host final : nav_map_host {
    std::map<std::string, std::vector<uint8_t>> files;
    std::string level_folder() const override { return "content\\maps\\test\\goal\\"; }
    // An unknown path gives false and leaves out as it was; a known one gets a copy, so the stored
    // bytes can be read again.
    bool read_file(const std::string& path, std::vector<uint8_t>& out) const override {
        auto it = files.find(path);
        if (it == files.end()) return false;
        out = it->second;
        return true;
    }
    std::vector<float> inner_shape_radii() const override { return {0.3f}; }
    // The index points into inner_shape_radii, which has one entry, so type 0 is the one type with
    // a shape and other types get -1. The same 0.3 m radius has to appear in the mesh build input
    // and in the blocks that SetUp writes.
    int32_t inner_shape_index(int32_t type) const override { return type == 0 ? 0 : -1; }
};

// Something the NPC may face or follow: a place, a facing and a velocity.
struct thing : ref_object {
    vec3f at{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f}, velocity{0.0f, 0.0f, 0.0f};
};
// A link to an object that the test itself owns. Reading it back gives the same address, and that
// address is what goal_npc::find and the assertions compare.
weak_ref ref_of(ref_object& o) {
    weak_ref r;
    r.set_object(&o);
    return r;
}

// The identity under which an NPC holds covers. goal_npc hands out a link to its own instance, and
// a second instance in a test plays a rival owner, so comparing addresses tells whose lock a cover
// carries.
struct self_link : ref_object {};

// One object plays both the brain the goal asks and the entity on the map. Most answers are
// constants; the ones tests vary are plain fields, such as direct, flies, flier_pick and the
// animation parameters. The reachability and cover tests say yes, so a refusal in a test comes
// from the code under test or from one of those fields.
struct goal_npc final : ai_npc, ai_entity {
    vec3f at{0.0f, 0.0f, 0.0f};
    // This clock stands still unless a test sets it, so lock and save times are exact numbers. The
    // covers run on a clock of their own, which is at 0 here.
    uint32_t now = 1000;
    ai_map_object* map = nullptr;
    ai_kit_slots kit;
    // The objects this NPC can look up. A link to something not listed here counts as not found
    // even while the object is alive, so a test has to register its things before using them as
    // targets.
    std::vector<thing*> things;
    self_link self;
    bool direct = true;
    int32_t blockers = 0; // what the standard test answered
    const void* target_user = nullptr;
    const void* enemy_user = nullptr;

    uint8_t ai_cover_shape() const override { return 1; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return direct; }
    bool ai_reachable(const map_position&, const map_position&) const override { return true; }
    weak_ref ai_self() const override { return ref_of(const_cast<self_link&>(self)); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return {0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
    ai_map_object* ai_map() const override { return map; }
    const char* ai_npc_name() const override { return "walker"; }
    const pk::shape* ai_path_shape() const override { return nav_map_manager::instance()->shape_for_type(0); }
    // Compares addresses and gives null for an empty link or an unlisted object. The place,
    // transform and velocity queries turn that null into false and leave their outputs alone.
    thing* find(const weak_ref& o) const {
        for (thing* t : things)
            if (o.get<thing>() == t) return t;
        return nullptr;
    }
    bool ai_object_place(const weak_ref& o, vec3f& p, vec3f& f) const override {
        const thing* t = find(o);
        if (!t) return false;
        p = t->at;
        f = t->forward;
        return true;
    }
    float yaw = 0.0f;
    float ai_yaw() const override { return yaw; }
    // The two arguments work differently: d is a displacement added to the place, while y is the
    // new yaw itself and replaces the old one. The placement test relies on both.
    void ai_motor_move(const vec3f& d, float y) override {
        at = vec3f{at.x + d.x, at.y + d.y, at.z + d.z};
        yaw = y;
    }
    // Builds a row matrix: row 0 is the side, row 1 stays the identity's up, row 2 is the forward
    // and row 3 the place. It is a pure rotation as long as the forward is level and of unit
    // length, as the things here are. A forward of (1, 0, 0) gives the side (0, 0, -1).
    bool ai_object_transform(const weak_ref& o, matrix& m) const override {
        const thing* t = find(o);
        if (!t) return false;
        const vec3f f = t->forward;
        m = matrix::identity();
        m.m[0][0] = f.z, m.m[0][2] = -f.x; // side = up x forward
        m.m[2][0] = f.x, m.m[2][1] = f.y, m.m[2][2] = f.z;
        m.m[3][0] = t->at.x, m.m[3][1] = t->at.y, m.m[3][2] = t->at.z;
        return true;
    }
    bool ai_object_velocity(const weak_ref& o, vec3f& v) const override {
        const thing* t = find(o);
        if (!t) return false;
        v = t->velocity;
        return true;
    }
    bool flies = false;
    // What the brain offers a flier when no cover qualifies; null means it has no proposal and the
    // build has to fail.
    cover_record* flier_pick = nullptr;
    bool ai_flies() const override { return flies; }
    cover_record* ai_flier_destination(const cover_record*) const override { return flier_pick; }
    // A cover given back stays taken for this many milliseconds. The test that pops a locked point
    // checks both sides of the limit, 499 and 500.
    uint16_t ai_cover_reuse_delay() const override { return 500; }
    // Has to agree with the link kind of the cover type that one_type writes; a link tested with
    // kind 3 is refused.
    uint32_t ai_cover_link_kind() const override { return 2; }
    const void* ai_target_user() const override { return target_user; }
    const void* ai_enemy_user() const override { return enemy_user; }
    // The graph's parameters by name.
    std::vector<std::string> param_names;
    // Runs parallel to param_names: a name's position is the index of its value, so both must be
    // resized together. The slot query hands out addresses into this vector, and reassigning or
    // growing it can leave earlier ones dangling.
    std::vector<vs_value> params;
    // A name the graph lacks gives 0xFFFF. That lies past the end of params in these tests, so the
    // slot query turns it into null and not into some other parameter. Of two equal names the
    // first wins.
    uint16_t ai_anim_param_index(const char* name) const override {
        for (size_t i = 0; i < param_names.size(); ++i)
            if (param_names[i] == name) return uint16_t(i);
        return 0xFFFF;
    }
    vs_value* ai_anim_param_slot(uint16_t index) override {
        return index < params.size() ? &params[index] : nullptr;
    }
    uint32_t ai_anim_param_count() const override { return uint32_t(params.size()); }
    // Blocks whatever it is asked about and counts the calls. The count is how the filter test
    // tells a cached or capped answer from one the NPC really gave. The cast is there because the
    // interface makes the method const.
    bool ai_path_blocker(const void*) const override {
        ++const_cast<goal_npc*>(this)->blockers;
        return true;
    }

    bool ai_alive() const override { return true; }
    bool ai_state_flags() const override { return false; }
    vec3f ai_world_position() const override { return at; }
    vec3f ai_velocity() const override { return {0.0f, 0.0f, 0.0f}; }
    // The second type is -1, meaning none, which fits a host that knows a shape for type 0 alone.
    void ai_shape_types(int32_t& first, int32_t& second) const override { first = 0, second = -1; }
    bool ai_predicted_position(const vec3f&, map_position&) const override { return false; }
    void ai_place_personal_obstacles(ground::graph&, pk::obstacle_set*, pk::obstacle_set*, pk::obstacle_set*,
                                     const map_position&) override {}
    bool ai_has_personal_obstacles() const override { return false; }
    bool ai_personal_obstacles_active() const override { return false; }
    const char* ai_name() const override { return "walker"; }
    uint32_t ai_now_ms() const override { return now; }
    ai_kit_slots& ai_kit() override { return kit; }
    void* ai_user_data() override { return this; }
};

// A cover types chunk of one type of link kind 2.
std::vector<uint8_t> one_type() {
    // Writes three arrays in a row: inner types, cover types and inner link types. The first and
    // last hold no records but are still written, so the chunk has its full layout. n carries the
    // record count of the array that follows and is set anew before each one.
    return test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
        uint32_t n = 0;
        io_array(w, 0, "cover_inner_type", "rec_%04d", n, [&](archive_stream&, uint32_t) { return true; });
        n = 1;
        io_array(w, 0, "cover_type", "rec_%04d", n, [&](archive_stream& r, uint32_t) {
            str_shared name("low wall"), model("models\\low");
            io(r, "id", uint32_t(0));
            io(r, "name", name);
            io(r, "type", uint32_t(0x102));
            io(r, "aabb_min", vec3f{0, 0, 0});
            io(r, "aabb_max", vec3f{1, 2, 3});
            io(r, "shape", uint8_t(1));
            io(r, "icon", uint8_t(3));
            io(r, "model", model);
            io(r, "g2g", true);
            return io(r, "radius", uint8_t(9));
        });
        n = 0;
        io_array(w, 0, "link_inner_type", "rec_%04d", n, [&](archive_stream&, uint32_t) { return true; });
    });
}

// A 20 x 12 m floor with ten steps of 25 cm along +x from x = 2 to a landing 2.5 m up; two covers
// on the floor at x -4 and -2 (z 3), the first linked to the second.
struct goal_fixture : ::testing::Test {
    goal_host h;
    // The manager is shared by the whole process, so what SetUp creates in it has to be undone in
    // TearDown or the next test would start with this test's graph.
    nav_map_manager& manager = *nav_map_manager::instance();
    ground::graph* g = nullptr;
    ai_map_object map;
    goal_npc npc;
    movement_goal goal;
    cover_manager covers;

    void SetUp() override {
        // Building the meshes is the slow part and its input does not change, so the result is
        // kept for the tests that follow. made turns true only on success, which means a failed
        // build is tried again, and reported again, by the next test.
        static pk::build_output out;
        static bool made = false;
        if (!made) {
            pk::build_input in;
            // The floor slab is half a metre thick with its top at height 0, the height most
            // positions in these tests use.
            pk::add_box(in, -10, -0.5f, -6, 10, 0, 6);
            // Each box starts 0.3 m further along x, lies on the one before and runs on to x = 8,
            // so what shows of it is a 0.3 m tread. Box 3 starts at x = 2.9 and spans heights 0.75
            // to 1.0. The last starts at x = 4.7 and its top at 2.5 is the landing. The stairs are
            // 2 m wide, from z -1 to 1.
            for (int k = 0; k < 10; ++k)
                pk::add_box(in, 2.0f + 0.3f * float(k), 0.25f * float(k), -1, 8, 0.25f * float(k + 1), 1);
            in.radii = {0.3f};
            std::string error;
            made = pk::build_meshes(in, out, error);
            ASSERT_TRUE(made) << error;
        }
        // The collision, path and set lists run parallel to radii: entry 0 of each belongs to the
        // 0.3 m shape, the one inner_shape_index gives for type 0.
        nav_mesh_blocks b;
        b.base = out.base;
        b.radii = {0.3f};
        b.collision = {out.collision[0]};
        b.path = {out.path[0]};
        b.set = {out.set[0]};
        h.files["content\\maps\\test\\goal\\nav_map.bin"] = write_nav_mesh_file(b, false);
        // The host must be in place before create_graph, because the manager gets the map file
        // through it.
        g_nav_map_host.store(&h);
        g = manager.create_graph();
        ASSERT_TRUE(g && g->mesh());
        // The goal knows only the NPC, and reaches the graph and its covers through the map object
        // the NPC returns. Hence the order: graph, map, NPC, goal.
        map.bind(&npc, g);
        npc.map = &map;
        goal.bind(&npc);

        // Room for the three covers is reserved up front; the table set below takes the address of
        // record 0 and a count, so the records must stay in one place.
        ASSERT_TRUE(covers.reserve_covers(3));
        // The covers stand at x -4, -2 and 0, all at z 3. The third has no path link, which makes
        // it useful as the cover that is near but not connected. Each one gets the cell it stands
        // in, found with the same shape the NPC walks with.
        for (int i = 0; i < 3; ++i) {
            cover_record* c = covers.add_cover();
            c->position = {-4.0f + 2.0f * float(i), 0.0f, 3.0f};
            c->cover_type = 0;
            c->group0 = 0;
            c->direction = 0xFFFF;
            map_position m;
            ASSERT_TRUE(ground_path::locate(*g, npc.ai_path_shape(), c->position, m));
            c->ground_cell = m.cell;
        }
        cover_table_set(covers.record(0), covers.count());
        const std::vector<uint8_t> types = one_type();
        ref_ptr<archive_stream> ar = test_support::archive_reader(types);
        ASSERT_TRUE(ar && covers.read_types(*ar));
        // The link runs one way, from cover 0 to cover 1. Its ends are given as ids, so
        // resolve_links has to come after both the covers and the link are in place. An animation
        // state of 0xFF lets the link be used in whatever state the NPC is, as the refusal test
        // shows.
        cover_path_link l;
        l.from.load_id(0);
        l.to.load_id(1);
        l.cost = 700;
        l.anim_state = 0xFF;
        l.mental_state = 0xFF;
        covers.path_links().push_back(static_cast<cover_path_link&&>(l));
        covers.resolve_links();
        g->set_covers(&covers);
    }
    // Takes things down in the reverse order of use. The goal goes first because dropping its
    // points gives their covers back, which needs the covers alive. The graph lets go of the
    // covers before they are cleared, and the map lets go of the graph before it is retired and
    // destroyed.
    void TearDown() override {
        goal.reset();
        g->set_covers(nullptr);
        covers.clear();
        cover_table_set(nullptr, 0);
        map.bind(nullptr, nullptr);
        manager.retire_graph();
        manager.destroy_retired_graph();
        manager.release_path_kit();
        g_nav_map_host.store(nullptr);
    }
    // The height comes last and defaults to the floor. It matters over the stairs, where it says
    // which height is meant: the landing is at(6, 0, 2.5f). A place off the mesh is reported as a
    // failure, but the test goes on with the position as locate left it.
    map_position at(float x, float z, float y = 0.0f) {
        map_position m;
        EXPECT_TRUE(ground_path::locate(*g, npc.ai_path_shape(), vec3f{x, y, z}, m)) << x << " " << z;
        return m;
    }
    // Points in walking order as a path in stack order.
    waypoint_path path_of(const std::vector<vec3f>& walking, uint8_t kind = 0) {
        // Paths are stacks: back() is the next point to walk to and [0] is the goal. Walking
        // {1,0,1} then {2,0,1} gives x 2 at [0] and x 1 at [1]. The points are therefore pushed
        // from the last to the first, and the final mark goes on [0]. No points give an empty path
        // with no mark.
        waypoint_path p;
        for (size_t i = walking.size(); i-- > 0;) {
            waypoint w;
            w.pos = vec4f{walking[i].x, walking[i].y, walking[i].z, 0.0f};
            w.movement_type = kind;
            p.push(static_cast<waypoint&&>(w));
        }
        if (!p.empty()) p[0].flags |= waypoint::final_point;
        return p;
    }
    cover_record* cover(uint16_t id) { return covers.record(id); }
};

// ---- the goal -----------------------------------------------------------------------------------------

TEST_F(goal_fixture, aBoundGoalIsEmptyAndResetKeepsNeighbourhoodAndNodePlace) {
    EXPECT_EQ(goal.type, 0u);
    EXPECT_TRUE(goal.waypoints.empty());
    EXPECT_TRUE(goal.path_completed());
    // Moves the fields off their defaults first, since a reset of untouched fields would prove
    // nothing.
    goal.set_type(4, 5000);
    goal.neighborhood = 2.5f;
    goal.node = map_position{1234, -567, 3};
    goal.tolerance = 0.7f;
    goal.goal_speed = 3.0f;
    goal.waypoints = path_of({{1, 0, 1}});
    goal.clear_path_completed();
    goal.reset();
    EXPECT_EQ(goal.type, 0u);
    EXPECT_FALSE(goal.type_set);
    EXPECT_EQ(goal.start_time, movement_goal::never);
    EXPECT_FLOAT_EQ(goal.neighborhood, 2.5f);
    // The place of the node survives but its cell does not: cell 3 comes back as -1, so the
    // position has to be located again before it is used on the mesh.
    EXPECT_EQ(goal.node, (map_position{1234, -567, -1}));
    EXPECT_EQ(goal.tolerance, 0.0f);
    EXPECT_EQ(goal.goal_speed, -1.0f);
    EXPECT_TRUE(goal.waypoints.empty());
    EXPECT_FALSE(goal.path_completed()) << "reset leaves path completed alone";

    goal.set_type(3, 7000);
    EXPECT_TRUE(goal.type_set);
    goal.set_type(0, 9000);
    EXPECT_EQ(goal.type, 0u);
    EXPECT_FALSE(goal.type_set);
    EXPECT_EQ(goal.start_time, 7000u) << "type 0 keeps the start time";
}

TEST_F(goal_fixture, theFacingComesFromTheDirectionTargetOrTheLastSegment) {
    thing t;
    t.at = {3.0f, 0.0f, 4.0f};
    t.forward = {1.0f, 0.0f, 0.0f};
    npc.things = {&t};
    // The tolerance is a quarter turn while nothing says where to face, and 0.34906587 rad, 20
    // degrees, as soon as a target or a direction does.
    EXPECT_FLOAT_EQ(goal.facing_tolerance(), 1.5707964f) << "neither a target nor a direction";
    // Standing on the one point of the path: the target's own facing.
    goal.waypoints = path_of({{3.0f, 0.0f, 4.0f}});
    goal.set_direction_target(ref_of(t));
    EXPECT_FLOAT_EQ(goal.final_direction.x, 1.0f);
    EXPECT_FLOAT_EQ(goal.facing_tolerance(), 0.34906587f);
    // Off the final point: from the point before it toward the target.
    goal.waypoints = path_of({{3.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 2.0f}});
    // The position passed in does not matter here. From the origin to the target at (3, 0, 4) the
    // direction would have z 0.8; from either path point, x 3 with z 0 or 2, it is straight along
    // z, which gives 1.
    const vec4f d = goal.direction_at(vec4f{0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_NEAR(d.z, 1.0f, 1e-5f);
    goal.flags = movement_goal::face_direction_target;
    EXPECT_FLOAT_EQ(goal.direction_at(vec4f{}).x, 1.0f) << "the target's facing with flag 0x10";
    // No target, no direction: the last segment.
    goal.flags = 0;
    // A zero vector means no direction. The wide tolerance checked next also shows that this call
    // drops the direction target set earlier, because with a target it would stay at 20 degrees.
    goal.set_direction(vec4f{0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(goal.facing_tolerance(), 1.5707964f);
    goal.waypoints = path_of({{0.0f, 0.0f, 0.0f}, {-2.0f, 0.0f, 0.0f}});
    EXPECT_NEAR(goal.direction_at(vec4f{}).x, -1.0f, 1e-5f);
    // The length of the given direction does not count: a vector of length 3 comes back with
    // length 1.
    goal.set_direction(vec4f{0.0f, 0.0f, 3.0f, 0.0f});
    EXPECT_FLOAT_EQ(goal.direction_at(vec4f{}).z, 1.0f);
    EXPECT_FLOAT_EQ(goal.facing_tolerance(), 0.34906587f);
}

TEST_F(goal_fixture, theWantedSpeedAddsTheSpeedTargetsPartAlongTheWay) {
    struct speed_case {
        float goal_speed, target_vz, expected;
    };
    thing t;
    npc.things = {&t};
    // With one point 5 m ahead on z, the way from the origin runs along +z, so the z part of the
    // target's velocity is its whole share.
    goal.waypoints = path_of({{0.0f, 0.0f, 5.0f}});
    goal.set_direction(vec4f{0.0f, 0.0f, 1.0f, 0.0f});
    goal.goal_speed = 2.0f;
    EXPECT_FLOAT_EQ(goal.wanted_speed(vec4f{}), 2.0f) << "no speed target";
    goal.speed_target = ref_of(t);
    // The target's speed along the way is added when positive and ignored when negative: 2 + 1.5 =
    // 3.5, but 2 with -3 stays 2. A goal speed of -1 means unset and counts as 0, which gives 1.5
    // and 0; the result does not go below zero.
    for (const speed_case& c : {speed_case{2.0f, 1.5f, 3.5f}, speed_case{2.0f, -3.0f, 2.0f},
                                speed_case{-1.0f, 1.5f, 1.5f}, speed_case{-1.0f, -3.0f, 0.0f}}) {
        goal.goal_speed = c.goal_speed;
        t.velocity = {0.0f, 0.0f, c.target_vz};
        EXPECT_FLOAT_EQ(goal.wanted_speed(vec4f{}), c.expected) << c.goal_speed << " " << c.target_vz;
    }
}

TEST_F(goal_fixture, advancingOnTheFinalPointNeedsItsAllowance) {
    goal.waypoints = path_of({{1, 0, 0}, {2, 0, 0}});
    // Takes off the next point, x 1, and leaves the final one. From here on the argument decides:
    // false keeps the last point in place, so a caller can go on steering to it, and true removes
    // it and empties the path.
    goal.advance(false);
    ASSERT_EQ(goal.waypoints.size(), 1u);
    EXPECT_TRUE(goal.at_final_point());
    goal.advance(false);
    EXPECT_EQ(goal.waypoints.size(), 1u) << "the final point stays";
    goal.advance(true);
    EXPECT_TRUE(goal.waypoints.empty());
}

// ---- saved state ---------------------------------------------------------------------------------------

TEST_F(goal_fixture, theGoalReadsBackWhatItSaved) {
    struct save_case {
        uint32_t start;
        size_t points;
    };
    // Start times are moved by the gap between saving and loading: saved at 5000 and loaded at
    // 9000, a start of 400 becomes 4400. The values 0 and never are marks, not times, and must
    // come back unchanged.
    for (const save_case& c : {save_case{0, 0}, save_case{movement_goal::never, 0}, save_case{400, 3}}) {
        goal.reset();
        goal.set_type(4, 0);
        goal.start_time = c.start;
        goal.position = vec4f{1.0f, 2.0f, 3.0f, 0.0f};
        goal.node = map_position{1000, 3000, 7};
        goal.flags = movement_goal::face_direction_target | movement_goal::no_stop;
        goal.tolerance = 0.05f;
        goal.action = str_shared("run");
        goal.target[0].set_fp32(4.5f);
        for (size_t i = 0; i < c.points; ++i) {
            waypoint w;
            w.pos = vec4f{float(i), 0.0f, 1.0f, 0.0f};
            // The points are pushed in stack order, so i = 0 is the final one. Each gets a node of
            // its own, so points swapped or shifted on loading would show.
            w.node = map_position{int32_t(i) * 1000, 1000, 2};
            w.flags = uint16_t(0x20 | 0x400 | (i == 0 ? waypoint::final_point : 0));
            w.link_idx = uint16_t(i == 1 ? 0 : 0xFFFF); // the map's one link
            w.movement_type = uint8_t(i == 1 ? 2 : 0);
            goal.waypoints.push(static_cast<waypoint&&>(w));
        }
        goal.clear_path_completed();
        npc.now = 5000;
        // The same state goes through the plain and the keyed archive form, as both must give the
        // same goal back.
        for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            const std::vector<uint8_t> bytes = test_support::archive_bytes(
                flags, [&](archive_stream& w) { EXPECT_TRUE(goal.save(w, 5000)); });
            movement_goal back;
            back.bind(&npc);
            ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
            ASSERT_TRUE(r && back.load(*r, 9000));
            EXPECT_EQ(back.type, 4u);
            EXPECT_EQ(back.start_time,
                      c.start == 0 || c.start == movement_goal::never ? c.start : c.start + 4000);
            EXPECT_EQ(back.node, goal.node);
            EXPECT_EQ(back.flags, goal.flags);
            EXPECT_FLOAT_EQ(back.tolerance, 0.05f) << "a small tolerance is kept";
            EXPECT_STREQ(back.action.c_str(), "run");
            EXPECT_FLOAT_EQ(back.target[0].as_fp32(), 4.5f);
            EXPECT_FALSE(back.path_completed());
            ASSERT_EQ(back.waypoints.size(), c.points);
            for (size_t i = 0; i < c.points; ++i) {
                EXPECT_EQ(back.waypoints[i].flags, goal.waypoints[i].flags) << i;
                EXPECT_EQ(back.waypoints[i].link_idx, goal.waypoints[i].link_idx) << i;
                EXPECT_EQ(back.waypoints[i].node, goal.waypoints[i].node) << i;
                EXPECT_EQ(back.waypoints[i].movement_type, goal.waypoints[i].movement_type) << i;
            }
        }
    }
}

// A saved point's link indexes the level's path links: one past them names none once the map is
// there to tell; before it is bound the index is kept for the link's own look-up.
TEST_F(goal_fixture, aSavedLinkPastTheLevelsLinksLoadsAsNone) {
    // want is the index after loading. The level has a single path link, so 0 is the one valid
    // index and 1 is the first past the end; 0xFFFF already means no link.
    struct link_case {
        uint16_t saved;
        bool with_map;
        uint16_t want;
    };
    const link_case cases[] = {
        {0, true, 0}, {1, true, 0xFFFF}, {5, true, 0xFFFF}, {0xFFFF, true, 0xFFFF}, {5, false, 5}};
    for (const link_case& c : cases) {
        goal.set_type(4, 0);
        goal.waypoints = path_of({{1, 0, 1}, {2, 0, 1}});
        // Index 1 is the first point walked to, x 1, as the path is stored goal first. Point 0
        // keeps no link and checks that its neighbour's index does not spill over.
        goal.waypoints[1].link_idx = c.saved;
        goal.waypoints[1].movement_type = waypoint::link;
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(0, [&](archive_stream& w) { EXPECT_TRUE(goal.save(w, 0)); });
        // The map is taken away after saving and before loading, so it is the load that runs
        // without one. The loop puts it back for the next case.
        npc.map = c.with_map ? &map : nullptr;
        movement_goal back;
        back.bind(&npc);
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && back.load(*r, 0)) << c.saved;
        ASSERT_EQ(back.waypoints.size(), 2u);
        EXPECT_EQ(back.waypoints[1].link_idx, c.want) << c.saved << " " << c.with_map;
        EXPECT_EQ(back.waypoints[0].link_idx, 0xFFFF);
        npc.map = &map;
    }
}

// A state cut anywhere after its goal's fields fails and keeps no half of its path.
TEST_F(goal_fixture, aStateCutShortLeavesNoPathBehind) {
    goal.set_type(4, 0);
    goal.waypoints = path_of({{1, 0, 1}, {2, 0, 1}, {3, 0, 1}});
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& w) { EXPECT_TRUE(goal.save(w, 0)); });
    // Tries each shorter length in turn, so the cut falls inside each kind of field, in the middle
    // of numbers as well as between points.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
        movement_goal back;
        back.bind(&npc);
        ref_ptr<archive_stream> r = test_support::archive_reader(part);
        // A piece too short to be opened as an archive gives no reader, and there is nothing to
        // load from it.
        if (!r) continue;
        EXPECT_FALSE(back.load(*r, 0)) << cut << " of " << bytes.size();
        EXPECT_TRUE(back.waypoints.empty()) << cut << " of " << bytes.size();
    }
}

TEST_F(goal_fixture, aSavedWithoutDirectionTargetLeavesTheLinkAsItWas) {
    thing t;
    npc.things = {&t};
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& w) { goal.save(w, 0); });
    // The target is set after saving, so the archive names none while the goal has one. This
    // differs from an id that was saved but no longer resolves: that one empties the link.
    goal.facing_target = ref_of(t);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && goal.load(*r, 0));
    EXPECT_EQ(goal.facing_target.get<thing>(), &t) << "0xFFFF leaves the link";
}

// A saved game names the entity a goal faces by its id; a cover faced is no entity, and reading it
// as one read the cover table's memory as an entity's.
TEST_F(goal_fixture, onlyAFacedEntityIsNamedInTheSave) {
    // Counts how often the save asks for an entity's id; that question is the one that must not be
    // put for a cover.
    struct counting_links final : vs_value_link_resolver {
        uint32_t asked = 0;
        weak_ref entity_by_id(uint16_t) override { return weak_ref(); }
        uint16_t entity_id(const weak_ref&) override { return ++asked, uint16_t(7); }
        weak_ref cover_by_index(uint16_t) override { return weak_ref(); }
        uint16_t cover_index(const weak_ref&) override { return 0xFFFF; }
    } links;
    // The resolver is a global pointer, and links lives on this test's stack. The old one is kept
    // and put back at the end so later tests do not reach a dead object.
    vs_value_link_resolver* before = vs_value_links.load();
    vs_value_links.store(&links);
    thing t;
    npc.things = {&t};
    // Kind 8 marks an entity and kind 9 a cover. The link itself is the same in both passes, so
    // facing_kind alone must decide. One question is expected for kind 8, since the speed target
    // is empty and the path has no points.
    for (const uint8_t kind : {uint8_t(8), uint8_t(9)}) {
        links.asked = 0;
        goal.reset();
        goal.facing_target = ref_of(t);
        goal.facing_kind = kind;
        test_support::archive_bytes(0, [&](archive_stream& w) { EXPECT_TRUE(goal.save(w, 0)); });
        EXPECT_EQ(links.asked, kind == 8 ? 1u : 0u) << "link kind " << int(kind);
    }
    vs_value_links.store(before);
}

// Ids in a save name entities of the level it was made on: one this level no longer has leaves the
// faced, speed and point links empty, never pointing at whatever the old link held.
TEST_F(goal_fixture, anIdOfAMissingEntityLoadsAsAnEmptyLink) {
    // Maps each object to id 7 and id 7 back to whatever present points at. With present null, the
    // saved id names an entity this level does not have.
    struct id_links final : vs_value_link_resolver {
        thing* present = nullptr;
        weak_ref entity_by_id(uint16_t id) override {
            return id == 7 && present ? ref_of(*present) : weak_ref();
        }
        uint16_t entity_id(const weak_ref&) override { return 7; }
        weak_ref cover_by_index(uint16_t) override { return weak_ref(); }
        uint16_t cover_index(const weak_ref&) override { return 0xFFFF; }
    } links;
    vs_value_link_resolver* before = vs_value_links.load();
    vs_value_links.store(&links);
    thing t, stale;
    npc.things = {&t, &stale};
    for (const bool found : {true, false}) {
        // The entity exists while saving in both passes; what changes is whether it can still be
        // found at loading time.
        links.present = &t;
        goal.reset();
        goal.set_type(4, 0);
        goal.waypoints = path_of({{1, 0, 1}, {2, 0, 1}});
        goal.waypoints[1].object = ref_of(t);
        goal.facing_target = ref_of(t);
        goal.facing_kind = 8;
        goal.speed_target = ref_of(t);
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(0, [&](archive_stream& w) { EXPECT_TRUE(goal.save(w, 0)); });
        links.present = found ? &t : nullptr;
        movement_goal back;
        back.bind(&npc);
        // The receiving goal starts with links to another object, so a load that merely skipped
        // the unresolved id would leave stale behind and be caught.
        back.facing_target = ref_of(stale);
        back.speed_target = ref_of(stale);
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && back.load(*r, 0)) << found;
        thing* want = found ? &t : nullptr;
        EXPECT_EQ(back.facing_target.get<thing>(), want) << found;
        EXPECT_EQ(back.facing_kind, 8u) << found;
        EXPECT_EQ(back.speed_target.get<thing>(), want) << found;
        ASSERT_EQ(back.waypoints.size(), 2u);
        EXPECT_EQ(back.waypoints[1].object.get<thing>(), want) << found;
    }
    vs_value_links.store(before);
}

TEST_F(goal_fixture, aWaypointCountTheBytesCannotHoldFailsTheLoad) {
    goal.set_type(4, 100);
    goal.tolerance = 0.8f;
    std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& w) { goal.save(w, 100); });
    // The count is the last u32 before the closing bool of a path of none.
    ASSERT_GE(bytes.size(), 5u);
    // Only the closing bool follows the count, so neither number of points can be read. 70000 does
    // not even fit in 16 bits, while 40 is a length a real path might have and has to be refused
    // because the bytes run out.
    for (uint32_t count : {70000u, 40u}) {
        std::vector<uint8_t> bad = bytes;
        // Four bytes of count and one of bool make the offset of 5 from the end. The count is
        // copied in the machine's own byte order.
        std::memcpy(&bad[bad.size() - 5], &count, 4);
        movement_goal back;
        back.bind(&npc);
        // The goal starts with a path of its own, so the empty path expected below shows that a
        // failed load also clears what was there before.
        back.waypoints = path_of({{1, 0, 1}});
        const test_support::log_recorder log;
        ref_ptr<archive_stream> r = test_support::archive_reader(bad);
        ASSERT_TRUE(r);
        EXPECT_FALSE(back.load(*r, 100)) << count;
        EXPECT_TRUE(back.waypoints.empty());
        EXPECT_EQ(back.type, 4u) << "the goal itself is kept";
        EXPECT_FLOAT_EQ(back.tolerance, 0.8f);
        EXPECT_TRUE(log.contains("!G saved path [_waypoints]")) << count;
    }
}

// ---- paths ----------------------------------------------------------------------------------------------

TEST_F(goal_fixture, destroyingAPointGivesItsCoversBack) {
    // A successful attempt stores the lock in the point itself. Moving the point onto the path
    // takes the lock along, and popping it destroys the point, which releases the cover without a
    // separate call.
    waypoint w;
    ASSERT_TRUE(cover_lock_attempt(cover(0), w, npc, npc.now));
    ASSERT_TRUE(w.lock.holds());
    goal.waypoints.push(static_cast<waypoint&&>(w));
    goal.waypoints[0].flags |= waypoint::final_point;
    EXPECT_FALSE(cover(0)->free_for(nullptr, npc.now));
    goal.pop_waypoint();
    EXPECT_TRUE(goal.waypoints.empty());
    EXPECT_FALSE(cover(0)->owner.is_alive());
    // Released at the covers' clock (0 here), it rests for the NPC's reuse delay.
    EXPECT_FALSE(cover(0)->free_for(nullptr, 499));
    EXPECT_TRUE(cover(0)->free_for(nullptr, 500));
}

TEST_F(goal_fixture, appendingDropsARepeatedFirstPointUnlessItIsALinkPoint) {
    for (uint8_t kind : {uint8_t(0), uint8_t(2)}) {
        goal.waypoints = path_of({{0, 0, 0}, {2, 0, 0}});
        // The first point of the segment repeats the end of the path: 0.5 mm off in x and 0.3 m
        // higher, so the height does not count. As a plain point it is dropped, 2 + 2 - 1 = 3
        // points; as a link point it stays and makes 4, because it stands for the start of a move.
        waypoint_path segment = path_of({{2.0005f, 0.3f, 0.0f}, {4, 0, 0}}, kind);
        goal.append_path(segment, true);
        ASSERT_EQ(goal.waypoints.size(), kind == 2 ? 4u : 3u) << int(kind);
        EXPECT_EQ(goal.waypoints[0].pos.x, 4.0f);
        // The final mark has to move to the new end. The old goal at x 2 carried it too, and a
        // leftover mark in the middle would end the walk early.
        EXPECT_TRUE(goal.waypoints[0].flags & waypoint::final_point);
        for (size_t i = 1; i < goal.waypoints.size(); ++i)
            EXPECT_FALSE(goal.waypoints[i].flags & waypoint::final_point) << i;
        EXPECT_EQ(goal.waypoints.back().pos.x, 0.0f) << "the next point stays";
    }
}

TEST_F(goal_fixture, prependingOntoTheNextPointCarriesItsFlagsLinkAndYaw) {
    thing patrol_point;
    goal.waypoints = path_of({{2, 0, 0}, {4, 0, 0}});
    // next refers into the path itself, so it is filled in before prepend_path rearranges the
    // points and is not used afterwards.
    waypoint& next = goal.waypoints.back();
    next.flags |= waypoint::patrol | waypoint::yaw_fixed | waypoint::patrol_wait;
    next.object = ref_of(patrol_point);
    next.yaw = 1.25f;
    waypoint_path segment = path_of({{-2, 0, 0}, {2, 0, 0.0004f}});
    goal.prepend_path(segment, true);
    ASSERT_EQ(goal.waypoints.size(), 3u);
    const waypoint& merged = goal.waypoints[1];
    EXPECT_EQ(merged.pos.z, 0.0004f);
    // The merged point takes its place from the segment, z 0.0004, and the rest from the old next
    // point. Equality on the whole flag word also shows that the final mark path_of put on the
    // segment's end is gone.
    EXPECT_EQ(merged.flags, waypoint::patrol | waypoint::yaw_fixed | waypoint::patrol_wait);
    EXPECT_EQ(merged.object.get<thing>(), &patrol_point);
    EXPECT_FLOAT_EQ(merged.yaw, 1.25f);
    EXPECT_EQ(goal.waypoints.back().pos.x, -2.0f);
    EXPECT_TRUE(goal.waypoints[0].flags & waypoint::final_point);
}

TEST_F(goal_fixture, skippingPassedPointsKeepsTheFinalPointAndStopsAtALinkPoint) {
    struct skip_case {
        const char* what;
        std::vector<uint8_t> kinds; // walking order
        float npc_x;
        bool direct;
        size_t left;
    };
    // The points stand at x 0, 1, 2 and 3. At 2.5 only x 3 is left. Past the end the final point
    // stays, so a path is not emptied by skipping. With a link point at x 1 only x 0 goes, since a
    // link has to be played and not walked past. Without a straight way nothing is dropped.
    const std::vector<skip_case> cases = {
        {"halfway to the second point", {0, 0, 0, 0}, 0.5f, true, 2},
        {"on the last segment", {0, 0, 0, 0}, 2.5f, true, 1},
        {"past them all", {0, 0, 0, 0}, 9.0f, true, 1},
        {"a link point stops the scan", {0, 2, 0, 0}, 2.5f, true, 3},
        {"no straight way on", {0, 0, 0, 0}, 2.5f, false, 4},
    };
    for (const skip_case& c : cases) {
        goal.waypoints = path_of({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
        for (size_t i = 0; i < c.kinds.size(); ++i)
            goal.waypoints[goal.waypoints.size() - 1 - i].movement_type = c.kinds[i];
        npc.at = {c.npc_x, 0.0f, 0.0f};
        npc.direct = c.direct;
        goal.skip_passed();
        EXPECT_EQ(goal.waypoints.size(), c.left) << c.what;
        EXPECT_TRUE(goal.waypoints[0].flags & waypoint::final_point) << c.what;
    }
}

// ---- ground paths ---------------------------------------------------------------------------------------

TEST_F(goal_fixture, convertingKitResultsMakesPointsWhereTheGroundSteps) {
    // One position: one point, final, at 0 m from the goal.
    waypoint_path out;
    // Entry i of the link list belongs to the stretch from position i to the next, and -1 means it
    // is plain ground.
    const map_position one[1] = {at(-5, 0)};
    const int32_t none[3] = {-1, -1, -1};
    ASSERT_TRUE(ground_path::convert(goal, out, vec4f{}, one, none, 1, true, false));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dist_to_target, 0.0f);
    // A long flat stretch adds nothing between its ends.
    out.clear();
    // The two ends are 10 m apart in x and 8 m in z, so the start lies sqrt(100 + 64), about 12.81
    // m, from the goal. The last argument is true in this call alone and puts no_groups on the
    // points.
    const map_position flat[2] = {at(-9, -4), at(1, 4)};
    ground_path::convert(goal, out, vec4f{}, flat, none, 2, true, true);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].flags & waypoint::no_groups);
    EXPECT_NEAR(out[1].dist_to_target, std::sqrt(164.0f), 0.01f);
    // Up the stairs: ten steps of 25 cm give a point a rise of 10 cm or more.
    out.clear();
    const map_position stairs[2] = {at(1, 0), at(6, 0, 2.5f)};
    ground_path::convert(goal, out, vec4f{}, stairs, none, 2, true, false);
    // Ten steps need at least a point each besides the two ends, hence 12. At one point per 10 cm,
    // 2.5 m would give 25 and 27 with the ends, so 30 is a loose upper bound.
    ASSERT_GE(out.size(), 12u);
    ASSERT_LE(out.size(), 30u);
    for (size_t i = 1; i < out.size(); ++i) {
        // The path is stored goal first, so the lower index is the later point and, going up, the
        // higher one.
        const float rise = out[i - 1].pos.y - out[i].pos.y;
        EXPECT_GE(rise, 0.0f) << i;
        EXPECT_LT(rise, 0.2f) << "no 10 cm mark is passed over " << i;
        // Between the two ends every point stands a rise of 10 cm or more above the last.
        if (i > 1 && i + 1 < out.size()) {
            EXPECT_GE(rise, 0.1f - 1e-3f) << "a point only where the ground has risen " << i;
        }
    }
    EXPECT_NEAR(out[0].pos.y, 2.5f, 0.1f) << "the landing, as the map's voxels have it";
}

// Every 5 cm sample looked at: the trace the line trace must give while it passes over samples.
std::vector<map_position> trace_every_sample(const ground::graph& g, const map_position& from,
                                             const map_position& to) {
    // The slow reference for line_trace. It walks the line in fixed steps, looks up the height at
    // each one and keeps a position when the height differs enough from the last one kept.
    // Positions and heights are in millimetres here, so a step of 50 is 5 cm. An empty list means
    // there is no line to walk or nothing to report.
    std::vector<map_position> out;
    const plat::pathkit::mesh* mesh = g.mesh();
    std::vector<int32_t> cells;
    g.walk_line(from, to.x, to.y, cells);
    if (cells.empty()) return out;
    float last_h = mesh->height(from.kit());
    // If all the crossed cells are level and within 2 mm of the start height, no sample can reach
    // a mark and the trace is empty at once. One sloped cell is enough to go on to sampling.
    bool flat = true;
    for (int32_t c : cells) {
        float h = 0.0f;
        flat = flat && mesh->cell_level(c, h) && std::fabs(h - last_h) < 2.0f;
    }
    if (flat) return out;
    const double dx = double(to.x) - from.x, dy = double(to.y) - from.y;
    // A 5 m line is 5000 / 50 = 100 steps. The cap of 4096 is reached at about 205 m, beyond which
    // the samples lie further apart. The loop runs from 1 to steps - 1, so neither end is reported
    // and a line under 10 cm gives no samples.
    const uint32_t steps = uint32_t(std::fmin(std::sqrt(dx * dx + dy * dy) / 50.0, 4096.0));
    size_t k = 0;
    for (uint32_t i = 1; i < steps; ++i) {
        const double t = double(i) / double(steps);
        plat::pathkit::position p{int32_t(from.x + dx * t), int32_t(from.y + dy * t), cells[k]};
        // The cells come in walking order, so the search starts at the current one and does not go
        // back. A sample that none of the remaining cells accepts is left out, and k stays where
        // it was so the next sample can still match.
        size_t j = k;
        while (j < cells.size() && !mesh->position_valid({p.x, p.y, cells[j]}))
            ++j;
        if (j == cells.size()) continue;
        k = j;
        p.cell = cells[k];
        float level = 0.0f;
        const float h = mesh->cell_level(cells[k], level) ? level : mesh->height(p);
        // Heights are compared with the last one reported, up or down alike, and last_h becomes
        // the height found, not a round mark. After a point at 104 the next one going up needs
        // 203.5 or more.
        if (std::fabs(h - last_h) >= 99.5f) {
            last_h = h;
            out.push_back(map_position::of(p));
        }
    }
    return out;
}

// Lines over the stairs at several angles to their rise, up, down and from halfway: the trace
// that passes over samples the slope says cannot reach a mark reports what looking at every
// sample reports.
TEST_F(goal_fixture, theLineTracePassesOverOnlySamplesThatCannotStep) {
    struct line_case {
        const char* name;
        float x0, z0, y0, x1, z1, y1;
    };
    // Each line is two plan positions with their heights; the heights are needed to pick the right
    // level over the stairs.
    const line_case cases[] = {
        {"straight up", 1.0f, 0.0f, 0.0f, 6.0f, 0.0f, 2.5f},
        {"straight down", 6.0f, 0.2f, 2.5f, 1.0f, 0.2f, 0.0f},
        {"up at about 20 degrees", 1.0f, -0.8f, 0.0f, 6.0f, 0.8f, 2.5f},
        {"up at about 40 degrees", 1.5f, -0.9f, 0.0f, 3.6f, 0.9f, 1.0f},
        {"up at about 65 degrees", 2.6f, -0.9f, 0.0f, 3.4f, 0.9f, 1.0f},
        {"from halfway to the landing", 3.2f, 0.0f, 1.0f, 7.5f, 0.5f, 2.5f},
        {"across one step", 3.3f, -0.9f, 1.0f, 3.3f, 0.9f, 1.0f},
    };
    for (const line_case& c : cases) {
        const map_position from = at(c.x0, c.z0, c.y0), to = at(c.x1, c.z1, c.y1);
        ground_path::trace_collector trace;
        ground_path::line_trace(*g, from, to, trace);
        const std::vector<map_position> every = trace_every_sample(*g, from, to);
        // The counts must agree before the points are compared, since the loop indexes both lists
        // by the same i. The points are compared for equality, cell included, because both traces
        // must settle on the same samples.
        ASSERT_EQ(trace.count, every.size()) << c.name;
        for (uint32_t i = 0; i < trace.count; ++i)
            EXPECT_EQ(trace[i], every[i]) << c.name << " point " << i;
    }
}

TEST_F(goal_fixture, aCoverLinkSegmentGivesALinkPointWithoutATrace) {
    waypoint_path out;
    // The route passes through the places of covers 0 and 1, and link 0 sits on the stretch from
    // the second position to the third. That stretch gives a link point at its far end, out[0],
    // carrying the link and cover 1; the near end holds cover 0.
    const map_position route[3] = {at(-6, 3), at(-4, 3), at(-2, 3)};
    const int32_t links[3] = {-1, 0, -1};
    ground_path::convert(goal, out, vec4f{}, route, links, 3, true, false);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].movement_type, waypoint::link);
    EXPECT_EQ(out[0].link_idx, 0u);
    EXPECT_EQ(out[0].lock.cover(), cover(1));
    EXPECT_EQ(out[1].lock.cover(), cover(0)) << "the point the link leaves from";
    EXPECT_TRUE(out[1].flags & waypoint::yaw_fixed) << "a cover point faces as its cover";
}

TEST_F(goal_fixture, pointsOnOnePlaceCollapseUnlessOneIsALinkPoint) {
    // finish takes points in walking order and turns them into stack order. x 2 and x 2.0004 count
    // as one place, so four points become three unless the second of the pair is a link point.
    // Distances are measured along to the goal, 5 m for the start.
    for (uint8_t kind : {uint8_t(0), uint8_t(2)}) {
        waypoint_path walking;
        for (float x : {0.0f, 2.0f, 2.0004f, 5.0f}) {
            waypoint w;
            w.pos = vec4f{x, 0.0f, 0.0f, 0.0f};
            walking.push(static_cast<waypoint&&>(w));
        }
        walking[2].movement_type = kind;
        ground_path::finish(goal, walking, vec4f{});
        EXPECT_EQ(walking.size(), kind == 2 ? 4u : 3u) << int(kind);
        EXPECT_EQ(walking[0].pos.x, 5.0f) << "stack order";
        EXPECT_EQ(walking.back().pos.x, 0.0f);
        EXPECT_NEAR(walking.back().dist_to_target, 5.0f, 1e-4f);
    }
}

TEST_F(goal_fixture, aGoalFacingItsTargetMarksApproachPointsUpToTenMetres) {
    goal.flags = movement_goal::face_direction_target;
    waypoint_path out;
    npc.at = {-9.0f, 0.0f, -5.0f};
    // Round the stairs' landing: a path of several corners, most of it beyond 10 m.
    ASSERT_TRUE(ground_path::build(goal, out, vec4f{-9.0f, 0.0f, -5.0f, 0.0f}, at(-9, -5), vec4f{}, at(9, 5),
                                   0.5f, false, false, nullptr, false));
    ASSERT_GE(out.size(), 3u);
    EXPECT_TRUE(out[0].flags & waypoint::final_point);
    EXPECT_TRUE(out[0].flags & waypoint::yaw_fixed);
    // The marks must form one unbroken run from the goal backwards. The run ends with the first
    // point at 10 m or more, so that one is still marked: with distances 0, 6, 9, 12 and 15 the
    // marks fall on 0 to 12, and 15 gets none.
    size_t marked = 0;
    while (marked < out.size() && (out[marked].flags & waypoint::approach))
        ++marked;
    ASSERT_GE(marked, 1u);
    for (size_t i = marked; i < out.size(); ++i)
        EXPECT_FALSE(out[i].flags & waypoint::approach) << i;
    EXPECT_GE(out[marked - 1].dist_to_target, marked < out.size() ? 10.0f : 0.0f);
    for (size_t i = 0; i + 1 < marked; ++i)
        EXPECT_LT(out[i].dist_to_target, 10.0f) << i;
}

// ---- cover moves ---------------------------------------------------------------------------------------

TEST_F(goal_fixture, theLinksCostFollowsOccupancyAndPenalty) {
    struct cost_case {
        const char* what;
        uint32_t link_cost;
        bool held_by_other;
        int32_t penalty;
        uint32_t cost_in;
        bool accepted;
        uint32_t cost_out;
    };
    self_link other;
    // A cost above 0 replaces the one passed in, then 100000 is added if the covers are held by
    // another, then the penalty: 700 + 100000 = 100700. The total does not wrap below zero: 700 -
    // 900 gives 0 and not a huge unsigned number, which would make a cheap link look unusable.
    const std::vector<cost_case> cases = {
        {"its own cost", 700, false, 0, 50, true, 700},
        {"cost 0 keeps the cost passed in", 0, false, 0, 50, true, 50},
        {"held by another: +100000 and still usable", 700, true, 0, 50, true, 100700},
        {"a penalty is added", 700, false, 300, 50, true, 1000},
        {"a negative penalty larger than the cost gives 0", 700, false, -900, 50, true, 0},
        {"a negative penalty is taken off", 700, false, -200, 50, true, 500},
    };
    for (const cost_case& c : cases) {
        covers.path_links()[0].cost = c.link_cost;
        if (c.held_by_other) {
            cover(0)->lock_owner(ref_of(other));
            cover(1)->lock_owner(ref_of(other));
        }
        cover_link_cost ctx;
        ctx.npc = &npc;
        ctx.owner = npc.ai_self();
        ctx.link_kind = 2;
        ctx.penalty = c.penalty;
        ctx.now = npc.now;
        // Picks the form of the test that fits the fields filled in above, so it comes after them.
        // The next test calls it again once it has added a user filter.
        ctx.choose_variant();
        uint32_t cost = c.cost_in;
        EXPECT_EQ(cover_link_cost::test(&ctx, 0, cost), c.accepted) << c.what;
        EXPECT_EQ(cost, c.cost_out) << c.what;
        // The covers outlive the case, so the rival's locks are taken off here; otherwise the
        // cases that follow would carry its 100000 too.
        cover(0)->unlock_owner(ref_of(other), 0, 0);
        cover(1)->unlock_owner(ref_of(other), 0, 0);
    }
}

TEST_F(goal_fixture, theLinksStatesKindAndGroupsCanRefuseIt) {
    cover_link_cost ctx;
    ctx.npc = &npc;
    ctx.owner = npc.ai_self();
    ctx.link_kind = 2;
    ctx.anim_state = 1;
    // A cost that can be told from both outcomes: a refusal over the state leaves 5, while one
    // over the kind overwrites it with the largest value. A caller has to go by the returned bool
    // and not by the cost.
    uint32_t cost = 5;
    covers.path_links()[0].anim_state = 2;
    EXPECT_FALSE(cover_link_cost::test(&ctx, 0, cost));
    EXPECT_EQ(cost, 5u) << "a state refusal leaves the cost";
    covers.path_links()[0].anim_state = 0xFF;
    ctx.link_kind = 3;
    EXPECT_FALSE(cover_link_cost::test(&ctx, 0, cost));
    EXPECT_EQ(cost, 0xFFFFFFFFu);
    // The kind is put right again so that the groups are the only thing left that can refuse the
    // link.
    ctx.link_kind = 2;
    // The groups are bits in eight 32-bit words, 256 in all, and 1 in the first word is group 0,
    // the group SetUp gives the covers.
    uint32_t allow[8] = {0}, forbid[8] = {1}; // group 0 forbidden
    ctx.allow = allow;
    ctx.forbid = forbid;
    cost = 5;
    EXPECT_FALSE(cover_link_cost::test(&ctx, 0, cost));
    // The all-zero array now serves as the forbidden set too. The link is accepted although no
    // group is set in allow, so an empty allow set does not shut anything out.
    ctx.forbid = allow;
    cost = 5;
    EXPECT_TRUE(cover_link_cost::test(&ctx, 0, cost));
    ctx.user_filter = [](void*, const cover_record&, const cover_record&) { return false; };
    ctx.choose_variant();
    EXPECT_FALSE(cover_link_cost::test(&ctx, 0, cost));
}

TEST_F(goal_fixture, aCoverMoveGoesThroughTheLinkAndLocksBothCovers) {
    npc.at = {-4.0f, 0.0f, 3.0f};
    // Covers travel in goal targets as links of the type type_entity_other, while things use
    // type_entity. adopt takes over the link that get_weak_link returns.
    goal.target[0].assign_link(weak_ref::adopt(cover(0)->get_weak_link()), vs_value::type_entity_other);
    goal.target[1].assign_link(weak_ref::adopt(cover(1)->get_weak_link()), vs_value::type_entity_other);
    waypoint_path out;
    const vec4f start{-4.0f, 0.0f, 3.0f, 0.0f};
    ASSERT_TRUE(ground_path::build(goal, out, start, at(-4, 3), vec4f{-2.0f, 0.0f, 3.0f, 0.0f}, at(-2, 3),
                                   0.5f, true, false, nullptr, false));
    // The NPC already stands on cover 0, so the path is just that cover and the link to cover 1,
    // with no walking points around them. Both covers are locked as soon as the path is built,
    // before the NPC has moved.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].movement_type, waypoint::link);
    EXPECT_EQ(out[0].link_idx, 0u);
    EXPECT_TRUE(out[0].flags & waypoint::final_point);
    EXPECT_EQ(out[0].lock.cover(), cover(1));
    EXPECT_EQ(out[1].lock.cover(), cover(0));
    EXPECT_EQ(cover(0)->owner.get<self_link>(), &npc.self);
    EXPECT_EQ(cover(1)->owner.get<self_link>(), &npc.self);
    out.clear();
    EXPECT_FALSE(cover(1)->owner.is_alive()) << "dropping the path gives the covers back";
}

TEST_F(goal_fixture, aCoverHeldByAnotherIsNotLockedAndThePathStillHolds) {
    self_link other;
    // The rival's lock adds cost to the link but does not forbid it, so the path still leads to
    // cover 1. The point simply carries no lock, and the rival's lock must be untouched by the
    // attempt.
    ASSERT_TRUE(cover(1)->lock_owner(ref_of(other)));
    goal.target[0].assign_link(weak_ref::adopt(cover(0)->get_weak_link()), vs_value::type_entity_other);
    goal.target[1].assign_link(weak_ref::adopt(cover(1)->get_weak_link()), vs_value::type_entity_other);
    waypoint_path out;
    ASSERT_TRUE(ground_path::build(goal, out, vec4f{-4.0f, 0.0f, 3.0f, 0.0f}, at(-4, 3), vec4f{}, at(-2, 3),
                                   0.5f, true, false, nullptr, false));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].lock.holds());
    EXPECT_EQ(cover(1)->owner.get<self_link>(), &other);
    cover(1)->unlock_owner(ref_of(other), 0, 0);
}

TEST_F(goal_fixture, oneCoverAsBothTargetsGivesThePointWhereTheNpcStands) {
    goal.target[0].assign_link(weak_ref::adopt(cover(2)->get_weak_link()), vs_value::type_entity_other);
    goal.target[1].assign_link(weak_ref::adopt(cover(2)->get_weak_link()), vs_value::type_entity_other);
    waypoint_path out;
    // The start is about 9 m from cover 2 at (0, 0, 3), yet the one point stands at the start and
    // not at the cover: a move from a cover to itself is no move.
    const map_position start = at(-7, -3);
    ASSERT_TRUE(ground_path::build(goal, out, vec4f{-7.0f, 0.0f, -3.0f, 0.0f}, start,
                                   vec4f{0.0f, 0.0f, 3.0f, 0.0f}, at(0, 3), 0.5f, true, false, nullptr,
                                   false));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].node, start);
}

// A flier looking for a cover near its goal takes only one its cover links reach from where it is.
TEST_F(goal_fixture, aFliersDestinationCoverMustBeReachableOverCoverLinks) {
    struct flier_case {
        const char* what;
        bool move_link;  // a move link from cover 0 to cover 1
        bool start_held; // cover 0 held by another, so not a destination
        int pick;        // the brain's own choice when no cover qualifies, -1: none
        int expected;    // the cover the one point lands on, -1: the build fails
    };
    // The goal at x 0.5 is 0.5 m from cover 2 and 2.5 m from cover 1, yet the link makes cover 1
    // the answer. In the first case cover 0 itself qualifies, so the brain's pick of 2 is not
    // asked for and the build fails. Once cover 0 is held nothing qualifies, and the pick decides.
    const flier_case cases[] = {
        {"nothing reachable but its own cover", false, false, 2, -1},
        {"the linked cover, though another lies nearer the goal", true, false, -1, 1},
        {"nothing reachable and free: the brain's pick", false, true, 2, 2},
        {"nothing reachable and free, no pick", false, true, -1, -1},
    };
    npc.flies = true;
    self_link other;
    for (const flier_case& fc : cases) {
        if (fc.start_held) {
            ASSERT_TRUE(cover(0)->lock_owner(ref_of(other)));
        }
        covers.move_links().clear();
        if (fc.move_link) {
            cover_link_record l;
            l.from.load_id(0);
            l.to.load_id(1);
            l.cost = 10;
            l.lnk_type = 1;
            covers.move_links().push_back(static_cast<cover_link_record&&>(l));
        }
        // The list of move links was edited in place, so the manager has to be told before it can
        // answer what is reachable.
        covers.links_changed();
        npc.flier_pick = fc.pick < 0 ? nullptr : cover(uint16_t(fc.pick));
        goal.target[0].assign_link(weak_ref::adopt(cover(0)->get_weak_link()), vs_value::type_entity_other);
        // The second target is left empty, which leaves the choice of the destination cover to the
        // build.
        goal.target[1] = vs_value();
        waypoint_path out;
        const bool built =
            ground_path::build(goal, out, vec4f{-4.0f, 0.0f, 3.0f, 0.0f}, at(-4, 3),
                               vec4f{0.5f, 0.0f, 3.0f, 0.0f}, at(0.5f, 3), 0.5f, true, false, nullptr, false);
        EXPECT_EQ(built, fc.expected >= 0) << fc.what;
        // The lock is released before the loop can move on to the next case, which expects cover 0
        // to be free unless it says otherwise.
        if (fc.start_held) cover(0)->unlock_owner(ref_of(other), 0, 0);
        if (fc.expected < 0 || !built) continue;
        ASSERT_EQ(out.size(), 1u) << fc.what;
        EXPECT_EQ(out[0].movement_type, waypoint::link) << fc.what;
        // The point has the link type but names no path link: what a flier follows are the move
        // links, which are a separate list.
        EXPECT_EQ(out[0].link_idx, 0xFFFFu) << fc.what;
        EXPECT_NEAR(out[0].pos.x, cover(uint16_t(fc.expected))->position.x, 1e-3f) << fc.what;
        EXPECT_EQ(out[0].lock.cover(), cover(uint16_t(fc.expected))) << fc.what;
    }
    covers.move_links().clear();
    covers.links_changed();
}

// ---- the obstacle filter -------------------------------------------------------------------------------

TEST_F(goal_fixture, theObstacleFilterCachesCapsAndHonoursItsMode) {
    pk::mesh* mesh = g->mesh();
    const pk::shape* s = npc.ai_path_shape();
    std::vector<pk::agent*> agents;
    // Object 0 is the enemy, 1 to 128 use up the filter's answers and 129 is the one too many. The
    // vector has its full size from the start, so the addresses stored in the agents stay valid.
    std::vector<thing> objects(130);
    for (thing& o : objects) {
        agents.push_back(mesh->place_agent(s, at(-8, 0).kit()));
        // The filter knows an agent by its user data, and enemy, self and target are compared with
        // the same addresses.
        agents.back()->user_data = &o;
    }
    pk::obstacle_set* held = mesh->new_obstacle_set(false, false);
    pk::context* ctx = mesh->new_context();
    ctx->add_set(held);
    // Agents 0 and 1 are in the context's own set and count as held; the others are merely
    // standing on the mesh.
    held->add(agents[0]);
    held->add(agents[1]);

    goal.obstacle_filter(false);
    path_obstacle_filter& f = goal.obstacles;
    EXPECT_EQ(f.mode, 0u) << "no dynamic obstacles on the map";
    // obstacle_filter leaves mode 0 on this map, so the mode and context are filled in by hand to
    // reach the other branches.
    f.kit_context = ctx;
    f.enemy = &objects[0];
    struct mode_case {
        uint8_t mode;
        bool enemy_blocks, ally_blocks;
    };
    for (const mode_case& c : {mode_case{1, true, true}, mode_case{2, false, false}}) {
        f.mode = c.mode;
        // Both must be cleared between modes. The cache would otherwise repeat the last answer for
        // the same object, and old queries would count toward the cap.
        f.queries = 0;
        f.last_object = nullptr;
        EXPECT_EQ(path_obstacle_filter::test(&f, agents[0]), c.enemy_blocks)
            << "a held enemy, mode " << int(c.mode);
        EXPECT_EQ(path_obstacle_filter::test(&f, agents[1]), c.ally_blocks)
            << "a held ally, mode " << int(c.mode);
    }
    // The standard test, its one-entry cache and its cap.
    f.mode = 1;
    f.queries = 0;
    f.last_object = nullptr;
    // Agent 2 is neither held nor the enemy, so its answer has to come from the NPC, and the
    // counter shows how many times it was asked.
    npc.blockers = 0;
    EXPECT_TRUE(path_obstacle_filter::test(&f, agents[2]));
    EXPECT_TRUE(path_obstacle_filter::test(&f, agents[2]));
    EXPECT_EQ(npc.blockers, 1) << "the same object twice is answered from the cache";
    f.enemy = &objects[3];
    EXPECT_FALSE(path_obstacle_filter::test(&f, agents[3])) << "an enemy the context does not hold";
    f.queries = 0;
    f.last_object = nullptr;
    // Different objects one after another miss the one-entry cache, so the answers are used up.
    // After that the filter says free without asking the NPC, which keeps the cost of one path
    // search bounded.
    for (size_t i = 1; i <= 128; ++i)
        path_obstacle_filter::test(&f, agents[i]);
    EXPECT_EQ(f.queries, path_obstacle_filter::max_answers);
    const int32_t before = npc.blockers;
    EXPECT_FALSE(path_obstacle_filter::test(&f, agents[129])) << "the 129th object is free";
    EXPECT_EQ(npc.blockers, before);
    // With the cap still reached, agent 5 would be free for that reason alone, so the count goes
    // back to 0 before self and target are checked.
    f.queries = 0;
    f.last_object = nullptr;
    f.self = &objects[5];
    EXPECT_FALSE(path_obstacle_filter::test(&f, agents[5])) << "never the NPC itself";
    f.target = &objects[6];
    EXPECT_FALSE(path_obstacle_filter::test(&f, agents[6])) << "never its target";

    // The agents, the context and the set were made by hand on the fixture's mesh, so they go back
    // before TearDown destroys the graph.
    for (pk::agent* a : agents)
        mesh->destroy(a);
    pk::mesh::destroy(ctx);
    pk::mesh::destroy(held);
}

// ---- animation parameters -----------------------------------------------------------------------------

TEST(anim_params, approachAndStepRules) {
    struct rule_case {
        float current, target, rate, expected;
    };
    // The value moves by rate times the remaining distance: 4 toward 0 at 0.25 gives 3. A rate of
    // 2 lands on the target and does not overshoot, and a gap as small as 0.0005 is closed at once
    // even at rate 0.1.
    for (const rule_case& c : {rule_case{0.0f, 1.0f, 0.5f, 0.5f}, rule_case{0.0f, 1.0f, 2.0f, 1.0f},
                               rule_case{1.0f, 1.0005f, 0.1f, 1.0005f}, rule_case{4.0f, 0.0f, 0.25f, 3.0f}})
        EXPECT_FLOAT_EQ(approach_value(c.current, c.target, c.rate), c.expected)
            << c.current << " " << c.rate;
    // Here the change is speed times time, not a share of the distance: 2 * 0.1 = 0.2. From 0.9
    // that would pass 1, so it stops there. The last line goes down by 1 * 0.5.
    EXPECT_FLOAT_EQ(step_value(0.0f, 1.0f, 2.0f, 0.1f), 0.2f);
    EXPECT_FLOAT_EQ(step_value(0.9f, 1.0f, 2.0f, 0.1f), 1.0f) << "reached exactly when closer";
    EXPECT_FLOAT_EQ(step_value(1.0f, -1.0f, 1.0f, 0.5f), 0.5f);
}

// Adds an animation on top of the goal fixture. The parameters must exist before attach, so that
// their starting values can be written at once, and the animation is detached before the base
// fixture takes the rest down.
struct params_fixture : goal_fixture {
    ai_animation c{nullptr};
    void SetUp() override {
        goal_fixture::SetUp();
        npc.param_names = {"enemy_dist_static", "dist_to_enemy",    "enemy_yaw",
                           "cover_travel_dist", "cover_to_me_dist", "cover_to_me_dist_entering",
                           "aim_yaw",           "aim_pitch",        "look_yaw",
                           "look_pitch",        "default_pos",      "default_rot",
                           "default_attp",      "cc_lean",          "head_yaw",
                           "cover_pose",        "crouch",           "inside_cover"};
        // One empty value per name, so a test can tell a parameter that was written from one left
        // alone by its type.
        npc.params.assign(npc.param_names.size(), vs_value());
        c.attach(&npc);
    }
    void TearDown() override {
        c.detach();
        goal_fixture::TearDown();
    }
    // The name has to be one of those listed in SetUp; for another the index would be 0xFFFF, far
    // past the end of params.
    float param(const char* name) { return npc.params[npc.ai_anim_param_index(name)].as_fp32(); }
};

TEST_F(params_fixture, theParametersStartOnceTheGraphHasThem) {
    // Bound before its model was loaded: nothing to write until the parameters come.
    ai_animation early{nullptr};
    goal_npc bare;
    early.attach(&bare);
    EXPECT_EQ(early.anim_param_index(ai_animation::p_cover_to_me_dist), 0xFFFF);
    bare.param_names = npc.param_names;
    bare.params.assign(bare.param_names.size(), vs_value());
    // A value that is not a starting value, so the 0 expected below shows that the start really
    // overwrites it.
    bare.params[bare.ai_anim_param_index("aim_yaw")].set_fp32(33.0f);
    // This look-up does more than find an index: it is the first one to see the parameters, and it
    // writes their starting values. The reads below depend on it having run.
    EXPECT_NE(early.anim_param_index(ai_animation::p_cover_to_me_dist), 0xFFFF);
    EXPECT_FLOAT_EQ(bare.params[bare.ai_anim_param_index("cover_to_me_dist")].as_fp32(), 20.0f);
    EXPECT_FLOAT_EQ(bare.params[bare.ai_anim_param_index("cover_travel_dist")].as_fp32(), 20.0f);
    EXPECT_FLOAT_EQ(bare.params[bare.ai_anim_param_index("aim_yaw")].as_fp32(), 0.0f) << "aim faces ahead";
    EXPECT_FLOAT_EQ(bare.params[bare.ai_anim_param_index("cover_pose")].as_fp32(), 6.0f) << "no cover pose";
    EXPECT_FLOAT_EQ(bare.params[bare.ai_anim_param_index("crouch")].as_fp32(), 0.0f);
    EXPECT_EQ(bare.params[bare.ai_anim_param_index("enemy_yaw")].type, vs_value::type_none) << "left alone";
    early.detach();
}

TEST_F(params_fixture, distancesAreClampedAndAnglesKeptInDegrees) {
    struct distance_case {
        float in, enemy, cover;
    };
    // Enemy distances are held between 0 and 10 and cover distances between 0 and 20, so 25
    // becomes 10 and 20. FLT_MAX, the usual value for no distance at all, ends at the same upper
    // limits.
    for (const distance_case& d : {distance_case{25.0f, 10.0f, 20.0f}, distance_case{FLT_MAX, 10.0f, 20.0f},
                                   distance_case{-3.0f, 0.0f, 0.0f}, distance_case{4.5f, 4.5f, 4.5f}}) {
        c.set_enemy_params(d.in, d.in, 0.25f, 0.5f);
        EXPECT_FLOAT_EQ(param("enemy_dist_static"), d.enemy) << d.in;
        EXPECT_FLOAT_EQ(param("dist_to_enemy"), d.enemy) << "stands in for the dynamic distance " << d.in;
        c.set_cover_params(0.0f, 0.0f, 0.0f, d.in, d.in, d.in);
        float travel = 0, distance = 0, entering = 0;
        c.cover_distances(travel, distance, entering);
        EXPECT_FLOAT_EQ(travel, d.cover) << d.in;
        EXPECT_FLOAT_EQ(entering, d.cover) << d.in;
    }
    EXPECT_FLOAT_EQ(param("enemy_yaw"), 0.25f) << "as given";
    // Angles come in as radians and are stored in degrees: 0.5 rad is 28.64789 and -0.25 rad is
    // -14.32394. aim_angles turns them back, so callers see radians on both sides.
    c.set_aim(0.5f, -0.25f, 1.0f);
    EXPECT_NEAR(param("aim_yaw"), 28.647890f, 1e-4f);
    EXPECT_NEAR(param("look_pitch"), -14.323945f, 1e-4f);
    c.set_aim(1.5f, 1.5f, 0.0f);
    EXPECT_NEAR(param("aim_yaw"), 28.647890f, 1e-4f) << "weight 0 keeps the stored angles";
    float yaw = 0, pitch = 0;
    c.aim_angles(yaw, pitch);
    EXPECT_NEAR(yaw, 0.5f, 1e-5f);
    EXPECT_TRUE(c.set_anim_param_by_name("cc_lean", 0.75f));
    EXPECT_FLOAT_EQ(param("cc_lean"), 0.75f);
    EXPECT_FALSE(c.set_anim_param_by_name("no_such_param", 1.0f));
    EXPECT_FALSE(c.approach_anim_param(0xFFFF, 1.0f, 0.5f));
}

TEST_F(params_fixture, anglesApproachTheShortWayRound) {
    const uint16_t lean = npc.ai_anim_param_index("cc_lean");
    constexpr float deg = 3.14159265f / 180.0f;
    npc.params[lean].set_fp32(170.0f * deg);
    // From 170 to -170 degrees is 20 degrees across the back and 340 through 0. A step of 10 ends
    // at 180, which may come out with either sign, hence the fabs. The next call allows 100 with
    // 10 left and stops on the target.
    c.approach_angle_param(lean, -170.0f * deg, 10.0f * deg, 1.0f);
    EXPECT_NEAR(std::fabs(npc.params[lean].as_fp32()), 180.0f * deg, 1e-4f) << "through 180 degrees, not 0";
    c.approach_angle_param(lean, -170.0f * deg, 100.0f * deg, 1.0f);
    EXPECT_NEAR(npc.params[lean].as_fp32(), -170.0f * deg, 1e-5f);
    EXPECT_TRUE(c.approach_anim_param(lean, 1.0f, 2.0f));
    EXPECT_FLOAT_EQ(npc.params[lean].as_fp32(), 1.0f) << "rate 2 lands on the target";
}

TEST_F(params_fixture, theLeanGrowsAndShrinksAtItsOwnRates) {
    struct lean_case {
        // out is the rate while the lean grows and in the rate while it shrinks back, both shares
        // of the remaining distance: from 1 to 0 at 0.1 leaves 0.9.
        float current, target, out, in, expected;
    };
    const std::vector<lean_case> cases = {
        {0.0f, 1.0f, 0.5f, 0.1f, 0.5f},    // growing: the out rate
        {1.0f, 0.0f, 0.5f, 0.1f, 0.9f},    // shrinking: the in rate
        {0.0f, 1.0f, 5.0f, 0.1f, 1.0f},    // a rate above 1 is 1
        {0.0f, 1.0f, 0.0f, 0.1f, 0.001f},  // and below 0.001 is 0.001
        {0.5f, 0.5005f, 0.5f, 0.5f, 0.5f}, // within 0.001: left alone
    };
    const uint16_t lean = npc.ai_anim_param_index("cc_lean");
    for (const lean_case& l : cases) {
        npc.params[lean].set_fp32(l.current);
        c.approach_lean(l.target, l.out, l.in);
        EXPECT_NEAR(npc.params[lean].as_fp32(), l.expected, 1e-6f) << l.current << " " << l.target;
    }
    c.set_posture(true, false);
    EXPECT_TRUE(c.is_crouched());
    c.set_head_angles(0.5f, 0.0f, 0.0f);
    float yaw = 0, pitch = 0, roll = 0;
    c.head_angles(yaw, pitch, roll);
    EXPECT_NEAR(yaw, 0.5f, 1e-6f);
    EXPECT_NEAR(param("head_yaw"), 28.64789f, 1e-4f);
}

TEST_F(params_fixture, placingOnItsSourcesSnapsTheNpcOntoThePose) {
    // The two sources stand 12 m apart and face different ways, so it can be told from the result
    // which of them gave the place and which the rotation.
    thing stand, face;
    stand.at = {6.0f, 0.0f, 0.0f};
    stand.forward = {1.0f, 0.0f, 0.0f};
    face.at = {-6.0f, 0.0f, 0.0f};
    face.forward = {0.0f, 0.0f, -1.0f};
    npc.things = {&stand, &face};
    auto link = [](thing& t) {
        vs_value v;
        v.assign_link(ref_of(t), vs_value::type_entity);
        return v;
    };
    auto options = [](uint16_t bits) {
        vs_value v;
        v.set_small(&bits, vs_value::type_small);
        return v;
    };
    struct place_case {
        const char* what;
        bool same;       // position and rotation from the same entity
        // The low bits are options and the twelve bits above them a limit on the distance, so 4095
        // << 4 is the largest limit there is.
        uint16_t attach; // 0xFFFF: no options
        vec3f from;
        float x, yaw; // where it stands and faces afterwards
    };
    const float pi = 3.14159265f;
    // In the second case the position source is at x 6 and the rotation source at -6, 12 m away;
    // the limit pulls the NPC back to -6 + 10 = 4. In the last case it stands 0.25 m off, under
    // the threshold, so neither place nor yaw changes, though the placement still counts as
    // applied.
    const std::vector<place_case> cases = {
        {"one entity as both sources: its place, its facing",
         true,
         uint16_t(4095 << 4 | 0x3),
         {0, 0, 0},
         6.0f,
         pi / 2},
        {"the largest limit keeps it 10 m from the rotation source",
         false,
         uint16_t(4095 << 4 | 0x3),
         {0, 0, 0},
         4.0f,
         pi},
        {"option bit 2 keeps its own rotation", false, uint16_t(0x4 | 0x3), {0, 0, 0}, 6.0f, 0.25f},
        {"within about 0.316 m nothing moves", true, 0xFFFF, {5.75f, 0, 0}, 5.75f, 0.25f},
    };
    for (const place_case& pc : cases) {
        // Each case moves the NPC, so its place and yaw are set again. A yaw of 0.25 matches none
        // of the sources and shows when the NPC kept its own.
        npc.at = pc.from;
        npc.yaw = 0.25f;
        const vs_value none;
        c.place_ideal_pose(link(stand), pc.same ? link(stand) : link(face),
                           pc.attach == 0xFFFF ? none : options(pc.attach));
        EXPECT_NEAR(npc.at.x, pc.x, 1e-3f) << pc.what;
        // Pi and -pi are the same facing, so the sign is left out of the comparison.
        EXPECT_NEAR(std::fabs(npc.yaw), std::fabs(pc.yaw), 1e-3f) << pc.what;
        EXPECT_TRUE(c.ideal.flags & p2p_placement::applied) << pc.what;
    }
    matrix m;
    bool with_position = false, with_rotation = false;
    const vs_value none;
    // With no source for place, rotation or options there is no pose to build, and the caller
    // learns it from the return value.
    EXPECT_FALSE(pose_from_sources(npc, none, none, none, false, m, with_position, with_rotation));
}

TEST_F(params_fixture, theDefaultPoseFillsItsThreeParametersAndClears) {
    thing t;
    vs_value at, options;
    at.assign_link(ref_of(t), vs_value::type_entity);
    const uint16_t bits = 4095 << 4;
    options.set_small(&bits, vs_value::type_small);
    // One source serves for both place and rotation, so two parameters end up with the same link
    // and the third takes the options unchanged.
    c.set_default_pose(at, options);
    EXPECT_EQ(npc.params[npc.ai_anim_param_index("default_pos")].entity()->get<thing>(), &t);
    EXPECT_EQ(npc.params[npc.ai_anim_param_index("default_rot")].entity()->get<thing>(), &t);
    EXPECT_EQ(npc.params[npc.ai_anim_param_index("default_attp")].small(), bits);
    c.clear_default_pose();
    for (const char* name : {"default_pos", "default_rot", "default_attp"})
        EXPECT_EQ(npc.params[npc.ai_anim_param_index(name)].type, vs_value::type_none) << name;
}

// A motion asked for on a body part the graph lacks goes to "default" only when asked to and when
// the graph has it; a part it cannot find writes nothing at all.
TEST_F(params_fixture, aMissingBodyPartFallsBackToDefaultOrWritesNothing) {
    struct part_case {
        const char* what;
        const char* part;
        bool try_default, graph_has_default, played;
        const char* written; // the slot the request lands in, null: none
        bool retry_logged;
    };
    const part_case cases[] = {
        {"a part the graph names", "upper", true, true, true, "upper", false},
        {"missing, no retry", "legs", false, true, false, nullptr, false},
        {"missing, retried on default", "legs", true, true, true, "default", true},
        {"missing, no default either", "legs", true, false, false, nullptr, true},
    };
    for (const part_case& pc : cases) {
        // Replaces the names SetUp gave with a tiny graph. aim_yaw is there as a bystander: a
        // request written to the wrong slot would show in it.
        npc.param_names = {"upper", "aim_yaw"};
        if (pc.graph_has_default) npc.param_names.push_back("default");
        npc.params.assign(npc.param_names.size(), vs_value());
        const test_support::log_recorder log;
        // The counter runs on over the cases, so the check is on its growth and not on its value.
        const uint32_t before = c.motions_played;
        EXPECT_EQ(c.play_motion_id(17, false, str_shared(pc.part), true, 0x1234, 3, pc.try_default, false,
                                   0.5f, str_shared("walk_fwd")),
                  pc.played)
            << pc.what;
        EXPECT_EQ(c.motions_played, before + (pc.played ? 1u : 0u)) << pc.what;
        // The line is written when the retry starts, so it also appears in the last case, where
        // the graph has no default and the motion is not played.
        EXPECT_EQ(log.has_line("~G invalid parameter name, trying default [walk_fwd][walker]"),
                  pc.retry_logged)
            << pc.what;
        for (size_t i = 0; i < npc.params.size(); ++i) {
            const vs_value& v = npc.params[i];
            if (pc.written && npc.param_names[i] == pc.written) {
                ASSERT_EQ(v.type, vs_value::type_packed) << pc.what;
                EXPECT_EQ(v.packed_v16(), 17u) << pc.what;
                EXPECT_EQ(v.packed_v8(), 3u) << pc.what;
                EXPECT_EQ(v.packed_v16_ext(), 0x34u) << "the option's low byte " << pc.what;
                EXPECT_FLOAT_EQ(v.packed_fp32(), 0.5f) << pc.what;
            } else {
                EXPECT_EQ(v.type, vs_value::type_none) << npc.param_names[i] << " untouched: " << pc.what;
            }
        }
    }
    // 0xFFFF stands for a motion name that was not found. The part exists here, so it is the
    // motion alone that stops the request. The last case above wrote nothing, so slot 0 is still
    // empty and would show a write.
    EXPECT_FALSE(
        c.play_motion_id(0xFFFF, true, str_shared("upper"), true, 0, 0, true, false, 0.0f, str_shared()))
        << "an unresolved name plays nothing";
    EXPECT_EQ(npc.params[0].type, vs_value::type_none);
}

} // namespace goal_tests
