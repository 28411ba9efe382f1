// The player's movement: requested flags to real flags, the desired velocity and its limits, the
// jump, fall and landing timers, the jump power, and the scripted speed factors.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/callbacks/member_callback_registry.h"
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/actor_camera.h"
#include "game/items/item_classes.h"
#include "game/npc/actor/inventory.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/cgame.h"
#include "game/world/world_object_interfaces.h"
#include "physics/world/hit_desc.h"
#include "physics/world/physics_world.h"
#include "sound/manager/sound_manager.h"
#include "urender/scene/lighting/light_desc.h"

// Turns requested movement flags into the player's real state and moves the body. Each frame
// update_movement copies the timers into a carry, settles the flags, computes and ramps the
// velocity, moves the physics body, works out jumping and landing from the result, publishes the
// state through set_move_state and stores the carry. Scripts shape the speed through speed_target,
// which blend_speed_factors lets speed_current approach; the permission checks and the speed read
// only speed_current. At the end cplayer_actor packs the state into a word, or unpacks one for a
// remote player.
extern console_var<float> g_player_speed_scale;
extern console_var<float> mouse_inertion;
extern console_var<float> sick_mouse;

namespace {

// A scripted factor this small counts as none.
float factor_value(float v) {
    // 0.04 becomes exactly 0, and a factor of 0 makes the matching can_ check refuse the movement
    // altogether.
    return std::fabs(v) < 0.05f ? 0.0f : v;
}

// The order is that of a block's factors array, and i must be below 7. The first five are blended
// over time; accel and brake must stay last, because blend_speed_factors stops before them.
float* factor_slots(speed_factors& f, uint32_t i) {
    float* slots[7] = {&f.walk, &f.run, &f.sprint, &f.crouch, &f.jump, &f.accel, &f.brake};
    return slots[i];
}

// The yaw the entity faces: from its z axis, or its x axis when the z axis points up or down.
float transform_yaw(const matrix& m) {
    if (std::fabs(m[2][0]) >= 1.9e-6f || std::fabs(m[2][2]) >= 1.9e-6f) return std::atan2(m[2][0], m[2][2]);
    // With the z axis upright its ground part is too short to give a heading; the x axis still
    // lies flat and yields the same yaw.
    return std::atan2(-m[0][2], m[0][0]);
}

float horizontal_length(const vec3f& v) {
    return std::sqrt(v.x * v.x + v.z * v.z);
}

// Saved games name it; the spelling is part of the saved format.
member_callback_registration movement_reset_cb("cplayer:vs_actor_movement_reset_cb",
                                               member_function<&cplayer::vs_actor_movement_reset_cb>(),
                                               callback_kind::entity);

} // namespace

// Closes a share of rate * dt of the remaining gap per call, so it slows as it nears the target.
// From 1 towards 0 at rate 2 and dt 0.1 it goes to 0.8, then 0.64.
void approach_value(float& value, float target, float rate, float dt, const char* name) {
    (void)name;
    // A rate of 0 means that no blend is running and the value is left alone; the instant setters
    // below rely on it.
    if (dt < 1e-7f || rate < 1e-7f) return;
    const float diff = target - value;
    // Snaps at the end, since the shrinking steps alone would not arrive, and when one step would
    // cover the whole gap or overshoot.
    if (std::fabs(diff) < 0.001f || rate * dt >= 1.0f) {
        value = target;
        return;
    }
    float step = diff * rate * dt;
    if (std::fabs(step) < 1e-7f) step = diff * rate;
    const float next = value + step;
    // If the step is so small that value plus step hardly differs from value, the blend would hang
    // short of the target, so the target is taken at once.
    value = std::fabs(target - next - diff) < 1e-7f ? target : next;
}

// ---- predicates ----------------------------------------------------------------------------------

bool cplayer::is_attached() const {
    const uobject* p = parent.get<uobject>();
    if (!p || p->id == 0xFFFF) return false;
    return !(body && body->riding());
}

// Packs the body's upper flag half above its environment byte: flags 0x00030000 with environment 2
// give 0x302. Attached or without a body the result is 0.
uint32_t cplayer::controller_mode() const {
    if (is_attached() || !body) return 0;
    return ((body->flags() >> 16) << 8) | body->env();
}

// Null with no inventory or an empty hand. The can_ checks below take null as nothing forbidding
// the movement.
inventory_item* cplayer::held_item() const {
    inventory* inv = get_inventory();
    return inv ? inv->hands_item(0) : nullptr;
}

bool cplayer::can_walk() const {
    if (is_attached() || speed_current.walk <= 0.0f) return false;
    const inventory_item* i = held_item();
    return !i || i->allows_walk();
}

bool cplayer::can_run() const {
    if (is_attached() || ladder_linked() || speed_current.run <= 0.0f) return false;
    const inventory_item* i = held_item();
    return !i || i->allows_run();
}

// Looks at move_state, which during the frame still holds the last frame's flags. Forward must
// already be in it, so from a standstill the sprint starts one frame after the walk.
bool cplayer::can_sprint() const {
    if (is_attached() || ladder_linked() || speed_current.sprint <= 0.0f || !(move_state & move_forward) ||
        flags0[2] || flags0[3])
        return false;
    const inventory_item* i = held_item();
    return !i || i->allows_sprint();
}

// Unlike the other checks this one does not refuse an attached player.
bool cplayer::can_crouch() const {
    if (ladder_linked() || speed_current.crouch <= 0.0f) return false;
    const inventory_item* i = held_item();
    return !i || i->allows_crouch();
}

// timer and latch come from the caller's carry, because the player's own fields are stale until
// the frame's end.
bool cplayer::can_jump(float timer, bool latch) const {
    if (is_attached() || ladder_linked() || speed_current.jump <= 0.001f) return false;
    if (!body || !body->has_clear_contact()) return false;
    // Crouched under a low ceiling there is no room to stand up, so no jump either.
    if ((move_state & move_crouch) && !body->can_stand()) return false;
    // Stamina is full until the player's stamina is kept.
    if (player_params && 1.0f < player_params->min_stamina_for_jump) return false;
    // Three guards against repeated jumps: one is already running, the pause after the last has
    // not passed, or the key has not been released since.
    if ((move_state & move_jump) || timer > 0.001f || latch) return false;
    const inventory_item* i = held_item();
    return !i || i->allows_jump();
}

// ---- the frame's steps ---------------------------------------------------------------------------

