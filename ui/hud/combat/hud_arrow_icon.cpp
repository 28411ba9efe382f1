/*
 * Reads and writes the settings block of an icon with a number, turning seconds into milliseconds
 * on the way in and back on the way out, and packing colours with the crosshair's helpers. A value
 * that fails does not stop the reading of the next ones; it only makes the result false.
 */
#include "ui/hud/combat/hud_arrow_icon.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/hud/combat/hud_crosshair.h"

uint32_t hud_seconds_to_ms(float seconds) {
    const float ms = seconds * 1000.0f;
    // 4294967040 is the largest float below 2^32, so the cast stays in range. 1.5 gives 1500,
    // 0.0015 gives 1, and a NaN gives 0.
    return ms > 0.0f ? (ms < 4294967040.0f ? uint32_t(ms) : 0xFFFFFF00u) : 0u;
}

bool hud_arrow_icon::load(archive_stream& ar) {
    bool ok = io(ar, "font_size", font_size);
    ok = io(ar, "font_pos", font_pos) && ok;
    float a = 0.0f, f = 0.0f;
    ok = io(ar, "appearance", a) && ok;
    ok = io(ar, "falloff", f) && ok;
    appearance = hud_seconds_to_ms(a);
    falloff = hud_seconds_to_ms(f);
    ok = hud_read_color(ar, "color", color_enabled) && ok;
    ok = hud_read_color(ar, "color_disabled", color_disabled) && ok;
    ok = hud_read_color(ar, "text_color", text_color) && ok;
    ok = hud_read_color(ar, "text_color_disabled", text_color_disabled) && ok;
    archive_io_section s = io_section(ar, 0, "icon");
    ok = s && ui_sprite::load(*s) && ok;
    return ok && !ar.failed();
}

void hud_arrow_icon::save(archive_stream& ar) const {
    float fs = font_size;
    vec2f fp = font_pos;
    io(ar, "font_size", fs);
    io(ar, "font_pos", fp);
    io(ar, "appearance", float(appearance) * 0.001f);
    io(ar, "falloff", float(falloff) * 0.001f);
    hud_write_color(ar, "color", color_enabled);
    hud_write_color(ar, "color_disabled", color_disabled);
    hud_write_color(ar, "text_color", text_color);
    hud_write_color(ar, "text_color_disabled", text_color_disabled);
    io_section(ar, 0, "icon");
    ui_sprite::save(ar);
}
