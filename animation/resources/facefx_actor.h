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

    // ---- actor instances: each facial controller plays its speech's animations on one ----------
    // Kits without instances answer none.
    virtual void* create_instance(void* actor) {
        (void)actor;
        return nullptr;
    }
    virtual void destroy_instance(void* instance) { (void)instance; }
    // The actor's group of that name (its default group for an empty one), -1 when none.
    virtual int32_t find_group(void* actor, const char* name) {
        (void)actor, (void)name;
        return -1;
    }
    // The animation of that name in the group, -1 when none; its start time in seconds (negative:
    // it begins before its audio).
    virtual int32_t find_animation(void* actor, int32_t group, const char* name, float* start_time) {
        (void)actor, (void)group, (void)name, (void)start_time;
        return -1;
    }
    // Starts the animation of the group at the instance's current time: its id, 0 for none.
    virtual uint32_t play(void* instance, const char* animation, const char* group) {
        (void)instance, (void)animation, (void)group;
        return 0;
    }
    virtual void stop(void* instance, uint32_t id, float time) { (void)instance, (void)id, (void)time; }
    virtual bool is_active(void* instance, uint32_t id) {
        (void)instance, (void)id;
        return false;
    }
    // Seconds since the animation started, its start time included; 0 when it is not active.
    virtual float time_offset(void* instance, uint32_t id) {
        (void)instance, (void)id;
        return 0.0f;
    }
    // Advances the instance to time (seconds); with out, one state per actor bone, in the kit's axes.
    struct bone_state {
        float position[3];
        float rotation[4]; // x y z w
        float scale[3];
        float weight; // 0: nothing drives the bone
    };
    virtual void tick(void* instance, float time, bone_state* out, uint32_t count) {
        (void)instance, (void)time, (void)out, (void)count;
    }
    // Nothing playing.
    virtual bool idle(void* instance) {
        (void)instance;
        return true;
    }

  protected:
    ~facefx_kit() = default;
};

class facefx_actor : public ref_object {
  public:
    explicit facefx_actor(facefx_kit* kit) : kit_(kit) {}
    ~facefx_actor() override;
    facefx_kit* kit() const { return kit_; }

    // Reads the file, hands its bytes to the kit and binds the actor's bones to the skeleton's by
    // name (blanks as "_", capitals lowered: "Jaw Upper" is the bone jaw_upper); a bone the skeleton
    // lacks keeps 0xFFFF, sets no mask bit and writes no reference pose. False without a kit, a file
    // or an actor from the kit.
    bool load(const char* path, const skeleton& s, vfs& fs);
    // The same over the file's bytes; false also for an actor already made.
    bool load_bytes(const uint8_t* data, uint32_t size, const skeleton& s);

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
