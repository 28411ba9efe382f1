/*
 * Loads, edits, saves and compiles the actions that own domains, and runs their compiled records
 * over the particles of a tick. An action describes its domains through `slots`, and the shared
 * base uses that table to load, save, edit, measure and compile them. Compiling writes a fixed
 * part holding 16-bit offsets, with the domain records behind it. The run functions touch only
 * those bytes: they follow an offset from the entry's buffer, move a stack copy of the domain by
 * the entry's matrix, then test or draw from it per particle. The byte positions in each `compile`
 * and its run function must therefore change together.
 */
#include "urender/particles/particle_domain_actions.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "urender/particles/particle_domain.h"
#include "urender/particles/particle_domain_records.h"
#include "urender/particles/particle_kernel_util.h"
#include "urender/particles/particle_tick.h"

using namespace domain_records;

namespace {

// For domains that hold accelerations, displacements or velocities: these turn with the emitter
// but must not pick up its position. With an emitter at (100, 0, 0), a full transform would add
// 100 to every drawn x.
domain_matrix rotation_only(const domain_matrix& m) {
    domain_matrix r = m;
    r.row[3] = {0, 0, 0, 1};
    return r;
}

// An alive particle starts dying, as when its life runs out; other states stay.
void start_dying(particle_record& p) {
    // The state sits in bits 8 and 9 of `flags`; the mask clears those two and leaves the other
    // bits alone. The particle is only marked here, so the calling loops can go on by index.
    if (particle_event_state(p) == particle_birth_done)
        p.flags = uint16_t((p.flags & ~0x300u) | (uint32_t(particle_died) << 8));
}

// A bound stack copy of the record at `offset`, moved by `m`.
struct moved_domain {
    // `ops` is bound to `copy`, so an object has to stay where it was built: a byte copy of it
    // would still point into the first one.
    alignas(16) uint8_t copy[domain_record_max];
    domain_ops ops;
    moved_domain(const uint8_t* base, uint16_t offset, const domain_matrix& m) {
        // The copy is bound first because `transform` is one of the bound operations. It then
        // reads the compiled record and writes the moved one over the copy, leaving the shared
        // record untouched.
        bind_domain_copy(base + offset, ops, copy);
        ops.transform(copy, base + offset, m);
    }
    uint16_t type() const { return reinterpret_cast<const rec_head*>(copy)->type; }
    // Unchecked view of the copy: compare `type()` with the record type before calling it.
    template <class R> const R& as() const { return *reinterpret_cast<const R*>(copy); }
};

// Returns the length from before scaling, so callers can tell a direction from a near-zero vector.
// A vector no longer than FLT_MIN is left as it is instead of being divided by zero.
float make_unit(vec3f& v) {
    const float l = std::sqrt(dot(v, v));
    if (l > FLT_MIN) v = v * (1.0f / l);
    return l;
}

} // namespace

// ---- the domain-owning base ---------------------------------------------------------------------

particle_domain_action::particle_domain_action(uint32_t type) : particle_action(type) {}

particle_domain_action::~particle_domain_action() {
    for (particle_domain*& d : domains) {
        delete d;
        d = nullptr;
    }
}

// Only the slots in use count: an action with one slot is valid although `domains[1]` is null.
bool particle_domain_action::is_valid() const {
    slot s[2];
    const uint32_t n = slots(s);
    for (uint32_t k = 0; k < n; ++k)
        if (!domains[k] || !domains[k]->is_valid()) return false;
    return true;
}

// `code` keeps `domain_code_none` when the section is missing, and otherwise receives the code
// that was read, so `note_lost_domain` can tell the two cases apart.
bool particle_domain_action::load_domain(archive_stream& ar, uint32_t k) {
    slot s[2];
    slots(s);
    ref_ptr<archive_stream> sec = ar.open_section(0, s[k].section);
    uint32_t code = domain_code_none;
    particle_domain* d = sec ? read_domain(*sec, s[k].kind, &code) : nullptr;
    if (!d) {
        note_lost_domain(code);
        return false;
    }
    // The old domain is deleted only once the new one exists, so a failed load leaves the slot as
    // it was.
    delete domains[k];
    domains[k] = d;
    return true;
}

