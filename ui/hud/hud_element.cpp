/*
 * Times the HUD's transient elements and draws the number widget, the money panel and the hit mark
 * on top of that timing. A show call stamps the clock, and the next alpha call turns the time
 * passed into an opacity and stores the state that the following show starts from, so drawing and
 * showing depend on each other. Widget draws ask for the opacity first and stop below 0.001, then
 * colour and draw their sprites and queue texts on the frame's output, which they flush
 * themselves. The hit mark also ends its burst from its draw, once the opacity has run out.
 * Loading reads the keys in the order saving writes them, and goes on past a failed key while
 * remembering the failure.
 */
#include "ui/hud/hud_element.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"
#include "ui/hud/combat/hud_crosshair.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Replaces the top byte and keeps the colour bytes. The opacity is clamped to 0..1 first, so the
// shifted value stays within one byte, and the fraction is cut off: 0.5 gives 127, turning
// 0xFFFFFFFF into 0x7FFFFFFF.
uint32_t with_alpha(uint32_t argb, float a) {
    const float k = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
    return (argb & 0x00FFFFFFu) | uint32_t(std::trunc(k * 255.0f)) << 24;
}

// Maps pixel 0 to -1 and pixel w to 1, so 256 of 1024 gives -0.5. A zero width counts as 1 to keep
// the division defined.
float ndc_x(float px, uint32_t w) {
    return px / float(w ? w : 1) * 2.0f - 1.0f;
}
float ndc_y(float py, uint32_t h) {
    return py / float(h ? h : 1) * 2.0f - 1.0f;
}

} // namespace

// ---- hud_element ----------------------------------------------------------------------------

bool hud_element::load(archive_stream& ar) {
    bool ok = io(ar, "appearance", appearance);
    // The read stands before "&& ok" here and in the loaders below, so a failed key does not stop
    // the following ones from being read.
    ok = io(ar, "falloff", falloff) && ok;
    ok = io(ar, "show_delay", show_delay) && ok;
    return ok;
}

void hud_element::save(archive_stream& ar) const {
    io(ar, "appearance", appearance);
    io(ar, "falloff", falloff);
    io(ar, "show_delay", show_delay);
}

void hud_element::show(uint8_t h, uint32_t now) {
    hold = h;
    switch (state_) {
    case hidden:
    case appearing:
        shown_at = now;
        break;
    case shown:
        // Backdates the start to the end of the fade-in, so the full-opacity time begins again
        // without a dip: at 5000 with a fade-in of 300 the start becomes 4700.
        shown_at = now - appearance;
        break;
    case falling_off: {
        // Back into the fade-in at the opacity the fade-out had reached.
        const float f = float(uint32_t(now - show_delay - shown_at - appearance)) / float(falloff);
        shown_at = now - uint32_t(std::trunc(f * float(appearance)));
        break;
    }
    default:
        break;
    }
}

// Leaves shown_at alone, so an element still within its time goes on drawing and fades out by
// itself. An alpha call before the next show derives the state from that time again.
void hud_element::reset(bool immediate) {
    hold = 0;
    if (immediate) state_ = hidden;
}

float hud_element::alpha(uint32_t now) {
    // Zero in shown_at marks an element that is not showing.
    if (shown_at == 0) return 0.0f;
    const uint32_t elapsed = now - shown_at;
    if (elapsed < appearance) {
        state_ = appearing;
        return float(elapsed) / float(appearance);
    }
    if (elapsed < appearance + show_delay) {
        state_ = shown;
        // Holding moves the start along with the clock at each draw, so the elapsed time falls
        // back to the fade-in's length. After a release the full show_delay still runs from the
        // last held draw.
        if (hold) shown_at = now - appearance;
        return 1.0f;
    }
    // A falloff of zero divides by zero in floating point; the result fails the comparison below,
    // so the element hides at once.
    const float x = 1.0f - float(elapsed - show_delay - appearance) / float(falloff);
    if (x >= 0.001f) {
        state_ = falling_off;
        return x;
    }
    hold = 0;
    shown_at = 0;
    state_ = hidden;
    return 0.0f;
}

