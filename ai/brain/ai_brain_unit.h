// ai_brain_unit: the AI brain an NPC keeps in its brain slot. Every NPC and monster class makes
// the brain of its own kind once, in its post-construct step; the NPC owns it and deletes it with
// itself. It thinks through its task list: the script task that runs the AI scripts it is handed
// part by part through the brain's part executors (part_executors.cpp), and the task that does
// nothing when no other wants control.
//
// Brains are made by the game on its heap (16-byte aligned) and deleted through the virtual
// destructor, so the kinds below add no second base.
#pragma once

#include <cstdint>

#include "ai/brain/base_brain_unit.h"
#include "ai/look/ai_look_manager.h"
#include "ai/brain/attack_record.h"
#include "ai/brain/client_state.h"
#include "ai/groups/group_memory.h"
#include "ai/brain/hit_memory.h"
#include "ai/covers/cover_lock.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/tasks/brain_task.h"
#include "ai/tasks/human/flinch_task.h"
#include "ai/tasks/human/melee_attack_task.h"
#include "ai/tasks/monster_combat_task.h"
#include "ai/tasks/play_motion_task.h"
#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class archive_stream;
class cover_manager;
struct combat_cover;
class cover_strategy;
class scripted_task;
struct npc_combat_params;
struct melee_attack;

// The idle task: it takes control while the list is restricted or its NPC dead, and otherwise
// only while enabled. Brains whose tasks leave gaps enable it, so their list always has a current
// task; the monsters keep it off, and their combat task behind it chooses their scripts.
class do_nothing_task : public brain_task {
  public:
    bool can_activate(bool restricted, bool dead) override { return restricted || dead || enabled; }
    void update(uint32_t elapsed) override { (void)elapsed; }
    const char* name() const override { return "do_nothing"; }
    // "_part_stage", then "_enabled" (any byte but 0 enables).
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;
    bool enabled = false;
};

enum class brain_kind : uint8_t {
    base,
    human,
    player_controller,
    // monster_brain_unit kinds
    monster,
    big_mother,
    grizly,
    librarian,
    nosalis,
    // the monsters' own brains
    lurker,
    watchman,
    dark,
    harpy,
    arahind,
    aqua_male,
    aqua_male_big,
    aqua_male_small,
    aqua_female,
    nosalis_female,
    ameba,
    anomaly,
    // simple_brain_unit kinds
    simple,
    rat,
    kid,
    darkchild,
};

const char* brain_kind_name(brain_kind k);

// The pitch of a direction (radians, down positive): straight up is -pi/2, straight down pi/2.
float vec_pitch(const vec3f& v);

class ai_brain_unit : public base_brain_unit, public look_owner {
  public:
    explicit ai_brain_unit(brain_kind k = brain_kind::base) : kind_(k) {
        action_motion.set_unit(this);
        // The list's order is the priority. The player's own brain thinks nothing of its own: the
        // player drives it, so only the script and the flinch take it over.
        tasks.add(&script_task);
        tasks.add(&flinch);
        if (!is_player_driven()) {
            tasks.add(&action_motion);
            tasks.add(&melee_task);
        }
        tasks.add(&do_nothing);
        do_nothing.enabled = true;
    }
    // The combat task is the brain's until it is detached; a brain deleted while still attached
    // takes it along.
    ~ai_brain_unit() override;
    ai_brain_unit(const ai_brain_unit&) = delete;
    ai_brain_unit& operator=(const ai_brain_unit&) = delete;

    brain_kind kind() const { return kind_; }
    ai_brain_unit* as_ai_brain() override { return this; }
    flinch_task* get_flinch_task() override { return &flinch; }
    bool is_player_driven() const { return kind_ == brain_kind::player_controller; }

    // ---- owner (ai_brain_unit.cpp) ----------------------------------------------------------------
    // Attach makes the combat task the first time (again after a detach) and appends it after the
    // list's last task, so it runs only when nothing before it wants to; attaching again without a
    // detach appends the same task once more. Detach takes it off the list and deletes it.
    void attach(ai_npc* npc) override;
    void detach() override;
    monster_combat_task* combat_task = nullptr;

    // Fires when the locked enemy lives, a range attack is possible, the weapon is aimed and
    // nothing blocks the fight; otherwise the weapon is told to stop. Either way the next heavy
    // update comes at once. True when it fired.
    virtual bool fire_if_ready();
    // "part_aim_state": a brain that aims its weapon begins (by the part's mode) or ends aiming;
    // others have nothing to aim.
    virtual void set_aim_state(uint32_t id) { (void)id; }
    virtual void clear_aim_state() {}
    virtual bool combat_blocked() const { return false; }
    weak_ref brain_enemy() const override { return enemy; }

    // ---- the look (brain_look.cpp) ---------------------------------------------------------------
    ai_look_manager look{this};
    void update_look(uint32_t dt) override;
    void refresh_look_now() override { look.light_update = 0; }
    void set_mental_state(uint8_t state) override;
    uint32_t look_now() const override;
    weak_ref look_self() const override;
    vec3f look_position() const override;
    vec3f look_eye_point() const override;
    vec3f look_forward() const override;
    vec3f look_ahead(float distance) const override;
    bool look_alive() const override;
    float look_camera_distance_sq() const override;
    bool look_in_view() const override;
    weak_ref look_enemy() const override { return enemy; }
    vec3f look_enemy_position() const override;
    bool look_sees_enemy() const override;
    bool look_threat(memory_info& out) const override;
    bool look_record(const weak_ref& o, memory_record& out) const override;
    bool look_visible(const weak_ref& o) const override;
    weak_ref look_player() const override;
    uint8_t look_mental_state() const override { return mental_state; }
    uint8_t look_rule_order(uint8_t tactical) const override {
        (void)tactical;
        return gaze_mode();
    }
    // How the NPC's gaze picks what it looks at (the look's rule order): the one its tasks set.
    virtual uint8_t gaze_mode() const { return look.tactical_mode; }
    vec3f look_point_of(const weak_ref& o) const override;
    bool look_object_alive(const weak_ref& o) const override;
    void look_target_changed(const weak_ref& o) override;
    taskpool* look_tasks() const override;
    void look_collect(const vec3f& centre, float half_extent, const weak_ref& self,
                      u_vector<weak_ref>& out) const override;
    bool look_interest(const weak_ref& o, look_interest_info& out) const override;
    void look_mark_looked(const weak_ref& o, uint32_t now) override;
    bool look_in_sight(const weak_ref& o) const override;
    bool look_on_path() const override;
    bool look_path_point(float distance, vec3f& out) const override;
    float look_path_lookahead() const override;
    uint32_t look_me_points(vec3f (&out)[5]) const override;
    void look_point_taken(const vec3f& p) override;
    bool look_has_eyes() const override;
    // The two words the NPC's replicated state carries: the brain's client record.
    void net_words(uint32_t& w0, uint32_t& w1) {
        client_state r{w0, w1};
        pack_client_state(r);
        w0 = r.w0;
        w1 = r.w1;
    }

