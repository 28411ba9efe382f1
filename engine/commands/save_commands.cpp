// Save and load commands. The game object writes and reads saved games; these lines decide when:
// "gameload" of a save made on another level first loads that level and queues itself again, so
// that the save is read once its level is there.
#include "engine/commands/save_commands.h"

#include "core/callbacks/member_callback_registry.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "engine/shell/loading/map_loader.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"

#include <cstring>
#include <string>

gameload_loader g_gameload_loader = {
    [] { return g_engine.secondary_thread_id.load() != 0; },
    [](const char* name, bool prefetch) { return map_load_start(name, prefetch); }, &saved_game_load_start};

namespace {

deferred_save g_auto_save_object;

member_callback_registration exec_reg("deferred_save:exec", member_function<&deferred_save::exec>());

// Updates a level runs before its automatic save, and before "gameload" may reload it.
constexpr uint32_t auto_save_updates = 10;
constexpr uint32_t reload_updates = 5;

void cmd_gamesave(const char* args) {
    if (g_engine.game) g_engine.game->save(args && *args ? args : "auto_save");
}

// True when the line must wait for the save listing (logged); it is kept to run once it comes.
bool defer_until_listed(igame_session* game, const char* line) {
    if (!game->save_profile_name.empty()) return false;
    game->deferred_load = str_shared(line);
    log_printf("* %s waits until the saves are listed", line);
    return true;
}

void cmd_continue(const char*) {
    igame_session* game = g_engine.game;
    if (!game || defer_until_listed(game, "continue")) return;
    game->continue_game();
}

void cmd_add_save_cb(const char*) {
    schedule_auto_save();
}

void cmd_gameload(const char* args) {
    cengine& e = g_engine;
    igame_session* game = e.game;
    if (!game) return;
    if (game->save_profile_name.empty()) {
        const std::string line = std::string("gameload") + (args && *args ? " " : "") + (args ? args : "");
        defer_until_listed(game, line.c_str());
        return;
    }
    // Loads run on the secondary thread; a configuration line before it exists would wait forever.
    fail_if_text(!g_gameload_loader.ready(), , "! gameload: nothing can load before the game runs");
    if (e.pending_load_mode == 255) e.pending_load_mode = 0;
    const char* arg = args ? args : "";
    str_shared file(arg);
    str_shared level;
    const bool named = game->save_level_of(file, &level);
    const std::string current = e.level ? e.level->level_name() : std::string();
    if (!*arg || !named || current == level.c_str()) {
        g_gameload_loader.saved_load(file.c_str(), nullptr, 0);
        return;
    }
    // The level comes from the save's own text: it is loaded only when it is a level of the content.
    std::string resolved;
    if (!level_name_acceptable(level.c_str(), &resolved)) {
        xbox_state* x = g_xbox;
        if (x && !x->has_notification(3) && !x->has_notification(4)) x->push_notification(4);
        return;
    }
    if (e.level && str_iequal(resolved.c_str(), current.c_str())) {
        if (e.level->update_count() >= reload_updates) g_gameload_loader.map_load(resolved.c_str(), true);
        return;
    }
    // From the menu the save's level is loaded with the save inside its map load.
    if (e.level && is_menu_level(current)) {
        console::instance()->queue("change_map %s -save %s", resolved.c_str(), arg);
        return;
    }
    // Marks the map load as an auto-save load. No step of the loader reads the mark yet; it is kept
    // for the after-load step that will.
    e.pending_load_mode = std::strstr(arg, "auto_save") ? 1 : 0;
    // A level loads only inside a session, as "map" makes it.
    if (!e.entities) console::instance()->execute("server");
    if (g_gameload_loader.map_load(resolved.c_str(), true)) {
        game->drop_quick_save();
        console::instance()->queue("gameload %s", arg);
    }
}

void cmd_new_game(const char* args) {
    xbox_state* x = g_xbox;
    if (x && x->has_notification(11)) return;
    std::string words[2];
    const uint32_t n = split_words(args, words, 2);
    // The campaign's saves go only once the level to start is known to load.
    if (n == 0 || !level_name_acceptable(map_name_normalise(words[0].c_str()).c_str())) return;
    delete_marked_saves(false);
    console* c = console::instance();
    if (n == 2) c->queue("r_video %s async", words[1].c_str());
    if (x) x->net_counters.clear();
    if (g_engine.game) g_engine.game->reload_net_values();
    if (g_engine.game) g_engine.game->save_profile_name = str_shared();
    if (x) {
        // 255 says the menu chose nothing since the last new game: the difficulty stays as it is
        // (the command would clamp 255 to its hardest level).
        if (x->pending_difficulty != 255) c->execute("g_game_difficulty %d", int(x->pending_difficulty));
        x->pending_difficulty = 255;
        c->execute("g_survival_mode %d", x->pending_survival ? 1 : 0);
    }
    c->queue("change_map %s", words[0].c_str());
}

// Like the other shell commands, these take their argument lower-cased.
cmd_func gamesave_cmd("gamesave", &cmd_gamesave, cmd_func_lower_case | cmd_script_safe);
cmd_func continue_cmd("continue", &cmd_continue, cmd_func_lower_case);
cmd_func gameload_cmd("gameload", &cmd_gameload, cmd_func_lower_case | cmd_script_safe);
cmd_func add_save_cb_cmd("add_save_cb", &cmd_add_save_cb, cmd_func_lower_case);
cmd_func new_game_cmd("new_game", &cmd_new_game, cmd_func_lower_case);

} // namespace

void deferred_save::exec() {
    cengine& e = g_engine;
    isession_level* level = e.level;
    if (!level) return;
    if (level->update_count() < auto_save_updates) {
        if (delayed_call_queue* q = delayed_call_queue::instance())
            q->add(auto_save_delegate(), e.timer.game_ms + 1);
        return;
    }
    if (!is_menu_level(level->level_name()) && e.game) e.game->save("auto_save");
}

delegate auto_save_delegate() {
    return make_member_delegate<&deferred_save::exec>(&g_auto_save_object,
                                                      delegate::tag_entity | delegate::tag_block);
}

void schedule_auto_save() {
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->add(auto_save_delegate(), g_engine.timer.game_ms + 1);
}

void saves_listed(igame_session* game) {
    if (!game || game->deferred_load.empty() || game->save_profile_name.empty()) return;
    console::instance()->queue("%s", game->deferred_load.c_str());
    game->deferred_load = str_shared();
}
