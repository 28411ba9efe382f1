// platform/window: windows, their message pump and message boxes, over SDL2.
//
// The engine's shell handles a handful of window messages (activate, size, close, quit, keys, mouse,
// characters); SDL's events are mapped onto them. A close request from the window manager arrives as
// msg_type::close, which the shell turns into its "quit" command: closing the last window never turns
// into a quit by itself.
//
// Activation: focus gained is active (a = 1); focus lost, minimised and hidden are inactive (a = 0).
// Focus gained while the window is minimised or hidden counts as inactive. The same state may be
// reported twice in a row; the shell compares with what it holds.
//
// Message boxes: with a display, SDL's native box; with none, the text goes to stderr and the default
// answer comes back. A responder (set by tests) or the environment variable ORVEL_MESSAGE_BOX
// ("yes", "no", "ok" or "default") answers without showing anything, for scripted runs.
//
// Threads: video_init, the window class, poll_message and wait_message belong to the thread that
// started video (the main thread). post_quit, message_box and set_box_responder may be called from any
// thread.
//
// poll_message and wait_message drain SDL's event queue and drop what the shell does not handle;
// another layer that needs raw SDL events (input, audio device removal, pads) watches them with
// SDL_AddEventWatch, which sees every event as it is queued.
//
// Session end: once session_end_on_sigterm has run, SIGTERM (what a desktop session, an init system
// or a plain `kill` sends to end a program) arrives as msg_type::end_session, which the shell treats
// as the system's end of session: the program quits as the user's "quit" does.
//
// The screensaver and the display's power saving stay allowed unless inhibit_screensaver(true) asks
// otherwise (the shell does in full screen).
//
// No Linux counterpart: the low-level keyboard hook that swallows system keys while full screen;
// keyboard_hook_install/remove exist, succeed and do nothing. Nor the accessibility shortcuts (five
// Shift presses for sticky keys, held Shift for filter keys and their dialogs): X servers have no such
// pop-ups, so there is nothing to keep from interrupting a game. Minimising and full screen are requests
// to the window manager: without one (a bare X server) the window keeps its state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::window {

enum class msg_type : uint8_t {
    none,
    activate,    // a = 1 active, 0 inactive
    size,        // a = width, b = height (client area)
    close,       // the user or the window manager asks the window to close
    quit,        // the session ends (SDL_QUIT)
    key_down,    // a = SDL scancode, b = 1 when it is an auto-repeat
    key_up,      // a = SDL scancode
    char_input,  // a = Unicode code point
    mouse_move,  // a = x, b = y
    mouse_down,  // a = button index (0 left, 1 right, 2 middle, 3.. extra)
    mouse_up,    // a = button index
    mouse_wheel, // a = vertical steps (positive away from the user), b = horizontal steps
    end_session, // the system ends the program's session (SIGTERM)
};

struct message {
    msg_type type = msg_type::none;
    uint32_t window_id = 0; // 0 for quit and for input that no window had the focus for
    int32_t a = 0;
    int32_t b = 0;
};

// Starts the video subsystem once; false (with the reason in last_error) when no display can be
// opened. Safe to call again: after a failure it tries again, after a success it returns true.
bool video_init();
void video_shutdown();
// True when video works (starts it when needed).
bool has_display();
// The reason of the last failure of this layer on the calling thread ("" when none).
const char* last_error();

struct window_desc {
    const char* title = "";
    int32_t width = 1280;
    int32_t height = 720;
    bool fullscreen = false;
    bool resizable = true;
    bool borderless = false;
    bool centered = true;
    // The window will carry a GL context. The framebuffer attributes set with SDL_GL_SetAttribute
    // before create() choose its visual.
    bool opengl = false;
};

class window {
  public:
    window() = default;
    ~window();
    window(const window&) = delete;
    window& operator=(const window&) = delete;

