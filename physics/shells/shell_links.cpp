// Links between shells (and to movement controllers), element movers, and the shell's services
// to the physics world: removing an element, the water step, a bone's pose, the ragdoll blend.
#include <cmath>

#include "core/memory/global_heap.h"
#include "physics/shells/fixed_joint.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_math.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"
#include "platform/physics_sdk/px_sdk.h"

namespace {

// Compares creator, kind and bone, then only what that kind uses. Distance is left out, so a
// second link over the same two bones counts as a duplicate whatever its length. Direction counts:
// a link shell A made to B carries A in shell, so a record B builds for the same pair does not
// match it.
bool same_link(const shell_link& a, const shell_link& b) {
    if (a.shell != b.shell || a.kind != b.kind || a.bone != b.bone) return false;
    switch (a.kind) {
    case 1:
        return a.other == b.other && a.second_bone == b.second_bone;
    case 2:
        return a.joint == b.joint;
    default:
        return a.controller == b.controller;
    }
}

// Erases the first record that matches; false when none does.
bool erase_first(u_vector<shell_link>& list, const shell_link& r) {
    for (uint32_t i = 0; i < list.size(); ++i)
        if (same_link(list[i], r)) {
            list.erase(i);
            return true;
        }
    return false;
}

px::scene* scene_of(px::rigid_actor* a) {
    return a ? a->get_scene() : nullptr;
}

} // namespace

cnx_world_base* cphysics_shell::world() const {
    return world_ ? world_ : g_physics_world;
}

void cphysics_shell::remove_link(const shell_link& record) {
    // Callers pass a reference into links_, which the erase below invalidates, so every later step
    // works on this copy.
    const shell_link r = record;
    // No lock is taken here for this shell's own list; remove_elem_mover, for one, arrives with
    // lock_ already held for writing.
    erase_first(links_, r);
    // Both shells list a shell link: the copy goes from whichever of the two we are not.
    cphysics_shell* partner = r.shell == this ? r.other : r.shell;
    if (r.kind == 1 && partner && partner != this) {
        shell_write_guard g(partner->lock_);
        erase_first(partner->links_, r);
    }
    // Both copies of a shell link point to one joint, so it is deleted once, after the lists have
    // dropped it.
    if (shell_joint* j = r.joint) {
        // The fixed joints hand their SDK objects to the scene's deferred list themselves.
        j->release();
        delete j;
    }
}

cnxph_fixed_joint* cphysics_shell::link_shells(uint16_t bone, cphysics_shell* other, uint16_t other_bone,
                                               float distance) {
    if (!other) return nullptr;
    shell_link r;
    r.shell = this;
    r.other = other;
    r.bone = bone;
    r.second_bone = other_bone;
    r.kind = 1;
    // The record has no joint or distance yet, which same_link does not need for kind 1. A self
    // link skips this lookup and is turned down further on, once both bones have proved to have
    // elements.
    if (other != this) {
        shell_read_guard g(other->lock_);
        for (const shell_link& l : other->links_)
            if (same_link(l, r)) return nullptr;
    }
    shell_element* mine = element_for_bone(bone);
    shell_element* theirs = other->element_for_bone(other_bone);
    if (!mine || !theirs) return nullptr;
    if (other == this) {
        debug_msg("G! try link shell with self: [%s]", owner_ ? owner_->owner_name() : "");
        return nullptr;
    }
    auto* j = new cnxph_fixed_joint(cnxph_fixed_joint::variant::distance, world());
    r.distance = distance;
    r.joint = j;
    {
        shell_write_guard g(lock_);
        // Recorded before the joint is constructed: if the list cannot grow, the joint is deleted
        // without ever having touched the two actors.
        if (!links_.push_back(r)) {
            delete j;
            return nullptr;
        }
    }
    j->construct(mine->actor(), theirs->actor(), &distance);
    {
        // Each guard in this function has its own scope, so it never holds both shells' locks at
        // once. Two shells linking to each other at the same time therefore cannot block one
        // another through these guards.
        shell_write_guard g(other->lock_);
        other->links_.push_back(r);
    }
    // Only a message: the link stays in place and is returned.
    if (mine->test_flags(element_kinematic_request) && theirs->test_flags(element_kinematic_request))
        debug_msg("! both elements for ph link is kinematic! bones: [%s]-[%s]",
                  owner_ ? owner_->bone_name(bone) : "",
                  other->owner_ ? other->owner_->bone_name(other_bone) : "");
    return j;
}

