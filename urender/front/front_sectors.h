// What the front end hands out of the level's sectors: copies of the portal records, and the
// filing of a static visual (a decal model) into the smallest enclosing part of a sector's
// geometry, so that it is drawn with that part.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class sectors;
class visual;

// One portal as the front end copies it out. The sector ids are 0xFFFF while the side is not linked.
struct portal_copy {
    vec4f vertices[8] = {};
    uint16_t vertex_count = 0;
    uint16_t back_sector = 0xFFFF;
    uint16_t front_sector = 0xFFFF;
    str_shared name;
    uint32_t file_flag = 0;
};

// The caller's array becomes the portal records, one per portal; answers the portal count (0 and
// an empty array when out of memory).
uint32_t copy_portal_records(const sectors& s, u_vector<portal_copy>& out);

// Files the visual (by its own box) into every sector whose geometry is a hierarchy model and
// overlaps it, under the smallest hierarchy part of that geometry that holds the overlap. Once filed
// anywhere the visual's type word gains bits 0x9000; answers 1, else 0 with nothing changed.
uint32_t place_static_visual(const sectors& s, visual* v);
