/*
 * Turns a light's parameters and the view into the numbers its drawing needs: colour rows, light
 * projection, shadow atlas lookup, shadow map size, pass names and volume slices. The functions
 * keep no state and write only to their results, so they can run in any order, except that
 * light_slices_of reads the shape light_slice_shape_of filled. The two that build geometry from a
 * light answer false for input that would give no usable volume.
 */
#include "urender/lighting/local_lights.h"

#include <algorithm>
#include <cmath>

#include "urender/lighting/sun_cascades.h"
#include "urender/scene/lighting/light_desc.h"

namespace {

// A zero vector comes back unchanged instead of dividing by zero; callers detect it afterwards by
// a length below 0.5.
vec3f ll_unit(const vec3f& v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

bool ll_finite(const vec3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

// Blends towards a grey whose weights sum to 1, so white keeps its brightness; d = 0 leaves the
// colour, d = 1 gives pure grey, and w passes through.
vec4f adjust_light_color(const vec4f& c, float d) {
    const float grey = 0.3f * c.x + 0.48f * c.y + 0.22f * c.z;
    return {c.x + (grey - c.x) * d, c.y + (grey - c.y) * d, c.z + (grey - c.z) * d, c.w};
}

light_tri_colours light_tri_colour_rows(const light_params& p, const vec4f& k, float desaturate,
                                        uint32_t quality) {
    const vec4f from[3] = {{p.second_colour.x, p.second_colour.y, p.second_colour.z, 1.0f},
                           p.colour,
                           {p.third_colour.x, p.third_colour.y, p.third_colour.z, 1.0f}};
    const bool with_alpha = (p.flags & light_flag_specular_alpha) != 0;
    light_tri_colours out;
    for (int i = 0; i < 3; ++i) {
        vec4f c = adjust_light_color({from[i].x * k.x, from[i].y * k.y, from[i].z * k.z, from[i].w * k.w},
                                     desaturate);
        // Computed from the scaled and desaturated colour, so it must follow the adjustment; it
        // replaces the w carried until here.
        c.w = light_specular_intensity(c, with_alpha, quality);
        out.rows[i] = c;
    }
    return out;
}

// Builds world-to-clip for one light, orthographic for directional types and perspective for the
// others. On false, out is left unwritten.
bool light_projection(const light_params& p, float widen, matrix& out) {
    const vec3f dir = ll_unit(p.direction);
    if (!ll_finite(p.position) || !ll_finite(dir) || length(dir) < 0.5f || !(p.range > 0.0f) ||
        !std::isfinite(p.range))
        return false;
    vec3f up = p.second_axis;
    // The second axis need not be perpendicular; along the main axis it gives no orientation.
    if (!ll_finite(up) || length(cross(up, dir)) < 1e-4f)
        up = std::fabs(dir.y) < 0.99f ? vec3f{0.0f, 1.0f, 0.0f} : vec3f{0.0f, 0.0f, 1.0f};
    const uint32_t type = p.type();
    matrix view;
    if (type == light_directional_normal || type == light_directional_shadowed) {
        matrix::build_view(view, p.position, dir, up);
        const float hx = std::max(p.box_size.x, 0.01f) * 0.5f, hy = std::max(p.box_size.y, 0.01f) * 0.5f;
        out = matrix_mul(view, sun_ortho(-hx, hx, -hy, hy, 0.0f, p.range));
        return true;
    }
    float angle = p.cone_angle + widen;
    const bool cone = type == light_spot_normal || type == light_spot_shadowed ||
                      type == light_spot_ambient || type == light_quad_normal ||
                      type == light_quad_shadowed || type == light_quad_ambient ||
                      type == light_omni_shadowed;
    // Types without a cone of their own get a fixed 90 degrees, which drops widen as well.
    if (!cone) angle = 1.5707964f;
    // The negated comparison also rejects a NaN angle; the upper bound stays short of pi, where
    // the tangent of the half angle blows up.
    if (!(angle > 0.001f) || angle >= 3.1f) return false;
    matrix::build_view(view, p.position, dir, up);
    const float n = std::clamp(p.near_size, 0.01f, p.range * 0.5f);
    out = matrix_mul(view, sun_slice_projection(angle * (180.0f / 3.1415927f), 1.0f, n, p.range));
    return true;
}

// Maps view-space positions to atlas coordinates, leaving a one-texel border inside the tile. For
// size 256 at x = 0 in a 1024 atlas, clip x from -1 to 1 lands on 1/1024 to 255/1024.
matrix light_atlas_lookup(const matrix& inverse_view, const matrix& light_clip, uint32_t x, uint32_t y,
                          uint32_t size, uint32_t atlas) {
    const float a = float(atlas ? atlas : 1);
    const float inner = float(size > 2 ? size - 2 : 1);
    matrix t{};
    t.m[0][0] = 0.5f * inner / a;
    // Negative because clip y points up while atlas rows run down.
    t.m[1][1] = -0.5f * inner / a;
    t.m[2][2] = 1.0f;
    t.m[3][0] = (0.5f * inner + float(x) + 1.0f) / a;
    t.m[3][1] = (0.5f * inner + float(y) + 1.0f) / a;
    t.m[3][3] = 1.0f;
    return matrix_mul(matrix_mul(inverse_view, light_clip), t);
}

// Scales the largest allowed size by importance and the square root of range over distance,
// rounded down to even. Quality 2, atlas 2048, importance 1, range 10 and distance 40 give 682 *
// 0.5 = 341, so 340.
uint16_t light_shadow_map_size(uint32_t quality, float importance, float range, float distance,
                               int32_t atlas) {
    int32_t largest = quality >= 2 ? 1024 : 512;
    largest = std::min(largest, (atlas / 3) & ~1);
    const float view_share = distance > range ? std::clamp(range / distance, 0.0f, 1.0f) : 1.0f;
    const float k = std::clamp(importance, 0.0f, 1.0f) * std::sqrt(view_share);
    const int32_t s = int32_t(float(largest) * (std::isfinite(k) ? k : 0.0f)) & ~1;
    // The lower bound shrinks with a tiny atlas, since clamp needs its low limit no higher than
    // its high one. A non-finite factor ends at this minimum.
    return uint16_t(std::clamp(s, std::min(32, largest), largest));
}

bool light_volume_touches_near_plane(const vec3f& centre, float radius, const vec3f& eye, float n,
                                     float vertical_fov, float aspect) {
    constexpr float to_radians = 3.14159265f / 180.0f, widest = 89.0f * to_radians;
    // Half angles stop at 89 degrees, keeping the cosines below well above zero.
    const float half_y = std::min(std::fabs(vertical_fov) * 0.5f * to_radians, widest);
    const float half_x = std::min(std::fabs(aspect * vertical_fov) * 0.5f * to_radians, widest);
    const float dx = n / std::cos(half_x), dy = n / std::cos(half_y);
    // Bounds the eye's distance to the near plane's corners from above, so the test may answer
    // true early but does not miss a contact. With n = 0.1 and both half angles 45 degrees, r is
    // 0.2 against a true 0.173.
    const float r = std::max({n, dx, dy, std::sqrt(dx * dx + dy * dy)});
    const vec3f d = centre - eye;
    return radius * 1.01f + r >= length(d);
}

// The mask pass comes first and accumulation or overdraw last; near adds the opposite winding
// between them and picks the "_bf" variant, making three names instead of two.
light_pass_list light_draw_passes(bool near, bool overdraw) {
    light_pass_list out{{"mask_cw", nullptr, nullptr}, 1};
    if (near) out.names[out.count++] = "mask_ccw";
    out.names[out.count++] = overdraw ? (near ? "overdraw_bf" : "overdraw") : (near ? "accum_bf" : "accum");
    return out;
}

namespace {

// The plane through a, b, c facing away from `inside`.
vec4f ll_plane(const vec3f& a, const vec3f& b, const vec3f& c, const vec3f& inside) {
    vec3f n = ll_unit(cross(b - a, c - a));
    float w = -dot(n, a);
    // Flips the plane if needed so that the inside point evaluates to zero or less, whatever the
    // winding of a, b and c.
    if (dot(n, inside) + w > 0.0f) n = n * -1.0f, w = -w;
    return {n.x, n.y, n.z, w};
}

} // namespace

bool light_slice_shape_of(const light_params& p, light_slice_shape& out) {
    // Cleared before any early return, so a rejected light leaves an empty shape, which
    // light_slices_of skips.
    out.plane_count = out.point_count = 0;
    const vec3f dir = ll_unit(p.direction);
    const float r = p.range;
    if (!ll_finite(p.position) || !ll_finite(dir) || length(dir) < 0.5f || !(r > 0.0f) || !std::isfinite(r))
        return false;
    // Removes the part along the main axis, so the three axes are perpendicular even if the
    // light's own two are not.
    vec3f second = p.second_axis - dir * dot(p.second_axis, dir);
    if (!ll_finite(second) || length(second) < 1e-4f)
        second = std::fabs(dir.y) < 0.99f ? cross(dir, vec3f{0.0f, 1.0f, 0.0f})
                                          : cross(dir, vec3f{1.0f, 0.0f, 0.0f});
    second = ll_unit(second);
    const vec3f third = ll_unit(cross(dir, second));
    const vec3f o = p.position;
    if (p.type() == light_quad_shadowed) {
        const float g = std::tan(p.cone_angle * 0.5f) * r;
        if (!(g > 0.0f) || !std::isfinite(g)) return false;
        const vec3f c = o + dir * r;
        const vec3f far[4] = {c + second * g + third * g, c - second * g + third * g,
                              c - second * g - third * g, c + second * g - third * g};
        const vec3f mid = o + dir * (r * 0.5f);
        // The corners run around the far face, so each neighbouring pair spans one side with the
        // apex. The far face gets no plane, though its corners still bound the depth.
        for (int k = 0; k < 4; ++k) {
            out.planes[k] = ll_plane(o, far[k], far[(k + 1) & 3], mid);
            out.points[k] = far[k];
        }
        out.points[4] = o;
        out.plane_count = 4;
        out.point_count = 5;
        return true;
    }
    const float hx = std::max(p.box_size.x, 0.0f) * 0.5f, hy = std::max(p.box_size.y, 0.0f) * 0.5f;
    if (!(hx > 0.0f) || !(hy > 0.0f) || !std::isfinite(hx + hy)) return false;
    const vec3f axes[3] = {dir, second, third};
    const float lo[3] = {0.0f, -hx, -hy}, hi[3] = {r, hx, hy};
    for (int k = 0; k < 3; ++k) {
        const vec3f a = axes[k];
        // Each pair encloses lo <= dot(a, p - o) <= hi, with inside points negative as in
        // ll_plane. Along the main axis the box starts at the light's position, not centred on it.
        out.planes[2 * k] = {-a.x, -a.y, -a.z, dot(a, o) + lo[k]};
        out.planes[2 * k + 1] = {a.x, a.y, a.z, -(dot(a, o) + hi[k])};
    }
    // The bits of k pick the corner: bit 0 the far end, bit 1 the second axis, bit 2 the third. k
    // = 5 is the far end at -hx, +hy.
    for (int k = 0; k < 8; ++k)
        out.points[k] =
            o + dir * (k & 1 ? r : 0.0f) + second * (k & 2 ? hx : -hx) + third * (k & 4 ? hy : -hy);
    out.plane_count = 6;
    out.point_count = 8;
    return true;
}

light_slice_span light_slices_of(const light_slice_shape& s, const matrix& v, float near_plane) {
    light_slice_span out;
    if (!s.point_count) return out;
    out.lo = {3.4e38f, 3.4e38f, 3.4e38f};
    out.hi = {-3.4e38f, -3.4e38f, -3.4e38f};
    for (uint32_t i = 0; i < s.point_count; ++i) {
        const vec3f q = transform_point(s.points[i], v);
        out.lo = {std::min(out.lo.x, q.x), std::min(out.lo.y, q.y), std::min(out.lo.z, q.z)};
        out.hi = {std::max(out.hi.x, q.x), std::max(out.hi.y, q.y), std::max(out.hi.z, q.z)};
    }
    // Slices start just beyond the near plane when the volume reaches it or lies behind the eye.
    out.z0 = out.lo.z > near_plane ? out.lo.z : near_plane + 0.001f;
    const float n = std::ceil((out.hi.z - out.z0) * (1.0f / light_slice_step));
    // A volume wholly before the start gives a negative or zero n and no slices; a depth of 2.5
    // steps gives 3. The cap is tested as a float because converting an oversized value to
    // uint32_t is undefined.
    out.count = n > 0.0f ? (n >= float(light_slice_max) ? light_slice_max : uint32_t(n)) : 0u;
    return out;
}
