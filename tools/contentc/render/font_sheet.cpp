/*
 * Draws the glyphs of each listed font into a square sheet with FreeType and describes them all in
 * one archive. parse_font_list turns the text form into a font_list, and build_fonts works through
 * that list: it asks fontconfig for a file, packs the glyphs, outputs the sheet and keeps the
 * rectangles for the archive written at the end. list.chars decides what is drawn, printable ASCII
 * when it is empty and the characters of that table otherwise. A streamed list sends its sheets
 * through image_texture_files, any other through dds_rgba8.
 */
#include "tools/contentc/render/font_sheet.h"

#include "tools/contentc/render/texture_source.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

namespace content {

namespace {

// Both ends are included, from the space to the tilde, which makes 95 characters.
constexpr uint32_t first_char = 32, last_char = 126;

// The name ends up in a shell command, so the accepted set is an explicit list that leaves out
// quotes and other shell characters. Weigh that before widening it.
bool family_ok(const std::string& f) {
    if (f.empty() || f.size() > 64) return false;
    for (char c : f)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
              c == '-'))
            return false;
    return true;
}

// The family's file as fontconfig resolves it; the name was checked, so it cannot leave the quotes.
std::string family_file(const std::string& family) {
    // The format prints the bare path without a newline, so the output can be used as it is.
    // fc-match answers with its nearest match, so a family that is not installed usually yields
    // another font's file and not an error.
    const std::string cmd = "fc-match --format=%{file} '" + family + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[1024];
    std::string out;
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

// An entry whose glyph was never drawn stays all zero and is still written to the archive.
struct glyph_rect {
    int16_t x = 0, y = 0;
    uint16_t w = 0, h = 0;
    int16_t xoff = 0, yoff = 0, adv = 0;
};

// Lowest byte first, whatever the host's order: 124 is stored as 7C 00 00 00. The four bytes must
// already exist in b.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

} // namespace

// Offsets count from the start of the file: 4 bytes of magic and a header of 124 make 128, and the
// pixels follow. rgba must hold width * height * 4 bytes, as its size is not checked.
std::vector<uint8_t> dds_rgba8(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
    std::vector<uint8_t> b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    put32(b, 4, 124);
    put32(b, 8, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000); // caps, height, width, pitch, pixel format
    put32(b, 12, height);
    put32(b, 16, width);
    // The pitch is the bytes in one row, 1024 for a sheet 256 wide.
    put32(b, 20, width * 4);
    put32(b, 76, 32);
    put32(b, 80, 0x41); // RGB with alpha, no four-character code
    put32(b, 88, 32);
    // Read as little-endian words, these masks put red in the first byte and alpha in the last,
    // which is the order of the pixels passed in.
    put32(b, 92, 0x000000FF);
    put32(b, 96, 0x0000FF00);
    put32(b, 100, 0x00FF0000);
    put32(b, 104, 0xFF000000);
    put32(b, 108, 0x1000);
    // Appended a byte at a time: GCC 12 reports a range insert here as an overflow that cannot happen.
    b.reserve(b.size() + rgba.size());
    for (const uint8_t v : rgba)
        b.push_back(v);
    return b;
}

// Reads one statement per line and stops at the first error, with source and line number in why.
// Statements before that line have already changed out.
bool parse_font_list(const std::string& text, const std::string& source, font_list& out, std::string& why) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& what) {
        why = source + ":" + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // A '#' starts a comment even between quotes, since the line is cut before it is split up.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream l(line);
        std::string word;
        if (!(l >> word)) continue;
        if (word == "streamed") {
            out.streamed = true;
        } else if (word == "lang") {
            if (!(l >> out.lang) || out.lang.size() > 16) return fail("lang needs a short name");
        } else if (word == "font") {
            font_source f;
            if (!(l >> f.name)) return fail("font needs a name");
            // The quotes are searched in the line itself because a family may contain blanks,
            // which >> would split. Without a first quote q2 is npos too, so a single test covers
            // both.
            const size_t q1 = line.find('"'), q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
            if (q2 == std::string::npos) return fail("font needs a quoted family");
            f.family = line.substr(q1 + 1, q2 - q1 - 1);
            if (!family_ok(f.family)) return fail("family names hold letters, digits, blanks and '-' only");
            std::istringstream rest(line.substr(q2 + 1));
            // Signed, so that a negative size is refused by the range test instead of wrapping to
            // a large one.
            long px = 0;
            if (!(rest >> px) || px < 6 || px > 128) return fail("font needs a pixel size of 6 to 128");
            f.pixels = uint32_t(px);
            // The name becomes the sheet's file name, so two fonts of one name would claim the
            // same path.
            for (const font_source& o : out.fonts)
                if (o.name == f.name) return fail("font '" + f.name + "' given twice");
            out.fonts.push_back(f);
        } else {
            return fail("unknown statement '" + word + "'");
        }
    }
    if (out.lang.empty()) return fail("no lang");
    return true;
}