// An empty slot is written as a default point domain of the slot's kind, because `load_domain`
// fails on a missing section. The `collision` flag only chooses which table of type names goes
// with the value.
void particle_domain_action::save_domain(archive_stream& ar, uint32_t k) const {
    slot s[2];
    slots(s);
    ar.write_section(0, s[k].section);
    particle_domain fallback(domain_point, s[k].kind);
    particle_domain& d = domains[k] ? *domains[k] : fallback;
    if (s[k].collision)
        write_domain(ar, s[k].section, s[k].section, d, domain_names_collision, 5);
    else
        write_domain(ar, s[k].section, s[k].section, d, domain_names_all, 11);
}

// Offsets are stored in 16 bits, so a domain record has to start within 65535 bytes of `base`. An
// empty slot compiles as a point, which `domains_size` must count in the same way.
uint16_t particle_domain_action::compile_domain(uint32_t k, uint8_t* base, uint8_t*& cursor) const {
    slot s[2];
    slots(s);
    particle_domain fallback(domain_point, s[k].kind);
    return uint16_t((domains[k] ? *domains[k] : fallback).compile(base, cursor));
}

// Has to agree byte for byte with what `compile_domain` writes for the same slots, including the
// point that stands in for an empty one.
uint32_t particle_domain_action::domains_size() const {
    slot s[2];
    const uint32_t n = slots(s);
    uint32_t bytes = 0;
    for (uint32_t k = 0; k < n; ++k)
        bytes += domains[k] ? domains[k]->compiled_size() : domain_record_size(domain_point);
    return bytes;
}

// Splits a key such as "acc_v1" into slot "acc" and part "v1". Once a section name matches, the
// key is settled here: an unknown part returns false and never reaches `set_number`. Keys that
// match no section go on to the type's own numbers.
bool particle_domain_action::set_param(const char* key, const float* v, uint32_t n) {
    slot s[2];
    const uint32_t count = slots(s);
    for (uint32_t k = 0; k < count && n >= 1; ++k) {
        const size_t len = std::strlen(s[k].section);
        // The character after the name must be an underscore, so a longer word that merely starts
        // with the section name does not match. It can be read because the first `len` characters
        // have just compared equal.
        if (std::strncmp(key, s[k].section, len) || key[len] != '_') continue;
        const char* part = key + len + 1;
        if (!std::strcmp(part, "dom")) {
            // The new domain has default values, so a tool sets the type first and the vectors and
            // radii after it. An unknown code leaves the present domain in place.
            particle_domain* d = create_domain(uint32_t(v[0]), s[k].kind);
            if (!d) return false;
            delete domains[k];
            domains[k] = d;
            return true;
        }
        particle_domain* d = domains[k];
        if (!d) return false;
        if (part[0] == 'v' && part[1] >= '0' && part[1] <= '2' && !part[2]) {
            // Missing components become 0, so a single number sets x and clears y and z.
            // `normalize` then restores the order of radii and corners, which may rearrange what
            // was just set.
            d->v[part[1] - '0'] = {v[0], n > 1 ? v[1] : 0.0f, n > 2 ? v[2] : 0.0f};
            d->normalize();
            return true;
        }
        if (!std::strcmp(part, "radii")) {
            d->outer = v[0];
            d->inner = n > 1 ? v[1] : 0.0f;
            d->normalize();
            return true;
        }
        return false;
    }
    return set_number(key, v, n);
}

// ---- jet, random and sink actions ---------------------------------------------------------------

particle_action_domain_driven::particle_action_domain_driven(uint32_t type) : particle_domain_action(type) {
    switch (type) {
    case jet_code:
        domains[0] = create_domain(domain_sphere, domain_vector);
        domains[1] = create_domain(domain_point, domain_vector);
        break;
    case sink_code:
        domains[0] = create_domain(domain_plane, domain_vector);
        break;
    case random_rot_velocity_code:
        domains[0] = create_domain(domain_point, domain_angles);
        break;
    default:
        domains[0] = create_domain(domain_point, domain_vector);
        break;
    }
}

