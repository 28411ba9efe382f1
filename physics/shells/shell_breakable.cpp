/*
 * Breaks a shell's elements into smaller ones when hits add up past a threshold, and rebuilds such
 * pieces from saved state. A hit finds the element that carries its bone, adds to that element's
 * impulse and, past the threshold, goes through break_at_hit and break_off to split_element, which
 * moves shapes into a new body. An area hit makes one such hit for each element it overloads. The
 * shape records tell which shape belongs to which bone, so they must be kept in step with the
 * shapes. The shell's write lock covers the splitting, while the owner is told after it is
 * released.
 */
#include "physics/shells/shell_breakable.h"

#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "core/compression/half.h"
#include "core/memory/global_heap.h"
#include "physics/shells/shape_user_data.h"
#include "physics/shells/shell_math.h"
#include "physics/shells/shell_state.h"
#include "physics/world/hit_desc.h"
#include "physics/world/px_object_utils.h"
#include "physics/world/scene_releases.h"
#include "physics/world/forms/shape_desc.h"
#include "platform/physics_sdk/px_math.h"
#include "platform/physics_sdk/px_sdk.h"

namespace {

constexpr uint16_t breakable_area_hit = 0x40;
constexpr uint8_t breakable_per_mass = 9;
// Size of the shape arrays on the stack below; at most this many shapes of one actor are looked
// at.
constexpr uint32_t breakable_max_shapes = 64;

uint32_t breakable_shapes(px::rigid_actor* a, px::shape** out) {
    px::scene_read_lock g(a ? a->get_scene() : nullptr);
    return a ? a->get_shapes(out, breakable_max_shapes) : 0;
}

// Undoes a pose with a unit quaternion. Without rotation, a position of (1, 2, 3) becomes (-1, -2,
// -3).
px::transform transform_inverse(const px::transform& t) {
    const px::quat q = px::conjugate(t.q);
    return {q, -px::rotate(q, t.p)};
}

vec3f direction_of(uint16_t code) {
    const normal16_vec n = normal16_unpack(code);
    return {n.x, n.y, n.z};
}

bool bone_listed(const u_vector<uint16_t>& v, uint16_t x) {
    for (uint16_t y : v)
        if (y == x) return true;
    return false;
}

bool finite_state(const element_active_state& es) {
    for (const auto& row : es.xform.m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return std::isfinite(es.velocity.x) && std::isfinite(es.velocity.y) && std::isfinite(es.velocity.z) &&
           std::isfinite(es.accumulated_impulse);
}

bool is_dynamic_actor(px::rigid_actor* a) {
    return a && a->as_dynamic();
}

} // namespace

cnxph_shell_breakable::cnxph_shell_breakable(const physics_services* services, shape_user_data_pool& records)
    : cphysics_shell(services), records_(records) {
    set_breakable(true);
}

// Gives the records back through the pool reference, so the pool must outlive the shell.
cnxph_shell_breakable::~cnxph_shell_breakable() {
    for (shape_user_data*& r : shape_records_)
        records_.give_back(r);
    shape_records_.free();
}

// The records go back under the lock, in a scope of their own that ends before the base class
// clears the bodies.
uint32_t cnxph_shell_breakable::clear() {
    {
        shell_write_guard g(lock());
        for (shape_user_data*& r : shape_records_)
            records_.give_back(r);
        shape_records_.clear();
    }
    return cphysics_shell::clear();
}

// Matches by shape address alone, so a record has to be dropped before its shape is released; a
// later shape at the same address would otherwise find it.
shape_user_data* cnxph_shell_breakable::record_of(const px::shape* s) const {
    if (!s) return nullptr;
    for (shape_user_data* r : shape_records_)
        if (r->shape() == s) return r;
    return nullptr;
}

uint16_t cnxph_shell_breakable::shape_bone(const px::shape* s, uint16_t element_bone) const {
    const shape_user_data* r = record_of(s);
    return r ? r->bone() : element_bone;
}

bool cnxph_shell_breakable::tag_shape(px::shape& s, uint16_t bone) {
    // Tagging a shape again replaces its record, which keeps the list at one record for each
    // shape.
    drop_record(&s);
    shape_user_data* r = records_.take();
    if (!r) return false;
    r->keep(s, bone);
    if (shape_records_.push_back(r)) return true;
    // The list could not grow, so the record returns to the pool instead of being lost.
    records_.give_back(r);
    return false;
}

void cnxph_shell_breakable::drop_record(const px::shape* s) {
    for (uint32_t i = 0; i < shape_records_.size(); ++i)
        if (shape_records_[i]->shape() == s) {
            // Copied out first because erase() takes the slot away, while give_back() needs a
            // pointer it can clear.
            shape_user_data* r = shape_records_[i];
            shape_records_.erase(i);
            records_.give_back(r);
            return;
        }
}

// Finds the shapes through the actor, so it has to run while they are still attached to it.
void cnxph_shell_breakable::forget_shapes_of(shell_element& e) {
    px::shape* shapes[breakable_max_shapes];
    const uint32_t n = breakable_shapes(e.actor(), shapes);
    for (uint32_t i = 0; i < n; ++i)
        drop_record(shapes[i]);
}

px::shape* cnxph_shell_breakable::bone_shape(shell_element& e, uint16_t bone) const {
    px::shape* shapes[breakable_max_shapes];
    const uint32_t n = breakable_shapes(e.actor(), shapes);
    for (uint32_t i = 0; i < n; ++i)
        if (shape_user_data* r = record_of(shapes[i]))
            if (r->bone() == bone) return shapes[i];
    return nullptr;
}

void cnxph_shell_breakable::set_breaking_blocked(bool on) {
    if (on)
        set_flags(shell_breaking_blocked);
    else
        clear_flags(shell_breaking_blocked);
}

bool cnxph_shell_breakable::is_fixed_bone(uint16_t bone) const {
    const u_vector<uint16_t>* fixed = fixed_bones();
    return fixed && bone_listed(*fixed, bone);
}

void cnxph_shell_breakable::mark_owner_broken() {
    if (owner()) owner()->on_shell_broken();
}

// ---- splitting --------------------------------------------------------------------------------

void cnxph_shell_breakable::collect_subtree_bones(shell_element& e, uint16_t bone,
                                                  u_vector<uint16_t>& out) const {
    skeleton_instance* inst = owner_skeleton();
    const skeleton* sk = inst ? inst->get_skeleton() : nullptr;
    px::shape* shapes[breakable_max_shapes];
    const uint32_t n = breakable_shapes(e.actor(), shapes);
    for (uint32_t i = 0; i < n; ++i) {
        shape_user_data* r = record_of(shapes[i]);
        const uint16_t m = r ? r->bone() : e.bone_id();
        // A shape without a record counts as the element's own bone. Without a skeleton there is
        // no chain to climb, and only an exact match is collected.
        bool below = m == bone;
        // Up the parent chain: the bone is an ancestor of m. The walk is bounded by the bone count
        // so that a damaged parent link cannot loop.
        for (uint16_t p = m, steps = 0; !below && sk && p != bone_none && steps <= sk->bone_count();
             ++steps) {
            const skeleton::bone* b = sk->bone_at(p);
            p = b ? b->parent_id : bone_none;
            // With parents 3 -> 2 -> 1 and bone 1 asked for, a shape of bone 3 steps to 2, then to
            // 1, and is taken.
            below = p == bone;
        }
        if (!below || bone_listed(out, m)) continue;
        // The asked bone goes to the front because split_element binds the new element to the
        // first bone of the list.
        if (m == bone)
            out.insert(0, m);
        else
            out.push_back(m);
    }
}

void cnxph_shell_breakable::remove_shape(px::shape* s, shell_element& e) {
    drop_record(s);
    px::rigid_actor* a = e.actor();
    px::scene* scene = a ? a->get_scene() : nullptr;
    px::scene_write_lock g(scene);
    if (a) a->detach_shape(*s, true);
    // The copy lives on in the new body; this one goes once no step can see it.
    if (scene_release_list* list = releases_of(scene))
        list->queue_shape(s, scene->timestamp() + 4);
    else
        s->release();
}

// Copies the descriptions of the chosen shapes, takes the shapes off the old body, then makes a
// new body from the copies. The caller holds the shell's write lock, as the element is added with
// the unlocked call; the scene locks are taken here, step by step. An element without an actor or
// an empty bone list gives null and changes nothing.
shell_element* cnxph_shell_breakable::split_element(shell_element& e, const u_vector<uint16_t>& bones) {
    px::rigid_actor* a = e.actor();
    if (!a || bones.empty()) return nullptr;
    px::scene* scene = a->get_scene();
    px::shape* shapes[breakable_max_shapes];
    const uint32_t total = breakable_shapes(a, shapes);
    px::transform actor_pose;
    {
        px::scene_read_lock g(scene);
        actor_pose = a->global_pose();
    }
    px::transform pose = actor_pose, first_inverse;
    u_vector<shape_desc*> copies;
    u_vector<px::transform> former;
    uint32_t moved = 0;
    for (uint32_t i = 0; i < total; ++i) {
        px::shape* s = shapes[i];
        // The bone has to be read before remove_shape below, which drops the record.
        shape_user_data* r = record_of(s);
        const uint16_t bone = r ? r->bone() : e.bone_id();
        if (!bone_listed(bones, bone)) continue;
        const px::geometry_type kind = s->get_geometry_type();
        // Planes and height fields stay on the old body even when their bone is listed.
        if (kind == px::geometry_type::plane || kind == px::geometry_type::height_field) continue;
        auto* d = new shape_desc(kind);
        {
            px::scene_read_lock g(scene);
            shape_desc_from_shape(*s, *d);
        }
        d->user_data = reinterpret_cast<void*>(uintptr_t(bone));
        const px::transform local = s->local_pose();
        // When the first shape copied belongs to the first bone, the new body is placed at that
        // shape, whose own local pose becomes identity. With unrotated local positions (1, 0, 0)
        // and (3, 0, 0), the body stands at the first and the second shape ends up at (2, 0, 0)
        // from it.
        if (bone == bones[0] && copies.empty()) {
            pose = actor_pose * local;
            d->local_pose = {};
            first_inverse = transform_inverse(local);
        }
        copies.push_back(d);
        former.push_back(local);
        // Detaching inside the loop is possible because the shape array was filled before it
        // began.
        remove_shape(s, e);
        ++moved;
    }
    // Every shape keeps its place in the world, measured from the new body.
    for (uint32_t i = 1; i < copies.size(); ++i)
        copies[i]->local_pose = first_inverse * former[i];
    actor_desc desc;
    desc.kind = is_dynamic_actor(a) ? 1 : 0;
    desc.global_pose = pose;
    desc.shapes = copies.data();
    desc.shape_count = copies.size();
    if (px::rigid_dynamic* d = a->as_dynamic()) {
        const float m = d->mass();
        // Mass is shared by number of shapes, not by their size: a body of 10 kg with 4 shapes
        // that loses 1 keeps 7.5, and the piece gets 2.5.
        const float kept = total ? float(total - moved) * m / float(total) : m;
        {
            px::scene_write_lock g(scene);
            d->set_mass(kept);
        }
        desc.mass = total ? float(moved) * m / float(total) : 0.0f;
    }
    px::rigid_actor* made =
        scene ? create_actor(scene->sdk(), *scene, desc, "cnxph_shell_breakable::split_element") : nullptr;
    // The descriptions belong to this function and are needed until create_actor has returned,
    // whether or not it made a body.
    for (shape_desc* d : copies)
        delete d;
    copies.free();
    former.free();
    if (!made) return nullptr;
    px::shape* fresh[breakable_max_shapes];
    const uint32_t n = breakable_shapes(made, fresh);
    for (uint32_t i = 0; i < n; ++i) {
        // The copies carried their bone through the description; the record takes it over.
        tag_shape(*fresh[i], uint16_t(reinterpret_cast<uintptr_t>(fresh[i]->user_data) & 0xFFFF));
        // Cleared only after tag_shape has read the bone from it, so that the bone number is not
        // left behind as a body record.
        fresh[i]->user_data = nullptr;
    }
    auto* piece = new shell_element;
    skeleton_instance* inst = owner_skeleton();
    // The element takes the first listed bone as its own; without a skeleton instance it is bound
    // with the identity matrix.
    piece->bind(made, bones[0], inst ? inst->bone_matrix(bones[0]) : matrix::identity());
    add_element_unlocked(piece);
    piece->set_filter_group(filter_group());
    if (px::rigid_dynamic* d = made->as_dynamic()) {
        px::scene_write_lock g(scene);
        d->wake_up();
        // The piece was made awake: the world hears of it as of any body that woke, so the shell
        // counts it and its sleep is timed.
        if (px::simulation_event_callback* cb = scene->event_callback()) {
            px::rigid_actor* woken = made;
            cb->on_wake(&woken, 1);
        }
        made->set_actor_flag(px::actor_send_sleep_notifies, true);
    }
    return piece;
}

void cnxph_shell_breakable::push(shell_element& e, const vec3f& direction, float power) {
    const float scale = 2.0f * power;
    // Written as a negated comparison so that a NaN power is turned away as well. A power of 0.04
    // gives 0.08 and no force; break_bone passes 0 and so never pushes.
    if (!(scale >= 0.1f)) return;
    const vec3f f{direction.x * scale, direction.y * scale, direction.z * scale};
    e.add_force(f, true, nullptr);
    if (e.test_flags(element_push_report)) e.set_flags(element_pushed);
}

// Splits the bone itself off first, then each child's subtree as a piece of its own. If bone 5 has
// the children 6 and 7, all with shapes in an element of bone 1, three new elements result: 5, 6
// with what hangs below it, and 7 with what hangs below it. A bone without a shape here, a fixed
// bone or a mesh shape is refused before anything changes.
bool cnxph_shell_breakable::break_off(shell_element& e, uint16_t bone, const vec3f& direction, float power) {
    px::shape* root = bone_shape(e, e.bone_id());
    px::shape* shape = bone_shape(e, bone);
    if (!shape) return false;
    if (shape->get_geometry_type() == px::geometry_type::triangle_mesh || is_fixed_bone(bone)) return false;
    shell_element* broken = nullptr;
    bool split = false;
    if (shape == root) {
        // A free element hit at its own bone only loses what hangs below it.
        if (is_dynamic_actor(e.actor()) && e.test_flags(element_kinematic_request)) {
            e.set_kinematic(false);
            // The element counts as broken loose only if the request flag is really gone after the
            // call.
            if (!e.test_flags(element_kinematic_request)) broken = &e;
        }
    } else {
        u_vector<uint16_t> one;
        // Only the bone itself is listed; its descendants stay in the element for the loop below
        // to collect.
        one.push_back(bone);
        broken = split_element(e, one);
        split = broken != nullptr;
    }
    skeleton_instance* inst = owner_skeleton();
    const skeleton* sk = inst ? inst->get_skeleton() : nullptr;
    const skeleton::bone* b = sk ? sk->bone_at(bone) : nullptr;
    if (b)
        for (uint8_t child : b->children) {
            u_vector<uint16_t> below;
            collect_subtree_bones(e, child, below);
            // Children whose subtree has no shape in this element make no piece.
            if (below.empty()) continue;
            shell_element* piece = split_element(e, below);
            if (!piece) continue;
            split = true;
            if (break_particles_ && *break_particles_ && owner())
                owner()->spawn_particles(break_particles_, piece->actor_pose());
            push(*piece, direction, power);
        }
    // Comes after the loop because broken can be the element itself: its children's shapes must
    // have left it before it is removed. It is removed when the threshold is not above zero, or
    // when there is a death effect but no break effect; otherwise it is pushed like the other
    // pieces.
    if (broken) {
        const bool no_break_effect = !break_particles_ || !*break_particles_;
        const bool death = death_particles() && *death_particles();
        if (!(break_threshold() > 0.0f) || (no_break_effect && death))
            remove_element(broken->bone_id(), 1);
        else
            push(*broken, direction, power);
    }
    // Tells whether a new element was made. An element that was only set free from its kinematic
    // state, with no children split off, gives false.
    return split;
}

// ---- hits ---------------------------------------------------------------------------------------

bool cnxph_shell_breakable::break_at_hit(shell_element& e, const hit_desc& h) {
    u_vector<uint16_t> bones;
    collect_subtree_bones(e, h.bone, bones);
    const vec3f dir = direction_of(h.direction);
    // A free element with nothing but its own bone cannot be split further. It is removed if the
    // hit has type 5 and a death effect is set, and otherwise pushed at the hit point; both count
    // as not broken.
    if (bones.size() == 1 && h.bone == e.bone_id() && is_dynamic_actor(e.actor())) {
        if (death_particles() && *death_particles() && h.type == 5) {
            remove_element(h.bone, 1);
        } else {
            const float power = h.type == breakable_per_mass ? h.power * mass_unlocked() : h.power;
            push_element({h.point[0], h.point[1], h.point[2]}, dir, power, h.bone);
        }
        return false;
    }
    return break_off(e, h.bone, dir, h.power);
}

bool cnxph_shell_breakable::fracture_in_radius(const hit_desc& h) {
    // The hit stores its radius in hundredths: 250 means 2.5.
    const float radius = float(h.radius) * 0.01f;
    // Power lost per unit of distance, so the impulse falls in a straight line to zero at the rim:
    // power 10 over radius 2.5 loses 4 per unit and leaves 6 at distance 1. A zero radius avoids
    // the division.
    const float falloff = radius > 0.0f ? h.power / radius : 0.0f;
    const vec3f at{h.point[0], h.point[1], h.point[2]};
    const uint32_t start = element_count();
    skeleton_instance* inst = owner_skeleton();
    const bool bone_known = inst && inst->get_skeleton() && h.bone < inst->get_skeleton()->bone_count();
    const matrix hit_bone = bone_known ? inst->bone_matrix(h.bone) : matrix::identity();
    // The count is read again on each pass, so elements split off earlier can be visited in their
    // turn. The limit is tested between passes: the loop goes on at exactly 50 new elements, and a
    // single pass may add several.
    for (uint32_t i = 0; i < element_count() && element_count() - start <= fracture_limit; ++i) {
        shell_element* e = element(i);
        px::rigid_actor* a = e->actor();
        if (!a) continue;
        px::vec3 p;
        {
            px::scene_read_lock g(a->get_scene());
            p = a->global_pose().p;
        }
        const float dx = p.x - at.x, dy = p.y - at.y, dz = p.z - at.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        const float distance = std::sqrt(d2);
        if (distance > radius) continue;
        const float impulse = h.power - distance * falloff;
        e->add_accumulated_impulse(impulse);
        // The impulse stays with the element when it does not break, so later hits build on it.
        // Here an impulse equal to the threshold breaks; in hit() it has to be greater.
        if (break_threshold() > e->accumulated_impulse()) continue;
        u_vector<uint16_t> bones;
        collect_subtree_bones(*e, e->bone_id(), bones);
        // The piece nearest the hit's bone breaks; fixed and mesh bones stay.
        uint16_t chosen = e->bone_id();
        // Starts at infinity so that the first bone able to break is accepted. If none is, the
        // element's own bone stays chosen and break_off refuses it when it is fixed or a mesh.
        float best = INFINITY;
        for (uint16_t bone : bones) {
            px::shape* s = bone_shape(*e, bone);
            if (!s || s->get_geometry_type() == px::geometry_type::triangle_mesh || is_fixed_bone(bone))
                continue;
            // Without a skeleton instance there are no distances to compare, so the first bone
            // able to break is taken.
            if (!inst) {
                chosen = bone;
                break;
            }
            const matrix& m = inst->bone_matrix(bone);
            const float bx = m.m[3][0] - hit_bone.m[3][0], by = m.m[3][1] - hit_bone.m[3][1],
                        bz = m.m[3][2] - hit_bone.m[3][2];
            const float q = bx * bx + by * by + bz * bz;
            // The comparison is strict, so of two bones equally near the earlier one wins. The
            // distances are squared, which does not change their order.
            if (q < best) {
                best = q;
                chosen = bone;
            }
        }
        hit_desc piece;
        // Type 5 lets break_at_hit remove a single-bone piece when a death effect is set.
        piece.type = 5;
        piece.power = impulse;
        piece.point[0] = piece.point[1] = piece.point[2] = 0.0f;
        piece.bone = chosen;
        // At the centre of the blast there is no direction to divide out, so the piece is sent
        // along +Y; elsewhere the direction points from the hit point to the body.
        const bool close = d2 < 1e-7f;
        const float inv = close ? 0.0f : 1.0f / distance;
        piece.direction = close ? normal16_pack(0, 1, 0) : normal16_pack(dx * inv, dy * inv, dz * inv);
        // Reset first, because break_at_hit may remove the element, after which it must not be
        // touched.
        e->reset_accumulated_impulse();
        break_at_hit(*e, piece);
    }
    return element_count() > start;
}

bool cnxph_shell_breakable::hit(const hit_desc& h) {
    if (breaking_blocked()) return cphysics_shell::hit(h);
    if (h.flags & breakable_area_hit) {
        bool broke;
        {
            shell_write_guard g(lock());
            broke = fracture_in_radius(h);
        }
        // The owner is told outside the guard's scope, here and at the end of the function, so its
        // handler does not run inside this lock scope.
        if (broke) mark_owner_broken();
        return broke;
    }
    bool tried = false, broke = false;
    {
        shell_write_guard g(lock());
        shell_element* e = carrier(h.bone);
        if (!e) return false;
        // Only types 3 and 5 add to the impulse. With a threshold of 10, a hit of 6 leaves 6 and
        // just pushes; a further 5 makes 11, which resets the sum and tries to break the element.
        if (h.type == 3 || h.type == 5) e->add_accumulated_impulse(h.power);
        if (break_threshold() < e->accumulated_impulse()) {
            e->reset_accumulated_impulse();
            broke = break_at_hit(*e, h);
            tried = true;
        }
    }
    // Nothing was tried, so the hit acts as on a plain shell. The call stands outside the guard
    // because the base hit takes the same lock itself.
    if (!tried) return cphysics_shell::hit(h);
    if (broke) mark_owner_broken();
    return broke;
}

// The element bound to the bone is preferred over one that merely has a shape of that bone.
shell_element* cnxph_shell_breakable::carrier(uint16_t bone) {
    if (shell_element* e = element_with_bone_id(bone)) return e;
    for (uint32_t i = 0; i < element_count(); ++i)
        if (bone_shape(*element(i), bone)) return element(i);
    return nullptr;
}

bool cnxph_shell_breakable::break_bone(uint16_t bone) {
    shell_write_guard g(lock());
    shell_element* e = carrier(bone);
    // No direction and no power: the pieces come loose without a force. The owner's
    // on_shell_broken is not called on this path.
    return e && break_off(*e, bone, {0, 0, 0}, 0.0f);
}

// ---- saved pieces -------------------------------------------------------------------------------

void cnxph_shell_breakable::apply_active_state(shell_active_state*& state) {
    if (!state) return;
    // A box around the visual has no pieces to restore.
    if (test_flags(shell_from_visual)) {
        // Each path that gets a state also disposes of it here or at the end.
        drop_active_state(state);
        return;
    }
    const shell_active_state& s = *state;
    const char* object = owner() ? owner()->owner_name() : "";
    const char* model = owner() ? owner()->visual_model_name() : "";
    bool split = false, moved = false;
    {
        shell_write_guard g(lock());
        if (s.breaking_blocked)
            flags_unlocked() |= shell_breaking_blocked;
        else
            flags_unlocked() &= ~shell_breaking_blocked;
        const bool counted = (flags_unlocked() & shell_counted) != 0;
        // The pieces are split off in a first pass over all saved elements, so that the second
        // pass finds a body for each of them to restore.
        for (const element_active_state& es : s.elements) {
            // Already an element of its own, so there is nothing to split.
            if (element_with_bone_id(es.root_bone)) continue;
            if (shell_element* e = carrier(es.root_bone)) {
                split_element(*e, es.shape_bones);
                split = true;
            } else {
                debug_msg("!G active state data for model [%s] is deprecated! Resave level!", model);
            }
        }
        skeleton_instance* inst = owner_skeleton();
        for (uint32_t i = 0; i < element_count(); ++i) {
            shell_element* e = element(i);
            const element_active_state* found = nullptr;
            for (const element_active_state& es : s.elements)
                if (es.root_bone == e->bone_id()) {
                    found = &es;
                    break;
                }
            // A pose or velocity that is not a number is no data to restore a body from.
            if (found && !finite_state(*found)) found = nullptr;
            if (!found) {
                debug_msg("!G cannot find proper data for saved physics pose, object: [%s], model: [%s], "
                          "bone: [%s]",
                          object, model, owner() ? owner()->bone_name(e->bone_id()) : "");
                continue;
            }
            // snap_to_owner takes no pose, so the saved one is put into the skeleton before the
            // call.
            if (inst) inst->set_bone_matrix(e->bone_id(), matrix_from_43T(found->xform));
            e->snap_to_owner();
            // Reset and add together set the impulse to the saved value, whatever the element had
            // gathered before.
            e->reset_accumulated_impulse();
            e->add_accumulated_impulse(found->accumulated_impulse);
            const vec3f& v = found->velocity;
            // Compares the squared speed, so speeds below roughly 0.0003 count as rest and are not
            // restored.
            if (e->test_flags(element_simulated) && v.x * v.x + v.y * v.y + v.z * v.z > 1e-7f) {
                e->set_flags(element_fix_blocked);
                // The velocity comes back if the piece was saved awake or if this shell already
                // carried the counted flag before the splitting.
                if (found->awake || counted) {
                    e->set_linear_velocity(v);
                    e->set_flags(element_wake_on_live);
                    moved = true;
                }
            }
        }
    }
    // Asked for only when pieces were split off and none of them, nor another element, got its
    // velocity back.
    if (split && !moved && owner()) owner()->refresh_physics();
    // Comes last because s and the entries found in it refer into this state.
    drop_active_state(state);
}
