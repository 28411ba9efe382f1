// vs_script_target: what a script action block does to the entity it acts on, one operation per
// command. The entity layer implements it (every entity does, with the plain entity's answers that
// its classes refine); blocks reach a target through it and never through the entity's own class.
//
// The records here are what the blocks hand over: a script's particles and particle modifier, its
// motion, its hit, and the commands an entity that stands for others passes on.
//
// Threads: the game thread, as the blocks run.
#pragma once

#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"
#include "core/values/vs_value.h"
#include "urender/particles/particles_library.h"

class action;
class biomass_attack_listener;
struct color_anim;
struct force_field_params;
class anim_event_request;
class vs_container;
class vs_npc_target;
class vs_player_target;
class vs_script_target;
class vs_station;
struct npc_state_request;
struct playing_motion;
struct vs_sound_request;

// A script's particles: the effect's name and its flags.
struct particles_request {
    static constexpr uint32_t in_level = 0x1;      // spawned into the level, not owned
    static constexpr uint32_t local_space = 0x2;   // moving with the entity
    static constexpr uint32_t position_only = 0x4; // at the entity's position, unrotated
    static constexpr uint32_t stop_soft = 0x8;     // handed to the stop: the particles live out
    str_shared name;
    uint32_t flags = 0;
};

// A script's modifier of the entity's particles: for the target (an empty or dead link: the entity
// itself), the modifier of that name with the script's values.
struct particles_modifier_request {
    weak_ref target;
    str_shared modifier;
    particle_modifier_params params;
};

// The script commands an entity may pass on to others, named as the entity interface names them
// ("lamp_" and "player_" the commands the lamps and the player answer, "physics_" those of the
// physical entities, numbered in the interface's order).
enum class vs_command : uint8_t {
    play_sound,
    stop_sound,
    play_motion,
    stop_motion,
    play_particles,
    lamp_1,
    lamp_2,
    lamp_3,
    player_1,
    player_2,
    player_3,
    player_4,
    set_net_prop,
    hit,
    explode,
    remove,
    physics_2,
    physics_3,
    physics_5,
    physics_6,
    set_active_value,
    other, // everything else: the entity acts itself
};

// A script command with the arguments its block gives, carried out on another entity than the
// block's target: what an entity that stands for others passes on to them as it is.
class vs_direct_command {
  public:
    virtual void run_on(vs_script_target& target) = 0;

  protected:
    ~vs_direct_command() = default;
};

// Who listens to a played motion: when filled in, its parameter is set on the simple skeleton with
// the weight 1.0 and its four option flags.
struct motion_listener {
    bool filled = false;
    str_shared param_name;
    str_shared second_name;
    bool options[4] = {false, false, false, false};
};

// What a play-motion script block asks for: the motion and bone part by name, a flag byte (its two
// low bits the loop mode), the block's flag query, a packed word (bits 0-6 the play speed in tenths
// of 127, bits 7-26 a speed factor up to 500) and a second flag word (bit 20 backwards, bit 21 the
// factor is the speed itself).
struct vs_motion_request {
    str_shared motion;
    str_shared bone_part;
    uint8_t flags = 0;
    uint8_t flag_query = 0;
    uint32_t packed = 0;
    uint32_t flags2 = 0;
};

// Where a script's motion should take its entity first: an object (an entity link, empty for no
// walk) or a cover by its table id (0xFFFF none), a locator on it, four approach bits and a
// distance, as the block holds them.
struct motion_target {
    vs_value object;
    uint16_t cover = 0xFFFF;
    str_shared locator;
    bool flags[4] = {false, false, false, false};
    float offset = 0.0f;
};

// What a play-motion block offers the entity it plays on: the motion itself (blend in seconds, a
// speed of 0 keeping the motion's own), the script that asks, and where to walk first.
struct vs_block_motion {
    str_shared motion, bone_part;
    float blend = 0.0f;
    uint8_t blend_bits = 0; // the blend as its 7-bit field, 0..127 over 0..10 s
    float speed = 0.0f;
    uint8_t force_looped = 0; // 0 the motion's own looping, 1 looped, 2 once
    bool overlay = false, inverted = false, speed_replace = false;
};
class vs_motion_block {
  public:
    virtual void block_motion(vs_block_motion& out) const = 0;
    virtual const vs_container* motion_script() const = 0;
    // Fills where to move to; "no target" leaves the value empty.
    virtual void get_motion_target(motion_target& out) = 0;
    // Offers the signal to fire when the walk fails; false when the block has none.
    virtual bool get_move_fail_signal(delegate& out, bool& flag) = 0;
    virtual bool sticks_to_ai_map() const = 0;

