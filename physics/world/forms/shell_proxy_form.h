// The shell proxy form: an entity's rays and boxes are answered by another object's physics shell,
// the one its holder keeps (a vehicle's part, a ragdoll standing in for its character). The target
// is found again through the owner whenever it has died.
//
// Threads: link and release on the thread that drives the game; queries from any thread.
#pragma once

#include "core/refs/weak_link.h"
#include "physics/world/forms/cform.h"

class physics_shell_holder;

class cform_shell_proxy final : public cform {
  public:
    cform_shell_proxy() : cform(kind_proxy) {}

    // Nothing while the target lives; else the shell holder the owner names becomes it.
    void link();
    void set_target(physics_shell_holder* holder);
    void release_form(bool drop) override;
    void set_pose(bool) override {}

    bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const override;
    bool box_query(const collision_box& box, const ray_hit_sink& sink) const override;
    uint32_t actor_shape_count() const override { return 0; }
    bool accepts_query() const override { return target_.is_alive(); }
    bool is_ray_testable() const override { return target_.is_alive(); }

  private:
    weak_ref target_;
};
