/*
 * Computes the offset that, applied on top of a bone's world transform, puts an attached entity
 * back where it stands now. locator_world_pose finds the two entities and hands their world
 * matrices to attach_offset, which looks up the bone's local transform, lets relative_xform do the
 * matrix work and transposes the result. Failure paths return the identity written to out
 * beforehand, so a caller cannot tell a missing bone from a zero offset.
 */
#include "game/entity/placement/attach_offset.h"

#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "game/entity/uobject/uobject.h"
#include "game/session/entities/entity_manager.h"
#include "urender/device/camera_math.h"

namespace {
float len2(const float* r) {
    return r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
}
// Tests lengths only, not right angles. The tolerance is on the square: an axis of 1.004 (1.008)
// passes, one of 1.01 (1.0201) does not.
bool unit_axes(const matrix& m) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(len2(m.m[i]) - 1.0f) > 0.01f) return false;
    return true;
}
void normalise_row(float* r) {
    const float l = std::sqrt(len2(r));
    // A zero row stays zero instead of being divided by 0.
    if (l > 0.0f)
        for (int i = 0; i < 3; ++i)
            r[i] /= l;
}
void cross_row(float* out, const float* a, const float* b) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
    out[3] = 0.0f;
}
// The 4x3 form is transposed: the translation, row 3 of m, ends up in out.m[c][3]. The fourth
// column of m is dropped.
matrix_43T& narrow(matrix_43T& out, const matrix& m) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r)
            out.m[c][r] = m.m[r][c];
    return out;
}
} // namespace

matrix& relative_xform(matrix& out, const matrix& target_world, const matrix& local,
                       const matrix& attached_world, bool normalise) {
    matrix a = attached_world;
    if (normalise && !unit_axes(a))
        for (int i = 0; i < 3; ++i)
            normalise_row(a.m[i]);
    matrix inv;
    // With no rotation, a bone at (0, 1, 0) on a target at (2, 0, 0) stands at (2, 1, 0); an
    // entity at (5, 0, 0) then gets the offset (3, -1, 0).
    matrix_inverse(inv, matrix_mul(local, target_world));
    out = matrix_mul(a, inv);
    if (!unit_axes(out)) {
        // A scaled target leaves its inverse scale in these axes. The order matters: the third
        // axis is fixed first, the first is derived from the old second and the third, and the
        // second is then replaced. The translation stays in the target's scaled units, so
        // multiplying by the target again restores the distance.
        normalise_row(out.m[2]);
        out.m[2][3] = 0.0f;
        cross_row(out.m[0], out.m[1], out.m[2]);
        normalise_row(out.m[0]);
        cross_row(out.m[1], out.m[2], out.m[0]);
        normalise_row(out.m[1]);
    }
    return out;
}

matrix_43T& attach_offset(matrix_43T& out, const matrix& attached_world, const matrix* target_world,
                          const skeleton_instance* target_skeleton, const str_shared& bone,
                          const matrix_43T* explicit_pose) {
    if (explicit_pose) return out = *explicit_pose;
    out = matrix_43T::identity();
    if (!bone.c_str() || !*bone.c_str() || !target_world || !target_skeleton) return out;
    matrix local;
    // Bones, locators and a skinned model's aux bones share one id space; the lookup answers the
    // bone of a name two of them carry.
    const uint16_t b = target_skeleton->find_bone_id(bone);
    const skeleton* s = target_skeleton->get_skeleton();
    if (b == bone_none) return out;
    if (s && s->is_bone(b)) {
        local = target_skeleton->bone_matrix(b);
    } else if (s && s->locator_at(b)) {
        // A point that exists but yields no transform also ends as the identity.
        if (!target_skeleton->locator_xform(b, local)) return out;
    } else if (!target_skeleton->aux_bone_xform(b, local)) {
        return out;
    }
    matrix m;
    relative_xform(m, *target_world, local, attached_world, true);
    return narrow(out, m);
}

matrix_43T& locator_world_pose(matrix_43T& out, entity_manager& mgr, weak_ref attached, uint16_t attached_id,
                               uint16_t target_id, const str_shared& bone, const matrix_43T* explicit_pose) {
    if (explicit_pose) return out = *explicit_pose;
    out = matrix_43T::identity();
    if (!bone.c_str() || !*bone.c_str()) return out;
    if (!attached.is_alive()) attached = mgr.get_by_id(attached_id);
    uobject* a = attached.get<uobject>();
    if (!a) return out;
    // 0xFFFF becomes an empty link without asking the manager, and so takes the same exit as a
    // target that is gone.
    const weak_ref target_link = target_id == 0xFFFF ? weak_ref() : mgr.get_by_id(target_id);
    uobject* t = target_link.get<uobject>();
    if (!t || !t->model) return out;
    return attach_offset(out, a->world, &t->world, t->model->get_skeleton(), bone, nullptr);
}