// ---- hud_text_widget ------------------------------------------------------------------------

bool hud_text_widget::load(archive_stream& ar) {
    bool ok = hud_element::load(ar);
    ok = sprite.load(ar) && ok;
    float size = 0.0f;
    ok = io(ar, "font_size", size) && ok;
    // Stored as a fraction of the screen height: 18 in the archive becomes 0.0234375, and save
    // multiplies by 768 again.
    font_size = size / 768.0f;
    ok = io(ar, "font_name", font_name) && ok;
    ok = hud_read_color(ar, "text_color", text_color) && ok;
    ok = hud_read_color(ar, "empty_text_color", empty_text_color) && ok;
    ok = hud_read_color(ar, "normal_color", normal_color) && ok;
    ok = hud_read_color(ar, "empty_color", empty_color) && ok;
    ok = io(ar, "value_pos", value_pos) && ok;
    ok = io(ar, "value_amount_pos", value_amount_pos) && ok;
    ok = io(ar, "ignore_values", ignore_values) && ok;
    ok = io(ar, "values_indent", values_indent) && ok;
    set_value(0);
    set_amount(0);
    return ok && !ar.failed();
}

void hud_text_widget::save(archive_stream& ar) const {
    hud_element::save(ar);
    sprite.save(ar);
    io(ar, "font_size", font_size * 768.0f);
    io(ar, "font_name", font_name);
    hud_write_color(ar, "text_color", text_color);
    hud_write_color(ar, "empty_text_color", empty_text_color);
    hud_write_color(ar, "normal_color", normal_color);
    hud_write_color(ar, "empty_color", empty_color);
    io(ar, "value_pos", value_pos);
    io(ar, "value_amount_pos", value_amount_pos);
    io(ar, "ignore_values", ignore_values);
    io(ar, "values_indent", values_indent);
}

void hud_text_widget::set_value(int32_t v) {
    value = v;
    std::snprintf(value_text, sizeof value_text, "%d", int(v));
}

void hud_text_widget::set_amount(int32_t a) {
    amount = a;
    // The sign is left out because draw prints it in front. Widening to long long first keeps the
    // absolute value of the lowest int32_t representable.
    std::snprintf(amount_text, sizeof amount_text, "%lld", std::llabs((long long)a));
}

void hud_text_widget::draw(float ignored, float sprite_param, const hud_draw_frame& f) {
    (void)ignored;
    texts_drawn_ = 0;
    // Asked before the early returns, since this call also advances the timing state.
    const float a = alpha(f.now);
    if (a < 0.001f) return;
    sprite.color = value != 0 ? normal_color : empty_color;
    sprite.draw(a, nullptr, sprite_param);
    if (ignore_values || !f.out) return;
    float r[4];
    sprite.screen_rect(r);
    const float h = font_size * float(f.height);
    const float x = r[2] + ui_to_screen_x(value_pos.x, 0);
    // A value alone is centred on the icon's height: a rectangle 64 high with text 18 high leaves
    // 23 above it.
    float y = r[1] + (r[3] - r[1] - h) * 0.5f;
    float x2 = 0.0f, y2 = 0.0f;
    if (amount != 0) {
        const float t = (r[3] - r[1] - 2.0f * h + values_indent) * 0.5f;
        y = r[1] + t;
        x2 = r[2] + ui_to_screen_x(value_amount_pos.x, 0);
        y2 = r[1] + t + h + values_indent;
    }
    const uint32_t colour = with_alpha(value != 0 ? text_color : empty_text_color, a);
    if (value_text[0]) {
        f.out->text(1, ndc_x(x, f.width), ndc_y(y, f.height), colour, font_size, value_text);
        ++texts_drawn_;
    }
    if (amount != 0) {
        char line[20];
        std::snprintf(line, sizeof line, "%s%s", amount > 0 ? "+" : "-", amount_text);
        f.out->text(1, ndc_x(x2, f.width), ndc_y(y2, f.height), colour, font_size, line);
        ++texts_drawn_;
    }
    f.out->flush(1);
}

