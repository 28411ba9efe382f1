/*
 * Carries an actor's view from one camera mode to another and on or off a bone, easing towards the
 * active mode instead of jumping. create_modes has to succeed first, since without modes attach is
 * refused and update returns false. set_active, attach and detach only start a blend by setting
 * speed and amount. The per-frame update then works out the eye, turns it by pending look input,
 * lets the active mode place its view, moves the blended axes towards that and fires the stored
 * notices on arrival. Head angles and look deltas go back to the owner at the end.
 */
#include "game/npc/actor/actor_camera.h"

#include "core/delayed/delayed_call_queue.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/angles.h"
#include "core/memory/global_heap.h"
#include "physics/u_character/physics_character.h"

// Registered beside the actor's physics; read here each frame.
extern console_var<float> cam_anim_box_factor;
extern console_var<float> cam_anim_xz_factor;
extern console_var<float> cam_anim_y_factor;
extern console_var<float> sick_camera;
extern console_var<float> sit_down_speed;

namespace {

// The comparison is strict: a speed of exactly 1000 still blends from 0, anything above it starts
// with the blend finished.
constexpr float immediate_speed = 1000.0f;

// The nothrow form gives null when the heap is full, which create_modes tests for.
template <class M> camera_mode* make_mode() {
    return new (std::nothrow) M();
}

} // namespace

// The modes belong to the camera and die with it; the owner is only pointed to and is left alone.
actor_camera::~actor_camera() {
    for (camera_mode*& m : modes_) {
        delete m;
        m = nullptr;
    }
}

bool actor_camera::create_modes(const camera_mode_params* const params[camera_mode_count]) {
    // All six modes are made together or not at all, so finding the active one is enough to know
    // the others exist.
    if (active_mode()) return true;
    // The first eye, updated every frame, and the locked mode every attach takes follow a tracked
    // object's turn.
    camera_mode* made[camera_mode_count] = {
        make_mode<tracking_camera_mode>(), make_mode<actor_base_camera>(),
        make_mode<look_camera>(),          make_mode<free_camera>(),
        make_mode<station_camera_mode>(),  make_mode<tracking_camera_mode>()};
    for (camera_mode* m : made)
        if (!m) {
            // Deleting null does nothing, so the whole list can be freed whichever allocation
            // failed; modes_ has not been touched yet.
            for (camera_mode* k : made)
                delete k;
            return false;
        }
    for (int32_t i = 0; i < camera_mode_count; ++i) {
        modes_[i] = made[i];
        modes_[i]->initialise(params ? params[i] : nullptr);
    }
    // Starting from the natural height keeps the first updates from easing the eye up from 0.
    prev_height = natural_height();
    attach_exclusive = false;
    attach_source = nullptr;
    return true;
}

void actor_camera::set_active(int32_t index, float s, uint32_t flag) {
    if (index < 0 || index >= camera_mode_count) return;
    // Order matters here: the old mode leaves while still attached, the new one is handed it in
    // enter, and only then is the old one taken off its bone. Choosing the mode that is already
    // active runs the same steps on it and so also drops its attachment.
    camera_mode* old = active_mode();
    active = index;
    if (old) old->leave(index, s, flag);
    if (camera_mode* m = active_mode()) m->enter(old, flag);
    if (old) old->attach(nullptr, 0xFFFF, matrix::identity());
    speed = s;
    // With amount at 0 the blend starts from wherever position, direction and normal stand now,
    // even in the middle of an earlier blend.
    amount = s > immediate_speed ? 1.0f : 0.0f;
    blend_weight = 1.0f;
}

bool actor_camera::attach(const void* entity, uint16_t bone, const matrix* offset, float s, bool hold,
                          float hold_value, delegate notice, bool exclusive, const void* source,
                          const char* source_name, float weight) {
    camera_mode* m = active_mode();
    // Refused before anything changes, so an earlier attachment and its notice survive a call with
    // no entity, no bone (0xFFFF) or no modes.
    if (!entity || bone == 0xFFFF || !m) return false;
    if (attach_exclusive)
        debug_msg("exclusive camera attach [%s] interrupted by camera attach [%s][%s]", attach_source_name,
                  source_name ? source_name : "", source == attach_source ? "itself" : "not-itself");
    // Exclusive does not block a later attach; it only makes the interruption show in the log.
    attach_exclusive = exclusive;
    attach_source = source;
    attach_source_name = source_name ? source_name : "";
    const matrix at = offset   ? *offset
                      : owner_ ? owner_->camera_attach_offset(entity, bone)
                               : matrix::identity();
    auto place = [&](camera_mode* c) {
        c->attach(entity, bone, at);
        c->blend = hold ? 1.0f : 0.0f;
        c->time = hold_value;
    };
    place(m);
    // The locked mode gets the same bone, so a later switch to it finds the attachment in place.
    // The result tells whether it is the active one already.
    if (active != camera_locked && modes_[camera_locked]) place(modes_[camera_locked]);
    speed = s;
    amount = s > immediate_speed ? 1.0f : 0.0f;
    // Clearing the flag makes update wait for the view to arrive again before it calls the new
    // notice.
    attached = false;
    on_attached = notice;
    blend_weight = weight;
    return active == camera_locked;
}

