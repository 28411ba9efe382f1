/*
 * Turns a push asked for on an object into a change of its physics. A local force is rotated into
 * the world first, then goes to the shell as a velocity change or, without a shell, to the
 * entity's impulse. The movement controller's two methods work on its own actor instead, under
 * that scene's lock.
 */
#include "physics/world/force_action.h"

#include "core/log/log.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_owner.h"
#include "platform/physics_sdk/px_sdk.h"
#include "physics/world/physics_services.h"

namespace {

// Row vectors: world = x row0 + y row1 + z row2.
vec3f rotated(const matrix& m, const vec3f& v) {
    // The translation row is left out: a force has a direction but no place.
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

} // namespace

void apply_force_action(const physics_services& services, cphysics_shell* shell, force_action_entity& entity,
                        uint16_t bone, const vec3f& force, bool local, uint8_t mode) {
    if (services.paused()) return;
    vec3f f = force;
    if (local) {
        matrix m;
        // A shell with an owner decides the rotation alone; the bone is not even looked up then.
        if (shell && shell->owner()) {
            f = rotated(shell->owner()->owner_xform(), force);
        } else if (bone == 0xFFFF) {
            // Without a model the force passes on unrotated.
            if (entity.model_world(m)) f = rotated(m, force);
        } else if (entity.bone_world(bone, m)) {
            f = rotated(m, force);
        } else {
            const char* name = entity.name();
            log_printf("!P: Invalid bone id passed to force action! Object: [%s]", name ? name : "");
            return;
        }
    }
    if (!shell) {
        entity.impulse(f, mode, bone);
        return;
    }
    const float mass = shell->mass();
    // Written as a negation so that a NaN mass is turned away along with zero.
    if (!(mass > 0.0f)) return;
    // A force of 100 on a mass of 50 adds a velocity of 2.
    shell->change_velocity(f * (1.0f / mass));
}

bool movement_controller::accepts_dynamic_forces() const {
    px::rigid_actor* a = controller_actor();
    px::rigid_dynamic* d = a ? a->as_dynamic() : nullptr;
    if (!d) return false;
    px::scene_read_lock g(d->get_scene());
    return (d->body_flags() & px::body_kinematic) == 0;
}

bool movement_controller::add_force(const vec3f& force) const {
    px::rigid_actor* a = controller_actor();
    px::rigid_dynamic* d = a ? a->as_dynamic() : nullptr;
    if (!d) return false;
    px::scene_write_lock g(d->get_scene());
    // Asked again under the write lock, since an earlier accepts_dynamic_forces() answer may be
    // out of date.
    if (d->body_flags() & px::body_kinematic) return false;
    d->add_force({force.x, force.y, force.z}, false, true);
    return true;
}
