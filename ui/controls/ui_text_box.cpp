/*
 * Resolves a text reference, lays it out as runs in a -1 to 1 space and prints them in pixels
 * inside the control's rectangle. Loading and the setters only store the reference; drawing sets
 * up the fonts, resolves, lays out, prints and flushes, in that order. The scrolling form keeps
 * its runs between draws and shows a window of whole lines, while the paged form lays out at each
 * draw and reports its page count to neighbouring controls. The random form chooses its key during
 * update and draws like the plain box.
 */
#include "ui/controls/ui_text_box.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "ui/controls/ui_space.h"
#include "ui/text/text_ref.h"

#include <cstdio>

namespace {

// Builds a reference to be looked up by key. The value starts at 0, which lets
// ui_random_text::update read a non-zero value after resolving as a hit.
choose_value box_keyed_text(const str_shared& key) {
    choose_value t(key);
    t.set_small_field(1);
    t.value = 0;
    return t;
}

} // namespace

bool ui_text_box::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = io(ar, "caption", caption_name) && ok;
    ok = io(ar, "font_name", font_name) && ok;
    ok = io(ar, "font_color", io_color(font_color)) && ok;
    ok = io(ar, "font_sym_color", io_color(sym_color)) && ok;
    ok = io(ar, "font_symt_color", io_color(symt_color)) && ok;
    float s[3] = {0.0f, 0.0f, 0.0f};
    ok = io(ar, "font_size", s[0]) && ok;
    ok = io(ar, "font_sym_size", s[1]) && ok;
    ok = io(ar, "font_symt_size", s[2]) && ok;
    // Sizes are held as a fraction of the 768-unit height, 24 becoming 0.03125; save multiplies
    // back.
    font_size = s[0] / 768.0f, sym_size = s[1] / 768.0f, symt_size = s[2] / 768.0f;
    ok = io(ar, "line_spacing", line_spacing) && ok;
    bool b = frame != 0;
    ok = io(ar, "draw_frame", b) && ok;
    frame = b ? 1 : 0;
    // Kept apart from caption_name, which set_text_name overwrites, so save writes the loaded
    // caption even after the text was changed at run time.
    loaded_caption = caption_name;
    text = box_keyed_text(caption_name);
    return ok && !ar.failed();
}

void ui_text_box::save(archive_stream& ar) const {
    ui_control::save(ar);
    str_shared c = loaded_caption, f = font_name;
    uint32_t colours[3] = {font_color, sym_color, symt_color};
    io(ar, "caption", c);
    io(ar, "font_name", f);
    io(ar, "font_color", io_color(colours[0]));
    io(ar, "font_sym_color", io_color(colours[1]));
    io(ar, "font_symt_color", io_color(colours[2]));
    io(ar, "font_size", font_size * 768.0f);
    io(ar, "font_sym_size", sym_size * 768.0f);
    io(ar, "font_symt_size", symt_size * 768.0f);
    io(ar, "line_spacing", line_spacing);
    io(ar, "draw_frame", frame != 0);
}

void ui_text_box::set_text_name(const str_shared& key) {
    caption_name = key;
    text = box_keyed_text(key);
}

// A value whose small field is 0 is taken as a key made of its text; any other is kept as given.
// caption_name does not follow.
void ui_text_box::set_text(const choose_value& t) {
    text = t.small_field() != 0 ? t : box_keyed_text(t.text);
}

void ui_text_box::draw_frame() {
    if (!frame) return;
    const ui_display d = ui_current_display();
    const vec2f p = get_position();
    // Only x goes through the screen-alignment mode; y is a plain scale of the height.
    const float sy = float(d.height) / 768.0f;
    ui_control_env_current().draw_rect(ui_to_screen_x(p.x, align_screen, d), p.y * sy,
                                       size.x * ui_scale_x_factor(align_screen, d), size.y * sy, frame_color);
}

// Gives the left and top corner in x, y and the size in z, w. The top of the screen is -1 and y
// grows downwards: y 192 with height 384 gives -0.5 and 1.0 at any display height.
vec4f ui_text_box::ndc_rect() const {
    const ui_display d = ui_current_display();
    const float W = float(d.width), H = float(d.height), sy = H / 768.0f;
    const vec2f p = get_position();
    return vec4f{ui_to_screen_x(p.x, align_screen, d) * 2.0f / W - 1.0f, p.y * sy * 2.0f / H - 1.0f,
                 ui_scale_x_factor(align_screen, d) * size.x * 2.0f / W, size.y * sy * 2.0f / H};
}

