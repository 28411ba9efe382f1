// The open-ground fight: when it holds control, which script comes next, the stance it takes while
// the enemy aims at it, the move round the enemy and the waits it fires through.
#include "ai/tasks/human/common_combat_task.h"

#include <cmath>

#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/math/angles.h"

namespace {
namespace S = ai_script_ids;
namespace P = ai_precond_ids;

// One bit for each id in 32-bit words: id 37 is bit 5 of word 1. There is no range check, so the
// id has to fit the set.
bool holds(const uint32_t* set, uint32_t id) {
    return (set[id >> 5] >> (id & 31)) & 1u;
}
void raise(uint32_t* set, uint32_t id) {
    set[id >> 5] |= 1u << (id & 31);
}
void clear(uint32_t* set, uint32_t id) {
    set[id >> 5] &= ~(1u << (id & 31));
}
uint32_t number_of(const vs_value& v) {
    uint32_t n = 0;
    // Copies the raw bits, so a signed -1 arrives as 0xFFFFFFFF, the value wait_time treats
    // specially. Any other type reads as 0.
    if (v.type == vs_value::type_u32 || v.type == vs_value::type_s32) __builtin_memcpy(&n, v.payload, 4);
    return n;
}
bool time_reached(uint32_t due, uint32_t now) {
    // The signed difference keeps the order right when the clock wraps: due 0xFFFFFFF0 and now
    // 0x10 differ by 32, so the time is reached. A deadline of 0 counts as run out for the first
    // 2^31 ms of the clock.
    return int32_t(now - due) >= 0;
}
uint32_t add_saturated(uint32_t a, uint32_t b) {
    // Clamps rather than wraps: 0xFFFFFFF0 plus 0x20 gives 0xFFFFFFFF, not 0x10.
    return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b;
}
vec3f sub3(const vec3f& a, const vec3f& b) {
    return vec3f{a.x - b.x, a.y - b.y, a.z - b.z};
}
float dot3(const vec3f& a, const vec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
float dist2(const vec3f& a, const vec3f& b) {
    const vec3f d = sub3(a, b);
    return dot3(d, d);
}
vec3f mul3(const vec3f& a, float s) {
    return vec3f{a.x * s, a.y * s, a.z * s};
}
vec3f add3(const vec3f& a, const vec3f& b) {
    return vec3f{a.x + b.x, a.y + b.y, a.z + b.z};
}
// The horizontal unit vector, or zero when shorter than a millimetre.
vec3f flat_unit(const vec3f& v) {
    const float l = std::sqrt(v.x * v.x + v.z * v.z);
    return l < 0.001f ? vec3f{0.0f, 0.0f, 0.0f} : vec3f{v.x / l, 0.0f, v.z / l};
}
// Turned about the vertical axis by the angle (radians).
vec3f turned(const vec3f& v, float a) {
    const float c = std::cos(a), s = std::sin(a);
    // A positive angle turns +z toward +x: (0, 0, 1) turned by 90 degrees becomes (1, 0, 0).
    return vec3f{v.x * c + v.z * s, v.y, -v.x * s + v.z * c};
}
constexpr float deg = 3.14159265f / 180.0f;
} // namespace

// ---- configuration ------------------------------------------------------------------------------

bool common_combat_config::io(archive_stream& ar) {
    const bool reading = !ar.is_writer();
    // A keyed record may leave the section empty, and an unconfigured task writes it back so; a
    // plain one cannot tell, so it always holds the keys.
    const bool keyed = (ar.flags() & archive_stream::flag_keyed) != 0;
    if (reading) {
        *this = common_combat_config{};
        // An empty section succeeds and leaves the task on its defaults. Without this early return
        // the reads below would look for keys that are not there.
        if (keyed && !ar.next_key_is(0, "radius_near")) return true;
    } else if (keyed && !configured) {
        return true;
    }
    ::io(ar, "radius_near", radius_near);
    ::io(ar, "radius_far", radius_far);
    ::io(ar, "timeout", timeout);
    ::io(ar, "update_interval", update_interval);
    ::io(ar, "crouch_probability", crouch_probability);
    ::io(ar, "kneel_probability", kneel_probability);
    ::io(ar, "cover_probability", cover_probability);
    ::io(ar, "kneel_after_corner", kneel_after_corner);
    ::io(ar, "timeout_goto_target", timeout_goto_target);
    ::io(ar, "time_in_cover", time_in_cover);
    ::io(ar, "valid_cover_weight", valid_cover_weight);
    ::io(ar, "kneel_interval", kneel_interval);
    // Checked before configured is set, so a broken section cannot enable the task through a
    // radius that was read before the failure.
    if (ar.failed()) return false;
    // No circle round the enemy, no open fight.
    if (reading) configured = radius_near > 0.0f;
    return true;
}

bool common_combat_task::load_config(archive_stream& ar) {
    lean_target = 0.0f;
    // The value is dropped, but the draw still moves the shared generator on. Removing it would
    // shift the numbers that later draws get.
    if (host) (void)host->cc_shared_random();
    // 255 means no movement type chosen: part_cc_move_path then picks one by distance.
    next_movement = 255;
    // A zero deadline counts as run out, so none of these timers holds anything back at the start.
    in_cover_until = update_until = pure_cover_until = kneel_attack_until = 0;
    cover_mode = ignore_cover_on_update = false;
    kneel_yaw = 0.0f;
    moving_dir_state = 0;
    grenade_source = 0xFFFF;
    grenade_search_after = 0;
    last_enemy_pos = vec3f{0.0f, 0.0f, 0.0f};
    return config.io(ar);
}

// ---- control and the next script ----------------------------------------------------------------

bool common_combat_task::can_activate(bool restricted, bool dead) {
    task_brain* b = brain();
    if (restricted || dead || !b || !host || !config.configured) return false;
    return holds(b->task_preconds(), P::precond_combat_common);
}

void common_combat_task::stop_looking() {
    // The host hears about the lean only when there was one, not on each call.
    if (host && lean_target != 0.0f) host->cc_lean_changed(0.0f);
    lean_target = 0.0f;
    if (!host) return;
    host->cc_look(0, "common_combat_task::stop_looking - head_only");
    host->cc_stop_fire();
    // Hands a recorded direction over: in state 2 move_around tries moving_dir before anything
    // else.
    if (moving_dir_state == 1) moving_dir_state = 2;
}

// The first matching case wins, so the order is the priority: body actions already started, then
// the grenade, then what is known of the enemy. The call is no plain query: it stops the fire and
// the lean, and it uses up the ambush condition.
uint8_t common_combat_task::default_script_id() {
    task_brain* b = brain();
    if (!b || !host) return S::scr_cc_look_around_ex;
    stop_looking();
    uint32_t* pc = b->task_preconds();
    if (holds(pc, P::precond_cc_dodging)) return S::scr_cc_dodging;
    if (holds(pc, P::precond_cc_somersault)) return S::scr_cc_somersault;
    if (holds(pc, P::precond_cc_ambush)) {
        // The ambush condition serves once. Left set, it would bring the same script back on each
        // later choice.
        clear(pc, P::precond_cc_ambush);
        return S::scr_cc_ambush;
    }
    if (holds(pc, P::precond_cc_can_throw_grenade)) return S::scr_cc_throw_grenade;
    const vec3f me = host->cc_position();
    // Without a live enemy the distance is 0, which fails each test for being far away below and
    // ends in a look round.
    const float d2 = host->cc_enemy_live() ? dist2(host->cc_enemy_position(), me) : 0.0f;
    const bool pass = host->cc_cover_search_failed_passed();
    if (holds(pc, P::precond_see_enemy) ||
        (!holds(pc, P::precond_enemy_not_on_map) && host->cc_enemy_node_valid())) {
        if (holds(pc, P::precond_cc_enemy_vis)) return S::scr_cc_kneel_attack;
        if (holds(pc, P::precond_see_enemy_strict)) return S::scr_cc_move_around;
        vec3f last{0.0f, 0.0f, 0.0f};
        const bool usable = host->cc_last_position(last) && !holds(pc, P::precond_cc_lp_blocked);
        const bool unreachable = holds(pc, P::precond_enemy_unreachable);
        if (usable) {
            // The last known position matters only while the enemy is further off than the inner
            // radius plus 1.5 m.
            const float r = host->cc_inner_radius() + 1.5f;
            if (d2 > r * r && !unreachable) {
                if (dist2(last, me) > 4.0f && !holds(pc, P::precond_cc_enemy_data_changed))
                    return S::scr_cc_goto_last_pos;
                // The fighter is within 2 m of the last position, or the enemy's data has changed,
                // so going there is pointless. It circles an enemy more than 2 m away and looks
                // round otherwise.
                return d2 > 4.0f ? S::scr_cc_move_around : S::scr_cc_look_around_ex;
            }
        }
        if (d2 > 4.0f) {
            // With no usable last position the distance decides: an enemy 7 m away (d2 = 49) gives
            // the ex script, one 5 m away (d2 = 25) the plain one.
            if (!usable) return d2 >= 36.0f ? S::scr_cc_move_around_ex : S::scr_cc_move_around;
            if (d2 < 36.0f && !unreachable) return S::scr_cc_move_around;
        }
        return pass ? S::scr_cc_look_around : S::scr_cc_look_around_onfail;
    }
    // From here on the enemy is neither seen nor placed on the map, so only the last position or a
    // random choice between facing and looking round remains.
    if (d2 > 4.0f) {
        if (host->cc_checks_last_position() && !holds(pc, P::precond_cc_enemy_data_changed) &&
            !holds(pc, P::precond_cc_lp_blocked))
            return S::scr_cc_goto_last_pos;
        // Bit 19 of the generator's seed is bit 3 of its value.
        return (host->cc_shared_random() >> 3) & 1u ? S::scr_cc_face_enemy : S::scr_cc_look_around_ex;
    }
    return pass ? S::scr_cc_look_around : S::scr_cc_look_around_ex;
}

void common_combat_task::on_deactivate(brain_task* next) {
    // Cover mode outlives a switch to another task as long as the enemy lives.
    if (host && !host->cc_enemy_live()) cover_mode = false;
    stop_looking();
    // Lets the next activation choose a stance at once instead of sitting out the old delay.
    update_until = 0;
    scripted_task::on_deactivate(next);
}

float common_combat_task::own_random() {
    // A linear congruential step on the task's own seed, so stance rolls leave the shared
    // generator alone. Fifteen bits give 0 to 1 with both ends possible: from seed 0 the first
    // result is 38 / 32767, about 0.001.
    seed = seed * 214013u + 2531011u;
    return float((seed >> 16) & 0x7FFFu) / 32767.0f;
}

// ---- the stance, every brain update --------------------------------------------------------------

void common_combat_task::pre_update(uint32_t elapsed) {
    (void)elapsed;
    task_brain* b = brain();
    // Leaves before any condition is touched, so without a live enemy the bits keep their last
    // values.
    if (!b || !host || !config.configured || !host->cc_enemy_live()) return;
    uint32_t* pc = b->task_preconds();
    const uint32_t now = host->cc_now();
    if (grenade_decision())
        raise(pc, P::precond_cc_can_throw_grenade);
    else
        clear(pc, P::precond_cc_can_throw_grenade);
    // Remembered before the bit is cleared, because the code below treats going on with a kneel
    // attack differently from starting one. The bit comes back only if this update raises it
    // again.
    const bool was_vis = holds(pc, P::precond_cc_enemy_vis);
    clear(pc, P::precond_cc_enemy_vis);
    // A dodge or a somersault holds its condition only while the body plays it.
    const uint32_t playing = host->cc_action_param();
    if (playing != 3 && playing != 4) {
        clear(pc, P::precond_cc_dodging);
        clear(pc, P::precond_cc_somersault);
    }
    if (is_current() && holds(pc, P::precond_see_enemy)) {
        const vec3f me = host->cc_position(), e = host->cc_enemy_position();
        const vec3f away = sub3(me, e);
        const float dist = std::sqrt(dot3(away, away));
        // u points from the enemy to the fighter, so an aim near 1 means the enemy aims straight
        // at him. Standing on the same spot gives zero instead of a division by zero.
        const vec3f u = dist > 0.001f ? mul3(away, 1.0f / dist) : vec3f{0.0f, 0.0f, 0.0f};
        const float aim = host->cc_enemy_aim(u);
        // An aim below -1 says the enemy has no brain to aim with.
        if (aim >= -1.0f && host->cc_actions_idle()) combat_actions(dist, aim);
        // 0.866 is the cosine of 30 degrees: a stance is considered only while the enemy aims
        // within that angle.
        if (aim > 0.866f) {
            // The next choice comes update_interval plus 0 to 749 ms later, which keeps the
            // changes from falling into a fixed beat.
            const uint32_t l = host->cc_shared_random() % 750u + config.update_interval;
            const vec3f h = mul3(u, -1.0f);
            const bool facing = dot3(host->cc_forward(), h) > 0.77f;
            // A running kneel attack lasts while the fighter faces the enemy and its time is not
            // up. When either ends, the delay starts and no new stance is rolled in this update.
            if (was_vis) {
                if (facing && !time_reached(kneel_attack_until, now))
                    raise(pc, P::precond_cc_enemy_vis);
                else
                    update_until = add_saturated(now, l);
            } else if (time_reached(update_until, now)) {
                // One roll is cut into bands, crouch from the bottom, kneel above it and cover
                // from the top. With 0.3, 0.3 and 0.2, a roll of 0.25 crouches, 0.5 kneels, 0.85
                // takes cover and 0.7 does nothing.
                float r = own_random();
                // Shrinks the roll so that it cannot pass the cover band's lower edge: with a
                // cover probability of 0.25 it ends at 0.75, and cover needs more than 0.75.
                if (ignore_cover_on_update) r *= 1.0f - config.cover_probability;
                if (r < config.crouch_probability) {
                    // A crouch refused here sets no delay of its own, so the roll is normally
                    // repeated on the next update.
                    if (!host->cc_reloading() && time_reached(crouch_until, now)) {
                        host->cc_crouch();
                        crouch_until = add_saturated(now, 3000);
                        update_until = add_saturated(now, l);
                    }
                } else if (r < config.crouch_probability + config.kneel_probability &&
                           (config.kneel_after_corner || moving_dir_state == 0) &&
                           time_reached(kneel_attack_until, now)) {
                    if (facing) {
                        raise(pc, P::precond_cc_enemy_vis);
                        kneel_attack_until = add_saturated(now, config.kneel_interval);
                        // The delay begins after the kneel interval, so no other stance is rolled
                        // while the attack may still run.
                        update_until = add_saturated(add_saturated(now, l), config.kneel_interval);
                    }
                } else if (r > 1.0f - config.cover_probability && time_reached(in_cover_until, now)) {
                    cover_mode = true;
                    // Gives the fighter ten seconds to reach a cover. Once there, the block below
                    // replaces this deadline.
                    in_cover_until = add_saturated(now, 10000);
                    update_until = add_saturated(now, l);
                }
                if (ignore_cover_on_update) {
                    // The flag rules out cover for one roll only, and the delay is set even if
                    // that roll chose nothing.
                    ignore_cover_on_update = false;
                    update_until = add_saturated(now, l);
                }
            }
        }
    }
    if (cover_mode) {
        // Each update in cover pushes the deadline on, so time_in_cover counts from the last
        // update spent there.
        if (host->cc_in_cover()) in_cover_until = add_saturated(now, config.time_in_cover);
        if (time_reached(in_cover_until, now)) {
            cover_mode = false;
            raise(pc, P::precond_cover_changed_due_danger);
        }
    }
}

// ---- combat actions -------------------------------------------------------------------------------

vec3f common_combat_task::dodge_offset(float m, const vec3f& f) {
    // Facing +z with f = (0, 0, 1), right is (2, 0, 0) and left is (-2, 0, 0), so the horizontal
    // step is 2 m for a unit facing.
    const vec3f right{2.0f * f.z, f.y, -2.0f * f.x}, left{-2.0f * f.z, f.y, 2.0f * f.x};
    const vec3f ahead = mul3(f, 2.0f), back = mul3(f, -2.0f);
    // The offset depends on the 45 degree band of the move yaw, and the two signs mirror each
    // other: 30 gives left and -30 right, while 60 and -60 both give back.
    if (m < -135.0f) return right;
    if (m < -90.0f) return ahead;
    if (m < -45.0f) return back;
    if (m < 0.0f) return right;
    if (m < 45.0f) return left;
    if (m < 90.0f) return back;
    if (m < 135.0f) return ahead;
    return left;
}

vec3f common_combat_task::somersault_offset(float m, const vec3f& f) {
    // Only a move yaw beyond 90 degrees rolls sideways: 120 gives left, -120 right, and everything
    // between rolls ahead.
    if (m > 90.0f) return vec3f{-2.0f * f.z, f.y, 2.0f * f.x};
    if (m < -90.0f) return vec3f{2.0f * f.z, f.y, -2.0f * f.x};
    return mul3(f, 2.0f);
}

bool common_combat_task::reachable(const vec3f& to) const {
    vec3f reached;
    if (!host->cc_trace(to, reached)) return false;
    const float dx = reached.x - to.x, dz = reached.z - to.z;
    // The trace has to end within 0.1 m of the goal, compared as a square. Height is ignored, so a
    // slope or a step does not count as an obstacle.
    return dx * dx + dz * dz < 0.01f;
}

// Looks for a corner on the current path that turns toward an enemy who is watching it. On success
// it starts action 5 and raises the condition that makes default_script_id choose the ambush
// script.
bool common_combat_task::ambush_check() {
    task_brain* b = brain();
    if (!host || !b || !host->cc_actions_idle() || !host->cc_action_available(5)) return false;
    constexpr uint32_t most = 64;
    vec3f pts[most];
    const uint32_t n = host->cc_path_points(pts, most);
    // A corner needs a leg after the first point, so two points are the least.
    if (n < 2) return false;
    const vec3f me = host->cc_position();
    const vec3f away = sub3(me, host->cc_enemy_position());
    const float dist = std::sqrt(dot3(away, away));
    // Written as a negated comparison so that a distance that is not a number is refused too.
    if (!(dist > 3.0f)) return false;
    const vec3f u = mul3(away, 1.0f / dist);
    // The enemy looks this way, within 35 degrees.
    if (host->cc_enemy_aim(u) < 0.81915206f) return false;
    const vec3f to_next = sub3(pts[0], me);
    const float first = std::sqrt(dot3(to_next, to_next));
    if (!(first > 0.0f)) return false;
    const vec3f t = mul3(to_next, 1.0f / first);
    // The corner lies within about a metre and a half ahead: the straight run to it uses up the
    // budget, every leg within 5 degrees of the way ahead counting.
    float budget = 0.6f - first;
    // The budget starts at 0.6 m less the way to the first point. Below -0.9 the straight run is
    // already longer than 1.5 m and the corner is too far off.
    if (budget < -0.9f) return false;
    uint32_t i = 1;
    auto leg = [&](uint32_t k, float& len) {
        const vec3f d = sub3(pts[k], pts[k - 1]);
        len = std::sqrt(dot3(d, d));
        return len > 0.0f ? mul3(d, 1.0f / len) : vec3f{0.0f, 0.0f, 0.0f};
    };
    for (; i < n; ++i) {
        float len = 0.0f;
        const vec3f v = leg(i, len);
        // 0.9962 is the cosine of 5 degrees. The absolute value lets a leg straight back count as
        // straight as well.
        if (!(std::fabs(dot3(v, t)) > 0.9961947f)) break;
        budget -= len;
        if (budget < -0.9f) return false;
    }
    // A budget still above zero means the corner comes before 0.6 m, which is too near. A path
    // without a turn has no corner at all.
    if (i >= n || budget > 0.0f) return false;
    // What remains is the way past the corner up to 1.5 m along the path: with the corner 1.0 m
    // ahead, -0.4 + 0.9 leaves 0.5 m. The loop below finds the leg on which that point lies.
    budget += 0.9f;
    float len = 0.0f;
    vec3f v = leg(i, len);
    while (budget > len) {
        budget -= len;
        if (++i >= n) return false;
        v = leg(i, len);
    }
    // The turn is sharp (over 50 degrees) and leads toward the enemy's side.
    if (dot3(v, t) > 0.64278764f || dot3(v, u) > -0.087155744f) return false;
    // The ground straight ahead has to be free for 1.5 m as well, and the trace must end within 1
    // cm of the goal on each axis.
    const vec3f step = add3(me, mul3(t, 1.5f));
    vec3f reached;
    if (!host->cc_trace(step, reached) || std::fabs(reached.x - step.x) > 0.01f ||
        std::fabs(reached.y - step.y) > 0.01f || std::fabs(reached.z - step.z) > 0.01f)
        return false;
    // The condition is raised only after the body has accepted the action, so the ambush script is
    // not chosen for an action that never began.
    if (!host->cc_start_action(5)) return false;
    raise(b->task_preconds(), P::precond_cc_ambush);
    return true;
}

void common_combat_task::combat_actions(float dist, float aim) {
    uint32_t* pc = brain()->task_preconds();
    // The weapon for the distance: the ranged one beyond its distance, the close one near with the
    // magazine dry.
    bool changing = false;
    // Action 6 leaves a weapon of kind 2 beyond the ranged distance, and action 7 leaves one of
    // kind 16 when it is empty and the enemy is near. Neither begins during a reload.
    if (host->cc_action_available(6) && !host->cc_reloading()) {
        float ranged = 0.0f, close = 0.0f;
        host->cc_weapon_distances(ranged, close);
        const uint8_t kind = host->cc_weapon_kind();
        if (kind == 2 && dist > ranged) {
            changing = true;
            host->cc_start_action(6);
        } else if (kind == 16 && holds(pc, P::precond_no_ammo) && dist < close) {
            changing = true;
            host->cc_start_action(7);
        }
    }
    if (!changing) {
        // When no change is wanted in this update, both requests are withdrawn, so one made at an
        // earlier distance does not linger.
        host->cc_clear_action(6);
        host->cc_clear_action(7);
    }
    // Out of the line of fire of a player who aims within 25 degrees and has just fired.
    if (!(aim >= 0.9063078f) || !(dist > 3.0f) || !host->cc_enemy_player_fired(10000)) return;
    const vec3f me = host->cc_position(), f = host->cc_forward();
    const float m = host->cc_move_yaw_deg();
    // Without the somersault (4) it has to be a dodge (3). With both available an even draw
    // decides, and with only the somersault available that one is taken.
    const bool dodge = !host->cc_action_available(4) ||
                       ((host->cc_shared_random() & 1u) == 0 && host->cc_action_available(3));
    if (dodge) {
        if (!host->cc_action_available(3)) return;
        // The ground is tested before the action starts, and the condition follows only a started
        // action. pre_update clears it once the body plays neither action.
        if (reachable(add3(me, dodge_offset(m, f))) && host->cc_start_action(3))
            raise(pc, P::precond_cc_dodging);
    } else if (reachable(add3(me, somersault_offset(m, f))) && host->cc_start_action(4)) {
        raise(pc, P::precond_cc_somersault);
    }
}

// ---- grenades ------------------------------------------------------------------------------------

bool common_combat_task::grenade_decision() {
    if (!host->cc_grenade_allowed()) return false;
    const float min = host->cc_grenade_min_range();
    // Compares squares, which spares the root. An enemy nearer than the minimum range rules the
    // throw out.
    if (dist2(host->cc_enemy_position(), host->cc_position()) < min * min) return false;
    // The order matters: grenade_cover may replace grenade_source, and the target has to be set
    // from the new value.
    return grenade_cover() && host->cc_set_grenade_target(grenade_source);
}

bool common_combat_task::grenade_cover() {
    vec3f at{0.0f, 0.0f, 0.0f};
    float r = 0.0f;
    const bool live = grenade_source != 0xFFFF && host->cc_cover_at(grenade_source, at, r);
    if (live) {
        const float d2 = dist2(at, host->cc_position());
        // Walked out of its radius: the cover is no place to throw from any more.
        if (d2 > r * r) {
            // Forgets the cover and gives up for this update. The next call finds no source and
            // may search again.
            grenade_source = 0xFFFF;
            return false;
        }
        // A source within 5 m is kept without a search. A more distant one stays usable, but a
        // nearer one is looked for.
        if (d2 < 25.0f) return true;
    }
    const uint32_t now = host->cc_now();
    // Limits the search to one in 500 ms. In between, the answer is whether the old source still
    // exists.
    if (!time_reached(grenade_search_after, now)) return live;
    grenade_source = host->cc_find_grenade_cover();
    grenade_search_after = add_saturated(now, 500);
    return grenade_source != 0xFFFF;
}

// ---- the move round the enemy ---------------------------------------------------------------------

bool common_combat_task::is_on_blocked_side(const vec3f& offset) const {
    if (!host) return false;
    const vec3f a = sub3(host->cc_enemy_position(), host->cc_position());
    const float l = std::sqrt(dot3(a, a));
    if (l < 0.001f) return false;
    const float o = std::sqrt(dot3(offset, offset));
    // Only offsets shorter than 3.5 m can count as blocked, so the 5 m and 3.5 m walks of
    // move_around always pass this test.
    if (o >= 3.5f || o <= 0.0f) return false;
    // n points to the right of the way to the enemy. With the enemy along +z it is (1, 0, 0), so
    // an offset of (2, 0, 0) is on the blocked side and (-2, 0, 0) is not.
    const vec3f n{a.z / l, 0.0f, -a.x / l};
    return dot3(offset, n) > 0.0f;
}

// Tries directions from the best to the last resort and stops at the first that the host accepts
// as a move. Returns an empty string on success and the reason otherwise, which start_part passes
// on to part_failed. The caller has to make sure that there is a host and a live enemy.
const char* common_combat_task::move_around() {
    tries = 0;
    const vec3f p = host->cc_position(), e = host->cc_enemy_position();
    const uint32_t* pc = brain() ? brain()->task_preconds() : nullptr;
    auto blocked = [&](const vec3f& c) {
        if (pc && holds(pc, P::precond_cc_blocked) && is_on_blocked_side(c)) return true;
        return host->cc_member_near(add3(p, c), 0.7f, 0.5f);
    };
    // A walk along the direction for the length: the map must let it go within half a metre of it.
    auto walk = [&](const vec3f& dir, float length) {
        ++tries;
        const vec3f to = add3(p, mul3(dir, length));
        vec3f reached;
        if (!host->cc_trace(to, reached)) return false;
        // For the shortest walk, 0.5 m, the required distance is zero, so a trace that succeeds is
        // enough.
        if (dist2(reached, p) < (length - 0.5f) * (length - 0.5f)) return false;
        return host->cc_move_to(to);
    };
    if (moving_dir_state == 2) {
        // Fixes the movement type for the next part_cc_move_path. It is set back to 255 below if
        // none of these directions works.
        next_movement = 1;
        const vec3f kept = flat_unit(moving_dir);
        if (walk(kept, 2.5f)) return "";
        // Fans out from the kept direction in steps of 15 degrees up to 75, the negative side
        // first at each step, with shorter walks of 1.5 m.
        for (int32_t a = 15; a <= 75; a += 15)
            for (int32_t sign : {-1, 1})
                if (walk(turned(kept, float(sign * a) * deg), 1.5f)) return "";
        next_movement = 255;
    }
    vec3f u = flat_unit(sub3(p, e));
    // Directly above or below the enemy there is no horizontal direction, so the fighter backs
    // away from where it faces.
    if (u.x == 0.0f && u.z == 0.0f) u = mul3(flat_unit(host->cc_forward()), -1.0f);
    const vec3f n{-u.z, 0.0f, u.x};
    // c is the point of the near circle on the fighter's side, and the goals lie a metre to either
    // side of it. With the enemy at the origin, the fighter at (0, 0, 10) and a radius of 5, they
    // are (-1, 0, 5) and (1, 0, 5), so the walk closes in at a slant.
    const vec3f c = add3(e, mul3(u, config.radius_near));
    const vec3f a = flat_unit(sub3(add3(c, n), p)), b = flat_unit(sub3(sub3(c, n), p));
    const bool a_first = float(host->cc_shared_random()) / 32767.0f > 0.5f;
    const vec3f sides[2] = {a_first ? a : b, a_first ? b : a};
    // Both sides are tried at one length before a shorter one is accepted, so the longest free
    // walk wins over the preferred side.
    for (float length : {5.0f, 3.5f, 2.0f, 0.5f})
        for (const vec3f& s : sides)
            if ((s.x != 0.0f || s.z != 0.0f) && !blocked(mul3(s, length)) && walk(s, length)) return "";
    // Last resort: straight away from the enemy, then on by quarter turns. These short walks skip
    // the test for the blocked side and for group members.
    vec3f d = u;
    const float quarter = (a_first ? 90.0f : -90.0f) * deg;
    for (int32_t i = 0; i < 5; ++i, d = turned(d, quarter))
        if (walk(d, 1.5f)) return "";
    host->cc_target_idle();
    host->cc_fire();
    // For three seconds the enemy counts as out of reach, and the fighter fires from where it
    // stands.
    host->cc_mark_unreachable(3000);
    return "no valid routes to enemy";
}

uint32_t common_combat_task::wait_time(uint32_t datum) {
    // All bits set selects the configured goto timeout, any other value except 0 is the time
    // itself, and 0 gives the configured timeout plus 1 to 199 ms.
    if (datum == 0xFFFFFFFFu) return config.timeout_goto_target;
    if (datum != 0) return datum;
    return add_saturated(config.timeout, 1 + (host ? host->cc_shared_random() % 199u : 0u));
}

// ---- parts ----------------------------------------------------------------------------------------------

namespace {
// Wraps a plain number as a part of the base task, so this task's own parts can run on the base's
// handling.
ai_part sub_part(uint8_t id, uint32_t value) {
    ai_part s;
    s.part = id;
    s.data[0].set_u32(value);
    return s;
}
} // namespace

// Each part either ends at once through part_done or part_failed, or is handed to the base task
// under one of its own part ids. A part handed over that way needs the matching translation in
// update_part.
bool common_combat_task::start_part(const ai_part& p) {
    using namespace ai_part_ids;
    task_brain* b = brain();
    if (!host || !b) return scripted_task::start_part(p);
    const uint32_t now = host->cc_now();
    switch (p.part) {
    case part_get_path_to_enemy: {
        if (!host->cc_enemy_live()) {
            part_failed(this, "part_get_path_to_enemy: no enemy");
            return true;
        }
        if (!host->cc_on_map()) {
            part_failed(this, "common_combat : invalid ground_pos");
            return true;
        }
        const char* why = move_around();
        // An empty string from move_around means a move was set.
        if (*why)
            part_failed(this, why);
        else
            part_done(this, false);
        return true;
    }
    case part_get_path_to_target: {
        if (!host->cc_enemy_live()) {
            part_failed(this, "common_combat : no enemy");
            return true;
        }
        if (!host->cc_on_map()) {
            part_failed(this, "common_combat : invalid ground_pos");
            return true;
        }
        if (!host->cc_enemy_node_valid()) {
            // Names the script to fall back on before the failure is reported, so the fighter does
            // not head for the last position again.
            if (cur_scr_id == S::scr_cc_goto_last_pos) fail_scr_id = S::scr_cc_look_around_ex;
            part_failed(this, "enemy out of ai-map");
            return true;
        }
        const vec3f at = host->cc_enemy_position();
        if (!host->cc_move_to(at)) {
            host->cc_mark_unreachable(3000);
            part_failed(this, "common_combat : goal set failed");
            return true;
        }
        // Remembered as the reference point: update_part compares the enemy's position with it
        // during the walk.
        last_enemy_pos = at;
        part_done(this, false);
        return true;
    }
    case part_cc_wait:
        return scripted_task::start_part(sub_part(part_wait, wait_time(number_of(p.data[0]))));
    case part_cc_move_path: {
        uint8_t type = next_movement;
        if (type == 255) {
            const float d2 =
                host->cc_enemy_live() ? dist2(host->cc_enemy_position(), host->cc_position()) : 0.0f;
            // Inside the near radius the type is 1, up to the far radius 2, and beyond it 4.
            // Without a live enemy the distance is 0, which gives 1.
            type = d2 < config.radius_near * config.radius_near ? 1
                   : d2 < config.radius_far * config.radius_far ? 2
                                                                : 4;
        }
        // A type chosen in advance serves for one path only.
        next_movement = 255;
        return scripted_task::start_part(sub_part(part_move_path, type));
    }
    case part_cc_set_kneel_yaw: {
        float k = kneel_yaw;
        // The sign is drawn once, so the search below runs in one direction and cannot swing back
        // and forth between two blocked angles.
        const float s = float(host->cc_shared_random()) / 32767.0f > 0.5f ? 1.0f : -1.0f;
        // Above 0.5 m/s (compared as a square) a yaw that is not zero is shifted first: 1.0 with a
        // sign of +1 becomes 1.0 + 0.5 - 0.785 = 0.715.
        if (host->cc_speed_sq() > 0.25f) {
            if (k > 0.001f)
                k += 0.5f - 0.785f * s;
            else if (k < -0.001f)
                k += -0.5f - 0.785f * s;
        }
        const vec3f me = host->cc_position();
        auto blocked = [&](float yaw) {
            const vec3f c{2.0f * std::cos(yaw), 0.0f, 2.0f * std::sin(yaw)};
            if (holds(b->task_preconds(), P::precond_cc_blocked) && is_on_blocked_side(c)) return true;
            return host->cc_member_near(add3(me, c), 0.7f, 0.5f);
        };
        // Steps by about 45 degrees until a spot 2 m away is free. From 0 with a positive sign it
        // tests 0, 0.785, 1.57, 2.355 and 3.14, and the next step passes pi and fails the part.
        while (std::fabs(k) <= 3.14159265f && blocked(k))
            k += 0.785f * s;
        if (std::fabs(k) >= 3.14159265f) {
            part_failed(this, "no valid kneel route");
            return true;
        }
        host->cc_set_kneel_yaw(k);
        kneel_yaw = 0.0f;
        part_done(this, false);
        return true;
    }
    case part_cc_taran: {
        ai_part act = p;
        // The data stays as it is and only the part id changes. update_part makes the same swap,
        // so the base sees one part_set_action from start to end.
        act.part = part_set_action;
        return scripted_task::start_part(act);
    }
    case part_cc_disable:
        pure_cover_until = add_saturated(now, number_of(p.data[0]));
        part_done(this, false);
        return true;
    case part_set_scr:
        // Turning to face an enemy who is gone or within a metre is replaced by a look round, and
        // the requested script is not started.
        if (number_of(p.data[0]) == S::scr_cc_face_enemy &&
            (!host->cc_enemy_live() || dist2(host->cc_enemy_position(), host->cc_position()) <= 1.0f)) {
            switch_script(host->cc_cover_search_failed_passed() ? S::scr_cc_look_around
                                                                : S::scr_cc_look_around_ex);
            return true;
        }
        return scripted_task::start_part(p);
    default:
        return scripted_task::start_part(p);
    }
}

bool common_combat_task::update_part(const ai_part& p) {
    using namespace ai_part_ids;
    task_brain* b = brain();
    if (!host || !b) return scripted_task::update_part(p);
    auto fire_and_say = [&] {
        // The shot is tried in any case. Being wounded only silences the line, which depends on
        // whether the shot went off.
        const bool fired = host->cc_fire();
        if (!host->cc_wounded()) host->cc_say(fired ? 7 : 49);
    };
    switch (p.part) {
    case part_cc_move_path:
        return scripted_task::update_part(sub_part(part_move_path, 0));
    case part_target_action:
        // A standing fighter asks its body for the script's action (a look round, say); the part
        // itself waits only on what the body's sequence reports.
        host->cc_play_target_action();
        return scripted_task::update_part(p);
    case part_cc_wait: {
        const bool taken = scripted_task::update_part(sub_part(part_wait, 0));
        // The base has to update first, because its result decides between stopping the fire and
        // going on with it.
        if (status() == done)
            host->cc_stop_fire();
        else
            fire_and_say();
        return taken;
    }
    case part_cc_taran: {
        ai_part act = p;
        act.part = part_set_action;
        return scripted_task::update_part(act);
    }
    case part_wait_for_movement: {
        const bool taken = scripted_task::update_part(p);
        fire_and_say();
        if (lean_param != 0xFFFF) {
            const float lean = lean_for_walk();
            // The host is told only when the lean begins or ends. Changes between two angles go
            // through lean_target alone.
            if ((lean != 0.0f) != (lean_target != 0.0f)) host->cc_lean_changed(lean);
            lean_target = lean;
        }
        // The base has already ended the part, so the checks below must not report a second result
        // for it.
        if (status() == done || status() == failed) return taken;
        // Round the corner ahead the enemy looks this way: wait for it there.
        if (ambush_check()) {
            // Failing the walk ends the script, and the condition raised by ambush_check then
            // leads default_script_id to the ambush.
            part_failed(this, "ambush");
            return true;
        }
        uint32_t* pc = b->task_preconds();
        const bool moving_script = cur_scr_id == S::scr_cc_move_around ||
                                   cur_scr_id == S::scr_cc_move_around_ex ||
                                   cur_scr_id == S::scr_cc_goto_last_pos;
        // A moving script that no longer sees the enemy stops once he is within 2 m or gone, since
        // walking on would gain nothing.
        if (!holds(pc, P::precond_see_enemy_strict) && moving_script &&
            (!host->cc_enemy_live() || dist2(host->cc_enemy_position(), host->cc_position()) <= 4.0f)) {
            fail_scr_id = S::scr_cc_look_around_ex;
            part_failed(this, "min_threat_dist");
            return true;
        }
        // When the enemy has moved more than 3 m from the position the walk was set for, the
        // condition raised here keeps default_script_id from choosing the last position again.
        if (cur_scr_id == S::scr_cc_goto_last_pos && host->cc_enemy_live() &&
            dist2(last_enemy_pos, host->cc_enemy_position()) > 9.0f)
            raise(pc, P::precond_cc_enemy_data_changed);
        return taken;
    }
    default:
        return scripted_task::update_part(p);
    }
}

// ---- the lean ------------------------------------------------------------------------------------------

bool common_combat_task::bind_model(uint16_t lean, uint16_t kneel_yaw, uint16_t move_yaw) {
    // 0xFFFF marks a parameter that the model lacks. The indices are stored even when one is
    // missing, and the lean works on its own parameter alone.
    lean_param = lean;
    kneel_yaw_param = kneel_yaw;
    move_yaw_param = move_yaw;
    if (lean == 0xFFFF) lean_target = 0.0f;
    return lean != 0xFFFF && kneel_yaw != 0xFFFF && move_yaw != 0xFFFF;
}

void common_combat_task::lean_step(uint32_t dt) {
    if (!host || lean_param == 0xFFFF) return;
    float out_speed = 0.0f, walk_slow = 0.0f, full = 0.0f;
    host->cc_lean_values(out_speed, walk_slow, full);
    // Both step sizes grow with the elapsed time, so the lean moves at the same pace at any update
    // rate: 50 ms gives a first step of 0.1.
    host->cc_approach_lean(lean_target, float(dt) * 0.002f, float(dt) * out_speed * 0.01f);
}

float common_combat_task::lean_for_walk() const {
    if (!host || lean_param == 0xFFFF || host->cc_reloading()) return 0.0f;
    float out_speed = 0.0f, walk_slow = 0.0f, full = 0.0f;
    host->cc_lean_values(out_speed, walk_slow, full);
    // A zero full angle would divide the lean away to infinity: it means no lean.
    if (!(std::fabs(full) > 0.0f)) return 0.0f;
    vec3f look, from, to;
    if (!host->cc_look_point(look) || !host->cc_path_leg(from, to)) return 0.0f;
    const vec3f leg = flat_unit(sub3(to, from)), aside = flat_unit(sub3(look, host->cc_position()));
    // A direction shorter than a millimetre comes back as zero and has no angle to compare.
    if ((leg.x == 0.0f && leg.z == 0.0f) || (aside.x == 0.0f && aside.z == 0.0f)) return 0.0f;
    // The lean is the angle from the path leg to the look point as a share of the full angle, with
    // the sign giving the side. A difference half as large as full gives 0.5.
    return angle_diff_q16(std::atan2(leg.x, leg.z), std::atan2(aside.x, aside.z)) / full;
}

float common_combat_task::limit_speed(float speed, float walk_slow_speed) const {
    if (!host || lean_param == 0xFFFF) return speed;
    float out_speed = 0.0f, walk_slow = 0.0f, full = 0.0f;
    host->cc_lean_values(out_speed, walk_slow, full);
    // Only a lean beyond the walk_slow threshold caps the speed: 3.0 against a limit of 1.2 then
    // becomes 1.2, and a negative result is raised to 0.
    if (std::fabs(lean_target) <= walk_slow) return speed;
    const float s = speed < walk_slow_speed ? speed : walk_slow_speed;
    return s > 0.0f ? s : 0.0f;
}

// ---- saved state ----------------------------------------------------------------------------------------

void common_combat_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    const uint32_t now = host ? host->cc_now() : 0;
    // Timers pass through a local copy, since this method is const, and are written relative to
    // now. The deadlines survive a clock that reads differently after loading.
    uint32_t t = crouch_until;
    io(ar, "_crouch_timer", io_time_left(t, now));
    uint32_t state = moving_dir_state;
    io(ar, "_moving_dir_state", state);
    vec3f dir = moving_dir;
    // The direction is written in state 2 only. load_state reads it under the same condition, and
    // the two must stay in step or the later values shift in an archive without keys.
    if (state == 2) io(ar, "_moving_dir", dir);
    uint8_t next = next_movement;
    io(ar, "_next_movement", next);
    t = kneel_attack_until;
    io(ar, "_kneel_attack_timer", io_time_left(t, now));
    t = in_cover_until;
    io(ar, "_in_cover_timer", io_time_left(t, now));
    bool mode = cover_mode;
    io(ar, "_cover_mode", mode);
    t = update_until;
    io(ar, "_update_timer", io_time_left(t, now));
    bool ignore = ignore_cover_on_update;
    io(ar, "_ignore_cover_on_update", ignore);
    float k = kneel_yaw;
    io(ar, "_kneel_yaw", k);
    uint16_t grenade = grenade_source;
    io(ar, "_grenade_source", grenade);
    t = pure_cover_until;
    io(ar, "_pure_cover_combat_timer", io_time_left(t, now));
}

