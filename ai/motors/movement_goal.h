// The movement goal of an NPC's controller, its waypoints, the ground path search that makes them
// and the motors that step the NPC along them.
//
// A goal keeps its waypoints in reverse order: the last element is the next point to reach and
// element 0 is the goal's end. The ground path turns the kit's corners into waypoints; a motor moves
// its NPC one frame along the segment toward the next waypoint at the asked speed and answers
// whether it arrived.
//
// Threads: one controller's goal and motors are used only by the thread that updates its brain.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/ground/ground_graph.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class ai_npc;

// One waypoint of a path.
struct path_point {
    enum : uint16_t {
        end_of_path = 0x1,
        patrol = 0x2,
        motor_4 = 0x4,
        motor_8 = 0x8,
        has_angle = 0x10,
        fixed = 0x20,
        motor_40 = 0x40,
        patrol_wait = 0x80,
        patrol_mark = 0x100,
        alert_stretch = 0x400,
        patrol_accel = 0x800,
    };
    vec4f pos{0.0f, 0.0f, 0.0f, 0.0f};
    map_position node{0, 0, -1};
    float yaw = 0.0f;
    uint8_t movement_type = 0; // 0 walk, 2 jump
    float dist_to_target = -1.0f;
    weak_ref object; // the patrol point or other object at the point
    uint16_t link_idx = 0xFFFF;
    uint16_t flags = 0;
};

// The search limits a path search asks for before it runs: search nodes, corridor cells and path
// points.
struct search_limits {
    int32_t s = 1024, c = 1024, d = 64;
};
using search_limit_callback = search_limits (*)();

// The ground path search over the AI map.
namespace ground_path {
// Corners from start to goal as waypoints (goal end first); the last corner carries end_of_path.
// Empty when the map has no path, when the start or goal is off the map, or when the path needs
// more points than the limits' d.
bool build(const ground::graph& g, const plat::pathkit::shape* s, plat::pathkit::context* c,
           const map_position& start, const map_position& goal, const search_limits& limits,
           std::vector<path_point>& out);
// Away from a point by at least distance metres.
bool away(const ground::graph& g, const plat::pathkit::shape* s, plat::pathkit::context* c,
          const map_position& start, const map_position& from, float distance, const search_limits& limits,
          std::vector<path_point>& out);
// The map position of a world point (previous position in m on entry); false off the map.
bool query(const ground::graph& g, const plat::pathkit::shape* s, const vec3f& point, map_position& m);
} // namespace ground_path

class ai_animation;

// The goal a controller moves to.
class movement_goal {
  public:
    uint8_t type = 0;
    uint32_t flags = 0;
    vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
    bool position_set = false;
    map_position node{0, 0, -1};
    float tolerance = 0.0f, neighborhood = 0.0f;
    str_shared action;
    weak_ref target[2];
    vec4f target_offset{0.0f, 0.0f, 0.0f, 0.0f};
    // The direction the NPC faces at the end, and the entity it faces instead when live.
    vec4f final_direction{0.0f, 0.0f, 1.0f, 0.0f};
    weak_ref facing_target;
    std::vector<path_point> waypoints;
    bool changed = false;
    uint32_t start_time = 0;
    uint32_t progress = 0;

    void init(ai_animation* owner) { owner_ = owner; }
    ai_animation* owner() const { return owner_; }
    void set_type(uint8_t t, uint32_t now) {
        type = t;
        start_time = now;
    }
    void reset_progress() { progress = 0; }
    const path_point* next() const { return waypoints.empty() ? nullptr : &waypoints.back(); }
    path_point* next() { return waypoints.empty() ? nullptr : &waypoints.back(); }
    // The waypoint after the next; null when none.
    const path_point* after_next() const {
        return waypoints.size() < 2 ? nullptr : &waypoints[waypoints.size() - 2];
    }
    void pop_waypoint() {
        if (!waypoints.empty()) waypoints.pop_back();
        ++progress;
    }
    // A path in goal-end-first order becomes the waypoints.
    void set_path(std::vector<path_point>&& path) {
        waypoints = static_cast<std::vector<path_point>&&>(path);
    }
    // The clipped waypoints (next first) go in front of the path.
    void take_clipped(const std::vector<path_point>& clipped);

  private:
    ai_animation* owner_ = nullptr;
};

// What a motor is asked to do in one step (filled by the controller).
struct move_step {
    vec4f target{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f direction{0.0f, 0.0f, 0.0f, 0.0f};
    float speed = 0.0f;
    vec4f facing{0.0f, 0.0f, 1.0f, 0.0f};
    float distance = 0.0f;
    float step_length = 0.0f;
    uint8_t movement_type = 0;
    weak_ref target_entity;
    uint8_t flags = 0; // 2 stop at the target, 4 facing from the waypoint, 8 and 16 waypoint flags
    vec4f avoidance_point{0.0f, 0.0f, 0.0f, 0.0f};
    float avoidance_distance = 0.0f;
    weak_ref blocker;
    int32_t avoidance_state = 0;
    int32_t avoidance_kind = 0;
};

// Drives an NPC along its controller's waypoints.
class ai_motor {
  public:
    virtual ~ai_motor() = default;
    virtual void activate() {}
    virtual void deactivate() {}
    virtual void reset() { stop_flag_ = false; }
    virtual void prepare_step() {}
    // One step; negative when the NPC cannot move, else 1.
    virtual int32_t step(const move_step& r, float dt) = 0;
    // Whether the NPC at position reached target within slack; sets the stop flag when it should
    // stop short of it.
    virtual bool arrival_test(const vec4f& position, const vec4f& target, float slack, bool& stop_flag) = 0;
    // How far the NPC gets in the given time at its present speed.
    virtual float lookahead_distance(float time) const = 0;
    virtual void idle() {}
    virtual void stop(bool keep) { (void)keep; }
    virtual void path_ended() {}
    virtual void path_set() {}
    virtual void path_changed() {}
    virtual void resume() {}
    virtual bool is_moving() const = 0;
    // Turns the NPC toward yaw over dt seconds; rate below 0: the motor's own.
    virtual void turn_to(float yaw, float dt, float rate) = 0;
    virtual void notify(uint32_t value) { (void)value; }
    // The velocity of the last step, m/s.
    virtual vec4f velocity() const = 0;

  protected:
    bool stop_flag_ = false;
};

// The walking motor: moves the NPC straight toward the step's target by the step length and turns
// it toward the facing at its turn rate; its velocity is the step over the frame time.
class ground_motor final : public ai_motor {
  public:
    explicit ground_motor(ai_npc* npc, float turn_rate = 6.0f) : npc_(npc), turn_rate_(turn_rate) {}
    int32_t step(const move_step& r, float dt) override;
    bool arrival_test(const vec4f& position, const vec4f& target, float slack, bool& stop_flag) override;
    float lookahead_distance(float time) const override;
    void stop(bool keep) override;
    void reset() override;
    bool is_moving() const override { return moving_; }
    void resume() override { moving_ = true; }
    void turn_to(float yaw, float dt, float rate) override;
    vec4f velocity() const override { return velocity_; }

  private:
    ai_npc* npc_;
    float turn_rate_;
    bool moving_ = false;
    float speed_ = 0.0f;
    vec4f velocity_{0.0f, 0.0f, 0.0f, 0.0f};
};

// Horizontal distance while walking (movement type 0), 3-D otherwise.
float waypoint_distance(uint8_t movement_type, const vec4f& a, const vec4f& b);
float horizontal_distance(const vec4f& a, const vec4f& b);