uint32_t cplayer::update_move_flags(uint32_t requested, uint32_t state, float timer, bool& latch) {
    // Merges the wishes in requested into state, bit by bit, according to what is allowed now.
    // Later rules override earlier ones, so the sprint bit is set first and then withdrawn by the
    // conflicts listed after it.
    const uint32_t mode = movement_mode();
    state &= ~move_ladder;
    // Only a frame without the jump request frees the latch, so a held key gives a single jump.
    if (!(requested & move_jump)) latch = false;
    // On a ladder just forward and back are taken over; the other bits stay as they were, and the
    // rules for crouch, sprint and jump below are not reached.
    if (mode == character_env_ladder)
        return (state & ~(move_forward | move_back)) | move_ladder | (requested & (move_forward | move_back));
    // Set here but never cleared here: update_jump_state ends the jump, since only it knows about
    // landing and time in the air.
    if ((requested & move_jump) && can_jump(timer, latch)) state |= move_jump;
    if ((requested & move_crouch) && can_crouch())
        state |= move_crouch;
    else
        state &= ~move_crouch;
    state = (state & ~(move_passed | move_walk)) | (requested & (move_passed | move_walk));
    const bool sprint_allowed = can_sprint() && !(move_state & move_crouch);
    const bool sprint = (requested & move_sprint) && sprint_allowed;
    state = (state & ~move_directions) | (requested & move_directions);
    if (sprint)
        state |= move_sprint;
    else
        state &= ~move_sprint;
    // Sprint needs some direction other than back alone, and gives way to crouch, ladder and the
    // walk key.
    if (!(state & (move_forward | move_left | move_right)) || (state & (move_crouch | move_ladder)) ||
        (requested & move_walk) || !(requested & move_directions))
        state &= ~move_sprint;
    // Blocked: all four directions, which cancel out in the move.
    const inventory_item* held = held_item();
    if ((is_attached() || speed_current.walk <= 0.0f || (held && !held->allows_walk())) &&
        (state & move_directions))
        state |= move_directions;
    return state;
}

// While evade_state is 1 the stored direction replaces the keys. In state 2 the evade waits until
// the keys differ from that direction, then both fields are cleared and a new one may begin.
uint32_t cplayer::apply_evade(uint32_t state) {
    if (evade_state == 1) return (state & ~move_directions) | (evade_dir & move_directions);
    if (evade_state == 2 && (state & (move_directions | move_passed)) != evade_dir) {
        evade_state = 0;
        evade_dir = 0;
    }
    return state;
}

// Builds this frame's velocity in world space and, on take-off, the jump speed. It also drops bits
// from requested and state that turned out to have no effect, and moves the carry's timers on.
void cplayer::compute_move(uint32_t& requested, uint32_t old_state, uint32_t& state, vec3f& velocity,
                           float& jump, float dt, const matrix& transform, player_move_carry& c) {
    const player_class_params* pp = player_params;
    const bool attached = is_attached();
    velocity = {0, 0, 0};
    jump = 0.0f;
    // Local frame: x to the right, z forward.
    vec3f v{0, 0, 0};
    // On a ladder forward and back climb: the forward part of the move is the vertical one.
    const ladder_interface* on_ladder = ladder_of(ladder);
    if (!auto_move_busy() && !attached && on_ladder) {
        if (!on_ladder->is_inactive()) {
            // The vector is scaled to the computed speed further down, so the ladder's value
            // serves as a direction here, and 0 means no climbing.
            if ((state & move_forward) && (state & move_ladder)) v.y += on_ladder->climb_speed();
            if ((state & move_back) && (state & move_ladder)) v.y -= on_ladder->climb_speed();
        }
    } else if (!auto_move_busy() && !attached) {
        if (state & move_forward) {
            v.z += 1.0f;
            // Sprinting forward withdraws the crouch request. update_movement passes that on to
            // the held keys, so the player does not duck when the sprint ends.
            if (state & move_sprint) requested &= ~move_crouch;
        }
        if (state & move_back) v.z -= 1.0f;
        if (state & move_left) v.x -= 1.0f;
        if (state & move_right) v.x += 1.0f;
    }
    if (!attached && movement_mode() <= 1) {
        // Runs on below zero after the pause is over; update_jump_state reads the time since
        // take-off from it.
        c.jump_timer -= dt;
        // can_jump checks move_state, which does not yet have the jump bit set this frame. From
        // the next frame on it does, so the impulse is given once.
        if ((state & move_jump) && can_jump(c.jump_timer, c.latch)) {
            jump = class_jump_factor() * c.jump_power * skeleton_params()->jump_speed * speed_current.jump;
            // The jump just computed used the full remaining power; the next one is weaker. With a
            // loss of 0.3 per jump the first has 1.0 and an immediate second 0.7, but never less
            // than the class's minimum.
            c.jump_power =
                std::max(pp ? pp->jump_power_min : 0.0f, c.jump_power - (pp ? pp->jump_power_reduce : 0.0f));
            c.jump_timer = pp ? pp->jump_time : 0.0f;
            c.latch = true;
            // The jump bit is added so that the step is sounded as a jump.
            step_event(32, state | move_jump);
        }
    }
    // Shrinks the body on the first crouched frame. Only when the box really changed is the sprint
    // request dropped, so sprint asked for later is not lost every frame.
    if ((state & move_crouch) && body && body->cur_box() != 1 && body->set_box(1, false))
        requested &= ~move_sprint;
    const bool run = (state & move_directions) && !(state & move_walk) && can_run();
    const bool fast = run || stick_walk;
    float speed = 0.0f;
    if (state & move_directions) {
        // Opposite keys, or the four set for a blocked player, cancel in v. Their bits are cleared
        // so the state does not claim a movement that is not there; on a ladder the vertical part
        // is tested instead.
        if (std::fabs(on_ladder ? v.y : v.z) < 1e-5f) state &= ~(move_forward | move_back);
        if (std::fabs(v.x) < 1e-5f) state &= ~(move_left | move_right);
        const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // Guards the division below when the directions cancelled out completely.
        if (len > 1e-5f) {
            const bool crouched = body && body->cur_box() == 1;
            speed = move_speed_factored(fast, state & move_back, crouched, state & move_ladder,
                                        state & move_sprint);
            // slow_stop sets the factor to 1 and a rate, and this runs it down while the player
            // keeps moving: at a rate of 2 the speed is half after 0.25 s. At 0 the player can no
            // longer move under his own power.
            if (c.slow_stop > 0.0f) {
                c.slow_stop = std::max(0.0f, c.slow_stop - dt * slow_stop_rate);
                speed *= c.slow_stop;
            } else {
                speed = 0.0f;
            }
            v = v * (speed / len);
            // Applied after the vector has its length, so a diagonal move also gets slower and
            // turns a little towards straight ahead when the factor is below 1.
            if ((state & (move_left | move_right)) && !(state & move_crouch) && pp)
                v.x *= run ? pp->run_strafe_coef : pp->walk_strafe_coef;
            // The stick changes only the direction; the length is put back at the end. A push of
            // (0.6, 0.2) turns an even diagonal into one three times as far sideways as forwards,
            // at the same speed.
            if (analog_move) {
                const float before = std::sqrt(dot(v, v));
                const float pad_x = move_input[4], pad_y = move_input[5];
                v = v * std::min(1.0f, std::sqrt(pad_x * pad_x + pad_y * pad_y));
                v.x *= std::fabs(pad_x);
                v.y *= std::fabs(pad_y);
                v.z *= std::fabs(pad_y);
                const float after = std::sqrt(dot(v, v));
                if (after >= 1e-7f) v = v * (before / after);
            }
        }
        const float blend_ms = pp ? float(pp->footstep_track_blend) : 0.0f;
        // Grows from 0 to 1 over the class's blend time once the player moves, and weights the
        // step camera tracks. A blend time of 0 gives full weight at once.
        c.footstep_blend = blend_ms > 0.0f ? c.footstep_blend + dt / (blend_ms * 0.001f) : 1.0f;
    } else {
        c.footstep_blend = 0.0f;
    }
    const float body_speed = body ? horizontal_length(body->get_last_velocity()) : 0.0f;
    // The share of the wanted speed the body really reached. It caps the blend, so pushing against
    // a wall does not shake the view as walking does.
    const float limit = speed > 0.0f ? std::min(1.0f, body_speed / speed) : 0.0f;
    c.footstep_blend = std::clamp(c.footstep_blend, 0.0f, limit);
    const float yaw = fixed_heading_on ? fixed_heading : transform_yaw(transform);
    const float s = std::sin(yaw), co = std::cos(yaw);
    // Turns the local vector by the yaw: facing a quarter turn, forward (0, 0, 1) becomes (1, 0,
    // 0) in the world.
    velocity = {v.x * co + v.z * s, v.y, -v.x * s + v.z * co};
    // The frame in which the directions end still gets one step, for the foot being put down.
    if (!(state & move_directions) && (old_state & move_directions)) step_event(16, state);
}

