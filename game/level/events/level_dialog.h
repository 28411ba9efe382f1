// level_dialog: the level's dialog box as the console's "dialog_mode" and the script blocks open
// and close it. While it is open the HUD is in its dialog UI mode (2), so the user interface, not
// the play controls, takes the player's input; closing puts the HUD back to mode 0. Opening while
// a dialog is open closes that one first, so every close follows exactly one open. The dialog's
// own form, prompts and key handling come with the HUD and the dialog input receiver.
//
// Main thread only.
#pragma once

#include "core/strings/str_shared.h"

#include <cstdint>

class level_dialog {
  public:
    level_dialog() = default;
    level_dialog(const level_dialog&) = delete;
    level_dialog& operator=(const level_dialog&) = delete;

    // The icon set names the prompts shown; the texts label confirm and cancel (empty: none);
    // escape_use lets the back key answer the dialog, show_gold shows the player's money with it.
    void start(const str_shared& icon_set, uint32_t value, const str_shared& confirm,
               const str_shared& cancel, bool escape_use, bool show_gold);
    // Nothing while no dialog is open.
    void stop();
    bool is_open() const { return open_; }

    str_shared icon_set;
    str_shared confirm_text;
    str_shared cancel_text;
    uint32_t value = 0;
    bool escape_use = false;
    bool show_gold = false;

  private:
    bool open_ = false;
};
