// A cloth owner's shell: no bodies of its own, one cloth made from the owner's shared cloth model
// at the owner's place. While active, the world's cloth pass steps it into the owner's soft mesh;
// released with the wish to keep it, it is parked and the next owner of the same model and
// creation parameters takes it back without building it again.
#pragma once

#include <cstdint>

#include "physics/cloth/cloth_service.h"
#include "physics/cloth/cloth_shell.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_reuse_cache.h"

// Marks the shells of this class, so that the creation road may take them back as such.
constexpr uint32_t shell_cloth = 0x4;

class cnxph_cloth_shell final : public cphysics_shell {
  public:
    cnxph_cloth_shell(const physics_services* services, const shell_creation_params& params);
    ~cnxph_cloth_shell() override;

    bool build(px::physics& sdk, px::scene& scene, const shared_cloth_model& model, const matrix& at);
    // Joins the registry's cloths with the mesh it hands its particles to (once).
    void activate(cloth_registry& registry, cloth_soft_mesh* mesh);
    void deactivate();
    bool active() const { return registry_ != nullptr; }

    cloth_shell& cloth() { return cloth_; }
    // A hit pushes the cloth's particle it names at the cloth's next step.
    bool hit(const hit_desc& h) override {
        cloth_.hit(h);
        return false;
    }
    const shared_cloth_model* model() const { return model_; }
    const shell_creation_params& params() const { return params_; }

  private:
    cloth_shell cloth_;
    shell_creation_params params_;
    const shared_cloth_model* model_ = nullptr;
    cloth_registry* registry_ = nullptr;
};
