// The renderer's sector lookups over the physics world: a ray through the level collision, whose
// hit face's engine material names the sector it belongs to.
//
// Threads: any thread may ask; the table is only read (the loaders fill it before the first frame).
#pragma once

#include "urender/scene/sectors.h"

class engine_material_table;

class level_sector_rays final : public sector_collision {
  public:
    explicit level_sector_rays(const engine_material_table* materials) : materials_(materials) {}

    // The nearest hit of the static and proxy forms (a later hit at the same distance wins) within
    // limit; mask is added to the form words. Without a physics world or a hit: false.
    bool ray(const vec3f& origin, const vec3f& dir, float limit, uint32_t mask, float* distance,
             uint16_t* sector_id) override;
    // The same forms, stopping at the first hit within limit; the blocker is tried first and
    // takes the triangle of the hit that stopped a ray of the static forms.
    bool blocked(const vec3f& origin, const vec3f& dir, float limit, uint32_t mask,
                 blocker_triangle* blocker = nullptr) override;

  private:
    const engine_material_table* materials_;
};
