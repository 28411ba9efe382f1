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

constexpr uint16_t camera_track_no_view_notice = 0x400;
constexpr uint16_t camera_track_view_notice = 0x1000;

// What a playing track tells the viewed actor and entity: the actor's camera-track count, the
// input lock (0 when it starts, 1 when it ends) and the two view notices (the same arguments).
class camera_track_viewer {
  public:
    virtual void track_count(int32_t delta) = 0;
    virtual void input_lock_notice(uint32_t argument) = 0;
    virtual void view_notice(uint32_t a, uint32_t b) = 0;
    virtual void view_notice_single(uint32_t argument) = 0;
    // The viewed actor turns its attention to the target within the angle; on_reached runs once it
    // has. close_attention ends that.
    virtual void request_attention(const weak_ref& target, float angle, float value,
                                   const delegate& on_reached) = 0;
    virtual void close_attention(const weak_ref& target) = 0;

  protected:
    ~camera_track_viewer() = default;
};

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
    // Who hears the notices; none until the viewed actor and entity take them.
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
    uint8_t hud_hidden_ = 0, floated_ = 0, level_hidden_ = 0, applied_ = 0;
    camera_track_viewer* noticed_ = nullptr; // the viewer the start's notices went to
    uint8_t counted_ = 0, lock_noticed_ = 0, view_noticed_ = 0, single_noticed_ = 0;
};