// Limits how fast the velocity may change, and remembers the outcome as a speed and a heading in
// move_input[0] and [1] for the next frame.
void cplayer::accelerate(vec3f& velocity, uint32_t state, float dt) {
    const uint32_t mode = movement_mode();
    // In the air the requested velocity passes unchanged, and the remembered speed and heading
    // stay as they were on the ground.
    if (!is_attached() && (mode == character_env_falling || mode == character_env_jumping)) return;
    float& speed = move_input[0];
    float& heading = move_input[1];
    const bool climbing = (state & move_ladder) && (state & (move_forward | move_back));
    if (!analog_move && !g_engine.network && !climbing) {
        // Rebuilt from the remembered values, not read from the body, so a collision does not
        // restart the ramp.
        const vec3f current = vec3f{std::sin(heading), 0.0f, std::cos(heading)} * speed;
        // A wish slower than the current speed uses the brake rate, any other the acceleration;
        // each has its own scripted factor.
        const float rate =
            dot(velocity, velocity) < speed * speed
                ? (player_params ? player_params->movement_brake : 0.0f) * speed_current.brake
                : (player_params ? player_params->movement_acceleration : 0.0f) * speed_current.accel;
        const float allowed = rate * dt;
        const vec3f d = velocity - current;
        const float dl = std::sqrt(dot(d, d));
        // Moves towards the wish by at most the allowed change. From rest towards a speed of 5
        // with a rate of 10 and dt 0.1 the result is 1.
        const vec3f result = dl > allowed && dl > 0.0f ? current + d * (allowed / dl) : velocity;
        velocity = result;
    }
    speed = std::sqrt(dot(velocity, velocity));
    const float angle = std::atan2(velocity.x, velocity.z);
    if (std::fabs(angle) >= 1e-7f) heading = angle;
}

// Runs after the physics move, because it needs the body's new environment and the landing result.
// It settles the jump, fall, landing and crouch bits that set_move_state then publishes.
void cplayer::update_jump_state(uint32_t old_state, uint32_t& state, bool moved, bool landed,
                                float fall_speed, float fall_damage, float dt, player_move_carry& c) {
    const player_class_params* pp = player_params;
    const uint32_t mode = movement_mode();
    // On the ground the fall timer waits at its full time, so every phase in the air counts from it.
    if (mode != character_env_falling && mode != character_env_jumping && !(state & move_airborne))
        c.fall_timer = pp ? pp->fall_time : 0.0f;
    // The airborne bit comes only after fall_time seconds in the air, so a kerb or a stair does
    // not count as a fall.
    if (!(state & move_airborne) && (mode == character_env_falling || mode == character_env_jumping)) {
        c.was_jump = mode == character_env_jumping;
        c.fall_timer -= dt;
        if (c.fall_timer <= 0.0f) {
            c.fall_timer = pp ? pp->fall_time : 0.0f;
            state = (state | move_airborne) & ~move_jump;
        }
    }
    // Ends the landing phase when its time runs out, together with any jump bits still left over.
    if (state & (move_soft_landing | move_hard_landing)) {
        c.landing_timer -= dt;
        if (c.landing_timer <= 0.0f)
            state &= ~(move_jump | move_airborne | move_soft_landing | move_hard_landing);
    }
    if (landed) {
        // A touch-down slower than min_contact_speed, or before the airborne bit was set, gets no
        // landing phase; the jump bits are still cleared below.
        if ((state & move_airborne) && pp && fall_speed > pp->min_contact_speed) {
            // The fall damage decides the kind of landing: any at all makes it hard, with its own
            // duration and step event.
            if (std::fabs(fall_damage) >= 1e-7f) {
                c.landing_timer = pp->landing_time2;
                state |= move_hard_landing;
                step_event(34, state);
            } else {
                c.landing_timer = pp->landing_time1;
                state |= move_soft_landing;
                step_event(18, state);
            }
            on_landing(fall_speed);
        }
        // can_jump refuses while this timer is above 0.001, so it is the pause after a landing; a
        // jump and a plain fall use different times.
        c.jump_timer = c.was_jump ? (pp ? pp->fall_time : 0.0f) : (pp ? pp->jump_time : 0.0f);
        state &= ~(move_jump | move_airborne);
        // Blocks a key still held at touch-down from starting the next jump. Without the request,
        // update_move_flags frees it in the next frame.
        c.latch = true;
        c.was_jump = false;
    }
    // A body that hardly moved is shown as standing even with keys held, as when it pushes against
    // a wall. Without a physics move this frame the old velocity says nothing, so moved is checked
    // first.
    if (moved && body && std::sqrt(dot(body->get_last_velocity(), body->get_last_velocity())) < 0.2f &&
        !(state & (move_jump | move_airborne)))
        state &= ~move_directions;
    const float jump_time = pp ? pp->jump_time : 0.0f;
    // Ends a jump that never left the ground. The time since take-off is jump_time less the timer:
    // with 1.0 and 0.6 it is 0.4 s, compared with jump_ground_time.
    if (pp && pp->jump_ground_time < jump_time - c.jump_timer && (state & move_jump) && mode < 2) {
        state &= ~move_jump;
        c.jump_timer = jump_time;
        on_landing_out();
    }
    // Standing up needs room: if the full-size box does not fit, the crouch bit is put back, and
    // the attempt is made again next frame.
    if ((old_state & move_crouch) && (!(state & move_crouch) || (state & move_ladder)) && old_state != state)
        if (body && !body->set_box(0, false)) state |= move_crouch;
    // With running not allowed, the state itself must say walk, so that the sounds, the item and
    // the packed word all agree with the real speed.
    if (!can_run() && (state & move_directions) && !(state & move_walk)) state |= move_walk;
}

// Recovers the power that compute_move takes off per jump. While it is weak the tired breath
// plays, and at nearly full power it is stopped.
void cplayer::update_jump_power(float& power, float dt) {
    const player_class_params* pp = player_params;
    power = std::min(1.0f, power + dt * (pp ? pp->jump_power_restore : 0.0f));
    if (pp && power <= pp->jump_power_weak) {
        // Frees the slot once the sound has ended, so the breath starts again as long as the power
        // stays weak, but never twice at once.
        snd_tired_for_jump.drop_finished();
        if (!snd_tired_for_jump.sound && g_sound && !pp->snd_tired_for_jump.name.empty()) {
            sound_find(snd_tired_for_jump, pp->snd_tired_for_jump.name);
            sound_params p;
            sound_params_init(p, get_self_ref(), false, 0, 0);
            // The player's own breath is heard at the listener: with no place given it would sound
            // from the world's origin.
            p.flags |= sound_params::flag_non_positional;
            // A sound that could not start is let go, so the next frame can try again.
            if (!g_sound->play(snd_tired_for_jump, p, 0, get_self_ref())) snd_tired_for_jump.cancel();
        }
    }
    if (power >= 0.999f && snd_tired_for_jump.sound) snd_tired_for_jump.cancel();
}

