// ai_npc: what the AI asks of a non-player character beyond standing on the map (ai_entity): its
// cover shape and cover test, its path tests, where it stands and looks, its enemy and its clock.
// The game's NPCs implement it; searches on brain workers call it from the NPC's own update.
#pragma once

#include "ai/brain/attack_record.h"
#include "ai/brain/hit_memory.h"

#include <atomic>
#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class ai_map_object;
class base_brain_unit;
class own_script_list;
class cover_search_queue;
class memory_world;
struct look_interest_info;
template <class T> class u_vector;
class vision_world;
struct cover_record;
struct map_position;
struct vs_value;
struct delegate;
struct matrix;
struct root_motion_sample;
struct step_record;
namespace plat::pathkit {
class shape;
}

// What a patrol point tells an NPC that walks to it.
struct ai_patrol_point_info {
    vec3f position{0.0f, 0.0f, 0.0f};
    vec3f forward{0.0f, 0.0f, 1.0f};
    uint32_t flags = 0; // bit 0 mark, bit 1 face the point's direction, bits 2 and 3 motor flags
    uint32_t min_wait_time = 0, max_wait_time = 0;
    float approaching_accel = 0.0f;
    const char* name = "";
    weak_ref next; // the next point, empty when none
    // Its outgoing links in their order, any of them empty.
    static constexpr uint32_t link_count = 4;
    weak_ref links[link_count];
};

