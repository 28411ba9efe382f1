// A shell carried by its owner, set free again, and hit.
#include <cmath>

#include "core/compression/half.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "physics/shells/physics_shell.h"
#include "physics/world/hit_desc.h"
#include "physics/world/physics_services.h"
#include "physics/world/physics_world.h"

namespace {

// The hit flag the explosion path answers to.
constexpr uint16_t hit_explosion = 0x40;
// A scaled hit: its power is per kilogram of the whole shell.
constexpr uint8_t hit_type_per_mass = 9;

vec3f unpacked(uint16_t code) {
    const normal16_vec n = normal16_unpack(code);
    return {n.x, n.y, n.z};
}

vec3f point_of(const hit_desc& h) {
    return {h.point[0], h.point[1], h.point[2]};
}

// The hit point relative to the body; a hit without a point pushes at the body's centre.
vec3f offset_on(const shell_element& e, const vec3f& at) {
    // A NaN in one coordinate is enough to count as no point; the zero offset keeps it out of the
    // impulse.
    if (std::isnan(at.x) || std::isnan(at.y) || std::isnan(at.z)) return {0, 0, 0};
    const vec3f c = e.center_of_mass();
    return {at.x - c.x, at.y - c.y, at.z - c.z};
}

} // namespace

void cphysics_shell::attach_to_owner(const matrix& owner_xform) {
    {
        shell_write_guard g(lock_);
        last_attach_frame_ = services_ ? services_->frame_counter() : 0;
    }
    shell_write_guard g(lock_);
    // Set before the element check, so a shell without elements still carries the flag after the
    // message.
    flags_ |= shell_attached;
    if (elements_.empty()) {
        debug_msg("!G: Physics shell for object [%s] has no elements and cannot be attached to owner!",
                  owner_ ? owner_->owner_name() : "");
        return;
    }
    bool any_fixed = false;
    for (shell_element* e : elements_)
        if (e->is_fixed()) {
            any_fixed = true;
            break;
        }
    // With no element fixed, the first one is frozen, and this happens before the bodies are moved
    // to their bones.
    if (!any_fixed) elements_[0]->freeze();
    for (shell_element* e : elements_)
        e->move_to_bone(owner_xform, true);
}

void cphysics_shell::attach_to_owner_if_allowed(const matrix& owner_xform) {
    shell_write_guard g(lock_);
    if (flags_ & shell_keep_elements) return;
    for (shell_element* e : elements_)
        e->move_to_bone(owner_xform, false);
}

void cphysics_shell::detach_from_owner(bool keep_kinematic) {
    bool mode_on = false;
    {
        shell_write_guard g(lock_);
        flags_ &= ~shell_attached;
        for (shell_element* e : elements_)
            if (e->is_fixed()) e->unfreeze(keep_kinematic);
        // The mode is read under the lock, but set_mode runs only after the guard's scope has
        // ended.
        mode_on = (flags_ & shell_mode_kinematic) != 0;
    }
    if (!keep_kinematic && mode_on) set_mode(false);
}

// With no bone named, the first element takes the push; a bone that no element answers to gives
// null and no impulse. No lock is taken here: hit() already holds it when it calls.
shell_element* cphysics_shell::push_element(const vec3f& at, const vec3f& dir, float power, uint16_t bone) {
    shell_element* e =
        bone == bone_none ? (elements_.empty() ? nullptr : elements_[0]) : element_for_bone(bone);
    if (e) e->add_impulse_at_offset(offset_on(*e, at), dir, power);
    return e;
}

// Looks the element up only to report an unknown bone; the result is false either way.
bool cphysics_shell::explosion_hit(const hit_desc& h) {
    shell_element* e =
        h.bone == bone_none ? (elements_.empty() ? nullptr : elements_[0]) : element_for_bone(h.bone);
    // A plain shell takes no impulse from explosions.
    if (!e)
        debug_msg("!G Detected explosion hit to unknown physics bone!, initiator: [unknown], target: [%s]",
                  owner_ ? owner_->owner_name() : "unknown");
    return false;
}

// Every path returns false: a hit here at most pushes an element. The power is scaled before the
// lock is taken, so a per-mass hit of power 2 on a shell of 50 kg pushes with 100.
bool cphysics_shell::hit(const hit_desc& h) {
    float power = h.power;
    if (h.type == hit_type_per_mass) power *= mass();
    if (h.bone == bone_none) return false;
    const vec3f at = point_of(h);
    // With a skeleton behind the visual, explosions and the types 2 and 6 give no impulse; without
    // one, neither the flag nor those types are looked at.
    if (has_visual() && owner_skeleton() && owner_skeleton()->get_skeleton()) {
        shell_write_guard g(lock_);
        if (h.flags & hit_explosion) return explosion_hit(h);
        if (h.type == 2 || h.type == 6) return false;
        push_element(at, unpacked(h.direction), power, h.bone);
        return false;
    }
    shell_write_guard g(lock_);
    if (shell_element* e = element_for_bone(h.bone))
        e->add_impulse_at_offset(offset_on(*e, at), unpacked(h.direction), power);
    return false;
}

bool cphysics_shell::set_material(uint8_t index) {
    // An index the world does not know leaves the present material in place.
    px::material* m = default_material(index);
    if (!m) {
        log_printf("!P physics shell of [%s]: the world has no material %u",
                   owner_ ? owner_->owner_name() : "", unsigned(index));
        return false;
    }
    set_material(m);
    return true;
}
