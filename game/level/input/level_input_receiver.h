// level_input_receiver: the level's input handler on the input object's receiver stack during play.
// Keys, holds and mouse motion go through the level's input gate to the player; the console key
// opens the console over the level (the console's own keys close it).
//
// Main thread only: registered while the level loads, removed when it unloads.
#pragma once

#include "core/console/input_receiver.h"

#include <cstdint>

class level_input;

class level_input_receiver final : public input_receiver {
  public:
    explicit level_input_receiver(level_input& gate) : gate_(gate) {}
    ~level_input_receiver() override { detach(); }
    level_input_receiver(const level_input_receiver&) = delete;
    level_input_receiver& operator=(const level_input_receiver&) = delete;

    // On the input object's stack once; nothing without an input object.
    void attach();
    void detach();
    bool attached() const { return attached_; }

    void on_key_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_hold(uint32_t action, uint32_t key, uint32_t modifiers) override;
    void on_mouse_move(float dx, float dy, int32_t wheel, uint32_t modifiers) override;
    void on_pad_axes(float left_x, float left_y, float right_x, float right_y, float left_trigger,
                     float right_trigger) override;
    void on_activate() override {}
    void on_deactivate() override {}
    bool wants_repress(uint32_t action, uint32_t key) override;

  private:
    level_input& gate_;
    bool attached_ = false;
};
