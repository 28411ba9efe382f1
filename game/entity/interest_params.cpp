#include "game/entity/interest_params.h"

#include <cmath>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"

namespace {

// NaN clamps to the low bound.
float clamp(float v, float lo, float hi) {
    return std::fmin(std::fmax(v, lo), hi);
}

} // namespace

uint16_t interest_params::quantise_speed(float v) {
    return uint16_t((clamp(v, 0.002f, 19.999f) - 0.001f) / 19.999f * 65535.0f + 0.5f);
}

uint8_t interest_params::quantise_distance(float v) {
    return uint8_t((clamp(v, 0.002f, 0.999f) - 0.001f) / 0.999f * 255.0f + 0.5f);
}

bool interest_params::load(archive_stream& ar, const char* owner) {
    if (!owner) owner = "";
    ref_ptr<archive_stream> s = ar.open_section(0, "interest");
    if (!s) {
        log_printf("!G interest [%s]: no \"interest\" section", owner);
        return false;
    }
    uint16_t lo = 0, hi = 0, time = 0;
    uint8_t type = 0;
    float spd = 0.0f, dist = 0.0f;
    const char* missing = !s->read_u16(0, "min_importance", lo)   ? "min_importance"
                          : !s->read_u16(0, "max_importance", hi) ? "max_importance"
                          : !s->read_u8(0, "interest_type", type) ? "interest_type"
                          : !s->read_u16(0, "duration", time)     ? "duration"
                          : !s->read_fp32(0, "speed", spd)        ? "speed"
                          : !s->read_fp32(0, "distance", dist)    ? "distance"
                                                                  : nullptr;
    if (missing) {
        log_printf("!G interest [%s]: its \"interest\" section has no readable \"%s\"", owner, missing);
        return false;
    }
    // The upper bound must stay above the lower one in 16 bits, so the lower one stops at 65534.
    min_importance = lo < 1 ? 1 : (lo > 65534 ? 65534 : lo);
    max_importance = hi > min_importance ? hi : uint16_t(min_importance + 1);
    interest_type = type;
    duration = time;
    speed = quantise_speed(spd);
    distance = quantise_distance(dist);
    importance = uint16_t(min_importance + engine_random_step() % uint32_t(max_importance - min_importance));
    return true;
}

void interest_params::save(archive_stream& ar) const {
    ar.write_section(0, "interest");
    ar.write_u16(0, "min_importance", min_importance);
    ar.write_u16(0, "max_importance", max_importance);
    ar.write_u8(0, "interest_type", interest_type);
    ar.write_u16(0, "duration", duration);
    ar.write_fp32(0, "speed", speed_value());
    ar.write_fp32(0, "distance", distance_value());
}
