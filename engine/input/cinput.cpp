/*
 * Keeps the key states, the bindings and the receiver stack, and turns changes of key state into
 * calls on the stack's top receiver. Device polls in a derived class report changes through
 * key_transition and pad_transition; deliver_transition compares them with key_down_, stores the
 * new state and sends the key-down or key-up. update sets the order of a frame: pending releases,
 * the clock, the rumble test's end, holds for keys already down, then pad, mouse and keyboard. The
 * last kind of device used also decides pad_active_ and whether rumble is enabled. The free
 * functions look up names, layouts and motor speeds.
 */
#include "engine/input/cinput.h"
#include "core/seams/seam.h"

#include "core/console/console.h"
#include "core/log/log.h"
#include "platform/os/os_clock.h"

#include <cstring>

cinput* g_input = nullptr;

// The local copy is needed because the global goes null before the delete, so anything that looks
// at g_input during destruction finds none. shutdown is virtual and runs while the derived object
// is still whole. A second call does nothing.
void input_destroy() {
    cinput* input = g_input;
    if (!input) return;
    input->shutdown();
    g_input = nullptr;
    delete input;
}
namespace {
ORVEL_SEAM(input_overlay, g_overlay, "input_overlay");
} // namespace

// The pointer is kept without ownership: input_overlay's destructor is protected, so it cannot be
// deleted from here. It has to outlive its use by send_key_down.
void input_set_overlay(input_overlay* o) {
    g_overlay.store(o);
}

// May return null, which send_key_down takes as no overlay to open.
input_overlay* input_get_overlay() {
    return g_overlay.load();
}

