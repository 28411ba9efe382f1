/*
 * Owns the main window and the splash, and keeps the window record in g_engine in step with what
 * the window system reports. window_create and window_resize change the window, read its real
 * state back into the record, store the unscaled size in window_width and window_height, and end
 * in window_apply_scale, which derives the render size from that pair. Messages enter through
 * main_window_dispatch, which hands real focus changes to activation_changed to drive the game,
 * the rumble, the cursor and full screen. Everything here shares the two window pointers and that
 * one record, with no locking.
 */
#include "engine/window/main_window.h"

#include "core/console/console.h"
#include "core/log/log.h"
#include "engine/input/cinput.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "urender/front/crender.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Owning pointers, null while there is no such window; the functions below test them before use.
plat::window::window* g_main = nullptr;
plat::window::window* g_splash = nullptr;

// The styles the record keeps, named as the system the engine came from names them.
constexpr uint32_t style_popup = 0x80000000u;
constexpr uint32_t style_visible = 0x10000000u;
constexpr uint32_t style_minimised = 0x20000000u;
constexpr uint32_t style_caption = 0x00C00000u;
constexpr uint32_t style_sysmenu = 0x00080000u;
constexpr uint32_t style_minimizebox = 0x00020000u;

// Style and rectangles from what the window is now.
void read_back() {
    // Without a valid window the record keeps its last values. The frame rectangle is the position
    // plus the client size: a 1280 x 720 client at (100, 50) gives (100, 50, 1380, 770).
    main_window_record& r = g_engine.window;
    if (!g_main || !g_main->valid()) return;
    const bool full = g_main->fullscreen();
    r.style = full ? (style_popup | style_visible)
                   : (style_visible | style_caption | style_sysmenu | style_minimizebox);
    if (g_main->minimized()) r.style |= style_minimised;
    int32_t x = 0, y = 0, w = 0, h = 0;
    g_main->position(&x, &y);
    g_main->client_size(&w, &h);
    r.client_rect = window_rect{0, 0, w, h};
    r.frame_rect = window_rect{x, y, x + w, y + h};
}

// Gives 0 x 0 without a main window, and turns negative sizes into 0 before they could wrap to
// huge unsigned ones.
void client_size(uint32_t* w, uint32_t* h) {
    int32_t cw = 0, ch = 0;
    if (g_main) g_main->client_size(&cw, &ch);
    *w = uint32_t(cw > 0 ? cw : 0);
    *h = uint32_t(ch > 0 ? ch : 0);
}

// A zero height takes the default aspect instead of dividing by zero.
float aspect_of(uint32_t w, uint32_t h) {
    return h ? float(w) / float(h) : g_engine.window.default_aspect;
}

} // namespace

plat::window::window* main_window() {
    return g_main;
}

// Drawn on the first call and kept in a static, so the pointer stays valid for later callers, who
// must not free it. Rows run top to bottom, one 0xAARRGGBB value per pixel.
const uint32_t* window_icon_pixels() {
    // Our own emblem, drawn rather than stored: a tunnel mouth under a dusk sky in a dark ring.
    static const std::vector<uint32_t> icon = [] {
        constexpr int n = window_icon_size;
        std::vector<uint32_t> px(size_t(n) * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // 31.5 is the midpoint of indices 0 to 63, so the drawing is centred for a
                // 64-pixel icon; another size needs new constants here and below.
                const float dx = float(x) - 31.5f, dy = float(y) - 31.5f;
                const float d = std::sqrt(dx * dx + dy * dy);
                uint32_t argb = 0; // transparent outside the ring
                if (d < 31.0f) {
                    const uint32_t r = uint32_t(40 + y), g = uint32_t(28 + y / 2), b = uint32_t(52 + y / 3);
                    argb = 0xFF000000u | (r << 16) | (g << 8) | b;
                    if (y > 26 && dx * dx + (dy - 14.0f) * (dy - 14.0f) * 2.0f < 18.0f * 18.0f)
                        argb = 0xFF060606u;
                    // Tested last, so the ring replaces the sky colour between radius 27 and 31.
                    if (d > 27.0f) argb = 0xFF1A1410u;
                }
                px[size_t(y) * n + size_t(x)] = argb;
            }
        return px;
    }();
    return icon.data();
}