// The frame works on this copy and writes it back with store_move_state. A new carried value needs
// a line in both methods, or its changes are lost after every frame.
player_move_carry cplayer::load_move_state() const {
    player_move_carry c;
    c.slow_stop = slow_stop_factor;
    c.footstep_blend = footstep_blend;
    c.jump_timer = jump_timer;
    c.landing_timer = landing_timer;
    c.fall_timer = fall_timer;
    c.jump_power = jump_power;
    c.latch = took_off_latch;
    c.was_jump = was_jump;
    return c;
}

// Called at the very end of the frame. Anything written to these fields between the load and this
// call is overwritten.
void cplayer::store_move_state(const player_move_carry& c) {
    slow_stop_factor = c.slow_stop;
    footstep_blend = c.footstep_blend;
    jump_timer = c.jump_timer;
    landing_timer = c.landing_timer;
    fall_timer = c.fall_timer;
    jump_power = c.jump_power;
    took_off_latch = c.latch;
    was_jump = c.was_jump;
}

// A finished or instant change leaves speed_blend at 0 or the values equal, and approach_value
// then does nothing.
void cplayer::blend_speed_factors(float dt) {
    // Accel and brake change only when a command sets them outright.
    for (uint32_t i = 0; i < 5; ++i)
        approach_value(*factor_slots(speed_current, i), *factor_slots(speed_target, i), speed_blend, dt);
}

// Passes on only fall damage; other hit types are ignored here. The negated test also refuses a
// power that is NaN.
bool cplayer::apply_frame_hit(const character_hit& hit) {
    if (!(std::fabs(hit.power) >= 1e-7f) || hit.type != character_hit_fall) return false;
    hit_desc h;
    h.power = h.impulse = hit.power;
    h.type = hit.type;
    h.direction = hit.dir;
    // A fall hurts like any wound: the difficulty's share, the protection after a load and the ramp
    // between quick hits apply to it too.
    this->hit(h);
    return true;
}

// One frame of movement, in a fixed order: flags, velocity, physics, landing, published state.
// move_state keeps the last frame's flags until set_move_state near the end, and the can_ checks
// count on that. dt drives the timers and step the physics.
void cplayer::update_movement(float dt, float step, matrix& m) {
    player_move_carry c = load_move_state();
    const uint32_t old_state = move_state;
    // The frame reads what is held and what was tapped since the last one, then forgets the taps.
    uint32_t requested = move_state_target | move_state_tapped;
    // A tap shorter than a frame is still seen once through this word, even if the key was
    // released before the update ran.
    move_state_tapped = 0;
    uint32_t state = update_move_flags(requested, move_state, c.jump_timer, c.latch);
    state = apply_evade(state);
    vec3f velocity;
    float jump = 0.0f;
    compute_move(requested, old_state, state, velocity, jump, dt, m, c);
    // The move only drops requests (crouch under a sprint, sprint under a crouch): the held keys
    // lose the same.
    move_state_target &= requested;
    accelerate(velocity, state, dt);
    bool landed = false, moved = false;
    float fall_speed = 0.0f;
    character_hit hit;
    // Made on demand and possibly still missing afterwards, hence the null checks on the body.
    create_ph_skeleton();
    iphysics_character* b = body.get();
    // A controller still waiting for the world's activation has nowhere to move yet.
    if (b && b->has_controller() && is_alive() && !is_attached()) {
        // On a ladder only the ladder camera (mode 1) lets the climb move the body.
        if ((state & move_ladder) && !(view_camera && view_camera->active == 1)) velocity = {0, 0, 0};
        velocity = velocity * velocity_scale();
        b->move_velocity_locked(g_physics_world, velocity, jump, step, 0, &landed, &fall_speed, &hit);
        b->follow_bones_locked(g_physics_world);
        moved = true;
        // The position comes back from the physics, so whatever blocked or slid the body shows in
        // the matrix. With a parent, the matrix is left to it.
        const vec3f feet = b->get_feet_position();
        if (!parent.is_alive()) {
            m[3][0] = feet.x;
            m[3][1] = feet.y;
            m[3][2] = feet.z;
        }
    }
    update_jump_power(c.jump_power, dt);
    // The hit may kill the player, which is why is_alive is asked again before the state is
    // encoded.
    apply_frame_hit(hit);
    last_fall_speed = fall_speed;
    // Must be set before update_jump_state, whose landing step picks the loud or the normal sound
    // by it. It keeps its value until the next landing.
    if (landed) flags2[2] = fall_speed > loud_landing_speed;
    const float damage = hit.type == character_hit_fall ? hit.power : 0.0f;
    update_jump_state(old_state, state, moved, landed, fall_speed, damage, dt, c);
    set_move_state(state);
    const float turn = body_angular_speed(dt);
    if (is_alive()) encode_move_state(move_state, move_input[0], move_input[1], turn);
    store_move_state(c);
}

// ---- what others ask -----------------------------------------------------------------------------

uint32_t cplayer::item_move_code(uint32_t o, uint32_t n) {
    // One change gives one code, the first that matches: starting to sprint while also changing
    // direction is reported as a sprint change only.
    if ((o ^ n) & move_sprint) return item_move_sprint;
    if (((o ^ n) & move_directions) || is_running_move(o) != is_running_move(n)) return item_move_direction;
    if ((n & move_jump) && !(o & move_jump)) return item_move_take_off;
    if ((n & move_airborne) && !(o & move_airborne)) return item_move_airborne;
    const uint32_t air = move_jump | move_airborne | move_soft_landing | move_hard_landing;
    // Also covers a jump or fall whose bits simply vanished without a landing phase, so an item
    // told of a take-off hears of its end.
    if ((n & (move_soft_landing | move_hard_landing)) || ((o & air) && !(n & air))) return item_move_landing;
    return 0;
}

uint32_t cplayer::notify_item_of_move(uint32_t old_state, uint32_t new_state) {
    const uint32_t code = item_move_code(old_state, new_state);
    if (code == 0) return 0;
    if (inventory_item* i = held_item()) i->on_owner_move(code);
    return code;
}

