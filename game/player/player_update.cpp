// The player's frame: the steps the player itself owns, in their order, and the movement reset.
#include <algorithm>
#include <cmath>

#include "ai/ground/nav_map_manager.h"
#include "ai/lighting/ai_light_query.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/taskpool/taskpool.h"
#include "game/npc/actor/net_actor_state.h"
#include "game/object/net_interpolator.h"

#include "core/console/console_var.h"
#include "core/math/angles.h"
#include "engine/shell/cengine.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/physics_glue.h"
#include "game/session/session_commands.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/session/net/net_replication.h"
#include "game/session/net/net_session.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_world.h"
#include "urender/settings/render_services.h"

// Advances the player by one frame and, after movement, settles its view, light meter, wrist timer
// and place on the AI map. The level's player moves by its own input, while another network player
// is driven from interpolated samples. Light is sampled in a worker task: the frame fixes the
// points and step, sets light_task_out and leaves the samples alone until the task clears it. The
// camera owner methods combine the body's world rows with the head's relative angles, and
// face_view moves heading from the head into the body. A loot heap is replicated once no revive
// listener is left to wait for.
extern console_var<float> speed_mul;

CONSOLE_VAR(int32_t, g_log_player, 0, 0, 1, cmd_var,
            "player: log where the player comes to rest, its hits, health and death (1) or not (0)");

// Only smoothed has a memory, the other fields being replaced outright. The new value weighs three
// times the frame's seconds: at 0.1 s the weight is 0.3, so 0.5 with a raw 1.0 becomes 0.65. From
// a third of a second on, the weight is 1 and the old value drops out.
void light_sampler::sample(const vec3f& c, const vec3f& second_value, float raw_value, float frame_seconds) {
    const float w = std::min(1.0f, 3.0f * frame_seconds);
    colour = c;
    second = second_value;
    raw = raw_value;
    smoothed = std::clamp((1.0f - w) * smoothed + w * raw_value, 0.0f, 1.0f);
    // A plain average of the channels, unsmoothed: a colour of 0.2, 0.4, 0.6 gives 0.4. The light
    // meter reads this field, not smoothed.
    light = (c.x + c.y + c.z) / 3.0f;
}

// Seconds for the movement step, held between 2 ms and 1 s: a 1 ms frame counts as 0.002 and a 5 s
// stall as 1.0. Code that needs the true time uses the unclamped seconds in update.
float cplayer::controller_step(uint32_t dt_ms) {
    return std::clamp(float(dt_ms) * 0.001f, 0.002f, 1.0f);
}

// The console's speed multiplier counts only outside network play, where the scale is fixed at 1.
float cplayer::velocity_scale() {
    return g_engine.network ? 1.0f : speed_mul.get();
}

// A frame of no time goes straight to the base class: no decay, input, movement or light task.
// Otherwise the player's own steps come first, because human::update takes the matrix they may
// have changed.
void cplayer::update(uint32_t dt_ms, matrix& m) {
    if (dt_ms == 0) {
        human::update(dt_ms, m);
        return;
    }
    const float s = float(dt_ms) * 0.001f;
    const float assist_reduce = player_params ? player_params->mp_assist_reduce : 0.0f;
    damage_received.decay(s, assist_reduce);
    damage_dealt.decay(s, assist_reduce);
    run_delayed_input();
    // A soft lock whose target has gone lets the view go.
    if ((lock.flags & 1) && !lock.target.is_alive()) lock = target_lock{};
    const float step = controller_step(dt_ms);
    blend_speed_factors(s);
    const bool local = is_level_player();
    if (local) {
        update_movement(s, step, m);
        update_ladder_track();
        update_gasmask_replace();
    } else {
        // Only the level's player moves by its keys: taps never wait for a later frame.
        move_state_tapped = 0;
        if (g_engine.network && g_engine.timer.game_ms >= net_physics_time) update_remote(step, m);
    }
    update_body(s);
    // During an automatic move the body's feet decide the place, so they overwrite the translation
    // row before human::update receives the matrix. A player with a living parent keeps the matrix
    // as it came.
    if (auto_move_busy()) {
        update_auto_move(dt_ms);
        if (body && !parent.is_alive()) {
            const vec3f feet = body->get_feet_position();
            m[3][0] = feet.x;
            m[3][1] = feet.y;
            m[3][2] = feet.z;
        }
    }
    if (local) {
        post_light_task(s);
        // The HUD follows the level player's hands each frame (a dead player shows none).
        if (g_game && g_game->hud) g_game->hud->on_player_update(is_alive(), this);
        hud_objects.update(dt_ms);
    } else if (net_interp && net_interp->kind() == interp_kind::player) {
        // A remote player posts no light task here; its light arrives with the network state.
        // Health of 0.001 or less is ignored, so this assignment cannot bring a living player down
        // to zero.
        net_interp::player_state from{}, st{};
        int extrapolated = 0;
        if (net_interp->interpolate_net_state(&from, &st, sizeof st, extrapolated)) {
            light_at_player.light = st.extra[0];
            if (is_alive() && st.extra[1] > 0.001f) health = st.extra[1];
        }
    }
    human::update(dt_ms, m);
}

