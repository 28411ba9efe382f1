/*
 * Draws the children of one model into a screen rectangle through an orthographic projection.
 * fit_box_in_rect projects the centre and extents of the box to get a scale and an offset, and
 * draw_visual_in_rect works these into the projection while the model's own transform goes only
 * into the item matrix. Matrices act on row vectors, so the left factor of a product applies first
 * and translation sits in row 3. The list's projection and the drawer's near projection are
 * overwritten during the draws and restored before returning.
 */
#include "urender/scene/visual_in_rect.h"

#include "core/console/console_var.h"
#include "urender/device/render_cmd_list.h"
#include "urender/models/lod_select.h"
#include "urender/models/visual.h"
#include "urender/scene/render_lists.h"
#include "urender/shaders/shader_instance.h"

#include <algorithm>
#include <cmath>

extern console_var<int32_t> ui_center;

namespace {

// Maps view depth linearly to 0..1 and leaves w at 1: with near 0.1 and far 300, z 0.1 gives 0 and
// z 300 gives 1.
matrix ortho(const rect_camera& c) {
    const float n = c.near_distance, f = c.far_distance;
    matrix o = matrix::identity();
    o.m[0][0] = 1.0f / c.aspect;
    o.m[2][2] = 1.0f / (f - n);
    o.m[3][2] = n / (n - f);
    return o;
}

matrix ortho_view(const rect_camera& c) {
    return matrix_mul(c.view, ortho(c));
}

// Size, then the placement in front of the camera.
matrix placement(const rect_camera& c, float size, bool mirrored) {
    const vec3f z = mirrored ? c.axis[2] : c.axis[2] * -1.0f;
    const vec3f t = c.position + c.axis[0];
    matrix f{};
    const vec3f rows[3] = {c.axis[0], c.axis[1], z};
    for (int r = 0; r < 3; ++r)
        f.m[r][0] = rows[r].x, f.m[r][1] = rows[r].y, f.m[r][2] = rows[r].z, f.m[r][3] = 0.0f;
    f.m[3][0] = t.x, f.m[3][1] = t.y, f.m[3][2] = t.z, f.m[3][3] = 1.0f;
    // Size is applied before the frame, so it scales the model about its own origin and not its
    // distance from the camera.
    matrix s = matrix::identity();
    s.m[0][0] = s.m[1][1] = s.m[2][2] = size;
    return matrix_mul(s, f);
}

vec4f project(const vec3f& p, const matrix& m) {
    vec4f q{};
    for (int c = 0; c < 4; ++c)
        (&q.x)[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
    // A zero w yields the origin instead of infinities that would spread into the fit.
    const float inv = q.w != 0.0f ? 1.0f / q.w : 0.0f;
    return {q.x * inv, q.y * inv, q.z * inv, 1.0f};
}

matrix translation(float x, float y) {
    matrix t = matrix::identity();
    t.m[3][0] = x, t.m[3][1] = y;
    return t;
}

} // namespace

rect_fit fit_box_in_rect(const rect_camera& cam, const vec4f& lo, const vec4f& hi, float size, bool mirrored,
                         float rect_width, float rect_height, bool centre) {
    rect_fit fit;
    if (!centre) return fit;
    const matrix vo = ortho_view(cam);
    const matrix sf = placement(cam, size, mirrored);
    const vec3f h{(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f};
    const vec3f c = transform_point({(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f}, sf);
    const vec3f z = mirrored ? cam.axis[2] : cam.axis[2] * -1.0f;
    const vec3f d = (cam.axis[1] * h.y + z * h.z) * 0.5f;
    const vec4f pc = project(c, vo), pp = project(c + d, vo), pm = project(c - d, vo);
    const float dx = std::fabs(pm.x - pp.x), dy = std::fabs(pm.y - pp.y);
    // The smaller ratio wins so that both directions fit: spans 0.25 and 1 in a 0.5 by 0.5
    // rectangle give min(2, 0.5) = 0.5. A flat span counts as infinite and leaves the choice to
    // the other; two flat spans fall back to 1.
    fit.s = std::min(dx > 0.0f ? rect_width / dx : HUGE_VALF, dy > 0.0f ? rect_height / dy : HUGE_VALF);
    if (!std::isfinite(fit.s)) fit.s = 1.0f;
    fit.cx = pc.x;
    fit.cy = pc.y;
    return fit;
}

uint32_t draw_visual_in_rect(render_cmd_list& list, list_drawer& drawer, const rect_camera& cam,
                             const vec4f& box_min, const vec4f& box_max, const matrix& transform, float size,
                             bool mirrored, const visual& model, shader_instance* techniques,
                             const vec4f& colour, const vec4f& rect, float scale) {
    // The near draw state makes the drawer's near projection current: each pass's projection is
    // published there too, and the drawer's own is put back at the end.
    const matrix saved = list.projection(), saved_near = drawer.near_projection;
    // The list's view is the camera's: the projections below start from the orthographic one,
    // or the camera would be applied twice.
    const matrix o = ortho(cam);
    const matrix w = matrix_mul(transform, placement(cam, size, mirrored));
    // The item matrix is the transpose of w without its constant column. Items point at this
    // local, so none may be used after the function returns.
    matrix_43T rows;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            rows.m[r][c] = w.m[c][r];
    const rect_fit fit =
        fit_box_in_rect(cam, box_min, box_max, size, mirrored, rect.z, rect.w, ui_center != 0);

    list.set_vector20(colour);
    list.set_world(matrix::identity());
    list.set_view_matrix(cam.view);

    const visual* chosen = select_ui_lod(model);
    const hierarchy_model* h = nullptr;
    if (chosen) {
        const uint32_t type = chosen->type_word & visual_type_mask;
        // The classes with children: hierarchies, their LOD form and the skinned models.
        if (type == visual_hierarchy || type == visual_hierarchy_lod || type == visual_skinned ||
            type == visual_skinned_alt || type == visual_skinned_13)
            h = static_cast<const hierarchy_model*>(chosen);
    }

    uint32_t draws = 0;
    const float jitter[2] = {-0.5f, 0.5f};
    for (float j : jitter) {
        matrix scale_m = matrix::identity();
        scale_m.m[0][0] = scale_m.m[1][1] = fit.s;
        // The box centre goes to the origin before scaling, so the scale cannot move it off the
        // rectangle's position. Clip space is 2 wide, so on a 1024 target the passes lie 1/1024
        // apart, half a pixel. Rectangle y is negated for clip space.
        matrix p = matrix_mul(matrix_mul(matrix_mul(o, translation(-fit.cx, -fit.cy)), scale_m),
                              translation(rect.x + j / cam.target_width, -(rect.y + j / cam.target_height)));
        // Scaling every element scales w as well, so a nonzero factor leaves the divided position
        // unchanged.
        for (auto& r : p.m)
            for (float& e : r)
                e *= scale;
        list.set_projection_matrix(p);
        drawer.near_projection = p;
        if (!h) continue;
        for (uint32_t i = 0; i < h->child_count(); ++i) {
            visual* c = h->child(i);
            if (!c) continue;
            // 0xFF marks a child outside the part mask. Otherwise its bit must be set: part 3 with
            // mask 5 is skipped.
            if (c->part_bit != 0xFF && !((h->enabled_parts >> (c->part_bit & 31)) & 1u)) continue;
            render_item it;
            it.v = c;
            it.transform = &rows;
            it.type = uint16_t(c->type_word & 0x7F);
            // The caller's techniques replace the child's own shader; without either, the keys
            // keep their defaults.
            const shader_instance* t = techniques ? techniques : c->shader.get();
            if (t && !t->techniques.empty()) {
                it.batch_key = t->techniques[0].pass_state ^ 0xAAAAAAAAu;
                it.binding_key = t->techniques[0].binding_key;
            }
            it.metric = 1.0f;
            it.technique = 0;
            it.draw_state = list_drawer::state_near;
            drawer.draw_item(it, techniques);
            ++draws;
        }
    }
    drawer.near_projection = saved_near;
    list.set_projection_matrix(saved);
    return draws;
}
