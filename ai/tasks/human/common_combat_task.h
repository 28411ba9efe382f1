// common_combat_task: a human NPC fights its enemy in the open. It keeps moving round the enemy at
// its near radius, goes to where the enemy was last known once it is lost, looks round when that
// finds nothing, and, while the enemy aims at it, decides now and then to crouch, kneel and fire
// or fight from a cover for a while. It fires while it waits and while it walks.
//
// Its decisions are conditions of its own in the brain's words (precond_cc_*), which its scripts
// interrupt on and its next-script choice reads. It reaches the NPC, the map and the brain's fire
// through common_combat_host; without a host, or without its configuration ("common"), it never
// takes control.
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"
#include "core/math/vec_types.h"

class archive_stream;

// The task's values ("common_combat" / "common" of the human brain's configuration).
struct common_combat_config {
    float radius_near = 0.0f, radius_far = 0.0f;
    uint32_t timeout = 0, update_interval = 0;
    float crouch_probability = 0.0f, kneel_probability = 0.0f, cover_probability = 0.0f;
    bool kneel_after_corner = false;
    uint32_t timeout_goto_target = 0, time_in_cover = 0;
    float valid_cover_weight = 0.0f;
    uint32_t kneel_interval = 0;
    // A circle to keep round the enemy was given: a brain configured without one (or with an
    // empty section) does not fight in the open.
    bool configured = false;
    // The twelve keys in their order.
    bool io(archive_stream& ar);
};

