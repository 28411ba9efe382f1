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
    // Main thread: the game's start-up, right after the secondary thread was started.
    virtual void cgame_init() = 0;
    // Main thread: once, as the secondary thread stops and before the task pool does.
    virtual void shutdown() = 0;
    // Main thread, once per frame step, before the secondary thread is signalled.
    virtual void on_frame_begin() = 0;
    // Secondary thread, the two per-frame hooks of the game update, in order.
    virtual void on_frame() = 0;
    virtual void level_frame() = 0;
    // A phase of the frame finished: "game_finish" (secondary thread, after the physics step) and
    // the render task's; the game's own hook reports the rest. Any thread.
    virtual void phase_done(const char* name) = 0;
    // Main thread: the main window gained or lost the focus.
    virtual void on_activate() = 0;
    virtual void on_deactivate() = 0;
    // Main thread: a new string table is in place.
    virtual void on_language_changed() = 0;

    // The map loader's hooks. Main thread: "map" names the next level; the resource prefetch of a
    // level is started, asked whether it finished and stepped while the loader waits.
    virtual void set_next_level(const char* name) { (void)name; }
    virtual void prefetch_start(const char* map, bool prefetch) { (void)map, (void)prefetch; }
    virtual bool prefetch_done() { return true; }
    virtual void prefetch_step() {}
    // Main thread, as the loading screen closes: starts the level; true asks for a fade in.
    virtual bool start_level() { return false; }
    // Whether the loaded level's start record keeps the loading screen up until a key.
    virtual bool level_waits_for_key() const { return false; }
    // Secondary thread: loads a saved game by name (null: from the data in memory); false when it
    // cannot be read.
    virtual bool load_saved_game(const char* name, uint32_t argument) {
        (void)name, (void)argument;
        return false;
    }
    // "disconnect": the session state of the game object goes; drops state data kept for the level.
    virtual void reset_session() {}
    virtual void drop_pending_state() {}
    // The benchmark's camera track: a playing track of that name, else one started from the track
    // library, whose end calls on_end (main thread). False when no track has that name.
    virtual bool play_benchmark_track(const char* name, void (*on_end)()) {
        (void)name, (void)on_end;
        return false;
    }

    // Read by the map loader after a load: the level asked to skip the loading screen (cleared by
    // the loader); a save or entries still pending start play at once.
    uint8_t skip_loading_screen = 0;
    uint8_t pending_work = 0;

    // 1 when a save was requested; the secondary thread then serialises the game (2).
    uint32_t save_request = 0;
};

// The loaded level; the engine's pointer is null while none is loaded.
class isession_level {
  public:
    virtual ~isession_level() = default;
    virtual const std::string& level_name() const = 0;
    // Whether the level keeps its state over a disconnect (its pending state data stays).
    virtual bool keeps_state() const { return false; }
    // "disconnect" tells the level's player that the session ends.
    virtual void notify_session_end() {}
};

// The entities' work in the main thread's frame step.
class isession_entities {
  public:
    virtual ~isession_entities() = default;
    // Outside a running level only (a running level steps its entities in the game update).
    virtual void idle_update() = 0;
    // Every frame step.
    virtual void process_destroy_queue() = 0;
    // Outstanding jobs: the update lists count each entity batch they queue and end the count
    // when it has run; the game's frame hook waits for none to be left. Any thread.
    virtual void task_begin() {}
    virtual void task_end() {}
    // Secondary thread, engine state 1: replaces the loaded level by the named one (a saved-game
    // name or null). The engine's level pointer is set once the new level object exists.
    virtual void load_level(const char* name, const char* saved_game) { (void)name, (void)saved_game; }
};
