// Game-shell switches of the statistics pages, the frame-rate display and the debug aids: each is
// a bit (or bits) of the engine flags word, plus the profiler graph set up in one line, the AI
// perception debug switches and the vorlan difficulty mode.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "engine/commands/debug_switches.h"
#include "engine/session/modules.h"
#include "urender/settings/render_options.h"

#include <cstdio>

uint32_t g_ai_debug_flags = 0;
uint32_t g_vorlan_mode = 0;

namespace {

constexpr uint8_t flags_saved = cmd_enabled | cmd_lower_case | cmd_save;
constexpr uint8_t flags_plain = cmd_enabled | cmd_lower_case;

// A statistics page: on shows the statistics display with it; off hides only the page.
struct stats_page : cmd_on_off_mask {
    stats_page(const char* name, uint32_t bit)
        : cmd_on_off_mask(name, &g_engine_flags, bit, bit | engine_flag_stats, bit, flags_saved) {}
};

// A switch of one bit of the engine flags word.
struct engine_switch : cmd_on_off_mask {
    engine_switch(const char* name, uint32_t bit, uint8_t flags)
        : cmd_on_off_mask(name, &g_engine_flags, bit, bit, bit, flags) {}
};

engine_switch stats_cmd("stats", engine_flag_stats, flags_saved);
stats_page st_sounds_cmd("st_sounds", engine_flag_st_sounds);
stats_page st_particles_cmd("st_particles", engine_flag_st_particles);
stats_page st_physics_cmd("st_physics", engine_flag_st_physics);
stats_page st_profiler_cmd("st_profiler", engine_flag_st_profiler);
stats_page st_tracks_cmd("st_tracks", engine_flag_st_tracks);
stats_page st_motions_hud_cmd("st_motions_hud", engine_flag_st_motions_hud);
stats_page st_net_props_cmd("st_net_props", engine_flag_st_net_props);
engine_switch net_stats_cmd("net_stats", engine_flag_net_stats, flags_saved);
engine_switch fps_cmd("fps", engine_flag_fps, flags_saved);
engine_switch vok_debug_cmd("vok_debug", engine_flag_vok_debug, flags_plain);

// Shows the profiler page with its graph in the usual place ("0" hides both). The state byte
// remembers which of the two was asked last, for the options menu's status.
class cmd_profiler_graph : public cmd_base {
  public:
    cmd_profiler_graph() : cmd_base("ps3_profiler_graph", cmd_enabled | cmd_lower_case | cmd_empty_args) {}
    void execute(const char* args) override {
        if (!args || !*args) return;
        console* c = console::instance();
        c->execute("profiler_graph_clear");
        if (args[0] == '0' && args[1] == 0) {
            c->execute("st_profiler 0");
            c->execute("profiler_graph 0");
            g_engine_flags |= engine_flag_profiler_graph_hidden;
            state_ = 0;
        } else {
            c->execute("profiler_graph_rect 450,50,1200,200");
            c->execute("st_profiler 1");
            c->execute("profiler_graph 1");
            c->execute("profiler_graph_append 0,1,0xff00ff00");
            g_engine_flags &= ~engine_flag_profiler_graph_hidden;
            state_ = 1;
        }
    }
    void status(char* buf) const override { snprintf(buf, cmd_text_size, "%d", state_); }
    uint32_t fill_tips(u_vector<str_pair>& tips) const override {
        add_tip(tips, "0", "0") && add_tip(tips, "1", "1");
        return tips.size();
    }
    bool is_enabled() const override { return true; }

  private:
    uint8_t state_ = 0;
};
cmd_profiler_graph profiler_graph_cmd;

// The on/off step on the AI debug word, then both switches handed to the AI's debug settings
// (key 0 the vision feel, key 1 its extended form), when the AI is there to take them.
class cmd_ai_debug : public cmd_on_off_mask {
  public:
    cmd_ai_debug(const char* name, uint32_t bit)
        : cmd_on_off_mask(name, &g_ai_debug_flags, bit, bit, bit, flags_plain) {}
    void execute(const char* args) override {
        cmd_on_off_mask::execute(args);
        // Without the AI the first key is refused and the second not offered.
        if (!modules_game().ai_debug_set(0, float(g_ai_debug_flags & 1))) return;
        modules_game().ai_debug_set(1, float(g_ai_debug_flags & 2));
    }
};
cmd_ai_debug ai_dbg_feel_vision_cmd("ai_dbg_feel_vision", 1);
cmd_ai_debug ai_dbg_feel_vision_ex_cmd("ai_dbg_feel_vision_ex", 2);

cmd_on_off_mask vorlan_mode_game_cmd("vorlan_mode_game", &g_vorlan_mode, 1, 1, 1, flags_saved);

} // namespace
