/*
 * Turns SDL events into buffered keyboard and mouse records, and answers polled queries for keys,
 * mouse and game pads. One process-wide registry holds the devices and pad slots; a single SDL
 * event watch, counted by its users, pushes records into the rings of acquired devices, and
 * get_device_data drains them. A device must be acquired while its window has the keyboard focus;
 * losing it ends the acquisition, and the next read reports that. Pad queries work only between
 * pads_init and pads_shutdown; there the watch just flags that the set of pads changed, and the
 * next query opens or closes controllers.
 */
#include "platform/input/input.h"

#include "platform/window/utf8_decode.h"
#include "platform/window/window.h"

#include <SDL.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace plat::input {

namespace {

// One buffer per thread, so a failure on one thread does not overwrite the message another is
// about to read. A successful call leaves it as it is: the text means something only right after a
// call that failed.
thread_local char error_text[256];

// A null or empty reason becomes "unknown error", and a message longer than the buffer is cut with
// its terminator kept.
void set_error(const char* what, const char* why) {
    std::snprintf(error_text, sizeof error_text, "%s: %s", what, why && *why ? why : "unknown error");
}

// ---- key codes ------------------------------------------------------------------------------------

// Every key code of a PC keyboard that SDL has a scancode for. Numbered as DirectInput numbers them
// (set-1 scan codes, 0x80 added for the extended ones); 0x90 is also "previous track" there.
struct key_map_entry {
    uint8_t key;
    SDL_Scancode scancode;
};
constexpr key_map_entry key_map[] = {
    {1, SDL_SCANCODE_ESCAPE},
    {2, SDL_SCANCODE_1},
    {3, SDL_SCANCODE_2},
    {4, SDL_SCANCODE_3},
    {5, SDL_SCANCODE_4},
    {6, SDL_SCANCODE_5},
    {7, SDL_SCANCODE_6},
    {8, SDL_SCANCODE_7},
    {9, SDL_SCANCODE_8},
    {10, SDL_SCANCODE_9},
    {11, SDL_SCANCODE_0},
    {12, SDL_SCANCODE_MINUS},
    {13, SDL_SCANCODE_EQUALS},
    {14, SDL_SCANCODE_BACKSPACE},
    {15, SDL_SCANCODE_TAB},
    {16, SDL_SCANCODE_Q},
    {17, SDL_SCANCODE_W},
    {18, SDL_SCANCODE_E},
    {19, SDL_SCANCODE_R},
    {20, SDL_SCANCODE_T},
    {21, SDL_SCANCODE_Y},
    {22, SDL_SCANCODE_U},
    {23, SDL_SCANCODE_I},
    {24, SDL_SCANCODE_O},
    {25, SDL_SCANCODE_P},
    {26, SDL_SCANCODE_LEFTBRACKET},
    {27, SDL_SCANCODE_RIGHTBRACKET},
    {28, SDL_SCANCODE_RETURN},
    {29, SDL_SCANCODE_LCTRL},
    {30, SDL_SCANCODE_A},
    {31, SDL_SCANCODE_S},
    {32, SDL_SCANCODE_D},
    {33, SDL_SCANCODE_F},
    {34, SDL_SCANCODE_G},
    {35, SDL_SCANCODE_H},
    {36, SDL_SCANCODE_J},
    {37, SDL_SCANCODE_K},
    {38, SDL_SCANCODE_L},
    {39, SDL_SCANCODE_SEMICOLON},
    {40, SDL_SCANCODE_APOSTROPHE},
    {41, SDL_SCANCODE_GRAVE},
    {42, SDL_SCANCODE_LSHIFT},
    {43, SDL_SCANCODE_BACKSLASH},
    {44, SDL_SCANCODE_Z},
    {45, SDL_SCANCODE_X},
    {46, SDL_SCANCODE_C},
    {47, SDL_SCANCODE_V},
    {48, SDL_SCANCODE_B},
    {49, SDL_SCANCODE_N},
    {50, SDL_SCANCODE_M},
    {51, SDL_SCANCODE_COMMA},
    {52, SDL_SCANCODE_PERIOD},
    {53, SDL_SCANCODE_SLASH},
    {54, SDL_SCANCODE_RSHIFT},
    {55, SDL_SCANCODE_KP_MULTIPLY},
    {56, SDL_SCANCODE_LALT},
    {57, SDL_SCANCODE_SPACE},
    {58, SDL_SCANCODE_CAPSLOCK},
    {59, SDL_SCANCODE_F1},
    {60, SDL_SCANCODE_F2},
    {61, SDL_SCANCODE_F3},
    {62, SDL_SCANCODE_F4},
    {63, SDL_SCANCODE_F5},
    {64, SDL_SCANCODE_F6},
    {65, SDL_SCANCODE_F7},
    {66, SDL_SCANCODE_F8},
    {67, SDL_SCANCODE_F9},
    {68, SDL_SCANCODE_F10},
    {69, SDL_SCANCODE_NUMLOCKCLEAR},
    {70, SDL_SCANCODE_SCROLLLOCK},
    {71, SDL_SCANCODE_KP_7},
    {72, SDL_SCANCODE_KP_8},
    {73, SDL_SCANCODE_KP_9},
    {74, SDL_SCANCODE_KP_MINUS},
    {75, SDL_SCANCODE_KP_4},
    {76, SDL_SCANCODE_KP_5},
    {77, SDL_SCANCODE_KP_6},
    {78, SDL_SCANCODE_KP_PLUS},
    {79, SDL_SCANCODE_KP_1},
    {80, SDL_SCANCODE_KP_2},
    {81, SDL_SCANCODE_KP_3},
    {82, SDL_SCANCODE_KP_0},
    {83, SDL_SCANCODE_KP_PERIOD},
    {87, SDL_SCANCODE_F11},
    {88, SDL_SCANCODE_F12},
    {100, SDL_SCANCODE_F13},
    {101, SDL_SCANCODE_F14},
    {102, SDL_SCANCODE_F15},
    {112, SDL_SCANCODE_INTERNATIONAL2}, // kana
    {121, SDL_SCANCODE_INTERNATIONAL4}, // convert (henkan)
    {123, SDL_SCANCODE_INTERNATIONAL5}, // no convert (muhenkan)
    {125, SDL_SCANCODE_INTERNATIONAL3}, // yen
    {141, SDL_SCANCODE_KP_EQUALS},
    {144, SDL_SCANCODE_AUDIOPREV},
    {156, SDL_SCANCODE_KP_ENTER},
    {157, SDL_SCANCODE_RCTRL},
    {179, SDL_SCANCODE_KP_COMMA},
    {181, SDL_SCANCODE_KP_DIVIDE},
    {183, SDL_SCANCODE_PRINTSCREEN},
    {184, SDL_SCANCODE_RALT},
    {197, SDL_SCANCODE_PAUSE},
    {199, SDL_SCANCODE_HOME},
    {200, SDL_SCANCODE_UP},
    {201, SDL_SCANCODE_PAGEUP},
    {203, SDL_SCANCODE_LEFT},
    {205, SDL_SCANCODE_RIGHT},
    {207, SDL_SCANCODE_END},
    {208, SDL_SCANCODE_DOWN},
    {209, SDL_SCANCODE_PAGEDOWN},
    {210, SDL_SCANCODE_INSERT},
    {211, SDL_SCANCODE_DELETE},
    {219, SDL_SCANCODE_LGUI},
    {220, SDL_SCANCODE_RGUI},
    {221, SDL_SCANCODE_APPLICATION},
};

// Both directions of key_map, built at compile time: scancode_of[30] is SDL_SCANCODE_A and
// key_of[SDL_SCANCODE_A] is 30. Zero means "no mapping" in both, which works because
// SDL_SCANCODE_UNKNOWN is 0 and no entry uses key 0. A key or scancode entered twice in key_map
// would silently keep its last entry.
struct key_tables {
    int16_t scancode_of[256] = {};
    uint8_t key_of[SDL_NUM_SCANCODES] = {};
    constexpr key_tables() {
        for (const key_map_entry& e : key_map) {
            scancode_of[e.key] = int16_t(e.scancode);
            key_of[e.scancode] = e.key;
        }
    }
};
constexpr key_tables tables;

// Left, right, middle and the two side buttons; further ones are not recorded.
constexpr int recorded_buttons = 5;

} // namespace