class ai_npc {
  public:
    // The body shape covers must be made for (a value of the NPC's class).
    virtual uint8_t ai_cover_shape() const = 0;
    // The cover suits the NPC: its groups pass the brain's allow and forbid sets, and unless
    // skip_reachability the cover's region is reachable from the NPC's.
    virtual bool ai_cover_test(const cover_record& c, bool skip_reachability) const = 0;
    // A straight walk from where the NPC stands to the kit point is free.
    virtual bool ai_direct_path(const map_position& to) const = 0;
    // The NPC can get from one kit point to the other.
    virtual bool ai_reachable(const map_position& from, const map_position& to) const = 0;
    // The NPC's own weak link (who holds covers).
    virtual weak_ref ai_self() const = 0;
    virtual vec3f ai_npc_position() const = 0;
    // The forward row of its transform.
    virtual vec3f ai_facing() const = 0;
    // Its script-set friend type (0: none); a friend's search for a missing enemy fails otherwise.
    virtual uint8_t ai_friend_type() const { return 0; }
    // Its current enemy, null when none.
    virtual const ai_npc* ai_enemy() const { return nullptr; }
    // The game clock, ms.
    virtual uint32_t ai_clock_ms() const = 0;
    // What its squad asks: whether it lives, how it stands on the AI map (null off it), its kit
    // agent's radius and its name for logs.
    virtual bool ai_npc_alive() const { return true; }
    virtual float ai_health() const { return 1.0f; }
    virtual ai_map_object* ai_map() const { return nullptr; }
    // How another live entity stands on the AI map (a character's brain, a prop's object); null
    // for one that takes no part in it.
    virtual ai_map_object* ai_map_of(const weak_ref& o) const {
        (void)o;
        return nullptr;
    }
    // Another live character's brain and the lock word its owner's thread updates it under (null
    // for anything else).
    virtual base_brain_unit* ai_brain_of(const weak_ref& o) const {
        (void)o;
        return nullptr;
    }
    virtual std::atomic<uint32_t>* ai_owner_lock_of(const weak_ref& o) const {
        (void)o;
        return nullptr;
    }
    virtual bool ai_agent_radius(float& r) const {
        (void)r;
        return false;
    }
    virtual const char* ai_npc_name() const { return "?"; }
    // The model it is drawn with, for the messages about it.
    virtual str_shared ai_model_name() const { return str_shared(); }
    // The engine's frame number, for the development messages.
    virtual uint32_t ai_frame() const { return 0; }
    // Hit reactions: whether the NPC has a flinch state (or motion) of that name, the request to
    // play it over what the body does, and the class's "crit_slowdown_interval",
    // "crit_speedup_interval" (ms) and "die_hard_coef".
    virtual bool ai_can_play_state(const char* name) const {
        (void)name;
        return false;
    }
    // The body-part kind of a bone of its skeleton (0xFFFF for none or no such bone).
    virtual uint16_t ai_bone_kind(uint16_t bone) const {
        (void)bone;
        return 0xFFFF;
    }
    virtual bool ai_flinch_request(const char* name) {
        (void)name;
        return false;
    }
    // Whether the NPC answers its hits with its kind's hit-reaction presets rather than a flinch
    // state, and the play of the preset that matches its last hit (false: none matched or played).
    virtual bool ai_uses_delta_presets() const { return false; }
    virtual bool ai_play_hit_deltas(bool critical) {
        (void)critical;
        return false;
    }
    // A wounded NPC whose time is up dies of its wounds: a killing hit from the level's player.
    virtual void ai_die_of_wounds() {}
    // The death animation stops holding the NPC's dying (its physics may take the body).
    virtual void ai_release_death_animation() {}
    // The NPC's hit state (its damage-handle preset: 0 plain, 4 a special mode) and that state's
    // reaction preset; false when the game has none for it.
    virtual uint32_t ai_hit_state() const { return 0; }
    // The level's player took a heavy hit: its body keeps it from sprinting for a while.
    virtual void ai_heavy_damage_taken() {}
    virtual bool ai_damage_reaction(uint32_t state, damage_reaction& out) const {
        (void)state, (void)out;
        return false;
    }
    virtual void ai_crit_params(uint32_t& slowdown, uint32_t& speedup, float& die_hard) const {
        slowdown = speedup = 0;
        die_hard = 1.0f;
    }
    // Its scripts drive the NPC (its animation mode is theirs).
    virtual bool ai_scripted() const { return false; }
    // A float parameter of the NPC's animation graph by name: false (and 0) when the graph lacks it.
    virtual bool ai_set_anim_param(const str_shared& name, float value) {
        (void)name, (void)value;
        return false;
    }
    virtual float ai_anim_param(const str_shared& name) const {
        (void)name;
        return 0.0f;
    }
    // The entity id of a link (0xFFFF for none) and the live entity of an id, for the records the
    // host sends its clients.
    virtual uint16_t ai_entity_id(const weak_ref& o) const {
        (void)o;
        return 0xFFFF;
    }
    virtual weak_ref ai_entity_of_id(uint16_t id) const {
        (void)id;
        return weak_ref();
    }
    // What a client replays of the host's parts; false when the NPC cannot.
    virtual bool ai_play_motion_index(uint16_t index, bool motion_flag, bool looped) {
        (void)index, (void)motion_flag, (void)looped;
        return false;
    }
    virtual bool ai_play_brain_event(uint32_t index) {
        (void)index;
        return false;
    }
    virtual void ai_activity(uint8_t activity) { (void)activity; }
    // The NPC's own script records, by which its tasks' saved scripts are found again.
    virtual const own_script_list* ai_own_scripts() const { return nullptr; }
    // ---- melee ----
    // The nearest entity a ray meets that a melee attack would strike: never the NPC itself or what
    // it carries, never a dead character. False on a miss.
    virtual bool ai_reach_ray(const vec3f& from, const vec3f& direction, float length, reach_hit& out) const {
        (void)from, (void)direction, (void)length, (void)out;
        return false;
    }
    // The NPC's bounding box in its own frame.
    virtual void ai_local_box(vec3f& min, vec3f& max) const {
        min = vec3f{-0.3f, 0.0f, -0.3f};
        max = vec3f{0.3f, 1.8f, 0.3f};
    }
    // The entity the object hangs on (none at the top), whether it is a character, and whether it
    // is the level's player.
    virtual weak_ref ai_parent_of(const weak_ref& o) const {
        (void)o;
        return weak_ref();
    }
    virtual bool ai_is_character(const weak_ref& o) const {
        (void)o;
        return false;
    }
    virtual bool ai_is_player(const weak_ref& o) const {
        (void)o;
        return false;
    }
    // A human or the player: their own sight of the NPC is strict, so is the NPC's of them.
    virtual bool ai_is_human(const weak_ref& o) const { return ai_is_player(o); }
    // The radius (m) of the overpower radii's entry (0 duplet, 1..3 its 2b..4b, 4 abzac, 5
    // uboynicheg, 6 ashot, 7 saiga, 8 shotgun) and the distance factor; false for an NPC that is
    // no character.
    virtual bool ai_overpower_radius(uint32_t index, float& radius, float& factor) const {
        (void)index, (void)radius, (void)factor;
        return false;
    }
    // The rounds left in the active weapon's magazine and the magazine's size; false without a
    // magazine-fed weapon in hand.
    virtual bool ai_magazine(uint32_t& rounds, uint32_t& size) const {
        (void)rounds, (void)size;
        return false;
    }
    // ---- pushing a blocker aside and weapon orders ----
    // What a push asks of a live object: where it stands and faces, its largest box extent and,
    // for a character, its class's "scripted_push_distance" and "scripted_push_smooth"; false when
    // it is gone.
    struct push_subject {
        vec3f position{0.0f, 0.0f, 0.0f};
        vec3f forward{0.0f, 0.0f, 1.0f};
        float max_extent = 0.0f, push_distance = 0.0f, push_smooth = 0.0f;
    };
    virtual bool ai_push_subject(const weak_ref& o, push_subject& out) const {
        (void)o, (void)out;
        return false;
    }
    // A character already on its way to a push's point; the point a character stands on (false
    // when it reports none: dead, carried, or off its feet).
    virtual bool ai_being_pushed(const weak_ref& o) const {
        (void)o;
        return false;
    }
    virtual bool ai_standing_point(const weak_ref& o, vec3f& out) const {
        (void)o, (void)out;
        return false;
    }
    // The NPC's own "scripted_push_min_coef" and "scripted_push_max_coef"; false for no character.
    virtual bool ai_push_coefs(float& min_coef, float& max_coef) const {
        (void)min_coef, (void)max_coef;
        return false;
    }
    // The level refuses that the NPC pushes the object.
    virtual bool ai_push_refused(const weak_ref& o) const {
        (void)o;
        return false;
    }
    // Sends the character to the point, easing there with its smoothing time (s).
    virtual bool ai_push_to(const weak_ref& o, const vec3f& point, float smooth) {
        (void)o, (void)point, (void)smooth;
        return false;
    }
    // The active weapon's fire order: the burst size range [min, max), the pause range between
    // bursts, the fire mode, then the trigger pulled (start) or let go. False without a weapon in
    // hand; a weapon without a magazine only takes the trigger.
    struct fire_order {
        bool start = false;
        uint32_t burst_min = 1, burst_max = 1, pause_min = 0, pause_max = 0;
        uint8_t mode = 0;
    };
    virtual bool ai_fire_order(const fire_order& o) {
        (void)o;
        return false;
    }
    // The active weapon's magazine recharges and the weapon goes back to rest; false without one.
    virtual bool ai_recharge_order() { return false; }
    // The NPC's own side of a reload the brain runs: the start (its reload gesture) and the end
    // (whoever waits for the reload is told); the NPC may refuse automatic reloads.
    virtual void ai_reload_begin() {}
    virtual void ai_reload_finish() {}
    virtual bool ai_auto_reload_blocked() const { return false; }
    // The brain's enemy events for the NPC's listeners: found and lost (with the enemy), reachable
    // again and unreachable.
    virtual void ai_enemy_event(uint8_t kind, const weak_ref& enemy) { (void)kind, (void)enemy; }
    enum : uint8_t { enemy_found = 0, enemy_lost = 1, enemy_reachable = 2, enemy_unreachable = 3 };
    // ---- range attacks ----
    // The NPC holds a weapon it can shoot with.
    virtual bool ai_range_capable() const { return false; }
    // Where the held weapon's shot leaves and its unit direction; false without a weapon.
    virtual bool ai_weapon_muzzle(vec3f& point, vec3f& direction) const {
        (void)point, (void)direction;
        return false;
    }
    // The object's eyes (its centre where it has none); false when it is gone.
    virtual bool ai_eye_point(const weak_ref& o, vec3f& out) const {
        (void)o, (void)out;
        return false;
    }
    // Whether nothing stands between the points but what belongs to the NPC or the target; a
    // blocking entity is written to blocker. Called from task-pool workers.
    virtual bool ai_line_clear(const vec3f& from, const vec3f& to, const weak_ref& target,
                               weak_ref& blocker) const {
        (void)from, (void)to, (void)target, (void)blocker;
        return true;
    }
    // The level's queue of deferred cover choices; null runs them at the brain's next update.
    virtual cover_search_queue* ai_cover_search_queue() const { return nullptr; }
    // The game camera's place and unit view direction; false without a view.
    virtual bool ai_camera(vec3f& position, vec3f& direction) const {
        (void)position, (void)direction;
        return false;
    }
    // The NPC's additional shell, which it strikes with, on or off.
    virtual void ai_attack_shell(bool on) { (void)on; }
    // Its sound scheme player: whether the event (null: any) plays, playing one of the named set
    // at a volume (false when refused or unknown), stopping all.
    // The voice holds a breath among its active sounds.
    virtual bool ai_breath_playing() const { return false; }
    virtual bool ai_scheme_playing(const char* event) const {
        (void)event;
        return false;
    }
    virtual bool ai_scheme_play(const str_shared& scheme, const char* event, float volume) {
        (void)scheme, (void)event, (void)volume;
        return false;
    }
    virtual void ai_scheme_stop_all() {}
    // What its brain asks: whether it is dying, how often the level has updated, and the
    // notifications of a new attack role and of a reaction to say.
    virtual bool ai_npc_dying() const { return false; }
    virtual uint32_t ai_level_updates() const { return 5; }
    virtual void ai_attack_role_changed(uint8_t role) { (void)role; }
    // A monster's "passive" animation parameter takes the value, unless its script mode holds it.
    virtual void ai_apply_passive(float value) { (void)value; }
    virtual void ai_say_reaction(uint8_t reaction) { (void)reaction; }
    // The level's mental state counts the brain's: a new state (quiet: no announcement), and the
    // brain's end taking the NPC out.
    virtual void ai_tell_level_mental(uint8_t state, bool quiet) { (void)state, (void)quiet; }
    virtual void ai_leave_level_mental() {}
    // What its memory asks of the objects it remembers (null: only whether links live).
    virtual const memory_world* ai_memory_world() const { return nullptr; }
    // Squared distance to the camera (0: unknown, never cut); whether it is in view.
    virtual float ai_camera_distance_sq() const { return 0.0f; }
    // The look manager took a new thing to look at (the NPC itself: straight ahead; none: none).
    virtual void ai_look_target_changed(const weak_ref& o) { (void)o; }
    // ... and a new point (no entity) to turn to.
    virtual void ai_look_point_taken(const vec3f& p) { (void)p; }
    // Its model has eyes to turn ("loc_eye_left").
    virtual bool ai_has_eyes() const { return true; }
    // Any thread: the interest objects within the box round the centre that no creature holds.
    virtual void ai_collect_interest(const vec3f& centre, float half_extent, u_vector<weak_ref>& out) const {
        (void)centre, (void)half_extent, (void)out;
    }
    // An interest object's descriptor and glance point; and that someone looks at it now.
    virtual bool ai_interest_of(const weak_ref& o, look_interest_info& out) const {
        (void)o, (void)out;
        return false;
    }
    virtual void ai_interest_looked_at(const weak_ref& o, uint32_t now) const { (void)o, (void)now; }
    // The world places of the model's look-at-me locators ("loc_look_at_me_0" to "_4"): their count.
    virtual uint32_t ai_look_me_points(vec3f (&out)[5]) const {
        (void)out;
        return 0;
    }
    // What its sight asks of the world (null: it sees nothing).
    virtual const vision_world* ai_vision_world() const { return nullptr; }