// True means that the network state was applied, or that npc_flag_not_driven leaves the player
// alone on purpose. False covers a missing or foreign interpolator, a step near zero, a parent
// with a real id, a dead player with no npc_flags, and a failed interpolation.
bool cplayer::update_remote(float dt, matrix& m) {
    if (!net_interp || net_interp->kind() != interp_kind::player || dt < 1e-7f) return false;
    const uobject* holder = parent.get<uobject>();
    const bool on_parent = holder && holder->id != 0xFFFF;
    if (on_parent || (!is_alive() && npc_flags == 0)) return false;
    if (npc_flags & npc_flag_not_driven) return true;
    net_interp::player_state from{}, st{};
    int extrapolated = 1;
    if (!net_interp->interpolate_net_state(&from, &st, sizeof st, extrapolated)) return false;
    // Must come before the box is chosen, since body is set when the skeleton is made.
    create_ph_skeleton();
    // Without a sample around the time the posture is unknown: crouched is the safe box.
    const bool crouched = (st.actor.words[0] & remote_crouch_bit) != 0 || extrapolated != 0;
    if (body) body->set_box(crouched ? 1u : 0u, false);
    net_actor a;
    a.history = net_interp;
    a.flags = &npc_flags;
    a.body = body.get();
    a.body_angles = &body_angles;
    a.head_angles = &head_angles;
    net_interp::npc_state previous{}, current{};
    const bool applied = apply_net_actor_state(a, dt, m, previous, current, extrapolated) == 1;
    // The sampled movement drives the body as the received word says; without a sample (or a
    // frame) there is no movement to read, and the body keeps what it does.
    if (!applied || !(dt > 0.0f)) return applied;
    // Speed is taken on the ground plane only, so climbing or falling adds nothing. A move of 0.1
    // along x in 0.05 s gives a speed of 2 and a direction of 90 degrees, from which the body's
    // heading is subtracted. Below 1e-4 the direction would be noise, so the yaw is 0.
    const float dx = current.position[0] - previous.position[0],
                dz = current.position[2] - previous.position[2];
    const float speed = std::sqrt(dx * dx + dz * dz) / dt;
    const float yaw = speed > 1e-4f ? wrap_angle(std::atan2(dx, dz) - body_angles.y) : 0.0f;
    const float turn = wrap_angle(current.heading - previous.heading) / dt;
    apply_remote_state(speed, yaw, turn, wrap_angle(head_angles.y - body_angles.y),
                       wrap_angle(head_angles.x - body_angles.x), dt);
    return applied;
}

// At most one task is out at a time. If the last one has not finished, this frame posts nothing,
// and the points and step it may still be reading stay untouched.
void cplayer::post_light_task(float frame_seconds) {
    if (light_task_out.load(std::memory_order_acquire)) return;
    light_points[0] = {world[3][0], world[3][1], world[3][2]};
    light_points[1] = look_target;
    light_frame_seconds = frame_seconds;
    // The task samples through this same lighting object, so its step is set while no task is out.
    if (g_level) g_level->lighting.set_frame_seconds(frame_seconds);
    // Raised before the push: a worker could finish at once, and raising the flag afterwards would
    // overwrite its clearing and block later tasks.
    light_task_out.store(true, std::memory_order_relaxed);
    g_engine.tasks.push(task{&cplayer::light_task, this});
}

// On return no light task of this player is queued or running, so the fields it uses can be
// changed or destroyed.
void cplayer::cancel_light_task() {
    if (!light_task_out.load(std::memory_order_acquire)) return;
    // A task a worker has already taken still runs: the drain waits for it.
    if (g_engine.tasks.cancel_task(this, &cplayer::light_task) == 0) g_engine.tasks.drain();
    // A task cancelled in the queue never reaches the line that clears the flag, so it is cleared
    // here.
    light_task_out.store(false, std::memory_order_relaxed);
}

void cplayer::light_task(void* player) {
    cplayer* p = static_cast<cplayer*>(player);
    p->update_light_samples();
    // Must stay the last access to the player. The release pairs with the acquire loads of the
    // flag, so whoever sees false also sees the finished samples.
    p->light_task_out.store(false, std::memory_order_release);
}

namespace {

// The player as the light sampling sees it: at the point fixed when the task was posted.
struct player_light_subject final : light_subject {
    // Copies the point, so the worker does not read the player's world matrix while the frame
    // changes it.
    explicit player_light_subject(const vec3f& p) : at(p) {}
    bool has_model() const override { return true; }
    vec3f light_position() const override { return at; }
    vec3f light_probe_offset() const override { return {0.0f, 1.0f, 0.0f}; }
    float light_radius() const override { return 0.5f; }
    uint8_t light_byte() const override { return 0; }
    uint32_t light_word() const override { return 0; }
    vec3f at;
};

void sample_into(light_sampler& s, const player_light_subject& subject, const vec3f& point, int32_t& seed,
                 light_query& q, float frame_seconds) {
    // Starts from the last colours, so whatever the sampling leaves unwritten keeps its previous
    // value instead of being undefined.
    vec3f colour = s.colour, second = s.second;
    const float raw = light_level::sample(&subject, point, seed, colour, second, 3.0f, q);
    s.sample(colour, second, raw, frame_seconds);
}

} // namespace

