// The bone form: rays hit an animated entity on the shapes its physics model binds to the bones of
// its visual, carried from their bind pose to the bones' current pose. The form links to the
// ray-cast scene's actor of its (physics model, visual model) pair; while the physics model is
// still being read it waits for it and links once the library says it is ready.
//
// Threads: link and release on the thread that drives the game; ray tests from any thread under
// the form's read lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "physics/world/forms/cform.h"
#include "physics/world/queries/raycast_scene.h"

// Whether the ray can touch the sphere (world centre and radius) before its range runs out: from
// inside, always; otherwise the nearest crossing at or beyond the origin must lie within the range.
bool sphere_pretest(const collision_ray& ray, const vec3f& centre, float radius);

class cform_bone final : public cform {
  public:
    cform_bone() : cform(kind_proxy) {}
    ~cform_bone() override;

    // Links to the owner's pair; nothing without a live owner showing a visual.
    void link();
    void release_form(bool drop) override;
    void on_model_ready() override;

    bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const override;
    bool box_query(const collision_box&, const ray_hit_sink&) const override { return false; }
    uint32_t actor_shape_count() const override;
    bool accepts_query() const override;
    bool is_ray_testable() const override { return accepts_query(); }
    uint8_t bone_shape_count() const override;
    uint8_t shape_of_bone(uint16_t bone) const override;
    uint16_t bone_of_shape(uint32_t index) const override;
    bool has_bone(uint16_t bone) const override;
    // The owner's visual sphere, carried into the world, against the ray.
    bool sphere_pretest(const collision_ray& ray) const;

  private:
    uint8_t shape_of_bone_unlocked(uint16_t bone) const;
    void unlink_unlocked();

    mutable cform_lock lock_;
    u_vector<bone_shape_record> shapes_;
    px::rigid_actor* actor_ = nullptr;
};
