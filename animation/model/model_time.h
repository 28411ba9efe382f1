// Times a model's tables store quantised to 16 bits over 20 seconds.
#pragma once

#include <cstdint>

// Whether a stored time counts as set: not 0, and above a tenth of a second once dequantised (the
// 0.001 keeps the step right at a tenth on the set side).
inline bool quantised_time_set(uint16_t t) {
    return t != 0 && float(t) * 19.999f / 65535.0f + 0.001f > 0.1f;
}
