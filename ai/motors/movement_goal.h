// The movement goal of an NPC's controller, its waypoints, the ground path search that makes them
// and the motors that step the NPC along them.
//
// A goal keeps its waypoints in reverse order: the last element is the next point to reach and
// element 0 is the goal's end. Waypoints hold the covers they stand at; removing a point gives
// them back. The ground path turns the kit's corners into waypoints, adding a point wherever the
// ground rises or falls 10 cm along a leg (stairs), and finishes the path: points on one place
// merge, yaws follow the way or a cover's facing, distances to the end are measured. Cover moves
// go through a cover link as one link point (kind 2) with both covers held. Path queries ask the
// goal's obstacle filter about the agents they meet: at most 128 answers a query, the last one
// cached. The motors that walk the waypoints are in ai_motor.h.
//
// Threads: one controller's goal and motors are used only by the thread that updates its brain.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/covers/cover_lock.h"
#include "ai/ground/ground_graph.h"
#include "ai/motors/ai_motor.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/values/vs_value.h"

class archive_stream;
struct cover_record;
class cover_manager;

class ai_npc;

// One waypoint of a path. A waypoint owns its two cover locks and its object link: destroying it
// gives the covers back. A copy is a plain point at the same place (the locks stay with the
// original); a move takes the locks along.
struct waypoint {
    enum : uint16_t {
        final_point = 0x1,
        patrol = 0x2,   // stands for a patrol point (object set)
        approach = 0x4, // approach point of a goal that faces its direction target
        motor_8 = 0x8,
        yaw_fixed = 0x10,
        fixed = 0x20, // never re-planned through
        motor_40 = 0x40,
        patrol_wait = 0x80,
        patrol_mark = 0x100,
        no_groups = 0x200, // built without cover-group restrictions
        alert_stretch = 0x400,
        patrol_accel = 0x800,
    };
    enum : uint8_t { ground = 0, link = 2 };
    vec4f pos{0.0f, 0.0f, 0.0f, 0.0f};
    map_position node{0, 0, -1};
    float yaw = 0.0f;
    uint8_t movement_type = ground; // how the point is reached: 0 ground, 2 through a cover link
    float dist_to_target = -1.0f;
    weak_ref object; // the patrol point or other object at the point
    cover_lock lock, lock2;
    uint16_t link_idx = 0xFFFF;
    uint16_t flags = 0;

    waypoint() = default;
    waypoint(const waypoint& o);
    waypoint(waypoint&& o) noexcept = default;
    waypoint& operator=(const waypoint& o);
    waypoint& operator=(waypoint&& o) noexcept = default;
    ~waypoint() { release(); }
    // Gives the second lock, then the cover lock back and drops the object link.
    void release();
    // A point of the map: flags 0, pos the node's world position.
    static waypoint from_node(const map_position& n, const ground::graph& g);
};

// A path: a stack of waypoints, element 0 the final point, the last element the next one to
// reach; at most max_points.
class waypoint_path : public std::vector<waypoint> {
  public:
    static constexpr size_t max_points = 65535;
    using std::vector<waypoint>::vector;
    // The new last element; null (nothing appended) when the path is full. push takes w's
    // contents and leaves w an empty point.
    waypoint* push(waypoint&& w);
    waypoint* push_empty();
    void pop() {
        if (!empty()) pop_back();
    }
    void reverse();
    // Every element of other goes behind this path's; other ends empty.
    void append(waypoint_path& other);
};

// The search limits a path search asks for before it runs: search nodes, corridor cells and path
// points.
struct search_limits {
    int32_t s = 1024, c = 1024, d = 64;
};
using search_limit_callback = search_limits (*)();

class movement_goal;
class ai_animation;

// Whether the objects a path query meets block the NPC. One context lives in the goal and is
// refilled before every query; the kit calls test with its agents.
struct path_obstacle_filter {
    static constexpr uint32_t max_answers = 128;
    const void* self = nullptr;   // never an obstacle
    const void* target = nullptr; // never an obstacle
    const void* enemy = nullptr;  // left out of the standard test
    plat::pathkit::context* kit_context = nullptr;
    const ai_npc* npc = nullptr; // answers the standard test
    uint32_t queries = 0;
    const void* last_object = nullptr;
    uint32_t last_answer = 0;
    uint8_t mode = 0; // 0 no dynamic obstacles, 1 the context's agents block, 2 they never do
    // Answers the standard test asked (for the benchmarks and the tests).
    uint32_t standard_tests = 0;

    // True when the agent's object blocks the NPC.
    static bool test(path_obstacle_filter* f, const plat::pathkit::agent* a);
    // The pair the kit takes.
    ground::kit_callback callback();
};

