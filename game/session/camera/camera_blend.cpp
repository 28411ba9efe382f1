// The per-frame mix of the playing tracks with the viewed entity's camera, and the view it
// publishes.
#include <algorithm>
#include <cmath>

#include "core/math/matrix.h"
#include "core/math/quaternion.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_params.h"
#include "game/session/camera/camera_track_player.h"
#include "sound/manager/sound_manager.h"

// Turns the sums left by accumulate into averages by dividing each group by its total. It must run
// once, after the last track and before the values are published. A group no track opened keeps
// its neutral values, and a total of zero is not divided by.
void camera_param_accumulator::normalize() {
    if ((groups & group_fx12) && fx12_total != 0.0f) fx12 /= fx12_total;
    if ((groups & group_fx18) && fx18_total != 0.0f)
        for (float& v : fx18)
            v /= fx18_total;
    if ((groups & group_fx21) && fx21_total != 0.0f)
        for (float& v : fx21)
            v /= fx21_total;
    if ((groups & group_fx15) && fx15_total != 0.0f)
        for (float& v : fx15)
            v /= fx15_total;
    if (groups & group_fx28) fx28 = std::fabs(fx28_total) >= 1e-7f ? fx28 / fx28_total : 1.0f;
    // The three dof values fall back one by one: if the tracks key only channel 10, dof[1] is
    // their average while dof[0] stays -3000 and dof[2] stays 3000.
    static constexpr float dof_neutral[3] = {-3000.0f, 10.0f, 3000.0f};
    for (int i = 0; i < 3; ++i)
        dof[i] =
            (groups & group_dof) && std::fabs(dof_total[i]) >= 1e-7f ? dof[i] / dof_total[i] : dof_neutral[i];
    fx37 = (groups & group_fx37) && fx37_total != 0.0f ? fx37 / fx37_total : 0.1f;
}

// ---- the player's part ----

bool camera_track_player::has_transform() const {
    for (uint32_t i = 0; i < 6; ++i)
        if (channel_keys(i)) return true;
    return false;
}

// Builds the track's matrix from channels 0 to 2 (position) and 3 to 5 (angles). The turn goes
// through a quaternion so that a relative track can apply part of it about the same axis, which
// scaling matrix elements could not do.
void camera_track_player::get_transform(matrix& out) const {
    matrix r;
    matrix::set_euler(r, channels[3], channels[4], channels[5]);
    quatf q{0.0f, 0.0f, 0.0f, 1.0f};
    quat_from_scaled_matrix(q, r.m, 0.1f);
    vec3f pos{channels[0], channels[1], channels[2]};
    if (track && (track->flags & 0x8)) {
        // A relative track adds only the part of its motion its weight and force give.
        const float c = std::clamp(get_force() * weight(), 0.0f, 1000.0f);
        // The length of the vector part is the sine of half the angle. With c = 0.5 a 90 degree
        // turn has a half angle of 45, which becomes 22.5, so the result turns by 45 degrees.
        // Below 1e-7 there is no axis to keep and the quaternion stays as it is.
        const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
        if (s > 1e-7f) {
            const float half = std::atan2(s, q.w) * c;
            const float k = std::sin(half) / s;
            q = {q.x * k, q.y * k, q.z * k, std::cos(half)};
        }
        pos = pos * c;
    }
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (n > 0.0f) q = {q.x / n, q.y / n, q.z / n, q.w / n};
    matrix_from_quat(out, q, pos);
}

