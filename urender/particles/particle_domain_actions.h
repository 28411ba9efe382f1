// The actions that work through domains: jet (accelerates what is inside a region), the random
// actions (a value drawn from a domain per particle), the sinks (kill by position or velocity),
// bounce (rebound off a shape) and avoid (steer around one). Each compiles its record with its
// domains' records right behind it.
#pragma once

#include <cstdint>

#include "urender/particles/particle_action.h"

class particle_domain;
struct particle_tick;

// An action owning up to two domains, each loaded from its own section.
class particle_domain_action : public particle_action {
  public:
    explicit particle_domain_action(uint32_t type);
    ~particle_domain_action() override;
    bool is_valid() const override;
    // Tools: "<section>_dom" (a new domain of that type code), "<section>_v0" .. "_v2",
    // "<section>_radii", and the type's own number keys.
    bool set_param(const char* key, const float* v, uint32_t n) override;

    particle_domain* domains[2] = {};

  protected:
    struct slot {
        const char* section;
        uint32_t kind;
        bool collision; // the five shapes bounce and avoid offer
    };
    virtual uint32_t slots(slot* out) const = 0;
    virtual bool set_number(const char* key, const float* v, uint32_t n) {
        (void)key, (void)v, (void)n;
        return false;
    }
    // The section of slot k: the code and the domain's values; false for a missing or unknown one.
    bool load_domain(archive_stream& ar, uint32_t k);
    void save_domain(archive_stream& ar, uint32_t k) const;
    // The domain of slot k at the cursor; its offset from base.
    uint16_t compile_domain(uint32_t k, uint8_t* base, uint8_t*& cursor) const;
    uint32_t domains_size() const;
};

// jet (8), random_accel (15), random_displace (16), random_velocity (17), random_rot_velocity (18),
// sink (20), sink_velocity (21).
class particle_action_domain_driven final : public particle_domain_action {
  public:
    static constexpr uint32_t jet_code = 8;
    static constexpr uint32_t random_accel_code = 15;
    static constexpr uint32_t random_displace_code = 16;
    static constexpr uint32_t random_velocity_code = 17;
    static constexpr uint32_t random_rot_velocity_code = 18;
    static constexpr uint32_t sink_code = 20;
    static constexpr uint32_t sink_velocity_code = 21;
    explicit particle_action_domain_driven(uint32_t type);
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    uint32_t compiled_size() const override;

    bool kill_inside = true;
    bool dbg_draw = false;

  protected:
    uint32_t slots(slot* out) const override;
    bool set_number(const char* key, const float* v, uint32_t n) override;
};

// bounce (1) and avoid (0) share the load order: their numbers, the "domain" section, dbg_draw.
class particle_action_collide final : public particle_domain_action {
  public:
    static constexpr uint32_t bounce_code = 1;
    static constexpr uint32_t avoid_code = 0;
    explicit particle_action_collide(uint32_t type);
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    uint32_t compiled_size() const override;

    // bounce
    float friction = 0.1f, resilience = 0.5f, friction_var = 0.0f, resilience_var = 0.0f, cutoff = 1.0f;
    // avoid
    float magnitude = 1.0f, epsilon = 0.1f, look_ahead = 1.0f;
    bool dbg_draw = false;

  protected:
    uint32_t slots(slot* out) const override;
    bool set_number(const char* key, const float* v, uint32_t n) override;
};

void run_jet(const uint8_t* record, particle_tick& t);
void run_random(const uint8_t* record, particle_tick& t); // the four random actions by code
void run_sink(const uint8_t* record, particle_tick& t);   // sink and sink_velocity by code
void run_bounce(const uint8_t* record, particle_tick& t);
void run_avoid(const uint8_t* record, particle_tick& t);
