/*
 * Finds a wall corner near the view with a fan of five rays and turns it into orders for leaning.
 * lean_probe handles one axis per call and leaves the wall distance, the corner's two points and
 * the eye position in lean_probe_state, from which lean_update then works. The state must persist
 * between calls, since the fan's extra angle and step are refined from one probe to the next. A
 * found corner is kept until its axis measures the wall out of reach or lean_update drops it. Yaw
 * and pitch are radians, the limits' angles degrees.
 */
#include "game/player/controls/player_lean.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float deg = 3.14159265f / 180.0f;

vec3f direction(float yaw, float pitch) {
    return {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
}

// The side opposite the angle of a triangle with the two other sides a and b.
float third_side(float a, float b, float angle_deg) {
    // Law of cosines; the max keeps a rounding error below zero out of the root.
    return std::sqrt(std::max(0.0f, a * a + b * b - 2.0f * a * b * std::cos(angle_deg * deg)));
}

vec3f unit(vec3f v) {
    const float n = length(v);
    return n > 1e-6f ? v * (1.0f / n) : vec3f{0, 0, 0};
}

// Expects unit vectors and returns degrees. The clamp keeps rounding from pushing acos out of its
// domain, and a zero vector gives 90.
float angle_between(vec3f a, vec3f b) {
    return std::acos(std::clamp(dot(a, b), -1.0f, 1.0f)) / deg;
}

void search(lean_axis& ax, bool grow, float initial) {
    // Never more than five steps one way: the search starts over with the first step.
    if (ax.counter > 5 || ax.counter < -5) {
        ax.counter = 0;
        ax.step = initial;
    }
    const int8_t sign = grow ? 1 : -1;
    // A turn of direction with a coarse step halves it, so the search closes in on the corner.
    if (ax.counter * sign < 0 && ax.step > 0.5f) {
        ax.counter = 0;
        ax.step *= 0.5f;
    }
    ax.extra += ax.step * float(sign);
    ax.counter = int8_t(ax.counter + sign);
}

} // namespace

void lean_probe(lean_probe_state& s, bool vertical, const lean_limits& l, const vec3f& eye, float yaw,
                float pitch, float range, lean_ray_source& rays) {
    lean_axis& ax = s.axis[vertical ? 1 : 0];
    if (ax.step <= 0.0f) ax.step = l.initial_step;
    const float full = l.reach + l.margin;
    const float c = std::min(range, full);
    float b = 0.0f;
    if (!vertical && l.reach >= s.measured)
        b = s.current == lean_probe_state::side_left    ? l.lean_angle
            : s.current == lean_probe_state::side_right ? -l.lean_angle
                                                        : 0.0f;
    const float x = ax.extra;
    const float turns[5] = {b + (x + 10.0f), b - (x + 10.0f), b + (x + 9.0f), b - (x + 9.0f), 0.0f};
    float d[5];
    vec3f hits[5];
    for (int i = 0; i < 5; ++i) {
        const float t = turns[i] * deg;
        const vec3f dir = vertical ? direction(yaw, pitch + t) : direction(yaw + t, pitch);
        hits[i] = eye + dir * c;
        d[i] = rays.cast(eye, dir, c, hits[i]);
    }
    const float r0 = d[0], r1 = d[1], w = d[2], v = d[3];
    float a = d[4];
    const uint8_t side = vertical ? lean_probe_state::side_up
                         : v >= w ? lean_probe_state::side_left
                                  : lean_probe_state::side_right;
    // The centre ray ended short of its full length c, so something stands in front.
    const bool blocked = std::fabs(a - c) >= 0.01f;
    // The wall's distance along its normal, from the two inner rays and the angle between them.
    const float spread = 2.0f * (x + 9.0f) * deg;
    const float den = std::sqrt(std::max(0.0f, v * v + w * w - 2.0f * v * w * std::cos(spread)));
    if (den > 1e-6f) {
        // The triangle's height over the line through both inner hits: v * w * sin(spread) / den.
        // With v = w = 1 and a spread of 18 degrees it is about 0.988.
        const float p = std::sin(spread) * std::max(v, w) / den * (v >= w ? w : v);
        if ((blocked || a <= r1 || a <= r0 || v >= a || w >= a) && a >= p) a = p;
    }
    s.measured = a;
    s.blocked = blocked;
    if (a < l.reach) {
        const bool first = vertical || side == lean_probe_state::side_left;
        const float outer = first ? r1 : r0, inner = first ? v : w;
        // Outer and inner ray are one degree apart, so a long gap between their hits means the
        // wall ends there. With reach 1, hits at 1.4 and 0.8 lie about 0.6 apart, which passes the
        // limit of 0.5.
        if (third_side(outer, inner, 1.0f) >= l.reach * 0.5f) {
            if (!ax.found) {
                s.corner[0] = hits[3];
                s.corner[1] = hits[2];
                s.eye_view = eye + direction(yaw, pitch);
                s.eye = eye;
                s.found_side = side;
                ax.found = true;
            }
        } else if (!ax.found) {
            search(ax, std::fabs(outer - inner) >= 0.01f || std::fabs(outer - full) >= 0.01f, l.initial_step);
        }
    } else {
        ax.found = false;
        ax.extra = 0.0f;
    }
    if (ax.found) {
        ax.counter = 0;
        ax.extra = 0.0f;
        ax.step = l.initial_step;
    }
}

