// The player's look: the turn keys, the mouse and the pad's sticks gather pending angles that the
// view camera turns by (with the mouse inertia) in the view refresh, the aim help near an assisted
// target, and the view's lock onto a target that scripts and ladders ask for.
//
// Game thread only: the input handlers, the update and the view refresh.
#include <algorithm>
#include <cmath>

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/angles.h"
#include "engine/commands/debug_switches.h"
#include "urender/settings/render_options.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "game/entity/placement/attach_point.h"
#include "game/world/world_object_interfaces.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "physics/u_character/physics_character.h"
#include "urender/models/render_model.h"

// Gathers the player's look input and steers the view. The mouse, the held keys and the pad's yaw
// go through apply_turn into pending_yaw and pending_pitch, while the pad's pitch is written there
// directly; the view camera reads the sums with pending_look and takes off what it used with
// consume_look. update_look runs once per step and either steers the head to the locked target or,
// with no lock holding, gives aim help. The lock is set by vs_lock_camera and cleared by
// vs_unlock_camera or by the target's death. move_input[2] (inertia ramp) and move_input[3]
// (smoothed frame time) are shared by all these steps.
extern console_var<float> sens;
extern console_var<float> sens_border;
extern console_var<int32_t> mouse_curve_num;
extern console_var<float> mouse_curve_coef;
extern console_var<float> aim_assist;
extern console_var<float> joy_sens_x;
extern console_var<float> joy_sens_y_scale;
extern console_var<float> joy_sens_aiming_x;
extern console_var<float> joy_sens_linear;
extern console_var<float> joy_sens_frict;
extern console_var<float> joy_sens_adhersion;
extern console_var<int32_t> inv_y_controller;
extern console_var<float> joy_boost_speed;
extern console_var<float> joy_boost_max;
extern console_var<float> joy_zone_boost;
extern console_var<float> joy_zone_peak;
extern console_var<float> joy_zone_slow;
extern console_var<float> joy_slowdown;
extern console_var<int32_t> g_log_player;

// One value for the class, not one per player: on_pad_sticks raises it towards 1 while the look
// stick stays beyond joy_zone_boost and drops it to 0 as soon as the stick comes back.
float cplayer::stick_boost = 0.0f;

namespace {

// A null name becomes "", so the %s in the log calls below has a string to print.
const char* object_name(const uobject& o) {
    return o.name.is_null() ? "" : o.name.c_str();
}

// The field of view the look's gain is measured at (degrees).
constexpr float reference_fov = 50.625f;

// Mouse acceleration presets: the curve's factor at 170, 500 and 1500 counts a second.
constexpr float curve_presets[4][3] = {
    {0.9f, 5.0f, 15.0f},
    {1.1f, 5.5f, 20.0f},
    {1.4f, 6.0f, 24.5f},
    {2.05f, 8.5f, 36.0f},
};

// These are both input action numbers and apply_turn's kinds: on_action_hold passes its action
// straight on, so the values of the turn keys must stay the same in both roles.
enum : uint32_t {
    turn_left = 5,
    turn_right = 6,
    turn_up = 7,
    turn_down = 8,
    turn_wheel_up = 9,
    turn_wheel_down = 10,
    action_cam_zoom_in = 22,
    action_cam_zoom_out = 23,
};

// lock_soft marks a scripted lock, which uses lock.inertion and ends when its target dies.
// lock_hard steers until the view is centred and then reports through the callback. lock_precise
// picks the class's accuracy epsilon, and lock_skip_frame makes steer_to_target sit out one call.
constexpr uint8_t lock_soft = 1, lock_hard = 2, lock_precise = 4, lock_skip_frame = 8;

// t is not clamped: mouse_curve relies on values above 1 to carry its last segment on past 1500
// counts a second.
float look_lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

// A playing camera track blocks the look (0x20) or the movement (0x10).
bool look_tracks_block(uint16_t flag) {
    return g_game && g_game->records.cameras && !g_game->records.cameras->none_with_flag(flag);
}

// Without a camera manager the reference angle is returned, so the ratio to reference_fov that
// callers build becomes 1.
float look_view_fov() {
    return g_game && g_game->records.cameras ? g_game->records.cameras->yfov : reference_fov;
}

bool look_finite(float v) {
    return std::isfinite(v);
}

} // namespace