// Adds this track's keyed channels to the shared sums. Groups that add w to their total let the
// force scale the result, while those that add r (dof, fx37, fx28) use it only as a share in the
// average. For one track with weight 1, force 0.5 and a channel at 4, fx12 ends as 2 / 1 = 2, but
// fx28 as 2 / 0.5 = 4.
void camera_track_player::accumulate(camera_param_accumulator& a) const {
    using acc = camera_param_accumulator;
    const float intensity = channel_keys(8) ? channels[8] : 1.0f;
    const float w = std::clamp(intensity * weight(), 0.0f, 100.0f);
    // A track without weight must not open a group, because that would replace the neutral values
    // with a zero sum and a zero total.
    if (std::fabs(w) < 1e-7f) return;
    const float force = get_force();
    const float r = w * force;
    auto keyed = [this](uint32_t first, uint32_t last) {
        for (uint32_t i = first; i <= last; ++i)
            if (channel_keys(i)) return true;
        return false;
    };
    // The first track of a group replaces the neutral values; later ones add to its sums.
    auto open = [&a](uint32_t bit) {
        const bool first = !(a.groups & bit);
        a.groups |= bit;
        return first;
    };
    if (keyed(12, 12)) {
        const bool first = open(acc::group_fx12);
        a.fx12 = (first ? 0.0f : a.fx12) + channels[12] * r;
        a.fx12_total = (first ? 0.0f : a.fx12_total) + w;
    }
    if (keyed(18, 20)) {
        const bool first = open(acc::group_fx18);
        for (int i = 0; i < 3; ++i)
            a.fx18[i] = (first ? 0.0f : a.fx18[i]) + channels[18 + i] * r;
        a.fx18_total = (first ? 0.0f : a.fx18_total) + w;
    }
    if (keyed(21, 24)) {
        const bool first = open(acc::group_fx21);
        // Of these four channels only the last, 24, is scaled by the force; the others count by
        // weight alone.
        for (int i = 0; i < 4; ++i)
            a.fx21[i] = (first ? 0.0f : a.fx21[i]) + channels[21 + i] * (i == 3 ? w * force : w);
        a.fx21_total = (first ? 0.0f : a.fx21_total) + w;
    }
    if (keyed(15, 17)) {
        const bool first = open(acc::group_fx15);
        // The force pulls these channels towards 1 rather than 0. A channel at 0.4 with force 0.25
        // gives 0.4 * 0.25 + 0.75 = 0.85, and force 0 gives exactly 1.
        const float rest = 1.0f - std::clamp(force, 0.0f, 1.0f);
        for (int i = 0; i < 3; ++i)
            a.fx15[i] = (first ? 0.0f : a.fx15[i]) + (channels[15 + i] * force + rest) * w;
        a.fx15_total = (first ? 0.0f : a.fx15_total) + w;
    }
    for (int i = 0; i < 3; ++i)
        if (channel_keys(9 + i)) {
            a.groups |= acc::group_dof;
            a.dof[i] += channels[9 + i] * r;
            a.dof_total[i] += r;
        }
    if (keyed(37, 37)) {
        a.groups |= acc::group_fx37;
        a.fx37 += channels[37] * r;
        a.fx37_total += r;
    }
    if (keyed(6, 6)) {
        a.groups |= acc::group_fov;
        // This is assigned, not summed, so the last track in the list that keys channel 6 decides.
        // At weight 0.5 a channel of 0.8 gives 1 - 0.2 * 0.5 = 0.9.
        a.fov_factor = 1.0f - (1.0f - channels[6]) * weight();
    }
    if (keyed(28, 28)) {
        a.groups |= acc::group_fx28;
        a.fx28 += channels[28] * r;
        a.fx28_total += r;
    }
}

// ---- the manager's part ----