// Runs on the worker and uses the points and step stored by post_light_task. Without a level a
// local query stands in for the call. Both samples pass the same light_seed along, so their order
// matters to the sequence.
void cplayer::update_light_samples() {
    ai_light_query fallback;
    fallback.set_frame_seconds(light_frame_seconds);
    light_query& q = g_level ? static_cast<light_query&>(g_level->lighting) : fallback;
    const player_light_subject subject(light_points[0]);
    sample_into(light_at_player, subject, {light_point_self, 0, 0}, light_seed, q, light_frame_seconds);
    // An x at or beyond player_no_look_target marks that nothing is looked at; light_at_target
    // then keeps its last sample.
    if (light_points[1].x < player_no_look_target)
        sample_into(light_at_target, subject, light_points[1], light_seed, q, light_frame_seconds);
}

// ---- body and view -------------------------------------------------------------------------------

weak_ref player_physics_owner::owner_link() const {
    return player ? player->get_self_ref() : weak_ref();
}

namespace {

// The player's body when the class record carries none: a standing box of 1.8 m, a crouched one
// of 1.2 m and a lying one of 0.6 m, all 0.6 m across.
void default_body_params(ph_skeleton_params& p) {
    character_physics_params& c = p.character;
    // Half heights, used for the centres as well: a centre at 0.9 with a half height of 0.9 spans
    // 0 to 1.8, which keeps the feet at the origin in all three postures.
    const float heights[3] = {0.9f, 0.6f, 0.3f};
    for (uint32_t i = 0; i < 3; ++i) {
        c.box_size[i] = {0.3f, heights[i], 0.3f};
        c.box_center[i] = {0.0f, heights[i], 0.0f};
    }
    c.mass = 80.0f;
    c.crash_vel_min = 7.0f;
    c.crash_vel_max = 20.0f;
    c.air_control = 0.3f;
    p.jump_speed = 5.0f;
}

} // namespace

// May be called repeatedly: an existing skeleton is returned as it is. The default boxes are
// filled in only when the base has no parameters and the standing box has no height, and this
// happens before the base builds the skeleton. If the base fails, body is left unchanged.
npc_ph_skeleton* cplayer::create_ph_skeleton() {
    if (ph_skeleton) return ph_skeleton;
    if (!human::skeleton_params() && body_params.character.box_size[0].y <= 0.0f)
        default_body_params(body_params);
    npc_ph_skeleton* s = human::create_ph_skeleton();
    if (!s) return nullptr;
    body = ref_ptr<iphysics_character>(s->character());
    s->character()->request_activation();
    return s;
}

bool cplayer::revive() {
    reviving = false;
    const bool r = human::revive();
    // Taken again after the base has revived the player, so that body refers to the character the
    // skeleton holds now.
    if (ph_skeleton) body = ref_ptr<iphysics_character>(ph_skeleton->character());
    if (r) reset_movement();
    return r;
}

// Follows the current box, so the eye drops with the posture: the default boxes give 1.7 standing,
// 1.1 crouched and 0.5 lying. An index outside the three boxes is read as standing, and a top of
// 0.2 or less falls back to 1.7.
float cplayer::eye_height() const {
    const character_physics_params& c = skeleton_params()->character;
    const uint32_t box = body ? body->cur_box() : 0u;
    const float top = c.box_center[box < 3 ? box : 0].y + c.box_size[box < 3 ? box : 0].y;
    // The eyes sit a little below the top of the head.
    return top > 0.2f ? top - 0.1f : 1.7f;
}

// Uses the camera while it has an active mode, otherwise the body's eye and forward row. The
// direction comes back with length 1; one too short to normalise becomes +z.
void cplayer::aim_ray(vec3f& eye, vec3f& dir) const {
    if (view_camera && view_camera->active_mode()) {
        eye = {view_camera->position.x, view_camera->position.y, view_camera->position.z};
        dir = {view_camera->direction.x, view_camera->direction.y, view_camera->direction.z};
    } else {
        eye = {world[3][0], world[3][1] + eye_height(), world[3][2]};
        dir = {world[2][0], world[2][1], world[2][2]};
    }
    const float l = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    dir = l > 1e-6f ? vec3f{dir.x / l, dir.y / l, dir.z / l} : vec3f{0.0f, 0.0f, 1.0f};
}

