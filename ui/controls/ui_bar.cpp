/*
 * A box and a value bar are read, written and drawn here. Positions are kept in units of a screen
 * 768 high and turned into pixels while drawing. The bar first places and draws its frame, then
 * derives the fill area in pixels from the frame's edges and reuses one sprite for both the
 * current part and the difference. Colours pass through a pair of packing functions, so archives
 * hold four integers while the controls hold one word.
 */
#include "ui/controls/ui_bar.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"
#include "ui/text/text_ref.h"

#include <cmath>

// The masks keep each component in its own byte: 256 becomes 0 and -1 becomes 255. Red 255, green
// 128, blue 0, alpha 255 packs to 0xFFFF8000.
uint32_t ui_pack_vec4i(const vec4i& v) {
    return (uint32_t(v.w) & 0xFFu) << 24 | (uint32_t(v.x) & 0xFFu) << 16 | (uint32_t(v.y) & 0xFFu) << 8 |
           (uint32_t(v.z) & 0xFFu);
}

vec4i ui_unpack_argb(uint32_t c) {
    return vec4i{int32_t((c >> 16) & 0xFFu), int32_t((c >> 8) & 0xFFu), int32_t(c & 0xFFu), int32_t(c >> 24)};
}

namespace {

bool bar_io_argb(archive_stream& ar, const char* key, uint32_t& c) {
    if (ar.is_writer()) return io(ar, key, ui_unpack_argb(c));
    vec4i v{};
    const bool ok = io(ar, key, v);
    // The colour is replaced even when the read fails, so callers must go by the result and not
    // expect the old colour to survive.
    c = ui_pack_vec4i(v);
    return ok;
}

// The part needs only a load and a save taking an archive, so this serves the frame, the sprite
// and the label alike. It returns false when the section cannot be opened.
template <class T> bool bar_part_section(archive_stream& ar, const char* name, T& part) {
    archive_io_section s = io_section(ar, 0, name);
    if (!s) return false;
    if (ar.is_writer()) {
        part.save(*s);
        return true;
    }
    return part.load(*s);
}

} // namespace

bool ui_box::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = bar_io_argb(ar, "lines_color", lines_color) && ok;
    ok = bar_io_argb(ar, "center_color", center_color) && ok;
    ok = io(ar, "line_width", line_width) && ok;
    ok = io(ar, "draw_lines", draw_lines) && ok;
    return ok && !ar.failed();
}

void ui_box::save(archive_stream& ar) const {
    ui_control::save(ar);
    uint32_t l = lines_color, c = center_color;
    bar_io_argb(ar, "lines_color", l);
    bar_io_argb(ar, "center_color", c);
    io(ar, "line_width", line_width);
    io(ar, "draw_lines", draw_lines);
}

void ui_box::draw(float fade) {
    ui_control::draw(fade);
    const ui_display d = ui_current_display();
    // On a screen 1080 high this factor is 1.40625. Widths use a factor of their own, which
    // depends on the control's screen alignment.
    const float k = float(d.height) / 768.0f;
    const vec2f p = get_position();
    const float x = ui_to_screen_x(p.x, align_screen, d), y = p.y * k;
    const float w = ui_scale_x_factor(align_screen, d) * size.x, h = size.y * k;
    ui_control_env& env = ui_control_env_current();
    // A box with almost no width or height gets no fill, but its outline is still drawn if
    // enabled.
    if (w >= 0.00001f && h >= 0.00001f) env.draw_rect(x, y, w, h, ui_with_alpha(center_color, fade));
    if (!draw_lines) return;
    const uint32_t c = ui_with_alpha(lines_color, fade);
    env.draw_line(vec2f{x, y}, vec2f{x + w, y}, c, 1.0f);
    env.draw_line(vec2f{x + w, y}, vec2f{x + w, y + h}, c, 1.0f);
    env.draw_line(vec2f{x, y + h}, vec2f{x + w, y + h}, c, 1.0f);
    env.draw_line(vec2f{x, y}, vec2f{x, y + h}, c, 1.0f);
}

bool ui_bar::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = bar_part_section(ar, "bar_frame", frame) && ok;
    ok = io(ar, "min_value", min_value) && ok;
    ok = io(ar, "max_value", max_value) && ok;
    ok = io(ar, "current", current) && ok;
    ok = io(ar, "over_current", over_current) && ok;
    ok = bar_part_section(ar, "bar_texture", bar) && ok;
    ok = bar_io_argb(ar, "over_color", over_color) && ok;
    ok = bar_io_argb(ar, "over_neg_color", over_neg_color) && ok;
    ok = bar_io_argb(ar, "color", color) && ok;
    ok = bar_part_section(ar, "desc_label", desc_label) && ok;
    // Only the text key is archived; the description is rebuilt from it.
    str_shared key;
    ok = io(ar, "desc_caption", io_tagged(archive_string_kind::choose, key)) && ok;
    description = choose_value(key);
    return ok && !ar.failed();
}

