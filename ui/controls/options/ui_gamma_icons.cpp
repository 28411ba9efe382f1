#include "ui/controls/options/ui_gamma_icons.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

bool ui_gamma_icons::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = io(ar, "icons_indent", icons_indent) && ok;
    ok = io(ar, "icons_count", icons_count) && ok;
    ok = io(ar, "gamma_start", gamma_start) && ok;
    ok = io(ar, "gamma_step", gamma_step) && ok;
    {
        archive_io_section sec = io_section(ar, 0, "icon");
        ok = sec && icon.load(*sec) && ok;
    }
    icon.set_screen_mode(align_screen);
    return ok && !ar.failed();
}

void ui_gamma_icons::save(archive_stream& ar) const {
    ui_control::save(ar);
    io(ar, "icons_indent", icons_indent);
    io(ar, "icons_count", icons_count);
    io(ar, "gamma_start", gamma_start);
    io(ar, "gamma_step", gamma_step);
    // Under the section the reader opens, so that a saved control loads back.
    io_section(ar, 0, "icon");
    icon.save(ar);
}

void ui_gamma_icons::draw(float fade) {
    ui_control::draw(fade);
    if (icons_count == 0) return;
    // A ramp longer than the 256 grey levels only repeats itself; a count from a damaged file
    // must not stall the frame.
    const uint32_t n = icons_count < max_icons ? icons_count : max_icons;
    const float w = icon.wnd_rect[2];
    const vec2f p = get_position();
    const float left = p.x - (w + icons_indent) * float(icons_count) * 0.5f;
    for (uint32_t i = 0; i < n; ++i) {
        icon.set_position(left + (w + icons_indent) * float(i), p.y);
        const uint32_t g = (uint32_t(gamma_start) + i * uint32_t(gamma_step)) & 0xFFu;
        icon.color = 0xFF000000u | (g << 16) | (g << 8) | g;
        icon.draw(fade);
    }
}