// The values read from the body first are the fallback; an active camera replaces all three after
// its update. The result goes either to the camera manager or straight into the engine's view, not
// both.
void cplayer::update_view(uint32_t dt_ms) {
    update_look(float(dt_ms) * 0.001f);
    vec3f eye{world[3][0], world[3][1] + eye_height(), world[3][2]};
    // The body's axes: the eyes look along its forward row.
    vec3f dir{world[2][0], world[2][1], world[2][2]};
    vec3f up{world[1][0], world[1][1], world[1][2]};
    if (view_camera && view_camera->active_mode()) {
        // Without its character physics the camera knows no box: the standing eye holds it until
        // the body is made.
        if (!body && view_camera->height_fixed == 0.0f) {
            // The eye starts there rather than rising from the feet.
            view_camera->height_fixed = view_camera->prev_height = eye_height();
            camera_height_held = true;
        } else if (body && camera_height_held) {
            view_camera->height_fixed = 0.0f;
            camera_height_held = false;
        }
        // The step of 0 settles the eye where this frame's movement left the body before the
        // frame's time blends the modes on.
        view_camera->update(0.0f);
        view_camera->update(float(dt_ms) * 0.001f);
        // Comes after the camera's update, so the body turns to this frame's heading. A dead
        // player or one with a living parent is not turned.
        if (is_alive() && !parent.is_alive()) face_view();
        eye = {view_camera->position.x, view_camera->position.y, view_camera->position.z};
        dir = {view_camera->direction.x, view_camera->direction.y, view_camera->direction.z};
        up = {view_camera->normal.x, view_camera->normal.y, view_camera->normal.z};
    }
    // The far plane follows the view distance the level and its scripts set.
    const view_distance_record* distance = render_view_record();
    // The view goes through the camera manager, which mixes the playing tracks over it.
    if (g_game && g_game->records.cameras) {
        if (distance) g_game->records.cameras->set_far_distance(distance->distance);
        g_game->records.cameras->set_view(eye, dir, up, light_at_player.colour, light_at_player.second);
        return;
    }
    // A far plane at or before the near one would leave no depth to draw, so such a distance is
    // ignored.
    if (distance && distance->distance > g_engine.view.near_distance)
        g_engine.view.far_distance = distance->distance;
    g_engine.view.position = eye;
    g_engine.view.direction = dir;
    g_engine.view.normal = up;
}

// Prefers the level's player entity and falls back to the view entity if that one is no cplayer.
// Returns the player whose view was updated, or null if there was none.
cplayer* cplayer::run_view_refresh(uint32_t dt_ms) {
    if (!g_level) return nullptr;
    cplayer* p = uobject_cast<cplayer>(g_level->player_entity());
    if (!p && g_level->view_entity()) p = uobject_cast<cplayer>(g_level->view_entity());
    if (p) p->update_view(dt_ms);
    return p;
}

void cplayer::on_weapon_fired(const weapon* w, int how) {
    human::on_weapon_fired(w, how);
    // A quick second shot lengthens the light; it never cuts a longer one short.
    const uint32_t now = g_engine.timer.game_ms;
    // last_shot_time holds the moment the light ends, not the moment of the shot. With a light of
    // 300 ms, a shot at 1000 sets 1300 and another at 1100 moves it to 1400. Without class
    // parameters the end is now, so no light is seen.
    const uint32_t until = now + (player_params ? player_params->fire_luminocity_time : 0u);
    // Told when the light comes on, not for every round of a burst that keeps it on.
    if (g_log_player.get() && player_params && now >= last_shot_time)
        log_printf("* [player] lit by its shot: %.3f for %u ms", double(player_params->fire_luminocity_level),
                   player_params->fire_luminocity_time);
    if (until > last_shot_time) last_shot_time = until;
}

float cplayer::fire_luminosity() const {
    return player_params && g_engine.timer.game_ms < last_shot_time ? player_params->fire_luminocity_level
                                                                    : 0.0f;
}

void cplayer::face_view() {
    // Read before anything is written: these angles are derived from the world rows that are
    // replaced below. With the body at 0.5 and the head 0.2 further, the body ends at 0.7 and the
    // head at 0, so the view's heading stays the same.
    const vec3f head = camera_owner.head_angles();
    const float yaw = head.y;
    const float c = std::cos(yaw), sn = std::sin(yaw);
    // Only the heading turns the body; the scale of its rows stays.
    const float sx =
        std::sqrt(world[0][0] * world[0][0] + world[0][1] * world[0][1] + world[0][2] * world[0][2]);
    const float sy =
        std::sqrt(world[1][0] * world[1][0] + world[1][1] * world[1][1] + world[1][2] * world[1][2]);
    const float sz =
        std::sqrt(world[2][0] * world[2][0] + world[2][1] * world[2][1] + world[2][2] * world[2][2]);
    // An upright rotation with the forward row at (sin yaw, 0, cos yaw), so yaw 0 faces +z. Any
    // tilt of the body is removed here, and the head's pitch below carries the whole of it.
    world[0][0] = c * sx, world[0][1] = 0.0f, world[0][2] = -sn * sx;
    world[1][0] = 0.0f, world[1][1] = sy, world[1][2] = 0.0f;
    world[2][0] = sn * sz, world[2][1] = 0.0f, world[2][2] = c * sz;
    set_body_angles(0.0f, yaw, 0.0f);
    // The head keeps its pitch; its heading is the body's now.
    set_head_angles(head.x, 0.0f, head.z);
}

