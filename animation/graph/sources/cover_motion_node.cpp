/*
 * Plays a motion while steering its object to a destination, by adding work on one move record to
 * the calls of the base motion source. init_instance begins that record, steer refills it from
 * block_ there and after each base update, and extract_root_motion copies it out. Where a method
 * also calls the base, the base goes first, so the record is touched only once the base has done
 * its part.
 */
#include "animation/graph/sources/cover_motion_node.h"

#include <new>

#include "core/archive/archive_stream.h"

bool cover_motion_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    // block_ follows the base fields in the archive, the order save_config writes them, so both
    // must change together.
    if (!motion_source_node::load_config(owner, ar, ctx)) return false;
    return block_.load(*this, ar, ctx);
}

void cover_motion_node::save_config(state_node* owner, archive_stream& ar) const {
    motion_source_node::save_config(owner, ar);
    block_.save(ar);
}

void cover_motion_node::copy_from(const cover_motion_node& o) {
    motion_source_node::copy_from(o);
    block_ = o.block_;
}

void cover_motion_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) cover_motion_state() : nullptr;
}

void cover_motion_node::steer(cover_motion_state& s, const anim_context& ctx) {
    // Flags of the last step are dropped before the refill: 0x43 becomes 0x40, and another bit
    // holds only if fill_move_record sets it again.
    s.move.flags &= 0x40u;
    fill_move_record(block_, s.move, *this, &s, ctx);
}

bool cover_motion_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                      const str_shared& start_request) {
    if (!motion_source_node::init_instance(instance, time, ctx, start_request)) return false;
    cover_motion_state& s = *static_cast<cover_motion_state*>(instance);
    move_ideal::begin(s.move, *this, &s, time, ctx);
    steer(s, ctx);
    return true;
}

bool cover_motion_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                            const anim_context& ctx) {
    if (!motion_source_node::load_instance_state(slot, owner, ar, tag, ctx)) return false;
    cover_motion_state& s = *static_cast<cover_motion_state*>(*slot);
    return move_ideal::read(ar, s.move, ctx.now_ms);
}

void cover_motion_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                            const anim_context& ctx) {
    motion_source_node::save_instance_state(instance, owner, ar, ctx);
    if (instance) move_ideal::write(ar, static_cast<const cover_motion_state*>(instance)->move, ctx.now_ms);
}

bool cover_motion_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                               uint32_t* finished) {
    if (!slot || !*slot) return false;
    motion_source_node::update(slot, from, to, ctx, finished);
    // The base gets the slot's address and may leave it empty, so it is tested again before the
    // record is steered.
    if (*slot) steer(*static_cast<cover_motion_state*>(*slot), ctx);
    return true;
}

bool cover_motion_node::extract_root_motion(void* instance, const anim_context& ctx, bool& valid,
                                            pose_triple& out, move_ideal* record, bool& absolute,
                                            pose_triple& accumulated, float& cycle_length) {
    if (!instance) return false;
    motion_source_node::extract_root_motion(instance, ctx, valid, out, record, absolute, accumulated,
                                            cycle_length);
    // Written after the base call, so this node's move replaces what the base put in record; a
    // move that isn't valid leaves record with zero flags.
    if (record) {
        const move_ideal& m = static_cast<const cover_motion_state*>(instance)->move;
        if (m.flags & move_flag_valid)
            *record = m;
        else
            record->flags = 0;
    }
    return true;
}

bool cover_motion_node::can_restart(void* instance) {
    // Without the bit, a restart is refused only while an instance exists and its move is valid.
    if (flags() & source_cover_bit) return true;
    return !instance || !(static_cast<const cover_motion_state*>(instance)->move.flags & move_flag_valid);
}
