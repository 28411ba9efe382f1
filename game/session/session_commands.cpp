// The game's own start-up commands: difficulty, survival mode, the player's name and the
// leaderboard events. The first three are saved into the user configuration and hand their values
// to the multiplayer session, which passes changes on to the connected peers.
#include "game/session/session_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "engine/shell/services/leaderboard_glue.h"
#include "engine/startup/core_globals.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/session/net/net_session.h"
#include "core/strings/str_helpers.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {

int32_t g_difficulty = 1;
bool g_survival = false;
std::string g_player_name = "noname";

// Balance tables are indexed with the difficulty, in a network game too: read as an unsigned
// number and clamped to 5, so text gives 0 and a negative number 5.
int32_t clamp_difficulty(const char* args) {
    const uint32_t v = uint32_t(std::atoi(args));
    return int32_t(v > 5u ? 5u : v);
}

class difficulty_command final : public cmd_base {
  public:
    difficulty_command() : cmd_base("g_game_difficulty", cmd_var_saved) {}
    void execute(const char* args) override {
        if (!args || !*args) return;
        game_set_difficulty(clamp_difficulty(args));
    }
    void set(int32_t d) {
        if (g_net_session.running()) {
            g_net_session.set_difficulty(d);
            return;
        }
        const bool changed = d != g_difficulty;
        g_difficulty = d;
        g_net_session.set_difficulty(d);
        // The level's player keeps its copy for the saves, unless the level holds it back.
        igame_level* level = g_level;
        cplayer* p = level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
        if (p && !level->is_held()) p->save_game_difficulty(d);
        // The scripts' difficulty-change triggers hear a change the player made, not the value a
        // saved game gives back while the level holds it.
        if (changed && level && !level->is_held())
            level->script_events.report_level_event(level_event::difficulty_change);
    }
    void status(char* buf260) const override {
        snprintf(buf260, cmd_text_size, "%d", g_net_session.difficulty());
    }
    void info(char* buf260) const override {
        snprintf(buf260, cmd_text_size, "integer value in range [0,5]");
    }
    uint32_t fill_tips(u_vector<str_pair>& tips) const override {
        static const char* const keys[3] = {"$game_difficulty_easy", "$game_difficulty_medium",
                                            "$game_difficulty_hard"};
        char value[12];
        for (int v = 0; v <= 5; ++v) {
            snprintf(value, sizeof value, "%d", v);
            if (!add_tip(tips, value, keys[v % 3])) break;
        }
        return tips.size();
    }
    void save(std::string& out) const override {
        char line[cmd_text_size];
        snprintf(line, sizeof line, "%s %d\r\n", name, g_difficulty);
        out += line;
    }
    bool int_value(int32_t* out) const override {
        *out = g_difficulty;
        return true;
    }
};

// The menu level of the installed campaign ("<campaign>\000"), empty with both installed.
std::string menu_level_name() {
    if (g_core.campaign_both) return std::string();
    return g_core.campaign_marker + "\\000";
}

class survival_command final : public cmd_base {
  public:
    survival_command() : cmd_base("g_survival_mode", cmd_var_saved) {}
    void execute(const char* args) override {
        if (!args || !*args) return;
        if (g_level && !str_iequal(g_level->name.c_str(), menu_level_name().c_str())) {
            log_printf("!G Switch survival mode do not work properly in realtime!");
            return;
        }
        g_survival = args[0] != '0';
        g_net_session.set_survival_mode(g_survival);
    }
    void status(char* buf260) const override {
        snprintf(buf260, cmd_text_size, "%d", g_net_session.survival_mode() ? 1 : 0);
    }
    void info(char* buf260) const override { snprintf(buf260, cmd_text_size, "0, 1"); }
    void save(std::string& out) const override {
        char line[cmd_text_size];
        snprintf(line, sizeof line, "%s %d\r\n", name, g_survival ? 1 : 0);
        out += line;
    }
    bool int_value(int32_t* out) const override {
        *out = g_survival ? 1 : 0;
        return true;
    }
};

// The local player's name keeps the case it was typed in.
class name_command final : public cmd_base {
  public:
    name_command() : cmd_base("name", cmd_enabled | cmd_save) {}
    void execute(const char* args) override {
        if (!args || !*args) return;
        g_player_name = args;
        g_net_session.set_player_name(args);
    }
    void status(char* buf260) const override { snprintf(buf260, cmd_text_size, "%s", g_player_name.c_str()); }
    void info(char* buf260) const override { snprintf(buf260, cmd_text_size, "no arguments"); }
    uint32_t fill_tips(u_vector<str_pair>& tips) const override { return tips.size(); }
};

class leaderboard_command final : public cmd_base {
  public:
    leaderboard_command() : cmd_base("leaderboard", cmd_var | cmd_empty_args) {}
    void execute(const char* args) override {
        if (!args) return;
        const char* level = g_level ? g_level->name.c_str() : "";
        if (std::strcmp(args, "start") == 0)
            leaderboard_level_event(true, level);
        else if (std::strcmp(args, "end") == 0)
            leaderboard_level_event(false, level);
    }
    void status(char* buf260) const override { buf260[0] = 0; }
    void info(char* buf260) const override { snprintf(buf260, cmd_text_size, "no arguments"); }
};

difficulty_command g_difficulty_cmd;
survival_command g_survival_cmd;
name_command g_name_cmd;
leaderboard_command g_leaderboard_cmd;

} // namespace

void game_set_difficulty(int32_t value) {
    g_difficulty_cmd.set(uint32_t(value) > 5u ? 5 : value);
}

int32_t get_game_difficulty() {
    // The session's value, which a network game's host may send past the balance sets.
    const int32_t d = g_net_session.difficulty();
    return d < 0 ? 0 : d > 5 ? 5 : d;
}

bool game_survival_mode() {
    // The session's flag: a loaded game or a host's slot state may have set it since the command.
    return g_net_session.survival_mode();
}

const char* game_player_name() {
    return g_player_name.c_str();
}