// The held item decides first, then the player's class parameters, then the built-in default.
float cplayer::item_value() const {
    if (const inventory_item* i = held_item()) return i->hand_value_first();
    return player_params ? player_params->default_convergerence
                         : player_class_params::default_convergerence_value;
}

// ---- the view camera's owner ---------------------------------------------------------------------

const char* player_camera_owner::camera_owner_name() const {
    return player->name.c_str();
}

bool player_camera_owner::camera_owner_alive() const {
    return player->is_alive();
}

bool player_camera_owner::camera_owner_has_parent() const {
    return player->parent.is_alive();
}

const iphysics_character* player_camera_owner::camera_character() const {
    return player->body.get();
}

// With the default standing box this is 1.7 / 1.8, about 0.94. Without a character, or with a box
// of no height, the factor is a neutral 1.
float player_camera_owner::camera_height_factor() const {
    // The eye's share of the current box, so that the natural height is the player's eye.
    const iphysics_character* c = player->body.get();
    if (!c) return 1.0f;
    const float h = c->box_max(c->cur_box()).y - c->box_min(c->cur_box()).y;
    return h > 0.0f ? player->eye_height() / h : 1.0f;
}

// In the player's own space, measured from the feet; camera_bone_world turns it into a world
// position.
vec3f player_camera_owner::camera_bone_position() const {
    return {0.0f, player->eye_height(), 0.0f};
}

void player_camera_owner::camera_bone_world(vec3f& position, vec3f& forward, vec3f& angles) const {
    position = camera_to_world(camera_bone_position());
    const matrix& w = player->world;
    forward = {w[2][0], w[2][1], w[2][2]};
    angles = head_angles();
}

vec3f player_camera_owner::camera_to_world(const vec3f& p) const {
    return transform_point(p, player->world);
}

// Taken from the world matrix, not from the stored body angles. Pitch is positive downwards: a
// forward row rising by 30 degrees gives -30. The clamp keeps rounding from pushing asin outside
// its range, and a forward row of no length gives zeros.
vec3f player_camera_owner::body_view_angles() const {
    const matrix& w = player->world;
    const vec3f f{w[2][0], w[2][1], w[2][2]};
    const float len = length(f);
    if (len < 1e-6f) return {0, 0, 0};
    return {-std::asin(std::clamp(f.y / len, -1.0f, 1.0f)), std::atan2(f.x, f.z), 0.0f};
}

// The player stores its head angles relative to the body; these are absolute, with pitch and
// heading wrapped after the sum. Roll is the head's alone.
vec3f player_camera_owner::head_angles() const {
    const vec3f b = body_view_angles();
    const vec3f& h = player->head_angles;
    return {wrap_angle(b.x + h.x), wrap_angle(b.y + h.y), h.z};
}

// The inverse of head_angles: with the body's heading at 0.3, an absolute 1.0 is stored as 0.7. A
// caller that also turns the body must do so with this dependence in mind.
void player_camera_owner::set_head_angles(const vec3f& a) {
    const vec3f b = body_view_angles();
    player->set_head_angles(a.x - b.x, a.y - b.y, a.z);
}

vec3f player_camera_owner::body_angles() const {
    return player->body_angles;
}

void player_camera_owner::set_body_angles(const vec3f& a) {
    player->set_body_angles(a.x, a.y, a.z);
}

float player_camera_owner::frame_seconds() const {
    return g_engine.timer.frame_seconds;
}

// Returns movement to rest, as after a successful revive. The argument has no effect.
void cplayer::reset_movement(bool unused) {
    (void)unused;
    move_state = move_state_target = move_state_tapped = 0;
    // The two sprint flags stay.
    for (uint32_t bit : {0u, 1u, 4u, 5u, 6u, 7u})
        flags0[bit] = false;
    flags1[6] = false;
    for (bool& f : flags2)
        f = false;
    jump_cooldown = 0.0f;
    move_input[4] = move_input[5] = move_input[6] = move_input[7] = 0.0f;
    automove_dt = 0.0f;
    speed_blend = 0.0f;
    speed_current = speed_target = speed_factors{};
    // Restarts the idle time that lock_holds measures, so a lock set right after the reset still
    // has to wait its full delay.
    last_look_input = g_engine.timer.game_ms;
    hit_dir = 0xFFFFFFFFu;
    lock = target_lock{};
    move_input[2] = 1.0f;
    move_input[3] = 0.05f;
    last_dir = 0.0f;
    random_controls_end = 0;
    scrambled_presses = 0;
    pending_values[0] = pending_values[1] = 0;
    // Links to other objects go too, the ladder and its zone included, so nothing held before the
    // reset steers the movement after it.
    held_link.reset();
    ladder.reset();
    ladder_zone.reset();
    for (weak_ref& w : further_links)
        w.reset();
    movement_brake = 1.0f;
    movement_brake_decr = 0.0f;
    end_slow_stop();
    jump_timer = landing_timer = fall_timer = 0.0f;
    jump_power = 1.0f;
    took_off_latch = was_jump = false;
    footstep_blend = 0.0f;
    evade_state = 0;
    evade_dir = 0;
}

