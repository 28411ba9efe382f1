// Bitmap fonts from the system's outline fonts: each font of a list is rasterised with FreeType
// (printable ASCII, glyph index = character code; or a string table's characters) into its own glyph sheet,
// an RGBA ".dds" (white, coverage in alpha), and all of them are described in the language's
// "scripts/fonts_<lang>.bin".
//
// List syntax, one statement a line ("#" starts a comment):
//   lang us
//   streamed
//   font console "DejaVu Sans Mono" 16
// The family is found with fontconfig (fc-match); its name may hold letters, digits, blanks and "-".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

struct font_source {
    std::string name, family;
    uint32_t pixels = 16;
};

struct font_list {
    std::string lang;
    // "streamed": every sheet is written as a streamed BC3 texture of at least 512 x 512 (its
    // metadata and level files, as a texture source's) instead of the RGBA ".dds".
    bool streamed = false;
    std::vector<font_source> fonts;
    // A string table's characters (from "--strings"): glyph i is character i of the table, and the
    // sheets are named "fonts\\<name>_<lang>" since they are that table's. Empty: printable ASCII,
    // glyph index = character code, sheets "fonts\\<name>".
    std::vector<uint16_t> chars;
};

struct font_output {
    std::string relative; // under the output folder
    std::vector<uint8_t> bytes;
};

bool parse_font_list(const std::string& text, const std::string& source, font_list& out, std::string& why);
// The library and one sheet per font; false with the reason when a family or glyph cannot be had.
bool build_fonts(const font_list& list, std::vector<font_output>& out, std::string& why);
// An uncompressed 32-bit ".dds" of one level.
std::vector<uint8_t> dds_rgba8(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height);

} // namespace content
