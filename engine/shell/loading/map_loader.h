// The map loader: level changes and saved-game loads, started on the main thread, performed on the
// secondary thread (engine states 1 and 4) while the main thread keeps the window, the session and
// the task pool alive, and ended behind a loading screen that waits for a key.
//
// Threads: map_load_start, saved_game_load_start, load_finish, the loading screen's frame and keys
// run on the main thread; map_load_run and saved_game_load_run on the secondary thread, which
// opens the loading screen at the end of its load while the main thread still pumps.
#pragma once

#include "core/console/input_receiver.h"

#include <atomic>
#include <cstdint>
#include <string>

class loading_screen : public input_receiver {
  public:
    ~loading_screen() override = default;
    virtual void open();
    // Each frame step while the screen is current.
    virtual void frame();
    virtual void close();
    virtual bool can_close() const = 0;

    // At least 1000 ms since the screen opened, or at once after a load of more than 59 s.
    bool minimum_time_passed() const;

    void on_key_down(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_key_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_hold(uint32_t, uint32_t, uint32_t) override {}
    void on_mouse_move(float, float, int32_t, uint32_t) override {}
    void on_pad_axes(float, float, float, float, float, float) override {}
    void on_activate() override {}
    void on_deactivate() override {}
    bool wants_repress(uint32_t, uint32_t) override { return false; }

    uint8_t auto_continue = 0;
    uint32_t opened_ms = 0;
};

// The single-player screen: closes once a key was pressed (or at once with auto-continue).
class sp_loading_screen final : public loading_screen {
  public:
    void open() override;
    bool can_close() const override { return auto_continue != 0; }
    void on_key_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
};

// The network screen: nothing to wait for but the minimum time.
class net_loading_screen final : public loading_screen {
  public:
    bool can_close() const override { return true; }
};

struct map_loader_state {
    // The map loader's clock in milliseconds (the system clock unless a test sets another).
    uint32_t (*clock_ms)() = nullptr;
    uint32_t load_start_ms = 0;
    std::string map_name;
    std::string saved_game_name;
    // The save a map load brings in once the level's own entities are in place (empty: none).
    std::string map_save_name;
    uint32_t saved_game_argument = 0;
    const void* saved_game_data = nullptr;
    loading_screen* screen = nullptr;
    // While non-zero, something else keeps the loading screen up.
    std::atomic<uint32_t> holds{0};
    // Set elsewhere: the input is reset at the next key release on the loading screen.
    std::atomic<uint8_t> input_reset_request{0};
    // Download wait: set by the level-availability thread, read by the pump.
    std::atomic<uint8_t> downloaded{0};
    std::atomic<uint8_t> download_stop{0};
    // The level the thread asks for, written before it starts; set while the thread runs.
    std::string download_level;
    std::atomic<uint8_t> download_running{0};
    // The turns of the download wait so far (the UI shows them); 0 outside the wait.
    std::atomic<uint32_t> pump_turns{0};
    // The render options word's bits while a load runs (5) and while level resources stream (6).
    std::atomic<uint32_t> render_bits{0};
    // The video-skip window's end on the loader clock (0: none): a skip key inside it ends the
    // video, and the game shows its skip hint until then. The video's overlay reads it from the
    // player's thread.
    std::atomic<uint32_t> video_skip_until_ms{0};
};

extern map_loader_state g_loader;

uint32_t loader_now_ms();
// One turn's sleep after w ms of work: max(1, floor(3 (16 - w) / 4)).
uint32_t loader_pump_sleep_ms(uint32_t work_ms);
// One turn of the loading pump (render a loading frame, run tasks, sleep).
void loader_pump();

// The level name as the content tree spells it: each folder below "content\maps\" found without
// regard to case; the name unchanged when the tree has no such folder.
std::string resolve_level_name(const char* name);
// A "map" argument as a level name: its first word, backslash runs collapsed, leading and trailing
// ones removed; "000" is the main-menu level.
std::string map_name_normalise(const char* args);
// A "map" line run before the secondary thread exists (a configuration line) waits here; the
// start-up queues it once the thread runs. Queueing it again at once would keep the console's queue
// busy for ever, since lines queued while the queue runs are run by the same call.
void map_wait_for_thread(const std::string& name);
void map_queue_waiting();
// The wait beside a video takes one window message off the queue without dispatching it; a close
// or quit becomes the console's queued "quit".
void loader_drop_message();
// A saved game loads behind the open window: one window message is taken and handled as the main
// loop would (the quit message becomes the console's queued "quit").
// True when that message asked to quit.
bool loader_dispatch_message();
// Whether the level's "level" file is in the content (its package or the tree).
bool level_available(const char* name);
// Waits for a level the content does not hold yet: "core_level_downloaded_thread" asks the content
// for it every 100 ms while this thread pumps (window messages, an input update, the loading pump).
// True once the level is there; false when the player cancelled the load or closed the window.
// The thread has ended when this returns.
bool loader_wait_for_level(const char* name);
// Level names reach the loader from console lines, servers and saves: only [A-Za-z0-9_] components
// joined by single backslashes are a name at all (no "..", "/", ":" or control characters).
bool level_name_well_formed(const char* name);
// A well-formed name of a level present in content, or the empty main-menu path of two installed
// campaigns; else logged once and false. out receives the name as the content spells it. Without
// in_content only the form is checked (the loader itself reports a missing level).
bool level_name_acceptable(const char* name, std::string* out = nullptr, bool in_content = true);

// save_name: a saved game of that level to load inside the map load (null: none).
bool map_load_start(const char* name, bool prefetch, const char* save_name = nullptr);
void saved_game_load_start(const char* name, const void* data, uint32_t argument);
void map_load_run();
void saved_game_load_run();
void load_finish();
// A level or saved game is in: the renderer's warm-up starts over.
void loader_load_completed();
// Closes the current screen and opens the new one (null: none).
void loading_screen_open(loading_screen* screen);
// The current screen's frame (frame step).
void loading_screen_frame();
// Whether the loader clock is still inside the video-skip window.
bool loader_skip_hint_due();
// The game's loading screen in a rendered frame: advanced and drawn while a level loads, during the
// key wait and while it fades after the start; its fade-out in every running frame. Not over a video.
void loading_screen_draw_frame();
// The same in the three steps the renderer's loading-screen layer calls: the screen's upkeep (and
// whether it shows this frame), its drawing, then its particles and the fade-out.
void loading_screen_frame_begin();
void loading_screen_frame_draw();
void loading_screen_frame_end();
// A rendered frame that ran no loading-screen layer (a level frame, or none drawn) leaves the
// loading screen to this, given the renderer's count of layers from before the frame.
void loading_screen_after_render(uint32_t layers_before);
// Prepares the game's loading screen for the level and waits, touching its resources, until they
// are in (at most limit_ms).
void loading_screen_prepare(const char* level, uint32_t limit_ms);
// Installs the secondary thread's load work on the engine.
void map_loader_install();
