// static_combat_task: the human NPC fights from a fixed spot. It takes control while the brain
// wants static combat and has an enemy (or may fight without one) and stands without a movement
// goal; it picks reload, step-aside, return, turn, idle and attack scripts, turns to the anchor's
// direction, and finds the way back to the anchor.
//
// Every human brain builds one in place; it reaches the brain's anchor, enemy and animation
// through static_combat_host. Without a host it never takes control.
#pragma once

#include <cstdint>
#include <string>

#include "ai/tasks/scripted_task.h"

struct static_anchor_point {
    bool hold_position = false, point_valid = false;
    float pos[3] = {0, 0, 0}, dir[3] = {0, 0, 0};
    int32_t node = -1;
};

// A motion's header as the model's motion set gives it.
struct static_motion_info {
    bool found = false, has_frames = false, looping = false;
    uint32_t frames = 0;
};

class static_combat_host {
  public:
    virtual bool static_enemy_live() const = 0;
    virtual bool static_enemy_alive() const = 0;
    // A live enemy whose perception data is complete.
    virtual bool static_enemy_known() const = 0;
    // The brain may fight without an enemy (bit 3 of its configuration flags).
    virtual bool static_no_enemy_allowed() const = 0;
    virtual bool static_has_movement_goal() const = 0;
    virtual bool static_turn_allowed() const = 0;
    // "auto_reload_disabled" with bit 1 of "base_npc_flags".
    virtual bool static_reload_disabled() const = 0;
    virtual bool static_anchor_object_live() const = 0;
    virtual static_motion_info static_motion(const std::string& name) const = 0;
    virtual void static_play_motions(const std::string& idle, const std::string& attack,
                                     const std::string& reload) = 0;
    // Sets a goal to the anchor object (or, without one, to the point at its node) facing its
    // direction target; false when the animation refuses it.
    virtual bool static_set_return_goal(bool to_object, const float* pos, int32_t node) = 0;
    // The animation's turn target becomes the yaw, under the tag.
    virtual void static_turn_to(float yaw, const char* tag) { (void)yaw, (void)tag; }

  protected:
    ~static_combat_host() = default;
};

class static_combat_task final : public scripted_task {
  public:
    explicit static_combat_task(static_combat_host* h = nullptr) : host(h) {}
    void set_host(static_combat_host* h) { host = h; }

    bool can_activate(bool restricted, bool dead) override;
    uint8_t default_script_id() override;
    const char* name() const override { return "static_combat"; }
    // The anchor turn, the idle wait and the return path are the task's own; the rest are the
    // script task's.
    bool start_part(const ai_part& p) override;

    // Each non-empty name replaces the stored one; then the motions go to the animation.
    void set_motions(const std::string& idle, const std::string& attack, const std::string& reload);
    void apply_motions();
    // The yaw part_face_ideal turns to: the anchor direction's, 0 when it has no horizontal part.
    float anchor_yaw() const;
    // The return-path part: "" when the goal was set, else the failure's reason.
    const char* find_return_path();

    static uint32_t reload_time_of(const static_motion_info& m);

    static_combat_host* host = nullptr;
    static_anchor_point anchor;
    std::string idle_motion, attack_motion, reload_motion, shoot_motion;
    uint32_t reload_time = 0;
};
