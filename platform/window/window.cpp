#include "platform/window/window.h"

#include "platform/window/display_loss.h"
#include "platform/window/utf8_decode.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <csignal>

namespace plat::window {

int32_t mouse_button_index(uint8_t sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    default:
        return sdl_button == 0 ? -1 : sdl_button - 1; // X1 = 3, X2 = 4, ...
    }
}

namespace {

// The window object behind an SDL window, for repainting kept pictures from the pump.
constexpr const char* self_key = "plat.window";

std::mutex video_mutex;
std::atomic<bool> video_up{false};
std::atomic<uint32_t> video_generation{0};

thread_local char error_text[256];

void set_error(const char* what, const char* why) {
    std::snprintf(error_text, sizeof error_text, "%s: %s", what, why && *why ? why : "unknown error");
}

// A quit posted while SDL's queue cannot take it (video not started, queue full) waits here.
std::mutex quit_mutex;
std::condition_variable quit_cv;
std::atomic<bool> quit_pending{false};

bool take_posted_quit(message* out) {
    if (!quit_pending.exchange(false)) return false;
    *out = message{msg_type::quit, 0, 0, 0};
    return true;
}

// Set by the SIGTERM handler (a lock-free atomic is all a handler may touch).
std::atomic<bool> session_end_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_sigterm(int) {
    session_end_pending.store(true);
}

bool take_session_end(message* out) {
    if (!session_end_pending.exchange(false)) return false;
    *out = message{msg_type::end_session, 0, 0, 0};
    return true;
}

// Messages made from one SDL event beyond the first (the code points of a text event). Only the
// pumping thread touches it.
struct pending_queue {
    message items[SDL_TEXTINPUTEVENT_TEXT_SIZE];
    uint32_t head = 0;
    uint32_t count = 0;
};
pending_queue pending;

bool take_pending(message* out) {
    if (pending.count == 0) return false;
    *out = pending.items[pending.head];
    pending.head = (pending.head + 1) % SDL_TEXTINPUTEVENT_TEXT_SIZE;
    --pending.count;
    return true;
}

void push_pending(const message& m) {
    if (pending.count == SDL_TEXTINPUTEVENT_TEXT_SIZE) return; // cannot happen: one event at most fills it
    pending.items[(pending.head + pending.count) % SDL_TEXTINPUTEVENT_TEXT_SIZE] = m;
    ++pending.count;
}

window* owner_of(uint32_t window_id) {
    SDL_Window* w = SDL_GetWindowFromID(window_id);
    return w ? static_cast<window*>(SDL_GetWindowData(w, self_key)) : nullptr;
}

bool translate_window_event(const SDL_WindowEvent& e, message* out) {
    *out = message{msg_type::none, e.windowID, 0, 0};
    switch (e.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED: {
        SDL_Window* w = SDL_GetWindowFromID(e.windowID);
        const uint32_t flags = w ? SDL_GetWindowFlags(w) : 0;
        out->type = msg_type::activate;
        out->a = (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) ? 0 : 1;
        return true;
    }
    case SDL_WINDOWEVENT_FOCUS_LOST:
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_HIDDEN:
        out->type = msg_type::activate;
        out->a = 0;
        return true;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        out->type = msg_type::size;
        out->a = e.data1;
        out->b = e.data2;
        if (SDL_Window* w = SDL_GetWindowFromID(e.windowID)) SDL_GetWindowSizeInPixels(w, &out->a, &out->b);
        if (window* self = owner_of(e.windowID)) self->repaint();
        return true;
    }
    case SDL_WINDOWEVENT_EXPOSED:
        if (window* self = owner_of(e.windowID)) self->repaint();
        return false;
    case SDL_WINDOWEVENT_CLOSE:
        out->type = msg_type::close;
        return true;
    default:
        return false;
    }
}

