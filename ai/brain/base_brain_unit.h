// base_brain_unit: the part of every character's brain that stands for it in its squad and keeps
// its clock: the owner it thinks for, the group it joins by name, the per-frame update with the
// heavy update at a randomised interval of 100 to 499 ms, the mental state with the one it left,
// the wait timer and the attack role with its aloof distances. Every virtual operation has a body;
// the kinds of brain (ai_brain_unit and those below it) replace what they refine.
//
// Threads: the owner updates its brain from its own update (possibly a worker); the registry and
// the group are touched only from the game thread or the group's own task.
#pragma once

#include <atomic>
#include <cstdint>

#include "ai/brain/memory_manager.h"
#include "ai/motors/ai_animation.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class ai_npc;
class ai_task;
class brain_task_list;
struct client_state;
struct ai_part;
class ai_groups;
class ai_group;
class ai_group_world;
class brain_group;
class monster_brain_unit;
class watchman_brain_unit;
class nosalis_female_brain_unit;
class librarian_brain_unit;
class arahind_brain_unit;
class harpy_brain_unit;
class taskpool;
struct cover_link_record;
namespace plat::pathkit {
class context;
}

// Counts the brains' jobs a frame waits for: begun before a job is queued, ended when it has run.
class ai_job_counter {
  public:
    virtual void job_begin() = 0;
    virtual void job_end() = 0;

  protected:
    ~ai_job_counter() = default;
};

class base_brain_unit {
  public:
    enum : uint8_t {
        mental_free = 0,
        mental_disturbed = 10,
        mental_light_alert = 20,
        mental_alert = 30,
        mental_uber_alert = 40,
        mental_danger = 50,
        mental_invalid = 255,
    };
    enum : uint8_t {
        role_default = 0,
        role_idle = 1,
        role_passive = 2,
        role_aggressive = 3,
        role_invalid = 4
    };

    base_brain_unit() = default;
    // Leaves its group first.
    virtual ~base_brain_unit();
    base_brain_unit(const base_brain_unit&) = delete;
    base_brain_unit& operator=(const base_brain_unit&) = delete;

    // ---- owner ---------------------------------------------------------------------------------
    // The NPC the brain thinks for; its group sees it through this.
    virtual void attach(ai_npc* npc);
    virtual void detach() {
        movement.detach();
        memory.detach();
        owner_ = nullptr;
    }
    // The owner goes: out of its group, off its clock.
    virtual void on_destroy();
    ai_npc* owner() const { return owner_; }

