/*
 * Feeds the real keyboard, mouse and pads into the base class's key table. The base update calls
 * poll_pad, poll_mouse and poll_keyboard in turn; each reads its device and reports through
 * pad_transition or key_transition. Keyboard and mouse work from buffered records and compare with
 * the device's immediate state after a loss, an overflow or a resync request. A reset request is
 * served after the buffered records and presses again the keys still held. Changes of cooperative
 * level go through set_level, which also takes a missing device.
 */
#include "engine/input/cinput_dinput.h"

#include "core/log/log.h"
#include "platform/input/input.h"

namespace pi = plat::input;

namespace {

// A device whose cooperative level cannot be set is still used, as it is.
void set_level(pi::device* d, bool exclusive) {
    // A null device is passed over, so callers need not check whether one was created.
    if (d && d->set_cooperative_level(exclusive) != pi::result::ok)
        log_printf("!P INPUT: Can't set coop level. Emulation???");
}

// Both results are answered by acquiring the device again within the same poll.
bool lost(pi::result r) {
    return r == pi::result::input_lost || r == pi::result::not_acquired;
}

} // namespace

// Zero inside the dead zone d, then a straight line that starts from zero at its edge, so there is
// no jump. With d = 2767, 17767 gives 15000 / 30000 = 0.5, then about 0.505. d has to be below
// 32767.
float pad_axis_curve(int32_t a, int32_t d) {
    float v = 0.0f;
    if (a < -d)
        v = float(a + d) / float(32767 - d);
    else if (a > d)
        v = float(a - d) / float(32767 - d);
    v *= 1.0101010f; // 100/99: full deflection a little before the physical end
    // Full deflection comes out at about 1.01 and is cut to 1. The negative side reaches one step
    // further, to -32768, and is cut as well.
    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

// Either device may be null, which delete accepts. The pads are closed here, not in shutdown,
// which leaves them open.
cinput_dinput::~cinput_dinput() {
    delete keyboard_;
    delete mouse_;
    pi::pads_shutdown();
}

// False means that a keyboard or mouse the settings asked for could not be made; missing pads are
// just logged. A second call keeps the devices that exist. Nothing is acquired here: acquire does
// that, or the first poll that finds its device not acquired.
bool cinput_dinput::init(const input_settings& s) {
    cinput::init(s);
    if (!pi::pads_init()) log_printf("!P INPUT: no game pads: %s", pi::last_error());
    if (s.keyboard && !keyboard_) {
        keyboard_ = pi::device::create(pi::device_kind::keyboard, s.window);
        set_level(keyboard_, s.exclusive);
        if (keyboard_) keyboard_->set_buffer_size(pi::max_buffer_records);
    }
    if (s.mouse && !mouse_) {
        mouse_ = pi::device::create(pi::device_kind::mouse, s.window);
        set_level(mouse_, s.exclusive);
        if (mouse_) mouse_->set_buffer_size(pi::max_buffer_records);
    }
    return (!s.keyboard || keyboard_) && (!s.mouse || mouse_);
}

void cinput_dinput::shutdown() {
    // The devices give up their grabs before the window goes.
    if (keyboard_) keyboard_->unacquire();
    if (mouse_) mouse_->unacquire();
}

// The mouse is exclusive only while the pointer is not free; the keyboard follows the setting
// alone.
void cinput_dinput::set_levels(bool exclusive) {
    set_level(mouse_, exclusive && !pointer_free());
    set_level(keyboard_, exclusive);
}

// Both devices are let go for the change and acquired after it, whether or not they were before.
// The key states are kept, unlike in acquire.
void cinput_dinput::set_exclusive(bool on) {
    if (mouse_) mouse_->unacquire();
    if (keyboard_) keyboard_->unacquire();
    // modifiers() reads this flag too: it selects between the key table and the system's key
    // state.
    settings_.exclusive = on;
    set_levels(on);
    if (mouse_) mouse_->acquire();
    if (keyboard_) keyboard_->acquire();
}

void cinput_dinput::set_pointer_free(bool on) {
    // settings_.exclusive stays as it was, so taking the pointer back restores the level the
    // settings ask for.
    cinput::set_pointer_free(on);
    // An acquired mouse takes the new level at once (its relative mode goes or comes back).
    set_level(mouse_, settings_.exclusive && !on);
}

// The old key states are forgotten without events, so a key let go while the devices were away
// does not stay held.
void cinput_dinput::acquire() {
    if (mouse_) mouse_->acquire();
    if (keyboard_) keyboard_->acquire();
    reset();
}

void cinput_dinput::unacquire() {
    // Clears a flag; the motors themselves get the zero speed from the next poll_pad that finds
    // the pad.
    disable_rumble();
    if (mouse_) mouse_->unacquire();
    if (keyboard_) keyboard_->unacquire();
    reset();
}

// A device that does not exist counts as acquired, so a setup without a mouse depends on the
// keyboard alone.
bool cinput_dinput::acquired() const {
    return (!keyboard_ || keyboard_->acquired()) && (!mouse_ || mouse_->acquired());
}

const char* cinput_dinput::layout_id() const {
    return layout_of_language(pi::keyboard_language());
}

void cinput_dinput::key_display_name(uint32_t key, char16_t* out, bool current_layout) const {
    if (out) pi::key_name(key, current_layout, out, 260);
}

// Used while the devices are shared. It asks the system and not key_down_, so the two can differ
// for a moment.
uint32_t cinput_dinput::shared_modifiers() const {
    const pi::async_keys_state k = pi::async_keys();
    uint32_t m = 0;
    if (k.shift) m |= modifier_shift;
    if (k.alt) m |= modifier_alt;
    if (k.control) m |= modifier_control;
    if (k.left_button) m |= modifier_left_button;
    if (k.right_button) m |= modifier_right_button;
    if (k.middle_button) m |= modifier_middle_button;
    return m;
}

// Normally delivers the buffered records in their order. When the buffer cannot be relied on, the
// records are replaced by ones made from the difference between the immediate state and key_down_.
void cinput_dinput::poll_keyboard() {
    if (!keyboard_) return;
    pi::record records[pi::max_buffer_records];
    uint32_t n = pi::max_buffer_records;
    const pi::result r = keyboard_->get_device_data(records, &n);
    bool rebuild = keyboard_resync_;
    if (lost(r)) {
        // Returning here, or at the failed state read below, leaves the resync and reset flags set
        // for a later poll.
        if (keyboard_->acquire() != pi::result::ok) return;
        rebuild = true;
    } else if (r == pi::result::buffer_overflow) {
        rebuild = true; // input was lost: the immediate state says where the keys are now
    }
    if (rebuild) {
        uint8_t state[256];
        if (keyboard_->get_device_state(state, sizeof state) != pi::result::ok) return;
        // Whatever was buffered is dropped in favour of the comparison, so a key pressed and
        // released within the lost stretch produces no event.
        n = 0;
        // Keyboard codes only: 240 and up are the mouse's, which the keyboard's state never holds.
        input_receiver* t = top();
        for (uint32_t key = 0; key < key_mouse0; ++key) {
            const bool pressed = (state[key] & 0x80) != 0;
            // A key that has changed is listed, and so is a held one the receiver wants again. The
            // second kind passes deliver_transition only with resync; after a mere overflow its
            // unchanged state is dropped there.
            if (pressed != (key_down_[key] != 0) || (key_down_[key] && t->wants_repress(bindings_[key], key)))
                records[n++] = pi::record{key, state[key], 0, 0, 0};
        }
    }
    const bool resync = keyboard_resync_;
    const bool reset = keyboard_reset_ && !rebuild;
    // Cleared before any event goes out, so a request made by a receiver during delivery lasts
    // until the next poll.
    keyboard_resync_ = keyboard_reset_ = false;
    for (uint32_t i = 0; i < n; ++i)
        if (records[i].offset < key_mouse0)
            key_transition(records[i].offset, (records[i].data & 0x80) != 0, resync);
    uint32_t repressed = 0;
    if (reset) {
        // The buffered records went first: a key tapped while the game asked for the reset still
        // counts once. Then what is held still, untouched by them, is pressed again.
        uint8_t state[256];
        if (keyboard_->get_device_state(state, sizeof state) == pi::result::ok) {
            // Without this mark, a key whose press was among the records just delivered would be
            // pressed a second time by the reset.
            bool touched[key_mouse0] = {};
            for (uint32_t i = 0; i < n; ++i)
                if (records[i].offset < key_mouse0) touched[records[i].offset] = true;
            // Read after the records went out, since their receivers may have changed the stack.
            input_receiver* t = top();
            for (uint32_t key = 0; key < key_mouse0; ++key) {
                if (touched[key] || !key_down_[key] || !(state[key] & 0x80) ||
                    !t->wants_repress(bindings_[key], key))
                    continue;
                // The last argument is needed: the key is already down, and without resync nothing
                // would be sent. The receiver gets a key-up and a key-down, both marked as
                // repeats.
                key_transition(key, true, true);
                ++repressed;
            }
        }
    }
    if (n || repressed) {
        // Both rumble sources go to zero, so old strengths do not come back when a pad button
        // enables rumble again.
        rumble_a_[0] = rumble_a_[1] = rumble_b_[0] = rumble_b_[1] = 0;
        pad_active_ = false;
        disable_rumble();
    }
}

// Buttons go out one by one as they stand in the records, while motion is summed and sent once
// after them.
void cinput_dinput::poll_mouse() {
    if (!mouse_) return;
    pi::record records[pi::max_buffer_records];
    uint32_t n = pi::max_buffer_records;
    pi::result r = mouse_->get_device_data(records, &n);
    bool rebuild = mouse_resync_;
    if (lost(r)) {
        if (mouse_->acquire() != pi::result::ok) return;
        // Unlike the keyboard, the mouse reads its buffer again after acquiring: the immediate
        // state is used for the buttons alone, so motion has to come from records.
        n = pi::max_buffer_records;
        r = mouse_->get_device_data(records, &n);
        rebuild = true;
    }
    if (r == pi::result::buffer_overflow) {
        n = 0; // lost motion stays lost; the buttons come back from the immediate state
        rebuild = true;
    }
    if (rebuild) {
        pi::mouse_state state;
        if (mouse_->get_device_state(&state, sizeof state) != pi::result::ok) return;
        input_receiver* t = top();
        // These go behind the buffered records, within the array's bound. A button change found
        // both in the buffer and here is sent once when there is no resync, as deliver_transition
        // drops the second report.
        for (uint32_t b = 0; b < 8 && n < pi::max_buffer_records; ++b) {
            const uint32_t key = key_mouse0 + b;
            const bool pressed = (state.buttons[b] & 0x80) != 0;
            if (pressed != (key_down_[key] != 0) || (key_down_[key] && t->wants_repress(bindings_[key], key)))
                records[n++] = pi::record{pi::mouse_offset_button0 + b, state.buttons[b], 0, 0, 0};
        }
    }
    const bool resync = mouse_resync_;
    const bool reset = mouse_reset_ && !rebuild;
    mouse_resync_ = mouse_reset_ = false;
    // The sums cover a single poll. Horizontal records of 3, -1 and 5 give 7; the cast to a signed
    // value is what lets a record count backwards.
    mouse_dx_ = mouse_dy_ = mouse_wheel_ = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const pi::record& rec = records[i];
        if (rec.offset == pi::mouse_offset_x)
            mouse_dx_ += int32_t(rec.data);
        else if (rec.offset == pi::mouse_offset_y)
            mouse_dy_ += int32_t(rec.data);
        else if (rec.offset == pi::mouse_offset_z)
            mouse_wheel_ += int32_t(rec.data);
        else if (rec.offset >= pi::mouse_offset_button0 && rec.offset < pi::mouse_offset_button0 + 8)
            key_transition(key_mouse0 + rec.offset - pi::mouse_offset_button0, (rec.data & 0x80) != 0,
                           resync);
    }
    if (reset) {
        // As the keyboard's: the buffered buttons first, then the held ones no record touched.
        pi::mouse_state state;
        if (mouse_->get_device_state(&state, sizeof state) == pi::result::ok) {
            bool touched[8] = {};
            for (uint32_t i = 0; i < n; ++i)
                if (records[i].offset >= pi::mouse_offset_button0 &&
                    records[i].offset < pi::mouse_offset_button0 + 8)
                    touched[records[i].offset - pi::mouse_offset_button0] = true;
            // As with the keyboard, the records just sent may have put another receiver on top.
            input_receiver* t = top();
            for (uint32_t b = 0; b < 8; ++b) {
                const uint32_t key = key_mouse0 + b;
                if (touched[b] || !key_down_[key] || !(state.buttons[b] & 0x80) ||
                    !t->wants_repress(bindings_[key], key))
                    continue;
                key_transition(key, true, true);
            }
        }
    }
    // Held buttons had their hold with every other held key this update.
    if (n && (mouse_dx_ || mouse_dy_ || mouse_wheel_)) {
        // Buttons did this in key_transition; this is for motion alone. Records that cancel out to
        // zero on all three axes send no move.
        pad_active_ = false;
        disable_rumble();
        rumble_a_[0] = rumble_a_[1] = rumble_b_[0] = rumble_b_[1] = 0;
        top()->on_mouse_move(float(mouse_dx_), float(mouse_dy_), mouse_wheel_, modifiers());
    }
    // Any record counts as input, even if its motion cancelled out, so the next update reports it
    // through had_input.
    if (n) last_input_time_ = now_;
}