// Maps one SDL event; false for the events the shell does not handle.
bool translate(const SDL_Event& e, message* out) {
    switch (e.type) {
    case SDL_QUIT:
        *out = message{msg_type::quit, 0, 0, 0};
        return true;
    case SDL_WINDOWEVENT:
        return translate_window_event(e.window, out);
    case SDL_KEYDOWN:
        *out = message{msg_type::key_down, e.key.windowID, e.key.keysym.scancode, e.key.repeat ? 1 : 0};
        return true;
    case SDL_KEYUP:
        *out = message{msg_type::key_up, e.key.windowID, e.key.keysym.scancode, 0};
        return true;
    case SDL_TEXTINPUT: {
        uint32_t cps[SDL_TEXTINPUTEVENT_TEXT_SIZE];
        const size_t len = strnlen(e.text.text, sizeof e.text.text);
        const size_t n = utf8_decode(e.text.text, len, cps, SDL_TEXTINPUTEVENT_TEXT_SIZE);
        if (n == 0) return false;
        *out = message{msg_type::char_input, e.text.windowID, static_cast<int32_t>(cps[0]), 0};
        for (size_t i = 1; i < n; ++i)
            push_pending(message{msg_type::char_input, e.text.windowID, static_cast<int32_t>(cps[i]), 0});
        return true;
    }
    case SDL_MOUSEMOTION:
        *out = message{msg_type::mouse_move, e.motion.windowID, e.motion.x, e.motion.y};
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const int32_t index = mouse_button_index(e.button.button);
        if (index < 0) return false;
        const msg_type t = e.type == SDL_MOUSEBUTTONDOWN ? msg_type::mouse_down : msg_type::mouse_up;
        *out = message{t, e.button.windowID, index, 0};
        return true;
    }
    case SDL_MOUSEWHEEL: {
        int32_t y = e.wheel.y, x = e.wheel.x;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            y = -y;
            x = -x;
        }
        if (x == 0 && y == 0) return false;
        *out = message{msg_type::mouse_wheel, e.wheel.windowID, y, x};
        return true;
    }
    default:
        return false;
    }
}

} // namespace

// ---- video ---------------------------------------------------------------------------------------

bool video_init() {
    std::lock_guard<std::mutex> lock(video_mutex);
    if (video_up.load()) return true;
    // The process's own handlers own SIGINT/SIGTERM; a close from the window manager must reach the
    // shell as a close, not as a quit made up by SDL; a full-screen game that loses the focus is
    // minimised by the shell itself when it wants that; the click that activates a window counts, as
    // it does on the system the engine was made for. Pictures go to the screen through the window
    // system's own framebuffer: a GL renderer behind them would recreate the window and cost a context.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // SDL keeps the screensaver off while video runs unless told otherwise; the shell decides.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // GL windows get EGL contexts: platform/gpu shares them with surfaceless contexts of its own on
    // other threads, which GLX cannot do.
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        set_error("video", SDL_GetError());
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "x11") == 0) watch_display_loss();
    video_generation.fetch_add(1);
    video_up.store(true);
    error_text[0] = '\0';
    return true;
}

void video_shutdown() {
    std::lock_guard<std::mutex> lock(video_mutex);
    if (!video_up.load()) return;
    video_up.store(false);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    pending = pending_queue{};
}

bool has_display() {
    return video_init();
}

const char* last_error() {
    return error_text;
}

// ---- window --------------------------------------------------------------------------------------

window::~window() {
    destroy();
}

bool window::valid() const {
    return native() != nullptr;
}

void* window::native() const {
    if (!handle_ || !video_up.load() || generation_ != video_generation.load()) return nullptr;
    return handle_;
}

