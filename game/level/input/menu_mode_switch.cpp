/*
 * Switches the HUD in and out of its interactive menu mode, keeping the UI module's input
 * receiver, the HUD menu and the screen fade in step. Entering closes a menu that is already
 * active before it opens the next. The receiver is created and destroyed by the UI module; when
 * there is none, the HUD's UI mode is set directly.
 */
#include "game/level/input/menu_mode_switch.h"

#include "core/strings/str_shared.h"
#include "game/session/cgame.h"
#include "game/game_ui.h"
#include "game/session/ihud_manager.h"
#include "game/level/input/imenu_mode_receiver.h"

namespace {

ihud_manager* game_hud() {
    return g_game ? g_game->hud : nullptr;
}

void fade(bool towards_on) {
    if (game_ui* ui = game_ui_installed()) ui->fade_towards(towards_on);
}

} // namespace

menu_mode_switch::menu_mode_switch() {
    if (game_ui* ui = game_ui_installed()) receiver_ = ui->create_menu_mode_receiver();
}

menu_mode_switch::~menu_mode_switch() {
    game_ui* ui = game_ui_installed();
    // The receiver goes back to the module that made it, and only while that module is still
    // installed.
    if (receiver_ && ui) ui->destroy_menu_mode_receiver(receiver_);
    receiver_ = nullptr;
}

uint8_t menu_mode_switch::menu_state() const {
    const ihud_manager* h = game_hud();
    return h ? h->menu_state() : 0;
}

void menu_mode_switch::receiver_enter(bool keep) {
    if (receiver_)
        receiver_->enter(keep);
    else if (ihud_manager* h = game_hud())
        h->set_ui_mode(2);
}

void menu_mode_switch::enter(uint32_t mode, const char* arguments, bool keep) {
    ihud_manager* h = game_hud();
    // `leave` fades on and the end of this method fades off again, so a replaced menu still
    // finishes in the entered state.
    if (h && h->menu_active()) leave();
    receiver_enter(keep);
    if (h) h->menu_start(arguments, mode);
    fade(false);
}

void menu_mode_switch::enter_no_icons(uint32_t value, const char* argument, bool keep) {
    ihud_manager* h = game_hud();
    if (h && h->menu_active()) leave();
    receiver_enter(keep);
    if (h) h->menu_start_named(str_shared("no_icons"), value, argument);
    fade(false);
}

void menu_mode_switch::leave() {
    // Runs before the early return, so the fade is reversed even when no menu is active.
    fade(true);
    ihud_manager* h = game_hud();
    if (!h || !h->menu_active()) return;
    if (receiver_)
        receiver_->leave();
    else
        h->set_ui_mode(0);
    h->menu_stop();
}
