/*
 * Holds the installed lookup in one atomic pointer and sends the three name searches through it,
 * answering 0xFFFF while it is null.
 */
#include "animation/data/material_lookup.h"
#include "core/seams/seam.h"

#include <atomic>

namespace {
ORVEL_SEAM(const game_material_lookup, g_lookup, "anim_material_lookup");
} // namespace

void anim_set_material_lookup(const game_material_lookup* lookup) {
    // Release pairs with the acquire in anim_material_lookup: a thread that sees the pointer also
    // sees the lookup's contents written before it was installed.
    g_lookup.store(lookup, std::memory_order_release);
}

const game_material_lookup* anim_material_lookup() {
    return g_lookup.load(std::memory_order_acquire);
}

uint16_t anim_find_material(const str_shared& name) {
    const game_material_lookup* l = anim_material_lookup();
    return l ? l->find_material(name) : uint16_t(0xFFFF);
}

uint16_t anim_find_melee(const str_shared& name) {
    const game_material_lookup* l = anim_material_lookup();
    return l ? l->find_melee(name) : uint16_t(0xFFFF);
}

uint16_t anim_find_step(const str_shared& name) {
    const game_material_lookup* l = anim_material_lookup();
    return l ? l->find_step(name) : uint16_t(0xFFFF);
}
