/*
 * Fans animation commands out over the HUD items in hud_items and passes their drawn models to a
 * render callback. The all-item calls walk the list by index, skip null entries and, where they
 * return a number, count only the items that accepted. The synced channel start also drives every
 * other item flagged follows_others.
 */
#include "game/items/chud_item.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "game/session/ihud_manager.h"

uint32_t ihud_manager::play_synced(chud_item* item, const str_shared& name, float blend, bool solo) {
    (void)solo;
    return item && !name.empty() ? item->play_sequence(name, blend) : 0xFFFFFFFFu;
}

uint32_t ihud_manager::submit_item_visuals(void (*submit)(void* context, const matrix_43T& transform,
                                                          render_model* model),
                                           void* context) const {
    matrix_43T transforms[hud_item_list::draw_capacity];
    ref_ptr<render_model> models[hud_item_list::draw_capacity];
    // The models are held by ref_ptr in a local array, so they stay referenced until every submit
    // call has returned.
    const uint32_t n = hud_items.copy_drawn(transforms, models, hud_item_list::draw_capacity);
    uint32_t handed = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // An entry without a model is skipped and not counted: 5 copied with one null returns 4.
        if (!models[i]) continue;
        submit(context, transforms[i], models[i].get());
        ++handed;
    }
    return handed;
}

void ihud_manager::stop_channel_all(uint32_t mark, float fade) {
    for (uint32_t i = 0; i < hud_items.count(); ++i)
        if (chud_item* v = hud_items.at(i)) v->stop_channels_by_mark(mark, fade);
}

int32_t ihud_manager::start_channel_synced(chud_item* item, const str_shared& name, bool fade_at_end,
                                           bool delta, float weight, uint32_t mark, uint32_t* started) {
    int32_t own = -1;
    uint32_t n = 0;
    const auto start = [&](chud_item* s) {
        // An item lacking the sequence yields -1 here and is neither weighted nor counted.
        const int32_t slot =
            s->has_sequence(name) ? s->start_named_channel(name, fade_at_end, delta, mark) : -1;
        if (slot < 0) return slot;
        // Scales the weight the channel already has: 0.8 started with weight 0.5 becomes 0.4.
        if (seq_blend* b = s->channel_blend(uint32_t(slot))) b->weight *= weight;
        ++n;
        return slot;
    };
    if (item && !name.empty()) {
        own = start(item);
        // Followers start even when the item's own start failed, so the result can be -1 while
        // *started is above zero.
        for (uint32_t i = 0; i < hud_items.count(); ++i)
            if (chud_item* s = hud_items.at(i); s && s != item && s->follows_others) start(s);
    }
    if (started) *started = n;
    return own;
}

uint32_t ihud_manager::set_param_all(const str_shared& name, float value) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < hud_items.count(); ++i)
        if (chud_item* v = hud_items.at(i); v && v->set_anim_param(name, value)) ++n;
    return n;
}

uint32_t ihud_manager::start_extra_all(const str_shared& motion) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < hud_items.count(); ++i)
        if (chud_item* v = hud_items.at(i); v && !v->own_animation && v->start_extra(motion)) ++n;
    return n;
}

void ihud_manager::stop_extra_all() {
    // Uses the same own_animation filter as start_extra_all.
    for (uint32_t i = 0; i < hud_items.count(); ++i)
        if (chud_item* v = hud_items.at(i); v && !v->own_animation) v->stop_extra();
}
