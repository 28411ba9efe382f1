// cinput: the input object. One exists for the run, made by the start-up phase "input-init" and
// updated once per frame step by the main thread.
//
// It keeps one table of key states and one of key bindings (key code to game action) over 288 key
// codes: keyboard 1-221 (DirectInput scan codes), mouse buttons 240-247, three named codes with no
// device (250-252) and pad buttons 257-272. Codes 0-255 count as keyboard and mouse, 256-287 as pad.
// Every event goes to the receiver on top of a priority stack of input_receiver objects (ascending
// priority, the newest on top among equals); a null receiver at priority 0 keeps the stack from ever
// being empty. It also drives the pad's motors, names keys, and maps the keyboard layout to a
// two-letter id.
//
// The base class keeps the tables, the stack, bindings, names and rumble settings and runs the
// per-frame skeleton; cinput_dinput (cinput_dinput.h) adds the devices. Main thread only: receivers
// are called from inside update and from the stack operations; nothing is locked.
#pragma once

#include "core/console/input_receiver.h"
#include "core/containers/u_vector.h"

#include <cstdint>

struct input_settings {
    void* window = nullptr; // the SDL window of the main window
    bool mouse = true;
    bool keyboard = true;
    bool exclusive = true;
};

// A row of the game's action table or of the key-name table; a null name ends the table.
struct input_name {
    const char* name;
    uint32_t id;
};

constexpr uint32_t input_key_count = 288;
constexpr uint32_t input_keyboard_count = 256; // keyboard and mouse
enum : uint32_t {
    key_escape = 1,
    key_tab = 15,
    key_return = 28,
    key_lcontrol = 29,
    key_lshift = 42,
    key_rshift = 54,
    key_lmenu = 56,
    key_f4 = 62,
    key_rcontrol = 157,
    key_rmenu = 184,
    key_mouse0 = 240,
    key_mouse1 = 241,
    key_mouse2 = 242,
    key_mouse7 = 247,
    key_pad_dpad_up = 257,
    key_pad_dpad_down = 258,
    key_pad_dpad_left = 259,
    key_pad_dpad_right = 260,
    key_pad_start = 261,
    key_pad_back = 262,
    key_pad_left_thumb = 263,
    key_pad_right_thumb = 264,
    key_pad_left_shoulder = 265,
    key_pad_right_shoulder = 266,
    key_pad_a = 267,
    key_pad_b = 268,
    key_pad_x = 269,
    key_pad_y = 270,
    key_pad_left_trigger = 271,
    key_pad_right_trigger = 272,
};
enum : uint32_t {
    modifier_shift = 1u << 0,
    modifier_alt = 1u << 1,
    modifier_control = 1u << 2,
    modifier_forced = 1u << 3, // with shift: the 9 of a forced release
    modifier_left_button = 1u << 4,
    modifier_right_button = 1u << 5,
    modifier_middle_button = 1u << 6,
};
constexpr uint32_t forced_release = 9;

// Fixed tables: the 148 key names (ended by a null name).
extern const input_name input_key_names[];
constexpr uint32_t input_key_name_rows = 148;
// "cz", "de", "es", "fr", "it", "jp", "kr", "nl", "pl", "ru" or "us" for a Windows language id.
const char* layout_of_language(uint16_t language);

class cinput {
  public:
    cinput();
    // Stores the settings as init does (for code that never opens devices).
    explicit cinput(const input_settings& s);
    virtual ~cinput();
    cinput(const cinput&) = delete;
    cinput& operator=(const cinput&) = delete;