// The kinds given here must match those the constructor creates with, since `load_domain` and the
// "dom" key build replacements from this table. Only jet fills `s[1]`; the return value tells
// callers how far to read.
uint32_t particle_action_domain_driven::slots(slot* s) const {
    s[0] = {"dom", type() == random_rot_velocity_code ? uint32_t(domain_angles) : uint32_t(domain_vector),
            false};
    if (type() != jet_code) return 1;
    s[1] = {"acc", domain_vector, false};
    return 2;
}

bool particle_action_domain_driven::set_number(const char* key, const float* v, uint32_t n) {
    if (n < 1) return false;
    const bool sink = type() == sink_code || type() == sink_velocity_code;
    // The comma expression assigns the flag and then returns true; any nonzero number switches it
    // on.
    if (sink && !std::strcmp(key, "kill_inside")) return kill_inside = v[0] != 0.0f, true;
    if ((type() == sink_code || type() == jet_code) && !std::strcmp(key, "dbg_draw"))
        return dbg_draw = v[0] != 0.0f, true;
    return false;
}

// The 12 or 8 bytes are the fixed part passed to `begin_record` in `compile`; both places have to
// change together.
uint32_t particle_action_domain_driven::compiled_size() const {
    const bool sink = type() == sink_code || type() == sink_velocity_code;
    return (sink ? 12u : 8u) + domains_size();
}

void particle_action_domain_driven::compile(uint8_t* base, uint8_t*& cursor) const {
    const bool sink = type() == sink_code || type() == sink_velocity_code;
    // The fixed part is begun before any domain is compiled, so that the domains land behind it.
    // Sinks keep a 32-bit flag at 4 and the offset at 8; the others keep the offset at 4, and jet
    // its second one at 6.
    uint8_t* r = begin_record(cursor, uint8_t(type()), particle_action_runs_in_physx, sink ? 12u : 8u);
    if (sink) {
        record_put(r + 4, uint32_t(kill_inside ? 1u : 0u));
        record_put(r + 8, compile_domain(0, base, cursor));
        return;
    }
    record_put(r + 4, compile_domain(0, base, cursor));
    if (type() == jet_code) record_put(r + 6, compile_domain(1, base, cursor));
}

// The read order mirrors `save`. A lost domain ends the load at once, so the values after it keep
// what they had.
bool particle_action_domain_driven::load(archive_stream& ar) {
    particle_action::load(ar);
    const bool sink = type() == sink_code || type() == sink_velocity_code;
    if (sink) ar.read_bool(0, "kill_inside", kill_inside);
    if (!load_domain(ar, 0)) return false;
    if (type() == jet_code && !load_domain(ar, 1)) return false;
    if (type() == jet_code || type() == sink_code) ar.read_bool(0, "dbg_draw", dbg_draw);
    return !ar.failed();
}

void particle_action_domain_driven::save(archive_stream& ar) const {
    particle_action::save(ar);
    const bool sink = type() == sink_code || type() == sink_velocity_code;
    if (sink) ar.write_bool(0, "kill_inside", kill_inside);
    save_domain(ar, 0);
    if (type() == jet_code) save_domain(ar, 1);
    if (type() == jet_code || type() == sink_code) ar.write_bool(0, "dbg_draw", dbg_draw);
}

void run_jet(const uint8_t* r, particle_tick& t) {
    const uint8_t* base = t.current_entry->buffer;
    const moved_domain region(base, record_get<uint16_t>(r + 4), t.current_entry->matrix);
    // The region is a place and takes the whole matrix; the acceleration is a direction and is
    // only turned.
    const moved_domain acc(base, record_get<uint16_t>(r + 6), rotation_only(t.current_entry->matrix));
    const float dt = t.dt();
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        if (!region.ops.test(p.position)) continue;
        // Drawn only for particles inside the region, so each gets its own value. A draw of (0,
        // 30, 0) with a step of 0.1 adds (0, 3, 0) to both velocities, which keeps the difference
        // between them unchanged.
        const vec3f dv = acc.ops.draw() * dt;
        p.velocity = p.velocity + dv;
        p.birth_velocity = p.birth_velocity + dv;
    }
}

