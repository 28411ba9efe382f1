/*
 * Loads, saves, lays out and draws the bordered controls. A border is never stored in pixels: each
 * draw has place_border work out the frame from the control's position, size and the current
 * display, write it into the sprites' rectangles and then draw them. The setters are virtual, so
 * the frame's load already reaches the centre sprite of a ui_framed_box. That box repeats the
 * layout and fits its centre between the corners just placed.
 */
#include "ui/controls/ui_frame.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"

const char* const ui_frame::part_sections[part_count] = {
    "border_left",      "border_right",     "border_line_up",   "border_line_down",
    "border_lu_corner", "border_ld_corner", "border_ru_corner", "border_rd_corner"};

namespace {

// Read in this order; top and bottom edges swap places against the declaration.
constexpr uint8_t load_order[ui_frame::part_count] = {
    ui_frame::left,     ui_frame::right,       ui_frame::bottom,    ui_frame::top,
    ui_frame::top_left, ui_frame::bottom_left, ui_frame::top_right, ui_frame::bottom_right};

// Serves reading and writing alike: a section that can't be opened gives false. The writer branch
// only saves the sprite, which is why both save methods may cast const away.
bool frame_sprite_section(archive_stream& ar, const char* name, ui_sprite& s) {
    archive_io_section sec = io_section(ar, 0, name);
    if (!sec) return false;
    if (ar.is_writer()) {
        s.save(*sec);
        return true;
    }
    return s.load(*sec);
}

} // namespace

bool ui_frame::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    // The call stands before "&& ok", so after one bad part the rest are still read.
    for (uint8_t i : load_order)
        ok = frame_sprite_section(ar, part_sections[i], parts[i]) && ok;
    ok = io(ar, "scale_mode", scale_mode) && ok;
    ok = io(ar, "color", io_color(color)) && ok;
    set_scale_mode(scale_mode);
    set_color(color);
    return ok && !ar.failed();
}

void ui_frame::save(archive_stream& ar) const {
    ui_control::save(ar);
    for (uint8_t i : load_order)
        frame_sprite_section(ar, part_sections[i], const_cast<ui_sprite&>(parts[i]));
    uint32_t c = color;
    io(ar, "scale_mode", scale_mode);
    io(ar, "color", io_color(c));
}

void ui_frame::set_scale_mode(uint8_t m) {
    for (ui_sprite& s : parts)
        s.set_scale_mode(m & 7u);
    scale_mode = m;
}

void ui_frame::set_color(uint32_t c) {
    for (ui_sprite& s : parts)
        s.color = c;
}

// Points on the edge are outside, so a frame of zero width or height contains nothing.
bool ui_frame::contains(float x, float y) const {
    const vec2f p = get_position();
    return x > p.x && x < p.x + size.x && y > p.y && y < p.y + size.y;
}

void ui_frame::draw(float fade) {
    draw_border(ui_with_alpha(color, fade));
    ui_control::draw(fade);
}

