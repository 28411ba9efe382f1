// The game object ("G_PERSIS"): the persistent game session the shell drives every frame. Made by
// class id through the engine's object-creation callback at start-up. Saving, loading, levels and
// the multiplayer session build on it with the game session subsystem.
#pragma once

#include "engine/session/game_session.h"
#include "game/object/game_alloc.h"

class ihud_manager;

// The session's base: until the subsystem arrives, every hook of the shell does nothing.
class igame : public igame_session {
  public:
    void engine_started() override {}
    void stop() override {}
    void shutdown() override {}
    void on_frame_main() override {}
    void on_frame() override {}
    void on_frame_late() override {}
    void named_event(const char* name) override { (void)name; }
    void on_activate() override {}
    void on_deactivate() override {}
    void on_language_changed() override {}
    virtual const char* version_text() const { return "PC_2013_05_14"; }
};

class cgame : public igame {
  public:
    // The HUD manager ("HUD_MNGR"), made by the game's start-up; null until then. Everything else
    // finds the HUD here.
    ihud_manager* hud = nullptr;
    // Objects made by the factory live on the engine heap; so does their deletion.
    static void operator delete(void* p) { game_free(p); }
    // The first operation, called once right after construction by the creator.
    virtual cgame* post_construct() { return this; }
};

extern cgame* g_game;