void run_random(const uint8_t* r, particle_tick& t) {
    const uint8_t* base = t.current_entry->buffer;
    const uint16_t at = record_get<uint16_t>(r + 4);
    const float dt = t.dt();
    if (r[0] == particle_action_domain_driven::random_rot_velocity_code) {
        // Spins are drawn as stored: an emitter's turn says nothing about them.
        domain_ops ops;
        bind_domain_ops(base + at, ops);
        for (uint32_t i = 0; i < t.count; ++i)
            set_rotation_velocity(t.particles[i], ops.draw().z);
        return;
    }
    const moved_domain d(base, at, rotation_only(t.current_entry->matrix));
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        // One draw per particle whatever its state. Acceleration and displacement are rates and
        // are scaled by the step; the default case, random velocity, replaces both velocities with
        // the drawn value as it is.
        const vec3f s = d.ops.draw();
        switch (r[0]) {
        case particle_action_domain_driven::random_accel_code:
            p.velocity = p.velocity + s * dt;
            p.birth_velocity = p.birth_velocity + s * dt;
            break;
        case particle_action_domain_driven::random_displace_code:
            p.position = p.position + s * dt;
            break;
        default:
            p.velocity = s;
            p.birth_velocity = s;
            break;
        }
    }
}

void run_sink(const uint8_t* r, particle_tick& t) {
    const bool by_velocity = r[0] == particle_action_domain_driven::sink_velocity_code;
    const bool inside = record_get<uint32_t>(r + 4) != 0;
    // A velocity domain lies around the zero velocity, not around the emitter, so it is turned but
    // not moved.
    const domain_matrix m = by_velocity ? rotation_only(t.current_entry->matrix) : t.current_entry->matrix;
    const moved_domain d(t.current_entry->buffer, record_get<uint16_t>(r + 8), m);
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        // Comparing with `inside` covers both modes: when set, particles within the domain start
        // dying; when clear, those outside it do.
        if (d.ops.test(by_velocity ? p.velocity : p.position) == inside) start_dying(p);
    }
}

// ---- bounce and avoid ---------------------------------------------------------------------------

particle_action_collide::particle_action_collide(uint32_t type) : particle_domain_action(type) {
    domains[0] = create_domain(type == bounce_code ? domain_plane : domain_sphere, domain_vector);
}

uint32_t particle_action_collide::slots(slot* s) const {
    s[0] = {"domain", domain_vector, true};
    return 1;
}

// Takes exactly one number, and only the keys of the action's own type: "friction" is refused on
// avoid, and "magnitude" on bounce.
bool particle_action_collide::set_number(const char* key, const float* v, uint32_t n) {
    if (n != 1) return false;
    if (!std::strcmp(key, "dbg_draw")) return dbg_draw = v[0] != 0.0f, true;
    float* const bounce[] = {&friction, &resilience, &friction_var, &resilience_var, &cutoff};
    const char* const bounce_keys[] = {"friction", "resilience", "friction_var", "resilience_var", "cutoff"};
    float* const avoid[] = {&magnitude, &epsilon, &look_ahead};
    const char* const avoid_keys[] = {"magnitude", "epsilon", "look_ahead"};
    if (type() == bounce_code) {
        for (int k = 0; k < 5; ++k)
            if (!std::strcmp(key, bounce_keys[k])) return *bounce[k] = v[0], true;
    } else {
        for (int k = 0; k < 3; ++k)
            if (!std::strcmp(key, avoid_keys[k])) return *avoid[k] = v[0], true;
    }
    return false;
}

uint32_t particle_action_collide::compiled_size() const {
    return (type() == bounce_code ? 28u : 20u) + domains_size();
}