// Corner sizes are only read here while edge lengths are overwritten, so calling this on every
// draw does not accumulate. Corners go first because the edges are measured from them.
void ui_frame::place_border(float (&f)[4]) {
    const ui_display d = ui_current_display();
    // Heights are laid out on 768 units: at 1080 pixels k is 1.40625, so y 100 lands on pixel
    // 140.6.
    const float k = float(d.height) / 768.0f;
    const vec2f p = get_position();
    const float X = ui_to_screen_x(p.x, align_screen, d), Y0 = k * p.y;
    const float PW = ui_scale_x_factor(align_screen, d) * size.x, Y1 = Y0 + k * size.y;
    f[0] = X, f[1] = Y0, f[2] = PW, f[3] = Y1;
    ui_sprite &tl = parts[top_left], &bl = parts[bottom_left], &tr = parts[top_right],
              &br = parts[bottom_right];
    ui_sprite &te = parts[top], &be = parts[bottom], &le = parts[left], &re = parts[right];
    tl.set_position(X, Y0);
    bl.set_position(X, Y1 - bl.wnd_rect[3]);
    tr.set_position(X + PW - tr.wnd_rect[2], Y0);
    br.set_position(X + PW - tr.wnd_rect[2], Y1 - br.wnd_rect[3]);
    const float inner = PW - tl.wnd_rect[2] - tr.wnd_rect[2];
    te.set_position(X + tl.wnd_rect[2], Y0);
    te.wnd_rect[2] = inner;
    be.set_position(X + tl.wnd_rect[2], Y1 - be.wnd_rect[3]);
    be.wnd_rect[2] = inner;
    le.set_position(X, Y0 + tl.wnd_rect[3]);
    le.wnd_rect[3] = bl.wnd_rect[1] - Y0 - tl.wnd_rect[3];
    re.set_position(X + PW - re.wnd_rect[2], Y0 + tr.wnd_rect[3]);
    re.wnd_rect[3] = br.wnd_rect[1] - Y0 - tr.wnd_rect[3];
    // The corners overlap, so both rows move apart by half the overlap. With Y0 100, Y1 130 and
    // corners 20 high the side height is -10; the top row goes to 95 and the bottom row from 110
    // to 115, where they just meet.
    if (le.wnd_rect[3] < 0.0f) {
        const float dd = -le.wnd_rect[3] * 0.5f;
        for (ui_sprite* s : {&tl, &tr, &te})
            s->wnd_rect[1] -= dd;
        for (ui_sprite* s : {&bl, &br, &be})
            s->wnd_rect[1] += dd;
    }
}

void ui_frame::draw_border(uint32_t k) {
    if (!visible) return;
    float f[4];
    place_border(f);
    for (uint8_t i : {top_left, bottom_left, top_right, bottom_right, top, bottom, left, right})
        parts[i].draw(1.0f, nullptr, -1.0f, &k);
}

bool ui_framed_box::load(archive_stream& ar) {
    bool ok = ui_frame::load(ar);
    ok = frame_sprite_section(ar, "center", center) && ok;
    // Applied again because the centre was loaded after the base class had set the mode. The
    // colour is not repeated, so the centre keeps what its own section left in it.
    set_scale_mode(scale_mode);
    return ok && !ar.failed();
}

void ui_framed_box::save(archive_stream& ar) const {
    ui_frame::save(ar);
    frame_sprite_section(ar, "center", const_cast<ui_sprite&>(center));
}

void ui_framed_box::set_scale_mode(uint8_t m) {
    ui_frame::set_scale_mode(m);
    center.set_scale_mode(m & 7u);
}

void ui_framed_box::set_color(uint32_t c) {
    ui_frame::set_color(c);
    center.color = c;
}

void ui_framed_box::draw(float fade) {
    draw_border(ui_with_alpha(center.color, fade));
}

void ui_framed_box::draw_border(uint32_t k) {
    if (!visible) return;
    // The border sprites take the colour as an argument, but the centre is drawn with its own, so
    // that is swapped for the draw and put back after it. Without the restore, a faded alpha would
    // stay in center.color.
    const uint32_t own = center.color;
    center.color = k;
    float f[4];
    place_border(f);
    for (uint8_t i : {top_left, bottom_left, top_right, bottom_right, top, bottom, left, right})
        parts[i].draw(1.0f, nullptr, -1.0f, &k);
    const ui_sprite &tl = parts[top_left], &tr = parts[top_right], &bl = parts[bottom_left];
    center.set_position(f[0] + tl.wnd_rect[2], f[1] + tl.wnd_rect[3]);
    center.wnd_rect[2] = f[2] - tl.wnd_rect[2] - tr.wnd_rect[2];
    // Measured between the corners as placed, after any pushing apart; in that case it comes to 0.
    center.wnd_rect[3] = bl.wnd_rect[1] - tl.wnd_rect[1] - tl.wnd_rect[3];
    center.draw(1.0f, nullptr, -1.0f);
    center.color = own;
}