// The common way in for turns: amount is a size and kind gives the direction. The sums are only
// added to here; the view moves later, when the camera consumes them.
void cplayer::apply_turn(uint32_t kind, float amount) {
    if (!is_alive() || !look_finite(amount)) return;
    // Done before the HUD is offered the turn, so the HUD sees the inverted amount too.
    if ((kind == turn_up || kind == turn_down) && (g_engine_flags & engine_flag_invert_y)) amount = -amount;
    if (ihud_manager* h = own_hud(); h && h->offer_turn(kind, amount)) return;
    // The scripted inversion flips yaw and pitch alike. It is separate from the engine's flag, so
    // with both set the pitch is flipped twice and comes out unchanged.
    const float s = invert_look ? -1.0f : 1.0f;
    switch (kind) {
    case turn_left:
        pending_yaw -= s * amount;
        break;
    case turn_right:
        pending_yaw += s * amount;
        break;
    case turn_up:
        pending_pitch += s * amount;
        break;
    case turn_down:
        pending_pitch -= s * amount;
        break;
    default:
        // The wheel kinds end here: they exist only to be offered to the HUD and do not count as
        // look input.
        return;
    }
    // Tests the sums, not this one amount. The time stamp feeds steer_to_target, which waits for
    // the player to be quiet before it pulls the view fully back.
    if (std::fabs(pending_pitch) > 1e-7f || std::fabs(pending_yaw) > 1e-7f)
        last_look_input = g_engine.timer.game_ms;
}

// Runs while a key is held, so the turn is a rate times the frame time. True means the action was
// used up; the HUD has the first claim.
bool cplayer::on_action_hold(uint32_t action, uint32_t a, uint32_t b, bool pad) {
    (void)a, (void)b, (void)pad;
    if (!is_alive()) return false;
    if (ihud_manager* h = own_hud(); h && (h->hold_action(action) || h->panel_hold(action))) return true;
    const inventory_item* item = held_item();
    float zoom = item ? item->zoom_factor() : 1.0f;
    // Written as a negated comparison so that NaN fails it as well. A factor near zero would make
    // the division below explode, so it counts as no zoom; a factor of 4 turns at a quarter of the
    // class's rate.
    if (!(zoom > 1e-3f) || !look_finite(zoom)) zoom = 1.0f;
    const vec3f rot = player_params ? player_params->rot_speed : vec3f{0, 0, 0};
    const float dt = g_engine.timer.frame_seconds;
    switch (action) {
    case turn_left:
    case turn_right:
        apply_turn(action, dt * rot.x / zoom);
        return true;
    case turn_up:
    case turn_down:
        // Negative: "up" lowers the pitch, which grows downwards.
        apply_turn(action, -(dt * rot.y / zoom));
        return true;
    case action_cam_zoom_in:
    case action_cam_zoom_out:
        // The first-eye and look modes keep no distance to zoom; the keys pass on.
        return false;
    default:
        return false;
    }
}

// Applies the acceleration preset to one mouse delta. False means that no curve applies; out is
// then untouched and the caller keeps its raw motion.
bool cplayer::mouse_curve(const vec2f& delta, vec2f& out, float frame_us) {
    if (!look_finite(delta.x) || !look_finite(delta.y)) return false;
    const int32_t preset = mouse_curve_num.get();
    // Presets from 4 up mean no acceleration: the delta passes unchanged, but still as a success.
    if (preset >= 4) {
        out = delta;
        return true;
    }
    if (!(frame_us > 0.0f) || !look_finite(frame_us)) return false;
    // Counts per second, from a frame time in microseconds: 10 counts in 16000 us make 625.
    const float speed = std::sqrt(delta.x * delta.x + delta.y * delta.y) * 1e6f / frame_us;
    if (!(speed >= 0.001f)) return false;
    // Only a negative preset is still out of range here; it uses the first row.
    const float* p = curve_presets[std::clamp(preset, 0, 3)];
    const float k = mouse_curve_coef.get();
    // Each table entry is divided by its own speed, so the output speed at that point is k times
    // the entry. With preset 0 and k = 1, 500 counts a second give f = 5 / 500 = 0.01. At 335,
    // halfway from 170 to 500, f is the mean of 0.0053 and 0.01, about 0.0076.
    float f;
    if (speed < 170.0f)
        f = k * p[0] / 170.0f;
    else if (speed < 500.0f)
        f = look_lerp(k * p[0] / 170.0f, k * p[1] / 500.0f, (speed - 170.0f) / 330.0f);
    else
        f = look_lerp(k * p[1] / 500.0f, k * p[2] / 1500.0f, (speed - 500.0f) / 1000.0f);
    out = {delta.x * f, delta.y * f};
    return true;
}

