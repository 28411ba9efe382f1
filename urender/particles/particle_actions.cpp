/*
 * Packs the parameters of the source, gravity, orbit, gravitate and vortex actions into records,
 * and runs such records on the particles of a tick. Each compile and its kernel agree on byte
 * offsets alone, so a field moved in one must move in the other. The plain actions describe their
 * members through fields(), and one shared load, save and setter work from that description. At
 * run time run_action reads the record's first byte and calls the kernel, which takes the effect's
 * matrix from the current entry and emits particles or changes their velocities.
 */
#include "urender/particles/particle_actions.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/archive/archive_stream.h"
#include "core/strings/str_shared.h"
#include "urender/particles/particle_domain.h"
#include "urender/particles/particle_domain_actions.h"
#include "urender/particles/particle_shaping_actions.h"
#include "urender/particles/particle_tick.h"

namespace {

// Kernels read the bytes back with get_field, so both sides must name the same type: a value put
// as uint16_t has to be read as uint16_t.
template <class T> void put_field(uint8_t* at, const T& v) {
    std::memcpy(at, &v, sizeof v);
}
template <class T> T get_field(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
vec3f get3(const uint8_t* at) {
    return get_field<vec3f>(at);
}

// Points are row vectors: the first three rows are the axes and the fourth is the offset, so (1,
// 0, 0) lands on row[0] + row[3].
vec3f move_point(const domain_matrix& m, const vec3f& p) {
    return {p.x * m.row[0].x + p.y * m.row[1].x + p.z * m.row[2].x + m.row[3].x,
            p.x * m.row[0].y + p.y * m.row[1].y + p.z * m.row[2].y + m.row[3].y,
            p.x * m.row[0].z + p.y * m.row[1].z + p.z * m.row[2].z + m.row[3].z};
}
// Leaves the offset out, as a direction has no place. The result is not normalized, so a scale in
// the matrix changes its length.
vec3f move_dir(const domain_matrix& m, const vec3f& d) {
    return {d.x * m.row[0].x + d.y * m.row[1].x + d.z * m.row[2].x,
            d.x * m.row[0].y + d.y * m.row[1].y + d.z * m.row[2].y,
            d.x * m.row[0].z + d.y * m.row[1].z + d.z * m.row[2].z};
}
float dot3(const vec3f& a, const vec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
vec3f cross3(const vec3f& a, const vec3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Both velocities take the same change, so the difference between them survives the push.
void push_velocity(particle_record& p, const vec3f& dv) {
    p.velocity = p.velocity + dv;
    p.birth_velocity = p.birth_velocity + dv;
}

// max_radius of about 1e8 or more acts at any distance.
bool in_range(float d2, float max2) {
    // The limit itself is outside: with max_radius 5, max2 is 25 and a squared distance of 25
    // fails.
    return max2 >= 1e16f || d2 < max2;
}

// The value kind each source domain holds, by slot.
constexpr uint32_t source_kinds[particle_action_source::slot_count] = {
    domain_vector, domain_color,  domain_vector, domain_vector,
    domain_angles, domain_angles, domain_vector, domain_vector};
// This table and the ones beside it are indexed by slot, so they must change together. Slot order
// is also the order in which load and save walk the sections.
constexpr const char* source_sections[particle_action_source::slot_count] = {
    "position_dom",     "color_cdom",   "color_adom",   "size_dom",
    "rot_velocity_dom", "rotation_dom", "velocity_dom", "aux_dom"};
// The tools' prefixes of the slots' keys.
constexpr const char* source_prefixes[particle_action_source::slot_count] = {
    "position", "color", "alpha", "size", "rot_velocity", "rotation", "velocity", "aux"};
// Record field offsets of the slots' domains.
constexpr uint32_t source_offsets[particle_action_source::slot_count] = {4, 14, 16, 12, 10, 6, 8, 18};
// The order compile appends the domains.
constexpr uint32_t source_compile_order[particle_action_source::slot_count] = {
    particle_action_source::position, particle_action_source::alpha,        particle_action_source::color,
    particle_action_source::aux,      particle_action_source::rot_velocity, particle_action_source::size,
    particle_action_source::rotation, particle_action_source::velocity};

// Gives a point at one for color, alpha, aux and size, and at zero for the other slots. The caller
// owns it; null means that the domain could not be created.
particle_domain* default_domain(uint32_t slot) {
    particle_domain* d = create_domain(domain_point, source_kinds[slot]);
    if (!d) return nullptr;
    const bool ones = slot == particle_action_source::color || slot == particle_action_source::alpha ||
                      slot == particle_action_source::aux || slot == particle_action_source::size;
    d->v[0] = ones ? vec3f{1, 1, 1} : vec3f{0, 0, 0};
    return d;
}

} // namespace

// ---- source -------------------------------------------------------------------------------------

particle_action_source::particle_action_source() : particle_action(code) {
    // A slot stays null if its domain could not be created. Size, compile and save then put a
    // plain point in its place, while is_valid reports the source as unusable.
    for (uint32_t s = 0; s < slot_count; ++s)
        domains[s] = default_domain(s);
}

particle_action_source::~particle_action_source() {
    for (particle_domain*& d : domains) {
        delete d;
        d = nullptr;
    }
}

bool particle_action_source::is_valid() const {
    for (const particle_domain* d : domains)
        if (!d || !d->is_valid()) return false;
    return true;
}

uint32_t particle_action_source::compiled_size() const {
    // The fixed part: 4 bytes of header, eight 2-byte domain offsets up to 20, three 4-byte values
    // up to 32, then one flag byte and padding.
    uint32_t n = 36;
    // A null domain counts as a point because compile writes one for it. The two must agree, or
    // the size announced differs from the bytes written.
    for (const particle_domain* d : domains)
        n += d ? d->compiled_size() : domain_record_size(domain_point);
    return n;
}

void particle_action_source::compile(uint8_t* base, uint8_t*& cursor) const {
    // Only the 36 fixed bytes are opened here; each domain's compile then moves the cursor past
    // its own record.
    uint8_t* r = begin_record(cursor, code, particle_action_runs_in_physx, 36);
    put_field(r + 20, particle_rate);
    // Scaled by 1000 and rounded down to a whole number, to match the effect's integer life time
    // it is later combined with: 0.25 becomes 250.
    put_field(r + 24, int32_t(std::floor(life_time_sigma * 1000.0f)));
    put_field(r + 28, spawn_limit);
    r[32] = vel_ignore_parent_rot ? 1 : 0;
    for (uint32_t s : source_compile_order) {
        const particle_domain* d = domains[s];
        particle_domain fallback(domain_point, source_kinds[s]);
        const uint32_t at = (d ? *d : fallback).compile(base, cursor);
        // The offset counts from `base`, not from this record, and is kept in 16 bits, so each
        // domain must start within 65535 bytes of the buffer's start. The kernel finds domains by
        // these offsets, so the order they are appended in does not matter to it: alpha comes
        // second but is noted at r + 16.
        put_field(r + source_offsets[s], uint16_t(at));
    }
}

// Domains are replaced one by one as they are read. A refused load therefore leaves the earlier
// slots new and the rest as they were, and the object should not be compiled as if it were whole.
bool particle_action_source::load(archive_stream& ar) {
    particle_action::load(ar);
    ar.read_fp32(0, "particle_rate", particle_rate);
    ar.read_fp32(0, "spawn_limit", spawn_limit);
    ar.read_fp32(0, "life_time_sigma", life_time_sigma);
    for (uint32_t s = 0; s < slot_count; ++s) {
        // In the archive this key sits between the rotation and velocity sections, and save writes
        // it at the same place.
        if (s == velocity) ar.read_bool(0, "vel_ignore_parent_rot", vel_ignore_parent_rot);
        ref_ptr<archive_stream> sec = ar.open_section(0, source_sections[s]);
        // Stays at this value when the section is absent, which lets the caller tell an absent
        // section from a code that could not be read.
        uint32_t code = domain_code_none;
        particle_domain* d = sec ? read_domain(*sec, source_kinds[s], &code) : nullptr;
        // Every kernel draw needs all eight: a missing or unknown one refuses the source.
        if (!d) {
            note_lost_domain(code);
            return false;
        }
        // The old domain goes only once its replacement exists, so a failed read never leaves the
        // slot dangling.
        delete domains[s];
        domains[s] = d;
    }
    ar.read_bool(0, "dbg_draw", dbg_draw);
    return !ar.failed();
}

void particle_action_source::save(archive_stream& ar) const {
    particle_action::save(ar);
    ar.write_fp32(0, "particle_rate", particle_rate);
    ar.write_fp32(0, "spawn_limit", spawn_limit);
    ar.write_fp32(0, "life_time_sigma", life_time_sigma);
    for (uint32_t s = 0; s < slot_count; ++s) {
        if (s == velocity) ar.write_bool(0, "vel_ignore_parent_rot", vel_ignore_parent_rot);
        ar.write_section(0, source_sections[s]);
        // Load refuses a source with a section missing, so an empty slot is still written, as a
        // point.
        particle_domain fallback(domain_point, source_kinds[s]);
        write_domain(ar, source_sections[s], source_prefixes[s], domains[s] ? *domains[s] : fallback,
                     domain_names_all, 11);
    }
    ar.write_bool(0, "dbg_draw", dbg_draw);
}

// Takes the four plain keys first, then keys made of a slot prefix, an underscore and a part:
// "size_v0", "velocity_radii" or "color_dom".
bool particle_action_source::set_param(const char* key, const float* v, uint32_t n) {
    if (n < 1) return false;
    if (!std::strcmp(key, "particle_rate")) return particle_rate = v[0], true;
    if (!std::strcmp(key, "spawn_limit")) return spawn_limit = v[0], true;
    if (!std::strcmp(key, "life_time_sigma")) return life_time_sigma = v[0], true;
    if (!std::strcmp(key, "vel_ignore_parent_rot")) return vel_ignore_parent_rot = v[0] != 0.0f, true;
    for (uint32_t s = 0; s < slot_count; ++s) {
        const size_t len = std::strlen(source_prefixes[s]);
        // The underscore test makes the prefix match as a whole word. A match of `len` characters
        // means key[len] is at worst the terminator, so reading it stays inside the string.
        if (std::strncmp(key, source_prefixes[s], len) || key[len] != '_') continue;
        const char* part = key + len + 1;
        if (!std::strcmp(part, "dom")) {
            // Changing the shape makes a new domain and drops the old one's values, so tools must
            // set "dom" before the vectors and radii. If creation fails, the old domain stays in
            // use.
            particle_domain* d = create_domain(uint32_t(v[0]), source_kinds[s]);
            if (!d) return false;
            delete domains[s];
            domains[s] = d;
            return true;
        }
        particle_domain* d = domains[s];
        if (!d) return false;
        // Accepts exactly v0, v1 and v2. The checks run left to right and stop at the terminator,
        // so a short key is not read past its end.
        if (part[0] == 'v' && part[1] >= '0' && part[1] <= '2' && !part[2]) {
            // Numbers not given become zero: a single 3 sets (3, 0, 0).
            d->v[part[1] - '0'] = {v[0], n > 1 ? v[1] : 0.0f, n > 2 ? v[2] : 0.0f};
            d->normalize();
            return true;
        }
        if (!std::strcmp(part, "radii")) {
            // The outer radius comes first; with one number the inner one becomes 0.
            d->outer = v[0];
            d->inner = n > 1 ? v[1] : 0.0f;
            d->normalize();
            return true;
        }
        return false;
    }
    return false;
}

// Works in three steps: bind the eight domains, decide how many particles are due, then draw and
// emit them. Without an instance, effect or entry, or once a stop is requested, it returns before
// touching the tick, so the emission remainder is kept.
void run_source(const uint8_t* r, particle_tick& t) {
    particle_system_instance* inst = t.instance;
    // Relaxed order is enough because no other data is read on the strength of this flag; a stop
    // may just be noticed a little later.
    if (!inst || inst->stop_request.load(std::memory_order_relaxed) || !t.effect || !t.current_entry) return;
    const uint8_t* base = t.current_entry->buffer;
    const domain_matrix& m = t.current_entry->matrix;
    // Position and velocity depend on the effect's current matrix, so they are moved in local
    // copies. The compiled buffer stays as it was, ready for the next tick's matrix.
    alignas(16) uint8_t pos_copy[domain_record_max], vel_copy[domain_record_max];
    domain_ops ops[particle_action_source::slot_count];
    for (uint32_t s = 0; s < particle_action_source::slot_count; ++s) {
        const uint8_t* rec = base + get_field<uint16_t>(r + source_offsets[s]);
        if (s == particle_action_source::position)
            bind_domain_copy(rec, ops[s], pos_copy);
        else if (s == particle_action_source::velocity)
            bind_domain_copy(rec, ops[s], vel_copy);
        else
            bind_domain_ops(rec, ops[s]);
        // One domain without a generator stops the whole source before anything is emitted.
        if (!ops[s].generate) return;
    }
    ops[particle_action_source::position].transform(pos_copy, base + get_field<uint16_t>(r + 4), m);
    domain_matrix vm = m;
    // With the flag set the axes become identity, so velocities keep the directions they were
    // authored in, whatever the effect's rotation.
    if (r[32]) {
        vm.row[0] = {1, 0, 0, 0};
        vm.row[1] = {0, 1, 0, 0};
        vm.row[2] = {0, 0, 1, 0};
    }
    // Velocity is a direction, so the effect's place must not be added to it.
    vm.row[3] = {0, 0, 0, 1};
    ops[particle_action_source::velocity].transform(vel_copy, base + get_field<uint16_t>(r + 8), vm);

    const float rate = get_field<float>(r + 20);
    const int32_t sigma = get_field<int32_t>(r + 24);
    const float spawn_limit = get_field<float>(r + 28);
    const float cap = float(t.capacity);
    // Fractions of particles carry over between ticks. With a remainder of 0.4, rate 30, both
    // factors 1 and a step of 0.05, 1.9 are owed: one is emitted and 0.9 is kept. The next tick
    // owes 2.4, emits two and keeps 0.4. The cap stops the debt from growing past one full list
    // while slots are short.
    const float owed = std::fmin(t.emission_remainder + t.rate_factor * rate * t.dt(), cap);
    const double a = double(spawn_limit) * double(owed), b = double(cap) * double(spawn_limit);
    // The test sends negative and NaN products to 0 before the unsigned conversion, which is not
    // defined for them.
    uint32_t n = uint32_t(a > 0.0 ? std::trunc(a) : 0.0);
    const uint32_t nb = uint32_t(b > 0.0 ? std::trunc(b) : 0.0);
    if (nb < n) n = nb;
    // Compared before subtracting, since an unsigned difference would wrap if count ever passed
    // capacity.
    const uint32_t free_slots = t.capacity > t.count ? t.capacity - t.count : 0u;
    if (n > free_slots) n = free_slots;
    // Only what was granted is paid off, so particles held back by the spawn limit or a full list
    // stay owed.
    t.emission_remainder = owed - float(n);

    float size_factor = 1.0f;
    // Particles grow only on wide screens: an aspect of 2.4 gives 1.35, while 16:9 and anything
    // narrower keep 1.
    if (t.effect->flags & particle_system_adjust_by_aspect)
        size_factor = std::fmax(1.0f, particle_screen_aspect() * 0.5625f);
    const int32_t life = int32_t(t.effect->particle_life_time);
    for (uint32_t k = 0; k < n; ++k) {
        const float rnd = particle_random();
        // Spreads the life time evenly to both sides: life 1000, sigma 250 and a random 0.75 give
        // 1000 + 125 = 1125.
        const int32_t l = life + int32_t(std::trunc((2.0f * rnd - 1.0f) * float(sigma)));
        // A particle with no life left is skipped but still counts as paid, so the tick can emit
        // fewer than n.
        if (l <= 0) continue;
        // One statement per draw fixes their order; as arguments of emit they could be evaluated
        // in any order.
        const vec3f pos = ops[particle_action_source::position].draw();
        const vec3f rot = ops[particle_action_source::rotation].draw();
        const vec3f vel = ops[particle_action_source::velocity].draw();
        const vec3f rvel = ops[particle_action_source::rot_velocity].draw();
        const vec3f size = ops[particle_action_source::size].draw();
        const vec3f alpha = ops[particle_action_source::alpha].draw();
        const vec3f color = ops[particle_action_source::color].draw();
        const vec3f aux = ops[particle_action_source::aux].draw();
        // The inherited velocity is added before scaling, so the factor acts on both: (2 + 1) *
        // 0.5 = 1.5.
        const vec3f v = (vel + t.inherited_velocity) * t.velocity_factor;
        t.emit(pos, rot, v, rvel, size.x * size_factor, size.y * size_factor,
               {color.x, color.y, color.z, alpha.x}, aux.x, l);
    }
}

// ---- plain parameter actions --------------------------------------------------------------------

bool particle_field_action::set_param(const char* key, const float* v, uint32_t n) {
    // fields() fills this array with pointers into the object, so writing through them sets the
    // members directly. An action may describe at most 12 fields; the vortex uses 8.
    field f[12];
    const uint32_t c = fields(f);
    for (uint32_t i = 0; i < c; ++i) {
        if (std::strcmp(f[i].key, key)) continue;
        // A count of zero marks a flag, which has a bool pointer and no float pointer.
        if (!f[i].n) {
            if (n < 1) return false;
            *f[i].flag = v[0] != 0.0f;
            return true;
        }
        // Vectors need their exact count: "center" with two numbers is refused and nothing is
        // changed.
        if (n != f[i].n) return false;
        for (uint32_t k = 0; k < n; ++k)
            f[i].value[k] = v[k];
        return true;
    }
    return false;
}

// Reads the fields in the order fields() lists them, which makes that list the archive layout too.
// Tags are tested before counts, because a tagged color or angle would otherwise be read as a
// plain vector or number of the same length.
bool particle_field_action::load_fields(archive_stream& ar) {
    particle_action::load(ar);
    field f[12];
    const uint32_t c = fields(f);
    for (uint32_t i = 0; i < c; ++i) {
        if (!f[i].n)
            ar.read_bool(0, f[i].key, *f[i].flag);
        else if (f[i].tag == tag_color4)
            ar.read_color_vec4f(0, f[i].key, *reinterpret_cast<vec4f*>(f[i].value));
        else if (f[i].tag == tag_ang3)
            ar.read_ang3f(0, f[i].key, *reinterpret_cast<ang3f*>(f[i].value));
        else if (f[i].tag == tag_angle)
            ar.read_angle(0, f[i].key, *f[i].value);
        else if (f[i].n == 4)
            ar.read_vec4f(0, f[i].key, *reinterpret_cast<vec4f*>(f[i].value));
        else if (f[i].n == 3)
            ar.read_vec3f(0, f[i].key, *reinterpret_cast<vec3f*>(f[i].value));
        else if (f[i].n == 2)
            ar.read_vec2f(0, f[i].key, *reinterpret_cast<vec2f*>(f[i].value));
        else
            ar.read_fp32(0, f[i].key, *f[i].value);
    }
    return !ar.failed();
}

void particle_field_action::save_fields(archive_stream& ar) const {
    particle_action::save(ar);
    field f[12];
    // fields() hands out writable pointers and so is not const; here they are only read from. The
    // branches mirror load_fields and must stay in step with it, or saved files would not read
    // back.
    const uint32_t c = const_cast<particle_field_action*>(this)->fields(f);
    for (uint32_t i = 0; i < c; ++i) {
        if (!f[i].n)
            ar.write_bool(0, f[i].key, *f[i].flag);
        else if (f[i].tag == tag_color4)
            ar.write_color_vec4f(0, f[i].key, *reinterpret_cast<const vec4f*>(f[i].value));
        else if (f[i].tag == tag_ang3)
            ar.write_ang3f(0, f[i].key, *reinterpret_cast<const ang3f*>(f[i].value));
        else if (f[i].tag == tag_angle)
            ar.write_angle(0, f[i].key, *f[i].value);
        else if (f[i].n == 4)
            ar.write_vec4f(0, f[i].key, *reinterpret_cast<const vec4f*>(f[i].value));
        else if (f[i].n == 3)
            ar.write_vec3f(0, f[i].key, *reinterpret_cast<const vec3f*>(f[i].value));
        else if (f[i].n == 2)
            ar.write_vec2f(0, f[i].key, *reinterpret_cast<const vec2f*>(f[i].value));
        else
            ar.write_fp32(0, f[i].key, *f[i].value);
    }
}

// Each class still needs its own overrides, but they only forward, as everything specific to a
// type is in its fields().
#define FIELD_ACTION_IO(cls)                                                                                 \
    bool cls::load(archive_stream& ar) {                                                                     \
        return load_fields(ar);                                                                              \
    }                                                                                                        \
    void cls::save(archive_stream& ar) const {                                                               \
        save_fields(ar);                                                                                     \
    }
FIELD_ACTION_IO(particle_action_gravity)
FIELD_ACTION_IO(particle_action_orbit_point)
FIELD_ACTION_IO(particle_action_orbit_line)
FIELD_ACTION_IO(particle_action_gravitate)
FIELD_ACTION_IO(particle_action_vortex)
#undef FIELD_ACTION_IO

uint32_t particle_action_gravity::fields(field* f) {
    // The pointer goes to the first of three floats that lie in a row; the count says how many to
    // take. The texts are archive keys, so renaming one loses the value in existing files.
    f[0] = {"dir", &dir.x, 3, nullptr};
    f[1] = {"ignore_rotation", nullptr, 0, &ignore_rotation};
    return 2;
}

// ignore_rotation travels as bit 1 of the header flags, where run_gravity tests it, so the body
// holds only the direction.
void particle_action_gravity::compile(uint8_t*, uint8_t*& cursor) const {
    // Gravity is the pools' own under the physics simulation: flag bit 0 stays clear.
    uint8_t* r = begin_record(cursor, code, ignore_rotation ? 2u : 0u, compiled_size());
    put_field(r + 4, dir);
}

// dbg_draw is loaded and saved, but compile leaves it out, so the kernel never sees it.
uint32_t particle_action_orbit_point::fields(field* f) {
    f[0] = {"center", &center.x, 3, nullptr};
    f[1] = {"magnitude", &magnitude, 1, nullptr};
    f[2] = {"epsilon", &epsilon, 1, nullptr};
    f[3] = {"max_radius", &max_radius, 1, nullptr};
    f[4] = {"dbg_draw", nullptr, 0, &dbg_draw};
    return 5;
}

void particle_action_orbit_point::compile(uint8_t*, uint8_t*& cursor) const {
    // Writes type() rather than a constant because scatter shares this class and layout; the byte
    // decides whether particles are pulled or pushed.
    uint8_t* r = begin_record(cursor, uint8_t(type()), particle_action_runs_in_physx, compiled_size());
    put_field(r + 4, center);
    put_field(r + 16, magnitude);
    put_field(r + 20, epsilon);
    put_field(r + 24, max_radius);
}

uint32_t particle_action_orbit_line::fields(field* f) {
    f[0] = {"p", &p.x, 3, nullptr};
    f[1] = {"axis", &axis.x, 3, nullptr};
    f[2] = {"magnitude", &magnitude, 1, nullptr};
    f[3] = {"epsilon", &epsilon, 1, nullptr};
    f[4] = {"max_radius", &max_radius, 1, nullptr};
    f[5] = {"dbg_draw", nullptr, 0, &dbg_draw};
    return 6;
}

void particle_action_orbit_line::compile(uint8_t*, uint8_t*& cursor) const {
    uint8_t* r = begin_record(cursor, code, particle_action_runs_in_physx, compiled_size());
    put_field(r + 4, p);
    const float len = std::sqrt(dot3(axis, axis));
    // The kernel projects onto this axis and needs unit length: (0, 0, 2) is stored as (0, 0, 1).
    // A zero axis stays zero instead of dividing by nothing, and the pull then goes to the point
    // itself.
    put_field(r + 16, len > FLT_MIN ? axis * (1.0f / len) : vec3f{0, 0, 0});
    put_field(r + 28, magnitude);
    put_field(r + 32, epsilon);
    put_field(r + 36, max_radius);
}

uint32_t particle_action_gravitate::fields(field* f) {
    f[0] = {"magnitude", &magnitude, 1, nullptr};
    f[1] = {"epsilon", &epsilon, 1, nullptr};
    f[2] = {"max_radius", &max_radius, 1, nullptr};
    return 3;
}

// Gravitate and follow share this layout and differ only in the type byte.
void particle_action_gravitate::compile(uint8_t*, uint8_t*& cursor) const {
    uint8_t* r = begin_record(cursor, uint8_t(type()), particle_action_runs_in_physx, compiled_size());
    put_field(r + 4, magnitude);
    put_field(r + 8, epsilon);
    put_field(r + 12, max_radius);
}

uint32_t particle_action_vortex::fields(field* f) {
    f[0] = {"center", &center.x, 3, nullptr};
    f[1] = {"axis", &axis.x, 3, nullptr};
    f[2] = {"tightness_exponent", &tightness_exponent, 1, nullptr};
    f[3] = {"max_radius", &max_radius, 1, nullptr};
    f[4] = {"in_speed", &in_speed, 1, nullptr};
    f[5] = {"up_speed", &up_speed, 1, nullptr};
    f[6] = {"around_speed", &around_speed, 1, nullptr};
    f[7] = {"dbg_draw", nullptr, 0, &dbg_draw};
    return 8;
}

void particle_action_vortex::compile(uint8_t*, uint8_t*& cursor) const {
    uint8_t* r = begin_record(cursor, code, particle_action_runs_in_physx, compiled_size());
    put_field(r + 4, center);
    // Kept at its full length, unlike the line's axis, because the kernel takes that length as the
    // height of the vortex.
    put_field(r + 16, axis);
    put_field(r + 28, tightness_exponent);
    put_field(r + 32, max_radius);
    put_field(r + 36, in_speed);
    put_field(r + 40, up_speed);
    put_field(r + 44, around_speed);
}

// ---- kernels ------------------------------------------------------------------------------------

float fast_log2(float f) {
    // Zero's exponent field alone: the target actions take a full step as log2 of nothing.
    if (f == 0.0f) return -127.0f;
    // The exponent field gives the whole part and a polynomial in m the rest. For 8 the field is
    // 130 and m is 1, so the result is exactly 3.
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const uint32_t biased = (bits >> 23) & 0xFFu;
    float m, ex;
    if (biased != 0 && biased != 0xFFu && !(bits >> 31)) {
        // A normal number's fields as they are: frexp's pair without the library call.
        const uint32_t mb = (bits & 0x7FFFFFu) | 0x3F800000u;
        std::memcpy(&m, &mb, sizeof m); // [1, 2)
        ex = float(int32_t(biased) - 127);
    } else {
        // Denormals and other special values come here. frexp's fraction lies in [0.5, 1), so
        // doubling it and taking one off the exponent gives the same [1, 2) form as above.
        int e = 0;
        m = 2.0f * std::frexp(f, &e);
        ex = float(e - 1);
    }
    // The factor m - 1 makes powers of two exact. Just below the next power the sum comes to about
    // 1.00006 instead of 1, so the step there is tiny.
    return ((((0.05965155f * m - 0.46572563f) * m + 1.4811665f) * m - 2.5207496f) * m + 2.8882704f) *
               (m - 1.0f) +
           ex;
}

float fast_exp2(float y) {
    // The limits keep i within the range the bit patterns below can express.
    y = y < -126.99999f ? -126.99999f : y > 129.0f ? 129.0f : y;
    // Round to nearest, ties to even, by the float's own rounding: |y| stays far below 2^22.
    const float i = (y - 0.5f + 12582912.0f) - 12582912.0f;
    // Half was taken off before rounding, so g lies in [0, 1]: 3.7 gives i = 3 and g = 0.7. A
    // build that reassociates floats would fold the rounding away and i would no longer be whole.
    const float g = y - i;
    // 2^i from its bits: i lies in [-127, 128]; -127 is a denormal, 128 overflows.
    const int32_t n = int32_t(i);
    // For n = 3 the field is 130, which is 8.0. From 128 up it is infinity, and below -126 a
    // single mantissa bit stands for the power.
    const uint32_t bits = n >= 128 ? 0x7F800000u : n >= -126 ? uint32_t(n + 127) << 23 : 1u << (n + 149);
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return (((0.07802452f * g + 0.22606716f) * g + 0.69583356f) * g + 0.9999252f) * scale;
}

// One velocity change serves all particles, so it is worked out once. The direction turns with the
// effect unless flag bit 1 is set, in which case it is used as stored.
void run_gravity(const uint8_t* r, particle_tick& t) {
    vec3f a = get3(r + 4);
    if (!(r[1] & 2u)) a = move_dir(t.current_entry->matrix, a);
    const vec3f dv = a * t.dt();
    for (uint32_t k = 0; k < t.count; ++k)
        push_velocity(t.particles[k], dv);
}

namespace {

void orbit(const uint8_t* r, particle_tick& t, float sign) {
    // Moved on each run, so the center follows the effect.
    const vec3f c = move_point(t.current_entry->matrix, get3(r + 4));
    const float b = t.dt() * get_field<float>(r + 16), eps = get_field<float>(r + 20),
                mr = get_field<float>(r + 24);
    const float max2 = mr * mr;
    for (uint32_t k = 0; k < t.count; ++k) {
        particle_record& p = t.particles[k];
        const vec3f d = (c - p.position) * sign;
        // The small term keeps the division defined for a particle right at the center. The push
        // comes to b / (distance² + eps): at distance 2 with b = 1 and eps = 0 it is 0.25.
        const float dd = dot3(d, d) + 1e-7f;
        if (!in_range(dd, max2)) continue;
        push_velocity(p, d * (b / (std::sqrt(dd) * (dd + eps))));
    }
}

void pairwise(const uint8_t* r, particle_tick& t, bool follow) {
    const float b = t.dt() * get_field<float>(r + 4), eps = get_field<float>(r + 8),
                mr = get_field<float>(r + 12);
    const float max2 = mr * mr;
    if (follow) {
        // Each particle is drawn to the next one in the list, and the last has none to follow.
        // Writing i + 1 < count, not i < count - 1, avoids the unsigned wrap on an empty list.
        for (uint32_t i = 0; i + 1 < t.count; ++i) {
            particle_record& p = t.particles[i];
            const vec3f d = t.particles[i + 1].position - p.position;
            const float dd = dot3(d, d) + 1e-7f;
            if (in_range(dd, max2)) push_velocity(p, d * (b / (std::sqrt(dd) * (dd + eps))));
        }
        return;
    }
    // Visits each pair once and so grows with the square of the count: 100 particles make 4950
    // pairs. Only velocities change, so later pairs still see the same positions.
    for (uint32_t i = 0; i < t.count; ++i)
        for (uint32_t j = i + 1; j < t.count; ++j) {
            const vec3f d = t.particles[j].position - t.particles[i].position;
            const float dd = dot3(d, d) + 1e-7f;
            if (!in_range(dd, max2)) continue;
            const vec3f f = d * (b / (std::sqrt(dd) * (dd + eps)));
            push_velocity(t.particles[i], f);
            // The opposite push on the partner keeps the sum of the velocities unchanged.
            push_velocity(t.particles[j], f * -1.0f);
        }
}

} // namespace

void run_orbit_point(const uint8_t* r, particle_tick& t) {
    orbit(r, t, 1.0f);
}

void run_scatter(const uint8_t* r, particle_tick& t) {
    orbit(r, t, -1.0f);
}

void run_orbit_line(const uint8_t* r, particle_tick& t) {
    const domain_matrix& m = t.current_entry->matrix;
    const vec3f q = move_point(m, get3(r + 4));
    // Not normalized again, so the projection below relies on a matrix that keeps lengths.
    const vec3f u = move_dir(m, get3(r + 16));
    const float b = t.dt() * get_field<float>(r + 28), eps = get_field<float>(r + 32),
                mr = get_field<float>(r + 36);
    const float max2 = mr * mr;
    for (uint32_t k = 0; k < t.count; ++k) {
        particle_record& p = t.particles[k];
        const vec3f e = p.position - q;
        // Points from the particle straight to the line. With q at the origin and u = (0, 0, 1), a
        // particle at (3, 0, 5) gets (-3, 0, 0), so range and pull depend on the distance from the
        // line, not from q.
        const vec3f d = u * dot3(e, u) - e;
        const float dd = dot3(d, d) + 1e-7f;
        if (!in_range(dd, max2)) continue;
        push_velocity(p, d * (b / (std::sqrt(dd) * (dd + eps))));
    }
}

void run_gravitate(const uint8_t* r, particle_tick& t) {
    pairwise(r, t, false);
}

void run_follow(const uint8_t* r, particle_tick& t) {
    pairwise(r, t, true);
}

// Acts inside a funnel that starts at the center and runs the length of the axis. Particles
// outside the funnel's wall are drawn in, and those inside have their velocity replaced by a climb
// and a spin.
void run_vortex(const uint8_t* r, particle_tick& t) {
    const domain_matrix& m = t.current_entry->matrix;
    const vec3f a = move_dir(m, get3(r + 16));
    const vec3f c = move_point(m, get3(r + 4));
    const float len = std::sqrt(dot3(a, a));
    // Without an axis there is neither a direction nor a height to work with.
    if (len < 1e-7f) return;
    const vec3f ah = len > FLT_MIN ? a * (1.0f / len) : a;
    const float inv_len = 1.0f / (len + 1e-7f);
    const float tight = get_field<float>(r + 28), mr = get_field<float>(r + 32);
    const float dt = t.dt();
    const float in_speed = get_field<float>(r + 36) * dt, up = get_field<float>(r + 40),
                around = get_field<float>(r + 44);
    const float max2 = mr * mr;
    for (uint32_t k = 0; k < t.count; ++k) {
        particle_record& p = t.particles[k];
        const vec3f e = p.position - c;
        const float h = dot3(e, ah);
        const vec3f rr = ah * h - e;
        const float nn = dot3(rr, rr) + 1e-7f;
        // Leaves out particles behind the center or past the tip. The radius is compared directly,
        // not through in_range, so here a huge max_radius is still a limit; a NaN distance is
        // skipped as well.
        if (!(nn < max2) || h < 0.0f || h * inv_len > 1.0f) continue;
        const float f = h * inv_len;
        // The wall's radius at height fraction f is max_radius * f^tightness: radius 4, f = 0.25
        // and exponent 0.5 give 2. An exponent of 0 makes it a cylinder.
        const float w = mr * fast_exp2(tight * (f > 0.0f ? fast_log2(f) : -127.0f));
        // Unit vector from the particle toward the axis; the cross product with ah below gives the
        // spin direction.
        const vec3f uh = rr * (1.0f / std::sqrt(nn));
        if (nn >= w * w) {
            push_velocity(p, uh * in_speed);
        } else {
            const vec3f v = (ah * up + cross3(ah, uh) * around) * dt;
            // Must come before velocity is overwritten, as it needs the old value. The same change
            // goes to birth_velocity, so the difference between the two is kept, as push_velocity
            // does.
            p.birth_velocity = p.birth_velocity + (v - p.velocity);
            p.velocity = v;
        }
    }
}

// A new action needs a case here as well as in create_action, or its records are passed over
// without effect. The record is handed on from its first byte, since the kernels count offsets
// from there.
void run_action(const uint8_t* record, particle_tick& t) {
    switch (record[0]) {
    case particle_action_source::code:
        run_source(record, t);
        break;
    case particle_action_gravity::code:
        run_gravity(record, t);
        break;
    case particle_action_orbit_point::code:
        run_orbit_point(record, t);
        break;
    case particle_action_orbit_point::scatter_code:
        run_scatter(record, t);
        break;
    case particle_action_orbit_line::code:
        run_orbit_line(record, t);
        break;
    case particle_action_gravitate::code:
        run_gravitate(record, t);
        break;
    case particle_action_gravitate::follow_code:
        run_follow(record, t);
        break;
    case particle_action_vortex::code:
        run_vortex(record, t);
        break;
    case particle_action_damping::code:
        run_damping(record, t);
        break;
    case particle_action_damping::rot_code:
        run_rot_damping(record, t);
        break;
    case particle_action_speed_limit::code:
        run_speed_limit(record, t);
        break;
    case particle_action_turbulence::code:
        run_turbulence(record, t);
        break;
    case particle_action_target::color_code:
        run_target_color(record, t);
        break;
    case particle_action_target::size_code:
        run_target_size(record, t);
        break;
    case particle_action_target::velocity_code:
        run_target_velocity(record, t);
        break;
    case particle_action_target::rot_velocity_code:
        run_target_rot_velocity(record, t);
        break;
    case particle_action_domain_driven::jet_code:
        run_jet(record, t);
        break;
    // These codes share one kernel, which still gets the type byte with the record.
    case particle_action_domain_driven::random_accel_code:
    case particle_action_domain_driven::random_displace_code:
    case particle_action_domain_driven::random_velocity_code:
    case particle_action_domain_driven::random_rot_velocity_code:
        run_random(record, t);
        break;
    case particle_action_domain_driven::sink_code:
    case particle_action_domain_driven::sink_velocity_code:
        run_sink(record, t);
        break;
    case particle_action_collide::bounce_code:
        run_bounce(record, t);
        break;
    case particle_action_collide::avoid_code:
        run_avoid(record, t);
        break;
    case particle_action_animator::color_code:
        run_coloranim(record, t);
        break;
    case particle_action_animator::size_code:
        run_sizeanim(record, t);
        break;
    case particle_action_animator::velocity_code:
        run_velocityanim(record, t);
        break;
    case particle_action_animator::aux_code:
        run_auxanim(record, t);
        break;
    case particle_action_gradient_track::code:
        run_gradient_track(record, t);
        break;
    default:
        break; // collision is the physics pools' own
    }
}
