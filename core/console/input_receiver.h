// input_receiver: what the input object delivers key, mouse and pad events to.
//
// The input object keeps a priority stack of receivers and hands every event to the one on top
// (the console while it is open, the game's receiver during play, the menus' receivers). This is
// the interface it calls; receivers implement all eight operations, most of them as nothing.
// Calls arrive on the main thread, from inside the input object's per-frame update.
//
// Key codes: 1-221 keyboard scan codes, 240-247 mouse buttons, 257-272 pad buttons. The modifier
// mask has bit 0 shift, bit 1 alt, bit 2 control, bits 4-6 the mouse buttons; a forced release
// carries 9 in its place. `repeat` is 1 for the events of a resynchronised key.
#pragma once

#include <cstdint>

class input_receiver {
  public:
    virtual void on_key_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) = 0;
    virtual void on_key_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) = 0;
    // Sent every update for every key that is held.
    virtual void on_key_hold(uint32_t action, uint32_t key, uint32_t modifiers) = 0;
    // Wheel in the mouse's own units: 120 a notch, positive away from the user.
    virtual void on_mouse_move(float dx, float dy, int32_t wheel, uint32_t modifiers) = 0;
    virtual void on_pad_axes(float left_x, float left_y, float right_x, float right_y, float left_trigger,
                             float right_trigger) = 0;
    virtual void on_activate() = 0;
    virtual void on_deactivate() = 0;
    // Asked while the devices resynchronise for keys that are held and unchanged.
    virtual bool wants_repress(uint32_t action, uint32_t key) = 0;
    virtual ~input_receiver() = default;
};
