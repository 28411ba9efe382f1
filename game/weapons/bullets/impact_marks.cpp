/*
 * Picks one of a material's mark frames at random and hands it to the renderer, attached to the
 * struck object if that still exists.
 */
#include "game/weapons/bullets/impact_marks.h"

#include "game/entity/uobject/uobject.h"
#include "game/level/entity_wallmarks.h"
#include "game/level/game_mtl_library.h"
#include "urender/front/crender.h"

bool mark_set::place(const mtl_marks& marks, const vec3f& position, const vec3f& normal, float size_factor,
                     const weak_ref& object, uint16_t bone, uint32_t& random) {
    const float size = marks.aligned ? marks.marks_size : size_factor * marks.marks_size;
    // Caps the count so the pick below can't index past the frames array.
    const uint16_t count =
        marks.frame_count < mtl_marks::max_frames ? marks.frame_count : mtl_marks::max_frames;
    // The negated test also rejects a NaN size; leaving here draws no random value, and a zero
    // count never reaches the modulo.
    if (!(size >= 0.001f) || !count || !g_render) return false;
    random = random * 214013u + 2531011u;
    // With random 1 and three frames, the step gives 2745024, whose high bits are 41, so frames[2]
    // is taken.
    const uint16_t frame = marks.frames[((random >> 16) & 0x7FFFu) % count];
    const vec4f point{position.x, position.y, position.z, 1.0f},
        direction{normal.x, normal.y, normal.z, 0.0f};
    // Held for the call: the renderer reads the object while it files the mark.
    if (ref_ptr<uobject> hold = object.lock<uobject>()) {
        entity_wallmark_target target(*hold);
        return g_render->add_wallmark(frame, point, direction, size, marks.aligned, &target, bone,
                                      mark_rotation, wallmark_default_param);
    }
    // Reached when the link no longer locks: the mark goes in without a target.
    return g_render->add_wallmark(frame, point, direction, size, marks.aligned, nullptr, bone, mark_rotation,
                                  wallmark_default_param);
}
