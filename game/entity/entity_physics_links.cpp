/*
 * Ties one entity's shell to another entity: bone names become bone ids, and both ids go to the
 * first shell's link_to_object. The other side is passed as a small adapter that answers with the
 * entity's shell and its movement controller. The links object has no fields, so one static
 * instance serves the whole process.
 */
#include "game/entity/entity_physics_links.h"

#include "animation/skeleton/skeleton.h"
#include "game/entity/entity_classes.h"
#include "physics/shells/physics_shell.h"

namespace {

class entity_link_target final : public shell_link_target {
  public:
    explicit entity_link_target(uobject* o) : object_(o) {}
    cphysics_shell* target_shell() const override { return object_ ? object_->get_physics_shell() : nullptr; }
    movement_controller* target_controller() const override {
        const centity* c = uobject_cast<centity>(object_);
        return c ? c->get_movement_controller() : nullptr;
    }

  private:
    uobject* object_;
};

} // namespace

uint16_t entity_physics_links::link_bone(const skeleton_instance* skeleton, const cphysics_shell& shell,
                                         const str_shared& name) {
    const char* text = name.c_str();
    if (!skeleton || !skeleton->get_skeleton() || !text || !*text)
        return shell.element_count() ? shell.element(0)->bone_id() : uint16_t(0xFFFF);
    return skeleton->get_skeleton()->find_bone(name);
}

void entity_physics_links::link(uobject* e, const str_shared& source_bone, uobject* dest,
                                const str_shared& dest_bone, float distance) {
    cphysics_shell* shell = e ? e->get_physics_shell() : nullptr;
    if (!shell || !dest) return;
    const uint16_t bone = link_bone(e->get_kinematics(), *shell, source_bone);
    // The adapter lives on this stack frame, so link_to_object must not keep a reference to it
    // after the call.
    entity_link_target other(dest);
    const cphysics_shell* other_shell = other.target_shell();
    // An entity without a shell has no body to name, so 0xFFFF goes along and the link rests on
    // the movement controller.
    const uint16_t other_bone =
        other_shell ? link_bone(dest->get_kinematics(), *other_shell, dest_bone) : uint16_t(0xFFFF);
    shell->link_to_object(bone, other, other_bone, distance);
}

entity_physics_links& entity_physics_links_object() {
    static entity_physics_links links;
    return links;
}
