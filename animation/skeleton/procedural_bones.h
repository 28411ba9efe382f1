// Bones moved by code rather than by motions: driven bones (a bone plays a frame of a "twister"
// motion chosen by how far another bone turned or moved), dynamic bones (a bone lags behind its
// pose like a damped spring) and constrained bones (a weighted blend of other bones). The records
// as stored and their binding of names to ids; an id is 0xFFFF until bound, and stays so for a name
// the skeleton does not know, which the passes then skip.
#pragma once

#include <cstdint>

#include "animation/graph/weighted_bone_list.h"
#include "core/containers/u_vector.h"
#include "core/math/quaternion.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;
class motion_request_list;
class skeleton;
class skeleton_instance;

struct driven_bone {
    float value_min = 0.0f, value_max = 0.0f;
    str_shared twister;
    str_shared bone, driver, driver_parent;
    uint16_t bone_id = 0xFFFF, driver_id = 0xFFFF, driver_parent_id = 0xFFFF;
    uint8_t component = 0;

    // The bone by bone name; driver and its reference a bone, else a locator, else an aux bone. A
    // twister motion is announced for loading ahead (not when empty).
    void bind(const skeleton& s, motion_request_list* requests);
};

struct dynamic_bone {
    float inertia = 0.0f, damping = 0.0f;
    vec3f constraints{0.0f, 0.0f, 0.0f};
    str_shared bone;
    uint16_t bone_id = 0xFFFF;

    void bind(const skeleton& s);
};

struct constrained_bone {
    str_shared bone;
    uint16_t bone_id = 0xFFFF;
    weighted_bone_list position, orientation;
    uint8_t axis = 0; // 0: take the blend; else aim along that axis

    void bind(const skeleton& s);
};

// The list's bones blended by weight at their current model transforms: rotations on the
// hemisphere of bone's own and normalised, positions linear; entries under 0.001 are passed over.
// True when bones other than bone carry more than 0.001 of the weight.
bool weighted_bone_list_blend(const skeleton_instance& inst, const weighted_bone_list& list, uint16_t bone,
                              quatf& rotation, vec4f& position);

// One record each, read or written by the archive's direction.
bool io(archive_stream& ar, driven_bone& d);
bool io(archive_stream& ar, dynamic_bone& d);
bool io(archive_stream& ar, constrained_bone& c);

// A constrained node's list: "bones_cnt_pre" records in sections "bone<i>", each bound when read,
// then "bones_cnt", to which the list is sized again (added records keep id 0xFFFF).
bool io_constrained_list(archive_stream& ar, u_vector<constrained_bone>& list, const skeleton* bind_to);
