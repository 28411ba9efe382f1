// The actions that reshape values already there: damping of velocities and spins, speed limits,
// turbulence along a fractal gradient-noise field, and the target actions that move colour, size,
// velocity and spin toward a goal. Plain parameter records, no domains; the kernels run through
// `run_action` like the force fields.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "urender/particles/particle_actions.h"

struct particle_tick;

// damping (3) slows velocities per emitter axis; rot_damping (4) slows spins. Speeds outside
// [vlow, vhigh] are left alone.
class particle_action_damping final : public particle_field_action {
  public:
    static constexpr uint32_t code = 3;
    static constexpr uint32_t rot_code = 4;
    explicit particle_action_damping(uint32_t type = code);
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    uint32_t compiled_size() const override { return 24; }
    vec3f damping{0.0f, 0.0f, 0.0f};
    float vlow = 0.0f, vhigh = 100.0f;
    bool ignore_rotation = false;

  protected:
    uint32_t fields(field* out) override;
};

class particle_action_speed_limit final : public particle_field_action {
  public:
    static constexpr uint32_t code = 23;
    particle_action_speed_limit() : particle_field_action(code) {}
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    uint32_t compiled_size() const override { return 12; }
    float min_speed = 0.0f, max_speed = 1.0f;

  protected:
    uint32_t fields(field* out) override;
};

// Turns velocities along the gradient of a drifting fractal noise, keeping every speed. Load
// clamps the frequency to [0, 10], the octaves to [1, 4] and the offset to [-10, 10] per axis, so
// the octave loop never passes the noise's four lanes of tables.
class particle_action_turbulence final : public particle_field_action {
  public:
    static constexpr uint32_t code = 52;
    particle_action_turbulence() : particle_field_action(code) {}
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool set_param(const char* key, const float* v, uint32_t n) override;
    uint32_t compiled_size() const override { return 32; }
    void clamp_ranges();
    float frequency = 1.0f;
    uint16_t octaves = 2;
    float magnitude = 1.0f, epsilon = 0.01f;
    vec3f offset{0.0f, 0.0f, 0.0f};
    bool dbg_draw = false;

  protected:
    uint32_t fields(field* out) override;
};

// target_color (24) and target_size (25) decay from the birth value toward the target in closed
// form by age; target_velocity (27) and target_rot_velocity (28) step toward it every tick.
class particle_action_target final : public particle_field_action {
  public:
    static constexpr uint32_t color_code = 24;
    static constexpr uint32_t size_code = 25;
    static constexpr uint32_t velocity_code = 27;
    static constexpr uint32_t rot_velocity_code = 28;
    explicit particle_action_target(uint32_t type);
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    // A colour target and a colour animator (or a size target and a size animator) in one list
    // would undo each other.
    bool accepts(const particle_action& other) const override;
    uint32_t compiled_size() const override { return type() == color_code ? 24u : 20u; }
    vec4f color{0.0f, 0.0f, 0.0f, 1.0f};
    vec3f value{0.0f, 0.0f, 0.0f}; // size (x, y), velocity, or spin (its third component)
    vec3f scale{0.0f, 0.0f, 0.0f}; // x for all but the size's two axes
    bool ignore_rotation = false;

  protected:
    uint32_t fields(field* out) override;
};

// Noise of Perlin's reference gradient noise over 128-entry tables (times 1.5) at four points in
// one pass: out[k] is the value at (x[k], y[k], z[k]). The tables are built once, thread-safely.
void gradient_noise4(const float* x, const float* y, const float* z, float* out);
// The same at one point.
float gradient_noise(float x, float y, float z);
// The turbulence's forward differences of the fractal noise at q (octaves of doubling-ish
// frequency, each divided by its frequency): the sums at q + epsilon per axis less the sum at q.
vec3f turbulence_gradient(const vec3f& q, float epsilon, float frequency, uint32_t octaves);

void run_damping(const uint8_t* record, particle_tick& t);
void run_rot_damping(const uint8_t* record, particle_tick& t);
void run_speed_limit(const uint8_t* record, particle_tick& t);
void run_turbulence(const uint8_t* record, particle_tick& t);
void run_target_color(const uint8_t* record, particle_tick& t);
void run_target_size(const uint8_t* record, particle_tick& t);
void run_target_velocity(const uint8_t* record, particle_tick& t);
void run_target_rot_velocity(const uint8_t* record, particle_tick& t);

struct color_anim;

// The colour animations actions name are looked up while a library loads: its loader sets the
// lookup for the thread that reads (null: none found).
using particle_anim_lookup = const color_anim* (*)(void* context, const str_shared& name);
void set_particle_anim_lookup(particle_anim_lookup fn, void* context);

// coloranim (53), sizeanim (54), velocityanim (55) and auxanim (57): the value scaled by the
// animation at the particle's age (stretched over its life, or looping every period).
class particle_action_animator final : public particle_action {
  public:
    static constexpr uint32_t color_code = 53;
    static constexpr uint32_t size_code = 54;
    static constexpr uint32_t velocity_code = 55;
    static constexpr uint32_t aux_code = 57;
    explicit particle_action_animator(uint32_t type) : particle_action(type) {}
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    // An animation name the library does not hold refuses the action with a line: its kernel
    // would have nothing to evaluate.
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool is_valid() const override { return anim != nullptr; }
    uint32_t compiled_size() const override { return 24; }
    bool set_param(const char* key, const float* v, uint32_t n) override;
    bool set_text_param(const char* key, const char* text) override;

    const color_anim* anim = nullptr; // the library's, valid while it lives
    str_shared anim_name;
    bool looped = false;
    bool ignore_rotation = false;
};

// gradient_track (56): colour, size and velocity scaled by tracks sampled along the axis p0 -> p1.
// A track naming no animation of the library, no track at all, or p0 on p1 refuse it at load.
class particle_action_gradient_track final : public particle_action {
  public:
    static constexpr uint32_t code = 56;
    particle_action_gradient_track() : particle_action(code) {}
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool is_valid() const override;
    uint32_t compiled_size() const override { return 48; }
    bool set_param(const char* key, const float* v, uint32_t n) override;
    bool set_text_param(const char* key, const char* text) override;

    vec3f p0{0.0f, 0.0f, 0.0f}, p1{0.0f, 1.0f, 0.0f};
    const color_anim* tracks[3] = {}; // colour, size, velocity
    str_shared track_names[3];
    bool tiled = true, ignore_rotation = true, dbg_draw = false;
};

void run_coloranim(const uint8_t* record, particle_tick& t);
void run_sizeanim(const uint8_t* record, particle_tick& t);
void run_velocityanim(const uint8_t* record, particle_tick& t);
void run_auxanim(const uint8_t* record, particle_tick& t);
void run_gradient_track(const uint8_t* record, particle_tick& t);
