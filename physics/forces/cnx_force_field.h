// The physics world's object for one force field of an entity or a model bone: it turns the
// owner's description (volumes, kind, parameters, option bits) into a live primary field, and a
// secondary one for the rotation part, places them at the owner, switches what they act on and
// reports their world bounds. The kinds: 3 a cylinder swirl, 4 attraction to the first volume,
// 5 a velocity target, 9 nothing, 10 a horizontal radial push, any other the linear kernel.
//
// Threads: create, destroy, set pose, set interaction, set power and refresh take the object's
// lock as writers, is active and world bounds as readers; update runs under the writer side, at
// the world's step while the scene is not simulating.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "physics/forces/force_field.h"
#include "physics/forces/force_field_description.h"
#include "physics/forces/force_field_registry.h"
#include "physics/shells/shell_lock.h"
#include "physics/world/physics_element.h"

// What the owner side answers about a field's owner; the game installs it.
class force_field_source {
  public:
    virtual ~force_field_source() = default;
    // The owner's description; null when the owner is gone or has none.
    virtual const force_field_description* force_field_of(const weak_ref& owner) const = 0;
    // The owner's transform; false when it is gone.
    virtual bool owner_transform(const weak_ref& owner, matrix& out) const = 0;
};

// The kernel parameters of a description; returns its kind.
uint8_t force_field_kernel_params(const force_field_description& d, force_field_kernel_desc& out);

// A touched bone of a breakable shell, found by a field: the shell's body (its record outlives
// the element, which it then no longer names) and the bone to let go.
struct shell_reaction {
    ref_ptr<physics_element> body;
    uint16_t bone = 0xFFFF;
};

class cnx_force_field {
  public:
    // Owned by an entity or bone the source knows.
    cnx_force_field(px::scene* scene, const force_field_source* source, const weak_ref& owner);
    // Without an owner: the object keeps its own copy of the description.
    cnx_force_field(px::scene* scene, const force_field_description& own);
    virtual ~cnx_force_field();
    cnx_force_field(const cnx_force_field&) = delete;
    cnx_force_field& operator=(const cnx_force_field&) = delete;

    // Whether the box (minimum and maximum) meets the world bounds; touching counts.
    bool overlaps(const vec4f& min, const vec4f& max) const;
    bool is_active_locked() const;
    bool has_force_field() const { return primary_.field != nullptr; }
    void create();
    void destroy_fields();
    void set_pose(const matrix& m);
    void follow_owner();
    // Objects with their own description: power into p0, value into p1, then a refresh.
    void set_power(float power, float value);
    void set_interaction(bool on);
    void refresh();
    bool is_active() const;
    void world_bounds(vec3f& min, vec3f& max) const;
    // The owner's transform, identity when the owner is gone.
    matrix pose_source() const;
    // One step of both fields.
    void update(float scale);
    // What the world runs once a step, before the sub-steps apply the fields: an oscillating field
    // (kind 5) moves its target velocity and gain between the description's two ends, A (velocity
    // 0 and power 0) and B (velocity 1 and power 1), over its half period (parameter 8) in the
    // description's wave mode. Nothing without a description or a positive half period.
    void step_update(float seconds);
    // For a description with shell reactions: each breakable shell, not blocked from breaking,
    // whose merged body (two shapes or more) the primary field touched at its last update lets the
    // touched bone go. The shells are told after the scene's and the field's locks are left.
    void react_shells();
    // The two halves of react_shells: collecting reads the scene only, so the simulator may do it
    // inside a step; applying breaks the shells, which spawns effects and tells their entities, so
    // it runs on the game thread (the world hands the reactions over at its next frame step).
    void collect_shell_reactions(u_vector<shell_reaction>& out) const;
    static void apply_shell_reactions(const u_vector<shell_reaction>& reactions);
    const force_field_oscillation& oscillation() const { return oscillation_; }

    vec3f target_velocity{0, 0, 0};
    float gain = 0;
    NxForceField* primary() const { return primary_.field; }
    NxForceField* secondary() const { return secondary_.field; }

  private:
    struct pair {
        NxForceFieldKernel* kernel = nullptr;
        NxForceField* field = nullptr;
    };
    const force_field_description* description() const;
    NxForceField* make_field(NxForceFieldKernel* kernel, uint32_t coordinates);
    void place(const matrix& m);
    void switch_interaction(bool on);
    bool active_unlocked() const;
    void recompute();

    px::scene* scene_;
    const force_field_source* source_ = nullptr;
    weak_ref owner_;
    force_field_description* own_ = nullptr;
    mutable shell_lock lock_;
    pair primary_, secondary_;
    uint8_t kind_ = 0;
    force_field_oscillation oscillation_;
    uint32_t random_state_;
};
