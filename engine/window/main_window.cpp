#include "engine/window/main_window.h"

#include "core/console/console.h"
#include "core/log/log.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "urender/front/crender.h"
#include <vector>

namespace {

plat::window::window* g_main = nullptr;
plat::window::window* g_splash = nullptr;

} // namespace

plat::window::window* main_window() {
    return g_main;
}

bool main_window_create(bool fullscreen) {
    if (!plat::window::video_init()) {
        log_printf("! [window] no display: %s", plat::window::last_error());
        return false;
    }
    g_main = new plat::window::window;
    plat::window::window_desc d;
    d.title = "Orvel Nivra";
    d.width = g_render_options.width;
    d.height = g_render_options.height;
    d.fullscreen = fullscreen;
    if (!g_main->create(d)) {
        log_printf("! [window] cannot create the main window: %s", plat::window::last_error());
        delete g_main;
        g_main = nullptr;
        return false;
    }
    g_main->show();
    g_engine.window.fullscreen = fullscreen;
    g_main->client_size(&g_engine.window.width, &g_engine.window.height);
    log_printf("* [window] %dx%d%s", g_engine.window.width, g_engine.window.height,
               fullscreen ? " fullscreen" : "");
    return true;
}

void main_window_destroy() {
    if (!g_main) return;
    g_main->destroy();
    delete g_main;
    g_main = nullptr;
}

bool main_window_dispatch(const plat::window::message& m) {
    using plat::window::msg_type;
    switch (m.type) {
    case msg_type::quit:
        return false;
    case msg_type::close:
        console::instance()->execute("quit");
        break;
    case msg_type::activate: {
        const uint8_t active = m.a ? 1 : 0;
        if (active == g_engine.window.active) break;
        g_engine.window.active = active;
        if (active) {
            splash_close();
            if (g_engine.game) g_engine.game->on_activate();
        } else if (g_engine.game) {
            g_engine.game->on_deactivate();
        }
        break;
    }
    case msg_type::size:
        g_engine.window.width = m.a;
        g_engine.window.height = m.b;
        break;
    default:
        break;
    }
    return true;
}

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
            const bool arch = dx * dx + dy * dy * 2 < 150 * 150 && y > 180;
            uint32_t r = uint32_t(20 + y * 60 / 480), g = uint32_t(18 + y * 30 / 480),
                     b = uint32_t(30 + y * 20 / 480);
            if (arch) r = g = b = 6;
            if (y > 440) r = g = b = uint32_t(40 + (x / 40 % 2) * 10);
            px[size_t(y) * 640 + size_t(x)] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    g_splash->present_pixels(px.data(), 640, 480);
}

void splash_close() {
    if (!g_splash) return;
    plat::window::window* s = g_splash;
    g_splash = nullptr;
    s->destroy();
    delete s;
}

bool splash_visible() {
    return g_splash != nullptr;
}