    // ---- the clock -----------------------------------------------------------------------------
    // Every frame with the frame time (ms): a dead owner that is not dying only updates its sound
    // scheme; otherwise the heavy update runs when due (or when the enemy died), and only once the
    // level has run five updates unless forced.
    virtual void update(uint32_t dt);
    // The frame's update when the owner's animation carries a record for the brain (on a network
    // client, the host's brain record): instead of the heavy update and the walk, a record that
    // names a task of the list makes that task current and is played through it, any other is
    // applied by the brain itself; then the graph's move parameters follow the speed (m/s) and the
    // move yaw (radians from the body's facing). A dead owner that is not dying only updates its
    // sound scheme.
    virtual void update_with_motion(uint32_t dt, const client_state& event, float speed, float yaw);
    // The kinds that think keep a task list.
    virtual brain_task_list* task_list() { return nullptr; }
    // A record that names no task (the base brain shows nothing of it).
    virtual void apply_client_state(const client_state& r, float speed) { (void)r, (void)speed; }
    // Records played: through a task, by the brain itself.
    uint32_t motion_records_by_task = 0, motion_records_by_brain = 0;
    // With the milliseconds since the previous one.
    virtual void heavy_update(uint32_t elapsed);
    // Where the head, aim and eyes turn, every frame (a dead owner's relax).
    virtual void update_look(uint32_t dt) { (void)dt; }
    // The senses' pass with the milliseconds since the last one: the base brain only updates its
    // memory; thinking brains also work out their conditions and their enemy.
    virtual void update_sensor_conditions(uint32_t elapsed) { memory.update(elapsed); }
    // What the senses' pass found becomes the brain's current conditions (game thread).
    virtual void apply_conditions(uint32_t elapsed) { (void)elapsed; }
    // The time since the last measure (the frame's step at the first) waits for the senses' job.
    void measure_update_interval(uint32_t frame_step);
    // The senses' pass of the measured interval goes to the pool as one job, counted until it has
    // run; nothing without a whole memory or an interval. From then on the heavy update leaves the
    // pass to these jobs.
    void queue_sensor_update(taskpool& pool, ai_job_counter& counter);
    static void sensor_job(void* brain);
    uint32_t pending_interval() const { return pending_interval_.load(std::memory_order_acquire); }
    // A death ends the senses: a queued job finds nothing to do, no job is queued again, and the
    // memory lets go at the brain's next update once no job of this brain is in flight.
    void end_senses();
    bool sensor_job_in_flight() const { return sensor_job_queued_.load(std::memory_order_acquire); }
    // Told once the memory has let go after a death.
    virtual void on_senses_ended() {}
    // A revived owner senses again: a queued job finds nothing to do, the memory starts afresh and
    // the brain joins its squad by name again.
    void restart_senses();
    uint32_t last_mem_update = 0xFFFFFFFFu;
    // A game time (ms) a blow swung near records for the brain; 0 when none. Nothing reads it
    // yet: the brain reacts as it would without it.
    uint32_t reaction_time = 0;
    // A blow swung near: seven draws in ten of the shared random step record a reaction time
    // 300 ms from now (every bit set where that would overflow). Answers whether one was recorded.
    bool delay_reaction(uint32_t now);
    // Jobs run, for the owner's logs.
    std::atomic<uint32_t> sensor_jobs_run{0};
    // ms > 0: no later than now + ms; 0: a second earlier.
    void schedule_heavy_update(uint32_t ms);
    void force_heavy_update() { heavy_update_time = 0; }
    // The state left within the last second, else the current one.
    uint8_t effective_mental_state(uint32_t now) const;
    // Whether an enemy may stand anywhere round the NPC; else within these yaw and pitch limits of
    // its body (radians).
    virtual bool may_turn_body_freely() const { return true; }
    virtual void body_turn_limits(float& yaw, float& pitch) const {
        yaw = 3.1415927f;
        pitch = 1.5707964f;
    }
    // The enemy the brain itself fights (the thinking brains keep one), and whether it is o.
    virtual weak_ref brain_enemy() const { return weak_ref(); }
    bool is_brain_enemy(const weak_ref& o) const {
        const weak_ref e = brain_enemy();
        return e.cell() && e.cell() == o.cell();
    }
    // Whether the mental state may fall back to free now (a kind that holds its alarm says no).
    virtual bool may_calm_down() const { return true; }
    // The enemy choice changed: the look follows at once (the look manager comes later).
    virtual void refresh_look_now() {}
    // Says the state's reaction and tells the sensors; stores nothing.
    virtual void set_mental_state(uint8_t state);
    // Stores a new state, keeping the one it leaves.
    void store_mental_state(uint8_t state, uint32_t now);
    // now + a, or now + a value drawn in [a, b) when b is above a; the heavy update no later than
    // now + a.
    void set_wait_timer(uint32_t a, uint32_t b);
    // The due times of a fresh configuration (the first heavy update within a second) and of a
    // loaded state (at once).
    void start_fresh(uint32_t now);
    void start_loaded() {
        last_heavy_update_time = heavy_update_time = 0;
        heavy_updates = 0;
    }