bool window_create(bool windowed) {
    main_window_record& r = g_engine.window;
    // A repeated call creates nothing and only tells whether the main window exists.
    if (r.created) return g_main != nullptr;
    r.created = r.restyle = 1;
    r.width = 1280;
    r.height = 720;
    r.wide = 0;
    r.windowed = windowed ? 1 : 0;

    // Reports the reason in the log and in a box, then drops the half-made window so that g_main
    // is null again. It also serves a failure before the allocation, since deleting null does
    // nothing.
    auto fail = [](const char* what) {
        log_printf("! [window] cannot create the main window: %s", what);
        char text[512];
        std::snprintf(text, sizeof text, "Cannot create the main window.\n%s", what);
        plat::window::message_box("Orvel Nivra", text, plat::window::box_buttons::ok,
                                  plat::window::box_icon::error, plat::window::box_answer::ok);
        delete g_main;
        g_main = nullptr;
        return false;
    };
    if (!plat::window::video_init()) return fail(plat::window::last_error());
    g_main = new plat::window::window;
    plat::window::window_desc d;
    d.title = "Orvel Nivra";
    d.width = int32_t(r.width);
    d.height = int32_t(r.height);
    d.resizable = false; // nor maximisable: the window manager is given one fixed size
    d.opengl = true;     // the render device presents into it through its GL context
    if (!g_main->create(d)) return fail(plat::window::last_error());
    // A missing icon is only logged; the window is usable without it.
    if (!g_main->set_icon(window_icon_pixels(), window_icon_size, window_icon_size))
        log_printf("~ [window] no icon: %s", plat::window::last_error());
    plat::window::session_end_on_sigterm();
    g_main->show();

    read_back();
    // A windowed start takes the client size actually granted, while a full-screen one keeps the
    // requested 1280 x 720.
    if (r.windowed) {
        client_size(&r.width, &r.height);
        r.current_aspect = aspect_of(r.width, r.height);
    } else {
        r.current_aspect = r.default_aspect;
    }
    // Must be set before window_apply_scale, which recomputes width and height from this pair.
    r.window_width = r.width;
    r.window_height = r.height;
    log_printf("* [window] initial config: [%d x %d]", int(r.width), int(r.height));
    window_apply_scale();
    return true;
}

namespace {
class main_window_sizer_t final : public render_window_sizer {
  public:
    void resize_window(uint32_t width, uint32_t height) override { window_resize(width, height); }
};
} // namespace

// One shared object that lives to the end of the program; callers must not delete it.
render_window_sizer* main_window_sizer() {
    static main_window_sizer_t sizer;
    return &sizer;
}

// Without a window, or with restyle clear, only the record changes.
void window_resize(uint32_t width, uint32_t height) {
    main_window_record& r = g_engine.window;
    r.width = width;
    r.height = height;
    if (r.restyle && g_main) {
        // Set from three times as wide as high: 3840 x 1080 counts (3840 >= 3240), 2560 x 1080
        // does not.
        r.wide = width >= 3 * height ? 1 : 0;
        if (r.windowed) {
            // Full screen is left first, so that the border, size and position below apply to an
            // ordinary window.
            g_main->set_fullscreen(false);
            g_main->set_bordered(true);
            g_main->set_client_size(int32_t(width), int32_t(height));
            g_main->set_position(r.windowed_x, 0);
            g_main->show();
        } else {
            g_main->set_fullscreen(true);
        }
    }
    read_back();
    // The size granted may differ from the one asked for, so windowed mode takes the real one;
    // full screen keeps the request.
    if (r.windowed && r.restyle && g_main) client_size(&r.width, &r.height);
    log_printf("* [window] resize: [%d x %d]", int(r.width), int(r.height));
    // In full screen the display stays on.
    plat::window::inhibit_screensaver(!r.windowed);
    r.current_aspect = r.windowed ? aspect_of(r.width, r.height) : r.default_aspect;
    r.window_width = r.width;
    r.window_height = r.height;
    window_apply_scale();
}

void window_apply_scale() {
    main_window_record& r = g_engine.window;
    // Always from the window's own size, so applying twice gives what applying once does.
    r.width = r.window_width;
    r.height = r.window_height;
    const float aspect = aspect_of(r.width, r.height);
    r.current_aspect = r.windowed ? aspect : r.default_aspect;
    // Full screen records how far the mode's shape departs from the default: with a default of
    // 16:9, 1280 x 1024 gives 1.25 / 1.78, about 0.70.
    r.horizontal_scale = r.windowed ? 1.0f : aspect / r.default_aspect;
    const float scale = g_render ? g_render->resolution_scale : 1.0f;
    // The resolution scale counts pixels by area, so each axis gets its square root: 0.25 gives
    // 0.5, and 1280 x 720 renders at 640 x 360. A negative scale becomes 0, and fractions of a
    // pixel are cut off.
    r.render_scale_root = std::sqrt(scale > 0.0f ? scale : 0.0f);
    r.width = uint32_t(float(r.window_width) * r.render_scale_root);
    r.height = uint32_t(float(r.window_height) * r.render_scale_root);
}

void accessibility_keys(bool restore) {
    (void)restore;
}

