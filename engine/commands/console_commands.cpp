// Game-shell commands around the console itself: the command list, the pause switch and the way
// back to the main menu.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include <cstdio>
#include <cstring>

namespace {

void help_line(void*, cmd_base* c) {
    char status[cmd_text_size];
    c->status(status);
    // The parenthesised status is cut to 127 characters.
    char shown[128];
    const size_t n = strnlen(status, sizeof shown - 3);
    shown[0] = '(';
    memcpy(shown + 1, status, n);
    shown[n + 1] = ')';
    shown[n + 2] = 0;
    char info[cmd_text_size];
    c->info(info);
    log_printf("%-40s %10s : %s", c->name, shown, info);
}

void cmd_help(const char*) {
    log_printf("- ---------------------------------------------");
    console::instance()->each(&help_line, nullptr);
    log_printf("- ---------------------------------------------");
}

void cmd_pause(const char* args) {
    const char* a = args ? args : "";
    bool on;
    if (!*a)
        on = !g_engine.is_paused();
    else if (!strcmp(a, "off") || !strcmp(a, "0"))
        on = false;
    else
        on = true; // "on", "1" and any other text
    g_engine.set_paused(on);
    log_printf("%s is %s", "pause", g_engine.is_paused() ? "on" : "off");
}

void cmd_quit_menu(const char*) {
    console::instance()->hide();
    console::instance()->execute("change_map %s", campaign_start_folder().c_str());
}

cmd_func help_cmd("help", &cmd_help, cmd_func_lower_case);
cmd_func pause_cmd("pause", &cmd_pause, cmd_func_lower_case);
cmd_func quit_menu_cmd("quit_menu", &cmd_quit_menu, cmd_func_lower_case);

} // namespace
