// facefx_actor: the facial-animation actor of a skeleton, made by the FaceFX kit from the actor
// file's bytes ("content\facefx.<speech language>\<actor>.facefx_ingame") and bound to the
// skeleton's bones. The kit is outside code behind facefx_kit; without a kit no actor is made.
//
// Counts are atomic: the facial controllers of several instances hold one actor.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class skeleton;
class vfs;

// What the program needs of the FaceFX kit: an actor object from a file's bytes, the names and
// reference transforms of its bones, the index list into which the program writes the skeleton bone
// of each kit bone, the actor's destruction, and the kit's shutdown with the resource manager.
class facefx_kit {
  public:
    // Null when the kit refuses the bytes. The kit starts on the first call.
    virtual void* create_actor(const uint8_t* data, uint32_t size) = 0;
    virtual uint32_t bone_count(void* actor) = 0;
    // The kit's empty name for a bone without one.
    virtual const char* bone_name(void* actor, uint32_t bone) = 0;
    // Rotation as w x y z, position as x y z, in the kit's axes.
    virtual bool bone_reference(void* actor, uint32_t bone, float rotation_wxyz[4], float position[3]) = 0;
    virtual void set_bone_index(void* actor, uint32_t bone, uint32_t skeleton_bone) = 0;
    virtual void destroy_actor(void* actor) = 0;
    virtual void shutdown() = 0;

  protected:
    ~facefx_kit() = default;
};

class facefx_actor : public ref_object {
  public:
    explicit facefx_actor(facefx_kit* kit) : kit_(kit) {}
    ~facefx_actor() override;

    // Reads the file, hands its bytes to the kit and binds the actor's bones to the skeleton's by
    // name (blanks as "_", capitals lowered: "Jaw Upper" is the bone jaw_upper); a bone the skeleton
    // lacks keeps 0xFFFF, sets no mask bit and writes no reference pose. False without a kit, a file
    // or an actor from the kit.
    bool load(const char* path, const skeleton& s, vfs& fs);

    struct reference_pose {
        float rotation[4] = {0, 0, 0, 1};
        float position[3] = {0, 0, 0};
    };

    // One per skeleton bone; the entries of driven bones hold their kit reference in the engine's
    // axes (the kit's rotation w x y z becomes x z y w, its position x y z becomes -x -z -y).
    u_vector<reference_pose> reference_poses;
    uint32_t driven_mask[4] = {}; // skeleton bones below 128 that the actor drives
    str_shared name;
    void* kit_actor = nullptr;
    u_vector<uint16_t> bone_ids; // the skeleton bone of each actor bone

  private:
    facefx_kit* kit_;
};