namespace {

// A zero vector comes back unchanged instead of being divided by its zero length.
vec3f normalized(vec3f v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

vec3f row(const matrix& m, int i) {
    return {m.m[i][0], m.m[i][1], m.m[i][2]};
}

// Left-handed, depth 0 to 1; then the view-projection and its six planes.
void publish_projection(view_state& v, float fov_degrees, float aspect) {
    // The tangent of half the vertical angle: at 90 degrees it is 1, so the vertical scale is 1
    // and the horizontal one 1 / aspect.
    const float t = std::tan(fov_degrees * 3.14159265f / 180.0f / 2.0f);
    const float n = v.near_distance, f = v.far_distance;
    matrix& p = v.projection;
    p = matrix{};
    p.m[0][0] = 1.0f / t / aspect;
    p.m[1][1] = 1.0f / t;
    p.m[2][2] = f / (f - n);
    // Puts the near plane at depth 0 and the far plane at 1: for z = n the two terms cancel, and
    // for z = f they leave f, which the divide by w = z turns into 1.
    p.m[3][2] = -(f / (f - n)) * n;
    p.m[2][3] = 1.0f;
    // Vectors are rows, so the view comes before the projection. The view matrix must already be
    // this frame's, which is why publish_axes is called first.
    v.view_projection = matrix_mul(v.view_matrix, p);
    frustum::from_matrix(v.planes, v.view_projection, 0x3F);
    frustum::select_test(v.planes);
}

void publish_axes(view_state& v, const vec3f& position, const vec3f& direction, const vec3f& normal,
                  const vec3f& right) {
    matrix::build_view(v.view_matrix, position, direction, normal);
    v.position = position;
    v.direction = direction;
    v.normal = normal;
    v.right = right;
}

// 1 in a network game; else the camera's factor times the engine's three, above the floor.
float game_volume(float camera_factor) {
    // For example, a floor of 0.2 and factors whose product is 0.5 give 0.2 + 0.8 * 0.5 = 0.6.
    if (g_engine.network) return 1.0f;
    const float* f = g_engine.game_volume_factors;
    const float floor = g_engine.volume_floor;
    return floor + (1.0f - floor) * camera_factor * f[0] * f[1] * f[2];
}

// Falls back to 16:9 while the window has no positive aspect, since the projection divides by it.
float window_aspect() {
    const float a = g_engine.window.current_aspect;
    return a > 0.0f ? a : 16.0f / 9.0f;
}

} // namespace

void camera_manager::set_far_distance(float distance) {
    lock_guard<spin_lock> g(lock);
    view_state& v = view();
    // The projection divides by far minus near, so a distance at or before the near plane, a NaN
    // or an infinity is ignored. The new value shows when the projection is next published.
    if (distance > v.near_distance && std::isfinite(distance)) v.far_distance = distance;
}

void camera_manager::set_view(const vec3f& pos, const vec3f& dir, const vec3f& up, const vec3f& point_a,
                              const vec3f& point_b) {
    // An absolute track owns the view, so the entity's camera is ignored while one plays.
    // has_absolute_track takes the lock itself and is therefore asked before the guard below.
    if (locked || has_absolute_track()) return;
    lock_guard<spin_lock> g(lock);
    position = pos;
    eye_position = pos;
    // A degenerate camera (no direction, or up along it) keeps a usable basis rather than NaNs.
    direction = length(dir) > 0.0f ? normalized(dir) : vec3f{0.0f, 0.0f, 1.0f};
    // A zero up vector ends here as well, since its cross product is zero. Looking straight up
    // with up = y takes the x axis instead, so the cross product that follows has a length.
    vec3f u = normalized(up);
    if (length(cross(u, direction)) < 1e-6f)
        u = std::fabs(direction.y) < 0.9f ? vec3f{0.0f, 1.0f, 0.0f} : vec3f{1.0f, 0.0f, 0.0f};
    right = normalized(cross(u, direction));
    // Up is rebuilt from the other two axes, which makes the three perpendicular even when the
    // given up was tilted.
    normal = cross(direction, right);
    view_state& v = view();
    publish_axes(v, position, direction, normal, right);
    v.vertical_fov = std::clamp(yfov, 0.01f, 179.0f);
    v.aspect = aspect > 0.0f ? aspect : window_aspect();
    publish_projection(v, v.vertical_fov, v.aspect);
    v.point_a = point_a;
    v.point_b = point_b;
}

// Advances the playing tracks in list order and mixes them into one view. The caller holds the
// lock. Returns true when a track has finished, which tells update to sweep the list; a finished
// track still counts in this frame's mix.
bool camera_manager::blend(bool absolute, float dt) {
    matrix cam = matrix::identity();
    // The base is whatever set_view or the previous blend left in these fields. Relative motion is
    // applied on top of it, so it would pile up from frame to frame if set_view did not put the
    // entity's camera back in between.
    const vec3f rows[4] = {right, normal, direction, position};
    for (int i = 0; i < 4; ++i) {
        cam.m[i][0] = rows[i].x, cam.m[i][1] = rows[i].y, cam.m[i][2] = rows[i].z;
        cam.m[i][3] = i == 3 ? 1.0f : 0.0f;
    }
    camera_param_accumulator acc;
    float offsets[6] = {};
    float aspect_sum = 0.0f, sum14 = 0.0f, sum27 = 0.0f, sum35 = 0.0f, sum36 = 0.0f;
    uint32_t aspect_n = 0, n14 = 0, n27 = 0, n35 = 0, n36 = 0;
    float volume = 1.0f, motor[2] = {0.0f, 0.0f};
    bool finished = false, render_option_off = false;

    for (camera_track_player* p : playing_) {
        // The update goes first because it moves the weight, the force and the channels that the
        // rest of the loop reads.
        p->update(dt);
        const float force = p->get_force();
        const float w = force * p->weight();
        if (p->state & camera_track_player::state_finished) finished = true;
        p->accumulate(acc);
        const uint16_t flags = p->track ? p->track->flags : 0;
        if (p->has_transform()) {
            matrix t;
            p->get_transform(t);
            // A relative track is skipped while an absolute one plays. With 0x100 the base loses
            // its rotation but keeps its position, so the track turns from the world axes.
            if (flags & 0x8) {
                if (!absolute) {
                    if (flags & 0x100)
                        for (int i = 0; i < 3; ++i)
                            for (int j = 0; j < 3; ++j)
                                cam.m[i][j] = i == j ? 1.0f : 0.0f;
                    // With row vectors the left matrix acts first, so the motion is made in the
                    // camera's own space.
                    cam = matrix_mul(t, cam);
                }
            } else {
                // Replaces all that was mixed so far, so of several such tracks the last in the
                // list wins.
                cam = t;
            }
        }
        for (uint32_t c = 0; c < camera_track_player::channel_count; ++c) {
            if (!p->channel_keys(c)) continue;
            const float v = p->channel_value(c);
            // Offsets are weighted sums that are not averaged; the channels with a counter are
            // plain averages, so aspects of 1.0 and 1.4 give 1.2 whatever the weights.
            if (c >= 29 && c <= 34)
                offsets[c - 29] += v * w;
            else if (c == 7)
                aspect_sum += v, ++aspect_n;
            else if (c == 13)
                volume *= v;
            else if (c == 14)
                sum14 += v, ++n14;
            else if (c == 27)
                sum27 += v, ++n27;
            else if (c == 25 || c == 26) {
                const float m = (flags & 0x8000) ? v * force : v;
                // The strongest track drives each motor; starting from 0 drops negative values.
                motor[c - 25] = std::max(motor[c - 25], m);
            } else if (c == 35)
                sum35 += v, ++n35;
            else if (c == 36)
                sum36 += v, ++n36;
        }
        if (flags & 0x800) render_option_off = true;
    }

    acc.normalize();
    view_state& v = view();
    acc.publish(v.effects);
    matrix::set_euler(v.camera_offset, offsets[3], offsets[4], offsets[5]);
    v.camera_offset.m[3][0] = offsets[0], v.camera_offset.m[3][1] = offsets[1];
    v.camera_offset.m[3][2] = offsets[2], v.camera_offset.m[3][3] = 1.0f;

    aspect = window_aspect() * (aspect_n ? aspect_sum / float(aspect_n) : 1.0f);
    v.aspect = aspect;
    set_free_camera(!render_option_off);

    const float fov = acc.fov_factor * view_base_fov();
    v.vertical_fov = std::clamp(fov, 0.01f, 179.0f);
    yfov = fov;

    published.fx28 = acc.fx28;
    published.average14 = n14 ? sum14 / float(n14) : 0.0f;
    published.average27 = n27 ? sum27 / float(n27) : 1.0f;
    published.motor[0] = motor[0];
    published.motor[1] = motor[1];
    published.volume = volume;
    published.mix[0] = n35 ? sum35 / float(n35) : 1.0f;
    published.mix[1] = n36 ? sum36 / float(n36) : 1.0f;
    if (g_input && !g_engine.is_paused()) g_input->set_rumble_a(motor[0], motor[1]);
    if (g_sound) {
        g_sound->set_world_gain(game_volume(volume));
        g_sound->set_mix_factor(0, published.mix[0]);
        g_sound->set_mix_factor(1, published.mix[1]);
    }

    position = row(cam, 3);
    direction = normalized(row(cam, 2));
    // Row 0 of the mix is not used: right and normal are rebuilt from the other rows, so scale or
    // drift from the products does not reach the view.
    right = normalized(cross(normalized(row(cam, 1)), direction));
    normal = cross(direction, right);
    eye_position = position;
    publish_axes(v, position, direction, normal, right);
    publish_projection(v, yfov, aspect);
    return finished;
}

// The member and the engine's flag mirror each other, so changes should go through here.
void camera_manager::set_free_camera(bool on) {
    free_camera = on;
    if (on)
        g_engine.game_view_flags |= cengine::view_free_camera;
    else
        g_engine.game_view_flags &= ~cengine::view_free_camera;
}

void camera_manager::update(float frame_seconds) {
    if (locked) return;
    view_state& v = view();
    camera_param_accumulator start;
    // Neutral effects are published first, so the last track's effects do not linger once the list
    // is empty.
    start.publish(v.effects);
    callback_batch callbacks;
    {
        lock_guard<spin_lock> g(lock);
        if (playing_.empty()) {
            published = published_values{};
            set_free_camera(true);
            if (g_input) g_input->set_rumble_a(0.0f, 0.0f);
            return;
        }
        const bool absolute = has_absolute_track_locked();
        // A pause still blends, with a step of 0, so the view is published while the tracks stand
        // still.
        const float dt = g_engine.is_paused() ? 0.0f : frame_seconds;
        if (blend(absolute, dt)) {
            camera_track_player** end =
                sweep_finished(playing_.begin(), playing_.end(), playing_.begin(), callbacks);
            // The sweep moved the survivors to the front; what remains behind them are stale
            // pointers to be dropped.
            while (playing_.end() != end)
                playing_.pop_back();
        }
    }
    // Without listeners the names stay pending for take_tag_names. Names and listeners are taken
    // out under the lock and told without it, so a listener may call back into the manager.
    if (!tag_listeners_.empty()) {
        u_vector<str_shared> names;
        u_vector<camera_tag_listener*> listeners;
        {
            lock_guard<spin_lock> g(lock);
            names.swap(pending_names_);
            for (camera_tag_listener* l : tag_listeners_)
                listeners.push_back(l);
        }
        for (const str_shared& n : names)
            for (camera_tag_listener* l : listeners)
                // One that left while an earlier one was told is not told.
                if (has_tag_listener(l)) l->on_track_tag(n);
    }
    // The end calls come after the lock is released because one may start or stop tracks, which
    // takes it.
    for (const delegate& d : callbacks)
        d.invoke();
    callbacks.reset();
}
