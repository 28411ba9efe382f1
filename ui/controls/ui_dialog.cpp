/*
 * Implements a menu button: its record, its state colour, its presses and the drawing of selection
 * bar, number, shortcut and caption. draw_caption also records the area it covered in hit_rect and
 * screen_rect, and is_pointer_over tests screen_rect later, so a click is judged against what was
 * last drawn. A button flagged as a row of a move group uses the group's width and interval
 * instead. get_rect works in units of a 768-high screen, which the drawing code converts to
 * pixels.
 */
#include "ui/controls/ui_dialog.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "sound/manager/sound_manager.h"
#include "ui/controls/ui_move_group.h"
#include "ui/controls/ui_space.h"
#include "ui/text/text_ref.h"

#include <cstdio>

namespace {

// The index must be 0 to 2 and follows the order of the sizes and colours in layout_shortcut.
const str_shared& font_name_at(int i) {
    static const str_shared names[3] = {str_shared("regular"), str_shared("symbols"), str_shared("menu")};
    return names[i];
}

ui_move_group* move_group_of(const ui_control& c) {
    return c.group ? static_cast<ui_move_group*>(c.group->query(ui_q_move_group)) : nullptr;
}

} // namespace

// Each io call stands left of && so that it runs even after an earlier one has failed and later
// keys are still read. The key order matches save; change both together.
bool ui_dialog::load(archive_stream& ar) {
    bool ok = ui_text_control::load(ar);
    str_shared sound_name = sound.name;
    ok = io(ar, "sound", io_tagged(archive_string_kind::sound, sound_name)) && ok;
    // The old sound is let go before the new name is looked up, so a second load does not leave
    // the former one attached.
    sound.cancel();
    if (!sound_name.empty()) sound_find(sound, sound_name);
    ok = io(ar, "dialog_result", dialog_result) && ok;
    bool b = draw_shortcut != 0;
    ok = io(ar, "draw_shortcut", b) && ok;
    draw_shortcut = b ? 1 : 0;
    ok = io(ar, "font_text_color", io_color(text_color)) && ok;
    ok = io(ar, "font_sym_color", io_color(sym_color)) && ok;
    ok = io(ar, "font_symt_color", io_color(symt_color)) && ok;
    // Sizes are kept as fractions of the screen height.
    float s[3] = {0.0f, 0.0f, 0.0f};
    ok = io(ar, "font_text_size", s[0]) && ok;
    ok = io(ar, "font_sym_size", s[1]) && ok;
    ok = io(ar, "font_symt_size", s[2]) && ok;
    // A size of 24 is kept as 0.03125; save multiplies by 768 and writes 24 again.
    text_size = s[0] / 768.0f, sym_size = s[1] / 768.0f, symt_size = s[2] / 768.0f;
    ok = io(ar, "background_flags", background_flags) && ok;
    ok = io(ar, "on_click", io_tagged(archive_string_kind::choose, on_click)) && ok;
    ok = io(ar, "on_click_args", on_click_args) && ok;
    refresh_color();
    ok = io(ar, "context_action", context_action) && ok;
    return ok && !ar.failed();
}

void ui_dialog::save(archive_stream& ar) const {
    ui_text_control::save(ar);
    str_shared sound_name = sound.name, handler = on_click, args = on_click_args;
    io(ar, "sound", io_tagged(archive_string_kind::sound, sound_name));
    io(ar, "dialog_result", dialog_result);
    io(ar, "draw_shortcut", draw_shortcut != 0);
    uint32_t c[3] = {text_color, sym_color, symt_color};
    io(ar, "font_text_color", io_color(c[0]));
    io(ar, "font_sym_color", io_color(c[1]));
    io(ar, "font_symt_color", io_color(c[2]));
    io(ar, "font_text_size", text_size * 768.0f);
    io(ar, "font_sym_size", sym_size * 768.0f);
    io(ar, "font_symt_size", symt_size * 768.0f);
    io(ar, "background_flags", background_flags);
    io(ar, "on_click", io_tagged(archive_string_kind::choose, handler));
    io(ar, "on_click_args", args);
    io(ar, "context_action", context_action);
}

void ui_dialog::refresh_color() {
    const ui_color_scheme* s = ui_control_env_current().color_scheme(color_scheme);
    if (!s) return;
    // Enabled is tested first, so a button both selected and disabled takes colour 3, not 2.
    if (is_enabled())
        font_color = is_selected() ? s->colors[2] : s->colors[0];
    else
        font_color = s->colors[3];
}

bool ui_dialog::update() {
    if (!ui_text_control::update()) return false;
    refresh_color();
    return true;
}

