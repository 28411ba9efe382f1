/*
 * Reads and writes an object's interest values in an archive section and keeps speed and distance
 * in compact integer form. Loading and saving share io_section_values, which handles the fields in
 * one fixed order for both directions. The current importance is not stored but drawn anew on each
 * load.
 */
#include "game/entity/interest_params.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"

namespace {

// NaN clamps to the low bound.
float clamp(float v, float lo, float hi) {
    return std::fmin(std::fmax(v, lo), hi);
}

} // namespace

// Results run from 3 to 65532; a speed of 10 gives 32766.
uint16_t interest_params::quantise_speed(float v) {
    return uint16_t((clamp(v, 0.002f, 19.999f) - 0.001f) / 19.999f * 65535.0f + 0.5f);
}

// Results run from 0 to 255; 0.5 gives 127.
uint8_t interest_params::quantise_distance(float v) {
    return uint8_t((clamp(v, 0.002f, 0.999f) - 0.001f) / 0.999f * 255.0f + 0.5f);
}

bool interest_params::io_section_values(archive_stream& ar, const char* owner) {
    const bool writing = ar.is_writer();
    if (!owner) owner = "";
    archive_io_section s = io_section(ar, 0, "interest");
    if (!s) {
        log_printf("!G interest [%s]: no \"interest\" section", owner);
        return false;
    }
    // Reading goes into locals, so a failed load leaves the object unchanged.
    uint16_t lo = min_importance, hi = max_importance, time = duration;
    uint8_t type = interest_type;
    float spd = speed_value(), dist = distance_value();
    const char* missing = nullptr;
    const auto field = [&](const char* name, auto& v) {
        // After the first failure the remaining fields are skipped, and that first name is the one
        // logged.
        if (!missing && !io(*s, name, v)) missing = name;
    };
    field("min_importance", lo);
    field("max_importance", hi);
    field("interest_type", type);
    field("duration", time);
    field("speed", spd);
    field("distance", dist);
    if (writing) return !missing;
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
    // The bounds differ by at least 1, so the divisor is never zero. The upper bound is excluded:
    // 10 and 20 give 10 to 19.
    importance = uint16_t(min_importance + engine_random_step() % uint32_t(max_importance - min_importance));
    return true;
}

bool interest_params::load(archive_stream& ar, const char* owner) {
    return io_section_values(ar, owner);
}

void interest_params::save(archive_stream& ar) const {
    // The shared routine is not const, so it works on a copy.
    interest_params out = *this;
    out.io_section_values(ar, nullptr);
}