// The ground path searches over the AI map; all of them work for the goal that owns the path.
namespace ground_path {
// Up to 10 map positions a line trace reports between two positions, without allocating.
struct trace_collector {
    static constexpr uint32_t inline_count = 10;
    map_position from, to;
    map_position inline_items[inline_count];
    std::vector<map_position> more; // past the inline entries
    uint32_t count = 0;
    void clear() {
        count = 0;
        more.clear();
    }
    bool push(const map_position& p);
    const map_position& operator[](uint32_t i) const {
        return i < inline_count ? inline_items[i] : more[i - inline_count];
    }
};
// The map positions a straight line from one position to another passes, where the cell changes
// or the ground rises or falls by 5 cm or more; the ends are not reported.
void line_trace(const ground::graph& g, const map_position& from, const map_position& to,
                trace_collector& out);

// A kit result: positions from start to end and, for each, the cover link leaving it (-1 none).
struct kit_result {
    std::vector<map_position> positions;
    std::vector<int32_t> connections;
};

// Clears out, then a cover-to-cover path (cover_mode) or a ground path with its finish; the final
// point gets its flag and, when the goal faces its direction target, the approach points theirs.
bool build(movement_goal& goal, waypoint_path& out, const vec4f& start, const map_position& start_node,
           const vec4f& goal_pos, const map_position& goal_node, float tolerance, bool cover_mode,
           bool on_link, search_limit_callback limits, bool ignore_groups);
// True when out holds a waypoint afterwards.
bool query(movement_goal& goal, waypoint_path& out, const vec4f& start, const map_position& start_node,
           const vec4f& goal_pos, const map_position& goal_node, float tolerance, bool finish,
           search_limit_callback limits, bool ignore_groups);
// A path from the start that ends at least distance metres from the away node.
bool away(movement_goal& goal, waypoint_path& out, const vec4f& start, const map_position& start_node,
          const map_position& away_node, float distance);
// Appends a kit result's waypoints to out (walking order), with the finish when asked.
bool convert(movement_goal& goal, waypoint_path& out, const vec4f& start, const map_position* positions,
             const int32_t* connections, uint32_t n, bool finish, bool ignore_groups);
// Merges, orients, reverses and measures a path built in walking order.
void finish(movement_goal& goal, waypoint_path& path, const vec4f& start);
// The map position of a world point (previous position in m on entry); false off the map.
bool locate(const ground::graph& g, const plat::pathkit::shape* s, const vec3f& point, map_position& m);
} // namespace ground_path

// The cover links' cost callback of a path query and the moves from cover to cover.
struct cover_link_cost {
    enum penalty_mode : uint8_t { no_penalty, subtract, add };
    const ai_npc* npc = nullptr;
    weak_ref owner;
    const uint32_t* allow = nullptr; // cover-group sets; both or neither
    const uint32_t* forbid = nullptr;
    uint32_t link_kind = 0;
    void* user = nullptr; // the brain's extra test of the link's covers
    bool (*user_filter)(void* user, const cover_record& from, const cover_record& to) = nullptr;
    uint8_t anim_state = 0, mental_state = 0;
    int32_t penalty = 0;
    uint32_t now = 0;
    // Picks the variant of test by the user filter and the penalty's sign.
    bool with_user = false;
    penalty_mode mode = no_penalty;

    void choose_variant() {
        with_user = user_filter != nullptr;
        mode = penalty == 0 ? no_penalty : (penalty < 0 ? subtract : add);
    }
    // False refuses link i; cost is the query's cost on entry and the link's on a true return.
    static bool test(cover_link_cost* c, int32_t link, uint32_t& cost);
};

namespace cover_path {
// Who asks whether a cover can be reached over cover links, and from which cover.
struct reach_context {
    const ai_npc* npc = nullptr;
    cover_manager* covers = nullptr;
    const cover_record* start = nullptr;
    uint8_t mode = 1;
};
// A cover search's test: the cover graph has a chain of links from the context's start cover to
// the candidate (a cover to itself is reached).
bool reachable_from(void* context, const cover_record& candidate);
// From the goal's first cover (target0) to its last (target1) through their link.
bool build(movement_goal& goal, waypoint_path& out, const vec4f& start, const map_position& start_node,
           const vec4f& goal_pos, const map_position& goal_node, float tolerance, bool on_link);
} // namespace cover_path

// Locks the cover into the waypoint's cover lock for the NPC; a refused lock leaves the waypoint
// without one. Always true.
bool cover_lock_attempt(cover_record* cover, waypoint& w, const ai_npc& npc, uint32_t now);

// The goal a controller moves to: what to reach, how to arrive, and the path there.
class movement_goal {
  public:
    enum : uint32_t {
        keep = 0x1,
        forget_targets = 0x2,
        quiet = 0x4,
        follow = 0x8,
        face_direction_target = 0x10,
        enemy_position = 0x20,
        alert_reverse = 0x40,
        no_stop = 0x100,
    };
    static constexpr uint32_t never = 0xFFFFFFFFu;
    static constexpr float facing_tolerance_near = 0.34906587f;
    static constexpr float facing_tolerance_free = 1.5707964f;

