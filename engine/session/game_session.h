// The game as the shell drives it: the session object, the loaded level and the entities' per-frame
// work. The game module implements these and sets the engine's pointers to them (g_engine.game,
// .level, .entities) when it makes or drops its objects; the engine only calls through them, so it
// never sees the game's own types.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/strings/str_shared.h"
#include "engine/session/save_entry.h"

class io_request;
class storage_write_request;
struct spin_lock;
struct save_data;
struct ui_sprite;
template <class T> class u_vector;

struct packed_save_ref {
    spin_lock* lock;
    const save_data* save;
};

// One binding of the game's preset tables: an input key name and a game action name.
struct key_action {
    str_shared key;
    str_shared action;
};

// A row of the game's achievement table; the table ends with a null name.
struct achievement_row {
    const char* name;
    uint16_t id;
};

// The states of igame_session::save_request, in the order a checkpoint and a load pass them.
enum save_flow_state : uint32_t {
    save_flow_idle = 0,
    save_flow_requested = 1,      // the next game update writes the checkpoint
    save_flow_compressing = 2,    // being written and packed
    save_flow_safe_zone = 3,      // written; waits until the game has run on safely
    save_flow_publishing = 4,     // the next main-thread frame publishes and stores it
    save_flow_load_requested = 5, // a saved game is being read and applied
    save_flow_load_finishing = 6, // applied; the load's last steps run on the main thread
    save_flow_load_ending = 7,    // a few frames on, the load's pause ends
};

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
    // The game's loading screen, in the order the map loader and the render frames call it: prepared
    // once before a level loads (main thread), then asked until its resources are in while they are
    // touched; advanced, drawn and its particles stepped in every loading frame (engine states 1, 2,
    // 4 and 8 until it has faded); ended as the level starts; its fade-out drawn in the frames after.
    virtual void prepare_loading_screen(const char* level_path, bool hints) { (void)level_path, (void)hints; }
    virtual bool loading_screen_ready() { return true; }
    virtual void touch_loading_resources() {}
    virtual void update_loading_screen() {}
    virtual void draw_loading_screen() {}
    virtual void update_loading_particles() {}
    virtual void draw_loading_fade_out() {}
    // keep: 0 when the screen fades out by itself (the menu level), else 1.
    virtual void end_loading_screen(uint32_t* keep) {
        if (keep) *keep = 1;
    }
    // Whether the screen still shows (or its particles still run).
    virtual bool loading_screen_active() const { return false; }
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

    // The save and load commands (the thread that runs the line; the auto-save on the secondary
    // thread). save asks for a save under the name ("auto_save" when empty); the next game update
    // writes it (serialise_save). continue_game goes on from the newest save.
    virtual void save(const char* name) { (void)name; }
    virtual void continue_game() {}
    // Secondary thread, the game update that found save_request at 1 (it reads 2 meanwhile).
    virtual void serialise_save() {}
    // The level a save was made on: name comes in as the command gave it (empty: "auto_save") and
    // leaves as the save's file name; true when the save exists and *level was written.
    virtual bool save_level_of(str_shared& name, str_shared* level) {
        (void)name, (void)level;
        return false;
    }
    // "new_game": the network session's stored own values go and every persistent value of its
    // slots is back at its default.
    virtual void reload_net_values() {}
    // Drops the game's pending quick-save data (a save a server handed over), under its lock.
    virtual void drop_quick_save() {}
    // The map loader tells the network session a level's name as its load starts, and that the
    // level runs once the load is done (main thread).
    virtual void map_load_started(const char* name) { (void)name; }
    // Full-screen videos, told from the player thread: one starts (outro or not; the legal notice
    // says false), its time for the subtitles (0 once it is over), and its end (not the legal one).
    virtual void video_started(bool outro) { (void)outro; }
    virtual void set_video_time(uint32_t ms) { (void)ms; }
    virtual void video_ended() {}
    // Drawn over every presented frame of a video but the legal notice (the player's thread).
    virtual void draw_video_overlay() {}
    virtual void level_running() {}
    // Hands a storage write to the game's queue (one write a frame while the game runs), in place
    // of waiting writes of the same kind when `replace`; the queue owns it from here. False when
    // the game keeps no queue (the caller then writes it itself).
    virtual bool queue_storage_request(storage_write_request* r, bool replace) {
        (void)r, (void)replace;
        return false;
    }
    // Where saves go; empty until the saves are listed ("gameload" and "continue" then wait).
    str_shared save_profile_name;
    // A "gameload …" or "continue" line given before the saves were listed (from user.cfg or the
    // command line): run once they are (saves_listed).
    str_shared deferred_load;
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
    // Set by the map loader once the loaded level is taken up (the key wait is over); the loading
    // screen's end clears it. The screen shows no key prompt while it is set.
    std::atomic<uint8_t> map_loaded{0};
    // Set by the menus before a return to the main menu (whose level name they lower-case, so the
    // loading screen cannot tell it by the name alone); the map loader clears it once the map is in.
    std::atomic<uint8_t> main_menu_pending{0};

    // The save and load flow's state (save_flow_*): a checkpoint is requested (the secondary thread
    // then writes it), waits for its safe zone and is published by the main thread; a load is
    // requested, finishes and ends with its pause. Read by both threads.
    std::atomic<uint32_t> save_request{0};

    // ---- what the platform state and the storage layer ask of the game (main thread unless said)

    virtual const achievement_row* achievement_table() const { return nullptr; }
    // The HUD's button glyphs follow the pad-or-mouse mode.
    virtual void set_pad_mode(uint8_t pad_in_use) { (void)pad_in_use; }
    // The HUD makes its texts again (the input mode they name changed).
    virtual void refresh_hud_texts() {}
    // Whether the profile and saves may be refreshed now; a refusal is asked again at the main menu.
    virtual bool can_refresh_profile() { return true; }
    // The finished storage entries: the game rebuilds its save-slot list from them; with
    // folder_listed they are a fresh listing of the save folder, which the game answers whole.
    virtual void take_storage_entries(u_vector<save_entry>& entries, bool folder_listed) {
        (void)entries, (void)folder_listed;
    }
    // Pushing notification 3 forgets that a save was under way.
    virtual void clear_saving_marker() {}
    // The console-format notice ends the game's load request.
    virtual void clear_load_request(int32_t value) { (void)value; }
    // Saves the current game under the current level's name.
    virtual void save_current() {}
    // One deferred storage request, or null; the caller queues or deletes it.
    virtual io_request* take_deferred_save() { return nullptr; }
    // The names of the current campaign's save files (each beginning with the save folder), and the
    // header reader: 0 when unreadable, else the display name and header value are filled (any thread).
    virtual void list_save_names(u_vector<str_shared>& out) { (void)out; }
    virtual int32_t read_save_header(const char* name, str_shared* display_name, int32_t* header_value) {
        (void)name, (void)display_name, (void)header_value;
        return 0;
    }
    // The game's saved game and its save lock: the storage layer writes it, under the lock, when
    // it is packed (any thread). Nulls: the game keeps none.
    virtual packed_save_ref packed_save() { return {nullptr, nullptr}; }
    // The two sprites of the save indicator (null: the game has none).
    virtual ui_sprite* const* save_icon_sprites() const { return nullptr; }

    // The game object's control presets, for the input preset commands: the number of pad and of
    // pop-up presets, a pad preset's bindings and the default keyboard bindings (null and a count
    // of 0 when there are none; valid until the presets are reloaded).
    virtual uint32_t pad_preset_count() const { return 0; }
    virtual uint32_t popup_preset_count() const { return 0; }
    virtual const key_action* pad_preset(uint32_t row, uint32_t* count) const {
        (void)row;
        *count = 0;
        return nullptr;
    }
    virtual const key_action* keyboard_defaults(uint32_t* count) const {
        *count = 0;
        return nullptr;
    }

    // The "environment" command: shows the game's environment preset of that name, blended over
    // seconds or at once when forced. False (nothing changes) when the game has no such preset.
    virtual bool blend_environment(const char* name, float seconds, bool force) {
        (void)name, (void)seconds, (void)force;
        return false;
    }
    // The environment shown and the one blended to, with the blend factor reached; false while
    // either name is unset.
    virtual bool environment_blend_state(str_shared* current, str_shared* target, float* factor) const {
        (void)current, (void)target, (void)factor;
        return false;
    }

    // Read and cleared by the notification step: bit 0 downloadable data corrupt, bit 1 a console
    // save found; the low five bits of corrupt_saves mark corrupt saves.
    uint8_t corrupt_flags = 0;
    uint32_t corrupt_saves = 0;
    // Empty when nothing would be lost by leaving the game.
    str_shared pending_save_name;
};