void actor_camera::detach(float s, bool restore_angles, delegate notice, const void* source,
                          const char* source_name) {
    if (attach_exclusive && attach_source && attach_source != source)
        debug_msg("camera attach [%s] deactivated though it was activated from another source [%s]",
                  attach_source_name, source_name ? source_name : "");
    attach_source = nullptr;
    attach_source_name = "";
    attach_exclusive = false;
    camera_mode* m = active_mode();
    if (!m) return;
    // Leaves the actor looking where the camera looked. Upward is negative pitch: a direction of
    // (0, 0.5, 0.866) gives pitch -0.524 and yaw 0. The clamp keeps asin defined when rounding
    // takes y just past 1. Head roll is kept, and the body turns along only when it has no parent.
    if (restore_angles && owner_) {
        const vec3f d = m->direction;
        const float pitch = -std::asin(std::clamp(d.y, -1.0f, 1.0f));
        const float yaw = std::atan2(d.x, d.z);
        owner_->set_head_angles({pitch, yaw, owner_->head_angles().z});
        if (!owner_->camera_owner_has_parent()) {
            const vec3f b = owner_->body_angles();
            owner_->set_body_angles({b.x, yaw, b.z});
        }
    }
    // With nothing to return from, the notice is called at once and the running blend is left as
    // it is.
    if (!m->attached()) {
        log_printf("![G]call cam_unset_attach without call cam_set_attach");
        if (!notice.empty()) notice.call<void>();
        return;
    }
    if (active != camera_locked && modes_[camera_locked])
        modes_[camera_locked]->attach(nullptr, 0xFFFF, matrix::identity());
    m->attach(nullptr, 0xFFFF, matrix::identity());
    speed = s;
    amount = s > immediate_speed ? 1.0f : 0.0f;
    on_detached = notice;
}

float actor_camera::natural_height_free() const {
    const iphysics_character* c = owner_ ? owner_->camera_character() : nullptr;
    const float factor = owner_ ? owner_->camera_height_factor() : 0.0f;
    if (!c) return 0.0f;
    const vec4f lo = c->box_min(c->cur_box()), hi = c->box_max(c->cur_box());
    // A box with no vertical extent falls back to its wider horizontal side as the height.
    // Normally a box from 0 to 1.8 with a factor of 0.9 gives 1.62.
    if (lo.y != 0.0f || hi.y != 0.0f) return (hi.y - lo.y) * factor;
    return 2.0f * std::max((hi.x - lo.x) * 0.5f, (hi.z - lo.z) * 0.5f) * factor;
}

float actor_camera::natural_height() const {
    // Zero means not fixed, so a fixed height of exactly 0 cannot be expressed.
    return height_fixed != 0.0f ? height_fixed : natural_height_free();
}

void actor_camera::set_station_limits(const vec3f& a, const vec3f& b, float value, uint32_t flags) {
    // The cast holds because create_modes puts a station_camera_mode in this slot; before that the
    // call does nothing.
    if (camera_mode* m = modes_[camera_station])
        static_cast<station_camera_mode*>(m)->set_limits(a, b, value, flags);
}

void actor_camera::cancel_notices(delayed_call_queue* queue) const {
    delayed_call_queue* q = queue ? queue : delayed_call_queue::instance();
    if (!q) return;
    if (!on_attached.empty()) q->remove(on_attached);
    if (!on_detached.empty()) q->remove(on_detached);
}

void actor_camera::use_station_camera(const void* target, const void* data, float value) {
    // This speed is far above immediate_speed, so the view cuts to the station without a blend.
    // The switch comes first so that the target is set on a mode already entered.
    set_active(camera_station, 3.4028235e38f, 0);
    if (camera_mode* m = modes_[camera_station])
        static_cast<station_camera_mode*>(m)->set_target(target, data, value, -1.0f);
}

