#include "engine/startup/core_globals.h"
#include "game/game_module.h"
#include "ui/ui_module.h"
#include <string>

int main(int argc, char** argv) {
    // The modules above the engine, before anything of the start-up runs.
    game_module_register();
    ui_module_register();
    // The shell reads one command text, program path first and quoted, as the system hands it over.
    std::string text = "\"";
    text += argc > 0 ? argv[0] : "orvel-nivra";
    text += "\"";
    for (int i = 1; i < argc; ++i) {
        text += ' ';
        text += argv[i];
    }
    return process_entry(text.c_str());
}
