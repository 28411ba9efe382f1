/*
 * Gives particle actions their common base: the shared keys, the opening of a packed record, the
 * factory and the code and name lookups. An action comes out of create_action by its code, load
 * fills its fields from an archive, and compile turns them into a record that begin_record has
 * opened in the list's buffer. The code ties these steps together, as it picks the class, is kept
 * as the object's type and becomes the record's first byte. The collision action is implemented
 * here in full on top of that base.
 */
#include "urender/particles/particle_action.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/archive/archive_stream.h"
#include "core/strings/str_shared.h"
#include "urender/particles/particle_actions.h"
#include "urender/particles/particle_domain_actions.h"
#include "urender/particles/particle_shaping_actions.h"

namespace {

struct action_type {
    uint8_t code;
    const char* name;
};
// The codes files store and the names tools write; gaps name no action.
constexpr action_type action_types[] = {
    {0, "avoid"},
    {1, "bounce"},
    {3, "damping"},
    {4, "rot_damping"},
    {5, "follow"},
    {6, "gravitate"},
    {7, "gravity"},
    {8, "jet"},
    {13, "orbit_line"},
    {14, "orbit_point"},
    {15, "random_accel"},
    {16, "random_displace"},
    {17, "random_velocity"},
    {18, "random_rot_velocity"},
    {20, "sink"},
    {21, "sink_velocity"},
    {22, "source"},
    {23, "speed_limit"},
    {24, "target_color"},
    {25, "target_size"},
    {27, "target_velocity"},
    {28, "target_rot_velocity"},
    {29, "vortex"},
    {50, "collision"},
    {51, "scatter"},
    {52, "turbulence"},
    {53, "coloranim"},
    {54, "sizeanim"},
    {55, "velocityanim"},
    {56, "gradient_track"},
    {57, "auxanim"},
};

// Copies the value byte by byte, so `at` needs no alignment for T. The size written is that of T,
// so the argument's type sets the record layout.
template <class T> void put(uint8_t* at, const T& v) {
    std::memcpy(at, &v, sizeof v);
}

} // namespace

// The result repeats the stream's own failure state. Derived loads can therefore ignore it and
// test ar.failed() once, after their own keys.
bool particle_action::load(archive_stream& ar) {
    bool on = true;
    ar.read_bool(0, "enabled", on);
    enabled_ = on;
    str_shared description;
    ar.read_stringz(0, "description", description);
    return !ar.failed();
}

void particle_action::save(archive_stream& ar) const {
    // The reader expects both base keys before a type's own.
    ar.write_bool(0, "enabled", enabled_);
    ar.write_stringz(0, "description", "");
}

// `bytes` is the record's fixed part only; domains appended later move the cursor on by
// themselves. Clearing first gives padding and unset fields a known zero, and leaves bytes 2 and
// 3, the size, for the list to fill. The buffer must have `bytes` writable at the cursor.
uint8_t* particle_action::begin_record(uint8_t*& cursor, uint8_t type, uint8_t flags, uint32_t bytes) {
    uint8_t* r = cursor;
    std::memset(r, 0, bytes);
    r[0] = type;
    r[1] = flags;
    // The cursor is already past the record when the caller fills it in, so fields go through the
    // returned pointer.
    cursor += bytes;
    return r;
}

void particle_action_collision::compile(uint8_t*, uint8_t*& cursor) const {
    uint8_t* r = begin_record(cursor, code, particle_action_runs_in_physx, compiled_size());
    // Stored as the share that is left: friction 0.25 is written as 0.75.
    put(r + 4, 1.0f - friction);
    put(r + 8, resilience);
    // The record holds the square root, so cutoff 4 is written as 2. Zero, negative and NaN
    // cutoffs fail the comparison and are written as 0, which keeps the root defined.
    put(r + 12, std::sqrt(cutoff > 0.0f ? cutoff : 0.0f));
    r[16] = kill_at_collide ? 1 : 0;
    r[17] = allow_dynamic ? 1 : 0;
}

bool particle_action_collision::load(archive_stream& ar) {
    particle_action::load(ar);
    ar.read_fp32(0, "friction", friction);
    ar.read_fp32(0, "resilience", resilience);
    ar.read_fp32(0, "cutoff", cutoff);
    ar.read_bool(0, "kill_at_collide", kill_at_collide);
    ar.read_bool(0, "allow_dynamic", allow_dynamic);
    return !ar.failed();
}

