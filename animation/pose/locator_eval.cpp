// A locator's model-space transform from its weighted pose entries: base entries merged by parent,
// additive ones merged likewise and applied to the base entries of the same parent, every base
// entry brought into model space, then all blended.
#include <cmath>

#include "animation/pose/pose_entry.h"
#include "animation/pose/pose_triple.h"
#include "animation/skeleton/skeleton.h"
#include "core/math/quaternion.h"

namespace {

matrix entry_pose_matrix(const quatf& q, const vec4f& t) {
    return bone_local_matrix({q.x, q.y, q.z, q.w}, t, true);
}

// Raises the additive rotation to k by the fifth-order series of sin (k asin b), summed from the
// last term to the first in single precision; k = 1 gives b back.
quatf scaled_rotation(const quatf& a, float k) {
    const float b = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    const float b3 = b * b * b, b5 = b3 * b * b;
    const float k3 = k * k * k, k5 = k3 * k * k;
    float s = k5 * b5 * 0.008333334f;
    s += -(k3 * b5 * 0.08333334f);
    s += 3.0f * 0.025f * k * b5;
    s += -(k3 * b3 * 0.1666667f);
    s += k * b3 * 0.1666667f;
    s += k * b;
    const float f = s / (b + 1.1920929e-07f);
    float w = std::sqrt(std::fabs(1.0f - s * s));
    if (a.w < 0.0f) w = -w;
    return {a.x * f, a.y * f, a.z * f, w};
}

} // namespace

void skeleton_instance::local_to_model(uint16_t parent, quatf& q, vec4f& t) const {
    if (parent == bone_none) return;
    matrix p;
    if (parent < pose_.size())
        p = pose_[parent];
    else if (!locator_xform(parent, p))
        return; // an unknown parent leaves the pose in its own space
    const matrix m = matrix_mul(entry_pose_matrix(pose_normalize_fast(q), t), p);
    quatf r = pose_normalize_fast(q);
    quat_from_scaled_matrix(r, m.m, 0.1f);
    q = r;
    t = {m.m[3][0], m.m[3][1], m.m[3][2], 0.0f};
}

bool skeleton_instance::eval_locator_from_entries(const matrix* model, uint32_t model_count, uint16_t locator,
                                                  pose_entry_list& base, pose_entry_list& additive,
                                                  matrix& out) const {
    const skeleton::locator* l = skeleton_ ? skeleton_->locator_at(locator) : nullptr;
    if (!l) return false;
    if (base.empty()) {
        // Without a pose the locator keeps its bind relative to its parent.
        quatf q{l->q.x, l->q.y, l->q.z, l->q.w};
        vec4f t = l->t;
        local_to_model(l->parent_id, q, t);
        out = entry_pose_matrix(pose_normalize_fast(q), t);
        return true;
    }
    pose_entry_list merged_base, merged_add;
    pose_entry_list* b = &base;
    pose_entry_list* a = &additive;
    if (base.size() > 1) {
        merge_pose_entries(base, merged_base);
        b = &merged_base;
    }
    if (additive.size() > 1) {
        merge_pose_entries(additive, merged_add);
        a = &merged_add;
    }
    // Both lists run by parent: each base entry takes the additive entries of its parent.
    for (uint32_t i = 0, j = 0; i < b->size() && j < a->size(); ++i) {
        pose_entry& be = (*b)[i];
        while (j < a->size() && (*a)[j].parent_id < be.parent_id)
            ++j;
        for (uint32_t k = j; k < a->size() && (*a)[k].parent_id == be.parent_id; ++k) {
            const pose_entry& ae = (*a)[k];
            float f = ae.weight / be.weight;
            // Two zero weights, or a zero base weight: the whole additive pose.
            if (!std::isfinite(f)) f = 1.0f;
            f = f > 1.0f ? 1.0f : (f < 0.0f ? 0.0f : f);
            be.rotation = pose_normalize_fast(quat_mul(scaled_rotation(ae.rotation, f), be.rotation));
            be.translation = be.translation + ae.translation * f;
        }
    }
    for (pose_entry& e : *b) {
        // A parent past the caller's array (a locator) is brought up to date instead of read past it.
        if (model && e.parent_id < model_count) {
            const quatf q = pose_normalize_fast(e.rotation);
            const matrix m = matrix_mul(entry_pose_matrix(q, e.translation), model[e.parent_id]);
            quatf r = q;
            quat_from_scaled_matrix(r, m.m, 0.1f);
            e.rotation = r;
            e.translation = {m.m[3][0], m.m[3][1], m.m[3][2], 0.0f};
        } else if (!model || e.parent_id != bone_none) {
            local_to_model(e.parent_id, e.rotation, e.translation);
        }
    }
    quatf r;
    vec4f p;
    blend_pose_entries(b->data(), b->size(), r, p);
    out = entry_pose_matrix(pose_normalize_fast(r), p);
    return true;
}
