// The power and impulse an actor deals when its body hits something by collision: each drawn
// between the class's lower and upper bound, nothing when the hit's own power stays below the
// lower power bound.
#pragma once

#include <cstdint>

#include "core/math/engine_random.h"

struct coll_attack_ranges {
    float power_lb = 0.0f, power_ub = 0.0f, impulse_lb = 0.0f, impulse_ub = 0.0f;

    // The four bounds by the archive's direction (a class record's reader or an archive).
    template <class A> void io_fields(A& ar) {
        io(ar, "coll_attack_power_lb", power_lb);
        io(ar, "coll_attack_power_ub", power_ub);
        io(ar, "coll_attack_impulse_lb", impulse_lb);
        io(ar, "coll_attack_impulse_ub", impulse_ub);
    }
    // Replaces both values by draws of the engine's random step (the caller's sequence when given).
    void roll(float& power, float& impulse, uint32_t* state = nullptr) const {
        auto draw = [&] {
            return float(state ? engine_random_step(*state) : engine_random_step()) / 32767.0f;
        };
        power = power_lb > power ? 0.0f : power_lb + draw() * (power_ub - power_lb);
        impulse = impulse_lb > impulse ? 0.0f : impulse_lb + draw() * (impulse_ub - impulse_lb);
    }
};
