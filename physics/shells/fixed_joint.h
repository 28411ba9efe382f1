// cnxph_fixed_joint: a joint the shells make at run time. Its distance form ties two bodies at a
// distance (links between shells, or to a movement controller); its spherical form ties one body
// to a small kinematic anchor that the game moves (element movers). Either form starts empty, is
// constructed once, and on release hands its SDK joint (and the anchor it made) to the scene's
// deferred-release list, so that a step in flight never sees them go.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "physics/shells/physics_shell.h"

class cnx_world_base;
namespace px {
class joint;
class rigid_actor;
} // namespace px

class cnxph_fixed_joint : public shell_joint {
  public:
    enum class variant : uint8_t { distance, spherical };
    // The joint slack either side of a link's distance.
    static constexpr float distance_slack = 0.025f;
    static constexpr float anchor_half_extent = 0.1f;

    // world: whose step the anchor's targets wait for (null: every frame moves).
    cnxph_fixed_joint(variant v, const cnx_world_base* world);
    // A joint still constructed is released first.
    ~cnxph_fixed_joint() override;

    // Makes the SDK joint between actor 0 and actor 1 (actor 0 null: a kinematic anchor at actor 1's
    // pose). The distance form keeps the bodies within distance_slack of *distance, or of their
    // current distance when it is negative (or distance is null). False, and the joint stays
    // unconstructed, when the anchor or the joint could not be made.
    bool construct(px::rigid_actor* actor0, px::rigid_actor* actor1, const float* distance);
    void release() override;
    void set_owner(cphysics_shell* shell) override { owner_ = shell; }
    uint16_t key_bone() const override { return bone_; }
    void set_bone(uint16_t bone) { bone_ = bone; }

    px::rigid_actor* actor(int i) const;
    bool holds_actor(const px::rigid_actor* a) const override {
        return a && (actor(0) == a || actor(1) == a);
    }
    // The kinematic target of actor i (a dynamic body: the anchor in practice); nothing in a frame
    // shorter than one step, or before construction.
    void move_actor(int i, const matrix& m);
    cnxph_fixed_joint* as_spherical() { return variant_ == variant::spherical ? this : nullptr; }
    cnxph_fixed_joint* as_distance() { return variant_ == variant::distance ? this : nullptr; }

    bool constructed() const { return joint_ != nullptr; }
    bool owns_anchor() const { return owns_anchor_; }
    px::joint* sdk_joint() const { return joint_; }
    cphysics_shell* owner() const { return owner_; }

  private:
    const cnx_world_base* world_;
    cphysics_shell* owner_ = nullptr;
    uint16_t bone_ = 0xFFFF;
    variant variant_;
    bool owns_anchor_ = false;
    px::joint* joint_ = nullptr;
    px::rigid_actor* anchor_ = nullptr;
};
