/*
 * Turns a file's list of bone names and hit factors into a bit mask and a packed array for quick
 * lookup by bone id. Reading gathers the factors by id first, then packs them in ascending order.
 * Lookup counts the mask bits below a bone to find its place, so mask and array must change
 * together.
 */
#include "animation/data/hit_preset.h"

#include <limits>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"

bool io(archive_stream& ar, hit_preset_file& f) {
    io(ar, "skeleton_ref", f.skeleton_ref);
    uint32_t count = f.factors.size();
    if (!ar.is_writer()) f.factors.clear();
    return io_array(ar, 0, "factors", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // Grown per element read, so a damaged count allocates nothing the bytes do not hold.
        if (!ar.is_writer() && !f.factors.resize(uint64_t(i) + 1)) return false;
        io(rec, "bone", f.factors[i].bone);
        return io(rec, "hit_factor", f.factors[i].hit_factor);
    });
}

namespace {

// With bits 2, 5 and 40 set, bone 40 has rank 2: two bits in word 0 and none below bit 8 of word
// 1.
uint32_t bits_below(const uint32_t (&mask)[4], uint16_t bone) {
    uint32_t r = 0;
    for (uint16_t w = 0; w < bone / 32; ++w)
        r += uint32_t(__builtin_popcount(mask[w]));
    const uint32_t part = bone % 32 ? mask[bone / 32] & ((1u << (bone % 32)) - 1u) : 0u;
    return r + uint32_t(__builtin_popcount(part));
}

} // namespace

hit_preset::~hit_preset() {
    skeleton_ref.release();
    factors.free();
    name.release();
}

void hit_preset::read(archive_stream* ar, const skeleton& s, const str_shared& preset_name) {
    if (!ar) return;
    name = preset_name;
    hit_preset_file f;
    io(*ar, f);
    skeleton_ref = f.skeleton_ref;
    mask[0] = mask[1] = mask[2] = mask[3] = 0;
    float scratch[bone_limit];
    for (float& v : scratch)
        v = -std::numeric_limits<float>::infinity();
    // File order doesn't matter, and a repeated bone sets the same bit again, so it is counted
    // once.
    for (const hit_preset_file::factor& e : f.factors) {
        const uint16_t id = s.find_bone(e.bone);
        if (id >= bone_limit || !s.is_bone(id)) continue;
        scratch[id] = e.hit_factor;
        mask[id / 32] |= 1u << (id % 32);
    }
    factors.free();
    // bits_below leaves out the bone it is given, so bit 127 is added separately.
    const uint32_t n = bits_below(mask, bone_limit - 1) + ((mask[3] >> 31) & 1u);
    if (!factors.reserve_exact(uint16_t(n))) {
        // Without room for the factors the preset carries none.
        mask[0] = mask[1] = mask[2] = mask[3] = 0;
        return;
    }
    for (uint16_t i = 0; i < bone_limit; ++i)
        if (mask[i / 32] & (1u << (i % 32))) factors.push_back(scratch[i]);
}

float hit_preset::factor(uint16_t bone) const {
    if (bone >= bone_limit || !(mask[bone / 32] & (1u << (bone % 32)))) return 1.0f;
    const uint32_t r = bits_below(mask, bone);
    return r < factors.size() ? factors[r] : 1.0f;
}