    // The operations in the order of the input object's interface.
    virtual bool init(const input_settings& s);
    virtual void shutdown() {}
    virtual int32_t pad_index() const { return pad_index_; }
    virtual void set_pad_index(int32_t index) { pad_index_ = index; }
    // Forgets every key state and the mouse accumulators, without events.
    virtual void reset();
    virtual input_settings* settings() { return &settings_; }
    virtual void set_user_flag(bool on) { user_flag_ = on; }
    virtual bool user_flag() const { return user_flag_; }
    virtual void push_receiver(input_receiver* r, uint32_t priority);
    virtual void remove_receiver(input_receiver* r);
    virtual bool is_top(const input_receiver* r) const;
    virtual bool is_down(uint32_t key) const { return key < input_key_count && key_down_[key]; }
    virtual uint32_t modifiers() const;
    // The per-frame update; had_input (when given) tells whether the previous update saw input.
    // False when the update was skipped.
    virtual bool update(bool* had_input = nullptr);
    virtual void acquire() { reset(); }
    virtual void unacquire() {
        disable_rumble();
        reset();
    }
    virtual void set_action_table(const input_name* table) { action_table_ = table; }
    virtual const input_name* action_table() const { return action_table_; }
    virtual const input_name* key_table() const { return input_key_names; }
    // For each listed action that no held key is bound to: a key-up (action, key 0, value in place
    // of the modifiers) at the top; first of all the pad axes go to zero there.
    virtual void release_actions(uint32_t count, uint32_t value, const uint32_t* actions);
    // Names compare case-insensitively; 0 or "" when unknown.
    virtual uint32_t action_by_name(const char* name) const;
    virtual uint32_t key_by_name(const char* name) const;
    virtual const char* action_name(uint32_t action) const;
    virtual const char* key_name(uint32_t key) const;
    virtual const char* layout_id() const { return "us"; }
    // The key's name in the current layout (or the US one) into out, 260 characters with the
    // terminator.
    virtual void key_display_name(uint32_t key, char16_t* out, bool current_layout) const {
        (void)key;
        (void)current_layout;
        if (out) out[0] = 0;
    }
    virtual const uint32_t* bindings(uint32_t* count) const {
        if (count) *count = input_key_count;
        return bindings_;
    }
    virtual int32_t key_for_action(uint32_t action, bool prefer_pad) const;
    virtual void bind(uint32_t key, uint32_t action) {
        if (key < input_key_count) bindings_[key] = action;
    }
    virtual void unbind_action(uint32_t action, bool keyboard_only);
    virtual void unbind_all();
    virtual int32_t first_key_for_action(uint32_t action, bool keyboard_only) const;
    // The next update releases every held key at the then top receiver.
    virtual void request_release_all() { release_pending_ = true; }
    virtual void set_exclusive(bool on) { settings_.exclusive = on; }
    // While free, the mouse gives up its exclusive hold (relative motion) so the pointer moves over
    // the window as the HUD's own cursor follows it; the keyboard keeps its level.
    virtual void set_pointer_free(bool on) { pointer_free_ = on; }
    bool pointer_free() const { return pointer_free_; }
    virtual void set_rumble_a(float left, float right) {
        rumble_a_[0] = left;
        rumble_a_[1] = right;
    }
    virtual void set_rumble_b(float left, float right) {
        rumble_b_[0] = left;
        rumble_b_[1] = right;
    }
    virtual void set_rumble_test(bool on) { rumble_test_ = on; }
    // Held by the game while a camera track keeps the player's input back; kept here for the
    // receivers that ask.
    virtual void set_input_lock(bool on) { input_lock_ = on; }
    bool input_lock() const { return input_lock_; }
    // Starts the test rumble for ms milliseconds; the first update after that ends it (no thread
    // waits for it).
    void start_rumble_test(uint32_t ms);
    bool rumble_test() const { return rumble_test_; }
    virtual void set_rumble_scale(float s) { rumble_scale_ = s; }
    virtual float rumble_scale() const { return rumble_scale_; }
    virtual void rumble_output(float* left, float* right) const {
        if (left) *left = motor_[0];
        if (right) *right = motor_[1];
    }
    virtual void enable_rumble() { rumble_enabled_ = true; }
    virtual void disable_rumble() { rumble_enabled_ = false; }
    virtual void set_skip_updates(int32_t n) { skip_updates_ = n; }
    // True disables the motors (a pause reason is held), false enables them again.
    virtual void pause_rumble(bool on);
    virtual bool sticks_swapped() const { return sticks_swapped_; }
    virtual void set_sticks_swapped(bool on) { sticks_swapped_ = on; }
    virtual bool triggers_not_swapped() const { return !triggers_swapped_; }
    virtual void set_triggers_swapped(bool on) { triggers_swapped_ = on; }
    virtual bool confirm_swapped() const { return false; }
    virtual uint32_t reserved_query(uint32_t* out) const {
        if (out) *out = 0;
        return 0;
    }
    virtual void set_live(bool on) { live_ = on; }
    virtual bool live() const { return live_; }
    // The next poll of every device reports held keys again where the top receiver wants them.
    virtual void request_resync() {}
    // The game asks for it when a weapon comes to rest, so that a key held through an action
    // counts anew: the next poll of the keyboard and the mouse delivers what was buffered, then
    // reports again the keys still held that the top receiver wants pressed again.
    virtual void request_reset() {}
    virtual bool is_pad_button(uint32_t key) const {
        return key >= key_pad_dpad_up && key <= key_pad_right_trigger;
    }
    virtual bool pad_connected() const { return pad_connected_; }
    virtual bool pad_in_use() const { return pad_connected_ && pad_active_; }
    // Every held key gets a forced key-up at the top (state cleared when asked), then the pad axes
    // go to zero there.
    virtual void release_all(bool clear_states);

