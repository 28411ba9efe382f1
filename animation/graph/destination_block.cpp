/*
 * Works out a destination from graph parameters and a fixed offset, and keeps a move record
 * current with it. destination gives a plain world frame, while fill_move_record writes the
 * targets, the movement bits and the player's progress into a record that lives across steps. Both
 * resolve parameters through param_at and leave the placing of linked entities to a target_frames
 * object. The record's 0x40 bit carries state between steps: once it is set, later calls leave the
 * stored targets alone.
 */
#include "animation/graph/destination_block.h"

#include "animation/graph/anim_node.h"
#include "animation/graph/move_ideal.h"
#include "animation/graph/transitions/param_transition_node.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/target_pose.h"
#include "core/math/matrix.h"
#include "core/math/quaternion.h"
#include "core/refs/weak_link.h"
#include "core/values/vs_value.h"

namespace {

// 0xFFFF is the unset index. An unset or out-of-range index, or a context without parameters,
// gives null, so callers need no range check of their own.
const vs_value* param_at(const anim_context& ctx, uint16_t i) {
    return i != 0xFFFF && ctx.params && i < ctx.params->size() ? &(*ctx.params)[i] : nullptr;
}

class service_frames final : public target_frames {
  public:
    skeleton_services* sv = nullptr;
    bool frame(const vs_value& v, matrix& out) override {
        // Only a value of type 8 that holds an entity can be placed, and only while there are
        // services to ask; otherwise the frame is refused.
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
    // The offset is the left factor, so it is applied inside the target's frame; swapping the
    // factors would apply it in world axes.
    out = matrix_mul(offset, m);
    return true;
}

bool destination_block::io_keys(archive_stream& ar, const skeleton* s) {
    const bool w = ar.is_writer();
    anim_node::io_param_name(ar, s, "pos_target", pos_target, pos_name);
    anim_node::io_param_name(ar, s, "rot_target", rot_target, rot_name);
    anim_node::io_param_name(ar, s, "attp_offset", attp_offset, attp_name);
    io(ar, "move_to", move_to);
    io(ar, "precise_dest", precise_dest);
    io(ar, "freeze_posrot_targets", freeze_posrot_targets);
    // The offset goes through local copies that are assigned back only when reading, so saving
    // leaves both offset fields untouched.
    vec4f q{dest_offset_q.x, dest_offset_q.y, dest_offset_q.z, dest_offset_q.w};
    io(ar, "dest_offset_Q", q);
    vec3f t{dest_offset_t.x, dest_offset_t.y, dest_offset_t.z};
    io(ar, "dest_offset_T", t);
    if (!w) {
        dest_offset_q = quatf{q.x, q.y, q.z, q.w};
        dest_offset_t = vec4f{t.x, t.y, t.z, 0.0f};
    }
    // The target pose and the cover pose are read past.
    str_shared pose("");
    io(ar, "target_pose", io_tagged(archive_string_kind::animation_str, pose));
    uint8_t cover_pose = 6;
    io(ar, "cover_pose", cover_pose);
    return !ar.failed();
}

bool destination_block::load(anim_node&, archive_stream& ar, const anim_context& ctx) {
    return io_keys(ar, ctx.skeleton_desc);
}

void destination_block::save(archive_stream& ar) const {
    const_cast<destination_block*>(this)->io_keys(ar, nullptr);
}

bool fill_move_record(const destination_block& b, move_ideal& rec, anim_node& player, void* instance,
                      const anim_context& ctx) {
    rec.flags |= 0xBA0u;
    // The mask set above does not contain 0x40, so this still sees what an earlier step or the
    // record's owner left there.
    const bool frozen = (rec.flags & 0x40u) != 0;
    const vs_value* attach = param_at(ctx, b.attp_offset);
    bool has_options = false;
    uint16_t options = 0;
    if (attach && (attach->type == 10 || attach->type == 12 || attach->type == 13)) {
        has_options = true;
        options = param_transition_node::motion_of(*attach);
    }
    matrix m = matrix::identity();
    bool has_position = false, has_rotation = false;
    if (target_pose_from_params(param_at(ctx, b.pos_target), param_at(ctx, b.rot_target), attach, m,
                                has_position, has_rotation, frozen, *anim_service_frames(ctx))) {
        if (!frozen) {
            quatf q{0.0f, 0.0f, 0.0f, 1.0f};
            // Without a rotation target q stays the identity and the offset runs along the world
            // axes: a position of (10, 0, 0) with an offset of (0, 0, 2) gives (10, 0, 2).
            if (has_rotation) quat_from_scaled_matrix(q, m.m, 0.1f);
            const vec4f p{m[3][0], m[3][1], m[3][2], 0.0f};
            const vec4f off = quat_rotate(q, b.dest_offset_t);
            rec.pos_target = vec4f{p.x + off.x, p.y + off.y, p.z + off.z, 0.0f};
            rec.rot_target = quat_mul(q, b.dest_offset_q);
        }
        // The two low bits are rebuilt even for a frozen record, from the targets usable now; only
        // the stored position and rotation are kept.
        rec.flags = (rec.flags & ~3u) | (has_position ? 1u : 0u) | (has_rotation ? 2u : 0u);
        // Set after the targets were written, so the first successful call stores them and the
        // following calls find them frozen.
        if (frozen || b.freeze_posrot_targets) rec.flags |= 0x40u;
    }
    float phase = 0.0f;
    if (!player.phase(instance, ctx, phase)) return false;
    rec.progress = phase;
    rec.flags |= move_flag_progress;
    pose_triple root;
    // The entry pose and the motion's root at this phase give the pose at the present progress;
    // without a root the entry pose itself is used.
    if (player.root_transform(instance, ctx, root, phase))
        qt_relative(rec.at_progress.rotation, rec.at_progress.translation, rec.at_progress.third,
                    rec.entry.rotation, rec.entry.translation, rec.entry.third, root.rotation,
                    root.translation, root.third);
    else
        rec.at_progress = rec.entry;
    bool to = b.move_to, precise = b.precise_dest;
    if (has_options) {
        // An attach value with options overrides both booleans of the block, not just one: options
        // 2 gives to false and precise true, so of the two bits only 0x08 is set below.
        to = (options & 1u) != 0;
        precise = (options & 2u) != 0;
    }
    rec.flags = (rec.flags & ~0x1Cu) | (to ? 0x04u : 0u) | (precise ? 0x08u : 0u);
    return true;
}

target_frames* anim_service_frames(const anim_context& ctx) {
    // One per thread: the graphs of several objects are stepped on several workers.
    thread_local service_frames f;
    // The services are replaced on each call, so the returned object serves the latest context
    // asked for on this thread and should not be kept across calls.
    f.sv = ctx.model ? ctx.model->services() : anim_skeleton_services();
    return &f;
}
