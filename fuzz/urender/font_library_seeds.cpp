// Writes the seed inputs of the font library fuzz target: the font compiler's library of two
// fonts, whole and cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/render/font_sheet.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    content::font_list list;
    std::string why;
    std::vector<content::font_output> files;
    if (!content::parse_font_list(
            "lang us\nfont console \"DejaVu Sans Mono\" 10\nfont menu \"DejaVu Sans\" 12\n", "seed", list,
            why) ||
        !content::build_fonts(list, files, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return false;
    }
    const std::vector<uint8_t>& file = files.back().bytes; // the library comes last
    if (!seed_file::write(dir, "two_fonts", file)) return false;
    std::vector<uint8_t> cut(file.begin(), file.begin() + long(file.size() / 2));
    if (!seed_file::write(dir, "two_fonts_cut", cut)) return false;
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"font_library", {"corpus folder"}, &write_seeds});