    // ---- the record clients show the NPC by (client_state.cpp) -----------------------------------
    // The host fills it: the current task and part, the counters, the movement type and jump, the
    // mental state and, at most every 150 ms, the enemy to look at.
    virtual void pack_client_state(client_state& r);
    // A client applies a record that names no task: the look, the part's action, else the walk or
    // the stand.
    void apply_client_state(const client_state& r, float speed) override;
    brain_task_list* task_list() override { return &tasks; }
    void update_with_motion(uint32_t dt, const client_state& event, float speed, float yaw) override;
    bool client_update_types(const client_state& r);
    bool apply_client_action(const client_state& r);
    // A part of a kind's own task that the record carries (true: taken); applied is set once the
    // record's action counter is the client's own.
    virtual bool apply_client_task_part(const client_state& r, bool applied) {
        (void)r, (void)applied;
        return false;
    }
    uint8_t action_counter = 0, jump_counter = 0;
    uint32_t next_enemy_send = 0;
    // What the host's record said the NPC looks at.
    weak_ref client_look;

    // The brain's part of its owner's configuration: the animation state, the movement type and its
    // bounds, the body state, the step acceleration, the group's name, the flag byte and the turn
    // limits. Every load starts afresh (idle actions, the free mental state, no movement bounds).
    // A configuration that says a memory configuration follows is refused (false, the archive
    // failed): the brain keeps no memory to read it into.
    virtual bool load_config(archive_stream& ar);
    virtual void save_config(archive_stream& ar);
    // The brain's saved state: the two flag bytes, the current and target actions, the mental
    // state (written; a loaded brain starts free), the animation and body states, the squad and the
    // memory, the clock (a loaded brain thinks in its first frame), then the thinking state, the
    // walk and the held cover. Entities are saved by id and bind nothing once gone; a due time
    // saved as none keeps the configured one.
    virtual bool load_state(archive_stream& ar);
    virtual void save_state(archive_stream& ar);

    // The held cover goes back before the base's steps.
    void on_destroy() override;

    // The action the brain is to reach next (an animation state's name).
    void set_target_action(const str_shared& name) { target_action = name; }
    // The movement type limited by the configured bounds (255: no bound).
    uint8_t effective_movement_type() const;
    // The animation state is the current action.
    void set_anim_state(const str_shared& name) override { cur_action = name; }
    const str_shared& current_anim_state() const override { return cur_action; }
    // The NPC's speed for the bounded movement type, clamped by the bounds.
    float movement_speed() const override;
    // The speed of a movement type in the present animation mode: 0 for 0 (stand), the type's own
    // for 2 to 5, the slow walk's for 1 and any other value; 0 without an owner.
    float speed_for(uint8_t type, bool sprinting) const;
    // The speed held to what the movement bounds allow: a minimum above sprint ("in_cover") stops
    // every move.
    float clamp_speed(float speed) const;
    // The motor's form, with the sprint flag, stays callable beside it.
    using base_brain_unit::clamp_speed;
    // The angular speed while moving at s m/s, from the turning variables of the animation mode.
    float turn_speed(float s) const;
    // turn_speed of the controller's present speed, 0 without a goal.
    float current_turn_speed() const;

    enum : uint8_t { body_stand = 0, body_crouch = 1 };
    // In a squad now (what a saved state says of the group).
    bool in_squad() const;
    uint32_t check_on_ground_timer = 0, last_vis_time = 0;
    uint8_t anim_state = 0;
    uint8_t movement_type = 0;
    uint8_t min_movement_type = 255, max_movement_type = 255;
    uint8_t body_state = body_stand;
    float step_acceleration = 0.0f;
    float max_heading = 0.0f, max_pitch = 0.0f;
    float anim_state_change_speed = 0.0f, body_state_change_speed = 0.0f;
    str_shared cur_action, target_action;
    // The set of the NPC's sound scheme player its breaths and calls come from; none: it plays
    // nothing. Configured per NPC and kept by a save, since a script may change it in play.
    str_shared sound_scheme;
    // The no-combat mode: the brain ignores its enemies (a script sets it; the configuration's
    // and the save's flag).
    virtual void set_no_combat(bool on) { enemies_ignored = on; }
    bool can_turn_body = false, enemies_ignored = false;
    bool configured = false, reserved_flag = false, conditions_applied = false, route_outdated = false;
    bool died_unhurt = false, cover_held = false, melee_active = false;
    bool face_enemy_move = false, face_enemy_stand = false;

    // How the character died, read by others that perceive the body from their own workers.
    struct death_record {
        mutable spin_lock lock;
        weak_ref obj; // the killer
        vec3f feel_pos = unknown_position();
        vec3f real_pos{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
        uint32_t time = 0;
        int32_t extra = -1;
        void reset();
    };

