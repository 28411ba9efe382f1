/*
 * Picks the entries of a render list that go into the depth pass, working from distance to plane
 * to list. One function settles the pass' reach, the next turns a reach into a frustum, and the
 * collector tests each entry's world box against it and appends adjusted copies to the output.
 * They share no state, so the frustum must be rebuilt whenever the view or the reach changes.
 */
#include "urender/lighting/zprepass.h"

#include <cmath>

#include "core/math/matrix.h"
#include "urender/models/visual.h"
#include "urender/shaders/shader_instance.h"

namespace {

// The pass slot of the depth-only technique in a shader's pass table.
constexpr uint32_t zpass_slot = 0;

// The half extents go through the absolute matrix, which avoids transforming eight corners: with a
// first row of (0, -1, 0), half extents (1, 2, 0) give an x half extent of 2. Without a transform
// the local box counts as world space.
aabb4 world_box(const render_item& it) {
    aabb4 box{it.v->box_min, it.v->box_max};
    if (!it.transform) return box;
    // Column-vector transform: each output axis widens by the absolute values of its row.
    const matrix_43T& t = *it.transform;
    const vec3f c = (xyz(box.min) + xyz(box.max)) * 0.5f, h = (xyz(box.max) - xyz(box.min)) * 0.5f;
    float oc[3], oh[3];
    for (int r = 0; r < 3; ++r) {
        oc[r] = t.m[r][0] * c.x + t.m[r][1] * c.y + t.m[r][2] * c.z + t.m[r][3];
        oh[r] = std::fabs(t.m[r][0]) * h.x + std::fabs(t.m[r][1]) * h.y + std::fabs(t.m[r][2]) * h.z;
    }
    return {{oc[0] - oh[0], oc[1] - oh[1], oc[2] - oh[2], 0.0f},
            {oc[0] + oh[0], oc[1] + oh[1], oc[2] + oh[2], 0.0f}};
}

} // namespace

float zprepass_range(float relative_size, float zpass_range, float far_plane) {
    const float scaled = relative_size * zpass_range;
    const float r = scaled < far_plane ? scaled : far_plane;
    // The floor is applied last, so it wins over the far plane: range 40 with a far plane at 15
    // gives 20.
    const float least = zpass_range * 0.5f;
    return r > least ? r : least;
}

void zprepass_far_plane(frustum& out, const matrix& view, float fov_degrees, float aspect, float range) {
    const float n = 0.1f;
    const float t = std::tan(fov_degrees * (3.1415927f / 180.0f) * 0.5f);
    matrix p{};
    p.m[0][0] = 1.0f / t / aspect;
    p.m[1][1] = 1.0f / t;
    // Depth runs from 0 at n to 1 at range, so range must be greater than 0.1 or the divisor
    // reaches zero.
    p.m[2][2] = range / (range - n);
    p.m[2][3] = 1.0f;
    p.m[3][2] = -n * range / (range - n);
    frustum::from_matrix(out, matrix_mul(view, p), 0x10);
    frustum::select_test(out);
}

bool collect_zprepass(const render_item* items, uint32_t count, const frustum& far_plane,
                      uint32_t previous_frame, u_vector<render_item>& out) {
    // A quarter of the list is only a first guess; push_back below can still grow the output.
    if (!out.reserve(out.size() + count / 4)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const render_item& it = items[i];
        if (!it.v || it.removed || it.owner) continue;
        if (__atomic_load_n(&it.v->last_occluded_frame, __ATOMIC_RELAXED) == previous_frame) continue;
        const shader_instance* s = it.v->shader.get();
        if (!s) continue;
        const uint8_t t = s->pass_index[zpass_slot];
        if (t == shader_instance::no_technique || t >= s->techniques.size()) continue;
        // One bit per plane: a single plane gives mask 1, no planes give 0.
        uint32_t mask = far_plane.count ? (1u << far_plane.count) - 1u : 0u;
        if (frustum::test_aabb(far_plane, world_box(it), mask) == 0) continue;
        const shader_technique& st = s->techniques[t];
        render_item copy = it;
        copy.technique = t;
        // Entries with equal pass and draw states get equal keys.
        copy.batch_key = st.pass_state ^ it.draw_state;
        copy.binding_key = st.binding_set ? st.binding_key : 0;
        // Copies appended before a failure stay in out.
        if (!out.push_back(copy)) return false;
    }
    return true;
}
