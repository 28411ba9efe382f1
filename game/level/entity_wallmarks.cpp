/*
 * Lets the wall mark code work on game entities: a target forwards its questions to one entity,
 * and a weak link is turned back into such a target for one callback.
 */
#include "game/level/entity_wallmarks.h"

#include "game/entity/uobject/uobject.h"

uint32_t entity_wallmark_target::wallmark_query(uint16_t frame, const vec4f& point, const vec4f& normal) {
    return entity.wallmark_query(frame, point, normal);
}

matrix entity_wallmark_target::render_transform() {
    matrix m;
    entity.get_xform(m);
    return m;
}

weak_ref entity_wallmark_target::wallmark_link() {
    return entity.get_self_ref();
}

render_model* entity_wallmark_target::wallmark_model() {
    return entity.model.get();
}

vec4f entity_wallmark_target::wallmark_sphere() {
    return vec4f{entity.centre.x, entity.centre.y, entity.centre.z, entity.radius};
}

bool entity_wallmark_objects::with_target(const weak_ref& link, void (*fn)(void* context, wallmark_target& t),
                                          void* context) {
    // Held for the call: the game may let the entity go meanwhile.
    ref_ptr<uobject> hold = link.lock<uobject>();
    if (!hold) return false;
    // The target lives on the stack and only refers to the entity, so the callback must not keep
    // its address.
    entity_wallmark_target target(*hold);
    fn(context, target);
    return true;
}