// Changes value in place as well as returning it; on_pad_sticks uses only the in-place result.
float cplayer::stick_response(float& value, float linear) {
    const float sign = value < 0.0f ? -1.0f : 1.0f;
    // Mixes a square curve, fine near the centre, with a straight one. Squaring loses the sign, so
    // it is put back. For value -0.5 and linear 0.2: -0.25 * 0.8 - 0.5 * 0.2 = -0.3, times 0.05
    // gives -0.015.
    value = (value * value * sign * (1.0f - linear) + value * linear) * 0.05f;
    return value;
}

// Returns true only when the ridden station took the motion; a turn of the view still returns
// false.
bool cplayer::on_mouse_move(float dx, float dy, int32_t wheel) {
    if (g_engine.is_paused() || !is_alive() || look_tracks_block(0x20)) return false;
    // Motion that is not a number turns nothing.
    if (!look_finite(dx) || !look_finite(dy)) return false;
    // A claim by the HUD clears the motion but not the wheel, which goes on to the end of the
    // method.
    if (ihud_manager* h = own_hud(); h && h->claim_mouse(dx, dy, wheel)) dx = dy = 0.0f;
    // A station the player rides may take the look over (a hand-car's throttle).
    if (controllable_interface* c = parent.is_alive() ? parent.get<uobject>()->as_controllable() : nullptr;
        c && c->stick_hook(dx, dy, 0.0f, 0.0f))
        return true;
    const float border = sens_border.get();
    // Share of the acceleration curve: none up to the border, all of it from twice the border. A
    // border of 0.2 and a sensitivity of 0.3 give 0.5, half raw motion and half curved.
    const float t = std::clamp((sens.get() - border) / border, 0.0f, 1.0f);
    vec2f curved;
    if (t >= 1e-7f && mouse_curve({dx, dy}, curved, float(g_engine.timer.frame_us))) {
        dx = (1.0f - t) * dx + t * curved.x;
        dy = (1.0f - t) * dy + t * curved.y;
    }
    if (dx == 0.0f && dy == 0.0f && wheel == 0) return false;
    // The turn shrinks with the field of view, so a zoomed view stays steady: half the reference
    // angle halves it. The sensitivity counts squared.
    float w = look_view_fov() / reference_fov * sens.get() * sens.get() / 180.0f;
    if (const inventory_item* item = held_item()) w *= item->sensitivity_factor();
    if (std::fabs(dx) >= 1e-7f) {
        float aspect = g_engine.window.current_aspect;
        // Three screens side by side turn as one.
        if (aspect >= 3.0f) aspect /= 3.0f;
        const float v = w * dx * aspect;
        // The sign becomes the kind, because the HUD and apply_turn tell directions by kind.
        apply_turn(v >= 0.0f ? turn_right : turn_left, std::fabs(v));
    }
    if (std::fabs(dy) >= 1e-7f) {
        const float v = w * dy;
        // Positive motion goes out as turn_up, which adds to the pitch; pitch grows downwards, so
        // the view tips down.
        apply_turn(v > 0.0f ? turn_up : turn_down, std::fabs(v));
    }
    if (wheel != 0) apply_turn(wheel > 0 ? turn_wheel_up : turn_wheel_down, float(std::abs(wheel)));
    return false;
}