// Finds a pad if none is chosen, sets its motors, then sends the axes and the buttons. Without a
// pad it returns before any event.
void cinput_dinput::poll_pad() {
    pi::pad_state p;
    bool connected;
    char refused[256];
    while (pi::test_pad_refused_line(refused))
        log_printf("! [input] test pad: line refused: %s", refused);
    if (pad_index_ < 0) {
        connected = false;
        // The first pad that answers is kept by index, and later polls ask for that one alone
        // until it stops answering.
        for (uint32_t user = 0; user < pi::max_pads && !connected; ++user) {
            if (!pi::pad_get_state(user, &p)) continue;
            pad_index_ = int32_t(user);
            connected = true;
            // A newly found pad becomes the one in use at once, before any button is pressed.
            // Setting both flags here also means the comparison below sees no change.
            if (!pad_connected_) pad_connected_ = pad_active_ = true;
        }
        if (!connected) return;
    } else {
        connected = pi::pad_get_state(uint32_t(pad_index_), &p);
    }
    if (connected != pad_connected_) pad_connected_ = pad_active_ = connected;
    if (!connected) {
        pad_index_ = -1; // searched for again next update
        return;
    }

    // The motors are set before this poll's axes and buttons, so rumble enabled by those takes
    // effect in the next update.
    compute_motors();
    pi::pad_set_state(uint32_t(pad_index_), motor_speed(motor_[0]), motor_speed(motor_[1]));

    if (p.thumb_lx || p.thumb_ly || p.thumb_rx || p.thumb_ry || p.left_trigger || p.right_trigger) {
        float lx = pad_axis_curve(p.thumb_lx, left_stick_dead_zone);
        float ly = pad_axis_curve(p.thumb_ly, left_stick_dead_zone);
        float rx = pad_axis_curve(p.thumb_rx, right_stick_dead_zone);
        float ry = pad_axis_curve(p.thumb_ry, right_stick_dead_zone);
        // Triggers have no dead zone here: 0 to 255 maps straight to 0 to 1, so 51 gives 0.2.
        const float lt = float(p.left_trigger) / 255.0f;
        const float rt = float(p.right_trigger) / 255.0f;
        // Swapped after the curve, so each physical stick keeps its own dead zone. The thumb
        // buttons are exchanged to match further down.
        if (sticks_swapped_) {
            const float x = lx, y = ly;
            lx = rx;
            ly = ry;
            rx = x;
            ry = y;
        }
        auto mag = [](float v) { return v < 0 ? -v : v; };
        // A stick resting inside its dead zone comes out as zeros. They are still sent, so the
        // receiver's axes go back to zero, but they do not make the pad active or count as input.
        if (mag(lx) + mag(ly) + mag(rx) + mag(ry) + mag(lt) + mag(rt) > 1e-7f) {
            pad_active_ = true;
            enable_rumble();
            last_input_time_ = now_;
        }
        top()->on_pad_axes(lx, ly, rx, ry, lt, rt);
    }

    const bool resync = pad_resync_;
    pad_resync_ = false;
    const uint16_t b = p.buttons;
    // Every button is reported on each poll; deliver_transition lets through those that changed,
    // or held ones on a resync.
    pad_transition(key_pad_dpad_up, b & pi::pad_dpad_up, resync);
    pad_transition(key_pad_dpad_down, b & pi::pad_dpad_down, resync);
    pad_transition(key_pad_dpad_left, b & pi::pad_dpad_left, resync);
    pad_transition(key_pad_dpad_right, b & pi::pad_dpad_right, resync);
    pad_transition(key_pad_start, b & pi::pad_start, resync);
    pad_transition(key_pad_back, b & pi::pad_back, resync);
    pad_transition(sticks_swapped_ ? key_pad_right_thumb : key_pad_left_thumb, b & pi::pad_left_thumb,
                   resync);
    pad_transition(sticks_swapped_ ? key_pad_left_thumb : key_pad_right_thumb, b & pi::pad_right_thumb,
                   resync);
    // The triggers also act as buttons, pressed when strictly above the threshold, in addition to
    // the axis values already sent.
    const bool left_trigger = p.left_trigger > trigger_threshold;
    const bool right_trigger = p.right_trigger > trigger_threshold;
    if (!triggers_swapped_) {
        pad_transition(key_pad_left_shoulder, b & pi::pad_left_shoulder, resync);
        pad_transition(key_pad_right_shoulder, b & pi::pad_right_shoulder, resync);
        pad_transition(key_pad_left_trigger, left_trigger, resync);
        pad_transition(key_pad_right_trigger, right_trigger, resync);
    } else {
        // Swapped, a pull of the left trigger arrives as the left shoulder and the shoulder as the
        // trigger, each on its own side. The analogue values sent above are not exchanged.
        pad_transition(key_pad_left_shoulder, left_trigger, resync);
        pad_transition(key_pad_right_shoulder, right_trigger, resync);
        pad_transition(key_pad_right_trigger, b & pi::pad_right_shoulder, resync);
        pad_transition(key_pad_left_trigger, b & pi::pad_left_shoulder, resync);
    }
    pad_transition(key_pad_a, b & pi::pad_a, resync);
    pad_transition(key_pad_b, b & pi::pad_b, resync);
    pad_transition(key_pad_x, b & pi::pad_x, resync);
    pad_transition(key_pad_y, b & pi::pad_y, resync);
}