    // ---- memory ---------------------------------------------------------------------------------
    // A sound that reached the NPC (source null for none; real null when unknown): the event the
    // hearing is handed, with the source's enemy or its killer, and the player for a sound without
    // a source. Non-zero when it was loud enough.
    virtual uint32_t on_sound(const weak_ref& source, const vec3f* real, const vec3f& position,
                              uint32_t position_timeout, uint32_t valid_until, uint8_t type, float power,
                              const str_shared& caller_tag);
    // The event on_sound hands the hearing (its flags from the state left within the last second).
    ai_sound_event sound_event_of(const weak_ref& source, const vec3f* real, const vec3f& position,
                                  uint32_t position_timeout, uint32_t valid_until, uint8_t type,
                                  float power) const;
    // What a sound of this brain's NPC tells its hearers besides its place: its enemy and its
    // threat while it lives, its killer once dead. The base brain knows none of them.
    virtual void tell_sound_participants(ai_sound_event& e, uint32_t valid_until) const {
        (void)e, (void)valid_until;
    }
    // The danger choice changed: the new one, when remembered, is said by its level (the reaction
    // waits for the game thread's next heavy update, as the choice may change on a worker).
    void on_danger_change(const place_item* previous, const place_item* next);
    // The reaction the last danger change left, or 0.
    uint8_t pending_danger_reaction() const { return danger_reaction_.load(std::memory_order_acquire); }
    // Sight and hearing on or off (a whole memory only).
    void set_senses_enabled(uint32_t vision, uint32_t sound);
    // One line of what the brain knows of the object, by link or by the second set's key: the
    // markers of sight, hearing and feeling (capitals when this NPC perceived it, else who in the
    // squad did), the name, the heard caller, the believed place and whether it is seen or still
    // checked. The flag is 1 when any sense knows it. One buffer, overwritten by the next call.
    const char* memory_text(const weak_ref& o, uint32_t& flag) const;
    const char* memory_record_text(const memory_info& key, uint32_t& flag) const;
    // The NPC feels the object (or the place alone with strength 0) for two seconds.
    void notice_object(const weak_ref& o, const vec3f& point, float strength);
    // The enemy manager's choice is exactly the entity (none for none).
    virtual bool is_chosen_enemy(const weak_ref& o) const;
    // The squad forgets everything it remembered, and the choices their lists.
    void clear_memory();

    // ---- attack role ---------------------------------------------------------------------------
    // The brain as a monster's (null for any other).
    virtual monster_brain_unit* as_monster_brain() { return nullptr; }
    virtual class ai_brain_unit* as_ai_brain() { return nullptr; }
    // The brain's flinch task (none in the base).
    virtual class flinch_task* get_flinch_task() { return nullptr; }
    // A script's slow-down: the flinch task eases the NPC from its present speed to the target
    // over the slow-down interval and back over the speed-up one (-1 takes the NPC's own). A
    // brain without a flinch task does nothing.
    void request_flinch(float target_speed, int64_t slowdown, int64_t speedup);
    virtual uint8_t filter_attack_role(uint8_t current, uint8_t requested) {
        (void)current;
        return requested;
    }
    void set_attack_role(uint8_t role);
    virtual float min_aloof_dist();
    virtual float max_aloof_dist();
    virtual float default_min_aloof_dist() { return 0.0f; }
    virtual float default_max_aloof_dist();
    virtual float min_role_aloof_dist(uint8_t role) {
        (void)role;
        return 3.0f;
    }
    virtual float max_role_aloof_dist(uint8_t role) {
        (void)role;
        return 3.0f;
    }

    // ---- the squad -----------------------------------------------------------------------------
    // Joins the configured group (made and registered when it is the first of its name); false
    // without a name or before attach.
    bool join_group(ai_groups& registry);
    // The group the first brain of a name makes: a kind with a pack of its own makes that.
    virtual ai_group* create_group(const str_shared& name, const ai_group_world* world);
    virtual watchman_brain_unit* as_watchman_brain() { return nullptr; }
    virtual nosalis_female_brain_unit* as_nosalis_female_brain() { return nullptr; }
    virtual librarian_brain_unit* as_librarian_brain() { return nullptr; }
    virtual arahind_brain_unit* as_arahind_brain() { return nullptr; }
    virtual harpy_brain_unit* as_harpy_brain() { return nullptr; }
    void leave_group();
    // Renaming outside a group joins nothing; inside it moves to the group of the new name.
    void set_group_name(const str_shared& name, ai_groups& registry);
    // Null before attach.
    brain_group* membership() const { return group_link_; }
    // The registry the brain last joined through (null before any join).
    ai_groups* registry() const { return registry_; }
    // The owner's own test first (an enemy is no friend); two brains of one group are friends
    // while its members are not set against each other; otherwise friends.
    virtual bool is_brain_friend(const base_brain_unit& other) const;
    // The squad's corpse and explosive hints for this member, said and cleared (a member without
    // an entry in a full group gets none).
    void deliver_group_hints();
    // The squad's collision contexts on the brain's graph (null in no squad or off the map): the
    // first two fall back to the graph's own, the third is the squad's alone.
    plat::pathkit::context* group_context0() const;
    plat::pathkit::context* group_context1() const;
    plat::pathkit::context* group_context2() const;
    // The owner's map object stands again on its graph, in the squad's contexts when it has one
    // (made anew when the squad's were made on another graph).
    void bind_map();
    // The walk ends (its stop state kept) and the owner stands on the map afresh.
    void reattach();