cnxph_fixed_joint* cphysics_shell::link_to_controller(uint16_t bone, movement_controller* controller,
                                                      float distance) {
    shell_element* mine = element_for_bone(bone);
    if (!mine || !controller) return nullptr;
    auto* j = new cnxph_fixed_joint(cnxph_fixed_joint::variant::distance, world());
    shell_link r;
    r.joint = j;
    r.shell = this;
    r.controller = controller;
    r.bone = bone;
    r.distance = distance;
    // Kind 0 is listed by this shell alone, and no search for an existing link to the same
    // controller is made, so each call adds another joint.
    r.kind = 0;
    {
        shell_write_guard g(lock_);
        if (!links_.push_back(r)) {
            delete j;
            return nullptr;
        }
    }
    j->construct(mine->actor(), controller->controller_actor(), &distance);
    if (mine->test_flags(element_kinematic_request))
        debug_msg("! both shell and mov control for ph link is kinematic! [%s]-[%s]",
                  owner_ ? owner_->owner_name() : "", owner_ ? owner_->bone_name(bone) : "");
    return j;
}

cnxph_fixed_joint* cphysics_shell::link_to_object(uint16_t bone, const shell_link_target& other,
                                                  uint16_t other_bone, float distance) {
    // A target that has both a shell and a controller is linked through its shell; unlink picks in
    // the same order, so the two calls agree.
    if (cphysics_shell* s = other.target_shell()) return link_shells(bone, s, other_bone, distance);
    if (movement_controller* c = other.target_controller()) return link_to_controller(bone, c, distance);
    return nullptr;
}

void cphysics_shell::unlink(uint16_t bone, const shell_link_target& other, uint16_t other_bone) {
    if (cphysics_shell* s = other.target_shell())
        unlink_shell(bone, s, other_bone);
    else if (movement_controller* c = other.target_controller())
        unlink_controller(bone, c);
}

bool cphysics_shell::unlink_shell(uint16_t bone, cphysics_shell* other, uint16_t other_bone) {
    shell_link r;
    r.shell = this;
    r.other = other;
    r.bone = bone;
    r.second_bone = other_bone;
    r.kind = 1;
    for (const shell_link& l : links_)
        if (same_link(l, r)) {
            // Passes the stored record rather than the one built above, because only the stored
            // one carries the joint to delete. The return must follow at once, since the erase
            // ends the validity of the loop over links_.
            remove_link(l);
            return true;
        }
    debug_msg("!physX: passed objects pairs [%s]-[%s] has no common link!",
              owner_ ? owner_->owner_name() : "", other && other->owner_ ? other->owner_->owner_name() : "");
    return false;
}

bool cphysics_shell::unlink_controller(uint16_t bone, movement_controller* controller) {
    shell_link r;
    r.shell = this;
    r.controller = controller;
    r.bone = bone;
    r.kind = 0;
    for (const shell_link& l : links_)
        if (same_link(l, r)) {
            remove_link(l);
            return true;
        }
    debug_msg("!physX: passed objects pairs [%s]-[%s] has no common link!",
              owner_ ? owner_->owner_name() : "", "mov control");
    return false;
}

// ---- element movers -------------------------------------------------------------------------

cnxph_fixed_joint* cphysics_shell::create_elem_mover(uint16_t bone) {
    auto* m = new cnxph_fixed_joint(cnxph_fixed_joint::variant::spherical, world());
    shell_write_guard g(lock_);
    // A bone without an element still yields a mover, listed but not constructed, so a non-null
    // result does not prove that a body is attached.
    if (shell_element* e = element_for_bone(bone)) {
        m->set_bone(bone);
        m->construct(nullptr, e->actor(), nullptr);
    } else {
        debug_msg("!E1 cannot create elem mover! object: [%s]", owner_ ? owner_->owner_name() : "");
    }
    shell_link r;
    r.joint = m;
    r.shell = this;
    r.bone = bone;
    // For kind 2 the joint pointer itself identifies the record, so one bone can have several
    // movers.
    r.kind = 2;
    links_.push_back(r);
    return m;
}

void cphysics_shell::move_elem_mover(cnxph_fixed_joint* mover, const matrix& pose) {
    if (!mover) return;
    shell_write_guard g(lock_);
    mover->move_actor(0, pose);
}

void cphysics_shell::remove_elem_mover(cnxph_fixed_joint* mover) {
    if (!mover) return;
    shell_write_guard g(lock_);
    for (const shell_link& l : links_)
        if (l.kind == 2 && l.joint == mover) {
            // Kind 2 has no partner shell, so remove_link takes no second lock while lock_ is held
            // here.
            remove_link(l);
            return;
        }
    // A mover that is not listed is destroyed directly; on either path the caller's pointer is
    // dead afterwards.
    mover->release();
    delete mover;
}

// ---- services to the physics world ----------------------------------------------------------

