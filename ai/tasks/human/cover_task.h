// cover_task: a human NPC fights from the one cover its brain holds. Once the NPC is in the cover
// (or entering it), the task cycles the cover scripts: waiting, looking out, attacking, reloading
// and throwing, each cover action leaning out in a pose whose windows reach the enemy. It hands
// back when the held cover changes, when danger comes near or when cover combat is over.
//
// The "_mem" bits it keeps: 0x20 entering the cover, 0x40 in it, 0x80 idle forced by a script.
// Covers are named by their ids in the level's cover table (0xFFFF none). Every human brain
// builds one in place; it reaches the NPC, its animation and the brain through cover_task_host.
// Without a host it never takes control.
//
// Threads: the brain's think step; the cover change takes the NPC's covers owner lock, which the
// cover queries of other threads share.
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"
#include "core/strings/str_shared.h"

class cover_task_host {
  public:
    // ---- covers --------------------------------------------------------------------------------
    // The brain's held cover while its record is live, else 0xFFFF.
    virtual uint16_t ct_held_cover() const = 0;
    virtual bool ct_cover_live(uint16_t id) const = 0;
    // The cover's position and its AI-map cell; false when it is gone.
    virtual bool ct_cover_position(uint16_t id, float* pos, int32_t& cell) const = 0;
    virtual uint16_t ct_cover_pose_mask(uint16_t id) const = 0;
    // The cover the animation stands in ("cover"), and its change; 0xFFFF none.
    virtual uint16_t ct_anim_cover() const = 0;
    virtual void ct_set_anim_cover(uint16_t id) = 0;
    // The animation finds a cover point at the cover's position; false when it finds none.
    virtual bool ct_place_anim_cover_point(uint16_t id) = 0;
    // The animation's cover parameters back to none (0, 0, 0 and three times the largest float).
    virtual void ct_reset_anim_cover_params() = 0;
    // The NPC's position.
    virtual void ct_position(float* pos) const = 0;
    // The brain's combat cover search; true when it answers success.
    virtual bool ct_combat_cover_search() = 0;
    // The NPC's covers owner lock: true when this call took it (false when the thread owned it or
    // the NPC has none); unlock follows only a lock that took it.
    virtual bool ct_lock_covers() { return false; }
    virtual void ct_unlock_covers() {}

    // ---- the enemy and the threat --------------------------------------------------------------
    virtual bool ct_enemy_live() const = 0;
    virtual bool ct_threat_valid() const = 0;
    // When the threat was last perceived (the brain's clock).
    virtual uint32_t ct_threat_level_time() const = 0;
    // The animation's "cover_to_enemy_yaw" and "cover_to_enemy_pitch", in radians.
    virtual void ct_cover_to_enemy(float& yaw, float& pitch) const = 0;
    virtual uint8_t ct_mental_state() const = 0;

    // ---- the NPC and its animation -------------------------------------------------------------
    // The animation's "cover_fire_back" becomes 1 or 0; false when the NPC has no such parameter.
    virtual bool ct_set_fire_back(bool on) = 0;
    // The animation's "cover_pose" (a float, the pose as the body took it).
    virtual float ct_anim_cover_pose() const = 0;
    // The animation may take another pose now.
    virtual bool ct_pose_change_allowed() const = 0;
    // The cover animation parameters of the pose and action: "cover_pose", crouch, inside the
    // cover and the combat pose name.
    virtual void ct_set_cover_anim(uint8_t pose, uint8_t action) = 0;
    // The brain's animation state asked for by index ("_anim_state").
    virtual void ct_request_anim_state(uint32_t index) = 0;
    virtual bool ct_wounded() const = 0;
    // The grenade test and the throw's set-up from the cover; true when a target was stored.
    virtual bool ct_grenade_setup(uint16_t cover) = 0;
    virtual bool ct_grenade_target_empty() const = 0;
    // The NPC fired within the last ms.
    virtual bool ct_fired_within(uint32_t ms) const = 0;
    // The movement goal's path still has waypoints.
    virtual bool ct_path_has_waypoints() const = 0;
    // The brain's last position becomes the point, with its AI-map node and cell.
    virtual void ct_set_last_position(const float* pos, int32_t node_x, int32_t node_y, int32_t cell) = 0;
    // The animation's animated move runs ("_animmove_mode" not 0).
    virtual bool ct_animmove_active() const = 0;
    // The brain's fire update; true when it fired.
    virtual bool ct_fire_update() = 0;
    // No fire, the default queue values.
    virtual void ct_reset_fire() = 0;
    virtual void ct_set_aim_mode(uint8_t mode, const char* reason) = 0;
    virtual void ct_say(uint32_t cue) = 0;
    // The player's grenade hold that applies to this NPC has at most ms left.
    virtual bool ct_grenade_hold_within(uint32_t ms) const = 0;
    // The heavy update moved earlier by ms (not below 0).
    virtual void ct_hurry_heavy_update(uint32_t ms) = 0;
    // The brain's handling of an entered cover.
    virtual void ct_cover_entered() = 0;

