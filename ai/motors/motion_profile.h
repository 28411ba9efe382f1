// The speed and heading profiles a ground motor walks by. Every frame the planner lays out, along
// the run of ground waypoints ahead, the speed the NPC has at each point (corners slow it by their
// sharpness, stops are braked for, long straight runs may become sprints) and where its body faces
// (turns spread over the legs, slowing the NPC while it is turned away from its travel by its strafe
// and backward factors); the motor samples both at the frame time. Lengths are horizontal, so
// slopes change no speed. Nothing here keeps state between frames.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

struct waypoint;
class waypoint_path;

struct profile_point {
    enum : uint32_t { speed_fixed = 0x40, stopping_motion = 0x100 };
    float speed = 0.0f;
    float length = 0.0f;       // horizontal, to the next point
    float segment_time = 0.0f; // to the next point
    float time = 0.0f;         // when the point is reached; 0 at the first
    float heading = 0.0f;
    vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t flags = 0;
    const waypoint* wp = nullptr; // the path point it stands for; inserted points have none
};

// A vector of profile points with 16-bit counts: a frame's profile fits the inline storage, so
// planning every frame allocates nothing. Growing past it takes the larger of the need and 1.5
// times the capacity, at most 65535; an insertion that cannot get room is dropped.
class profile_vector {
  public:
    static constexpr uint16_t inline_capacity = 64;
    profile_vector() = default;
    // Without inline storage every fill allocates, as a heap vector made per call would.
    explicit profile_vector(bool use_inline)
        : capacity_(use_inline ? inline_capacity : 0), use_inline_(use_inline) {}
    profile_vector(const profile_vector&) = delete;
    profile_vector& operator=(const profile_vector&) = delete;
    ~profile_vector();

    uint16_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    profile_point& operator[](uint32_t i) { return data_[i]; }
    const profile_point& operator[](uint32_t i) const { return data_[i]; }
    profile_point& back() { return data_[size_ - 1]; }
    // False (nothing added) when no room can be had.
    bool push(const profile_point& p);
    bool insert(uint32_t at, const profile_point& p);
    void erase(uint32_t from, uint32_t count);
    // Empties the vector and gives its storage back.
    void release();
    void clear() { size_ = 0; }
    // The times from index `from` on, summed from the segment times before them.
    void retime(uint32_t from);
    float end_time() const { return size_ ? data_[size_ - 1].time : 0.0f; }

  private:
    bool reserve(uint32_t need);
    profile_point inline_[inline_capacity];
    profile_point* data_ = inline_;
    uint16_t size_ = 0, capacity_ = inline_capacity;
    bool use_inline_ = true;
};

// What the planner is given: the NPC, its speeds and turning, and the path ahead.
struct profile_inputs {
    vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
    float start_speed = 0.0f; // length of the controller's velocity
    float body_yaw = 0.0f, eye_yaw = 0.0f, move_yaw = 0.0f;
    float normal_speed = 0.0f, normal_accel = 0.0f;
    float sprint_speed = 0.0f, sprint_accel = 0.0f;
    float final_speed = 0.0f;
    float strafe_coef = 1.0f, backward_coef = 1.0f, nostrafe_speed = 1.0f;
    // rad/s at a speed; null: turn_rate_constant.
    float (*turn_rate)(const void* user, float speed) = nullptr;
    const void* turn_user = nullptr;
    float turn_rate_constant = 6.0f;
    bool pause_at_obstruction = true, pause_at_est_end = true;
    bool obstruction = false; // the request reports a live obstruction
    vec4f obstruction_position{0.0f, 0.0f, 0.0f, 0.0f};
    float stopping_distance = 0.0f;
    // The goal's arrival direction seen from the NPC.
    vec4f arrival_direction{0.0f, 0.0f, 1.0f, 0.0f};
    // The path as the controller keeps it: the last element is the next waypoint.
    const waypoint_path* path = nullptr;
    // Sprinting.
    bool sprint_wanted = false;
    bool sprint_allowed = true;
    bool target_runs = false; // the goal's first target moves faster than 0.5 m/s
    // Whether the NPC plays a stopping motion for a final braking segment (humans: none).
    bool has_stopping_motion = false;
};

class profile_planner {
  public:
    profile_planner() = default;
    explicit profile_planner(bool inline_storage) : speed(inline_storage), heading(inline_storage) {}
    profile_vector speed, heading;
    // Set by the sprint pass: the sprint starts this frame, and the points it lasts.
    bool sprint_started = false;
    int32_t sprint_points = -1;

    // Both profiles again; false when the speed profile would have one point (nothing to walk).
    bool plan(const profile_inputs& in);
    // Distance covered and speed after dt along the speed profile.
    void sample_speed(float dt, float& distance, float& speed_out) const;
    float sample_heading(float fallback, float dt, float max_step) const;
    // Drops the first dt seconds of a profile.
    static void advance(profile_vector& p, float dt, const vec4f& position);

    // The passes, in the planner's order (public for the tests, after use).
    void use(const profile_inputs& in) { in_ = &in; }
    bool build_speed_profile(float& vmax, float& amax);
    void insert_speed_point(float d, float v);
    void estimate_segment_times(float vmax, float amax);
    void build_heading_profile(float vmax, float amax);
    void limit_acceleration(uint32_t n, float a1, float a);
    void shape_segment(uint32_t& k, uint32_t& n, float a1, float a);
    void rescale_profile_times();
    void refine_heading_profile();
    void plan_sprint();
    uint32_t apply_sprint_speed(float x, float s);
    void split_for_turn(float x, uint32_t a, float vmax, float amax);
    bool split_at_time(uint32_t a, float x);

  private:
    float turn_rate(float v) const {
        return in_->turn_rate ? in_->turn_rate(in_->turn_user, v) : in_->turn_rate_constant;
    }
    float factor(float x, bool shifted) const;
    const profile_inputs* in_ = nullptr;
};

// Horizontal length of b - a.
float horizontal_length(const vec4f& a, const vec4f& b);
