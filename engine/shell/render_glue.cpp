// What the renderer needs of the engine: the command line (for "-backend_serial" and its kin), the
// processor count (the backend runs serially below four), the engine state, the task pool (its
// waits help the pool while the game runs), the main window's rendering flag and the countdown
// after a load.
#include "engine/shell/render_glue.h"

#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "urender/front/crender.h"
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
};

// The video player's view of the engine. The game's video notices and the pause stay neutral until
// the game session takes them.
class engine_video_host final : public video_host {
  public:
    bool benchmark_or_network() override { return g_engine.benchmark != 0 || g_engine.network != 0; }
    const char* campaign_id() override { return g_core.campaign_marker.c_str(); }
    bool window_active() override { return g_engine.window.active != 0; }
    void video_started(bool outro) override {
        if (g_engine.game) g_engine.game->video_started(outro);
    }
    void video_time(uint32_t ms) override {
        if (g_engine.game) g_engine.game->set_video_time(ms);
    }
    void video_ended() override {
        if (g_engine.game) g_engine.game->video_ended();
    }
};

} // namespace

void render_glue_install_video(crender& front) {
    static engine_video_host host;
    front.videos().set_host(&host);
}

void render_glue_install() {
    static engine_render_services services;
    render_set_services(&services);
}