    // The pause holds the motors off (the window's activation leaves them so).
    bool rumble_paused() const { return rumble_paused_; }
    bool rumble_enabled() const { return rumble_enabled_; }
    bool pad_active() const { return pad_active_; }
    int32_t now() const { return now_; }
    input_receiver* top() const { return receivers_.back().receiver; }
    uint32_t receiver_count() const { return receivers_.size(); }
    // The stack's bottom entry, there from construction.
    static input_receiver* null_receiver();

    // Tests drive the clock: counter ticks and their rate.
    void set_clock(uint64_t (*counter)(), uint64_t frequency);

  protected:
    // The device polls of the update, in this order; the base has no devices.
    virtual void poll_pad() {}
    virtual void poll_mouse() {}
    virtual void poll_keyboard() {}
    // The key transition of keyboard and mouse keys, and its twin for pad buttons.
    void key_transition(uint32_t key, bool pressed, bool resync);
    void pad_transition(uint32_t key, bool pressed, bool resync);
    // Sends the key-up and key-down of a change (both, as a repeat, for a resync of a held key);
    // false when nothing changed.
    bool deliver_transition(uint32_t key, bool pressed, bool resync);
    void send_key_down(uint32_t key, uint32_t repeat);
    void send_key_up(uint32_t key, uint32_t repeat);
    void compute_motors();
    // Non-exclusive modifiers come from the system's own key state.
    virtual uint32_t shared_modifiers() const;

    struct receiver_entry {
        input_receiver* receiver;
        uint32_t priority;
    };

    input_settings settings_;
    const input_name* action_table_ = nullptr;
    uint64_t start_counter_ = 0;
    int32_t skip_updates_ = 0;
    uint32_t bindings_[input_key_count] = {};
    u_vector<receiver_entry> receivers_;
    int32_t pad_index_ = -1;
    bool live_ = true;
    bool pad_connected_ = false;
    bool pad_active_ = false;
    bool user_flag_ = false;
    bool sticks_swapped_ = false;
    bool triggers_swapped_ = false;
    bool rumble_enabled_ = true;
    bool rumble_test_ = false;
    bool release_pending_ = false;
    bool rumble_paused_ = false;
    int32_t last_input_time_ = -1;
    int32_t now_ = 0;
    // When the test rumble ends (milliseconds like now_); meaningful while rumble_test_due_set_.
    int32_t rumble_test_due_ = 0;
    bool rumble_test_due_set_ = false;
    float rumble_a_[2] = {0, 0};
    bool input_lock_ = false;
    bool pointer_free_ = false;
    float rumble_b_[2] = {0, 0};
    float rumble_scale_ = 1.0f;
    float motor_[2] = {0, 0};
    uint8_t key_down_[input_key_count] = {};
    int32_t mouse_dx_ = 0, mouse_dy_ = 0, mouse_wheel_ = 0;

  private:
    int32_t clock_ms() const;
    uint64_t (*counter_)() = nullptr;
    uint64_t frequency_ = 1;
};

extern cinput* g_input;

// Ends the process's input object: its shutdown, then g_input is cleared before the object (with
// its receiver list) is deleted. Nothing without one.
void input_destroy();
// The platform overlay Shift+Tab opens on its page ("Friends"); the platform services install it at
// start-up.
class input_overlay {
  public:
    virtual void open_page(const char* page) = 0;

  protected:
    ~input_overlay() = default;
};
void input_set_overlay(input_overlay* o);
input_overlay* input_get_overlay();
// A motor speed 0..1 as the pad takes it: the integer part of value x 65535, clamped to 0-65535.
uint16_t motor_speed(float value);

// The input object the start-up makes for the main window: the devices as the settings ask, the
// exclusive flag from the command line ("-i" anywhere makes it shared). Published as g_input.
input_settings input_settings_for(void* window, const char* command_line);
