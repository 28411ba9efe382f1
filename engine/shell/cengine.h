// cengine: the one engine object of the process.
//
// It ties the modules together: the engine state, the pause stack, the language list and switch,
// the frame timer, the task pool and the two semaphores through which the main thread and the
// secondary game thread meet twice a frame. The main thread owns everything here unless a field
// says otherwise.
#pragma once

#include "core/math/frustum.h"
#include "core/math/vec_types.h"
#include "core/threading/semaphore.h"
#include "engine/shell/frame_timer.h"
#include "engine/shell/services/save_indicator.h"
#include "engine/shell/update_lists.h"
#include "urender/front/view_state.h"
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class igame_session;
class isession_entities;
class isession_level;
class istring_table;
class render_handle;
class taskpool;

enum engine_state : uint32_t {
    engine_state_map_load = 1,
    engine_state_wait_key = 2,
    engine_state_save_load = 4,
    engine_state_running = 8,
    engine_state_startup = 16,
};

struct window_rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The main window as the shell and the renderer see it (engine/window/main_window.h keeps it).
struct main_window_record {
    // The size the renderer uses: the window size scaled by the render-scale root.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t window_width = 0;
    uint32_t window_height = 0;
    float default_aspect = 16.0f / 9.0f; // the renderer's
    float current_aspect = 16.0f / 9.0f;
    float horizontal_scale = 1.0f; // 1 windowed, else current aspect / default aspect
    uint8_t active = 0;
    uint8_t windowed = 1;
    uint8_t reserved = 0;
    uint8_t wide = 0; // at least three times as wide as high
    float render_scale_root = 1.0f;
    uint32_t style = 0;
    uint8_t created = 0;
    uint8_t restyle = 0; // 1 after creation: resizes set the style
    int32_t windowed_x = 0;
    window_rect frame_rect;  // the window with its frame, screen coordinates
    window_rect client_rect; // the client area, in the window
    uint8_t first_activation = 1;
    // Set by the render device from its frame begin to its frame end.
    uint8_t rendering = 0;
};

// The text of an on-screen message: a string-table text, three flag bits and a value for the
// drawing code.
struct message_text {
    std::string text;
    uint8_t flags = 0; // three bits
    uint32_t value = 0;
};

// The on-screen message. Expiry is in game milliseconds, 0 when none, -1 (0xffffffff) never.
struct on_screen_message {
    message_text text;
    uint32_t expiry = 0;
    float a = 0.0f, b = 0.0f;
    float alpha = -1.0f; // hidden
    uint32_t value = 0;
    render_handle* picture = nullptr; // one counted reference
};

// A platform notification kept on screen while saving code extends it. Unscaled milliseconds.
struct notification_record {
    std::string text;
    uint32_t lead = 0;
    uint32_t expiry = 0;
};

// The console variable "r_base_fov": the vertical field of view (degrees) at which view distances
// count as measured.
float view_base_fov();

struct language_entry {
    uint32_t reserved = 0;
    std::string name;
    uint8_t enabled = 0;
    // The sound library speaks it (its localizable sounds have records in it): the list's records
    // carry no mark of their own, so every enabled language has sounds.
    uint8_t has_sounds = 0;
};

class cengine {
  public:
    cengine();
    ~cengine();

    // Pause stack of reason strings: every push pauses sound and pad rumble, the last pop resumes.
    void push_pause(const char* reason);
    void pop_pause(const char* reason);
    void set_paused(bool on);
    bool is_paused() const { return paused != 0; }
    // Reasons on the pause stack.
    size_t pause_count() const { return pause_stack_.size(); }
    // Whether a pause of this reason is on the stack.
    bool has_pause(const char* reason) const {
        for (const auto& r : pause_stack_)
            if (r == reason) return true;
        return false;
    }

    // The text language: a known language other than the current one is recorded and its table read
    // on the I/O threads (a table still waiting is destroyed); an unknown one logs "Unsupported
    // language: %s" and changes nothing.
    void set_text_language(const char* name);
    // Once a frame on the main thread, before the secondary thread is released: a table that has
    // arrived is installed (never while a video plays) and the texts made again.
    void install_pending_stable();
    // After an installation: fonts reloaded, the subtitle manager's cached texts freed, the HUD's
    // texts refreshed.
    void on_text_language_installed();
    // The texts on screen are made again from the current table and input mode: the render front
    // end's, the UI manager's and the HUD's (a language switch, a pad-or-mouse change).
    void refresh_texts();
    // Completes a pending switch by waiting for its table (the render device's creation needs it).
    void wait_pending_stable();
    bool config_missing();

    // Takes one reference on the picture and releases the previous one; a duration of -1 never
    // expires.
    void show_message(render_handle* picture, float a, float b, float alpha, uint32_t value,
                      const message_text& text, uint32_t duration_ms);
    // Clears the message unless a non-empty text is given that is not the one shown.
    void clear_message(const char* text);
    // Keeps the notification of that name up a little longer; now in unscaled milliseconds.
    void extend_notification(const char* name, uint32_t now);

