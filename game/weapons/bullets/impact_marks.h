// The wall marks an impact leaves: one mark of the material pair's set, picked at random, handed to
// the renderer at the hit point. Bullets, thrown weapons, water zones and explosives share it; they
// draw from the bullet manager's impact-effects generator and call it on the game update thread.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

struct mtl_marks;

struct mark_set {
    // The turn static marks take at random, within three times this either way.
    static constexpr float mark_rotation = 0.2617994f;
    // The set's own size when it is aligned, else size_factor times it; nothing below 0.001 or for
    // an empty set. A live object takes the mark (on its bone, or projected when it asks for
    // aligned marks); without one the mark lies on the world. False when nothing was added.
    static bool place(const mtl_marks& marks, const vec3f& position, const vec3f& normal, float size_factor,
                      const weak_ref& object, uint16_t bone, uint32_t& random);
};
