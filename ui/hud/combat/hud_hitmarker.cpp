/*
 * Keeps a list of recent hits and draws one rotated sprite for each. A hit refreshes or appends an
 * entry; each draw expires old entries, works out the signed angle between the view and the
 * source, and draws a copy of the marker sprite through a rotation matrix. The angles are stored
 * for reading back by index. One lock guards both lists and the last usable view direction, and a
 * draw holds it for its whole pass, so a concurrent hit waits.
 */
#include "ui/hud/combat/hud_hitmarker.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/color.h"
#include "core/threading/lock_guard.h"
#include "game/session/color_anim.h"

#include <cmath>

namespace {

// Normalised in x and z with y and w dropped; false (out untouched) when nearly vertical.
bool flat_direction(vec4f d, vec4f& out) {
    d.y = 0.0f, d.w = 0.0f;
    if (std::fabs(d.x) < 1e-7f && std::fabs(d.z) < 1e-7f) return false;
    const float k = rsqrt_nr(d.x * d.x + d.z * d.z);
    out = vec4f{d.x * k, 0.0f, d.z * k, 0.0f};
    return true;
}

} // namespace

// Values go into locals and reach the members only when every read succeeded, so a failed load
// leaves the settings as they were. Each read stands before its "&& ok", so later keys are still
// read after a failure.
bool hud_hitmarker::load(archive_stream& ar) {
    ui_sprite m = marker;
    bool ok = false;
    {
        archive_io_section s = io_section(ar, 0, "marker");
        ok = s && m.load(*s);
    }
    uint32_t life = lifetime;
    str_shared name;
    float pos = position_const, size = size_const, dead = dead_npc_factor;
    ok = io(ar, "lifetime", life) && ok;
    ok = io(ar, "color_anim", io_tagged(archive_string_kind::ref_coloranim, name)) && ok;
    ok = io(ar, "position_const", pos) && ok;
    ok = io(ar, "size_const", size) && ok;
    ok = io(ar, "dead_npc_factor", dead) && ok;
    if (!ok || ar.failed()) return false;
    marker = m;
    lifetime = life;
    color_anim_name = name;
    anim = name.empty() ? nullptr : g_color_anims.find(name);
    position_const = pos, size_const = size, dead_npc_factor = dead;
    lock_guard<spin_lock> g(lock_);
    last_forward_ = vec4f{0, 0, 1, 0};
    return true;
}

void hud_hitmarker::save(archive_stream& ar) const {
    {
        archive_io_section s = io_section(ar, 0, "marker");
        marker.save(*s);
    }
    io(ar, "lifetime", lifetime);
    str_shared name = color_anim_name;
    io(ar, "color_anim", io_tagged(archive_string_kind::ref_coloranim, name));
    io(ar, "position_const", position_const);
    io(ar, "size_const", size_const);
    io(ar, "dead_npc_factor", dead_npc_factor);
}

bool hud_hitmarker::add(const weak_ref& source, const vec4f& position, uint32_t now,
                        hud_marker_world& world) {
    vec3f at{};
    // A source that is dead or gone is handled like a bare position from here on.
    const bool live = !source.empty() && world.source_center(source, at);
    lock_guard<spin_lock> g(lock_);
    for (marker_entry& e : markers_) {
        if (live) {
            if (e.source.get() == source.get()) {
                // Only the start time is renewed. The stored position stays that of the hit that
                // made the marker, and draw falls back on it once the source is dead.
                e.started = now;
                return true;
            }
            continue;
        }
        const float dx = e.position.x - position.x, dy = e.position.y - position.y,
                    dz = e.position.z - position.z;
        // The distance is squared: offsets of 0.05 on all three axes give 0.0075 and refresh the
        // marker, 0.06 give 0.0108 and do not.
        if (dx * dx + dy * dy + dz * dz < 0.01f) {
            e.started = now;
            return true;
        }
    }
    marker_entry e;
    e.started = now;
    e.weight = 1.0f;
    e.source = source;
    e.position = position;
    // A full list drops the hit and stays as it was.
    return markers_.size() < 0xFFFFu && markers_.push_back(static_cast<marker_entry&&>(e));
}

void hud_hitmarker::clear() {
    lock_guard<spin_lock> g(lock_);
    markers_.free();
    angles_.free();
}

uint32_t hud_hitmarker::count() const {
    lock_guard<spin_lock> g(lock_);
    return markers_.size();
}