// Fills the main, symbol and menu slots in that order. With main_only the last two are null, so
// callers must test each slot.
void ui_text_box::setup_fonts(float fade, ui_font* (&fonts)[3], bool main_only) {
    static const str_shared symbols("symbols"), menu("menu");
    ui_control_env& env = ui_control_env_current();
    fonts[0] = env.font(font_name);
    fonts[1] = main_only ? nullptr : env.font(symbols);
    fonts[2] = main_only ? nullptr : env.font(menu);
    const float sizes[3] = {font_size, sym_size, symt_size};
    const uint32_t colours[3] = {font_color, sym_color, symt_color};
    for (int i = 0; i < 3; ++i) {
        ui_font* f = fonts[i];
        if (!f) continue;
        f->set_halign(0);
        f->set_valign(2);
        f->set_size(sizes[i]);
        f->set_colour(ui_with_alpha(colours[i], fade));
        // The layout font measures the text, so it needs the same size as the printing font or
        // lines would break at the wrong width.
        if (text_font* lf = f->layout_font()) lf->set_size(sizes[i]);
    }
}

void ui_text_box::draw_runs(const text_layout& runs, ui_font* const (&fonts)[3]) {
    const ui_display d = ui_current_display();
    for (const text_run& r : runs.runs) {
        if (r.text.empty()) continue;
        // The run's font is matched to the printing font that owns it, with the main font as the
        // fallback.
        ui_font* f = fonts[0];
        for (ui_font* c : fonts)
            if (c && c->layout_font() == r.font) f = c;
        if (f)
            f->print((r.x + 1.0f) * 0.5f * float(d.width), (r.y + 1.0f) * 0.5f * float(d.height),
                     r.text.c_str());
    }
}

void ui_text_box::draw(float fade) {
    refresh_screen_rect();
    draw_frame();
    ui_font* fonts[3];
    setup_fonts(fade, fonts, false);
    layout.clear();
    // Resolving works on a copy because it writes into the reference it is given; the stored text
    // stays as set.
    choose_value t = text;
    const str_shared s = resolve_text_ref(t, false);
    // Without a main font or text nothing is laid out, but the flush and draw_content below still
    // run.
    text_font* main = fonts[0] ? fonts[0]->layout_font() : nullptr;
    if (!s.empty() && main) {
        uint32_t lines = 0;
        vec2f measured{0.0f, 0.0f};
        text_layout::build(s.c_str(), main, ndc_rect(), layout, lines, true, measured, float(line_spacing),
                           h_alignment, v_alignment);
        draw_runs(layout, fonts);
    }
    for (ui_font* f : fonts)
        if (f) f->flush();
    draw_content(fade);
}

// ---- the scroll text -----------------------------------------------------------------------------

bool ui_scroll_text::update() {
    // Every update returns to the first page, forgets a pending scroll and drops the kept runs, so
    // the next draw resolves the text afresh.
    first_page = 0;
    scroll_request = 0;
    runs.clear();
    return ui_control::update();
}

void ui_scroll_text::set_text_name(const str_shared& key) {
    ui_text_box::set_text_name(key);
    first_page = 0;
    // Draw lays text out only when there are no runs, so without this the old text would stay on
    // screen.
    runs.clear();
}

void ui_scroll_text::set_text(const choose_value& t) {
    ui_text_box::set_text(t);
    first_page = 0;
    runs.clear();
}