// Sheets go into out as each font is finished, so a failure in a later font leaves the earlier
// ones there. The archive is added last, after every font has succeeded.
bool build_fonts(const font_list& list, std::vector<font_output>& out, std::string& why) {
    FT_Library ft = nullptr;
    if (FT_Init_FreeType(&ft)) return why = "FreeType does not start", false;
    struct built {
        std::string name, texture;
        uint32_t sheet = 256;
        float line = 0;
        std::vector<glyph_rect> glyphs;
    };
    std::vector<built> fonts;
    // Failures inside the loop set this and break instead of returning, so the face and the
    // library are still released.
    bool ok = true;
    for (const font_source& src : list.fonts) {
        const std::string file = family_file(src.family);
        FT_Face face = nullptr;
        if (file.empty() || FT_New_Face(ft, file.c_str(), 0, &face)) {
            why = "no font file for family '" + src.family + "'";
            ok = false;
            break;
        }
        // A width of 0 makes FreeType use the height for both.
        FT_Set_Pixel_Sizes(face, 0, src.pixels);
        built b;
        b.name = src.name;
        b.texture = "fonts\\" + src.name + (list.chars.empty() ? "" : "_" + list.lang);
        // (glyph index, character) of every glyph drawn.
        std::vector<std::pair<uint32_t, uint32_t>> wanted;
        if (list.chars.empty()) {
            for (uint32_t c = first_char; c <= last_char; ++c)
                wanted.emplace_back(c, c);
        } else {
            // Table code reaches index 8383; controls and DEL stay without pictures.
            const uint32_t n = list.chars.size() < 8384 ? uint32_t(list.chars.size()) : 8384u;
            // Index 0 is never drawn. The table's index, not the character, is what selects the
            // rectangle later.
            for (uint32_t i = 1; i < n; ++i)
                if (list.chars[i] >= 32 && list.chars[i] != 127) wanted.emplace_back(i, list.chars[i]);
        }
        // FreeType's metrics count in 64ths of a pixel, so the shift leaves whole pixels: 1856
        // becomes 29.
        b.line = float(face->size->metrics.height >> 6);
        const int ascender = int(face->size->metrics.ascender >> 6);
        // Sized so that an index selects its rectangle directly; for ASCII that is 127 entries, of
        // which 0 to 31 stay empty.
        b.glyphs.resize(list.chars.empty() ? last_char + 1 : list.chars.size());
        // Shelf packing; the sheet doubles until every glyph fits.
        // A streamed sheet climbs past its first 64 x 64 image only from 512 up.
        for (b.sheet = list.streamed ? 512 : 128; b.sheet <= 2048; b.sheet *= 2) {
            // Each attempt starts from a clear image and packs from the beginning, which
            // overwrites the rectangles of a smaller sheet that overflowed.
            std::vector<uint8_t> rgba(size_t(b.sheet) * b.sheet * 4, 0);
            // The colour is white throughout and only alpha carries the glyph, so filtering at an
            // edge does not blend in a dark fringe.
            for (size_t i = 0; i < rgba.size(); i += 4)
                rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
            uint32_t pen_x = 1, pen_y = 1, shelf = 0;
            bool fits = true;
            for (size_t k = 0; k < wanted.size() && fits; ++k) {
                const uint32_t c = wanted[k].first;
                // A character that fails to load is skipped and keeps its zero rectangle; the font
                // goes on without it.
                if (FT_Load_Char(face, wanted[k].second, FT_LOAD_RENDER)) continue;
                const FT_GlyphSlot g = face->glyph;
                // A blank still gets one empty texel, so that it counts as a glyph and advances.
                const uint32_t w = g->bitmap.width ? g->bitmap.width : 1,
                               h = g->bitmap.rows ? g->bitmap.rows : 1;
                // The extra 1 keeps a free texel at the right edge. On a 128 sheet, a glyph 8 wide
                // at pen_x 120 needs 129 and moves to a new shelf.
                if (pen_x + w + 1 > b.sheet) {
                    pen_x = 1;
                    pen_y += shelf + 1;
                    shelf = 0;
                }
                if (pen_y + h + 1 > b.sheet) {
                    fits = false;
                    break;
                }
                // Uses the bitmap's own size and not w and h, because a blank has no pixels to
                // read. Rows are pitch bytes apart, which can exceed the width.
                for (uint32_t y = 0; y < g->bitmap.rows; ++y)
                    for (uint32_t x = 0; x < g->bitmap.width; ++x)
                        rgba[(size_t(pen_y + y) * b.sheet + pen_x + x) * 4 + 3] =
                            g->bitmap.buffer[size_t(y) * size_t(g->bitmap.pitch) + x];
                glyph_rect& r = b.glyphs[c];
                r.x = int16_t(pen_x);
                r.y = int16_t(pen_y);
                r.w = uint16_t(w);
                r.h = uint16_t(h);
                r.xoff = int16_t(g->bitmap_left);
                // Distance from the top of the line down to the glyph: with an ascender of 22 and
                // a bitmap top of 17 it is 5.
                r.yoff = int16_t(ascender - g->bitmap_top);
                r.adv = int16_t(g->advance.x >> 6);
                pen_x += w + 1;
                if (h > shelf) shelf = h;
            }
            if (fits) {
                // substr(6) drops the leading "fonts\", so "fonts\title" gives
                // "textures/fonts/title.dds".
                if (!list.streamed) {
                    out.push_back({"textures/fonts/" + b.texture.substr(6) + ".dds",
                                   dds_rgba8(rgba, b.sheet, b.sheet)});
                    break;
                }
                // Coverage in alpha keeps its steps in BC3; the files are a texture source's.
                std::vector<texture_output> files;
                if (!image_texture_files(b.texture, rgba, b.sheet, b.sheet, true, true, files, why)) {
                    ok = false;
                    break;
                }
                for (texture_output& t : files)
                    out.push_back({t.path, std::move(t.bytes)});
                break;
            }
        }
        FT_Done_Face(face);
        if (!ok) break;
        // The size loop breaks at the size that fits, so b.sheet reaches 4096 only when even 2048
        // was too small.
        if (b.sheet > 2048) {
            why = "font '" + src.name + "' does not fit a 2048 sheet";
            ok = false;
            break;
        }
        fonts.push_back(b);
    }
    FT_Done_FreeType(ft);
    if (!ok) return false;

    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x10);
        if (!w) return why = "no archive writer", false;
        ref_ptr<archive_array> a =
            w->open_inline_array(0, "descriptions", "rec_%04d", uint32_t(fonts.size()));
        char element[16];
        for (size_t i = 0; i < fonts.size(); ++i) {
            const built& f = fonts[i];
            std::snprintf(element, sizeof element, "rec_%04d", int(i));
            w->write_section(0, element);
            w->write_stringz(0, "lang", list.lang.c_str());
            w->write_stringz(0, "name", f.name.c_str());
            w->write_stringz(0, "texture", f.texture.c_str());
            // Converts texels to texture coordinates: on a 256 sheet, x 64 times 1/256 is 0.25.
            const float inv = 1.0f / float(f.sheet);
            w->write_vec2f(0, "inv_scale", vec2f{inv, inv});
            w->write_fp32(0, "line_height", f.line);
            ref_ptr<archive_array> t =
                w->open_inline_array(0, "tcmap", "rec_%04d", uint32_t(f.glyphs.size()));
            for (size_t k = 0; k < f.glyphs.size(); ++k) {
                const glyph_rect& g = f.glyphs[k];
                std::snprintf(element, sizeof element, "rec_%04d", int(k));
                w->write_section(0, element);
                w->write_u16(0, "x", uint16_t(g.x));
                w->write_u16(0, "y", uint16_t(g.y));
                w->write_u16(0, "width", g.w);
                w->write_u16(0, "height", g.h);
                // Offsets can be negative and are stored as their 16-bit pattern, -1 as 65535, so
                // a reader has to take them back as signed.
                w->write_u16(0, "xoffset", uint16_t(g.xoff));
                w->write_u16(0, "yoffset", uint16_t(g.yoff));
                w->write_u16(0, "xadvance", uint16_t(g.adv));
            }
        }
        // The archive has to be finished before its bytes are copied from storage below.
        w->finish();
    }
    out.push_back({"scripts/fonts_" + list.lang + ".bin",
                   std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length())});
    return true;
}

} // namespace content
