// anim_bone_mask: a set of bones 0..127, bone i being bit i % 64 of word i / 64 (the same bits as
// four u32 words, bone i at bit i % 32 of word i / 32). Models have at most 128 bones.
#pragma once

#include <cstdint>

#include "core/math/bit_count.h"

struct anim_bone_mask {
    uint64_t bits[2] = {0, 0};

    bool test(uint32_t b) const { return b < 128 && ((bits[b >> 6] >> (b & 63)) & 1u); }
    void set(uint32_t b) {
        if (b < 128) bits[b >> 6] |= uint64_t(1) << (b & 63);
    }
    bool empty() const { return (bits[0] | bits[1]) == 0; }
    uint32_t count() const { return bit_count64(bits[0]) + bit_count64(bits[1]); }
    // The set bones below b: a bone's slot in a pose packed in bone order.
    uint32_t rank(uint32_t b) const {
        if (b >= 128) return count();
        if (b < 64) return bit_count64(bits[0] & ((uint64_t(1) << b) - 1));
        return bit_count64(bits[0]) + bit_count64(bits[1] & ((uint64_t(1) << (b - 64)) - 1));
    }
    // Bones 0 .. n - 1.
    static anim_bone_mask first(uint32_t n) {
        anim_bone_mask m;
        if (n >= 128) {
            m.bits[0] = m.bits[1] = ~uint64_t(0);
        } else if (n >= 64) {
            m.bits[0] = ~uint64_t(0);
            m.bits[1] = n == 64 ? 0 : (uint64_t(1) << (n - 64)) - 1;
        } else {
            m.bits[0] = n == 0 ? 0 : (uint64_t(1) << n) - 1;
        }
        return m;
    }
    // From four u32 words as motions store them.
    static anim_bone_mask from_words(const uint32_t* w) {
        anim_bone_mask m;
        m.bits[0] = uint64_t(w[0]) | uint64_t(w[1]) << 32;
        m.bits[1] = uint64_t(w[2]) | uint64_t(w[3]) << 32;
        return m;
    }
    friend anim_bone_mask operator&(const anim_bone_mask& a, const anim_bone_mask& b) {
        anim_bone_mask m;
        m.bits[0] = a.bits[0] & b.bits[0];
        m.bits[1] = a.bits[1] & b.bits[1];
        return m;
    }
    friend anim_bone_mask operator|(const anim_bone_mask& a, const anim_bone_mask& b) {
        anim_bone_mask m;
        m.bits[0] = a.bits[0] | b.bits[0];
        m.bits[1] = a.bits[1] | b.bits[1];
        return m;
    }
    friend bool operator==(const anim_bone_mask& a, const anim_bone_mask& b) {
        return a.bits[0] == b.bits[0] && a.bits[1] == b.bits[1];
    }
    friend bool operator!=(const anim_bone_mask& a, const anim_bone_mask& b) { return !(a == b); }
};
