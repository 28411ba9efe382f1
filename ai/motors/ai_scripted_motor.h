// ai_scripted_motor: the ground motor every brain has. Each frame it plans a speed profile and a
// heading profile along the ground run ahead (corners slow the NPC, stops are braked for, long
// straight runs may become sprints), samples them at the frame time, turns the body by the turn
// control and settles the facing while moving (move_facing): the body toward the wanted facing,
// bent toward the facing interests, the legs along the travel so the graph can blend a strafe. A
// sprinting NPC keeps its profiles and advances them instead of planning again.
#pragma once

#include "ai/look/look_item.h"
#include "ai/motors/ai_motor.h"
#include "ai/motors/motion_profile.h"

class ai_scripted_motor final : public ai_motor {
  public:
    ai_scripted_motor(base_brain_unit* brain, ai_animation* controller) : ai_motor(brain, controller) {}
    ~ai_scripted_motor() override;

    ai_motor* bind(ai_npc* npc) override;
    void set_move_speed(float v) override;
    float move_speed() const override;
    float time_left() const override;
    void begin_step() override { stopped_ = false; }
    void deactivate() override;
    float reach_tolerance(float x) const override;
    bool is_sprinting() const override { return sprinting_; }
    void stop_sprint() override { set_sprint(false); }
    void want_sprint() override { sprint_wanted_ = true; }
    int32_t move(const move_step& r, bool transitioning) override;
    void set_move_yaw(float yaw, const char* tag, bool relative) override;

    // The body and the legs for this step: the brain first, else the body toward the facing bent
    // toward the interests and, when the graph can strafe, the legs along the travel.
    void move_facing(const move_step& r);
    // The interests blended into a unit direction u; their combined weight.
    float blend_interests(vec4f& u);
    // Fills the planner's inputs from the brain, the NPC and the controller.
    void fill_inputs(const move_step& r, profile_inputs& in) const;
    bool plan_profiles(const move_step& r);

    look_item_list interests;
    profile_planner planner;
    bool stopped() const { return stopped_; }
    int32_t sprint_countdown() const { return sprint_countdown_; }
    // How often the profiles were dropped by a stop (for the tests).
    uint32_t stops = 0;

  private:
    void set_sprint(bool on);
    void note_step(float v, const move_step& r);
    bool stopped_ = false;
    int32_t sprint_countdown_ = -1;
    bool sprint_wanted_ = false;
    bool sprinting_ = false;
};
