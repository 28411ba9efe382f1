/*
 * Captions are drawn here by resolving their text, laying it out in a box and printing each run
 * with the font it was laid out for. Drawing and measuring share one path, so a measured rectangle
 * comes from the same layout that is printed. That layout is kept between calls and rebuilt only
 * when something in its key changes. The timed caption adds a clock on top: a single start time
 * decides whether it is hidden, appearing, held or fading.
 */
#include "ui/controls/ui_caption.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"
#include "ui/text/text_layout.h"
#include "ui/text/text_ref.h"

#include <cstring>

bool ui_font_style::load(archive_stream& ar) {
    bool ok = io(ar, "font_text_size", text_size);
    ok = io(ar, "font_sym_size", symbol_size) && ok;
    ok = io(ar, "font_symt_size", symt_size) && ok;
    ok = io(ar, "font_text_color", io_color(text_color)) && ok;
    ok = io(ar, "font_sym_color", io_color(symbol_color)) && ok;
    ok = io(ar, "font_symt_color", io_color(symt_color)) && ok;
    return ok && !ar.failed();
}

void ui_font_style::save(archive_stream& ar) const {
    // Copies are needed because the colour wrapper takes a modifiable value and the members are
    // const here.
    uint32_t a = text_color, b = symbol_color, c = symt_color;
    io(ar, "font_text_size", text_size);
    io(ar, "font_sym_size", symbol_size);
    io(ar, "font_symt_size", symt_size);
    io(ar, "font_text_color", io_color(a));
    io(ar, "font_sym_color", io_color(b));
    io(ar, "font_symt_color", io_color(c));
}

bool ui_caption::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = ui_font_style::load(ar) && ok;
    str_shared key;
    ok = io(ar, "caption", io_tagged(archive_string_kind::choose, key)) && ok;
    text = choose_value(key);
    text.set_small_field(1);
    text.value = 0;
    // The rectangle stays empty until the first draw or measurement fills it.
    for (float& v : drawn_rect)
        v = 0.0f;
    changed = 1;
    return ok && !ar.failed();
}

void ui_caption::save(archive_stream& ar) const {
    ui_control::save(ar);
    ui_font_style::save(ar);
    str_shared key = text.text;
    io(ar, "caption", io_tagged(archive_string_kind::choose, key));
}

void ui_caption::draw_caption(float fade, bool measure_only) {
    // The text routine reads these two copies, not the control's alignment fields, so they must be
    // set before it is called.
    h_align = h_alignment;
    v_align = v_alignment;
    // Resolving works on a copy, and is repeated on each call so that the layout key sees the
    // current text.
    choose_value t = text;
    const str_shared s = resolve_text_ref(t, false);
    const vec2f p = get_position();
    draw_text(s.empty() ? "" : s.c_str(), p.x, p.y, size.x, size.y, fade, drawn_rect, measure_only);
}

// Measuring prints nothing, so the fade passed here does not show. It also refreshes the stored
// rectangle.
void ui_caption::get_screen_rect(float (&out)[4]) {
    draw_caption(0.0f, true);
    for (int i = 0; i < 4; ++i)
        out[i] = drawn_rect[i];
}