// Flag 2 holds without conditions. Flag 1 needs a living target, a delay other than zero and that
// much time without look input: with a delay of 500 and the last input at 2000, it holds from 2500
// on.
bool cplayer::lock_holds() const {
    if (lock.flags & 2) return true;
    if (!(lock.flags & 1) || lock.noinput_delay == 0 || !lock.target.is_alive()) return false;
    return g_engine.timer.game_ms - last_look_input >= lock.noinput_delay;
}

// A request is dropped silently if the caller asks for the lock check and the lock holds. With
// append during a running move the point is queued; otherwise it replaces the current target at
// once and leaves the queued points as they are.
void cplayer::request_auto_move(const vec3f& position, float duration, bool append, bool check_lock) {
    if (check_lock && lock_holds()) return;
    if (append && auto_move_busy()) {
        automove_points.push_back(way_point{duration, position});
        return;
    }
    automove_pos = position;
    automove_dt = duration;
}

// Gives a track only to the level's own player; other players, other modes and a missing class
// record get an empty string.
str_shared cplayer::on_jump_start(uint32_t controller_mode) {
    if (!g_level || g_level->player_entity() != this || !player_params) return str_shared();
    if (controller_mode == controller_mode_jumping) return player_params->jump_in_track;
    if (controller_mode == controller_mode_falling) return player_params->fall_in_track;
    return str_shared();
}

// Maps the fall speed linearly between the two class limits. With limits of 4 and 12, a speed of 8
// gives 0.5, 12 or more gives 1, and 4 or less gives the floor of 0.2. Limits that span no range
// give full weight.
float cplayer::landing_weight(float fall_speed) const {
    const float lo = player_params ? player_params->jump_end_track_min_speed : 0.0f;
    const float hi = player_params ? player_params->jump_end_track_max_speed : 0.0f;
    if (!(hi > lo)) return 1.0f;
    const float v = std::min(fall_speed, hi);
    const float w = (std::max(v, lo) - lo) / (hi - lo);
    return std::clamp(w, 0.2f, 1.0f);
}

float cplayer::script_delay_seconds() {
    // The remaining time is kept as a u32: larger values stop at its top rather than wrap.
    const float t = std::clamp(script_delay_time, 0.0f, 4294967295.0f);
    // As a float the limit rounds up to 4294967296, which a u32 cannot hold, so the top is caught
    // before the conversion. Fractions of a millisecond are cut: 2500.7 is stored as 2500 and
    // returned as 2.5.
    script_delay_stored = t >= 4294967295.0f ? 0xFFFFFFFFu : uint32_t(t);
    return float(script_delay_stored) * 0.001f;
}

namespace {

// The two timer classes are tried in turn and handed back through their common interface. Null in,
// or an object of another class, gives null.
timer_interface* timer_of(uobject* e) {
    if (player_timer* d = e ? uobject_cast<player_timer>(e) : nullptr) return d;
    if (player_timer_animated* a = e ? uobject_cast<player_timer_animated>(e) : nullptr) return a;
    return nullptr;
}

} // namespace

uobject* cplayer::current_timer() {
    uobject_link& worn = attached[survival_mode() ? player_timer_ulmar_link : player_timer_link];
    return worn.resolve() ? worn.link.get<uobject>() : nullptr;
}

// Has a side effect: while a script delay is active, each call takes dt_ms off it, so it must be
// called once a frame. Mode 2 means this countdown, 1 a worn gas mask and 0 neither.
void cplayer::wrist_timer_reading(uint32_t dt_ms, uint32_t& seconds, uint8_t& flag, uint8_t& mode) {
    if (script_delay_active) {
        script_delay_time -= float(dt_ms) * script_delay_boost;
        // Called for what it stores, not for its result. Writing the stored value back keeps the
        // countdown in whole milliseconds and stops it at 0. With 10000 left, a 50 ms frame and a
        // boost of 1, 9950 remains and 9 seconds are shown.
        script_delay_seconds();
        script_delay_time = float(script_delay_stored);
        // Whole seconds, as the timer shows them.
        seconds = script_delay_stored / 1000u;
        flag = 0;
        mode = 2;
        return;
    }
    inventory* inv = get_inventory();
    seconds = inv ? inv->fitted_filter_value() : 0u;
    flag = flags1[5] ? 1 : 0;
    mode = inv && inv->gas_mask_worn() ? 1 : 0;
}

// The suit dims only the sampled light, not the flash of a shot, and the brighter of the two
// counts. A sample of 0.5 under a suit factor of 0.6 gives 0.3, so a shot at 0.8 wins; the
// script's factor then scales the result.
float cplayer::luminosity_of(bool second) const {
    const float sample = second ? light_at_target.light : light_at_player.light;
    return std::max(sample * suit_luminocity, fire_luminosity()) * script_luminosity;
}