    // ---- where a target stands on the map --------------------------------------------------------
    // All run in the squad's region context with the owner's kit shape, ignoring the owner's and
    // the target's own agents. Invalid (cell -1) off the map.
    // The target's own map position brought up to date, then the point projected from it.
    map_position object_map_position(const weak_ref& target, const vec3f& point);
    // The closest free place to where the target stands.
    map_position free_object_map_position(const weak_ref& target);
    // A goal at the point for a walk toward the target: an invalid hint starts from the target's
    // own map position; the result is the closest free place to the projection.
    map_position goal_map_position(const weak_ref& target, map_position& hint, const vec3f& point);
    // With flag 1 the point moves by the target's eye offset from its position; a given map
    // position then becomes the goal at that point.
    void object_offset_goal(uint32_t flag, const weak_ref& target, vec3f& point, map_position* node);
    // The owner's position and its map position projected now.
    void current_map_position(vec3f& point, map_position& node);

    // ---- script parts ---------------------------------------------------------------------------
    // What the brain does when a script part becomes current (part_start) and while it stays so
    // (part_run); a part ends only through its task's part_done or part_failed, and one that gets
    // neither stays current. True when the part was settled. The base knows no part: it says so
    // to the development messages and leaves the part running at start and completes it at run.
    virtual bool part_start(ai_task& t, const ai_part& p);
    virtual bool part_run(ai_task& t, const ai_part& p);

