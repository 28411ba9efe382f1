/*
 * Switches the HUD to ui mode 2 on entry and back to 0 on leaving, and passes mouse movement to
 * the HUD cursor in between. Each step is skipped when the game, HUD or input object it needs is
 * null.
 */
#include "ui/menus/menu_mode_receiver.h"

#include "engine/input/cinput.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"

namespace {
ihud_manager* hud() {
    return g_game ? g_game->hud : nullptr;
}
} // namespace

menu_mode_receiver::~menu_mode_receiver() {
    if (attached_ && g_input) g_input->remove_receiver(this);
}

void menu_mode_receiver::attach() {
    if (g_input) g_input->push_receiver(this, 0);
    attached_ = true;
}

void menu_mode_receiver::detach() {
    if (g_input) g_input->remove_receiver(this);
    attached_ = false;
}

void menu_mode_receiver::enter(bool keep) {
    // Remembered so that leave() skips the detach when this call skipped the attach.
    keep_ = keep;
    if (!keep) attach();
    if (ihud_manager* h = hud()) h->set_ui_mode(2);
}

void menu_mode_receiver::leave() {
    if (!keep_) detach();
    if (ihud_manager* h = hud()) h->set_ui_mode(0);
}

void menu_mode_receiver::on_mouse_move(float dx, float dy, int32_t wheel, uint32_t) {
    if (ihud_manager* h = hud()) h->move_cursor(dx, dy, wheel);
}
