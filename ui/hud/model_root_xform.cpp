#include "ui/hud/model_root_xform.h"

#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "game/level/spatial_object.h"
#include "urender/device/camera_math.h"
#include "urender/models/render_model.h"

matrix& model_root_xform(matrix& out, const skeleton_instance* pose, const matrix& world) {
    out = world;
    if (!pose) return out;
    const skeleton* sk = pose->get_skeleton();
    const uint16_t root = pose->root_bone();
    if (!sk || root == bone_none) return out;
    const skeleton::bone* b = sk->bone_at(root);
    if (!b) return out;
    matrix s_inv;
    if (!matrix_inverse(s_inv, b->rest)) return out;
    out = matrix_mul(matrix_mul(s_inv, pose->bone_matrix(root)), world);
    return out;
}

matrix& model_root_xform(matrix& out, const spatial_object& entity) {
    const render_model* m = entity.model.get();
    return model_root_xform(out, m ? m->get_skeleton() : nullptr, entity.world);
}
