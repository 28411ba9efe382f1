/*
 * Keeps a locked list of timed lightning flashes and turns it into sky lighting and drawable
 * bolts. Flashes are appended with a start and an end time; the frame step then places those tied
 * to entities, drops the expired, and computes centre, colour and published light. Handing over
 * bolts passes on what that step last computed, so it belongs after it: a flash not yet stepped
 * still has zero colour and centre. A bolt starts at its transform's position and extends along
 * the negated y column.
 */
#include "game/level/environment/lightning.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/threading/lock_guard.h"
#include "game/entity/uobject/uobject.h"
#include "game/session/color_anim.h"
#include "urender/effects/sky_objects.h"
#include "urender/models/visual.h"
#include "urender/scene/render_shader_source.h"

namespace environment {

namespace {

constexpr float two_pi = 6.28318530717959f;

float length3(float x, float y, float z) {
    return std::sqrt(x * x + y * y + z * z);
}

// The extent along the model's own (downward) axis; 1 without a model, so scales stay finite.
float model_height(const render_model* m) {
    const float h = m ? std::fabs(m->box_max.y - m->box_min.y) : 0.0f;
    // A box flat in y counts as 1 too, since callers divide by the result.
    return h > 0.0f ? h : 1.0f;
}

// The 4x4 (rows: axes, then position) in its transposed 4x3 form.
matrix_43T to_43T(const matrix& m) {
    matrix_43T t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = m.m[c][r];
    return t;
}

bool entity_position(const weak_ref& link, vec3f& out) {
    uobject* e = link.get<uobject>();
    if (!e) return false;
    matrix m;
    e->get_xform(m);
    out = {m.m[3][0], m.m[3][1], m.m[3][2]};
    return true;
}

// Two unit axes perpendicular to d, which must be unit length.
void frame_around(const vec3f& d, vec3f& b, vec3f& c) {
    // The helper axis is x or y, whichever d leans on less, so b keeps a length of at least about
    // 0.71 and the division below cannot hit zero. For d = (0, 0, -1) it is x, giving b = (1, 0,
    // 0) and c = (0, -1, 0).
    const vec3f h = std::fabs(d.x) > std::fabs(d.y) ? vec3f{0.0f, 1.0f, 0.0f} : vec3f{1.0f, 0.0f, 0.0f};
    const float k = h.x * d.x + h.y * d.y + h.z * d.z;
    b = {h.x - d.x * k, h.y - d.y * k, h.z - d.z * k};
    const float l = length3(b.x, b.y, b.z);
    b = {b.x / l, b.y / l, b.z / l};
    c = {d.y * b.z - d.z * b.y, d.z * b.x - d.x * b.z, d.x * b.y - d.y * b.x};
}

// The transform with its y column along -axis scaled by s, the other two axes around it turned by
// roll, and the translation at p.
void lay_along(matrix_43T& t, const vec3f& axis, float roll, float s, const vec3f& p) {
    vec3f b, c;
    frame_around(axis, b, c);
    const float cr = std::cos(roll), sr = std::sin(roll);
    // b x c equals the axis, so the columns x, -axis, z are right-handed and the bolt is not
    // mirrored. s scales all three: a longer bolt is also thicker.
    const vec3f x = {b.x * cr + c.x * sr, b.y * cr + c.y * sr, b.z * cr + c.z * sr};
    const vec3f z = {c.x * cr - b.x * sr, c.y * cr - b.y * sr, c.z * cr - b.z * sr};
    const float cols[3][3] = {
        {x.x * s, x.y * s, x.z * s}, {-axis.x * s, -axis.y * s, -axis.z * s}, {z.x * s, z.y * s, z.z * s}};
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col)
            t.m[r][col] = cols[col][r];
    }
    t.m[0][3] = p.x;
    t.m[1][3] = p.y;
    t.m[2][3] = p.z;
}

} // namespace

float lightning::random_unit() {
    // Uses bits 16 to 30, whose largest value, 32767, still gives less than 1. State 1 becomes
    // 2745024, whose bits give 41, so the result is 41 / 32768, about 0.00125.
    random_state = random_state * 214013u + 2531011u;
    return float((random_state >> 16) & 0x7FFF) / 32768.0f;
}