void particle_action_collide::compile(uint8_t* base, uint8_t*& cursor) const {
    if (type() == bounce_code) {
        // `run_bounce` reads these floats in the same order into `bounce_params`: friction,
        // resilience, friction spread, resilience spread, threshold. The domain offset takes the
        // 16 bits at 4.
        uint8_t* r = begin_record(cursor, bounce_code, particle_action_runs_in_physx, 28);
        record_put(r + 8, friction);
        record_put(r + 12, resilience);
        record_put(r + 16, friction_var);
        // The spread never lifts the restitution past 1.
        record_put(r + 20, std::fmax(0.0f, std::fmin(resilience_var, 1.0f - resilience)));
        record_put(r + 24, std::sqrt(std::fmax(cutoff, 0.0f)));
        record_put(r + 4, compile_domain(0, base, cursor));
        return;
    }
    uint8_t* r = begin_record(cursor, avoid_code, particle_action_runs_in_physx, 20);
    record_put(r + 8, look_ahead);
    record_put(r + 12, magnitude);
    record_put(r + 16, epsilon);
    record_put(r + 4, compile_domain(0, base, cursor));
}

bool particle_action_collide::load(archive_stream& ar) {
    particle_action::load(ar);
    if (type() == bounce_code) {
        ar.read_fp32(0, "friction", friction);
        ar.read_fp32(0, "friction_var", friction_var);
        ar.read_fp32(0, "resilience", resilience);
        ar.read_fp32(0, "resilience_var", resilience_var);
        ar.read_fp32(0, "cutoff", cutoff);
    } else {
        ar.read_fp32(0, "magnitude", magnitude);
        ar.read_fp32(0, "epsilon", epsilon);
        ar.read_fp32(0, "look_ahead", look_ahead);
    }
    // Both types read their numbers first, so those are already taken over when a lost domain
    // makes the load fail.
    if (!load_domain(ar, 0)) return false;
    ar.read_bool(0, "dbg_draw", dbg_draw);
    return !ar.failed();
}

void particle_action_collide::save(archive_stream& ar) const {
    particle_action::save(ar);
    if (type() == bounce_code) {
        ar.write_fp32(0, "friction", friction);
        ar.write_fp32(0, "friction_var", friction_var);
        ar.write_fp32(0, "resilience", resilience);
        ar.write_fp32(0, "resilience_var", resilience_var);
        ar.write_fp32(0, "cutoff", cutoff);
    } else {
        ar.write_fp32(0, "magnitude", magnitude);
        ar.write_fp32(0, "epsilon", epsilon);
        ar.write_fp32(0, "look_ahead", look_ahead);
    }
    save_domain(ar, 0);
    ar.write_bool(0, "dbg_draw", dbg_draw);
}

namespace {

struct bounce_params {
    float friction, resilience, friction_spread, resilience_spread, threshold;
};

// The normal part reversed and scaled by the restitution, the surface part by the friction.
void respond(particle_record& p, const vec3f& n, float vn, const bounce_params& b) {
    // Splits the velocity into a part along `n` and a part along the surface. For v = (3, -4, 0),
    // n = (0, 1, 0), friction 0.1, resilience 0.5 and no spreads, vn is -4 and the surface part
    // (3, 0, 0) becomes (2.7, 0, 0). The result is (2.7, 2, 0). The sign of `vn` carries through,
    // so hits from either side rebound.
    vec3f vt = p.velocity - n * vn;
    const float r1 = particle_random();
    if (dot(vt, vt) > b.threshold) {
        const float r2 = particle_random();
        vt = vt * (1.0f - b.friction + r2 * b.friction_spread);
    }
    const float e = b.resilience + r1 * b.resilience_spread;
    replace_velocity(p, vt - n * (vn * e));
}

// Moves a speed away from zero without changing its sign, so the division by it that gives the hit
// time stays finite. Zero counts as positive.
float nudged(float vn) {
    return vn >= 0.0f ? vn + 1e-7f : vn - 1e-7f;
}

} // namespace