// Handles both sticks in one call: HUD claims and blocking tracks first, then the shaping of the
// look, then the movement requests, then the turn. The order matters, since zeroing a stick early
// also resets what is derived from it below.
bool cplayer::on_pad_sticks(float move_x, float move_y, float look_x, float look_y, uint32_t flags) {
    (void)flags;
    for (float v : {move_x, move_y, look_x, look_y})
        if (!look_finite(v)) return false;
    ihud_manager* h = own_hud();
    // With the popup open, a pick goes to the panel and the sticks are dead for the rest of this
    // call, so choosing an entry neither turns nor moves the player.
    if (h && h->gpad_popup_open()) {
        uint32_t picked = 0;
        if (h->gpad_stick_pick({move_x, move_y, look_x, look_y}, picked)) {
            h->panel_key(picked, 1);
            move_x = move_y = look_x = look_y = 0.0f;
        }
    }
    if (look_tracks_block(0x20)) look_x = look_y = 0.0f;
    if (look_tracks_block(0x10)) move_x = move_y = 0.0f;
    const float dt = g_engine.timer.frame_seconds;
    const float m = std::sqrt(look_x * look_x + look_y * look_y);
    // The boost builds by time, not by frames: at a boost speed of 2 it is full after half a
    // second.
    if (m > joy_zone_boost.get())
        stick_boost = std::min(1.0f, stick_boost + dt * joy_boost_speed.get());
    else
        stick_boost = 0.0f;
    // The two margins of 0.001 keep peak above slow even when the settings are equal or swapped,
    // so the division for q never meets zero.
    const float peak = std::max(joy_zone_peak.get(), joy_zone_slow.get()) + 0.001f;
    const float slow = std::min(joy_zone_slow.get(), peak) - 0.001f;
    // q is 0 in the slow zone and 1 at the peak; zone then runs from joy_slowdown up to 1.
    const float q = std::clamp((m - slow) / (peak - slow), 0.0f, 1.0f);
    const float zone = (1.0f - q) * joy_slowdown.get() + q;
    // Dividing by peak makes the stick count as fully pushed from that point on, before its
    // mechanical end.
    float pitch_in = std::clamp(look_y / peak, -1.0f, 1.0f);
    float yaw_in = std::clamp(look_x / peak, -1.0f, 1.0f);
    const float linear = joy_sens_linear.get();
    stick_response(pitch_in, linear);
    stick_response(yaw_in, linear);
    // A copy, so the cut for an assisted target does not eat into the built-up stick_boost.
    float boost = stick_boost;
    weak_ref assisted;
    vec3f assisted_point;
    const bool has_target = h && h->assisted_target(assisted, assisted_point);
    const float assist = aim_assist.get();
    // Fades from 1 (no help) to joy_sens_frict (full help) and slows the look only while there is
    // a target. With assist 0.5 and friction 0.4 it is 0.2 + 0.5 = 0.7.
    const float friction = joy_sens_frict.get() * assist + (1.0f - assist);
    if (has_target) {
        boost *= 1.0f - assist;
        pitch_in *= friction;
        yaw_in *= friction;
    }
    if (!is_alive()) return false;
    const bool taken = has_target ? h && h->stick_test(friction, 1.0f - assist, boost)
                                  : h && h->stick_test(1.0f - linear, linear, boost);
    const balance_set* balance = current_balance();
    // When the HUD takes the sticks, zeroes flow through the code below instead of an early
    // return. That way directions the stick had requested are released rather than left held.
    if (taken && !(balance && balance->vorlan_mode)) {
        const float values[4] = {move_x, move_y, 0.0f, 0.0f};
        uint32_t unused = 0;
        h->gpad_stick_pick(values, unused);
        move_x = move_y = pitch_in = yaw_in = 0.0f;
    }
    // Movement: the stick's direction requests the movement flags.
    const bool moving = std::fabs(move_x) >= 1e-7f || std::fabs(move_y) >= 1e-7f;
    if (moving) {
        // Tells compute_move to take its direction from the stick's values and accelerate to skip
        // its speed ramp.
        analog_move = true;
        last_look_input = g_engine.timer.game_ms;
        if (std::fabs(move_x) >= 1e-7f) {
            // The opposite request is cleared first, so a stick thrown from side to side never
            // leaves both directions set to cancel out.
            move_state_target &= ~(move_x > 0.0f ? move_left : move_right);
            move_state_target |= move_x > 0.0f ? move_right : move_left;
        } else {
            move_state_target &= ~(move_left | move_right);
        }
        if (std::fabs(move_y) >= 1e-7f) {
            move_state_target &= ~(move_y > 0.0f ? move_back : move_forward);
            move_state_target |= move_y > 0.0f ? move_forward : move_back;
            // On a ladder the ladder flag is requested too. Off one, pushing forward inside a
            // ladder zone is what mounts it.
            if (ladder_linked())
                move_state_target |= move_ladder;
            else if (move_y > 0.0f && in_ladder_zone())
                enter_ladder_from_zone();
        } else {
            move_state_target &= ~(move_forward | move_back);
        }
    } else if (analog_move) {
        // Runs once, when the stick comes to rest. After that analog_move is false and the
        // directions held on the keyboard are left alone.
        move_state_target &= ~(move_left | move_right | move_forward | move_back);
        analog_move = false;
    }
    move_input[4] = move_x;
    move_input[5] = move_y;
    // Capped at 1 because both axes together can exceed it.
    const float n = std::min(1.0f, std::sqrt(move_x * move_x + move_y * move_y));
    const float walk_threshold = player_params ? player_params->joy_walk_threshold : 0.0f;
    // A light push walks. stick_walk remembers that the stick asked for it, so the branch below
    // does not clear a walk request made with a key. With a threshold of 0.5, a push of (0.3, 0.3)
    // has length 0.42 and walks.
    if (analog_move && n < walk_threshold) {
        move_state_target |= move_walk;
        stick_walk = true;
    } else if (stick_walk) {
        move_state_target &= ~(move_walk | move_sprint);
        stick_walk = false;
    }
    // Look.
    const inventory_item* item = held_item();
    float r = std::sqrt(joy_sens_x.get());
    float u = r;
    if (item && item->item_is_aiming()) {
        r *= std::sqrt(joy_sens_aiming_x.get());
        // While aiming, the rate for a narrow view is 0; otherwise both ends are the same and the
        // field of view has no effect on the blend below.
        u = 0.0f;
    }
    // 0 at the reference angle or wider, 0.5 at half of it. An aiming player at half the reference
    // angle therefore turns at half of r.
    const float v = std::clamp(1.0f - look_view_fov() / reference_fov, 0.0f, 1.0f);
    float a = ((1.0f - v) * r + v * u) * (joy_boost_max.get() * boost + (1.0f - boost)) * zone;
    if (item) a *= item->sensitivity_factor();
    // Scales the frame time so that f is 1 at 30 frames a second.
    const float f = dt * 30.0f;
    if (yaw_in != 0.0f) {
        const float y = a * yaw_in * f * 16.0f / 9.0f;
        apply_turn(y >= 0.0f ? turn_right : turn_left, std::fabs(y));
    }
    if (pitch_in != 0.0f) {
        // The pad has its own pitch inversion. Its pitch is taken straight off the pending sum, so
        // apply_turn's inversions and its offer to the HUD play no part; a push up lowers the
        // pitch and raises the view.
        if (inv_y_controller.get() == 1) pitch_in = -pitch_in;
        pending_pitch -= a * pitch_in * f * joy_sens_y_scale.get();
    }
    return false;
}