bool actor_camera::update(float dt) {
    camera_mode* m = active_mode();
    if (!m || !owner_) return false;
    m->step_limits(dt);
    // amount is the share of the remaining gap closed in each update, not the share of the path.
    // At speed 4 and 0.05 s frames it is 0.2, then 0.4, so the view has covered 20% and then 52%
    // of the way to a still target.
    amount += dt * speed;
    if (amount > 1.0f) {
        amount = 1.0f;
        speed = 0.0f;
    }
    // A weight below 1 is scaled by dt and slows only direction and normal: 0.5 at 0.02 s gives
    // 0.01 per update. Position ignores it.
    const float w = blend_weight >= 0.9999999f ? 1.0f : blend_weight * dt;
    // The nearer k is to 1, the less the animated bone moves the eye. With k at 0.25 and a
    // vertical factor of 0.4, y is 0.3: the height is 70% natural and 30% bone.
    const float k = sick_camera * sit_down_speed;
    const float xz = std::clamp((1.0f - k) * cam_anim_xz_factor, 0.0f, 1.0f);
    const float y = std::clamp((1.0f - k) * cam_anim_y_factor, 0.0f, 1.0f);
    const vec3f bone = owner_->camera_bone_position();
    float height = (1.0f - y) * natural_height() + y * bone.y;
    if (height != prev_height) {
        // A share of the difference each update, not scaled by time.
        prev_height += std::clamp(cam_anim_box_factor * sit_down_speed, 0.0f, 1.0f) * (height - prev_height);
        height = prev_height;
    }
    vec3f eye, angles;
    // A dead actor's first eye follows the bone itself, pushed 0.2 forward along its facing; other
    // modes keep using the head angles.
    if (!owner_->camera_owner_alive() && m->first_eye()) {
        vec3f forward;
        owner_->camera_bone_world(eye, forward, angles);
        eye = eye + forward * 0.2f;
    } else {
        eye = owner_->camera_to_world({xz * bone.x, height, xz * bone.z});
        angles = owner_->head_angles();
        if (active != camera_first_eye) {
            vec3f unused;
            // The first eye is kept current behind other modes because the velocity below is
            // measured from its position.
            if (modes_[camera_first_eye]) modes_[camera_first_eye]->update_view(angles, eye, unused);
        } else {
            angles.z = 0.0f;
        }
    }
    // Look input has to turn the angles before the mode builds its view from them, or the turn
    // would show a frame late.
    if (owner_->camera_owner_alive()) apply_look(*m, angles, dt);
    vec3f delta{0, 0, 0};
    m->update_view(angles, eye, delta);
    owner_->set_head_angles(angles);
    if (camera_mode* first = modes_[camera_first_eye]) {
        const float ft = owner_->frame_seconds();
        // prev_dir holds the first eye's previous position here, not a direction. A frame time
        // near zero gives a velocity of 0 instead of a division by it.
        cam_velocity = ft >= 1e-7f ? length(first->position - prev_dir) / ft : 0.0f;
        prev_dir = first->position;
    }
    auto blend = [&](vec4f& v, const vec3f& to, float f) {
        v.x += f * (to.x - v.x);
        v.y += f * (to.y - v.y);
        v.z += f * (to.z - v.z);
    };
    blend(position, m->position, amount);
    blend(direction, m->direction, w * amount);
    blend(normal, m->up, w * amount);
    const vec3f p{position.x, position.y, position.z};
    const vec3f gap = p - m->position;
    const float d = dot(gap, gap);
    // d is a squared distance, so arrival means within about 0.03 units of the mode's own
    // position.
    if (m->attached() && !attached && d < 0.001f) {
        attached = true;
        const delegate n = on_attached;
        // The notice is copied and cleared before the call, so a callback that attaches again can
        // store a new one without losing it.
        on_attached.clear();
        if (!n.empty()) n.call<void>();
    } else if (!m->attached() && attached && d < 0.001f) {
        attached = false;
        const delegate n = on_detached;
        on_detached.clear();
        if (!n.empty()) n.call<void>();
    }
    const vec3f body = owner_->body_angles();
    owner_->look_deltas(angle_diff_q16(angles.y + delta.y, body.y),
                        angle_diff_q16(angles.x + delta.x, body.x),
                        angle_diff_q16(angles.z + delta.z, body.z));
    return true;
}

float actor_camera::look_share(float inertia, float dt) {
    // Written as a negated comparison so that NaN takes this branch too, here and for dt.
    if (!(inertia > 0.0f)) return 1.0f;
    if (!(dt > 0.0f)) return 0.0f;
    // At an inertia of 0.9 a 60 Hz frame turns by about a third of what is pending: the view
    // follows the hand within a tenth of a second whatever the frame rate.
    constexpr float rate = 200.0f;
    // What remains is a power of time, so split frames multiply to the same result: at 0.9, one
    // step of 1/60 s leaves 0.70, and two half steps leave 0.84 * 0.84.
    return 1.0f - std::pow(std::min(inertia, 0.99f), dt * rate);
}