void particle_action_collision::save(archive_stream& ar) const {
    particle_action::save(ar);
    ar.write_fp32(0, "friction", friction);
    ar.write_fp32(0, "resilience", resilience);
    ar.write_fp32(0, "cutoff", cutoff);
    ar.write_bool(0, "kill_at_collide", kill_at_collide);
    ar.write_bool(0, "allow_dynamic", allow_dynamic);
}

// Uses the first number and ignores extra ones; for the two switches anything but zero means true.
// Values are stored as given, without a range check. The comma expressions assign and then yield
// true.
bool particle_action_collision::set_param(const char* key, const float* v, uint32_t n) {
    if (n < 1) return false;
    if (!std::strcmp(key, "friction")) return friction = v[0], true;
    if (!std::strcmp(key, "resilience")) return resilience = v[0], true;
    if (!std::strcmp(key, "cutoff")) return cutoff = v[0], true;
    if (!std::strcmp(key, "kill_at_collide")) return kill_at_collide = v[0] != 0.0f, true;
    if (!std::strcmp(key, "allow_dynamic")) return allow_dynamic = v[0] != 0.0f, true;
    return false;
}

// The caller owns the result. Null does not tell an unknown code from a failed allocation.
particle_action* create_action(uint32_t code) {
    switch (code) {
    case particle_action_collision::code:
        return new (std::nothrow) particle_action_collision();
    case particle_action_source::code:
        return new (std::nothrow) particle_action_source();
    case particle_action_gravity::code:
        return new (std::nothrow) particle_action_gravity();
    // Two codes share this class, so the constructor takes the code. It comes back through type()
    // when the record is written, and run_action picks the kernel by it.
    case particle_action_orbit_point::code:
    case particle_action_orbit_point::scatter_code:
        return new (std::nothrow) particle_action_orbit_point(code);
    case particle_action_orbit_line::code:
        return new (std::nothrow) particle_action_orbit_line();
    case particle_action_gravitate::code:
    case particle_action_gravitate::follow_code:
        return new (std::nothrow) particle_action_gravitate(code);
    case particle_action_vortex::code:
        return new (std::nothrow) particle_action_vortex();
    case particle_action_damping::code:
    case particle_action_damping::rot_code:
        return new (std::nothrow) particle_action_damping(code);
    case particle_action_speed_limit::code:
        return new (std::nothrow) particle_action_speed_limit();
    case particle_action_turbulence::code:
        return new (std::nothrow) particle_action_turbulence();
    case particle_action_target::color_code:
    case particle_action_target::size_code:
    case particle_action_target::velocity_code:
    case particle_action_target::rot_velocity_code:
        return new (std::nothrow) particle_action_target(code);
    case particle_action_domain_driven::jet_code:
    case particle_action_domain_driven::random_accel_code:
    case particle_action_domain_driven::random_displace_code:
    case particle_action_domain_driven::random_velocity_code:
    case particle_action_domain_driven::random_rot_velocity_code:
    case particle_action_domain_driven::sink_code:
    case particle_action_domain_driven::sink_velocity_code:
        return new (std::nothrow) particle_action_domain_driven(code);
    case particle_action_collide::bounce_code:
    case particle_action_collide::avoid_code:
        return new (std::nothrow) particle_action_collide(code);
    case particle_action_animator::color_code:
    case particle_action_animator::size_code:
    case particle_action_animator::velocity_code:
    case particle_action_animator::aux_code:
        return new (std::nothrow) particle_action_animator(code);
    case particle_action_gradient_track::code:
        return new (std::nothrow) particle_action_gradient_track();
    default:
        return nullptr;
    }
}

// Matches the exact name, case included. A null name matches nothing and gives -1, which no
// uint8_t code can equal.
int32_t particle_action_code(const char* name) {
    for (const action_type& t : action_types)
        if (name && !std::strcmp(t.name, name)) return t.code;
    return -1;
}

// The text is a literal of the table, so callers must not free it.
const char* particle_action_name(uint32_t code) {
    for (const action_type& t : action_types)
        if (t.code == code) return t.name;
    return nullptr;
}