void cplayer::update_light_meter() {
    // The light task writes the samples until it hands them back.
    if (light_task_out.load(std::memory_order_acquire)) return;
    float b = luminosity_of(false);
    const player_class_params* pp = player_params;
    // Takes a share off the brightness: a coefficient of 0.25 turns 0.8 into 0.6.
    b -= (pp ? pp->lightmeter_coeff : 0.0f) * b;
    luminosity = b;
    uint32_t level = 0;
    // Tested from the highest border down, which relies on red being the largest and green the
    // smallest. Without class parameters the level stays 0.
    if (pp && b >= pp->red_border)
        level = 3;
    else if (pp && b >= pp->yellow_border)
        level = 2;
    else if (pp && b >= pp->green_border)
        level = 1;
    if (level != light_meter_level && g_log_player.get())
        log_printf("* [player] light meter %.3f, level %u", double(b), level);
    light_meter_level = level;
    uobject* e = current_timer();
    timer_interface* t = timer_of(e);
    // The timer's world update is scheduled only when the timer reports true for the new level.
    if (t && t->set_visibility_level(level)) e->schedule_world_update();
    hud_objects.current_timer(survival_mode()).set_visibility_level(level);
    if (is_level_player() && g_game && g_game->hud) g_game->hud->set_nv_light_state(level);
}

void cplayer::update_post(uint32_t dt_ms) {
    human::update_post(dt_ms);
    // Completes a revive that on_revive_listeners left waiting: the heap drops once, in the first
    // frame that finds no listeners left.
    if (reviving && reviving_listeners.empty()) {
        reviving = false;
        drop_loot_heap();
    }
    inventory* inv = get_inventory();
    timer_interface* t = timer_of(current_timer());
    // The level's player takes the reading even with no timer on the wrist, so a script delay
    // keeps running.
    if (t || is_level_player()) {
        wrist_reading& r = wrist_now;
        wrist_timer_reading(dt_ms, r.seconds, r.flag, r.mode);
        if (t) t->timer_update(r.seconds, r.flag, dt_ms, r.mode);
    }
    // Called each frame with the current numbers, not only when the filters have run out.
    if (inv) notify_out_of_filters(inv->filter_supply(), inv->fitted_filter_value());
    update_power(dt_ms);
    if (is_level_player() && inv && inv->is_player_inventory())
        take_console_hands(static_cast<player_inventory&>(*inv));
    if (is_level_player()) take_console_torch();
    follow_ai_map();
    if (is_level_player()) log_rest();
}

void cplayer::follow_ai_map() {
    // The player has no squad, so its map object finds no collision context to stand in: its place
    // is projected here, as the map object would, whenever it moves by a millimetre or the map
    // changes. No kit agent comes of it: the characters' paths do not go round the player.
    ground::graph* g = nav_map_manager::instance()->current_graph();
    const vec3f p{world.m[3][0], world.m[3][1], world.m[3][2]};
    ai_map_watch& w = ai_map_place;
    // The place compared is that of the last projection, not of the last frame, so slow drift adds
    // up: at 0.4 mm a frame the third frame projects again.
    if (g == w.graph && std::fabs(p.x - w.at.x) < 0.001f && std::fabs(p.y - w.at.y) < 0.001f &&
        std::fabs(p.z - w.at.z) < 0.001f)
        return;
    w.graph = g;
    w.at = p;
    const plat::pathkit::shape* s = agent_shape();
    bool off = true;
    // The player counts as off the map unless the projection succeeds; no graph, no mesh or no
    // agent shape has the same result.
    if (g && g->mesh() && s) off = !g->position_for_point(w.cell, p, 1.0f, nullptr, s, 1.0f, nullptr, -1.0f);
    if (off) w.cell = map_position{};
    // Listeners are told only when the player crosses between on and off, while a move from cell
    // to cell just updates the stored cell.
    if (off == off_ai_map) return;
    off_ai_map = off;
    if (g_log_player.get()) {
        const uobject& o = *this;
        const char* name = o.name.is_null() ? "" : o.name.c_str();
        if (off)
            log_printf("* [player] %s: off the AI map", name);
        else
            log_printf("* [player] %s: on the AI map in cell %d", name, w.cell.cell);
    }
    notify_on_ai_map();
}

// Sets both wrist slots and both HUD timers whatever the mode, so the two kinds do not disagree
// when the mode changes.
void cplayer::show_filter_time(uint32_t seconds) {
    for (uint32_t link : {uint32_t(player_timer_link), uint32_t(player_timer_ulmar_link)}) {
        uobject_link& worn = attached[link];
        uobject* e = worn.resolve() ? worn.link.get<uobject>() : nullptr;
        if (player_timer* d = e ? uobject_cast<player_timer>(e) : nullptr)
            d->set_time(seconds);
        else if (player_timer_animated* a = e ? uobject_cast<player_timer_animated>(e) : nullptr)
            a->set_time(seconds);
    }
    hud_objects.timer.set_timer(seconds);
    hud_objects.timer_ulmar.set_timer(seconds);
}

