// The game's event lists that the game event triggers join: the game clock, the level's mental
// state and the game pad. The game holds the lists and does not own their members.
#pragma once

#include <cstdint>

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
