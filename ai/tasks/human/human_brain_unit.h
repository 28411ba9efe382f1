// human_brain_unit: the brain of a human NPC, made by the human's post-construct step. It runs the
// NPC's scripts on its scripted task (first in its list, so an installed script takes over from
// idling) and holds what the human's script commands hand it: the scripted cover with its
// callback, the fire parameters, the grenade destination, a reload request, the weapon-change
// lock and due times, the wounded state and the breathing thresholds of its class.
//
// Its own thinking is the combat-mode decision: at each check time (after the heavy update) it
// chooses between static, cover and common combat from its configuration, its enemy and its
// cover, raising precond_combat_static .. precond_combat_common for the tasks' scripts, with a
// short text saying why. A cover for cover combat is found by a search run apart from the
// brain's update (find_set_lock_cover polls it), then set and locked. With "ai_log_combat 1"
// each new decision text and each cover locked is logged.
#pragma once

#include <array>
#include <atomic>

#include "ai/brain/brain_escort_link.h"
#include "ai/brain/brain_patrol_link.h"
#include "ai/brain/ai_brain_unit.h"
#include "ai/tasks/human/combat_cover_evaluator.h"
#include "ai/tasks/human/human_class_params.h"
#include "ai/tasks/human/human_combat_tasks.h"
#include "ai/tasks/escort_tasks.h"
#include "ai/tasks/patrol_path_task.h"

#include <memory>

#include "ai/covers/cover_strategy.h"

extern uint8_t g_log_combat;
class ai_group;
class human_group;
struct group_member_entry;
class cover_manager;

// The human brain's configuration, read after the common brain's values.
struct human_combat_config {
    enum : uint8_t { flag_a = 1, flag_suppress_fire = 2, flag_static_allowed = 4, flag_static_option = 8 };
    enum : uint8_t { cc_cover_enabled = 1, cc_wounded_mode = 2 };
    uint8_t flags = 0;
    float suppress_fire_min_dist = 0.0f;
    uint32_t suppress_fire_timeout = 0; // ms; seconds in the record
    float close_distance = 0.0f;
    uint32_t close_min_queue_size = 0, close_max_queue_size = 0, close_min_queue_interval = 0,
             close_max_queue_interval = 0, min_queue_size = 0, max_queue_size = 0, min_queue_interval = 0,
             max_queue_interval = 0, behaviour_type = 0;
    // "static_combat"
    bool hold_position = false;
    uint16_t anchor = 0xFFFF; // entity id
    float radius = 0.0f, enemy_dist = 0.0f;
    bool point_valid = false;
    vec3f point_pos{0.0f, 0.0f, 0.0f}, point_dir{0.0f, 0.0f, 0.0f};
    // "common_combat"
    uint8_t cc_flags = 0;
    float cover_min_dist = 0.0f, common_max_dist = 0.0f, min_cover_weight = 0.0f, wounded_max_dist = 0.0f;
    uint32_t timeout_min = 1, timeout_max = 2, timeout_min_see = 1, timeout_max_see = 2;
    float weight_delta = 0.0f;
    float fire_enemy_min = 0.001f, fire_enemy_max = 0.002f;
    uint8_t combat_type = 0;
    // "alert"
    bool search_enabled = false;

    // Reads or writes the keys in record order; a reader holds the bounds to what the brain can
    // use (a timeout range at least 1 ms wide from 1 ms, fire bounds from 0.001).
    // The open fight's own values go to and come from its task, when given.
    // The search task's timeouts follow "search_enabled" in the "alert" section.
    // The cover task's six values come from the "in_cover" section, when given.
    bool io(archive_stream& ar, common_combat_task* common = nullptr, search_task* search = nullptr,
            cover_task* cover = nullptr);
};

// What the combat-mode decision looks at, gathered by the brain at its check time.
struct combat_mode_inputs {
    bool ready = true; // a group, a loaded navigation graph, alive, the combat tasks there
    bool static_allowed = false;
    bool wounded_mode = false;
    uint8_t wounded = 0;
    bool enemy_close = false; // within "wounded_max_dist"
    bool see_enemy = false, hear_threat = false, danger_nearby = false;
    bool cover_enabled = false;
    bool ambush_block_passed = true;
    bool cc_cover_due_pending = false, cc_cover_mode_over = true, cc_cover_mode = false;
    bool cover_find_failed_pending = false;
    uint8_t mental_state = 0;
    bool forced_cover = false, forced_cover_alive = false;
    bool locked_enemy = false, act_without_enemy = false;
    bool cover_before = false, static_before = false;
    bool cover_script_uninterruptible = false;
    bool invalid_cover = false; // "min_cover_weight" above the brain's score, the cover not forced
    float d2 = 0.0f, cover_min_dist = 0.0f, common_max_dist = 0.0f;
    uint8_t threat_alert_level = 0;
};
struct combat_mode_result {
    uint32_t bits = 0; // of precond_combat_static (bit 0) .. precond_combat_common (bit 4)
    const char* text = "nothing";
    uint32_t interval = 0;
    bool newly_static = false;
};
enum : uint32_t {
    combat_bit_static = 1u << 0,
    combat_bit_static_obligatory = 1u << 1,
    combat_bit_cover = 1u << 2,
    combat_bit_cover_restricted = 1u << 3,
    combat_bit_common = 1u << 4,
};
combat_mode_result decide_combat_mode(const combat_mode_inputs& in);