    // ---- what its movement controller asks ---------------------------------------------------------
    // The kit shape its paths are searched for (null: it cannot walk on the map).
    virtual const plat::pathkit::shape* ai_path_shape() const { return nullptr; }
    // The depth of its collision box (maximum z minus minimum z), metres.
    virtual float ai_box_depth() const { return 0.5f; }
    // Its heading about y, radians (0 faces +z).
    virtual float ai_yaw() const { return 0.0f; }
    // The motor's step: the NPC moves by the displacement and turns to the yaw (radians).
    virtual void ai_motor_move(const vec3f& displacement, float yaw) { (void)displacement, (void)yaw; }
    // What its motor asks: accelerations (m/s^2, normal or sprint; 0 when unknown), the strafe and
    // backward slow-down factors and the speed above which it cannot strafe (1 without a parameter
    // block), its eyes' and its movement's yaws, the mean root speed of its current animation (0:
    // none; when transitioning, the root motion over dt), whether it plays a stopping motion for a
    // braking end, the root's heading over its locomotion animation, the centre point its facing
    // interests are seen from, and the root motion played for ms while an animation carries it.
    virtual float ai_move_accel(bool sprint) const {
        (void)sprint;
        return 0.0f;
    }
    virtual void ai_strafe_coefs(float& strafe, float& backward, float& nostrafe) const {
        strafe = backward = nostrafe = 1.0f;
    }
    virtual float ai_eye_yaw() const { return ai_yaw(); }
    virtual float ai_move_yaw() const { return ai_yaw(); }
    virtual void ai_set_move_yaw(float yaw) { (void)yaw; }
    // The current animation's average root speed (its root translation over its whole length by
    // its duration); the speed over one frame is the controller's, from the sampled root motion.
    virtual float ai_root_speed(float dt) const {
        (void)dt;
        return 0.0f;
    }
    virtual bool ai_has_stopping_motion() const { return false; }
    virtual vec3f ai_center() const {
        const vec3f p = ai_npc_position();
        return vec3f{p.x, p.y + 1.0f, p.z};
    }
    virtual void ai_play_root_motion(uint32_t ms) { (void)ms; }
    // The next event of the current animation sequence in (from, to]: 1 with its time, 0 none,
    // -1 no sequence plays.
    virtual int32_t ai_next_step_event(uint32_t from, uint32_t to, uint32_t& at) const {
        (void)from, (void)to, (void)at;
        return -1;
    }
    // One slice of the current animation's root motion for ms milliseconds, in the NPC's frame
    // (x right, z forward) with the turn about the up axis; false when the animation offers no
    // root-motion source.
    virtual bool ai_sample_root_motion(uint32_t ms, root_motion_sample& out) {
        (void)ms, (void)out;
        return false;
    }
    // The animation graph runs (it holds steps that carry an event value).
    virtual bool ai_graph_active() const { return false; }
    // Bends the step being played toward the record's targets.
    virtual void ai_warp_step(const step_record& rec) { (void)rec; }
    // The animation's move-facing value: how far its travel turns from the body.
    virtual float ai_move_facing_value() const { return 0.0f; }
    // The squared distance the ground snap pulled the NPC back by.
    virtual void ai_snap_pullback(float dist_sq) { (void)dist_sq; }
    // The second agent shape of the NPC's map object (its other collision context); none by default.
    virtual const plat::pathkit::shape* ai_path_shape_alt() const { return nullptr; }
    // Plays a state of the NPC's request controller (the pumping of a hand car); the three calls are
    // told at the blend's start, at the state's start and at its end.
    virtual bool ai_play_request_state(const char* name, const delegate& blend_started,
                                       const delegate& started, const delegate& finished) {
        (void)name, (void)blend_started, (void)started, (void)finished;
        return false;
    }
    // Cover links: the hop animation from one cover to the next, the arrival at a cover, whether
    // the hop's motion has finished (no sequence plays, or the graph overrides it), and the motion
    // "default" the NPC falls back to.
    virtual bool ai_play_hop(const weak_ref& from, const weak_ref& to, uint32_t flags) {
        (void)from, (void)to, (void)flags;
        return false;
    }
    virtual void ai_arrived_at_cover(const weak_ref& cover) { (void)cover; }
    // The brain has the NPC in its held cover: the NPC's cover listeners hear of it.
    virtual void ai_cover_entered() {}
    // A search the NPC leads begins (begin) or a run of it ends: the NPC's alert-search listeners
    // hear of it. Called from the brain's update.
    virtual void ai_alert_search(bool begin) { (void)begin; }
    virtual bool ai_motion_finished() const { return true; }
    virtual void ai_play_default_motion() {}
    // Its sequence player: whether a sequence lives (a graph or a request controller), the request
    // it plays and a new request started (an animation state's name; false: refused).
    virtual bool ai_sequence_live() const { return false; }
    virtual str_shared ai_current_request() const { return str_shared(); }
    virtual bool ai_start_request(const str_shared& name, bool force) {
        (void)name, (void)force;
        return false;
    }
    // Its graph still carries the named request toward its state: taken, not yet arrived (a body
    // still finishing a stop takes a state it can only reach from standing later).
    virtual bool ai_request_on_way(const str_shared& name) const {
        (void)name;
        return false;
    }
    // Its graph took the named state and has not yet told its way back ("<state>_done"): the
    // state's motion still plays.
    virtual bool ai_graph_state_playing(const str_shared& name) const {
        (void)name;
        return false;
    }
    // The sequence its body plays now, if any (false: none): whether it reached the requested
    // action and whether that action started. A script waiting on the action waits only on these.
    virtual bool ai_sequence_flags(bool& reached, bool& started) const {
        reached = started = false;
        return false;
    }
    // A network session runs (step-based walking stays off in it).
    virtual bool ai_network_session() const { return false; }
    // The stance flag: the left foot leads.
    virtual bool ai_left_stance() const { return false; }
    // How fast the NPC's animation plays against its authored speed.
    virtual float ai_anim_speed_factor() const { return 1.0f; }
    // Its speed table's entry, m/s: movement type 1 walk slowly ... 4 run (the sprint row when
    // sprinting), 5 sprint, in the animation mode (0 free, 1 alert, 2 danger), times its speed
    // scale; 0.01 times the scale for any other type.
    virtual float ai_move_speed(uint8_t movement_type, uint8_t anim_mode, bool sprinting) const {
        (void)movement_type, (void)anim_mode, (void)sprinting;
        return 1.5f;
    }
    // Its class lets it look for obstacles before its steps ("can_avoid").
    virtual bool ai_can_avoid() const { return false; }
    // It hangs on a live parent object and goes where that takes it.
    virtual bool ai_on_parent() const { return false; }
    // Where a live object stands and faces; false when it is dead or has no place.
    virtual bool ai_object_place(const weak_ref& o, vec3f& position, vec3f& forward) const {
        (void)o, (void)position, (void)forward;
        return false;
    }
    // The object as a patrol point; false when it is none.
    virtual bool ai_patrol_point(const weak_ref& o, ai_patrol_point_info& out) const {
        (void)o, (void)out;
        return false;
    }
    // The NPC holds at a patrol point its walk passed, or walks on from it to the next one.
    virtual bool ai_patrol_walk_goes_on() const { return false; }

