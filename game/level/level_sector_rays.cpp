/*
 * Casts rays into the physics world to find the nearest face and its sector, or just to learn
 * whether something is in the way. ray collects hits through nearest_face and then looks the
 * sector up in the material table; blocked needs no face and accepts any hit. Both add the static
 * and proxy forms to the caller's mask.
 */
#include "game/level/level_sector_rays.h"

#include "game/level/game_mtl_library.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/ray_queries.h"

namespace {

struct nearest_face {
    bool hit = false;
    float distance = 0.0f;
    int32_t material = -1;

    static void take(void* self, const ray_hit& h) {
        auto* n = static_cast<nearest_face*>(self);
        // Hits with a negative index are passed over; at equal distance the later hit wins.
        if (h.index < 0 || (n->hit && h.distance > n->distance)) return;
        n->hit = true;
        n->distance = h.distance;
        n->material = h.part;
    }
};

} // namespace

bool level_sector_rays::ray(const vec3f& origin, const vec3f& dir, float limit, uint32_t mask,
                            float* distance, uint16_t* sector_id) {
    // Written as a negated comparison so that a NaN limit is refused too.
    if (!g_physics_world || !(limit > 0.0f)) return false;
    collision_ray r;
    r.origin = origin;
    r.dir = dir;
    r.range = limit;
    r.mask = ray_mask_static_forms | ray_mask_proxy_forms | mask;
    nearest_face n;
    ray_hit kept;
    ray_query_nearest(r, nullptr, kept, {}, {&n, &nearest_face::take});
    // On a miss both outputs keep their old values.
    if (!n.hit) return false;
    *distance = n.distance;
    // A face without a material record or sector still counts as a hit, with sector 0xFFFF.
    const engine_material_table::record* m =
        materials_ && n.material >= 0 ? materials_->at(uint32_t(n.material)) : nullptr;
    *sector_id = m && m->sector >= 0 ? uint16_t(m->sector) : uint16_t(0xFFFF);
    return true;
}

bool level_sector_rays::blocked(const vec3f& origin, const vec3f& dir, float limit, uint32_t mask) {
    if (!g_physics_world || !(limit > 0.0f)) return false;
    collision_ray r;
    r.origin = origin;
    r.dir = dir;
    r.range = limit;
    r.mask = ray_mask_static_forms | ray_mask_proxy_forms | mask;
    r.mode = ray_any_hit;
    return ray_test_any(r, nullptr, {});
}
