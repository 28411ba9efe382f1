/*
 * Advances one particle system instance by a tick in the buffer that is not current, then
 * publishes it by flipping the index. run_instance_tick holds the instance's lock, fills a
 * particle_tick, copies the live particles across and calls run, which expires particles before
 * advance runs the packed actions, moves what is left and gathers bounds. The count, id counter,
 * random state and emission remainder persist in the instance, so they are copied in first and
 * written back before the flip. The setters and getters at the top convert between floats and the
 * record's packed fields.
 */
#include "urender/particles/particle_tick.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/math/color.h"
#include "core/threading/lock_guard.h"
#include "urender/particles/particle_actions.h"

namespace {

constexpr float turn_radians = 6.2831855f;
constexpr float four_pi = 12.566371f;

// Rounds to nearest and saturates before the cast, since converting an out-of-range float to an
// integer is undefined. The negated test also sends NaN to 0. With v = 1 and scale 65535, q is
// 65535.5 and the result 65535.
uint16_t quantise(float v, float scale) {
    const float q = v * scale + 0.5f;
    return uint16_t(!(q > 0.0f) ? 0.0f : q >= 65535.0f ? 65535.0f : q);
}

float clamp_range(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

uint16_t size_fraction(float s, float max_size) {
    // A zero, negative or NaN maximum gives 0 instead of a division by it. Sizes above the maximum
    // saturate at 65535 in quantise.
    if (!(max_size > 0.0f)) return 0;
    return quantise(s / max_size, 65535.0f);
}

} // namespace

void set_particle_factor(particle_record& p, float f) {
    p.factor = uint8_t(clamp_range(f, 0.0f, 1.0f) * 255.0f + 0.5f);
}

void set_particle_size(particle_record& p, float x, float y, float max_size) {
    p.previous_size[0] = size_fraction(x, max_size);
    p.previous_size[1] = size_fraction(y, max_size);
}

// The full 16-bit range spans four times the frame count, which leaves room for animate_frame to
// run past one sheet before it wraps. With 16 frames, position 5 packs as 5 / 64 x 65535, rounded
// to 5120, and reads back as about 5.0001.
void set_frame_position(particle_record& p, float f, uint32_t frame_count) {
    // Without frames the position stays 0.
    p.frame_position = frame_count ? quantise(f / (4.0f * float(frame_count)), 65535.0f) : 0;
}

void set_previous_frame_position(particle_record& p, float f, uint32_t frame_count) {
    p.previous_frame_position = frame_count ? quantise(f / (4.0f * float(frame_count)), 65535.0f) : 0;
}

void set_rotation(particle_record& p, float radians) {
    const double turns = double(radians) * (1.0 / double(turn_radians));
    // Whole turns dropped by conversion (rotations stay far inside its range), not a library call.
    double frac = turns - double(int64_t(turns));
    // The conversion truncates toward zero, so negative angles leave a negative fraction. A
    // quarter turn backwards gives -0.25, becomes 0.75 and packs to 49151.
    if (frac < 0.0) frac += 1.0;
    p.rotation = quantise(float(frac), 65535.0f);
}

// The scale is 65534 so that the range has a middle code: a velocity of 0 packs to 32767 and 64 to
// 49151. Values past 128 either way are clamped.
void set_rotation_velocity(particle_record& p, float w) {
    p.rotation_velocity = quantise((clamp_range(w, -128.0f, 128.0f) + 128.0f) / 256.0f, 65534.0f);
}

// Stored reversed: a step of 4 pi packs to 0, -4 pi to 65534 and no step to 32767. The reader
// subtracts from 4 pi to undo this, so the two must change together. Steps beyond two turns are
// clamped.
void set_last_rotation_step(particle_record& p, float step) {
    p.last_rotation_step =
        quantise((four_pi - clamp_range(step, -four_pi, four_pi)) * (1.0f / (2.0f * four_pi)), 65534.0f);
}

void set_previous_offset(particle_record& p, const vec3f& o) {
    const float v[3] = {o.x, o.y, o.z};
    for (int i = 0; i < 3; ++i)
        p.previous_offset[i] =
            quantise((clamp_range(v[i], -16.0f, 16.0f) + 16.0f) * (1.0f / 32.0f), 65534.0f);
}

float particle_rotation(const particle_record& p) {
    return float(p.rotation) * (turn_radians / 65535.0f);
}

float particle_rotation_velocity(const particle_record& p) {
    return float(p.rotation_velocity) * (256.0f / 65535.0f) - 128.0f;
}

float particle_last_rotation_step(const particle_record& p) {
    return four_pi - float(p.last_rotation_step) * (2.0f * four_pi / 65534.0f);
}

vec3f particle_previous_offset(const particle_record& p) {
    auto d = [](uint16_t v) { return float(v) * (32.0f / 65535.0f) - 16.0f; };
    return {d(p.previous_offset[0]), d(p.previous_offset[1]), d(p.previous_offset[2])};
}

float particle_frame_position(const particle_record& p, uint32_t frame_count) {
    return float(p.frame_position) * 4.0f * float(frame_count) / 65535.0f;
}

void init_particle(particle_record& p, const vec3f& position, const vec3f& rotation, const vec3f& velocity,
                   const vec3f& rotation_velocity, float size_x, float size_y, float max_size,
                   const vec4f& color, const vec4f& modulated, float factor, uint32_t life_ms, uint16_t id,
                   uint16_t state) {
    // Clears age, tick flags and both frame positions, which nothing below sets, so it has to come
    // first. It matters because emit reuses slots that may still hold a removed particle.
    std::memset(&p, 0, sizeof p);
    p.position = position;
    p.velocity = velocity;
    p.birth_velocity = velocity;
    p.size_x = p.birth_size_x = size_x;
    p.size_y = p.birth_size_y = size_y;
    // The code set_previous_offset writes for a zero offset: a new particle has not moved yet.
    p.previous_offset[0] = p.previous_offset[1] = p.previous_offset[2] = 0x7FFF;
    set_rotation(p, rotation.z);
    set_rotation_velocity(p, rotation_velocity.z);
    p.last_rotation_step = 0x7FFF;
    // The base colour is kept without the parent's tint, because advance multiplies the parent
    // colour into it again on later ticks. Storing the tinted colour here would apply the tint
    // twice.
    p.base_color = particle_pack_color(color);
    p.color = p.previous_color = particle_pack_color(modulated);
    set_particle_factor(p, factor);
    p.birth_factor = p.factor;
    p.life_time = particle_life_ticks(life_ms);
    p.id = uint16_t(id & 0x3FFFu);
    set_particle_event_state(p, state);
    set_particle_size(p, size_x, size_y, max_size);
}

void particle_age_rotate(particle_record& p, uint32_t ticks, float speed) {
    const uint32_t age = uint32_t(p.age) + ticks;
    // Age saturates instead of wrapping, since a wrapped age would make an expired particle look
    // young again.
    p.age = uint16_t(age > 65535u ? 65535u : age);
    const float step = particle_rotation_velocity(p) * speed * float(ticks) * particle_tick_seconds;
    set_rotation(p, particle_rotation(p) + step);
    set_last_rotation_step(p, step);
}

// The speed argument scales the rotation only; the move uses the velocity as it is. At 10 m/s one
// tick moves 0.33 m and stores an offset of -0.33. Moves over 16 m on an axis store a clamped
// offset, though the position takes the full move.
void particle_integrate(particle_record& p, uint32_t ticks, float speed) {
    particle_age_rotate(p, ticks, speed);
    const vec3f move = p.velocity * (float(ticks) * particle_tick_seconds);
    p.position = p.position + move;
    set_previous_offset(p, vec3f{-move.x, -move.y, -move.z});
}

domain_matrix particle_entry_matrix(const matrix_43T& m) {
    domain_matrix d{};
    for (int k = 0; k < 3; ++k)
        d.row[k] = {m.m[0][k], m.m[1][k], m.m[2][k], 0.0f};
    d.row[3] = {m.m[0][3], m.m[1][3], m.m[2][3], 1.0f};
    return d;
}

// Leaves effect, camera and the particle copy to the caller. The effect must be set before run,
// because without it emit returns null and advance skips frames, rate channels and forced bounds.
// The frames pointer and entry 0 point into the descriptor, which has to outlive the tick.
void particle_tick_begin(particle_tick& t, particle_system_instance& i, const particle_system_desc& e,
                         bool physx) {
    t.instance = &i;
    t.capacity = i.max_particles;
    t.count = i.count;
    t.particles = i.particles[(i.current + 1u) & 1u];
    t.entries[0].buffer = e.buffer();
    t.entries[0].size = e.buffer_size();
    t.entries[0].matrix = particle_entry_matrix(i.emitter);
    t.entry_count = 1;
    if (i.modifier_buffer) {
        t.entries[1].buffer = i.modifier_buffer;
        t.entries[1].size = i.modifier_size;
        t.entries[1].matrix = particle_entry_matrix(i.modifier_matrix);
        t.entry_count = 2;
    }
    t.current_entry = &t.entries[0];
    // The motion factor is the emitter's own: turned into world axes, then scaling its velocity.
    const vec3f v = i.velocity;
    const float* rows[3] = {i.emitter.m[0], i.emitter.m[1], i.emitter.m[2]};
    const float comp[3] = {v.x, v.y, v.z};
    float out[3];
    for (int k = 0; k < 3; ++k)
        out[k] = (rows[k][0] * e.motion_factor.x + rows[k][1] * e.motion_factor.y +
                  rows[k][2] * e.motion_factor.z) *
                 comp[k];
    t.inherited_velocity = {out[0], out[1], out[2]};
    t.parent_color = (e.flags & particle_system_parent_color) ? i.colour : vec4f{1, 1, 1, 1};
    t.physx = (physx && (e.flags & particle_system_physics)) ? 1u : 0u;
    t.frames = e.frames.size() ? &e.frames[0] : nullptr;
    t.frame_count = e.frames.size();
    t.next_particle_id = i.next_particle_id;
    t.last_random_frame = i.last_random_frame;
    t.random_state = i.random_state;
    t.emission_remainder = i.emission_remainder;
    // Inverted limits, so the first particle replaces both. If no particle is bounded they stay
    // inverted, which empty_bounds detects.
    t.bounds_min = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f};
    t.bounds_max = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.0f};
    t.rate_factor = 1.0f;
    t.velocity_factor = 1.0f;
}