bool window::create(const window_desc& d) {
    destroy();
    if (!video_init()) return false;
    if (d.width <= 0 || d.height <= 0) {
        set_error("window", "the size must be positive");
        return false;
    }
    uint32_t flags = SDL_WINDOW_HIDDEN;
    if (d.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (d.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (d.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (d.opengl) {
        flags |= SDL_WINDOW_OPENGL;
        // The visual: 8-bit colour, double-buffered; the GPU layer renders into textures of its own,
        // so the window needs neither depth nor stencil.
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    }
    const int pos = d.centered ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED;
    SDL_Window* w = SDL_CreateWindow(d.title ? d.title : "", pos, pos, d.width, d.height, flags);
    if (!w) {
        set_error("window", SDL_GetError());
        return false;
    }
    SDL_SetWindowData(w, self_key, this);
    handle_ = w;
    generation_ = video_generation.load();
    return true;
}

void window::destroy() {
    if (auto* w = static_cast<SDL_Window*>(native())) {
        SDL_SetWindowData(w, self_key, nullptr);
        SDL_DestroyWindow(w);
        // The window system hears of the destruction only when SDL next talks to it: without this a
        // closed splash stays on the screen over the loading screen until the first pump of events.
        SDL_PumpEvents();
    }
    // A handle of an earlier start of video was destroyed with it by SDL.
    handle_ = nullptr;
    std::free(picture_);
    picture_ = nullptr;
    picture_w_ = picture_h_ = 0;
}

uint32_t window::id() const {
    auto* w = static_cast<SDL_Window*>(native());
    return w ? SDL_GetWindowID(w) : 0;
}

void window::show() {
    if (auto* w = static_cast<SDL_Window*>(native())) {
        SDL_ShowWindow(w);
        SDL_RaiseWindow(w);
    }
}

void window::minimize() {
    if (auto* w = static_cast<SDL_Window*>(native())) SDL_MinimizeWindow(w);
}

void window::focus() {
    if (auto* w = static_cast<SDL_Window*>(native())) SDL_SetWindowInputFocus(w);
}

void window::set_title(const char* title) {
    if (auto* w = static_cast<SDL_Window*>(native())) SDL_SetWindowTitle(w, title ? title : "");
}

bool window::set_fullscreen(bool on) {
    auto* w = static_cast<SDL_Window*>(native());
    if (!w) {
        set_error("window", "no window");
        return false;
    }
    // Without a window manager the full-screen state is never applied and the window keeps its
    // windowed size while SDL reports the display's, so the picture drawn at the display's size would
    // be cut; the window covers its display by itself first (a window manager does the same again).
    SDL_Rect bounds;
    if (on && SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(w), &bounds) == 0 && bounds.w > 0 &&
        bounds.h > 0 && (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) == 0) {
        SDL_SetWindowPosition(w, bounds.x, bounds.y);
        SDL_SetWindowSize(w, bounds.w, bounds.h);
    }
    if (SDL_SetWindowFullscreen(w, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        set_error("full screen", SDL_GetError());
        return false;
    }
    return true;
}

bool window::fullscreen() const {
    auto* w = static_cast<SDL_Window*>(native());
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) != 0;
}

bool window::minimized() const {
    auto* w = static_cast<SDL_Window*>(native());
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) != 0;
}

bool window::set_icon(const uint32_t* pixels, int32_t w, int32_t h) {
    auto* win = static_cast<SDL_Window*>(native());
    if (!win) {
        set_error("icon", "no window");
        return false;
    }
    if (!pixels || w <= 0 || h <= 0 || w > 1024 || h > 1024) {
        set_error("icon", "bad picture");
        return false;
    }
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), w, h, 32, w * 4,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (!s) {
        set_error("icon", SDL_GetError());
        return false;
    }
    SDL_SetWindowIcon(win, s); // copies the pixels
    SDL_FreeSurface(s);
    return true;
}

void window::set_bordered(bool on) {
    if (auto* w = static_cast<SDL_Window*>(native())) SDL_SetWindowBordered(w, on ? SDL_TRUE : SDL_FALSE);
}

void window::set_position(int32_t x, int32_t y) {
    if (auto* w = static_cast<SDL_Window*>(native())) SDL_SetWindowPosition(w, x, y);
}

void window::position(int32_t* x, int32_t* y) const {
    int px = 0, py = 0;
    if (auto* w = static_cast<SDL_Window*>(native())) SDL_GetWindowPosition(w, &px, &py);
    if (x) *x = px;
    if (y) *y = py;
}

void window::set_client_size(int32_t w, int32_t h) {
    auto* win = static_cast<SDL_Window*>(native());
    if (win && w > 0 && h > 0) SDL_SetWindowSize(win, w, h);
}

void window::client_size(int32_t* w, int32_t* h) const {
    int cw = 0, ch = 0;
    if (auto* win = static_cast<SDL_Window*>(native())) SDL_GetWindowSizeInPixels(win, &cw, &ch);
    if (w) *w = cw;
    if (h) *h = ch;
}

bool window::present_pixels(const uint32_t* pixels, int32_t w, int32_t h) {
    if (!native()) {
        set_error("present", "no window");
        return false;
    }
    // SDL describes a surface's rows with an int pitch; the limit also keeps w * h from overflowing.
    if (!pixels || w <= 0 || h <= 0 || w > INT_MAX / 4 || static_cast<int64_t>(w) * h > (INT_MAX / 4)) {
        set_error("present", "bad picture");
        return false;
    }
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (!picture_ || picture_w_ != w || picture_h_ != h) {
        auto* copy = static_cast<uint32_t*>(std::malloc(bytes));
        if (!copy) {
            set_error("present", "out of memory");
            return false;
        }
        std::free(picture_);
        picture_ = copy;
        picture_w_ = w;
        picture_h_ = h;
    }
    std::memcpy(picture_, pixels, bytes);
    return repaint();
}

