// level_dialog: the level's dialog box as the console's "dialog_mode" and the script blocks open
// and close it. While it is open the HUD is in its dialog UI mode (2), so the user interface, not
// the play controls, takes the player's input; closing puts the HUD back to mode 0. Opening while
// a dialog is open closes that one first, so every close follows exactly one open. The dialog's
// form is the HUD's; while it is open the box's receiver takes the player's keys (unless its opener
// leaves them to the game) and turns presses into answers, a user pause or the main menu.
//
// Main thread only.
#pragma once

#include "core/strings/str_shared.h"
#include "game/level/events/dialog_box_input.h"
#include "vs/blocks/actions/dialog_action.h"

#include <cstdint>

class level_dialog {
  public:
    level_dialog() = default;
    level_dialog(const level_dialog&) = delete;
    level_dialog& operator=(const level_dialog&) = delete;

    // The icon set names the prompts shown; the texts label confirm and cancel (empty: none);
    // escape_use lets the back key answer the dialog, show_gold shows the player's money with it;
    // the receiver takes the player's keys unless dont_take_input.
    void start(const str_shared& icon_set, uint32_t value, const str_shared& confirm,
               const str_shared& cancel, bool escape_use, bool show_gold, bool dont_take_input = false);
    // Nothing while no dialog is open.
    void stop();
    bool is_open() const { return open_; }
    // A script's form: its listener hears the answers and the close; the receiver takes the input
    // unless the form leaves it alone. The listener before hears its dialog close.
    void show(const vs_dialog_box::form& f, vs_dialog_listener* l);
    // Closes the dialog when the listener holds it.
    void close(vs_dialog_listener* l);
    vs_dialog_listener* listener() const { return input.listener; }

    dialog_box_input input;

    str_shared icon_set;
    str_shared confirm_text;
    str_shared cancel_text;
    uint32_t value = 0;
    bool escape_use = false;
    bool show_gold = false;

  private:
    bool open_ = false;
};
