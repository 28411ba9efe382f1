/*
 * Fades lens flares and turns them into camera-facing quads. For each frame, draw first steps the
 * fade of every source in the set and keeps those worth showing, then builds the quads of each
 * directly in the command list's dynamic buffer and issues one draw per flare. The fade stored in
 * the instance links the two steps: the update writes it and the sprite builder multiplies it into
 * each element's alpha.
 */
#include "urender/scene/lighting/flare_draw.h"

#include <cmath>

#include "core/math/matrix.h"
#include "urender/device/render_cmd_list.h"
#include "urender/scene/lighting/flare_library.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_size.h"
#include "urender/shaders/shader_instance.h"

namespace {

constexpr float pi = 3.14159265358979f;

vec3f sub(vec3f a, vec3f b) {
    return a - b;
}
vec3f add(vec3f a, vec3f b) {
    return a + b;
}
vec3f mul(vec3f a, float s) {
    return a * s;
}

// Moves current toward target by at most step; close enough lands on it.
float approach(float current, float target, float step) {
    const float diff = target - current;
    if (std::fabs(diff) < 1e-7f || step >= std::fabs(diff)) return target;
    return current + (diff > 0 ? step : -step);
}

uint32_t channel(float x) {
    // Rounds to the nearest step before clamping: 0.5 becomes 128, and values outside 0 to 1 end
    // at 0 or 255.
    const float v = std::round(x * 255.0f);
    return v <= 0.0f ? 0u : v >= 255.0f ? 255u : uint32_t(v);
}

uint32_t pack_argb(const vec4f& c) {
    return channel(c.w) << 24 | channel(c.x) << 16 | channel(c.y) << 8 | channel(c.z);
}

// The cone angle's arccos, by the polynomial flares have always used.
float cone_angle(float x) {
    const float x2 = x * x;
    const float a = pi * 0.5f - x * (0.892399f + x2 * (1.693204f + x2 * (-3.853735f + x2 * 2.838933f)));
    // The polynomial overshoots slightly at the ends: x = 1 gives about -0.000005 and x = -1 a
    // little more than pi, so the clamp is needed.
    return a < 0.0f ? 0.0f : a > pi ? pi : a;
}

vec3f rotate(const vec3f& v, const vec3f& axis, float angle) {
    const matrix m = rotation_about_axis(axis, angle);
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

} // namespace

// Moves the source's fade one time step, so it should run once per frame for each source. The
// returned value leaves occlusion out, while the stored fade follows the target times the
// visibility.
float flare_update_source(flare_instance& s, const flare_view& view, const flare_occlusion& occlusion) {
    const flare_desc* f = s.desc;
    if (!f) return 0.0f;
    const vec3f to = sub(xyz(s.position), view.position);
    const float d = length(to);
    const float cosine = d > 0.0f ? dot(view.forward, mul(to, 1.0f / d)) : 1.0f;
    float target = s.visible ? 1.0f : 0.0f;
    if (cosine < f->camera_fade || d > f->cull_distance) target = 0.0f;
    target *= smooth_fade(f->distance_fade_start, f->distance_fade_end, d, f->flags & 3u);

    float occ = f->occ_scale < 1.0f ? 1.0f : f->occ_scale > 16.0f ? 16.0f : f->occ_scale;
    // The factor is 1 / 15 and maps the clamped scale of 1 to 16 onto 0 to 1: a scale of 8.5 gives
    // the area halfway between the two settings.
    const float area = r_flare_area_min + (occ - 1.0f) * 0.0666667f * (r_flare_area_max - r_flare_area_min);
    const float seen = occlusion.visibility(xyz(s.position), area);
    // Squaring dims partly hidden sources faster: half visible leaves a quarter.
    const float visibility = seen * seen;
    s.fade[1] = visibility;

    const float current = s.fade[0];
    const float time = current > target ? f->fade_in_time : f->fade_out_time;
    // A fade time of 0 gives a step large enough to reach the target in one frame.
    const float step = time > 0.0f ? view.dt / time : 1e30f;
    const float reported = approach(current, target, step);
    s.fade[0] = cosine < 0.0f ? 0.0f : approach(current, target * visibility, step);
    return reported;
}

// The buffer needs room for four vertices per element of the flare. Returns the vertices written,
// which is 0 without a description, with the viewer exactly at the source, or with the source
// exactly side-on to the view.
uint32_t flare_build_sprites(const flare_instance& s, const flare_view& view, flare_vertex* out,
                             float* largest_extent) {
    const flare_desc* f = s.desc;
    if (largest_extent) *largest_extent = 0.0f;
    if (!f) return 0;
    const vec3f to = sub(xyz(s.position), view.position);
    const float B = length(to);
    if (B <= 0.0f) return 0;
    const vec3f v = mul(to, 1.0f / B);
    const float cf = dot(view.forward, v);
    if (cf == 0.0f) return 0;
    const float cone = cone_angle(-dot(xyz(s.direction), v));
    // Projects the source onto the plane one unit ahead of the viewer. The result runs from the
    // view centre to the source: for a source 45 degrees to the right it is the right vector with
    // length 1. Elements sit along this line, at the centre for position 0, on the source for 1
    // and mirrored for -1.
    const vec3f q = sub(mul(v, 1.0f / cf), view.forward);
    const float W = length(q);
    const vec3f axis = W > 0.0f ? mul(q, 1.0f / W) : view.right;
    const vec4f src = s.color;
    const float u = 2.0f * std::tan(view.fov_degrees * pi / 180.0f * 0.5f);
    const float brightness = view.stereo ? 0.5f : 1.0f;
    uint32_t written = 0;
    float largest = 0.0f;
    for (const flare_element& e : f->elements) {
        if (!(e.packed & flare_element::enabled_bit)) continue;
        const float n = view.near_distance;
        // The distance from the viewer at which the corners are placed. Position 1 lies one unit
        // beyond the source. Negative positions start at 1 and fall toward the near distance: with
        // a near distance of 0.1, position -10 gives 0.9 / 2 + 0.1 = 0.55.
        const float r =
            e.position >= 0.0f ? e.position * B + 1.0f : (1.0f - n) / (1.0f - 0.1f * e.position) + n;
        vec3f centre = add(add(view.position, view.forward), mul(axis, e.position * W));
        const vec3f base = (e.packed & (1u << 18)) ? axis : view.right;
        const vec3f a = rotate(base, view.forward, e.rotation + (cf < 0.0f ? pi : 0.0f));
        const vec3f b = cross(view.forward, a);
        centre = add(centre, add(mul(a, e.offset.x), mul(b, e.offset.y)));
        const float k = std::fabs(e.position * W - W);
        float grow = k * 2.0f * e.size_to_src + 1.0f;
        if (grow < 0.0f) grow = 0.0f;
        float width = grow * e.size.x, height = grow * e.size.y;
        // These bits make the size shrink with distance: a 90 degree view and a source 10 units
        // away give a factor of 1 / 40.
        if (e.packed & (1u << 25)) width *= 1.0f / (2.0f * u * B);
        if (e.packed & (1u << 26)) height *= 1.0f / (2.0f * u * B);
        const float strength = smooth_fade(e.cone_fade_start, e.cone_fade_end, cone, e.cone_fade()) *
                               smooth_fade(e.fade_to_src_start, e.fade_to_src_end, k, e.fade_to_src()) *
                               s.fade[0] * brightness;
        vec4f c = e.color;
        if (e.packed & (1u << 19)) c = {c.x * src.x, c.y * src.y, c.z * src.z, c.w * src.w};
        c.w = c.w * strength * r_flares;
        const float larger = width > height ? width : height;
        // Measured before the faint elements are skipped, so the reported extent includes them.
        if (larger * 2.0f > largest) largest = larger * 2.0f;
        if (c.w < 1.0f / 255.0f) continue;
        const uint32_t colour = pack_argb(c);
        const vec3f Wv = mul(a, width), Hv = mul(b, height);
        const vec3f corners[4] = {sub(add(centre, Wv), Hv), sub(sub(centre, Wv), Hv),
                                  add(add(centre, Wv), Hv), add(sub(centre, Wv), Hv)};
        const uint32_t cols = e.tf_columns() ? e.tf_columns() : 1, rows = e.tf_rows() ? e.tf_rows() : 1;
        // Picks a tile of the texture, counted row by row: tile 5 of 4 columns and 2 rows starts
        // at u = 0.25, v = 0.5. Zero columns or rows count as one.
        const float ul = float(e.tf_num() % cols) / float(cols), vt = float(e.tf_num() / cols) / float(rows);
        const float ur = ul + 1.0f / float(cols), vb = vt + 1.0f / float(rows);
        const float uvs[4][2] = {{ur, vb}, {ul, vb}, {ur, vt}, {ul, vt}};
        for (int i = 0; i < 4; ++i) {
            vec3f rel = sub(corners[i], view.position);
            const float len = length(rel);
            // Moving a corner along its ray from the viewer changes its depth but not its place or
            // size on screen.
            if (len > 0.0f) rel = mul(rel, r / len);
            const vec3f p = add(view.position, rel);
            out[written++] = flare_vertex{p.x, p.y, p.z, colour, uvs[i][0], uvs[i][1]};
        }
    }
    if (largest_extent) *largest_extent = largest;
    return written;
}

void flare_set_frame::prune() {
    if (set_) set_->drop_unheld(next_);
}

uint32_t flare_set_frame::draw(render_cmd_list& cmd, const flare_view& view,
                               const flare_occlusion& occlusion) {
    if (!set_) return 0;
    prune();
    u_vector<ref_ptr<flare_instance>> shown;
    const uint32_t count = set_->instance_count();
    for (uint32_t i = 0; i < count; ++i) {
        ref_ptr<flare_instance> s = set_->instance_at(i);
        // Hidden sources can pass this test because the returned value ignores occlusion; the
        // check of the stored fade below drops them once they have faded out. The list holds
        // references, which keep the sources alive until they are drawn.
        if (s && flare_update_source(*s, view, occlusion) >= 0.001f) shown.push_back(s);
    }
    if (shown.empty()) return 0;
    cmd.set_world(matrix::identity());
    cmd.set_streams(11, cmd.dynamic_buffer_handle(), cmd.quad_index_buffer());
    uint32_t drawn = 0;
    for (const ref_ptr<flare_instance>& s : shown) {
        if (s->fade[0] < 1e-5f || !s->desc || s->desc->elements.empty()) continue;
        const uint32_t room = s->desc->elements.size() * 4;
        uint32_t first = 0;
        auto* out = static_cast<flare_vertex*>(cmd.reserve_data(room, sizeof(flare_vertex), &first));
        // Without buffer space the remaining flares are left out for this frame, and those already
        // recorded stay.
        if (!out) break;
        float largest = 0.0f;
        const uint32_t written = flare_build_sprites(*s, view, out, &largest);
        // Room is reserved for all elements, but only the vertices written are committed, as
        // disabled and faint elements produce none.
        cmd.commit_data(written, sizeof(flare_vertex));
        if (!written) continue;
        const auto* fx = static_cast<const shader_instance*>(s->desc->shader.get());
        if (fx) cmd.set_effect(fx, nullptr);
        // Four vertices make two triangles, hence half as many triangles as vertices: 12 vertices
        // give 6.
        cmd.draw_indexed(rcmd_triangle_list, first, written, 0, written / 2);
        ++drawn;
    }
    return drawn;
}
