#include "ui/hud/model_root_xform.h"

#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "game/level/spatial_object.h"
#include "urender/device/camera_math.h"
#include "urender/models/render_model.h"

namespace {
// The device's inverse divides by the determinant unchecked: a singular S comes back with values
// that are not finite, which is what is tested here.
bool invert_checked(matrix& out, const matrix& m) {
    matrix inv;
    matrix_inverse(inv, m);
    for (const auto& row : inv.m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    out = inv;
    return true;
}
} // namespace

matrix& model_root_xform(matrix& out, const skeleton_instance* pose, const matrix& world) {
    out = world;
    if (!pose) return out;
    const skeleton* sk = pose->get_skeleton();
    const uint16_t root = pose->root_bone();
    if (!sk || root == bone_none) return out;
    const skeleton::bone* b = sk->bone_at(root);
    if (!b) return out;
    matrix s_inv;
    if (!invert_checked(s_inv, b->rest)) return out;
    out = matrix_mul(matrix_mul(s_inv, pose->bone_matrix(root)), world);
    return out;
}

matrix& model_root_xform(matrix& out, const spatial_object& entity) {
    const render_model* m = entity.model.get();
    return model_root_xform(out, m ? m->get_skeleton() : nullptr, entity.world);
}