// What the static-combat position check looks at while static combat runs: the held place (the
// anchor's, else the configured point's), the NPC and its enemy.
struct static_position_inputs {
    bool hold_position = false, has_anchor = false, point_valid = false;
    float d2 = 0.0f; // squared horizontal distance from the held place
    float radius = 0.0f, enemy_dist = 0.0f;
    bool has_enemy = false, enemy_holds = false; // the enemy takes part in its group's fighting
    float enemy_d = 0.0f;
    vec3f point_dir{0.0f, 0.0f, 0.0f};
    float body_yaw = 0.0f;
};
struct static_position_result {
    bool need_return = false, need_turn = false, consume_point = false;
};
// Outside the radius the NPC must return unless an enemy near enough holds it there; inside, free
// of such an enemy, it must turn when the point's direction lies more than 15 degrees off its body.
// A valid point is used up once there is no enemy and nothing to return for.
static_position_result check_static_position(const static_position_inputs& in);

class human_brain_unit : public ai_brain_unit {
  public:
    bool overpower_test() const override { return true; }

    // The base brain's script task comes first in its list: a script a command installs is run
    // before idling.
    human_brain_unit() : ai_brain_unit(brain_kind::human) {
        // The list by priority: scripts, flinches, a script's motion and being overpowered come first, the
        // combat tasks before the idle one.
        tasks.clear();
        for (brain_task* t :
             {static_cast<brain_task*>(&script_task), static_cast<brain_task*>(&flinch),
              static_cast<brain_task*>(&action_motion), static_cast<brain_task*>(&overpower),
              static_cast<brain_task*>(&scary), static_cast<brain_task*>(&melee_task),
              static_cast<brain_task*>(&path_task), static_cast<brain_task*>(&lead),
              static_cast<brain_task*>(&follow), static_cast<brain_task*>(&approach),
              static_cast<brain_task*>(&search), static_cast<brain_task*>(&static_combat),
              static_cast<brain_task*>(&cover_task_), static_cast<brain_task*>(&common_combat),
              static_cast<brain_task*>(&cover_combat), static_cast<brain_task*>(&plain_script),
              static_cast<brain_task*>(&do_nothing)})
            tasks.add(t);
        static_combat.set_host(&static_side);
        cover_combat.set_host(&cover_combat_side);
        cover_task_.set_host(&cover_task_side);
        common_combat.set_host(&common_side);
        scary.set_host(&scary_side);
        overpower.set_host(&overpower_side);
        approach.set_host(&approach_side);
        search.set_host(&search_side);
    }

