#include "game/level/events/level_dialog.h"

#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"

namespace {

constexpr uint8_t hud_mode_none = 0;
constexpr uint8_t hud_mode_dialog = 2;

void hud_mode(uint8_t mode) {
    if (g_game && g_game->hud) g_game->hud->set_ui_mode(mode);
}

} // namespace

void level_dialog::start(const str_shared& icon_set_in, uint32_t value_in, const str_shared& confirm,
                         const str_shared& cancel, bool escape, bool gold) {
    if (open_) stop();
    icon_set = icon_set_in;
    value = value_in;
    confirm_text = confirm;
    cancel_text = cancel;
    escape_use = escape;
    show_gold = gold;
    open_ = true;
    hud_mode(hud_mode_dialog);
}

void level_dialog::stop() {
    if (!open_) return;
    open_ = false;
    hud_mode(hud_mode_none);
}
