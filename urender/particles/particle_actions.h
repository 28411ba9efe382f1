// The emitting and force-field actions: the source that creates particles from its domains, and
// the fields that accelerate them (gravity, attraction to a point or a line, scattering, mutual
// attraction, following, the vortex funnel). Each compiles into a fixed record (the source also
// appends its eight domains) that its kernel reads at run time through `run_action`.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "urender/particles/particle_action.h"

class particle_domain;
struct particle_tick;

// The source: each tick turns its rate into whole particles, drawing their values from domains.
class particle_action_source final : public particle_action {
  public:
    static constexpr uint32_t code = 22;
    // The domains in the order the file holds them.
    enum slot : uint32_t { position, color, alpha, size, rot_velocity, rotation, velocity, aux, slot_count };

    particle_action_source();
    ~particle_action_source() override;
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    // A domain section missing or of an unknown type refuses the action.
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool is_valid() const override;
    uint32_t compiled_size() const override;
    // Tools: "particle_rate", "spawn_limit", "life_time_sigma", "vel_ignore_parent_rot"; per domain
    // "<slot>_dom" (type code; a new domain of that type), "<slot>_v0" .. "_v2", "<slot>_radii".
    bool set_param(const char* key, const float* v, uint32_t n) override;

    float particle_rate = 1.0f;
    float spawn_limit = 1.0f;
    float life_time_sigma = 0.0f; // s
    bool vel_ignore_parent_rot = false;
    bool dbg_draw = false;
    particle_domain* domains[slot_count] = {};
};

// A plain parameter action: a fixed record, no domains.
class particle_field_action : public particle_action {
  public:
    explicit particle_field_action(uint32_t type) : particle_action(type) {}
    bool set_param(const char* key, const float* v, uint32_t n) override;

  protected:
    // How a field is tagged in files when its count alone does not say it.
    enum field_tag : uint8_t { tag_plain, tag_angle, tag_ang3, tag_color4 };
    struct field {
        const char* key;
        float* value;
        uint32_t n; // components; 0: a flag
        bool* flag;
        uint8_t tag = tag_plain;
    };
    // The keys in file order.
    virtual uint32_t fields(field* out) = 0;
    bool load_fields(archive_stream& ar);
    void save_fields(archive_stream& ar) const;
};

class particle_action_gravity final : public particle_field_action {
  public:
    static constexpr uint32_t code = 7;
    particle_action_gravity() : particle_field_action(code) {}
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    uint32_t compiled_size() const override { return 16; }
    vec3f dir{0.0f, -1.0f, 0.0f};
    bool ignore_rotation = false;

  protected:
    uint32_t fields(field* out) override;
};

// orbit_point (14) and scatter (51) share the record: a centre pulled toward or pushed from.
class particle_action_orbit_point final : public particle_field_action {
  public:
    static constexpr uint32_t code = 14;
    static constexpr uint32_t scatter_code = 51;
    explicit particle_action_orbit_point(uint32_t type = code) : particle_field_action(type) {}
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    uint32_t compiled_size() const override { return 28; }
    vec3f center{0.0f, 0.0f, 0.0f};
    float magnitude = 1.0f, epsilon = 0.1f, max_radius = 10.0f;
    bool dbg_draw = false;

  protected:
    uint32_t fields(field* out) override;
};

class particle_action_orbit_line final : public particle_field_action {
  public:
    static constexpr uint32_t code = 13;
    particle_action_orbit_line() : particle_field_action(code) {}
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    uint32_t compiled_size() const override { return 40; }
    vec3f p{0.0f, 0.0f, 0.0f};
    vec3f axis{0.0f, 1.0f, 0.0f};
    float magnitude = 1.0f, epsilon = 0.1f, max_radius = 10.0f;
    bool dbg_draw = false;

  protected:
    uint32_t fields(field* out) override;
};

// gravitate (6) and follow (5) share the record.
class particle_action_gravitate final : public particle_field_action {
  public:
    static constexpr uint32_t code = 6;
    static constexpr uint32_t follow_code = 5;
    explicit particle_action_gravitate(uint32_t type = code) : particle_field_action(type) {}
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    uint32_t compiled_size() const override { return 16; }
    float magnitude = 1.0f, epsilon = 0.1f, max_radius = 10.0f;

  protected:
    uint32_t fields(field* out) override;
};

class particle_action_vortex final : public particle_field_action {
  public:
    static constexpr uint32_t code = 29;
    particle_action_vortex() : particle_field_action(code) {}
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    uint32_t compiled_size() const override { return 48; }
    vec3f center{0.0f, 0.0f, 0.0f};
    vec3f axis{0.0f, 1.0f, 0.0f};
    float tightness_exponent = 1.8f, max_radius = 10.0f, in_speed = 10.0f, up_speed = 10.0f,
          around_speed = 50.0f;
    bool dbg_draw = false;

  protected:
    uint32_t fields(field* out) override;
};

// The kernels, by the record they run; `run_action` picks one by the record's type.
void run_source(const uint8_t* record, particle_tick& t);
void run_gravity(const uint8_t* record, particle_tick& t);
void run_orbit_point(const uint8_t* record, particle_tick& t);
void run_scatter(const uint8_t* record, particle_tick& t);
void run_orbit_line(const uint8_t* record, particle_tick& t);
void run_gravitate(const uint8_t* record, particle_tick& t);
void run_follow(const uint8_t* record, particle_tick& t);
void run_vortex(const uint8_t* record, particle_tick& t);
// One record of the current entry's buffer; codes without a kernel (collision among them) do nothing.
void run_action(const uint8_t* record, particle_tick& t);

float fast_log2(float f);
float fast_exp2(float y);
