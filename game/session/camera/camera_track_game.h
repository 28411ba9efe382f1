// camera_track_game ("CAM_TRACK"): a camera track as the game plays it. Besides the playback it
// applies the track flags to the game while it plays: flag 0x40 hides the HUD, a track that is not
// relative (or is relative with 0x80) floats the HUD and hides it while a level runs, 0x10 locks
// the player's input and 0x200 lets "use" through that lock. Every count
// raised at the start is lowered exactly once, by the stop that ends the track (a stop that only
// starts a fade-out leaves them for the final one).
#pragma once

#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_track_viewer.h"

class ihud_manager;
class level_input;

// Track flags the game reads.
constexpr uint16_t camera_track_relative = 0x8;
constexpr uint16_t camera_track_hide_hud = 0x40;
constexpr uint16_t camera_track_actor_count = 0x80;
constexpr uint16_t camera_track_lock_input = 0x10;
constexpr uint16_t camera_track_allow_use = 0x200;

constexpr uint16_t camera_track_no_view_notice = 0x400;
constexpr uint16_t camera_track_view_notice = 0x1000;

class camera_track_game : public camera_track_player {
  public:
    // As set_force_by_distance; the attention link has not reached the target.
    void follow_target(const weak_ref& entity, float target, float max_distance, float min_target,
                       bool squared);
    // The attention link reached its target: from a second on, a force by angle for an actor fades.
    void mark_reached() { reached_time = int32_t(now_ms()); }
    void update_force(float dt) override;
    // By angle for an actor: the viewed actor is asked to look at the target, and the force waits
    // until it has (mark_reached).
    void set_force_by_target(const weak_ref& entity, float target, float min_target, bool by_angle,
                             bool actor) override;
    // The game clock the fades measure by (the engine's unless a test sets its own).
    uint32_t now_ms() const;
    int64_t clock_ms = -1;
    // Who hears the notices: the level's viewed entity unless a test sets its own.
    camera_track_viewer* viewer = nullptr;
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
    // Ends the attention request this track made, at the viewer it went to.
    void close_attention();
    uint8_t hud_hidden_ = 0, floated_ = 0, level_hidden_ = 0, applied_ = 0;
    // The viewer the notices and the attention request went to, and the entity that holds it (the
    // viewer is not asked again once that entity has gone).
    camera_track_viewer* current_viewer(weak_ref& holder) const;
    camera_track_viewer* live(camera_track_viewer* v, const weak_ref& holder, bool held) const;
    camera_track_viewer* noticed_ = nullptr;
    weak_ref noticed_holder_;
    uint8_t noticed_held_ = 0;
    camera_track_viewer* attention_ = nullptr;
    weak_ref attention_holder_, attention_target_;
    uint8_t attention_held_ = 0;
    uint8_t counted_ = 0, lock_noticed_ = 0, view_noticed_ = 0, single_noticed_ = 0;
};