    // ---- movement -------------------------------------------------------------------------------
    // What the movement controller tells and asks the brain. The base brain forces its next heavy
    // update on a path's end and on a failed move; the rest are the kinds' to refine.
    virtual void on_path_end();
    virtual void on_move_failed(const char* reason);
    virtual void on_path_built() {}
    virtual void on_no_route() {}
    virtual void on_goal_failed() {}
    // A task may take the arrival over (true: it did).
    virtual bool check_arrival() { return false; }
    // The animation state the brain moves in; the base brain only remembers the name.
    virtual void set_anim_state(const str_shared& name) { anim_state_name = name; }
    virtual const str_shared& current_anim_state() const { return anim_state_name; }
    // The two motors of this kind of brain; the controller owns and deletes them.
    virtual void create_motors(ai_npc* npc, ai_motor*& primary, ai_motor*& secondary);
    // A movement event of the NPC's animation: the current motor hears it.
    virtual void on_movement_event(const str_shared& name);
    bool is_busy_jumping() const { return !movement.can_interrupt(); }
    // A body blow dealt while the controller makes its cover jumps lands harder: power doubled,
    // impulse tripled. Applied by the owner to its collision attack draw.
    void scale_collision_attack(float& power, float& impulse) const;
    // A cover move link's motion on the whole body: the added motion while jumping (jump_state not
    // 0) or, unforced, by the kind's chance, else the main one; the graph's default pose follows
    // the destination cover (with the enemy and the cover's radius for a jump that sets its pose).
    // False, told to the development messages, when the link has no main motion or the graph
    // refuses the one chosen.
    virtual bool play_link_action(const cover_link_record& link, bool force, uint8_t jump_state,
                                  bool set_pose);
    // The chance a link's added motion replaces its main one.
    virtual float link_add_action_prob() const { return 0.0f; }
    virtual bool allow_drop_jump_script() { return true; }
    virtual bool allows_idle_motion() { return false; }
    virtual bool uses_lookahead() { return true; }
    // Whether the run, walk and move path parts turn the body to the route's target before it
    // sets off (where its graph can play the turn).
    virtual bool turn_before_path() const { return false; }
    virtual bool is_off_map() { return false; }
    virtual bool task_has_part() { return false; }
    // The arrival tolerance of a request that asks for the default: twice the NPC's box depth.
    virtual float default_tolerance() const;
    // The speed the NPC moves at now, m/s.
    virtual float movement_speed() const;
    virtual void end_turn() { mem_flags &= ~mem_turning; }
    // Whether the NPC looks for obstacles before its steps (its class allows it); and whether a
    // step's blocking stops the move (the base brain lets its next heavy update decide and walks
    // on).
    virtual bool may_avoid() const;
    // A scripted NPC pushes the blocker aside and walks on (the step's hold cleared, true);
    // otherwise the next heavy update decides.
    virtual bool on_obstacle(move_step& r);
    // ---- pushing a blocker aside -----------------------------------------------------------------
    // A step of the owner's ran into another character: the walk hears of the blocker, which is
    // then pushed aside as below.
    virtual void on_movement_contact(const weak_ref& obstacle);
    // The owner's movement ran into another object: while it walks to a goal, and unless the
    // level refuses the pair, the object is pushed aside by its own velocity.
    void push_moving_blocker(const weak_ref& blocker);
    // A character within reach of the owner (both half boxes, the blocker's push distance and a
    // little for the owner's speed) and ahead of it goes aside; never the level's player.
    void push_away(const weak_ref& blocker, const vec3f& velocity);
    // The blocker goes to a free point across the way (or to either side when nothing moves),
    // found in up to five probes that widen by 18 degrees each.
    void push_aside(const weak_ref& blocker, const vec3f& position, const vec3f& velocity);
    // A push of the blocker from where it stands to `to` that heads back at the pusher (within
    // about 45 degrees of straight at it); a push under 2 cm heads nowhere.
    static bool sends_back(const vec3f& pusher, const vec3f& blocker, const vec3f& to);
    virtual bool can_push(const weak_ref& blocker, const vec3f& velocity) const {
        (void)blocker, (void)velocity;
        return true;
    }
    virtual bool push_only_ahead() const { return true; }
    // How many pushes the brain handed to a blocker, for the owner's logs and the tests.
    uint32_t pushes_given = 0;
    // ---- weapon orders ---------------------------------------------------------------------------
    // The burst ranges and mode go to the active weapon's magazine, then its trigger is pulled or
    // let go; false without a weapon in hand.
    virtual bool fire_weapon(bool start, uint32_t burst_min, uint32_t burst_max, uint32_t pause_min,
                             uint32_t pause_max, uint8_t mode);
    bool recharge_weapon();
    // ---- what the motors ask -------------------------------------------------------------------
    // Turning: the default rate and the rate at a speed (rad/s), a takeover of a turn by the yaw
    // error (true: taken), the permission to write the body yaw, and the factor the move yaw
    // blends by at a speed over dt.
    virtual float default_turn_rate() const { return 6.0f; }
    virtual float turn_rate_at(float speed) const {
        (void)speed;
        return default_turn_rate();
    }
    virtual bool turn_takeover(float yaw_error) {
        (void)yaw_error;
        return false;
    }
    virtual bool may_set_body_yaw(float yaw, const char* tag, bool apply) {
        (void)yaw, (void)tag, (void)apply;
        return true;
    }
    virtual float move_yaw_factor(float speed, float dt) const {
        (void)speed;
        return 6.0f * dt;
    }
    // The brain (or its task) settles the step's facing itself (true).
    virtual bool override_move_facing(const move_step& r, float dt) {
        (void)r, (void)dt;
        return false;
    }
    // Speeds: the normal acceleration, the sprint speed and acceleration, and the limits a speed
    // is clamped to (at most the run speed, the sprint speed while sprinting).
    virtual float normal_accel() const;
    virtual float sprint_speed() const;
    virtual float sprint_accel() const;
    virtual float clamp_speed(float v, bool sprinting) const;
    virtual bool wants_sprint() const { return false; }
    virtual bool may_sprint() const { return true; }
    virtual bool in_close_combat() const { return false; }
    // The motor may let the NPC stop; the motor made no step.
    virtual bool motor_may_stop() { return true; }
    virtual void on_motor_stalled() {}
    // Cover links: the brain runs the link itself; keeps its pose when the link mode ends; lets the
    // next hop start (and says whether it is an attack hop); names a cover to jump on to.
    virtual bool takes_link_over() { return false; }
    virtual bool keeps_link_pose() const { return false; }
    virtual bool may_start_hop(bool& attack) {
        attack = false;
        return true;
    }
    virtual weak_ref named_cover() const { return weak_ref(); }
    // Where a follower walks beside its leader's path leg of the given direction (spread and role
    // as the search asks them, role 15 the brain's own); false for a brain that does not search
    // behind a leader, whose alert search then builds nothing.
    virtual bool follower_offset(const vec4f& direction, uint8_t spread, uint8_t role, vec4f& out) {
        (void)direction, (void)spread, (void)role, (void)out;
        return false;
    }
    // The brain's own built-in task is the one running.
    virtual bool builtin_task_current() const { return true; }
    // Root-motion steps: whether they may be snapped to the ground, with which flags (0x2 lets the
    // probe pass dynamic obstacles), and whether the height follows the map for them.
    virtual bool may_snap_to_ground() const { return true; }
    virtual uint32_t snap_flags() const { return 1; }
    virtual bool follows_height(uint32_t flags) const {
        (void)flags;
        return true;
    }
    // The change of speed a step-based walk allows per step (m/s).
    virtual float step_acceleration() const { return 1.0f; }
    // 1 while the body is crouched (shorter stops).
    virtual uint8_t body_state() const { return 0; }
    // The post-step hook of each motor step.
    virtual void on_step() {}
    enum : uint32_t { mem_turning = 1u << 0, mem_enemy_locked = 1u << 1, mem_rebuild_pending = 1u << 2 };
    uint32_t mem_flags = 0;
    str_shared anim_state_name;
    // The entity the brain acts on for a script (a lever, a door): while it is set, only that
    // entity's scripts may ask the body for motions.
    weak_ref action_target;
    ai_animation movement{this};

