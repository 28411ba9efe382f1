// skinned_model: a model whose ".model" file is of a skinned type. The render side reads the file's
// header itself and hands the open file to the animation manager, which makes the skeleton instance
// that poses the model; the model gives the instance back when it goes. The meshes of the file are
// not read here yet.
#pragma once

#include "urender/models/render_model.h"

class anim_resource_manager;
class vfs;

class skinned_model final : public render_model {
  public:
    ~skinned_model() override;
    skeleton_instance* get_skeleton() const override { return instance_; }
    // The instance's visibility of the bone.
    bool bone_shown(uint16_t bone) const override;

    // The model of a visual name ("name@modificators"): skinned when "content\meshes\<name>.model"
    // has a skinned type and the manager makes its instance, else plain. Null without memory.
    static render_model* create(const char* reference, vfs* fs, anim_resource_manager* anim);

  private:
    skeleton_instance* instance_ = nullptr;
    anim_resource_manager* anim_ = nullptr;
};