// The one place where move_state changes hands: item, camera tracks and listeners are told from
// here.
void cplayer::set_move_state(uint32_t flags) {
    const uint32_t old = move_state;
    // Without this the tracks and listeners below would be triggered every frame instead of on a
    // change.
    if (flags == old) return;
    // Stored before anyone is told, so an item that asks the player from its handler gets the new
    // state.
    move_state = flags;
    notify_item_of_move(old, flags);
    // From here on only the level's own player with class parameters goes further; for others
    // neither tracks nor listeners run.
    if (!is_level_player() || !player_params) return;
    const player_class_params& pp = *player_params;
    const bool was_sprint = (old & move_sprint) && (old & move_forward);
    const bool sprint = (flags & move_sprint) && (flags & move_forward);
    // Compares sprinting forward before and after, not the raw bit, so the track starts and stops
    // once per sprint.
    if (was_sprint != sprint && !sprint_track_disabled) {
        if (sprint)
            start_camera_track(pp.sprint_camera_track, 0, pp.sprint_camera_track_accrue);
        else
            stop_camera_track(pp.sprint_camera_track, pp.sprint_camera_track_falloff);
    }
    const bool was_climb = (old & move_ladder) && (old & (move_forward | move_back));
    const bool climb = (flags & move_ladder) && (flags & (move_forward | move_back));
    if (was_climb && !climb) stop_camera_track(pp.ladder_camera_track, -1.0f);
    if ((old ^ flags) & move_crouch) {
        if (flags & move_crouch) {
            // May be null when the track could not start. Otherwise it is set to move to full
            // weight at half a unit of weight speed.
            if (camera_track_player* t = start_camera_track(pp.crouch_camera_track, 0, -1.0f)) {
                t->weight_target = 1.0f;
                t->weight_speed = 0.5f;
            }
        } else {
            stop_camera_track(pp.crouch_camera_track, -1.0f);
        }
    }
    const uint8_t before = move_state_byte(old), after = move_state_byte(flags);
    // By index, the count read again: a listener may leave the list while it is told.
    for (uint32_t i = 0; i < move_listeners.size(); ++i)
        move_listeners[i]->on_move_state(before, after);
}

// Packs the state for listeners. Sprint, run and walk exclude each other: sprinting forward gives
// 1 + 64 = 65, and running forward while crouched 2 + 16 + 64 = 82. The ladder bit is set only
// while climbing.
uint8_t cplayer::move_state_byte(uint32_t f) {
    const bool sprinting = (f & move_sprint) && (f & move_forward);
    const bool moving = (f & move_directions) != 0;
    const bool running = moving && !(f & move_walk) && !sprinting;
    const bool walking = moving && (f & move_walk) && !sprinting;
    return uint8_t((sprinting ? 1u : 0u) | (running ? 2u : 0u) | (walking ? 4u : 0u) |
                   ((f & move_jump) ? 8u : 0u) | ((f & move_crouch) ? 16u : 0u) |
                   ((f & move_ladder) && (f & (move_forward | move_back)) ? 32u : 0u) |
                   ((f & move_forward) ? 64u : 0u));
}

// Records the step, plays it if there is a skeleton, and adds a sound event to the level. Event
// and kind are stored even for a dead player.
void cplayer::step_event(uint32_t event, uint32_t state) {
    last_step_event = event;
    last_step_kind = step_sound_type_of(state);
    if (!is_alive()) return;
    // A body without a skeleton (the first-person player of most levels) has no feet to sound.
    if (get_kinematics()) on_step(event);
    if (!g_level) return;
    // Masked to the range the anchor can hold, since the class's list may carry larger numbers.
    const uint32_t kind = last_step_kind & sound_anchor::max_value;
    const vec3f at{world.m[3][0], world.m[3][1], world.m[3][2]};
    // adopt takes over the reference that create returned, so it is released when this scope ends;
    // the event below holds its own.
    const ref_ptr<sound_anchor> a =
        ref_ptr<sound_anchor>::adopt(sound_anchor::create(this, at, nullptr, kind, 1000, "player step"));
    if (!a) return;
    sound_event e;
    e.source = ref_ptr<ref_counted>(a.get());
    e.kind = uint16_t(kind);
    e.a = e.b = at;
    e.follows = 1;
    e.level = 1.0f;
    e.start_time = int32_t(g_engine.timer.game_ms);
    // The event lasts one second, the same span the anchor was created with.
    e.end_time = e.start_time + 1000;
    g_level->sound_events.add(e);
}

void cplayer::reset_sound_types() {
    if (!npc_params) return;
    // The class lists unknown, walk, run, sprint, crouch, jump, landing; ours run walk, run,
    // crouch, sprint, jump, landing, loud landing.
    const uint32_t* c = npc_params->tuning.sound_types;
    // Sprint and crouch change places between the two orders, and the class's one landing sound
    // fills both landing entries. step_sound_type_of indexes the result, so the two must be
    // changed together.
    const uint32_t by_name[7] = {c[1], c[2], c[4], c[3], c[5], c[6], c[6]};
    for (uint32_t i = 0; i < 7; ++i)
        sound_types[i] = by_name[i];
}

uint32_t cplayer::step_sound_type_of(uint32_t f) const {
    // Tested from the rarest state to the plainest, since several bits can be set at once: a
    // crouched player who lands makes the landing sound.
    if (f & (move_soft_landing | move_hard_landing)) return sound_types[flags2[2] ? 6 : 5];
    if (f & (move_jump | move_airborne)) return sound_types[4];
    if ((f & 0x801u) == 0x801u) return sound_types[3];
    if (f & move_crouch) return sound_types[2];
    return sound_types[is_running_move(f) ? 1 : 0];
}

// Events 16 to 18 use the left foot's tracks and 32 to 34 the right foot's. gait picks walk,
// usual, sprint or sit. Anything else returns the static empty name, so the reference stays valid.
const str_shared& cplayer::step_track(uint32_t event, uint32_t gait) const {
    static const str_shared none;
    if (!player_params || gait > 3) return none;
    const player_class_params& pp = *player_params;
    const str_shared* left[4] = {&pp.track_walk_step_left, &pp.track_usual_step_left,
                                 &pp.track_sprint_step_left, &pp.track_sit_step_left};
    const str_shared* right[4] = {&pp.track_walk_step_right, &pp.track_usual_step_right,
                                  &pp.track_sprint_step_right, &pp.track_sit_step_right};
    if (event >= 16 && event <= 18) return *left[gait];
    if (event >= 32 && event <= 34) return *right[gait];
    return none;
}

void cplayer::play_step_track(uint32_t event, uint32_t gait) {
    const str_shared& name = step_track(event, gait);
    // The weight is the blend from compute_move, so the first steps after standing still move the
    // view less.
    if (!name.empty()) start_camera_track_weighted(name, footstep_blend);
}

bool cplayer::move_info(move_info_record& info) const {
    info.flags = ((move_state & move_jump) ? 1u : 0u) | ((move_state & move_crouch) ? 2u : 0u) |
                 ((move_state & move_airborne) ? 4u : 0u) | ((move_state & move_sprint) ? 8u : 0u);
    const vec3f v = body ? body->get_last_velocity() : vec3f{0, 0, 0};
    info.speed = std::sqrt(dot(v, v));
    // The actor camera's sway arrives with the view's movement; the held weapon scales it.
    info.sway = 0.0f;
    if (const inventory_item* i = held_item()) info.sway *= i->sway_factor();
    return true;
}

