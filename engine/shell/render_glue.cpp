// What the renderer needs of the engine: the command line (for "-backend_serial" and its kin), the
// processor count (the backend runs serially below four), the engine state, the task pool (its
// waits help the pool while the game runs), the main window's rendering flag, the countdown
// after a load, the warm-up counter and the turn-around counter.
#include "engine/shell/render_glue.h"

#include <atomic>

#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "engine/shell/loading/map_loader.h"
#include "engine/startup/core_globals.h"
#include "core/refs/render_resource.h"
#include "urender/front/crender.h"
#include "engine/window/main_window.h"
#include "urender/settings/render_services.h"
#include "urender/video/video_player.h"

namespace {

// No state of its own: every call reads the engine as it stands.
class engine_render_services final : public render_services {
  public:
    const char* command_line() override { return ::command_line(); }
    uint32_t processor_word() override { return g_core.processor_word; }
    uint32_t engine_state() override { return g_engine.state.load(std::memory_order_relaxed); }
    taskpool* tasks() override { return &g_engine.tasks; }
    uint8_t* rendering_flag() override { return &g_engine.window.rendering; }
    uint32_t* frames_after_load() override { return &g_engine.frames_after_load; }
    uint32_t now_ms() override { return g_engine.timer.real_ms; }
    void progress(const char* phase) override { loader_progress(phase); }
    const char* language() override { return g_engine.language.c_str(); }
    void frame_join(const char* label) override {
        if (igame_session* game = g_engine.game) game->phase_done(label);
    }
    uint32_t* turn_around_counter() override { return &g_engine.turn_around_counter; }
    uint32_t turn_around_total() override { return g_engine.turn_around_total; }
    uint32_t* warmup_frames() override { return &g_engine.warmup_frames; }
    uint32_t* screen_width() override { return &g_engine.window.width; }
    float* screen_aspect() override { return &g_engine.window.current_aspect; }
    bool loader_starting() override {
        return g_engine.state.load(std::memory_order_relaxed) == engine_state_startup;
    }
    void loading_screen_begin(const view_state&) override { loading_screen_frame_begin(); }
    void loading_screen_draw(const view_state&) override { loading_screen_frame_draw(); }
    void loading_screen_end(const view_state&) override { loading_screen_frame_end(); }
};

// The video player's view of the engine. The player asks for its pause from its own thread and the
// console's; the pause stack belongs to the main loop, which applies what was asked once a frame
// (the player alternates push and pop, so the count stays within -1..1).
class engine_video_host final : public video_host {
  public:
    void push_pause(const char*) override { pending_.fetch_add(1, std::memory_order_acq_rel); }
    void pop_pause(const char*) override { pending_.fetch_sub(1, std::memory_order_acq_rel); }
    void apply_pauses() {
        for (int32_t n = pending_.exchange(0, std::memory_order_acq_rel); n; n += n > 0 ? -1 : 1) {
            if (n > 0)
                g_engine.push_pause("play_video");
            else
                g_engine.pop_pause("play_video");
        }
    }
    bool benchmark_or_network() override { return g_engine.benchmark != 0 || g_engine.network != 0; }
    const char* campaign_id() override { return g_core.campaign_marker.c_str(); }
    const char* installed_marker() override { return g_core.campaign_marker.c_str(); }
    bool window_active() override { return g_engine.window.active != 0; }
    // While an async video plays, the frame step leaves the timer to the player's thread.
    void async_frame_step() override { g_engine.timer.update(); }
    void video_started(bool outro) override {
        if (g_engine.game) g_engine.game->video_started(outro);
    }
    void video_time(uint32_t ms) override {
        if (g_engine.game) g_engine.game->set_video_time(ms);
    }
    void video_ended() override {
        if (g_engine.game) g_engine.game->video_ended();
    }
    void draw_overlay() override {
        if (g_engine.game) g_engine.game->draw_video_overlay();
    }

  private:
    std::atomic<int32_t> pending_{0};
};

engine_video_host& video_host_of_engine() {
    static engine_video_host host;
    return host;
}

} // namespace

void render_glue_install_video(crender& front) {
    front.videos().set_host(&video_host_of_engine());
}

void render_glue_video_pauses() {
    video_host_of_engine().apply_pauses();
}

void render_glue_install() {
    static engine_render_services services;
    render_set_services(&services);
    render_set_window_sizer(main_window_sizer());
    render_resource_set_destroyer(render_front_end_destroyer());
}
