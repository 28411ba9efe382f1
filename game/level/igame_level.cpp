#include "game/level/igame_level.h"

#include "core/console/console.h"
#include "game/entity/uobject.h"
#include "game/object/game_alloc.h"
#include "game/session/entity_manager.h"

igame_level* g_level = nullptr;
entity_manager* g_entity_manager = nullptr;

void igame_level::set_input_capture(uint8_t hud_ui_mode) {
    if (hud_ui_mode == 1)
        input.attach();
    else if (hud_ui_mode == 0)
        input.detach();
    console::instance()->hide();
}

uobject* igame_level::player_entity() const {
    return player.get<uobject>();
}

void igame_level::set_player(uobject* e) {
    player.set_object(e);
}

void igame_level::operator delete(void* p) {
    game_free(p);
}

void igame_level::add_save_info_listener(save_info_listener* l) {
    if (!l) return;
    for (save_info_listener* x : save_info_)
        if (x == l) return;
    save_info_.push_back(l);
}

void igame_level::remove_save_info_listener(save_info_listener* l) {
    for (uint32_t i = 0; i < save_info_.size(); ++i)
        if (save_info_[i] == l) {
            save_info_.erase(i);
            return;
        }
}
