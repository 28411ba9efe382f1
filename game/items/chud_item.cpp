#include "game/items/chud_item.h"

#include "game/object/param_reader.h"

void chud_item::dispose(int flags) {
    if (flags & 1)
        delete this;
    else
        this->~chud_item();
}

hud_binding::~hud_binding() {
    hud_item_ref.reset();
    hud_owner_link.reset();
    if (weak_link** f = hud_item_link.target()) {
        chud_item* item = static_cast<chud_item*>(ref_counted::from_link_field(f));
        if (item->ref_count() == 0) item->try_destroy();
    }
    hud_item_link.reset();
}

void hud_description_section::load(hud_description_section&, param_reader&, uint32_t, uint16_t) {}
