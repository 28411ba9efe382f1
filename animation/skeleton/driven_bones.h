// driven_bones: bones that take a frame of a "twister" motion chosen by how far a driver bone has
// turned or moved relative to a reference bone (corrective shoulder pads, elbow helpers). The pass
// runs after an update has computed the bone matrices and keeps nothing between updates.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/math/quaternion.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class skeleton_instance;
struct driven_bone;

// The model-space transform of a bone (its current matrix), locator or aux bone (its offsets on
// the current matrices of the bones it hangs on), computing nothing else; false for an unknown id.
bool driver_transform(const skeleton_instance& inst, uint16_t id, matrix& out);

// The twister motion ids of one pass, by name handle: sorted by the handle's address, the first
// ten inline.
struct twister_cache {
    struct entry {
        const void* key;
        uint16_t id;
    };
    u_small_vector<entry, 10> entries;
    // Lookups that missed the cache and went to the motion set.
    uint32_t misses = 0;
};
// The twister's motion id (0xFFFF: none): through the model's alias pairs, the skeleton's motions
// and, for a collection, its pick; remembered in the cache.
uint16_t twister_motion_id(twister_cache& cache, const skeleton_instance& inst, const str_shared& name);

// What a driver measures for a record's component: 0 nothing, 1 to 3 the Euler angles (degrees)
// of the driver's rotation relative to the reference, 4 to 6 (and above) x, y, z of the driver's
// position less the reference's.
float driver_value(uint8_t component, const matrix& driver, const matrix& reference);
// The Euler angles (radians) of a rotation, with the form near the poles where the first is lost.
vec3f twister_euler(const quatf& q);
// A twister's length in frames: its frame count when looped, else one less but at least 1.
uint32_t twister_length(uint32_t frames, bool looped);
// The sample time (seconds) of a driver value over the record's range: 0 for an empty range or a
// value past the floats, and never outside the motion's keys.
float twister_time(float value, float value_min, float value_max, uint32_t length);

// What one record did in the last pass, for the diagnostic log.
struct driven_bone_report {
    uint16_t record;
    uint16_t motion;
    float value, time;
};
using driven_bone_reports = u_small_vector<driven_bone_report, 8>;

// One pass over the skeleton's driven bones: 0, with nothing done, when it has none, else 1. The
// records of a bone compose in file order, each one's transform in front of the ones before; the
// driven bones are then posed in id order and their direct children take their bind under them.
uint32_t driven_bones_update(skeleton_instance& inst, driven_bone_reports* reports = nullptr,
                             twister_cache* cache = nullptr);
