// ai_step_planned_motor: the motor of NPCs whose locomotion is made of whole steps (start steps,
// left and right walking steps, stop steps). It does not slide the NPC along the path: the step
// animations' root motion carries it, and before each step plays the motor tells the sequence
// player where that step must land on the path and which way the body faces at its end (plan_step),
// so the step can be bent toward them. Between steps it chooses speed and step type through the
// graph's "move_type", "step_move_speed", "move_speed", "lin_accel", "move_yaw_deg" and
// "body_yaw_deg". The step animations' movement events drive its modes: starting, walking,
// stopping, idle; hold is set by tasks and ends by itself ten seconds later once the NPC walks.
//
// Threads: like every motor, used only in its brain's update.
#pragma once

#include <cstdint>

#include "ai/motors/ai_motor.h"

class waypoint_path;

class ai_step_planned_motor final : public ai_motor {
  public:
    enum : uint32_t {
        left_step = 0x1,
        at_waypoint = 0x2,
        from_npc = 0x4,
        replan = 0x8,
        cut_short = 0x10,
        waiting = 0x20,
        final_facing = 0x40,
        face_target_set = 0x80,
        reset_flags = 0x1C,
    };
    enum step_mode : uint8_t { starting = 0, walking = 1, stopping = 2, idle = 3, hold = 4 };
    static constexpr float lookahead = 0.6425f;
    static constexpr float min_step = 0.57f, max_step = 2.0f, reset_step = 1.285f;

    ai_step_planned_motor(base_brain_unit* brain, ai_animation* controller) : ai_motor(brain, controller) {}

    ai_motor* bind(ai_npc* npc) override;
    void deactivate() override { reset(true); }
    int32_t enter_ground_mode() override { return 0; }
    void leave_ground_mode() override { reset(true); }
    float reach_tolerance(float x) const override;
    void refresh() override { reset(true); }
    void on_path_end() override { reset(true); }
    int32_t advance_passed(bool& any) override;
    void set_hold(bool on) override;
    void request_final_facing(bool now) override;
    bool face_along_path() override;
    bool set_face_target(const vec4f& p) override;
    bool is_facing_target() const override { return (flags & face_target_set) && mode != idle; }
    void clear_face_target() override;
    void on_mode_change(uint8_t from, uint8_t to) override;
    void on_movement_event(const str_shared& name) override;
    bool plans_steps() const override { return true; }
    int32_t move(const move_step& r, bool transitioning) override;
    void set_body_yaw(float yaw, const char* tag, bool apply) override {
        if (apply) ai_motor::set_body_yaw(yaw, tag, apply);
    }
    bool plan_step(const step_pose& at, step_record& rec) override;
    bool snaps_to_ground() const override { return (flags & replan) != 0; }
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;

    // The unsaved fields back to their start; unless holding, idle, and with write "move_type" 7
    // and the start time now on an empty path.
    void reset(bool write);
    // Chooses the target waypoint, the speeds and the step type for the next step; with r the
    // controller fills it toward the chosen point. 0 steered, 1 no path, 2 the step ends here.
    int32_t steer_speed(const move_step* r);
    void retarget();
    // Counted from the final point: how many waypoints up to the point of the path nearest p.
    uint32_t nearest_waypoint(const vec4f& p) const;
    float arrival_yaw() const;
    float stop_distance(float speed) const;
    static float speed_toward(float current, float wanted, float increment);
    static float turn_limit(float from, float to, float limit);
    static float yaw_blend(float from, float to, float k);
    // How many equal steps of length step cover the walk l to a cover link: rounded when the
    // link's cover has both side marks or neither; otherwise whole steps, one more when the foot
    // that would arrive is not the one the cover's side (its first mark) asks for.
    static int32_t steps_to_link(float l, float step, bool first_mark, bool second_mark, bool left_stance);
    // Less than two steps from the cover link at path index link: the step lands where the link
    // starts, or on its from-cover (at from_cover; null without one) when the path holds no point
    // before the link. True when the landing is the from-cover, whose link then gives the facing.
    static bool link_landing(const waypoint_path& path, int32_t link, const vec3f* from_cover, vec4f& land);

    vec4f pos_target{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f step_origin{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f rot_target{0.0f, 0.0f, 0.0f, 1.0f};
    int32_t wp_target = -1;
    int32_t passed = 0;
    float cur_speed = -1.0f, tgt_speed = -1.0f, cur_accel = 0.0f;
    float step_length = reset_step;
    vec4f face_target{0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t target_hash = 0, previous_hash = 0;
    int32_t slow_start = 0;
    uint32_t flags = reset_flags;
    uint8_t mode = idle;
    uint32_t hold_deadline = 0;
    uint32_t start_time = 0;
    uint32_t step_stamp = 0;
    // Steps planned (for the owner's logs and the tests).
    uint32_t planned_steps = 0;

  private:
    enum param_slot : uint8_t {
        p_move_type,
        p_step_move_speed,
        p_move_speed,
        p_lin_accel,
        p_move_yaw_deg,
        p_body_yaw_deg,
        param_slots
    };
    void write(param_slot p, float v) const;
    void set_move_type(float base) const; // base + (left step ? 0 : 1) for the paired types
    uint32_t now() const;
    bool left() const { return (flags & left_step) != 0; }
    float measured_speed() const;
    bool stance_left() const;
    float speed_of_type(uint8_t type) const;
    vec4f position() const;
    // The angle rule of walking steps: plain, or a step that turns the body.
    void walking_type(float mv, float fv, bool path_facing);
    void slow_start_step(const move_step* r);
    uint16_t params_[param_slots] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
};