// A marker added since the last draw has no angle yet and answers 0.
float hud_hitmarker::last_angle(uint32_t i) const {
    lock_guard<spin_lock> g(lock_);
    return i < angles_.size() ? angles_[i] : 0.0f;
}

uint32_t hud_hitmarker::draw(const hud_marker_view& v, hud_marker_world& world) {
    if (!v.map_loaded) return 0;
    lock_guard<spin_lock> g(lock_);
    vec4f forward = last_forward_;
    // A view straight up or down has no horizontal direction, so the last usable one stays in
    // force.
    if (flat_direction(vec4f{v.forward.x, v.forward.y, v.forward.z, 0.0f}, forward)) last_forward_ = forward;
    const float W = float(v.width), H = float(v.height);
    uint32_t drawn = 0;
    angles_.clear();
    // The index advances only past a kept marker; after an erase the same index is looked at
    // again, so no entry is skipped.
    for (uint32_t i = 0; i < markers_.size();) {
        marker_entry& e = markers_[i];
        vec3f centre{};
        const bool alive = !e.source.empty() && world.source_center(e.source, centre);
        const float factor = alive ? 1.0f : dead_npc_factor;
        // Worked out anew on each draw: with a lifetime of 1000 and a factor of 0.5, a marker aged
        // 600 goes as soon as its source dies.
        const uint32_t duration = uint32_t(std::trunc(float(lifetime) * factor));
        if (v.now >= uint32_t(e.started + duration)) {
            markers_.erase(i);
            continue;
        }
        // The animation stretched over the marker's life; without one the sprite's own colour.
        uint32_t colour = marker.color;
        float a = float(colour >> 24) / 255.0f;
        if (anim) {
            const float period = float(anim->period());
            // Age 500 of 1000 with a period of 301 evaluates at 150. Expired markers have already
            // left the loop, so an unexpired one stays below period - 1.
            const vec4f c = anim->evaluate(float(v.now - e.started) / float(duration) * (period - 1.0f));
            const auto byte = [](float x) {
                return uint32_t((x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x) * 255.0f);
            };
            colour = byte(c.w) << 24 | byte(c.x) << 16 | byte(c.y) << 8 | byte(c.z);
            a = c.w;
        }
        const vec3f target = alive ? centre : vec3f{e.position.x, e.position.y, e.position.z};
        vec4f d{target.x - v.position.x, target.y - v.position.y, target.z - v.position.z, 0.0f};
        const float len2 = d.x * d.x + d.y * d.y + d.z * d.z;
        if (len2 > 0.0f) {
            const float k = rsqrt_nr(len2);
            d = vec4f{d.x * k, d.y * k, d.z * k, 0.0f};
        }
        vec4f flat = e.direction;
        // A source directly above, below or at the view position gives no horizontal direction;
        // the marker then keeps its previous one.
        if (flat_direction(d, flat)) e.direction = flat;
        const float cross = flat.x * forward.z - flat.z * forward.x;
        float c = flat.x * forward.x + flat.z * forward.z;
        // Rounding can push the dot product of two unit vectors just past 1, where acos would give
        // NaN.
        c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
        // acos gives only the size of the turn; the cross product gives the side. Forward (0, 0,
        // 1) and a source towards +x give cross 1 and an angle of +pi/2.
        const float angle = std::acos(c) * (cross >= 0.0f ? 1.0f : -1.0f);
        angles_.push_back(angle);
        const float cs = std::cos(angle), sn = std::sin(angle);
        const float m[4][4] = {
            {cs, sn, 0, 0},
            {-sn, cs, 0, 0},
            {0, 0, 0, 0},
            {W * 0.5f + std::cos(angle - 1.5707964f), H * 0.5f + std::sin(angle - 1.5707964f), 0, 1}};
        // Scaling works on a copy, since marker holds the unscaled size that the next entry and
        // the next draw start from.
        ui_sprite s = marker;
        s.color = colour;
        s.set_scale_mode(3);
        // The offset runs up from the screen centre before the rotation: height 768 and
        // position_const 0.5 give -192.
        s.wnd_rect[0] = 0.0f, s.wnd_rect[1] = -(H * 0.5f * position_const);
        const float k = H * 0.5f / 768.0f * size_const;
        s.wnd_rect[2] = marker.wnd_rect[2] * k, s.wnd_rect[3] = marker.wnd_rect[3] * k;
        if (s.draw_transformed(a, -1.0f, m, -1.0f)) ++drawn;
        ++i;
    }
    return drawn;
}