  protected:
    ~vs_motion_block() = default;
};

// What a script hit block deals: its power (also the impulse), who deals it, its hit type, whether
// it leaves no hit mark, and the bones it strikes (a comma-separated list; empty: the entity).
struct script_hit_block {
    float power = 0.0f;
    weak_ref initiator;
    uint8_t type = 0;
    bool no_mark = false;
    str_shared bones;
};

// What a script force block asks for: "dir" scaled by an amount between the two (fading to nothing
// at "max_influence_dst" from the view) at the bone (empty: the whole body); continuous pushes at
// every physics update until withdrawn, else for one step; local turns "dir" from the body's frame.
struct script_force_request {
    str_shared bone;
    vec3f dir{0.0f, 0.0f, 0.0f};
    float min_amount = 0.0f;
    float max_amount = 0.0f;
    float max_influence_dst = 50.0f;
    bool continuous = false;
    bool local = false;
    bool mode = false;
};

// What a script attraction block asks for: each satellite is pulled toward the entity by a power
// over the distance band (near below it, far above it, blended between) times a factor over the
// time band since the pull began (early before it, later after it), at the satellite's bone. The
// entity keeps a copy; `source` names the block that withdraws it.
struct script_attraction_request {
    float min_distance = 0.0f, max_distance = 0.0f;
    float min_power = 0.0f, max_power = 0.0f;
    float near_power = 0.0f, far_power = 0.0f;
    float start_time = 0.0f, finish_time = 0.0f;
    float start_modif = 1.0f, finish_modif = 1.0f;
    float early_modif = 1.0f, later_modif = 1.0f;
    str_shared satellite_bone;
    const void* source = nullptr;
};

