// uobject's place in the world: the transform of bone-attached objects, the update mask and list
// memberships, the spatial registration with its rest counter and render sector, the visual
// records, the per-frame relevance and the AI-map presence.
#include <cmath>
#include <mutex>

#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "core/taskpool/taskpool.h"
#include "game/entity/placement/attach_point.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/motion_control.h"
#include "game/entity/uobject/uobject.h"
#include "game/entity/uobject/uobject_relevance.h"
#include "game/level/igame_level.h"
#include "game/session/net/net_session.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"

namespace {

// The largest finite float, which also marks a cleared registration: get_velocity takes a
// registered_radius below it as a real record.
constexpr float no_distance = 3.4028235e38f;
// Positions at or above this are "none" (callers pass the largest finite float).
constexpr float no_position = 1.7014117e38f;
// Two 16-bit fields, bits 8 to 23 and 28 to 43. render_moved, bit 25, lies between them, so
// copying the fields from a parent does not carry it along.
constexpr uint64_t render_dao_bits = (0xFFFFull << 28) | (0xFFFFull << 8);
constexpr uint64_t render_moved = 1ull << 25;
// Children deeper than this are taken for a cycle in the parent links and left out.
constexpr uint32_t max_depth = 64;

// The net-synchronised list is the level's and not guarded; entities offer themselves from their
// update tasks.
spin_lock net_sync_guard;

void leave_net_sync(uobject* o) {
    lock_guard<spin_lock> g(net_sync_guard);
    g_net_session.synch.remove_synch_entity(o);
}

// Compares squared lengths, so the tolerance on the scale itself is about half of 0.01: a scale of
// 1.004 gives 1.008 and passes, 1.006 gives 1.012 and fails.
bool unit_axes(const matrix& m) {
    for (int i = 0; i < 3; ++i) {
        const float l2 = m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2];
        if (std::fabs(l2 - 1.0f) > 0.01f) return false;
    }
    return true;
}

uint32_t current_frame() {
    return g_engine.game_frame.load(std::memory_order_relaxed);
}

// The task's argument is a weak-link cell whose count the queueing took.
void sector_job(void* cell) {
    // Adopting takes over the count the queueing added, and the link gives it back on return. The
    // object may have died while the task waited; then get() yields null and nothing is done.
    weak_ref link = weak_ref::adopt(static_cast<weak_link*>(cell));
    if (uobject* o = link.get<uobject>()) o->get_sector();
}

// A child on no bone is passed over with everything below it, the same choice has_moved makes, so
// both look at the same objects.
void record_bone_children(uobject* o, uint32_t depth) {
    if (depth >= max_depth) return;
    for (uint32_t i = 0; i < o->children.size(); ++i) {
        uobject* c = o->children[i].get<uobject>();
        if (!c || c->parent_bone == 0xFFFF) continue;
        c->record_registration();
        record_bone_children(c, depth + 1);
    }
}

bool active_and_alive(const uobject* o) {
    return (o->state_flags & uobject_active) && !(o->state_flags & uobject_destroying);
}

} // namespace

// ---- transform ----------------------------------------------------------------------------------

void uobject::set_xform(const matrix_43T& offset) {
    owner_lock_scope hold(owner_thread);
    attach_offset = offset;
}

// Vectors are rows here, so the product applies the offset first, then the bone, then the parent,
// and row 3 holds the position. The child's own scale s comes last, so that dropping a parent's
// scale does not remove it.
bool uobject::compute_attached_xform(matrix& out, const matrix& parent_world, const skeleton_instance* skel,
                                     uint16_t bone, const matrix_43T& offset, const vec3f& s) {
    // The offset is stored transposed: its rows are the columns of the place it gives.
    matrix local;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c)
            local.m[r][c] = offset.m[c][r];
        local.m[r][3] = r == 3 ? 1.0f : 0.0f;
    }
    // Bones, locators and aux bones share the skeleton's id space. A locator's slot answers
    // without waiting for a worker that is posing the parent; one never computed is computed now.
    matrix bone_m = matrix::identity();
    const skeleton* k = skel ? skel->get_skeleton() : nullptr;
    const bool slot = k && k->locator_at(bone) && skel->calc_locator_xform(bone, bone_m);
    // If the bone id leads to no transform, identity is used and the child hangs from the parent's
    // origin by its offset alone.
    if (!slot && !attach_point_xform(skel, bone, bone_m)) bone_m = matrix::identity();
    out = matrix_mul(matrix_mul(local, bone_m), parent_world);
    if (!unit_axes(parent_world)) {
        // A scaled parent would shear or scale what hangs on it: keep its rotation only.
        float a = 0, b = 0, c = 0;
        // Going through angles and back yields axes of unit length. Rows 0 to 2 are replaced and
        // row 3 is kept, so the child's position still follows the parent's scale.
        matrix::get_euler(a, b, c, out.m[0], out.m[1], out.m[2]);
        matrix rot;
        matrix::set_euler(rot, a, b, c);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k)
                out.m[r][k] = rot.m[r][k];
    }
    const float sc[3] = {s.x, s.y, s.z};
    // Scales within 0.01 of one on all three axes are ignored. Otherwise each axis row is
    // multiplied by its own factor: s of 1, 1, 2 doubles row 2 and leaves the others.
    if (std::fabs(s.x - 1.0f) > 0.01f || std::fabs(s.y - 1.0f) > 0.01f || std::fabs(s.z - 1.0f) > 0.01f)
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                out.m[r][k] *= sc[r];
    return true;
}