// The spread of a shot, as a product of factors that are 1 when nothing applies. Walking at speed
// 4 with a velocity factor of 0.5 gives 1 + 4 * 0.1 * 0.5 = 1.2 times the base.
float cplayer::dispersion(bool aiming) const {
    if (!player_params) return 0.0f;
    const player_class_params& pp = *player_params;
    float d = aiming ? pp.disp_aim : pp.disp_base;
    move_info_record info;
    if (move_info(info)) {
        d *= 1.0f + info.sway * pp.disp_vel_factor;
        const bool fast = is_running_move(move_state);
        if (fast)
            d *= 1.0f + info.speed * 0.1f * pp.disp_vel_factor * (1.0f + pp.disp_accel_factor);
        else
            d *= 1.0f + info.speed * 0.1f * pp.disp_vel_factor;
        // Bit 2 is the crouch bit that move_info sets. The second crouch factor comes on top only
        // when the player is not running.
        if (info.flags & 2) {
            d *= 1.0f + pp.disp_crouch_factor;
            if (!fast) d *= 1.0f + pp.disp_crouch_no_acc_factor;
        }
    }
    return d;
}

// The class's speed before the scripted factors; all modifiers multiply. With a walk speed of 2, a
// run factor of 2 and a crouch factor of 0.5, a crouched run comes to 2 again.
float cplayer::move_speed(bool fast, bool back, bool crouched, bool climbing, bool sprinting) const {
    if (!player_params) return 0.0f;
    const player_class_params& pp = *player_params;
    float s = pp.walk_accel;
    if (const inventory_item* i = held_item()) s *= i->speed_factor();
    s *= g_engine.network ? 1.25f : g_player_speed_scale.get();
    if (fast)
        s *= back ? pp.run_back_coef : pp.run_coef;
    else if (back)
        s *= pp.walk_back_coef;
    if (crouched) s *= pp.crouch_coef;
    if (climbing) s *= pp.climb_coef;
    if (sprinting) s *= pp.sprint_koef;
    if (evade_state == 1) s *= pp.evade_koef;
    return s;
}

// Applies just one scripted factor, the first of sprint, crouch, run and walk that fits, so slowed
// running does not also slow a crouched player.
float cplayer::move_speed_factored(bool fast, bool back, bool crouched, bool climbing, bool sprinting) const {
    const float s = move_speed(fast, back, crouched, climbing, sprinting);
    const float f = sprinting  ? speed_current.sprint
                    : crouched ? speed_current.crouch
                    : fast     ? speed_current.run
                               : speed_current.walk;
    return std::fabs(f - 1.0f) >= 1e-5f ? s * f : s;
}

// Cuts only the horizontal part, so falling is not slowed. Crouch and climb are passed as false:
// the limit is the upright speed.
void cplayer::limit_velocity(vec3f& v) const {
    const bool fast = (is_running_move(move_state) && can_run()) || stick_walk;
    const bool sprinting = (move_state & move_sprint) != 0;
    float s = move_speed(fast, (move_state & move_back) != 0, false, false, sprinting);
    const float f = sprinting ? speed_current.sprint : fast ? speed_current.run : speed_current.walk;
    if (std::fabs(f - 1.0f) >= 1e-5f) s *= f;
    // The small margin, and the skip for a scale close to 1 below, keep rounding from trimming a
    // velocity that is right at the limit.
    const float limit = s + 0.001f;
    const float h2 = v.x * v.x + v.z * v.z;
    if (!(h2 > limit * limit)) return;
    // Both parts get the same scale, so the direction stays: (6, 8) against a limit of 5 becomes
    // (3, 4).
    const float k = limit / std::sqrt(h2);
    if (std::fabs(k - 1.0f) < 0.001f) return;
    v.x *= k;
    v.z *= k;
}

// Carries the player along timed points, without keys or acceleration. When the current leg's time
// is used up, the next point is taken from the queue.
void cplayer::update_auto_move(uint32_t ms) {
    const float dt = float(ms) * 0.001f;
    if (!body) create_ph_skeleton();
    iphysics_character* b = body.get();
    const vec3f position = b ? b->get_feet_position() : vec3f{world[3][0], world[3][1], world[3][2]};
    const vec3f d = automove_pos - position;
    const float e = std::sqrt(dot(d, d));
    // Nothing to do when already there, and without a body there is nothing to move, but the leg's
    // time still runs below.
    if (e > std::numeric_limits<float>::min() && b) {
        const bool within = dt < automove_dt;
        // Covers the share of the way that this frame has of the time left, which gives an even
        // pace: with 0.5 s left and a frame of 0.1 s it is a fifth. In the last frame the target
        // is taken exactly. The division is reached only when automove_dt is larger than dt.
        const vec3f next = within ? position + d * (dt / automove_dt) : automove_pos;
        bool landed = false;
        float fall_speed = 0.0f;
        character_hit hit;
        b->move_to_locked(g_physics_world, next, within ? dt : automove_dt, &landed, &fall_speed, &hit);
    }
    automove_dt -= dt;
    if (!auto_move_busy() && !automove_points.empty()) {
        automove_dt = automove_points[0].duration;
        automove_pos = automove_points[0].position;
        automove_points.erase(0);
    }
}

// -1 when no class is chosen, no level is loaded or the table is too short.
int32_t cplayer::class_record_index() const {
    const int32_t cls = int32_t(mp_class_type);
    if (cls < 0 || !g_level || uint32_t(cls) >= g_level->tables.class_type_table.size()) return -1;
    return cls;
}

// The same tests as class_record_index, but a missing record gives 1, which leaves the jump
// unchanged.
float cplayer::class_jump_factor() const {
    const int32_t cls = int32_t(mp_class_type);
    if (cls < 0 || !g_level || uint32_t(cls) >= g_level->tables.class_type_table.size()) return 1.0f;
    return g_level->tables.class_type_table[uint32_t(cls)].base_jump;
}

// ---- scripted speed factors ----------------------------------------------------------------------

namespace {

// speed_target must be set before the call, since a time of 0 copies it at once. Otherwise the
// time becomes a rate per second: 500 ms give 2. The approach slows down near its end, so after
// that time about 63 percent of the change is done.
void apply_factor_timing(cplayer& p, uint32_t time) {
    if (time == 0) {
        p.speed_current = p.speed_target;
        p.speed_blend = 0.0f;
    } else {
        p.speed_blend = 1000.0f / float(time);
    }
}

} // namespace

// Takes over a script's whole block: factors, mouse inertia, camera limits, heading and inversion.
// Fields that are switched off leave inertia and limits as they are, but heading and inversion are
// set either way.
void cplayer::set_speed_factors(const speed_factor_block& block) {
    for (uint32_t i = 0; i < 7; ++i)
        *factor_slots(speed_target, i) = factor_value(block.factors[i]);
    apply_factor_timing(*this, block.blend_time);
    if (block.mouse_inertion > 0.0f) set_mouse_inertia(block.mouse_inertion, block.blend_time);
    if (block.cam_limit && view_camera) {
        if (camera_mode* m = view_camera->active_mode()) {
            // The block carries no yaw pair: the yaw stays free.
            const camera_limits free_view;
            m->set_limits(free_view.yaw, {0.0f, 0.0f}, {block.cam_limit_pitch[0], block.cam_limit_pitch[1]},
                          {0.0f, 0.0f}, -1.0f, 0.0f);
        }
    }
    if (block.ignore_cam_rot) {
        // Freezes the present facing. compute_move then moves along it whatever way the view
        // turns.
        fixed_heading = transform_yaw(world);
        fixed_heading_on = true;
    } else {
        fixed_heading_on = false;
    }
    invert_look = block.invert_mouse;
}

