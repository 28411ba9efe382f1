// platform/window: windows, their message pump and message boxes, over SDL2.
//
// The engine's shell handles a handful of window messages (activate, size, close, quit, keys, mouse,
// characters); SDL's events are mapped onto them. A close request from the window manager arrives as
// msg_type::close, which the shell turns into its "quit" command.
//
// Message boxes: with a display, SDL's native box; with none, the text goes to stderr and the default
// answer comes back. A responder (set by tests) or the environment variable ORVEL_MESSAGE_BOX
// ("yes", "no", "ok" or "default") answers without showing anything, for scripted runs.
//
// No Linux counterpart: the low-level keyboard hook that swallows system keys while full screen;
// keyboard_hook_install/remove exist, succeed and do nothing.
#pragma once

#include <cstdint>

namespace plat::window {

enum class msg_type : uint8_t {
    none,
    activate,     // a = 1 active, 0 inactive
    size,         // a = width, b = height (client area)
    close,        // the user or the window manager asks the window to close
    quit,         // the session ends (SDL_QUIT)
    key_down,     // a = SDL scancode
    key_up,       // a = SDL scancode
    char_input,   // a = Unicode code point
    mouse_move,   // a = x, b = y
    mouse_down,   // a = button index (0 left, 1 right, 2 middle, 3.. extra)
    mouse_up,     // a = button index
    mouse_wheel,  // a = vertical steps
};

struct message {
    msg_type type = msg_type::none;
    uint32_t window_id = 0;
    int32_t a = 0;
    int32_t b = 0;
};

// Starts the video subsystem once; false (with the reason in last_error) when no display can be
// opened. Safe to call again.
bool video_init();
void video_shutdown();
bool has_display();
const char* last_error();

struct window_desc {
    const char* title = "";
    int32_t width = 1280;
    int32_t height = 720;
    bool fullscreen = false;
    bool resizable = true;
    bool borderless = false;
    bool centered = true;
};

class window {
  public:
    window() = default;
    ~window();
    window(const window&) = delete;
    window& operator=(const window&) = delete;

    bool create(const window_desc& d);
    void destroy();
    bool valid() const { return handle_ != nullptr; }
    uint32_t id() const;
    void show();
    void set_title(const char* title);
    bool set_fullscreen(bool on);
    void client_size(int32_t* w, int32_t* h) const;
    // Fills the client area with a 32-bit 0xAARRGGBB picture of w x h pixels, scaled to fit.
    bool present_pixels(const uint32_t* pixels, int32_t w, int32_t h);
    void* native() const { return handle_; }

  private:
    void* handle_ = nullptr;
};

// Takes the next waiting message without blocking; false when the queue is empty.
bool poll_message(message* out);
// Blocks up to ms milliseconds for a message.
bool wait_message(message* out, uint32_t ms);
// Posts a quit message to this thread's queue (the shell's "quit" command).
void post_quit();

enum class box_buttons : uint8_t { ok, yes_no };
enum class box_icon : uint8_t { error, warning, information };
enum class box_answer : uint8_t { ok, yes, no };

box_answer message_box(const char* caption, const char* text, box_buttons buttons, box_icon icon,
                       box_answer default_answer);

// Tests answer boxes through this; null restores the normal behaviour.
using box_responder = box_answer (*)(const char* caption, const char* text, box_buttons buttons);
void set_box_responder(box_responder r);

bool keyboard_hook_install();
void keyboard_hook_remove();

}  // namespace plat::window