    // The rest of the thinking state a saved game keeps: the condition words, the enemy, threat
    // and target with their places, the re-path timers, the hit record, the saved calls, the held
    // cover and the melee and damage times.
    uint32_t capabilities = 0;
    uint8_t inner_state = 0;
    uint32_t preconds[5] = {}, mem_preconds[5] = {};
    // The motors plan no sprint in close combat.
    bool in_close_combat() const override;
    // Bit 8 of the capabilities allows fast movement: a sprint wanted by the movement type, or
    // asked of a run once the brain is out of its free state.
    enum : uint32_t { capability_fast_movement = 0x100 };
    bool wants_sprint() const override { return effective_movement_type() == 5; }
    bool may_sprint() const override { return moves_fast(); }
    bool moves_fast() const;
    weak_ref prv_enemy, enemy, prv_threat, target, owner_as_enemy;
    map_position enemy_node, last_node;
    vec3f enemy_pos{0.0f, 0.0f, 0.0f}, enemy_valid_pos{0.0f, 0.0f, 0.0f};
    bool enemy_node_valid = false, threat_valid = false;
    memory_info threat;
    // The threat record is about to be replaced (old null: there was none).
    virtual void threat_replaced(const memory_info* old, const memory_info& next) { (void)old, (void)next; }
    uint32_t refind_path_timer = 0, refind_avoid_timer = 0, part_timer = 0, in_jump_timer = 0;
    vec4f refind_obstacle_pos{0.0f, 0.0f, 0.0f, 0.0f};
    vec3f target_pos{0.0f, 0.0f, 0.0f}, last_position{0.0f, 0.0f, 0.0f};
    death_record death_info;
    hit_memory last_hit;
    str_shared action_attack;
    // Saved member calls; run_callbacks pops them from the end.
    u_vector<delegate> callbacks;
    ucover_link cover;
    // The combat cover the held cover was chosen from (null when none); not saved.
    const combat_cover* cover_source = nullptr;
    cover_lock held_cover;
    float cover_weight = 0.0f;
    float melee_yaw_mine = 0.0f, melee_yaw_enemy = 0.0f, melee_dist_xform = 0.0f, melee_dist_enemy = 0.0f;
    vec3f melee_pos_mine{0.0f, 0.0f, 0.0f};
    uint32_t melee_chain = 0, melee_need_dodge = 0;
    uint32_t light_damage_time = 0, heavy_damage_time = 0, last_enemy_visible_strict_time = 0;
    vec3f last_enemy_visible_strict_pos{0.0f, 0.0f, 0.0f};
    float face_enemy_stand_speed = 0.0f;

    // Calls the saved calls from the last one down, each with its index; the count it began with.
    uint32_t run_callbacks();
    // The look requests' callbacks that fired in the sensor pass (a worker's), run by the next
    // heavy update on the game thread.
    u_vector<look_callback> look_fired;
    spin_lock look_fired_lock;
    uint32_t run_look_callbacks();
    // The target, and its place when it names an entity.
    void set_target(const weak_ref& t);
    // Where the brain means to be: the goal's point while it walks to a point, else its NPC's place.
    vec3f position() const;

    // The owner's class block hands the brain its kind's combat values (null clears them).
    void set_combat_params(const npc_combat_params* p) {
        combat_params_ = p;
        rebuild_attack_records();
    }
    const npc_combat_params* combat_params() const { return combat_params_; }
    float link_add_action_prob() const override;

    // ---- conditions and the enemy --------------------------------------------------------------
    // The senses' pass: the memory's update, the threat and enemy events, the enemy choice (a
    // melee lock on a living enemy holds it) and the enemy's conditions, all into mem_preconds.
    void update_sensor_conditions(uint32_t elapsed) override;
    // The sensor bits of preconds give way to mem_preconds; the mental state follows the managers.
    void apply_conditions(uint32_t elapsed) override;
    // The threat events of the danger choice's mental state going from before to after: appear
    // from calm, lost back to calm, uber appear on reaching uber alert.
    static void raise_threat_events(uint8_t before, uint8_t after, uint32_t* set);
    // The link becomes the locked enemy; a live one raises precond_enemy_appear and brings the
    // heavy update forward.
    virtual void set_enemy(const weak_ref& e);
    // Where the brain believes the enemy is (only meaningful while enemy names an entity; an empty
    // enemy answers its last known place).
    vec3f enemy_position();
    // Where the record's object (or the link's) is believed to be: its true place while it is seen
    // strictly or it stands within 2 m of the remembered place until the recheck, else the
    // remembered place; the fallback without an object or knowledge.
    vec3f believed_position(const memory_record& r, const weak_ref& link, const vec3f& fallback);
    void update_enemy_conditions(uint32_t elapsed, const weak_ref& e, const memory_record& r);
    // The enemy's place on the AI map follows the point (the map position's cell -1: resolved here).
    void update_enemy_map_position(const vec3f& point, const map_position& at);
    // How far a moving object may get from a path's goal before the path is refreshed: the time
    // the NPC needs to close to its range (2.5 s at most), a fifth more for anyone but the player.
    static float route_refresh_distance(float object_distance, float own_speed, float range, bool is_player);
    // The same for the NPC's goal toward the object at the point: its own speed and the goal's
    // stopping distance.
    float route_refresh_distance(const weak_ref& o, const vec3f& point) const;
    // A path toward the enemy (goal type 2) or the followed target (goal types 1 and 3) that the
    // object has left too far behind is marked outdated; the next heavy update plans it again.
    void update_enemy_pos();
    void update_target_pos(uint32_t elapsed);
    void flag_route_outdated();
    // Throttles a task's requests to move its goal point round an obstacle: refused while the
    // last one's wait runs, the wait doubling (to 10 s at most) while requests keep coming.
    bool allow_goal_refresh(const vec4f& point);
    uint32_t goal_refresh_time = 0, goal_refresh_backoff = 100;
    // Path plans the outdated routes asked for, for the tests and the logs.
    uint32_t route_refreshes = 0;
    bool enemy_locked() const { return (mem_flags & mem_enemy_locked) != 0; }
    uint32_t believed_recheck_time = 0;
    // How many times the enemy changed, for the owner's logs.
    uint32_t enemy_changes = 0;

