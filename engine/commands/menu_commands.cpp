// Game-shell commands that open and close the UI manager's menus: "mainmenu" (the pause menu, or a
// named one), "hidemenu" and "notification" (the UI manager's notification shown). The UI
// module answers through its hooks; without it they only hide the console.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/strings/str_helpers.h"
#include "engine/session/modules.h"

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t max_menu_words = 32;

void cmd_mainmenu(const char* args) {
    console::instance()->hide();
    std::string words[max_menu_words];
    const uint32_t n = std::min(split_words(args, words, max_menu_words), max_menu_words);
    modules_ui().open_menu(n ? words[0].c_str() : "default");
}

void cmd_hidemenu(const char*) {
    console::instance()->hide();
    modules_ui().hide_menus();
}

void cmd_notification(const char* args) {
    console::instance()->hide();
    const char* text = (args && *args) ? args : "not_implemented_yet";
    // The menus open stay as they are: a notification shows over them.
    modules_ui().reset_notification();
    modules_ui().show_notification(text);
}

cmd_func mainmenu_cmd("mainmenu", &cmd_mainmenu, cmd_func_lower_case);
cmd_func hidemenu_cmd("hidemenu", &cmd_hidemenu, cmd_func_lower_case);
cmd_func notification_cmd("notification", &cmd_notification, cmd_func_lower_case);

} // namespace
