#include "game/weapons/weapon_parts.h"

#include "game/entity/uobject/uobject.h"
#include "game/weapons/weapon_classes.h"

void shooter::apply_class_params(const uobject_params* params) {
    if (owner) owner->apply_class_params(params);
}

void shooter::save_config(archive_stream& ar) {
    if (owner) owner->save_config(ar);
}

bool shooter::load_state(archive_stream& ar, uint16_t version) {
    return owner && owner->load_state(ar, version);
}

void shooter::save_state(archive_stream& ar) {
    if (owner) owner->save_state(ar);
}

const vec3f* shooter::fire_vector(uint32_t which, bool update) {
    if (weapon* w = uobject_cast<weapon>(owner)) return w->fire_vector(which, update);
    return &vectors[which ? 1 : 0];
}

const vec3f& shooter::owner_velocity(vec3f& out) const {
    out = {0.0f, 0.0f, 0.0f};
    if (owner) owner->get_velocity(out);
    return out;
}

const matrix& shooter::fire_transform(uint32_t which) {
    if (weapon* w = uobject_cast<weapon>(owner)) return w->fire_transform(which);
    return transforms[single_transform || which == 0 ? 0 : 1];
}

const firing_record* shooter::current_record() const {
    if (const weapon* w = uobject_cast<weapon>(owner)) return w->firing_record_in_use();
    return record;
}

const void* shooter::hud_record() const {
    weapon* w = uobject_cast<weapon>(owner);
    chud_item* v = w ? w->get_visual() : nullptr;
    return v ? v->description : nullptr;
}
