// dialog_box_input: the player's presses while the level's dialog box asks a script's question.
// A confirm control (the pad's A, or the fire binding off the pad) calls the listener's confirm, a
// cancel control (B, or the aim binding) its cancel; Escape and the pad's start open the main menu,
// the "pause" binding toggles a user pause, and "changemenumap" leaves for the main menu. One press
// acts per engine frame; while paused only "pause" and Escape act. A held control repeats after
// 0.2 s, each repeat 0.01 s sooner, down to every 0.01 s.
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

  protected:
    ~dialog_input_env() = default;
};
dialog_input_env& game_dialog_input_env();

class dialog_box_input final : public input_receiver {
  public:
    static constexpr uint32_t key_escape = 1, key_start = 261, key_a = 267, key_b = 268;
    static constexpr uint32_t action_fire = 29, action_aim = 30, action_pause = 36, action_menu_map = 45;

    explicit dialog_box_input(dialog_input_env& env = game_dialog_input_env()) : env_(env) {}
    ~dialog_box_input() override;

    void on_key_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_hold(uint32_t action, uint32_t key, uint32_t modifiers) override;
    void on_mouse_move(float, float, int32_t, uint32_t) override {}
    void on_pad_axes(float, float, float, float, float, float) override {}
    void on_activate() override {}
    void on_deactivate() override {}
    bool wants_repress(uint32_t, uint32_t) override { return false; }

    // Registers with the input object (once) unless the form leaves input alone; unregisters.
    void attach();
    void detach();
    bool attached() const { return attached_; }

    vs_dialog_listener* listener = nullptr;
    // The form shown has no choice: confirm and cancel do nothing.
    bool no_choice = false;
    bool ignore_input = false;
    float repeat_interval = 0.2f;

  private:
    void press(uint32_t action, uint32_t key);
    void toggle_pause();

    dialog_input_env& env_;
    uint32_t last_frame_ = 0;
    float last_event_time_ = 0.0f;
    bool menu_requested_ = false;
    bool attached_ = false;
};
