// vs_npc_target: what the AI script blocks ask of a live character with a brain. The NPC entity
// implements it and hands it out through vs_script_target::as_npc(); blocks never reach the brain
// or its tasks by their own classes.
//
// Threads: the game thread, as the blocks run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"
#include "core/values/vs_value.h"

// A script's state for a character, by code (255: unchanged): body stand 0, crouch 1; mental
// free 0, alert 1, danger 2; movement walk_slowly 1 .. sprint 5; the action to reach (empty:
// unchanged), what to face (empty: unchanged) and the animation state's approach speed.
struct vs_npc_state {
    static constexpr uint8_t no_change = 255;
    uint8_t body = no_change, mental = no_change, movement = no_change;
    str_shared action;
    weak_ref target;
    float approach_speed = 2.0f;
};

class vs_container;
class cover_evaluator;
struct lead_params;
struct follow_params;

// A script's go-to order: the block that gives it, where to (a live entity, else the cover of that
// table id, else a cover an evaluator finds), how near is near enough ("distance"), the range
// within which the NPC does not set out at all ("tolerance"), the movement mode and type (255:
// the brain's), and whether the cover is locked and the NPC turns to the target.
struct vs_goto_request {
    const void* block = nullptr;
    weak_ref target;
    uint16_t cover = 0xFFFF;
    bool has_evaluator = false;
    float distance = 0.0f, tolerance = 0.0f;
    uint8_t movement_mode = 255, movement_type = 2;
    bool lock_cover = false, turn_to_target = false;
};

// A script's path order: the block that gives it, the point (a patrol point, else any entity) the
// walk starts at, the movement its state names ("walk_slowly" .. "sprint"; another: unknown), and
// its four options: match the exact goal, start from the nearest point, turn exactly at the end,
// fire while moving.
struct vs_path_request {
    const void* block = nullptr;
    weak_ref start;
    str_shared movement;
    bool flags[4] = {false, false, false, false};
};

// A script's fire order: whom to fire at (empty: the brain's own enemy), the burst sizes and the
// pauses between bursts (ms; a minimum size of 0 leaves the bursts to the brain), and the flags.
struct vs_fire_params {
    static constexpr uint8_t flag_instant = 0x1;     // the first burst without the aim's delay
    static constexpr uint8_t flag_ignore_ammo = 0x2; // the magazine never runs dry
    weak_ref target;
    uint32_t queue_min = 0, queue_max = 0, interval_min = 0, interval_max = 0;
    uint8_t flags = 0;
};

// A script's walk from cover to cover: the block that gives it, and three flags: stop moving with
// mode 2 (else 1), call back as soon as the walk ends (else once the end cover is entered), enter
// the end cover.
struct vs_cover_path_request {
    const void* block = nullptr;
    bool stop_mode2 = false, completion_callback = false, enter_end = false;
};

// The lead or follow block an NPC's task reports to: the call that fires one of its outputs by
// name (empty: it has none of that name) and the call that ends it.
class vs_escort_block {
  public:
    virtual delegate escort_output(const char* name) = 0;
    virtual delegate escort_finish() = 0;

  protected:
    ~vs_escort_block() = default;
};

// One part of a routine a block writes into the character's own script record: the part's name
// (the AI's part names), its four values and whether it also runs when the script ends early.
struct vs_routine_part {
    const char* part = nullptr;
    vs_value data[4];
    bool on_exit = false;
};