    // ---- the combat tasks, in the order they are built and saved ------------------------------------
    static_combat_task static_combat;
    cover_combat_task cover_combat;
    cover_task cover_task_;
    approach_task approach;
    search_task search;
    common_combat_task common_combat;
    scary_task scary;
    // Runs whatever script it is handed, and only then wants control.
    ai_task plain_script;
    overpower_task overpower;
    // The fixed-spot and cover fights reach the NPC and this brain through these
    // (human_combat_links.cpp).
    struct static_link final : static_combat_host {
        explicit static_link(human_brain_unit& b) : brain(b) {}
        human_brain_unit& brain;
        bool static_enemy_live() const override;
        bool static_enemy_alive() const override;
        bool static_enemy_known() const override;
        bool static_no_enemy_allowed() const override;
        bool static_has_movement_goal() const override;
        bool static_turn_allowed() const override;
        bool static_reload_disabled() const override;
        bool static_anchor_object_live() const override;
        static_motion_info static_motion(const std::string& name) const override;
        void static_play_motions(const std::string& idle, const std::string& attack,
                                 const std::string& reload) override;
        bool static_set_return_goal(bool to_object, const float* pos, int32_t node) override;
        void static_turn_to(float yaw, const char* tag) override;
        void static_keep_turning(const char* tag) override;
        void static_turn_to_enemy(const char* tag) override;
        bool static_turn_unfinished() const override;
        bool static_turning_or_planned() const override;
        bool static_fire_update() override;
        void static_stop_fire() override;
        void static_aim_upper_body(const char* reason) override;
        bool static_weapon_ready() const override;
        bool static_request_state(const char* name) override;
        const char* static_requested_state() const override;
        bool static_play_gesture(const std::string& motion) override;
        void static_read_anchor(static_anchor_point& a) const override;
        void static_write_anchor(const static_anchor_point& a) override;
        void static_stand_point(float* pos, float* dir, int32_t& node) const override;
        void static_face_goal(const float* dir) override;
        uint32_t static_now() const override;
        void static_part_told(uint8_t part, const char* what) override;
        const char* turn_tag = "";
        str_shared refused_state;
    };
    struct cover_combat_link final : cover_combat_host {
        explicit cover_combat_link(human_brain_unit& b) : brain(b) {}
        human_brain_unit& brain;
        bool cc_cover_task_wants_control(bool restricted, bool dead) override;
        bool cc_enemy_live() const override;
        bool cc_threat_valid() const override;
        uint32_t cc_threat_level_time() const override;
        uint32_t cc_threat_first_time() const override;
        uint8_t cc_threat_obj_alive() const override;
        bool cc_forced_cover_live() const override;
        bool cc_hold_before_run() const override;
        void cc_hold_motors(bool on) override;
        uint8_t cc_mental_state() const override { return brain.mental_state; }
        void cc_go_to_combat() override;
        void cc_leave_combat() override;
        void cc_touch_approach_timer() override { brain.approach.restart_timer(); }
        uint16_t cc_held_cover() const override;
        uint16_t cc_goal_cover() const override;
        bool cc_path_planned() const override { return !brain.movement.link_plan.empty(); }
        // The squad and this NPC's entry index in it; null outside a squad of humans.
        human_group* squad_entry(uint32_t& index) const;
    };
    // The fight from one cover reaches the NPC, its animation, the level's covers and this brain
    // through this.
    struct cover_task_link final : cover_task_host {
        explicit cover_task_link(human_brain_unit& b) : brain(b) {}
        human_brain_unit& brain;
        uint16_t ct_held_cover() const override;
        bool ct_cover_live(uint16_t id) const override;
        bool ct_cover_position(uint16_t id, float* pos, int32_t& cell) const override;
        uint16_t ct_cover_pose_mask(uint16_t id) const override;
        uint16_t ct_anim_cover() const override { return brain.anim_cover; }
        void ct_set_anim_cover(uint16_t id) override { brain.anim_cover = id; }
        bool ct_place_anim_cover_point(uint16_t id) override;
        void ct_reset_anim_cover_params() override;
        void ct_position(float* pos) const override;
        bool ct_combat_cover_search() override;
        bool ct_lock_covers() override;
        void ct_unlock_covers() override;
        bool ct_enemy_live() const override { return brain.enemy.is_alive(); }
        bool ct_threat_valid() const override { return brain.threat_valid; }
        uint32_t ct_threat_level_time() const override;
        void ct_cover_to_enemy(float& yaw, float& pitch) const override;
        uint8_t ct_mental_state() const override { return brain.mental_state; }
        bool ct_set_fire_back(bool on) override;
        float ct_anim_cover_pose() const override;
        bool ct_pose_change_allowed() const override;
        void ct_set_cover_anim(uint8_t pose, uint8_t action) override;
        void ct_request_anim_state(uint32_t index) override { brain.set_anim_state_value(uint8_t(index)); }
        bool ct_wounded() const override { return brain.wounded_mode(); }
        bool ct_grenade_setup(uint16_t cover) override;
        bool ct_grenade_target_empty() const override;
        bool ct_fired_within(uint32_t ms) const override;
        bool ct_path_has_waypoints() const override { return !brain.movement.goal.waypoints.empty(); }
        void ct_set_last_position(const float* pos, int32_t node_x, int32_t node_y, int32_t cell) override;
        bool ct_animmove_active() const override;
        bool ct_fire_update() override;
        void ct_reset_fire() override;
        void ct_set_aim_mode(uint8_t mode, const char* reason) override { brain.set_look_mode(mode, reason); }
        void ct_say(uint32_t cue) override;
        bool ct_grenade_hold_within(uint32_t ms) const override;
        void ct_hurry_heavy_update(uint32_t ms) override;
        void ct_cover_entered() override { brain.cover_entered(); }
        bool ct_enemy_watches() const override;
        bool ct_group_action_available(uint32_t index) const override {
            return brain.actions_idle() && brain.action_available(index);
        }
        bool ct_take_group_action(uint32_t index) override { return brain.can_start_action(index); }
        bool ct_enemy_fired_within(uint32_t ms) const override;
        uint32_t ct_now() const override;
        void ct_part_told(uint8_t part, const char* what) override;
    };
    // The cover the animation stands in, as the cover task handed it over (0xFFFF none).
    uint16_t anim_cover = 0xFFFF;
    // The open fight reaches the NPC, its map and this brain's fire through this.
    struct common_link final : common_combat_host {
        explicit common_link(human_brain_unit& b) : brain(b) {}
        human_brain_unit& brain;
        bool cc_enemy_live() const override;
        bool cc_on_map() const override;
        vec3f cc_position() const override;
        vec3f cc_forward() const override;
        vec3f cc_enemy_position() const override;
        bool cc_trace(const vec3f& to, vec3f& reached) const override;
        bool cc_move_to(const vec3f& to) override;
        bool cc_last_position(vec3f& at) const override;
        bool cc_enemy_node_valid() const override;
        bool cc_cover_search_failed_passed() const override;
        bool cc_fire() override;
        void cc_stop_fire() override;
        bool cc_wounded() const override;
        bool cc_reloading() const override;
        void cc_look(uint8_t mode, const char* label) override;
        void cc_mark_unreachable(uint32_t ms) override;
        void cc_target_idle() override;
        float cc_enemy_aim(const vec3f& from_enemy) const override;
        float cc_speed_sq() const override;
        void cc_approach_lean(float target, float rate_out, float rate_in) override;
        void cc_lean_values(float& out_speed, float& walk_slow, float& full_angle) const override;
        bool cc_look_point(vec3f& at) const override;
        bool cc_path_leg(vec3f& from, vec3f& to) const override;
        void cc_lean_changed(float target) override;
        bool cc_set_kneel_yaw(float k) override;
        void cc_play_target_action() override;
        bool cc_actions_idle() const override { return brain.actions_idle(); }
        bool cc_action_available(uint32_t index) const override { return brain.action_available(index); }
        bool cc_start_action(uint32_t index) override { return brain.can_start_action(index); }
        void cc_clear_action(uint32_t index) override { brain.clear_action(index); }
        uint32_t cc_action_param() const override { return brain.action_param(); }
        uint8_t cc_weapon_kind() const override;
        void cc_weapon_distances(float& ranged, float& close) const override;
        bool cc_enemy_player_fired(uint32_t ms) const override;
        float cc_move_yaw_deg() const override;
        bool cc_grenade_allowed() const override { return brain.grenade_allowed(); }
        float cc_grenade_min_range() const override {
            return brain.human_params ? brain.human_params->cc_grenade_min_range : 0.0f;
        }
        bool cc_cover_at(uint16_t id, vec3f& at, float& radius) const override;
        uint16_t cc_find_grenade_cover() override;
        bool cc_set_grenade_target(uint16_t cover) override;
        uint32_t cc_path_points(vec3f* out, uint32_t max) const override;
        void cc_say(uint32_t activity) override;
        uint32_t cc_shared_random() override;
        uint32_t cc_now() const override;
    };
    // The scare reaction reaches the NPC's memory, body and class values through this.
    struct scary_link final : scary_host {
        explicit scary_link(human_brain_unit& b) : brain(b) {}
        human_brain_unit& brain;
        bool scary_enabled() const override;
        uint16_t scary_yaw_index() const override;
        bool scary_alive() const override;
        uint8_t scary_mental_state() const override { return brain.mental_state; }
        uint32_t scary_since_hit() const override;
        bool scary_sighting_now(scary_sighting& out) const override;
        vec3f scary_position() const override;
        float scary_heading() const override;
        void scary_set_yaw_degrees(float deg) override;
        void scary_say(uint32_t activity) override;
        void scary_spotted_gesture() override;
        void scary_set_wait(bool on) override { brain.set_wait(on); }
        bool scary_waiting() const override { return brain.waiting(); }
        bool scary_play_action(const str_shared& name, bool from_host) override;
        bool scary_motion_idle() const override { return brain.movement.is_idle_request(); }
        void scary_set_part_timer(uint32_t at) override { brain.part_timer = at; }
        uint32_t scary_part_timer() const override { return brain.part_timer; }
        void scary_face_mode(uint8_t mode, const char* label) override { brain.set_look_mode(mode, label); }
        float scary_random() override;
        scary_params scary_class_params() const override;
        uint32_t scary_now() const override;
        void scary_told(const char* what) override;
    };
    struct overpower_link final : overpower_host {
        explicit overpower_link(human_brain_unit& b) : brain(b) {}
        human_brain_unit& brain;
        bool op_no_path() const override { return brain.movement.goal.waypoints.empty(); }
        bool op_alive() const override;
        bool op_wounded() const override { return brain.wounded != 0; }
        void op_say(uint32_t activity) override { brain.scary_side.scary_say(activity); }
        bool op_take_wounded_request() override {
            const bool pending = brain.flinch.next_wounded;
            brain.flinch.next_wounded = false;
            return pending;
        }
        void op_set_wounded() override { brain.set_wounded(true); }
    };
    overpower_link overpower_side{*this};
    struct approach_link final : approach_host {
        explicit approach_link(human_brain_unit& b) : brain(b) {}
        human_brain_unit& brain;
        bool ap_may_investigate() const override;
        bool ap_threat(vec3f& at) const override;
        vec3f ap_position() const override;
        bool ap_alone() const override;
        // The search's answers: whether the group's search has a leader, this NPC's role in it and
        // whether its search task would take over.
        bool ap_search_led() const override;
        uint8_t ap_search_role() const override;
        bool ap_search_wants() override;
        float ap_path_length() const override;
        bool ap_path_straight() const override;
        void ap_set_movement_type(uint8_t type) override;
        void ap_arrived() override;
        uint32_t ap_now() const override;
        uint8_t logged_pace = 255;
    };
    approach_link approach_side{*this};
    // The search reaches the NPC's group, its leader, the covers and this brain's motion through
    // this (human_search_link.cpp).
    struct search_link final : search_host {
        explicit search_link(human_brain_unit& b) : brain(b) {}
        human_brain_unit& brain;
        bool sr_may_investigate() const override { return brain.approach_side.ap_may_investigate(); }
        bool sr_recently_armed() const override { return brain.approach.recently_armed(); }
        void sr_rewind_alert_timer() override { brain.approach.rewind_timer(); }
        bool sr_is_approach(const brain_task* t) const override { return t == &brain.approach; }
        uint8_t sr_role() const override;
        bool sr_position(vec3f& out) const override;
        bool sr_has_leader() const override { return leader() != nullptr; }
        bool sr_leader_on_map() override;
        bool sr_leader_position(vec3f& out) const override;
        bool sr_leader_moving() const override;
        bool sr_leader_ahead(float& cos_ahead, float& leader_speed) const override;
        bool sr_cover_live(uint16_t cover) const override;
        bool sr_cover_usable(uint16_t cover) const override;
        bool sr_set_search_path(uint16_t begin, uint16_t end, uint32_t flags) override;
        bool sr_set_walkaround(uint16_t cover, float radius, uint32_t points) override;
        bool sr_follow_leader(uint32_t flags) override;
        void sr_target_leader() override;
        void sr_clear_path() override;
        float sr_walk_slow_speed() const override { return brain.speed_for(1, false); }
        float sr_walk_speed() const override { return brain.speed_for(2, false); }
        void sr_begin_movement(uint8_t type) override { brain.set_movement_type(type); }
        bool sr_group_threat(vec3f& out) const override;
        void sr_turn_to(const vec3f& at, const char* label) override;
        bool sr_turned_to(const vec3f& at, const char* label) override;
        bool sr_path_target_turn(float& angle) const override;
        void sr_start_turn(float angle) override;
        bool sr_turning() const override;
        void sr_end_turn() override { brain.end_turn(); }
        void sr_schedule_heavy_update(uint32_t ms) override { brain.schedule_heavy_update(ms); }
        void sr_set_part_timer(uint32_t at) override { brain.part_timer = at; }
        uint32_t sr_part_timer() const override { return brain.part_timer; }
        bool sr_scary_allows_search() const override { return brain.scary.reason_allows_search(); }
        void sr_search_begin() override;
        void sr_search_end() override;
        uint8_t sr_mental_state() const override { return brain.mental_state; }
        bool sr_threat_known() const override { return brain.threat_valid; }
        float sr_follower_delta_angle() const override;
        uint32_t sr_follower_timeout() const override;
        float sr_random() override;
        uint32_t sr_now() const override;
        void sr_look_mode(uint8_t mode, uint8_t facing_mode, const char* label) override;
        bool sr_path_end_flagged() const override;
        bool sr_target_position(vec3f& out) const override;
        void sr_apply_facing(move_step& r, float dt, const char* label) override;
        void sr_face_look_point(move_step& r, float dt, float rate, const char* label) override;
        void sr_told(const char* what) override;
        // The group's entry of this NPC and the brain of its first leading searcher.
        const group_member_entry* own_entry() const;
        human_brain_unit* leader() const;
    };
    search_link search_side{*this};
    static_link static_side{*this};
    cover_combat_link cover_combat_side{*this};
    cover_task_link cover_task_side{*this};
    common_link common_side{*this};
    scary_link scary_side{*this};
    // ---- aiming --------------------------------------------------------------------------------
    // The look mode the tasks set: 0 none, 1 the enemy, 2 the enemy's head, 3 a search target, with
    // the text of who set it. Aiming at the enemy raises the weapon with the upper body.
    void set_look_mode(uint8_t mode, const char* label);
    uint8_t look_mode = 0;
    const char* look_mode_by = "";
    // "part_aim_state": a mode begins aiming (1 the enemy, 2 its head, 3 a search target), 0 ends it.
    void set_aim_state(uint32_t id) override;
    void clear_aim_state() override { set_look_mode(0, "human_brain_unit::aim_end"); }
    // The scare's action rides the record's value with its yaw (unless the enemy's id takes it),
    // and a client plays the action the host's value names.
    void pack_client_state(client_state& r) override;
    bool apply_client_task_part(const client_state& r, bool applied) override;
    // Each in that order, after the brain's own values.
    void save_combat_tasks(archive_stream& ar);
    bool load_combat_tasks(archive_stream& ar);
    // The tasks a saved state holds, in their order: one list, so that a save and its load agree.
    std::array<ai_task*, 12> saved_tasks();