    base_memory_manager memory{this};
    // What allies in view learn of this brain (its state, its threat, its last enemy), published on
    // the game thread and read from other brains' senses under the lock.
    struct ally_news {
        uint8_t mental_state = 0;
        bool threat_valid = false;
        memory_info threat;
        memory_info last_enemy;
        // The enemy the brain fights now (empty for none), for the sounds it makes.
        weak_ref enemy;
    };
    void publish_news(const ally_news& n) {
        lock_guard<spin_lock> hold(news_lock_);
        news_ = n;
    }
    ally_news news() const {
        lock_guard<spin_lock> hold(news_lock_);
        return news_;
    }
    // The news' mental state alone, without copying its records.
    uint8_t news_state() const {
        lock_guard<spin_lock> hold(news_lock_);
        return news_.mental_state;
    }
    str_shared group_name;
    bool in_group = false;
    uint8_t mental_state = mental_free, prev_mental_state = mental_free;
    uint32_t mental_state_time = 0;
    uint8_t attack_role = role_default;
    uint32_t heavy_update_time = 0, last_heavy_update_time = 0, last_update = 0, wait_timer = 0;
    // What the update did, for the owner's logs and the tests.
    uint32_t heavy_updates = 0, last_heavy_elapsed = 0, sound_scheme_updates = 0;

  private:
    const char* describe_memory(const memory_record& r, const weak_ref* link, const memory_info* key,
                                uint32_t& flag) const;
    std::atomic<uint8_t> danger_reaction_{0};
    mutable spin_lock news_lock_;
    ally_news news_;
    std::atomic<uint32_t> pending_interval_{0};
    std::atomic<bool> sensor_job_queued_{false};
    bool senses_ending_ = false;
    void finish_ending_senses();
    ai_job_counter* job_counter_ = nullptr;
    bool sensor_jobs_ = false;
    ai_npc* owner_ = nullptr;
    brain_group* group_link_ = nullptr;
    ai_groups* registry_ = nullptr;
};