    // The velocity of a live object, m/s; false when it is dead or has none.
    // A live entity that is no creature, or a creature that lives.
    virtual bool ai_object_alive(const weak_ref& o) const { return o.is_alive(); }
    virtual bool ai_object_velocity(const weak_ref& o, vec3f& out) const {
        (void)o, (void)out;
        return false;
    }
    // It flies (its cover moves go over the cover graph alone).
    virtual bool ai_flies() const { return false; }
    // A flier's own pick of a cover to fly to from the given one when no reachable cover lies near
    // its goal; null: none.
    virtual cover_record* ai_flier_destination(const cover_record* from) const {
        (void)from;
        return nullptr;
    }
    // How long a cover it leaves rests before anybody takes it, ms.
    virtual uint16_t ai_cover_reuse_delay() const { return 0; }
    // What it adds to (or takes off) a cover link's cost ("offmesh_penalty").
    virtual int32_t ai_offmesh_penalty() const { return 0; }
    // The link kind of the covers its cover links must join.
    virtual uint32_t ai_cover_link_kind() const { return 0; }
    // Its brain's animation and mental states, which cover links may ask for.
    virtual uint8_t ai_anim_state() const { return 0; }
    virtual uint8_t ai_mental_state() const { return 0; }
    // The brain's target and enemy as the map's agents carry them (their user data); null: none.
    virtual const void* ai_target_user() const { return nullptr; }
    virtual const void* ai_enemy_user() const { return nullptr; }
    // Whether the object a kit agent stands for blocks its paths: it lives, it is an active
    // obstacle and the brain counts it as one. False by default: nothing blocks.
    virtual bool ai_path_blocker(const void* object) const {
        (void)object;
        return false;
    }

