/*
 * Looks up materials in an open-addressed table keyed by two string pointers. On a miss, find
 * makes room through grow, calls the maker and stores the result together with both names. Slots
 * are emptied only by clear, all at once, so no probe chain gets a hole that would hide later
 * entries.
 */
#include "ui/controls/ui_material_cache.h"

#include <cstdint>

uint32_t ui_material_cache::hash(const char* a, const char* b) {
    uint64_t h =
        uint64_t(uintptr_t(a)) * 0x9E3779B97F4A7C15ull ^ uint64_t(uintptr_t(b)) * 0xC2B2AE3D27D4EB4Full;
    return uint32_t(h >> 32) ^ uint32_t(h);
}

bool ui_material_cache::grow() {
    u_vector<slot> old = static_cast<u_vector<slot>&&>(slots_);
    // For a table of 64, find asks for growth at the 33rd pair, as 33 * 2 exceeds 64.
    const uint32_t n = old.size() ? old.size() * 2 : 64;
    slots_ = u_vector<slot>();
    // If the larger table can't be had, the old one goes back and its materials stay findable.
    if (!slots_.resize(n)) {
        slots_ = static_cast<u_vector<slot>&&>(old);
        return false;
    }
    for (slot& s : old) {
        if (!s.material) continue;
        // The mask stands in for a modulo because n is a power of two: 64, then doubled.
        uint32_t i = hash(s.shader, s.texture) & (n - 1);
        while (slots_[i].material)
            i = (i + 1) & (n - 1);
        slots_[i] = static_cast<slot&&>(s);
    }
    return true;
}

shader_instance* ui_material_cache::find(const str_shared& shader, const str_shared& texture,
                                         const char* definition) {
    if (shader.empty() || texture.empty()) return nullptr;
    const char* a = shader.c_str();
    const char* b = texture.c_str();
    const uint32_t n = slots_.size();
    if (n) {
        for (uint32_t i = hash(a, b) & (n - 1);; i = (i + 1) & (n - 1)) {
            const slot& s = slots_[i];
            if (!s.material) break;
            if (s.shader == a && s.texture == b) return s.material;
        }
    }
    // Kept at most half full, so a probe always ends at an empty slot.
    if ((count_ + 1) * 2 > slots_.size() && !grow()) return nullptr;
    shader_instance* m = make_ ? make_(user_, a, definition) : nullptr;
    if (!m) return nullptr;
    const uint32_t size = slots_.size();
    // grow may have moved the slots, so the free place is searched afresh with the present size.
    uint32_t i = hash(a, b) & (size - 1);
    while (slots_[i].material)
        i = (i + 1) & (size - 1);
    slots_[i].shader = a;
    slots_[i].texture = b;
    slots_[i].shader_name = shader;
    slots_[i].texture_name = texture;
    slots_[i].material = m;
    ++count_;
    return m;
}

void ui_material_cache::clear() {
    for (slot& s : slots_)
        if (s.material && release_) release_(user_, s.material);
    slots_ = u_vector<slot>();
    count_ = 0;
}