bool lightning::load(archive_stream& ar) {
    ref_ptr<archive_stream> s = ar.open_section(0, "lightning");
    if (!s) return false;
    io(*s, "top_texture", io_tagged(archive_string_kind::texture, top_texture));
    io(*s, "top_radius", top_radius);
    io(*s, "top_opacity", top_opacity);
    io(*s, "center_texture", io_tagged(archive_string_kind::texture, center_texture));
    io(*s, "center_radius", center_radius);
    io(*s, "center_opacity", center_opacity);
    io(*s, "fog_factor", fog_factor);
    io(*s, "sky_factor", sky_factor);
    io(*s, "sun_factor", sun_factor);
    io(*s, "hemi_factor", hemi_factor);
    // Comes after the reads because the shaders take the texture names just loaded.
    if (shaders_) {
        const char* top = top_texture.empty() ? "" : top_texture.c_str();
        const char* center = center_texture.empty() ? "" : center_texture.c_str();
        top_flare_fade = shaders_->make_shader("effects\\flare_fade", top, "");
        center_flare_fade = shaders_->make_shader("effects\\flare_fade", center, "");
        top_flare = shaders_->make_shader("effects\\flare", top, "");
        center_flare = shaders_->make_shader("effects\\flare", center, "");
    }
    return !ar.failed();
}

bool lightning::flash_at(const ref_ptr<render_model>& model, const color_anim* anim, const matrix& m,
                         float seconds, uint32_t now_ms) {
    lock_guard<named_lock> g(lock_);
    lightning_flash* f = flashes_.emplace_back();
    if (!f) return false;
    // from and to stay empty, so update treats this as a sky flash and leaves its transform alone.
    // A model 20 high under a y row of length 3 gives 60.
    f->length = model_height(model.get()) * length3(m.m[1][0], m.m[1][1], m.m[1][2]);
    f->transform = to_43T(m);
    f->start_time = now_ms;
    // 0.5 s ends 500 ms from now; zero or negative seconds make the end equal the start, and the
    // next update drops the flash.
    f->end_time = now_ms + (seconds > 0.0f ? uint32_t(seconds * 1000.0f) : 0u);
    f->model = model;
    f->anim = anim;
    f->progress = 0.0f;
    return true;
}

