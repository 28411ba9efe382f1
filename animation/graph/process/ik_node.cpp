/*
 * Loading reads the locks and turns chain names into indices of the current skeleton; saving
 * writes the same keys back. Evaluation records both inputs into the pose program, then a capture
 * command, the combine and an apply command, in that order. Both commands carry a pointer to the
 * node's own lock array, so the array must stay put and unedited until the recorded program has
 * run.
 */
#include "animation/graph/process/ik_node.h"

#include <cstddef>
#include <cstdio>

#include "animation/graph/node_container.h"
#include "animation/pose/ik_chain_solve.h"
#include "animation/pose/pose_program.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

static_assert(offsetof(ik_lock, pos_weight) == offsetof(ik_keep_request, position_weight) &&
                  offsetof(ik_lock, quat_weight) == offsetof(ik_keep_request, rotation_weight) &&
                  offsetof(ik_lock, chain_idx) == offsetof(ik_keep_request, chain),
              "the animator reads the locks as keep requests");

namespace {

// Takes the first chain with this name; an empty name matches none. The search stops before index
// 0xFFFF, so a real chain can't be mistaken for the "no chain" value.
uint16_t chain_by_name(const skeleton& s, const str_shared& name) {
    const u_vector<skeleton::ik_chain>& chains = s.ik_chains();
    for (uint32_t c = 0; c < chains.size() && c < 0xFFFF; ++c)
        if (!name.empty() && chains[c].name == name) return uint16_t(c);
    return 0xFFFF;
}

} // namespace

namespace {

// One lock's keys, for the reader and the writer.
bool io_lock(archive_stream& ar, ik_lock& l) {
    io(ar, "pos_weight", l.pos_weight);
    io(ar, "quat_weight", l.quat_weight);
    io(ar, "chain_idx", l.chain_idx);
    io(ar, "chain_name", l.chain_name);
    return !ar.failed();
}

} // namespace

// Without a skeleton in ctx the stored chain indices stand as read. A failure partway leaves the
// locks read so far in the node.
bool ik_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    if (!double_node::load_config(owner, ar, ctx)) return false;
    ref_ptr<archive_array> a = ar.open_array(0, "ik_locks_ex", "lock_%04d");
    if (!a) return anim_load_fail(ctx, "an IK node has no \"ik_locks_ex\"");
    const uint32_t n = a->count();
    if (n > max_locks) return anim_load_fail(ctx, "an IK node holds %u locks, more than %u", n, max_locks);
    // A lock takes at least one byte, so 200 locks with 40 bytes left are refused before the
    // resize is tried.
    if (n > ar.bytes_left(0) || !locks_.resize(n))
        return anim_load_fail(ctx, "an IK node's %u locks do not fit its record", n);
    for (uint32_t i = 0; i < n; ++i) {
        archive_stream* c = a->next();
        if (!c) return anim_load_fail(ctx, "lock %u of an IK node is missing", i);
        ik_lock& l = locks_[i];
        l.chain_name = str_shared();
        if (!io_lock(*c, l)) return anim_load_fail(ctx, "lock %u of an IK node is damaged", i);
    }
    // The stored index is the editor's skeleton's; the chain's name decides for this one.
    if (ctx.skeleton_desc)
        for (ik_lock& l : locks_)
            l.chain_idx = chain_by_name(*ctx.skeleton_desc, l.chain_name);
    return !ar.failed();
}

void ik_node::save_config(state_node* owner, archive_stream& ar) const {
    double_node::save_config(owner, ar);
    ref_ptr<archive_array> a = ar.open_inline_array(0, "ik_locks_ex", "lock_%04d", locks_.size());
    if (!a) return;
    for (uint32_t i = 0; i < locks_.size() && a->next(); ++i) {
        char key[24];
        // Must give the names that load_config's pattern expects: lock 7 becomes "lock_0007".
        std::snprintf(key, sizeof key, "lock_%04u", i);
        ar.write_section(0, key);
        io_lock(ar, const_cast<ik_lock&>(locks_[i]));
    }
}

void ik_node::copy_from(const ik_node& o) {
    double_node::copy_from(o);
    locks_.assign(o.locks_.begin(), o.locks_.end());
}

void ik_node::remove_lock(uint32_t i) {
    if (i < locks_.size()) locks_.erase(i);
}

// Stops at max_locks because evaluate_pose narrows the count to one byte, where 256 would become
// 0.
bool ik_node::add_lock() {
    if (locks_.size() >= max_locks) return false;
    return locks_.emplace_back() != nullptr;
}

// The capture needs both inputs' poses, a first input that is absolute, a second weight of at
// least 1e-7 and at least one lock. Otherwise the node acts as a plain combine.
bool ik_node::evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                            pose_program& program) {
    if (!instance) return false;
    auto* t = static_cast<two_input_instance*>(instance);
    const two_input_results r = evaluate_inputs(*t, mask, mask, ctx, program);
    if (!r.produced1 && !r.produced2) return false;
    // The second input's pose is on top, the first's below it: the chain ends are the first's.
    const bool capture =
        r.produced1 && r.produced2 && !r.delta1 && t->second_weight >= 1e-7f && !locks_.empty();
    const uint8_t count = uint8_t(locks_.size());
    if (capture) program.record_ik_capture(locks_.data(), count, uint8_t(sizeof(ik_lock)));
    // The capture must be recorded before this, while the first input's pose still stands by
    // itself. If the combine yields nothing, no apply follows.
    const int combined = combine(*t, r, program);
    if (capture && combined)
        program.record_ik_apply(locks_.data(), count, uint8_t(sizeof(ik_lock)), t->second_weight);
    return combined != 0;
}