// ---- the devices' registry and the event watch ------------------------------------------------------

struct pad_slot {
    SDL_GameController* controller = nullptr;
    // SDL's instance id, which stays with a connected pad; the device index used to open it shifts
    // as others come and go.
    SDL_JoystickID id = -1;
    // The state handed out by the previous query, kept to tell whether the next one differs.
    pad_state last{};
    uint32_t packet = 0;
    // SDL ticks of the last pad_set_state call; 0 means there was none since the pad was opened.
    uint32_t rumble_ms = 0;
};

// State shared by the devices, the pads and the event watch. Two mutexes are needed: lock covers
// the device slots and rings and is taken by the watch, while watch_lock covers only the user
// count and is held across SDL's add and remove calls, so the watch must not take it.
struct registry {
    static constexpr int max_devices = 8;
    // Guards the devices and their buffers; the watch takes it inside SDL's own watcher lock, so it is
    // never held while calling SDL.
    std::mutex lock;
    device* devices[max_devices] = {};
    // The SDL window id of the device in the same slot, stored at creation so that the watch can
    // match an event to a device by comparing numbers.
    uint32_t window_ids[max_devices] = {};
    std::mutex watch_lock;
    int watch_users = 0;
    // Shared by all devices, so records read from a keyboard and from a mouse can be merged in the
    // order they were pushed.
    std::atomic<uint32_t> sequence{0};

    // Starts out true so that the first query looks for pads that were plugged in before the watch
    // existed.
    std::atomic<bool> pads_changed{true};
    bool pads_up = false;
    pad_slot pads[max_pads];

