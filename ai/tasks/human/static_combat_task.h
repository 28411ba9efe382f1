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
    // The motor turns on toward the turn target for this update's time.
    virtual void static_keep_turning(const char* tag) { (void)tag; }
    // The NPC turns toward its enemy's remembered place, under the tag.
    virtual void static_turn_to_enemy(const char* tag) { (void)tag; }
    // The animation is in a turn that has not reached its target.
    virtual bool static_turn_unfinished() const { return false; }
    // The brain's turning bit is set, or the animation has a path plan left.
    virtual bool static_turning_or_planned() const { return false; }
    // The brain's fire update: fires at a live enemy it may hit; true when it fires.
    virtual bool static_fire_update() { return false; }
    virtual void static_stop_fire() {}
    // The look aims the upper body at the enemy, under the reason.
    virtual void static_aim_upper_body(const char* reason) { (void)reason; }
    virtual bool static_weapon_ready() const { return false; }
    // The animation state asked of the NPC; the one asked last.
    virtual bool static_request_state(const char* name) {
        (void)name;
        return false;
    }
    virtual const char* static_requested_state() const { return ""; }
    // The motion plays as a gesture over the NPC's state.
    virtual bool static_play_gesture(const std::string& motion) {
        (void)motion;
        return false;
    }
    // The anchor is the brain's: read into the task when it becomes current, written back when
    // the task moves it.
    virtual void static_read_anchor(static_anchor_point& a) const { (void)a; }
    virtual void static_write_anchor(const static_anchor_point& a) { (void)a; }
    // Where the NPC stands and faces, with its AI-map cell (-1 off the map).
    virtual void static_stand_point(float* pos, float* dir, int32_t& node) const {
        (void)pos, (void)dir;
        node = -1;
    }
    // The movement goal faces the enemy when there is one, else the direction.
    virtual void static_face_goal(const float* dir) { (void)dir; }
    virtual uint32_t static_now() const { return 0; }
    // The task's own parts are told like the brain's: "starts", "completes" or "fails".
    virtual void static_part_told(uint8_t part, const char* what) { (void)part, (void)what; }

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
    bool update_part(const ai_part& p) override;
    // Becoming current it stops the NPC, hands over the motions and, holding its position without
    // a point, takes the anchor where the NPC stands.
    void on_activate(brain_task* previous) override;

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
    bool start_own_part(const ai_part& p);
    bool update_own_part(const ai_part& p);
    void tell_outcome(uint8_t part);
    // When the running attack's or reload's wait ends.
    uint32_t wait_end = 0;
    bool reload_gesture = false;
};