void uobject::update_child_xforms() {
    const uint32_t frame = current_frame();
    for (uint32_t i = 0; i < children.size(); ++i) {
        uobject* c = children[i].get<uobject>();
        if (!c) continue;
        owner_lock_scope hold(c->owner_thread);
        c->update(0, c->world);
        // A child stamped with this frame has already placed its own children, from where it stood
        // before the update above, so they are placed again. Children not yet stamped are left for
        // later.
        if (c->child_update_frame == int32_t(frame)) c->update_child_xforms();
    }
    child_update_frame = int32_t(frame);
}

// ---- update mask and list memberships -----------------------------------------------------------

uint32_t uobject::combined_update_mask() {
    // Bits are joined by OR over the entity and its children, except 0x2000, which survives only
    // if each of them has it. An own mask of 0x2001 with a child's 0x0004 gives 0x0005.
    uint32_t mask = update_mask(0);
    bool all_sync = (mask & 0x2000u) != 0;
    for (uint32_t i = 0; i < children.size(); ++i)
        if (uobject* c = children[i].get<uobject>()) {
            const uint32_t m = c->combined_update_mask();
            mask |= m;
            if (!(m & 0x2000u)) all_sync = false;
        }
    return all_sync ? mask : mask & ~0x2000u;
}

void uobject::refresh_update_state() {
    const uint32_t a = combined_update_mask();
    const bool timed = world_updates.periodic.load(std::memory_order_relaxed) != 0;
    // The low 13 bits ask for updates. The three above them do not keep an entity updating: 0x2000
    // steers the sector lookup, 0x4000 and 0x8000 the skeleton mode, so a mask of 0xC000 alone
    // ends up here.
    if (!(a & 0x1FFFu) || (state_flags & uobject_excluded)) {
        if (state_flags & uobject_in_net_sync) leave_net_sync(this);
        if (timed) {
            g_engine.world_lists.unschedule(get_self_ref());
            wants_timed_updates = 0;
            on_frame_list = 0;
            // One more update settles what the last one changed.
            schedule_world_update();
        }
    } else {
        if (!(state_flags & uobject_in_net_sync) && g_level) {
            lock_guard<spin_lock> g(net_sync_guard);
            g_net_session.synch.add_synch_entity(this, g_net_session.running(), g_level->frames_since_start);
        }
        // Only an entity without a live parent goes on the timed list; a child is updated through
        // its parent, in update_child_xforms and collect_child.
        if (!timed && !live_parent() && !(state_flags & uobject_excluded)) {
            g_engine.world_lists.schedule(get_self_ref(), g_engine.timer.game_ms);
            wants_timed_updates = 1;
        }
        // Tells spatial_update whether to look the sector up in place or through a task.
        sector_sync = (a & 0x2000u) ? 1 : 0;
    }
    if (skeleton_instance* s = model ? model->get_skeleton() : nullptr) {
        // 0x8000 gives mode 0 and wins over 0x4000, which gives 1; neither gives 2. Just the low
        // three bits are replaced, so bit 0x8, read as "deferred" when visuals are collected, is
        // kept.
        const uint8_t mode = (a & 0x8000u) ? 0 : (a & 0x4000u) ? 1 : 2;
        s->update_byte = uint8_t((s->update_byte & ~7u) | mode);
    }
}

