// motion_control: the root mover of an entity whose motion drives its transform. In root mode the
// entity follows the simple skeleton's absolute root transform, taken relative to the bind
// transform; otherwise it is moved by the per-frame root motion of the simple skeleton and the
// skeleton_adv (the latter's answer wins when both exist), in the entity's own frame, or taken as
// the new transform itself in absolute mode. Its smoothed velocity is the entity's while it exists.
//
// One record per entity at most, owned by the entity (which frees it before it dies); made,
// updated and released on the thread that updates the entity, under its owner-thread word.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class archive_stream;
class uobject;

// The record's part of the entity's dynamic state, as one value.
struct alignas(16) motion_control_state {
    matrix bind_xform;
    vec3f pos_last{0.0f, 0.0f, 0.0f};
    vec3f lin_vel{0.0f, 0.0f, 0.0f};
    uint8_t root_mode = 0;
    uint8_t absolute = 0;
    uint8_t xform_set = 0;

    // "bind_xform", "pos_last", "lin_vel" and the three flags in one "bool8", written from or read
    // into this value; false when the archive failed.
    bool io(archive_stream& ar);
};

class alignas(16) motion_control : public motion_control_state {
  public:
    // Binds to the owner's placement (init). root_mode: follow the absolute root; absolute: the
    // delta is the new transform (also sets the transform-set mark).
    motion_control(uobject* owner, bool root_mode, bool absolute);
    // Root mode switches the simple skeleton's root-motion extraction off again.
    ~motion_control();
    motion_control(const motion_control&) = delete;
    motion_control& operator=(const motion_control&) = delete;

    // (Re)binds to the owner's current world transform.
    void init();
    // Produces the owner's new transform into xform (elapsed: milliseconds since the last update,
    // scale: the owner's); true when one was produced. An elapsed time of 0 leaves the velocity.
    bool update(uint32_t elapsed_ms, matrix& xform, const vec3f& scale);

    // The record's part of the entity's dynamic state. load takes all four values or none: a
    // short or damaged state leaves the record as it was and answers false.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    weak_ref owner;

  private:
    bool root_step(matrix& xform);
    bool delta_step(matrix& xform);
    // With "g_log_root_motion" on: where the owner is, at its first move and each metre it
    // travels after.
    void log_travel(const matrix& from, const matrix& to);

    float travelled_ = 0.0f;
    float logged_at_ = -1.0f;
};