// ---- the tick -----------------------------------------------------------------------------------

namespace {

std::atomic<float> g_screen_aspect{4.0f / 3.0f};

bool empty_bounds(const vec4f& mn, const vec4f& mx) {
    return mx.x < mn.x || mx.y < mn.y || mx.z < mn.z;
}

// Plain comparisons, which compile to min and max instructions in the per-particle loop.
float min1(float a, float b) {
    // The running bound goes in as a: a NaN candidate then fails the comparison and the bound is
    // kept. Swapping the arguments in grow would lose that.
    return b < a ? b : a;
}
float max1(float a, float b) {
    return b > a ? b : a;
}

void grow(vec4f& mn, vec4f& mx, const vec3f& c, float r) {
    mn.x = min1(mn.x, c.x - r), mn.y = min1(mn.y, c.y - r), mn.z = min1(mn.z, c.z - r);
    mx.x = max1(mx.x, c.x + r), mx.y = max1(mx.y, c.y + r), mx.z = max1(mx.z, c.z + r);
}

// The frame list entry's column and row as one frame number.
uint32_t list_frame(uint16_t entry, uint32_t columns_p2) {
    // Entry 0x0203 with 8 columns (columns_p2 of 3) is row 2, column 3, so frame 2 x 8 + 3 = 19.
    return (uint32_t(entry >> 8) << columns_p2) + (entry & 0xFFu);
}

} // namespace

