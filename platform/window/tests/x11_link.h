// The tests' own connection to the X server: they act as a window manager, a user and a screen
// reader would, from outside SDL. Xlib stays inside x11_link.cpp (its macros clash with GoogleTest).
#pragma once

#include <cstdint>

namespace wtest {

class x_link {
  public:
    x_link();
    ~x_link();
    x_link(const x_link&) = delete;
    x_link& operator=(const x_link&) = delete;
    bool open() const { return display_ != nullptr; }

    // The X window behind an SDL_Window (null when SDL does not run on X11).
    static uint64_t window_of(void* sdl_window);

    // What a window manager does.
    void send_delete_window(uint64_t w);
    void give_focus(uint64_t w);
    void focus_root();
    void resize(uint64_t w, int width, int height);
    // Marks the window hidden (iconified) or not in _NET_WM_STATE, as a window manager does.
    void set_hidden_state(uint64_t w, bool hidden);

    // What a user's devices do (synthetic events straight to the window).
    void send_key(uint64_t w, const char* keysym_name, bool press);
    void send_button(uint64_t w, int button, bool press, int x, int y);
    void send_motion(uint64_t w, int x, int y);

    // What a user's devices do through XTest: the server routes the events to the focus or the grab
    // as it routes a real device's (relative motion arrives as XInput2 raw events too).
    bool has_xtest();
    void fake_key(const char* keysym_name, bool press);
    void fake_button(int button, bool press);
    void fake_motion(int dx, int dy);

    // The window's _NET_WM_ICON: its first image's size and first pixel (0xAARRGGBB); false when
    // it has none.
    bool icon(uint64_t w, uint32_t* width, uint32_t* height, uint32_t* first_pixel);
    // True when the size hints give the window manager one fixed size (minimum = maximum).
    bool fixed_size(uint64_t w, int* width, int* height);
    // The window's size as the X server has it, and the screen's.
    bool size(uint64_t w, int* width, int* height);
    void screen_size(int* width, int* height) const;
    // Watches the root window for iconify requests (WM_CHANGE_STATE with IconicState), as a window
    // manager receives them; iconify_requested answers whether w sent one since the watch began.
    void watch_iconify_requests();
    bool iconify_requested(uint64_t w);

    // 0xRRGGBB of one on-screen pixel of the window, or -1 when it cannot be read.
    int64_t pixel(uint64_t w, int x, int y);
    // Paints the window black from outside and makes the server report it exposed.
    void scribble_and_expose(uint64_t w, int width, int height);

    // A viewable window whose _NET_WM_NAME or WM_NAME is name, 0 when none.
    uint64_t find_viewable(const char* name);

    // The server's keyboard repeat delay and interval in milliseconds (Xkb); false when it has none.
    bool repeat_rate(uint32_t* delay_ms, uint32_t* interval_ms) const;
    bool set_repeat_rate(uint32_t delay_ms, uint32_t interval_ms);

  private:
    void* display_ = nullptr;
};

} // namespace wtest
