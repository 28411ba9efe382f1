#include "animation/graph/destination_block.h"

#include "animation/graph/anim_node.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/target_pose.h"
#include "core/math/matrix.h"
#include "core/math/quaternion.h"
#include "core/refs/weak_link.h"
#include "core/values/vs_value.h"

namespace {

const vs_value* param_at(const anim_context& ctx, uint16_t i) {
    return i != 0xFFFF && ctx.params && i < ctx.params->size() ? &(*ctx.params)[i] : nullptr;
}

class service_frames final : public target_frames {
  public:
    skeleton_services* sv = nullptr;
    bool frame(const vs_value& v, matrix& out) override {
        const weak_ref* r = v.entity();
        return sv && r && v.type == 8 && sv->owner_world(*r, out);
    }
};

} // namespace

bool destination_block::destination(const anim_context& ctx, target_frames& frames, matrix& out,
                                    bool& has_position, bool& has_rotation) const {
    matrix m = matrix::identity();
    if (!target_pose_from_params(param_at(ctx, pos_target), param_at(ctx, rot_target),
                                 param_at(ctx, attp_offset), m, has_position, has_rotation, false, frames))
        return false;
    matrix offset;
    matrix_from_quat(offset, dest_offset_q, vec3f{dest_offset_t.x, dest_offset_t.y, dest_offset_t.z});
    out = matrix_mul(offset, m);
    return true;
}

target_frames* anim_service_frames(const anim_context& ctx) {
    // One per thread: the graphs of several objects are stepped on several workers.
    thread_local service_frames f;
    f.sv = ctx.model ? ctx.model->services() : anim_skeleton_services();
    return &f;
}
