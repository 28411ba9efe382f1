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

// What the program needs of the FaceFX kit: an actor object from a file's bytes, with the names of
// the bones it drives, and the actor's destruction.
class facefx_kit {
  public:
    // Null when the kit refuses the bytes; bone_names receives the actor's bones in its order.
    virtual void* create_actor(const uint8_t* data, uint32_t size, u_vector<str_shared>& bone_names) = 0;
    virtual void destroy_actor(void* actor) = 0;

  protected:
    ~facefx_kit() = default;
};

class facefx_actor : public ref_object {
  public:
    explicit facefx_actor(facefx_kit* kit) : kit_(kit) {}
    ~facefx_actor() override;

    // Reads the file, hands its bytes to the kit and binds the actor's bones to the skeleton's; a
    // bone the skeleton lacks keeps 0xFFFF and is not driven. False without a kit, a file or an
    // actor from the kit.
    bool load(const char* path, const skeleton& s, vfs& fs);

    struct reference_pose {
        float rotation[4] = {0, 0, 0, 1};
        float position[3] = {0, 0, 0};
    };

    u_vector<reference_pose> reference_poses; // one per skeleton bone the actor drives
    uint32_t driven_mask[4] = {};             // skeleton bones below 128 that the actor drives
    str_shared name;
    void* kit_actor = nullptr;
    u_vector<uint16_t> bone_ids; // the skeleton bone of each actor bone

  private:
    facefx_kit* kit_;
};
