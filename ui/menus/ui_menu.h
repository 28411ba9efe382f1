// ui_menu: one menu of the user interface, as far as the UI manager's chain needs it: its name,
// type and flags, whether it is open and its parent and child in the chain of open menus. Its
// controls, input, drawing and the reading of its data come with the menus subsystem.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"
#include "ui/controls/ui_list_box.h"

class ui_manager;

// Menu flags the chain looks at.
enum : uint32_t {
    menu_flag_no_pause = 0x8,          // opening and closing leave the game running
    menu_flag_without_level = 0x40000, // opens while no level is loaded
};

// A menu is a window: it holds its controls.
struct ui_menu : ui_window {
    ui_menu() = default;
    explicit ui_menu(ui_manager* owner) : owner(owner) {}
    ui_menu(const ui_menu&) = delete;
    ui_menu& operator=(const ui_menu&) = delete;

    // Opens the menu under parent as the new current menu of its owner. Without
    // menu_flag_without_level nothing opens while no level is loaded; the current menu is not
    // opened again.
    void activate(ui_menu* parent);
    // Closes the menu. A chain close takes the menu's open child with it first; otherwise the
    // parent becomes the current menu again.
    void deactivate(bool close_chain);
    // Pushes or pops this menu's pause reason "ui_menu [<name>]" (none with menu_flag_no_pause).
    void pause(bool push);

    str_shared menu_name;
    uint8_t menu_type = 0;
    uint32_t menu_flags = 0;
    bool active = false;
    ui_manager* owner = nullptr;
    ui_menu* parent = nullptr;
    ui_menu* child = nullptr;
};