    // ---- the search ------------------------------------------------------------------------------
    // A follower's slot beside its leader's leg, from the search task's formation.
    bool follower_offset(const vec4f& direction, uint8_t spread, uint8_t role, vec4f& out) override {
        (void)spread;
        return search.formation_offset(out, direction, role);
    }
    // The squad's humans share a group that coordinates their searches.
    ai_group* create_group(const str_shared& name, const ai_group_world* world) override;
    // A new threat, or the same one gone more than 9 m, restarts the search's time.
    void threat_replaced(const memory_info* old, const memory_info& next) override;
    // The alert level falls back to free only once the search lets it.
    bool may_calm_down() const override { return search.allows_calm_down(); }

    // ---- configuration ---------------------------------------------------------------------------
    bool load_config(archive_stream& ar) override;
    void save_config(archive_stream& ar) override;
    human_combat_config combat;

    // ---- the combat-mode decision ----------------------------------------------------------------
    // After the common heavy update: the periodic check (the decision at its check time, the
    // cover it asks for searched and locked).
    void heavy_update(uint32_t elapsed) override;
    // A search queued last frame runs before the common update.
    void update(uint32_t dt) override;
    // The open fight walks slowly while it leans far out.
    float movement_speed() const override;
    // The open fight's model parameters, looked up once the NPC and its configuration are known.
    void bind_common_combat_model();
    bool common_model_bound = false;
    void periodic_check();
    // The combat-mode bits (static .. common) survive into the next set: the decision holds them
    // between its check times.
    void carry_more_conditions(const uint32_t* current, uint32_t* next) override;
    combat_mode_inputs gather_combat_inputs() const;
    // The point the decision measures its distances from: the locked enemy, else the target, else
    // the level's player, else a point just beyond the closest range.
    vec3f combat_threat_point(bool locked_enemy) const;
    // Runs the decision and applies its bits to the conditions; true when static combat was newly
    // raised.
    bool run_combat_mode_decision(const char*& text, uint32_t& interval);
    uint32_t check_time = 0;
    const char* last_decision = "";
    // While static combat runs: raises precond_combat_need_return and precond_combat_need_turn from
    // the held place, and uses up a valid point once nothing is left to do there.
    void static_position_check();
    // A script's fight from the NPC's place: the motions go to the static-combat task (an empty name
    // keeps its own), the fight may go on without an enemy or not, and a fight no longer allowed
    // forgets its point.
    void set_static_combat(const std::string& idle, const std::string& attack, const std::string& reload,
                           bool without_enemy, bool allowed);
    // The entity the fight keeps beside (its point forgotten); a radius or enemy distance of 0.001
    // or less keeps the one configured.
    void set_static_anchor(const weak_ref& anchor, float radius, float enemy_dist);
    // A script's cover-task timing (ms; each range put in order, equal bounds widened by one).
    void set_cover_task_params(uint32_t enemy_seen, uint32_t lookout_min, uint32_t lookout_max,
                               uint32_t cooldown_min, uint32_t cooldown_max, uint32_t aim_while_lookout);
    // Whether the combat-mode decision may take the NPC into cover combat.
    void set_cover_combat(bool on);
    // Ignoring its enemies, the NPC also gives up the place it fought from.
    void set_no_combat(bool on) override;
    // The attach flags the common attach sets, with the human brain's own.
    void attach(ai_npc* npc) override;
    enum : uint32_t { capability_human = 2 };
    // Detached, the brain lets a script's forced cover go and forgets its search.
    void detach() override;
    // The animation's "wait" value, which the scary task's scripts hold while they wait.
    void set_wait(bool on);
    bool waiting() const;
    // The animation's "uber_alert_delta": toward 1 in uber alert while the cover stays, else toward
    // 0, at 0.3 a second; held while the brain is restricted.
    void update_uber_alert_delta(uint32_t dt);
    float uber_alert_delta = 0.0f;