class common_combat_host {
  public:
    virtual bool cc_enemy_live() const = 0;
    // The NPC stands on the AI map.
    virtual bool cc_on_map() const = 0;
    virtual vec3f cc_position() const = 0;
    virtual vec3f cc_forward() const = 0;
    // Where the brain believes its enemy to be.
    virtual vec3f cc_enemy_position() const = 0;
    // A straight line over the AI map from the NPC toward the point: where it ends (false: off
    // the map, nothing reached).
    virtual bool cc_trace(const vec3f& to, vec3f& reached) const = 0;
    // A walk to the point (true: the goal was set).
    virtual bool cc_move_to(const vec3f& to) = 0;
    // Another member of the NPC's group stands within the radius of the point, slower than the speed.
    virtual bool cc_member_near(const vec3f& at, float radius, float speed) const {
        (void)at, (void)radius, (void)speed;
        return false;
    }
    // The brain's stored last position, when it lies on the AI map.
    virtual bool cc_last_position(vec3f& at) const {
        (void)at;
        return false;
    }
    // The brain's enemy node is valid (its place on the map is known).
    virtual bool cc_enemy_node_valid() const { return false; }
    virtual float cc_inner_radius() const { return 0.4f; }
    virtual bool cc_cover_search_failed_passed() const { return true; }
    // The NPC's group has it check the enemy's last position.
    virtual bool cc_checks_last_position() const { return false; }
    // The brain's fire decision; true when it fires.
    virtual bool cc_fire() = 0;
    virtual void cc_stop_fire() = 0;
    virtual void cc_say(uint32_t activity) { (void)activity; }
    virtual bool cc_wounded() const { return false; }
    virtual bool cc_reloading() const { return false; }
    // The brain's look mode (0 none, 1 enemy, 2 enemy head, 3 search target) under the label.
    virtual void cc_look(uint8_t mode, const char* label) { (void)mode, (void)label; }
    virtual void cc_mark_unreachable(uint32_t ms) { (void)ms; }
    virtual void cc_target_idle() {}
    // The enemy's look direction dotted with the unit vector from the enemy to the NPC; below -1
    // when the enemy has no brain to aim with.
    virtual float cc_enemy_aim(const vec3f& from_enemy) const {
        (void)from_enemy;
        return -2.0f;
    }
    // The crouch gesture ("cc_crouch_motion") plays.
    virtual bool cc_crouch() { return false; }
    // The cover task has the NPC in its cover.
    virtual bool cc_in_cover() const { return false; }
    virtual float cc_speed_sq() const { return 0.0f; }
    // The animation's "cc_kneel_yaw" (false: the model has none).
    virtual bool cc_set_kneel_yaw(float k) {
        (void)k;
        return false;
    }
    // The body's "cc_lean" moves toward the target at the rates (per update, clamped to
    // [0.001, 1]): rate_out while the lean grows, rate_in while it shrinks.
    virtual void cc_approach_lean(float target, float rate_out, float rate_in) {
        (void)target, (void)rate_out, (void)rate_in;
    }
    // The human's "lean_out_speed", "lean_walk_slow" and "lean_full_angle" (radians).
    virtual void cc_lean_values(float& out_speed, float& walk_slow, float& full_angle) const {
        out_speed = walk_slow = full_angle = 0.0f;
    }
    // The look's point while the brain looks in a mode other than 0.
    virtual bool cc_look_point(vec3f& at) const {
        (void)at;
        return false;
    }
    // The leg of the path walked now (from where the walk stands to its next point), when a
    // point is left.
    virtual bool cc_path_leg(vec3f& from, vec3f& to) const {
        (void)from, (void)to;
        return false;
    }
    // The path's points ahead, from the next one to the goal, at most max; their count.
    virtual uint32_t cc_path_points(vec3f* out, uint32_t max) const {
        (void)out, (void)max;
        return 0;
    }
    // The body, standing, takes up the action the script asked for (nothing else plays it there).
    virtual void cc_play_target_action() {}
    // The lean target went from none to some, or back (for the logs).
    virtual void cc_lean_changed(float target) { (void)target; }
    // The brain's combat actions (1 to 7): idle, one available, one started (false: refused), the
    // body's value cleared unless that action runs, and the body's value now (0 none).
    virtual bool cc_actions_idle() const { return false; }
    virtual bool cc_action_available(uint32_t index) const {
        (void)index;
        return false;
    }
    virtual bool cc_start_action(uint32_t index) {
        (void)index;
        return false;
    }
    virtual void cc_clear_action(uint32_t index) { (void)index; }
    virtual uint32_t cc_action_param() const { return 0; }
    // The weapon in the hands (2 close-ranged, 16 ranged, 0 none) and the distances the NPC
    // changes weapons at.
    virtual uint8_t cc_weapon_kind() const { return 0; }
    virtual void cc_weapon_distances(float& ranged, float& close) const { ranged = close = 0.0f; }
    // The enemy is the level's player and fired within the last ms.
    virtual bool cc_enemy_player_fired(uint32_t ms) const {
        (void)ms;
        return false;
    }
    // The body's "move_yaw", degrees.
    virtual float cc_move_yaw_deg() const { return 0.0f; }
    // The shared generator's next value, 0 .. 32767.
    // Grenades: the brain allows one now (its flag, an enemy, no reload, the player's timer for
    // this NPC passed, a grenade carried), and the least distance to throw at.
    virtual bool cc_grenade_allowed() const { return false; }
    virtual float cc_grenade_min_range() const { return 0.0f; }
    // A live cover of the level's table: its place and radius (false: none by that index).
    virtual bool cc_cover_at(uint16_t id, vec3f& at, float& radius) const {
        (void)id, (void)at, (void)radius;
        return false;
    }
    // The best cover to throw from around the NPC (0xFFFF none).
    virtual uint16_t cc_find_grenade_cover() { return 0xFFFF; }
    // The brain takes the throw from that cover as its grenade target (false: refused).
    virtual bool cc_set_grenade_target(uint16_t cover) {
        (void)cover;
        return false;
    }
    virtual uint32_t cc_shared_random() = 0;
    virtual uint32_t cc_now() const = 0;

  protected:
    ~common_combat_host() = default;
};

class common_combat_task final : public scripted_task {
  public:
    explicit common_combat_task(common_combat_host* h = nullptr) : host(h) {}
    void set_host(common_combat_host* h) { host = h; }