// The key names in the order of the input object's table: keyboard, mouse, the three named codes
// without a device, pad. "kPAUSE" stands after "kAPPS", where listings show it.
const input_name input_key_names[] = {
    {"kESCAPE", 1},
    {"k1", 2},
    {"k2", 3},
    {"k3", 4},
    {"k4", 5},
    {"k5", 6},
    {"k6", 7},
    {"k7", 8},
    {"k8", 9},
    {"k9", 10},
    {"k0", 11},
    {"kMINUS", 12},
    {"kEQUALS", 13},
    {"kBACK", 14},
    {"kTAB", 15},
    {"kQ", 16},
    {"kW", 17},
    {"kE", 18},
    {"kR", 19},
    {"kT", 20},
    {"kY", 21},
    {"kU", 22},
    {"kI", 23},
    {"kO", 24},
    {"kP", 25},
    {"kLBRACKET", 26},
    {"kRBRACKET", 27},
    {"kRETURN", 28},
    {"kLCONTROL", 29},
    {"kA", 30},
    {"kS", 31},
    {"kD", 32},
    {"kF", 33},
    {"kG", 34},
    {"kH", 35},
    {"kJ", 36},
    {"kK", 37},
    {"kL", 38},
    {"kSEMICOLON", 39},
    {"kAPOSTROPHE", 40},
    {"kGRAVE", 41},
    {"kLSHIFT", 42},
    {"kBACKSLASH", 43},
    {"kZ", 44},
    {"kX", 45},
    {"kC", 46},
    {"kV", 47},
    {"kB", 48},
    {"kN", 49},
    {"kM", 50},
    {"kCOMMA", 51},
    {"kPERIOD", 52},
    {"kSLASH", 53},
    {"kRSHIFT", 54},
    {"kMULTIPLY", 55},
    {"kLMENU", 56},
    {"kSPACE", 57},
    {"kCAPITAL", 58},
    {"kF1", 59},
    {"kF2", 60},
    {"kF3", 61},
    {"kF4", 62},
    {"kF5", 63},
    {"kF6", 64},
    {"kF7", 65},
    {"kF8", 66},
    {"kF9", 67},
    {"kF10", 68},
    {"kNUMLOCK", 69},
    {"kSCROLL", 70},
    {"kNUMPAD7", 71},
    {"kNUMPAD8", 72},
    {"kNUMPAD9", 73},
    {"kSUBTRACT", 74},
    {"kNUMPAD4", 75},
    {"kNUMPAD5", 76},
    {"kNUMPAD6", 77},
    {"kADD", 78},
    {"kNUMPAD1", 79},
    {"kNUMPAD2", 80},
    {"kNUMPAD3", 81},
    {"kNUMPAD0", 82},
    {"kDECIMAL", 83},
    {"kF11", 87},
    {"kF12", 88},
    {"kF13", 100},
    {"kF14", 101},
    {"kF15", 102},
    {"kKANA", 112},
    {"kCONVERT", 121},
    {"kNOCONVERT", 123},
    {"kYEN", 125},
    {"kNUMPADEQUALS", 141},
    {"kCIRCUMFLEX", 144},
    {"kAT", 145},
    {"kCOLON", 146},
    {"kUNDERLINE", 147},
    {"kKANJI", 148},
    {"kSTOP", 149},
    {"kAX", 150},
    {"kUNLABELED", 151},
    {"kNUMPADENTER", 156},
    {"kRCONTROL", 157},
    {"kNUMPADCOMMA", 179},
    {"kDIVIDE", 181},
    {"kSYSRQ", 183},
    {"kRMENU", 184},
    {"kHOME", 199},
    {"kUP", 200},
    {"kPRIOR", 201},
    {"kLEFT", 203},
    {"kRIGHT", 205},
    {"kEND", 207},
    {"kDOWN", 208},
    {"kNEXT", 209},
    {"kINSERT", 210},
    {"kDELETE", 211},
    {"kLWIN", 219},
    {"kRWIN", 220},
    {"kAPPS", 221},
    {"kPAUSE", 197},
    {"mouse0", 240},
    {"mouse1", 241},
    {"mouse2", 242},
    {"mouse3", 243},
    {"mouse4", 244},
    {"mouse5", 245},
    {"mouse6", 246},
    {"mouse7", 247},
    {"kinect_go_back", 250},
    {"kinect_pause", 251},
    {"kinect_play", 252},
    {"x_dpad_up", 257},
    {"x_dpad_down", 258},
    {"x_dpad_left", 259},
    {"x_dpad_right", 260},
    {"x_start", 261},
    {"x_back", 262},
    {"x_left_thumb", 263},
    {"x_right_thumb", 264},
    {"x_left_shoulder", 265},
    {"x_right_shoulder", 266},
    {"x_a", 267},
    {"x_b", 268},
    {"x_x", 269},
    {"x_y", 270},
    {"x_left_trigger", 271},
    {"x_right_trigger", 272},
    {nullptr, 0},
};
// 148 rows plus the null row that ends the table. The lookups stop at that null name, so a new row
// goes before it and input_key_name_rows rises with it.
static_assert(sizeof(input_key_names) / sizeof(input_key_names[0]) == input_key_name_rows + 1);

