/*
 * Supplies the actions behind the menus' buttons, lists and activation hooks, and binds them to
 * names in register_menu_handlers(). A handler gets the control that fired it, reaches the menu
 * through that control's parent, and then opens another menu, runs console commands or changes
 * controls. Questions work by re-entry: a handler called with a control may show a message whose
 * callback calls the same handler with a null control, and null means the user has agreed. Work
 * that has to wait for a game update, such as lifting the input block or showing leaderboard rows,
 * goes through the game's frame_calls().
 */
#include "ui/manager/menu_handlers.h"

#include "core/console/console.h"
#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "core/console/input_receiver.h"
#include "core/delegate/delegate.h"
#include "core/threading/spin_lock.h"
#include "engine/commands/video_settings.h"
#include "engine/input/cinput.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "ui/controls/ui_dialog.h"
#include "ui/controls/ui_list_box.h"
#include "ui/controls/ui_icon.h"
#include "ui/controls/ui_move_group.h"
#include "ui/controls/ui_timer.h"
#include "ui/controls/ui_text_control.h"
#include "core/callbacks/list_choose_invoker.h"
#include "engine/shell/services/leaderboard.h"
#include "ui/manager/menu_conditions.h"
#include "ui/manager/option_items.h"
#include "ui/manager/option_set.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/ui_menu.h"
#include "vs/blocks/menu_blocks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Null for a null control or one without a parent. Handlers re-entered after a confirmation pass
// null, so callers must test the result.
ui_menu* menu_of(ui_control* c) {
    // Every container of the menus' controls is a menu.
    return c && c->parent ? static_cast<ui_menu*>(c->parent) : nullptr;
}

// Lower-cases a copy of the campaign marker, so the "Tessik" that choose_game() stores compares
// equal to the "tessik" used throughout these handlers.
str_shared menu_campaign_id() {
    std::string id = g_core.campaign_marker;
    for (char& ch : id)
        ch = ascii_lower(ch);
    return str_shared(id.c_str());
}

void menu_start_level(const char* level) {
    console* c = console::instance();
    // The intro video is queued ahead of the map change, and only for an intro level of this one
    // campaign.
    if (menu_campaign_id() == str_shared("tessik") && is_intro_level(level))
        c->queue("r_video intro_dark async");
    c->queue("change_map %s", level);
    c->queue("save_player %s", level);
}

// A level counts as reached when the game lists it as available. An intro level also counts when
// any other level is available, when it is the one loaded now, or when a checkpoint exists.
// Without a game nothing is reached.
bool menu_level_reached(const str_shared& level) {
    cgame* game = g_game;
    if (!game || level.empty()) return false;
    for (const str_shared& l : game->available_levels)
        if (l == level) return true;
    if (!is_intro_level(level.c_str())) return false;
    if (game->available_levels.size()) return true;
    const bool loaded = g_engine.level && g_engine.level->level_name() == level.c_str();
    return loaded || !game->continue_name.empty();
}

// The loaded level's scripts hear it as a signal of that name from no container.
uint32_t raise_level_menu_event(const char* name) {
    igame_level* l = g_level;
    if (!l || !name) return 0;
    return l->script_events.dispatch_signal(str_shared(name));
}

