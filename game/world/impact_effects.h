// impact_effects: the game's answer to the physics world's contact impacts between two known
// materials, the level's contact effect. The pair record of the materials library says what two
// surfaces sound like when they meet; the sound is requested from the sound manager at the merged
// contact point, on the game clock, and one of its particle effects, picked at random, starts there
// as a level effect, its up axis along the contact's normal turned upward. Only contacts nearer the
// view than "ph_ce_sound_distance" count; the sound's volume falls with the squared distance over
// that distance and rises with the speed past "ph_ce_sound_minvelocity" over
// "ph_ce_sound_maxvelocity". The struck entity's hit travels on its own path (the world hands it to
// the entity manager); this answers only for the surfaces.
//
// `ph_log_impacts` (off by default) logs, as info lines, every impact within the contact sounds' reach
// of the view and every hit it delivers.
// Called on the game thread, from the world's update pass.
#pragma once

#include <cstdint>

#include "physics/world/contact_impacts.h"

class game_mtl_library;
class sound_manager;
class str_shared;
struct hit_desc;
struct matrix_43T;

// Where an impact's particle effect starts; the game's is the current level's rings. False when it
// was dropped (the library lacks it, or it is out of view).
class impact_particle_sink {
  public:
    virtual bool spawn_impact_particles(const matrix_43T& pose, const str_shared& name) = 0;

  protected:
    ~impact_particle_sink() = default;
};

// Two unit vectors square to the unit normal n and to each other: t1 in the plane of n's larger
// of x and y with z, t2 = t1 x n.
void normal_basis(const vec3f& n, vec3f& t1, vec3f& t2);

// The contact sound's volume, 0 to 1, for the squared distance from the view and the speed, with
// the console's distance and speeds.
float contact_volume(float distance2, float speed);

class impact_effects final : public impact_handler {
  public:
    // sounds null: the process's sound manager at each impact (none: no request); particles null:
    // the current level (none: no effect); view null: the engine's view position.
    explicit impact_effects(const game_mtl_library* materials, sound_manager* sounds = nullptr,
                            impact_particle_sink* particles = nullptr, const vec3f* view = nullptr)
        : materials_(materials), sounds_(sounds), particles_(particles), view_(view) {}
    void on_impact(float speed, uint16_t material_second, uint16_t material_first, const vec3f& position,
                   const vec3f& normal) override;
    // Sound requests made so far (the manager may still refuse to play them).
    uint32_t sound_requests() const { return requests_; }
    // Particle effects queued so far.
    uint32_t particle_spawns() const { return spawns_; }

    // Whether `ph_log_impacts` is on.
    static bool logging();
    static void set_logging(bool on);
    // The line for a hit an impact delivers to `target` (named), when logging.
    static void log_hit(const char* target, const hit_desc& hit, uint16_t material_second,
                        uint16_t material_first, const game_mtl_library& materials);

  private:
    const game_mtl_library* materials_;
    sound_manager* sounds_;
    impact_particle_sink* particles_;
    const vec3f* view_;
    uint32_t requests_ = 0;
    uint32_t spawns_ = 0;
    uint32_t random_ = 1; // the engine's random step, which picks among a pair's effects
};