class vs_npc_target {
  public:
    // The lead task takes the follower along by the configuration for the block, which it reports
    // to (null: nobody); false when the brain has no lead task, or the follower or the goal point is
    // gone.
    virtual bool vs_lead(const lead_params& config, vs_escort_block* block) = 0;
    // The lead stops when it serves this block (or a block that went); a lead of another block
    // goes on.
    virtual void vs_stop_lead(const void* block) = 0;
    virtual bool vs_follow(const follow_params& config, vs_escort_block* block) = 0;
    virtual void vs_stop_follow(const void* block) = 0;
    // The block's inputs to the task that serves it: go to the wait point, resume, ignore combat
    // on or off, follow face on or off (follow only), soft stop.
    enum escort_input : uint8_t {
        escort_wait_for,
        escort_resume,
        escort_combat_on,
        escort_combat_off,
        escort_face_on,
        escort_face_off,
        escort_soft_stop
    };
    virtual void vs_escort_input(bool lead, const void* block, escort_input what) {
        (void)lead, (void)block, (void)what;
    }
    // The first running melee attack is held against stopping, or let go; false without one.
    virtual bool vs_lock_melee(bool lock) = 0;
    // Running melee attacks stop (a held one keeps going).
    virtual void vs_stop_melee() = 0;
    // The walk eases to the speed over the interval and back over the speed-up time (ms); a speed
    // and interval of 0 end a script's slowdown.
    virtual void vs_slowdown(float target_speed, uint32_t interval, uint32_t speedup) = 0;
    // The brain turns to its enemy while moving, or while standing at the turn speed: on sets the
    // named ones, off clears them.
    virtual void vs_face_enemy(bool on, bool moving, bool standing, float stand_speed) = 0;
    // The brain takes the state: what the record names changes, the rest stays.
    virtual void vs_set_state(const vs_npc_state& s) = 0;
    // Whether the brain runs scripted routines at all (a routine block needs one).
    virtual bool vs_has_scripted_task() const = 0;
    // ---- the routine a block writes into the character's own script record ----------------------
    // Whether the scripted task runs the character's routine record now.
    virtual bool vs_routine_running() const { return false; }
    // The routine record is emptied, filled with the parts and handed to the scripted task under
    // the label; false (nothing changed) without a scripted task, or for a part name the AI lacks.
    virtual bool vs_run_routine(const char* label, const vs_routine_part* parts, uint32_t count) {
        (void)label, (void)parts, (void)count;
        return false;
    }
    // The scripted task drops the routine when it runs it.
    virtual void vs_stop_routine() {}
    // A wait of the running routine ends sooner: the time left cut by ms (none left when it is
    // less); false when the routine is not waiting.
    virtual bool vs_cut_routine_wait(uint32_t ms) {
        (void)ms;
        return false;
    }
    // The table id of the cover the brain's cover search would take against the enemy (empty: the
    // threat the brain knows of); 0xFFFF when it finds none or has no cover search.
    virtual uint16_t vs_best_cover(const weak_ref& enemy) {
        (void)enemy;
        return 0xFFFF;
    }
    // Whether bit id of the brain's current precondition set is raised; false without a brain and
    // for an id past the set.
    virtual bool vs_has_precondition(uint32_t id) const {
        (void)id;
        return false;
    }
    // The brain's distance for an arrival kind (0 to 5); -1 for any other.
    virtual float vs_arrival_distance(uint8_t kind) {
        (void)kind;
        return -1.0f;
    }
    // The hand car's pumping state for a riding NPC (1 "drezina_pump", 2 "drezina_pump_ne_gonka"):
    // the three calls follow its blend start, its start and its end. False, none of them called,
    // for any other state.
    virtual bool vs_pump_state(uint32_t state, const delegate& blend_started, const delegate& started,
                               const delegate& finished) {
        (void)state, (void)blend_started, (void)started, (void)finished;
        return false;
    }

