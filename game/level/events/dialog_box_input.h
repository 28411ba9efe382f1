// dialog_box_input: the player's presses while the level's dialog box asks a script's question.
// A confirm control (the pad's A, or the fire binding off the pad) calls the listener's confirm, a
// cancel control (B, or the aim binding) its cancel; Escape and the pad's start open the main menu,
// the "pause" binding toggles a user pause, and "changemenumap" leaves for the main menu. One press
// acts per engine frame; while paused only "pause" and Escape act. A held control repeats after
// 0.2 s, each repeat 0.01 s sooner, down to every 0.01 s. The level's dialog switches it on with
// `begin` and off with `end`: from one to the other the HUD is in its dialog mode (2), and the
// receiver takes the input unless the opener asked it not to.
//
// Main thread only, from the input object's update.
#pragma once

#include <cstdint>

#include "core/console/input_receiver.h"

class vs_dialog_listener;

// What the receiver asks of the engine; the game's is the default, tests give their own.
class dialog_input_env {
  public:
    virtual uint32_t frame() = 0;
    virtual bool paused() = 0;
    virtual bool pad_active() = 0;
    virtual float seconds() = 0;
    virtual void run_line(const char* line) = 0;
    virtual void push_pause(const char* reason) = 0;
    virtual void pop_pause(const char* reason) = 0;
    virtual void main_menu() = 0;
    // The game clock (ms), which the mouse timer keeps.
    virtual uint32_t game_ms() = 0;
    virtual void set_ui_mode(uint8_t mode) = 0;
    // Puts the receiver on the input object's stack (nothing when it is there already); false
    // when there is no input object to take it.
    virtual bool register_input(input_receiver* r) = 0;
    virtual void unregister_input(input_receiver* r) = 0;

  protected:
    ~dialog_input_env() = default;
};
dialog_input_env& game_dialog_input_env();

class dialog_box_input final : public input_receiver {
  public:
    static constexpr uint32_t key_escape = 1, key_start = 261, key_a = 267, key_b = 268;
    static constexpr uint32_t action_fire = 29, action_aim = 30, action_pause = 36, action_menu_map = 45;

    explicit dialog_box_input(dialog_input_env& env = game_dialog_input_env())
        : last_mouse_ms(env.game_ms()), env_(env) {}
    ~dialog_box_input() override;

    void on_key_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_hold(uint32_t action, uint32_t key, uint32_t modifiers) override;
    // With a mouse owner only: a motion of at least 0.001 restarts the mouse timer once the idle
    // time has passed since the last; a smaller one marks the mouse idle.
    void on_mouse_move(float dx, float dy, int32_t wheel, uint32_t modifiers) override;
    void on_pad_axes(float, float, float, float, float, float) override {}
    void on_activate() override {}
    void on_deactivate() override {}
    bool wants_repress(uint32_t, uint32_t) override { return false; }

    // The dialog opens: the flag kept for `end`; without it the receiver registers (once); the
    // HUD goes to its dialog mode.
    void begin(bool dont_take_input);
    // The dialog closes: the receiver unregisters unless the `begin` before kept it off (whatever
    // the registration says now); the HUD back to mode 0.
    void end();
    bool attached() const { return attached_; }
    bool takes_no_input() const { return dont_take_input_; }

    vs_dialog_listener* listener = nullptr;
    // The form shown has no choice: confirm and cancel do nothing.
    bool no_choice = false;
    float repeat_interval = 0.2f;
    // What the mouse's motion is told to; no part of the game sets one yet, so motion is ignored.
    const void* mouse_owner = nullptr;
    uint32_t mouse_idle_ms = 400;
    uint32_t last_mouse_ms;

  private:
    void detach();
    void press(uint32_t action, uint32_t key);
    void toggle_pause();

    dialog_input_env& env_;
    uint32_t last_frame_ = 0;
    float last_event_time_ = 0.0f;
    bool menu_requested_ = false;
    bool attached_ = false;
    bool dont_take_input_ = false;
};
