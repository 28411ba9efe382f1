// Gamma ramps of the X server's CRTCs (XRandR 1.2), for the full-screen gamma of the swap chain.
// Kept apart: Xlib's macros must not meet the rest of the layer.
#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace plat::gpu::detail {

namespace {

std::mutex g_lock;
Display* g_display = nullptr;
bool g_tried = false;
// The ramp a CRTC had before the first set.
RRCrtc g_saved_crtc = 0;
std::vector<uint16_t> g_saved; // red, green, blue
// The red curve this process last wrote, and to which CRTC. A read-back asks the server for the
// CRTC's ramp (a write the server dropped shows there), only for the CRTC written last.
RRCrtc g_written_crtc = 0;
std::vector<uint16_t> g_written;

Display* display_locked() {
    if (!g_tried) {
        g_tried = true;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        g_display = XOpenDisplay(nullptr);
        if (g_display &&
            (!XRRQueryExtension(g_display, &event_base, &error_base) ||
             !XRRQueryVersion(g_display, &major, &minor) || major < 1 || (major == 1 && minor < 2))) {
            XCloseDisplay(g_display);
            g_display = nullptr;
        }
    }
    return g_display;
}

// The CRTC that shows the window's centre, else the first one with a mode.
RRCrtc crtc_of(Display* d, SDL_Window* w) {
    if (!w || SDL_strcmp(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "", "x11") != 0)
        return 0;
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(w, &x, &y);
    SDL_GetWindowSize(w, &width, &height);
    const int cx = x + width / 2, cy = y + height / 2;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    if (!res) return 0;
    RRCrtc found = 0, first = 0;
    for (int i = 0; i < res->ncrtc && !found; ++i) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(d, res, res->crtcs[i]);
        if (!info) continue;
        if (info->mode != 0) {
            if (!first) first = res->crtcs[i];
            if (cx >= info->x && cy >= info->y && cx < info->x + int(info->width) &&
                cy < info->y + int(info->height))
                found = res->crtcs[i];
        }
        XRRFreeCrtcInfo(info);
    }
    XRRFreeScreenResources(res);
    return found ? found : first;
}

bool write_ramp(Display* d, RRCrtc c, const uint16_t* r, const uint16_t* g, const uint16_t* b, uint32_t n) {
    if (int(n) != XRRGetCrtcGammaSize(d, c)) return false;
    XRRCrtcGamma* gamma = XRRAllocGamma(int(n));
    if (!gamma) return false;
    for (uint32_t i = 0; i < n; ++i) {
        gamma->red[i] = r[i];
        gamma->green[i] = g[i];
        gamma->blue[i] = b[i];
    }
    XRRSetCrtcGamma(d, c, gamma);
    XRRFreeGamma(gamma);
    XSync(d, False);
    g_written_crtc = c;
    g_written.assign(r, r + n);
    return true;
}

} // namespace

uint32_t x11_gamma_size(void* sdl_window) {
    std::lock_guard<std::mutex> g(g_lock);
    Display* d = display_locked();
    const RRCrtc c = d ? crtc_of(d, static_cast<SDL_Window*>(sdl_window)) : 0;
    const int n = c ? XRRGetCrtcGammaSize(d, c) : 0;
    return n > 1 ? uint32_t(n) : 0;
}

bool x11_set_gamma(void* sdl_window, const uint16_t* ramp, uint32_t n) {
    std::lock_guard<std::mutex> g(g_lock);
    Display* d = display_locked();
    const RRCrtc c = d ? crtc_of(d, static_cast<SDL_Window*>(sdl_window)) : 0;
    if (!c) return false;
    if (!g_saved_crtc) {
        if (XRRCrtcGamma* old = XRRGetCrtcGamma(d, c)) {
            g_saved.assign(size_t(old->size) * 3, 0);
            for (int i = 0; i < old->size; ++i) {
                g_saved[size_t(i)] = old->red[i];
                g_saved[size_t(old->size + i)] = old->green[i];
                g_saved[size_t(old->size * 2 + i)] = old->blue[i];
            }
            g_saved_crtc = c;
            XRRFreeGamma(old);
        }
    }
    return write_ramp(d, c, ramp, ramp, ramp, n);
}

bool x11_get_gamma(void* sdl_window, uint16_t* ramp, uint32_t n) {
    std::lock_guard<std::mutex> g(g_lock);
    Display* d = display_locked();
    const RRCrtc c = d ? crtc_of(d, static_cast<SDL_Window*>(sdl_window)) : 0;
    if (!c || c != g_written_crtc || g_written.size() != n) return false;
    XRRCrtcGamma* now = XRRGetCrtcGamma(d, c);
    if (!now) return false;
    const bool same_size = now->size == int(n);
    if (same_size) std::copy(now->red, now->red + n, ramp);
    XRRFreeGamma(now);
    return same_size;
}

void x11_restore_gamma() {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_saved_crtc || !g_display) return;
    const uint32_t n = uint32_t(g_saved.size() / 3);
    write_ramp(g_display, g_saved_crtc, g_saved.data(), g_saved.data() + n, g_saved.data() + 2 * n, n);
    g_saved_crtc = 0;
    g_saved.clear();
}

} // namespace plat::gpu::detail