// Sets all seven targets to the same x, and also ends a fixed heading and a scripted inversion.
void cplayer::scale_speed_factors(float x, uint32_t time) {
    for (uint32_t i = 0; i < 7; ++i)
        *factor_slots(speed_target, i) = factor_value(x);
    apply_factor_timing(*this, time);
    fixed_heading_on = false;
    invert_look = false;
}

// A temporary change: x times the default factors now, and after delay milliseconds a callback
// that restores them over reset_time.
void cplayer::scale_speed_factors_for(float x, uint32_t time, uint32_t delay, uint32_t reset_time) {
    speed_factors defaults;
    for (uint32_t i = 0; i < 7; ++i)
        *factor_slots(speed_target, i) = factor_value(x * *factor_slots(defaults, i));
    apply_factor_timing(*this, time);
    fixed_heading_on = false;
    invert_look = false;
    // Kept in a field because the delayed callback takes no arguments.
    speed_reset_time = float(reset_time);
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        const delegate d =
            make_member_delegate<&cplayer::vs_actor_movement_reset_cb>(this, delegate::tag_entity);
        // Removing the earlier entry first leaves one reset pending, so a second call puts the
        // reset off instead of being cut short by the first.
        q->remove(d);
        q->add(d, g_engine.timer.game_ms + delay);
    }
}

// block may be null, as it is from the delayed callback; camera limits and mouse inertia are then
// left alone.
void cplayer::reset_speed_factors(const speed_factor_block* block, uint32_t time) {
    speed_target = speed_factors{};
    if (time == 0) {
        // Sets all seven current values, so accel and brake return to their defaults here as well.
        speed_current = speed_factors{};
        speed_blend = 0.0f;
    } else {
        speed_blend = 1000.0f / float(time);
    }
    if (block && block->cam_limit && view_camera)
        if (camera_mode* m = view_camera->active_mode()) m->reset_limits();
    if (block && block->mouse_inertion > 0.0f) reset_mouse_inertia(time);
    invert_look = false;
}

float cplayer::mouse_inertia_default() {
    const float sick = sick_mouse.get();
    // Mixes the player's setting towards 1 as sick_mouse rises: a setting of 0.2 with sick_mouse
    // 0.5 gives 0.1 + 0.5 = 0.6.
    return (1.0f - sick) * mouse_inertion.get() + sick;
}

// The three slots are the current value, the target and the rate. update_look moves the first
// towards the second; with a time of 0 both are set and the rate is 0, so nothing is left to
// blend.
void cplayer::set_mouse_inertia(float value, uint32_t time) {
    mouse_inertia[1] = value;
    if (time == 0) {
        mouse_inertia[0] = value;
        mouse_inertia[2] = 0.0f;
    } else {
        mouse_inertia[2] = 1000.0f / float(time);
    }
}

void cplayer::reset_mouse_inertia(uint32_t time) {
    set_mouse_inertia(mouse_inertia_default(), time);
}

void cplayer::vs_actor_movement_reset_cb() {
    reset_speed_factors(nullptr, uint32_t(speed_reset_time));
}

// 0xFFFF means no slowing at all. Otherwise this only arms the ramp, and compute_move runs it down
// while the player is moving: 500 ms give a rate of 2 per second.
void cplayer::slow_stop(uint32_t time_ms) {
    if (time_ms == 0xFFFF) return;
    // No time at all stops at once.
    if (time_ms == 0) {
        slow_stop_factor = 0.0f;
        slow_stop_rate = 0.0f;
        return;
    }
    slow_stop_factor = 1.0f;
    slow_stop_rate = 1000.0f / float(time_ms);
}

// All three words must lose the directions: clearing only the state would let the held or tapped
// requests bring them back next frame.
void cplayer::stop_directions() {
    move_state_target &= ~move_directions;
    move_state_tapped &= ~move_directions;
    set_move_state(move_state & ~move_directions);
}

// Withdraws the sprint request and tells whether the player was sprinting forward. The state
// itself follows in the next movement update.
bool cplayer::take_sprint_forward() {
    const bool was = (move_state & move_sprint) && (move_state & move_forward);
    move_state_target &= ~move_sprint;
    return was;
}

// ---- camera tracks -------------------------------------------------------------------------------

bool cplayer::is_level_player() const {
    return g_level && g_level->player_entity() == this;
}

// Null when the name is empty, this is not the level's player or no camera manager exists, so
// callers must check before they touch the track.
camera_track_player* cplayer::start_camera_track(const str_shared& name, uint32_t flags, float fade) {
    if (name.empty() || !is_level_player() || !g_game || !g_game->records.cameras) return nullptr;
    return g_game->records.cameras->start_track(name, false, 0.0f, get_self_ref(), flags, fade);
}

void cplayer::stop_camera_track(const str_shared& name, float fade) {
    if (name.empty() || !is_level_player() || !g_game || !g_game->records.cameras) return;
    g_game->records.cameras->stop_track(name, fade);
}

camera_track_player* cplayer::start_camera_track_weighted(const str_shared& name, float weight) {
    camera_track_player* t = start_camera_track(name, 0, -1.0f);
    // Sets the present weight and its goal together, so the track plays at that strength from its
    // first frame instead of drifting there.
    if (t) t->output_weight = t->weight_target = weight;
    return t;
}

bool cplayer::is_camera_track_playing(const str_shared& name) {
    camera_manager* cameras = g_game ? g_game->records.cameras : nullptr;
    return !name.empty() && cameras && cameras->find_playing(name);
}

// With a level loaded only its own player is changed; without one there is nobody to tell apart
// and the state is set directly.
void cplayer::set_move_state_local(uint32_t flags) {
    if (!g_level || is_level_player()) set_move_state(flags);
}

// keep_crouch concerns only the request. The state keeps its crouch bit in either case, so getting
// up goes through update_jump_state, which checks that there is room.
void cplayer::stop_movement(bool keep_crouch) {
    move_state_target = keep_crouch ? (move_state_target & move_crouch) : 0u;
    move_state_tapped = 0;
    if (!g_level || is_level_player()) set_move_state(move_state & move_crouch);
    if (inventory_item* i = held_item()) i->on_owner_move(15);
}

// Plays a sound, a camera track and a motion together, at most once per cooldown. True means that
// the effect was started, even if some of its names were empty.
bool cplayer::play_effect_motion(const str_shared& motion, bool enabled, const str_shared& sound_scheme,
                                 const str_shared& track, uint32_t cooldown_ms) {
    if (!enabled || !is_level_player()) return false;
    const uint32_t now = g_engine.timer.game_ms;
    // Measured as elapsed time, so a clock that wrapped still counts the cooldown out.
    if (last_effect_motion != no_effect_motion && now - last_effect_motion <= cooldown_ms) return false;
    // Stamped before the parts are played, so the cooldown counts from the start of the effect.
    last_effect_motion = now;
    if (!sound_scheme.empty()) play_scheme(sound_scheme);
    start_camera_track(track, 0, -1.0f);
    if (!motion.empty() && model) {
        motion_descriptor d;
        d.motion = motion;
        d.loop_mode = 2; // once
        play_motion(d, nullptr);
    }
    return true;
}

