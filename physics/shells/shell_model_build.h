// A shell's bodies and joints from its physics model (cphysics_shell::build_from_physics_model):
// the joint record the build makes, and the conversions from the model's D6 descriptions to the
// physics layer's six-axis joint.
#pragma once

#include <cstdint>

#include "physics/shells/physics_shell.h"
#include "platform/physics_sdk/px_sdk.h"

class NX_JOINT_DESC;
class NX_D6_JOINT_DESC;
struct NX_JOINT_LIMIT_SOFT_DESC;

// One six-axis joint of the shell, between two of its elements or an element and the world (the
// static actor it was made for, not owned). It keys itself by the bone it joins.
class shell_d6_joint final : public shell_joint {
  public:
    shell_d6_joint() = default;
    ~shell_d6_joint() override { release(); }
    shell_d6_joint(const shell_d6_joint&) = delete;
    shell_d6_joint& operator=(const shell_d6_joint&) = delete;

    void set_owner(cphysics_shell* shell) override { owner_ = shell; }
    // Under the scene's write lock the joint goes.
    void release() override;
    uint16_t key_bone() const override { return key_; }
    bool holds_actor(const px::rigid_actor* actor) const override;
    shell_d6_joint* as_d6() override { return this; }

    // Keeps the joint and the static actor, names itself in the joint's user data and takes the
    // bone of side 0's element as its key, else side 1's, else the owner's root bone.
    void bind(px::d6_joint* joint, px::rigid_actor* static_actor);
    // The element of a side (0 or 1), or null for the world side.
    shell_element* element(uint32_t side) const;
    px::rigid_actor* actor(uint32_t side) const;
    px::d6_joint* joint() const { return joint_; }
    px::rigid_actor* static_actor() const { return static_actor_; }
    cphysics_shell* owner() const { return owner_; }

  private:
    cphysics_shell* owner_ = nullptr;
    uint16_t key_ = 0xFFFF;
    px::d6_joint* joint_ = nullptr;
    px::rigid_actor* static_actor_ = nullptr;
};

// The model's motion values: 0 locked, 1 limited, 2 free; anything else locked.
px::d6_motion d6_motion_of(uint32_t value);
// The twist pair of the description: the upper angle at least 1e-7 above the lower; bounce
// threshold 0.5; a contact distance of -1 becomes 0.49 of the pair's width, at most 0.1. The
// restitution, stiffness and damping are left 0 for the caller.
void make_twist_limit(px::joint_angular_limit_pair& out, const NX_D6_JOINT_DESC& d, float contact_distance);
// The swing cone of the two swing limits: half of each value, within [1e-7, 3.1415827]; the
// smaller contact distance (-1: 0.49 of the smaller value, at most 0.1); the larger restitution,
// stiffness and damping; bounce threshold 0.5.
px::joint_limit_cone make_swing_limit(const NX_JOINT_LIMIT_SOFT_DESC& swing1,
                                      const NX_JOINT_LIMIT_SOFT_DESC& swing2);
void apply_swing_limit(const NX_JOINT_LIMIT_SOFT_DESC& swing1, const NX_JOINT_LIMIT_SOFT_DESC& swing2,
                       px::d6_joint& joint);
// A side's frame: the anchor, and the rotation whose rows are the normal, axis x normal, axis.
px::transform joint_frame_from_desc(const NX_JOINT_DESC& d, int side);
// Back: the rotation's first and third rows as normal and axis (normalised), the anchor.
void joint_frame_to_desc(const px::transform& t, NX_JOINT_DESC& d, int side);