    static int SDLCALL watch(void*, SDL_Event* e);
    void push(int i, uint32_t offset, uint32_t data, uint32_t time);
    void use_watch();
    void drop_watch();
};

namespace {
registry& reg() {
    static registry* r = new registry; // outlives every static that might still hold a device
    return *r;
}
} // namespace

// The first user registers the watch and later ones only count. Registering it once per device
// would run the callback several times for one event and record each key press as often.
void registry::use_watch() {
    std::lock_guard<std::mutex> hold(watch_lock);
    if (watch_users++ == 0) SDL_AddEventWatch(&registry::watch, nullptr);
}

void registry::drop_watch() {
    std::lock_guard<std::mutex> hold(watch_lock);
    if (--watch_users == 0) SDL_DelEventWatch(&registry::watch, nullptr);
}

// Appends one record to the device in slot i; the caller must hold lock. An empty slot or a device
// that is not acquired ignores the input.
void registry::push(int i, uint32_t offset, uint32_t data, uint32_t time) {
    device* d = devices[i];
    if (!d || !d->acquired_) return;
    // When the buffer is full the new record is dropped and the older ones stay; the flag makes
    // the next read report the gap. A dropped record takes no sequence number.
    if (d->count_ >= d->capacity_) {
        d->overflow_ = true;
        return;
    }
    // The index wraps at the size of the ring, not at capacity_, so changing the capacity leaves
    // stored records where they are.
    record& r = d->ring_[(d->head_ + d->count_) % max_buffer_records];
    r = record{offset, data, time, sequence.fetch_add(1, std::memory_order_relaxed), 0};
    ++d->count_;
}

namespace {
// A motion that ends where the program last warped the pointer is that warp's, not the user's: a
// cursor put back each frame would otherwise read its own moves as the mouse's and drift.
bool warped_here(const SDL_MouseMotionEvent& m) {
    SDL_Window* w = SDL_GetWindowFromID(m.windowID);
    int wx = 0, wy = 0;
    if (w) SDL_GetWindowPosition(w, &wx, &wy);
    return plat::window::cursor_warp_arrived(wx + m.x, wy + m.y);
}
} // namespace