void run_bounce(const uint8_t* r, particle_tick& t) {
    const moved_domain d(t.current_entry->buffer, record_get<uint16_t>(r + 4), t.current_entry->matrix);
    const bounce_params b{record_get<float>(r + 8), record_get<float>(r + 12), record_get<float>(r + 16),
                          record_get<float>(r + 20), record_get<float>(r + 24)};
    const float dt = t.dt();
    const uint16_t type = d.type();
    if (type == domain_sphere) {
        const sphere_rec& s = d.as<sphere_rec>();
        const auto in_shell = [&s](const vec3f& x) {
            const vec3f o = x - s.c;
            const float l2 = dot(o, o);
            return s.inner2 <= l2 && l2 <= s.outer2;
        };
        for (uint32_t i = 0; i < t.count; ++i) {
            particle_record& p = t.particles[i];
            // Both numbers are drawn before the hit test, so a sphere uses two draws per particle,
            // hit or not.
            const float er = particle_random() * b.resilience_spread;
            const float fr = particle_random() * b.friction_spread;
            const vec3f x = p.position, v = p.velocity;
            const bool now = in_shell(x), next = in_shell(x + v * dt);
            // Only a step whose two ends differ, one in the shell and one out of it, is answered.
            if (now == next) continue;
            // Entering from outside or the hollow: sent away from the centre; leaving: toward it.
            vec3f n = now ? s.c - x : x - s.c;
            make_unit(n);
            const float vn = dot(v, n);
            const vec3f vt = v - n * vn;
            const float f = dot(vt, vt) > b.threshold ? 1.0f - b.friction + fr : 1.0f;
            // The absolute value sends the particle along `n` whatever the sign of `vn`. In a unit
            // sphere without a hollow, x = (0.9, 0, 0) and v = (2, 0, 0) with a step of 0.1 would
            // end at 1.1. The normal is (-1, 0, 0), and a resilience of 0.5 without spread gives
            // (-1, 0, 0), which ends at 0.8.
            const vec3f v2 = vt * f + n * (std::fabs(vn) * (b.resilience + er));
            replace_velocity(p, v2);
            if (!now) continue;
            const vec3f x2 = x + v2 * dt;
            if (in_shell(x2)) continue;
            // Still out within the step: land just inside the outer surface along the way it went.
            const vec3f to = s.c - x2;
            // With an outer radius of 2 the target lies 1.998 from the centre. The small term
            // keeps the division finite when `x2` is the centre itself.
            const float k = s.outer * 0.999f / (std::sqrt(dot(to, to)) + 1e-7f);
            const vec3f target = s.c - to * k;
            // The velocity that covers the way to the target in exactly one step. A step of zero
            // does not get this far, because both ends are then the same point.
            replace_velocity(p, (target - x) * (1.0f / dt));
        }
        return;
    }
    vec3f n;
    float D;
    switch (type) {
    case domain_plane:
        n = d.as<plane_rec>().n, D = d.as<plane_rec>().D;
        break;
    case domain_disc:
        n = d.as<disc_rec>().n, D = d.as<disc_rec>().D;
        break;
    case domain_rectangle:
    case domain_triangle:
        n = d.as<planar_rec>().n, D = d.as<planar_rec>().D;
        break;
    default:
        // The remaining shapes leave the particles untouched, and the message is logged on each
        // call.
        log_printf("![PFX] Bounce not implemented for domain: %d", int(type));
        return;
    }
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        const vec3f x = p.position, v = p.velocity;
        // Signed distances to the plane at the start and end of the step. 0.2 and -0.1 multiply to
        // a negative number, a crossing; equal signs, or an end exactly on the plane, are skipped.
        const float d0 = dot(n, x) + D, d1 = dot(n, x + v * dt) + D;
        if (d0 * d1 >= 0.0f) continue;
        float vn = dot(v, n);
        if (type != domain_disc) vn = nudged(vn);
        if (type != domain_plane) {
            // Where the path meets the plane: with d0 = 0.5 and vn = -2 that is 0.25 time units
            // ahead. An unbounded plane needs no such point, the other shapes check that it lies
            // within their outline.
            const vec3f h = x + v * (-d0 / vn);
            if (type == domain_disc) {
                const disc_rec& c = d.as<disc_rec>();
                const vec3f o = h - c.c;
                const float q = dot(o, o) + 1e-7f;
                // Written as a negated range so that a NaN distance is also treated as a miss.
                if (!(c.inner2 <= q && q <= c.outer2)) continue;
            } else {
                const planar_rec& pr = d.as<planar_rec>();
                // The hit point expressed along the two edges from `p0`, where 0 to 1 spans an
                // edge. Values of 0.7 and 0.6 hit the rectangle but miss the triangle, since their
                // sum of 1.3 lies past its third edge.
                const float a = dot(h - pr.p0, pr.s1), bb = dot(h - pr.p0, pr.s2);
                const bool hit = type == domain_rectangle
                                     ? (a >= 0.0f && a <= 1.0f && bb >= 0.0f && bb <= 1.0f)
                                     : (a >= 0.0f && bb >= 0.0f && a + bb <= 1.0f);
                if (!hit) continue;
            }
        }
        respond(p, n, vn, b);
    }
}

