/*
 * Answers an entity's ray and box queries by forwarding them to another object's physics shell,
 * which is held only through a weak reference that both queries lock afresh, so a dead target
 * simply means no hit.
 */
#include "physics/world/forms/shell_proxy_form.h"

#include "physics/world/ph_model_library.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/shape_ray.h"

void cform_shell_proxy::link() {
    // A living target is kept even if the owner would now name another one.
    if (target_.is_alive() || !owner.is_alive() || !g_physics_world) return;
    const physics_services* s = g_physics_world->form_services();
    weak_ref holder;
    if (s && s->form_owner_shell_holder(owner, holder)) target_ = holder;
}

void cform_shell_proxy::set_target(physics_shell_holder* holder) {
    target_.set_object(holder);
}

void cform_shell_proxy::release_form(bool drop) {
    target_ = weak_ref();
    cform::release_form(drop);
}

bool cform_shell_proxy::ray_test(const collision_ray& ray, const ray_hit_sink& sink) const {
    // The strong reference keeps the holder alive until the test is done.
    ref_ptr<physics_shell_holder> t = target_.lock<physics_shell_holder>();
    const shell_ray_source* rays = t ? t->shell_rays() : nullptr;
    return rays && shell_ray_test(*rays, this, ray, sink);
}

bool cform_shell_proxy::box_query(const collision_box& box, const ray_hit_sink& sink) const {
    ref_ptr<physics_shell_holder> t = target_.lock<physics_shell_holder>();
    return t && t->shell_box_query(box, sink);
}