// ---- spatial registration -----------------------------------------------------------------------

void uobject::insert() {
    set_rest_counter(0);
    update_bounding_sphere();
    // For an object already registered, a second insert just renews the sphere and asks for a new
    // sector lookup. A newly registered one starts with 0xFFFF, no sector.
    if (!in_spatial_db()) {
        spatial_object::insert();
        set_sector_id(0xFFFF);
    }
    set_spatial_flags(spatial_sector_dirty, 0);
}

void uobject::remove(bool level_running) {
    if (!in_spatial_db()) return;
    set_rest_counter(0);
    spatial_object::remove(level_running);
}

void uobject::move() {
    set_rest_counter(0);
    render_flags.fetch_or(render_moved, std::memory_order_relaxed);
    update_bounding_sphere();
    // An object that keeps its sector skips both the spatial move and the lookup, but not before
    // it has a sector; until then it takes the normal path.
    if ((state_flags & uobject_keep_sector) && sector_id() != 0xFFFF) {
        set_spatial_flags(0, spatial_sector_dirty);
        return;
    }
    spatial_object::move();
    set_spatial_flags(spatial_sector_dirty, 0);
}

void uobject::update_bounding_sphere() {
    // Starts as an inverted box, minimum above maximum, so the first real box replaces both
    // corners.
    vec4f tree[2] = {{no_distance, no_distance, no_distance, 0.0f},
                     {-no_distance, -no_distance, -no_distance, 0.0f}};
    vec4f own[2];
    bool own_found = false;
    const bool any = get_world_box_tree(tree, &own, &own_found);
    // The centre comes from the entity's own box, the radius from the joint box of the tree, so a
    // child swinging on a bone changes the radius without pulling the centre away.
    const vec3f c = own_found ? vec3f{(own[0].x + own[1].x) * 0.5f, (own[0].y + own[1].y) * 0.5f,
                                      (own[0].z + own[1].z) * 0.5f}
                              : get_center();
    float r;
    if (any) {
        const float dx = tree[1].x - tree[0].x, dy = tree[1].y - tree[0].y, dz = tree[1].z - tree[0].z;
        // Half the diagonal: a box of 2 by 2 by 1 has a diagonal of 3 and gives 1.5.
        r = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
    } else {
        r = get_radius();
    }
    // The sector task reads the sphere from another thread.
    std::lock_guard<spin_lock> hold(flags_lock_);
    centre = c;
    radius = r;
}

// Compares with the last recorded registration, not with the last frame, so slow drift adds up
// until it counts. Distance is tested per axis, and a moved bone child at any depth counts as a
// move of this object.
bool uobject::has_moved(float d, float r) const {
    if (std::fabs(get_radius() - registered_radius) >= r) return true;
    const vec3f c = get_center();
    if (std::fabs(c.x - registered_position.x) >= d || std::fabs(c.y - registered_position.y) >= d ||
        std::fabs(c.z - registered_position.z) >= d)
        return true;
    for (uint32_t i = 0; i < children.size(); ++i) {
        const uobject* ch = children[i].get<uobject>();
        if (ch && ch->parent_bone != 0xFFFF && ch->has_moved(d, r)) return true;
    }
    return false;
}

// The position and time recorded here are also the base from which get_velocity works out a speed.
void uobject::record_registration() {
    registered_position = get_center();
    registered_radius = get_radius();
    registration_time = int32_t(g_engine.timer.game_ms);
}

void uobject::clear_registration() {
    // Values this far off make the next has_moved answer true whatever the object does, and
    // get_velocity treats the record as absent.
    registered_position = {no_distance, no_distance, no_distance};
    registered_radius = no_distance;
}

