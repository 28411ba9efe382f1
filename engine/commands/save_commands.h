// The shell's entry points to saved games: "gamesave", "continue", "gameload", "add_save_cb" and
// "new_game" (console commands, registered at start-up), and the automatic save that menus schedule
// when they change the level without asking.
#pragma once

#include "core/delegate/delegate.h"

#include <cstdint>

class igame_session;

// The object every scheduled automatic save is bound to: registered as "deferred_save:exec", so
// the delayed-call queue and scripts name it. exec runs on the secondary thread.
struct deferred_save {
    // Waits (re-scheduling itself a game millisecond later) until the level has run ten updates,
    // then saves "auto_save" unless the level is the main-menu level.
    void exec();
};

// The fixed object's delegate, tag bits 1 and 63 set and bit 0 clear: the saved form of the
// delayed-call queue keeps such a call by its type alone, so a loaded game does not bring it back.
delegate auto_save_delegate();
// Queues the automatic save one game millisecond from now on the engine's delayed-call queue.
void schedule_auto_save();

// The save listing has reached the game: a "gameload" or "continue" that waited for it runs now
// (queued for the next frame). Main thread.
void saves_listed(igame_session* game);

// The loads "gameload" starts: the map loader's map load and saved-game load, which can run once the
// secondary thread does, unless replaced (harnesses without that thread record them instead).
struct gameload_loader {
    bool (*ready)();
    bool (*map_load)(const char* name, bool prefetch);
    void (*saved_load)(const char* name, const void* data, uint32_t argument);
};
extern gameload_loader g_gameload_loader;