void set_particle_screen_aspect(float aspect) {
    // Zero, negative and NaN ratios are ignored and the last value stays. Relaxed order is enough
    // because no other data is published along with this number.
    if (aspect > 0.0f) g_screen_aspect.store(aspect, std::memory_order_relaxed);
}

float particle_screen_aspect() {
    return g_screen_aspect.load(std::memory_order_relaxed);
}

uint32_t particle_tick::draw() {
    random_state = random_state * 214013u + 2531011u;
    return (random_state >> 16) & 0x7FFFu;
}

// Constant time, but the order of particles is not kept. A pointer to the last particle no longer
// refers to a live one afterwards, so callers that loop must allow for the move.
void particle_tick::remove(particle_record* p) {
    if (!count) return;
    particle_record* last = &particles[count - 1];
    if (p != last) std::memcpy(p, last, sizeof *p);
    --count;
}

void particle_tick::animate_frame(particle_record& p, float step) {
    const uint32_t n = effect ? effect->frame_count : 0u;
    if (!n) return;
    const float fn = float(n);
    // Steps longer than the sheet are reduced to less than one pass, so a single correction below
    // is enough to bring the position back in range.
    if (step > fn) step = std::fmod(step, fn);
    p.previous_frame_position = p.frame_position;
    const float f = particle_frame_position(p, n);
    float g = (p.tick_flags & 0x10u) ? f - step : f + step;
    // Both positions shift by the same frame count, so their difference still equals the step.
    // With 16 frames, 31.5 plus 1 becomes 16.5 with a previous position of 15.5; in reverse, 0.5
    // minus 1 becomes 15.5 with a previous 16.5.
    if (g >= 2.0f * fn) {
        g -= fn;
        set_previous_frame_position(p, f - fn, n);
    } else if (g < 0.0f) {
        g += fn;
        set_previous_frame_position(p, f + fn, n);
    }
    set_frame_position(p, g, n);
}