// Counts updates without movement, or registers the object anew when it moved. After a move, six
// still updates bring the counter to 6, where is_at_rest begins to hold; it stops at 7.
void uobject::spatial_update() {
    if (!has_moved(0.1f, 0.5f)) {
        const uint32_t n = rest_counter();
        if (n < 7) set_rest_counter(n + 1);
        return;
    }
    set_rest_counter(0);
    // A child is not registered by itself from here. If it hangs on a bone, its parent's update
    // renews its record through record_bone_children.
    if (live_parent()) return;
    move();
    const vec3f c = get_center();
    const bool far = std::fabs(c.x - registered_position.x) >= 0.1f ||
                     std::fabs(c.y - registered_position.y) >= 0.1f ||
                     std::fabs(c.z - registered_position.z) >= 0.1f;
    // move() leaves the sector flag set unless the object keeps a sector it already has. For such
    // an object only a shift of its own centre by 0.1 or more on some axis renews the record.
    if (far || sector_id() == 0xFFFF || (spatial_flags() & spatial_sector_dirty)) {
        record_registration();
        // The bounds now hold the bone children where they are: their moves count from here, or a
        // parent with a child on a bone would never come to rest.
        record_bone_children(this, 0);
    } else
        set_spatial_flags(0, spatial_sector_dirty);
    const vec4f sphere{centre.x, centre.y, centre.z, radius};
    // Out of view the lookup is put off: the dirty flag stays set, so a later get_sector still
    // does it.
    if (!g_engine.view.sees_sphere(sphere)) return;
    if (sector_sync) {
        get_sector();
        return;
    }
    // The count for the task is added before the push, because the job may run and give it back
    // before this function returns.
    weak_ref self = get_self_ref();
    weak_link* cell = self.cell();
    if (!cell) return;
    cell->count.fetch_add(1, std::memory_order_relaxed); // the task's own count
    g_engine.tasks.push(task{&sector_job, cell});
}

// The sphere is copied under the lock and the renderer is asked without it, so others needing the
// lock do not wait for the search. With a clear dirty flag the stored sector is returned at once.
uint16_t uobject::get_sector() {
    vec4f sphere;
    {
        std::lock_guard<spin_lock> hold(flags_lock_);
        if (!(flags.load(std::memory_order_relaxed) & spatial_sector_dirty)) return sector;
        sphere = {centre.x, centre.y, centre.z, radius};
    }
    const uint16_t found = g_render ? g_render->sector_at(sphere) : uint16_t(0xFFFF);
    std::lock_guard<spin_lock> hold(flags_lock_);
    // A search that finds nothing keeps the last known sector, and the flag is cleared all the
    // same, so there is no new search until something sets it again.
    if (found != 0xFFFF) sector = found;
    flags.store(uint16_t(flags.load(std::memory_order_relaxed) & ~spatial_sector_dirty),
                std::memory_order_relaxed);
    return sector;
}

bool uobject::is_at_rest() const {
    // The object needs a counter of 6 or more, and so does each parent above it: a still object on
    // a moving parent is not at rest.
    if (rest_counter() < 6 || (state_flags & uobject_never_at_rest)) return false;
    const uobject* p = parent.get<uobject>();
    return p ? p->is_at_rest() : true;
}

void uobject::go_to_sleep() {
    if (live_parent() || !world_updates.periodic.load(std::memory_order_relaxed)) return;
    remove(false);
    // Set after remove(), which puts the counter back to 0 for an object that was registered; at 7
    // the sleeping object counts as at rest.
    set_rest_counter(7);
    g_engine.world_lists.unschedule(get_self_ref());
    wants_timed_updates = 0;
    on_frame_list = 0;
}

void uobject::set_ai_los_flag(bool on) {
    if (on)
        set_spatial_flags(spatial_block_ai_los, 0);
    else
        set_spatial_flags(0, spatial_block_ai_los);
}

// ---- visuals ------------------------------------------------------------------------------------

namespace {
// Hangs on a bone of a live parent, and the parent's model hides that bone.
// The class's own say that the object shows, whatever its flags.
bool class_shows(const uobject* o) {
    whole_attachment* w = const_cast<uobject*>(o)->as_whole_attachment();
    return w && w->shows_with_parent();
}

bool on_hidden_bone(const uobject* o) {
    if (o->parent_bone == 0xFFFF) return false;
    const uobject* p = o->parent.get<uobject>();
    return p && p->model && !p->model->bone_shown(o->parent_bone);
}
} // namespace

bool uobject::has_visuals() const {
    // A hidden bone outweighs everything below. Otherwise children alone are enough, since an
    // inactive object may carry something that shows.
    if (on_hidden_bone(this)) return false;
    return active_and_alive(this) || class_shows(this) || !children.empty();
}