// ---- hud_money_panel ------------------------------------------------------------------------

bool hud_money_panel::load(archive_stream& ar) {
    bool ok = hud_text_widget::load(ar);
    {
        // The block ends the section object before "position" and "size" are read from the archive
        // itself.
        archive_io_section s = io_section(ar, 0, "background");
        ok = s && background.load(*s) && ok;
    }
    ok = io(ar, "position", position) && ok;
    ok = io(ar, "size", size) && ok;
    force_show = 0;
    return ok && !ar.failed();
}

void hud_money_panel::save(archive_stream& ar) const {
    hud_text_widget::save(ar);
    // Under its own section, as the loader reads it back.
    {
        archive_io_section s = io_section(ar, 0, "background");
        background.save(*s);
    }
    io(ar, "position", position);
    io(ar, "size", size);
}

void hud_money_panel::show_money(int32_t money, int32_t change, uint8_t hold_it, uint8_t force,
                                 uint32_t now) {
    set_value(money);
    set_amount(change);
    hud_element::show(hold_it, now);
    // Stays set after this showing, so hud_text_widget::draw leaves out the number from here on;
    // draw_panel does not look at it and prints the value.
    ignore_values = true;
    force_show = force;
}

void hud_money_panel::draw_panel(const hud_draw_frame& f) {
    texts_drawn_ = 0;
    const float a = alpha(f.now);
    if (a < 0.001f) return;
    const float px = ui_to_screen_x(position.x, 0), py = ui_scale_y(position.y);
    const float w = ui_to_screen_x(size.x, 0), hgt = ui_scale_y(size.y);
    // Pixel placement (mode 3) centred on the position.
    background.set_scale_mode(3);
    background.set_h_alignment(2), background.set_v_alignment(2);
    background.wnd_rect[0] = px, background.wnd_rect[1] = py;
    background.wnd_rect[2] = w, background.wnd_rect[3] = hgt;
    background.draw(a, nullptr, -1.0f);
    sprite.set_scale_mode(3);
    sprite.set_h_alignment(2), sprite.set_v_alignment(2);
    // Rewritten from the configured position at each draw, so a new resolution is followed. The
    // icon's own width and height stay as loaded.
    sprite.wnd_rect[0] = px, sprite.wnd_rect[1] = 0.9f * py;
    sprite.icon_scale[0] = sprite.icon_scale[1] = 0.9f;
    sprite.draw(a, nullptr, -1.0f);
    if (!f.out) return;
    // The text keeps its configured colour while the sprites fade.
    if (value_text[0]) {
        // The icon is centred at 0.9 py and drawn at 0.9 of its size, so 0.45 of its height
        // reaches its lower edge and 12 more pixels clear it: py 384 and height 64 give 386.4.
        const float y = 0.9f * py + 0.45f * sprite.wnd_rect[3] + 12.0f;
        f.out->text(1, ndc_x(px, f.width), ndc_y(y, f.height), text_color, font_size, value_text);
        ++texts_drawn_;
    }
    f.out->flush(1);
}

// ---- hud_hit_mark ---------------------------------------------------------------------------

bool hud_hit_mark::load(archive_stream& ar) {
    bool ok = hud_text_widget::load(ar);
    uint32_t count = 0;
    // Records gather in a local table that replaces the held one after a complete read; a failure
    // leaves the old colours in place.
    u_vector<hit_color_key> read;
    ok = io_array(ar, 0, "hit_colors", "rec_%04d", count,
                  [&](archive_stream& rec, uint32_t) {
                      hit_color_key k;
                      bool fine = io(rec, "hit_power", k.hit_power);
                      fine = hud_read_color(rec, "color", k.color) && fine;
                      archive_io_section s = io_section(rec, 0, "icon");
                      fine = s && k.icon.load(*s) && fine;
                      return fine && read.push_back(static_cast<hit_color_key&&>(k));
                  }) &&
         ok;
    if (!ok || ar.failed()) return false;
    hit_colors = static_cast<u_vector<hit_color_key>&&>(read);
    return true;
}