    // ---- cover finding, setting and locking ------------------------------------------------------
    // -1 running, 0 failed (reason set), 1 done.
    int32_t find_set_lock_cover(bool force, bool check_score, const char*& reason);
    int32_t finish_find_set_lock_cover(const char*& reason);
    // Whether the held cover must give way to a new one.
    bool new_cover_needed() const;
    // The search apart from the update: the best cover against the threat becomes the brain's.
    void cover_search_job();
    // The cover the search would take against a threat at the point, by the same rule and
    // filter, left unlocked; null when none (or the NPC is on no AI map with covers).
    cover_record* best_cover_against(const vec3f& threat);
    // The search waits for the NPC's turn in the level's search queue (without one, for the brain's
    // next update); an NPC already waiting, or handled in the queue's present pass, is refused.
    bool queue_cover_search();
    void run_deferred_cover_choice() override;
    // How many searches the level's queue ran for this brain.
    uint32_t queued_searches_run = 0;
    // How the search weighs covers: 5 in wounded mode, 6 while searching in uber alert (unrestricted,
    // not down, "search_enabled", on the AI map and no forced cover), else "behaviour_type".
    uint32_t cover_search_mode() const;
    // The point the search hides from and whose it is: the enemy's believed place, else the
    // senses' chosen threat, else the script's target; false without any.
    bool describe_threat(vec3f& at, weak_ref* link = nullptr) const;
    // The rule the search weighs covers by against the threat, and its name: "nearenemy" (covers
    // near the enemy, weighed from where it stands) while searching in uber alert, else "hide".
    std::unique_ptr<cover_strategy> threat_strategy(const vec3f& threat) const;
    const char* threat_rule() const;
    // The cover's score against the threat now, as the search would give it from the point; false
    // when it cannot be had (no threat, the cover no longer usable, or the rule refuses it).
    bool score_cover_now(const cover_record& c, const vec3f& from, float& out) const;
    bool score_cover_now(const cover_record& c, float& out) const;
    // A search's find becomes the held cover, scored from where the NPC stands as it is chosen.
    void take_found_cover(cover_record& found);
    // The held cover's score fell by more than "weight_delta" since it was chosen, or cannot be had;
    // a cover held without a score (a forced one) never drops. A cover the search chose is weighed
    // from where it was chosen: the walk into it would otherwise lower the rule's distance term.
    bool cover_score_dropped() const;
    // Where the NPC stood when the search chose the cover of that id and weight (not saved: after a
    // load, or once something else set the cover, it is weighed from where the NPC stands).
    vec3f cover_chosen_from{0.0f, 0.0f, 0.0f};
    uint16_t cover_chosen_id = 0xFFFF;
    float cover_chosen_weight = 0.0f;
    // The search's judge of the level's combat covers, set up for the threat as the search is
    // queued and kept in saved games; the search weighs them by the behaviour type of its mode.
    // A level without combat covers (or a mode without a behaviour type) searches by the rules.
    combat_cover_evaluator search_evaluator;
    void setup_search_evaluator();
    // The squad's verdict on the open fight's line of fire (1 a mate on the blocked side, 0 clear,
    // -1 none since the brain's last condition pass): the squad's task writes it on a worker and the
    // brain folds it into its own conditions, which only the brain's pass writes.
    std::atomic<int8_t> squad_line_of_fire{-1};
    // The verdict the squad last logged; the squad's task alone reads and writes it.
    int8_t squad_line_of_fire_told = 0;
    // The combat cover the search evaluator judges best, null when none scores.
    cover_record* best_combat_cover_now(float& score);
    // now + a draw in [min, max) seeing the enemy in danger, else the plain range; 3 s outside danger.
    void set_cover_timeout(uint32_t now);
    uint8_t find_set_lock_state = 0;
    bool search_pending = false, search_queued = false;
    uint32_t cover_timeout = 0, cover_find_failed = 0, ambush_cover_block = 0;
    uint32_t cover_seed = 1;
    // A script's forced cover and what to call once the NPC is in it.
    mutable ucover_link forced_cover;
    delegate forced_cover_callback;
    // The forced cover becomes the link with its callback and is held and locked at once (a lock or
    // hold refused is logged and drops it again); an empty or dead link lets a forced cover that was
    // the held one go with 5 s before anyone may take it.
    void set_force_cover(const ucover_link& c, const delegate& on_entered);
    // The cover task reports the NPC in its cover: the cover is kept for its timeout and the forced
    // cover's callback runs once.
    void cover_entered();
    // Set by "part_enter_cover": the cover is kept only until its timeout, and the entry came from a
    // part rather than the task's own choice.
    enum : uint32_t { mem_cover_timed = 0x40, mem_cover_by_part = 0x80 };
    // The cover parts the human brain runs itself: finding and locking a combat cover, entering a
    // given cover and dropping the cover pose; others go to the common brain.
    bool part_start(ai_task& t, const ai_part& p) override;
    bool part_run(ai_task& t, const ai_part& p) override;
    // The script blocks told when the held cover's score drops, by entity id and block index.
    struct cover_invalid_entry {
        uint16_t entity = 0xFFFF, block = 0xFFFF;
    };
    u_vector<cover_invalid_entry> cover_invalids;