void uobject::update_visual_registration() {
    const bool active = active_and_alive(this);
    // An object that is not active takes part only while it is the level's view entity. Its
    // records are then posted, but the spatial flag below stays off.
    const bool takes_part = has_visuals() && (active || (g_level && g_level->view_entity() == this));
    bool shown = false;
    if (takes_part) {
        // Reused by every update on this thread: the records only pass through it.
        thread_local visual_list list;
        const skeleton_instance* s = model ? model->get_skeleton() : nullptr;
        const bool deferred = s && (s->update_byte & 0x8u);
        shown = collect_visuals_tree(list, -1, weak_ref(), active, deferred);
        for (const visual_record& r : list)
            g_engine.world_lists.post_visual(r);
        // The list outlives this call, so its records are dropped now and their links to entities
        // do not linger until the thread's next update.
        list.clear();
    }
    if (shown && active)
        set_spatial_flags(spatial_has_visuals, 0);
    else
        set_spatial_flags(0, spatial_has_visuals);
}

bool uobject::collect_visuals_tree(visual_list& list, int32_t parent_record, const weak_ref& parent_link,
                                   bool active, bool deferred) {
    weak_ref self = get_self_ref();
    // The record of the parent relates to its last active child.
    if (active && parent_link.is_alive() && !list.empty() && parent_record >= 0)
        list[uint32_t(parent_record)].attachment = self;
    // Without memory for a record the whole branch below this object is left out.
    if (!list.emplace_back()) return false;
    // The record is reached by index, not by a kept reference, because the children append to the
    // same list and may move its storage.
    const uint32_t mine = list.size() - 1;
    list[mine].entity = self;
    // Under an inactive object the children relate to the record handed down from above. With
    // active A at record 0 and inactive B below it at 1, B's child is given record 0.
    const int32_t for_children = active ? int32_t(mine) : parent_record;
    get_visuals(&list[mine]);
    bool any = list[mine].list.count != 0;
    if (collect_bone_children(list, for_children, deferred)) any = true;
    // Children on no bone (or whose parent link died) have no bone to show them: their class decides.
    for (uint32_t i = 0; i < children.size(); ++i) {
        uobject* c = children[i].get<uobject>();
        if (!c || (c->parent_bone != 0xFFFF && c->parent.is_alive())) continue;
        whole_attachment* w = c->as_whole_attachment();
        // Passed as active whatever its flags say, since its class has already decided that it
        // shows.
        if (w && w->shows_with_parent() && collect_child(c, list, for_children, true, deferred)) any = true;
    }
    return any;
}

bool uobject::collect_bone_children(visual_list& list, int32_t parent_record, bool deferred) {
    bool any = false;
    for (uint32_t i = 0; i < children.size(); ++i) {
        uobject* c = children[i].get<uobject>();
        if (!c || c->parent_bone == 0xFFFF || !c->parent.is_alive() || on_hidden_bone(c)) continue;
        // Skipped only when nothing could come of it: not active, not shown by its class, and no
        // children that might show.
        if (!active_and_alive(c) && !class_shows(c) && c->children.empty()) continue;
        if (collect_child(c, list, parent_record, active_and_alive(c), deferred)) any = true;
    }
    return any;
}

bool uobject::collect_child(uobject* child, visual_list& list, int32_t parent_record, bool active,
                            bool deferred) {
    const uint32_t frame = current_frame();
    // Below a deferred parent the child is updated here only if the parent already placed its
    // children in this frame; otherwise it keeps its present transform. The lock covers the update
    // alone and is released before the child's own children are visited.
    if (!deferred || child_update_frame == int32_t(frame)) {
        owner_lock_scope hold(child->owner_thread);
        child->update(0, child->world);
    }
    const skeleton_instance* cs = child->model ? child->model->get_skeleton() : nullptr;
    const bool child_deferred = cs && (cs->update_byte & 0x8u);
    // The next level follows the same rule, judged by the child's skeleton. This runs before the
    // child's records are collected, so they see the new transforms.
    if (child->child_update_frame == int32_t(frame) || !child_deferred) child->update_child_xforms();
    weak_ref self = get_self_ref();
    return child->collect_visuals_tree(list, parent_record, self, active, child_deferred);
}

// ---- relevance and velocity ---------------------------------------------------------------------

void uobject::update_relevance() {
    // A child takes its parent's dao bits, unless it is flagged to keep its own, and is not judged
    // for relevance. Only a parentless entity is.
    if (ref_ptr<uobject> p = live_parent()) {
        if (!(render_word() & render_keep_own_dao))
            change_render_flags(render_dao_bits | render_moved, p->render_word() & render_dao_bits);
        return;
    }
    if (const char* reason = uobject_relevance_reason(*this)) mark_for_update(reason);
}