particle_record* particle_tick::emit(const vec3f& position, const vec3f& rotation, const vec3f& velocity,
                                     const vec3f& rotation_velocity, float size_x, float size_y,
                                     const vec4f& color, float factor, int32_t life_ms) {
    if (count >= capacity || !particles || !effect) return nullptr;
    particle_record& p = particles[count];
    const bool expire = instance && instance->skip_events;
    // When particles expire by themselves outside the physics pools, nobody has to acknowledge the
    // birth, so that state is skipped. Otherwise the particle starts as new.
    const uint16_t state = (expire && !physx) ? particle_birth_done : particle_new;
    const vec4f modulated{color.x * parent_color.x, color.y * parent_color.y, color.z * parent_color.z,
                          color.w * parent_color.w};
    init_particle(p, position, rotation, velocity, rotation_velocity, size_x, size_y,
                  effect->particle_max_size, color, modulated, factor, life_ms > 0 ? uint32_t(life_ms) : 0u,
                  physx ? particle_no_id : next_particle_id, state);
    ++count;
    next_particle_id = uint16_t(next_particle_id + 1u >= 0x4000u ? 0u : next_particle_id + 1u);
    if (!(effect->sprite_flags & particle_sprite_framed)) return &p;
    const uint32_t columns = effect->frame_columns_p2;
    const uint32_t list = frame_count; // entries of the frame list
    uint32_t x = 0;
    if (effect->sprite_flags & particle_sprite_random_frame) {
        const uint32_t c = list ? list : effect->frame_count;
        if (c) {
            uint32_t g = draw() % c;
            // Avoids the same pick twice in a row by taking the next one, wrapping at the end:
            // with 4 choices and 3 drawn again, frame 0 is used.
            if (c > 1 && g == last_random_frame) g = g + 1 >= c ? 0 : g + 1;
            last_random_frame = uint16_t(g);
            x = list ? list_frame(frames[g], columns) : g;
        }
    } else if (list) {
        x = list_frame(frames[0], columns);
    }
    uint32_t base = 0;
    if (list) {
        base = x & 0xFFu;
        // With a list, the low 8 bits of the frame go into the record's flags and the position
        // keeps only the rest, so frame 19 leaves base 19 and position 0 for the animation to
        // count from.
        x -= base;
    }
    p.flags = uint16_t((p.flags & ~0xFFu) | base);
    if ((effect->sprite_flags & particle_sprite_animated) && effect->frame_count) {
        uint32_t s = 0;
        if (effect->sprite_flags & particle_sprite_random_start_frame) s = draw() % effect->frame_count;
        if ((effect->sprite_flags & particle_sprite_random_playback) && (draw() & 1u)) {
            p.tick_flags |= 0x10u;
            // Mirrors the start for reversed playback: of 16 frames, start 0 becomes 15, so the
            // sequence runs down from the last frame.
            s = effect->frame_count - s - 1;
        }
        x += s;
    }
    set_frame_position(p, float(x), effect->frame_count);
    p.previous_frame_position = p.frame_position;
    return &p;
}

