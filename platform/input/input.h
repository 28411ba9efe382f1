// platform/input: the keyboard, the mouse and up to four game pads, shaped after what the engine's
// input object expects of DirectInput 8 and XInput, over SDL2.
//
// Keyboard and mouse are devices with a buffer of up to 256 records each, gathered with
// SDL_AddEventWatch as SDL queues its events (so the message pump may drop them afterwards), and an
// immediate state read from SDL's own key and mouse state. Keyboard records carry the engine's key
// codes (DirectInput scan codes, 1-221) in their offset and 0x80 or 0 in their data; mouse records
// carry offset 0 (x), 4 (y), 8 (wheel, 120 a notch, positive away from the user) or 12 + button
// (buttons 0-4: left, right, middle, X1, X2; SDL knows no more) with the delta or 0x80/0. Auto-repeats
// of held keys are not recorded.
//
// A device is acquired only while its window has the keyboard focus; losing the focus loses the
// acquisition, the next read answers input_lost and the caller acquires again once the focus is back
// and rebuilds its key states from the immediate state. The immediate state is SDL's: while the
// window has no focus SDL forgets the keys held and on its return takes back only the modifiers held
// meanwhile, so a letter held through a change of focus reads as released until pressed again (which
// keeps it from sticking: SDL would never report its release). Exclusive devices take the keyboard grab
// (keyboard) or SDL's relative mouse mode (mouse: the cursor hides and motion comes from XInput2 raw
// events) while acquired. A full buffer drops the newer records and the next read answers
// buffer_overflow: the caller must rebuild from the immediate state.
//
// Pads are XInput users 0-3 over SDL game controllers, taken in the order they appear and given up
// when they go; thumb sticks in -32768..32767 with Y up (SDL's Y is negated, -32768 clamped to
// 32767), triggers in 0-255. pad_set_state re-sends SDL_GameControllerRumble on every call for a
// little longer than the time since the previous call, so the motors keep the last values for as long
// as the caller keeps polling and stop soon after it stops. Pad events are taken while the program is
// in the background too, as XInput reads them.
//
// Key names come from SDL: SDL_GetKeyName in the current layout, SDL_GetScancodeName for US. The
// keyboard layout is the current Xkb group's layout, reported as a Windows language id (0 when
// unknown); tests set it.
//
// Threads: everything here belongs to the thread that pumps SDL's events (the main thread). The
// event watch may run on any thread that pushes an event; the buffers are locked.
//
// No counterpart: the eight-button mouse (buttons 5-7 never fire), and keys of the NEC PC-98 and AX
// layouts (kAT, kCOLON, kUNDERLINE, kKANJI, kSTOP, kAX, kUNLABELED) which no keyboard here produces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::input {

enum class result : uint8_t {
    ok,
    buffer_overflow, // records were read, but newer ones were lost
    input_lost,      // the acquisition was lost (focus left the window)
    not_acquired,    // never acquired, or unacquired
    no_focus,        // acquire: the window does not have the keyboard focus
    bad_argument,
};
inline bool succeeded(result r) {
    return r == result::ok || r == result::buffer_overflow;
}

struct record {
    uint32_t offset;
    uint32_t data;
    uint32_t time;     // SDL ticks of the event
    uint32_t sequence; // one sequence over every device, in event order
    uint64_t app_data;
};
static_assert(sizeof(record) == 24, "the record size the input object reads with");

constexpr uint32_t max_buffer_records = 256;

enum class device_kind : uint8_t { keyboard, mouse };

// The mouse's immediate state: motion since the last read and eight button bytes (bit 7: held).
struct mouse_state {
    int32_t x, y, z;
    uint8_t buttons[8];
};
static_assert(sizeof(mouse_state) == 20, "x, y, wheel and eight buttons");
constexpr uint32_t mouse_offset_x = 0, mouse_offset_y = 4, mouse_offset_z = 8, mouse_offset_button0 = 12;
constexpr int32_t wheel_delta = 120;

class device {
  public:
    // A device reading the events of one SDL window; null when video is not up or no window given.
    static device* create(device_kind kind, void* sdl_window);
    ~device();
    device(const device&) = delete;
    device& operator=(const device&) = delete;

