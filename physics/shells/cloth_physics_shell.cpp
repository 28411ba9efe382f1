/*
 * Creates one cloth from a shared model and remembers the registry that steps it, so that
 * registration and removal stay paired.
 */
#include "physics/shells/cloth_physics_shell.h"

cnxph_cloth_shell::cnxph_cloth_shell(const physics_services* services, const shell_creation_params& params)
    : cphysics_shell(services), cloth_(params.flags, params.first, params.second), params_(params) {
    set_flags(shell_cloth);
}

cnxph_cloth_shell::~cnxph_cloth_shell() {
    // The registry was given the address of cloth_, so it has to let go before the member is
    // destroyed.
    deactivate();
}

bool cnxph_cloth_shell::build(px::physics& sdk, px::scene& scene, const shared_cloth_model& model,
                              const matrix& at) {
    model_ = &model;
    return cloth_.create(sdk, scene, model.model, model.fabric.data(), model.fabric.size(), at, model.pinned);
}

void cnxph_cloth_shell::activate(cloth_registry& registry, cloth_soft_mesh* mesh) {
    if (registry_ || !mesh) return;
    // Remembered only on success, so a refused cloth can be registered by a later call.
    if (registry.register_cloth(&cloth_, mesh)) registry_ = &registry;
}

void cnxph_cloth_shell::deactivate() {
    if (!registry_) return;
    registry_->unregister_cloth(&cloth_);
    registry_ = nullptr;
}
