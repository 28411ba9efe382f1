// particles_library: the named effects, systems and modifiers of the particle system, as the render
// front end holds them. Until the library is read there is none, and every lookup finds nothing.
//
// Descriptors live as long as the library; visuals keep plain pointers to them. System instances
// are the library's records, made and taken back through it; the simulation writes their particles
// and box under the instance's spin word.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class shader_instance;

// A modifier of the library (wind, attraction, colour over time); the library owns it.
class particle_modifier {
  public:
    virtual const str_shared& name() const = 0;

  protected:
    ~particle_modifier() = default;
};

// The values a script hands to a modifier it adds, read by the modifier itself.
struct particle_modifier_params {
    vec4f first{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f second{0.0f, 0.0f, 0.0f, 0.0f};
};

// System descriptor flag word bits read outside the simulation.
constexpr uint32_t particle_system_physics = 1u << 2;
constexpr uint32_t particle_system_reported = 1u << 15;
constexpr uint32_t particle_system_preset_shift = 4;

struct particle_system_desc {
    str_shared name;
    uint32_t flags = 0;
    uint32_t time_limit = 0; // 0: looped
    uint32_t max_particles = 0;
    float initial_radius = 0.0f;
    uint32_t emission_count = 0;
    // The shader request may fail: `shader_resolved` goes to true either way, with `shader` null
    // on failure, so nobody waits on a shader that never comes.
    std::atomic<shader_instance*> shader{nullptr};
    std::atomic<bool> shader_resolved{false};
};

// Effect item flag bits.
constexpr uint32_t particle_item_enabled = 1u << 0;
constexpr uint32_t particle_item_let_die = 1u << 1;
constexpr uint32_t particle_item_owner_root = 1u << 2;
constexpr uint32_t particle_item_root_playing = 1u << 3;
constexpr uint32_t particle_item_root_birth = 1u << 4;
constexpr uint32_t particle_item_root_death = 1u << 5;

struct particle_effect_item_desc {
    uint32_t flags = 0;
    str_shared system;
    str_shared on_playing;
    str_shared on_birth;
    str_shared on_death;
    uint32_t timetable_1 = 0; // start, ms after the effect's start
    uint32_t timetable_2 = 0; // stop
    uint32_t freeze_time_1 = 0;
    uint32_t freeze_time_2 = 0;
    float probability = 1.0f;
};

struct particle_effect_desc {
    str_shared name;
    uint32_t duration = 0; // 0: looped
    uint32_t flags = 0;
    u_vector<particle_effect_item_desc> items;
    str_shared alternative_name;
    // The alternative once looked up (an empty name resolves to none).
    std::atomic<const particle_effect_desc*> alternative{nullptr};
    std::atomic<bool> alternative_resolved{false};
};

// Particle record: 96 bytes, the first 64 uploaded for drawing.
struct particle_record {
    vec3f position;
    float pad0;
    vec3f velocity;
    float pad1;
    uint8_t sim0[12];
    uint16_t flags; // bits 8-9: event state
    uint8_t sim1[46];
    uint16_t id; // bits 0-13; 0x3FFF for none
    uint16_t pad2;
};
static_assert(sizeof(particle_record) == 96, "particle records are 96 bytes");

enum particle_event : uint16_t {
    particle_new = 0,
    particle_birth_done = 1,
    particle_died = 2,
    particle_death_done = 3
};
inline uint16_t particle_event_state(const particle_record& p) {
    return uint16_t((p.flags >> 8) & 3u);
}
inline void set_particle_event_state(particle_record& p, uint16_t s) {
    p.flags = uint16_t((p.flags & ~0x300u) | ((s & 3u) << 8));
}
inline uint16_t particle_id(const particle_record& p) {
    return uint16_t(p.id & 0x3FFFu);
}
constexpr uint16_t particle_no_id = 0x3FFF;

struct particle_system_instance {
    const particle_system_desc* desc = nullptr;
    particle_record* particles[2] = {nullptr, nullptr};
    uint32_t current = 0;
    uint32_t max_particles = 0;
    uint32_t count = 0;
    matrix_43T emitter = matrix_43T::identity();
    matrix_43T attachment_transform = matrix_43T::identity();
    void* attachment_object = nullptr;
    uint32_t attachment_value = 0;
    uint32_t state = 0;
    uint32_t emission_count = 0;
    uint32_t start_time = 0;
    uint32_t previous_time = 0;
    vec4f colour{1.0f, 1.0f, 1.0f, 1.0f};
    vec3f velocity{0.0f, 0.0f, 0.0f};
    vec3f scale{1.0f, 1.0f, 1.0f};
    uint8_t stop_request = 0;
    uint8_t skip_events = 0;
    uint8_t start_flag = 0;
    uint8_t active = 0;
    uint8_t freeze = 0;
    uint8_t clock_flag = 0;
    vec4f box_min{1.0f, 1.0f, 1.0f, 0.0f};
    vec4f box_max{-1.0f, -1.0f, -1.0f, 0.0f};
    uint16_t steps_l = 0;
    uint16_t steps_f = 0;
    spin_lock lock;

    particle_record* current_particles() const { return particles[current & 1u]; }
};

class particles_library {
  public:
    // The modifier of that name, or null when the library has none.
    virtual const particle_modifier* find_modifier(const str_shared& name) const = 0;
    // Whether the library has the effect, and its flags (4: plays wherever the camera looks).
    virtual bool find_effect(const str_shared& name, uint32_t& flags) const {
        (void)name, (void)flags;
        return false;
    }
    // Whether a sphere lies in the view the library culls against.
    virtual bool in_cull_view(const vec3f& centre, float radius) const {
        (void)centre, (void)radius;
        return true;
    }
    // The library's two clocks (milliseconds); an instance's clock flag picks the first.
    virtual uint32_t first_clock() const { return 0; }
    virtual uint32_t second_clock() const { return 0; }
    virtual const particle_system_desc* system_desc(const str_shared& name) const {
        (void)name;
        return nullptr;
    }
    virtual const particle_effect_desc* effect_desc(const str_shared& name) const {
        (void)name;
        return nullptr;
    }
    // The descriptor's alternative, looked up once and remembered in it.
    const particle_effect_desc* alternative(const particle_effect_desc& d) const;
    // A new instance record (null without memory) and its return.
    virtual particle_system_instance* create_instance() const { return nullptr; }
    virtual void release_instance(particle_system_instance* i) const { (void)i; }

  protected:
    ~particles_library() = default;
};
