#include "ui/hud/hud_manager.h"

void hud_manager::show_hit_mark(uint32_t kind, float distance, float power) {
    ++hit_marks;
    last_kind = kind;
    last_distance = distance;
    last_power = power;
}

ihud_manager* hud_manager_make() {
    hud_manager* h = game_new<hud_manager>(16);
    if (!h) return nullptr;
    h->post_construct();
    return h;
}
