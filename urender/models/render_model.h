// render_model: a model (visual) as the entities hold it: a counted render resource with its name,
// its bounding box, radius and centre in model space, and, for animated models, the skeleton
// instance that poses it.
//
// Models are made by the render front end from a visual name; entities only keep counted
// references. The last release hands the model back to the front end (render_resource), which
// destroys it when no frame in flight uses it any more. The bounds are set once when the model is
// built and read from any thread afterwards.
#pragma once

#include "core/math/vec_types.h"
#include "core/refs/render_resource.h"
#include "core/strings/str_shared.h"

class skeleton_instance;
class visual;

class render_model : public render_resource {
  public:
    str_shared name;
    vec4f box_min{-0.5f, -0.5f, -0.5f, 0.0f};
    vec4f box_max{0.5f, 0.5f, 0.5f, 0.0f};
    vec3f center{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    // The physics models the visual names: the first, and a second one that counted shells walk
    // as well. Empty for none.
    str_shared physics_names[2];

    // The model as the scene draws it; null for a model that is no visual (the named stand-in a
    // missing model file gets), which has nothing to draw.
    virtual visual* as_visual() { return nullptr; }

    // The pose of an animated model; null for a static one. Owned by the model.
    virtual skeleton_instance* get_skeleton() const { return nullptr; }

    // Whether the bone is shown: what hangs on a hidden bone is hidden with it.
    virtual bool bone_shown(uint16_t bone) const {
        (void)bone;
        return true;
    }
    // Non-zero while the model is kept out of the views (it is then not drawn with its parent).
    virtual uint32_t hidden() const { return 0; }

    // The world matrix the model is drawn with when its entity carries a scale (the renderer
    // otherwise takes the entity's matrix itself); null: none. Written by the owner's update.
    void set_xform(const matrix* world) {
        has_xform = world != nullptr;
        if (world) xform = *world;
    }
    // A model that replaces another on the same entity goes on from where the old one was.
    virtual void take_state(const render_model& old) {
        has_xform = old.has_xform;
        xform = old.xform;
    }
    bool has_xform = false;
    matrix xform = matrix::identity();
};
