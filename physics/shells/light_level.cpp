/*
 * Fills a probe from an actor, hands it to the light query and keeps the colour and direction that
 * come back; the smoothed value runs beside this and takes nothing from the sample.
 */
#include "physics/shells/light_level.h"

#include <algorithm>

float light_level::sample(const light_subject* actor, const vec3f& point, int32_t& seed, vec3f& colour,
                          vec3f& direction, float rate, light_query& q) {
    if (!actor || !actor->has_model()) return 1.0f;
    light_probe p;
    p.position = point.x < light_point_self ? point : actor->light_position();
    p.probe = p.position + actor->light_probe_offset();
    p.radius = actor->light_radius();
    p.actor_byte = actor->light_byte();
    // Scales 16 bits to the range 0 to 1: 0x8000 gives about 0.5 and 0xFFFF gives 1.
    p.actor_value = float((actor->light_word() >> 8) & 0xFFFFu) * (65537.0f / 4294967296.0f);
    p.rate = rate;
    p.actor = actor;
    return q.query(p, seed, colour, direction);
}

void light_level::update(const light_subject* actor, const vec3f& point, light_query& q,
                         float frame_seconds) {
    sample(actor, point, seed, colour, direction, 3.0f, q);
    // A frame of 0.1 s goes 0.3 of the way; from a third of a second on, the clamp stops it at the
    // target.
    const float f = std::clamp(3.0f * frame_seconds, 0.0f, 1.0f);
    smoothed = (1.0f - f) * smoothed + f * target;
    luminance = (colour.x + colour.y + colour.z) * 0.33333334f;
}
