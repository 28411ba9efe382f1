// skinned_model: a hierarchy model with the skeleton instance that poses it. The render side reads
// the file's header itself and hands the open file to the animation manager, which makes the
// instance; the model gives the instance back when it goes. Its parts point at it as their owner.
#pragma once

#include "urender/models/visual.h"

class anim_resource_manager;
class skinned_bounds_list;
class vfs;

class skinned_model final : public hierarchy_model {
  public:
    skinned_model() = default;
    // The copy gets its own instance of the same model and owns its (cloned) parts.
    skinned_model(const skinned_model& o);
    ~skinned_model() override;
    void destroy() override;
    ref_ptr<visual> clone() override;

    skeleton_instance* get_skeleton() const override { return instance_; }
    // The instance's visibility of the bone.
    bool bone_shown(uint16_t bone) const override;
    void swap_skeleton(visual* other) override;
    // With a transform, at once: the parts' bounds from their shown bones, scaled by it, then the
    // model's box as their union ((0,0,0)-(1,1,1) when none has one) and the same for the first
    // level of detail. Without one the model is queued for the frame's bounds jobs (at once when it
    // has no list), which refresh it the same way unscaled.
    void update_bounds(const matrix* xform) override;
    void refresh_bounds() override;
    // Where update_bounds without a transform queues the model; null: none.
    void set_bounds_list(skinned_bounds_list* list) { bounds_list_ = list; }
    // The skeleton instance from the same file, then the meshes of the file's mesh lists or its
    // embedded meshes, level 0 into this model and levels 1 and 2 into its levels of detail.
    bool load(const char* load_name, memory_reader& r, model_load_request& rq) override;

    // Takes the instance (made by the manager, which gets it back) under the model's name.
    void set_instance(skeleton_instance* inst, anim_resource_manager* anim, const str_shared& model_name);

    // The model of a visual name ("name@modificators"): skinned when "content\meshes\<name>.model"
    // has a skinned type and the manager makes its instance, else plain. Null without memory.
    static render_model* create(const char* reference, vfs* fs, anim_resource_manager* anim,
                                skinned_bounds_list* bounds = nullptr);

  private:
    // Loads one mesh (a file or an embedded one) and moves its parts into the target.
    bool load_mesh(hierarchy_model* target, const char* mesh_name, memory_reader& r, model_load_request& rq);
    // The target of a mesh level: this model for level 0, a new level-of-detail model else.
    hierarchy_model* level_target(uint32_t level);

    // The instance's animation controller, made where the model's motions need one.
    static void give_controller(skeleton_instance* inst);

    // Points every part of this model and of its levels of detail at this model.
    void adopt_parts();

    // One hierarchy's box over its children's (the unit box when none has one).
    static void pose_bounds(hierarchy_model& h, const matrix* xform);
    // This model's and its first level of detail's.
    void pose_all(const matrix* xform);

    skeleton_instance* instance_ = nullptr;
    skinned_bounds_list* bounds_list_ = nullptr;
    anim_resource_manager* anim_ = nullptr;
    str_shared model_name_;
};