    // ---- attacks and the geometry toward the enemy (attack_conditions.cpp) --------------------------
    // While the brain does not walk a path: really close, the weapon's sight, the range and melee
    // classifications and the aim, all into mem_preconds.
    void update_attack_conditions(uint32_t elapsed, const weak_ref& e, const memory_record& r, float d);
    // The range classification: too close, too far, facing (can attack) or not, by the distance d
    // and the facing cosine f toward the enemy.
    virtual uint32_t classify_range_attack(uint32_t elapsed, const vec3f& direction, float f, float d,
                                           const weak_ref& e, const memory_record& r);
    virtual float min_attack_distance() const { return 0.0f; }
    virtual float max_attack_distance() const { return 3.4028235e38f; }
    virtual float attack_facing_cos() const { return 0.8660254f; }
    virtual bool precise_aim() const { return false; }
    virtual bool aim_at_last_sighting() const { return false; }
    // The cosine of the aim cone at distance d: 60 degrees wide at 0, toward 15 with distance.
    float aim_cone_cos(float d) const;
    // The cosine between the NPC's horizontal facing and the way to the point (written to dir,
    // flattened when asked); 0 for a zero facing.
    float facing_cos(const vec3f& point, vec3f& dir, bool flatten) const;
    bool in_facing_cone(const vec3f& point, float limit) const;
    bool in_attack_cone(const vec3f& point) const;
    // The enemy is the player, the NPC is in the potentially visible set and the camera looks at
    // it within 15 degrees from less than 30 m.
    bool in_player_view() const;
    bool enemy_in_weapon_sight() const;
    void check_enemy_really_close();
    // The weapon's muzzle points at the enemy (or at its last strict sighting) within the aim cone.
    bool weapon_aimed_at(bool in_sight, bool at_last_sighting);
    // Distance, yaw and pitch (degrees) to the object: its place, or for the enemy (or without
    // either) the believed place unless actual is set. 0 while the memory is not assembled.
    // Where the brain places o: the enemy where it is believed to be (unless actual), any other
    // object where it stands.
    vec3f placed_position(const weak_ref& o, bool actual);
    float distance_to(const weak_ref& o, bool actual);
    float yaw_to(const weak_ref& o, bool actual);
    float pitch_to(const weak_ref& o, bool actual);
    // Within r horizontally and h vertically, or within r in three dimensions for h <= 0.
    static bool point_in_range(const vec3f& p, const vec3f& q, float r, float h);
    bool map_point_near(const map_position& m, const vec3f& point, float r, float h) const;
    // The line-of-sight probe toward the enemy: one ray test on the pool every 100 to 499 ms.
    struct los_probe {
        vec3f from{0.0f, 0.0f, 0.0f}, to{0.0f, 0.0f, 0.0f};
        weak_ref source, target, blocker;
        uint32_t next_time = 0;
        std::atomic<uint32_t> clear{0};
        // False (and nothing stored) before next_time.
        bool request(const vec3f& f, const vec3f& t, const weak_ref& s, const weak_ref& g, uint32_t now,
                     uint32_t random_step);
    };
    los_probe probe;
    std::atomic<uint32_t> probes_run{0};
    // Asks the probe from the NPC's eyes to the enemy's; queued on the pool, counted until run.
    bool request_enemy_los_probe(taskpool& pool, ai_job_counter& counter);
    static void los_probe_job(void* brain);
    // A probe is queued or running: its points and result are its job's until it ends.
    bool probe_pending() const { return probe_pending_.load(std::memory_order_acquire); }
    void cancel_los_probe();
    uint8_t attack_flags = 0, attacks_disabled = 0;
    enum : uint8_t { attack_melee = 1, attack_range = 2 };

    // The heavy update's last step: the tasks' think step.
    void heavy_update(uint32_t elapsed) override;
    // A hit's light damage and a pushing player are news for one think step: once the tasks have
    // had their look, they go.
    void clear_hit_conditions();

    // ---- facing while walking, the melee set-up and the enemy's animation parameters (brain_facing.cpp)
    // Move step flags: the step has a facing of its own; that facing must not change.
    static constexpr uint8_t step_own_facing = 0x4, step_fixed_facing = 0x80;
    // The step's own facing, or the whole body toward a full-body look target nearer than 100 m;
    // false: the motor faces along the path.
    bool override_move_facing(const move_step& r, float dt) override;
    void apply_facing(const move_step& r, float dt, const char* reason);
    // Face the yaw from nearer than far; beyond near the facing blends toward the walk's yaw.
    bool face_yaw_within(move_step& r, float yaw, float distance, float near, float far, float dt,
                         const char* reason);
    bool face_point_within(move_step& r, const vec3f& point, float near, float far, float dt,
                           const char* reason);
    bool face_enemy_within(move_step& r, float near, float far, float dt, const char* reason);
    // A task's new script: the melee attack's start is remembered, anything else ends the chain.
    void on_script_set(const char* name);
    // Half a metre from the last strict sighting toward the believed enemy, at chest height.
    vec3f strict_aim_point();
    // The vertical or horizontal reach to the point, and whether the NPC may move for the object.
    float reach_test(const weak_ref& o, const vec3f& point, float range, bool& vertical, bool& can_move);
    // "enemy_dist_static", "enemy_dist_dynamic", "enemy_yaw" and "enemy_yaw_dynamic" of this frame
    // (degrees; the controller clamps the distances to 10).
    struct enemy_anim_values {
        float static_dist = 100.0f, dynamic_dist = 100.0f, yaw = 0.0f, dynamic_yaw = 0.0f;
    };
    enemy_anim_values enemy_anim_params();
    void update_enemy_anim_params();

    // What the tasks ask of the brain.
    struct task_link final : task_brain {
        explicit task_link(ai_brain_unit& b) : brain(b) {}
        ai_brain_unit& brain;
        void task_queue_callback(const delegate& d) override;
        void task_run_callbacks() override;
        uint32_t* task_preconds() override { return brain.preconds; }
        const uint32_t* task_mem_preconds() override { return brain.mem_preconds; }
        uint32_t& task_mem_flags() override { return brain.mem_flags; }
        uint32_t task_now() const override;
        void task_schedule_heavy_update(uint32_t ms) override { brain.schedule_heavy_update(ms); }
        void task_script_set(const ai_script* s) override;
        void task_end_turn() override { brain.end_turn(); }
        bool task_dead() const override;
        uint8_t& task_inner_state() override { return brain.inner_state; }
        void task_carry_conditions(const uint32_t* current, uint32_t* next) override;
        bool task_start_part(ai_task& t, const ai_part& p) override { return brain.part_start(t, p); }
        bool task_update_part(ai_task& t, const ai_part& p) override { return brain.part_run(t, p); }
        bool task_moving_on_path() const override { return brain.follows_path(); }
    };
    task_link task_side{*this};
    // What a kind of brain carries over beyond the common rule.
    virtual void carry_more_conditions(const uint32_t* current, uint32_t* next) { (void)current, (void)next; }
    // The tasks in priority order, first the one that runs the NPC's own scripts.
    brain_task_list tasks{&task_side};
    // The built-in tasks every brain starts with: the one that runs the scripts it is handed and
    // the last resort.
    ai_task script_task;
    // A script's action plays one interruptible motion through it (enabled through the NPC).
    play_motion_task action_motion;
    do_nothing_task do_nothing;
    // A script's motion plays: its task has control.
    bool motion_plays() const { return tasks.current() == &action_motion; }
    // Whether the NPC moves carefully along the direction: while a script's motion plays, or when the
    // way climbs or drops more steeply than it runs level.
    virtual bool careful_movement(const vec3f& direction) const {
        const float level = direction.x * direction.x + direction.z * direction.z;
        return motion_plays() || direction.y * direction.y > level;
    }
    // The NPC stands by where it is, as a script asked.
    virtual void set_stand_by(bool on) { stand_by = on; }
    bool stand_by = false;

