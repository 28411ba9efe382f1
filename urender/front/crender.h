// crender: the render front end as the shell drives it.
//
// Each frame the shell samples the frame rate, calls end_frame(0), renders (which also completes
// finished file reads), then calls end_frame(1). The device proper comes with the render subsystem;
// this front end presents a plain picture into the main window so the frame loop is visible, and
// owns the render settings that the configuration and safe mode change.
#pragma once

#include <cstdint>

namespace plat::window {
class window;
}

struct render_settings {
    int32_t res_hor = 2560;
    int32_t res_vert = 1600;
    int32_t quality_level = 3;
    int32_t af_level = 1;
    int32_t enable_res_change = 0;
    int32_t enable_rapi_change = 0;
};

// Bit 2: full screen ("r_fullscreen"); bit 5: a load runs; bit 6: resources stream.
enum : uint32_t {
    render_option_fullscreen = 1u << 2,
    render_option_loading = 1u << 5,
    render_option_streaming = 1u << 6,
};

extern render_settings g_render_settings;
extern uint32_t g_render_options;

class crender {
  public:
    virtual ~crender() = default;
    virtual bool create(plat::window::window* target);
    virtual void destroy();
    virtual void level_load_finish() {}
    virtual void reload_language() {}
    virtual void sample_frame_rate();
    virtual void end_frame(int32_t phase);
    // arg 0: a game frame; -1: a loading frame.
    virtual void render(int32_t arg);
    virtual void skip_video() {}
    virtual void stop_video() {}
    // No video player exists yet, so no video is ever in progress.
    virtual bool video_in_progress() const { return false; }
    virtual bool video_playing() const { return false; }
    // The window's full-screen state follows the device's (window deactivation and activation).
    virtual void leave_fullscreen();
    virtual void enter_fullscreen();

    bool device_exists() const { return target_ != nullptr; }
    uint64_t frames_rendered() const { return frames_; }
    float frame_rate() const { return fps_; }
    float resolution_scale = 1.0f;

  private:
    plat::window::window* target_ = nullptr;
    uint64_t frames_ = 0;
    uint64_t sample_start_ = 0;
    uint32_t sample_frames_ = 0;
    float fps_ = 0.0f;
};

// The shell's main-window resize, which device creation calls with the render settings' size (the
// renderer sits below the shell, so the shell installs it).
extern void (*g_render_window_resize)(uint32_t width, uint32_t height);

// The front end object (a static) and the process-wide pointer the shell sets in the module phase.
crender* render_front_end();
extern crender* g_render;

// Registers the render console variables; called once in the module phase.
void render_register_commands();