    uint8_t type = 0;
    bool type_set = false;
    uint32_t flags = 0;
    vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
    bool position_set = false;
    map_position node{0, 0, -1};
    float tolerance = 0.0f, stopping_dist = 0.0f, neighborhood = 0.0f;
    str_shared action;
    vs_value target[2];
    vec4f target_offset{0.0f, 0.0f, 0.0f, 0.0f};
    // The direction the NPC faces at the end (zero: none), and the entity or cover that decides it
    // instead, with its link kind (8 an entity, 9 a cover: a saved game names entities only).
    vec4f final_direction{0.0f, 0.0f, 0.0f, 0.0f};
    weak_ref facing_target;
    uint8_t facing_kind = 8;
    weak_ref speed_target;
    float goal_speed = -1.0f;
    waypoint_path waypoints;
    bool changed = false;
    uint32_t start_time = never;
    uint32_t progress = 0;
    path_obstacle_filter obstacles;

    void init(ai_animation* owner) { owner_ = owner; }
    ai_animation* owner() const { return owner_; }
    ai_npc* npc() const { return npc_; }
    // The NPC the goal moves; the goal starts empty and completed.
    void bind(ai_npc* npc);
    // Empties the goal; the neighbourhood, the node's x and y and path completed stay.
    void reset();
    void set_type(uint8_t t, uint32_t now);
    vec4f set_position(const vec4f& p);
    void set_node(const map_position& n);
    void set_direction(const vec4f& v);
    void set_direction_target(const weak_ref& e);
    vec4f direction_at(const vec4f& p) const;
    vec4f direction() const;
    float wanted_speed(const vec4f& p) const;
    float facing_tolerance() const;
    bool node_to_world(const map_position& n, vec4f& out) const;
    void clear_path() { waypoints.clear(); }
    // The next point was reached: it goes, but the final point only with allow_final.
    void advance(bool allow_final);
    bool at_final_point() const {
        return !waypoints.empty() && (waypoints.back().flags & waypoint::final_point);
    }
    void set_path_completed() { path_completed_ = true; }
    void clear_path_completed() { path_completed_ = false; }
    bool path_completed() const { return path_completed_; }
    void reset_progress() { progress = 0; }

    // The goal's targets as links: an entity or cover, null when the value holds neither.
    const weak_ref* target_link(int i) const { return target[i & 1].entity(); }
    weak_ref target_ref(int i) const {
        const weak_ref* r = target_link(i);
        return r ? *r : weak_ref();
    }
    cover_record* target_cover(int i) const;

    const waypoint* next() const { return waypoints.empty() ? nullptr : &waypoints.back(); }
    waypoint* next() { return waypoints.empty() ? nullptr : &waypoints.back(); }
    // The waypoint after the next; null when none.
    const waypoint* after_next() const {
        return waypoints.size() < 2 ? nullptr : &waypoints[waypoints.size() - 2];
    }
    // The point after the next one when a walker within reach of it may drop the next one: a
    // patrol point is walked to, never cut (a beat of two points has the point after the next
    // where the walker stands as it sets off).
    const waypoint* cut_to_after_next() const {
        const waypoint* after = after_next();
        return after && !(waypoints.back().flags & waypoint::patrol) ? after : nullptr;
    }
    void pop_waypoint() {
        waypoints.pop();
        ++progress;
    }
    // The new path replaces the old; mark_final flags its element 0 and moves the goal there.
    void set_path(waypoint_path& path, bool mark_final, bool in_stack_order);
    void set_path(waypoint_path&& path) { set_path(path, false, true); }
    // A segment walked after the path / before it.
    void append_path(waypoint_path& segment, bool in_stack_order);
    void prepend_path(waypoint_path& segment, bool in_stack_order);
    // Drops the points the NPC has already passed.
    void skip_passed();
    // The next point moves onto another cover.
    bool retarget_next_cover(cover_record* cover);
    // The clipped waypoints (next first) go in front of the path.
    void take_clipped(const std::vector<waypoint>& clipped);
    // The filter for the next query: the brain's target and enemy, mode two or one.
    ground::kit_callback obstacle_filter(bool mode_two);

    // The goal's saved state; a count of waypoints above 65535 or past the bytes left empties the
    // path and fails (the rest of the goal is kept). Ids of missing entities load as empty links.
    bool save(archive_stream& ar, uint32_t now);
    bool load(archive_stream& ar, uint32_t now);

  private:
    void io_fields(archive_stream& ar, int32_t& x, int32_t& y, int32_t& cell, uint32_t& start,
                   uint16_t& dir_target, uint16_t& speed);
    ai_animation* owner_ = nullptr;
    ai_npc* npc_ = nullptr;
    bool path_completed_ = true;
};

// One waypoint in its saved form.
bool io_waypoint(archive_stream& ar, waypoint& w);
// A counted path ("_waypoints", "_clipped_waypoints"); false, with the path empty, when the count
// is above 65535 or more than the bytes left can hold.
bool io_waypoints(archive_stream& ar, const char* name, waypoint_path& path);

// Horizontal distance while walking (movement type 0), 3-D otherwise.
float waypoint_distance(uint8_t movement_type, const vec4f& a, const vec4f& b);
float horizontal_distance(const vec4f& a, const vec4f& b);