// Called by SDL for each event as it is queued, possibly on a thread other than the one reading
// the devices. SDL ignores what an event watch returns.
int SDLCALL registry::watch(void*, SDL_Event* e) {
    registry& g = reg();
    switch (e->type) {
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        // Only a flag is set here; opening and closing controllers is left to pad_get_state, so
        // the pad slots are not changed from within the callback.
        g.pads_changed.store(true);
        return 1;
    default:
        break;
    }
    std::lock_guard<std::mutex> hold(g.lock);
    for (int i = 0; i < max_devices; ++i) {
        device* d = g.devices[i];
        if (!d) continue;
        const uint32_t wid = g.window_ids[i];
        const bool keyboard = d->kind_ == device_kind::keyboard;
        switch (e->type) {
        case SDL_WINDOWEVENT:
            // Applies to mouse devices as well as keyboards. Only the flags change: the grab is
            // released by the next get_device_data or unacquire, since that means calling SDL.
            if (e->window.windowID == wid &&
                (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST || e->window.event == SDL_WINDOWEVENT_HIDDEN ||
                 e->window.event == SDL_WINDOWEVENT_MINIMIZED) &&
                d->acquired_) {
                d->acquired_ = false;
                d->lost_ = true;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // Auto-repeat is skipped, so a held key gives one press record and one release record.
            if (keyboard && e->key.windowID == wid && !e->key.repeat) {
                const int sc = e->key.keysym.scancode;
                const uint8_t key = sc >= 0 && sc < SDL_NUM_SCANCODES ? tables.key_of[sc] : 0;
                // A press is recorded as 0x80 and a release as 0, the same high bit
                // get_device_state uses. Key 0 marks a scancode without a key code and is not
                // recorded.
                if (key) g.push(i, key, e->type == SDL_KEYDOWN ? 0x80u : 0u, e->key.timestamp);
            }
            break;
        case SDL_MOUSEMOTION:
            if (!keyboard && e->motion.windowID == wid && e->motion.which != SDL_TOUCH_MOUSEID &&
                !warped_here(e->motion)) {
                // One motion yields up to two records, with the same timestamp but different
                // sequence numbers. Negative steps are stored as two's complement: a move of -3
                // becomes 0xFFFFFFFD, and the reader casts it back to a signed value.
                if (e->motion.xrel) g.push(i, mouse_offset_x, uint32_t(e->motion.xrel), e->motion.timestamp);
                if (e->motion.yrel) g.push(i, mouse_offset_y, uint32_t(e->motion.yrel), e->motion.timestamp);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (!keyboard && e->button.windowID == wid && e->button.which != SDL_TOUCH_MOUSEID) {
                const int b = plat::window::mouse_button_index(e->button.button);
                if (b >= 0 && b < recorded_buttons)
                    g.push(i, mouse_offset_button0 + uint32_t(b), e->type == SDL_MOUSEBUTTONDOWN ? 0x80u : 0u,
                           e->button.timestamp);
            }
            break;
        case SDL_MOUSEWHEEL:
            if (!keyboard && e->wheel.windowID == wid && e->wheel.which != SDL_TOUCH_MOUSEID) {
                int32_t y = e->wheel.y;
                // SDL reports the opposite sign when the system scrolls in the flipped direction;
                // negating it gives both settings the same meaning.
                if (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
                if (y) g.push(i, mouse_offset_z, uint32_t(y * wheel_delta), e->wheel.timestamp);
            }
            break;
        default:
            break;
        }
    }
    return 1;
}

// ---- devices --------------------------------------------------------------------------------------

device::device(device_kind kind, void* window) : kind_(kind), window_(window) {}

// Returns a device the caller owns and must delete; the registry keeps only a plain pointer. The
// window is not owned and has to outlive the device. Null means no window, no video subsystem or
// no free slot, with the reason in last_error.
device* device::create(device_kind kind, void* sdl_window) {
    if (!sdl_window || !SDL_WasInit(SDL_INIT_VIDEO)) {
        set_error("input", "no window");
        return nullptr;
    }
    registry& g = reg();
    const uint32_t wid = SDL_GetWindowID(static_cast<SDL_Window*>(sdl_window));
    // Taken before lock, because adding a watch enters SDL's watcher lock and the callback takes
    // lock inside that one; the opposite nesting could deadlock. If no slot is free, the use is
    // given back below.
    g.use_watch();
    {
        std::lock_guard<std::mutex> hold(g.lock);
        for (int i = 0; i < registry::max_devices; ++i) {
            if (g.devices[i]) continue;
            device* d = new device(kind, sdl_window);
            g.devices[i] = d;
            g.window_ids[i] = wid;
            return d;
        }
    }
    g.drop_watch();
    set_error("input", "too many devices");
    return nullptr;
}

// Gives up the acquisition and the grab first, then leaves the registry under lock, so the watch
// cannot still be working on this device when its memory goes. The watch is dropped only after
// lock is released, for the same lock order as in create.
device::~device() {
    unacquire();
    registry& g = reg();
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(g.lock);
        for (int i = 0; i < registry::max_devices; ++i)
            if (g.devices[i] == this) {
                g.devices[i] = nullptr;
                g.window_ids[i] = 0;
                found = true;
            }
    }
    if (found) g.drop_watch();
}

void device::grab(bool on) {
    // Calls SDL only on a change, so a device that never grabbed does not release a grab held by
    // another. This matters for the mouse, whose relative mode is global in SDL and not tied to a
    // window.
    if (on == grabbed_) return;
    grabbed_ = on;
    auto* w = static_cast<SDL_Window*>(window_);
    if (kind_ == device_kind::keyboard)
        SDL_SetWindowKeyboardGrab(w, on ? SDL_TRUE : SDL_FALSE);
    else
        SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

result device::set_cooperative_level(bool exclusive) {
    exclusive_ = exclusive;
    // Without an acquisition the choice is only remembered, and acquire applies it.
    if (acquired()) grab(exclusive);
    return result::ok;
}

// The size must be from 1 to max_buffer_records. Shrinking below the number of waiting records
// keeps the oldest and counts as an overflow: with 6 waiting and a new size of 4, the last two are
// lost and the next read says so.
result device::set_buffer_size(uint32_t records) {
    if (records == 0 || records > max_buffer_records) return result::bad_argument;
    std::lock_guard<std::mutex> hold(reg().lock);
    capacity_ = records;
    if (count_ > capacity_) {
        count_ = capacity_;
        overflow_ = true;
    }
    return result::ok;
}

result device::acquire() {
    // A mouse device needs the keyboard focus too, since losing that focus is what ends its
    // acquisition.
    if (SDL_GetKeyboardFocus() != static_cast<SDL_Window*>(window_)) return result::no_focus;
    {
        std::lock_guard<std::mutex> hold(reg().lock);
        acquired_ = true;
        lost_ = false;
        overflow_ = false;
        // Input from before the acquisition is discarded; calling this on a device already
        // acquired empties its buffer as well.
        head_ = count_ = 0;
    }
    grab(exclusive_);
    return result::ok;
}

// A deliberate release clears lost_, so later reads answer not_acquired and not input_lost.
// Calling it twice does no harm.
result device::unacquire() {
    {
        std::lock_guard<std::mutex> hold(reg().lock);
        acquired_ = false;
        lost_ = false;
        head_ = count_ = 0;
    }
    grab(false);
    return result::ok;
}

bool device::acquired() const {
    std::lock_guard<std::mutex> hold(reg().lock);
    return acquired_;
}

// count holds the room in out on entry and the number of records written on return, oldest first;
// records that do not fit stay for the next call. On buffer_overflow the records returned are
// still valid, and the flag is cleared, so a gap is reported once.
result device::get_device_data(record* out, uint32_t* count) {
    if (!out || !count) return result::bad_argument;
    const uint32_t room = *count;
    *count = 0;
    // The focus may have gone without an event this device saw (a window created over it).
    const bool focused = SDL_GetKeyboardFocus() == static_cast<SDL_Window*>(window_);
    bool was_lost = false, overflow = false;
    {
        std::lock_guard<std::mutex> hold(reg().lock);
        if (acquired_ && !focused) {
            acquired_ = false;
            lost_ = true;
        }
        if (!acquired_) {
            // lost_ is left set, so each read answers input_lost until acquire or unacquire clears
            // it. Records still waiting when the focus went are thrown away.
            was_lost = lost_;
            head_ = count_ = 0;
        } else {
            const uint32_t n = count_ < room ? count_ : room;
            for (uint32_t i = 0; i < n; ++i)
                out[i] = ring_[(head_ + i) % max_buffer_records];
            head_ = (head_ + n) % max_buffer_records;
            count_ -= n;
            *count = n;
            overflow = overflow_;
            overflow_ = false;
            if (!overflow) return result::ok;
        }
    }
    if (overflow) return result::buffer_overflow;
    grab(false); // the grab follows the acquisition
    return was_lost ? result::input_lost : result::not_acquired;
}

// A snapshot taken from SDL's own state, not from the ring, so it neither consumes nor needs
// buffered records. The size must match exactly: 256 bytes for a keyboard, one per key code, or
// sizeof(mouse_state).
result device::get_device_state(void* out, uint32_t size) {
    if (!out) return result::bad_argument;
    if (!acquired()) return result::not_acquired;
    if (kind_ == device_kind::keyboard) {
        if (size != 256) return result::bad_argument;
        auto* bytes = static_cast<uint8_t*>(out);
        int n = 0;
        const Uint8* state = SDL_GetKeyboardState(&n);
        for (uint32_t key = 0; key < 256; ++key) {
            const int sc = tables.scancode_of[key];
            // Scancode 0 marks a key code without a mapping, which reads as released.
            bytes[key] = sc > 0 && sc < n && state[sc] ? 0x80 : 0;
        }
        return result::ok;
    }
    if (size != sizeof(mouse_state)) return result::bad_argument;
    mouse_state m{};
    const Uint32 held = SDL_GetMouseState(nullptr, nullptr);
    // SDL returns the motion since the previous call and resets it, so x and y are steps, not
    // positions, and any other caller in the process takes its share of them.
    SDL_GetRelativeMouseState(&m.x, &m.y);
    // SDL's own numbering puts the middle button second; here the right button comes second.
    const Uint32 masks[5] = {SDL_BUTTON_LMASK, SDL_BUTTON_RMASK, SDL_BUTTON_MMASK, SDL_BUTTON_X1MASK,
                             SDL_BUTTON_X2MASK};
    for (int b = 0; b < 5; ++b)
        m.buttons[b] = (held & masks[b]) ? 0x80 : 0;
    // Copied as bytes, so out needs no particular alignment.
    std::memcpy(out, &m, sizeof m);
    return result::ok;
}

// Needs no device, acquisition or focus check; before SDL's video subsystem is up everything reads
// as released.
async_keys_state async_keys() {
    async_keys_state s{};
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return s;
    const SDL_Keymod m = SDL_GetModState();
    s.shift = (m & KMOD_SHIFT) != 0;
    s.alt = (m & KMOD_ALT) != 0;
    s.control = (m & KMOD_CTRL) != 0;
    const Uint32 b = SDL_GetMouseState(nullptr, nullptr);
    s.left_button = (b & SDL_BUTTON_LMASK) != 0;
    s.right_button = (b & SDL_BUTTON_RMASK) != 0;
    s.middle_button = (b & SDL_BUTTON_MMASK) != 0;
    return s;
}

// ---- key names and layouts ----------------------------------------------------------------------

int key_scancode(uint32_t key) {
    return key < 256 ? tables.scancode_of[key] : 0;
}

uint32_t scancode_key(int sdl_scancode) {
    return sdl_scancode > 0 && sdl_scancode < SDL_NUM_SCANCODES ? tables.key_of[sdl_scancode] : 0;
}

// Writes the key's name as UTF-16 with a terminator and returns its length without it. The name
// follows the active layout or, without current_layout, SDL's fixed scancode names. An unmapped
// key gives an empty string and 0; a name too long is cut at a whole character.
size_t key_name(uint32_t key, bool current_layout, char16_t* out, size_t out_chars) {
    if (!out || out_chars == 0) return 0;
    out[0] = 0;
    const int sc = key_scancode(key);
    if (!sc) return 0;
    const char* utf8 = current_layout ? SDL_GetKeyName(SDL_GetKeyFromScancode(SDL_Scancode(sc)))
                                      : SDL_GetScancodeName(SDL_Scancode(sc));
    if (!utf8) return 0;
    size_t n = 0;
    const size_t len = std::strlen(utf8);
    for (size_t at = 0; at < len;) {
        uint32_t cp = 0;
        at += plat::window::utf8_next(utf8 + at, len - at, &cp);
        if (cp == plat::window::utf8_invalid) continue;
        const size_t need = cp >= 0x10000 ? 2 : 1;
        // Using >= keeps one unit free for the terminator: with room for 4, at most 3 units are
        // written. A surrogate pair that does not fit whole is left out.
        if (n + need >= out_chars) break;
        if (need == 2) {
            // Characters past U+FFFF become a surrogate pair. U+1F600 leaves 0xF600 after the
            // subtraction; its upper bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
            // 0xDE00.
            out[n++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out[n++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[n++] = char16_t(cp);
        }
    }
    out[n] = 0;
    return n;
}

namespace {

std::mutex layout_lock;
std::string test_layout;
// Separate from the text, so a test layout missing from the table answers 0 instead of falling
// back to the X server's layout.
bool test_layout_set = false;

struct layout_language {
    const char* name;
    uint16_t language;
};
constexpr layout_language layout_languages[] = {
    {"us", 1033},    {"gb", 2057}, {"cz", 1029}, {"de", 1031}, {"at", 3079}, {"ch", 2055}, {"es", 3082},
    {"latam", 2058}, {"fr", 1036}, {"be", 2060}, {"ca", 3084}, {"it", 1040}, {"jp", 1041}, {"kr", 1042},
    {"nl", 1043},    {"pl", 1045}, {"ru", 1049}, {"ua", 1058}, {"pt", 2070}, {"br", 1046}, {"se", 1053},
    {"fi", 1035},    {"dk", 1030}, {"no", 1044}, {"hu", 1038}, {"tr", 1055}, {"gr", 1032}, {"sk", 1051},
};

// The layout of the keyboard's current group, from the rules names the X server keeps ("evdev",
// "pc105", "us,de", ...) and the group Xkb reports.
std::string current_xkb_layout() {
    // Opens a connection of its own for each call and closes it before returning; without a server
    // the result is empty.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {};
    std::string layout;
    // With True the atom is looked up and not created, so a server that has no such property gives
    // None.
    const Atom names = XInternAtom(d, "_XKB_RULES_NAMES", True);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    if (names != None &&
        XGetWindowProperty(d, DefaultRootWindow(d), names, 0, 1024, False, XA_STRING, &type, &format, &count,
                           &after, &value) == Success &&
        value && format == 8) {
        // rules, model, layouts, variants, options: strings separated by NULs.
        const char* p = reinterpret_cast<const char*>(value);
        const char* end = p + count;
        for (int field = 0; field < 2 && p < end; ++field)
            p += strnlen(p, size_t(end - p)) + 1;
        if (p < end) {
            std::string layouts(p, strnlen(p, size_t(end - p)));
            XkbStateRec state;
            unsigned group = 0;
            if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) group = state.group;
            size_t start = 0;
            // Skips one comma per group: for "us,de" and group 1, start moves from 0 to 3 and the
            // result is "de".
            for (unsigned g = 0; g < group && start != std::string::npos; ++g) {
                start = layouts.find(',', start);
                if (start != std::string::npos) ++start;
            }
            if (start == std::string::npos) start = 0; // a group past the list: the first layout
            layout = layouts.substr(start, layouts.find(',', start) - start);
        }
    }
    if (value) XFree(value);
    XCloseDisplay(d);
    return layout;
}

} // namespace

// Exact, case-sensitive match; a null or unlisted layout answers 0.
uint16_t language_of_layout(const char* xkb_layout) {
    if (!xkb_layout) return 0;
    for (const layout_language& l : layout_languages)
        if (std::strcmp(l.name, xkb_layout) == 0) return l.language;
    return 0;
}

// Overrides the layout that keyboard_language reports; null goes back to asking the X server.
void set_test_layout(const char* xkb_layout) {
    std::lock_guard<std::mutex> hold(layout_lock);
    test_layout_set = xkb_layout != nullptr;
    test_layout = xkb_layout ? xkb_layout : "";
}

uint16_t keyboard_language() {
    {
        std::lock_guard<std::mutex> hold(layout_lock);
        if (test_layout_set) return language_of_layout(test_layout.c_str());
    }
    return language_of_layout(current_xkb_layout().c_str());
}

// ---- pads ------------------------------------------------------------------------------------------

namespace {

// Detached pads are closed first, so their slots are free for pads found in the same pass. A pad
// keeps its slot, and with it its user number, for as long as it stays connected. Pads beyond the
// last free slot are ignored.
void pads_refresh(registry& g) {
    for (pad_slot& s : g.pads) {
        if (s.controller && !SDL_GameControllerGetAttached(s.controller)) {
            SDL_GameControllerClose(s.controller);
            // Resets the packet number and the rumble time too, so the next pad in this slot
            // starts afresh.
            s = pad_slot{};
        }
    }
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        bool taken = false;
        // Compared by instance id, since a pad already open shows up in the device list again.
        for (const pad_slot& s : g.pads)
            taken = taken || (s.controller && s.id == id);
        if (taken) continue;
        for (pad_slot& s : g.pads) {
            if (s.controller) continue;
            s.controller = SDL_GameControllerOpen(i);
            if (s.controller) s.id = id;
            break;
        }
    }
}

// The virtual pad of ORVEL_TEST_PAD and how far its file has been read.
struct test_pad {
    std::string path;
    SDL_Joystick* joystick = nullptr;
    long read_to = 0;
    std::string partial;
    std::vector<std::string> waiting, refused;
};
test_pad g_test_pad;

// Does nothing unless the environment variable names a file. The virtual pad has one axis and one
// button per SDL controller constant, so those constants serve directly as its indices. If
// attaching fails, joystick stays null and polling is skipped.
void test_pad_attach() {
    const char* path = std::getenv("ORVEL_TEST_PAD");
    if (!path || !*path || g_test_pad.joystick) return;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Orvel Nivra test pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return;
    g_test_pad.joystick = SDL_JoystickOpen(index);
    g_test_pad.path = path;
}

// Understands "press a", "release a" and "axis leftx -32768". An unknown verb or name, a value
// outside the 16-bit range or anything after the last word refuses the whole line: "axis leftx
// 40000" and "press a b" change nothing. Refused lines are kept, up to 64, for
// test_pad_refused_line.
void test_pad_line(const std::string& line) {
    char verb[16] = {}, name[32] = {};
    int value = 0;
    char extra = 0;
    bool ok = false;
    if (std::sscanf(line.c_str(), "%15s %31s", verb, name) == 2) {
        if (std::strcmp(verb, "press") == 0 || std::strcmp(verb, "release") == 0) {
            const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name);
            ok = b != SDL_CONTROLLER_BUTTON_INVALID && std::sscanf(line.c_str(), "%*s %*s %c", &extra) != 1;
            if (ok) SDL_JoystickSetVirtualButton(g_test_pad.joystick, b, verb[0] == 'p' ? 1 : 0);
        } else if (std::strcmp(verb, "axis") == 0) {
            const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(name);
            ok = a != SDL_CONTROLLER_AXIS_INVALID &&
                 std::sscanf(line.c_str(), "%*s %*s %d %c", &value, &extra) == 1 && value >= -32768 &&
                 value <= 32767;
            if (ok) SDL_JoystickSetVirtualAxis(g_test_pad.joystick, a, int16_t(value));
        }
    }
    if (!ok && !line.empty() && g_test_pad.refused.size() < 64) g_test_pad.refused.push_back(line);
}

// The lines appended since the last call join the waiting ones; the oldest is applied.
void test_pad_poll() {
    if (!g_test_pad.joystick) return;
    FILE* f = std::fopen(g_test_pad.path.c_str(), "rb");
    if (!f) return;
    if (std::fseek(f, g_test_pad.read_to, SEEK_SET) == 0) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            // Remembers how far the file was read, so the next call sees only what was appended; a
            // line still without its newline waits in partial.
            g_test_pad.read_to += long(n);
            for (size_t i = 0; i < n; ++i) {
                if (buf[i] == '\n') {
                    if (!g_test_pad.partial.empty() && g_test_pad.partial.back() == '\r')
                        g_test_pad.partial.pop_back();
                    // Empty lines are queued too: each uses up one query and does nothing, which
                    // makes it a pause of one poll.
                    if (g_test_pad.waiting.size() < 256) g_test_pad.waiting.push_back(g_test_pad.partial);
                    g_test_pad.partial.clear();
                } else if (g_test_pad.partial.size() < 200) {
                    g_test_pad.partial += buf[i];
                }
            }
        }
    }
    std::fclose(f);
    // One line a query, so that a press and its release a moment later are both seen.
    if (!g_test_pad.waiting.empty()) {
        test_pad_line(g_test_pad.waiting.front());
        g_test_pad.waiting.erase(g_test_pad.waiting.begin());
    }
    // Virtual buttons and axes take effect only at an update; without it the state read next would
    // miss the line just applied.
    SDL_JoystickUpdate();
}

int16_t negated(int16_t v) {
    // -32768 has no positive counterpart in 16 bits, so it is clamped to 32767 instead of wrapping
    // back to itself.
    return v == -32768 ? int16_t(32767) : int16_t(-v);
}

// Rounded, so the end of the travel (which SDL may report one short of 32767) reads 255.
uint8_t trigger(int16_t v) {
    // 32766 gives (32766 * 255 + 16383) / 32767 = 255, where plain truncation would give 254. The
    // product needs 32 bits.
    return v <= 0 ? 0 : uint8_t((int32_t(v) * 255 + 16383) / 32767);
}

} // namespace