namespace {

// Bends the direction toward g, the more the nearer t; the speed stays.
void steer(particle_record& p, const vec3f& g, float t, float K, float eps) {
    // `eps` limits the push as `t` nears zero. With K = 0.1 and eps = 0.1 the weight is 1 at t = 0
    // and about 0.09 at t = 1.
    const float s = K / (t * t + eps);
    const float L = std::sqrt(dot(p.velocity, p.velocity)) + 1e-7f;
    // The push is added to the unit heading, so its effect does not depend on speed; the sum is
    // then scaled back to the old length. The small terms keep a resting particle from dividing by
    // zero.
    const vec3f w = g * s + p.velocity * (1.0f / L);
    replace_velocity(p, w * (L / (std::sqrt(dot(w, w)) + 1e-7f)));
}

// From h to the line through `at` along unit `dir`.
vec3f to_line(const vec3f& h, const vec3f& at, const vec3f& dir) {
    // Removes the part of `r` along the line and reverses the rest. For a line through the origin
    // along x and h = (3, 2, 0) the result is (0, -2, 0). `dir` must have unit length.
    const vec3f r = h - at;
    return dir * dot(r, dir) - r;
}

} // namespace

void run_avoid(const uint8_t* r, particle_tick& t) {
    const moved_domain d(t.current_entry->buffer, record_get<uint16_t>(r + 4), t.current_entry->matrix);
    const float look = record_get<float>(r + 8), eps = record_get<float>(r + 16);
    // The step is folded into the strength, so the bend added in a tick grows with its length.
    const float K = t.dt() * record_get<float>(r + 12);
    const uint16_t type = d.type();
    if (type == domain_sphere) {
        const sphere_rec& s = d.as<sphere_rec>();
        for (uint32_t i = 0; i < t.count; ++i) {
            particle_record& p = t.particles[i];
            const float L = std::sqrt(dot(p.velocity, p.velocity)) + 1e-7f;
            const vec3f vh = p.velocity * (1.0f / L);
            const vec3f o = s.c - p.position;
            const float bb = dot(o, vh);
            // `bb` is the distance along the heading to the point nearest the centre, and a
            // negative `disc` means the path misses the sphere. With radius 1 and the centre 5
            // ahead and 0.6 aside, `disc` is 0.64 and the entry lies 5 - 0.8 = 4.2 away.
            const float disc = s.outer2 - dot(o, o) + bb * bb;
            if (disc < 0.0f) continue;
            const float tt = bb - std::sqrt(disc);
            // `tt` is a distance here, so it is compared with the way covered in the look-ahead
            // time. At speed 2, an entry 4.2 away is ignored with a look-ahead of 1 and steered
            // around with 3. A particle already inside has a negative `tt` and is left alone.
            if (!(tt >= 0.0f && tt <= L * look)) continue;
            vec3f a = cross(vh, o);
            if (make_unit(a) < 1e-7f) continue; // heading at the centre: no side is nearer
            // The double cross product is at right angles to the heading and points away from the
            // centre, so the path bends to the side it already passes on.
            steer(p, cross(vh, a), tt, K, eps);
        }
        return;
    }
    vec3f n;
    float D;
    switch (type) {
    case domain_plane:
        n = d.as<plane_rec>().n, D = d.as<plane_rec>().D;
        // A plane without a normal has no sides to cross, so nothing is steered.
        if (dot(n, n) < 1e-7f) return;
        break;
    case domain_disc:
        n = d.as<disc_rec>().n, D = d.as<disc_rec>().D;
        break;
    case domain_rectangle:
    case domain_triangle: {
        const planar_rec& pr = d.as<planar_rec>();
        n = pr.n, D = pr.D;
        const vec3f e = pr.v - pr.u;
        if (type == domain_rectangle ? dot(e, e) < 1e-7f : std::sqrt(dot(e, e)) < 1e-7f) return;
        break;
    }
    default:
        log_printf("![PFX] Avoid not implemented for domain: %d", int(type));
        return;
    }
    vec3f edge3{0, 0, 0};
    if (type == domain_triangle) {
        const planar_rec& pr = d.as<planar_rec>();
        // The edge opposite `p0`, from the end of `u` to the end of `v`. The check above has
        // already turned away a length too small to normalise.
        edge3 = pr.v - pr.u;
        make_unit(edge3);
    }
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        const vec3f x = p.position, v = p.velocity;
        // Looks ahead by the look-ahead time, not by the tick's step, so the turn begins well
        // before a hit.
        const float d0 = dot(n, x) + D, d1 = dot(n, x + v * look) + D;
        if (d0 * d1 >= 0.0f) continue;
        const float vn = nudged(dot(v, n));
        const float tt = -d0 / vn;
        const vec3f h = x + v * tt;
        vec3f g;
        if (type == domain_disc) {
            const disc_rec& c = d.as<disc_rec>();
            const vec3f o = h - c.c;
            const float q = dot(o, o) + 1e-7f;
            if (!(c.inner2 <= q && q <= c.outer2)) continue;
            // Steers outward from the disc's centre, in its plane. `q` includes 1e-7, so a hit at
            // the exact centre does not divide by zero.
            g = o * (1.0f / std::sqrt(q));
        } else if (type == domain_plane) {
            // The way along the plane from the foot of the particle to the hit point. For a floor
            // at height 0, x = (0, 2, 0) and v = (1, -2, 0) give tt = 1 and (1, -2, 0) + (0, 2, 0)
            // = (1, 0, 0), so the particle is turned further the way it was drifting.
            const vec3f a = v * tt + n * d0;
            if (dot(a, a) >= 1e-7f) {
                g = a;
                make_unit(g);
            } else {
                // Heading straight at the plane leaves no sideways drift to follow, so the normal
                // serves as the direction.
                g = n;
            }
        } else {
            const planar_rec& pr = d.as<planar_rec>();
            const vec3f o = h - pr.p0;
            const float a = dot(o, pr.s1), bb = dot(o, pr.s2);
            const bool hit = type == domain_rectangle ? (a >= 0.0f && a <= 1.0f && bb >= 0.0f && bb <= 1.0f)
                                                      : (a >= 0.0f && bb >= 0.0f && a + bb <= 1.0f);
            if (!hit) continue;
            vec3f cand[4];
            uint32_t nc = 0;
            cand[nc++] = to_line(h, pr.p0, pr.uh);
            cand[nc++] = to_line(h, pr.p0, pr.vh);
            if (type == domain_rectangle) {
                // The corner opposite `p0`, seen from the hit. Taking away its part along one edge
                // leaves the shortest way to the far edge parallel to it, as `to_line` does for
                // the two edges through `p0`.
                const vec3f far = pr.p0 + pr.u + pr.v - h;
                cand[nc++] = far - pr.uh * dot(far, pr.uh);
                cand[nc++] = far - pr.vh * dot(far, pr.vh);
            } else {
                cand[nc++] = to_line(h, pr.p0 + pr.u, edge3);
            }
            // The shortest way out wins, and the earlier candidate on a tie. On a unit square hit
            // at (0.9, 0.5) the distances are 0.5, 0.9, 0.5 and 0.1, so the particle is steered
            // over the edge 0.1 away.
            uint32_t best = 0;
            for (uint32_t k = 1; k < nc; ++k)
                if (dot(cand[k], cand[k]) + 1e-7f < dot(cand[best], cand[best]) + 1e-7f) best = k;
            g = cand[best];
            const float len = std::sqrt(dot(g, g));
            if (!(len > FLT_MIN) || len < 1e-7f) continue; // on that edge's line: no way past is nearer
            g = g * (1.0f / len);
        }
        // For these flat shapes `tt` is the time until the hit, so the bend strengthens as the
        // particle closes in.
        steer(p, g, tt, K, eps);
    }
}
