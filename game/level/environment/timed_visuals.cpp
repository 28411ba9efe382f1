/*
 * Keeps short-lived visuals in two lists: additions go into the front list under the spin lock,
 * and each frame pass swaps the lists, draws the back one and puts back entries whose time is not
 * up. The adding methods build a transform and end in put, which also interpolates, so a
 * carried-over entry is rescaled on each pass. The back list is walked without the lock, so passes
 * must not overlap.
 */
#include "game/level/environment/timed_visuals.h"

#include <cmath>
#include <mutex>

#include "game/entity/uobject/uobject.h"
#include "urender/models/render_model.h"

namespace {

float column_length(const matrix_43T& m, int c) {
    return std::sqrt(m.m[0][c] * m.m[0][c] + m.m[1][c] * m.m[1][c] + m.m[2][c] * m.m[2][c]);
}

bool owner_alive(uobject* e) {
    return e && e->is_alive();
}

} // namespace

vec3f timed_visual::scale() const {
    return vec3f{column_length(transform, 0), column_length(transform, 1), column_length(transform, 2)};
}

timed_visuals::~timed_visuals() {
    front_.free();
    back_.free();
}

void timed_visuals::put(uobject* owner, render_model* visual, const matrix_43T& transform,
                        const vec3f& start_scale, const vec3f& end_scale, uint32_t due, uint32_t duration,
                        int32_t key, bool interpolate, uint32_t now) {
    if (!owner_alive(owner)) return;
    std::lock_guard<spin_lock> hold(lock_);
    timed_visual* v = nullptr;
    // Owner, visual and key together identify an entry; a repeat refreshes it only when it ends
    // later, so an equal or earlier due time changes nothing.
    for (timed_visual& e : front_)
        if (e.key == key && e.visual.get() == visual && e.owner.get<uobject>() == owner) {
            v = &e;
            break;
        }
    if (!v) {
        v = front_.push_back(timed_visual{});
        if (!v) return;
        v->owner.set_object(owner);
        v->visual = ref_ptr<render_model>(visual);
        v->key = key;
    } else if (v->due >= due) {
        return;
    }
    v->due = due;
    v->duration = duration;
    v->transform = transform;
    v->start_scale = start_scale;
    v->end_scale = end_scale;
    if (!interpolate) return;
    // With 250 of 1000 ms to go, left is 0.25, and a scale going from 1 to 3 stands at 3 * 0.75 +
    // 1 * 0.25 = 2.5.
    const float left = duration ? float(due > now ? due - now : 0) / float(duration) : 0.0f;
    const float target[3] = {end_scale.x * (1 - left) + start_scale.x * left,
                             end_scale.y * (1 - left) + start_scale.y * left,
                             end_scale.z * (1 - left) + start_scale.z * left};
    const float end[3] = {end_scale.x, end_scale.y, end_scale.z};
    bool differs = false;
    for (int c = 0; c < 3; ++c)
        differs = differs || std::fabs(column_length(v->transform, c) - end[c]) >= 1e-5f;
    if (differs)
        for (int c = 0; c < 3; ++c) {
            // Dividing by the present length keeps repeated passes from compounding; a zero column
            // stays zero.
            const float len = column_length(v->transform, c);
            const float f = len > 0 ? target[c] / len : 0.0f;
            for (int r = 0; r < 3; ++r)
                v->transform.m[r][c] *= f;
        }
    // The remaining fraction goes into bits 8 to 23 and again into bits 28 to 43; 0.25 is stored
    // as 16383. The flag set beside it makes frame_pass ask for interpolation again.
    const uint64_t fade = uint64_t(std::floor(double(left) * 65535.0));
    uint64_t p = v->params;
    p &= ~((uint64_t(0xFFFF) << 8) | (uint64_t(0xFFFF) << 28) | (uint64_t(3) << 24));
    p |= (fade << 8) | (fade << 28) | timed_visual_interpolate_bit;
    v->params = p;
}

void timed_visuals::add_scaled(uobject* owner, render_model* visual, const vec3f& position,
                               const matrix& rotation, const vec3f& start_scale, const vec3f& end_scale,
                               uint32_t lifetime, int32_t key, bool interpolate, uint32_t now) {
    if (!owner_alive(owner)) return;
    const float s[3] = {start_scale.x, start_scale.y, start_scale.z};
    const float p[3] = {position.x, position.y, position.z};
    matrix_43T t;
    // The rotation's rows are its basis vectors; here they become the columns.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            t.m[r][c] = rotation.m[c][r] * s[c];
    for (int r = 0; r < 3; ++r)
        t.m[r][3] = p[r];
    put(owner, visual, t, start_scale, end_scale, now + lifetime, lifetime, key, interpolate, now);
}

void timed_visuals::add(uobject* owner, render_model* visual, const vec3f& position, const matrix& rotation,
                        float length, uint32_t lifetime, int32_t key, bool interpolate, uint32_t now) {
    const vec3f scale{1, 1, length};
    add_scaled(owner, visual, position, rotation, scale, scale, lifetime, key, interpolate, now);
}

void timed_visuals::remove(const uobject* owner, int32_t key) {
    std::lock_guard<spin_lock> hold(lock_);
    for (timed_visual& e : front_)
        if (e.key == key && e.owner.get<uobject>() == owner) {
            // The next pass still draws the entry but does not carry it over, as no time is below
            // 0.
            e.due = 0;
            return;
        }
}

uint32_t timed_visuals::frame_pass(sink* to, uint32_t now) {
    {
        std::lock_guard<spin_lock> hold(lock_);
        front_.swap(back_);
        front_.clear();
        front_.reserve(uint64_t(back_.size()) * 3 / 2);
    }
    uint32_t drawn = 0;
    for (const timed_visual& v : back_) {
        uobject* owner = v.owner.get<uobject>();
        if (!owner_alive(owner)) continue;
        if (to) to->draw(v);
        ++drawn;
        // The lock must be free here because put takes it. A matching entry added since the swap
        // wins if it ends as late or later.
        if (now < v.due)
            put(owner, v.visual.get(), v.transform, v.start_scale, v.end_scale, v.due, v.duration, v.key,
                (v.params & timed_visual_interpolate_bit) != 0, now);
    }
    back_.clear();
    return drawn;
}

uint32_t timed_visuals::size() {
    std::lock_guard<spin_lock> hold(lock_);
    return front_.size();
}
