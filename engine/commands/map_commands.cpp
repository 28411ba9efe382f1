// Map and session commands: "map" loads a level as the server, "change_map" moves to another one,
// "server"/"connect" make the session object and "disconnect" ends it. A level is loaded only by
// the session's server, and only while none is loaded.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/strings/str_helpers.h"
#include "engine/session/game_session.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/shell/loading/map_loader.h"
#include "engine/startup/core_globals.h"
#include "platform/os/os_clock.h"
#include "sound/manager/sound_manager.h"

#include <cstdio>
#include <cstring>
#include <string>

// Backslash runs collapsed, leading and trailing ones removed; "000" is the main-menu level.
std::string map_name_normalise(const char* args) {
    std::string word;
    for (const char* p = args ? args : ""; *p && *p != ' ' && *p != '\t'; ++p)
        word += *p;
    std::string out;
    for (char c : word) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    if (out == "000") out = campaign_start_folder();
    return out;
}

namespace {

// The word after " -save ", empty without one.
std::string save_argument(const char* args) {
    const char* at = args ? std::strstr(args, " -save ") : nullptr;
    std::string word;
    for (const char* p = at ? at + 7 : ""; *p && *p != ' ' && *p != '\t'; ++p)
        word += *p;
    return word;
}

std::string g_map_waiting; // main thread: start-up and the console

bool has_session() {
    return g_engine.entities != nullptr;
}

// No object update may run while the session or the level changes.
void wait_update_lists() {
    g_engine.world_lists.wait_visual_batches();
}

void disconnect_steps(const char* args) {
    cengine& e = g_engine;
    fail_if_text(!has_session(), , "Client already disconnected!");
    if (e.level) e.level->notify_session_end();
    wait_update_lists();
    modules_ui().close_menus();
    const uint64_t t0 = plat::counter();
    if (g_sound) g_sound->stop_all();
    const bool drop_state = e.game && e.level && !e.level->keeps_state();
    // The session object takes the level with it.
    modules_game().destroy_entities();
    if (e.game) e.game->reset_session();
    const uint32_t keep = (args && *args >= '0' && *args <= '9') ? uint32_t(*args - '0') : 0;
    modules_game().end_network_session(keep);
    if (drop_state && e.game) e.game->drop_pending_state();
    log_printf("* disconnected in %f sec", double(plat::counter() - t0) / double(plat::counter_frequency()));
    memory_compact();
}

void cmd_disconnect(const char* args) {
    disconnect_steps(args);
}

void cmd_server(const char* args) {
    wait_update_lists();
    if (has_session()) disconnect_steps(nullptr);
    const char c = args ? args[0] : 0;
    const bool join = (c >= '0' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!modules_game().create_entities(join ? args : nullptr))
        log_printf("! session: no session object was made");
}

void cmd_map(const char* args) {
    const std::string normal = map_name_normalise(args);
    if (normal.empty() || !level_name_acceptable(normal.c_str(), nullptr, false)) return;
    // A configuration line before the secondary thread runs: nothing could perform the load yet,
    // so the line waits for the first frame.
    if (g_engine.secondary_thread_id.load() == 0) {
        map_wait_for_thread(normal);
        return;
    }
    // Level folders keep their case in the content; names typed or lower-cased by the console do not.
    const std::string name = resolve_level_name(normal.c_str());
    cengine& e = g_engine;
    if (e.game) e.game->set_next_level(name.c_str());
    // The pad preset is applied again when the level starts, by the game.
    wait_update_lists();
    // A level of the network game starts as its host.
    if (!has_session() && e.network == 0) e.network = modules_game().level_network_mode(name.c_str());
    if (!has_session()) console::instance()->execute("server");
    if (!has_session() && e.network != 0) {
        // The level's host could not open (its port taken, say): the level goes on without the
        // network rather than never loading while the frames go on.
        log_printf("! [net] level '%s' is played without hosting: the network session did not open",
                   name.c_str());
        e.network = 0;
        console::instance()->execute("server");
    }
    if (!has_session()) {
        log_printf("! [loader] level '%s' is not loaded: no session was made", name.c_str());
        return;
    }
    if (e.level) {
        log_printf("!P error: please disconnect/unload first");
        return;
    }
    if (modules_game().peer_slot() != 0) {
        log_printf("!P only server can change levels");
        return;
    }
    memory_compact();
    const std::string save = save_argument(args);
    map_load_start(name.c_str(), true, save.empty() ? nullptr : save.c_str());
}

void change_map_steps(const std::string& name, const std::string& save) {
    console* c = console::instance();
    c->execute("disconnect 1");
    if (modules_game().peer_slot() != 0) c->execute("server 1");
    if (save.empty())
        c->execute("map %s", name.c_str());
    else
        c->execute("map %s -save %s", name.c_str(), save.c_str());
}

void cmd_change_map(const char* args) {
    const std::string name = map_name_normalise(args);
    // Refused before the disconnect, so that a bad name leaves the session as it is.
    if (!level_name_acceptable(name.c_str())) return;
    if (g_engine.network && modules_game().peer_slot() != 0) {
        const std::string menu = campaign_start_folder();
        // A client follows the server's levels; only the way back to the menu is its own.
        // Names arrive lower-cased; the menu folder keeps its case.
        std::string lower_name = name, lower_menu = menu;
        for (char& ch : lower_name)
            ch = ascii_lower(ch);
        for (char& ch : lower_menu)
            ch = ascii_lower(ch);
        // With both campaigns installed the menu level is the empty path: only that one is the
        // client's own then (every name "contains" the empty text, none should be refused for it).
        if (menu.empty() ? !name.empty() : lower_name.find(lower_menu) == std::string::npos) return;
    }
    change_map_steps(name, save_argument(args));
}

// The server's level names arrive from the network: a refused one leaves the session as it is.
void cmd_change_map_cl(const char* args) {
    const std::string name = map_name_normalise(args);
    if (!level_name_acceptable(name.c_str())) return;
    change_map_steps(name, std::string());
}

// Level names arrive lower-cased; the load resolves them against the content's folders.
constexpr uint8_t flags_name = cmd_enabled | cmd_lower_case;

void cmd_restart(const char*) {
    if (g_engine.level) console::instance()->execute("change_map %s", g_engine.level->level_name().c_str());
}

void cmd_host(const char* args) {
    const std::string name = map_name_normalise(args);
    modules_ui().close_menus();
    console::instance()->execute("disconnect");
    // Only the main-menu level is loaded here; the name is checked for that step alone, in form
    // only, as "map" checks it (the loader reports a level missing from the content).
    std::string level;
    if (level_name_acceptable(name.c_str(), &level, false) && is_menu_level(level))
        console::instance()->execute("map %s", level.c_str());
}

void cmd_join(const char* args) {
    console::instance()->execute("disconnect");
    console::instance()->execute("connect %s", args ? args : "");
}

// The game type and map words have no use on this platform.
class cmd_join_xbox : public cmd_base {
  public:
    cmd_join_xbox() : cmd_base("join_xbox", cmd_enabled | cmd_lower_case | cmd_empty_args) {}
    void execute(const char*) override { console::instance()->execute("disconnect"); }
    void info(char* buf) const override { snprintf(buf, cmd_text_size, "<gametype> <map>"); }
};

cmd_func map_cmd("map", &cmd_map, flags_name);
cmd_func change_map_cmd("change_map", &cmd_change_map, flags_name);
cmd_func change_map_cl_cmd("change_map_cl", &cmd_change_map_cl, flags_name);
cmd_func server_cmd("server", &cmd_server, cmd_func_lower_case);
cmd_func connect_cmd("connect", &cmd_server, cmd_func_lower_case);
cmd_func disconnect_cmd("disconnect", &cmd_disconnect, cmd_func_lower_case);
cmd_func restart_cmd("restart", &cmd_restart, cmd_func_lower_case);
cmd_func host_cmd("host", &cmd_host, flags_name);
cmd_func join_cmd("join", &cmd_join, flags_name);
cmd_join_xbox join_xbox_cmd;

} // namespace

void map_wait_for_thread(const std::string& name) {
    g_map_waiting = name;
}

void map_queue_waiting() {
    if (g_map_waiting.empty() || g_engine.secondary_thread_id.load() == 0) return;
    console::instance()->queue("map %s", g_map_waiting.c_str());
    g_map_waiting.clear();
}