void ui_dialog::on_menu_deactivate() {
    if (!sound.sound) return;
    // A finished click is only let go; a playing one stops with the menu.
    if (sound.sound->finished()) {
        sound.sound.reset();
        sound.owner.reset();
    } else {
        sound.cancel();
    }
}

// For a row, the text line sits in the middle of a band one interval high and as wide as the
// group. With y 100, interval 40 and line height 24 the band runs from 92 to 132, its middle at
// 112 like the text's.
void ui_dialog::get_rect(float (&out)[4]) const {
    ui_move_group* g = (flags & flag_row) ? move_group_of(*this) : nullptr;
    const vec2f p = get_position();
    if (!g) {
        ui_text_control::get_rect(out);
        return;
    }
    const vec2f gp = g->get_position();
    out[0] = gp.x;
    out[2] = gp.x + g->size.x;
    out[1] = p.y - (g->interval - line_height_units()) * 0.5f;
    out[3] = out[1] + g->interval;
}

bool ui_dialog::is_pointer_over() {
    if (!is_visible()) return false;
    ui_control_env& env = ui_control_env_current();
    vec2f q{};
    if (!to_local(env.cursor_pixels(), q)) return false;
    float r[4];
    // A row answers for its whole band and goes no further. The comparisons are strict, so a point
    // on the edge shared by two touching rows belongs to neither.
    if ((flags & flag_row) && move_group_of(*this)) {
        get_rect(r);
        return r[0] < q.x && q.x < r[2] && r[1] < q.y && q.y < r[3];
    }
    // draw_caption stores screen_rect already multiplied by scale, so the point is scaled the same
    // way before the test.
    const float x = q.x * scale.x, y = q.y * scale.y;
    if (screen_rect[0] <= x && x <= screen_rect[2] && screen_rect[1] <= y && y <= screen_rect[3]) return true;
    return ui_text_control::is_pointer_over();
}

bool ui_dialog::on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
    (void)code, (void)extra;
    using namespace ui_keys;
    ui_control_env& env = ui_control_env_current();
    bool asked =
        action == action_menu_ok || key == enter || key == numpad_enter || key == pad_a || key == mouse0;
    if (!asked && action == action_use && !env.pad_active() &&
        !(parent && (parent->container_flags() & menu_flag_no_use)))
        asked = true;
    if (!asked) return false;
    if (key == mouse0 && !is_pointer_over()) return false;
    // Set before the handler runs, so the handler finds the result in place. No member is read
    // after the handler returns.
    if (parent) parent->set_dialog_result(dialog_result);
    // An unknown handler still counts as a press.
    if (!on_click.empty()) env.call_handler(on_click, this, on_click_args);
    return true;
}

void ui_dialog::play_click_sound() {
    if (sound.name.empty() && !sound.sound) return;
    if (sound.sound && sound.sound->finished()) {
        sound.sound.reset();
        sound.owner.reset();
    }
    if (!sound.sound) ui_control_env_current().play_sound(sound, nullptr);
}

void ui_dialog::draw(float fade) {
    if (fade < 0.001f || (font_color >> 24) == 0) return;
    if (caption.text.empty() && !(parent && (parent->container_flags() & menu_flag_draw_empty))) return;
    // Must come before draw_caption, which replaces screen_rect with the area of the shortcut and
    // caption. The background goes first so that the text lies over it.
    refresh_screen_rect();
    draw_background(fade);
    draw_list_number(fade);
    draw_caption(fade);
    draw_content(fade);
}

void ui_dialog::draw_background(float fade) {
    ui_move_group* g = move_group_of(*this);
    if (!g) return;
    float r[4];
    get_rect(r);
    const float c = line_height_units();
    const ui_display d = ui_current_display();
    const float sy = float(d.height) / 768.0f;
    ui_control_env& env = ui_control_env_current();
    if (is_selected()) {
        const uint32_t bg = g->background_color;
        // The fade scales the alpha byte alone: 128 at a fade of 0.5 becomes 64.
        const uint32_t a = uint32_t(float(bg >> 24) * fade);
        env.draw_line(vec2f{ui_to_screen_x(r[0] - c * 0.5f, align_screen, d), r[1] * sy},
                      vec2f{ui_to_screen_x(r[2] + c * 0.5f, align_screen, d), r[1] * sy},
                      (bg & 0x00FFFFFFu) | (a << 24), (r[3] - r[1]) * sy);
    }
    // The line goes 3 units below the text. For a rectangle from 92 to 132 and a line height of
    // 24, y is 119, 135 or 127 for alignments 0, 1 and 2.
    if (flags & flag_underlined) {
        float y = 0.0f;
        if (v_alignment == 0)
            y = r[1] + c + 3.0f;
        else if (v_alignment == 1)
            y = r[3] + 3.0f;
        else if (v_alignment == 2)
            y = (r[3] + r[1] + c) * 0.5f + 3.0f;
        const uint32_t a = uint32_t(float(font_color >> 24) * fade * 0.2f);
        env.draw_line(vec2f{ui_to_screen_x(r[0], align_screen, d), y * sy},
                      vec2f{ui_to_screen_x(r[2], align_screen, d), y * sy},
                      (font_color & 0x00FFFFFFu) | (a << 24), 3.0f);
    }
}

