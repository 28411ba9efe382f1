/*
 * Reports key repeat as delay and speed steps, and the double-click time in milliseconds. Steps
 * fixed by set_keyboard_settings come first, then the X server's timing turned into steps, then
 * the defaults 1 and 31.
 */
#include "platform/window/window.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <atomic>
#include <cstdlib>

namespace plat::window {

namespace {
std::atomic<bool> g_fixed{false};
std::atomic<uint32_t> g_fixed_delay{1}, g_fixed_speed{31};
std::atomic<uint32_t> g_double_click{500};

uint32_t abs_diff(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

// The steps whose timing lies nearest to the server's milliseconds.
keyboard_settings nearest_steps(uint32_t delay_ms, uint32_t interval_ms) {
    // The search starts from step 0 and moves only on a strictly smaller distance, so a tie keeps
    // the lower step. A delay of 660 ms gives step 2 (750 ms), an interval of 40 ms gives step 30
    // (42 ms).
    keyboard_settings s{0, 0};
    for (uint32_t d = 1; d <= 3; ++d)
        if (abs_diff(250 + d * 250, delay_ms) < abs_diff(250 + s.delay * 250, delay_ms)) s.delay = d;
    for (uint32_t v = 1; v <= 31; ++v) {
        const uint32_t ms = 400 - uint32_t(float(v) * 11.935484f);
        const uint32_t best = 400 - uint32_t(float(s.speed) * 11.935484f);
        if (abs_diff(ms, interval_ms) < abs_diff(best, interval_ms)) s.speed = v;
    }
    return s;
}
} // namespace

keyboard_settings keyboard_repeat_settings() {
    if (g_fixed.load(std::memory_order_acquire))
        return {g_fixed_delay.load(std::memory_order_relaxed), g_fixed_speed.load(std::memory_order_relaxed)};
    keyboard_settings s{1, 31};
    if (!std::getenv("DISPLAY")) return s;
    // Each call without fixed settings opens and closes its own connection.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return s;
    if (XkbDescPtr desc = XkbGetKeyboard(d, XkbControlsMask, XkbUseCoreKbd)) {
        if (XkbGetControls(d, XkbRepeatKeysMask, desc) == Success && desc->ctrls)
            s = nearest_steps(desc->ctrls->repeat_delay, desc->ctrls->repeat_interval);
        XkbFreeKeyboard(desc, 0, True);
    }
    XCloseDisplay(d);
    return s;
}

uint32_t double_click_ms() {
    return g_double_click.load(std::memory_order_relaxed);
}

void set_keyboard_settings(const keyboard_settings* s) {
    if (s) {
        g_fixed_delay.store(s->delay, std::memory_order_relaxed);
        g_fixed_speed.store(s->speed, std::memory_order_relaxed);
    }
    // Stored last with release order, so a reader that sees true also sees the delay and speed
    // stored above. Null goes back to the server's timing.
    g_fixed.store(s != nullptr, std::memory_order_release);
}

void set_double_click_ms(uint32_t ms) {
    g_double_click.store(ms, std::memory_order_relaxed);
}

} // namespace plat::window