void actor_camera::apply_look(camera_mode& m, vec3f& angles, float dt) {
    float pitch = 0.0f, yaw = 0.0f, inertia = 0.0f;
    owner_->pending_look(pitch, yaw, inertia);
    // Input that is not finite is reported as consumed without turning, so it never reaches the
    // head angles.
    if (!std::isfinite(pitch) || !std::isfinite(yaw)) {
        owner_->consume_look(pitch, yaw);
        return;
    }
    if (pitch == 0.0f && yaw == 0.0f) return;
    const float share = look_share(inertia, dt);
    if (share <= 0.0f) return;
    // The rest of a nearly spent turn goes at once rather than shrinking for ever.
    const bool whole = share >= 1.0f || (std::fabs(pitch) < 1e-5f && std::fabs(yaw) < 1e-5f);
    const float dp = whole ? pitch : pitch * share;
    const float dy = whole ? yaw : yaw * share;
    vec3f ref = angles;
    const bool referenced = active != camera_first_eye && owner_->look_reference(ref);
    const camera_limits& l = m.limits;
    // The view never turns over the top: pitch stays short of straight up or down.
    constexpr float pitch_limit = 1.5533430f; // 89 degrees
    // std::clamp needs lo <= hi, so a mode's pitch range has to overlap plus or minus 89 degrees.
    const float lo = std::max(l.pitch.x, -pitch_limit), hi = std::min(l.pitch.y, pitch_limit);
    float p = angles.x + dp;
    float y = angles.y + dy;
    if (referenced) {
        p = ref.x + std::clamp(wrap_angle(p - ref.x), lo, hi);
        // Wrapping measures the offset the short way round: a reference of 3.0 and a yaw of -3.0
        // differ by 0.28, not -6.0. A range of a full turn or more leaves yaw free.
        if (l.yaw.y - l.yaw.x < 6.2831853f) y = ref.y + std::clamp(wrap_angle(y - ref.y), l.yaw.x, l.yaw.y);
    } else {
        // Without a reference the limits are absolute and hold pitch only.
        p = std::clamp(p, lo, hi);
    }
    angles.x = p;
    angles.y = wrap_angle(y);
    // The full share is consumed even where a limit cut the turn, so input pushed against a limit
    // does not pile up and play back later.
    owner_->consume_look(dp, dy);
}

// The mode keeps a pointer into this camera's own angle_offset, which therefore has to stay in
// place while linked.
void actor_camera::link_angle_offset() {
    // create_modes makes the first eye a tracking mode.
    if (camera_mode* first = mode(camera_first_eye))
        static_cast<tracking_camera_mode*>(first)->tracked = &angle_offset.view;
    angle_offset.set_enabled(true);
}

bool actor_camera::io(archive_stream& ar, bool station_pivots) {
    // The mode index is stored as one byte, so it passes through a local and is checked before it
    // replaces active.
    uint8_t cam = uint8_t(active);
    ::io(ar, "_position", position);
    ::io(ar, "_direction", direction);
    ::io(ar, "_normal", normal);
    ::io(ar, "_amount", amount);
    ::io(ar, "_speed", speed);
    ::io(ar, "_attached", attached);
    ::io(ar, "_cam_active", cam);
    ::io(ar, "_cur_cam_velocity", cam_velocity);
    ::io(ar, "_camera_height_fixed", height_fixed);
    ::io(ar, "_third_person_view", third_person);
    ::io(ar, "_prev_cam_dir", prev_dir);
    ::io(ar, "_prev_cam_height", prev_height);
    ::io(ar, "_attach_exclusive", attach_exclusive);
    for (int32_t i = 0; i < camera_mode_count; ++i) {
        camera_mode* m = modes_[i];
        // A missing mode takes no part in the stream, so loading needs the same modes made as when
        // saving.
        if (!m) continue;
        if (i == camera_station)
            static_cast<station_camera_mode*>(m)->io_state(ar, station_pivots);
        else
            m->io_state(ar);
    }
    if (!ar.is_writer()) {
        // A stored index beyond the six modes would reach past them: it loads as the first.
        active = cam < camera_mode_count ? int32_t(cam) : 0;
        attach_source = nullptr;
        attach_source_name = "";
    }
    return !ar.failed();
}