    device_kind kind() const { return kind_; }
    // Exclusive or shared; an acquired device gives up and takes again its grab.
    result set_cooperative_level(bool exclusive);
    // 1 to 256 records (256 until set).
    result set_buffer_size(uint32_t records);
    // Empties the buffer on success.
    result acquire();
    result unacquire();
    bool acquired() const;
    // Up to *count records, oldest first; *count becomes the number read.
    result get_device_data(record* out, uint32_t* count);
    // Keyboard: 256 bytes, one per key code (bit 7: held). Mouse: a mouse_state (20 bytes).
    result get_device_state(void* out, uint32_t size);

  private:
    device(device_kind kind, void* window);
    friend struct registry;
    device_kind kind_;
    void* window_;
    bool exclusive_ = false;
    bool grabbed_ = false;
    // Under the registry's lock.
    bool acquired_ = false;
    bool lost_ = false;
    bool overflow_ = false;
    uint32_t capacity_ = max_buffer_records;
    uint32_t head_ = 0, count_ = 0;
    record ring_[max_buffer_records];
    void grab(bool on);
};

// The modifier keys and the first three mouse buttons as the system holds them now (for shared
// devices, whose key states the caller does not follow alone).
struct async_keys_state {
    bool shift, alt, control;
    bool left_button, right_button, middle_button;
};
async_keys_state async_keys();

// Key codes and SDL scancodes: 0 for a code without a key here, or a scancode no code stands for.
int key_scancode(uint32_t key);
uint32_t scancode_key(int sdl_scancode);

// The key's name into out (UTF-16, terminated, cut to fit); the current layout's or the US one. 0 and
// an empty text for a code without a key.
size_t key_name(uint32_t key, bool current_layout, char16_t* out, size_t out_chars);

// The current keyboard layout as a Windows language id (1033 US English, 1031 German, ...); 0 when
// it cannot be told. A test layout (an Xkb layout name such as "de"; null restores) takes precedence.
uint16_t keyboard_language();
void set_test_layout(const char* xkb_layout);
// The language id of an Xkb layout name; 0 for names without one.
uint16_t language_of_layout(const char* xkb_layout);

// ---- pads ------------------------------------------------------------------------------------------

enum : uint16_t {
    pad_dpad_up = 0x0001,
    pad_dpad_down = 0x0002,
    pad_dpad_left = 0x0004,
    pad_dpad_right = 0x0008,
    pad_start = 0x0010,
    pad_back = 0x0020,
    pad_left_thumb = 0x0040,
    pad_right_thumb = 0x0080,
    pad_left_shoulder = 0x0100,
    pad_right_shoulder = 0x0200,
    pad_a = 0x1000,
    pad_b = 0x2000,
    pad_x = 0x4000,
    pad_y = 0x8000,
};

struct pad_state {
    uint32_t packet; // changes whenever the state does
    uint16_t buttons;
    uint8_t left_trigger, right_trigger;
    int16_t thumb_lx, thumb_ly, thumb_rx, thumb_ry;
};

constexpr uint32_t max_pads = 4;
// Starts the game-controller subsystem; false (with SDL's reason in last_error) when it cannot run.
bool pads_init();
void pads_shutdown();
// The state of user 0-3; false when no pad is connected there.
bool pad_get_state(uint32_t user, pad_state* out);
// Motor speeds 0-65535 (left: low frequency, right: high frequency); false when no pad is there.
bool pad_set_state(uint32_t user, uint16_t left_motor, uint16_t right_motor);

// A test facility: with ORVEL_TEST_PAD=<file> in the environment, pads_init attaches a virtual
// game controller of SDL, and every query of the first pad applies the next line appended to the
// file (one a query, so each state holds for one query at least): "press <button>", "release <button>" and
// "axis <axis> <value>" (SDL's names of buttons and axes, values -32768 to 32767). A line that does not parse
// is kept for the caller. The oldest refused line (false when none is waiting); taken off the list.
bool test_pad_refused_line(char (&out)[256]);

const char* last_error();

} // namespace plat::input