void ui_bar::save(archive_stream& ar) const {
    ui_control::save(ar);
    // The shared section helper needs a modifiable part for loading; when writing it only calls
    // save, so the cast changes nothing.
    bar_part_section(ar, "bar_frame", const_cast<ui_box&>(frame));
    io(ar, "min_value", min_value);
    io(ar, "max_value", max_value);
    io(ar, "current", current);
    io(ar, "over_current", over_current);
    bar_part_section(ar, "bar_texture", const_cast<ui_sprite&>(bar));
    uint32_t a = over_color, b = over_neg_color, c = color;
    bar_io_argb(ar, "over_color", a);
    bar_io_argb(ar, "over_neg_color", b);
    bar_io_argb(ar, "color", c);
    bar_part_section(ar, "desc_label", const_cast<ui_text_control&>(desc_label));
    str_shared key = description.text;
    io(ar, "desc_caption", io_tagged(archive_string_kind::choose, key));
}

bool ui_bar::update() {
    if (!ui_control::update()) return false;
    // Each active update writes both values again, so an owner has to set its own after this call
    // and before the draw.
    current = 60;
    over_current = 72;
    return true;
}

void ui_bar::draw(float fade) {
    ui_control::draw(fade);
    vec2f at = get_position();
    // Alignment 1 puts the position at the right edge and 2 at the centre: with x 500 and width
    // 200, the bar starts at 300 or at 400.
    if (h_alignment == 1)
        at.x -= size.x;
    else if (h_alignment == 2)
        at.x -= size.x * 0.5f;
    if (v_alignment == 1)
        at.y -= size.y;
    else if (v_alignment == 2)
        at.y -= size.y * 0.5f;
    // The frame has to take its place before the edges below are read from it.
    frame.set_position(at);
    frame.set_size(size);
    frame.h_alignment = h_alignment, frame.v_alignment = v_alignment;
    frame.draw(fade);
    const ui_display d = ui_current_display();
    const float k = float(d.height) / 768.0f;
    const vec2f fp = frame.get_position();
    const float left = ui_to_screen_x(fp.x, frame.align_screen, d), top = fp.y * k;
    const float right = ui_to_screen_x(fp.x + frame.size.x, frame.align_screen, d);
    const float bottom = (fp.y + frame.size.y) * k;
    const float t = frame.line_width;
    // The fill keeps clear of the frame by its line width plus a small margin in pixels.
    const float x0 = left + t + 2.0f, y0 = top + t + 2.0f, y1 = bottom - t - 1.0f;
    // Equal bounds give no scale: nothing is filled.
    if (max_value != min_value) {
        // This is pixels per unit. With left 100, right 303 and line width 0, the fill runs from
        // 102 to 302; bounds 0 and 100 then give 2. The bounds are unsigned, so they become floats
        // before the subtraction.
        const float u = (right - t - 1.0f - x0) / (float(max_value) - float(min_value));
        bar.set_scale_mode(3);
        bar.wnd_rect[3] = y1 - y0;
        if (current != 0) {
            bar.wnd_rect[0] = x0, bar.wnd_rect[1] = y0;
            bar.wnd_rect[2] = std::floor(float(current) * u);
            bar.color = color;
            bar.draw(fade);
        }
        // Zero means there is nothing to compare with. At 2 pixels per unit from 102, a current of
        // 60 ends at 222; 72 adds 24 pixels after that point, while 50 recolours the last 20
        // before it.
        if (over_current != 0) {
            // The top is set again because the block above is skipped when the current value is 0.
            bar.wnd_rect[1] = y0;
            const float end = x0 + float(current) * u;
            if (over_current < current) {
                // Each branch subtracts the smaller value from the larger, since an unsigned
                // difference would otherwise wrap. The loss part is drawn second so that it covers
                // the end of the fill.
                bar.wnd_rect[2] = float(current - over_current) * u;
                bar.wnd_rect[0] = end - bar.wnd_rect[2];
                bar.color = over_neg_color;
            } else {
                bar.wnd_rect[2] = float(over_current - current) * u;
                bar.wnd_rect[0] = end;
                bar.color = over_color;
            }
            bar.draw(fade);
        }
    }
    choose_value dsc = description;
    const str_shared text = resolve_text_ref(dsc, false);
    // The resolved text serves only as a test for emptiness; the label is given the description
    // itself. With no text the label keeps its earlier place and caption.
    if (!text.empty()) {
        const float rect[4] = {left, top, right, bottom};
        vec2f out{};
        place_beside(rect, *this, desc_label, out);
        desc_label.set_caption(description);
    }
}