// The commands, in the entity interface's order.
class vs_script_target {
  public:
    // The request's sound at the entity's centre, heard by the AI; the request holds the playing
    // sound. The end callback is the sound's unless it loops; the start callback is called at once.
    virtual void vs_play_sound(vs_sound_request& request, const delegate& on_start,
                               const delegate& on_end) = 0;
    // The request's playing sound stops, unless it finished already.
    virtual void vs_stop_sound(vs_sound_request& request) = 0;
    // The block lets go of its request; a plain entity kept nothing of it.
    virtual void vs_release_sound_request(vs_sound_request& request) = 0;
    // The prioritised sound playing now is parked with its callbacks (stop: faded out over its
    // request's fade time; restart: a resume plays it again; overwrite: prioritised sounds started
    // meanwhile are parked instead). Only effects arbitrate their sounds: others ignore both.
    virtual void vs_interrupt_sound(bool stop, bool restart, bool overwrite) {
        (void)stop, (void)restart, (void)overwrite;
    }
    // The parked sound takes its callbacks back, plays again or is completed.
    virtual void vs_resume_sound() {}
    // Mode 0 activates, 2 toggles, any other deactivates; an entity on a live parent ignores both.
    virtual void vs_set_active(uint32_t mode) = 0;
    virtual void vs_set_active_value(bool on) = 0;
    // Spatial flag 0x10 set (true) or cleared; spatial flag 0x20 cleared (true) or set.
    virtual void vs_set_flag_a(bool on) = 0;
    virtual void vs_set_flag_b(bool on) = 0;
    // The matrix with the offset added to its position; flag bit 1 keeps the current rotation,
    // bits 2, 3 and 4 the current x, y and z.
    virtual void vs_place(const matrix& m, const vec3f& offset, uint8_t flags) = 0;
    // Removes the entity: bone children that agree are dropped first; an attached entity, or one
    // that dropped a child, is destroyed at the next safe point.
    virtual void vs_remove(uint32_t argument) = 0;
    // set_net_prop under the name of the entity that owns the script.
    virtual void vs_set_net_prop(const vs_container* script, uint32_t prop, int32_t bit, int32_t value,
                                 const str_shared& entity_name, int32_t add) = 0;
    virtual void vs_skeleton_flag(uint8_t value) = 0;
    // Hands the request to the model's animation when it accepts it.
    virtual void vs_animation_event(const anim_event_request& request) = 0;
    virtual void vs_stop_motion(const str_shared& motion, const str_shared& bone_part) = 0;
    // Plays the block's motion with the listener, then applies its speed factor and direction to
    // the record that started; null when nothing started.
    virtual playing_motion* vs_play_motion(const vs_motion_request& request, motion_listener* listener) = 0;
    // A play-motion block's motion, its end reported through on_end (empty: nobody); a character
    // walks to the block's approach first. False when nothing started.
    virtual bool vs_play_motion(vs_motion_block& block, const delegate& on_end) {
        (void)block, (void)on_end;
        return false;
    }
    // The motion that block started stops.
    virtual void vs_stop_motion(vs_motion_block& block) { (void)block; }
    // Every callback the entity holds equal to d (its motions' ends, a character's scripted
    // commands) is dropped; what plays goes on.
    virtual void remove_block_callbacks(const delegate& d) { (void)d; }
    // Particles are the effect entity's; a plain entity logs that it has none. The placement, when
    // given, is where particles spawned into the level start.
    virtual void vs_play_particles(const particles_request& request, const matrix* placement) = 0;
    virtual void vs_stop_particles(const particles_request& request) = 0;
    virtual void vs_play_particles_modifier(const particles_modifier_request& request) = 0;
    virtual void vs_stop_particles_modifier(const particles_modifier_request& request) = 0;
    virtual void vs_particles_color(const vec4f& color) = 0;
    // A colour animation played on the entity for a block (null plays none), and its stop; the stop
    // of a block whose animation another has since replaced does nothing.
    virtual void vs_play_coloranim(const void* block, const color_anim* anim) { (void)block, (void)anim; }
    virtual void vs_stop_coloranim(const void* block) { (void)block; }
    // The record's particles at a point of the entity's model (a bone, locator or aux bone of that
    // name) moved by the offset (translation in column 3), and their stop; false (nothing done) for
    // an entity without particle effects of its own.
    virtual bool vs_play_particles_at(const particles_request& request, const str_shared& locator,
                                      const matrix_43T& offset) {
        (void)request, (void)locator, (void)offset;
        return false;
    }
    virtual bool vs_stop_particles_at(const particles_request& request, const str_shared& locator) {
        (void)request, (void)locator;
        return false;
    }
    // The world height of that point of the model; the entity's own height for a name the model
    // lacks; false for an entity without a pose.
    virtual bool vs_point_height(const str_shared& locator, float& y) const {
        (void)locator, (void)y;
        return false;
    }
    virtual void vs_hit(const script_hit_block& block) = 0;
    // One shot of a weapon at once, with or without the sound the AI hears and the shot's shell,
    // smoke and flame; false (nothing fired) for anything that is no firearm.
    virtual bool vs_one_shot(bool ai_sound, bool disable_effects) {
        (void)ai_sound, (void)disable_effects;
        return false;
    }
    // A force from a script block on the entity's body; entities without physics take none.
    virtual void vs_add_force(const script_force_request& request) { (void)request; }
    // Every force queued on the entity's body goes, whichever block asked for it.
    virtual void vs_remove_force() {}
    // Pulls the satellites (count of them) toward the entity until the source withdraws it; false
    // when nothing was queued (no physics world).
    virtual bool vs_add_attraction(const script_attraction_request& request, const weak_ref* satellites,
                                   uint32_t count) {
        (void)request, (void)satellites, (void)count;
        return false;
    }
    // Withdraws the attractions the source queued on the entity.
    virtual void vs_remove_attraction(const void* source) { (void)source; }
    // The physics shell's collision group; entities without a shell say so and take none.
    virtual void vs_set_collision_group(uint8_t group) { (void)group; }
    // The shell's kinematic mode and the blocking of its breaking: 1 on, 0 off, -1 as it is.
    // Entities without a shell ignore both.
    virtual void vs_set_physics_props(int32_t kinematic, int32_t block_breaking) {
        (void)kinematic, (void)block_breaking;
    }
    // Another force-field description for a force field of its kind; false (nothing changed) for
    // another kind or an entity that is no force field.
    virtual bool vs_set_force_field(const force_field_params& params) {
        (void)params;
        return false;
    }
    // The entity's world pose (three axis rows, then the position row); false for none.
    virtual bool vs_world_pose(matrix& out) const {
        (void)out;
        return false;
    }
    // The entity takes the transform as given, a scale in its axis rows included; false for an
    // entity without one.
    virtual bool vs_set_pose(const matrix& m) {
        (void)m;
        return false;
    }
    // The entity's model name keeps the first preset after its "@" and takes this one after it (an
    // empty one: the first alone), and the entity takes the model of that name; false for an
    // entity without a model.
    virtual bool vs_set_texture_preset(const str_shared& preset) {
        (void)preset;
        return false;
    }
    // The own script starts again from the activation of its blocks at the next game update.
    virtual void vs_restart_scripts() = 0;
    // Asked by a script block before it carries a command out on this entity: an entity that stands
    // for others has it done on them instead and answers true, so that the block does nothing more;
    // every other entity answers false and the block goes on with the command. `direct` is the
    // command itself with the block's arguments, for the commands passed on as they are (null when
    // the block gives none).
    virtual bool vs_pass_on(action& issuer, vs_command command, vs_direct_command* direct) = 0;
    // A further script under a name, loaded from the reference; false when the entity refuses it
    // (a name it holds already, a script that does not load). Only effects hold attached scripts:
    // every other entity refuses.
    virtual bool vs_attach_script(const str_shared& name, const str_shared& reference) {
        (void)name, (void)reference;
        return false;
    }
    // "actions/attach": the entity hangs on the owner's bone or locator, at the offset from it (none:
    // where the locator itself sits); done at the frame's safe point, nothing for a dead owner.
    virtual void vs_attach_to(const weak_ref& owner, const str_shared& bone, const matrix_43T* offset) {
        (void)owner, (void)bone, (void)offset;
    }
    // "actions/detach": off whatever parent it hangs on, at the frame's safe point.
    virtual void vs_detach_from_parent() {}
    // The script of that name (empty: the one the container runs) goes to the detached list.
    virtual bool vs_detach_script(const str_shared& name, const str_shared& reference,
                                  const vs_container* c) {
        (void)name, (void)reference, (void)c;
        return false;
    }

