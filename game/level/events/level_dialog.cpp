/*
 * Runs one dialog at a time: start stores the texts, switches the key receiver on and tells the
 * HUD, and stop reverses this and then tells the listener. Script forms arrive through the
 * installed box and are dropped when no level is loaded.
 */
#include "game/level/events/level_dialog.h"

#include "core/log/log.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"

void level_dialog::start(const str_shared& icon_set_in, uint32_t value_in, const str_shared& confirm,
                         const str_shared& cancel, bool escape, bool gold, bool dont_take_input) {
    if (open_) stop();
    icon_set = icon_set_in;
    value = value_in;
    confirm_text = confirm;
    cancel_text = cancel;
    escape_use = escape;
    show_gold = gold;
    input.begin(dont_take_input);
    open_ = true;
    // The prompts label the dialog's answers.
    if (g_game && g_game->hud) g_game->hud->menu_start_dialog(icon_set, confirm, cancel, value);
}

void level_dialog::stop() {
    if (!open_) return;
    // Cleared first, so a nested stop returns at once.
    open_ = false;
    input.end();
    if (g_game && g_game->hud) g_game->hud->menu_stop();
    if (vs_dialog_listener* l = input.listener) {
        // Detached before the call, so a listener that opens another dialog from on_closed does
        // not have it cleared afterwards.
        input.listener = nullptr;
        l->on_closed();
    }
}

void level_dialog::show(const vs_dialog_box::form& f, vs_dialog_listener* l) {
    // A form without a choice takes the input all the same: its keys still pause and leave.
    start(f.dialog_id, 0, f.confirm, f.cancel, f.escape_use, f.show_gold,
          f.no_choice ? false : f.ignore_input);
    // Set after start, whose stop would otherwise send on_closed to the new listener.
    input.no_choice = f.no_choice;
    input.listener = l;
    log_printf("* [dialog] %s asks%s", f.dialog_id.c_str() ? f.dialog_id.c_str() : "",
               f.no_choice ? " without a choice" : "");
}

// A listener whose dialog was already replaced cannot close the current one.
void level_dialog::close(vs_dialog_listener* l) {
    if (l && input.listener == l) stop();
}

namespace {

// The script blocks' dialog box: the loaded level's.
class level_dialog_box final : public vs_dialog_box {
  public:
    void show(const form& f, vs_dialog_listener* l) override {
        if (g_level) g_level->dialog.show(f, l);
    }
    void close(vs_dialog_listener* l) override {
        if (g_level) g_level->dialog.close(l);
    }
} g_level_dialog_box;

struct dialog_box_install {
    dialog_box_install() { vs_set_dialog_box(&g_level_dialog_box); }
} g_dialog_box_install;

} // namespace
