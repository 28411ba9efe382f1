// lead_task and follow_task: the scripted tasks that guide another character to a goal (lead) or
// keep near one (follow). A script's lead or follow block starts them with its configuration and
// itself as the block to report to. Each brain update the task sets its preconditions from where
// the NPC, the other character and the points stand; the script choice picks the next built-in
// script from them, and the task's own parts build the paths, walk, wait and fire the block's
// outputs ("wait", "succeed", "follower lost", "follower found"; "leader far", "leader OK",
// "leader near").
//
// Saved with the brain: the script state, whom the task serves, the rolled distances and the
// timers. The block is the level script's and not part of the brain's save, so a loaded lead or
// follow reports to nobody.
//
// Threads: the game thread inside the brain's think step, like every task.
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"
#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "vs/blocks/actions/npc/ai_cover_actions.h"

class vs_escort_block;

// What the escort tasks ask of their NPC and brain beyond the part executors.
class escort_host {
  public:
    virtual vec3f escort_npc_position() const = 0;
    // Where a live entity stands and which way it faces; false when it is gone.
    virtual bool escort_place(const weak_ref& o, vec3f& position, vec3f& forward) const = 0;
    virtual bool escort_alive(const weak_ref& o) const = 0;
    virtual bool escort_is_player(const weak_ref& o) const = 0;
    virtual bool escort_velocity(const weak_ref& o, vec3f& out) const = 0;
    // The NPC sees the entity or the entity sees the NPC.
    virtual bool escort_sight(const weak_ref& o) const = 0;
    virtual bool escort_has_enemy() const = 0;
    // The brain keeps the task from running (the common brain never does).
    virtual bool escort_blocked() const { return false; }
    // The controller plays a motion the NPC may not leave.
    virtual bool escort_motion_busy() const { return false; }
    // The current motor's reach tolerance for a nominal distance.
    virtual float escort_reach_tolerance(float x) const { return x; }
    // A point goal on the entity (at the fallback point when the entity is gone); false when the
    // controller refuses it.
    virtual bool escort_set_goal(const weak_ref& o, const vec3f* fallback, uint32_t flags) = 0;
    // The controller's goal position; false without a goal.
    virtual bool escort_goal_position(vec3f& out) const = 0;
    virtual bool escort_has_path() const = 0;
    // The goal moves to the entity and the path is built again; false when no route is left.
    virtual bool escort_move_goal(const weak_ref& o) = 0;
    virtual void escort_stop_movement(bool fast) = 0;
    virtual void escort_clear_path() {}
    virtual bool escort_motion_mode() const { return false; }
    virtual void escort_goal_moves() {}
    virtual bool escort_face_along_path() { return false; }
    virtual bool escort_set_face_target(const vec3f& p) {
        (void)p;
        return false;
    }
    virtual bool escort_is_facing_target() const { return true; }
    virtual void escort_face_point(const vec3f& p, const char* tag) { (void)p, (void)tag; }
    virtual void escort_set_target_yaw(float yaw, const char* tag) { (void)yaw, (void)tag; }
    // The NPC faces the point within the cosine.
    virtual bool escort_facing(const vec3f& p, float cos_limit) const {
        (void)p, (void)cos_limit;
        return true;
    }
    virtual void escort_turn_to(const vec3f& p, const char* tag) { (void)p, (void)tag; }
    // The NPC already faced the point: no turn was needed.
    virtual void escort_faced(const vec3f& p, const char* tag) { (void)p, (void)tag; }
    virtual void escort_set_movement_type(uint8_t type) { (void)type; }
    virtual void escort_force_reselect() {}
    // The NPC speaks: its voice plays a sound that is no breath.
    virtual bool escort_speaking() const { return false; }
    virtual void escort_set_final_direction(const vec3f& d) { (void)d; }
    // The brain's saved target: its position, false without one.
    virtual bool escort_saved_target(vec3f& out) const {
        (void)out;
        return false;
    }
    virtual void escort_direction_to_saved_target() {}
    // The remaining path's point (from the NPC on) nearest the entity; false on an empty path.
    virtual bool escort_path_point_near(const vec3f& p, vec3f& out) const {
        (void)p, (void)out;
        return false;
    }
    virtual void escort_log(const char* what) { (void)what; }

  protected:
    ~escort_host() = default;
};

// The wait point's stand-in when it is gone: the NPC's own place.
vec3f escort_fallback_point(const escort_host& h);

