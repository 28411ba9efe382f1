/*
 * Loading a control looks its item up by name and keeps a bare pointer to it, which the methods
 * here test for null before use. An update opens a new edit on the item; a key or click then steps
 * the item, applies it, marks the control changed and calls the handler, in that order. Drawing
 * reads the value back from the item, so the controls hold no value of their own to keep in step.
 * Arrow and picture positions are recomputed from the control's position, and hit tests depend on
 * them.
 */
#include "ui/controls/options/ui_option.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"
#include "ui/text/text_ref.h"

// One call serves both directions, so load and save can share section names. It returns false when
// the section cannot be opened; after that a writer reports true, while a reader passes on the
// icon's own result.
bool ui_icon_section(archive_stream& ar, const char* name, ui_icon& icon) {
    archive_io_section sec = io_section(ar, 0, name);
    if (!sec) return false;
    if (ar.is_writer()) {
        icon.save(*sec);
        return true;
    }
    return icon.load(*sec);
}

// ---- the option binding --------------------------------------------------------------------------

bool ui_option_control::load(archive_stream& ar) {
    bool ok = ui_dialog::load(ar);
    // The io call stands before "&& ok" so that the remaining fields are still read after one has
    // failed.
    ok = io(ar, "option", option_name) && ok;
    ok = io(ar, "on_value_changed", on_value_changed) && ok;
    // The item belongs to the options menu and is only pointed to here. An unusable control or an
    // empty name skips the lookup and leaves null.
    option =
        is_usable() && !option_name.empty() ? ui_control_env_current().option_item(option_name) : nullptr;
    return ok && !ar.failed();
}

void ui_option_control::save(archive_stream& ar) const {
    ui_dialog::save(ar);
    str_shared n = option_name, h = on_value_changed;
    io(ar, "option", n);
    io(ar, "on_value_changed", h);
}

// An inactive control returns before its item is touched. On an active one the refresh makes the
// item remember its present value, so a later revert goes back to the value held at this update,
// not to an older one.
bool ui_option_control::update() {
    if (!ui_control::update()) return false;
    refresh_color();
    changed = 0;
    refresh_option();
    return true;
}

// False covers three cases: no item, nothing pending, or applied with no follow-up wanted. The
// second follow-up is asked about only when the first answers no.
bool ui_option_control::commit() {
    if (!option || !option->pending()) return false;
    option->apply();
    return option->follow_up(0) || option->follow_up(1);
}

void ui_option_control::fire_value_changed() {
    if (on_value_changed.empty()) return;
    ui_control_env_current().call_handler(on_value_changed, this, str_shared(""));
}

// ---- the arrow selector --------------------------------------------------------------------------

bool ui_option_selector::load(archive_stream& ar) {
    bool ok = ui_option_control::load(ar);
    ok = ui_icon_section(ar, "left_arrow", left_arrow) && ok;
    ok = ui_icon_section(ar, "right_arrow", right_arrow) && ok;
    ok = io(ar, "indent", indent) && ok;
    ok = io(ar, "width", width) && ok;
    ok = io(ar, "unsel_arrow_color", io_color(unsel_arrow_color)) && ok;
    ok = io(ar, "sel_arrow_color", io_color(sel_arrow_color)) && ok;
    // The tint and alignment are copied to the arrows only now, because they come from fields read
    // above and by the base class.
    left_arrow.set_color(unsel_arrow_color);
    right_arrow.set_color(unsel_arrow_color);
    left_arrow.align_screen = right_arrow.align_screen = align_screen;
    hovered = nullptr;
    return ok && !ar.failed();
}

void ui_option_selector::save(archive_stream& ar) const {
    ui_option_control::save(ar);
    // The section helper takes a modifiable icon because it also loads; with a writing archive it
    // only calls the icon's save.
    ui_option_selector& me = const_cast<ui_option_selector&>(*this);
    ui_icon_section(ar, "left_arrow", me.left_arrow);
    ui_icon_section(ar, "right_arrow", me.right_arrow);
    io(ar, "indent", indent);
    io(ar, "width", width);
    uint32_t u = unsel_arrow_color, s = sel_arrow_color;
    io(ar, "unsel_arrow_color", io_color(u));
    io(ar, "sel_arrow_color", io_color(s));
}

void ui_option_selector::prefetch() {
    left_arrow.prefetch();
    right_arrow.prefetch();
    ui_dialog::prefetch();
}