    // ---- hits and flinches (brain_hits.cpp) ----------------------------------------------------
    // What the NPC tells of a hit it took: the power, the yaw it came from (relative to the NPC's
    // facing), the hit zone and the distance to where it came from.
    struct hit_info {
        float power = 0.0f, yaw = 0.0f, source_distance = 0.0f;
        uint8_t zone = 0;
        // Who hit (the game names the level's player for a hit without a live initiator), from
        // where, with which weapon class, the hit's flag word and the unit direction it travelled.
        weak_ref attacker;
        vec3f attacker_position{0.0f, 0.0f, 0.0f};
        bool attacker_known = false;
        uint32_t weapon_class = 0, flags = 0;
        vec3f direction{0.0f, 0.0f, 0.0f};
        // The hit's kind: 1 a shock, 2 a collision; the others are wounds.
        uint8_t kind = 0;
    };
    // The hit flags that together keep the attacker out of the hit sensor.
    static constexpr uint32_t hit_unnoticed_flags = 0x4u | 0x80u;
    // Counts the hit, remembers its frame and direction and raises the damage conditions: light
    // for every hit, heavy once the hits' sum passes the heavy threshold, and the overpower and
    // crit conditions; the think step comes at once so that the flinch follows the hit. A hit of
    // its own or of a friend changes nothing. True when the hit was a heavy one.
    virtual bool on_brain_hit(const hit_info& h);
    // Whether the summed damage makes a light reaction now, by the owner's hit state and its
    // preset: in the plain state any damage once the light interval has passed; in another the
    // light threshold, and not after a heavy reaction the preset keeps apart.
    bool check_light_damage(float sum, uint8_t flinch) const;
    // Whether it makes a heavy reaction now, and the flinch value that plays it (0: the heavy
    // damage condition does): in the plain state damage above the class record's falloff once the
    // heavy interval has passed; in another the preset's threshold and flinch value.
    bool check_heavy_damage(float sum, uint8_t& flinch) const;
    // Sets the time of the last small or big flinch back to zero, as each flag asks.
    void reset_damage_times(bool light, bool heavy) {
        if (light) light_damage_time = 0;
        if (heavy) heavy_damage_time = 0;
    }
    // A kind may veto either reaction, or keep the conditions of a hit unchanged.
    virtual bool light_damage_allowed() const { return true; }
    virtual bool heavy_damage_allowed() const { return true; }
    virtual bool skip_damage_reaction() const { return false; }
    // The owner's hit state and its preset (all zero when the game has none).
    uint32_t hit_state() const;
    damage_reaction hit_preset() const;
    // The reaction of a critical hit running until crit_time (0 none): 1 single, 2 long, 3 heavy.
    uint32_t crit_time = 0;
    uint8_t crit_kind = 0;
    // The long crit's length a further heavy hit adds.
    uint32_t long_crit_duration = 3200;
    // The farthest the attacker's direction is remembered at (m), and whether the last hit overpowered.
    float hit_reaction_range = 5.0f;
    bool last_hit_overpowered = false;
    // The power a hit deals, scaled by the mental state's damage modifier of the class record
    // (free and disturbed, the three alerts, danger) while the NPC is alive, unscripted and not
    // dying; unchanged without a record or a modifier.
    float damage_modifier(float power) const;
    // A heavy hit from another warns the squad: a danger of weight 1000 at the held cover, else
    // where the NPC stands, for 40 s within 3 m.
    void warn_group_of_hit(const weak_ref& attacker, float power);
    // The NPC died: its walk ends, its squad keeps the corpse, and a danger of weight 10000 at the
    // body when another killed it; no melee lock holds it or its enemy any longer, it cries its
    // death (a quiet one when it died unhurt, where its set has one) unless restricted, lets its
    // cover go and leaves the level's count of alarm.
    virtual void on_brain_death(const weak_ref& killer);
    // Whether a death now would be a quiet one: not within a fight that has gone on a while (hit
    // within the restore time, its first hit longer ago than the interval).
    bool would_die_silently(uint32_t now) const;
    // The brain's calls through the NPC's sound scheme player, at full volume: false when the brain
    // names no set, the set has no such call or the NPC has no player.
    bool say(const char* event);
    void on_senses_ended() override;
    // The NPC came back to life: it senses and belongs to its squad again, which drops its
    // corpse, and its death is cleared.
    virtual void on_brain_revive();
    // What the NPC cries at a hit (null: nothing): nothing for the player, a scripted or dying NPC
    // or a harmless hit; a collision's own cry, none for a shock; a shot from one that is not its
    // enemy its own; else a critical cry for a heavy hit when r (of 32767) falls below 0.15.
    const char* pain_event(const hit_info& h, bool heavy, uint32_t r) const;
    // A sound of this NPC names its enemy and its threat while it lives, its killer once dead.
    void tell_sound_participants(ai_sound_event& e, uint32_t valid_until) const override;
    // The body's animation events: the crit reactions and the jump's crit window.
    virtual void on_anim_event(const char* name);