bool common_combat_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    const uint32_t now = host ? host->cc_now() : 0;
    // Everything is read into locals and copied after the failure check, so a broken record does
    // not leave this task's own fields half filled. The base task's state has been loaded by then.
    uint32_t crouch = 0, kneel = 0, in_cover = 0, update = 0, pure = 0, state = 0;
    vec3f dir{0.0f, 0.0f, 0.0f};
    uint8_t next = 255;
    bool mode = false, ignore = false;
    float k = 0.0f;
    uint16_t grenade = 0xFFFF;
    io(ar, "_crouch_timer", io_time_left(crouch, now));
    io(ar, "_moving_dir_state", state);
    if (state == 2) io(ar, "_moving_dir", dir);
    io(ar, "_next_movement", next);
    io(ar, "_kneel_attack_timer", io_time_left(kneel, now));
    io(ar, "_in_cover_timer", io_time_left(in_cover, now));
    io(ar, "_cover_mode", mode);
    io(ar, "_update_timer", io_time_left(update, now));
    io(ar, "_ignore_cover_on_update", ignore);
    io(ar, "_kneel_yaw", k);
    io(ar, "_grenade_source", grenade);
    io(ar, "_pure_cover_combat_timer", io_time_left(pure, now));
    if (ar.failed()) return false;
    crouch_until = crouch;
    // A state past those known records nothing.
    moving_dir_state = state > 2 ? 0 : state;
    // Uses the corrected state, so a direction read with any other state is not kept.
    moving_dir = moving_dir_state == 2 ? dir : vec3f{0.0f, 0.0f, 0.0f};
    next_movement = next;
    kneel_attack_until = kneel;
    in_cover_until = in_cover;
    cover_mode = mode;
    update_until = update;
    ignore_cover_on_update = ignore;
    // A yaw that is not finite would spoil the angle search in part_cc_set_kneel_yaw, so it falls
    // back to 0.
    kneel_yaw = std::isfinite(k) ? k : 0.0f;
    // A cover past the level's table is none.
    vec3f at{0.0f, 0.0f, 0.0f};
    float r = 0.0f;
    grenade_source = grenade != 0xFFFF && host && host->cc_cover_at(grenade, at, r) ? grenade : 0xFFFF;
    // The search time is not saved. Zero allows a search for a grenade cover right after loading.
    grenade_search_after = 0;
    pure_cover_until = pure;
    return true;
}