namespace {

// Every event dropped: the stack's bottom, so there is always a top.
class null_input_receiver final : public input_receiver {
  public:
    void on_key_down(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_key_up(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_key_hold(uint32_t, uint32_t, uint32_t) override {}
    void on_mouse_move(float, float, int32_t, uint32_t) override {}
    void on_pad_axes(float, float, float, float, float, float) override {}
    void on_activate() override {}
    void on_deactivate() override {}
    // With nothing above this receiver, a device's reset or rebuild has no held key to press
    // again.
    bool wants_repress(uint32_t, uint32_t) override { return false; }
};
// One instance serves as the bottom entry of every input object; it has no state to share.
// remove_receiver refuses it by address.
null_input_receiver g_null_receiver;

// Byte-wise ASCII case folding: names from console text may hold anything, and a locale must not
// change what matches.
bool same_name(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        // 'A' to 'Z' is 65 to 90, and adding 32 gives the small letter: "KF4" and "kf4" both match
        // "kF4". Other bytes must be equal as they stand.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// A linear search in which the first matching row wins. 0 stands for unknown, and no row of the
// key-name table uses it as a code. A null table is allowed, since the action table is null until
// the game sets one.
uint32_t id_by_name(const input_name* table, const char* name) {
    if (!table || !name) return 0;
    for (const input_name* r = table; r->name; ++r)
        if (same_name(r->name, name)) return r->id;
    return 0;
}

// An unknown id gives an empty string rather than null, so the result can be printed without a
// test.
const char* name_by_id(const input_name* table, uint32_t id) {
    if (!table) return "";
    for (const input_name* r = table; r->name; ++r)
        if (r->id == id) return r->name;
    return "";
}

uint64_t platform_counter() {
    return plat::counter();
}

} // namespace

// A language id holds the primary language in its low ten bits and the sublanguage above them:
// 2055 is 2 x 1024 + 7, the German of sublanguage 2. An id with no match falls back to "us".
const char* layout_of_language(uint16_t language) {
    switch (language) {
    case 1029:
        return "cz";
    case 1031:
    case 2055:
    case 3079:
    case 4103:
    case 5127:
        return "de";
    case 1034:
    case 2058:
    case 3082:
    case 4106:
    case 5130:
    case 6154:
        return "es";
    case 1036:
    case 2060:
    case 3084:
    case 4108:
    case 5132:
    case 6156:
        return "fr";
    case 1040:
    case 2064:
        return "it";
    case 1041:
        return "jp";
    case 1042:
        return "kr";
    case 1043:
    case 2067:
        return "nl";
    case 1045:
        return "pl";
    case 1049:
        return "ru";
    default:
        break;
    }
    // The remaining Spanish sublanguages (primary language 10).
    if (language >= 7178 && language <= 20490 && (language & 0x3FF) == 10) return "es";
    return "us";
}

input_receiver* cinput::null_receiver() {
    return &g_null_receiver;
}

// The null receiver goes in directly rather than through push_receiver, which calls top() and so
// needs an entry to be there already.
cinput::cinput() : counter_(&platform_counter), frequency_(plat::counter_frequency()) {
    receivers_.push_back(receiver_entry{&g_null_receiver, 0});
}

cinput::cinput(const input_settings& s) : cinput() {
    cinput::init(s);
}

// Frees the list of entries; the receivers themselves are not deleted, as the stack holds plain
// pointers to them.
cinput::~cinput() {
    receivers_.free();
}

// Time starts here: clock_ms counts from start_counter_. A derived init has to call this one for
// the settings and the clock.
bool cinput::init(const input_settings& s) {
    settings_ = s;
    start_counter_ = counter_();
    return true;
}

// A null counter or a zero frequency selects the platform's own, and the clock starts again from
// zero. A new counter has to come with its own rate, as clock_ms divides one by the other.
void cinput::set_clock(uint64_t (*counter)(), uint64_t frequency) {
    counter_ = counter ? counter : &platform_counter;
    frequency_ = frequency ? frequency : plat::counter_frequency();
    start_counter_ = counter_();
}

void cinput::reset() {
    std::memset(key_down_, 0, sizeof key_down_);
    mouse_dx_ = mouse_dy_ = mouse_wheel_ = 0;
}

void cinput::pause_rumble(bool on) {
    rumble_paused_ = on;
    if (on)
        disable_rumble();
    else
        enable_rumble();
}

// In exclusive mode the object's own key table decides, and left and right keys count alike. The
// mouse buttons are in the mask too, so a test for exactly one modifier fails while a button is
// held.
uint32_t cinput::modifiers() const {
    if (!settings_.exclusive) return shared_modifiers();
    uint32_t m = 0;
    if (key_down_[key_lshift] || key_down_[key_rshift]) m |= modifier_shift;
    if (key_down_[key_lmenu] || key_down_[key_rmenu]) m |= modifier_alt;
    if (key_down_[key_lcontrol] || key_down_[key_rcontrol]) m |= modifier_control;
    if (key_down_[key_mouse0]) m |= modifier_left_button;
    if (key_down_[key_mouse1]) m |= modifier_right_button;
    if (key_down_[key_mouse2]) m |= modifier_middle_button;
    return m;
}

uint32_t cinput::shared_modifiers() const {
    return 0;
}

bool cinput::is_top(const input_receiver* r) const {
    return top() == r;
}

// The new entry goes above all entries of equal or lower priority. With priorities 0, 10, 20 in
// the stack, a push at 10 lands at index 2, below the 20. Priority 0 still lands above the null
// receiver, so that one stays at the bottom.
void cinput::push_receiver(input_receiver* r, uint32_t priority) {
    if (!r) return;
    // The next update repeats the release at whatever is on top by then.
    release_pending_ = true;
    // The receiver on top before the push sees its keys released. The states stay set, so the real
    // release later still counts as a change and is delivered.
    release_all(false);
    uint32_t at = 0;
    while (at < receivers_.size() && receivers_[at].priority <= priority)
        ++at;
    if (!receivers_.insert(at, receiver_entry{r, priority})) log_printf("!P INPUT: receiver stack is full");
}

// A receiver that was pushed twice loses one entry per call, the top one first.
void cinput::remove_receiver(input_receiver* r) {
    if (!r || r == &g_null_receiver) return;
    if (top() == r) {
        // The departing top receiver gets key-ups with the real modifiers, not the forced value.
        // The key states stay set, so the receiver uncovered below gets holds for keys that are
        // still down.
        const uint32_t mods = modifiers();
        for (uint32_t key = 0; key < input_key_count; ++key)
            if (key_down_[key]) r->on_key_up(bindings_[key], key, mods, 0);
        receivers_.pop_back();
        r->on_deactivate();
        top()->on_activate();
        return;
    }
    // Starts at 1 because index 0 is the null receiver. An entry below the top had no input to
    // give up, so it leaves without any event.
    for (uint32_t i = 1; i < receivers_.size(); ++i)
        if (receivers_[i].receiver == r) {
            receivers_.erase(i);
            return;
        }
}

// Sends 9 (shift and forced together) in place of the modifiers, so that a receiver can tell these
// key-ups from real ones. All of them go to the receiver that was on top at the start, even if a
// callback changes the stack.
void cinput::release_all(bool clear_states) {
    input_receiver* t = top();
    for (uint32_t key = 0; key < input_key_count; ++key) {
        if (!key_down_[key]) continue;
        t->on_key_up(bindings_[key], key, forced_release, 0);
        if (clear_states) key_down_[key] = 0;
    }
    t->on_pad_axes(0, 0, 0, 0, 0, 0);
}

void cinput::release_actions(uint32_t count, uint32_t value, const uint32_t* actions) {
    input_receiver* t = top();
    t->on_pad_axes(0, 0, 0, 0, 0, 0);
    if (count == 0 || !actions) return;
    // Room for every code that can be held (the list lives on the stack: no allocation).
    uint32_t held[input_key_count];
    uint32_t n = 0;
    for (uint32_t key = 0; key < input_key_count; ++key)
        if (key_down_[key]) held[n++] = bindings_[key];
    // An action bound to two keys stays untouched while either of them is held. Key 0 in the event
    // says that no key caused it.
    for (uint32_t i = 0; i < count; ++i) {
        bool is_held = false;
        for (uint32_t j = 0; j < n && !is_held; ++j)
            is_held = held[j] == actions[i];
        if (!is_held) t->on_key_up(actions[i], 0, value, 0);
    }
}

uint32_t cinput::action_by_name(const char* name) const {
    return id_by_name(action_table_, name);
}
uint32_t cinput::key_by_name(const char* name) const {
    return id_by_name(input_key_names, name);
}
const char* cinput::action_name(uint32_t action) const {
    return name_by_id(action_table_, action);
}
const char* cinput::key_name(uint32_t key) const {
    return name_by_id(input_key_names, key);
}

// With an action on keys 17, 200 and 267, no preference gives 17, the lowest. prefer_pad gives 267
// while a pad is in use; otherwise the search ends at 255 and gives 200, the last match. -1 means
// unbound.
int32_t cinput::key_for_action(uint32_t action, bool prefer_pad) const {
    const uint32_t n = pad_in_use() ? input_key_count : input_keyboard_count;
    int32_t other = -1;
    for (uint32_t key = 0; key < n; ++key) {
        if (bindings_[key] != action) continue;
        if (!prefer_pad) return int32_t(key);
        if (is_pad_button(key)) return int32_t(key);
        other = int32_t(key);
    }
    return other;
}

int32_t cinput::first_key_for_action(uint32_t action, bool keyboard_only) const {
    const uint32_t n = keyboard_only ? input_keyboard_count : input_key_count;
    for (uint32_t key = 0; key < n; ++key)
        if (bindings_[key] == action) return int32_t(key);
    return -1;
}

// 0 is the binding of a key without an action, the same value the table starts with. keyboard_only
// stops at code 255 and leaves the pad's bindings alone.
void cinput::unbind_action(uint32_t action, bool keyboard_only) {
    const uint32_t n = keyboard_only ? input_keyboard_count : input_key_count;
    for (uint32_t key = 0; key < n; ++key)
        if (bindings_[key] == action) bindings_[key] = 0;
}

void cinput::unbind_all() {
    std::memset(bindings_, 0, sizeof bindings_);
}

int32_t cinput::clock_ms() const {
    // The product is taken in 128 bits, so a long run cannot overflow it. At 10,000,000 ticks a
    // second, 25,000,000 ticks give 2500. The result is cut to 32 bits and wraps, so times are to
    // be compared by difference.
    return int32_t(uint64_t((unsigned __int128)(counter_() - start_counter_) * 1000u / frequency_));
}

void cinput::start_rumble_test(uint32_t ms) {
    set_rumble_test(true);
    // Added as unsigned, where wrapping is defined. ms has to stay below 2^31 for the signed
    // difference in update to read the end as still ahead.
    rumble_test_due_ = int32_t(uint32_t(clock_ms()) + ms);
    rumble_test_due_set_ = true;
}

bool cinput::update(bool* had_input) {
    // A skipped update leaves everything else alone: the clock stands still, no device is polled
    // and a pending release waits.
    if (skip_updates_ > 0) {
        --skip_updates_;
        disable_rumble();
        return false;
    }
    if (release_pending_) {
        // Cleared before the release, so a request that a receiver makes during these key-ups is
        // kept for the next update.
        release_pending_ = false;
        release_all(false);
    }
    // Has to come before now_ moves on: now_ still holds the previous update's time, which
    // last_input_time_ equals if input arrived then.
    if (had_input) *had_input = last_input_time_ == now_;
    now_ = clock_ms();
    // Compared as a difference, so the end is found across the millisecond counter's wrap.
    if (rumble_test_due_set_ && int32_t(uint32_t(now_) - uint32_t(rumble_test_due_)) >= 0) {
        rumble_test_due_set_ = false;
        set_rumble_test(false);
    }
    const uint32_t mods = modifiers();
    // Holds come before the polls, so a key pressed in this update gets its first hold in the next
    // one. The top receiver is read once and gets all of this update's holds.
    input_receiver* t = top();
    bool any = false;
    for (uint32_t key = 0; key < input_key_count; ++key) {
        if (!key_down_[key]) continue;
        t->on_key_hold(bindings_[key], key, mods);
        any = true;
    }
    if (any) last_input_time_ = now_;
    poll_pad();
    poll_mouse();
    poll_keyboard();
    return true;
}

void cinput::send_key_down(uint32_t key, uint32_t repeat) {
    const uint32_t mods = modifiers();
    // The comparison is exact: Ctrl+Alt+F4 does not quit. Alt+F4 and Shift+Tab go on to the
    // receiver as ordinary key-downs after their own effect; Alt+Tab returns instead.
    if (key == key_f4 && mods == modifier_alt) {
        console::instance()->queue("quit");
    } else if (key == key_tab && mods == modifier_shift) {
        if (input_overlay* o = input_get_overlay()) o->open_page("Friends");
    } else if (key == key_tab && mods == modifier_alt) {
        return; // the system's window switch: nothing reaches the game
    }
    top()->on_key_down(bindings_[key], key, mods, repeat);
    last_input_time_ = now_;
}

void cinput::send_key_up(uint32_t key, uint32_t repeat) {
    top()->on_key_up(bindings_[key], key, modifiers(), repeat);
    last_input_time_ = now_;
}

// A press or release that repeats the stored state is dropped, which lets the polls report every
// key each time. With resync, a key that is down and reported down gets a key-up and then a
// key-down, both with repeat 1.
bool cinput::deliver_transition(uint32_t key, bool pressed, bool resync) {
    const bool was = key_down_[key] != 0;
    if (was == pressed && !(resync && was)) return false;
    // Stored before the events go out, so in exclusive mode the modifiers count the key itself:
    // pressing left shift arrives with shift set, releasing it without.
    key_down_[key] = pressed ? 1 : 0;
    const uint32_t repeat = was == pressed ? 1 : 0;
    if (was)
        send_key_up(key, repeat);
    else
        send_key_down(key, repeat);
    if (repeat) {
        if (pressed)
            send_key_down(key, repeat);
        else
            send_key_up(key, repeat);
    }
    return true;
}

// A change on the keyboard or mouse takes over from the pad; a report that changed nothing leaves
// the pad in use.
void cinput::key_transition(uint32_t key, bool pressed, bool resync) {
    if (!deliver_transition(key, pressed, resync)) return;
    pad_active_ = false;
    disable_rumble();
}

// The reverse of key_transition: a pad button makes the pad the device in use and turns rumble on
// again.
void cinput::pad_transition(uint32_t key, bool pressed, bool resync) {
    if (!deliver_transition(key, pressed, resync)) return;
    pad_active_ = true;
    enable_rumble();
}

// The test runs both motors at full scale, even with rumble disabled. Otherwise the stronger of
// the two sources wins for each motor: 0.4 and 0.8 at scale 0.5 give 0.4.
void cinput::compute_motors() {
    if (rumble_test_) {
        motor_[0] = motor_[1] = rumble_scale_;
    } else if (rumble_enabled_) {
        motor_[0] = rumble_scale_ * (rumble_a_[0] > rumble_b_[0] ? rumble_a_[0] : rumble_b_[0]);
        motor_[1] = rumble_scale_ * (rumble_a_[1] > rumble_b_[1] ? rumble_a_[1] : rumble_b_[1]);
    } else {
        motor_[0] = motor_[1] = 0;
    }
}

// The bounds are checked before the cast, because converting a float outside the integer's range
// is undefined. 0.5 gives 32767.5 and so 32767.
uint16_t motor_speed(float value) {
    const float v = value * 65535.0f;
    if (!(v > 0.0f)) return 0; // NaN too
    if (v >= 65535.0f) return 65535;
    return uint16_t(v);
}

// Without a command line the devices are exclusive.
input_settings input_settings_for(void* window, const char* command_line) {
    input_settings s;
    s.window = window;
    s.mouse = true;
    s.keyboard = true;
    // A plain substring test: any option holding the two characters counts.
    s.exclusive = !(command_line && std::strstr(command_line, "-i"));
    return s;
}
