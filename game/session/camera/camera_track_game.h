// camera_track_game ("CAM_TRACK"): a camera track as the game plays it. Besides the playback it
// applies the track flags to the game while it plays: flag 0x40 hides the HUD, a track that is not
// relative (or is relative with 0x80) floats the HUD and hides it while a level runs, 0x10 locks
// the player's input and 0x200 lets "use" through that lock. Every count
// raised at the start is lowered exactly once, by the stop that ends the track (a stop that only
// starts a fade-out leaves them for the final one).
#pragma once

#include "game/session/camera/camera_track_player.h"

class ihud_manager;
class level_input;

// Track flags the game reads.
constexpr uint16_t camera_track_relative = 0x8;
constexpr uint16_t camera_track_hide_hud = 0x40;
constexpr uint16_t camera_track_actor_count = 0x80;
constexpr uint16_t camera_track_lock_input = 0x10;
constexpr uint16_t camera_track_allow_use = 0x200;

class camera_track_game : public camera_track_player {
  public:
    void on_started(float fade_in) override;
    void stop(float fade_time) override;
    void pre_destroy() override;
    ihud_manager* particle_hud() const override { return effects_hud(); }

    // The HUD the counts go to and the level input the locks go to (the game's and the running
    // level's by default); tests give their own.
    ihud_manager* hud = nullptr;
    level_input* input_gate = nullptr;
    bool level_present = false; // whether a level ran when the effects were applied
    int32_t reached_time = -1;

  private:
    ihud_manager* effects_hud() const;
    level_input* effects_input() const;
    level_input* locked_gate_ = nullptr; // where the lock and use counts went
    uint8_t locked_ = 0, use_raised_ = 0;
    void undo_effects();
    uint8_t hud_hidden_ = 0, floated_ = 0, level_hidden_ = 0, applied_ = 0;
};
