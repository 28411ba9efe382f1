// The particle record's packed fields and the state one tick of one instance works with. A tick
// fills a particle_tick on its own stack and hands it to every action kernel; particles keep
// fractions, angles, offsets and frames in 16-bit fields so an instance copies as one block.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "urender/particles/particle_domain.h"
#include "urender/particles/particles_library.h"

struct color_anim;

// Seconds a tick covers.
constexpr float particle_tick_seconds = 0.033f;

// ---- field encoders -----------------------------------------------------------------------------
void set_particle_factor(particle_record& p, float f);                        // [0, 1] x 255
void set_particle_size(particle_record& p, float x, float y, float max_size); // previous size fractions
void set_frame_position(particle_record& p, float f, uint32_t frame_count);   // f in [0, 4 x frames]
void set_previous_frame_position(particle_record& p, float f, uint32_t frame_count);
void set_rotation(particle_record& p, float radians);                     // wrapped to one turn
void set_rotation_velocity(particle_record& p, float radians_per_second); // [-128, 128]
void set_last_rotation_step(particle_record& p, float radians);           // [-4 pi, 4 pi]
void set_previous_offset(particle_record& p, const vec3f& offset);        // [-16, 16] m per axis
float particle_rotation(const particle_record& p);
float particle_rotation_velocity(const particle_record& p);
float particle_last_rotation_step(const particle_record& p);
vec3f particle_previous_offset(const particle_record& p);
float particle_frame_position(const particle_record& p, uint32_t frame_count);
inline uint16_t particle_life_state(const particle_record& p) {
    return particle_event_state(p);
}

// A new particle: the birth values from the arguments, colour = base colour times the parent's.
void init_particle(particle_record& p, const vec3f& position, const vec3f& rotation, const vec3f& velocity,
                   const vec3f& rotation_velocity, float size_x, float size_y, float max_size,
                   const vec4f& color, const vec4f& modulated, float factor, uint32_t life_ms, uint16_t id,
                   uint16_t state);
// Ages the particle and turns it by its rotation velocity over the ticks.
void particle_age_rotate(particle_record& p, uint32_t ticks, float speed);
// The same, then moves it by its velocity; the previous-position offset undoes the move.
void particle_integrate(particle_record& p, uint32_t ticks, float speed);

// ---- the tick -----------------------------------------------------------------------------------
struct particle_emitter_entry {
    const uint8_t* buffer = nullptr;
    uint32_t size = 0;
    domain_matrix matrix{}; // rows R0, R1, R2 turn, T moves (row vectors)
};

struct particle_tick {
    particle_system_instance* instance = nullptr;
    particle_record* particles = nullptr; // the buffer that is not current
    uint32_t count = 0;
    uint32_t capacity = 0;
    particle_emitter_entry entries[2];
    uint32_t entry_count = 1;
    const particle_emitter_entry* current_entry = nullptr;
    vec4f camera_position{0, 0, 0, 1};
    vec4f camera_direction{0, 0, 1, 0};
    vec3f inherited_velocity{0, 0, 0};
    vec4f parent_color{1, 1, 1, 1};
    uint32_t physx = 0;
    const uint16_t* frames = nullptr;
    uint32_t frame_count = 0;
    uint16_t next_particle_id = 0;
    uint16_t last_random_frame = 0xFFFF;
    uint32_t random_state = 0;
    vec4f bounds_min{3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f};
    vec4f bounds_max{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.0f};
    float rate_factor = 1.0f;
    float velocity_factor = 1.0f;
    float emission_remainder = 0.0f;
    const particle_system_desc* effect = nullptr;

    // Expiry by life state, then `advance`.
    void run();
    // Rate channels, the entries' actions, then every particle moved, animated and bounded.
    void advance(const color_anim* rate_anim);
    // A new particle at the end of the array, or null when it is full.
    particle_record* emit(const vec3f& position, const vec3f& rotation, const vec3f& velocity,
                          const vec3f& rotation_velocity, float size_x, float size_y, const vec4f& color,
                          float factor, int32_t life_ms);
    // The last particle takes the removed one's place.
    void remove(particle_record* p);
    void animate_frame(particle_record& p, float step);
    // x = x * 214013 + 2531011 on the tick's own state; bits 16 to 30.
    uint32_t draw();
    // Ticks the step covers and their seconds.
    uint32_t ticks() const { return instance ? instance->steps_f : 1u; }
    float dt() const { return float(ticks()) * particle_tick_seconds; }
};

// The screen's width over its height, which fl_adjust_by_aspect sizes follow (the front end sets it).
void set_particle_screen_aspect(float aspect);
float particle_screen_aspect();

// One tick of the instance under its lock: a copy of its particles into the other buffer, the tick,
// then that buffer published. `physx`: the physics pools simulate it near the camera.
void run_instance_tick(const vec4f& camera_position, const vec4f& camera_direction,
                       particle_system_instance& i, bool physx);

// The entry matrix of an instance's 3 x 4 placement: rotation column k becomes row k.
domain_matrix particle_entry_matrix(const matrix_43T& m);
// Fills the tick's entries, inherited velocity, parent colour and the effect's frames from the
// instance (its modifier buffer gives a second entry); `physx` is whether the pools simulate it.
void particle_tick_begin(particle_tick& t, particle_system_instance& i, const particle_system_desc& e,
                         bool physx);