// Repeated calls succeed without counting, so a single pads_shutdown undoes them all.
bool pads_init() {
    registry& g = reg();
    if (g.pads_up) return true;
    // Lets pads keep reporting while the window does not have the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        set_error("pads", SDL_GetError());
        return false;
    }
    g.pads_up = true;
    g.pads_changed.store(true);
    g.use_watch();
    test_pad_attach();
    return true;
}

// Hands out the oldest refused line and removes it, so calling until false drains the list.
bool test_pad_refused_line(char (&out)[256]) {
    if (g_test_pad.refused.empty()) return false;
    std::snprintf(out, sizeof out, "%s", g_test_pad.refused.front().c_str());
    g_test_pad.refused.erase(g_test_pad.refused.begin());
    return true;
}

// Controllers are closed while their subsystem is still running, and the slots are reset so that a
// later pads_init starts from empty ones.
void pads_shutdown() {
    registry& g = reg();
    if (!g.pads_up) return;
    for (pad_slot& s : g.pads) {
        if (s.controller) SDL_GameControllerClose(s.controller);
        s = pad_slot{};
    }
    if (g_test_pad.joystick) {
        SDL_JoystickClose(g_test_pad.joystick);
        SDL_JoystickDetachVirtual(0);
        g_test_pad = test_pad{};
    }
    g.drop_watch();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    g.pads_up = false;
}

