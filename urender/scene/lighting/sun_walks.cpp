/*
 * Walks a list of render items once and, as the step bits ask, reports items as seen, measures the
 * screen rectangle of their boxes in the sun's far range, and gathers casters that are near or
 * large enough. The steps share the world matrix built for the item. A measuring walk starts the
 * rectangle afresh, while the caster list is only appended to, so emptying it is left to the
 * caller. The recorders at the end write their commands as raw words.
 */
#include "urender/scene/lighting/sun_walks.h"

#include "core/math/frustum.h"
#include "urender/device/render_cmd_list.h"
#include "urender/models/visual.h"
#include "urender/scene/convex_hull.h"
#include "urender/shaders/shader_instance.h"

#include <cfloat>
#include <cmath>

namespace {

// Casters this close are collected whatever their screen size.
constexpr float near_caster_distance = 25.0f;

// The transform keeps its translation in the last column; it is transposed here so that row
// vectors multiply it and the translation lands in m[3][0..2], which sun_walk reads as the item's
// position. An item without a transform counts as already in world space.
matrix item_matrix(const render_item& it) {
    if (!it.transform) return matrix::identity();
    matrix m = matrix::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[c][r] = it.transform->m[r][c];
    return m;
}

float sw_distance(const vec3f& a, const vec3f& b) {
    return length(a - b);
}

} // namespace

uint32_t sun_walk_steps(bool sun_lit, bool top_quality) {
    return sun_walk_touch | (sun_lit ? sun_walk_measure : 0u) | (top_quality ? sun_walk_collect : 0u);
}

matrix sun_far_projection(const sun_walk_inputs& in) {
    const float n = in.mid_range;
    const float f = in.view_distance > n + 1.0f ? in.view_distance : n + 1.0f;
    const float y = 1.0f / std::tan(in.fov_degrees * 3.14159265f / 180.0f * 0.5f);
    matrix p{};
    p.m[0][0] = y / in.aspect;
    p.m[1][1] = y;
    p.m[2][2] = f / (f - n);
    p.m[2][3] = 1.0f;
    p.m[3][2] = -n * f / (f - n);
    return p;
}

void sun_walk(const u_vector<render_item>& list, uint32_t steps, const sun_walk_inputs& in,
              far_range_rect& rect, u_vector<near_caster>& casters, sun_walk_seen* seen) {
    matrix vp = matrix::identity();
    frustum far_range;
    if (steps & sun_walk_measure) {
        vp = matrix_mul(in.view, sun_far_projection(in));
        frustum::from_matrix(far_range, vp, 0x3F);
        frustum::select_test(far_range);
        // The rectangle starts inverted, and a list with nothing to measure leaves min above max.
        rect.min = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
        rect.max = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    }
    for (const render_item& it : list) {
        if (it.removed || !it.v) continue;
        if ((steps & sun_walk_touch) && seen) seen->seen(it);
        const matrix m = item_matrix(it);
        if (steps & sun_walk_measure) {
            // The far range's frustum is in world space: the box goes there first.
            const aabb4 local{it.v->box_min, it.v->box_max};
            aabb4 world{{FLT_MAX, FLT_MAX, FLT_MAX, 0}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 0}};
            // All eight corners are needed: after a rotation the moved min and max corners alone
            // no longer bound the box.
            for (int k = 0; k < 8; ++k) {
                const vec3f p = transform_point(xyz(box_corner(local, k)), m);
                world.min = {std::fmin(world.min.x, p.x), std::fmin(world.min.y, p.y),
                             std::fmin(world.min.z, p.z), 0};
                world.max = {std::fmax(world.max.x, p.x), std::fmax(world.max.y, p.y),
                             std::fmax(world.max.z, p.z), 0};
            }
            box_screen_bounds(far_range, rect.min, rect.max, world, vp);
        }
        if (!(steps & sun_walk_collect)) continue;
        const uint32_t kind = it.type & 0x7F;
        if ((kind != 5 && kind != 11) || (it.v->type_word & visual_flag_no_shadow) || it.technique >= 6)
            continue;
        bool take = false;
        if (kind == 11) {
            take = sw_distance({m.m[3][0], m.m[3][1], m.m[3][2]}, in.camera) <= near_caster_distance;
        } else {
            const vec3f a = transform_point(xyz(it.v->box_min), m),
                        b = transform_point(xyz(it.v->box_max), m);
            const float d = sw_distance(b, in.camera);
            const float extent = std::fabs(b.x - a.x) + std::fabs(b.y - a.y) + std::fabs(b.z - a.z);
            // An extent of 3 at distance 100 with scale 1 gives 0.03, above the default threshold
            // of 0.0001. A zero distance or scale gives FLT_MAX, which takes the item instead of
            // dividing by zero.
            const float size = d > 0.0f && in.view_scale > 0.0f ? extent / in.view_scale / d : FLT_MAX;
            take = d <= near_caster_distance || size >= in.lmb_threshold;
        }
        if (!take) continue;
        near_caster c;
        c.item = it;
        c.technique = it.technique;
        // Without a shader, or with a technique past its list, the caster is still added, with
        // flags 0 and no pass.
        if (const shader_instance* s = it.v->shader.get())
            if (it.technique < s->techniques.size()) {
                c.flags = s->techniques[it.technique].flags;
                c.pass = s->techniques[it.technique].binding_set;
            }
        casters.push_back(c);
    }
}

void record_lighting_clear_depth(render_cmd_list& list) {
    uint32_t* w = list.reserve_words(3);
    w[0] = rcmd_word(rcmd_clear_depth);
    w[1] = rcmd_float_bits(1.0f);
    w[2] = 0;
}

void record_lighting_targets(render_cmd_list& list, render_resource* c0, render_resource* c1,
                             render_resource* c2, render_resource* depth) {
    // One header word, then two words for each of the four handles, depth last.
    uint32_t* w = list.reserve_words(9);
    w[0] = rcmd_word(rcmd_set_targets);
    render_resource* const t[4] = {c0, c1, c2, depth};
    for (int i = 0; i < 4; ++i)
        rcmd_put_handle(w + 1 + 2 * i, t[i]);
}