    // ---- saved state -----------------------------------------------------------------------------
    // After the common brain's: the cover and check times, the cover listeners, the forced cover,
    // the search state (a search in flight restarts), the wounded state with its timer, the cover
    // search's block and the step-based motor count. Saved counts and indices are checked: a list
    // longer than the record fails the load with a line and leaves these values as they were;
    // out-of-range states read as 0.
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    uint32_t wounded_critical_activation = 0;
    int32_t step_based_motor = 0;
    // The ground motor first, the step-planned motor second (alone while step_planned_only is set).
    void create_motors(ai_npc* npc, ai_motor*& primary, ai_motor*& secondary) override;
    // "step_based_start" and "step_based_stop" nest: the step-planned motor walks between them,
    // except in a network session.
    // The body's movement events also move the wounded state: "entering_cover" takes a wounded NPC
    // down into its cover (2) and "entering_cover_completed" seats it there (3); "wounded_lie_start"
    // lays it down (4), "wounded_lie" leaves it lying (5) and "wounded_die" dying (6). Going down
    // starts the time it may lie before it dies of its wounds; going down in cover holds its fire,
    // lying down opens its class's lying fire queue.
    void on_movement_event(const str_shared& name) override;
    // "ready_to_fall": the NPC counts as down for a minute. While the cover task runs, the cover
    // motions' "aim_begin" and "aim_head" aim at the enemy or its head, "aim_end" stops aiming and
    // "fire_end" stops the fire queue ("fire_begin" asks nothing).
    void on_anim_event(const char* name) override;
    void fire_end() { stop_fire_queue(); }
    static bool step_planned_only;
    // The walk along the patrol points a script asked for, over the NPC and the controller.
    brain_patrol_link patrol_side{*this};
    patrol_path_task path_task{&patrol_side};
    // The lead and follow tasks' view of the NPC and the controller.
    brain_escort_link escort_side{*this};
    lead_task lead{&escort_side};
    follow_task follow{&escort_side};
    ai_task* scripted_task_of() { return &script_task; }

