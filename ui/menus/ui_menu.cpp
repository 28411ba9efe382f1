#include "ui/menus/ui_menu.h"

#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "ui/manager/ui_manager.h"

#include <cstdio>

namespace {
const char* text_of(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}
} // namespace

void ui_menu::activate(ui_menu* new_parent) {
    if (!(menu_flags & menu_flag_without_level) && !g_engine.level) return;
    if (owner && owner->current_menu() == this) return;
    log_printf("Activate menu [%s]", text_of(menu_name));
    child = nullptr;
    parent = new_parent;
    if (owner) owner->link_menu(this);
    active = true;
    pause(true);
}

void ui_menu::deactivate(bool close_chain) {
    log_printf("Deactivate menu [%s]", text_of(menu_name));
    active = false;
    if (!close_chain) {
        if (parent) parent->child = nullptr;
    } else if (child) {
        child->deactivate(true);
    }
    if (owner) owner->unlink_menu(this);
    pause(false);
    child = nullptr;
    parent = nullptr;
}

void ui_menu::pause(bool push) {
    if (menu_flags & menu_flag_no_pause) return;
    char reason[300];
    snprintf(reason, sizeof reason, "ui_menu [%s]", text_of(menu_name));
    if (push)
        g_engine.push_pause(reason);
    else
        g_engine.pop_pause(reason);
}
