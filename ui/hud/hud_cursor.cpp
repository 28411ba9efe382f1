/*
 * Reads the system pointer, clamps it to the client area and maps it to a 1024 by 768 virtual
 * space where the icon is drawn. Window and input access goes through an interface, implemented
 * here for the main window, so the cursor logic itself makes no platform calls. Each draw reads
 * the pointer first, so the icon is placed from the current reading.
 */
#include "ui/hud/hud_cursor.h"

#include "core/archive/archive_io.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "engine/window/main_window.h"
#include "platform/window/window.h"

namespace {

class main_window_cursor final : public hud_cursor_system {
  public:
    bool client_rect(int32_t (&r)[4]) override {
        plat::window::window* w = main_window();
        // Without a valid window the caller gets false and keeps its previous positions.
        if (!w || !w->valid()) return false;
        int32_t x = 0, y = 0, cw = 0, ch = 0;
        w->position(&x, &y);
        w->client_size(&cw, &ch);
        r[0] = x, r[1] = y, r[2] = x + cw, r[3] = y + ch;
        return true;
    }
    void cursor(int32_t* x, int32_t* y) override { plat::window::cursor_global_position(x, y); }
    // Refused under Wayland: the pointer stays outside until the user brings it back.
    void warp(int32_t x, int32_t y) override { plat::window::cursor_warp_global(x, y); }
    bool window_active() override { return g_engine.window.active != 0; }
    void set_ui_pointer(bool on) override {
        if (g_input) g_input->set_pointer_free(on);
        // The system cursor is hidden whether the mode is switched on or off.
        plat::window::cursor_show(false);
    }
};

} // namespace

// The one instance is created on the first call and shared by all callers, who must not delete it.
hud_cursor_system& hud_cursor_main_window() {
    static main_window_cursor system;
    return system;
}

bool hud_cursor::load(archive_stream& ar) {
    archive_io_section s = io_section(ar, 0, "icon");
    bool ok = s && icon.load(*s);
    ok = io(ar, "cursor_hotspot_offset", cursor_hotspot_offset) && ok;
    // The positions return to the centre even when a read failed.
    centre = vec2f{512.0f, 384.0f};
    position = pixel_position = centre;
    icon.set_position(512.0f, 384.0f);
    return ok && !ar.failed();
}

void hud_cursor::save(archive_stream& ar) const {
    io_section(ar, 0, "icon");
    icon.save(ar);
    vec2f hot = cursor_hotspot_offset;
    io(ar, "cursor_hotspot_offset", hot);
}

void hud_cursor::read_system_cursor(hud_cursor_system& sys) {
    int32_t r[4] = {0, 0, 0, 0};
    if (!sys.client_rect(r)) return;
    int32_t x = 0, y = 0;
    sys.cursor(&x, &y);
    // The right and bottom limits lie 4 pixels inside the edge. With a client area from 100 to
    // 2148, a pointer at 2200 becomes 2144, which is pixel 2044 and virtual x 1022.
    const int32_t cx = x < r[0] ? r[0] : (x > r[2] - 4 ? r[2] - 4 : x);
    const int32_t cy = y < r[1] ? r[1] : (y > r[3] - 4 ? r[3] - 4 : y);
    // The clamped values are used below even when no warp takes place, so the icon does not depend
    // on the pointer really moving.
    if ((cx != x || cy != y) && sys.window_active()) sys.warp(cx, cy);
    pixel_position = vec2f{float(cx - r[0]), float(cy - r[1])};
    // An empty client area keeps the virtual position where it was.
    const int32_t w = r[2] - r[0], h = r[3] - r[1];
    if (w > 0 && h > 0)
        position = vec2f{pixel_position.x * 1024.0f / float(w), pixel_position.y * 768.0f / float(h)};
}

void hud_cursor::draw(hud_cursor_system& sys, bool hidden, float w) {
    read_system_cursor(sys);
    icon.set_position(position.x, position.y);
    icon.draw(hidden ? 0.0f : 1.0f, nullptr, w);
}