// With x 100, indent 200, width 100 and a right arrow 16 wide, the left arrow starts at 300 and
// the right one at 384, so that it ends at 400.
void ui_option_selector::place_arrows() {
    const vec2f p = get_position();
    left_arrow.set_position(vec2f{p.x + indent, p.y});
    right_arrow.set_position(vec2f{p.x + indent + width - right_arrow.size.x, p.y});
}

bool ui_option_selector::on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
    (void)code, (void)extra;
    using namespace ui_keys;
    // Without its option the selector steps nothing.
    if (!option) return false;
    ui_control_env& env = ui_control_env_current();
    // Input the item has taken ends here only if a language reload is now pending; otherwise it
    // still goes through the key tests below.
    if (option->offer_input(action, key) && env.language_reload_pending()) return true;
    // The strafe actions are turned into the arrow keys, so whatever keys the player bound to them
    // step the value too.
    if (action == action_rstrafe) key = right;
    if (action == action_lstrafe) key = left;
    // The pointer tests below use the arrows' positions, which must follow the control if it has
    // moved.
    place_arrows();
    if (key == left || key == pad_dpad_left) {
        option->previous();
    } else if (key == right || key == pad_dpad_right) {
        option->next();
    } else if (key == mouse0) {
        if (left_arrow.is_pointer_over())
            option->previous();
        else if (right_arrow.is_pointer_over())
            option->next();
        else
            return false;
    } else {
        // Unused input leaves before the apply, so it causes no sound and no handler call.
        return false;
    }
    // The value is applied before the handler runs, so the handler finds it in force. An item with
    // a single value makes no sound here but still reaches the handler.
    option->apply();
    changed = 1;
    play_change_sound();
    fire_value_changed();
    return true;
}

bool ui_option_selector::on_mouse(const vec4f& values) {
    (void)values;
    place_arrows();
    hovered = nullptr;
    if (left_arrow.is_pointer_over()) {
        left_arrow.set_color(sel_arrow_color);
        hovered = &left_arrow;
    } else {
        left_arrow.set_color(unsel_arrow_color);
        if (right_arrow.is_pointer_over()) {
            right_arrow.set_color(sel_arrow_color);
            hovered = &right_arrow;
        } else {
            right_arrow.set_color(unsel_arrow_color);
        }
    }
    return hovered != nullptr;
}

void ui_option_selector::draw(float fade) {
    ui_dialog::draw(fade);
    place_arrows();
    left_arrow.set_color(font_color);
    right_arrow.set_color(font_color);
    left_arrow.draw(fade);
    right_arrow.draw(fade);
}

// ---- the value selector --------------------------------------------------------------------------

bool ui_value_selector::load(archive_stream& ar) {
    bool ok = ui_option_selector::load(ar);
    // The byte travels through a bool, so after loading it is exactly 0 or 1.
    bool b = encoded_value != 0;
    ok = io(ar, "encoded_value", b) && ok;
    encoded_value = b ? 1 : 0;
    return ok && !ar.failed();
}

void ui_value_selector::save(archive_stream& ar) const {
    ui_option_selector::save(ar);
    io(ar, "encoded_value", encoded_value != 0);
}

void ui_value_selector::draw(float fade) {
    // The base draw also places the arrows, and the middle computed below relies on that.
    ui_option_selector::draw(fade);
    if (!option || !font) return;
    // The font size is a fraction of the screen height, so this is half a line in 768-high units:
    // 0.03125 gives 24, halved to 12.
    const float s = font_size * 768.0f * 0.5f;
    float r[4];
    get_rect(r);
    float y = r[1];
    // The text is printed centred on y, so top and bottom alignment move it half a line inwards.
    // For a rectangle from 100 to 140 and a half line of 12, y is 112 at the top, 128 at the
    // bottom and 120 in the middle.
    if (v_alignment == 0)
        y = r[1] + s;
    else if (v_alignment == 1)
        y = r[3] - s;
    else if (v_alignment == 2)
        y = (r[1] + r[3]) * 0.5f;
    const ui_display d = ui_current_display();
    y *= float(d.height) / 768.0f;
    // This is the middle of the gap between the arrows: a left arrow ending at 316 and a right one
    // starting at 384 give 350. It stays in virtual units until the print converts it.
    const float mid = (left_arrow.get_position().x + left_arrow.size.x + right_arrow.get_position().x) * 0.5f;
    choose_value v = option->value_text();
    const str_shared text = resolve_text_ref(v, false);
    if (text.empty()) return;
    font->set_halign(2);
    font->set_valign(2);
    font->set_size(font_size);
    font->set_colour(ui_with_alpha(font_color, fade));
    font->print(ui_to_screen_x(mid, align_screen, d), y, text.c_str());
    font->flush();
}

