/*
 * Wraps a motion source so that its start, stop and end each put a name on the list in the
 * context. Each override lets the base class do its work first and raises the name afterwards.
 * Nothing is called from here, so listeners run later, when that list is read.
 */
#include "animation/graph/sources/signal_motion_node.h"

#include "core/archive/archive_io.h"

namespace {

void raise(const anim_context& ctx, const str_shared& name) {
    // A context without a list is allowed: the motion then plays the same and its names are
    // dropped.
    if (ctx.fired_names && !name.empty()) ctx.fired_names->push_back(name);
}

} // namespace

bool signal_motion_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    if (!motion_source_node::load_config(owner, ar, ctx)) return false;
    io(ar, "on_start", on_start_);
    io(ar, "on_stop", on_stop_);
    io(ar, "on_end", on_end_);
    return !ar.failed();
}

void signal_motion_node::save_config(state_node* owner, archive_stream& ar) const {
    motion_source_node::save_config(owner, ar);
    // The stream call takes a mutable string because it also reads, so this const method hands it
    // copies.
    str_shared start = on_start_, stop = on_stop_, end = on_end_;
    io(ar, "on_start", start);
    io(ar, "on_stop", stop);
    io(ar, "on_end", end);
}

void signal_motion_node::copy_from(const signal_motion_node& o) {
    motion_source_node::copy_from(o);
    on_start_ = o.on_start_;
    on_stop_ = o.on_stop_;
    on_end_ = o.on_end_;
}

bool signal_motion_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                       const str_shared& start_request) {
    const bool ok = motion_source_node::init_instance(instance, time, ctx, start_request);
    // Listeners wait on the start even of a motion that could not play.
    raise(ctx, on_start_);
    return ok;
}

void signal_motion_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx,
                                         bool silent) {
    motion_source_node::deinit_instance(instance, time, ctx, silent);
    if (!silent) raise(ctx, on_stop_);
}

bool signal_motion_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                                uint32_t* finished) {
    if (!slot || !*slot) return false;
    uint32_t ended = 0;
    // The end flag is caught in a local because the caller's flag may already be set by another
    // node, which would raise on_end_ wrongly.
    const bool changed = motion_source_node::update(slot, from, to, ctx, &ended);
    if (finished) *finished |= ended;
    if (ended) raise(ctx, on_end_);
    return changed;
}