void ui_dialog::draw_list_number(float fade) {
    ui_move_group* g = move_group_of(*this);
    if (!g || !g->draw_enumeration || !font) return;
    // Members that are not buttons are passed over as well: in a group of enabled A, a label,
    // disabled B and enabled C, C gets 2.
    uint32_t n = 1;
    // Only enabled buttons are walked: a disabled one never meets itself and comes after them all.
    for (ui_control* m : g->members()) {
        if (!m->query(ui_q_dialog) || !m->is_enabled()) continue;
        if (m == this) break;
        ++n;
    }
    choose_value number;
    number.set_small_field(5);
    number.set_large_field(n);
    const str_shared text = resolve_text_ref(number, false);
    if (text.empty()) return;
    float r[4];
    get_rect(r);
    const ui_display d = ui_current_display();
    const float s = font_size * 768.0f;
    float y = 0.0f;
    if (v_alignment == 0)
        y = r[1] + s;
    else if (v_alignment == 1)
        y = r[3] - s;
    else if (v_alignment == 2)
        y = (r[1] + r[3]) * 0.5f;
    font->set_halign(1);
    font->set_valign(v_alignment);
    font->set_size(font_size);
    font->set_colour(ui_with_alpha(font_color, fade));
    font->print(ui_to_screen_x(r[0], align_screen, d), y * float(d.height) / 768.0f, text.c_str());
    font->flush();
}

// context_action picks from a different list per device: 2 gives the xpad_b tag with a pad and the
// Escape key's name without one, while 5 gives nothing with a pad but the left arrow's name on the
// keyboard.
str_shared ui_dialog::shortcut_text() const {
    if (ui_control_env_current().pad_active()) {
        static const char* const tags[4] = {"<xpad_a>", "<xpad_b>", "<xpad_x>", "<xpad_y>"};
        if (context_action >= 1 && context_action <= 4) {
            static const str_shared interned[4] = {str_shared(tags[0]), str_shared(tags[1]),
                                                   str_shared(tags[2]), str_shared(tags[3])};
            return interned[context_action - 1];
        }
        return str_shared("");
    }
    static const uint32_t codes[6] = {ui_keys::enter, ui_keys::escape, ui_keys::q,
                                      ui_keys::tab,   ui_keys::left,   ui_keys::right};
    if (context_action < 1 || context_action > 6) return str_shared("");
    const str_shared name = key_name_text(codes[context_action - 1], false);
    if (name.empty()) return str_shared("");
    char text[300];
    std::snprintf(text, sizeof text, "(%s)", name.c_str());
    return str_shared(text);
}

