/*
 * Shows an option's index as segments or a bar and changes it by key, stick or pointer. Key and
 * stick input meet in on_key_down, which lets the arrow selector act first and leaves an unused
 * mouse click to set_from_pointer; a drag gets there through on_mouse. Time stamps taken in
 * on_key_down pace both the key repeat and the horizontal stick. A change made here ends in
 * refresh_caption, which the captioned form overrides to rebuild its text.
 */
#include "ui/controls/ui_progress.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"
#include "ui/text/text_ref.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr uint32_t progress_pad_dpad_up = 257, progress_pad_dpad_down = 258;

} // namespace

bool ui_progress_selector::load(archive_stream& ar) {
    bool ok = ui_option_selector::load(ar);
    ok = io(ar, "progress_height", progress_height) && ok;
    ok = ui_icon_section(ar, "segment", segment) && ok;
    // The segment follows the selector's own alignment, whatever its section in the archive says,
    // so it lines up with the rest of the control.
    segment.align_screen = align_screen;
    return ok && !ar.failed();
}

void ui_progress_selector::save(archive_stream& ar) const {
    ui_option_selector::save(ar);
    io(ar, "progress_height", progress_height);
    ui_icon_section(ar, "segment", const_cast<ui_icon&>(segment));
}

bool ui_progress_selector::update() {
    // Calls the base control's update directly, past ui_option_selector's, and then does the
    // option refresh itself.
    if (!ui_control::update()) return false;
    refresh_color();
    changed = 0;
    refresh_option();
    pointer_over = 0;
    return true;
}

bool ui_progress_selector::on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
    // Stamped for every key, used or not, because on_key_repeat and on_stick measure their wait
    // from here.
    last_input_ms = ui_control_env_current().real_ms();
    if (ui_option_selector::on_key_down(action, key, code, extra)) {
        refresh_caption();
        return true;
    }
    if (key == ui_keys::mouse0 && option) {
        set_from_pointer();
        return true;
    }
    return false;
}

bool ui_progress_selector::on_key_repeat(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
    // A key pressed at 1000 ms repeats from 1201 ms on. The repeat goes through on_key_down, which
    // stamps the time again and so starts the next wait.
    if (ui_control_env_current().real_ms() - last_input_ms > repeat_ms) on_key_down(action, key, code, extra);
    return false;
}

bool ui_progress_selector::on_stick(const vec4f& axes) {
    const bool other = text_env_current().sticks_swapped();
    const float h = other ? axes.z : axes.x, v = other ? axes.w : axes.y;
    if (std::fabs(h) > 0.2f) {
        // A stick held sideways inside the wait counts as handled but makes no step. The vertical
        // axis below has no such wait, and it is looked at only when the horizontal one is within
        // 0.2 of rest.
        if (ui_control_env_current().real_ms() - last_input_ms <= repeat_ms) return true;
        return on_key_down(0, h >= 0.0f ? ui_keys::pad_dpad_right : ui_keys::pad_dpad_left, 0, 0);
    }
    if (std::fabs(v) > 0.2f)
        return on_key_down(0, v >= 0.0f ? progress_pad_dpad_up : progress_pad_dpad_down, 0, 0);
    return false;
}

bool ui_progress_selector::on_mouse(const vec4f& values) {
    ui_option_selector::on_mouse(values);
    pointer_over = ui_dialog::is_pointer_over() ? 1 : 0;
    // The button state travels as a float in z and is turned back into bits here. While the button
    // is held, each mouse event over the control picks a value, which makes the drag.
    if ((uint32_t(values.z) & 0x10u) && pointer_over && option) set_from_pointer();
    return pointer_over != 0;
}

bool ui_progress_selector::set_from_pointer() {
    ui_control_env& env = ui_control_env_current();
    vec2f p = env.cursor_pixels();
    const ui_display d = ui_current_display();
    // With three screens side by side the cursor is counted from the left one, so a third of the
    // width is taken off.
    if (d.triple) p.x -= float(d.width / 3);
    vec2f local{};
    if (!to_local(p, local)) return true;
    if (!ui_dialog::is_pointer_over() || !option) return true;
    // A disabled arrow takes no room, so the span reaches over its place.
    const float L = left_arrow.is_enabled() ? left_arrow.size.x : 0.0f;
    const float R = right_arrow.is_enabled() ? right_arrow.size.x : 0.0f;
    const float start = indent + get_position().x + L, span = width - R - L;
    const float n = float(option->value_count());
    float off = 0.0f;
    // Shifts the pointer by about half a segment. With a span of 200 and 8 values the shift is
    // (200 - 8 + 2) * 0.5 / 10 = 9.7; a pointer 50 into the span gives m = 59.7 / 200 = 0.2985,
    // and 8 * m = 2.388 rounds up to index 3.
    if (left_arrow.is_enabled()) off = (span - n + 2.0f) * 0.5f / (n + 2.0f);
    // Arrows as wide as the control leave no span, and the division below needs one above zero.
    if (span <= 0.0f) return true;
    const float m = (off + local.x - start) / span;
    if (m < 0.0f || m > 1.0f) return true;
    uint32_t i = uint32_t(std::ceil(n * m));
    // The span's right end would be one past the last value.
    if (i >= option->value_count()) i = option->value_count() ? option->value_count() - 1u : 0u;
    // Only a new index is applied, so a drag that stays on one value doesn't apply it again at
    // every mouse event.
    if (uint8_t(i) != option->current_index()) {
        option->set_index(uint8_t(i));
        option->apply();
        changed = 1;
        refresh_caption();
    }
    return true;
}