bool pad_get_state(uint32_t user, pad_state* out) {
    registry& g = reg();
    if (!g.pads_up || user >= max_pads || !out) return false;
    // Only user 0 advances the test file; otherwise a caller that polls several users would run
    // through the lines faster than one a round.
    if (user == 0) test_pad_poll();
    // The flag is cleared before the refresh, so a pad that comes or goes meanwhile sets it again
    // for the next query.
    if (g.pads_changed.exchange(false)) pads_refresh(g);
    pad_slot& s = g.pads[user];
    if (!s.controller) return false;
    if (!SDL_GameControllerGetAttached(s.controller)) {
        // The slot is not closed here; the flag makes the next query's refresh do it.
        g.pads_changed.store(true);
        return false;
    }
    SDL_GameController* c = s.controller;
    pad_state p{};
    struct button_bit {
        SDL_GameControllerButton button;
        uint16_t bit;
    };
    static constexpr button_bit bits[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, pad_dpad_up},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, pad_dpad_down},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, pad_dpad_left},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, pad_dpad_right},
        {SDL_CONTROLLER_BUTTON_START, pad_start},
        {SDL_CONTROLLER_BUTTON_BACK, pad_back},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, pad_left_thumb},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, pad_right_thumb},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, pad_left_shoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, pad_right_shoulder},
        {SDL_CONTROLLER_BUTTON_A, pad_a},
        {SDL_CONTROLLER_BUTTON_B, pad_b},
        {SDL_CONTROLLER_BUTTON_X, pad_x},
        {SDL_CONTROLLER_BUTTON_Y, pad_y},
    };
    for (const button_bit& b : bits)
        if (SDL_GameControllerGetButton(c, b.button)) p.buttons |= b.bit;
    p.left_trigger = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    p.right_trigger = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    p.thumb_lx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    // SDL counts a stick's Y axis as positive downwards; the state has up as positive.
    p.thumb_ly = negated(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    p.thumb_rx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    p.thumb_ry = negated(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    // The packet number grows only when something from buttons onwards differs from the previous
    // query, so a caller can skip a state whose number it has already seen. Changes that revert
    // between two queries go unnoticed.
    if (std::memcmp(&p.buttons, &s.last.buttons, sizeof p - offsetof(pad_state, buttons)) != 0) ++s.packet;
    p.packet = s.packet;
    s.last = p;
    *out = p;
    return true;
}

bool pad_set_state(uint32_t user, uint16_t left_motor, uint16_t right_motor) {
    registry& g = reg();
    if (!g.pads_up || user >= max_pads) return false;
    pad_slot& s = g.pads[user];
    if (!s.controller || !SDL_GameControllerGetAttached(s.controller)) return false;
    // A little longer than the gap since the previous call: the motors run while the caller polls.
    const uint32_t now = SDL_GetTicks();
    // The first call has no gap and runs for 20 ms. Calls 16 ms apart ask for 16 + 8 + 20 = 44 ms,
    // enough to last until the next one; the cap keeps a single request to 1520 ms. If the caller
    // stops, so do the motors.
    uint32_t gap = s.rumble_ms ? now - s.rumble_ms : 0;
    if (gap > 1000) gap = 1000;
    // A tick count of 0 is stored as 1, because 0 stands for "no call yet".
    s.rumble_ms = now ? now : 1;
    SDL_GameControllerRumble(s.controller, left_motor, right_motor, gap + gap / 2 + 20);
    return true;
}

// The calling thread's last failure, or an empty string if it had none. The pointer stays the same
// and its text changes with that thread's next failure.
const char* last_error() {
    return error_text;
}

} // namespace plat::input