// A null string counts as empty, and a null output skips the rectangle.
void ui_caption::draw_text(const char* s, float x, float y, float w, float h, float fade, float* out,
                           bool measure_only) {
    ui_control_env& env = ui_control_env_current();
    const vec4f ndc = ui_rect_to_ndc(vec4f{x, y, w, h});
    // The fade must lie between 0 and 1 to fit one byte of alpha: 0.5 gives 127.
    const uint32_t a = uint32_t(fade * 255.0f);
    // The order matters: the same index picks the font, its size and its colour, and index 0 is
    // the main font the layout starts from.
    static const str_shared names[3] = {str_shared("regular"), str_shared("symbols"), str_shared("menu")};
    ui_font* fonts[3] = {};
    for (uint8_t i = 0; i < 3; ++i) {
        ui_font* f = env.font(names[i]);
        fonts[i] = f;
        if (!f) continue;
        if (!measure_only) {
            f->set_halign(0);
            f->set_valign(v_align);
            // Sizes are given for a screen 768 high and passed on as a fraction of its height: 24
            // becomes 0.03125.
            f->set_size(size_at(i) / 768.0f);
            f->set_colour(((color_at(i) & 0x00FFFFFFu) | (a << 24)));
        }
        if (text_font* lf = f->layout_font()) {
            // The layout font gets its size even when only measuring, because the measured extent
            // depends on it.
            lf->set_size(size_at(i) / 768.0f);
            lf->set_colour(((color_at(i) & 0x00FFFFFFu) | (a << 24)));
        }
    }
    text_layout& layout = layout_;
    text_font* main = fonts[0] ? fonts[0]->layout_font() : nullptr;
    const ui_display d = ui_current_display();
    const bool pad = text_env_current().pad_active();
    layout_key& k = key_;
    // The fade is not part of the key, so a caption that is only fading keeps its layout. The
    // string comparison comes last and is reached only when all the cheaper tests agree.
    const bool same = k.valid && k.font == main && k.h == h_align && k.v == v_align && k.pad == pad &&
                      k.width == d.width && k.height == d.height && k.rect.x == ndc.x && k.rect.y == ndc.y &&
                      k.rect.z == ndc.z && k.rect.w == ndc.w && k.sizes[0] == text_size &&
                      k.sizes[1] == symbol_size && k.sizes[2] == symt_size &&
                      std::strcmp(k.text.empty() ? "" : k.text.c_str(), s ? s : "") == 0;
    if (!same) {
        uint32_t lines = 0;
        measured_ = vec2f{0.0f, 0.0f};
        // Without text or without the main font the layout is emptied and measures zero. The key
        // is recorded in that case too, so the next identical call does no work.
        if (s && *s && main)
            text_layout::build(s, main, ndc, layout, lines, true, measured_, 0.0f, h_align, v_align);
        else
            layout.clear();
        k.text = str_shared(s ? s : "");
        k.rect = ndc;
        k.sizes[0] = text_size, k.sizes[1] = symbol_size, k.sizes[2] = symt_size;
        k.width = d.width, k.height = d.height;
        k.font = main, k.h = h_align, k.v = v_align, k.pad = pad;
        k.valid = true;
    }
    const vec2f measured = measured_;
    if (!measure_only) {
        for (const text_run& r : layout.runs) {
            if (r.text.empty()) continue;
            // The main font is the fallback for a run whose layout font matches none of the three.
            ui_font* f = fonts[0];
            for (ui_font* c : fonts)
                if (c && c->layout_font() == r.font) f = c;
            if (f)
                f->print((r.x + 1.0f) * 0.5f * float(d.width), (r.y + 1.0f) * 0.5f * float(d.height),
                         r.text.c_str());
        }
        for (ui_font* f : fonts)
            if (f) f->flush();
    }
    if (out) {
        out[0] = x * float(ui_usable_width(d)) / 1024.0f;
        out[1] = y * float(d.height) / 768.0f;
        // The measured size is on a scale where the screen is 2 wide, hence the half: 0.5 on a
        // screen 1920 wide is 480 pixels.
        out[2] = out[0] + measured.x * 0.5f * float(d.width);
        out[3] = out[1] + measured.y * 0.5f * float(d.height);
    }
}

bool ui_timed_caption::load(archive_stream& ar) {
    bool ok = ui_caption::load(ar);
    ok = io(ar, "accrue", accrue) && ok;
    ok = io(ar, "ttl", ttl) && ok;
    ok = io(ar, "falloff", falloff) && ok;
    start = 0.0;
    return ok && !ar.failed();
}

void ui_timed_caption::save(archive_stream& ar) const {
    ui_caption::save(ar);
    io(ar, "accrue", accrue);
    io(ar, "ttl", ttl);
    io(ar, "falloff", falloff);
}

// A result of -1 means not running or finished. With accrue 1, ttl 3 and falloff 2, the alpha is
// 0.5 at 0.5 seconds, 1 at 2 seconds, 0.5 at 5 seconds and -1 from 6 seconds on. A zero accrue or
// falloff makes its branch unreachable, so neither division is by zero.
float ui_timed_caption::alpha_at(double now) const {
    if (start < 0.001) return -1.0f;
    const double t = now - start;
    if (t < accrue) return float(t / accrue);
    if (t < double(accrue) + ttl) return 1.0f;
    if (t < double(accrue) + ttl + falloff) return float(1.0 - (t - accrue - ttl) / falloff);
    return -1.0f;
}

// State changes are made only by moving the start time, which alpha_at then reads. Showing a
// caption that is still appearing leaves its clock alone; showing it during the hold starts the
// full hold again.
void ui_timed_caption::set_visible(uint8_t v) {
    const double now = ui_control_env_current().real_seconds();
    const double t = now - start;
    const bool running = start >= 0.001;
    const double hold_end = double(accrue) + ttl, end = hold_end + falloff;
    if (v) {
        if (!running || t >= end)
            start = now;
        else if (t > accrue && t < hold_end)
            start = now - accrue;
        else if (t > hold_end && t < end)
            start = now - (t - hold_end);
        return;
    }
    // A caption that is hidden or already fading is left to run out.
    if (!running || t > hold_end) return;
    if (t <= accrue)
        start = now - (end - t);
    else
        start = now - hold_end;
}

void ui_timed_caption::draw(float fade) {
    if (start < 0.001) return;
    const float a = alpha_at(ui_control_env_current().real_seconds());
    // Returning here keeps a negative alpha away from the conversion to an unsigned byte, and
    // clearing the start makes later draws stop at the first test.
    if (a < 0.0f) {
        start = 0.0;
        return;
    }
    draw_caption(a * fade, false);
}