    // ---- the scripted cover --------------------------------------------------------------------
    // The cover a script sent the NPC to (an empty link for none) and what to call once it is
    // taken. Covers are told apart by their ids in the level's cover table.
    void set_vs_cover(const ucover_link& c, const delegate& on_taken) {
        vs_cover = c;
        vs_cover_callback = on_taken;
    }
    bool has_vs_cover() const { return vs_cover.id != link_no_id; }
    ucover_link vs_cover;
    delegate vs_cover_callback;

    // ---- fire ----------------------------------------------------------------------------------
    // A queue size minimum of 0 leaves the queues to the brain's own defaults.
    struct fire_params {
        bool on = false;
        uint32_t queue_min = 0, queue_max = 0, interval_min = 0, interval_max = 0;
        uint8_t flags = 0;
    };
    void set_fire_params(const fire_params& p) { fire = p; }
    fire_params fire;
    // The fire queue: a minimum size of 0 takes the class's lying queue from wounded state 2, else
    // the close queue with a live enemy within "close_distance" of a live NPC, else the far queue.
    // While down, fire on clears the wounded idle time and fire off starts it when not running.
    bool fire_weapon(bool start, uint32_t burst_min, uint32_t burst_max, uint32_t pause_min,
                     uint32_t pause_max, uint8_t mode) override;
    enum : uint8_t { queue_given = 0, queue_lying = 1, queue_close = 2, queue_far = 3 };
    // Which queue the last order took, and the order it was (for the logs and the tests).
    uint8_t queue_kind = queue_given;
    bool queue_firing = false;
    uint32_t queue_sizes[2] = {0, 0}, queue_pauses[2] = {0, 0};
    void stop_fire_queue() { fire_weapon(false, 0, 0, 0, 0, 0); }

    // Suppression fire: with "flags" bit 1, an enemy lost from strict sight but seen within
    // "suppress_fire_timeout" and farther than "suppress_fire_min_dist" from where it was last
    // known draws fire at where it was last seen.
    struct suppression_inputs {
        bool enabled = false, see_enemy_strict = false, known = false;
        uint32_t since_seen = 0, timeout = 0;
        float d2 = 0.0f, min_dist = 0.0f;
    };
    static bool suppression_allowed(const suppression_inputs& in);
    bool suppression_fire() const;
    bool aim_at_last_sighting() const override;
    bool fire_if_ready() override;
    // Whether the aim and the fire last went to the lost enemy's last seen place, for the log.
    mutable bool suppression_aim = false;
    bool suppressing = false;

    // ---- grenade, reload, weapon change ----------------------------------------------------------
    // The destination of the next throw: a live entity, else refused.
    bool set_grenade_destination(const weak_ref& target) {
        if (!target.is_alive()) return false;
        grenade_target = target;
        grenade_target_cover = 0xFFFF;
        return true;
    }
    weak_ref grenade_target;
    // The open fight throws at a place instead: a grenade cover (kind 8) that a move of type 8
    // leads to from the grenade cover it throws from (0xFFFF none).
    uint16_t grenade_target_cover = 0xFFFF;
    // Such a cover for a throw from `from` at `at`: `at` lies within its radius and no other member
    // of the squad stands within it; 0xFFFF none.
    uint16_t grenade_landing_cover(const cover_manager& covers, uint16_t from, const vec3f& at) const;
    // Where the throw goes when it is at a cover, and that cover's name; false when it is not.
    bool grenade_cover_target(vec3f& at, const char*& name) const;
    // Grenades in the open fight: its "common_combat" flag, a locked enemy, no reload, the level's
    // player letting this NPC throw now and a grenade carried.
    enum : uint8_t { cc_grenades_enabled = 8 };
    bool grenade_allowed() const;
    // Set by the throw's announcement: no other decision of this NPC's is taken for the throw
    // while it runs.
    uint32_t grenade_thrown_until = 0;
    // The open fight throws at its enemy from the cover it stands in (0xFFFF none).
    uint16_t grenade_cover = 0xFFFF;
    // "part_notify_grenade_thrown": the player's timer still lets this NPC throw: the throw is
    // announced (the timer starts for the others) and the part completes; else it fails.
    bool notify_grenade_thrown(const char*& reason);
    // The grenade left the hand: the target and the announcement are over.
    void grenade_done();
    void request_reload() {
        reload_requested = true;
        fire = fire_params{};
    }
    void reload_finished() { reload_requested = false; }
    bool reload_requested = false;
    // Reloads: a start runs for 3300 ms, then
    // the weapon in hand is full again and the ammunition conditions clear. The automatic check
    // starts one, stopping the fire queue, when the magazine is empty, or low while the enemy is
    // out of sight, unless the NPC blocks automatic reloads or a weapon change runs.
    static constexpr uint32_t reload_time = 3300;
    bool reloading = false;
    uint32_t reload_end = 0;
    uint32_t reloads_started = 0, reloads_ended = 0;
    void start_reload();
    void end_reload();
    bool reload_check(bool automatic);
    // Each update: a reload whose time is up ends.
    void update_reload();
    // Set while the brain must not start a weapon change of its own.
    uint8_t weapon_change_lock = 0;
    // The hands took the other weapon: a weapon change the brain asked for ends with it; one a
    // script asked for holds both changes off for the weapon-change cooldown. The new weapon
    // comes up loaded, so the ammunition conditions clear.
    void weapon_taken(uint32_t now);