bool window::repaint() {
    auto* win = static_cast<SDL_Window*>(native());
    if (!win || !picture_) return false;
    SDL_Surface* target = SDL_GetWindowSurface(win);
    if (!target) {
        set_error("present", SDL_GetError());
        return false;
    }
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(picture_, picture_w_, picture_h_, 32,
                                                             picture_w_ * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!source) {
        set_error("present", SDL_GetError());
        return false;
    }
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    SDL_Rect all{0, 0, target->w, target->h};
    const bool ok = SDL_BlitScaled(source, nullptr, target, &all) == 0 && SDL_UpdateWindowSurface(win) == 0;
    if (!ok) set_error("present", SDL_GetError());
    SDL_FreeSurface(source);
    return ok;
}

// ---- messages ------------------------------------------------------------------------------------

bool poll_message(message* out) {
    if (take_pending(out) || take_session_end(out) || take_posted_quit(out)) return true;
    if (!video_up.load()) return false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (translate(e, out)) return true;
    }
    return false;
}

bool wait_message(message* out, uint32_t ms) {
    if (poll_message(out)) return true;
    if (ms == 0) return false;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ms);
    if (!video_up.load()) {
        // Nothing but a posted quit can arrive.
        std::unique_lock<std::mutex> lock(quit_mutex);
        quit_cv.wait_until(lock, deadline, [] { return quit_pending.load(); });
        return take_session_end(out) || take_posted_quit(out);
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return false;
        // Slices keep SDL's own timed work going (it settles focus changes a little after they
        // happen, during a pump) while nothing else arrives.
        const int slice = static_cast<int>(left < 50 ? left : 50);
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, slice)) {
            if (translate(e, out)) return true;
        }
        if (take_session_end(out) || take_posted_quit(out)) return true;
    }
}

void post_quit() {
    if (video_up.load()) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_QUIT;
        if (SDL_PushEvent(&e) == 1) return;
    }
    {
        std::lock_guard<std::mutex> lock(quit_mutex);
        quit_pending.store(true);
    }
    quit_cv.notify_all();
}

bool clipboard_text(char* out, size_t size) {
    if (!out || size == 0 || !video_up.load() || !SDL_HasClipboardText()) return false;
    char* text = SDL_GetClipboardText();
    if (!text) return false;
    const bool any = text[0] != 0;
    if (any) {
        const size_t n = strnlen(text, size - 1);
        memcpy(out, text, n);
        out[n] = 0;
    }
    SDL_free(text);
    return any;
}

bool set_clipboard_text(const char* text) {
    return video_up.load() && SDL_SetClipboardText(text ? text : "") == 0;
}

void cursor_show(bool visible) {
    if (video_up.load()) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

bool cursor_visible() {
    return video_up.load() && SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
}

bool cursor_global_position(int32_t* x, int32_t* y) {
    int gx = 0, gy = 0;
    const bool up = video_up.load();
    if (up) SDL_GetGlobalMouseState(&gx, &gy);
    *x = gx, *y = gy;
    return up;
}

namespace {
// The last warp's target, packed as x << 32 | y, while its motion has not come yet.
std::atomic<bool> warp_pending{false};
std::atomic<uint64_t> warp_target{0};

uint64_t pack_point(int32_t x, int32_t y) {
    return uint64_t(uint32_t(x)) << 32 | uint32_t(y);
}
} // namespace

bool cursor_warp_global(int32_t x, int32_t y) {
    if (!video_up.load()) return false;
    warp_target.store(pack_point(x, y));
    warp_pending.store(true);
    if (SDL_WarpMouseGlobal(x, y) == 0) return true;
    warp_pending.store(false);
    return false;
}

bool cursor_warp_arrived(int32_t x, int32_t y) {
    if (!warp_pending.load() || warp_target.load() != pack_point(x, y)) return false;
    bool expected = true;
    return warp_pending.compare_exchange_strong(expected, false);
}

void inhibit_screensaver(bool on) {
    if (!video_up.load()) return;
    if (on)
        SDL_DisableScreenSaver();
    else
        SDL_EnableScreenSaver();
}

bool screensaver_inhibited() {
    return video_up.load() && !SDL_IsScreenSaverEnabled();
}

bool session_end_on_sigterm() {
    static const bool installed = [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = &on_sigterm;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        return sigaction(SIGTERM, &sa, nullptr) == 0;
    }();
    return installed;
}

// The low-level keyboard hook has no counterpart: X servers give no client a way to swallow the
// desktop's shortcuts, and full-screen SDL windows already take the keyboard.
bool keyboard_hook_install() {
    return true;
}
void keyboard_hook_remove() {}

} // namespace plat::window
