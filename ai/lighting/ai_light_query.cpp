#include "ai/lighting/ai_light_query.h"

#include <algorithm>
#include <cmath>

float ai_light_query::query(const light_probe& probe, int32_t& seed, vec3f& colour, vec3f& direction) {
    // Ambient light comes from straight above.
    const vec3f light = ambient_;
    if (probe.rate > 1e-7f) {
        const float k = std::min(probe.rate * frame_seconds_, 1.0f);
        colour = colour + (light - colour) * k;
    } else {
        colour = light;
    }
    direction = {0, -1, 0};
    seed = int32_t(uint32_t(seed) * 214013u + 2531011u);
    return (colour.x + colour.y + colour.z) / 3.0f;
}
