// The brain's side of the AI map: its squad's collision contexts and where targets stand.
#include "ai/brain/base_brain_unit.h"

#include "ai/groups/ai_group.h"
#include "ai/groups/brain_group.h"
#include "ai/ground/ground_graph.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"

namespace {

// Accepts a brain without a squad, so callers test one pointer for both a missing squad and a
// squad without a group.
ai_group* group_of(const brain_group* b) {
    return b ? b->group() : nullptr;
}

// What the target-position queries share: the owner's map object and graph, the owner's shape,
// the squad's region context and a callback that lets the owner and the target through.
struct target_query {
    ai_map_object* self = nullptr;
    ground::graph* g = nullptr;
    const plat::pathkit::shape* shape = nullptr;
    plat::pathkit::context* context = nullptr;
    ai_map_object* target_map = nullptr;
    ground::ignoring_query_callback ignore;
    ground::kit_callback cb;

    // Every pointer is filled in only as far as the one before it allows. A squad is optional:
    // without one the context stays null and the query still runs.
    target_query(const ai_npc* owner, const brain_group* squad, const weak_ref& target) {
        self = owner ? owner->ai_map() : nullptr;
        g = self ? self->graph() : nullptr;
        // A graph without a mesh cannot answer queries. Clearing g makes usable() false, and the
        // remaining members keep their null defaults, so callers must test usable() before
        // touching self, g or the callback.
        if (!g || !g->mesh()) {
            g = nullptr;
            return;
        }
        shape = owner->ai_path_shape();
        const ai_group* grp = group_of(squad);
        context = grp ? grp->context3(*g) : nullptr;
        target_map = owner->ai_map_of(target);
        // Both user-data pointers are set before the callback is taken from ignore. A missing
        // owner or target leaves its slot null.
        ignore.first = self->owner() ? self->owner()->ai_user_data() : nullptr;
        ignore.second = target_map && target_map->owner() ? target_map->owner()->ai_user_data() : nullptr;
        cb = ignore.callback();
    }
    bool usable() const { return g != nullptr; }
    // The target's own map position, brought up to date first; invalid without one.
    map_position from_target() const {
        if (!target_map || !target_map->graph()) return map_position{};
        // Refreshing first matters because the stored map position may lag behind a target that
        // has moved.
        target_map->update_from_owner();
        return target_map->map_pos();
    }
};

} // namespace

plat::pathkit::context* base_brain_unit::group_context0() const {
    const ai_group* g = group_of(group_link_);
    ai_map_object* m = owner_ ? owner_->ai_map() : nullptr;
    // The squad's context depends on the graph the NPC stands on, so squad, map object and graph
    // must all exist. group_context2 needs only the squad.
    return g && m && m->graph() ? g->context0(*m->graph()) : nullptr;
}

plat::pathkit::context* base_brain_unit::group_context1() const {
    const ai_group* g = group_of(group_link_);
    ai_map_object* m = owner_ ? owner_->ai_map() : nullptr;
    return g && m && m->graph() ? g->context1(*m->graph()) : nullptr;
}

plat::pathkit::context* base_brain_unit::group_context2() const {
    const ai_group* g = group_of(group_link_);
    return g ? g->twin(2) : nullptr;
}

void base_brain_unit::bind_map() {
    ai_map_object* m = owner_ ? owner_->ai_map() : nullptr;
    if (!m || !m->owner()) return;
    ground::graph* g = m->graph();
    // The squad's contexts are checked against the graph before the map object is bound to it.
    // Binding still happens without a squad, and with a null graph if the map object has none.
    if (ai_group* grp = group_of(group_link_); grp && g) grp->check_contexts(*g);
    m->bind(m->owner(), g);
}

void base_brain_unit::reattach() {
    // The path is cleared before the map is bound again, so no old waypoints are carried over to
    // the new binding.
    movement.clear_path(false, false);
    bind_map();
}

// Map position for a world point near the target. The search starts from the target's own
// position, or from an invalid one if the target has no map object.
map_position base_brain_unit::object_map_position(const weak_ref& target, const vec3f& point) {
    target_query q(owner_, group_link_, target);
    if (!q.usable()) return map_position{};
    map_position m = q.from_target();
    if (!q.g->position_for_point(m, point, q.self->height_tolerance(), q.context, q.shape,
                                 q.self->search_range_factor(), &q.cb, -1.0f))
        return map_position{m.x, m.y, -1};
    return m;
}

// Works in two steps: find where the target stands on the map, then take the closest free position
// to it. A failed first step is returned as it is, with its negative cell, because there is
// nothing to search around.
map_position base_brain_unit::free_object_map_position(const weak_ref& target) {
    vec3f at{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    if (!owner_ || !owner_->ai_object_place(target, at, forward)) return map_position{};
    const map_position m = object_map_position(target, at);
    if (m.cell < 0) return m;
    target_query q(owner_, group_link_, target);
    if (!q.usable()) return map_position{};
    return q.g->closest_free_position(m, q.context, q.shape, &q.cb);
}

// hint is both input and output. A valid hint is kept as the start of the search, which lets a
// caller pass the last result back in; an invalid one is replaced by the target's position if it
// has a map object. Afterwards hint holds the position found for point, while the return value is
// the closest free position to it, so the two can differ.
map_position base_brain_unit::goal_map_position(const weak_ref& target, map_position& hint,
                                                const vec3f& point) {
    target_query q(owner_, group_link_, target);
    if (!q.usable()) return map_position{};
    if (!q.g->is_valid_position(hint) && q.target_map) hint = q.from_target();
    if (!q.g->position_for_point(hint, point, q.self->height_tolerance(), q.context, q.shape,
                                 q.self->search_range_factor(), &q.cb, -1.0f) ||
        hint.cell < 0)
        return hint;
    return q.g->closest_free_position(hint, q.context, q.shape, &q.cb);
}

void base_brain_unit::object_offset_goal(uint32_t flag, const weak_ref& target, vec3f& point,
                                         map_position* node) {
    if (flag != 1 || !owner_) return;
    vec3f eye{0.0f, 0.0f, 0.0f}, at{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    if (!owner_->ai_eye_point(target, eye) || !owner_->ai_object_place(target, at, forward)) return;
    // Shifts the point by the offset from the target's place to its eyes. With the place at y = 0
    // and the eyes at y = 1.6, a point at y = 0.5 becomes 2.1. If either lookup fails, the method
    // has already returned with point and node unchanged.
    point = vec3f{point.x + eye.x - at.x, point.y + eye.y - at.y, point.z + eye.z - at.z};
    // The caller's node serves as the search hint and is then replaced by the free position.
    if (node) *node = goal_map_position(target, *node, point);
}

// The world point is valid even when the NPC has no map object; only node is then invalid.
// Otherwise the map object is updated from that same point first, so point and node describe one
// moment.
void base_brain_unit::current_map_position(vec3f& point, map_position& node) {
    point = owner_ ? owner_->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
    ai_map_object* m = owner_ ? owner_->ai_map() : nullptr;
    if (!m) {
        node = map_position{};
        return;
    }
    m->update_position(point, m->height_tolerance(), m->search_range_factor(), true, false);
    node = m->map_pos();
}