    // ---- orders a script gives and learns the end of ----------------------------------------------
    // Each order below is refused by a character that cannot carry it out: the plain forms here
    // refuse them all (nothing is called back). A callback handed over is called at most once; the
    // block that handed it over withdraws it by the order's stop form before it goes.
    // The walk to the order's target: on_done once there (queued at once when the NPC stands
    // within the order's tolerance), on_fail when it cannot be walked.
    virtual void vs_goto_target(const vs_goto_request& o, const delegate& on_done, const delegate& on_fail) {
        (void)o, (void)on_done, (void)on_fail;
    }
    // The order's walk stops when it is the one running; false otherwise.
    virtual bool vs_goto_target_stop(const vs_goto_request& o) {
        (void)o;
        return false;
    }
    // The brain lets go of the cover it holds, which rests for the reuse delay (ms) before anyone
    // takes it; false for a character without a brain.
    virtual bool vs_unlock_cover(uint32_t reuse_delay) {
        (void)reuse_delay;
        return false;
    }
    // The walk along the path of patrol points from the order's start: on_done once walked,
    // on_fail when it cannot be. False, nothing called, for a dead character or one without a
    // path task.
    virtual bool vs_play_path(const vs_path_request& o, const delegate& on_done, const delegate& on_fail) {
        (void)o, (void)on_done, (void)on_fail;
        return false;
    }
    // The walk halts and ends when it is the block's; false otherwise.
    virtual bool vs_stop_path(const void* block) {
        (void)block;
        return false;
    }
    // The fire parameters go to the brain; then, unless parameters only, the fire task starts (on)
    // or stops. False when refused.
    virtual bool vs_fire(const vs_fire_params& p, bool fire_on, bool params_only) {
        (void)p, (void)fire_on, (void)params_only;
        return false;
    }
    // The walk along the cover paths from one cover of the level's table to another, both made for
    // the character's body: on_done once walked, on_fail when the walk fails on the way. The ex form
    // also leaves or reaches covers off the ground graph, and either end may be link_no_id. False,
    // nothing called, when refused at the start (dead, a cover of another body, held by another
    // script, no scripted task, no way onto the ground).
    virtual bool vs_play_cover_path(const vs_cover_path_request& o, const delegate& on_fail,
                                    const delegate& on_done, uint16_t from, uint16_t to) {
        (void)o, (void)on_fail, (void)on_done, (void)from, (void)to;
        return false;
    }
    virtual bool vs_play_cover_path_ex(const vs_cover_path_request& o, const delegate& on_fail,
                                       const delegate& on_done, uint16_t from, uint16_t to) {
        (void)o, (void)on_fail, (void)on_done, (void)from, (void)to;
        return false;
    }
    // A running cover-path walk is cut off: the character stops and calls on_done.
    virtual void vs_play_cover_path_detach(const vs_cover_path_request& o, const delegate& on_done) {
        (void)o, (void)on_done;
    }
    virtual void vs_play_cover_path_ex_detach(const vs_cover_path_request& o, const delegate& on_done) {
        (void)o, (void)on_done;
    }
    // A human's script cover. Set: its brain takes the cover (another one it holds is replaced,
    // with a line) and calls on_in_cover once in it. Clear: the brain lets go of the cover when it
    // is the one given (link_no_id: whichever it holds). False for a character without a human
    // brain, a dead one, or a cover the level does not hold.
    virtual bool vs_set_cover(uint16_t cover, bool set, const delegate& on_in_cover) {
        (void)cover, (void)set, (void)on_in_cover;
        return false;
    }
    // The covers of the level's cover group of that name: the character's AI group may use them
    // (allow) and may not (forbid) by each code, on 1 adding the cover group to the set, off 0
    // taking it out, 2 leaving the set. Nothing for a character without a live brain in a group on
    // an AI map, or for a name the level's covers lack.
    virtual void vs_set_cover_group(const str_shared& name, uint8_t allow, uint8_t forbid) {
        (void)name, (void)allow, (void)forbid;
    }
    // The level's AI-map obstacle item of that name closed (add) or opened for the character's AI
    // group, each member told; check_objects keeps it open where something stands in it. Skipped
    // for a character without a live brain on an AI map or a name the map lacks; failed when the
    // group has no member on the map to switch it for.
    enum class group_obstacle_answer : uint8_t { skipped, done, failed };
    virtual group_obstacle_answer vs_group_obstacle(const str_shared& name, bool add, bool check_objects) {
        (void)name, (void)add, (void)check_objects;
        return group_obstacle_answer::skipped;
    }
    // Whether the character can walk straight to the point over its AI map: its own body never
    // stands in the way, other characters' only with check_npc. False off the map.
    virtual bool can_move_to(const vec3f& point, bool check_npc) {
        (void)point, (void)check_npc;
        return false;
    }
    // The cover a chooser block's evaluator finds for the character: its rule ("nearest", "hide",
    // "nearenemy", ...) with the block's own keys, measured against the target (none: the
    // character alone) within the distance window [min, max] (narrowed by the chooser's own
    // maximum distance where it has one) and the mode; the best cover the character may lock, the
    // lock given back before the answer. link_no_id for a multiplayer rule or when none qualifies.
    virtual uint16_t vs_choose_cover(const cover_evaluator& chooser, const weak_ref& target, float min,
                                     float max, uint32_t mode) {
        (void)chooser, (void)target, (void)min, (void)max, (void)mode;
        return 0xFFFF;
    }
    // Whether the character's inverse kinematics follow the ground; false for anything that has
    // none.
    virtual bool vs_set_ik_update(bool on) {
        (void)on;
        return false;
    }
    // A delta motion on the bone part over what the body plays (no motion: the part's delta
    // stops); force_looped 1 loops it, 2 plays it once, 0 leaves the motion's own looping; the
    // request, when named, is refreshed. False without a brain or when the brain refuses it.
    virtual bool vs_play_delta(const str_shared& motion, const str_shared& part, const str_shared& request,
                               uint8_t force_looped) {
        (void)motion, (void)part, (void)request, (void)force_looped;
        return false;
    }
    // A script's fall: the two sides' motions on the brain's "fall_left" and "fall_right" and the
    // request "fall" started, or with as_delta the left one looped on the "custom_delta" part (its
    // request refreshed when it plays). False (nothing played) for a character neither alive nor
    // dying or one without a brain.
    virtual bool vs_fall(const str_shared& left, const str_shared& right, bool as_delta) {
        (void)left, (void)right, (void)as_delta;
        return false;
    }
    // The cover the brain hides in from its enemy: the fixed one, else the one the chooser finds
    // against the enemy 30 to 50 m off; on_reached once the character is in it (kept only by
    // brains that tell). Skipped without a live brain remembering a live enemy; failed when the
    // brain holds a hide cover already or no cover is found.
    enum class hide_cover_answer : uint8_t { skipped, taken, failed };
    virtual hide_cover_answer vs_set_hide_cover(uint16_t cover, const cover_evaluator* chooser,
                                                const delegate& on_reached) {
        (void)cover, (void)chooser, (void)on_reached;
        return hide_cover_answer::skipped;
    }
    // A human brain's wounded state on (a state already on stays; the next wounded timer drawn
    // anew) or off. False without a human brain.
    virtual bool vs_set_wounded(bool on) {
        (void)on;
        return false;
    }
    // Whether a human plays its shooting gesture at its next shot (set again after every shot).
    // False for any other character.
    virtual bool vs_set_shot_gesture(bool on) {
        (void)on;
        return false;
    }
    // A human's allowed speech groups: the comma-separated list. False for any other character.
    virtual bool vs_set_speech_groups(const str_shared& list) {
        (void)list;
        return false;
    }
    // The walk up to the threat the brain remembers, then on_done.
    virtual void vs_check_threat(const delegate& on_done) { (void)on_done; }
    virtual bool vs_check_threat_stop() { return false; }
    // The fall back from the live enemy to a point between min and max metres away.
    virtual void vs_fallback(uint32_t min, uint32_t max, const delegate& on_done, const delegate& on_fail) {
        (void)min, (void)max, (void)on_done, (void)on_fail;
    }
    virtual bool vs_fallback_stop() { return false; }
    // The active weapon reloads and calls back once loaded; false when refused (no magazine, or,
    // only if needed, a full one): the callback is then never called.
    virtual bool reload_with_callback(bool only_if_needed, const delegate& callback) {
        (void)only_if_needed, (void)callback;
        return false;
    }
    // A human with both a close-range and a ranged weapon changes to the one asked for: on_done
    // once it is in hand (queued at once when it is held already). False, never called, for a
    // character without both weapons.
    virtual bool vs_weapon_change(bool to_ranged, const delegate& on_done) {
        (void)to_ranged, (void)on_done;
        return false;
    }
    // A human's close-combat action toward something: action 1 "attack_knee" at the angle (radians,
    // from where the NPC faces), on_done once it has played. Action 0 and a character that has no
    // such actions start nothing and never call back.
    virtual void vs_action(uint32_t action, float angle, const delegate& on_done) {
        (void)action, (void)angle, (void)on_done;
    }
    // Whether the brain may change weapons by itself (only a human holding both links can).
    virtual void allow_weapon_change(bool on) { (void)on; }
    // Every call the character still holds whose object lies in [object, object + size) is
    // dropped: a block that goes withdraws the calls to itself and its pins.
    virtual void vs_withdraw_calls(const void* object, size_t size) { (void)object, (void)size; }
    // VS immortal (kind 0: takes hits but never dies) or VS invulnerable (kind 1: takes no damage)
    // on or off.
    virtual void vs_set_protection(uint8_t kind, bool on) { (void)kind, (void)on; }
    // The script's damage multipliers: hit types 0..13, then 100..102.
    virtual void vs_set_immunities(const float (&coefficients)[17]) { (void)coefficients; }
    // The script that holds the character locked (only its orders count): lock takes a free
    // character (true) and leaves one another script holds (false); unlock frees it only for the
    // holder.
    virtual bool vs_lock_script(vs_container* script, bool lock) {
        (void)script, (void)lock;
        return false;
    }
    // The free-to-go flag of the brain's AI group; false (nothing set) without a brain in a group.
    virtual bool vs_set_free_to_go(bool on) {
        (void)on;
        return false;
    }
    // Whether melee kills of the character are forbidden; false for no creature.
    virtual bool vs_forbid_melee_kill(bool on) {
        (void)on;
        return false;
    }
    // A human speaks through its gas mask, or not; false for another character.
    virtual bool vs_set_gasmask_voice(bool on) {
        (void)on;
        return false;
    }
    // The flinch the brain's last hit still calls for is dropped; false without a flinch task.
    virtual bool vs_clear_flinch() { return false; }
    // The character leaves (off) or joins again (on, with its brain's mental state) the level's
    // mental-state pool; one already where it is asked to be stays. False, nothing changed, for
    // the player, for no NPC and, joining, for one without a brain.
    virtual bool vs_count_in_level_mental(bool on) {
        (void)on;
        return false;
    }
    // Whether a block of that script may play a scripted motion on the character now (another
    // script's lock, death, a jump or climb, or an action target may forbid it).
    virtual bool vs_can_play_motion(const vs_container* script) const {
        (void)script;
        return false;
    }
    // The sight's range and the hearing's thresholds (a negative one kept) of the senses' set for
    // a mental state (free 0, alert 1, danger 2; 255: every set of the sight, none of the hearing).
    virtual void vs_set_vision_range(uint8_t set, float range) { (void)set, (void)range; }
    // Switches the sight and the hearing on or off; a brain without all its senses keeps them.
    virtual void vs_set_senses(bool vision, bool hearing) { (void)vision, (void)hearing; }
    virtual void vs_set_sound_thresholds(uint8_t set, float disturb, float light_alert, float alert,
                                         float danger) {
        (void)set, (void)disturb, (void)light_alert, (void)alert, (void)danger;
    }
    // ---- settings a script writes: each answers false (nothing changed) for a character that has
    // no such setting, and the block that wrote it then does not end for it ----------------------
    // A human's scripted fire: its shots leave only as its scripts say.
    virtual bool vs_set_scripted_fire(bool on) {
        (void)on;
        return false;
    }
    // A human's free-gun mode (a change keeps the weapon in hand for 3 s) and animated gun mode,
    // each also the animation parameter of that name.
    virtual bool set_freegun_mode(bool on) {
        (void)on;
        return false;
    }
    virtual bool set_animated_gunmode(bool on) {
        (void)on;
        return false;
    }
    // The scripted mark: the brain keeps the character restricted, the player's shots do not hurt
    // it.
    virtual bool vs_set_scripted(bool on) {
        (void)on;
        return false;
    }
    // The weapon dispersion's multiplier: a factor of magnitude 1e-7 or more replaces the
    // character's own coefficient, a smaller one gives it back.
    virtual bool vs_set_dispersion_factor(float factor) {
        (void)factor;
        return false;
    }
    // A human's dispersion rule: widening from min to max over the increase time, tightening over
    // the decrease time (ms), the coefficient starting at max; off, its configured rule again.
    virtual bool set_vs_dispersion(float min, float max, uint32_t increase_time, uint32_t decrease_time) {
        (void)min, (void)max, (void)increase_time, (void)decrease_time;
        return false;
    }
    virtual bool vs_clear_dispersion() { return false; }
    // What the damage of the character's weapon hits is multiplied by.
    virtual bool vs_set_hit_power(float power) {
        (void)power;
        return false;
    }
    // The animation mode's bounds (free 0, alert 1, danger 2; 255 unbounded).
    virtual void vs_set_anim_state_range(uint8_t min, uint8_t max) { (void)min, (void)max; }
    // The movement types the brain moves by, within [min, max] (walk_slowly 1 .. sprint 5,
    // in_cover 6 stops every move; 255 unbounded), and its step acceleration.
    virtual void vs_set_movement_range(uint8_t min, uint8_t max, float step_acceleration) {
        (void)min, (void)max, (void)step_acceleration;
    }
    // The brain's body state (stand 0, crouch 1; another code changes nothing).
    virtual void vs_set_body_state(uint8_t state) { (void)state; }
    // A human brain's cover-task timing (ms): how long an enemy out of sight still counts as seen,
    // the look-out and cool-down ranges (each pair put in order, equal bounds widened to a + 1) and
    // the aim while looking out; false for another brain.
    virtual bool vs_set_cover_task_params(uint32_t enemy_seen, uint32_t lookout_min, uint32_t lookout_max,
                                          uint32_t aim_while_lookout, uint32_t cooldown_min,
                                          uint32_t cooldown_max) {
        (void)enemy_seen, (void)lookout_min, (void)lookout_max, (void)aim_while_lookout, (void)cooldown_min,
            (void)cooldown_max;
        return false;
    }
    // The brain ignores its enemies, or not (a human brain also gives up the place it fights from
    // when told to); false without a brain.
    virtual bool vs_set_no_combat(bool on) {
        (void)on;
        return false;
    }
    // Whether a human brain may fight from covers; false for another brain.
    virtual bool vs_set_cover_combat(bool on) {
        (void)on;
        return false;
    }
    // The light where the creature stands, scaled and held within [lower, upper], becomes its
    // luminosity; false for a character that keeps none.
    virtual bool vs_measure_luminosity(float scale, float lower, float upper) {
        (void)scale, (void)lower, (void)upper;
        return false;
    }
    // Whether a human brain searches for an enemy it lost after an alarm; false for another brain.
    virtual bool vs_allow_alert_search(bool on) {
        (void)on;
        return false;
    }
    // The set the character's sound scheme player takes its sounds from; false (the set unchanged)
    // when the sound library has no set of the name.
    virtual bool vs_set_sound_scheme(const str_shared& scheme) {
        (void)scheme;
        return false;
    }
    // Whether the body turns to what the head follows, and the head's yaw and pitch limits
    // (radians).
    virtual void vs_set_turn_options(bool can_turn_body, float max_heading, float max_pitch) {
        (void)can_turn_body, (void)max_heading, (void)max_pitch;
    }
    // A human's fight from its place: the three motions (an empty name keeps the one it has), whether
    // it may fight so without an enemy, and whether it may fight so at all (not: it forgets its
    // point). Other characters have no such fight.
    virtual void vs_set_static_combat(const str_shared& idle, const str_shared& attack,
                                      const str_shared& reload, bool without_enemy, bool allowed) {
        (void)idle, (void)attack, (void)reload, (void)without_enemy, (void)allowed;
    }
    // The entity a human fights beside from its place (its point forgotten), with the radius it keeps
    // within and the distance an enemy holds it outside it; a value of 0.001 or less keeps its own.
    virtual void vs_set_static_anchor(const weak_ref& anchor, float radius, float enemy_dist) {
        (void)anchor, (void)radius, (void)enemy_dist;
    }

  protected:
    ~vs_npc_target() = default;
};
