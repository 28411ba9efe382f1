// physics_particle_object: a physics-simulated particle set that mirrors a render particle system.
// The render side hands it the system's particle records once a frame and tells it of every birth
// and death; the physics world keeps the object alive as long as it wants it (holders keep weak
// references). Records are the renderer's 96-byte particles, passed as plain bytes.
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"

class physics_particle_object : public ref_object {
  public:
    // Called under the render system's lock, once per frame while the system is active.
    virtual void take_particles(void* records, uint32_t count, uint32_t flags) = 0;
    virtual void particle_born(void* record) = 0;
    virtual void particle_died(void* record) = 0;
};