    // ---- overpowering and headshots (brain_overpower.cpp) --------------------------------------
    // 1..10 for the weapon classes that overpower at close range, 0 for the others.
    static uint8_t overpower_kind(uint32_t weapon_class);
    // The NPC's radius for the kind; 999 when the owner is not a character.
    float overpower_radius(uint8_t kind) const;
    // The hit overpowers: a close-range heavy weapon within its radius, or a weapon that always does.
    bool is_overpowered(uint32_t weapon_class, const vec3f& attacker) const;
    static bool is_explosive_kill(uint32_t weapon_class, float power);
    // The headshot motion of the hit's yaw (radians, relative to the facing): null on a border.
    static const char* headshot_motion(float yaw);
    // The death of an overpowering hit: "die_hard_upper_body" for a bone of the upper body (kinds
    // 1, 2, 4, 5, 8) and "die_hard_lower_body" for the lower (3, 6, 7), each only where the graph
    // has the state; false when the hit does not overpower or no name fits.
    virtual bool die_hard_motion(uint32_t weapon_class, const vec3f& attacker, uint16_t bone,
                                 const char*& out) const;
    // Human brains weigh overpowering hits; the others never are.
    virtual bool overpower_test() const { return false; }
    // Without a class record: the sum of recent hits that makes a heavy reaction, and how fast the
    // sum falls off (per s); the record's crit damage falloff stands for both.
    float heavy_damage_threshold = 30.0f, damage_falloff = 20.0f;
    uint32_t hit_count = 0, hit_frame = 0xFFFFFFF0u;
    uint8_t hit_zone = 0;
    float hit_yaw = 0.0f, hit_source_distance = 0.0f;
    struct flinch_link final : flinch_host {
        explicit flinch_link(ai_brain_unit& b) : brain(b) {}
        ai_brain_unit& brain;
        uint32_t flinch_hit_count() const override { return brain.hit_count; }
        bool flinch_accepts_hit_animation() const override;
        bool flinch_motion_plays() const override;
        uint32_t flinch_frame() const override;
        uint32_t flinch_hit_frame() const override { return brain.hit_frame; }
        bool flinch_can_play(const char* state) const override;
        uint8_t flinch_hit_zone() const override { return brain.hit_zone; }
        float flinch_hit_yaw() const override { return brain.hit_yaw; }
        void flinch_set_hit_direction(float yaw, const char* text) override;
        bool flinch_request(const char* state) override;
        bool flinch_by_state() const override;
        bool flinch_play_deltas(bool critical) override;
        void flinch_reset_damage_times(bool light, bool heavy) override;
        void flinch_set_wounded() override { brain.flinch_wounded(); }
        float flinch_walk_speed() const override { return brain.speed_for(1, false); }
        float flinch_current_speed() const override { return brain.current_speed(); }
        uint32_t flinch_slowdown_param() const override;
        uint32_t flinch_speedup_param() const override;
        float flinch_die_hard_coef() const override;
        float flinch_hit_source_length() const override { return brain.hit_source_distance; }
        uint32_t flinch_random() override;
    };
    flinch_link flinch_side{*this};
    flinch_task flinch{&flinch_side};
    // The melee attack task over the brain's attack records and its kind's attack table.
    struct melee_link final : melee_host {
        explicit melee_link(ai_brain_unit& b) : brain(b) {}
        ai_brain_unit& brain;
        bool melee_in_progress() const override;
        int32_t melee_running_index() const override;
        uint32_t melee_table_size() const override;
        bool melee_entry_flagged(uint32_t index) const override;
        const char* melee_entry_action(uint32_t index) const override;
        void melee_stop() override { brain.stop_melee_attacks(false); }
        void melee_play_target_action(const char* name, bool restart) override;
    };
    melee_link melee_side{*this};
    melee_attack_task melee_task{&melee_side};
    // A flinch that asks for the wounded state: the human brain wounds itself.
    virtual void flinch_wounded() {}
    // The speed of the brain's present move (the controller's).
    float current_speed() const;
    // Calls the tasks queued, run after the current task's update, newest first.
    u_vector<delegate> pending_callbacks;

    // ---- script parts (part_executors.cpp) -----------------------------------------------------
    // The executors of the parts every brain knows; the rest go to the base (a line, running at
    // start, complete at run). With "ai_log_scripts 1" each part's start and end is logged.
    bool part_start(ai_task& t, const ai_part& p) override;
    bool part_run(ai_task& t, const ai_part& p) override;
    // Whether "ai_log_scripts" is on, for the tasks that run parts of their own.
    static bool log_scripts();
    // part_timer := now + a, or now + a + (a random step mod (b - a)) when b is above a; the
    // heavy update no later than now + a. A value of 0xFFFFFFFF never comes.
    void set_part_timer(uint32_t a, uint32_t b = 0);
    // The goal's action becomes "move" and the brain moves at the type.
    void set_movement_type(uint8_t type);
    void set_attack_action(const str_shared& name) { action_attack = name; }
    // The target action, reset first when it is already the target so that it starts anew.
    void request_target_action(const str_shared& name);
    // The attack's action has played out: the motion is idle ("do_not_disturb" stays the attack
    // action while it plays).
    bool attack_action_done();
    // The graph state the blow's action asked for still plays its motion.
    bool attack_state_playing(const attack_record& r);
    // The NPC follows a path of its goal now.
    bool follows_path() const { return movement.goal.type != 0 && !movement.goal.waypoints.empty(); }
    // The current task, when it is one that chooses its scripts by id; null otherwise.
    scripted_task* current_scripted_task() const;
    // The strategy a find-cover part without one of its own searches with: none in this brain.
    virtual const cover_strategy* script_cover_strategy() const { return nullptr; }
    // The brain's turn toward the faced point has ended.
    virtual bool is_turn_done() const;
    // Where the face parts turn the NPC (radians) and whether a turn is pending.
    float face_yaw = 0.0f;
    // The seed of the part timers' random step.
    uint32_t part_timer_seed = 1;
    // The entity a script's interest holds the look on (the first live one of the script items):
    // where it is looked at and the item's place in the list; false while none holds.
    bool look_target_held(vec3f& at, uint32_t& index) const;
    // One step of the turn toward the looked-at point; true once it is done (then ended).
    bool turn_to_look_target(const vec3f& at, uint32_t step_ms);
    // The call the brain makes when a script wakes it: the alarm from calm in this brain.
    virtual const char* wake_event() const { return "free_to_alert"; }