bool lightning::flash_between(const ref_ptr<render_model>& model, const color_anim* anim, float seconds,
                              float length, const weak_ref& from, const weak_ref& to, uint32_t now_ms) {
    lock_guard<named_lock> g(lock_);
    lightning_flash* f = flashes_.emplace_back();
    if (!f) return false;
    f->length = length;
    // With both entities alive, update replaces this whole transform; with only the source alive
    // it changes just the position.
    f->transform = matrix_43T::identity();
    f->start_time = now_ms;
    f->end_time = now_ms + (seconds > 0.0f ? uint32_t(seconds * 1000.0f) : 0u);
    f->model = model;
    f->anim = anim;
    f->progress = 0.0f;
    f->from = from;
    f->to = to;
    // basis[0] stores the roll as cosine and sine; update gets the angle back with atan2, so the
    // bolt keeps its roll while its ends move.
    const float a = random_unit() * two_pi;
    f->basis[0] = {std::cos(a), std::sin(a), 0.0f, 0.0f};
    f->basis[1] = {0.0f, 0.0f, -1.0f, 0.0f};
    f->basis[2] = {-std::sin(a), std::cos(a), 0.0f, 0.0f};
    f->basis[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (!to.get<ref_counted>()) {
        // No target: a random direction of the given length.
        const float azimuth = random_unit() * two_pi;
        // A uniform height with a uniform azimuth spreads directions evenly over the sphere. h
        // lies in [-1, 1), so the square root never gets a negative number.
        const float h = random_unit() * 2.0f - 1.0f;
        const float r = std::sqrt(1.0f - h * h);
        const vec3f d = {r * std::cos(azimuth), r * std::sin(azimuth), h};
        lay_along(f->transform, d, random_unit() * two_pi, length / model_height(model.get()),
                  {0.0f, 0.0f, 0.0f});
    }
    return true;
}

void lightning::update(uint32_t now_ms, const vec4f& camera) {
    lock_guard<named_lock> g(lock_);
    // The update that dropped the last flash has already cleared lit.
    if (flashes_.empty()) return;
    float best = -0.001f;
    bool lit = false;
    vec3f sums = {0.0f, 0.0f, 0.0f}, direction = {0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < flashes_.size();) {
        lightning_flash& f = flashes_[i];
        vec3f from_pos, to_pos;
        // A flash whose source has gone stays where it last was and from then on counts as a sky
        // flash.
        const bool bound = entity_position(f.from, from_pos);
        if (bound) {
            if (entity_position(f.to, to_pos)) {
                const vec3f d = {to_pos.x - from_pos.x, to_pos.y - from_pos.y, to_pos.z - from_pos.z};
                f.length = length3(d.x, d.y, d.z);
                // Entities at the same point give scale 0; the fixed axis still hands frame_around
                // a unit vector.
                const vec3f axis = f.length > 0.0f ? vec3f{d.x / f.length, d.y / f.length, d.z / f.length}
                                                   : vec3f{0.0f, 0.0f, -1.0f};
                lay_along(f.transform, axis, std::atan2(f.basis[0].y, f.basis[0].x),
                          f.length / model_height(f.model.get()), from_pos);
            } else {
                f.transform.m[0][3] = from_pos.x;
                f.transform.m[1][3] = from_pos.y;
                f.transform.m[2][3] = from_pos.z;
            }
        }
        const uint32_t span = f.end_time - f.start_time;
        // The unsigned difference survives a wrap of the clock, and 64 bits keep the product with
        // 4096 from overflowing, which 32 bits would do after about 17 minutes. 250 ms of 1000
        // gives 1024 / 4096 = 0.25; a zero span counts as finished.
        const uint64_t elapsed = uint64_t(now_ms - f.start_time);
        f.progress = span ? float(uint32_t(elapsed * 4096u / span)) / 4096.0f : 1.0f;
        if (f.progress >= 1.0f) {
            // Another flash takes slot i, so i is not advanced.
            flashes_.erase(i);
            continue;
        }
        float dx = -f.transform.m[0][1], dy = -f.transform.m[1][1], dz = -f.transform.m[2][1];
        const float l = length3(dx, dy, dz);
        if (l > 0.0f) {
            dx /= l, dy /= l, dz /= l;
        } else {
            dx = dy = dz = 0.0f;
        }
        // A bolt of length 60 pointing straight down from z = 100 has its centre at z = 70.
        const float half = f.length * 0.5f;
        f.center = {f.transform.m[0][3] + dx * half, f.transform.m[1][3] + dy * half,
                    f.transform.m[2][3] + dz * half, 1.0f};
        if (f.anim) {
            const float p = float(f.anim->period()) - 1.0f;
            f.color = f.anim->evaluate(f.progress * p * p);
        } else {
            f.color = {1.0f, 1.0f, 1.0f, 1.0f};
        }
        if (!bound && f.progress > best) {
            best = f.progress;
            lit = true;
            const float cx = camera.x - f.center.x, cy = camera.y - f.center.y, cz = camera.z - f.center.z;
            const float cl = length3(cx, cy, cz);
            direction = cl > 0.0f ? vec3f{cx / cl, cy / cl, cz / cl} : vec3f{0.0f, 0.0f, 0.0f};
            sums.x += f.color.x * f.color.w;
            sums.y += f.color.y * f.color.w;
            sums.z += f.color.z * f.color.w;
        }
        ++i;
    }
    if (!out_) return;
    out_->lit = lit ? 1 : 0;
    // Without a sky flash only lit is cleared and the old colours stay, so a reader must check lit
    // first.
    if (!lit) return;
    auto scaled = [&](float k) { return vec3f{sums.x * k, sums.y * k, sums.z * k}; };
    out_->sky = scaled(sky_factor);
    out_->hemi = scaled(hemi_factor);
    out_->sun = scaled(sun_factor);
    out_->fog = scaled(fog_factor);
    out_->direction = direction;
}

void lightning::hand_bolts(lightning_object& out) const {
    lock_guard<named_lock> g(lock_);
    out.top_radius = top_radius;
    out.center_radius = center_radius;
    out.top_opacity = top_opacity;
    out.center_opacity = center_opacity;
    u_vector<lightning_bolt> bolts;
    // Reserving up front lets the loop use emplace_back's result unchecked; when memory is short,
    // no bolts are handed over.
    if (!bolts.reserve(flashes_.size())) return out.set_bolts(nullptr, 0);
    for (const lightning_flash& f : flashes_) {
        lightning_bolt* b = bolts.emplace_back();
        visual* v = f.model ? f.model->as_visual() : nullptr;
        b->visual = v && v->type_code() == visual_static_part ? static_cast<static_part*>(v) : nullptr;
        // The bolt's visual is a plain pointer, so the bolt also shares ownership of the model,
        // which the flash may release in a later update.
        if (b->visual) b->hold = f.model;
        b->transform = f.transform;
        b->colour = f.color;
        b->intensity = f.color.w;
        b->centre = {f.center.x, f.center.y, f.center.z};
        b->attached = f.from;
        b->shader_value = f.progress;
    }
    out.set_bolts(bolts.data(), bolts.size());
}

uint32_t lightning::flash_count() const {
    lock_guard<named_lock> g(lock_);
    return flashes_.size();
}

bool lightning::flash_state(uint32_t i, float* progress, vec4f* color, vec4f* center) const {
    lock_guard<named_lock> g(lock_);
    if (i >= flashes_.size()) return false;
    if (progress) *progress = flashes_[i].progress;
    if (color) *color = flashes_[i].color;
    if (center) *center = flashes_[i].center;
    return true;
}

} // namespace environment
