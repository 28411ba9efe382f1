// What the renderer needs of the layers above it: the command line, the processor word, the engine
// state, the task pool, the camera's view settings, the main window's rendering flag and the
// frames-after-load countdown. The shell installs the engine's side (render_services) at module
// start, the game session its view record when the game library starts; until then each answers a
// neutral value (an empty command line, one processor, the start-up state, no task pool, the
// renderer's own view record, flag and countdown).
#pragma once

#include <cstdint>

class taskpool;
struct view_state;

// The engine states the renderer looks at.
constexpr uint32_t render_engine_running = 8;
constexpr uint32_t render_engine_startup = 16;

// The far view distance and its blend (target and speed in units per second), kept by the camera
// code and read by the scene; the bloom kernel scale of the current view beside it.
struct view_distance_record {
    float distance = 100.0f;
    float target = 100.0f;
    float speed = 0.0f;
    float bloom_kernel_scale = 0.0f;
};

class render_services {
  public:
    // The cached, lower-cased command line with a blank at each end (null: none).
    virtual const char* command_line() = 0;
    // The core's processor word: bits 2 to 9 the logical processors, bit 1 SSE2.
    virtual uint32_t processor_word() = 0;
    virtual uint32_t engine_state() = 0;
    virtual taskpool* tasks() = 0;
    // The main window's rendering flag (set between the device's frame begin and end) and the
    // engine's frames-after-load countdown, which the device counts down once a frame; null: the
    // renderer's own.
    virtual uint8_t* rendering_flag() = 0;
    virtual uint32_t* frames_after_load() = 0;
    // The engine clock in milliseconds (the frame timer's real time); by default the monotonic
    // clock, so a shell without a frame timer still moves animations and streaming decay.
    virtual uint32_t now_ms();
    // A start-up phase of the renderer is done: the shell's loader progress line names it. By
    // default nothing is told.
    virtual void progress(const char* phase);
    // The engine's current language name; "us" by default.
    virtual const char* language();
    // The render phase of the frame is over; the label names the road it took (the game's frame
    // join counts it). By default nobody is told.
    virtual void frame_join(const char* label);
    // The engine's turn-around counter and its total (the steps of a panorama): while the counter
    // is above 0 the render front end turns its copy of each frame's view by it and counts it
    // down. By default there is no counter and the view is never turned.
    virtual uint32_t* turn_around_counter();
    virtual uint32_t turn_around_total();
    // The engine's warm-up frame counter after a load, which every level frame counts down. By
    // default there is none.
    virtual uint32_t* warmup_frames();
    // The screen record's render width, which the interface lays itself out by: the 2D layers
    // narrow it to the centre third on a triple-screen display while they draw. By default there
    // is none.
    virtual uint32_t* screen_width();
    // The screen record's aspect, which the menu layer puts back after the menus drew. By default
    // there is none.
    virtual float* screen_aspect();
    // While the map loader starts up, the game's loading-screen hooks are not called. By default
    // the loader has run.
    virtual bool loader_starting();
    // The game's loading-screen hooks, in the order the loading-screen layer calls them with the
    // frame's view: before the layer narrows to a triple-screen desk's centre third, inside it, and
    // once the full width is back. By default there is no loading screen.
    virtual void loading_screen_begin(const view_state& frame);
    virtual void loading_screen_draw(const view_state& frame);
    virtual void loading_screen_end(const view_state& frame);

  protected:
    ~render_services() = default;
};

// Null uninstalls; the owner outlives the renderer's use of it. Any thread may read it.
void render_set_services(render_services* s);
render_services* render_get_services();
// Null puts the renderer's own record back.
void render_set_view_record(view_distance_record* record);

const char* render_command_line(); // " " without a hook
void render_frame_join(const char* label);
bool render_command_line_has(const char* option);
uint32_t render_processor_count(); // 1 without a hook
uint32_t render_engine_state();    // start-up without a hook
taskpool* render_tasks();          // null without a hook
view_distance_record* render_view_record();
// The hooked values, or the renderer's own stand-ins (a flag and a countdown nothing else reads).
uint8_t* render_rendering_flag();
uint32_t render_now_ms(); // the monotonic clock's milliseconds without a hook
uint32_t* render_frames_after_load();
void render_progress(const char* phase); // nothing without a hook
const char* render_language();           // "us" without a hook
uint32_t* render_turn_around_counter();  // null without a hook
uint32_t render_turn_around_total();     // 0 without a hook
uint32_t* render_warmup_frames();        // null without a hook
uint32_t* render_screen_width();         // null without a hook
float* render_screen_aspect();           // null without a hook