// Gives the yaw and pitch that face the lock's target. On false, when the target is gone or within
// 0.01 of the eye, the outputs are untouched.
bool cplayer::lock_direction(float& yaw, float& pitch) const {
    uobject* target = lock.target.get<uobject>();
    if (!target) return false;
    if (ladder_linked() || (parent.is_alive() && parent.get<uobject>() == target)) {
        // A ladder or the parent the player rides: the view takes its heading.
        const matrix& w = target->world;
        // Row 2 is the object's z axis, and yaw 0 looks along world z: an axis of (1, 0, 0) gives
        // a quarter turn.
        yaw = std::atan2(w[2][0], w[2][2]);
        pitch = 0.0f;
        return true;
    }
    // The attach point on the target's model when the lock names one, else its aim point.
    vec3f point = target->get_center();
    matrix at;
    const skeleton_instance* s = target->model ? target->model->get_skeleton() : nullptr;
    if (lock.attp_id != 0xFFFF && s && attach_point_xform(s, lock.attp_id, at)) {
        // The attach point's matrix is relative to the model, so it needs the target's world
        // matrix; the translation row is then the point in the world.
        const matrix w = matrix_mul(at, target->world);
        point = {w.m[3][0], w.m[3][1], w.m[3][2]};
    }
    // Without a camera the eye is estimated above the player's own position.
    const vec3f eye = view_camera
                          ? vec3f{view_camera->position.x, view_camera->position.y, view_camera->position.z}
                          : vec3f{world[3][0], world[3][1] + eye_height(), world[3][2]};
    const vec3f d = point - eye;
    if (d.x * d.x + d.y * d.y + d.z * d.z > 1e-4f) {
        const float flat = std::sqrt(d.x * d.x + d.z * d.z);
        if (flat > 1e-6f) {
            yaw = std::atan2(d.x, d.z);
            pitch = std::atan2(-d.y, flat);
        } else {
            // Straight above or below there is no heading to compute, so the pitch is a quarter
            // turn: negative for up, positive for down.
            yaw = 0.0f;
            pitch = d.y > 0.0f ? -1.5707964f : 1.5707964f;
        }
        return true;
    }
    return false;
}

