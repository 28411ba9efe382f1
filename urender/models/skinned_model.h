// skinned_model: a hierarchy model with the skeleton instance that poses it. The render side reads
// the file's header itself and hands the open file to the animation manager, which makes the
// instance; the model gives the instance back when it goes. Its parts point at it as their owner.
#pragma once

#include "urender/models/visual.h"

class anim_resource_manager;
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

    // Takes the instance (made by the manager, which gets it back) under the model's name.
    void set_instance(skeleton_instance* inst, anim_resource_manager* anim, const str_shared& model_name);

    // The model of a visual name ("name@modificators"): skinned when "content\meshes\<name>.model"
    // has a skinned type and the manager makes its instance, else plain. Null without memory.
    static render_model* create(const char* reference, vfs* fs, anim_resource_manager* anim);

  private:
    // Points every part of this model and of its levels of detail at this model.
    void adopt_parts();

    skeleton_instance* instance_ = nullptr;
    anim_resource_manager* anim_ = nullptr;
    str_shared model_name_;
};
