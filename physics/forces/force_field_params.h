// The parameter block of a force field: its kind, nine parameters whose meaning the kind gives,
// option flags, a rotation power and an animation type, as force-field entities and the script
// blocks that change them store it. Loading clamps every parameter into its kind's range, so a
// field built from a loaded block never sees a value its kind cannot use.
//
// flags: bits 0-7 the kind, bits 8-9 the animation type, bits 11-14 the four option flags (11
// rigid bodies, 12 the second kind, 13 particles, 14 the rotation part), bit 15 a fifth option
// that holds only with option 0; bit 10 (interaction on at creation) belongs to the volume
// description's "active" and is not stored here.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class archive_stream;

struct force_field_range {
    float min, max;
};

struct force_field_params {
    uint32_t flags = 0;
    float params[9] = {};
    vec3f rotation_power{0, 0, 0};

    uint8_t kind() const { return uint8_t(flags & 0xFF); }
    uint8_t anim_type() const { return uint8_t((flags >> 8) & 3); }

    // Reads the stored form (one path with save); false when the archive failed. A parameter that
    // is not a number loads as its kind's minimum.
    bool load(archive_stream& ar);
    bool save(archive_stream& ar) const;

    static void ranges(uint8_t kind, force_field_range (&out)[9]);
    // The editor's names of the nine parameters of a kind; "" where a kind leaves one unused.
    static const char* const* captions(uint8_t kind);
};