// Moves the head one step towards the target. update_look calls it while the lock holds and has by
// then refreshed the smoothed frame time used here.
void cplayer::steer_to_target() {
    const bool hard = (lock.flags & lock_hard) != 0;
    if (!hard && !lock_holds()) return;
    if (lock.flags & lock_skip_frame) {
        lock.flags = uint8_t(lock.flags & ~lock_skip_frame);
        return;
    }
    float yaw = 0.0f, pitch = 0.0f;
    if (!lock_direction(yaw, pitch)) return;
    // Taken before the head is moved below, so the body gets the heading the head had when the
    // call began. A rider's body is left to its parent.
    if (!parent.is_alive()) body_angles.y = wrap_angle(camera_owner.head_angles().y);
    const vec3f head = camera_owner.head_angles();
    // Differences are wrapped so that the head turns the short way round: from 170 to -170 degrees
    // is 20, not 340.
    const float dp = wrap_angle(pitch - head.x);
    const float dy = wrap_angle(yaw - head.y);
    float e = 0.0f;
    if (player_params)
        e = (lock.flags & lock_precise) ? player_params->centering_epsilon_accuracy
                                        : player_params->centering_epsilon;
    // Unsigned subtraction, so the elapsed time stays right when the millisecond clock wraps.
    const uint32_t quiet = g_engine.timer.game_ms - last_look_input;
    // Widens the tolerance by noinput_angle, leaving the player room to look about the target. It
    // shrinks back after twice the delay without input: 1000 ms for a delay of 500. With a delay
    // of 0 the room stays for good, and a hard lock never grants it.
    if (!hard && !(lock.noinput_delay && quiet >= 2 * lock.noinput_delay)) e += lock.noinput_angle;
    if (std::fabs(dp) >= e || std::fabs(dy) >= e) {
        const float k = (lock.flags & lock_soft) ? lock.inertion
                                                 : (player_params ? player_params->centering_factor : 0.0f);
        // A share of the remaining angle, capped at 1 so the head cannot overshoot. A factor of 5
        // with a smoothed frame of 0.016 s covers 8 percent per call.
        const float g = std::clamp(k * move_input[3], 0.0f, 1.0f);
        camera_owner.set_head_angles({head.x + g * dp, head.y + g * dy, head.z});
        pending_pitch = 0.0f;
    } else if (hard) {
        finish_lock(1);
    }
}

// Ends the hard steering but keeps the soft flag, so a scripted lock goes on after its first
// centring. A result of 0 ends it without telling the callback.
void cplayer::finish_lock(uint32_t result) {
    lock.flags = uint8_t(lock.flags & ~(lock_hard | lock_skip_frame));
    // Copied and cleared first, and called as the last step: a callback that starts a new lock
    // would otherwise have it overwritten here.
    const delegate cb = lock.on_finished;
    lock.on_finished.clear();
    // Restarts the inertia ramp, so the mouse inertia fades in again instead of returning at full
    // strength.
    move_input[2] = 0.0f;
    if (result != 0 && !cb.empty()) cb.call<void>(result);
}