bool cphysics_shell::remove_element(uint16_t bone, uint32_t force) {
    shell_element* e = element_with_bone_id(bone);
    if (!e) return false;
    // Without force, an element whose shapes all stand for its own bone is kept and the call
    // answers false.
    if (!force && e->all_shapes_on_bone()) return false;
    if (death_particles_ && *death_particles_ && owner_)
        owner_->spawn_particles(death_particles_, e->actor_pose());
    if (owner_) owner_->on_bone_left_shell();
    for (uint32_t i = 0; i < elements_.size(); ++i)
        if (elements_[i] == e) {
            elements_.erase(i);
            break;
        }
    // Joints of the build between this body and another go with it.
    uint32_t kept = 0;
    // Taken before release_actor, while the element still has its actor. With no actor, no joint
    // is dropped.
    px::rigid_actor* body = e->actor();
    for (uint32_t i = 0; i < joints_.size(); ++i) {
        shell_joint* j = joints_[i];
        if (body && j->holds_actor(body)) {
            j->release();
            delete j;
        } else {
            // Compacts in place while keeping the order. With joints A, B, C and B holding the
            // body, A stays at 0, B is deleted, C moves to 1 and kept ends at 2, so one stale tail
            // entry is popped below.
            joints_[kept++] = j;
        }
    }
    while (joints_.size() > kept)
        joints_.pop_back();
    // The shell's shape bookkeeping and the actor go while the element is still alive; the delete
    // comes last because both steps use it.
    forget_shapes_of(*e);
    e->release_actor();
    delete e;
    // The owner is refreshed only now, when neither elements_ nor joints_ refers to the removed
    // body.
    if (owner_) {
        owner_->bone_driver_clear(bone);
        owner_->refresh_physics();
    }
    return true;
}

void cphysics_shell::water_step(float water_height) {
    vec3f sum{0, 0, 0};
    uint32_t wet = 0;
    for (shell_element* e : elements_) {
        if (!e->test_flags(element_buoyant) || !e->actor()) continue;
        px::rigid_dynamic* d = e->actor()->as_dynamic();
        if (!d) continue;
        px::scene_read_lock g(scene_of(e->actor()));
        const px::vec3 v = d->linear_velocity();
        sum = {sum.x + v.x, sum.y + v.y, sum.z + v.z};
        ++wet;
    }
    if (!wet) return;
    const vec3f avg{sum.x / float(wet), sum.y / float(wet), sum.z / float(wet)};
    // Compares the squared length of the average velocity, so the threshold is a speed of 0.2.
    // Opposite motions cancel: two bodies at +1 and -1 along x average to 0 and get no push. One
    // body at 0.5 among four at rest averages 0.1, squared 0.01, and also stops here.
    if (avg.x * avg.x + avg.y * avg.y + avg.z * avg.z < 0.04000000283f) return;
    for (shell_element* e : elements_)
        if (e->test_flags(element_buoyant)) e->buoyancy_step(water_height);
}

bool cphysics_shell::bone_pose(uint16_t bone, matrix& out) {
    shell_read_guard g(lock_);
    shell_element* e = element_for_bone(bone);
    if (!e) return false;
    // This is the actor's own pose, without the bone offset applied; on false, out is left
    // untouched.
    out = e->actor_pose();
    return true;
}

void cphysics_shell::ragdoll_blend_factors(uint32_t start, uint32_t finish, uint32_t now, float& g,
                                           float& h) {
    // Expects finish not before start, since the subtraction is unsigned. g covers the first half
    // and h the rest. For 1000 to 2000, mid is 1500: at 1250 g is 0.5 and h is 0; at 1750 g is
    // 1.5, clamped to 1, and h is 0.5. A blend of zero length gives 1 for both.
    const uint32_t half = (finish - start) / 2;
    const uint32_t mid = start + half;
    // Signed 64-bit differences let a time before start come out negative and clamp to 0 instead
    // of wrapping to a huge value.
    g = half ? float(int64_t(now) - int64_t(start)) / float(half) : 1.0f;
    const uint32_t tail = finish - mid;
    h = tail ? float(int64_t(now > mid ? now : mid) - int64_t(mid)) / float(tail) : 1.0f;
    g = std::fmin(std::fmax(g, 0.0f), 1.0f);
    h = std::fmin(std::fmax(h, 0.0f), 1.0f);
}

bool cphysics_shell::ragdoll_limit_blend(uint32_t start, uint32_t finish) {
    (void)start; // before the start and during the blend alike, only the flags follow
    const uint32_t now = engine_ms();
    // The write side: the flags change.
    shell_write_guard g(lock_);
    // No joint of ours carries blend records: past the end nothing is left to lock, before it the
    // flags alone follow.
    if (now > finish) return false;
    if (flags_ & shell_ragdoll_blend) flags_ |= shell_ragdoll_limited;
    return true;
}

// Walks from the user reference through body, element and shell to the owner, and answers 0xFFFF
// as soon as one of them is missing or the owner has no visual. The result is the element's bone
// id translated by the skeleton's map_id, not the raw id.
uint16_t physics_user_bone(const weak_ref& user) {
    const physics_element* body = user.get<physics_element>();
    const shell_element* e = body ? body->shell_element_view() : nullptr;
    const cphysics_shell* shell = e ? e->owner() : nullptr;
    const shell_owner* owner = shell ? shell->owner() : nullptr;
    if (!owner || !owner->has_visual()) return 0xFFFF;
    const skeleton_instance* k = owner->owner_skeleton();
    return k ? k->map_id(e->bone_id()) : uint16_t(0xFFFF);
}
