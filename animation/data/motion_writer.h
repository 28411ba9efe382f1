// motion_desc and motion_write: a motion as its tools and tests describe it, and the ".m2" image
// that motion::load reads back.
//
// Tracks are given with their decoded values; the writer encodes them by kind: kind 4 quantises
// each component into 16 bits over its range, kind 5 keeps the three smallest components of each
// (unit) quaternion. Keyed kinds need their key times in ascending order, the first at 0; kinds 4,
// 5 and 6 store frame numbers at the track's rate. The writer lays the tracks out after the offset
// table in group order and stores the block in the file's byte order; it writes the chunks every
// version has in the order the loader reads them, the version's header fields and the optional
// chunks that hold something.
#pragma once

#include <cstdint>

#include "animation/data/motion.h"
#include "core/containers/u_vector.h"

struct motion_track_desc {
    uint8_t kind = track_identity;
    uint8_t comps = 0; // values per key; 0 takes the usual count of the kind and place
    bool hemisphere = false;
    float rate = 30.0f;       // keys per second of kinds 4, 5, 6
    u_vector32<float> times;  // kind 1: seconds; kinds 4, 5, 6: frames
    u_vector32<float> values; // keys x comps: floats, or integer values for kinds 3 and 6
};

struct motion_bone_desc {
    uint16_t bone = 0;
    motion_track_desc rotation, translation, third;
};

struct motion_locator_desc {
    str_shared name;
    bool enabled = true;
    motion_track_desc rotation, translation, third, parent;
};

struct motion_desc {
    uint32_t version = 15;
    uint32_t bones_crc = 0;
    uint16_t bone_count = 0;
    uint16_t flags = 0;
    float speed = 1.0f, accrue = 0.0f, falloff = 0.0f;
    uint32_t frame_count = 0;
    uint16_t phase_start_frame = 0, phase_end_frame = 0;
    // Set bits of the header's bone mask beyond the animated bones (those are always set).
    uint32_t extra_bone_mask[4] = {};
    u_vector<motion_bone_desc> bones; // ascending bone order, each bone once
    u_vector<motion_locator_desc> locators;
    bool has_root = false;
    motion_track_desc root_rotation, root_translation, root_third;
    u_vector<motion_event> events;
    bool has_root_path = false;
    uint16_t root_path_frames[4] = {};
    u_vector<attachment_ik_rule> ik_rules;
};

// The file image; false (with a reason in why when given) for a description the format cannot
// hold: a bone listed twice or out of order or at 128 and above, keyed values that do not fill
// their keys, a kind out of place, too many keys.
bool motion_write(const motion_desc& d, u_vector32<uint8_t>& out, const char** why = nullptr);

// The stored form of one smallest-three key: the inverse of decode_rotation_key.
void encode_rotation_key(const quatf& q, uint16_t (&s)[3]);