// ---- the check box -------------------------------------------------------------------------------

bool ui_check_box::load(archive_stream& ar) {
    bool ok = ui_option_control::load(ar);
    ok = ui_icon_section(ar, "checked_item", checked_item) && ok;
    ok = ui_icon_section(ar, "unchecked_item", unchecked_item) && ok;
    ok = io(ar, "indent", indent) && ok;
    checked_item.align_screen = unchecked_item.align_screen = align_screen;
    return ok && !ar.failed();
}

void ui_check_box::save(archive_stream& ar) const {
    ui_option_control::save(ar);
    ui_check_box& me = const_cast<ui_check_box&>(*this);
    ui_icon_section(ar, "checked_item", me.checked_item);
    ui_icon_section(ar, "unchecked_item", me.unchecked_item);
    io(ar, "indent", indent);
}

// The picture sits at its own indent and may reach outside the control's rectangle, so either one
// counts. Which picture is tested depends on the state the last draw stored.
bool ui_check_box::is_pointer_over() {
    if (shown_item().is_pointer_over()) return true;
    return ui_dialog::is_pointer_over();
}

bool ui_check_box::on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
    (void)code, (void)extra;
    using namespace ui_keys;
    if (!option) return false;
    // Keys and actions toggle wherever the pointer is; only the mouse button needs it over the
    // control.
    const bool toggles = action == action_menu_ok || action == action_use || key == enter || key == space ||
                         key == numpad_enter || key == pad_a || (key == mouse0 && is_pointer_over());
    if (!toggles) return false;
    // Stepping wraps around, so a two-valued item flips. The checked mark is not touched here; the
    // next draw takes it from the item.
    option->next();
    option->apply();
    changed = 1;
    play_click_sound();
    fire_value_changed();
    return true;
}

void ui_check_box::draw(float fade) {
    refresh_screen_rect();
    draw_background(fade);
    float r[4];
    get_rect(r);
    const ui_display d = ui_current_display();
    const float W = float(d.width), H = float(d.height);
    ui_icon& item_w = checked_item;
    // The caption's box is in screen coordinates from -1 to 1 and ends where the picture begins.
    // With indent 200, a picture 24 wide, scale 1 and a screen 1024 wide, its width is 2 * 176 /
    // 1024 = 0.34375. The checked picture's width is used in both states, so toggling does not
    // shift the caption.
    const vec4f box{ui_to_screen_x(r[0], align_screen, d) * 2.0f / W - 1.0f,
                    r[1] * (H / 768.0f) * 2.0f / H - 1.0f, scale.x * 2.0f * (indent - item_w.size.x) / W,
                    (r[3] - r[1]) * (H / 768.0f) * 2.0f / H};
    // Clearing first means that a missing font or an empty caption leaves no runs from an earlier
    // draw.
    caption_runs.clear();
    if (font) {
        font->set_halign(0);
        font->set_valign(v_alignment);
        font->set_size(font_size);
        // The caption keeps its own alpha whatever the fade.
        font->set_colour(font_color);
        const str_shared text = caption_text();
        text_font* lf = font->layout_font();
        if (!text.empty() && lf) {
            lf->set_size(font_size);
            uint32_t lines = 0;
            vec2f measured{0.0f, 0.0f};
            text_layout::build_animated(text.c_str(), lf, box, caption_runs, lines, true, measured, 0.0f,
                                        h_alignment, v_alignment);
            for (const text_run& run : caption_runs.runs)
                if (!run.text.empty())
                    font->print((run.x + 1.0f) * 0.5f * W, (run.y + 1.0f) * 0.5f * H, run.text.c_str());
        }
        font->flush();
    }
    // This must come before the picture is chosen, since that choice reads it. Index 1 is the
    // checked state; without an item the box shows unchecked.
    checked = option && option->current_index() == 1 ? 1 : 0;
    ui_icon& shown = shown_item();
    const vec2f p = get_position();
    // The picture is centred on the rectangle's height: from 100 to 140 with a picture 24 high, it
    // starts at 108.
    shown.set_position(vec2f{p.x + indent, (r[1] + r[3] - shown.size.y) * 0.5f});
    shown.set_color(ui_with_alpha(font_color, fade));
    // The fade is already in the colour's alpha, so the icon is drawn at full strength.
    shown.draw(1.0f);
}
