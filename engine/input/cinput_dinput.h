// cinput_dinput: the input object with its devices, the one the start-up makes.
//
// Keyboard and mouse are read as buffered records (up to 256 a frame each) from platform/input; a
// device that lost its acquisition (the window lost the focus), a full buffer or a requested
// resynchronisation rebuilds the key states from the device's immediate state, so a change made
// while the records could not be read still arrives, once, and no key stays held. Pads are polled
// as XInput users: the first that answers is used until it goes, then the search starts again.
#pragma once

#include "engine/input/cinput.h"

namespace plat::input {
class device;
}

class cinput_dinput : public cinput {
  public:
    cinput_dinput() = default;
    ~cinput_dinput() override;

    bool init(const input_settings& s) override;
    void shutdown() override;
    void acquire() override;
    void unacquire() override;
    const char* layout_id() const override;
    void key_display_name(uint32_t key, char16_t* out, bool current_layout) const override;
    void set_exclusive(bool on) override;
    void set_pointer_free(bool on) override;
    void request_resync() override {
        keyboard_resync_ = mouse_resync_ = true;
        pad_resync_ = true;
    }
    // The game's reset: the keyboard and the mouse only (the pad keeps its sticks' state). Unlike
    // a resync it keeps the records buffered since the last poll: they arrive first, then the keys
    // still held that no record touched are reported again.
    void request_reset() override { keyboard_reset_ = mouse_reset_ = true; }

    bool has_keyboard() const { return keyboard_ != nullptr; }
    // Every device that exists is acquired (the window has the focus and a poll has run since).
    bool acquired() const;
    bool has_mouse() const { return mouse_ != nullptr; }

  protected:
    void poll_pad() override;
    void poll_mouse() override;
    void poll_keyboard() override;
    uint32_t shared_modifiers() const override;

  private:
    void set_levels(bool exclusive);

    bool pad_resync_ = false;
    plat::input::device* keyboard_ = nullptr;
    plat::input::device* mouse_ = nullptr;
    bool keyboard_resync_ = false;
    bool mouse_resync_ = false;
    bool keyboard_reset_ = false;
    bool mouse_reset_ = false;
};

// The dead-zone curve of one stick axis (-32768..32767) with dead zone d: outside it the rest of the
// travel maps to 0..1, reached at 99 percent of it, clamped.
float pad_axis_curve(int32_t value, int32_t dead_zone);
constexpr int32_t left_stick_dead_zone = 7849;
constexpr int32_t right_stick_dead_zone = 8689;
constexpr int32_t trigger_threshold = 30;
