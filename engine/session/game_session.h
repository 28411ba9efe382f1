// The game as the shell drives it: the session object, the loaded level and the entities' per-frame
// work. The game module implements these and sets the engine's pointers to them (g_engine.game,
// .level, .entities) when it makes or drops its objects; the engine only calls through them, so it
// never sees the game's own types.
#pragma once

#include <cstdint>
#include <string>

// The persistent game session ("G_PERSIS"). Every call comes from the shell, in the order the
// comments give.
class igame_session {
  public:
    virtual ~igame_session() = default;
    // Main thread: once the secondary thread runs (end of start-up).
    virtual void engine_started() = 0;
    // Main thread: first thing at shutdown, before the secondary thread ends.
    virtual void stop() = 0;
    // Main thread: after the entities are gone, right before the session is deleted.
    virtual void shutdown() = 0;
    // Main thread, once per frame step, before the secondary thread is signalled.
    virtual void on_frame_main() = 0;
    // Secondary thread, the two per-frame updates of the game update, in order.
    virtual void on_frame() = 0;
    virtual void on_frame_late() = 0;
    // Secondary thread: "game_finish" after the physics step.
    virtual void named_event(const char* name) = 0;
    // Main thread: the main window gained or lost the focus.
    virtual void on_activate() = 0;
    virtual void on_deactivate() = 0;
    // Main thread: a new string table is in place.
    virtual void on_language_changed() = 0;

    // 1 when a save was requested; the secondary thread then serialises the game (2).
    uint32_t save_request = 0;
};

// The loaded level; the engine's pointer is null while none is loaded.
class isession_level {
  public:
    virtual ~isession_level() = default;
    virtual const std::string& level_name() const = 0;
};

// The entities' work in the main thread's frame step.
class isession_entities {
  public:
    virtual ~isession_entities() = default;
    // Outside a running level only (a running level steps its entities in the game update).
    virtual void idle_update() = 0;
    // Every frame step.
    virtual void process_destroy_queue() = 0;
};
