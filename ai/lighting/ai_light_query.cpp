#include "ai/lighting/ai_light_query.h"

void ai_light_query::lights_near(const vec3f& centre, float half, u_vector<light_record>& out) const {
    if (sources_) sources_->lights_near(centre, half, out);
}

bool ai_light_query::ray_blocked(const vec3f& from, const vec3f& dir, float length,
                                 const void* ignore) const {
    return sources_ && sources_->ray_blocked(from, dir, length, ignore);
}

float ai_light_query::path_distance(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                                    float upper, float lower) const {
    return sources_ ? sources_->path_distance(sector_a, sector_b, a, b, upper, lower)
                    : light_level_world::path_distance(sector_a, sector_b, a, b, upper, lower);
}

float ai_light_query::query(const light_probe& probe, int32_t& seed, vec3f& colour, vec3f& direction) {
    // The actors' own light factor is not kept yet: each is lit as it stands. The probe stands for
    // its actor, not for an entity the rays could leave out.
    return light_level_at(*this, probe.position, probe.probe, probe.radius, 0xFFFF, seed, colour, direction,
                          1.0f, probe.rate, nullptr);
}

float ai_light_query::level_at(const vec3f& point, float radius, uint16_t sector, const void* ignore,
                               int32_t& seed) {
    vec3f colour{0.0f, 0.0f, 0.0f}, direction{0.0f, 0.0f, 0.0f};
    return light_level_at(*this, point, point, radius, sector, seed, colour, direction, 1.0f, 0.0f, ignore);
}
