// The game's loading screen: prepared for a level before it loads, asked whether its resources are
// in, advanced and drawn once per rendered frame while the level loads, kept up during the key wait,
// faded out and ended when the level starts. Its look is the settings and level record of
// loading_screen_settings.h.
//
// Everything the screen reads of the engine, the renderer, the user interface, the sound system and
// the HUD particles goes through loading_screen_host, so a test builds a screen over its own host.
// Threads: preparation, readiness and touching run on the main thread in the map loader's wait;
// the per-frame calls in the render frame; the end on the thread that starts the level. The
// loader's order of calls keeps them apart, so the state is plain fields.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "game/session/loading/loading_screen_settings.h"

class sound_manager;

// Sound flag sets the screen plays its sounds with (their meaning is the sound system's).
constexpr uint32_t loading_sound_flags_once = 1194;
constexpr uint32_t loading_sound_flags_loop = 1195;
constexpr uint32_t loading_sound_flags_music = 1211;

class loading_screen_host {
  public:
    // ---- engine
    virtual uint32_t engine_state() = 0;
    virtual uint32_t frame_counter() = 0;
    virtual uint32_t frame_ms() = 0;
    // Frames of the renderer's warm-up still to come after a load, and the count it starts from.
    virtual uint32_t warmup_left() { return 0; }
    virtual uint32_t warmup_start() { return 6; }
    virtual bool video_playing() { return false; }
    // The map loader still works; it waits for level data to stream in.
    virtual bool loader_working() { return false; }
    virtual bool loader_streaming() { return false; }
    virtual bool pad_present() { return false; }
    // Inside the video-skip window (a skip key now ends the video); the engine clock in seconds.
    virtual bool skip_hint_due() { return false; }
    virtual float engine_seconds() { return 0.0f; }
    virtual uint32_t random_step() = 0;
    virtual uint32_t screen_width() { return 1024; }
    virtual uint32_t screen_height() { return 768; }
    virtual bool is_start_folder(const char* level_path) = 0;
    // A return to the main menu is under way (the menus set it, the map loader clears it).
    virtual bool main_menu_pending() { return false; }
    virtual bool nothing_saved() = 0;
    virtual uint32_t pause_count() = 0;
    virtual void pop_pause(const char* reason) = 0;
    virtual void set_network_type(uint8_t type) = 0;
    // The sound system's loading switch goes off (the screen has faded).
    virtual void loading_sound_off() {}
    // The sound manager the screen plays through; null: no sounds.
    virtual sound_manager* sounds() = 0;
    // The HUD refreshes its menu state (the menu level's screen).
    virtual void refresh_hud_menu() {}
    // The game object's byte the map loader sets once the loaded level is taken up; the end of
    // loading clears it.
    virtual bool map_loaded() { return false; }
    virtual void clear_map_loaded() {}

    // ---- render resources
    virtual void request_texture(const str_shared& name, uint32_t weight) = 0;
    virtual void release_texture(const str_shared& name) { (void)name; }
    // The width loaded so far and the texture's full width.
    virtual void texture_widths(const str_shared& name, uint32_t* loaded, uint32_t* full) = 0;
    // A material of the class from its parameter text; 0 when none could be made.
    virtual uint32_t make_material(const char* material_class, const char* params) = 0;
    // A 4-vertex strip of 7 floats a vertex (x, y, aspect, sweep, packed colour, u, v).
    virtual void draw_strip(uint32_t material, const str_shared& texture, const float (&vertices)[28]) = 0;

    // ---- user interface
    // The text of a string-table key; empty when the table has none.
    virtual str_shared translate(const str_shared& key) = 0;
    // A text laid out into a rectangle (normalised device space) at a font size and line spacing.
    virtual void layout_text(const str_shared& text, const vec4f& rect, float size, uint32_t line_spacing,
                             uint8_t align, u_vector<ui_text_run>& out) = 0;
    // Runs drawn in a colour at a size; letters limits the characters drawn (all with UINT32_MAX).
    virtual void draw_runs(const u_vector<ui_text_run>& runs, uint32_t argb, float size,
                           uint32_t letters) = 0;
    // A one-line label: its text in the rectangle, on up to three font layers of the sizes given
    // (0: layer unused) with the colours given.
    virtual void draw_label(const str_shared& text, const vec4f& rect, uint8_t align, const float (&sizes)[3],
                            const uint32_t (&colors)[3]) = 0;
    virtual bool fonts_ready() { return true; }
    virtual void touch_fonts() {}
    virtual void begin_fonts() {}
    virtual void end_fonts() {}
    virtual void flush_ui() {}

    // ---- the screen's HUD particle queue
    virtual void particles_start(const str_shared& effect) = 0;
    virtual void particles_update_draw() = 0;
    // Stops every effect of the queue (deferred); whether any still runs.
    virtual void particles_stop() = 0;
    virtual bool particles_any() = 0;

  protected:
    ~loading_screen_host() = default;
};

class game_loading_screen {
  public:
    explicit game_loading_screen(loading_screen_host* host) : host_(host) {}
    void set_host(loading_screen_host* host) { host_ = host; }

    // The level's record (and the engine's network game type from it).
    void load_level_screen(const char* level_path);
    void prepare(const char* level_path, bool hints);
    bool ready();
    void touch_resources();
    void update();
    void draw();
    void update_particles();
    void draw_fade_out();
    // keep: 0 when the menu level fades out by itself, else 1.
    void end(uint32_t* keep);
    void reset_voice_flag() { level.voice_played = false; }
    // Over a video: the skip hint while a skip key would end it.
    void draw_video_overlay();

    // max(fade_time / 1000, 0.1) seconds.
    float fade() const;
    // 0.5 - 0.5 sin((t - fade) 4).
    float pulse(float t) const;
    float hint_alpha(float t) const;
    // The visibility the texts are drawn at (the "shown" value of the frame).
    float visibility() const;

    loading_screen_settings settings;
    level_loading_screen level;

    float screen_clock = 0.0f, hint_clock = 0.0f, pulse_clock = 0.0f;
    float pulse_last = 0.0f;
    bool pulse_rising = true;
    uint32_t pulse_cycles = 0;
    float progress_clock = 0.0f, type_clock = 0.0f, next_letter = 0.0f;
    uint32_t letters = 0;
    int32_t last_frame = -1;
    str_shared hint;
    str_shared loading_text, streaming_a, streaming_b, streaming_c;
    bool typing_off = false, prepared = false, typing_done = false, faded_out = false;
    bool particles_active = false, frame_skipped = false, loaded = false;
    // Bit 0: the loading label was logged for this screen, bit 1: the key prompt.
    uint8_t labels_logged = 0;
    bool menu_level = false, menu_fade = false, show_hints = false;
    bool first_frame = false, fade_restart = false;
    // From the preparation until the screen has faded out.
    bool showing = false;
    // What was laid out in the last frame (title and text), for the typewriter.
    u_vector<ui_text_run> title_runs, text_runs, hint_runs;

  private:
    void start_particles();
    void play_music();
    void play_voice();
    void draw_hint(float e);
    void log_label(uint32_t kind, const str_shared& text);
    void draw_background(float shown, bool streamed);
    void play_typing_sound(sound_ref& ref, uint32_t flags, float e, bool fade_out_in_state8);
    bool streamed_in();
    uint32_t state() { return host_ ? host_->engine_state() : 0; }

    loading_screen_host* host_;
};
