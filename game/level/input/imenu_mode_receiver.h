// The menu-mode receiver as the level's menu-mode switch drives it: an input receiver of the user
// interface that takes the input while the HUD shows an interactive screen. Made by the UI module
// (game/game_ui.h), owned by the switch.
#pragma once

#include "core/console/input_receiver.h"

class imenu_mode_receiver : public input_receiver {
  public:
    // Keeps the keep flag; joins the input object's stack unless it is set; HUD UI mode 2.
    virtual void enter(bool keep) = 0;
    // Leaves the stack unless the keep flag is set; HUD UI mode 0.
    virtual void leave() = 0;
    virtual bool keep() const = 0;
    virtual bool attached() const = 0;
};