void ui_scroll_text::draw(float fade) {
    refresh_screen_rect();
    draw_frame();
    ui_font* fonts[3];
    setup_fonts(fade, fonts, true);
    ui_font* f = fonts[0];
    text_font* lf = f ? f->layout_font() : nullptr;
    // This return and those for empty text come before the scroll request is used, which therefore
    // stays pending.
    if (!lf) return;
    const vec4f r = ndc_rect();
    if (runs.runs.size() == 0) {
        choose_value t = text;
        const str_shared s = resolve_text_ref(t, false);
        if (s.empty()) return;
        // Laid out from the top: the windows are cut from whole lines below.
        uint32_t lines = 0;
        vec2f measured{0.0f, 0.0f};
        text_layout::build(s.c_str(), lf, r, runs, lines, true, measured, float(line_spacing), h_alignment,
                           0);
        if (runs.runs.size() == 0) return;
    }
    // The line height turned from 768 units into the -1 to 1 space: 24 gives 0.0625, so a window
    // of height 1.0 holds 16 lines. A partial line at the bottom is not counted.
    const float line = lf->line_height() * 2.0f / 768.0f;
    uint32_t per_page = line > 0.0f ? uint32_t(r.w / line) : 0u;
    // A window lower than a line still shows one.
    if (per_page == 0) per_page = 1;
    uint32_t lines = 0;
    vec2f size_out{0.0f, 0.0f};
    // Kept runs are arranged again at each draw against the rectangle just computed, before their
    // lines and positions are read.
    text_layout::arrange(runs, r, lines, size_out, 0.0f, 0, 0);
    const uint32_t last = runs.runs[runs.runs.size() - 1].line;
    // With ten lines and four per page, 9 / 4 allows pages 0 to 2; with eight lines, 7 / 4 stops
    // at page 1. One request moves one page and is then cleared, even at either end.
    if (scroll_request == 1) {
        // Lines count from 0: the window holding the last line is the last one.
        if (first_page < last / per_page) ++first_page;
    } else if (scroll_request == -1 && first_page > 0) {
        --first_page;
    }
    scroll_request = 0;
    bool first = true;
    float shift = 0.0f;
    const float y0 = runs.runs[0].y;
    for (text_run& run : runs.runs) {
        if (run.line < per_page * first_page || run.line >= per_page * (first_page + 1)) continue;
        if (first) {
            shift = y0 - run.y;
            first = false;
        }
        run.y += shift;
        if (!run.text.empty())
            f->print((run.x + 1.0f) * 0.5f * float(ui_current_display().width),
                     (run.y + 1.0f) * 0.5f * float(ui_current_display().height), run.text.c_str());
    }
    f->flush();
}

// ---- the paged text ------------------------------------------------------------------------------

bool ui_paged_text::load(archive_stream& ar) {
    bool ok = ui_text_box::load(ar);
    ok = io(ar, "number_hint", number_hint) && ok;
    ok = io(ar, "next_hint", next_hint) && ok;
    page = 0;
    return ok && !ar.failed();
}

void ui_paged_text::save(archive_stream& ar) const {
    ui_text_box::save(ar);
    str_shared n = number_hint, x = next_hint;
    io(ar, "number_hint", n);
    io(ar, "next_hint", x);
}