// In test mode the record stays active, so even a lost focus runs the activation branch, and the
// cursor is left alone.
void activation_changed(bool active) {
    main_window_record& r = g_engine.window;
    const bool test = g_engine.test_mode != 0;
    r.active = (active || test) ? 1 : 0;
    // A game that pauses itself for a lost focus says so: the menu it opens is otherwise unexplained.
    log_printf("* [window] %s the keyboard focus", active ? "took" : "lost");
    const bool full_with_device = g_render && g_render->device_exists() && !r.windowed;
    if (r.active) {
        if (g_engine.game) g_engine.game->on_activate();
        if (full_with_device) {
            // The first full-screen activation with a device only closes the splash; later ones
            // re-enter the full screen that losing focus left.
            if (r.first_activation) {
                r.first_activation = 0;
                splash_close();
            } else {
                g_render->enter_fullscreen();
            }
            accessibility_keys(false);
        }
        // Rumble that was paused on purpose stays off when focus returns.
        if (g_input && !g_input->rumble_paused()) g_input->enable_rumble();
        if (!test) plat::window::cursor_show(false);
    } else {
        if (g_input) g_input->disable_rumble();
        if (g_engine.game) g_engine.game->on_deactivate();
        if (full_with_device) {
            // The device gives up full screen before its window is minimised.
            g_render->leave_fullscreen();
            if (g_main) g_main->minimize();
            accessibility_keys(true);
        }
        plat::window::cursor_show(true);
    }
}

void main_window_destroy() {
    if (!g_main) return;
    plat::window::inhibit_screensaver(false);
    g_main->destroy();
    delete g_main;
    g_main = nullptr;
    // With these cleared, window_create can build a new window, and window_resize leaves the
    // window alone until then.
    g_engine.window.created = 0;
    g_engine.window.restyle = 0;
}

// Returns false for quit alone; every other message, handled or not, returns true.
bool main_window_dispatch(const plat::window::message& m) {
    using plat::window::msg_type;
    switch (m.type) {
    case msg_type::quit:
        return false;
    case msg_type::close:
    case msg_type::end_session:
        // Closing is asking: the queued "quit" ends the program in a later frame.
        console::instance()->queue("quit");
        break;
    case msg_type::activate: {
        // Only the main window's focus loss deactivates: the splash losing its own as it closes
        // (late, on a busy machine) would take the game out of full screen and minimise it. The
        // splash's focus still activates: it is on top until the first activation closes it.
        if (!m.a && m.window_id && (!g_main || m.window_id != g_main->id())) break;
        // Losses that carry no window id get this far too. Any non-zero value counts as 1, so that
        // the comparison with the record drops repeated messages.
        const uint8_t active = m.a ? 1 : 0;
        if (active == g_engine.window.active) break;
        activation_changed(active != 0);
        // activation_changed minimises only when a render device exists; this covers full screen
        // without one.
        if (!active && !g_engine.window.windowed && g_main) g_main->minimize();
        break;
    }
    default:
        break;
    }
    return true;
}

// Does nothing if a splash is already up, and a failure is silent: the program goes on without
// one.
void splash_show() {
    if (g_splash || !plat::window::video_init()) return;
    g_splash = new plat::window::window;
    plat::window::window_desc d;
    d.title = "Orvel Nivra";
    d.width = 640;
    d.height = 480;
    d.borderless = true;
    d.resizable = false;
    if (!g_splash->create(d)) {
        delete g_splash;
        g_splash = nullptr;
        return;
    }
    g_splash->show();
    // Our own picture: dusk over a tunnel mouth, drawn rather than stored so it needs no content.
    std::vector<uint32_t> px(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const int dx = x - 320, dy = y - 300;
            // An ellipse centred on (320, 300), 150 pixels to each side and about 106 up and down.
            const bool arch = dx * dx + dy * dy * 2 < 150 * 150 && y > 180;
            uint32_t r = uint32_t(20 + y * 60 / 480), g = uint32_t(18 + y * 30 / 480),
                     b = uint32_t(30 + y * 20 / 480);
            if (arch) r = g = b = 6;
            // The bottom 39 rows become upright stripes 40 pixels wide, alternating between grey
            // 40 and grey 50.
            if (y > 440) r = g = b = uint32_t(40 + (x / 40 % 2) * 10);
            px[size_t(y) * 640 + size_t(x)] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    g_splash->present_pixels(px.data(), 640, 480);
}

void splash_close() {
    if (!g_splash) return;
    plat::window::window* s = g_splash;
    // Cleared before the window is destroyed, so splash_visible already says false and a nested
    // call returns at once.
    g_splash = nullptr;
    s->destroy();
    delete s;
}

bool splash_visible() {
    return g_splash != nullptr;
}