lean_orders lean_update(lean_probe_state& s, const lean_limits& l, uint8_t weapon_state, bool automatic,
                        bool key_held) {
    lean_orders o;
    // Without a corner, a wall within reach only asks to stop the requested side.
    if (!s.axis[0].found && !s.axis[1].found) {
        if (s.blocked && l.reach > s.measured) {
            o.result = lean_orders::stop_requested;
            o.stop_side = s.requested;
        }
        return o;
    }
    const vec3f view = unit(s.eye_view - s.eye);
    const vec3f wall = unit(s.corner[1] - s.corner[0]);
    // The nearer of the two hits is the corner's edge.
    const vec3f rel0 = s.corner[0] - s.eye, rel1 = s.corner[1] - s.eye;
    const vec3f rel = length(rel0) <= length(rel1) ? rel0 : rel1;
    const float wall_angle = 90.0f - angle_between(view, wall);
    // Splits the way to the edge into v along the view and w across it.
    const float v = dot(rel, view);
    const float w = length(rel - view * v);
    const float along = std::clamp(angle_between(view, unit(rel)), 0.0f, l.max_angle);
    const bool leaning = weapon_state == 22 || weapon_state == 24;
    const float vmax = l.forward + (leaning ? l.add_forward : 0.0f);
    const float wmax = l.sideways + (leaning ? l.add_sideways : 0.0f);
    const bool in_range = length(wall) > 0.0f && v > 0.0f && w > 0.0f && v < vmax && w < wmax &&
                          wall_angle >= -l.window_out && wall_angle <= l.window_in;
    if (in_range) {
        o.result = lean_orders::in_range;
        // Reduces to v / vmax, or its square: v at half of vmax gives 0.5, or 0.25 squared.
        const float k =
            l.squared_falloff ? 1.0f - (vmax * vmax - v * v) / (vmax * vmax) : 1.0f - (vmax - v) / vmax;
        o.amount = k;
        o.weight =
            l.no_weight_limit || s.found_side == lean_probe_state::side_up ? 1.0f : std::clamp(k, 0.0f, 1.0f);
        o.angle = along;
        if (s.requested == lean_probe_state::side_none) s.requested = s.found_side;
        if ((weapon_state == 0 || weapon_state == 24) && (automatic || s.requested == s.key_side) &&
            s.requested != lean_probe_state::side_none) {
            o.start_side = s.requested;
            o.hands_lean = s.requested == lean_probe_state::side_left    ? -1
                           : s.requested == lean_probe_state::side_right ? 1
                                                                         : 0;
            s.current = s.requested;
        }
        if (weapon_state == 8) {
            o.stop_offsets = true;
            o.hands_reset = true;
        } else if (weapon_state == 22 &&
                   (s.current == lean_probe_state::side_left || s.current == lean_probe_state::side_right)) {
            // A corner on the view's other side takes this side's camera offset away.
            const bool corner_left = cross(view, rel).y < 0.0f;
            const bool other = corner_left != (s.current == lean_probe_state::side_left);
            // With max_angle 30, an edge 15 degrees off the view gives 0.5. The test for a zero
            // limit also prevents the division by it.
            o.offset =
                other || l.max_angle <= 0.0f ? -1.0f : std::fabs(1.0f - (l.max_angle - along) / l.max_angle);
        }
        return o;
    }
    o.result = lean_orders::out_of_range;
    s.requested = lean_probe_state::side_none;
    // In manual mode with the key still held, the current side and the corner survive leaving the
    // range. Otherwise the lean ends, and clearing both found flags lets the probe search anew.
    if (automatic || !key_held) {
        o.stop_side = s.current;
        o.stop_offsets = true;
        o.hands_reset = true;
        s.axis[0].found = s.axis[1].found = false;
        s.current = lean_probe_state::side_none;
    }
    return o;
}