    // Its animation graph's parameters: the index of a name (0xFFFF when the graph lacks it) and
    // the value slot of an index (null past the list).
    virtual uint16_t ai_anim_param_index(const char* name) const {
        (void)name;
        return 0xFFFF;
    }
    virtual vs_value* ai_anim_param_slot(uint16_t index) {
        (void)index;
        return nullptr;
    }
    // The world transform of a live object (rows: side, up, forward, position); false when it is
    // dead or has none.
    virtual bool ai_object_transform(const weak_ref& o, matrix& out) const {
        (void)o, (void)out;
        return false;
    }
    // The world transform of a live object's locator of that name (its skeleton's bone); false
    // when the object, its skeleton or the name is missing.
    virtual bool ai_object_locator(const weak_ref& o, const str_shared& name, matrix& out) const {
        (void)o, (void)name, (void)out;
        return false;
    }
    // Puts the NPC at the transform at once (rows as above), its body and AI position with it;
    // false when it cannot be placed.
    virtual bool ai_place(const matrix& m) {
        (void)m;
        return false;
    }
    // How many parameters its graph has now (0 before its model is loaded).
    virtual uint32_t ai_anim_param_count() const { return 0; }
    // A motion of its model by name (the model's table, else a choice among the name's variants):
    // false without a model or motion set; id 0xFFFF when the name resolves to nothing.
    virtual bool ai_motion_id(const str_shared& name, uint16_t& id) const {
        (void)name;
        id = 0xFFFF;
        return false;
    }
    // A motion's frame count and flags (the looping bit 0x2); false when the model has no such
    // motion or it cannot be loaded.
    virtual bool ai_motion_header(const str_shared& name, uint32_t& frames, uint32_t& flags) const {
        (void)name;
        frames = flags = 0;
        return false;
    }
    // The NPC's "human_flags" (0 for a body without them).
    virtual uint8_t ai_human_flags() const { return 0; }
    // The slot kind of the weapon in the hands (low 5 bits of its kind byte: 2 close-ranged, 16
    // ranged), 0 with none; and the distances the NPC changes weapons at (false without them).
    virtual uint8_t ai_active_weapon_kind() const { return 0; }
    virtual bool ai_weapon_change_distances(float& ranged, float& close) const {
        ranged = close = 0.0f;
        return false;
    }
    // The character fired a weapon within the last ms (false for anything that never fires).
    virtual bool ai_fired_within(const weak_ref& o, uint32_t ms) const {
        (void)o, (void)ms;
        return false;
    }
    // The level's player lets this NPC throw a grenade now (its timer for the NPC's side has
    // passed), and the NPC carries one; the throw told to the player starts that timer again.
    virtual bool ai_grenade_throw_allowed() const { return false; }
    virtual bool ai_carries_grenade() const { return false; }
    virtual void ai_note_grenade_throw() {}
    // A dying body still animates (its death motion plays): motions may still be asked of it.
    virtual bool ai_keeps_animating() const { return false; }
    // The restart call to its animation instance, for a motion that must begin afresh.
    virtual void ai_restart_animation() {}

  protected:
    ~ai_npc() = default;
};