const char* uobject_relevance_reason(uobject& o) {
    const vec3f cam = g_engine.view.position;
    float fov = g_engine.view.vertical_fov;
    // Held between 0.01 and 179 degrees, so a zero or extreme angle cannot push the scale k out of
    // use.
    fov = fov < 0.01f ? 0.01f : (fov > 179.0f ? 179.0f : fov);
    const float k = fov / view_base_fov();
    const float dx = o.world.m[3][0] - cam.x, dy = o.world.m[3][1] - cam.y, dz = o.world.m[3][2] - cam.z;
    // Squared distance, scaled by the view angle. The limits 121 and 1089 are the squares of 11
    // and 33; at half the base angle k is 0.5, and they reach 22 and 66 units.
    const float e = (dx * dx + dy * dy + dz * dz) * k * k;
    uobject* player = g_level ? g_level->player_entity() : nullptr;
    // The first reason that fits is given, so the order below is also the order of precedence.
    const char* reason = nullptr;
    if (player && player->root_parent() == &o)
        reason = "parent is the same as player's";
    else if (e < 121.0f)
        reason = "really nearby";
    else if (e < 1089.0f && !o.is_at_rest())
        reason = "nearby and moving";
    else if (o.state_flags & uobject_force_realtime)
        reason = "force realtime";
    else if (g_net_session.running() && (o.state_flags & uobject_replicated) && o.get_net_priority() > 1.0f)
        reason = "MP rtp";
    return reason;
}

void uobject::get_velocity(vec3f& out) const {
    // The sources in order: the motion's own velocity, the parent's for a child on no bone, the
    // shift since the last registration, the parent's again, and zero.
    if (motion) {
        out = motion->lin_vel;
        return;
    }
    ref_ptr<uobject> p = live_parent();
    if (p && parent_bone == 0xFFFF) {
        p->get_velocity(out);
        return;
    }
    const uint32_t now = g_engine.timer.game_ms;
    // Needs a real record and some elapsed time; equal times would divide by zero below.
    if (registered_radius < no_distance && now != uint32_t(registration_time)) {
        // Turns the shift into units per second: 250 ms gives a factor of 4, so 0.5 units moved is
        // a speed of 2. The unsigned difference stays right when the millisecond counter wraps.
        const float k = 1000.0f / float(int32_t(now - uint32_t(registration_time)));
        const vec3f c = get_center();
        out = {(c.x - registered_position.x) * k, (c.y - registered_position.y) * k,
               (c.z - registered_position.z) * k};
        return;
    }
    if (p)
        p->get_velocity(out);
    else
        out = {0.0f, 0.0f, 0.0f};
}

// ---- AI map -------------------------------------------------------------------------------------

int32_t uobject::ai_vertex_index() const {
    // The entity's vertex is translated by the services into the AI map's index. The result is -1
    // for a negative vertex or without services, and ai_vertex turns a negative index into null.
    const int32_t v = get_ai_vertex();
    uobject_services* s = uobject_get_services();
    return v < 0 || !s ? -1 : s->ai_map_vertex(v);
}

int32_t uobject::ai_vertex_index_at(const vec3f& position) const {
    const int32_t v = get_ai_vertex_at(position);
    uobject_services* s = uobject_get_services();
    return v < 0 || !s ? -1 : s->ai_map_vertex(v);
}

const ai_vertex_record* uobject::ai_vertex() const {
    const int32_t v = ai_vertex_index();
    uobject_services* s = uobject_get_services();
    return v < 0 || !s ? nullptr : s->ai_vertex(v);
}

const ai_vertex_record* uobject::ai_vertex_at(const vec3f& position) const {
    const int32_t v = ai_vertex_index_at(position);
    uobject_services* s = uobject_get_services();
    return v < 0 || !s ? nullptr : s->ai_vertex(v);
}

bool uobject::add_to_ai_map(ai_map_owner* owner, void* data) {
    // An entity has at most one map object; a second call is refused until remove_from_ai_map.
    if (!owner || ai_map) return false;
    ai_map_registry& registry = ai_map_registry::instance();
    ai_map_entry* a = registry.take_entry();
    ai_map_entry* b = registry.take_entry();
    const vec3f at{world.m[3][0], world.m[3][1], world.m[3][2]};
    ai_map_object* o = a && b ? owner->create_map_object(ai_vertex_index_at(at), data) : nullptr;
    // On failure the map object and the entries are handed back and the entity's fields stay as
    // they were. They are filled only after success, so a set ai_map comes with both entries.
    if (!o || !registry.register_object(o, a, b)) {
        if (o) o->release();
        registry.release_entry(a);
        registry.release_entry(b);
        return false;
    }
    o->entity = this;
    ai_map = o;
    ai_map_entries[0] = a;
    ai_map_entries[1] = b;
    return true;
}

