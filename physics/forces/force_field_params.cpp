/*
 * Turns a force field's parameter block into its stored form and back, and answers which limits
 * and names go with a kind. A kind picks one table of nine ranges and one of nine captions, both
 * indexed like params. load and save share one routine, which streams the kind first because a
 * read clamps the parameters to that kind's ranges. The flags word itself is not stored: it is
 * split for the stream and put together again after a read.
 */
#include "physics/forces/force_field_params.h"

#include <cmath>
#include <cstdio>

#include "core/archive/archive_io.h"

namespace {

// The smallest positive normal float. As the lower end of the default range it keeps a parameter
// above zero: a stored 0 loads as 1.17549435e-38.
constexpr float min_normal = 1.17549435e-38f;
constexpr float max_float = 3.40282347e38f;
constexpr float open = 0.0f; // marks "the default range" in the table below

struct kind_ranges {
    force_field_range r[9];
};

// Kinds 0, 3, 1/10, 2, 4, then every other kind.
constexpr kind_ranges swirl = {{{0.001f, 100000},
                                {0.001f, 100000},
                                {0.001f, 100000},
                                {-500, 500},
                                {0.001f, 50},
                                {open, open},
                                {open, open},
                                {open, open},
                                {open, open}}};
constexpr kind_ranges cylinder = {{{0.001f, 100000},
                                   {0.001f, 100000},
                                   {0.001f, 100000},
                                   {-500, 500},
                                   {0.001f, 50},
                                   {0.05f, 1.0f},
                                   {open, open},
                                   {open, open},
                                   {open, open}}};
constexpr kind_ranges dispersion = {{{0.001f, 100000},
                                     {0.001f, 500},
                                     {open, open},
                                     {open, open},
                                     {open, open},
                                     {open, open},
                                     {open, open},
                                     {open, open},
                                     {open, open}}};
constexpr kind_ranges directed = {{{0.001f, 100000},
                                   {-500, 500},
                                   {-500, 500},
                                   {-500, 500},
                                   {open, open},
                                   {open, open},
                                   {open, open},
                                   {open, open},
                                   {open, open}}};
constexpr kind_ranges generic = {{{0.001f, 100000},
                                  {0.001f, 100000},
                                  {-500, 500},
                                  {-500, 500},
                                  {-500, 500},
                                  {-500, 500},
                                  {-500, 500},
                                  {-500, 500},
                                  {1.0f, max_float}}};

// Kinds outside 0 to 4 and 10, such as 7 or 200, get the generic table, so a lookup cannot fail.
// captions switches over the same kinds, and a kind added here needs its case there too.
const kind_ranges& ranges_of(uint8_t kind) {
    switch (kind) {
    case 0:
        return swirl;
    case 3:
        return cylinder;
    case 1:
    case 10:
        return dispersion;
    case 2:
        return directed;
    case 4:
        return dispersion; // attraction shares the dispersion ranges
    default:
        return generic;
    }
}

// Entry i names params[i]. In this table and those below, an empty caption stands exactly where
// the kind's range table has a default entry.
const char* const swirl_captions[9] = {"PhysX\\Centrifugal Power",
                                       "PhysX\\Attraction Power",
                                       "PhysX\\Lifting Power",
                                       "PhysX\\Centrifugal Velocity",
                                       "PhysX\\Lifting Velocity",
                                       "",
                                       "",
                                       "",
                                       ""};
const char* const cylinder_captions[9] = {"PhysX\\Centrifugal Power",
                                          "PhysX\\Attraction Power",
                                          "PhysX\\Lifting Power",
                                          "PhysX\\Centrifugal Velocity",
                                          "PhysX\\Lifting Velocity",
                                          "PhysX\\Bottom Radius Coef",
                                          "",
                                          "",
                                          ""};
const char* const dispersion_captions[9] = {
    "PhysX\\Dispersion Power", "PhysX\\Dispersion Velocity", "", "", "", "", "", "", ""};
const char* const directed_captions[9] = {
    "PhysX\\Power", "PhysX\\Velocity, X", "PhysX\\Velocity, Y", "PhysX\\Velocity, Z", "", "", "", "", ""};
const char* const attraction_captions[9] = {
    "PhysX\\Attraction Power", "PhysX\\Attraction Velocity", "", "", "", "", "", "", ""};
const char* const generic_captions[9] = {
    "PhysX\\Power0",       "PhysX\\Power1",       "PhysX\\Velocity0, X",
    "PhysX\\Velocity0, Y", "PhysX\\Velocity0, Z", "PhysX\\Velocity1, X",
    "PhysX\\Velocity1, Y", "PhysX\\Velocity1, Z", "PhysX\\Animation Period, sec"};

// One path for both directions: the stored values are computed from the flags before a write and
// applied to them after a read.
bool params_io(archive_stream& ar, force_field_params& p) {
    uint8_t kind = p.kind();
    io(ar, "type", kind);
    force_field_range r[9];
    // Looked up after the kind is streamed: on a read the clamps must follow the kind in the
    // archive, not the one the block held before.
    force_field_params::ranges(kind, r);
    for (int i = 0; i < 9; ++i) {
        char key[24]; // room for any int: the optimiser cannot see that i stays below 9
        std::snprintf(key, sizeof key, "param_%d", i);
        io(ar, key, p.params[i]);
        // Only a read clamps; a save writes the values as the block holds them. For kind 0 a
        // stored params[3] of 800 loads as 500, and a stored params[0] of -2 as 0.001.
        if (!ar.is_writer()) {
            float v = p.params[i];
            if (std::isnan(v)) v = r[i].min; // a NaN would pass both clamps and reach the bodies
            if (v > r[i].max) v = r[i].max;
            if (v < r[i].min) v = r[i].min;
            p.params[i] = v;
        }
    }
    // Bits 11 to 15 move down to 0 to 4: flags 0x8800 gives options 0x11.
    uint8_t options = uint8_t((p.flags >> 11) & 0x1F);
    io(ar, "flags0", io_bits8(options));
    io(ar, "rotation_power", p.rotation_power);
    uint8_t anim = p.anim_type();
    io(ar, "anim_type", anim);
    if (!ar.is_writer()) {
        // Starts from the kind alone, so bit 10 and bits 16 and up end up clear. Kind 4 with
        // animation type 2 and options 0x11 gives 0x8A04.
        uint32_t f = kind;
        f |= uint32_t(anim & 3) << 8;
        f |= uint32_t(options & 0xF) << 11;
        // The fifth option is kept when the first is set as well: options 0x10 alone leaves bit 15
        // clear.
        if ((options & 0x11) == 0x11) f |= 1u << 15;
        p.flags = f;
    }
    return !ar.failed();
}

} // namespace

// Replaces the marked entries, so callers get limits they can clamp to: for kind 1, out[1] is
// 0.001 to 500 and out[2] runs from min_normal to max_float.
void force_field_params::ranges(uint8_t kind, force_field_range (&out)[9]) {
    const kind_ranges& k = ranges_of(kind);
    for (int i = 0; i < 9; ++i)
        out[i] =
            (k.r[i].min == open && k.r[i].max == open) ? force_field_range{min_normal, max_float} : k.r[i];
}

const char* const* force_field_params::captions(uint8_t kind) {
    switch (kind) {
    case 0:
        return swirl_captions;
    case 3:
        return cylinder_captions;
    case 1:
    case 10:
        return dispersion_captions;
    case 2:
        return directed_captions;
    case 4:
        return attraction_captions;
    default:
        return generic_captions;
    }
}

bool force_field_params::load(archive_stream& ar) {
    return params_io(ar, *this);
}

bool force_field_params::save(archive_stream& ar) const {
    // params_io takes a block it may change, and save is const, so the writer gets a copy.
    force_field_params copy = *this;
    return params_io(ar, copy);
}
