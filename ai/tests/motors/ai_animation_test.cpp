/*
 * Drives the movement controller over a real navigation map, from single steps and clips up to
 * whole walks, patrols, cover chains, pushes and saved states. The map is built from three boxes,
 * handed to the map manager as a file in memory, and shared by the fixtures derived from
 * movement_fixture. A test sets a goal or lays a path, then moves the NPC's clock and calls the
 * controller; the controller moves the stub NPC and reports to the stub brain, whose records the
 * test reads. The map host, the debug hook and the cover table are global, so each fixture must
 * undo what it set.
 */
#include "ai/motors/ai_animation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/brain/base_brain_unit.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/navigation/ai_entity.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_script.h"
#include "ai/tasks/scripted_task.h"
#include "core/archive/archive_io.h"
#include "core/refs/ref_counted.h"
#include "platform/pathkit/build/pathkit_builder.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace pk = plat::pathkit;

namespace {

// ---- a small map: two 10 x 20 m rooms parted at x = 0 but for a doorway from z = -1 to 1 ---------

struct mv_host final : nav_map_host {
    // The files live in memory under their full path, so the key must be the level folder followed
    // by the file's name, exactly as the map manager asks for it.
    std::map<std::string, std::vector<uint8_t>> files;
    std::string level_folder() const override { return "content\\maps\\test\\move\\"; }
    bool read_file(const std::string& path, std::vector<uint8_t>& out) const override {
        auto it = files.find(path);
        if (it == files.end()) return false;
        out = it->second;
        return true;
    }
    // One inner shape of 0.3 m is offered, and it must match the radius the mesh was built for.
    // Type 0 maps to it; any other type answers -1, no shape.
    std::vector<float> inner_shape_radii() const override { return {0.3f}; }
    int32_t inner_shape_index(int32_t type) const override { return type == 0 ? 0 : -1; }
};

struct mv_point : ref_object {
    ai_patrol_point_info info;
};

weak_ref ref_of(mv_point& p) {
    weak_ref r;
    r.set_object(&p);
    return r;
}

// The NPC: where it stands and faces, moved by its motor's steps, on the map through its object.
struct mv_npc final : ai_npc, ai_entity {
    vec3f at{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    uint32_t now = 1000;
    ai_map_object* map = nullptr;
    ai_kit_slots kit;
    // An object has a place and patrol data only if it is listed here, so a point left out acts as
    // one that has vanished from the level.
    std::vector<mv_point*> points;
    bool shapeless = false;
    // Another character it may walk behind: its entity, brain and owner lock word.
    ref_object* other = nullptr;
    base_brain_unit* other_brain = nullptr;
    std::atomic<uint32_t> other_lock{0};

    // Its sequence player: a live sequence playing a request, whether it takes a new one.
    bool live = false, accepts = true, alive = true;
    str_shared playing;
    // Attempts are counted even when they are refused, while the playing request changes just when
    // one is accepted. The two together tell a refusal from a request that was never made.
    int starts = 0;
    bool ai_sequence_live() const override { return live; }
    str_shared ai_current_request() const override { return playing; }
    bool ai_start_request(const str_shared& name, bool) override {
        ++starts;
        if (accepts) playing = name;
        return accepts;
    }
    bool ai_npc_alive() const override { return alive; }

    // Its graph: the whole-body layer and the default pose, and the motions its model knows.
    static constexpr const char* slot_names[4] = {"default", "default_pos", "default_rot", "default_attp"};
    // Four slots in the order of the names above: the whole-body layer, then the pose's position,
    // rotation and options. Tests read them by index, so the order must not change.
    vs_value slots[4];
    // A motion's place in this list is its id: cover_vault is 0 and cover_hop is 1.
    std::vector<std::string> motions{"cover_vault", "cover_hop"};
    uint16_t ai_anim_param_index(const char* name) const override {
        for (uint16_t i = 0; i < 4; ++i)
            if (name && std::strcmp(name, slot_names[i]) == 0) return i;
        return 0xFFFF;
    }
    vs_value* ai_anim_param_slot(uint16_t index) override { return index < 4 ? &slots[index] : nullptr; }
    uint32_t ai_anim_param_count() const override { return 4; }
    // An unknown name still answers true and leaves the id at 0xFFFF, so the caller has to look at
    // the id to learn that the model has no such motion. The check on c_str keeps a handle without
    // text out of the comparison.
    bool ai_motion_id(const str_shared& name, uint16_t& id) const override {
        id = 0xFFFF;
        for (size_t i = 0; i < motions.size(); ++i)
            if (name.c_str() && motions[i] == name.c_str()) id = uint16_t(i);
        return true;
    }

    // ai_npc
    base_brain_unit* ai_brain_of(const weak_ref& o) const override {
        return other && o.get<ref_object>() == other ? other_brain : nullptr;
    }
    std::atomic<uint32_t>* ai_owner_lock_of(const weak_ref& o) const override {
        // The query is const but hands out a lock word to be written, hence the cast. The test
        // checks afterwards that the word is back at 0.
        return other && o.get<ref_object>() == other ? const_cast<std::atomic<uint32_t>*>(&other_lock)
                                                     : nullptr;
    }
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return false; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    ref_object* self = nullptr; // who holds the covers it walks to
    weak_ref ai_self() const override {
        weak_ref r;
        // Without an owner object the reference stays empty, which is how the plain fixture runs;
        // the push and cover fixtures set one because bodies and cover locks are looked up by it.
        if (self) r.set_object(self);
        return r;
    }
    vec3f ai_npc_position() const override { return at; }
    // Yaw 0 faces +z and grows toward +x: at a quarter turn the facing is (1, 0, 0).
    vec3f ai_facing() const override { return {std::sin(yaw), 0.0f, std::cos(yaw)}; }
    uint32_t ai_clock_ms() const override { return now; }
    ai_map_object* ai_map() const override { return map; }
    const char* ai_npc_name() const override { return "walker"; }
    const pk::shape* ai_path_shape() const override {
        // The shape belongs to the map manager and is gone once its path kit is released, so this
        // is of use just between the fixture's setup and teardown.
        return shapeless ? nullptr : nav_map_manager::instance()->shape_for_type(0);
    }
    // This depth of 0.5 m shows up in the tests twice: as the tolerance that a request of -2
    // stands for, and as the distance at which the controller takes the next point.
    float ai_box_depth() const override { return 0.5f; }
    // The squared distance its last ground snap pulled it back by (-1 none).
    float pulled_back = -1.0f;
    void ai_snap_pullback(float dist_sq) override { pulled_back = dist_sq; }
    float ai_yaw() const override { return yaw; }
    // The motor gives a displacement but an absolute yaw: the first is added to the place, the
    // second replaces the facing.
    void ai_motor_move(const vec3f& d, float y) override {
        at = vec3f{at.x + d.x, at.y + d.y, at.z + d.z};
        yaw = y;
    }
    // One speed for every type and mode, 2 m/s, so 33 ms frames move at most 0.066 m and the
    // tests' distances can be worked out by hand.
    float ai_move_speed(uint8_t, uint8_t, bool) const override { return 2.0f; }
    bool ai_object_place(const weak_ref& o, vec3f& p, vec3f& f) const override {
        for (mv_point* m : points)
            if (o.get<mv_point>() == m) {
                p = m->info.position;
                f = m->info.forward;
                return true;
            }
        return false;
    }
    bool ai_patrol_point(const weak_ref& o, ai_patrol_point_info& out) const override {
        for (mv_point* m : points)
            if (o.get<mv_point>() == m) {
                out = m->info;
                return true;
            }
        return false;
    }

    // What a push asks: the bodies it knows (the walker's own is `self`), the pushes handed out.
    struct body {
        push_subject place;
        bool character = true, player = false, pushed = false, standing = true;
        vec3f velocity{0.0f, 0.0f, 0.0f};
    };
    // The bodies are keyed by the address of the object a weak reference holds. A reference that
    // is dead or not listed finds no body, and every query built on it then answers no.
    std::map<const void*, body> bodies;
    bool scripted = false, refuses = false;
    struct push_made {
        const void* who;
        vec3f point;
        float smooth;
    };
    std::vector<push_made> pushes;
    const body* body_of(const weak_ref& o) const {
        auto it = bodies.find(o.get<ref_object>());
        return it == bodies.end() || !o.is_alive() ? nullptr : &it->second;
    }
    bool ai_scripted() const override { return scripted; }
    bool ai_push_subject(const weak_ref& o, push_subject& out) const override {
        const body* b = body_of(o);
        if (b) out = b->place;
        return b != nullptr;
    }
    bool ai_is_character(const weak_ref& o) const override { return body_of(o) && body_of(o)->character; }
    bool ai_is_player(const weak_ref& o) const override { return body_of(o) && body_of(o)->player; }
    bool ai_being_pushed(const weak_ref& o) const override { return body_of(o) && body_of(o)->pushed; }
    bool ai_standing_point(const weak_ref& o, vec3f& p) const override {
        const body* b = body_of(o);
        // A body off its feet has no standing point, which is what rules it out as something to
        // push.
        if (!b || !b->standing) return false;
        p = b->place.position;
        return true;
    }
    bool ai_object_velocity(const weak_ref& o, vec3f& v) const override {
        const body* b = body_of(o);
        if (b) v = b->velocity;
        return b != nullptr;
    }
    bool ai_push_coefs(float& lo, float& hi) const override {
        lo = 0.1f;
        hi = 1.0f;
        return true;
    }
    bool ai_push_refused(const weak_ref&) const override { return refuses; }
    // The push is recorded and the body left where it is, so a test sees the place that was chosen
    // and can ask again from the same start.
    bool ai_push_to(const weak_ref& o, const vec3f& p, float smooth) override {
        pushes.push_back({o.get<ref_object>(), p, smooth});
        return true;
    }
    std::vector<fire_order> fire_orders;
    bool has_weapon = true;
    int recharges = 0;
    bool ai_fire_order(const fire_order& o) override {
        if (has_weapon) fire_orders.push_back(o);
        return has_weapon;
    }
    // Without a weapon the count is not touched, since the right side is not evaluated; with one,
    // the raised count is above zero and so answers true.
    bool ai_recharge_order() override { return has_weapon && ++recharges; }

    // ai_entity
    bool ai_alive() const override { return true; }
    bool ai_state_flags() const override { return false; }
    vec3f ai_world_position() const override { return at; }
    vec3f ai_velocity() const override { return {0.0f, 0.0f, 0.0f}; }
    // A second shape of -1 means none. The test of soft and hard obstacles sets it to 0 to give
    // the walker one.
    int32_t second_type = -1;
    void ai_shape_types(int32_t& first, int32_t& second) const override { first = 0, second = second_type; }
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

// The brain: what the controller tells it.
struct mv_brain final : base_brain_unit {
    std::vector<std::string> failures;
    // Separate counters keep the events apart: a goal that ended by arriving raises paths_ended,
    // one that could not be walked raises no_routes, and one that could not be built raises
    // goals_failed.
    int goals_failed = 0, paths_built = 0, paths_ended = 0, no_routes = 0;
    void on_move_failed(const char* reason) override { failures.emplace_back(reason); }
    void on_goal_failed() override { ++goals_failed; }
    void on_path_built() override { ++paths_built; }
    void on_path_end() override { ++paths_ended; }
    void on_no_route() override { ++no_routes; }
    // This metre is the tolerance a request of -1 stands for.
    float default_tolerance() const override { return 1.0f; }
    bool follows_height_ = true;
    bool follows_height(uint32_t) const override { return follows_height_; }
    float movement_speed() const override { return 2.0f; }
    float accel = 0.0f; // 0: the planner's own
    float normal_accel() const override { return accel; }
    float add_prob = 0.0f;
    float link_add_action_prob() const override { return add_prob; }
    // Beside a leader: this far to the right of its leg's direction; the directions asked, and
    // whether the leader's lock was held while they were.
    bool follows = false;
    // The distance is a variable so that a test can push the follower off the map: at 20 the
    // shifted point leaves the 20 m floor.
    float beside = 1.0f;
    std::vector<vec4f> directions;
    std::atomic<uint32_t>* leader_lock = nullptr;
    bool lock_held = true;
    bool follower_offset(const vec4f& d, uint8_t spread, uint8_t role, vec4f& out) override {
        // One spread and one role are accepted, so a controller that asked with other values would
        // get no offset and the follower's tests would fail.
        if (!follows || spread != 1 || role != 15) return false;
        directions.push_back(d);
        // The flag stays true just while each call finds the lock word non-zero; one call without
        // the lock spoils it for the rest of the test.
        if (leader_lock) lock_held = lock_held && leader_lock->load() != 0;
        // Right of a direction (x, z) is (z, -x): for a leg due north, (0, 1), the offset is one
        // metre to +x, and for one due east, (1, 0), one metre to -z.
        out = vec4f{d.z * beside, 0.0f, -d.x * beside, 0.0f};
        return true;
    }
};

std::vector<std::string> g_debug;
// The hook is a plain function and can carry no fixture with it, so the texts go to a global list
// that each setup clears.
void keep_debug(const char* text) {
    g_debug.emplace_back(text);
}

struct movement_fixture : ::testing::Test {
    mv_host h;
    nav_map_manager& manager = *nav_map_manager::instance();
    ground::graph* g = nullptr;
    ai_map_object map;
    mv_npc npc;
    mv_brain brain;
    // The controller under test is the brain's own member, so what it reports goes to the stub
    // brain without any further wiring.
    ai_animation& c = brain.movement;

    void SetUp() override {
        // Building the mesh is the slow part, so it is done once for the process and kept. The
        // flag is set just when the build succeeds, so after a failure the next test tries again.
        static pk::build_output out;
        static bool made = false;
        if (!made) {
            pk::build_input in;
            // The floor's top is at height 0. The two other boxes are walls half a metre thick and
            // 3 m high, from x -0.25 to 0.25, which leave the doorway between z -1 and 1.
            pk::add_box(in, -10, -0.5f, -10, 10, 0, 10);
            pk::add_box(in, -0.25f, 0, -10, 0.25f, 3, -1);
            pk::add_box(in, -0.25f, 0, 1, 0.25f, 3, 10);
            in.radii = {0.3f};
            std::string error;
            made = pk::build_meshes(in, out, error);
            ASSERT_TRUE(made) << error;
        }
        nav_mesh_blocks b;
        // The file holds one base mesh and, for each radius, one collision mesh, one path mesh and
        // one set. The lists must be as long as the list of radii, here one.
        b.base = out.base;
        b.radii = {0.3f};
        b.collision = {out.collision[0]};
        b.path = {out.path[0]};
        b.set = {out.set[0]};
        h.files["content\\maps\\test\\move\\nav_map.bin"] = write_nav_mesh_file(b, false);
        // The host has to be in place, with the file already in it, before the graph is created,
        // since that is when the map is read.
        g_nav_map_host.store(&h);
        g = manager.create_graph();
        ASSERT_TRUE(g && g->mesh());
        map.bind(&npc, g);
        npc.map = &map;
        c.attach(&npc);
        // The list is cleared and the hook set last, so a test sees the messages of its own calls
        // and none from loading the map.
        g_debug.clear();
        debug_msg_set_hook(&keep_debug);
    }
    // Taken down against the order of setup: the controller lets go of the NPC and the map object
    // of the graph before the graph is retired and destroyed, and the host is cleared once the
    // manager has no more use for it.
    void TearDown() override {
        debug_msg_set_hook(nullptr);
        c.detach();
        map.bind(nullptr, nullptr);
        manager.retire_graph();
        manager.destroy_retired_graph();
        manager.release_path_kit();
        g_nav_map_host.store(nullptr);
    }
    move_request point(float x, float z, float tolerance) {
        move_request r;
        r.type = move_request::point;
        // A place without a node: the controller has to find the map cell itself, which is what
        // lets a test ask for a point off the map.
        r.position = vec4f{x, 0.0f, z, 0.0f};
        r.tolerance = tolerance;
        return r;
    }
    // Frames of 33 ms until the goal ends (or the cap); true when it ended.
    bool walk(uint32_t frames, std::vector<vec3f>* track = nullptr) {
        for (uint32_t i = 0; i < frames && c.goal.type != 0; ++i) {
            // The clock and the step must move together, since the controller uses both: the step
            // to move, the clock for its timers.
            npc.now += 33;
            c.update(33);
            if (track) track->push_back(npc.at);
        }
        // The goal is also idle after a failure, so a true answer says that the walk ended, not
        // that it arrived. Tests that mean arrival check the place or the failures too.
        return c.goal.type == 0;
    }
    bool debug_has(const char* part) const {
        for (const std::string& s : g_debug)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
    // A goal whose path the test lays down itself, goal end first.
    void lay_path(const std::vector<vec3f>& next_first, float tolerance) {
        c.goal.type = move_request::point;
        c.goal.tolerance = tolerance;
        c.goal.waypoints.clear();
        // The caller lists the points in walking order and the controller keeps them reversed: the
        // next point is at the back, so that passing it is a pop, and the goal is at the front.
        for (size_t i = next_first.size(); i-- > 0;) {
            waypoint p;
            p.pos = vec4f{next_first[i].x, next_first[i].y, next_first[i].z, 0.0f};
            c.goal.waypoints.push_back(p);
        }
        // The goal end carries the final flag and also gives the goal's own position, which
        // arrival is measured against; a laid path without them would have nothing to end on.
        c.goal.waypoints.front().flags |= waypoint::final_point;
        c.goal.position = c.goal.waypoints.front().pos;
        c.goal.position_set = true;
    }
};

// ---- goals and their walk
// -----------------------------------------------------------------------------------

TEST_F(movement_fixture, aWalkerGoesThroughTheDoorwayAndArrivesWithinItsTolerance) {
    // From (-6, 5) to (6, -3) the straight line meets x = 0 at z = 1, the doorway's very edge,
    // where a body 0.3 m round cannot pass, so the path needs a bend.
    npc.at = vec3f{-6.0f, 0.0f, 5.0f};
    ASSERT_TRUE(c.set_goal(point(6.0f, -3.0f, 0.5f), 0));
    EXPECT_GE(c.goal.waypoints.size(), 2u) << "the straight line crosses the wall";
    std::vector<vec3f> track;
    ASSERT_TRUE(walk(2000, &track)) << "still walking at " << npc.at.x << " " << npc.at.z;
    const float dx = npc.at.x - 6.0f, dz = npc.at.z + 3.0f;
    // The extra 0.1 m is the margin the controller itself adds to the tolerance when it judges
    // arrival.
    EXPECT_LT(std::sqrt(dx * dx + dz * dz), 0.5f + 0.1f);
    EXPECT_EQ(brain.paths_ended, 1);
    EXPECT_TRUE(brain.failures.empty()) << brain.failures.front();
    // Every frame's position within the wall's thickness lies in the doorway.
    for (const vec3f& p : track)
        if (std::fabs(p.x) < 0.25f) {
            // Samples inside the wall's thickness must lie within the doorway. At 0.066 m a frame
            // the half metre of wall cannot be stepped over between two samples.
            EXPECT_LT(std::fabs(p.z), 1.0f) << "through the wall at " << p.x << " " << p.z;
        }
    // 15.5 m or more at 2 m/s: no frame's step was longer than the speed allows.
    for (size_t i = 1; i < track.size(); ++i) {
        const float sx = track[i].x - track[i - 1].x, sz = track[i].z - track[i - 1].z;
        // The limit is 2 m/s for 33 ms, 0.066 m, with a little room for rounding.
        EXPECT_LE(std::sqrt(sx * sx + sz * sz), 2.0f * 0.033f + 1e-4f);
    }
}

TEST_F(movement_fixture, theDefaultMotorSlowsAtARightAngleAndEndsFacingAlongTheLastLeg) {
    // 12 m: six east, then six north round a right-angled corner.
    npc.at = vec3f{-9.0f, 0.0f, -8.0f};
    // Without an acceleration of its own the planner would use its default; 2 m/s² makes the
    // braking before the corner long enough to see in frames of 33 ms.
    brain.accel = 2.0f;
    lay_path({{-3.0f, 0.0f, -8.0f}, {-3.0f, 0.0f, -2.0f}}, 0.3f);
    // The controller takes the next point within the box depth, so the corner's slowest speed is
    // the braking toward it until then.
    float top = 0.0f, at_corner = 99.0f;
    for (uint32_t i = 0; i < 1000 && c.goal.type != 0; ++i) {
        npc.now += 33;
        c.update(33);
        const float v = std::sqrt(c.cur_vel.x * c.cur_vel.x + c.cur_vel.z * c.cur_vel.z);
        top = std::fmax(top, v);
        const float cx = npc.at.x + 3.0f, cz = npc.at.z + 8.0f;
        // The slowest speed is taken within a metre of the corner, so the slow start and the stop
        // at the goal do not count.
        if (std::sqrt(cx * cx + cz * cz) < 1.0f) at_corner = std::fmin(at_corner, v);
    }
    ASSERT_EQ(c.goal.type, 0) << "still walking at " << npc.at.x << " " << npc.at.z;
    EXPECT_LE(top, 2.0f + 1e-4f); // never above the run speed
    EXPECT_GT(top, 1.5f);
    // The corner must cost at least a fifth of the top speed; a motor that rounded it at full
    // speed would pass every other check here.
    EXPECT_LT(at_corner, 0.8f * top);
    const float dx = npc.at.x + 3.0f, dz = npc.at.z + 2.0f;
    EXPECT_LT(std::sqrt(dx * dx + dz * dz), 0.3f + 0.1f);
    EXPECT_NEAR(npc.yaw, 0.0f, 0.1f); // along +z, the last leg
    EXPECT_TRUE(brain.failures.empty()) << brain.failures.front();
}

// A root-motion step snapped to the ground: a free move keeps its place and takes the map's height
// 0.9 of the way (when the brain follows it); one into the dividing wall is pulled back to where the
// map lets the NPC reach, the NPC told by how much; without a map nothing moves.
TEST_F(movement_fixture, aSnappedStepKeepsToTheMapAndFollowsItsHeight) {
    struct snap_case {
        vec3f from, to;
        bool follow;
        bool blocked; // pulled back short of the wall (x below -0.25)
    };
    const snap_case cases[] = {
        {{-3.0f, 0.0f, -5.0f}, {-2.0f, 0.5f, -5.0f}, true, false},
        {{-3.0f, 0.0f, -5.0f}, {-2.0f, 0.5f, -5.0f}, false, false},
        {{-3.0f, 0.0f, -5.0f}, {3.0f, 0.0f, -5.0f}, true, true},
    };
    ai_motor* m = c.current_motor();
    ASSERT_NE(m, nullptr);
    for (const snap_case& k : cases) {
        npc.at = k.from;
        // The cell is read after the NPC has been placed, as the snap starts from where the NPC
        // stands; a valid cell shows that the start itself is on the map.
        const map_position at = map.current_map_position();
        ASSERT_GE(at.cell, 0);
        const float floor = g->to_world(at).y; // the map's height over the flat floor
        // The same step is run with and without following the height, so the difference in y comes
        // from this switch alone.
        brain.follows_height_ = k.follow;
        npc.pulled_back = -1.0f;
        vec4f p{k.to.x, k.to.y, k.to.z, 0.0f};
        // The place is passed in as the root motion left it and comes back corrected in the same
        // variable.
        m->ground_snap(p, 1);
        if (k.blocked) {
            EXPECT_LT(p.x, -0.25f) << "held off the wall";
            EXPECT_GT(p.x, -1.0f) << "as far as the map lets it";
            // What the NPC is told is the square of the distance between the place asked for and
            // the place given. The step runs along x, so that is the square of the x difference.
            EXPECT_NEAR(npc.pulled_back, (k.to.x - p.x) * (k.to.x - p.x), 0.05f);
        } else {
            EXPECT_FLOAT_EQ(p.x, k.to.x);
            EXPECT_FLOAT_EQ(p.z, k.to.z);
            EXPECT_EQ(npc.pulled_back, -1.0f) << "a free move is not pulled back";
        }
        // Followed, 0.9 of the way to the map's height from where the root put it (a pulled-back
        // step stands on the map already).
        const float from_y = k.blocked ? floor : k.to.y;
        // With a floor at height 0, a step put at 0.5 comes down nine tenths of the way to 0.05;
        // when the height is not followed it stays at 0.5.
        EXPECT_NEAR(p.y, k.follow ? from_y + (floor - from_y) * 0.9f : from_y, 0.005f)
            << k.to.x << " " << k.follow;
    }
    // Without a map the step stays where the root put it.
    map.bind(nullptr, nullptr);
    // The map object is bound to the NPC but to no graph, which is the state of an NPC in a level
    // without a map. The graph is bound again at the end for the teardown.
    map.bind(&npc, nullptr);
    vec4f p{1.0f, 0.5f, 1.0f, 0.0f};
    m->ground_snap(p, 1);
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_FLOAT_EQ(p.y, 0.5f);
    map.bind(&npc, g);
}

// A snapped step across a static obstacle: a soft one alone blocks the first shape, and an object
// with a second shape passes it, the hard obstacles alone standing in that shape's way; a hard one
// pulls the step back whatever the shapes.
TEST_F(movement_fixture, aSnappedStepPassesSoftObstaclesOnlyWithASecondShape) {
    // A soft obstacle with a second shape is passed; the same one without a second shape stops the
    // step, and a hard one stops it in spite of the second shape.
    struct obstacle_case {
        bool hard;
        int32_t second_type;
        bool pulled_back;
    };
    const obstacle_case cases[] = {{false, 0, false}, {false, -1, true}, {true, 0, true}};
    ai_motor* m = c.current_motor();
    ASSERT_NE(m, nullptr);
    // A block of 0.4 m x 0.4 m across the step's way at (-5, -5).
    const int32_t sq[] = {200, 200, -200, 200, -200, -200, 200, -200};
    std::unique_ptr<pk::shape> block = pk::make_shape(4, sq);
    map_position in_way;
    ASSERT_TRUE(ground_path::locate(*g, npc.ai_path_shape(), vec3f{-5.0f, 0.0f, -5.0f}, in_way));
    pk::agent* a = g->mesh()->place_agent(block.get(), in_way.kit());
    ASSERT_NE(a, nullptr);
    for (const obstacle_case& k : cases) {
        // Every obstacle goes into set 0 and a hard one into set 1 as well. The first shape is
        // held up by set 0, the second by set 1 alone, so the sets decide how hard the block is.
        g->set(0)->add(a);
        if (k.hard) g->set(1)->add(a);
        npc.second_type = k.second_type;
        npc.at = vec3f{-7.0f, 0.0f, -5.0f};
        npc.pulled_back = -1.0f;
        vec4f p{-3.0f, 0.0f, -5.0f, 0.0f};
        m->ground_snap(p, 1);
        EXPECT_EQ(npc.pulled_back >= 0.0f, k.pulled_back) << k.hard << " " << k.second_type;
        // A step that was pulled back ends before x = -4, the block lying around -5; a free one
        // reaches -3.
        EXPECT_EQ(p.x < -4.0f, k.pulled_back) << p.x;
        // The one agent serves all the cases, so it leaves both sets before the next case adds it
        // again.
        g->set(0)->remove(a);
        if (k.hard) g->set(1)->remove(a);
    }
    npc.second_type = -1;
}

TEST_F(movement_fixture, aGoalReachedInTheFirstStepAnswersTrue) {
    npc.at = vec3f{-5.0f, 0.0f, 0.0f};
    // The goal is 0.3 m off and the tolerance 0.5 m, so the walker has arrived before it moves;
    // the goal must still be accepted and then ended by the first step.
    ASSERT_TRUE(c.set_goal(point(-5.0f, 0.3f, 0.5f), 0));
    npc.now += 33;
    EXPECT_TRUE(c.move_update(33));
    EXPECT_EQ(c.goal.type, 0);
}

// Negative values are codes and not distances: -2 takes the NPC's 0.5 m and -1 the brain's 1 m.
// The message is tied to the small value: 0.05 is told and 0.3 is not, yet both are used as given.
TEST_F(movement_fixture, requestToleranceTakesTheBoxDepthTheDefaultOrTheValueAsGiven) {
    struct tolerance_case {
        float asked, kept;
        bool suspicious;
    };
    const tolerance_case cases[] = {
        {-2.0f, 0.5f, false}, // the NPC's box depth
        {-1.0f, 1.0f, false}, // the brain's default
        {0.05f, 0.05f, true}, // kept, but told
        {0.3f, 0.3f, false},
    };
    npc.at = vec3f{-6.0f, 0.0f, 0.0f};
    for (const tolerance_case& t : cases) {
        g_debug.clear();
        ASSERT_TRUE(c.set_goal(point(-3.0f, 0.0f, t.asked), 0));
        EXPECT_FLOAT_EQ(c.goal.tolerance, t.kept) << t.asked;
        EXPECT_EQ(debug_has("~suspicious navigation goal tolerance specified [walker][0.050000]"),
                  t.suspicious)
            << t.asked;
    }
}

TEST_F(movement_fixture, aPointOffTheMapFailsWithNoGoalAndTheAttemptsOverReason) {
    const test_support::log_recorder log;
    npc.at = vec3f{-6.0f, 0.0f, 0.0f};
    // The floor ends at 10 m, so (40, 40) has no cell near it. The build fails with no time for
    // retries, and the goal is dropped before the call returns.
    EXPECT_FALSE(c.set_goal(point(40.0f, 40.0f, 0.5f), 0));
    EXPECT_EQ(c.goal.type, 0);
    EXPECT_EQ(brain.goals_failed, 1);
    ASSERT_EQ(brain.failures.size(), 1u);
    EXPECT_EQ(brain.failures[0], "cannot rebuild failed path: attempts is over");
    EXPECT_FALSE(log.contains("!")) << "a point off the map is no fault of the map";
    // Without reporting the brain hears no reason.
    brain.failures.clear();
    // The flag silences the reason alone; the call still answers false.
    EXPECT_FALSE(c.set_goal(point(40.0f, 40.0f, 0.5f), ai_animation::no_report));
    EXPECT_TRUE(brain.failures.empty());
}

TEST_F(movement_fixture, aRetriedBuildGivesUpOnceTheRebuildTimeIsOver) {
    npc.at = vec3f{-6.0f, 0.0f, 0.0f};
    // The maximum is set before the goal is asked for, and the goal keeps the state; a plain
    // request would reset it to 0 and the first failure would be the last.
    c.rebuild_max = 3000;
    // Bit 0 keeps the path state, so the maximum stays; the delay is 0 as a reset leaves it.
    EXPECT_FALSE(c.set_goal(point(40.0f, 40.0f, 0.5f), ai_animation::keep_state));
    EXPECT_TRUE(brain.mem_flags & base_brain_unit::mem_rebuild_pending);
    EXPECT_TRUE(brain.failures.empty()) << "a first failure waits for its retries";
    const uint32_t first = npc.now;
    // The type is set again so that the retried build has a goal to build for.
    c.goal.type = move_request::point;
    // Retries up to and including 3000 ms after the first failure stay silent; at 3001 the time is
    // over, the reason is reported once and the pending mark is taken off.
    for (uint32_t t : {1u, 1500u, 3000u}) {
        npc.now = first + t;
        EXPECT_FALSE(c.build_with_retry(true)) << t;
        EXPECT_TRUE(brain.failures.empty()) << t << ": " << brain.failures.front();
    }
    npc.now = first + 3001;
    EXPECT_FALSE(c.build_with_retry(true));
    ASSERT_EQ(brain.failures.size(), 1u);
    EXPECT_EQ(brain.failures[0], "cannot rebuild failed path: time is over");
    EXPECT_FALSE(brain.mem_flags & base_brain_unit::mem_rebuild_pending);
}

// The odd values 7, 1234 and 55 are markers that no reset would produce. They survive a goal that
// keeps the state and are zeroed by one that does not.
TEST_F(movement_fixture, keepingThePathStateKeepsTimersAndProgress) {
    npc.at = vec3f{-6.0f, 0.0f, 0.0f};
    ASSERT_TRUE(c.set_goal(point(-3.0f, 0.0f, 0.5f), 0));
    c.goal.progress = 7;
    c.rebuild_max = 1234;
    c.rebuild_delay = 55;
    ASSERT_TRUE(c.set_goal(point(-4.0f, 0.0f, 0.5f), ai_animation::keep_state));
    EXPECT_EQ(c.goal.progress, 7u);
    EXPECT_EQ(c.rebuild_max, 1234u);
    EXPECT_EQ(c.rebuild_delay, 55u);
    ASSERT_TRUE(c.set_goal(point(-4.0f, 0.0f, 0.5f), 0));
    EXPECT_EQ(c.goal.progress, 0u);
    EXPECT_EQ(c.rebuild_max, 0u);
}

// An update may take 16 steps. A second at 2 m/s would reach 2 m, far past the twenty points that
// lie within 0.2 m, so the walker is stopped by the count of steps and not by distance or time.
TEST_F(movement_fixture, theSeventeenthStepOfAnUpdateFailsTheMoveAsIllegal) {
    const test_support::log_recorder log;
    npc.at = vec3f{-6.0f, 0.0f, 0.0f};
    // Twenty waypoints a centimetre apart: each is passed in a step of its own.
    std::vector<vec3f> path;
    for (int i = 1; i <= 20; ++i)
        path.push_back(vec3f{-6.0f + 0.01f * float(i), 0.0f, 0.0f});
    path.push_back(vec3f{3.0f, 0.0f, 0.0f});
    lay_path(path, 0.5f);
    // Fixed points are passed only by reaching them, one a step.
    for (waypoint& p : c.goal.waypoints)
        p.flags |= waypoint::fixed;
    // The goal lies well beyond the close points, so the walker cannot end the move early by
    // arriving.
    c.goal.position = vec4f{3.0f, 0.0f, 0.0f, 0.0f};
    npc.now += 1000;
    c.update(1000);
    EXPECT_TRUE(log.contains("!P [walker] motor cannot move by path"));
    ASSERT_FALSE(brain.failures.empty());
    // The move fails as illegal and not as merely blocked: the brain hears the reason, its
    // no-route call comes once and the goal is dropped.
    EXPECT_EQ(brain.failures.back(), "no route illegal");
    EXPECT_EQ(brain.no_routes, 1);
    EXPECT_EQ(c.goal.type, 0);
}

// The limit must be exceeded: a turn of 5000 ms goes on, one of 5001 is ended, with a line in the
// log.
TEST_F(movement_fixture, fiveSecondsOfTurningEndTheTurnOnlyPastFiveThousandMs) {
    for (uint32_t elapsed : {5000u, 5001u}) {
        const test_support::log_recorder log;
        npc.at = vec3f{-6.0f, 0.0f, 0.0f};
        lay_path({vec3f{-3.0f, 0.0f, 0.0f}}, 0.5f);
        // The turn's age is counted from the goal's start time, so that is set to now before the
        // clock is moved on.
        c.goal.start_time = npc.now;
        brain.mem_flags |= base_brain_unit::mem_turning;
        npc.now += elapsed;
        c.move_update(33);
        const bool ended = elapsed > 5000;
        EXPECT_EQ(log.contains("[walker] 5 seconds turning"), ended) << elapsed;
        EXPECT_EQ((brain.mem_flags & base_brain_unit::mem_turning) == 0, ended) << elapsed;
        brain.mem_flags = 0;
    }
}

// A path part that turns the body to its route first holds the walk while the brain turns; the
// turn's end, or a new route, sets it off. Neither the held turn alone nor the turning alone holds.
TEST_F(movement_fixture, aRouteWaitsForTheTurnThatAPathPartStartedAndOnlyForIt) {
    struct row {
        const char* what;
        bool turn_motion, turning, new_goal;
        bool walks;
    } rows[] = {
        {"the part's turn under way", true, true, false, false},
        {"the part's turn over", true, false, false, true},
        {"a turn of another part", false, true, false, true},
        {"a new route during the turn", true, true, true, true},
    };
    for (const row& r : rows) {
        npc.at = vec3f{-6.0f, 0.0f, 0.0f};
        // For a new route the held turn is set before the goal, because setting the goal is what
        // should clear it; for a laid path it is set afterwards, as nothing there may clear it.
        if (r.new_goal) {
            c.turn_motion = r.turn_motion;
            ASSERT_TRUE(c.set_goal(point(-3.0f, 0.0f, 0.5f), 0)) << r.what;
        } else {
            lay_path({vec3f{-3.0f, 0.0f, 0.0f}}, 0.5f);
            c.turn_motion = r.turn_motion;
        }
        // The start time is now, so the five seconds allowed for a turn cannot run out during the
        // five frames and free the walker by another way.
        c.goal.start_time = npc.now;
        brain.mem_flags = r.turning ? base_brain_unit::mem_turning : 0u;
        for (int i = 0; i < 5; ++i) {
            npc.now += 33;
            c.move_update(33);
        }
        // More than a centimetre counts as walking. Five frames at 2 m/s would cover about 0.33 m,
        // so a walker that was let go is well past it.
        EXPECT_EQ(npc.at.x > -6.0f + 0.01f, r.walks) << r.what << ": at " << npc.at.x;
        brain.mem_flags = 0;
        // The flags and the goal are cleared by hand, since a row that waited still has its path
        // and its turn.
        c.turn_motion = false;
        c.goal.type = 0;
        c.goal.waypoints.clear();
    }
}

// A goal with a type but no points is a state that building a path does not leave behind, yet the
// controller has to end it with a reason and not read a waypoint that is not there.
TEST_F(movement_fixture, aGoalWithoutWaypointsFailsWithNoRoute) {
    const test_support::log_recorder log;
    c.goal.type = move_request::point;
    c.goal.waypoints.clear();
    EXPECT_FALSE(c.move_update(33));
    EXPECT_TRUE(log.contains("~[walker] move goal with no route!"));
    ASSERT_FALSE(brain.failures.empty());
    EXPECT_EQ(brain.failures.back(), "no route");
}

search_limits two_points() {
    // Nodes, corridor cells and points, in that order: the first two keep their usual 1024, so
    // that just the limit of two points can refuse the path.
    return search_limits{1024, 1024, 2};
}

TEST_F(movement_fixture, aPathOfMorePointsThanTheLimitAllowsIsRefused) {
    map_position a, b;
    const pk::shape* s = npc.ai_path_shape();
    ASSERT_TRUE(ground_path::locate(*g, s, vec3f{-6.0f, 0.0f, 5.0f}, a));
    ASSERT_TRUE(ground_path::locate(*g, s, vec3f{6.0f, 0.0f, -3.0f}, b));
    waypoint_path path;
    const vec4f from = g->to_world(a), to = g->to_world(b);
    // Without limits given the path is built and kept, which shows that the refusal below comes
    // from the limit and not from the map.
    ASSERT_TRUE(ground_path::build(c.goal, path, from, a, to, b, 0.5f, false, false, nullptr, false));
    ASSERT_GE(path.size(), 2u) << "round the wall's end";
    EXPECT_TRUE(path.front().flags & waypoint::final_point);
    EXPECT_FALSE(ground_path::build(c.goal, path, from, a, to, b, 0.5f, false, false, &two_points, false));
    // A refused build leaves the list empty, so a path from an earlier call cannot be walked in
    // its place.
    EXPECT_TRUE(path.empty());
}

// ---- waypoints and arrival
// ---------------------------------------------------------------------------------

TEST_F(movement_fixture, theGoalCountsAsReachedBelowToleranceAndMargin) {
    struct arrival_case {
        float distance;
        bool arrived;
    };
    // Arrival is judged against the tolerance plus 0.1 m, and the distance must be below the sum:
    // with a tolerance of 1 m, 1.09 has arrived and 1.1 has not.
    for (const arrival_case& a : {arrival_case{1.09f, true}, arrival_case{1.1f, false}}) {
        npc.at = vec3f{-5.0f, 0.0f, 0.0f};
        lay_path({vec3f{-5.0f, 0.0f, a.distance}}, 1.0f);
        c.goal.waypoints.back().flags |= waypoint::fixed;
        // The state goes in as 1 and is set to 0 on arrival, in step with the answer and with the
        // goal becoming idle.
        int32_t state = 1;
        EXPECT_EQ(c.arrival_check(state), a.arrived) << a.distance;
        EXPECT_EQ(state == 0, a.arrived) << a.distance;
        EXPECT_EQ(c.goal.type == 0, a.arrived) << a.distance;
    }
}

// A sixteenth of a metre is 0.0625, and that distance itself still counts as reached.
TEST_F(movement_fixture, aWaypointWithinSixteenthOfAMetreIsReached) {
    struct reach_case {
        float distance;
        bool reached;
    };
    for (const reach_case& r : {reach_case{0.0625f, true}, reach_case{0.0626f, false}}) {
        npc.at = vec3f{-5.0f, 0.0f, 0.0f};
        // A second point follows, so the one under test is a point on the way; the path must lose
        // exactly this one and go on to the next.
        lay_path({vec3f{-5.0f + r.distance, 0.0f, 0.0f}, vec3f{0.0f, 0.0f, 5.0f}}, 0.5f);
        const size_t before = c.goal.waypoints.size();
        EXPECT_EQ(c.reach_check(vec4f{npc.at.x, npc.at.y, npc.at.z, 0.0f}, 0.0f, true, false), r.reached)
            << r.distance;
        EXPECT_EQ(c.goal.waypoints.size() == before - 1, r.reached) << r.distance;
    }
}

TEST_F(movement_fixture, thePathsEndTurnsTheWalkerOnlyWhenItFacesMoreThanTenDegreesOff) {
    struct turn_case {
        float degrees;
        bool turns;
    };
    // The end asks for +z, which is yaw 0, so the walker's own yaw is the error: 9 degrees is let
    // be, 11 starts a turn toward 0.
    for (const turn_case& t : {turn_case{9.0f, false}, turn_case{11.0f, true}}) {
        npc.at = vec3f{-5.0f, 0.0f, 0.0f};
        npc.yaw = t.degrees * 3.14159265f / 180.0f;
        // The path ends where the walker stands, so the first call already deals with the end.
        lay_path({vec3f{-5.0f, 0.0f, 0.0f}}, 0.5f);
        c.goal.final_direction = vec4f{0.0f, 0.0f, 1.0f, 0.0f};
        c.turn_reason = nullptr;
        // The 99 is a marker outside any real angle; it shows that the turn wrote its own target.
        c.target_yaw = 99.0f;
        int32_t state = 1;
        c.do_move_update_waypoint(state, 0);
        // The path's end is reached whether or not a turn follows: the turn is started beside it
        // and does not keep the walk open.
        EXPECT_EQ(state, 0);
        EXPECT_EQ(c.turn_reason != nullptr, t.turns) << t.degrees;
        if (t.turns) {
            EXPECT_NEAR(c.target_yaw, 0.0f, 1e-6f);
        }
    }
}

TEST_F(movement_fixture, aLookAheadOfOneCentimetreClipsNothing) {
    npc.at = vec3f{-6.0f, 0.0f, 0.0f};
    ASSERT_TRUE(c.set_goal(point(-2.0f, 0.0f, 0.5f), 0));
    // The motor's look-ahead is its speed times the time: 2 m/s after a frame's walk.
    walk(1);
    // The distance is speed times time: 2 m/s for 0.005 s is 0.01 m, too short to clip, while 0.5
    // s is a full metre.
    EXPECT_EQ(c.clip(0.005f), 0u) << "a look-ahead of 0.01 m";
    EXPECT_GT(c.clip(0.5f), 0u) << "a metre ahead along the open floor";
    EXPECT_TRUE(c.clipped.back().flags & waypoint::final_point);
}

// A fixed next point marks a stretch that must be walked as it was laid. The replan answers false
// and leaves the path as it was, both in its length and in its next point.
TEST_F(movement_fixture, aReplanNeverTouchesAStretchFromAFixedWaypoint) {
    npc.at = vec3f{-6.0f, 0.0f, 0.0f};
    lay_path({vec3f{-5.0f, 0.0f, 0.0f}, vec3f{-4.0f, 0.0f, 0.0f}}, 0.5f);
    c.goal.waypoints.back().flags |= waypoint::fixed;
    const std::vector<waypoint> before = c.goal.waypoints;
    EXPECT_FALSE(c.replan_to_waypoint(true));
    ASSERT_EQ(c.goal.waypoints.size(), before.size());
    EXPECT_EQ(c.goal.waypoints.back().pos.x, before.back().pos.x);
}

TEST_F(movement_fixture, theStoppingPathTakesTheClippedStretchAsAShortPointGoal) {
    npc.at = vec3f{-6.0f, 0.0f, 0.0f};
    ASSERT_TRUE(c.set_goal(point(3.0f, 0.0f, 0.5f), 0));
    // A few frames are walked first so that the motor has a speed, without which there would be no
    // look-ahead to clip.
    walk(3);
    c.reclip(0.5f);
    ASSERT_FALSE(c.clipped.empty());
    // The goal is made a patrol to show that the stop replaces the kind of goal and does not just
    // shorten the path.
    c.goal.type = move_request::patrol;
    ASSERT_TRUE(c.stopping_path());
    EXPECT_EQ(c.goal.type, move_request::point);
    EXPECT_FLOAT_EQ(c.goal.tolerance, 0.375f);
    // The clipped stretch becomes the goal's path, so it must not stay behind as a second one.
    EXPECT_TRUE(c.clipped.empty());
}

// ---- path requests ----------------------------------------------------------------------------------------

TEST_F(movement_fixture, theObstructionTestTakesAnAcceptedNodeAndTellsAShapelessWalker) {
    map_position node;
    // The node goes in and comes out: one with a cell is accepted as it is, one with a cell of -1
    // is looked for at the position given.
    ASSERT_TRUE(c.resolve_on_map(vec3f{-5.0f, 0.0f, 3.0f}, node, "spot"));
    EXPECT_GE(node.cell, 0);
    map_position kept = node;
    EXPECT_TRUE(c.resolve_on_map(vec3f{40.0f, 0.0f, 40.0f}, kept, "spot"))
        << "an accepted node passes at once";
    // The position asked with it was off the map, so an unchanged node shows that the position was
    // not looked at.
    EXPECT_EQ(kept, node);
    map_position off{0, 0, -1};
    EXPECT_FALSE(c.resolve_on_map(vec3f{40.0f, 0.0f, 40.0f}, off, "spot"));
    const test_support::log_recorder log;
    // Without a shape nothing can be placed on the map, even on open floor, and that is logged as
    // a fault of the object or the map; a point merely off the map is not.
    npc.shapeless = true;
    map_position none{0, 0, -1};
    EXPECT_FALSE(c.resolve_on_map(vec3f{-5.0f, 0.0f, 3.0f}, none, "spot"));
    EXPECT_TRUE(log.contains("!Object is not on AI map or AI map is invalid [walker]"));
}

TEST_F(movement_fixture, randomPointsKeepTheirHeightAndTheirDistanceFromTheCenter) {
    npc.at = vec3f{-5.0f, 0.0f, 0.0f};
    vec4f at;
    map_position node;
    const vec4f east{1.0f, 0.0f, 0.0f, 0.0f};
    // Two metres on along the floor: a point.
    ASSERT_TRUE(c.random_point_test(vec4f{-5.0f, 0.0f, 0.0f, 0.0f}, at, node, east, 2.0f, 0.0f, false));
    // From x = -5, two metres to the east is x = -3; the small allowance is for the map's own
    // rounding of places.
    EXPECT_NEAR(at.x, -3.0f, 0.05f);
    // The same point seen from a center 1.5 m above it is refused.
    EXPECT_FALSE(c.random_point_test(vec4f{-5.0f, 1.5f, 0.0f, 0.0f}, at, node, east, 2.0f, 0.0f, false));
    // Within a metre of the center: refused with min 0 unless any point will do.
    EXPECT_FALSE(c.random_point_test(vec4f{-5.0f, 0.0f, 0.0f, 0.0f}, at, node, east, 0.5f, 0.0f, false));
    EXPECT_TRUE(c.random_point_test(vec4f{-5.0f, 0.0f, 0.0f, 0.0f}, at, node, east, 0.5f, 0.0f, true));
}

// ---- pushing a character out of the way ------------------------------------------------------------

// The walker at (-5, 0, 0) faces +z with a 1.8 m box; the blocker's box is as tall, its push
// distance 0.5 m: the reach is 0.9 + 0.9 + 0.5 = 2.3 m standing, more as the walker speeds up.
struct push_fixture : movement_fixture {
    ref_object walker, other;
    weak_ref blocker;
    void SetUp() override {
        // The base setup comes first, since it builds the map the brain is then attached on.
        movement_fixture::SetUp();
        npc.self = &walker;
        npc.at = vec3f{-5.0f, 0.0f, 0.0f};
        brain.attach(&npc);
        mv_npc::body& w = npc.bodies[&walker];
        // Positions are kept twice: npc.at is where the walker moves from, the body's place is
        // what a push reads. A test that moves the walker has to change both.
        w.place.position = npc.at;
        w.place.max_extent = 1.8f;
        w.character = true;
        place_blocker(vec3f{-5.0f, 0.0f, 1.0f}, vec3f{0.0f, 0.0f, -1.0f});
        blocker.set_object(&other);
    }
    void TearDown() override {
        // The brain lets go of the NPC before the base teardown takes the map away from under it.
        brain.detach();
        movement_fixture::TearDown();
    }
    // This sets the place and the box and leaves the flags alone, so a flag such as player stays
    // from one row to the next unless the test writes it again.
    void place_blocker(const vec3f& at, const vec3f& forward) {
        mv_npc::body& b = npc.bodies[&other];
        b.place.position = at;
        b.place.forward = forward;
        b.place.max_extent = 1.8f;
        b.place.push_distance = 0.5f;
        b.place.push_smooth = 0.2f;
    }
};

// The blocker is pushed when it is a character on its feet, is not the player and not already
// being pushed, and stands ahead within reach. Standing, the reach is 2.3 m, so 2.25 is in and
// 2.35 out; at 1.5 m/s it grows to 2.4 and takes in 2.35.
TEST_F(push_fixture, onlyACharacterAheadAndWithinReachIsPushedNeverThePlayer) {
    struct row {
        const char* what;
        vec3f at, forward;
        float walker_speed;
        bool player, pushed_now, standing, character;
        bool expect;
    } rows[] = {
        {"ahead, facing us", {-5.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, false, false, true, true, true},
        {"behind", {-5.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}, 0.0f, false, false, true, true, false},
        // ahead = -0.1: to the side and a little behind, pushed unless it walks our way.
        {"beside, facing away",
         {-4.005f, 0.0f, -0.1f},
         {0.0f, 0.0f, -1.0f},
         0.0f,
         false,
         false,
         true,
         true,
         true},
        {"beside, facing as we do",
         {-4.005f, 0.0f, -0.1f},
         {0.0f, 0.0f, 1.0f},
         0.0f,
         false,
         false,
         true,
         true,
         false},
        {"just within reach",
         {-5.0f, 0.0f, 2.25f},
         {0.0f, 0.0f, -1.0f},
         0.0f,
         false,
         false,
         true,
         true,
         true},
        {"just beyond reach",
         {-5.0f, 0.0f, 2.35f},
         {0.0f, 0.0f, -1.0f},
         0.0f,
         false,
         false,
         true,
         true,
         false},
        // At 1.5 m/s the walker reaches 0.1 m farther.
        {"beyond, but the walker runs",
         {-5.0f, 0.0f, 2.35f},
         {0.0f, 0.0f, -1.0f},
         1.5f,
         false,
         false,
         true,
         true,
         true},
        {"the player", {-5.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, true, false, true, true, false},
        {"already pushed", {-5.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, false, true, true, true, false},
        {"off its feet", {-5.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, false, false, false, true, false},
        {"no character", {-5.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, false, false, true, false, false},
    };
    for (const row& r : rows) {
        npc.pushes.clear();
        place_blocker(r.at, r.forward);
        mv_npc::body& b = npc.bodies[&other];
        // All four flags are written for each row, because the body is the same one throughout.
        b.player = r.player;
        b.pushed = r.pushed_now;
        b.standing = r.standing;
        b.character = r.character;
        npc.bodies[&walker].velocity = vec3f{0.0f, 0.0f, r.walker_speed};
        brain.push_away(blocker, vec3f{0.0f, 0.0f, 0.0f});
        ASSERT_EQ(npc.pushes.size(), r.expect ? 1u : 0u) << r.what;
        // A row that expects no push has nothing in the list to look at.
        if (!r.expect) continue;
        const mv_npc::push_made& p = npc.pushes[0];
        EXPECT_EQ(p.who, &other) << r.what;
        EXPECT_FLOAT_EQ(p.smooth, 0.2f) << r.what << ": the blocker's own smoothing";
        const float dx = p.point.x - r.at.x, dz = p.point.z - r.at.z;
        EXPECT_LE(std::sqrt(dx * dx + dz * dz), 1.8f + 1e-3f) << r.what << ": within the walker's box";
        // A push that left the blocker where it stands would count as made and clear nothing, so a
        // least distance is asked for too.
        EXPECT_GT(std::sqrt(dx * dx + dz * dz), 0.05f) << r.what << ": the blocker moves";
    }
}

TEST_F(push_fixture, aMovingBlockerGoesAcrossItsWayAStandingOneToEitherSide) {
    // Walking east across our front, it goes on along +z: away from us, off its line.
    brain.push_aside(blocker, npc.at, vec3f{1.0f, 0.0f, 0.0f});
    ASSERT_EQ(npc.pushes.size(), 1u);
    // The blocker stood at z = 1, so a point past 1.05 has moved away from the walker, while the x
    // check keeps it from running on along its own line.
    EXPECT_GT(npc.pushes[0].point.z, 1.05f);
    EXPECT_LT(std::fabs(npc.pushes[0].point.x + 5.0f), 0.6f) << "within 18 x 4 degrees of the side";
    // Standing still: to the walker's left or right, never along its way.
    for (int i = 0; i < 8; ++i) {
        // The side may differ from one call to the next, so the rule is checked over several
        // calls: the sideways part must outweigh the part along the walker's way.
        npc.pushes.clear();
        brain.push_aside(blocker, npc.at, vec3f{0.0f, 0.0f, 0.0f});
        ASSERT_EQ(npc.pushes.size(), 1u) << i;
        EXPECT_GT(std::fabs(npc.pushes[0].point.x + 5.0f), std::fabs(npc.pushes[0].point.z - 1.0f)) << i;
    }
    // A blocker whose every side is off the map is not pushed at all.
    npc.pushes.clear();
    // At z = 40 there is no floor on either side, so no point can be found and no push is made.
    place_blocker(vec3f{-5.0f, 0.0f, 40.0f}, vec3f{0.0f, 0.0f, -1.0f});
    brain.push_aside(blocker, npc.at, vec3f{0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(npc.pushes.empty());
}

TEST_F(push_fixture, aBlockerAgainstAWallIsPushedFromItsOwnPlaceNeverBackIntoTheWalker) {
    // Both along the wall's west face (the map ends 0.55 m west of its middle), the blocker 0.9 m
    // ahead: east of it is the wall, west of it open floor. Traced from the walker, the way east
    // ended at once beside the walker, and the blocker was sent back into it for the whole push.
    const struct row {
        const char* what;
        vec3f walker, blocker;
    } rows[] = {
        {"on the wall's edge", {-0.6f, 0.0f, 2.0f}, {-0.6f, 0.0f, 2.9f}},
        {"a little off it", {-0.7f, 0.0f, 4.0f}, {-0.6f, 0.0f, 4.9f}},
    };
    for (const row& r : rows) {
        // The walker is moved both as the NPC and as a body, since the path is traced on the map
        // by one and the push measured by the other.
        npc.at = r.walker;
        npc.bodies[&walker].place.position = r.walker;
        place_blocker(r.blocker, vec3f{0.0f, 0.0f, -1.0f});
        int pushed = 0;
        for (int i = 0; i < 16; ++i) {
            npc.pushes.clear();
            brain.push_aside(blocker, r.walker, vec3f{0.0f, 0.0f, 0.0f});
            // A single try may find no place and push nothing; that is allowed, as long as one of
            // the sixteen does push.
            if (npc.pushes.empty()) continue;
            ++pushed;
            const vec3f to = npc.pushes[0].point;
            // The blocker starts 0.9 m or a little more from the walker, so staying beyond 0.85
            // means it was not sent back. The second check allows 0.3 m along the wall, which
            // leaves the open side as the way out.
            EXPECT_GT(length(to - r.walker), 0.85f)
                << r.what << " " << i << ": sent to " << to.x << " " << to.z;
            EXPECT_LT(std::fabs(to.z - r.blocker.z), 0.3f) << r.what << " " << i << ": aside, not along";
        }
        EXPECT_GT(pushed, 0) << r.what;
    }
}

// The push is told by where it takes the blocker as seen from the pusher. In the first row it
// moves by (0.10, -0.25) while the pusher lies at (0.10, -0.18) from it, so it is sent straight
// back. In the row off the way it moves by (-0.18, 0), almost across the line between them, and
// that passes.
TEST(push_rules, aPushHeadingBackAtThePusherIsToldFromOneThatClearsTheWay) {
    const struct row {
        const char* what;
        vec3f pusher, blocker, to;
        bool back;
    } rows[] = {
        // Seen in the arena by the platform's foot: the point found was the pusher's own place.
        {"onto the pusher", {10.10f, 0.0f, 2.57f}, {10.00f, 0.0f, 2.75f}, {10.10f, 0.0f, 2.50f}, true},
        {"into the pusher from beside it",
         {-5.0f, 0.0f, 0.0f},
         {-4.0f, 0.0f, -0.1f},
         {-4.2f, 0.0f, -0.1f},
         true},
        // Across the way, a little toward the pusher's side: the pusher gets by.
        {"off the way", {9.50f, 0.0f, 3.89f}, {9.65f, 0.0f, 4.37f}, {9.47f, 0.0f, 4.37f}, false},
        {"straight aside", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.5f, 0.0f, 1.0f}, false},
        {"away along the way", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.5f}, false},
        {"under 2 cm", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.99f}, false},
        {"the heights do not count", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.4f, -3.0f, 1.0f}, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(base_brain_unit::sends_back(r.pusher, r.blocker, r.to), r.back) << r.what;
}

TEST_F(push_fixture, aScriptedWalkerPushesOnObstacleAndOnlyAGoalPushesWhatItRunsInto) {
    move_step r;
    r.blocker = blocker;
    r.direction = vec4f{0.0f, 0.0f, 1.0f, 0.0f};
    r.speed = 2.0f;
    // The state begins at -1, so an unscripted walker that leaves it alone can be told from a
    // scripted one that sets it to 0 to let the step go on.
    r.avoidance_state = -1;
    EXPECT_FALSE(brain.on_obstacle(r)) << "not scripted: the next heavy update decides";
    EXPECT_EQ(r.avoidance_state, -1);
    EXPECT_TRUE(npc.pushes.empty());
    npc.scripted = true;
    EXPECT_TRUE(brain.on_obstacle(r));
    EXPECT_EQ(r.avoidance_state, 0) << "the step goes on";
    EXPECT_EQ(npc.pushes.size(), 1u);

    npc.pushes.clear();
    // A blocker that was run into is pushed just when the walker has a goal and the pair is not
    // refused; each condition is shown by itself before the one push that meets both.
    brain.push_moving_blocker(blocker);
    EXPECT_TRUE(npc.pushes.empty()) << "no goal";
    ASSERT_TRUE(c.set_goal(point(-5.0f, 8.0f, 0.5f), 0));
    npc.refuses = true;
    brain.push_moving_blocker(blocker);
    EXPECT_TRUE(npc.pushes.empty()) << "the level refuses the pair";
    npc.refuses = false;
    brain.push_moving_blocker(blocker);
    EXPECT_EQ(npc.pushes.size(), 1u);
}

TEST_F(push_fixture, weaponOrdersReachTheWeaponInHandAndFailWithoutOne) {
    // The six arguments go through in order: start, the burst's bounds, the pause's bounds and the
    // mode. They all differ in value, so a swapped pair would show.
    ASSERT_TRUE(brain.fire_weapon(true, 3, 6, 200, 400, 1));
    ASSERT_EQ(npc.fire_orders.size(), 1u);
    const ai_npc::fire_order& o = npc.fire_orders[0];
    EXPECT_TRUE(o.start);
    EXPECT_EQ(o.burst_min, 3u);
    EXPECT_EQ(o.burst_max, 6u);
    EXPECT_EQ(o.pause_min, 200u);
    EXPECT_EQ(o.pause_max, 400u);
    EXPECT_EQ(o.mode, 1);
    EXPECT_TRUE(brain.recharge_weapon());
    EXPECT_EQ(npc.recharges, 1);
    // Without a weapon both orders answer false, which lets the script's part fail at once and not
    // wait for a shot that will not come.
    npc.has_weapon = false;
    EXPECT_FALSE(brain.fire_weapon(false, 1, 1, 0, 0, 0));
    EXPECT_FALSE(brain.recharge_weapon());
}

// The order answers true even when the node cannot be reached: the goal is then the walker's own
// node, so a script that waits for the walk's end still gets it.
TEST_F(movement_fixture, aNodeOutOfReachSendsTheWalkerToItsOwnNode) {
    npc.at = vec3f{-5.0f, 0.0f, 0.0f};
    map_position east;
    ASSERT_TRUE(c.resolve_on_map(vec3f{5.0f, 0.0f, 0.0f}, east, "east"));
    ASSERT_TRUE(c.move_to_node(0.5f, east, weak_ref()));
    EXPECT_NEAR(c.goal.position.x, 5.0f, 0.1f) << "the doorway joins the rooms";
    // A node on no floor at all cannot be reached: the path leads where the walker stands.
    map_position nowhere{40000, 40000, east.cell};
    ASSERT_TRUE(c.move_to_node(0.5f, nowhere, weak_ref()));
    EXPECT_NEAR(c.goal.position.x, -5.0f, 0.1f);
}

TEST_F(movement_fixture, movingToAnObjectTakesItsNodeAndWithinItARandomTolerance) {
    mv_point crate;
    crate.info.position = {4.0f, 0.0f, 3.0f};
    npc.points = {&crate};
    npc.at = vec3f{-5.0f, 0.0f, 0.0f};
    ASSERT_TRUE(c.move_to_object_node(0.5f, ref_of(crate), weak_ref()));
    EXPECT_NEAR(c.goal.position.x, 4.0f, 0.1f);
    EXPECT_NEAR(c.goal.position.z, 3.0f, 0.1f);
    // The tolerance is drawn anew on each call, so the bounds are checked over ten; both ends are
    // allowed.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(c.move_within(ref_of(crate), 1.0f, 2.0f));
        EXPECT_GE(c.goal.tolerance, 1.0f);
        EXPECT_LE(c.goal.tolerance, 2.0f);
    }
    // This point is not in the NPC's list, so asking for its place fails, as it would for an
    // object that has left the level.
    mv_point gone;
    // An object with no place has no node to reach: the walker stays where it stands.
    ASSERT_TRUE(c.move_to_object_node(0.5f, ref_of(gone), weak_ref()));
    EXPECT_NEAR(c.goal.position.x, -5.0f, 0.1f);
}

TEST_F(movement_fixture, movingAwayEndsTwoMetresOrMoreFromTheWalkerOffTheThreat) {
    npc.at = vec3f{-5.0f, 0.0f, 0.0f};
    const vec4f threat{-6.0f, 0.0f, 0.0f, 0.0f};
    map_position node;
    ASSERT_TRUE(c.resolve_on_map(vec3f{threat.x, threat.y, threat.z}, node, "threat"));
    int found = 0;
    for (int i = 0; i < 10; ++i) {
        // The place is chosen by trial and may not be found, so a failed call is passed over; more
        // than half of the ten must succeed for the test to hold.
        if (!c.move_away(threat, node, 3.0f, 6.0f, 1.0f, weak_ref(), threat)) continue;
        ++found;
        const float dx = c.goal.position.x - npc.at.x, dz = c.goal.position.z - npc.at.z;
        // The square of two metres is 4: wherever the place is, the walker has to go at least that
        // far for the move to be worth making.
        EXPECT_GE(dx * dx + dz * dz, 4.0f - 1e-3f);
        EXPECT_GT(c.goal.position.x, threat.x) << "on the walker's side of the threat";
    }
    EXPECT_GT(found, 5);
}

// ---- the obstacle check
// ---------------------------------------------------------------------------------------

TEST_F(movement_fixture, aReportedBlockerStandsAtTheWalkerAndTheFollowedOneIsItsOwnState) {
    npc.at = vec3f{-6.0f, 0.0f, 0.0f};
    ASSERT_TRUE(c.set_goal(point(-2.0f, 0.0f, 0.5f), 0));
    mv_point crate, leader;
    for (bool followed : {false, true}) {
        move_step r;
        // The step is made from the path's next point, passed twice because the target and the
        // point after it are the same on a path with one leg.
        c.make_step(*c.goal.next(), *c.goal.next(), 2.0f, r);
        if (followed) r.target_entity = ref_of(leader);
        // The blocker is kept by the controller until it is used; filling the step turns it into
        // an obstacle of kind 2 at distance 0, at the walker's own feet.
        c.report_blocker(followed ? ref_of(leader).cell() : ref_of(crate).cell());
        c.avoidance_fill(r, 0.033f);
        EXPECT_EQ(r.avoidance_kind, 2) << followed;
        EXPECT_EQ(r.avoidance_distance, 0.0f) << followed;
        EXPECT_EQ(r.avoidance_point.x, npc.at.x) << followed;
        // A blocker that is also the one being followed gets -2 in place of -1, so that the brain
        // can keep its distance from a leader and not treat it as an obstacle in the way.
        EXPECT_EQ(r.avoidance_state, followed ? -2 : -1);
        // Another blocker is reported before the check, so there is one to release when the check
        // is over.
        c.report_blocker(ref_of(crate).cell());
        EXPECT_EQ(c.avoidance_check(r, 0.033f), 0) << "the base brain walks on";
        EXPECT_FALSE(c.blocker().is_alive()) << "the check releases the blocker";
    }
}

// The next far look is set from 500 to 1499 ms ahead. A frame of 0.75 s makes the near look alone
// and leaves the time at 0.
TEST_F(movement_fixture, theFarLookWaitsHalfToOneAndAHalfSecondsUnlessTheWayChanges) {
    npc.at = vec3f{-6.0f, 0.0f, 0.0f};
    ASSERT_TRUE(c.set_goal(point(-2.0f, 0.0f, 0.5f), 0));
    move_step r;
    c.movement_type = ai_animation::walk;
    c.make_step(*c.goal.next(), *c.goal.next(), 2.0f, r);
    // A long frame looks near only.
    c.next_avoidance_time = 0;
    EXPECT_EQ(c.find_obstacle(r, 0.75f), 0);
    EXPECT_EQ(c.next_avoidance_time, 0u);
    for (int i = 0; i < 20; ++i) {
        c.next_avoidance_time = 0;
        // The last target and direction are set equal to the step's, so the look is made because
        // its time has come and not because the way has changed.
        c.last_avoidance_pos = r.target;
        c.last_avoidance_dir = r.direction;
        EXPECT_EQ(c.find_obstacle(r, 0.033f), 0) << "the open floor";
        EXPECT_GE(c.next_avoidance_time, npc.now + 500);
        EXPECT_LE(c.next_avoidance_time, npc.now + 1499);
    }
    // The same way keeps the wait; a target moved by more than a millimetre looks again.
    const uint32_t due = c.next_avoidance_time;
    c.find_obstacle(r, 0.033f);
    EXPECT_EQ(c.next_avoidance_time, due);
    // Two millimetres is past the limit of one, so the look is made at once and the time is drawn
    // again although the wait had not run out.
    c.last_avoidance_pos.x += 0.002f;
    c.find_obstacle(r, 0.033f);
    EXPECT_NE(c.next_avoidance_time, due);
}

TEST_F(movement_fixture, theWallAheadIsAnObstacleUnlessTheStopIsAtIt) {
    // Facing the wall a metre off the doorway: the second's look meets it.
    npc.at = vec3f{-1.5f, 0.0f, 4.0f};
    // The path is laid straight through the wall, which a built path would not do, so the obstacle
    // check has something to find.
    lay_path({vec3f{1.5f, 0.0f, 4.0f}}, 0.5f);
    move_step r;
    c.frame_time = 0.033f;
    c.movement_type = ai_animation::walk;
    c.make_step(*c.goal.next(), *c.goal.next(), 2.0f, r);
    EXPECT_EQ(c.find_obstacle(r, 0.033f), 2);
    // The body's middle can come no nearer than x = -0.55, the wall's face at -0.25 less the
    // radius of 0.3, so from -1.5 the free way is about 0.95 m.
    EXPECT_GT(r.avoidance_distance, 0.5f);
    EXPECT_LT(r.avoidance_distance, 1.5f);
    EXPECT_LT(r.avoidance_point.x, -0.2f);
    // A stop within a sixteenth of a metre past where the way ends: the walker stops there anyway.
    const float e = r.avoidance_distance;
    // A stop 0.03 m past the free way is within a sixteenth of a metre and answers 1, no reason to
    // avoid; one 0.5 m past it is a real obstacle again and answers 2.
    lay_path({vec3f{-1.5f + e + 0.03f, 0.0f, 4.0f}}, 0.5f);
    c.make_step(*c.goal.next(), *c.goal.next(), 2.0f, r);
    // The time is set back to 0 so that the far look is made for the new path and is not put off
    // by the wait the last one set.
    c.next_avoidance_time = 0;
    ASSERT_TRUE(r.flags & 2);
    EXPECT_EQ(c.find_obstacle(r, 0.033f), 1);
    lay_path({vec3f{-1.5f + e + 0.5f, 0.0f, 4.0f}}, 0.5f);
    c.make_step(*c.goal.next(), *c.goal.next(), 2.0f, r);
    c.next_avoidance_time = 0;
    EXPECT_EQ(c.find_obstacle(r, 0.033f), 2);
}

// ---- patrols
// ---------------------------------------------------------------------------------------------------

TEST_F(movement_fixture, aPatrolLoopEndsAtTheFirstRevisitedPoint) {
    mv_point a, b, d;
    a.info.position = {-6.0f, 0.0f, 4.0f};
    b.info.position = {-2.0f, 0.0f, 4.0f};
    d.info.position = {-2.0f, 0.0f, -4.0f};
    a.info.min_wait_time = 1000;
    b.info.max_wait_time = 0;
    a.info.name = "a", b.info.name = "b", d.info.name = "d";
    a.info.next = ref_of(b);
    b.info.next = ref_of(d);
    // The last point leads back to the first. Following the links without a check would go round
    // for ever, so the route is cut where a point comes up a second time: a, b, d.
    d.info.next = ref_of(a);
    npc.points = {&a, &b, &d};
    npc.at = vec3f{-6.0f, 0.0f, -4.0f};
    move_request r;
    r.type = move_request::patrol;
    r.target0 = ref_of(a);
    r.tolerance = 0.3f;
    ASSERT_TRUE(c.set_goal(r, 0));
    EXPECT_TRUE(debug_has("~circle path found [walker] !!"));
    // Goal end first: d is the route's end, a its first point.
    std::vector<const waypoint*> marked;
    // The path is kept goal end first, so it is read from the back to get the points in walking
    // order.
    for (size_t i = c.goal.waypoints.size(); i-- > 0;)
        if (c.goal.waypoints[i].flags & waypoint::patrol) marked.push_back(&c.goal.waypoints[i]);
    ASSERT_EQ(marked.size(), 3u);
    EXPECT_EQ(marked[0]->object.get<mv_point>(), &a);
    EXPECT_EQ(marked[1]->object.get<mv_point>(), &b);
    EXPECT_EQ(marked[2]->object.get<mv_point>(), &d);
    // A wait is marked when either bound is above zero: a has a least wait of 1000, while b has
    // both at 0 and is walked through.
    EXPECT_TRUE(marked[0]->flags & waypoint::patrol_wait) << "a waits";
    EXPECT_FALSE(marked[1]->flags & waypoint::patrol_wait) << "wait times of 0 give no wait";
    EXPECT_TRUE(marked[2]->flags & waypoint::final_point);
    ASSERT_TRUE(walk(2000));
    EXPECT_NEAR(npc.at.x, -2.0f, 0.4f);
    EXPECT_NEAR(npc.at.z, -4.0f, 0.4f);
}

TEST_F(movement_fixture, aBeatOfTwoPointsWalksToTheFarPointFromTheNearOne) {
    // Set off from a toward b: the route's end, a again, lies within reach at the start.
    for (const float off : {0.0f, 0.1f}) {
        mv_point a, b;
        a.info.position = {-6.0f, 0.0f, 4.0f};
        b.info.position = {-2.0f, 0.0f, 4.0f};
        a.info.name = "a", b.info.name = "b";
        a.info.next = ref_of(b);
        b.info.next = ref_of(a);
        npc.points = {&a, &b};
        npc.at = vec3f{-6.0f + off, 0.0f, 4.0f};
        move_request r;
        r.type = move_request::patrol;
        r.target0 = ref_of(b);
        r.tolerance = 0.3f;
        // The route is b and then a, where the walker already stands. A walker that tested just
        // for the route's end would have arrived without taking a step.
        ASSERT_TRUE(c.set_goal(r, 0)) << off;
        std::vector<vec3f> track;
        ASSERT_TRUE(walk(2000, &track)) << off;
        float farthest = npc.at.x;
        for (const vec3f& p : track)
            farthest = std::max(farthest, p.x);
        // Having come past x = -2.4 means b, at -2, was reached within the tolerance of 0.3 and
        // the margin of 0.1; after it the walker is back at a.
        EXPECT_GT(farthest, -2.4f) << "b was cut from " << off;
        EXPECT_NEAR(npc.at.x, -6.0f, 0.4f) << off;
    }
}

// ---- cover paths
// -----------------------------------------------------------------------------------------------

// Four covers round the west room, joined in a ring by move links 0 -> 1 -> 2 -> 3 -> 0.
struct cover_paths : movement_fixture {
    cover_manager covers;
    ref_object walker, other;
    void SetUp() override {
        movement_fixture::SetUp();
        const vec3f at[4] = {
            {-6.0f, 0.0f, 4.0f}, {-2.0f, 0.0f, 4.0f}, {-2.0f, 0.0f, -4.0f}, {-6.0f, 0.0f, -4.0f}};
        // The covers are added and their records reserved before the links and the table are made,
        // because both refer to them by id or by address.
        ASSERT_TRUE(covers.reserve_covers(4));
        for (const vec3f& p : at)
            covers.add_cover()->position = p;
        for (uint16_t i = 0; i < 4; ++i) {
            cover_link_record l;
            // The links go one way, from each cover to the next and from the last to the first, so
            // a chain from 2 to 0 has to go over 3.
            l.from.load_id(i);
            l.to.load_id(uint16_t((i + 1) % 4));
            l.cost = 10;
            l.lnk_type = 1;
            l.move_action = str_shared("cover_vault");
            covers.move_links().push_back(static_cast<cover_link_record&&>(l));
        }
        // And a region link from 0 to 1, the one a path through two covers takes between them.
        cover_path_link pl;
        pl.from.load_id(0);
        pl.to.load_id(1);
        pl.cost = 100;
        covers.path_links().push_back(pl);
        // The manager is told after both lists have been filled, so what it works out from the
        // links covers them all.
        covers.links_changed();
        cover_table_set(covers.record(0), covers.count());
        g->set_covers(&covers);
        // The walker needs an object of its own here, since a cover's lock names its holder.
        npc.self = &walker;
        npc.at = vec3f{-8.0f, 0.0f, 0.0f};
    }
    void TearDown() override {
        // The path's points hold covers, so the path is cleared while the covers still exist; the
        // graph lets go of them next, and the manager is emptied last.
        c.clear_path(true, true);
        c.goal.waypoints.clear();
        g->set_covers(nullptr);
        movement_fixture::TearDown();
        covers.clear();
    }
    weak_ref cover(uint16_t i) {
        weak_ref r;
        r.assign(covers.record(i)->get_weak_link());
        return r;
    }
    // The covers the path's points hold, in walking order, with their reuse delays.
    std::vector<std::pair<int, uint16_t>> held() const {
        std::vector<std::pair<int, uint16_t>> out;
        for (size_t i = c.goal.waypoints.size(); i-- > 0;)
            if (const cover_record* r = c.goal.waypoints[i].lock2.cover())
                out.emplace_back(int(r->id), c.goal.waypoints[i].lock2.reuse_delay());
        return out;
    }
};
using held_list = std::vector<std::pair<int, uint16_t>>;

// The number carries two values: its hundreds are the radius and the rest the count. So 1503 is a
// radius of 15 m and three covers, 503 a radius of 5 m and three covers, and 99 a radius of 0,
// with which no walk is made.
TEST_F(cover_paths, theCoverWalkGoesRoundTheLinksUntilItsCountOrItsRadius) {
    struct walk_case {
        float p;
        bool built;
        held_list covers;
    } cases[] = {
        // At most three covers, none 15 m from the first: all three, the last resting longest.
        {1503.0f, true, {{1, 0}, {2, 0}, {3, 2000}}},
        // Radius 5: cover 2 lies 8.9 m from the first and ends the walk.
        {503.0f, true, {{1, 0}, {2, 2000}}},
        // No radius: no walk at all.
        {99.0f, false, {}},
    };
    for (const walk_case& k : cases) {
        g_debug.clear();
        move_request r;
        r.type = move_request::walkaround;
        r.target0 = cover(0);
        r.target0_kind = vs_value::type_entity_other;
        r.number = k.p;
        r.tolerance = 0.3f;
        EXPECT_EQ(c.set_goal(r, 0), k.built) << k.p;
        // Cover 0 is where the walk starts and is not held. Each cover on the way is given back
        // with no rest, and the last one with a rest of 2000 ms.
        EXPECT_EQ(held(), k.covers) << k.p;
        if (!k.built) {
            EXPECT_TRUE(debug_has("~[walker] empty alert_search path to [cover]")) << k.p;
        }
        // The covers are given back after each case; otherwise they would count as taken when the
        // next walk is planned.
        c.clear_path(true, true);
        c.goal.waypoints.clear();
    }
    // The walk's end is the last cover, and the walker gets there.
    move_request r;
    r.type = move_request::walkaround;
    r.target0 = cover(0);
    r.target0_kind = vs_value::type_entity_other;
    // With a count of 2 the walk runs from cover 0 over 1 to 2, which stands at (-2, -4).
    r.number = 1502.0f;
    r.tolerance = 0.3f;
    ASSERT_TRUE(c.set_goal(r, 0));
    ASSERT_TRUE(walk(3000));
    EXPECT_NEAR(npc.at.x, -2.0f, 0.4f);
    EXPECT_NEAR(npc.at.z, -4.0f, 0.4f);
}

TEST_F(cover_paths, theAlertChainHoldsItsCoversAndEndsAtAnOwnedOne) {
    auto alert = [&](uint32_t flags) {
        move_request r;
        r.type = move_request::alert_cover;
        r.target1 = cover(0); // where the chain starts
        r.target0 = cover(2); // where it ends
        r.target0_kind = r.target1_kind = vs_value::type_entity_other;
        r.tolerance = 0.3f;
        // Past the rest of the covers the last call's path gave back.
        npc.now += 3000;
        const bool ok = c.set_goal(r, flags);
        const held_list h = held();
        // What is held is read first and the path cleared after it, as clearing gives the covers
        // back.
        c.clear_path(true, true);
        c.goal.waypoints.clear();
        return std::make_pair(ok, h);
    };
    EXPECT_EQ(alert(0), std::make_pair(true, held_list{{0, 0}, {1, 0}, {2, 2000}}));
    // Swapped, the chain runs from 2 over 3 to 0 and holds nothing.
    EXPECT_EQ(alert(ai_animation::alert_swap), std::make_pair(true, held_list{}));
    weak_ref someone;
    someone.set_object(&other);
    // The second cover now belongs to another object, so the chain stops before it and holds just
    // the first.
    ASSERT_TRUE(covers.record(1)->lock_owner(someone));
    EXPECT_EQ(alert(0), std::make_pair(true, held_list{{0, 0}})) << "the owned second cover ends the chain";
    covers.record(1)->owner.reset();
    // The next call moves the clock on by 3000 ms before it asks, so a rest of 3500 has 500 ms
    // left at that time and the first cover is still closed.
    covers.record(0)->next_lock = npc.now + 3500;
    EXPECT_FALSE(alert(0).first) << "a resting first cover leaves no chain";
}

// The path is put together from a leg on the ground to the first cover, the link between the
// covers and a leg to the goal. When one leg cannot be built, the ones already made are thrown
// away too.
TEST_F(cover_paths, throughTwoCoversTakesAllThreeLegsOrNone) {
    move_request r;
    r.type = move_request::via_covers;
    r.target0 = cover(0);
    r.target1 = cover(1);
    r.target0_kind = r.target1_kind = vs_value::type_entity_other;
    r.position = vec4f{-2.0f, 0.0f, -4.0f, 0.0f};
    r.tolerance = 0.3f;
    ASSERT_TRUE(c.set_goal(r, 0));
    EXPECT_NEAR(c.goal.waypoints.front().pos.z, -4.0f, 0.01f);
    // Walking order: to cover A on the ground, over the region link to B, on to the goal.
    std::vector<const waypoint*> walked;
    for (size_t i = c.goal.waypoints.size(); i-- > 0;)
        walked.push_back(&c.goal.waypoints[i]);
    ASSERT_GE(walked.size(), 3u);
    EXPECT_NEAR(walked[0]->pos.x, -6.0f, 0.01f);
    EXPECT_NEAR(walked[0]->pos.z, 4.0f, 0.01f);
    EXPECT_EQ(walked[0]->movement_type, waypoint::ground);
    // The point at the first cover is reached on the ground, and the next one over the link: the
    // kind of movement belongs to the leg that leads to a point.
    EXPECT_EQ(walked[1]->movement_type, waypoint::link);
    EXPECT_EQ(walked.back()->movement_type, waypoint::ground);
    EXPECT_TRUE(walked.back()->flags & waypoint::final_point);
    c.clear_path(true, true);
    c.goal.waypoints.clear();
    r.position = vec4f{40.0f, 0.0f, 40.0f, 0.0f};
    EXPECT_FALSE(c.set_goal(r, 0)) << "a goal off the map leaves no path at all";
    EXPECT_TRUE(c.goal.waypoints.empty());
}

TEST_F(cover_paths, aCoverJumpMakesItsLinksInTurnHoldingBothCoversOfEach) {
    move_request r;
    r.type = move_request::cover_to_cover;
    r.target0 = cover(0);
    r.target1 = cover(2);
    r.target0_kind = r.target1_kind = vs_value::type_entity_other;
    r.position = vec4f{-2.0f, 0.0f, -4.0f, 0.0f};
    r.tolerance = 0.3f;
    // The walker stands on cover 0 from the start, so the chain needs no walk to get to it.
    npc.at = vec3f{-6.0f, 0.0f, 4.0f};
    ASSERT_TRUE(c.set_goal(r, 0));
    // The chain is kept as a script of links, while the path has a single point, which is marked
    // as a link and stands for all of them.
    ASSERT_EQ(c.jump_script.size(), 2u) << "0 -> 1, then 1 -> 2";
    ASSERT_EQ(c.goal.waypoints.size(), 1u);
    EXPECT_EQ(c.goal.waypoints[0].movement_type, waypoint::link);
    bool last = true, near = true;
    const cover_link_record* first = c.current_jump_link(last, near);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->from.id, 0);
    EXPECT_FALSE(last) << "two links to go";
    vec3f target;
    // The target is the end of the link being made, cover 1 at (-2, 4), and not the end of the
    // whole chain.
    ASSERT_TRUE(c.jump_target_position(target));
    EXPECT_FLOAT_EQ(target.x, -2.0f);
    EXPECT_FLOAT_EQ(target.z, 4.0f);
    // A frame into the first link: its covers are held, and it cannot be dropped.
    npc.now += 33;
    c.update(33);
    ASSERT_NE(c.from_cover_lock.cover(), nullptr);
    EXPECT_EQ(c.from_cover_lock.cover()->id, 0);
    EXPECT_EQ(c.to_cover_lock.cover()->id, 1);
    // In the middle of a link the body is between two covers, so the move cannot be dropped until
    // it is over.
    EXPECT_FALSE(c.can_interrupt());
    ASSERT_NE(c.current_motor(), nullptr);
    EXPECT_TRUE(c.current_motor()->in_jump_mode()) << "the motor plays the link";
    ASSERT_TRUE(walk(1000));
    EXPECT_FALSE(c.current_motor()->in_jump_mode()) << "and leaves its jump mode with the chain";
    EXPECT_EQ(c.jumps_started, 2u);
    // The NPC ends on the cover's own place to within a centimetre; a walk's tolerance does not
    // count here.
    EXPECT_NEAR(npc.at.x, -2.0f, 0.01f);
    EXPECT_NEAR(npc.at.z, -4.0f, 0.01f);
    EXPECT_FALSE(c.from_cover_lock.holds()) << "given back after the last link";
    EXPECT_TRUE(c.jump_script.empty());
}

// A jump saved on its way comes back with its script while the level's move links hold every link
// it names; one naming a link past them is another level's and goes whole.
TEST_F(cover_paths, aSavedJumpScriptComesBackOnlyWhileItsLinksExist) {
    move_request r;
    r.type = move_request::cover_to_cover;
    r.target0 = cover(0);
    r.target1 = cover(2);
    r.target0_kind = r.target1_kind = vs_value::type_entity_other;
    r.tolerance = 0.3f;
    npc.at = vec3f{-6.0f, 0.0f, 4.0f};
    ASSERT_TRUE(c.set_goal(r, 0));
    // The script is copied before the cases overwrite it, as one of them expects the planned one
    // back.
    const std::vector<uint16_t> planned = c.jump_script;
    ASSERT_EQ(planned.size(), 2u);
    struct script_case {
        const char* name;
        std::vector<uint16_t> saved, loaded;
    };
    const script_case cases[] = {{"planned", planned, planned},
                                 {"lastLink", {3}, {3}},
                                 {"pastTheLinks", {1, 4}, {}},
                                 {"farPast", {0xFFFF}, {}}};
    for (const script_case& k : cases) {
        // There are four links, numbered 0 to 3. A script naming 3 comes back; one naming 4 is
        // dropped whole, as the remaining {1} would be a jump from nowhere the walker stands.
        c.jump_script = k.saved;
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(0, [&](archive_stream& w) { c.save_state(w); });
        // A different script is put in place before the load, so the result has to come from the
        // bytes or from the check and not from what was there before.
        c.jump_script = {2, 2, 2};
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        ASSERT_TRUE(in && c.load_state(*in)) << k.name;
        EXPECT_EQ(c.goal.type, move_request::cover_to_cover) << k.name;
        EXPECT_EQ(c.jump_script, k.loaded) << k.name;
    }
}

// A link's motion: the added one while jumping or by the kind's chance unless forced, never without
// a main one; the graph's whole-body layer gets it with the link's blend and start frame, and the
// default pose follows the destination cover.
TEST_F(cover_paths, aLinkPlaysItsMotionOnlyWithAMainOne) {
    struct link_case {
        const char* name;
        const char* main;
        const char* add;
        bool force;
        uint8_t jump;
        float chance;
        int played; // the motion id, -1 refused
    };
    // The added motion is played while jumping, forced or not, or by the brain's chance when it is
    // not forced. With chance 1 and force set the main one is played, and without a main one the
    // link is refused even if it has an added one.
    const link_case cases[] = {
        {"main", "cover_vault", "", false, 1, 1.0f, 0},
        {"addedWhileJumping", "cover_vault", "cover_hop", true, 1, 0.0f, 1},
        {"addedByChance", "cover_vault", "cover_hop", false, 0, 1.0f, 1},
        {"forcedMain", "cover_vault", "cover_hop", true, 0, 1.0f, 0},
        {"noChance", "cover_vault", "cover_hop", false, 0, 0.0f, 0},
        {"noMainWithAnAdded", "", "cover_hop", false, 1, 1.0f, -1},
        {"unknownMotion", "cover_unknown", "", false, 0, 0.0f, -1},
    };
    // The radius of the destination is set to 2 m so that the pose's limit for a jump differs from
    // the 10 m of a plain link.
    covers.record(1)->set_radius(2.0f);
    for (const link_case& k : cases) {
        cover_link_record l;
        l.from.load_id(0);
        l.to.load_id(1);
        l.move_action = str_shared(k.main);
        l.move_action_add = str_shared(k.add);
        // A speed of 0 means that the link gives none, and the motion is then blended at 5; the
        // start frame of 7 has to arrive unchanged.
        l.trans_speed = 0;
        l.trans_frame = 7;
        l.lnk_type = 0x21;
        brain.add_prob = k.chance;
        for (vs_value& v : npc.slots)
            v.reset();
        g_debug.clear();
        const bool ok = brain.play_link_action(l, k.force, k.jump, true);
        EXPECT_EQ(ok, k.played >= 0) << k.name;
        if (!ok) {
            ASSERT_EQ(g_debug.size(), 1u) << k.name;
            // The message names the motion that was tried: the added one while jumping, if there
            // is one, and the main one otherwise, even when its name is empty.
            EXPECT_EQ(g_debug[0], std::string("#!G cannot play animation [walker][") +
                                      (k.jump && *k.add ? k.add : k.main) + "]")
                << k.name;
            EXPECT_EQ(npc.slots[1].type, 0) << "no pose for a refused link: " << k.name;
            // A refused link must leave the pose alone, so none of the slot checks below apply to
            // it.
            continue;
        }
        ASSERT_EQ(npc.slots[0].type, vs_value::type_packed) << k.name;
        EXPECT_EQ(npc.slots[0].packed_v16(), uint16_t(k.played)) << k.name;
        EXPECT_EQ(npc.slots[0].packed_v8(), 5) << "blend 5 for a link that gives none: " << k.name;
        EXPECT_EQ(npc.slots[0].packed_v16_ext(), 7) << k.name;
        ASSERT_NE(npc.slots[2].entity(), nullptr) << k.name;
        EXPECT_EQ(npc.slots[2].entity()->get<cover_record>(), covers.record(1))
            << "turned to the cover: " << k.name;
        // The pose's distance limit as the placement reads it back.
        const uint16_t options = npc.slots[3].small();
        // The upper 12 bits hold the limit, with 4095 standing for 10 m; a radius of 2 m is stored
        // as 819 and reads back as 2.0. The lower four bits are flags, and 0x8 is the one that
        // turns the pose round.
        const float limit = float(options >> 4) * 10.0f / 4095.0f;
        if (k.jump == 1) {
            EXPECT_FALSE(npc.slots[1].entity() && npc.slots[1].entity()->is_alive())
                << "a jump's pose stands at the enemy (none here): " << k.name;
            EXPECT_NEAR(limit, 2.0f, 0.01f) << "within the cover's radius: " << k.name;
            EXPECT_EQ(options & 0x8u, 0u) << k.name;
        } else {
            EXPECT_NEAR(limit, 10.0f, 0.01f) << k.name;
            EXPECT_EQ(options & 0x8u, 0x8u) << "turned round by the link's type: " << k.name;
        }
    }
}

TEST_F(cover_paths, replanningKeepsTheLinkInProgressLastAndTrimmingCutsAtAPathPoint) {
    // From cover 0 to 3 the chain has three links. The back of the script is the link being made
    // now, so the links are taken from the back as the waypoints are.
    ASSERT_EQ(c.plan_jumps(covers.record(0), covers.record(3), false), 0);
    ASSERT_EQ(c.jump_script.size(), 3u);
    const uint16_t in_progress = c.jump_script.back();
    c.replan_jumps(covers.record(0));
    ASSERT_GE(c.jump_script.size(), 2u);
    EXPECT_EQ(c.jump_script.back(), in_progress);
    // The kept link leads from 0 to 1, so the next one down in the script must leave from 1; a
    // chain planned from the old start would begin where the walker no longer is.
    EXPECT_EQ(covers.move_links()[c.jump_script[c.jump_script.size() - 2]].from.id, 1)
        << "the new chain leaves from where the kept link leads";
    // No cover with a path-finding point and no link that may be cut: the script stays whole.
    ASSERT_EQ(c.plan_jumps(covers.record(0), covers.record(3), false), 0);
    cover_record* cut = nullptr;
    c.trim_jump_script(cut);
    EXPECT_EQ(c.jump_script.size(), 3u);
    EXPECT_EQ(cut, nullptr);
    // A path point on cover 2 lets the walker go on along the ground from there. The links 0 -> 1
    // and 1 -> 2 stay, 2 -> 3 is cut, and the cover where the cut was made is handed back.
    covers.record(2)->pe_index = 7;
    c.trim_jump_script(cut);
    ASSERT_EQ(c.jump_script.size(), 2u) << "cut where the chain reaches cover 2";
    EXPECT_EQ(cut, covers.record(2));
    // The answer 0 means a chain was planned. For a cover to itself it is 3, the script is emptied
    // and the reason is told.
    EXPECT_EQ(c.plan_jumps(covers.record(0), covers.record(0), false), 3) << "no chain to itself";
    EXPECT_TRUE(c.jump_script.empty());
    EXPECT_TRUE(debug_has("~G [walker] cannot jump: (allow/forbid covers?)"));
    c.jump_script.clear();
}

// ---- saved state
// -----------------------------------------------------------------------------------------------

// The common brain's walk round the covers: the held cover serves when it is of the part's kind
// and near; the brain then holds the first cover the walk reaches. A cover of another kind sends it
// to a search of its own, which a brain without a cover strategy cannot make: it keeps its cover.
TEST_F(cover_paths, theWalkaroundPartStartsFromANearHeldCoverOfItsKindAndHoldsTheNextOne) {
    const std::vector<uint8_t> types =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
            uint32_t n = 0;
            // The three lists are written in the order they are read, and the empty ones are
            // written as well, with a count of 0.
            io_array(w, 0, "cover_inner_type", "rec_%04d", n,
                     [&](archive_stream&, uint32_t) { return true; });
            n = 1;
            io_array(w, 0, "cover_type", "rec_%04d", n, [&](archive_stream& r, uint32_t) {
                str_shared name("pillar"), model("models\\pillar");
                io(r, "id", uint32_t(0));
                io(r, "name", name);
                io(r, "type", uint32_t(0x102)); // kind 2
                io(r, "aabb_min", vec3f{0, 0, 0});
                io(r, "aabb_max", vec3f{1, 2, 1});
                io(r, "shape", uint8_t(0));
                io(r, "icon", uint8_t(0));
                io(r, "model", model);
                io(r, "g2g", false);
                return io(r, "radius", uint8_t(9));
            });
            n = 0;
            io_array(w, 0, "link_inner_type", "rec_%04d", n, [&](archive_stream&, uint32_t) { return true; });
        });
    ref_ptr<archive_stream> ar = test_support::archive_reader(types);
    ASSERT_TRUE(ar && covers.read_types(*ar));
    // All four covers are given the one type, so they are of kind 2; asking for kind 3 then finds
    // the held cover unfit.
    for (uint16_t i = 0; i < 4; ++i)
        covers.record(i)->cover_type = 0;
    // The NPC is handed to a whole brain for this test, so the fixture's controller lets go of it
    // first and takes it back at the end, where the teardown expects it.
    c.detach();
    ai_brain_unit b;
    b.attach(&npc);
    ai_script s;
    s.reset(ai_script::own_id, "test");
    // A part that waits without end keeps the script's task running, so that it is still the
    // current one when the part under test reports to it.
    s.add_part(ai_part_ids::part_wait_indefinite);
    struct row {
        uint32_t kind;
        uint8_t status;
        int held; // the held cover's id afterwards, -1 none
    } rows[] = {{2, ai_task::done, 1}, {3, ai_task::failed, 0}};
    for (const row& r : rows) {
        b.script_task.set_script(&s);
        b.tasks.update(0, false, false);
        ASSERT_EQ(b.tasks.current(), &b.script_task);
        // Each row starts by holding cover 0, whatever the row before it left: the first row ends
        // holding cover 1.
        b.release_cover(0);
        b.set_cover(covers.record(0), 0.0f, 0);
        ai_part p;
        p.part = ai_part_ids::part_get_walkaround_path;
        p.data[0].set_u32(r.kind);
        b.part_start(b.script_task, p);
        EXPECT_EQ(b.script_task.status(), r.status) << r.kind;
        const cover_record* held = b.held_cover_record();
        // When the part works, the hold moves on to the first cover of the walk, 1; when it fails,
        // cover 0 is kept, so the brain is not left without cover.
        EXPECT_EQ(held ? int(held->id) : -1, r.held) << r.kind;
        if (r.status == ai_task::failed) {
            EXPECT_STREQ(b.script_task.last_failure(), "cannot find cover_node");
        }
        if (r.status == ai_task::done) {
            EXPECT_EQ(b.movement.goal.type, uint32_t(move_request::walkaround));
        }
        b.movement.clear_path(true, true);
        b.movement.goal.waypoints.clear();
    }
    b.release_cover(0);
    b.detach();
    c.attach(&npc);
}

// A leader walking the west room north, its next point east of it; the follower walks a leg to each
// of the leader's points shifted by its offset for the leader's leg there.
struct alert_search : movement_fixture {
    mv_npc leader_npc;
    mv_brain leader;
    ref_object leader_entity;
    void SetUp() override {
        movement_fixture::SetUp();
        leader.attach(&leader_npc);
        leader_npc.at = vec3f{-8.0f, 0.0f, -5.0f};
        npc.other = &leader_entity;
        npc.other_brain = &leader;
        npc.at = vec3f{-9.0f, 0.0f, -8.0f};
        brain.follows = true;
        // The follower's brain watches the leader's lock word, so that each offset asked for also
        // checks that the lock was held.
        brain.leader_lock = &npc.other_lock;
    }
    void TearDown() override {
        leader.detach();
        movement_fixture::TearDown();
    }
    void lead(const std::vector<vec3f>& next_first) {
        leader.movement.goal.waypoints.clear();
        // As in the fixture's own path, the caller lists the points in walking order and they are
        // stored goal end first.
        for (size_t i = next_first.size(); i-- > 0;) {
            waypoint p;
            p.pos = vec4f{next_first[i].x, next_first[i].y, next_first[i].z, 0.0f};
            leader.movement.goal.waypoints.push_back(p);
        }
    }
    bool follow() {
        move_request r;
        r.type = move_request::alert_search;
        r.target0.set_object(&leader_entity);
        r.target0_kind = vs_value::type_entity_other;
        r.tolerance = 0.3f;
        return c.set_goal(r, ai_animation::no_report);
    }
    bool passes(float x, float z) const {
        // A point counts as passed within 0.35 m on each axis, a little more than the tolerance of
        // 0.3 the follower's legs are built with.
        for (const waypoint& w : c.goal.waypoints)
            if (std::fabs(w.pos.x - x) < 0.35f && std::fabs(w.pos.z - z) < 0.35f) return true;
        return false;
    }
};

TEST_F(alert_search, theFollowerWalksBesideEachOfTheLeadersPointsToItsGoalEnd) {
    lead({{-6.0f, 0.0f, -5.0f}, {-6.0f, 0.0f, 0.0f}, {-6.0f, 0.0f, 5.0f}});
    ASSERT_TRUE(follow());
    // The leader's next leg goes east from where it stands, the other two north (the goal end's
    // from the point before it).
    ASSERT_EQ(brain.directions.size(), 3u);
    // The first leg runs from the leader's place at (-8, -5) to (-6, -5), due east; the others go
    // north along x = -6. Right of east is south, which puts the follower's first point at (-8,
    // -6), and right of north is east, at (-5, 0) and (-5, 5).
    const vec4f want[3] = {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(brain.directions[i].x, want[i].x, 1e-5f) << i;
        EXPECT_NEAR(brain.directions[i].z, want[i].z, 1e-5f) << i;
    }
    EXPECT_TRUE(brain.lock_held) << "the leader's walk is read under its lock";
    // A lock left taken would stop the leader's own update, so it has to be free again after a
    // path that was built and, in the next test, after one that was not.
    EXPECT_EQ(npc.other_lock.load(), 0u) << "and the lock is given back";
    // Beside the leader itself for its next point, then beside its points.
    EXPECT_TRUE(passes(-8.0f, -6.0f));
    EXPECT_TRUE(passes(-5.0f, 0.0f));
    EXPECT_NEAR(c.goal.waypoints.front().pos.x, -5.0f, 0.35f);
    EXPECT_NEAR(c.goal.waypoints.front().pos.z, 5.0f, 0.35f);
    EXPECT_TRUE(c.goal.waypoints.front().flags & waypoint::final_point);
    EXPECT_TRUE(walk(2000)) << "the follower walks it to the end";
}

TEST_F(alert_search, aPointOffTheMapFallsBackToTheLeadersOwnAndNothingToFollowBuildsNothing) {
    // 20 m to the side is off the 20 m floor: each leg goes to the leader's point itself.
    lead({{-6.0f, 0.0f, -5.0f}, {-6.0f, 0.0f, 5.0f}});
    // Right of north by 20 m takes the point from x = -6 to x = 14, four metres past the floor's
    // edge, so the leader's own point is used and the change is told.
    brain.beside = 20.0f;
    ASSERT_TRUE(follow());
    EXPECT_TRUE(debug_has("new waypoint is not on AI map {-6; 0; 5} -> {14; 0; 5}"));
    EXPECT_NEAR(c.goal.waypoints.front().pos.x, -6.0f, 0.35f);
    EXPECT_NEAR(c.goal.waypoints.front().pos.z, 5.0f, 0.35f);
    // The first path is cleared, because the rows below expect an empty one after their failures.
    c.clear_path(true, true);

    struct row {
        const char* what;
        bool has_points, follows;
        const char* said;
    } rows[] = {{"a leader without waypoints", false, true, "alert search : leader waypoins empty"},
                {"a brain that does not follow", true, false, nullptr}};
    for (const row& r : rows) {
        g_debug.clear();
        lead(r.has_points ? std::vector<vec3f>{{-6.0f, 0.0f, 0.0f}} : std::vector<vec3f>{});
        brain.follows = r.follows;
        brain.directions.clear();
        EXPECT_FALSE(follow()) << r.what;
        EXPECT_TRUE(c.goal.waypoints.empty()) << r.what;
        // A brain that does not follow is no fault and gets no message; a leader without waypoints
        // does.
        if (r.said) {
            EXPECT_TRUE(debug_has(r.said)) << r.what;
        }
        EXPECT_EQ(npc.other_lock.load(), 0u) << r.what;
    }
}

// A request is passed over as met when there is no live sequence, when the owner is dead, or when
// it is already playing and not forced. In all other rows it is started once, and the answer is
// then whether the player took it.
TEST_F(movement_fixture, aRequestStartsOnlyWhenItIsNewOrForcedAndARefusalIsSaid) {
    struct row {
        const char* what;
        bool live, alive, accepts;
        const char* playing;
        const char* asked;
        bool force;
        bool answer;
        int starts;
        bool clip_kept;
    } rows[] = {
        {"no live sequence", false, true, true, "idle", "run", false, true, 0, true},
        {"a dead owner", true, false, true, "idle", "run", false, true, 0, true},
        {"the request playing", true, true, true, "idle", "idle", false, true, 0, true},
        {"the request playing, forced", true, true, true, "idle", "idle", true, true, 1, false},
        {"a new request", true, true, true, "idle", "run", false, true, 1, false},
        {"the walk of a single-player game", true, true, true, "idle", "move", false, true, 1, true},
        {"a refused request", true, true, false, "idle", "run", false, false, 1, false},
    };
    for (const row& r : rows) {
        npc.live = r.live, npc.alive = r.alive, npc.accepts = r.accepts;
        npc.playing = str_shared(r.playing);
        npc.starts = 0;
        // One point is put in the clipped stretch so that dropping it can be seen. A started
        // request drops it, except for the walk, which goes on along the same stretch; a refused
        // one has dropped it already.
        c.clipped.assign(1, waypoint());
        g_debug.clear();
        EXPECT_EQ(c.match_request(str_shared(r.asked), r.force), r.answer) << r.what;
        EXPECT_EQ(npc.starts, r.starts) << r.what;
        EXPECT_EQ(!c.clipped.empty(), r.clip_kept) << r.what;
        EXPECT_EQ(debug_has("![walker] cannot match request [run]"), !r.answer) << r.what;
    }
    npc.alive = true;
    c.clipped.clear();
    // A turn may be asked unless the state is a turn still playing.
    brain.set_anim_state(str_shared("idle"));
    // Another state than a turn leaves the way open. In the turn state the answer is the same as
    // whether the controller is idle, since a turn still playing must not be asked for twice.
    EXPECT_TRUE(c.is_turn_request());
    brain.set_anim_state(str_shared("turn"));
    EXPECT_EQ(c.is_turn_request(), c.is_idle_request());
}

TEST_F(movement_fixture, aWalkRoundTripsThroughItsSavedStateAndWalksOn) {
    npc.at = vec3f{-6.0f, 0.0f, 5.0f};
    ASSERT_TRUE(c.set_goal(point(6.0f, -3.0f, 0.5f), 0));
    walk(10);
    // The timers are given values by hand, since a walk that went well would have left them at 0
    // and a lost field would not show.
    c.rebuild_max = 3000;
    c.rebuild_delay = 250;
    c.reclip(0.5f);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& w) { c.save_state(w); });
    ASSERT_FALSE(bytes.empty());

    mv_brain other;
    other.movement.attach(&npc);
    // A clock far from the saver's: durations stay durations.
    npc.now += 100000;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    ASSERT_TRUE(other.movement.load_state(*r));
    ai_animation& back = other.movement;
    EXPECT_EQ(back.goal.type, c.goal.type);
    EXPECT_EQ(back.goal.waypoints.size(), c.goal.waypoints.size());
    EXPECT_EQ(back.clipped.size(), c.clipped.size());
    EXPECT_EQ(back.rebuild_max, 3000u);
    EXPECT_EQ(back.rebuild_delay, 250u);
    EXPECT_FLOAT_EQ(back.goal.tolerance, 0.5f);
    for (size_t i = 0; i < back.goal.waypoints.size(); ++i) {
        // Node and flags are compared point by point, as the walk that follows would still arrive
        // with some of the flags lost.
        EXPECT_EQ(back.goal.waypoints[i].node, c.goal.waypoints[i].node);
        EXPECT_EQ(back.goal.waypoints[i].flags, c.goal.waypoints[i].flags);
    }
    // Both controllers move the same NPC, so the first lets go before the second walks on.
    c.detach();
    for (uint32_t i = 0; i < 2000 && back.goal.type != 0; ++i) {
        npc.now += 33;
        back.update(33);
    }
    EXPECT_EQ(back.goal.type, 0);
    EXPECT_NEAR(npc.at.x, 6.0f, 0.6f);

    // Any cut of the bytes reads back as a failure that leaves the controller idle.
    for (size_t cut : {bytes.size() / 4, bytes.size() / 2, bytes.size() - 3}) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
        mv_brain third;
        // The goal is set before the load, which shows that a failed load empties the controller
        // and does not leave it with half of the old state.
        third.movement.goal.type = move_request::point;
        ref_ptr<archive_stream> pr = test_support::archive_reader(part);
        // A cut so short that no reader can be made from it has nothing to load, and is passed
        // over.
        if (!pr) continue;
        EXPECT_FALSE(third.movement.load_state(*pr)) << cut;
        EXPECT_EQ(third.movement.goal.type, 0) << cut;
        EXPECT_TRUE(third.movement.goal.waypoints.empty()) << cut;
    }
}

} // namespace

namespace {

// The path searches ask the console's limits: 1024 search nodes, 1024 corridor cells, 64 points.
TEST(movement_limits, theSearchLimitsAreTheConsoleDefaults) {
    const search_limits l = ai_animation::current_search_limits();
    EXPECT_EQ(l.s, 1024);
    EXPECT_EQ(l.c, 1024);
    EXPECT_EQ(l.d, 64);
}

} // namespace

namespace {

// Speeds that tell their type, mode and sprint apart: type + 10 x mode (+ 100 sprinting).
struct speed_npc final : ai_npc {
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return false; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return {0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return {0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 0; }
    float ai_move_speed(uint8_t type, uint8_t mode, bool sprinting) const override {
        // With this sum each speed names its source: 22 is type 2 in mode 2, and 104 is type 4
        // sprinting in mode 0.
        return float(type) + 10.0f * float(mode) + (sprinting ? 100.0f : 0.0f);
    }
};

TEST(movement_speeds, theBoundedTypeGivesTheSpeedAndTheBoundsClampIt) {
    struct speed_case {
        uint8_t type, min, max, mode;
        uint8_t effective;
        float speed; // clamp_speed of speed_for the effective type
    };
    const speed_case cases[] = {
        {2, 255, 1, 0, 1, 1.0f},   // a walk held to the slow walk
        {2, 4, 255, 0, 4, 4.0f},   // raised to the run
        {2, 255, 2, 2, 2, 22.0f},  // the walk of the danger mode
        {0, 255, 255, 0, 0, 0.0f}, // standing
        {2, 6, 255, 0, 6, 0.0f},   // in cover: every speed stops
    };
    for (const speed_case& c : cases) {
        speed_npc npc;
        ai_brain_unit b;
        b.attach(&npc);
        b.movement_type = c.type;
        b.min_movement_type = c.min;
        b.max_movement_type = c.max;
        b.anim_state = c.mode;
        EXPECT_EQ(b.effective_movement_type(), c.effective)
            << int(c.type) << " " << int(c.min) << " " << int(c.max);
        EXPECT_FLOAT_EQ(b.movement_speed(), c.speed) << int(c.type) << " " << int(c.min) << " " << int(c.max);
        b.detach();
    }
    speed_npc npc;
    ai_brain_unit b;
    b.attach(&npc);
    // Type 6 has no speed of its own and is given that of type 1. In the table above the same type
    // ends at 0, because there the clamp comes after the lookup.
    EXPECT_FLOAT_EQ(b.speed_for(6, false), 1.0f) << "other types walk slowly";
    EXPECT_FLOAT_EQ(b.speed_for(4, true), 104.0f);
    b.max_movement_type = 2;
    // The upper limit is the speed of the greatest type allowed, 2 in mode 0, so 50 comes down to
    // 2; a negative speed is raised to 0.
    EXPECT_FLOAT_EQ(b.clamp_speed(50.0f), 2.0f) << "held to the walk";
    EXPECT_FLOAT_EQ(b.clamp_speed(-1.0f), 0.0f);
    b.detach();
}

TEST(movement_speeds, turningSlowsWithSpeedFromTheModesNaturalFrequency) {
    speed_npc npc;
    ai_brain_unit b;
    b.attach(&npc);
    b.anim_state = 0;
    EXPECT_FLOAT_EQ(b.turn_speed(0.0f), 1.5707964f);
    b.anim_state = 2;
    EXPECT_FLOAT_EQ(b.turn_speed(0.0f), 4.5f);
    EXPECT_NEAR(b.turn_speed(4.0f), 1.0f / (1.0f + 1.0f / 4.5f), 1e-6f);
    EXPECT_NEAR(b.turn_speed(4.0f), 0.818f, 0.001f);
    // Without a goal there is no movement to slow the turn, and the brain gets the standing value.
    EXPECT_FLOAT_EQ(b.current_turn_speed(), 4.5f) << "no goal";
    b.detach();
}

} // namespace

namespace {

TEST(movement_requests, makeMovesTheActionInAndReleaseEmptiesTheRequest) {
    // The name is held by a handle that make takes over, so the caller must not use it afterwards;
    // the target is shared and stays valid for both.
    str_shared action("run_to");
    mv_point p;
    const weak_ref target = ref_of(p);
    move_request r =
        move_request::make(vec4f{1.0f, 2.0f, 3.0f, 0.0f}, map_position{1000, 3000, 4}, action, 0.7f, target);
    EXPECT_EQ(r.type, move_request::point);
    EXPECT_TRUE(action.empty()) << "the caller's handle is emptied";
    EXPECT_STREQ(r.action.c_str(), "run_to");
    EXPECT_TRUE(r.has_position());
    EXPECT_EQ(r.node.cell, 4);
    EXPECT_EQ(r.target0.get<mv_point>(), &p);
    // Releasing empties the name and the target, so a request kept for later use holds on to
    // nothing.
    r.release();
    EXPECT_TRUE(r.action.empty());
    EXPECT_FALSE(r.target0.is_alive());
    EXPECT_FALSE(move_request().has_position()) << "a plain request names no position";
}

TEST(movement_state, anIdleControllerReadsBackIdleWithNothingClipped) {
    mv_brain a, b;
    // Both values are set to something other than their defaults, so reading back 0xFFFFFFFF and
    // an empty script shows that an idle goal resets them.
    a.movement.time_clipped = 1234;
    a.movement.jump_script = {1, 2};
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& w) { a.movement.save_state(w); });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && b.movement.load_state(*r));
    EXPECT_EQ(b.movement.goal.type, 0);
    EXPECT_EQ(b.movement.time_clipped, 0xFFFFFFFFu);
    EXPECT_TRUE(b.movement.jump_script.empty()) << "an idle controller has nothing to jump";
}

} // namespace