    // ---- the enemy's attention and the group actions -------------------------------------------
    // The group-action state is ready, the enemy is live and this NPC lies within 25 degrees of
    // where the enemy looks.
    virtual bool ct_enemy_watches() const = 0;
    virtual bool ct_group_action_available(uint32_t index) const = 0;
    virtual bool ct_take_group_action(uint32_t index) = 0;
    // The enemy fired within the last ms.
    virtual bool ct_enemy_fired_within(uint32_t ms) const = 0;

    virtual uint32_t ct_now() const = 0;
    // The task's own parts are told like the brain's: "starts", "completes" or "fails"; a cover
    // action also "plays" once its pose and animation state are chosen.
    virtual void ct_part_told(uint8_t part, const char* what) { (void)part, (void)what; }

  protected:
    ~cover_task_host() = default;
};

// The cover task's six configuration values ("in_cover"), in their order.
struct cover_task_params {
    uint32_t enemy_seen_timeout = 0, lookout_min = 0, lookout_max = 0, aim_while_lookout_timeout = 0,
             lookout_cooldown_min = 0, lookout_cooldown_max = 0;
};

class cover_task final : public scripted_task {
  public:
    enum : uint32_t { mem_entering = 0x20, mem_in_cover = 0x40, mem_idle_forced = 0x80 };
    static constexpr uint8_t no_pose = 6;
    static constexpr uint16_t no_cover = 0xFFFF;

    explicit cover_task(cover_task_host* h = nullptr) : host(h) {}
    void set_host(cover_task_host* h) { host = h; }

    bool can_activate(bool restricted, bool dead) override;
    void on_activate(brain_task* previous) override;
    void on_deactivate(brain_task* next) override;
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;
    void pre_update(uint32_t elapsed) override;
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    void on_path_failed(const char* reason) override { part_failed(this, reason); }
    void carry_task_conditions(const uint32_t* old, uint32_t* next) override;
    const char* name() const override { return "cover"; }
    uint8_t default_script_id() override;
    uint8_t map_script_id(uint8_t id) override;

    // ---- configuration -------------------------------------------------------------------------
    // The six keys in their order; a keyed section without them keeps the defaults (all 0). The
    // loaded bounds are kept as given: a draw over an empty range gives its lower bound. Loading
    // lets the cover go.
    bool load_parameters(archive_stream& ar);
    // Writes the six values, then puts the lookout pair in order (max at least min + 1).
    void save_parameters(archive_stream& ar);
    // A script's values: each pair ordered, equal bounds widened to a + 1.
    void set_parameters(uint32_t enemy_seen, uint32_t lookout_a, uint32_t lookout_b, uint32_t cooldown_c,
                        uint32_t cooldown_d, uint32_t aim_while_lookout);
    cover_task_params params;
    // Whether the values came from a record or a script (a keyed writer leaves defaults out).
    bool configured = false;

    // ---- the cover -----------------------------------------------------------------------------
    // Takes the brain's held cover (with the animation's hand-over); false when it holds none.
    bool adopt_held_cover();
    void release_cover();
    // True when the cover changed.
    bool set_cover(uint16_t id, bool hand_over);
    void invalidate_pose();
    bool is_throwing_grenade() const { return cur_scr_id == 182; }
    uint16_t cover_id() const { return cover; }
    // The movement events: "entering_cover", "entering_cover_completed" (while current) and the end
    // of "exiting_cover_completed".
    void on_entering_cover();
    void on_cover_entered();
    void on_cover_exited();

    // ---- poses ---------------------------------------------------------------------------------
    // Draws among the poses the cover offers for the enemy's direction (none without a cover).
    uint8_t choose_pose(bool fitting_only, bool side_only);
    // The selected pose while it still suits, else a new draw, which becomes the selected one.
    uint8_t current_pose();

    // ---- the client's replay -------------------------------------------------------------------
    // The cover action's animation state as a client record carries it: its index among the NPC
    // animation states (the first that matches); false when the state is none of them.
    bool net_state_index(uint16_t& index) const;
    // The state a host's record names and whether it reloads the weapon; false for an index past
    // the table (a peer's bits are not trusted).
    static bool net_state_of(uint32_t index, str_shared& state, bool& reloads);

    cover_task_host* host = nullptr;
    uint16_t cover = no_cover;
    uint32_t next_lookout_time = 0, ambush_time = 0;
    uint8_t selected_pose = no_pose;
    bool fire_back = false;
    str_shared cover_anim_state;
    // The wait started in place of an attack wait or a cover action's target action.
    ai_part inner_part;

  private:
    bool holds(uint32_t id) const;
    void raise(uint32_t id, bool on);
    uint32_t& mem() const;
    uint32_t draw_cooldown_end(uint32_t now) const;
    bool enemy_attention_scared();
    void tell(uint8_t part, const char* what) {
        if (host) host->ct_part_told(part, what);
    }
    bool start_own_part(const ai_part& p);
    bool update_own_part(const ai_part& p);
    void tell_outcome(uint8_t part);
    mutable uint32_t dummy_mem = 0;
};