    // The save indicator on the engine clock ("now" is the frame timer's real milliseconds).
    void save_icon_show(ui_sprite* const sprites[2], float size_factor);
    void save_icon_count(int32_t delta);
    void save_icon_check();
    void save_icon_draw(void (*draw_sprite)(ui_sprite* s, float size_factor));

    void (*create_object)(uint32_t class_id, uint32_t key) = nullptr;
    void* (*object_create_cb)(uint32_t class_id, uint32_t key) = nullptr;
    void (*object_destroy_cb)(void* object) = nullptr;

    uint8_t first_run_cache = 0;
    // The languages of "content\scripts\language_type.bin": its "languages" records, each a
    // "name" and whether it is "enabled". A missing file keeps the list as it is (logged).
    void load_language_list();
    std::vector<language_entry> languages;
    std::vector<std::string> enabled_languages;
    std::string language;
    uint8_t japanese = 0;
    uint8_t language_changed = 0;
    uint8_t network = 0;
    uint8_t steam = 0;
    // What is being read: 0 normally, 2 while saved-game data, dynamic level data or a replicated
    // blob is read, 1 while a replicated tree spawn runs. Entity lists and script references look at it.
    uint8_t load_kind = 0;
    // The loading screen's percentage: set by the level load at its fixed points, read by the
    // loading screen from the main thread.
    std::atomic<uint32_t> loading_percent{0};
    // Flipped by every saved-game load, so that records made before a load can be told apart.
    uint8_t load_parity = 0;
    main_window_record window;
    uint32_t frame = 0;
    // Frames left until the render device trims memory after a load (0: none pending); the load's
    // completion sets it.
    uint32_t frames_after_load = 0;
    uint32_t fade[2] = {0, 0};
    std::atomic<uint8_t> engine_ready{0};
    std::atomic<uint8_t> secondary_idle{1};
    std::atomic<uint32_t> state{engine_state_running};
    // The game module's objects, set and cleared by that module; null while they do not exist (the
    // level: while none is loaded). Read on both threads.
    igame_session* game = nullptr;
    isession_level* level = nullptr;
    isession_entities* entities = nullptr;
    update_lists world_lists;
    frame_timer timer;
    uint8_t paused = 0;
    on_screen_message message;
    notification_record notification;
    save_indicator save_icon;

    // The pool lives beside the engine object, so that includers of this header need not compile
    // its layout (those that use it include core/taskpool/taskpool.h).
    taskpool& tasks;
    semaphore go{0, 0x7fffffff};
    semaphore done{0, 0x7fffffff};
    std::atomic<uint8_t> secondary_stop{0};
    std::atomic<uint8_t> switch_to_running{0};
    // Set by the game's input while a map load waits (state 1): the loader gives the load up.
    std::atomic<uint8_t> load_cancel_request{0};
    uint32_t main_thread_id = 0;
    std::atomic<uint32_t> secondary_thread_id{0};
    // The frame number the game update runs for (published by the secondary thread).
    std::atomic<uint32_t> game_frame{0};

    // Start-up flags read from the command line.
    int32_t test_mode = 0;
    int32_t benchmark = 0;
    // How the next saved game is loaded: 1 after "gameload" of an automatic save started its
    // level; 255 reads as 0.
    uint8_t pending_load_mode = 0;
    uint64_t start_counter = 0;
    uint32_t io_baseline_ms = 0;

    view_state view;
    // The panorama's steps: while the counter is above 0 the render front end turns its copy of the
    // view by it (view_state::turn_around) and counts it down once a frame, from the total.
    uint32_t turn_around_counter = 0;
    uint32_t turn_around_total = 0;
    // The renderer's warm-up after a load: frames left and the count they started from (both set
    // when a load completes; the render front end counts the first down).
    // The window's columns 2D texts go to: left and width in pixels, width 0 for the whole window.
    struct text_output_span {
        uint32_t left = 0, width = 0;
    };
    text_output_span text_output;
    static constexpr uint32_t warmup_after_load = 6;
    uint32_t warmup_frames = 0;
    uint32_t warmup_total = 0;
    // The game's view flags; the camera manager keeps the free-camera bit.
    static constexpr uint32_t view_free_camera = 0x10;
    uint32_t game_view_flags = view_free_camera;
    // The game volume's factors beside the camera tracks' and the level it never falls below.
    float game_volume_factors[3] = {1.0f, 1.0f, 1.0f};
    float volume_floor = 0.0f;
    float view_angle = 1.0f;
    float view_angle_factor = 1.0f;
    float scaled_view_angle(float x) const { return view_angle * 0.675f * x; }
    float current_view_angle() const { return view_angle * 0.675f * view_angle_factor; }

    // Written by the I/O thread that builds a requested table, taken by the main thread.
    std::atomic<istring_table*> pending_stable{nullptr};
    // Moves on with every accepted switch; a table read for an earlier one is destroyed.
    std::atomic<uint32_t> language_serial{0};

  private:
    // False (and the table destroyed) when the pending table answers an earlier switch.
    bool take_pending_stable();
    std::vector<std::string> pause_stack_;
};

extern cengine g_engine;

// The shell's per-frame work on the main thread and its loop (until the quit message).
void frame_step();
// The test-mode timer at the end of a frame step.
void test_mode_step();
void main_loop();
void engine_teardown();