    // ---- melee attacks and their reach (attack_records.cpp) ---------------------------------------
    // One record per attack of the kind's combat values, defaults for each.
    void rebuild_attack_records();
    // A reach result measured at t still counts at now: within 200 ms, or within the present
    // interval between heavy updates.
    bool result_fresh(uint32_t t, uint32_t now) const;
    // The melee classification of the senses' pass: every attack is tested against the enemy at
    // the direction (unit, NPC to enemy) and distance, one of those that can strike is chosen at
    // random by weight, and its precondition is answered (the first other one's without a choice).
    uint32_t classify_melee_attack(const vec3f& direction, float distance, const weak_ref& e);
    struct attack_test {
        bool accept = false;
        uint32_t set = 0, clear = 0;
    };
    // One attack against the enemy: range, the two cones, then what the reach query found.
    attack_test check_melee_attack(float d, float min, float max, const vec3f& direction, float yaw_cone,
                                   float pitch_cone, const vec3f& move_check, float pitch, float yaw,
                                   const weak_ref& e, attack_record& r);
    // The chosen attacks run: their action plays and the NPC's striking shell goes on.
    void start_melee_attacks();
    // Running attacks stop, a locked one only when forced; true when any stopped.
    bool stop_melee_attacks(bool force);
    // The first running attack is held against stopping or let go; false without one.
    bool set_melee_lock(bool lock);
    attack_record* running_attack();
    // The reach query: one attack whose result was wanted lately is chosen, five rays go along its
    // direction over its box, and every wanting attack within 5 degrees of it whose box lies
    // inside shares the result. False when no attack wanted one (no ray is cast).
    bool run_reach_query(uint32_t now);
    static void reach_query_job(void* brain);
    // Every brain update with a live enemy and a whole memory: the enemy's angles are refreshed and
    // one reach query goes to the pool, counted until it has run; nothing for dt 0.
    bool queue_reach_query(uint32_t dt, taskpool& pool, ai_job_counter& counter);
    void cancel_reach_query();
    // The direction (pitch, yaw relative to the body) and range an attack's reach is measured in.
    void attack_direction(const melee_attack& d, float& pitch, float& yaw) const;
    // Five rays from spread points of the box's cross-section along u; the nearest hit.
    static bool reach_sweep(const ai_npc& npc, const vec3f& origin, const vec3f& u, float length,
                            const vec3f& box_min, const vec3f& box_max, const vec3f& local, uint32_t& seed,
                            reach_hit& out);
    // "_melee_attacks" and each record's state; a saved count above the kind's records reads
    // those and drops the rest.
    void save_attack_states(archive_stream& ar, uint32_t now);
    bool load_attack_states(archive_stream& ar, uint32_t now);
    u_vector<attack_record> attacks;
    uint32_t attack_seed = 1, query_seed = 1;
    float enemy_yaw = 0.0f, enemy_pitch = 0.0f;
    uint8_t attack_stopped = 0;
    std::atomic<uint32_t> reach_queries_run{0};
    // The attack's name for the logs ("?" past the kind's table).
    const char* attack_key(const attack_record& r) const;
    // What the melee log told last: the choice (-1: none since the last stop) and what the reach
    // query met (its entity's cell, null for nothing).
    std::atomic<int32_t> melee_logged_choice{-1};
    const void* reach_logged_cell = nullptr;
    bool reach_logged = false;

  private:
    taskpool* reach_pool_ = nullptr;
    ai_job_counter* reach_counter_ = nullptr;
    taskpool* probe_pool_ = nullptr;
    ai_job_counter* probe_counter_ = nullptr;
    // The probe's points and result belong to its job while one is queued.
    std::atomic<bool> probe_pending_{false};

  public:
    // ---- the short object memory (part_executors.cpp) --------------------------------------------
    // An object is remembered for three seconds at the place it was seen, and forgotten once it has
    // gone more than 7.5 m from there; entries of objects that are gone are dropped on the way.
    struct remembered_object {
        vec3f position{0.0f, 0.0f, 0.0f};
        weak_ref object;
        uint32_t until = 0;
    };
    void remember(const weak_ref& o);
    bool is_remembered(const weak_ref& o);
    u_vector<remembered_object> remembered_objects;

    // ---- animation mode range, turning, cover parameters (anim_state_range.cpp) ---------------------
    // The animation mode (0 free, 1 alert, 2 danger) held inside [min, max]: no minimum (0xFF) sets
    // no maximum either, and a maximum below the minimum is raised to it.
    uint8_t clamp_anim_state(uint8_t v) const;
    void set_anim_state_value(uint8_t v) { anim_state = clamp_anim_state(v); }
    // Stores the limits and holds the present mode to them.
    void set_anim_state_range(uint8_t min, uint8_t max);
    void set_danger_mode() { set_anim_state_value(2); }
    // The breathing of an NPC in danger, through its sound scheme player: the first of the
    // descending thresholds t[0..3] the level lies above picks "breath_0".."breath_3", below them
    // all "breath_4"; it starts only when nothing else plays (or a breath does) and is not already
    // on, and stops once out of danger. Called every frame by the character with its health.
    virtual void update_breath(float level, const float (&t)[4]);
    static const char* breath_event_for(float level, const float (&t)[4]);
    // The mode follows the mental state (free up to light alert, alert up to uber alert, danger at
    // danger); a scripted NPC keeps what its script set, other states change nothing.
    void follow_mental_state();
    // The mode a mental state shows: free 0, alert 1, danger 2; 255 for a state outside the scale.
    static uint8_t mode_of_mental_state(uint8_t state);
    // The animation state and the target action become the name (unless it is already the state
    // and force is off); true when the state is current afterwards.
    bool set_anim_state_named(const str_shared& name, bool force);
    // The state a kind's body plays for the one asked (its own variants of common motions).
    virtual str_shared translate_anim_state(const str_shared& name) { return name; }
    virtual void on_anim_state_change(const str_shared& name, bool force) { (void)name, (void)force; }
    // The animation state asked of the NPC's sequence player: with also_target the target action
    // becomes the name too (when forced or different), the state becomes the name, and the
    // controller asks the player for the request; false when the player refused it.
    bool request_anim_state(const str_shared& name, bool force, bool also_target);
    // A turn in place by the angle (radians); refused while the controller has a goal or cover
    // jumps to make, or the NPC may not turn its body.
    bool turn_in_place(float angle);
    // A turn in place as the graph plays it: false when the graph has no "turn_yaw" or no "turn"
    // state; an angle of at least min_turn_angle sets "turn_yaw" (degrees), marks the turn and asks
    // for the "turn" state (forced, the target too); a smaller one starts nothing and answers true.
    // (min_turn_angle: 20 degrees.)
    bool start_turn(float angle);
    // The point a path part turns to first: the enemy for an enemy goal, the goal's live target
    // for a target goal, else the path's final point; false with fewer than two waypoints.
    bool path_target_position(vec3f& out) const;
    // The turn is over; a brain still in its "turn" state goes back to idle.
    void end_turn() override;
    // The six cover parameters of the animation graph: angles in degrees, distances in metres in
    // [0, 20]. entering_now is the graph's present "cover_to_me_dist_entering".
    struct cover_anim_values {
        float cover_to_enemy_yaw = 0.0f, cover_to_enemy_pitch = 0.0f, me_to_cover_yaw = 0.0f;
        float cover_travel_dist = 20.0f, cover_to_me_dist = 20.0f, cover_to_me_dist_entering = 20.0f;
    };
    cover_anim_values cover_anim_params(float entering_now) const;
    // Every frame: the mode follows the mental state and the graph gets the cover parameters.
    void update_anim_params(float dt);
    void update(uint32_t dt) override;
    uint8_t min_anim_state = 0xFF, max_anim_state = 0xFF;
    static constexpr float min_turn_angle = 0.34906587f;

