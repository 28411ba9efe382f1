/*
 * Pins the end of an entry node's root motion to a place in the world by handing the source a pose
 * record as its target. init_instance sets the target from the pose at phase 1, and
 * seek_between_events replaces it with one for the movement that remains. Both use
 * owner_world_pose to carry a root pose into the world.
 */
#include "animation/graph/blenders/lock_movement_node.h"

#include "animation/graph/move_ideal.h"
#include "core/math/quaternion.h"

bool owner_world_pose(const anim_context& ctx, const pose_triple& local, pose_triple& out) {
    if (!ctx.owner_world) return false;
    quatf q{0.0f, 0.0f, 0.0f, 1.0f};
    quat_from_scaled_matrix(q, ctx.owner_world, 0.1f);
    // The translation is the matrix's fourth row. The owner's scale is not applied to the local
    // offset: an unrotated owner at x = 10 and a local x of 2 give 12.
    const vec4f p{ctx.owner_world[3][0], ctx.owner_world[3][1], ctx.owner_world[3][2], 0.0f};
    out.rotation = pose_normalize_fast(quat_mul(q, local.rotation));
    out.translation = p + quat_rotate(q, local.translation);
    out.third = local.third;
    return true;
}

bool lock_movement_state_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                             const str_shared& start_request) {
    auto* fi = static_cast<forward_instance*>(instance);
    fi->source = process_;
    fi->source_instance = nullptr;
    if (!fi->source) return false;
    fi->source->start_instance(&fi->source_instance, time, ctx, start_request);
    pose_triple end, target;
    // Without a root transform the source still plays, just with no target, so this counts as a
    // successful start.
    if (!fi->source->root_transform(fi->source_instance, ctx, end, 1.0f)) return true;
    if (fi->source_instance && owner_world_pose(ctx, end, target))
        fi->source->take_pose_record(fi->source_instance,
                                     &static_cast<anim_instance*>(fi->source_instance)->pose_record, target,
                                     true, true, false, time, ctx);
    return true;
}

void lock_movement_state_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx,
                                               bool silent) {
    auto* fi = static_cast<forward_instance*>(instance);
    if (fi->source && fi->source_instance) fi->source->stop_instance(&fi->source_instance, time, ctx, silent);
    fi->source = nullptr;
    fi->source_instance = nullptr;
}

bool lock_movement_state_node::seek_between_events(void* instance, const anim_context& ctx,
                                                   const str_shared& a, const str_shared& b) {
    if (!instance) return false;
    auto* fi = static_cast<forward_instance*>(instance);
    // Only a failed seek returns false; after it, whatever prevents a new target still reports
    // success.
    if (!fi->source || !fi->source->seek_between_events(fi->source_instance, ctx, a, b)) return false;
    float ph = 0.0f;
    pose_triple now, end;
    if (!fi->source->phase(fi->source_instance, ctx, ph) ||
        !fi->source->root_transform(fi->source_instance, ctx, now, ph) ||
        !fi->source->root_transform(fi->source_instance, ctx, end, 1.0f))
        return true;
    // What is left of the movement: the end relative to where the source stands now.
    pose_triple rest, target;
    // With the source now at x = 1 and its end at 4, 3 remain; using the full 4 from the owner's
    // present place would count the covered part twice.
    qt_relative(rest.rotation, rest.translation, rest.third, now.rotation, now.translation, now.third,
                end.rotation, end.translation, end.third);
    auto* rec = static_cast<anim_instance*>(fi->source_instance);
    // A target is replaced, not introduced: a source without a record stays without one.
    if (!rec || !rec->pose_record || !owner_world_pose(ctx, rest, target)) return true;
    // Read before the release, because the new record must keep the old start time.
    const uint32_t started = rec->pose_record->start_time;
    fi->source->release_pose_record(fi->source_instance);
    fi->source->take_pose_record(fi->source_instance, &rec->pose_record, target, true, true, false, started,
                                 ctx);
    return true;
}
