/*
 * Answers the light sampling's questions from the engine's running systems: which lights lie
 * around a point, whether a ray is stopped, and how long the way between two points is. The first
 * two pass a small struct on the stack as the callback's user pointer, so it only has to live
 * through the query. Nothing is cached between calls.
 */
#include "game/level/level_light_sources.h"

#include "physics/world/queries/ray_queries.h"
#include "physics/world/queries/spatial_db.h"
#include "sound/manager/sound_manager.h"
#include "urender/scene/lighting/light_desc.h"

namespace {

struct gathered_lights {
    u_vector<light_record>* out;
};

bool take_light(void* user, spatial_proxy* p) {
    auto& g = *static_cast<gathered_lights*>(user);
    // The cast relies on lights_near asking for light_proxy_kind alone.
    const light_params& lp = static_cast<light_instance*>(p)->params;
    // The sun is the environment's, not a light of the level.
    if (lp.type() == light_sun) return false;
    light_record r;
    // Lights that are switched off are listed too, marked by a bit beside the type.
    r.flags = lp.type() | (lp.enabled() ? 0u : light_record_disabled);
    r.position = lp.position;
    r.axis = lp.direction;
    r.up = lp.second_axis;
    r.range = lp.range;
    r.cone_angle = lp.cone_angle;
    r.near_radius = lp.near_size;
    r.colour = lp.colour;
    r.ellipse_scales = lp.elliptic_scales;
    r.box_size = lp.box_size;
    r.sector = p->sector;
    g.out->push_back(r);
    return false;
}

struct ignored {
    const void* entity;
};

bool ray_takes(void* user, const collision_ray&, ray_entity* e) {
    const auto& i = *static_cast<const ignored*>(user);
    // Without an entity to ignore, every entity may stop the ray.
    return !i.entity || e->ray_identity() != i.entity;
}

class sources final : public light_level_sources {
  public:
    void lights_near(const vec3f& centre, float half, u_vector<light_record>& out) const override {
        if (!g_spatial_db) return;
        // The box reaches half to each side of the centre, so a light in a corner can be about 1.7
        // times half away.
        gathered_lights g{&out};
        g_spatial_db->box_query(spatial_callback{&g, &take_light}, 0, light_proxy_kind, centre,
                                vec3f{half, half, half});
    }
    bool ray_blocked(const vec3f& from, const vec3f& dir, float length, const void* ignore) const override {
        if (length <= 0.0f) return false;
        collision_ray r;
        r.origin = from;
        r.dir = dir;
        r.range = length;
        r.mask = ray_mask_static_forms | ray_mask_proxy_forms;
        r.mode = 2;
        ignored i{ignore};
        return ray_test_any(r, nullptr, ray_filter{&i, &ray_takes});
    }
    float path_distance(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b, float upper,
                        float lower) const override {
        if (g_sound) return g_sound->path_distance(sector_a, sector_b, a, b, upper, lower, false);
        // Without a sound manager this is the straight line; sectors and bounds play no part.
        return length(b - a);
    }
};

} // namespace

const light_level_sources& level_light_sources() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const sources s;
    return s;
}
