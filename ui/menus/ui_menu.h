// ui_menu: one menu of the user interface as the UI manager's accessors see it: its name and its
// type byte. Loading and handling menus come with the menus subsystem.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

struct ui_menu {
    str_shared menu_name;
    uint8_t menu_type = 0;
};
