/*
 * Describes the walks of a state as flat lists: a record for each motion source that is not a
 * delta layer and has a motion, and one for each blender, tied together by pointers. The state
 * keeps one linked node and a group name; collect_locomotion answers for that group alone and
 * leaves other groups, or a state with no link, to state_node. Link and group are stored after the
 * base's own fields, the link as an index into nodes().
 */
#include "animation/graph/sources/locomotion_state_node.h"

#include <algorithm>

#include "animation/data/motion.h"
#include "animation/graph/blenders/blender_node.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"

bool locomotion_state_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    if (!state_node::load_config(owner, ar, ctx)) return false;
    uint32_t link = 0xFFFFFFFFu;
    ar.read_u32(0, "loco_link", link);
    ar.read_stringz(0, "loco_group_id", group_);
    if (ar.failed()) return anim_load_fail(ctx, "a locomotion state's record is damaged");
    // The base has to load first, because the index is resolved against the nodes it holds; saving
    // turns the pointer back with index_of.
    loco_ = nodes().at(link);
    return true;
}

void locomotion_state_node::save_config(state_node*, archive_stream& ar) const {
    save_config_version(ar, 2);
}

void locomotion_state_node::save_config_version(archive_stream& ar, uint16_t version) const {
    state_node::save_config_version(ar, version);
    ar.write_u32(0, "loco_link", nodes().index_of(loco_));
    ar.write_stringz(0, "loco_group_id", group_);
}

void locomotion_state_node::enum_input_pins(anim_pin_visitor& v) {
    state_node::enum_input_pins(v);
    v.pin(&loco_, "loco_process");
}

void locomotion_state_node::release_links() {
    loco_ = nullptr;
    state_node::release_links();
}

void locomotion_state_node::copy_from(const locomotion_state_node& o) {
    state_node::copy_from(o);
    loco_ = o.loco_;
    group_ = o.group_;
}

bool locomotion_state_node::set_loco(anim_node* link, const str_shared& group) {
    // A link must be one of this state's own nodes, or null to clear it; a refusal leaves the old
    // link and group in place.
    if (link && nodes().index_of(link) == 0xFFFFFFFFu) return false;
    loco_ = link;
    group_ = group;
    return true;
}

namespace {

// Gives the divisor for the phase marks. A looped motion of 30 frames counts 30, one that isn't
// looped counts the 29 steps between them; the floor of 1 keeps a one-frame motion from dividing
// by zero.
float loco_frames_of(const motion& m) {
    const float f = m.looped() ? float(m.frame_count) : float(m.frame_count) - 1.0f;
    return f < 1.0f ? 1.0f : f;
}

} // namespace

bool locomotion_state_node::collect_locomotion(const str_shared& group, const anim_context& ctx,
                                               void* motions, void* blends, int32_t& link_index) {
    if (!(group == group_) || !loco_)
        return state_node::collect_locomotion(group, ctx, motions, blends, link_index);
    if (!motions || !blends) return false;
    auto& mt = *static_cast<u_vector<loco_motion_record>*>(motions);
    auto& bt = *static_cast<u_vector<loco_blend_record>*>(blends);
    u_vector<anim_node*> sources, blenders;
    for (anim_node* n : nodes().nodes()) {
        if (!n) continue;
        bool delta = false;
        // A delta layer over the walks (a lean, a turn) carries the body nowhere by itself.
        if (n->as_motion_source() && !(n->is_delta_static(ctx, delta) && delta))
            sources.push_back(n);
        else if (n->as_blender())
            blenders.push_back(n);
    }
    std::sort(sources.begin(), sources.end());
    // Addresses handed out below stay valid: no record moves once the first is added.
    if (!mt.reserve(mt.size() + sources.size()) || !bt.reserve(bt.size() + blenders.size())) return false;
    const uint32_t first_motion = mt.size();
    const skeleton* s = ctx.skeleton_desc;
    for (anim_node* n : sources) {
        auto* iface = static_cast<motion_source_interface*>(n->as_motion_source2());
        const uint16_t id = iface ? iface->motion_id() : uint16_t(0xFFFF);
        const motion* m = id != 0xFFFF && s ? s->get_motion(id) : nullptr;
        if (!m) continue;
        loco_motion_record r;
        r.source = n;
        if (!n->get_duration_static(ctx, r.duration)) r.duration = m->length();
        const float frames = loco_frames_of(*m);
        // Marks are fractions of the motion: a start frame of 15 in a looped motion of 30 gives
        // 0.5.
        r.mark_a = float(m->phase_start_frame) / frames;
        r.mark_b = float(m->phase_end_frame) / frames;
        if (!n->root_transform_static(ctx, r.root, 1.0f)) r.root = pose_triple{};
        if (n->root_path_points_static(ctx, r.points.points))
            r.points.count = 4;
        else
            r.points.fill_up();
        mt.push_back(r);
    }
    auto motion_record = [&](anim_node* n) -> loco_motion_record* {
        for (uint32_t i = first_motion; i < mt.size(); ++i)
            if (mt[i].source == n) return &mt[i];
        return nullptr;
    };
    link_index = -1;
    const uint32_t first_blend = bt.size();
    struct remembered {
        uint32_t record;
        anim_node* source;
    };
    u_vector<remembered> later;
    for (anim_node* n : blenders) {
        auto* b = static_cast<blender_node*>(n->as_blender());
        const uint32_t at = bt.size();
        // This is an index into the whole list, counting earlier records; it stays -1 when the
        // linked node is not among the blenders.
        if (n == loco_) link_index = int32_t(at);
        loco_blend_record r;
        r.blender = n;
        r.param = b->param();
        r.keys.assign(b->keys().begin(), b->keys().end());
        bt.push_back(static_cast<loco_blend_record&&>(r));
        for (anim_node* src : b->part().sources) {
            loco_motion_record* mr = src && src->as_motion_source() ? motion_record(src) : nullptr;
            bt[at].motions.push_back(mr);
            // motions keeps one entry per source, null where no motion record exists, and children
            // gets one entry for each null in the same order. Sources walk, blender, run give
            // motions walk, null, run and children blender.
            if (!mr) later.push_back(remembered{at, src});
        }
    }
    // Children are resolved in a second pass, since a blender may feed one whose record was added
    // before its own. A source with neither kind of record leaves a null child.
    for (const remembered& l : later) {
        loco_blend_record* child = nullptr;
        for (uint32_t i = first_blend; i < bt.size(); ++i)
            if (bt[i].blender == l.source && l.source) child = &bt[i];
        bt[l.record].children.push_back(child);
    }
    return true;
}
