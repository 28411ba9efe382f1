// The game object ("G_PERSIS"): the persistent game session the shell drives every frame. Saving,
// loading, levels and the multiplayer session build on it with the game session subsystem.
#pragma once

#include <cstdint>

class igame {
  public:
    virtual ~igame() = default;
    virtual void engine_started() {}
    virtual void stop() { stopped_ = true; }
    virtual void shutdown() {}
    // Main thread, once per frame step.
    virtual void on_frame_main() { ++main_frames_; }
    // Secondary thread, the two per-frame updates of the game update, in order.
    virtual void on_frame() { ++game_frames_; }
    virtual void on_frame_late() {}
    virtual void named_event(const char* name) { (void)name; ++events_; }
    virtual void on_activate() {}
    virtual void on_deactivate() {}
    virtual void on_language_changed() {}
    virtual const char* version_text() const { return "PC_2013_05_14"; }

    uint32_t main_frames() const { return main_frames_; }
    uint32_t game_frames() const { return game_frames_; }
    uint32_t events() const { return events_; }
    bool stopped() const { return stopped_; }
    // 1 when a save was requested; the secondary thread then serialises the game.
    uint32_t save_request = 0;

  private:
    uint32_t main_frames_ = 0;
    uint32_t game_frames_ = 0;
    uint32_t events_ = 0;
    bool stopped_ = false;
};

class cgame : public igame {};

extern cgame* g_game;

// Registers the creator of "G_PERSIS".
void cgame_register_class();
