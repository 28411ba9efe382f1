/*
 * Lets a graph parameter choose the motion whose accrue value sets the blend speed. Each advance
 * turns the parameter's value into a motion id and keeps it in the instance, then hands over to
 * the base class; speed_for later turns that id into a speed. Saved state holds the motion's name
 * instead of its id, so loading needs a skeleton to find the motion again. Throughout, 0xFFFF
 * stands for no parameter or no motion.
 */
#include "animation/graph/transitions/param_transition_node.h"

#include <new>

#include "animation/data/motion.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

// Each of the three id kinds keeps its id in a different form, hence an accessor for each. Other
// kinds give 0xFFFF, which makes speed_for fall back to the stored speed.
uint16_t param_transition_node::motion_of(const vs_value& v) {
    switch (v.type) {
    case 10:
        return v.small();
    case 12:
        return v.packed_v16();
    case 13:
        return v.named_id();
    default:
        return 0xFFFF;
    }
}

bool param_transition_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    if (!transition_node::load_config(owner, ar, ctx)) return false;
    io_param_name(ar, ctx.skeleton_desc, "param", param_, param_name_);
    return !ar.failed();
}

void param_transition_node::save_config(state_node* owner, archive_stream& ar) const {
    transition_node::save_config(owner, ar);
    auto* self = const_cast<param_transition_node*>(this);
    self->io_param_name(ar, nullptr, "param", self->param_, self->param_name_);
}

void param_transition_node::copy_from(const param_transition_node& o) {
    transition_node::copy_from(o);
    param_ = o.param_;
    param_name_ = o.param_name_;
}

void param_transition_node::release_links() {
    transition_node::release_links();
    // With the index cleared, advance no longer refreshes the instance's motion_id, and speed_for
    // without an instance returns the stored blend speed.
    param_ = 0xFFFF;
}

void param_transition_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) param_transition_instance() : nullptr;
}

bool param_transition_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                          const str_shared& start_request) {
    const bool ok = transition_node::init_instance(instance, time, ctx, start_request);
    // Clears the motion left from an earlier run, but touches the instance only once the base
    // class has accepted it.
    if (ok) static_cast<param_transition_instance*>(instance)->motion_id = 0xFFFF;
    return ok;
}

bool param_transition_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode,
                                    uint32_t* finished, const anim_context& ctx) {
    if (!slot || !*slot) return false;
    // relocate is given the slot itself, so the instance pointer is read from it afterwards and
    // not before.
    relocate(slot, ctx);
    auto* t = static_cast<param_transition_instance*>(*slot);
    // Done ahead of the base advance, so a speed asked for during that call uses this pass's
    // value. An index past the parameter table, such as 5 in a table of 4, gives 0xFFFF, while an
    // unset param_ leaves motion_id as it was.
    if (param_ != 0xFFFF)
        t->motion_id =
            ctx.params && param_ < ctx.params->size() ? motion_of((*ctx.params)[param_]) : uint16_t(0xFFFF);
    return transition_node::advance(slot, from, to, mode, finished, ctx);
}

float param_transition_node::speed_for(void* instance, const anim_context& ctx) const {
    uint16_t id = 0xFFFF;
    // An existing instance is judged by its kept id alone, even when that is 0xFFFF. The live
    // parameter is read only when there is no instance.
    if (instance)
        id = static_cast<const param_transition_instance*>(instance)->motion_id;
    else if (param_ != 0xFFFF && ctx.params && param_ < ctx.params->size())
        id = motion_of((*ctx.params)[param_]);
    const motion* m = id != 0xFFFF && ctx.skeleton_desc ? ctx.skeleton_desc->get_motion(id) : nullptr;
    if (!m) return blend_speed(ctx);
    // An accrue of 1000 or more blends at once.
    const float accrue = m->accrue >= 1000.0f ? 3.4028235e37f : m->accrue;
    return accrue * ctx.scale;
}

bool param_transition_node::io_instance_state(void** slot, state_node* owner, archive_stream& ar,
                                              uint16_t tag, const anim_context& ctx) {
    if (!slot) return false;
    const bool writing = ar.is_writer();
    // The base state comes before the "animation" key in both directions; changing the order on
    // one side would break the match between saved and loaded data.
    if (writing)
        transition_node::save_instance_state(*slot, owner, ar, ctx);
    else if (!transition_node::load_instance_state(slot, owner, ar, tag, ctx))
        return false;
    // Read after the base load, which may fill the slot. The reading path below relies on a
    // successful load having left an instance there.
    auto* t = static_cast<param_transition_instance*>(*slot);
    const skeleton* s = ctx.skeleton_desc;
    const uint16_t id = t ? t->motion_id : uint16_t(0xFFFF);
    str_shared name = writing && s && id != 0xFFFF ? s->motion_name(id) : str_shared();
    io(ar, "animation", name);
    if (ar.failed()) return false;
    // An empty name or a missing skeleton restores no motion, so the blend runs at the stored
    // speed until advance reads the parameter again.
    if (!writing) t->motion_id = s && !name.empty() ? s->find_motion(name) : uint16_t(0xFFFF);
    return true;
}

bool param_transition_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar,
                                                uint16_t tag, const anim_context& ctx) {
    return io_instance_state(slot, owner, ar, tag, ctx);
}

void param_transition_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                                const anim_context& ctx) {
    io_instance_state(&instance, owner, ar, 0, ctx);
}
