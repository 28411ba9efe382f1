#include "game/items/chud_item.h"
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
    const uint32_t n = hud_items.copy_drawn(transforms, models, hud_item_list::draw_capacity);
    uint32_t handed = 0;
    for (uint32_t i = 0; i < n; ++i) {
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