void hud_hit_mark::save(archive_stream& ar) const {
    hud_text_widget::save(ar);
    uint32_t count = hit_colors.size();
    io_array(ar, 0, "hit_colors", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        const hit_color_key& k = hit_colors[i];
        io(rec, "hit_power", k.hit_power);
        hud_write_color(rec, "color", k.color);
        archive_io_section s = io_section(rec, 0, "icon");
        k.icon.save(*s);
        return true;
    });
}

void hud_hit_mark::add_hit(float x, uint32_t now, uint32_t frame) {
    if (burst_frame == -1) burst_frame = int64_t(frame);
    // Hits in the burst's first frame add up, so 0.3 and 0.4 give 0.7, while a later frame's 0.2
    // replaces that. The first sum starts from the zero that draw_mark leaves when a burst ends.
    power = int64_t(frame) == burst_frame ? power + x : x;
    if (x < 0.0f) power = 1.0f;
    hud_element::show(0, now);
    power = power < 0.0f ? 0.0f : (power > 1.0f ? 1.0f : power);
    // Repeats the last record at power 1 so that color_for finds an enclosing pair up to the
    // clamped maximum. Once that record is there, later hits add nothing. The record is copied out
    // before the push because growing the table can move it.
    if (!hit_colors.empty() && hit_colors[hit_colors.size() - 1].hit_power < 1.0f) {
        hit_color_key top = hit_colors[hit_colors.size() - 1];
        top.hit_power = 1.0f;
        hit_colors.push_back(static_cast<hit_color_key&&>(top));
    }
}

uint32_t hud_hit_mark::color_for(float p) const {
    const uint32_t n = hit_colors.size();
    if (n == 0) return sprite.color;
    // Powers outside every enclosing pair (a table not starting at 0, or of one record) take the
    // first record's colour.
    if (p == 0.0f || n == 1) return hit_colors[0].color;
    // Blends within the first enclosing pair, alpha byte included. Between 0.2 and 0.6 a power of
    // 0.5 gives t = 0.75, so a channel going from 0 to 255 becomes 191.
    for (uint32_t f = 0; f + 1 < n; ++f) {
        const hit_color_key& lo = hit_colors[f];
        const hit_color_key& hi = hit_colors[f + 1];
        if (!(lo.hit_power <= p && p <= hi.hit_power)) continue;
        const float span = hi.hit_power - lo.hit_power;
        // Two records of equal power have no span; the lower one's colour is taken instead of
        // dividing by zero.
        const float t = span > 0.0f ? (p - lo.hit_power) / span : 0.0f;
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const float a = float((lo.color >> shift) & 0xFFu) / 255.0f;
            const float b = float((hi.color >> shift) & 0xFFu) / 255.0f;
            const float v = (a + (b - a) * t) * 255.0f + 0.5f;
            out |= uint32_t(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v)) << shift;
        }
        return out;
    }
    return hit_colors[0].color;
}

bool hud_hit_mark::draw_mark(float sprite_param, const hud_draw_frame& f, bool show_ui) {
    // Returns before alpha is asked, so the timing state and the burst stand still while the
    // interface is off.
    if (!show_ui) return false;
    const float a = alpha(f.now);
    if (a < 0.001f) {
        // The burst is over.
        power = 0.0f;
        burst_frame = -1;
        return false;
    }
    if (hit_colors.empty()) return false;
    if (power != 0.0f) {
        for (uint32_t i = 0; i + 1 < hit_colors.size(); ++i) {
            if (hit_colors[i].hit_power <= power && power <= hit_colors[i + 1].hit_power) {
                // Copies the whole sprite, colour included, so the power's colour has to be set
                // after this loop. An icon that is not ready, or has no material, leaves the
                // previous sprite in use.
                if (hit_colors[i].icon.is_ready() && hit_colors[i].icon.material) sprite = hit_colors[i].icon;
                break;
            }
        }
    }
    sprite.color = color_for(power);
    return sprite.draw(a, nullptr, sprite_param);
}