void ui_paged_text::draw(float fade) {
    refresh_screen_rect();
    draw_frame();
    ui_font* fonts[3];
    setup_fonts(fade, fonts, true);
    ui_font* f = fonts[0];
    text_font* lf = f ? f->layout_font() : nullptr;
    layout.clear();
    uint32_t j = 0;
    choose_value t = text;
    const str_shared s = resolve_text_ref(t, false);
    const vec4f r = ndc_rect();
    if (lf && !s.empty()) {
        uint32_t lines = 0;
        vec2f measured{0.0f, 0.0f};
        text_layout::build_animated(s.c_str(), lf, r, layout, lines, true, measured, float(line_spacing),
                                    h_alignment, v_alignment);
        const float bottom = r.y + r.w;
        const ui_display d = ui_current_display();
        int32_t top = -1;
        // Pages are measured from the first run that has text, so leading empty runs do not set
        // the top. If there is none, the loop below does not run.
        for (uint32_t i = 0; i < layout.runs.size(); ++i)
            if (!layout.runs[i].text.empty()) {
                top = int32_t(i);
                break;
            }
        for (uint32_t i = 0; top >= 0 && i < layout.runs.size(); ++i) {
            text_run& run = layout.runs[i];
            // With the page top at -0.5 and the bottom at 0.5, a run at 0.6 moves up by 1.1 to
            // -0.5. All later runs move too, so the same bottom serves for every page.
            if (run.y > bottom) {
                // This run opens the next page: it and the rest move up to the top.
                const float up = run.y - layout.runs[uint32_t(top)].y;
                for (uint32_t k = i; k < layout.runs.size(); ++k)
                    layout.runs[k].y -= up;
                top = int32_t(i);
                ++j;
            }
            // Only the current page is printed, but the loop goes on to the end because the breaks
            // must all be counted.
            if (j == page && !run.text.empty())
                f->print((run.x + 1.0f) * 0.5f * float(d.width), (run.y + 1.0f) * 0.5f * float(d.height),
                         run.text.c_str());
        }
    }
    // Counts breaks, one fewer than the pages; it is 0 without a font or text.
    page_breaks = j;
    if (f) f->flush();
    if (!parent) return;
    // The hint depends on whether the text has more than one page, not on which page is shown.
    if (!next_hint.empty())
        if (ui_control* c = parent->find_control(next_hint))
            if (ui_control* box = c->query(ui_q_text_box)) box->set_enabled(page_breaks > 0 ? 1 : 0);
    if (!number_hint.empty())
        if (ui_control* c = parent->find_control(number_hint))
            if (auto* box = static_cast<ui_text_box*>(c->query(ui_q_text_box))) {
                char line[64];
                // Page 0 with two breaks reads "1 / 3".
                std::snprintf(line, sizeof line, "%d / %d", int(page + 1), int(page_breaks + 1));
                choose_value n{str_shared(line)};
                // A non-zero small field makes set_text keep the string as it is instead of
                // looking it up as a key.
                n.set_small_field(4);
                box->set_text(n);
            }
}

// ---- the random text -----------------------------------------------------------------------------

bool ui_random_text::load(archive_stream& ar) {
    bool ok = ui_text_box::load(ar);
    // Read into locals because reset_order stores both and rebuilds the shuffled order from them.
    uint8_t r = 0;
    str_shared p;
    ok = io(ar, "range", r) && ok;
    ok = io(ar, "prefix", p) && ok;
    reset_order(p, r);
    return ok && !ar.failed();
}

void ui_random_text::save(archive_stream& ar) const {
    ui_text_box::save(ar);
    str_shared p = prefix;
    io(ar, "range", range);
    io(ar, "prefix", p);
}

void ui_random_text::reset_order(const str_shared& new_prefix, uint8_t new_range) {
    range = new_range;
    prefix = new_prefix;
    order.free();
    // The counter is wider than range, so a range of 255 still ends the loop; a range of 0 leaves
    // the order empty.
    for (uint32_t i = 1; i <= range; ++i)
        order.push_back(uint8_t(i));
    for (uint32_t k = 1; k < order.size(); ++k) {
        // As many 15-bit draws as it takes to cover k + 1 values.
        uint32_t r = 0;
        for (uint32_t span = 1; span < k + 1; span <<= 15)
            r = (r << 15) + engine_random_step();
        // Each entry swaps with one at 0 to k, itself included, so the result is always a
        // permutation of 1 to range.
        const uint32_t other = r % (k + 1);
        const uint8_t v = order[k];
        order[k] = order[other];
        order[other] = v;
    }
    position = 0;
}

bool ui_random_text::update() {
    if (!ui_control::update()) return false;
    // Without entries there is nothing to show.
    if (order.size() == 0) {
        // The empty name replaces the key set earlier, which would otherwise remain.
        set_text_name(str_shared(""));
        return true;
    }
    // Steps forward before trying, so the entry at the starting position is tried last and each
    // entry at most once. After a reset the first one tried is therefore order[1], when there are
    // two or more.
    const uint8_t start = position;
    bool found = false;
    do {
        position = position + 1u >= order.size() ? 0 : uint8_t(position + 1);
        char key[256];
        // Prefix "tip" and entry 3 make the key "tip_3".
        std::snprintf(key, sizeof key, "%s_%d", prefix.empty() ? "" : prefix.c_str(), int(order[position]));
        set_text_name(str_shared(key));
        choose_value t = text;
        resolve_text_ref(t, false);
        found = t.value != 0;
    } while (!found && position != start);
    // When no key resolves, the last one tried stays as the text.
    if (!found)
        log_printf("None of the %d '%s's found", int(order.size()), prefix.empty() ? "" : prefix.c_str());
    return true;
}