void cplayer::check_lock_target() {
    if (!(lock.flags & lock_soft) || lock.target.is_alive()) return;
    // Dropped silently: its callback is not told.
    lock.on_finished.clear();
    move_input[2] = 0.0f;
    lock = target_lock{};
}

void cplayer::update_look(float dt) {
    if (std::fabs(dt) < 1e-7f || !is_alive()) return;
    float& smoothed = move_input[3];
    float& ramp = move_input[2];
    // Takes a tenth of each new frame time, so one long frame does not make the view jump: 0.016
    // followed by a frame of 0.1 gives 0.0244.
    smoothed = 0.9f * smoothed + 0.1f * dt;
    approach_value(mouse_inertia[0], mouse_inertia[1], mouse_inertia[2], dt);
    // Gains half the smoothed time per update, so the inertia is back in full about two seconds
    // after a lock ends.
    if (ramp < 1.0f) ramp = std::clamp(ramp + 0.5f * smoothed, 0.0f, 1.0f);
    // Must come before lock_holds, so that a scripted lock on a dead target is gone before
    // anything steers by it.
    check_lock_target();
    if (lock_holds()) {
        pending_pitch = 0.0f;
        steer_to_target();
        return;
    }
    // Aim help: in the first eye, towards an assisted target that lives.
    ihud_manager* h = own_hud();
    weak_ref assisted;
    vec3f point;
    if (!view_camera || view_camera->active != camera_first_eye || !h || !h->assisted_target(assisted, point))
        return;
    const uobject* target = assisted.get<uobject>();
    if (!target || !target->is_alive()) return;
    const bool pad = g_input && g_input->pad_active();
    const ::inventory* inv = get_inventory();
    // With the mouse, help is given only while the inventory asks for a fast knife; the pad gets
    // it on any living assisted target.
    if (!pad && !(inv && inv->fast_knife_requested())) return;
    const vec3f eye{view_camera->position.x, view_camera->position.y, view_camera->position.z};
    const vec3f d = point - eye;
    const float flat = std::sqrt(d.x * d.x + d.z * d.z);
    if (flat < 1e-6f) return;
    const float dist = std::sqrt(flat * flat + d.y * d.y);
    const vec3f head = camera_owner.head_angles();
    const float b = std::clamp(dist / 2.0f, 0.0f, 1.0f);
    // The product of own speed and distance, each capped at 1, mixes two pulls. Standing still
    // leaves a tenth of the assist; moving at speed 1 or more, at least 2 units from the target,
    // leaves only the adhesion setting times the assist.
    const float g = body ? std::clamp(length(body->get_last_velocity()), 0.0f, 1.0f) : 0.0f;
    const float assist = aim_assist.get();
    // A fresh pick turns the view onto it at the assist's speed; after that the aim only adheres.
    const float o = aim_assist_active && aim_assist_fresh()
                        ? std::clamp(aim_assist_border() * dt, 0.0f, 1.0f)
                        : assist * 0.1f * (1.0f - g * b) + g * b * joy_sens_adhersion.get() * assist;
    const float ty = std::atan2(d.x, d.z), tp = std::atan2(-d.y, flat);
    camera_owner.set_head_angles(
        {head.x + o * wrap_angle(tp - head.x), head.y + o * wrap_angle(ty - head.y), head.z});
}

