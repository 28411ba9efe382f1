// Labels, listeners and the placement notice of effect entities.
#include "game/entity/entity_classes.h"
#include "game/level/igame_level.h"

namespace {

// The word with the highlight bit taken out or put in, and its shown bit refreshed.
uint64_t with_highlight(uint64_t flags, bool highlight) {
    return uobject_effect::highlight_word(flags, uobject_effect::render_highlight, highlight);
}

} // namespace

void uobject_effect::on_placement_changed() {
    // Both marks are cleared before the query, so an entity that no longer qualifies, or has no
    // level, ends up without them.
    state_flags &= ~offered_to_player;
    update_render_flags([](uint64_t w) { return with_highlight(w, false); });
    if (!g_level) return;
    bool blocked = false;
    const bool result = shell_query(g_level->player_entity(), 1, &blocked);
    // A blocked answer still counts as offered, but the highlight below needs an unblocked one and
    // no living parent. An entity held by another is therefore never lit here.
    if (result || blocked) state_flags |= offered_to_player;
    if (result && !blocked && !parent.is_alive()) {
        update_render_flags([](uint64_t w) { return with_highlight(w, true); });
    }
}

bool uobject_effect::add_label(const str_shared& label) {
    // False means that the list could not take the label; one already present is added again.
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
    uobject::after_attach_bone(new_parent, bone);
    // One weak reference, taken after the base class has handled the attachment, serves all
    // listeners.
    const weak_ref self = get_self_ref();
    for (bone_attachment_listener* l : bone_listeners)
        l->on_attached_to_bone(self);
}

void uobject_effect::before_detach_bone(uobject* old_parent, uint16_t bone) {
    (void)old_parent, (void)bone;
    // The base version is not called here; only the listeners are told.
    const weak_ref self = get_self_ref();
    for (bone_attachment_listener* l : bone_listeners)
        l->on_detaching_from_bone(self);
}
