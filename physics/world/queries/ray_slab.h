// The slab test shared by the box shapes of the level form and of the zones.
#pragma once

#include <cmath>

// A ray org + t dir against one slab [lo, hi]: narrows [t_in, t_out], recording the axis i and the
// face's sign when the ray enters the slab later than before. False when the ray misses the slab.
inline bool ray_slab_axis(float org, float dir, float lo, float hi, int i, float& t_in, float& t_out,
                          int& axis, float& sign) {
    if (std::fabs(dir) < 1e-12f) return org >= lo && org <= hi;
    float t0 = (lo - org) / dir, t1 = (hi - org) / dir;
    float face = -1.0f;
    if (t0 > t1) {
        const float x = t0;
        t0 = t1;
        t1 = x;
        face = 1.0f;
    }
    if (t0 > t_in) {
        t_in = t0;
        axis = i;
        sign = face;
    }
    if (t1 < t_out) t_out = t1;
    return t_in <= t_out;
}