    // ---- combat actions ----------------------------------------------------------------------
    // 1 scared to cover, 2 ambush cover, 3 dodge, 4 somersault, 5 ambush, 6 the change to the
    // ranged weapon, 7 back to the close-ranged one. Each waits its own cooldown after it ran, and
    // the squad keeps one per action; index 0 is the pause after any start. The body plays the
    // action the animation's "combat_action" value names and tells when it starts and ends.
    enum : uint32_t {
        ca_scared_to_cover = 1,
        ca_ambush_cover = 2,
        ca_dodging = 3,
        ca_somersault = 4,
        ca_ambush = 5,
        ca_to_ranged = 6,
        ca_to_close = 7
    };
    uint32_t action_due[8] = {};
    uint32_t running_action = 0;
    bool action_pending_reload = false;
    // "combat_type" not 0, in danger, no pause running and a locked enemy.
    bool actions_idle() const;
    // The action's own time has passed, and what else that action asks.
    bool action_available(uint32_t index) const;
    // Idle, the action's time passed and the squad lets it: the pause begins and the body is
    // asked for it.
    bool can_start_action(uint32_t index);
    // The body's value no longer asks for the action unless it runs.
    void clear_action(uint32_t index);
    // "combat_action_started", "combat_action_ex_started", "combat_action_finished" and
    // "combat_action_failed"; false for any other name.
    bool on_action_event(const char* name);
    uint32_t action_cooldown(uint32_t index) const;
    // The body's "combat_action", rounded: 1 to 7, else 0.
    uint32_t action_param() const;
    void set_action_param(uint32_t index);
    ai_group* squad() const;
    // The squad's cooldown of the action, taken from its first living human; false without one.
    bool squad_delay(uint32_t index, uint32_t& delay) const;
    bool squad_allows_action(uint32_t index, uint32_t now);
    void squad_action_ran(uint32_t index, uint32_t now);

    // ---- callbacks -----------------------------------------------------------------------------
    // A delegate to call after the current task's next update (a command that found nothing to do).
    void queue_callback(const delegate& d) {
        if (d.empty()) return;
        if (delegate* slot = pending_callbacks.emplace_back()) *slot = d;
    }

    // ---- class values and breathing ------------------------------------------------------------
    // The human block of the owner's class record (null clears it).
    void set_human_params(const human_class_params* p) { human_params = p; }
    const human_class_params* human_params = nullptr;
    // The breathing event while the brain is in danger: the first threshold health lies above
    // gives its event, "breath_4" below them all; none without a class block.
    const char* breath_event(float health) const {
        return human_params ? breath_event_for(health, human_params->health_breath) : nullptr;
    }

    // ---- wounded state -------------------------------------------------------------------------
    // "_wounded": 0 unhurt, 1 wounded, 2 going down in cover, 3 lying in cover, 4 going down to lie,
    // 5 lying, 6 dying; above 1 the NPC lies wounded and 3 is lying on its back, facing anywhere.
    uint8_t wounded = 0;
    // Wounded: at least state 1, with the time the wound turns critical drawn from the class's
    // timeout (900 ms at least) on the brain's own sequence; not wounded: state 0.
    void set_wounded(bool on);
    void flinch_wounded() override { set_wounded(true); }
    // Brought back, the body is whole: no wound and no time left to die of one.
    void on_brain_revive() override;
    // The NPC's wound asks for the wounded state after its next flinch, when the common-combat
    // flags allow a wounded mode.
    void request_wounded_after_flinch() {
        if (combat.cc_flags & human_combat_config::cc_wounded_mode) flinch.set_next_wounded();
    }
    // Each update while down (states 2 to 5): an enemy within "wounded_lie_min_enemy_dist" starts
    // the near-enemy time; once any of the wounded times has passed the NPC dies of its wounds.
    // Otherwise the animation's "wounded" value follows the state (0 out of wounded mode).
    void update_wounded();
    uint32_t wounded_seed = 1;
    // The wounded mode the decision and the cover search follow: wounded, the common-combat flag
    // allows it, and past state 1 or in danger.
    bool wounded_mode() const;
    // The NPC's dying motion for its wounded state and timers ("die_ragdoll" while it is down);
    // null below state 2.
    const char* dying_motion(uint32_t now) const;
    uint32_t down_time = 0, wounded_idle_time = 0, wounded_near_enemy_time = 0;
    // A hit while seated in cover (state 3) comes level, as the NPC cannot duck or rise from it; a
    // hit while dying (state 6) ends the death animation's hold on the body.
    bool on_brain_hit(const hit_info& h) override;
    // How far off its facing the NPC fires (a cosine): anything within 120 degrees seated in cover,
    // 60 from the cover task, 45 in the open fight; otherwise 30, widening to 60 as the enemy
    // comes from 20 m to 5 m.
    static float facing_tolerance(uint8_t wounded_state, bool cover_task_current, bool common_current,
                                  float enemy_distance);
    float attack_facing_cos() const override;
    // Flag A of the configuration keeps the aim cone narrow at every distance.
    bool precise_aim() const override { return (combat.flags & human_combat_config::flag_a) != 0; }
    // In cover the gaze keeps to the enemy first whatever the tasks set.
    uint8_t gaze_mode() const override;
    // Within 1.5 m of the cover task's cover or its own the NPC also moves carefully.
    bool careful_movement(const vec3f& direction) const override;
    // Standing by gives up the static-combat point it held.
    void set_stand_by(bool on) override {
        ai_brain_unit::set_stand_by(on);
        if (on) combat.point_valid = false;
    }
    bool wounded_above_1() const { return wounded > 1; }
    bool wounded_below_2() const { return wounded < 2; }
    float turn_angle() const { return wounded == 3 ? 6.2831855f : configured_angle; }
    float configured_angle = 3.1415927f;
    // The second angle of a movement-angle request is held at 0 while lying on the back.
    float request_second_angle(float a) const { return wounded == 3 ? 0.0f : a; }
};
