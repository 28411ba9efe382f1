// The six physics particle types and the presets their pools are made from: light enough for the
// particle library, which supplies the presets, to include.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

enum particle_pool_type : uint32_t {
    particle_light_gases,
    particle_rigid_bodies,
    particle_liquids,
    particle_heavy_gases,
    particle_viscous_liquids,
    particle_warm_smoke,
    particle_pool_type_count
};
// The section of the particle library's type presets each pool is made from.
const char* particle_pool_preset_name(uint32_t type);

// What a particle type's preset gives a pool.
struct particle_type_preset {
    float damping = 0, friction_static = 0, friction = 0, restitution = 0;
    bool self_collided = false, apply_physx_gravity = true, correct_moving = false;
    float stiffness = 0, viscosity = 0, density = 0;
    vec3f acceleration{0, 0, 0};
    float rbody_coll_distance = 0, particle_size = 1;
};

// Where the pools' presets come from: the particle library installs itself once it is read; until
// then (and with no library) every pool takes the defaults above.
class particle_preset_source {
  public:
    virtual particle_type_preset particle_preset(uint32_t type) const = 0;

  protected:
    ~particle_preset_source() = default;
};
void particle_pools_set_preset_source(const particle_preset_source* s);
const particle_preset_source* particle_pools_preset_source();
// One preset per type, in type order, from the installed source or the defaults.
void particle_pools_presets(particle_type_preset (&out)[particle_pool_type_count]);