void uobject::remove_from_ai_map() {
    // Clearing ai_map at the end makes a second call do nothing and lets the entity be added
    // again.
    if (!ai_map) return;
    ai_map_registry& registry = ai_map_registry::instance();
    registry.release_entry(ai_map_entries[0]);
    registry.release_entry(ai_map_entries[1]);
    registry.unregister_object(ai_map);
    ai_map->release();
    ai_map = nullptr;
    ai_map_entries[0] = ai_map_entries[1] = nullptr;
}

uint32_t uobject::ai_map_query() const {
    return ai_map ? ai_map->query() : 0;
}

void uobject::ai_box(matrix& out, const vec3f& position) const {
    // Half sizes at 0.45 of the full size instead of 0.5, so the box is a tenth smaller than
    // local_box: a side of 2 gives 0.9.
    float h[3] = {(local_box[1].x - local_box[0].x) * 0.45f, (local_box[1].y - local_box[0].y) * 0.45f,
                  (local_box[1].z - local_box[0].z) * 0.45f};
    float c[3] = {(local_box[1].x + local_box[0].x) * 0.5f, (local_box[1].y + local_box[0].y) * 0.5f,
                  (local_box[1].z + local_box[0].z) * 0.5f};
    vec2f f;
    get_character_factors(f);
    int longest;
    // Axis 1 is favoured over axis 2 by 0.2 when it is at least as long as axis 0: halves of 0.3,
    // 0.8 and 0.9 choose axis 1, because 0.8 is above 0.7.
    if (h[0] > h[1])
        longest = h[0] > h[2] ? 0 : 2;
    else
        longest = h[1] > h[2] - 0.2f ? 1 : 2;
    for (int i = 0; i < 3; ++i)
        if (i == longest) {
            // The centre moves before the half size shrinks, which keeps the upper end in place.
            // With centre 0, half 1 and factor 0.5 the centre becomes 0.5 and the half 0.5, so the
            // top is still at 1.
            c[i] += (1.0f - f.x) * h[i];
            h[i] *= f.x;
        } else {
            h[i] *= f.y;
        }
    matrix w;
    {
        owner_lock_scope hold(const_cast<std::atomic<uint32_t>&>(owner_thread));
        w = world;
    }
    // A given position replaces just the translation, and the entity's rotation and scale stay.
    // Only x is tested for the "none" value.
    if (position.x < no_position) {
        w.m[3][0] = position.x;
        w.m[3][1] = position.y;
        w.m[3][2] = position.z;
    }
    const vec3f at = transform_point({c[0], c[1], c[2]}, w);
    // Each axis row is scaled by its half size, so the matrix maps the cube from -1 to 1 onto the
    // box.
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            out.m[r][k] = w.m[r][k] * h[r];
        out.m[r][3] = 0.0f;
    }
    out.m[3][0] = at.x;
    out.m[3][1] = at.y;
    out.m[3][2] = at.z;
    out.m[3][3] = 1.0f;
}

bool uobject::ray_children(bool (*fn)(void* context, ray_entity& child), void* context) {
    for (uint32_t i = 0; i < children.size(); ++i) {
        // The strong reference keeps the child alive while fn works on it.
        ref_ptr<uobject> c = children[i].lock<uobject>();
        if (!c || c->parent_bone == 0xFFFF || !(c->state_flags & uobject_controlled) || !c->collision_form())
            continue;
        // The child must still name this object as its live parent; an entry that no longer does
        // is passed over.
        if (c->live_parent().get() != this) continue;
        // A true answer from fn ends the walk and is passed on to the caller. Only direct children
        // are offered.
        if (fn(context, *c)) return true;
    }
    return false;
}

bool uobject::ray_world_box(vec3f& min, vec3f& max) const {
    vec4f lo{0, 0, 0, 0}, hi{0, 0, 0, 0};
    // Without a box, min and max keep what the caller had in them.
    if (!get_world_box(lo, hi)) return false;
    min = {lo.x, lo.y, lo.z};
    max = {hi.x, hi.y, hi.z};
    return true;
}