namespace {

ui_manager& ui() {
    return *ui_manager::instance();
}

str_shared name_of(const char* n) {
    return str_shared(n);
}

ui_list_box* list_of(ui_menu* m, const char* name) {
    return m ? m->control_as_list_box(name_of(name)) : nullptr;
}

// A missing menu, a missing list and a list without a selected argument all come back as empty
// text, so callers need one test only.
str_shared selected_of(ui_menu* m, const char* list) {
    ui_list_box* l = list_of(m, list);
    return l ? l->selected_argument() : str_shared("");
}

void close_menu(ui_control* from) {
    if (ui_menu* m = menu_of(from)) m->deactivate(false);
}

// ---- command handlers ----------------------------------------------------------------------------

void back_cancel(void*, ui_control* from, const str_shared&) {
    close_menu(from);
}

void confirmation_ok(void*, ui_control* from, const str_shared&) {
    ui_menu* m = menu_of(from);
    if (!m) return;
    // Both values are copied before the menu closes, so the call below does not depend on what
    // closing leaves in the menu. Closing first also lets the callback open a menu of its own.
    const ui_message_callback done = m->on_result;
    void* user = m->on_result_user;
    m->deactivate(false);
    if (done) done(user, 0);
}

void open_menu(void*, ui_control*, const str_shared& args) {
    ui().show_menu(args);
}

// The gamma screen shows its help in the text language just chosen.
void open_gamma_menu(void*, ui_control* c, const str_shared& args) {
    // Must run before the menu opens, or its texts would be looked up while the old language is
    // still in force.
    if (option_item* i = ui().options.find(name_of("language_text"))) i->apply_now();
    open_menu(nullptr, c, args);
}

void open_menu_version(void*, ui_control*, const str_shared& args) {
    char name[256];
    const str_shared id = menu_campaign_id();
    // snprintf returns the length the whole name needs, without the terminator. An argument "main"
    // in the campaign "ulmar" gives "main_ulmar"; a result of 255 still fits, 256 is refused.
    const int n = std::snprintf(name, sizeof name, "%s_%s", args.c_str() ? args.c_str() : "", id.c_str());
    // A name past the buffer would open a menu of a cut name.
    if (n < 0 || size_t(n) >= sizeof name) {
        log_printf("! [ui] menu name '%s_' too long", args.c_str() ? args.c_str() : "");
        return;
    }
    ui().show_menu(str_shared(name));
}

void survival_mode(void*, ui_control* from, const str_shared&) {
    const str_shared arg = selected_of(menu_of(from), "list_box");
    // Empty text or a leading '0' means off, anything else on. The choice is parked here until
    // start_game() hands it to g_survival_mode.
    if (g_xbox) g_xbox->pending_survival = (!arg.empty() && arg.c_str()[0] != '0') ? 1 : 0;
    ui().show_menu(name_of("new_game_step2"));
}

str_shared& chapters_menu_name() {
    static str_shared name;
    return name;
}

void start_game(void* user, ui_control* from, const str_shared& args);

void start_game_confirmed(void*, uint32_t) {
    start_game(nullptr, nullptr, str_shared(""));
}

// Starts a new game in one of two ways. Reached through the chapters menu, it sets the difficulty
// and survival mode and loads the chosen add-on level. Otherwise it stores the difficulty and
// signals new_game_start to the loaded level's scripts. When called from a control while a
// checkpoint exists, it only asks, and start_game_confirmed() comes back without a control.
void start_game(void*, ui_control* from, const str_shared&) {
    if (from && g_game && !g_game->continue_name.empty()) {
        ui().show_message(choose_value(str_shared("$overwrite_progress_message")), &start_game_confirmed,
                          nullptr, str_shared(""), 3, false, nullptr);
        return;
    }
    ui_menu* step2 = ui().find_menu(name_of("new_game_step2"));
    // Stays off until new_game_step2_on_activate() turns it on again the next time the difficulty
    // menu opens.
    if (ui_list_box* l = list_of(step2, "list_box")) l->execute_enabled = 0;
    if (chapters_menu_name().empty())
        chapters_menu_name() =
            str_shared(menu_campaign_id() == str_shared("tessik") ? "chapters_menu" : "chapters_menu_ulmar");
    const ui_menu* current = ui().current_menu();
    // The path is followed from the current menu and not from the control, because the call after
    // a confirmation has no control. The chapters menu is expected two levels up, with one menu
    // between it and the current one.
    ui_menu* chapters = current && current->parent ? current->parent->parent : nullptr;
    const str_shared difficulty = selected_of(step2, "list_box");
    if (chapters && chapters->menu_name == chapters_menu_name()) {
        const str_shared level = selected_of(chapters, "list_box_dlc");
        if (level.empty()) return;
        console* c = console::instance();
        // Both settings are executed before the map change is even queued, so the level loads with
        // them in place.
        c->execute("g_game_difficulty %s", difficulty.c_str() ? difficulty.c_str() : "");
        c->execute("g_survival_mode %d", g_xbox && g_xbox->pending_survival ? 1 : 0);
        c->queue("change_map %s", level.c_str());
        c->queue("add_save_cb");
        return;
    }
    // atoi turns empty text into 0, so a missing selection is stored as difficulty 0.
    if (g_xbox) g_xbox->pending_difficulty = uint8_t(std::atoi(difficulty.c_str() ? difficulty.c_str() : ""));
    raise_level_menu_event("new_game_start");
}

void change_level(void* user, ui_control* from, const str_shared& args);

void change_level_confirmed(void*, uint32_t) {
    // The level has to survive the question: change_level() passes it to show_message() as the
    // payload, and it is read back from the message menu here. Without that menu the text is empty
    // and change_level() does nothing.
    ui_menu* box = ui().find_menu(name_of("message_menu"));
    change_level(nullptr, nullptr, box ? box->message_payload : str_shared(""));
}

// Loads the level named by the argument or, when a dialog control gives none, by the selected row
// of the visible list. If both lists are visible the main one wins. Without any level the call has
// no effect.
void change_level(void*, ui_control* from, const str_shared& args) {
    str_shared level = args;
    if (from && from->query(ui_q_dialog) && level.empty()) {
        ui_menu* m = menu_of(from);
        ui_list_box* main = list_of(m, "list_box");
        ui_list_box* dlc = list_of(m, "list_box_dlc");
        if (main && main->is_visible())
            level = main->selected_argument();
        else if (dlc && dlc->is_visible())
            level = dlc->selected_argument();
    }
    if (level.empty()) return;
    // A leading '$' marks a video in place of a level: "$intro" queues "r_video intro". This comes
    // before the checkpoint question, since playing a video overwrites no progress. Input goes to
    // the video skipper meanwhile.
    if (level.c_str()[0] == '$') {
        console::instance()->queue("r_video %s", level.c_str() + 1);
        ui().set_input_mode(&ui().video_skipper);
        return;
    }
    if (from && g_game && !g_game->continue_name.empty()) {
        ui().show_message(choose_value(str_shared("$overwrite_checkpoint_message")), &change_level_confirmed,
                          nullptr, level, 3, false, nullptr);
        return;
    }
    menu_start_level(level.c_str());
    console::instance()->queue("add_save_cb");
}

void change_level_with_difficulty(void*, ui_control*, const str_shared&) {
    ui().show_menu(name_of("new_game_menu"));
}

void execute_console_cmd(void*, ui_control*, const str_shared& args) {
    // The text goes in as an argument to "%s", so a percent sign in a menu's command is not read
    // as a format directive.
    if (!args.empty()) console::instance()->queue("%s", args.c_str());
}

void newgame_item_changed(void*, ui_control* from, const str_shared&) {
    ui_menu* m = menu_of(from);
    if (!m) return;
    // The play button follows the selection: a list without a selected argument leaves nothing to
    // start, so the button is disabled.
    if (ui_control* play = m->find_control(name_of("btn_play")))
        play->set_enabled(!selected_of(m, "list_box").empty());
}

void restart_message(void*, ui_control*, const str_shared&) {
    ui().show_menu(name_of("restart_warning"));
}

void change_storage(void*, ui_control*, const str_shared&) {
    console::instance()->execute("change_storage");
}

void vorlan_mode_checked(void*, ui_control*, const str_shared&) {
    const cmd_base* v = console::instance()->find("vorlan_mode_game");
    int32_t on = 0;
    // The confirmation opens only when the variable exists, has an integer value and that value is
    // not zero.
    if (v && v->int_value(&on) && on) ui().show_menu(name_of("vorlan_mode_confirm"));
}

void nothing(void*, ui_control*, const str_shared&) {}

// ---- checkpoints, the main menu and the defaults --------------------------------------------------

bool in_main_menu_level() {
    // Compared without regard to case, because main_menu() asks for the map in lower case while
    // the folder name may hold capitals. Without a loaded level the answer is false, so the
    // callers ask their question.
    return g_engine.level &&
           str_iequal(g_engine.level->level_name().c_str(), campaign_start_folder().c_str());
}

// A confirmation: OK calls the handler back without a control.
void confirm(const char* text, ui_message_callback then) {
    ui().show_message(choose_value(str_shared(text)), then, nullptr, str_shared(""), 3, false, nullptr);
}

void load_last_checkpoint(void* user, ui_control* from, const str_shared& args);

void load_last_checkpoint_confirmed(void*, uint32_t) {
    load_last_checkpoint(nullptr, nullptr, str_shared(""));
}

void load_last_checkpoint(void*, ui_control* from, const str_shared&) {
    const ui_menu* m = menu_of(from);
    // The menu level has no progress to lose; a menu may say it asked already.
    if (from && !in_main_menu_level() && !(m && (m->menu_flags & menu_flag_no_back))) {
        confirm("$game_progress_will_be_lost_message", &load_last_checkpoint_confirmed);
        return;
    }
    console::instance()->queue("gameload %s", "auto_save");
}

void main_menu(void* user, ui_control* from, const str_shared& args);

void main_menu_confirmed(void*, uint32_t) {
    main_menu(nullptr, nullptr, str_shared(""));
}

void main_menu(void*, ui_control* from, const str_shared&) {
    if (from && !in_main_menu_level()) {
        confirm("$game_progress_will_be_lost_message", &main_menu_confirmed);
        return;
    }
    // Level names travel lower-cased, as the map commands read them; the flag tells the loading
    // screen it is the menu level all the same.
    std::string level = campaign_start_folder();
    for (char& ch : level)
        ch = ascii_lower(ch);
    // Set before the map change is queued, so the flag is already there when the command runs.
    if (g_game) g_game->main_menu_pending.store(1);
    console::instance()->queue("change_map %s", level.c_str());
}

void default_keyboard(void* user, ui_control* from, const str_shared& args);

void default_keyboard_confirmed(void*, uint32_t) {
    default_keyboard(nullptr, nullptr, str_shared(""));
}

void default_keyboard(void*, ui_control* from, const str_shared&) {
    if (from) return confirm("$are_you_sure_you_want_to_perform_this_action", &default_keyboard_confirmed);
    console::instance()->execute("keyboard_defaults");
    // The bindings show the keys put back, and closing the options keeps them: the menu level reads
    // the user's configuration again.
    option_set& set = ui().options;
    set.reload_all();
    set.set_modified(true);
}

void default_config(void* user, ui_control* from, const str_shared& args);

void default_config_confirmed(void*, uint32_t) {
    default_config(nullptr, nullptr, str_shared(""));
}

// Each line of the built-in script ends at its first line break; the breaks after it are skipped.
void run_default_script() {
    console* c = console::instance();
    char line[1024];
    // default_script is an array of texts closed by a null pointer, and one text may hold several
    // lines. Each pass of the inner loop handles one line and ends on the start of the next.
    for (const char* const* entry = default_script; *entry; ++entry)
        for (const char* p = *entry; *p;) {
            size_t n = 0;
            // For "ab\r\ncd" the first pass finds n = 2 and runs "ab", then skips both break
            // characters, and the second pass runs "cd". Blank lines give n = 0 and run nothing.
            while (p[n] && p[n] != '\r' && p[n] != '\n')
                ++n;
            if (n) {
                // A line longer than 1023 characters is cut to leave room for the terminator. The
                // pointer still moves on by the full n, so the cut tail is not run as a line of
                // its own.
                const size_t kept = n < sizeof line - 1 ? n : sizeof line - 1;
                std::memcpy(line, p, kept);
                line[kept] = 0;
                c->execute_line(line);
            }
            p += n;
            while (*p == '\r' || *p == '\n')
                ++p;
        }
}

void default_config(void*, ui_control* from, const str_shared&) {
    if (from) return confirm("$are_you_sure_you_want_to_perform_this_action", &default_config_confirmed);
    run_default_script();
    // Saved right after the script has run, so the defaults are in the stored configuration before
    // the message about restarting appears. That message has no callback, so nothing follows its
    // OK.
    console::instance()->execute("config_save");
    ui().show_message(choose_value(str_shared("restart_game_to_apply")), nullptr, nullptr, str_shared(""), 1,
                      false, nullptr);
}

// ---- the video settings' confirmation ---------------------------------------------------------

// Swallows every input while the video device is rebuilt; the game update's ticks take it off
// the input stack again after three updates.
class input_blocker final : public input_receiver {
  public:
    void on_key_down(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_key_up(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_key_hold(uint32_t, uint32_t, uint32_t) override {}
    void on_mouse_move(float, float, int32_t, uint32_t) override {}
    void on_pad_axes(float, float, float, float, float, float) override {}
    void on_activate() override {}
    void on_deactivate() override {}
    bool wants_repress(uint32_t, uint32_t) override { return false; }
    // Updates left before the block is lifted. confirm_video_settings() sets it to 3 and
    // blocker_tick() counts it down.
    int32_t countdown = 0;
};

// One static object, because the input stack and the pending frame calls both hold its address
// after the function that pushed it has returned.
input_blocker& blocker() {
    static input_blocker b;
    return b;
}

// Runs as a frame call and adds itself again while updates remain. From 3, the first tick leaves 2
// and the second 1, both adding another call; the third leaves 0 and takes the blocker off the
// input stack.
void blocker_tick(void* object) {
    input_blocker* b = static_cast<input_blocker*>(object);
    if (b->countdown > 0) --b->countdown;
    if (b->countdown == 0) {
        if (g_input) g_input->remove_receiver(b);
        return;
    }
    if (g_game) g_game->frame_calls().add(delegate(b, function_address(&blocker_tick)));
}

void backup_user_config(ui_menu* m) {
    // This snapshot is what confirm_video_settings() later compares with and what
    // restore_user_config() goes back to, so it must be taken before the user changes anything.
    video_settings_snapshot();
    if (ui_control* c = m->find_control(name_of("lists_tessellation")))
        c->set_visible(console::instance()->value_of("r_api") == 2 ? 1 : 0);
}

// Works as a close callback: true when nothing differs from the snapshot. Otherwise it opens the
// confirmation menu, applies the new settings at once so the user can judge them, and returns
// false.
bool confirm_video_settings(ui_menu*) {
    if (!video_settings_changed()) return true;
    ui().show_menu(name_of("video_confirmation_menu"));
    // The blocker goes on the stack before r_mega_update runs, so it is already in place while the
    // device is rebuilt. The countdown must be set before the first tick is added, since a tick
    // that finds 0 lifts the block immediately.
    input_blocker& b = blocker();
    if (g_input) g_input->push_receiver(&b, 0);
    b.countdown = 3;
    console::instance()->execute("r_mega_update");
    // The countdown needs a game to tick it. Without one the blocker comes off here, or input
    // would stay swallowed.
    if (g_game)
        g_game->frame_calls().add(delegate(&b, function_address(&blocker_tick)));
    else if (g_input)
        g_input->remove_receiver(&b);
    return false;
}

// Settles the question raised by confirm_video_settings(). A result of 1 keeps the new settings
// and makes them the next snapshot; any other result puts the old ones back.
void restore_user_config(ui_menu* m) {
    console* c = console::instance();
    c->execute("r_enable_rapi_change 1");
    c->execute("r_enable_res_change 1");
    // The option controls belong to the menu that opened this one. Their changed marks are cleared
    // whichever way the user answered, as both answers settle the pending changes.
    if (m->parent)
        for (ui_control* ctl : m->parent->controls)
            if (ctl->query(ui_q_option_control)) ctl->changed = 0;
    if (m->result == 1) {
        video_settings_snapshot();
        return;
    }
    // The earlier state is remembered and put back at the end, so input that was already off is
    // not switched on by the restore.
    const bool live = g_input && g_input->live();
    if (g_input) g_input->set_live(false);
    video_settings_restore();
    ui_manager& owner = m->owner ? *m->owner : ui();
    {
        // The items reload under the lock the menus' other threads step them under.
        ui_chain_hold hold(&owner);
        // Comes after the settings are restored, so that the items pick up the old values and not
        // the rejected ones.
        owner.options.reload_all();
    }
    if (g_input) g_input->set_live(live);
    c->queue("r_mega_update");
}

void gamma_menu_deactivate(ui_menu*) {
    // Takes the blocker off even if its countdown is still running. Ticks already added go on
    // counting and ask for the removal once more at 0.
    if (g_input) g_input->remove_receiver(&blocker());
}

// The debug level menu offers only the levels on disk.
void dbg_select_level_on_activate(ui_menu* m) {
    u_vector<str_shared> levels;
    menu_level_folders(levels);
    static const str_shared change_level_name("change_level_handler");
    for (ui_control* c : m->controls) {
        ui_control* d = c->query(ui_q_dialog);
        if (!d) continue;
        const ui_dialog* b = static_cast<const ui_dialog*>(d);
        // Only buttons bound to this handler name are checked, and other controls stay as they
        // are. The name must match the one in register_menu_handlers(). Without a game the level
        // list is empty, so all such buttons are hidden.
        if (b->on_click != change_level_name) continue;
        bool found = false;
        for (const str_shared& l : levels)
            found = found || l == b->on_click_args;
        if (!found) c->set_visible(0);
    }
    levels.free();
}

// ---- the leaderboard -----------------------------------------------------------------------------

void leaderboard_parts(ui_menu*& m, ui_list_box*& list, ui_text_control*& hint) {
    // Any of the three may come back null when the menu or a control is missing, so callers test
    // each one before use.
    m = ui().find_menu(name_of("leaderboard"));
    list = list_of(m, "list_box");
    ui_control* h = m ? m->find_control(name_of("hint_desc")) : nullptr;
    ui_control* t = h ? h->query(ui_q_text_control) : nullptr;
    hint = t ? static_cast<ui_text_control*>(t) : nullptr;
}

// The board's answer shown: its rows, or an error text to show instead. Runs where the menus run.
void leaderboard_rows(u_vector<named_value>& rows, const choose_value& error) {
    ui_menu* m;
    ui_list_box* list;
    ui_text_control* hint;
    leaderboard_parts(m, list, hint);
    if (!error.text.empty()) {
        if (list) list->set_visible(0);
        if (hint) {
            hint->set_caption(error);
            hint->set_visible(1);
        }
    } else {
        if (list) {
            for (const named_value& r : rows) {
                // Rows beyond the list's capacity are dropped. The list is appended to and not
                // cleared here; leaderboard_stats() empties it before asking for new rows.
                if (list->items.size() >= ui_list_box::max_items) break;
                ui_list_item it;
                it.caption = choose_value(r.name);
                // Taken before the append, so it equals the position the item is about to get.
                it.index = list->items.size();
                it.flags = 1;
                it.value = -1;
                list->items.push_back(it);
            }
            list->set_visible(1);
            // The visible set is rebuilt only after all rows are in, and the refresh from row 0
            // follows it.
            list->rebuild_visible();
            list->refresh(0);
        }
        if (hint) hint->set_visible(0);
    }
    // Ends the wait that leaderboard_stats() began. It runs after an error as well as after rows,
    // or the menu would go on waiting.
    if (m) m->end_wait();
    rows.free();
}

// The board answers from its worker thread: the answer waits here for the next game update, which
// shows it. A later answer replaces one not shown yet.
struct leaderboard_mailbox {
    // Guards the three fields below. queued is true from the moment a delivery is asked for until
    // leaderboard_deliver() empties the box, which keeps at most one delivery pending.
    spin_lock lock;
    u_vector<named_value> rows;
    choose_value error;
    bool queued = false;
};

leaderboard_mailbox& mailbox() {
    static leaderboard_mailbox box;
    return box;
}

void leaderboard_deliver(void* object) {
    leaderboard_mailbox* box = static_cast<leaderboard_mailbox*>(object);
    u_vector<named_value> rows;
    choose_value error;
    {
        lock_guard<spin_lock> g(box->lock);
        // The contents are moved out under the lock and shown after it is released, so an
        // answering thread does not spin while the menus are rebuilt. Clearing queued in the same
        // block means an answer arriving afterwards asks for a delivery of its own.
        rows.swap(box->rows);
        error = box->error;
        box->error = choose_value();
        box->queued = false;
    }
    ui_chain_hold hold(ui_manager::existing());
    leaderboard_rows(rows, error);
}

// Any thread.
void leaderboard_answer(u_vector<named_value>& rows, choose_value& error) {
    leaderboard_mailbox& box = mailbox();
    bool queue = false;
    {
        lock_guard<spin_lock> g(box.lock);
        box.rows.clear();
        for (const named_value& r : rows)
            if (!box.rows.push_back(r)) break;
        box.error = error;
        // Only the answer that finds no delivery pending asks for one. If two answers arrive
        // before an update, the first queues the delivery and the second just replaces the
        // contents.
        queue = !box.queued;
        box.queued = true;
    }
    if (!queue) return;
    cgame* game = g_game;
    // Must stay outside the locked block: the direct call to leaderboard_deliver() takes the same
    // lock. It is also used when the game refuses the frame call, so the answer still gets shown.
    if (!game || !game->frame_calls().add(delegate(&box, function_address(&leaderboard_deliver)))) {
        // Without a game update to wait for the answer is shown now.
        leaderboard_deliver(&box);
    }
}

// Puts the menu into its loading state and then asks the board for rows. leaderboard_answer()
// receives them, leaderboard_deliver() carries them to the menus, and leaderboard_rows() ends the
// wait.
void leaderboard_stats(void*, ui_control*, const str_shared& arg) {
    ui_menu* m;
    ui_list_box* list;
    ui_text_control* hint;
    leaderboard_parts(m, list, hint);
    if (hint) {
        hint->set_caption(choose_value(name_of("$loading")));
        hint->set_visible(1);
    }
    if (list) {
        list->items.clear();
        list->rebuild_visible();
        list->refresh(0);
    }
    if (m) m->begin_wait();
    const bool around = arg == name_of("my");
    cleaderboard* board = g_game ? g_game->leaderboard : nullptr;
    if (board) {
        // The argument "my" sends -1 and anything else sends 0. The loading state is set up before
        // this call, so an early answer is not overwritten by it.
        board->request_rows(around ? -1 : 0, make_delegate(&leaderboard_answer));
    } else {
        // Without a board no answer would come, so an empty one is shown directly, which hides the
        // hint and ends the wait.
        u_vector<named_value> none;
        leaderboard_rows(none, choose_value());
    }
}

void leaderboard_on_activate(ui_menu*) {
    leaderboard_stats(nullptr, nullptr, name_of("my"));
}

void leaderboard_signout_on_activate(ui_menu* m) {
    if (ui_control* c = m->find_control(name_of("btn_cancel"))) c->set_visible(1);
    if (ui_control* c = m->find_control(name_of("btn_signin"))) {
        // Only the horizontal position changes; the button keeps its own height on the screen.
        c->set_position(vec2f{340.0f, c->get_local_position().y});
        if (ui_control* t = c->query(ui_q_text_control)) {
            choose_value caption(name_of("$signin"));
            caption.set_small_field(2);
            static_cast<ui_text_control*>(t)->set_caption(caption);
        }
    }
}

// ---- chapters of the add-ons and the campaign chooser ----------------------------------------------

void show_control(ui_menu* m, const char* name, bool on) {
    if (ui_control* c = m->find_control(name_of(name))) c->set_visible(on ? 1 : 0);
}

void dlc_switch_chapters(void*, ui_control* from, const str_shared&) {
    ui_menu* m = menu_of(from);
    if (!m || !from) return;
    // Two buttons share this handler and the name tells them apart. Each list, its play button and
    // the button leading to the other list are switched together, so one full set is visible at a
    // time. Any other control only causes the pointer update at the end.
    const bool to_dlc = from->name == name_of("btn_new_missions");
    if (to_dlc || from->name == name_of("btn_main_story")) {
        show_control(m, "list_box", !to_dlc);
        show_control(m, "list_box_dlc", to_dlc);
        show_control(m, "btn_play", !to_dlc);
        show_control(m, "btn_play_dlc", to_dlc);
        show_control(m, "btn_new_missions", !to_dlc);
        show_control(m, "btn_main_story", to_dlc);
        if (ui_list_box* l = list_of(m, to_dlc ? "list_box_dlc" : "list_box")) {
            // Focus moves after the visibility changes, so it goes to a list that is already
            // shown.
            m->set_focus(l, true);
            if (to_dlc) l->execute_enabled = 1;
            l->refresh_selection();
        }
    }
    // Hover and focus follow the controls shown now.
    m->pointer_moved();
}

// The two campaigns' pictures: the one in front (the higher layer) is the chosen one.
struct campaign_side {
    // The controls that make up one campaign's side of the chooser. Any of them may be null when
    // the menu lacks it, and side_of() fills them in exactly this order.
    ui_control *picture, *second, *stick, *group, *sound;
};

campaign_side side_of(ui_menu* m, const char* tag) {
    char n[64];
    const auto find = [&](const char* fmt) {
        // With the tag "xul" the formats give "icons_xul", "icons_xul_1", "icons_stick_xul" and so
        // on. The buffer is reused for each name, so the lookup has to happen before the next
        // call.
        std::snprintf(n, sizeof n, fmt, tag);
        return m->find_control(name_of(n));
    };
    return {find("icons_%s"), find("icons_%s_1"), find("icons_stick_%s"), find("groups_%s_choose"),
            find("sound_back_%s")};
}

ui_icon* icon_of(ui_control* c) {
    ui_control* i = c ? c->query(ui_q_icon) : nullptr;
    return i ? static_cast<ui_icon*>(i) : nullptr;
}

ui_sound* sound_of(ui_control* c) {
    ui_control* s = c ? c->query(ui_q_sound) : nullptr;
    return s ? static_cast<ui_sound*>(s) : nullptr;
}

// The number of layers to leave free below a picture for its group; 0 when the control is null or
// no move group.
uint32_t group_size(ui_control* g) {
    ui_control* q = g ? g->query(ui_q_move_group) : nullptr;
    return q ? static_cast<ui_move_group*>(q)->members().size() : 0u;
}

// Starts the fades and sounds for a change of side and, when swap is set, exchanges the two
// pictures' layers so that the side in "to" takes the place of the side in "from". Groups, sticks
// and second pictures are then placed relative to the new layers.
void switch_animation(ui_menu* m, const campaign_side& to, const campaign_side& from, bool swap) {
    for (ui_control* c : {from.picture, from.second, to.picture, to.second})
        if (ui_icon* i = icon_of(c)) i->start_fade(swap);
    if (to.group) to.group->update();
    ui_sound* to_sound = sound_of(to.sound);
    ui_sound* from_sound = sound_of(from.sound);
    const bool both_heard = to.sound && from.sound && to.sound->is_visible() && from.sound->is_visible();
    // Without a swap the sounds are simply set to their starting state. On a swap they change over
    // only when both sound controls are visible.
    if (!swap || both_heard) {
        if (to_sound) to_sound->play(true);
        if (from_sound) from_sound->play(false);
    }
    if (!swap || !to.picture || !from.picture) return;
    // Both layers are read before anything is set. With to at 10 and from at 20, a to group of 3
    // goes to 17 and a from group of 2 to 8, while the pictures end at 20 and 10. Layers are 8
    // bits wide, so a picture's layer must be at least its group's size or the difference wraps.
    const uint8_t g = to.picture->layer, h = from.picture->layer;
    if (to.group) to.group->set_layer(uint8_t(h - group_size(to.group)));
    if (from.group) from.group->set_layer(uint8_t(g - group_size(from.group)));
    to.picture->set_layer(h);
    from.picture->set_layer(g);
    if (to.second && from.second) {
        if (to.stick) to.stick->set_layer(uint8_t(h + 1));
        if (from.stick) from.stick->set_layer(uint8_t(g + 1));
        // The picture layers read here are the ones already exchanged. Continuing the example,
        // from.picture is now at 10, so a group of 2 around to.second goes to 10 - 2 - 3 = 5,
        // below the from side.
        if (ui_control* p = to.second->group_of())
            p->set_layer(uint8_t(from.picture->layer - group_size(p) - group_size(to.group)));
        if (ui_control* p = from.second->group_of())
            p->set_layer(uint8_t(to.picture->layer - group_size(p) - group_size(from.group)));
    }
    (void)m;
}

// False when either control is missing and also when the layers are equal, so the callers treat a
// tie as not behind.
bool behind(const ui_control* a, const ui_control* b) {
    return a && b && a->layer < b->layer;
}

void switch_game(void*, ui_control* from, const str_shared&) {
    ui_menu* m = menu_of(from);
    if (!m || !from) return;
    if (ui_sound* s = sound_of(m->find_control(name_of("sound_switch")))) s->play(true);
    const campaign_side first = side_of(m, "xul"), second = side_of(m, "xvk");
    // The first picture itself refreshes fades and sounds without a swap, because the last
    // argument is then false. The left button acts only while the first side is behind, and the
    // right button only while the second is, so pressing the button of the side already in front
    // changes nothing.
    if (from == first.picture ||
        (from->name == name_of("btn_switch_left") && behind(first.picture, second.picture)))
        switch_animation(m, first, second, from != first.picture);
    else if (from->name == name_of("btn_switch_right") && behind(second.picture, first.picture))
        switch_animation(m, second, first, true);
    // The layers may have changed above, so the menu's controls are put in order again.
    m->sort_controls_by_layer();
}

void choose_game_on_activate(ui_menu* m) {
    // Passing the picture as the sender takes the branch of switch_game() that does not swap,
    // which sets up fades and sounds for the order the menu already has.
    if (ui_control* c = m->find_control(name_of("icons_xul"))) switch_game(nullptr, c, name_of(""));
}

void choose_game(void*, ui_control* from, const str_shared&) {
    ui_menu* m = menu_of(from);
    if (!m) return;
    // The picture in front decides. If "icons_xul" lies behind "icons_xvk" the marker becomes
    // "Tessik"; in all other cases, a missing picture included, it becomes "Ulmar". The marker is
    // set before the menu closes, so whatever runs on closing sees the new campaign.
    const bool second = behind(m->find_control(name_of("icons_xul")), m->find_control(name_of("icons_xvk")));
    g_core.campaign_marker = second ? "Tessik" : "Ulmar";
    m->deactivate(false);
}

// With both campaigns installed the videos wait for the choice: the queue goes on once it is made.
void choose_game_on_deactivate(ui_menu*) {
    menu_videos_continue();
}

// ---- menu callbacks ------------------------------------------------------------------------------

void new_game_on_activate(ui_menu* m) {
    ui_list_box* l = list_of(m, "list_box");
    if (l) {
        // The refresh takes an unsigned row, so a negative selection, meaning none, is turned into
        // row 0 first.
        l->refresh(uint32_t(l->selected < 0 ? 0 : l->selected));
        for (ui_list_item& it : l->items) {
            choose_value h(it.hint.text);
            h.set_small_field(3);
            it.hint = h;
        }
    }
    if (ui_control* b = m->find_control(name_of("btn_select_episode"))) b->set_visible(0);
}

void new_game_step2_on_activate(ui_menu* m) {
    ui_list_box* l = list_of(m, "list_box");
    if (!l) return;
    l->rebuild_visible();
    const int32_t old = l->selected;
    l->set_selection(0);
    const int32_t rows = int32_t(l->rows()), count = int32_t(l->visible_count());
    // Would put the selected row 0 near the middle of the window, then limits the result to the
    // list. With 6 rows and 10 items it gives 0 - (3 - 1) = -2, which is under the limit of 5 and
    // is then raised to 0.
    int32_t first = 0 - (rows / 2 - 1);
    if (first > count - rows + 1) first = count - rows + 1;
    l->first_row = first < 0 ? 0 : first;
    if (old != 0) l->refresh_selection();
    // Turns on again what start_game() switched off, so the list works each time the menu opens.
    l->execute_enabled = 1;
}

void chapters_on_activate(ui_menu* m) {
    ui_list_box* dlc = list_of(m, "list_box_dlc");
    if (dlc) {
        dlc->set_visible(0);
        // All add-on items start out hidden, and the loop below shows those whose chapter the game
        // reports. An item left from an earlier opening therefore disappears when its chapter is
        // gone.
        for (ui_list_item& it : dlc->items)
            it.flags &= ~ui_list_box::item_shown;
    }
    // The add-ons' chapters: an item already listed for the level is shown again under the
    // chapter's caption, any other is appended.
    u_vector<cgame::addon_chapter> addons;
    if (g_game) g_game->addon_chapters(addons);
    for (const cgame::addon_chapter& c : addons) {
        if (!dlc) break;
        ui_list_item* listed = nullptr;
        // The first item with the level's name is taken and later duplicates stay hidden. Reusing
        // it keeps the list from growing each time the menu opens.
        for (ui_list_item& it : dlc->items)
            if (!listed && it.argument == c.level) listed = &it;
        if (listed) {
            listed->flags |= ui_list_box::item_shown;
            listed->caption = choose_value(c.caption);
            continue;
        }
        if (dlc->items.size() >= ui_list_box::max_items) break;
        ui_list_item it;
        it.caption = choose_value(c.caption);
        it.argument = c.level;
        it.index = dlc->items.size();
        it.flags = ui_list_box::item_shown;
        it.value = -1;
        if (!dlc->items.push_back(static_cast<ui_list_item&&>(it))) break;
    }
    // The button to the new missions appears only when there are add-on chapters and the campaign
    // is not "ulmar". The main story button starts hidden, as the main list is the one shown
    // first.
    if (!addons.empty() && menu_campaign_id() != name_of("ulmar")) {
        if (ui_control* c = m->find_control(name_of("btn_new_missions"))) c->set_visible(1);
        if (ui_control* c = m->find_control(name_of("btn_main_story"))) c->set_visible(0);
    }
    if (dlc) dlc->rebuild_visible();
    ui_list_box* l = list_of(m, "list_box");
    if (!l) return;
    int32_t shown = 0;
    for (ui_list_item& it : l->items) {
        // Arguments starting with '$' are videos, which change_level() plays without loading a
        // level, so they are shown whatever the player has reached.
        const bool video = !it.argument.empty() && it.argument.c_str()[0] == '$';
        if (video || menu_level_reached(it.argument)) {
            it.flags |= ui_list_box::item_shown;
            ++shown;
        } else {
            it.flags &= ~ui_list_box::item_shown;
        }
    }
    l->set_visible(1);
    l->rebuild_visible();
    // Selects row 0, or -1 when nothing is visible, and then moves the selection by the number of
    // items shown. The visible rows must be rebuilt before this, as the count comes from them.
    l->set_selection(l->visible_count() ? 0 : -1);
    l->move_selection(shown);
}

void nothing_menu(ui_menu*) {}

// The game fills the diary's list with the entries collected so far.
void diary_menu_on_activate(ui_menu* m) {
    if (g_game && m) g_game->fill_diary_list(m);
}

// The pause menu: the checkpoint button only with a checkpoint; the leaderboard only in the level
// that has one, and usable only with the platform's statistics.
void default_on_activate(ui_menu* m) {
    if (ui_control* c = m->find_control(name_of("btn_load_last_checkpoint")))
        c->set_enabled(g_game && !g_game->continue_name.empty());
    const bool board =
        g_engine.level && str_iequal(g_engine.level->level_name().c_str(), "tessik\\dlc_vantrel1");
    // The diary and leaderboard buttons exclude each other: the one level with a board shows the
    // leaderboard button, any other level, or none, the diary button.
    if (ui_control* c = m->find_control(name_of("btn_diary"))) c->set_visible(board ? 0 : 1);
    if (ui_control* c = m->find_control(name_of("btn_leaderboard"))) {
        cleaderboard* service = g_game ? g_game->leaderboard : nullptr;
        c->set_visible(board ? 1 : 0);
        c->set_enabled(board && service && service->service_available());
    }
}

void options_on_activate(ui_menu* m) {
    if (ui_control* c = m->find_control(name_of("btn_change_storage"))) c->set_visible(0);
    if (ui_control* c = m->find_control(name_of("btn_video"))) c->set_visible(1);
    if (ui_control* c = m->find_control(name_of("btn_video_mac"))) c->set_visible(0);
}

// Leaving the options after a change keeps it in the user configuration.
void options_on_deactivate(ui_menu* m) {
    // Uses the options of the manager that owns the menu, and those of the single instance when
    // the menu or its owner is null.
    option_set& set = (m && m->owner ? *m->owner : ui()).options;
    if (!set.is_modified()) return;
    console::instance()->execute("config_save");
    // Cleared only after the save has been run, so that closing the options again without a new
    // change writes nothing. default_keyboard() sets this same flag to get its keys saved here.
    set.set_modified(false);
}

// A text language chosen in a game takes effect when the game options close.
void game_options_on_deactivate(ui_menu* m) {
    option_set& set = (m && m->owner ? *m->owner : ui()).options;
    if (option_item* i = set.find(name_of("language_text"))) i->apply_now();
}

// The language chosen at the first start: applied, then the campaign's intro plays.
void select_lang_deactivate(ui_menu* m) {
    // The language is applied before the video command runs, so the intro starts with the new
    // choice in force.
    game_options_on_deactivate(m);
    console::instance()->execute(menu_campaign_id() == name_of("tessik") ? "r_video intro"
                                                                         : "r_video ulmar\\intro");
}

struct command_row {
    const char* name;
    ui_handler_fn fn;
};

} // namespace

void register_menu_handlers(ui_manager& m) {
    // The names are the keys by which handlers are found, so they must stay as they are spelled.
    // Several names may share one function, and names bound to nothing() are registered but have
    // no effect.
    static const command_row commands[] = {
        {"back_cancel_handler", &back_cancel},
        {"confirmation_ok_handler", &confirmation_ok},
        {"open_menu_handler", &open_menu},
        {"open_menu_handler_version", &open_menu_version},
        {"survival_mode_handler", &survival_mode},
        {"open_gamma_menu_handler", &open_gamma_menu},
        {"start_game_handler", &start_game},
        {"create_save_data_handler", &nothing},
        {"create_save_data_cancel_handler", &nothing},
        {"main_menu_handler", &main_menu},
        {"change_level_handler", &change_level},
        {"change_level_with_confirmation", &change_level},
        {"change_level_with_difficulty", &change_level_with_difficulty},
        {"use_default_keyboard_handler", &default_keyboard},
        {"use_default_config_handler", &default_config},
        {"load_last_checkpoint_handler", &load_last_checkpoint},
        {"execute_console_cmd_handler", &execute_console_cmd},
        {"vorlan_mode_checked", &vorlan_mode_checked},
        {"show_leaderboard", &open_menu},
        {"dlc_switch_chapters", &dlc_switch_chapters},
        {"change_storage", &change_storage},
        {"change_current_user", &nothing},
        {"show_help", &nothing},
        {"leaderboard_stats", &leaderboard_stats},
        {"newgame_item_changed", &newgame_item_changed},
        {"restart_game_to_apply_message", &restart_message},
        {"switch_game", &switch_game},
        {"choose_game", &choose_game},
        {"full_storage_try_again", &back_cancel},
        {"full_storage_without_saving", &back_cancel},
        {"btn_signin_handler", &back_cancel},
    };
    // Each name is also passed as the handler's user pointer. The cast only fits it to a plain
    // void pointer: the texts are literals and must not be written to. The handlers in this table
    // ignore that argument.
    for (const command_row& r : commands)
        m.add_handler(str_shared(r.name), r.fn, const_cast<char*>(r.name));
    m.add_menu_callback(str_shared("new_game_on_activate"), &new_game_on_activate);
    m.add_menu_callback(str_shared("new_game_step2_on_activate"), &new_game_step2_on_activate);
    m.add_menu_callback(str_shared("game_options_on_activate"), &nothing_menu);
    m.add_menu_callback(str_shared("options_on_activate"), &options_on_activate);
    m.add_menu_callback(str_shared("default_on_activate"), &default_on_activate);
    m.add_menu_callback(str_shared("backup_user_config"), &backup_user_config);
    m.add_menu_callback(str_shared("dbg_select_level_on_activate"), &dbg_select_level_on_activate);
    m.add_menu_callback(str_shared("restore_user_config"), &restore_user_config);
    m.add_menu_callback(str_shared("gamma_menu_deactivate"), &gamma_menu_deactivate);
    // Registered apart from the menu callbacks because it returns a bool, with false standing for
    // changes that still await an answer.
    m.add_close_callback(str_shared("confirm_video_settings"), &confirm_video_settings);
    m.add_menu_callback(str_shared("options_on_deactivate"), &options_on_deactivate);
    m.add_menu_callback(str_shared("game_options_on_deactivate"), &game_options_on_deactivate);
    m.add_menu_callback(str_shared("chapters_on_activate"), &chapters_on_activate);
    m.add_menu_callback(str_shared("diary_menu_on_activate"), &diary_menu_on_activate);
    m.add_menu_callback(str_shared("select_lang_deactivate"), &select_lang_deactivate);
    m.add_menu_callback(str_shared("leaderboard_on_activate"), &leaderboard_on_activate);
    m.add_menu_callback(str_shared("leaderboard_signout_on_activate"), &leaderboard_signout_on_activate);
    m.add_menu_callback(str_shared("choose_game_on_activate"), &choose_game_on_activate);
    m.add_menu_callback(str_shared("choose_game_on_deactivate"), &choose_game_on_deactivate);
    m.add_draw_callback(
        str_shared("newgame_draw_list_item"),
        [](void*, ui_control* list, float fade, uint32_t index) {
            // The control is cast without a check, so this callback may only be attached to list
            // boxes.
            static_cast<ui_list_box*>(list)->draw_item(fade, index);
        },
        nullptr);
    m.add_draw_callback(str_shared("leaderboard_draw_list_item"), &ui_list_draw_columns, nullptr);
    m.add_draw_callback(str_shared("diary_draw_list_item"), &ui_list_draw_argument, nullptr);
}
