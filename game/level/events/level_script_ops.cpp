// What the engine-setting script blocks change: the loaded level's sound-zone layers, the view
// distance, the sound openings, the music, the buses' level mix, the background music and the
// frame-rate measurement.
#include "game/level/environment/environment_records.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/leaderboard.h"
#include "sound/manager/sound_manager.h"
#include "urender/front/crender.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "vs/blocks/engine_actions.h"

namespace {

class level_script_ops final : public vs_engine_ops {
  public:
    void set_zone_layer(const str_shared& zone, const str_shared& layer) override {
        if (g_level) g_level->environment.set_zone_layer(zone, layer);
    }
    void set_view_distance(float distance, uint32_t time_ms) override {
        if (view_distance_record* v = render_view_record()) view_distance_set(*v, distance, time_ms);
    }
    void set_portal_throughput(const str_shared& portal, float value, float seconds,
                               bool geom_culling) override {
        if (g_sound) g_sound->set_portal_throughput(&portal, value, seconds, geom_culling);
    }
    void set_music_scheme(const str_shared& scheme) override {
        if (g_sound) g_sound->music_set_scheme(&scheme);
    }
    void play_music_theme(const str_shared& theme) override {
        if (g_sound) g_sound->music_play_theme(&theme);
    }
    void stop_music(uint32_t fade_out_ms) override {
        if (g_sound) g_sound->music_stop(fade_out_ms);
    }
    void set_bus_volume(uint8_t bus, float volume, float seconds) override {
        if (g_sound) g_sound->set_blend_volume(bus, volume, seconds);
    }
    void set_background_music(const str_shared& name, float fade_in, float fade_out, float volume) override {
        if (g_sound) g_sound->set_ambient(&name, fade_in, fade_out, volume);
    }
    void add_leaderboard_score(uint32_t value) override {
        if (g_game && g_game->leaderboard) g_game->leaderboard->add_score(int32_t(value));
    }
    void start_local_score() override {
        if (g_game && g_game->leaderboard) g_game->leaderboard->set_gained(0);
    }
    void start_fps_measure() override {
        if (g_render) g_render->measure_fps_start();
    }
    bool measure_fps(float& fps, int32_t& quality) override {
        fps = g_render ? g_render->measure_fps() : 0.0f;
        quality = g_render_options.quality;
        return g_game != nullptr;
    }
    bool first_run() override { return g_engine.config_missing(); }
} g_level_script_ops;

struct install {
    install() { vs_set_engine_ops(&g_level_script_ops); }
} g_install;

} // namespace
