// Labels and listeners of effect entities.
#include "game/entity/entity_classes.h"

// Relays motion events and bone attachment notices to the listeners registered with an effect
// entity, and keeps its labels. Listeners of an attachment or a detachment receive a weak
// reference to the entity rather than a pointer. Labels are appended without a search for
// duplicates, and a lookup stops at the first match.
bool uobject_effect::add_label(const str_shared& label) {
    return labels.push_back(label) != nullptr;
}

bool uobject_effect::has_label(const str_shared& label) const {
    for (const str_shared& l : labels)
        if (l == label) return true;
    return false;
}

void uobject_effect::on_motion_event(uint32_t event, uint32_t argument) {
    for (motion_event_receiver* l : motion_listeners)
        l->on_motion_event(event, argument);
}

void uobject_effect::after_attach_bone(uobject* new_parent, uint16_t bone) {
    // The base class completes its part first, so listeners are told of an attachment it has
    // already handled.
    uobject::after_attach_bone(new_parent, bone);
    const weak_ref self = get_self_ref();
    for (bone_attachment_listener* l : bone_listeners)
        l->on_attached_to_bone(self);
}

void uobject_effect::before_detach_bone(uobject* old_parent, uint16_t bone) {
    (void)old_parent, (void)bone;
    const weak_ref self = get_self_ref();
    for (bone_attachment_listener* l : bone_listeners)
        l->on_detaching_from_bone(self);
}
