#pragma once
// Small helpers the stations and the mounted gun share.
#include <cmath>
#include <cstdint>

#include "core/strings/str_shared.h"
#include "game/entity/uobject/uobject.h"

namespace station_common {

inline const char* text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

// Into (-pi, pi]; a damaged angle (not finite) is none, and one past any number of turns takes
// one step, not a loop.
inline float wrap_pi(float a) {
    if (!std::isfinite(a)) return 0.0f;
    a = std::remainder(a, 6.28318531f);
    if (a <= -3.14159265f) a += 6.28318531f;
    if (a > 3.14159265f) a -= 6.28318531f;
    return a;
}

inline uint16_t id_of(const weak_ref& r) {
    const uobject* o = r.is_alive() ? r.get<uobject>() : nullptr;
    return o ? o->id : 0xFFFF;
}

} // namespace station_common