void ui_progress_selector::draw(float fade) {
    refresh_screen_rect();
    // The fade goes into this colour, which is why the drawing methods ignore their fade argument
    // and draw the icons at 1.0.
    const uint32_t c = ui_with_alpha(font_color, fade);
    draw_background(fade);
    const str_shared text = caption_text();
    if (!text.empty()) draw_text(fade, text.c_str());
    if (!option) return;
    if (style & style_bar)
        draw_bar(fade, c);
    else
        draw_segments(fade, c);
}

void ui_progress_selector::draw_segments(float fade, uint32_t c) {
    (void)fade;
    const ui_display d = ui_current_display();
    const float sy = float(d.height) / 768.0f;
    const uint32_t n = uint32_t(option->value_count()) + 1u, v = option->current_index();
    const float lw = left_arrow.size.x, rw = right_arrow.size.x;
    // The room between the arrows is shared among one part more than there are values. For 4
    // values, a width of 302 and arrows of 20, that is (302 - 40 - 5) / 5 = 51.4, rounded up to
    // 52.
    const float w = std::ceil((width - (lw + rw) - float(n)) / float(n));
    segment.set_size(vec2f{w, float(progress_height)});
    segment.set_color(c);
    const vec2f p = get_position();
    left_arrow.set_position(vec2f{p.x + indent, p.y});
    left_arrow.set_color(c);
    left_arrow.draw(1.0f);
    const float y = p.y + 0.5f * (left_arrow.size.y - segment.size.y) / sy;
    float x = left_arrow.get_position().x + lw + 1.0f;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (i < v) {
            segment.set_position(vec2f{x, y});
            segment.draw(1.0f);
        }
        // Advances past unfilled places too, so the right arrow keeps its place whatever the index
        // is.
        x += w;
    }
    right_arrow.set_position(vec2f{x + 1.0f, p.y});
    right_arrow.set_color(c);
    right_arrow.draw(1.0f);
}

void ui_progress_selector::draw_bar(float fade, uint32_t c) {
    (void)fade;
    const ui_display d = ui_current_display();
    const float sy = float(d.height) / 768.0f;
    const vec2f p = get_position();
    const float px = ui_to_screen_x(p.x + indent, align_screen, d), py = p.y * sy;
    const float W = ui_scale_x_factor(align_screen, d) * size.x, H = size.y * sy;
    ui_control_env& env = ui_control_env_current();
    // The outline, one pixel wide.
    env.draw_line(vec2f{px, py}, vec2f{px + W, py}, 0xFFFFFFFFu, 1.0f);
    env.draw_line(vec2f{px, py + H}, vec2f{px + W, py + H}, 0xFFFFFFFFu, 1.0f);
    env.draw_line(vec2f{px, py}, vec2f{px, py + H}, 0xFFFFFFFFu, 1.0f);
    env.draw_line(vec2f{px + W, py}, vec2f{px + W, py + H}, 0xFFFFFFFFu, 1.0f);
    const uint32_t count = option->value_count();
    // The 2 pixels are the outline's two sides. A bar 202 pixels wide at index 2 of 5 values is
    // filled for 2 * 200 / 5 = 80 pixels; no values means no fill.
    const float fill = count ? float(option->current_index()) * (W - 2.0f) / float(count) : 0.0f;
    env.draw_rect(px + 1.0f, py + 1.0f, fill, H - 1.0f, 0xFFA6A6A6u);
    if (style & style_bare_bar) return;
    // The pictures are placed in pixels: back to UI units for the icons.
    const float to_ui = 1.0f / sy;
    left_arrow.set_position(vec2f{ui_screen_to_ui_x(px - left_arrow.size.x + 1.0f, align_screen, d), p.y});
    right_arrow.set_position(vec2f{ui_screen_to_ui_x(px + W, align_screen, d), p.y});
    left_arrow.set_size(vec2f{left_arrow.size.x, H * to_ui});
    right_arrow.set_size(vec2f{right_arrow.size.x, H * to_ui});
    for (ui_icon* i : {&left_arrow, &right_arrow, &segment})
        i->set_color(c);
    left_arrow.draw(1.0f);
    right_arrow.draw(1.0f);
    // In the bar look the segment picture serves as a handle: it is set at the fill's right end,
    // half way down.
    segment.set_position(
        vec2f{ui_screen_to_ui_x(px + 1.0f + fill, align_screen, d), (py + 1.0f + 0.5f * (H - 1.0f)) * to_ui});
    segment.draw(1.0f);
}

bool ui_captioned_progress::update() {
    if (!ui_progress_selector::update()) return false;
    // Must follow the base update, whose refresh_option call comes before option is read here.
    refresh_caption();
    return true;
}

void ui_captioned_progress::refresh_caption() {
    if (!option) return;
    const str_shared value = option->value_string();
    char text[256];
    // A name "Volume" with the value "7" gives "Volume(7)". A longer text is cut to 255 characters
    // and still ends in a null.
    std::snprintf(text, sizeof text, "%s(%s)", option_name.empty() ? "" : option_name.c_str(),
                  value.empty() ? "" : value.c_str());
    choose_value c{str_shared(text)};
    c.set_small_field(4);
    caption = c;
}