// The loaded level; the engine's pointer is null while none is loaded.
class isession_level {
  public:
    virtual ~isession_level() = default;
    virtual const std::string& level_name() const = 0;
    // The load-phase counter: 0 while the level loads, 5 once it runs.
    virtual uint32_t load_phase() const { return 5; }
    // Whether the level keeps its state over a disconnect (its pending state data stays).
    virtual bool keeps_state() const { return false; }
    // "disconnect" tells the level's player that the session ends.
    virtual void notify_session_end() {}
    // The update counter: game updates run since the level (or its saved game) was loaded.
    virtual uint32_t update_count() const { return 0; }
};

// The entities' work in the main thread's frame step.
class isession_entities {
  public:
    virtual ~isession_entities() = default;
    // Outside a running level only (a running level steps its entities in the game update).
    virtual void idle_update() = 0;
    // Every frame step.
    virtual void process_destroy_queue() = 0;
    // Every frame step, after the input object's update: the player's queued input reaches it.
    virtual void flush_player_input() {}
    // Outstanding jobs: the update lists count each entity batch they queue and end the count
    // when it has run; the game's frame hook waits for none to be left. Any thread.
    virtual void task_begin() {}
    virtual void task_end() {}
    // Secondary thread, engine state 1: replaces the loaded level by the named one (a saved-game
    // name or null). The engine's level pointer is set once the new level object exists.
    virtual void load_level(const char* name, const char* saved_game) { (void)name, (void)saved_game; }
};
