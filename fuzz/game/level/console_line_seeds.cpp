// Writes the configuration-file seeds of the console-line fuzz target with the configuration writer
// itself: the user.cfg a first run saves (the default bindings and the state lines among the saved
// variables), lines that run into the binding and state-line limits, environment, render and video
// lines, and the save commands with a save naming another level and one naming no level at all.
#include "fuzz/seed_file.h"

#include "core/console/console.h"
#include "engine/commands/state_lines.h"
#include "engine/input/cinput.h"
#include "engine/startup/core_globals.h"
#include "game/game_commands.h"
#include "game/session/cgame.h"

#include <string>

namespace {

bool write_text(const std::string& dir, const char* name, uint8_t mode, const std::string& text) {
    std::vector<uint8_t> bytes(1, mode);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return seed_file::write(dir, name, bytes);
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    cinput input;
    input.set_action_table(game_action_table);
    g_input = &input;
    saved_state_lists lists;
    g_saved_state_lists = &lists;
    register_game_commands();
    register_binding_commands();
    console* c = console::instance();
    for (const char* const* line = default_script; *line; ++line)
        c->execute_line(*line);
    c->execute_line("xbox_state_data (1,5,1f)(3=10,7=ffffffff)");
    c->execute_line("xbox_net_data (2=1,4=9)");
    const std::string saved = c->save_text();
    g_input = nullptr;
    g_saved_state_lists = nullptr;
    return write_text(dir, "user_cfg", 4, saved) &&
           write_text(dir, "bind_long", 4,
                      "bind " + std::string(300, 'a') + " kW\r\nbind jump " + std::string(256, 'k')) &&
           write_text(dir, "bind_pad", 4, "unbindall\r\nbind jump x_a\r\nbind use kE\nunbind use") &&
           write_text(dir, "state_misfit", 4,
                      "xbox_state_data (1,123456789)(2=3)\r\nxbox_net_data (1=2,3)") &&
           write_text(dir, "environment", 4,
                      "environment dawn\r\nenvironment storm front, 2.5\r\nenvironment noon, 1e39, 1\r\n"
                      "environment dawn,,\r\nenvironment , -3, 99999999999999999999\r\nenvironment\r\n"
                      "r_texnostreaming on\r\nr_reset\r\nr_res_hor 1000000\r\nr_supersample nan") &&
           write_text(dir, "save_lines", 4,
                      "gamesave\r\ngamesave slot_1\r\ngameload slot=demo\\shed\r\nadd_save_cb\r\n"
                      "new_game demo\\yard intro\r\ncontinue") &&
           write_text(dir, "gameload_hostile", 1, "gameload x=..\\..\\demo\\shed\\:");
}

} // namespace

static const seed_file::registration
    registered_seeds({"console_line", {"console_line corpus folder"}, &write_seeds});