class lead_task final : public scripted_task {
  public:
    explicit lead_task(escort_host* h = nullptr) : host(h) {}
    void set_host(escort_host* h) { host = h; }

    // Starts leading for the block with its configuration; false (nothing changes) when the
    // follower or the goal point is gone. The block already served: true, nothing changes.
    bool start(const lead_params& config, vs_escort_block* by);
    // Forgets the configuration; a block other than the one served leaves a live lead as it is.
    void reset(const void* by);
    using scripted_task::reset;
    bool leading() const { return config.goal_point.link.is_alive() && config.follower.link.is_alive(); }
    // The block's inputs: each asks the brain to choose its task again.
    void set_goto_waitpoint(bool on);
    void set_resume(bool on);
    void set_ignore_combat(bool on);
    void soft_stop();

    bool can_activate(bool restricted, bool dead) override;
    void on_deactivate(brain_task* next) override;
    void pre_update(uint32_t elapsed) override;
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    void carry_task_conditions(const uint32_t* old, uint32_t* next) override;
    uint8_t default_script_id() override;
    uint8_t fail_script_id() const override;
    const char* name() const override { return "lead"; }
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;

    enum : uint32_t {
        no_def_success = 0x1,
        retrieve_follower = 0x2,
        ignore_combat = 0x4,
        run = 0x8,
        exact_rotation = 0x10
    };
    lead_params config;
    uint32_t lost_timer = 0, lost_los_timer = 0, next_lead_idle = 0;
    float goal_yaw = -1.0f;
    vec4f mark{0.0f, 0.0f, 0.0f, 0.0f};
    float mark_tolerance = -1.0f;
    vs_escort_block* block = nullptr;
    bool goto_waitpoint = false, resume_leading = false;
    uint32_t starts = 0;
    // The outputs fired, by name (newest last), for the console and the tests.
    const char* last_output = "";

  private:
    void fire(const char* output);
    bool goal_on(const weak_ref& o, bool wait_point, uint32_t flags, const char* reason);
    bool run_own_part(const ai_part& p, bool first);
    float lead_distance() const { return config.lead_distance_min; }
    float retrieve_distance() const { return config.retrieve_distance_min; }
    escort_host* host;
};

class follow_task final : public scripted_task {
  public:
    explicit follow_task(escort_host* h = nullptr) : host(h) {}
    void set_host(escort_host* h) { host = h; }

    // Starts following the leader for the block; false when the leader is gone. A start does not
    // ask which block the task served before.
    bool start(const follow_params& config, vs_escort_block* by);
    // Forgets the leader and the wait point and tells the block it is over.
    void release();
    bool following() const { return config.leader.link.is_alive(); }
    void set_goto_waitpoint(bool on);
    void set_resume(bool on);
    void set_ignore_combat(bool on);
    void set_follow_face(bool on);
    void soft_stop();

    bool can_activate(bool restricted, bool dead) override;
    void on_deactivate(brain_task* next) override;
    void pre_update(uint32_t elapsed) override;
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    void carry_task_conditions(const uint32_t* old, uint32_t* next) override;
    uint8_t default_script_id() override;
    uint8_t map_script_id(uint8_t id) override;
    uint8_t fail_script_id() const override;
    const char* name() const override { return "follow"; }
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;

    // Within reach: the leader lies within a (horizontally) and the height allowed there; with
    // sight also seen. R(d) = W(d + m(1.5)).
    bool within(float a, bool sight) const;
    bool reach(float d, bool sight) const;
    // Whether the NPC should close in on the leader.
    bool approach() const;

    enum : uint32_t { ignore_combat = 0x1, should_follow_face = 0x2 };
    follow_params config;
    vec4f mark{0.0f, 0.0f, 0.0f, 0.0f};
    float mark_tolerance = -1.0f;
    uint32_t delay_end = 0, leader_visible = 0, leader_near = 0, next_facing = 0, next_roll = 0;
    vs_escort_block* block = nullptr;
    float follow_distance = 0.0f, near_distance = 0.0f, far_distance = 0.0f;
    uint8_t movement_type = 255;
    bool cannot_reach = false, first_facing = false, goto_waitpoint = false, resume_following = false;
    uint32_t starts = 0;
    const char* last_output = "";

  private:
    void fire(const char* output);
    void mark_leader();
    bool goal_on(const weak_ref& o, bool wait_point);
    escort_host* host;
};