    // "actions/make friend": a physical entity's group relation byte becomes the value; other
    // entities have none and answer false.
    virtual bool vs_set_friend_type(uint8_t type) {
        (void)type;
        return false;
    }

    // "actions/set enemy": a creature takes the enemy, seen at the point, into its memory, as a
    // threat only or, locked, as the one enemy it fights. The answer says why it refused; other
    // entities have no brain to take one.
    enum class enemy_answer : uint8_t { taken, no_brain, not_enemy, melee_locked };
    virtual enemy_answer vs_set_enemy(const weak_ref& enemy, const weak_ref& point, bool threat, bool lock) {
        (void)enemy, (void)point, (void)threat, (void)lock;
        return enemy_answer::no_brain;
    }
    // "actions/action_set_interest": the look's scripted interest (mode 0 none, 1 automatic,
    // 2 the object), its aim and eyes (0 default, 1 slow, 2 still), for the duration in ms (0: as
    // long as the object lasts); angles in degrees. Reached when the look gets there, ended when
    // the interest goes. False for entities without a look.
    struct interest_request {
        uint8_t mode = 1, aim = 2, eyes = 0;
        weak_ref object;
        uint32_t duration = 0, ignore_angle_timeout = 0;
        float speed_coef = 1.0f, max_angle_deg = 0.0f, clamp_angle_deg = 0.0f, look_probability = 1.0f;
    };
    virtual bool vs_take_interest(const interest_request& r, const delegate& on_reached,
                                  const delegate& on_end) {
        (void)r, (void)on_reached, (void)on_end;
        return false;
    }
    // "actions/monster/passive": a monster's passive mode (0 follows its attack role, 1 never
    // passive, 2 always); false for a mode above 2 and for every other entity.
    virtual bool vs_set_monster_passive(uint8_t mode) {
        (void)mode;
        return false;
    }
    // The lurker state for the lurker's group with the no-lair attack flag; false for every other
    // entity and a dead lurker.
    virtual bool vs_set_lurkers_state(uint8_t state, bool force_nolair_attack) {
        (void)state, (void)force_nolair_attack;
        return false;
    }
    // "actions/monster/biomass_attack": a biomass strikes at the first or second entity and tells
    // the listener of its hits and its end; false for every other entity and when it does not
    // strike. The default state stops it where it is.
    virtual bool vs_biomass_attack(const weak_ref& first, const weak_ref& second,
                                   biomass_attack_listener* listener) {
        (void)first, (void)second, (void)listener;
        return false;
    }
    virtual bool vs_biomass_default_state() { return false; }
    // The librarian's aggression: what is left of it (ms), and a new one of ms (forced or as its
    // script allows); false for every other entity, and when the librarian refused.
    virtual bool vs_librarian_remaining_aggression(uint32_t& ms) {
        (void)ms;
        return false;
    }
    virtual bool vs_set_librarian_aggression(uint32_t ms, bool force) {
        (void)ms, (void)force;
        return false;
    }
    // The librarian's own task held back (scripted) or let go; nothing for every other entity.
    virtual void vs_set_librarian_scripted(bool on) { (void)on; }
    // The station side of a station (a hand-car, a stand, a mounted gun); null for the others.
    virtual vs_station* as_station() { return nullptr; }
    // The state a patrol point asks of whoever walks it; null for every other entity.
    virtual const npc_state_request* vs_patrol_state() const { return nullptr; }
    // The character side of a live NPC with a brain; null for the dead and every other entity.
    virtual vs_npc_target* as_npc() { return nullptr; }
    // The character side whatever the character's state: a dead one, or one without a brain, still
    // holds the calls it was handed until they are withdrawn. Null for every other entity.
    virtual vs_npc_target* as_character() { return as_npc(); }
    // A character whose life is over (also while its death plays); false for every other entity.
    virtual bool vs_is_dead_character() const { return false; }
    // The player side of a player entity; null for every other entity.
    virtual vs_player_target* as_player() { return nullptr; }