    // The window starts hidden; show() maps it and asks the window manager to activate it. False
    // (last_error) when video is not available or the window could not be made; a window that is
    // already valid is destroyed first. video_shutdown destroys every window: their objects then
    // answer as empty ones until created again.
    bool create(const window_desc& d);
    void destroy();
    bool valid() const;
    uint32_t id() const; // 0 when not valid
    void show();
    void minimize();
    void set_title(const char* title);
    bool set_fullscreen(bool on); // full screen on the desktop's own mode
    bool fullscreen() const;
    bool minimized() const;
    // The window's own picture for the window manager and task bars: 0xAARRGGBB, w x h pixels.
    bool set_icon(const uint32_t* pixels, int32_t w, int32_t h);
    // A decorated window with the manager's frame (caption, menu, minimise) or a bare one.
    void set_bordered(bool on);
    void set_position(int32_t x, int32_t y);
    void position(int32_t* x, int32_t* y) const; // 0, 0 when not valid
    // Resizes the client area (a size message follows).
    void set_client_size(int32_t w, int32_t h);
    void client_size(int32_t* w, int32_t* h) const; // in pixels; 0 x 0 when not valid
    // Fills the client area with a 32-bit 0xAARRGGBB picture of w x h pixels, stretched to the client
    // area (alpha ignored). The picture is kept and painted again whenever the window is exposed or
    // resized while messages are pumped. Not for windows that carry a GL context.
    bool present_pixels(const uint32_t* pixels, int32_t w, int32_t h);
    void* native() const; // the SDL_Window, null when not valid
    // Paints the kept picture again (the message pump does this on expose and resize).
    bool repaint();
    // Takes the keyboard focus directly. A window manager hands focus out by itself; under a bare X
    // server (benchmark runs under Xvfb) nothing does, and a window never becomes active without this.
    void focus();

  private:
    void* handle_ = nullptr;
    uint32_t generation_ = 0; // which start of video the handle belongs to
    uint32_t* picture_ = nullptr;
    int32_t picture_w_ = 0;
    int32_t picture_h_ = 0;
};

// SDL's mouse button number as the index mouse_down and mouse_up carry (0 left, 1 right, 2 middle,
// 3.. the extra ones, X1 first); -1 for none. The input devices number their buttons the same way.
int32_t mouse_button_index(uint8_t sdl_button);
// Takes the next waiting message without blocking; false when the queue is empty.
bool poll_message(message* out);
// Blocks up to ms milliseconds for a message.
bool wait_message(message* out, uint32_t ms);
// Posts a quit message to the queue (the shell's "quit" command). Works from any thread, and also
// before or without video: the next poll_message or wait_message then returns quit.
void post_quit();

// Shows or hides the mouse cursor over the program's windows.
void cursor_show(bool visible);
bool cursor_visible();
// The pointer's position on the whole screen in pixels; false (0, 0) without video.
bool cursor_global_position(int32_t* x, int32_t* y);
// Moves the pointer to a position of the whole screen. False without video and where the display
// server lets no program move the pointer (Wayland): the pointer then stays where the user put it.
bool cursor_warp_global(int32_t x, int32_t y);
// True once for the pointer motion that ends where the last warp put the pointer (whole-screen
// pixels): that motion is the program's own, never the user's, and input leaves it out.
bool cursor_warp_arrived(int32_t x, int32_t y);

// Keeps the screensaver and display power saving away (on) or allows them again.
void inhibit_screensaver(bool on);
bool screensaver_inhibited();

// From now on SIGTERM arrives as msg_type::end_session. Once per process; true when the handler is
// in place.
bool session_end_on_sigterm();

// The clipboard's text as UTF-8, cut to size - 1 bytes and terminated; false (out untouched) when
// video is not up or the clipboard holds no text. Main thread.
bool clipboard_text(char* out, size_t size);
// Replaces the clipboard's text; false when video is not up or the window system refused.
bool set_clipboard_text(const char* text);

enum class box_buttons : uint8_t { ok, yes_no };
enum class box_icon : uint8_t { error, warning, information };
enum class box_answer : uint8_t { ok, yes, no };

// Blocks until answered. A default answer that is not one of the buttons stands for the first button
// (yes for yes_no). Escape or closing the box answers no (yes_no) or ok. Responder and scripted
// answers that are not one of the buttons give the default answer.
box_answer message_box(const char* caption, const char* text, box_buttons buttons, box_icon icon,
                       box_answer default_answer);

// Tests answer boxes through this; null restores the normal behaviour.
using box_responder = box_answer (*)(const char* caption, const char* text, box_buttons buttons);
void set_box_responder(box_responder r);

bool keyboard_hook_install();
void keyboard_hook_remove();

// The keyboard's repeat settings in the classic steps: delay 0 to 3 (250 to 1000 ms) and speed 0
// to 31 (about 400 to 30 ms between repeats), the steps nearest to the X server's repeat delay and
// interval (Xkb); 1 and 31 when there is no display to ask. Any thread.
struct keyboard_settings {
    uint32_t delay;
    uint32_t speed;
};
keyboard_settings keyboard_repeat_settings();
// The double-click time in milliseconds (500 unless set).
uint32_t double_click_ms();
// Tests fix the answers; a null pointer goes back to asking the system.
void set_keyboard_settings(const keyboard_settings* s);
void set_double_click_ms(uint32_t ms);

} // namespace plat::window