// Locks the view on a target at a script's request; vs_unlock_camera is its counterpart.
void cplayer::vs_lock_camera(const weak_ref& target, const lock_camera_block& block,
                             const delegate& on_finished) {
    if (!view_camera) return;
    // One value that is not finite refuses the whole request before anything has changed, so no
    // half-set lock is left behind.
    for (float v : {block.inertion, block.noinput_return_angle, block.limit_yaw.x, block.limit_yaw.y,
                    block.limit_pitch.x, block.limit_pitch.y, block.soft_limit_yaw.x, block.soft_limit_yaw.y,
                    block.soft_limit_pitch.x, block.soft_limit_pitch.y, block.softness, block.blend})
        if (!look_finite(v)) return;
    if (view_camera->active == camera_locked)
        lock.flags |= lock_hard | lock_skip_frame;
    else
        view_camera->set_active(camera_locked, 3.4028235e38f, 0);
    // The block's bone names a bone, locator or aux bone of the target's model; none (or a name the
    // model lacks) looks at the target's aim point.
    const uobject* t = target.get<uobject>();
    const skeleton_instance* s = t && t->model ? t->model->get_skeleton() : nullptr;
    const uint16_t point = block.bone.empty() || !s ? uint16_t(0xFFFF) : attach_point_id(s, block.bone);
    lock_target(target, point, block.rotate_to_target, on_finished);
    // Written after lock_target, so the block's values are the ones that stay.
    lock.inertion = block.inertion;
    lock.noinput_angle = block.noinput_return_angle;
    lock.noinput_delay = block.noinput_return_delay;
    lock.flags |= lock_soft;
    // The limits go to the locked mode by name, not to whichever mode is active, because
    // vs_unlock_camera resets them on that same mode.
    if (camera_mode* m = view_camera->mode(camera_locked)) {
        if (block.enable_soft_limits)
            m->set_limits(block.limit_yaw, block.soft_limit_yaw, block.limit_pitch, block.soft_limit_pitch,
                          block.softness, block.blend);
        else
            m->set_limits(block.limit_yaw, {0, 0}, block.limit_pitch, {0, 0}, -1.0f, block.blend);
    }
    if (g_log_player.get())
        log_printf("* [player] %s: view locked on %s, yaw %.2f to %.2f, pitch %.2f to %.2f, soft limits %s",
                   object_name(*this), t ? object_name(*t) : "", double(block.limit_yaw.x),
                   double(block.limit_yaw.y), double(block.limit_pitch.x), double(block.limit_pitch.y),
                   block.enable_soft_limits ? "on" : "off");
}

void cplayer::vs_unlock_camera(const weak_ref& target, const lock_camera_block& block) {
    // Only the target that holds the lock can release it, so a late unlock for an earlier target
    // leaves the current one alone. If neither reference resolves, both are null and match.
    if (lock.target.get<uobject>() != target.get<uobject>()) return;
    // Drops the stored callback without calling it and restarts the inertia ramp before the lock
    // is wiped.
    finish_lock(0);
    lock = target_lock{};
    if (!view_camera) return;
    if (camera_mode* m = view_camera->mode(camera_locked)) m->reset_limits();
    view_camera->set_active(camera_first_eye, 3.4028235e38f, block.skip_attach_on_deactivate ? 1u : 0u);
    if (g_log_player.get())
        log_printf("* [player] %s: view unlocked%s", object_name(*this),
                   block.skip_attach_on_deactivate ? ", not attached again" : "");
}

// ---- the view camera's share -------------------------------------------------------------------

void player_camera_owner::pending_look(float& pitch, float& yaw, float& inertia) const {
    // Only reads the sums. What the camera really turned by comes back through consume_look, so
    // the inertia can spread one movement over several refreshes.
    pitch = player->pending_pitch;
    yaw = player->pending_yaw;
    inertia = player->mouse_inertia[0] * player->move_input[2];
}

// Gives the direction the view is measured from: a scripted lock's target first, then the parent,
// then the ladder. False means there is none.
bool player_camera_owner::look_reference(vec3f& angles) const {
    if (player->lock.flags & lock_soft) {
        float yaw = 0.0f, pitch = 0.0f;
        if (player->lock_direction(yaw, pitch)) {
            angles = {pitch, yaw, 0.0f};
            return true;
        }
    }
    const uobject* holder = player->parent.get<uobject>();
    const uobject* ladder = player->ladder.get<uobject>();
    if (const uobject* o = holder ? holder : ladder) {
        const matrix& w = o->world;
        angles = {0.0f, std::atan2(w[2][0], w[2][2]), 0.0f};
        return true;
    }
    return false;
}

// Takes off only the part used: 0.4 pending with 0.1 consumed leaves 0.3 for the next refresh.
void player_camera_owner::consume_look(float pitch, float yaw) {
    player->pending_pitch -= pitch;
    player->pending_yaw -= yaw;
    // Subtracting never cures NaN or infinity, so without this reset the view would be stuck for
    // good.
    if (!std::isfinite(player->pending_pitch) || !std::isfinite(player->pending_yaw))
        player->pending_pitch = player->pending_yaw = 0.0f;
}