void cplayer::log_rest() {
    rest_watch& w = rest_log;
    if (!g_log_player.get()) {
        // Forgets the start, so turning the log on again reports the resting place anew.
        w.started = false;
        return;
    }
    // The view's own direction, the one the player's shots take: heading turned right from +z,
    // pitch down from level.
    vec3f eye, dir;
    aim_ray(eye, dir);
    const vec3f at{world[3][0], world[3][1], world[3][2]};
    const float heading = std::atan2(dir.x, dir.z);
    const float pitch = std::asin(std::clamp(-dir.y, -1.0f, 1.0f));
    // Measured against the previous frame. Heading differences are wrapped because a turn past
    // half a circle jumps from +pi to -pi; pitch stays within a quarter turn and needs no
    // wrapping.
    const float dx = at.x - w.at.x, dy = at.y - w.at.y, dz = at.z - w.at.z;
    // A millimetre and a hundredth of a degree: below that the character's settling is no move.
    const bool still = dx * dx + dy * dy + dz * dz < 1e-6f &&
                       std::fabs(wrap_angle(heading - w.heading)) < 1.7e-4f &&
                       std::fabs(pitch - w.pitch) < 1.7e-4f;
    // The first frame counts as a move, so that the start's place is told once it holds.
    const bool first = !w.started;
    w.started = true;
    w.at = at;
    w.heading = heading;
    w.pitch = pitch;
    if (first || !still) {
        w.moving = true;
        return;
    }
    // One line for each rest: the first frame sets moving, the next still one logs and clears it,
    // and later still frames end here.
    if (!w.moving) return;
    w.moving = false;
    // Adding 0 turns a level view's -0 into 0.
    log_printf("* [player] rests at %.3f %.3f %.3f, heading %.2f, pitch %.2f", double(at.x), double(at.y),
               double(at.z), double(heading) * 57.29578 + 0.0, double(pitch) * 57.29578 + 0.0);
}

// If listeners remain after the calls, reviving stays set and update_post drops the heap later;
// with none, it drops now.
void cplayer::on_revive_listeners() {
    for (uint32_t i = 0; i < reviving_listeners.size(); ++i)
        reviving_listeners[i]->on_revive();
    reviving = !reviving_listeners.empty();
    if (!reviving) drop_loot_heap();
}

void cplayer::notify_out_of_filters(uint32_t supply, uint32_t fitted) {
    for (uint32_t i = 0; i < out_of_filters_listeners.size(); ++i)
        out_of_filters_listeners[i]->on_out_of_filters(supply, fitted);
}

void cplayer::notify_count(uint32_t count) {
    for (uint32_t i = 0; i < count_listeners.size(); ++i)
        count_listeners[i]->on_count(count);
}

void cplayer::drop_loot_heap() {
    drop_loot_heap(g_net_session);
}

// Does nothing outside network play, or without an attached heap, a living killer who is no
// friend, and a money property on the heap.
void cplayer::drop_loot_heap(net_session& session) {
    if (!g_engine.network) return;
    uobject_link& link = attached[player_heap];
    uobject* e = link.resolve() ? link.link.get<uobject>() : nullptr;
    heap* h = e ? uobject_cast<heap>(e) : nullptr;
    const player_controller* pc = brain && brain->kind() == brain_kind::player_controller
                                      ? static_cast<player_controller*>(brain)
                                      : nullptr;
    uobject* killer = pc ? pc->killer.get<uobject>() : nullptr;
    if (!h || !killer || !killer->is_alive() || is_friend(killer) || h->money_prop_id == 0xFFFFFFFFu) return;
    const uint32_t victim_slot = session.slot_of(id);
    const net_prop_store* props = session.slot_props(victim_slot);
    uint64_t m = props ? props->value(h->money_prop_id) : 0u;
    if (props && h->resp_prop_id != 0xFFFFFFFFu) m += props->value(h->resp_prop_id);
    uint32_t money = 0, victim_idx = 0xFFFFFFFFu, killer_idx = 0xFFFFFFFFu;
    // Below the minimum the heap is still spawned, with no money and with both indices left at
    // 0xFFFFFFFF.
    if (m >= min_loot_money) {
        // The loot's share, rounded, never more than the player had.
        double share = std::floor(double(m) * double(money_loot_cent) + 0.5);
        if (!(share > 0.0)) share = 0.0; // a share that is no number gives nothing
        const double capped = std::min(share, double(m));
        // Limited before the conversion, since a double beyond the u32 range has no defined result
        // when cast.
        money = capped >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(capped);
        victim_idx = victim_slot;
        killer_idx = session.slot_of(killer->id);
    }
    // The heap's fields are filled before it is handed to the replication call below, so that it
    // is complete by then.
    h->set_controlled(false);
    h->money_stor = money;
    h->victim_idx = victim_idx;
    h->killer_idx = killer_idx;
    h->filled = true;
    net_replicate_spawn(h, this, 1, false, false);
}