void particle_tick::run() {
    const bool expire = instance && instance->skip_events;
    // Goes backwards because remove fills the hole with the last particle, which has then been
    // visited already. A forward loop would skip it.
    for (uint32_t k = count; k-- > 0;) {
        particle_record& p = particles[k];
        const uint16_t st = particle_event_state(p);
        const bool old = p.age >= p.life_time;
        if (expire) {
            if (old || st == particle_died) remove(&p);
        } else if (st == particle_death_done) {
            remove(&p);
        } else if (st == particle_birth_done && old) {
            // With owner events, an old particle is only marked as died here and goes once its
            // state reads death done. One still marked new stays past its life time until its
            // birth is acknowledged.
            set_particle_event_state(p, particle_died);
        }
    }
    advance(effect ? effect->rate_anim : nullptr);
}

void particle_tick::advance(const color_anim* rate_anim) {
    const float max_size = effect ? effect->particle_max_size : 0.0f;
    const uint32_t n = rate_anim ? rate_anim->length : 0u;
    if (rate_anim && n) {
        float t = float(instance ? instance->steps_l : 0u) * 33.0f;
        if (effect && effect->time_limit) {
            const float limit = float(effect->time_limit);
            // Maps elapsed time onto the keys and holds the last one after the limit. At 15 ticks
            // (495 ms) of a 1000 ms limit, 101 keys give position 49.5.
            t = std::fmin(t, limit) / limit * float(n - 1);
        }
        const vec4f c = rate_anim->evaluate(t);
        rate_factor = c.x;
        velocity_factor = c.z;
    }
    // Must run before the actions, so that colour and size from the last tick are saved before a
    // kernel changes them. The mask clears the written-this-tick bits but keeps bit 4, the
    // playback direction.
    for (uint32_t k = 0; k < count; ++k) {
        particle_record& p = particles[k];
        p.previous_color = p.color;
        set_particle_size(p, p.size_x, p.size_y, max_size);
        p.tick_flags &= 0x10u;
    }
    for (uint32_t e = 0; e < entry_count; ++e) {
        current_entry = &entries[e];
        const uint8_t* at = entries[e].buffer;
        const uint8_t* end = at ? at + entries[e].size : nullptr;
        while (at && at + sizeof(particle_action_header) <= end) {
            particle_action_header h;
            // Copied out because packed records need not be aligned for the header type.
            std::memcpy(&h, at, sizeof h);
            // The zero word that ends the buffer reads as size 0; without this test the walk would
            // never move on. A record that would run past the end also stops it.
            if (h.size == 0 || at + h.size > end) break;
            if (!physx || (h.flags & particle_action_runs_in_physx)) run_action(at, *this);
            at += h.size;
        }
    }
    current_entry = &entries[0];
    const bool animate = effect && (effect->sprite_flags & particle_sprite_framed) &&
                         (effect->sprite_flags & particle_sprite_animated);
    const uint32_t ticks_now = ticks();
    const float seconds = float(ticks_now) * particle_tick_seconds;
    // Reads count afresh, so particles emitted by the actions above are aged, moved and bounded in
    // this same tick.
    for (uint32_t k = 0; k < count; ++k) {
        particle_record& p = particles[k];
        vec4f ch{1, 1, 1, 1};
        // Sampled over the particle's own life, unlike the rate and velocity channels above: y
        // scales frame speed and w rotation. With 31 keys, age 14 of 30 gives 15 / 30 x 30 = 15.
        // The life time test avoids a division by zero.
        if (rate_anim && n && p.life_time)
            ch = rate_anim->evaluate(float(p.age + 1u) / float(p.life_time) * float(n - 1));
        if (animate) animate_frame(p, seconds * ch.y * effect->frame_speed);
        if (physx)
            particle_age_rotate(p, ticks_now, ch.w);
        else
            particle_integrate(p, ticks_now, ch.w);
        const float r = 0.5f * max1(p.size_x, p.size_y);
        grow(bounds_min, bounds_max, p.position, r);
        // The previous position is included too, so the box covers the whole path of the tick.
        grow(bounds_min, bounds_max, p.position + particle_previous_offset(p), r);
        // Bit 0 means an action wrote the colour this tick, which must not be overwritten.
        // Otherwise the tint is redone, so a changed parent colour reaches living particles.
        if (!(p.tick_flags & 1u)) {
            const vec4f b = particle_unpack_color(p.base_color);
            p.color = particle_pack_color(
                {b.x * parent_color.x, b.y * parent_color.y, b.z * parent_color.z, b.w * parent_color.w});
        }
    }
    if (effect && (effect->flags & particle_system_force_aabb) && instance) {
        const domain_matrix m = particle_entry_matrix(instance->emitter);
        const vec4f& f0 = effect->forced_min;
        const vec4f& f1 = effect->forced_max;
        vec4f mn{f0.x * m.row[0].x + f0.y * m.row[1].x + f0.z * m.row[2].x + m.row[3].x,
                 f0.x * m.row[0].y + f0.y * m.row[1].y + f0.z * m.row[2].y + m.row[3].y,
                 f0.x * m.row[0].z + f0.y * m.row[1].z + f0.z * m.row[2].z + m.row[3].z, 0.0f};
        vec4f mx = mn;
        const float ext[3] = {f1.x - f0.x, f1.y - f0.y, f1.z - f0.z};
        // Builds the world box of the turned box without visiting its eight corners. From the
        // transformed minimum corner, each edge adds its negative parts to the low bound and its
        // positive parts to the high one: an edge of (0, -2, 0) lowers only mn.y by 2.
        for (int k = 0; k < 3; ++k) {
            const float v[3] = {ext[k] * m.row[k].x, ext[k] * m.row[k].y, ext[k] * m.row[k].z};
            float* lo[3] = {&mn.x, &mn.y, &mn.z};
            float* hi[3] = {&mx.x, &mx.y, &mx.z};
            for (int a = 0; a < 3; ++a)
                (v[a] < 0.0f ? *lo[a] : *hi[a]) += v[a];
        }
        bounds_min = mn;
        bounds_max = mx;
    }
}

