#include "engine/startup/core_globals.h"
#include <string>

int main(int argc, char** argv) {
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
