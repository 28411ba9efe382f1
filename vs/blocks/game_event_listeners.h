// The game's event lists that the game event triggers join: the game clock, the level's mental
// state, the game pad and the level's input. The game holds the lists and does not own their members.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"

// Told once per running game frame how many milliseconds of game time it took.
class vs_game_timer_listener {
  public:
    virtual void on_game_time(uint32_t elapsed_ms) = 0;

  protected:
    ~vs_game_timer_listener() = default;
};

// Told each change of the level's mental state (0 free .. 50 danger, 255 none), old then new.
class vs_level_mental_listener {
  public:
    virtual void on_level_mental(uint8_t old_state, uint8_t new_state) = 0;

  protected:
    ~vs_level_mental_listener() = default;
};

// Told when a game pad is connected (true) or disconnected (false).
class vs_gamepad_listener {
  public:
    virtual void on_gamepad(bool connected) = 0;

  protected:
    ~vs_gamepad_listener() = default;
};

// Told every action the level's player presses (value 1) or releases (value 2), with the player;
// flag set: the event is the level's own repeat, to be heard but not acted on. True swallows the
// action: the game does not act on it.
class vs_input_listener {
  public:
    virtual bool on_input(uint32_t action, uint32_t value, const weak_ref& player, bool flag) = 0;

  protected:
    ~vs_input_listener() = default;
};

// The level's debug keys (while the debug switch is on): a key code pressed (type 1) or released (2).
class vs_debug_key_listener {
  public:
    virtual void on_debug_key(uint32_t key, uint32_t type) = 0;

  protected:
    ~vs_debug_key_listener() = default;
};

// The level's selectors (objects of the world as a menu): told the player's navigation keys (true
// consumes the key), stick steps, the entity a user looks at or uses, and a selection by index.
class vs_navi_listener {
  public:
    virtual bool on_navi_input(uint32_t action, uint32_t key) = 0;
    virtual void on_navi_axes(float x, float y) = 0;
    virtual void on_navi_focus(const weak_ref& user, const weak_ref& entity, bool use) = 0;
    virtual void on_navi_select(const weak_ref& user, int32_t index) = 0;

  protected:
    ~vs_navi_listener() = default;
};
