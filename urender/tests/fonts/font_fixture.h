// A font host over library files held in memory, and a writer of those files in the engine's own
// archive form, for the font library and text output tests.
#pragma once

#include "core/archive/archive_stream.h"
#include "core/files/memory_reader.h"
#include "testing/archive_bytes.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/fonts/cfont.h"
#include "urender/fonts/font_library.h"
#include "urender/shaders/shader_instance.h"
#include "urender/tests/fake_backend.h"
#include "urender/textures/texture.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace font_test {

// One font of a library file, as library_bytes writes it. inv_scale is the size of one texel,
// 1/256 for a 256-texel sheet, and goes to both axes, so the sheets are square.
struct font_entry {
    std::string lang, name, texture;
    float inv_scale = 1.0f / 256.0f;
    float line_height = 16.0f;
    std::vector<font_glyph> glyphs;
};

// n glyphs 8 wide in a row of a 256-texel sheet, each advancing by `advance`; glyph 0 is empty.
inline std::vector<font_glyph> glyph_row(uint32_t n, int16_t advance = 8) {
    std::vector<font_glyph> g(n);
    // 32 columns of 8 and 16 rows of 16 fill the 256 x 256 sheet: glyph 40 lies at x 64, y 16.
    // From glyph 512 the places repeat, so a row of any length stays inside the sheet.
    for (uint32_t i = 1; i < n; ++i)
        g[i] = font_glyph{int16_t((i % 32) * 8), int16_t((i / 32 % 16) * 16), 8, 16, 0, 0, advance};
    return g;
}

inline std::vector<uint8_t> library_bytes(const std::vector<font_entry>& fonts,
                                          uint8_t flags = archive_stream::flag_keyed) {
    return test_support::archive_bytes(flags, [&](archive_stream& w) {
        ref_ptr<archive_array> a = w.open_inline_array(0, "descriptions", "rec_%04d", uint32_t(fonts.size()));
        char element[16];
        for (size_t i = 0; i < fonts.size(); ++i) {
            const font_entry& f = fonts[i];
            // The glyph loop below overwrites this buffer, so the name is formatted again for each
            // font. Both name formats must match the pattern their array was opened with.
            std::snprintf(element, sizeof element, "rec_%04d", int(i));
            w.write_section(0, element);
            w.write_stringz(0, "lang", f.lang.c_str());
            w.write_stringz(0, "name", f.name.c_str());
            w.write_stringz(0, "texture", f.texture.c_str());
            w.write_vec2f(0, "inv_scale", vec2f{f.inv_scale, f.inv_scale});
            w.write_fp32(0, "line_height", f.line_height);
            ref_ptr<archive_array> t = w.open_inline_array(0, "tcmap", "rec_%04d", uint32_t(f.glyphs.size()));
            for (size_t k = 0; k < f.glyphs.size(); ++k) {
                const font_glyph& g = f.glyphs[k];
                std::snprintf(element, sizeof element, "rec_%04d", int(k));
                w.write_section(0, element);
                // Signed fields go out as their 16-bit patterns: a y of -2 is written as 65534.
                // The order must match keys below, as the two are paired by position.
                const uint16_t v[7] = {
                    uint16_t(g.x),       uint16_t(g.y),       g.width, g.height, uint16_t(g.xoffset),
                    uint16_t(g.yoffset), uint16_t(g.xadvance)};
                static const char* const keys[7] = {"x",       "y",       "width",   "height",
                                                    "xoffset", "yoffset", "xadvance"};
                for (int j = 0; j < 7; ++j)
                    w.write_u16(0, keys[j], v[j]);
            }
        }
    });
}

// Effects with every text technique, in mode order.
inline shader_instance* text_effect() {
    // No reference is added here; test_host::shader_by_name does that. A technique's position is
    // the index the text mode test expects, so the order of the names matters: "glow" is 6.
    auto* s = new shader_instance;
    for (const char* n : {"normal", "normal_z", "fullrgb", "fullrgb_z", "plain", "plain_z", "glow"}) {
        shader_technique t;
        t.name = str_shared(n);
        s->techniques.push_back(t);
    }
    return s;
}

// Answers the library and its fonts from plain fields that a test sets, and records their
// secondary table calls. It must outlive the font_library built on it.
struct test_host : font_host {
    std::map<std::string, std::vector<uint8_t>> files;
    std::string lang = "us";
    std::vector<std::string> secondary_loads;
    int secondary_releases = 0;
    // commands() dereferences this, so a test that draws must set it first; the library tests
    // leave it null.
    render_cmd_list* list = nullptr;
    float width = 1280.0f, height = 720.0f, h_scale = 1.0f;
    uint32_t now = 100;
    bool active = true;
    bool stereo = false;
    std::vector<shader_instance*> effects;

    ~test_host() {
        for (shader_instance* s : effects)
            s->release();
    }
    void put(const std::string& language, const std::vector<uint8_t>& bytes) {
        // The key must equal the path the library asks for, backslashes included. Putting a
        // language again replaces its file, which is how reloads are staged.
        files["content\\scripts\\fonts_" + language + ".bin"] = bytes;
    }
    ref_ptr<memory_reader> read_file(const char* path) override {
        auto f = files.find(path);
        // A language that was not put yields an empty pointer, the missing-file case. Otherwise
        // the reader is handed a pointer into files, so the entry must stay unchanged while it
        // reads.
        if (f == files.end()) return {};
        return ref_ptr<memory_reader>(
            memory_reader::create_view(f->second.data(), int32_t(f->second.size())));
    }
    const char* language() override { return lang.c_str(); }
    ref_ptr<texture> texture_by_name(const char*) override { return {}; }
    shader_instance* shader_by_name(const char*, const char*) override {
        shader_instance* s = text_effect();
        s->add_ref(); // the caller's
        s->add_ref(); // ours, so the test can look at what was recorded
        effects.push_back(s);
        return s;
    }
    void load_secondary_table(const char* l) override { secondary_loads.push_back(l); }
    void release_secondary_table() override { ++secondary_releases; }
    render_cmd_list& commands() override { return *list; }
    void output_size(float* w, float* h) override {
        *w = width;
        *h = height;
    }
    float horizontal_scale() override { return h_scale; }
    uint32_t frame() override { return now; }
    bool output_active() override { return active; }
    bool stereo_active() override { return stereo; }
    // The offset keeps index and character apart in a log line: index 128 is told as char 1128.
    uint32_t char_for_index(uint32_t index) override { return index + 1000; }
};

} // namespace font_test