    // ---- the held cover (part_executors.cpp) -----------------------------------------------------
    // The held cover (null when none is live).
    cover_record* held_cover_record() const;
    // The cover becomes the held one with its weight and mode; the lock lets go of what it held.
    void set_cover(cover_record* c, float weight, uint32_t mode);
    // False when no live cover is held; otherwise the lock releases it with the delay and nothing
    // is held.
    bool release_cover(uint32_t reuse_delay);
    // Locks the held cover for this NPC: at once when the lock holds a live cover; otherwise when
    // this NPC owns it, or nobody alive does and its rest has passed.
    bool lock_held_cover(uint32_t reuse_delay);
    // Holds the cover (the held one in the same mode changes nothing; any other held cover is
    // released, with no delay when it is this one again) and locks it when asked; without a cover
    // held after all, the failure callback is queued and the answer is false.
    bool take_cover(cover_record* c, float weight, const delegate* on_fail, uint32_t reuse_delay,
                    uint32_t mode, bool lock);
    void set_cover_with_source(cover_record* c, const combat_cover* source, float weight, uint32_t mode);
    // What a cover search asks for: radius (m) and strategy parameter, the cover kind and link
    // kind (255 any), the filter's tests, the strategy (copied for the search), an optional
    // direction parameter (three floats), the callback queued when nothing is held after all, and
    // the delay and mode a held cover changes with.
    struct cover_find_args {
        float radius = 0.0f;
        uint32_t parameter = 0;
        uint8_t kind = 0xFF, link_kind = 0xFF;
        bool cover_test = true, must_be_free = false, shape_check = true, skip_reachability = false;
        const cover_strategy* strategy = nullptr;
        const float* direction = nullptr;
        const delegate* on_fail = nullptr;
        uint32_t reuse_delay = 0, mode = 0;
    };
    // The best cover by the strategy around the NPC becomes the held one (found keeps the search's
    // own lock, let go once the cover is held); true while any live cover is held afterwards.
    bool find_and_lock_cover(cover_lock& found, const cover_find_args& a);
    // The nearest of the candidate covers to a point, each a live cover with the combat cover it
    // came from: the given one, then (unless its owner's thread is busy with it) the brain's held
    // cover, its task's and its own; with none within the radius, a search of the level's combat
    // covers near the point, but only once the point is 2 m from where the last one searched.
    struct cover_candidate {
        weak_ref cover;
        const combat_cover* source = nullptr;
        float best = 3.4028235e38f; // squared distance
        void consider(const weak_ref& link, const combat_cover* from, const vec3f& point);
    };
    static void nearest_cover_candidate(ai_brain_unit* brain, const cover_manager& covers, const vec3f& point,
                                        weak_ref& link, const combat_cover*& source, float radius,
                                        vec3f& last_search_point);
    // The cover the current task holds, and one the brain offers of its own (none here).
    virtual bool task_cover_candidate(weak_ref& link, const combat_cover*& source) {
        (void)link, (void)source;
        return false;
    }
    virtual bool own_cover_candidate(weak_ref& link, const combat_cover*& source) {
        (void)link, (void)source;
        return false;
    }
    // Whether the brain may walk to its cover by the cover path; none of the common brains does.
    virtual bool cover_path_allowed() const { return false; }
    // Lets the held cover go with the delay and holds the other one instead.
    void switch_cover(cover_record* c, uint32_t reuse_delay, uint32_t mode);
    // The cover choice a kind of brain deferred to the level's search queue, run in its turn.
    virtual void run_deferred_cover_choice() {}
    // The search of the find-cover parts: d0 radius/parameter/kind (aaabbbccc), d1 the strategy
    // (a strategy's name, else the brain's), d2 the link kind or a callback queued when nothing
    // is found, d3 a direction parameter or whether the NPC's cover test applies. The find-lock
    // parts also lock what they found; *by_other tells a cover another NPC holds.
    bool find_cover_for_part(const ai_part& p, bool& by_other);
    uint32_t held_cover_mode = 0;
    // Where the free move links from the cover lead, followed until none is left or the walk
    // comes back to a cover it passed.
    static cover_record* last_free_linked_cover(cover_manager& covers, cover_record* from, const ai_npc* npc);
    // The cover a script gives the brain to hide in from its enemy (0xFFFF: none), the weight and
    // flag it came with. Only a brain that tells when it is in it keeps the reached callback.
    uint16_t hide_cover = 0xFFFF;
    float hide_cover_score = 0.0f;
    bool hide_cover_flag = false;
    void set_hide_cover(uint16_t cover, float score, bool flag) {
        hide_cover = cover;
        hide_cover_score = score;
        hide_cover_flag = flag;
    }
    virtual void on_hide_cover_reached(const delegate& d) { (void)d; }
    // The place the save-position parts store and walk to, with its map node (cell -1: none).
    vec3f save_position{0.0f, 0.0f, 0.0f};
    map_position save_node{0, 0, -1};

  private:
    void save_thinking_tail(archive_stream& ar, uint32_t now);
    bool load_thinking_tail(archive_stream& ar, uint32_t now);
    bool start_known_part(ai_task& t, const ai_part& p, bool& settled);
    bool run_known_part(ai_task& t, const ai_part& p, bool& settled);
    bool move_to_range_run(ai_task& t, const ai_part& p);
    bool cover_path_follow_links(ai_task& t);
    // The walk round the covers from the held one (a new one found when it will not do); the
    // first cover reached becomes the held one.
    bool walkaround_path(ai_task& t, const ai_part& p);
    // The jump back from a melee enemy close ahead: by the chain of strikes and the dodge time, the
    // jump-back script starts (false: the switch settles the task) or the part completes (true).
    bool melee_jump_back(ai_task& t, uint32_t mode);

    // The fresh thinking state of every configuration.
    void reset_thinking(uint32_t now);
    // The saved state after the four update times, both ways (the two flag bytes say what follows).
    bool io_state_tail(archive_stream& ar, uint8_t f0, uint8_t f1, uint32_t now);

    brain_kind kind_;
    const npc_combat_params* combat_params_ = nullptr;
};
