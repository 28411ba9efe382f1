// menu_mode_receiver: the user interface's receiver while the HUD shows an interactive screen. It
// joins the input object's stack at priority 0 in front of the game's receiver and moves the HUD
// cursor with the mouse; the menus' own key handling arrives with the menus subsystem.
#pragma once

#include "game/level/input/imenu_mode_receiver.h"

class menu_mode_receiver : public imenu_mode_receiver {
  public:
    ~menu_mode_receiver() override;

    void enter(bool keep) override;
    void leave() override;
    bool keep() const override { return keep_; }
    bool attached() const override { return attached_; }
    void attach();
    void detach();

    void on_key_down(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_key_up(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_key_hold(uint32_t, uint32_t, uint32_t) override {}
    void on_mouse_move(float dx, float dy, int32_t wheel, uint32_t modifiers) override;
    void on_pad_axes(float, float, float, float, float, float) override {}
    void on_activate() override {}
    void on_deactivate() override {}
    bool wants_repress(uint32_t, uint32_t) override { return false; }

  private:
    bool keep_ = false;
    bool attached_ = false;
};
