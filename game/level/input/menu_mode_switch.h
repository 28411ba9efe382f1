// menu_mode_switch: puts the user interface's menu-mode receiver in front of the game's receiver
// while the HUD shows an interactive screen, and takes it away again. Each level embeds one, after
// its game input receiver; it owns its receiver, made by the UI module (none while no UI module is
// registered, and then entering and leaving only drive the HUD).
//
// Entering: a menu mode already on is left first; the receiver keeps the keep flag, joins the input
// object's stack unless it is set, and sets HUD UI mode 2; the HUD's menu mode starts; the UI
// manager's fade turns towards off. Leaving: the fade turns towards on; when the HUD's menu mode is
// on, the receiver leaves the stack (unless kept) and sets UI mode 0, and the menu mode stops.
//
// Main thread only.
#pragma once

#include <cstdint>

class imenu_mode_receiver;

class menu_mode_switch {
  public:
    menu_mode_switch();
    virtual ~menu_mode_switch();
    menu_mode_switch(const menu_mode_switch&) = delete;
    menu_mode_switch& operator=(const menu_mode_switch&) = delete;

    // The state byte of the HUD's menu (0 without a HUD).
    virtual uint8_t menu_state() const;
    virtual void enter(uint32_t mode, const char* arguments, bool keep);
    virtual void leave();
    // The HUD menu named "no_icons", with value and argument.
    virtual void enter_no_icons(uint32_t value, const char* argument, bool keep = false);

    imenu_mode_receiver* receiver() const { return receiver_; }

  private:
    void receiver_enter(bool keep);
    imenu_mode_receiver* receiver_ = nullptr;
};