    bool can_activate(bool restricted, bool dead) override;
    uint8_t default_script_id() override;
    const char* name() const override { return "common_combat"; }
    void pre_update(uint32_t elapsed) override;
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    void on_deactivate(brain_task* next) override;
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;

    // A fresh configuration: the state back to its start, then the values.
    bool load_config(archive_stream& ar);
    void save_config(archive_stream& ar) { config.io(ar); }

    // The offset from the NPC lies on the side where a group member is blocked by it: shorter than
    // 3.5 m and to the right of the line from the NPC to its enemy.
    bool is_on_blocked_side(const vec3f& offset) const;
    bool is_valid_cover_weight(float w) const { return w > config.valid_cover_weight; }
    void set_cover_mode(bool on) { cover_mode = on; }

    // Where a dodge goes for the body's "move_yaw" (degrees) and its forward vector, and where a
    // somersault rolls: two metres aside, ahead or back.
    static vec3f dodge_offset(float move_yaw_deg, const vec3f& forward);
    static vec3f somersault_offset(float move_yaw_deg, const vec3f& forward);
    // While the enemy aims at the NPC: the weapon change its distance asks for, else a dodge or a
    // somersault out of the line of fire, when the brain's actions allow.
    void combat_actions(float dist, float aim);
    // The point is free to step to on the map.
    bool reachable(const vec3f& to) const;
    // An ambush round the corner ahead: walking straight at a turn toward the enemy's side while
    // the enemy looks this way, with a step ahead free; starts action 5 and raises its condition.
    bool ambush_check();
    // A grenade now: allowed by the brain, the enemy far enough, a cover to throw from and the
    // brain taking it as its target.
    bool grenade_decision();
    // The cover held to throw from while the NPC stays within its radius; otherwise a new search,
    // at most every 500 ms.
    bool grenade_cover();

    // The move round the enemy: "" when a walk was set, else the failure's reason.
    const char* move_around();
    // How long part_cc_wait waits for its datum.
    uint32_t wait_time(uint32_t datum);
    // Looking stops: head only, no look mode, no lean, no fire; a recorded direction is kept.
    void stop_looking();
    // The task's own generator, 0 .. 1.
    float own_random();
    // The model's parameters the task drives ("cc_lean", "cc_kneel_yaw", "move_yaw"; 0xFFFF
    // none): false when one is missing. Without "cc_lean" the NPC never leans.
    bool bind_model(uint16_t lean, uint16_t kneel_yaw, uint16_t move_yaw);
    // The body's lean toward its target, every brain update (ms since the last).
    void lean_step(uint32_t dt);
    // The lean while walking and looking aside: the turn from the path's next leg to the look,
    // in "lean_full_angle"s; 0 without a look, a leg, a full angle or while reloading.
    float lean_for_walk() const;
    // The walk's speed held to the slow walk's while the lean is past "lean_walk_slow".
    float limit_speed(float speed, float walk_slow_speed) const;

    common_combat_host* host = nullptr;
    common_combat_config config;
    float lean_target = 0.0f;
    uint16_t lean_param = 0xFFFF, kneel_yaw_param = 0xFFFF, move_yaw_param = 0xFFFF;
    uint32_t crouch_until = 0, seed = 1;
    vec3f moving_dir{0.0f, 0.0f, 0.0f};
    uint32_t moving_dir_state = 0; // 0 none, 1 recording, 2 kept for the next move
    uint8_t next_movement = 255;
    uint32_t kneel_attack_until = 0, in_cover_until = 0, update_until = 0, pure_cover_until = 0;
    bool cover_mode = false, ignore_cover_on_update = false;
    float kneel_yaw = 0.0f;
    uint16_t grenade_source = 0xFFFF; // cover index
    uint32_t grenade_search_after = 0;
    vec3f last_enemy_pos{0.0f, 0.0f, 0.0f};
    // The walks tried by the last move round the enemy, in order (for the logs and the tests).
    uint32_t tries = 0;
};