void run_instance_tick(const vec4f& camera_position, const vec4f& camera_direction,
                       particle_system_instance& i, bool physx) {
    lock_guard<spin_lock> g(i.lock);
    const particle_system_desc* e = i.desc;
    // An owner that let its arrays go (rebinding, or on its way out) leaves nothing to tick.
    if (!e || !i.particles[0] || !i.particles[1] || !i.max_particles) return;
    particle_tick t;
    particle_tick_begin(t, i, *e, physx);
    t.effect = e;
    t.camera_position = camera_position;
    t.camera_direction = camera_direction;
    if (t.count > t.capacity) t.count = t.capacity;
    // Set before the tick and raised afterwards if particles were added, so it ends as the larger
    // of the two counts.
    i.count_bound = t.count;
    if (t.count) std::memcpy(t.particles, i.current_particles(), size_t(t.count) * sizeof(particle_record));
    t.run();
    i.count = t.count;
    if (t.count > i.count_bound) i.count_bound = t.count;
    i.next_particle_id = t.next_particle_id;
    i.random_state = t.random_state;
    i.emission_remainder = t.emission_remainder;
    i.last_random_frame = t.last_random_frame;
    // With nothing to bound, the instance keeps its last box instead of taking the inverted
    // limits.
    if (!empty_bounds(t.bounds_min, t.bounds_max)) {
        i.box_min = t.bounds_min;
        i.box_max = t.bounds_max;
    }
    // Comes last: until here current_particles still gives the previous tick's data, which this
    // function only reads.
    i.current = (i.current + 1u) & 1u;
}
