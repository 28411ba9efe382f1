// render_frame: one rendered frame, its timing and its phases.
//
// prepare() keeps the last 16 frame lengths (the frame rate is their count over their sum, 30
// before any is known) and, while a measurement runs, one average every 16 frames. render() waits
// for no device reset to run, then takes one of three roads: a video frame (streams, sleeps 10 ms
// and tells the game's frame join "crender::render/V"), a frame without a drawable level (the
// overlay only), a level whose camera is in no sector ("crender::render/1"), or the scene frame: device
// changes, the shadow views and the main view's traversal started early, begin-frame, the 21 steps of the
// phase dispatcher, the overlay, "crender::render/2", and the frame's end (the host's finish_frame: the
// backend runs the frame and presents it, without the frame waiting for it where the host can). Each level
// frame (either of the last two roads) counts the engine's warm-up frames down by one while any are left.
//
// Everything outside the frame's own state goes through frame_host, so the frame runs without a
// device in tests. One thread renders.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "urender/scene/render_context.h"
#include "urender/scene/scene_traversal.h"
#include "urender/scene/sectors.h"

class list_drawer;
class skinned_bounds_list;
class taskpool;

// What a frame asks of the device, the backend, the game and the lighting code. By default
// nothing happens (and there is no video, no level and no camera sector).
class frame_host {
  public:
    virtual void join(const char* label) { (void)label; }
    virtual bool video_playing() const { return false; }
    virtual void stream_textures() {}
    virtual void dispatch_io(uint32_t at_least) { (void)at_least; }
    virtual void sleep_ms(uint32_t ms) { (void)ms; }
    virtual void begin_frame() {}
    virtual void end_frame() {}
    virtual void submit() {}
    virtual void flush_and_wait() {}
    // The frame's end: by default the frame waits for the backend to run it, then presents. A host
    // may instead queue the present behind the frame's commands and return at once.
    virtual void finish_frame() {
        flush_and_wait();
        end_frame();
    }
    virtual void reset_device() {}
    virtual void apply_settings() {}
    // Null: the full reload.
    virtual void reload_shaders(const char* text) { (void)text; }
    virtual void overlay() {}
    virtual void levelless_overlay() {}
    // The views a later step draws that need nothing of the frame's device work (the sun's
    // cascades): started before the camera view, so the workers walk them while the frame records.
    virtual void start_shadow_views() {}
    // A step of the phase dispatcher (1 to 21) that belongs to the lighting, post-processing, sky,
    // water, wall-mark or HUD code: their stand-ins do nothing yet.
    virtual void dispatcher_step(uint32_t step) { (void)step; }

  protected:
    ~frame_host() = default;
};

class render_frame {
  public:
    static constexpr uint32_t ring_size = 16;
    static constexpr uint32_t bench_size = 256;
    static constexpr uint32_t main_view_flags = 0x4E;

    // The frame-time ring and the measurement.
    void prepare(uint32_t frame_us);
    float frame_rate() const { return frame_rate_; }
    // Null: starts a measurement (answers 1000). Otherwise stops it, writes quality there and
    // answers the frames per second of the averages taken (1000 when none was).
    float frame_rate_average(uint32_t* quality, uint32_t applied_quality);

    // type 0 the game frame, -1 a frame without a scene, 20 without the sky.
    void render(int32_t type, frame_host& host);

    // Inputs of the scene frame, set before render.
    bool level_loaded = false;
    sectors* level_sectors = nullptr;
    sector_camera camera;
    matrix view_projection = matrix::identity();
    scene_setup scene;
    list_drawer* drawer = nullptr;
    // The skinned models' bounds, refreshed by one job per logical processor at step 8 (null: none).
    skinned_bounds_list* bounds = nullptr;
    uint32_t bounds_jobs = 1;
    taskpool* bounds_pool = nullptr;
    uint32_t* warmup_frames = nullptr; // the engine's warm-up counter; null: none
    bool lights_from_traversal = false;
    uint32_t feature_flags = 0; // render_feature_flags: bit 0x80 draws a level whose camera has no sector

    // Requests, taken by the next scene frame.
    bool settings_change = false;
    bool reset_request = false;
    std::string shader_reload;

    std::atomic<int32_t> reset_guard{0};
    int32_t frame_type = 0;
    // The main view of the last scene frame, kept until the next one (its lists are drawn).
    render_context main_view;
    uint16_t main_list_hint = 0;
    // The synchronous views' list sizes of the last frame: the next frame reserves from them.
    uint16_t list_hints[render_context::list_count] = {};

  private:
    void scene_frame(frame_host& host);
    void dispatcher(frame_host& host);

    uint32_t ring_[ring_size] = {};
    uint32_t ring_count_ = 0;
    float bench_[bench_size] = {};
    uint32_t bench_count_ = 0;
    bool sampling_ = false;
    float frame_rate_ = 30.0f;
};