// The box is in device units, -1 to 1 across the screen. With W 1920 and box_right 960 its left is
// -1.0417 and its width 1.0417, so it ends at 0, the middle. Clearing runs and width first means
// that an early return reports no shortcut.
void ui_dialog::layout_shortcut(float fade, float box_right, text_layout& runs, float& width) {
    runs.clear();
    width = 0.0f;
    if (context_action == 0 || (parent && parent->activating())) return;
    const ui_display d = ui_current_display();
    const float W = float(ui_usable_width(d)), H = float(d.height);
    float r[4];
    get_rect(r);
    // A box a thousand pixels wide whose right edge is box_right: the shortcut ends there.
    const vec4f box{(box_right - 1000.0f) * 2.0f / W - 1.0f, r[1] * (H / 768.0f) * 2.0f / H - 1.0f,
                    2000.0f / W, (r[3] - r[1]) * (H / 768.0f) * 2.0f / H};
    ui_control_env& env = ui_control_env_current();
    const uint32_t a = uint32_t(fade * 255.0f);
    const float sizes[3] = {text_size, sym_size, symt_size};
    const uint32_t colours[3] = {text_color, sym_color, symt_color};
    text_font* main = nullptr;
    // Sizes go into the layout fonts before build, which measures with them. A missing font is
    // passed over, but without the first one there is nothing to lay out with.
    for (int i = 0; i < 3; ++i) {
        ui_font* f = env.font(font_name_at(i));
        if (!f) continue;
        f->set_halign(0);
        f->set_valign(2);
        f->set_size(sizes[i]);
        f->set_colour((colours[i] & 0x00FFFFFFu) | (a << 24));
        if (text_font* lf = f->layout_font()) {
            lf->set_size(sizes[i]);
            if (i == 0) main = lf;
        }
    }
    const str_shared text = shortcut_text();
    if (text.empty() || !main) return;
    choose_value named(text);
    named.set_small_field(4);
    const str_shared shown = resolve_text_ref(named, false);
    if (shown.empty()) return;
    uint32_t lines = 0;
    vec2f measured{0.0f, 0.0f};
    text_layout::build(shown.c_str(), main, box, runs, lines, true, measured, 0.0f, 1, v_alignment);
    // As a fraction of the screen's width, with an 8-pixel gap.
    width = measured.x * 0.5f + 8.0f / W;
    // One line height in device units: the size is a fraction of the screen height, and the screen
    // is 2 units high.
    const float shift = text_size * 2.0f;
    for (text_run& run : runs.runs) {
        if (v_alignment == 0)
            run.y += shift;
        else if (v_alignment == 1)
            run.y -= shift;
    }
}

// Lays the shortcut out twice. The first pass is for its width, which the caption's place depends
// on; the second puts it 4 pixels left of where the caption finally starts.
void ui_dialog::draw_caption(float fade) {
    const ui_display d = ui_current_display();
    const float W = float(ui_usable_width(d)), H = float(d.height);
    float r[4];
    get_rect(r);
    vec2f anchor = text_anchor(r);
    float a = 0.0f, width = 0.0f;
    // Without this, runs from an earlier draw would still be printed after the shortcut was
    // switched off.
    shortcut_runs_.clear();
    if (draw_shortcut) {
        layout_shortcut(fade, anchor.x - 4.0f, shortcut_runs_, width);
        a = width * W;
    }
    const str_shared text = caption_text();
    float w = 0.0f;
    if (font) {
        apply_font();
        font->set_colour(ui_with_alpha(font_color, fade));
        w = text.empty() ? 0.0f : font->width(text.c_str());
        // With anchor.x 800, a shortcut of 88 pixels and a caption of 200, the caption starts at
        // 844, 600 or 722 for alignments 0, 1 and 2.
        if (h_alignment == 0)
            anchor.x += a * 0.5f;
        else if (h_alignment == 1)
            anchor.x -= w;
        else if (h_alignment == 2)
            anchor.x += a * 0.25f - w * 0.5f;
        font->set_halign(0);
        if (!text.empty()) font->print(anchor.x, anchor.y, text.c_str());
        font->flush();
    }
    if (draw_shortcut) layout_shortcut(fade, anchor.x - 4.0f, shortcut_runs_, width);
    const float h = line_height_units();
    // k is the share of the line that lies above the anchor: all of it for 0, half for 2, none for
    // the rest.
    const float k = v_alignment == 0 ? 1.0f : v_alignment == 2 ? 0.5f : 0.0f;
    hit_rect[0] = ui_screen_to_ui_x(anchor.x - a * 0.5f, align_screen, d);
    hit_rect[2] = ui_screen_to_ui_x(anchor.x + w, align_screen, d);
    hit_rect[1] = anchor.y / (H / 768.0f) - k * h;
    hit_rect[3] = hit_rect[1] + h;
    screen_rect[0] = hit_rect[0] * scale.x, screen_rect[2] = hit_rect[2] * scale.x;
    screen_rect[1] = hit_rect[1] * scale.y, screen_rect[3] = hit_rect[3] * scale.y;
    if (shortcut_runs_.runs.size() == 0) return;
    ui_control_env& env = ui_control_env_current();
    ui_font* fonts[3] = {env.font(font_name_at(0)), env.font(font_name_at(1)), env.font(font_name_at(2))};
    for (const text_run& run : shortcut_runs_.runs) {
        if (run.text.empty()) continue;
        ui_font* f = fonts[0];
        // Prints with the font whose layout font measured the run, so the glyphs fit the places
        // given them; the first font serves when none matches.
        for (ui_font* c : fonts)
            if (c && c->layout_font() == run.font) f = c;
        if (f) f->print((run.x + 1.0f) * 0.5f * W, (run.y + 1.0f) * 0.5f * H, run.text.c_str());
    }
    for (ui_font* f : fonts)
        if (f) f->flush();
}
