// The ray-cast scene: one static actor per (physics model, visual model) pair whose shapes sit at
// their bones' bind pose, each carrying its bone id, in a scene of its own that is never stepped.
// Bone forms link to a pair and take a copy of its shapes; the actor goes with the last of them.
//
// Threads: link and unlink on the thread that binds or releases a bone form; the scene's own locks
// guard the SDK calls.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "platform/physics_sdk/px_sdk.h"

class ph_model;
class skeleton;

// A shape of a ray-cast actor: its pose in bind space, its geometry and its bone.
struct bone_shape_record {
    px::transform pose;
    px::geometry geometry;
    uint16_t bone = 0xFFFF;
};

// The visual model a bone form's owner shows: its name, the physics model its data names (empty:
// the visual's own name) and its bones.
struct raycast_visual {
    str_shared name;
    str_shared physics_name;
    const skeleton* bones = nullptr;
};

class cnx_raycast_model {
  public:
    // The actor of the model's bone-bound shapes in the scene; null when no actor is bound to a
    // bone.
    px::rigid_actor* construct(const ph_model& model, const raycast_visual& visual, px::physics& sdk,
                               px::scene& scene);

    str_shared name;
    str_shared model_name;
    // One per shape in shape order: the inverse of the shape's bone's bind pose.
    u_vector<matrix> inverse_bind;
    px::rigid_actor* actor = nullptr;
};

class cnx_raycast_scene {
  public:
    cnx_raycast_scene(px::physics& sdk, px::scene& scene) : sdk_(sdk), scene_(scene) {}
    ~cnx_raycast_scene() { destroy(); }
    cnx_raycast_scene(const cnx_raycast_scene&) = delete;
    cnx_raycast_scene& operator=(const cnx_raycast_scene&) = delete;

    // The shapes and actor of the pair, shared with earlier links; empty when the model has no
    // bone-bound shapes (or there is no model).
    void link(const ph_model* model, const raycast_visual& visual, u_vector<bone_shape_record>& shapes,
              px::rigid_actor*& actor);
    // Gives a copy back; the pair's actor goes with its last link. The copy is emptied.
    void unlink(u_vector<bone_shape_record>& shapes, px::rigid_actor*& actor);
    void destroy();

    uint32_t link_count() const { return links_.size(); }
    // The model behind an actor of the scene; null for one it does not know.
    const cnx_raycast_model* model_of(const px::rigid_actor* actor) const;

  private:
    struct raycast_link {
        u_vector<bone_shape_record> shapes;
        px::rigid_actor* actor = nullptr;
        int32_t use_count = 0;
    };

    px::physics& sdk_;
    px::scene& scene_;
    u_vector<cnx_raycast_model*> spare_models_;
    u_vector<raycast_link*> links_;
};