    // "actions/ai/static obstacle": the entity stands on the AI map as an obstacle (a cylinder of
    // the radius round its origin, within the height band) or stops standing there. The answer
    // says whether it changed anything; refused when there is no map or the map took no obstacle.
    enum class obstacle_answer : uint8_t { done, already_present, absent, refused };
    virtual obstacle_answer vs_static_obstacle(bool add, float radius, float height) {
        (void)add, (void)radius, (void)height;
        return obstacle_answer::refused;
    }

    // "actions/player/restrictor_obstacle": the entity's restrictor shapes block walkers (on) or
    // only report them again; false for an entity without a restrictor.
    virtual bool vs_restrictor_obstacle(bool on) {
        (void)on;
        return false;
    }

    // "actions/turn ladder": a ladder takes climbers or, switched off, lets its climber go;
    // every other entity ignores it.
    virtual void vs_turn_ladder(bool on) { (void)on; }
    // "actions/entity/break ice": an ice cracks as if from that world position (all four values
    // FLT_MAX: from a side drawn at random); every other entity ignores it.
    virtual void vs_break_ice(const vec4f& at) { (void)at; }
    // "actions/stretchy_man": a stretchy figure reaches for that entity or, with none, goes back
    // to its idle; false for every other entity.
    virtual bool vs_stretchy_object(const weak_ref* object) {
        (void)object;
        return false;
    }
    // A physical entity's death protection: its health is held at the low border a hit would take
    // it below and the high border a rise would pass (-1: none), all hits held with full
    // protection, collisions let through with exclude; (-1, -1, false, false) takes it off. False
    // for entities that are not physical.
    virtual bool vs_set_death_protection(float low, float high, bool full, bool exclude_collision) {
        (void)low, (void)high, (void)full, (void)exclude_collision;
        return false;
    }
    // A creature brought back: its health set to 1.0 and its revival run (the brain senses again,
    // the body stands up from its ragdoll); false for entities that are no creatures or still live.
    virtual bool vs_resurrect() { return false; }
    // A lamp's light: 0 out, 1 lit, 2 switched over; other entities ignore it.
    virtual void vs_turn_light(uint8_t onoff) { (void)onoff; }
    // A lamp's light moves to its shadowed type (or back to the plain one); false for entities
    // that are no lamps.
    virtual bool vs_set_shadowed(bool on) {
        (void)on;
        return false;
    }

    // One bone of the entity's model shown or hidden. no_model for an entity without a model or
    // skeleton, no_bone for a name its skeleton does not know; model names the entity's visual.
    enum class bone_show_answer : uint8_t { done, no_model, no_bone };
    virtual bone_show_answer vs_show_bone(const str_shared& bone, bool show, str_shared& model) {
        (void)bone, (void)show;
        model = str_shared();
        return bone_show_answer::no_model;
    }

    // The entity's DAO target (0 .. 65535), taken at once with immediate, and whether it follows
    // the target by itself; the children hung on its bones take the immediate value too and stop
    // following. False for an entity without a visual flag word.
    virtual bool vs_set_dao(uint16_t target, bool immediate, bool automatic) {
        (void)target, (void)immediate, (void)automatic;
        return false;
    }
    // A script's highlight blink on the entity (on) or off; lift takes the entity's own
    // suppression away. False for an entity without a visual flag word.
    virtual bool vs_script_blink(bool on, bool lift) {
        (void)on, (void)lift;
        return false;
    }

    // The mark a script's chosen enemy carries while the block that chose it is active.
    virtual void vs_mark_scripted_enemy(bool on) { (void)on; }

    // The player's achievement counts (every other entity keeps none and answers false): moves
    // the named count by delta towards target (delta 0 resets an unfinished one), true when the
    // step completed it; reached answers whether the count is at target.
    virtual bool vs_achievement_progress(const str_shared& name, int32_t target, int32_t delta) {
        (void)name, (void)target, (void)delta;
        return false;
    }
    virtual bool vs_achievement_reached(const str_shared& name, int32_t target) {
        (void)name, (void)target;
        return false;
    }

  protected:
    ~vs_script_target() = default;
};
