// Writes the seed inputs of the shop windows target: the demo's two window sections taken out of
// the HUD's layout, compiled keyed and plain, each also cut short.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/typed_data.h"

namespace {

// The text of one top-level section of the layout, from its name to its closing brace.
std::string section_text(const std::string& text, const std::string& name) {
    const size_t at = text.find("\n    " + name + " : section {");
    if (at == std::string::npos) return {};
    int depth = 0;
    for (size_t i = text.find('{', at); i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) return text.substr(at + 1, i + 1 - (at + 1)) + "\n";
    }
    return {};
}

bool write_seeds(const std::vector<std::string>& folders) {
    std::ifstream in(folders[1] + "/keyed/hud_manager.txt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string deal = section_text(text.str(), "ui.ui_trade_deal"),
                      exchange = section_text(text.str(), "ui.ui_bullet_exchange");
    if (deal.empty() || exchange.empty()) {
        std::fprintf(stderr, "no shop windows in keyed/hud_manager.txt under %s\n", folders[1].c_str());
        return false;
    }
    const std::string source = "data \"scripts\\\\trade_windows.bin\" sized {\n" + deal + exchange + "}\n";
    for (bool keyed : {true, false}) {
        std::vector<content::typed_data_file> files;
        content::error err;
        if (!content::compile_typed_data(source, "trade_windows.txt", keyed, files, err) || files.empty()) {
            std::fprintf(stderr, "%s\n", err.text().c_str());
            return false;
        }
        const std::vector<uint8_t>& file = files[0].bytes;
        const std::string base = keyed ? "demo_keyed" : "demo_plain";
        if (!seed_file::write(folders[0], base, file)) return false;
        const std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() / 2);
        if (!seed_file::write(folders[0], base + "_cut", cut)) return false;
    }
    return true;
}

} // namespace

static const seed_file::registration
    registered_seeds({"trade_windows", {"corpus folder", "demo data folder"}, &write_seeds});