bool cplayer::activate_by(const activation_record& r) {
    // The base class runs first and its result is returned whichever way the rest goes.
    const bool changed = human::activate_by(r);
    // A one-time pass: the flag lets a single activation leave the movement running and is used up
    // by it.
    if (flags0[6]) {
        flags0[6] = false;
        return changed;
    }
    stop_movement(true);
    if (inventory_item* i = held_item()) i->on_owner_move(15);
    if (player_params) stop_camera_track(player_params->sprint_camera_track, -1.0f);
    return changed;
}

void cplayer::on_landing(float fall_speed) {
    if (!is_level_player() || !player_params) return;
    start_camera_track_weighted(player_params->jump_end_track, landing_weight(fall_speed));
}

// Replaces the jump's camera tracks: the entry and idle tracks stop before the closing one starts.
void cplayer::on_landing_out() {
    if (!is_level_player() || !player_params) return;
    stop_camera_track(player_params->jump_in_track, -1.0f);
    stop_camera_track(player_params->jump_idle_track, player_params->jump_idle_track_falloff);
    start_camera_track(player_params->jump_out_track, 0, -1.0f);
}

// ---- the state word ------------------------------------------------------------------------------

void cplayer_actor::encode_move_state(uint32_t flags, float speed, float yaw, float turn) {
    // The gait in two bits: 0 standing, 1 walking, 2 running, 3 sprinting forward.
    // apply_remote_state reads the same values back.
    uint32_t kind = 0;
    if (flags & move_directions)
        kind = (flags & move_sprint) && (flags & move_forward) ? 3u : is_running_move(flags) ? 2u : 1u;
    // The body's yaw as the word's receivers see it: quantised to 16 bits.
    const uint16_t body = uint16_t(int32_t(body_angles.y * 10430.378f));
    const float relative = wrap_angle(yaw - float(body) * 9.58738e-5f);
    const uint32_t mode = movement_mode();
    uint32_t code;
    const uint32_t air = move_jump | move_airborne | move_soft_landing | move_hard_landing;
    // Codes 3 to 6 need both an air bit in the flags and a body that is really in the air. Landing
    // comes before falling, and 6 is the jump before the airborne bit is set.
    if ((flags & air) && (mode == character_env_falling || mode == character_env_jumping)) {
        code = (flags & move_soft_landing)   ? 3u
               : (flags & move_hard_landing) ? 4u
               : (flags & move_airborne)     ? 5u
                                             : 6u;
    } else if (evade_state != 2 && (flags & (move_back | move_left | move_right)) && (flags & move_passed) &&
               (relative < -1.55f || relative > 1.55f)) {
        // Reached by a move more than 1.55 rad, just under a quarter turn, away from the body's
        // facing. The direction is stored only if none is yet, so holding the key does not change
        // a running evade.
        code = 7;
        if (evade_dir == 0) evade_dir = flags & 0x100Eu;
    } else {
        code = (flags & move_directions) ? 2u : 1u;
    }
    // Bit 6 tells the others the torch is lit; bit 7 and the weapon's bits keep their values.
    const uint16_t word = replicated_weapon_state(uint16_t((packed_word & ~0x7Fu) | code | (kind << 3) |
                                                           ((flags & move_crouch) ? 0x20u : 0u) |
                                                           (is_torch_on() ? 0x40u : 0u)));
    // The local player goes through the same set_state as a remote one, so both feed the body's
    // values in the same way.
    set_state(word, 22, speed, relative, turn, 0.0f, 0.0f, g_engine.timer.frame_seconds);
}

void cplayer_actor::apply_remote_state(float speed, float yaw, float turn, float aim_yaw, float aim_pitch,
                                       float frame_seconds) {
    // The reverse of encode_move_state: bits 0 to 2 hold the code, 3 and 4 the gait, 5 the crouch
    // and 6 the torch.
    uint16_t word = received_word;
    uint32_t flags = move_state & ~uint32_t(move_crouch | move_walk | move_ladder | move_sprint);
    if (word & 0x20u) flags |= move_crouch;
    const uint32_t kind = (word >> 3) & 3u;
    // Any moving gait is shown as forward; the real direction arrives separately as the yaw.
    if (kind == 0)
        flags &= ~uint32_t(move_directions);
    else if (kind == 3)
        flags |= move_forward | move_sprint;
    else
        flags |= move_forward | (kind == 1 ? uint32_t(move_walk) : 0u);
    set_move_state(flags);
    const uint16_t code = word & 7u;
    // Codes 1 and 2 are standing and moving. If the received speed disagrees, it wins, so the body
    // neither slides while standing nor walks on the spot.
    if (speed > 0.1f && code == 1)
        word = uint16_t((word & ~7u) | 2u);
    else if (speed <= 0.1f && code == 2)
        word = uint16_t((word & ~7u) | 1u);
    // Until its first word comes the peer has said nothing of its rifle.
    if (net_sample_progress) apply_replicated_weapon_state(word);
    const bool lit = (word & 0x40u) != 0;
    // Switched only when the light differs from the word, so it is not set again with every
    // update.
    if (render_light* l = torch_light(); l && l->params.enabled() != lit) l->set_enabled(lit);
    set_state(word, uint8_t(received_inventory_byte & 0x1Fu), speed, yaw, turn, aim_yaw, aim_pitch,
              frame_seconds);
}

void cplayer_actor::set_state(uint16_t word, uint8_t slot_kind, float speed, float move_yaw, float turn,
                              float aim_yaw, float aim_pitch, float frame_seconds) {
    (void)slot_kind, (void)aim_yaw, (void)aim_pitch;
    packed_word = word;
    // The value from the previous call, which is what shows a stop or a turn back.
    const float u = move_speed_value;
    const bool stopping = u > 0.1f && speed <= 0.1f;
    // More than a quarter turn between the old and the new heading while moving in both; the
    // difference is wrapped, so crossing the half-turn mark does not count.
    const bool reversing =
        u > 0.1f && speed > 0.1f && std::fabs(wrap_angle(move_yaw - move_yaw_value)) > 1.5707964f;
    // Stopping or turning back freezes the body's movement values rather than blending through.
    if (stopping || reversing || motion_lock) {
        // The old yaw is kept. With the speed at 0, the next call sees neither a stop nor a
        // reversal and takes the new values, so the freeze lasts one call.
        move_speed_value = 0.0f;
    } else {
        move_speed_value = speed;
        move_yaw_value = move_yaw;
    }
    // A freeze would hold while the body's graph is in a transition; no graph runs one yet.
    motion_lock = false;
    // A tenth of a second as the time scale: a frame of 0.016 s closes 16 percent of the gap, and
    // a frame of 0.1 s or longer all of it.
    const float w = std::clamp(frame_seconds * 10.0f, 0.0f, 1.0f);
    // A turn that is not finite is skipped, because it would stay in this running value for good.
    // The input is in radians and the value in degrees.
    if (std::isfinite(turn)) ang_speed_value += (turn * 57.29578f - ang_speed_value) * w;
    // Runs smoothly between 0 and 1, so the body sinks and rises instead of switching when the
    // crouch bit changes.
    crouch_value += (((word & 0x20u) ? 1.0f : 0.0f) - crouch_value) * w;
}
