// ai_motor: what turns the controller's wish to reach the next waypoint at some speed into motion:
// where the NPC stands after the step, how fast it goes, where its body and its legs point and what
// the locomotion graph sees. The controller (ai_animation) runs its current motor several times a
// frame; a motor ends a frame's steps by using up the controller's frame time. The base motor's
// move is the stand step; the turn control (a target yaw in the controller, turned toward at a rate
// every frame) is shared by every motor.
//
// Threads: one controller's motors run only in the update of their brain.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class archive_stream;
class ai_animation;
class str_shared;
class ai_npc;
class base_brain_unit;

// What a motor is asked to do in one step (filled by the controller).
struct move_step {
    vec4f target{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f direction{0.0f, 0.0f, 0.0f, 0.0f}; // unit, NPC to target; zero at the target
    float speed = 0.0f;
    vec4f facing{0.0f, 0.0f, 1.0f, 0.0f};
    float distance = 0.0f;
    float step_length = 0.0f; // speed x frame time, at most the distance
    uint8_t movement_type = 0;
    weak_ref target_entity;
    uint8_t flags = 0; // 2 stop at the target, 4 facing from the waypoint, 8 and 16 waypoint flags
    vec4f avoidance_point{0.0f, 0.0f, 0.0f, 0.0f};
    float avoidance_distance = 0.0f;
    weak_ref blocker;
    int32_t avoidance_state = 0; // -1: an obstruction is reported
    int32_t avoidance_kind = 0;
};

// What a motor measured of the current walk, for the owner's logs: it restarts with each goal.
struct motor_walk_stats {
    float distance = 0.0f, time = 0.0f, top_speed = 0.0f;
    // The planned speed at the corners passed (waypoints that are not the goal's end).
    float slowest_corner = -1.0f;
    uint32_t corners = 0, plans = 0, stand_steps = 0;
    // The heading of the last step that moved, and the speed of the last step.
    float last_leg_yaw = 0.0f, last_speed = 0.0f;
    uint32_t progress = 0; // the goal's progress at the last step
    // Sprints begun, the time spent sprinting and the top speed reached while sprinting.
    uint32_t sprints = 0;
    float sprint_time = 0.0f, sprint_top = 0.0f;
    void clear() { *this = motor_walk_stats(); }
};

// Where a step's root motion starts in the world: the NPC's position and body yaw.
struct step_pose {
    vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
};

// One step of the sequence player's step-based locomotion: the root's start and end in the step's
// own frame (yaws atan2(x, z)), and the landing a motor writes for the step to be bent toward.
struct step_record {
    enum : uint32_t { position_set = 0x1, rotation_set = 0x2, target_requested = 0x20 };
    vec4f origin{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f start_pos{0.0f, 0.0f, 0.0f, 0.0f}, end_pos{0.0f, 0.0f, 0.0f, 0.0f};
    float start_yaw = 0.0f, end_yaw = 0.0f;
    uint32_t stamp = 0;       // game ms the step was started
    uint32_t duration_ms = 0; // how long the step plays
    uint32_t flags = 0;
    vec4f target_pos{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f target_rot{0.0f, 0.0f, 0.0f, 1.0f}; // quaternion about the up axis
};

// A slice of an animation's root motion: the move and turn in the NPC's frame, the sample's flags
// (0x1 and 0x2 carry an event value), and the step being played, when it is a planned one.
struct root_motion_sample {
    vec3f translation{0.0f, 0.0f, 0.0f};
    float turn = 0.0f;
    uint32_t flags = 0;
    bool event_value = false;
    step_record* step = nullptr;
};

class ai_motor {
  public:
    ai_motor(base_brain_unit* brain, ai_animation* controller) : brain_(brain), controller_(controller) {}
    virtual ~ai_motor() = default;
    ai_motor(const ai_motor&) = delete;
    ai_motor& operator=(const ai_motor&) = delete;

    virtual ai_motor* bind(ai_npc* npc) {
        npc_ = npc;
        return this;
    }
    virtual void set_move_speed(float v) { (void)v; }
    // The length of the controller's velocity.
    virtual float move_speed() const;
    // The remaining ground path over the velocity; FLT_MAX below 0.001 m/s.
    virtual float time_left() const;
    // ---- what brains and tasks ask of the path ---------------------------------------------------
    // The horizontal length from the NPC through the waypoints up to the first link point (0 when
    // the next one is a link point or there is no path).
    float remaining_path_length() const;
    // Whether the path stays within max_turn (radians) of the reference heading measured from the
    // reference point, up to its last tail metres; a point or heading of 1.7014117e38 or more is
    // unset and taken from the first point met (the heading from the point to the next). A point
    // that goes through a cover link is never straight; an empty path neither.
    bool path_is_straight(float tail, float max_turn, vec4f point, float heading) const;
    // The unit vector from the NPC to the point the path reaches `distance` metres after its next
    // point (the next point for 0 or less, the final point past the path's end); zero without a path.
    vec4f direction_along_path(float distance) const;
    // The controller's step: a failed one (negative) ends the frame's movement at once.
    int32_t try_move_step(const move_step& r, bool transitioning);
    virtual void begin_step() {}
    virtual void deactivate() {}
    virtual void activate() {}
    virtual int32_t enter_ground_mode() { return 0; }
    virtual void leave_ground_mode() {}
    // The jump mode: entered when the controller switches to a jump waypoint, played a frame at a
    // time (each link of the jump script made toward its cover with both covers held, then the
    // next: 1 once the chain is done, 0 while a link is under way, -3 without a link to make) and
    // left once the chain is done.
    void jump_enter();
    int32_t jump_play(float dt);
    void jump_leave();
    bool in_jump_mode() const { return jump_mode_; }
    virtual float reach_tolerance(float x) const {
        (void)x;
        return 0.001f;
    }
    virtual bool is_sprinting() const { return false; }
    virtual void stop_sprint() {}
    virtual void want_sprint() {}
    // The goal or the path was set, cleared or rebuilt.
    virtual void refresh() {}
    virtual void on_path_end() {}
    virtual void on_mode_change(uint8_t from, uint8_t to) { (void)from, (void)to; }
    // Lets the controller pass the waypoints the motor's steps went by; any: some were.
    virtual int32_t advance_passed(bool& any) {
        any = false;
        return 1;
    }
    virtual void set_hold(bool on) { (void)on; }
    virtual void request_final_facing(bool now) { (void)now; }
    virtual bool face_along_path() { return false; }
    virtual bool set_face_target(const vec4f& p) {
        (void)p;
        return face_along_path();
    }
    virtual bool is_facing_target() const { return false; }
    virtual void clear_face_target() {}
    // A movement event of the NPC's animation ("idle2walk_l", "walk2idle" ...).
    virtual void on_movement_event(const str_shared& name) { (void)name; }
    // The motor walks by whole steps its animation plays (the NPC's step walk serves it).
    virtual bool plans_steps() const { return false; }
    // Where a step about to play must land; false leaves it unwarped.
    virtual bool plan_step(const step_pose& at, step_record& rec) {
        (void)at, (void)rec;
        return false;
    }
    // One step along the ground toward the request's target; 0 step done (the frame time left stays
    // in the controller), 1 the motor's plan is used up.
    virtual int32_t move(const move_step& r, bool transitioning);
    virtual void set_body_yaw(float yaw, const char* tag, bool apply);
    virtual void set_move_yaw(float yaw, const char* tag, bool relative) {
        (void)yaw, (void)tag, (void)relative;
    }
    virtual bool snaps_to_ground() const { return true; }
    virtual bool load_state(archive_stream& ar) {
        (void)ar;
        return true;
    }
    virtual void save_state(archive_stream& ar) { (void)ar; }

    // ---- turning ----------------------------------------------------------------------------------
    // Target yaw minus the quantised body yaw, wrapped.
    float yaw_error() const;
    // One frame of turning toward the controller's target yaw; rate -1: the stored rate.
    void turn_update(float dt, float rate = -1.0f);
    // rate -1 the brain's default (kept while the brain turns), -2 the stored rate, else stored.
    void set_turn(float angle, const char* tag, float dt, float rate);
    // Records the yaw toward the point as the target (quantised when offset is not 0).
    void face_point(const vec4f& point, const char* tag, float offset);
    void face_point_and_turn(const vec4f& point, const char* tag, float dt, float rate);
    void reset_turn_rate();
    void turn_and_move_yaw(float facing_yaw, float move_yaw, float dt, const char* tag);

    // ---- cover links ------------------------------------------------------------------------------------
    // The controller's link mode. 0 the frame's time was used, the brain took the link over or the
    // next hop started; 1 the link plan is done or dropped; 2 the next waypoint names no link; -3
    // the animation gave no event to move by.
    int32_t start_link(uint32_t flags);
    int32_t link_update();
    int32_t link_hop_done(bool aborted, uint32_t time_used);
    void link_end();

    // ---- placing by root motion ----------------------------------------------------------------------
    // Puts the NPC where the animation's root moved it, snapped to the ground when snap_flags ask
    // it; yaw -1 keeps the body yaw. -2 when the step ran into the request's target.
    int32_t move_ground_step(vec4f position, const weak_ref& blocker, float yaw, uint32_t snap_flags,
                             const move_step* request, float dt);
    // Pulls position onto the AI map: back to where the map lets the NPC reach (telling the NPC by
    // how much) and 0.9 of the way to the map's height when the brain follows it.
    void ground_snap(vec4f& position, uint32_t flags);

    // ---- steps --------------------------------------------------------------------------------------
    // The NPC walks at its animation's root speed (the mean with the velocity over the frame).
    int32_t stand_step(const move_step& r, bool transitioning);
    // Moves by step along the direction at speed s, spending the frame time that takes.
    int32_t apply_step(const move_step& r, float s, float step, bool transitioning);
    // Whether the NPC at position reached the target; the base motor stops short of nothing.
    bool arrival_test(const vec4f& position, const vec4f& target, float slack, bool& stop_flag) const {
        (void)position, (void)target, (void)slack;
        stop_flag = false;
        return true;
    }
    float lookahead_distance(float time) const { return move_speed() * time; }
    bool is_moving() const;
    vec4f velocity() const;

    base_brain_unit* brain() const { return brain_; }
    ai_animation* controller() const { return controller_; }
    ai_npc* npc() const { return npc_; }

    motor_walk_stats stats;

  protected:
    // A float parameter of the NPC's graph; false (nothing written) when it lacks it.
    bool set_param(const char* name, float value) const;
    bool param(const char* name, float& out) const;
    float body_yaw() const;

    base_brain_unit* brain_;
    bool jump_mode_ = false;
    ai_animation* controller_;
    ai_npc* npc_ = nullptr;
};
