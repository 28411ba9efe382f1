// Game-shell commands of the video player, the environment and the render device: "stop_video"
// ends the playing video, "skip_video" skips it (the renderer decides what a skip means for the
// video on screen); "environment" blends the level's sky, fog and light to a named preset;
// "r_reset" resets the render device; "r_texnostreaming" turns texture streaming off. Beside them
// the options menu's snapshot of the video settings.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "core/strings/str_shared.h"
#include "engine/commands/video_settings.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "urender/front/crender.h"
#include "urender/settings/render_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void cmd_stop_video(const char*) {
    if (g_render) g_render->stop_video();
}

void cmd_skip_video(const char*) {
    if (g_render) g_render->skip_video();
}

void cmd_reset(const char*) {
    if (g_render && g_render->device_started()) g_render->reset();
}

cmd_func stop_video_cmd("stop_video", &cmd_stop_video, cmd_func_lower_case);
cmd_func skip_video_cmd("skip_video", &cmd_skip_video, cmd_func_lower_case);
cmd_func r_reset_cmd("r_reset", &cmd_reset, cmd_func_lower_case | cmd_save);

// The same bit the loaders set while a level or a saved game loads: switching it off by hand
// during a load ends the load's own setting too (see render_options.h).
cmd_on_off_mask r_texnostreaming_cmd("r_texnostreaming", &g_engine_flags, engine_flag_loading,
                                     engine_flag_loading, engine_flag_loading, cmd_enabled | cmd_lower_case);

// "<name>[, <seconds>[, <force>]]": the name as written up to the first comma, spaces kept.
class cmd_environment : public cmd_base {
  public:
    cmd_environment() : cmd_base("environment", cmd_enabled | cmd_lower_case) {}
    void execute(const char* args) override {
        const size_t length = strlen(args);
        uint32_t fields = 1;
        for (const char* p = args; *p; ++p)
            fields += *p == ',';
        if (length && args[length - 1] == ',') --fields;
        const char* first = strchr(args, ',');
        const size_t name_length = first ? size_t(first - args) : length;
        float seconds = 10.0f;
        bool force = false;
        if (fields >= 2) {
            seconds = strtof(first + 1, nullptr);
            if (fields >= 3) force = strtol(strchr(first + 1, ',') + 1, nullptr, 10) != 0;
        }
        char name[console::line_size];
        memcpy(name, args, name_length);
        name[name_length] = 0;
        if (!g_engine.game || !g_engine.game->blend_environment(name, seconds, force))
            log_printf("!G environment '%s' not found.", name);
    }
    void status(char* buf) const override {
        buf[0] = 0;
        str_shared current, target;
        float factor = 0.0f;
        if (!g_engine.game || !g_engine.game->environment_blend_state(&current, &target, &factor)) return;
        snprintf(buf, cmd_text_size, "'%s'/'%s' : %1.3f", current.c_str(), target.c_str(), double(factor));
    }
    void info(char* buf) const override {
        snprintf(buf, cmd_text_size, "%s", "<environment, name>, <blend time, sec>, <force, [0,1]>");
    }
};
cmd_environment environment_cmd;

// The integer settings in the order restore sets them; r_supersample (a float) follows the third.
const char* const integer_settings[] = {"r_res_vert", "r_res_hor",    "r_quality_level", "r_api",
                                        "r_af_level", "r_blur_level", "r_dx11_tess",     "r_vsync"};
constexpr uint32_t integer_count = sizeof integer_settings / sizeof integer_settings[0];

struct video_snapshot {
    int32_t values[integer_count] = {};
    float supersample = 1.0f;
};
video_snapshot g_video_snapshot;

video_snapshot read_video_settings() {
    video_snapshot s;
    console* c = console::instance();
    for (uint32_t i = 0; i < integer_count; ++i)
        s.values[i] = c->value_of(integer_settings[i]);
    const cmd_float* f = c->find_float("r_supersample");
    s.supersample = f ? *f->value : 1.0f;
    return s;
}

} // namespace

void video_settings_snapshot() {
    g_video_snapshot = read_video_settings();
}

void video_settings_restore() {
    console* c = console::instance();
    c->execute("r_enable_rapi_change 1");
    c->execute("r_enable_res_change 1");
    const video_snapshot& s = g_video_snapshot;
    for (uint32_t i = 0; i < integer_count; ++i) {
        if (i == 3) c->execute("r_supersample %f", double(s.supersample));
        // r_vsync takes on or off as 1 or 0.
        const int32_t v = i == integer_count - 1 ? (s.values[i] != 0) : s.values[i];
        c->execute("%s %d", integer_settings[i], v);
    }
}

bool video_settings_changed() {
    const video_snapshot now = read_video_settings();
    if (now.supersample != g_video_snapshot.supersample) return true;
    for (uint32_t i = 0; i < integer_count; ++i)
        if (now.values[i] != g_video_snapshot.values[i]) return true;
    return false;
}
