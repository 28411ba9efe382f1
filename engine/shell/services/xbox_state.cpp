/*
 * Connects the game to the platform's online services and advances, frame by frame, the messages,
 * notices and saves that depend on them. online_start comes before xbox_state::create, because
 * create copies g_engine.steam into session and send_achievements keeps its queue while that is
 * zero. The stats callback only posts a message; update takes at most one message a frame, lets
 * notification_step show or resolve one notice, and after that refreshes the saves, sends
 * achievements and starts a deferred save. Messages are guarded by queue_lock, whereas the pending
 * notices have no lock and belong to the thread that runs update.
 */
#include "engine/shell/services/xbox_state.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/archive/archive_io.h"
#include "core/async/async_queue.h"
#include "core/console/console.h"
#include "core/containers/sort.h"
#include "core/files/user_file.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "engine/commands/save_commands.h"
#include "engine/input/cinput.h"
#include "engine/session/game_session.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/startup/core_globals.h"
#include "platform/online/net.h"
#include "platform/online/online.h"
#include "platform/os/os_files.h"

xbox_state* g_xbox = nullptr;

namespace {

void* net_alloc(size_t n) {
    return mem_alloc(n, "enet");
}
void net_free(void* p) {
    if (p) mem_free(p);
}
void net_no_memory() {
    // ENet's own answer would be to abort; the failing ENet call reports the failure instead.
    log_printf("! ENet: out of memory");
}

// Severity 2 is logged as it comes, 0 gets the plain prefix and every other value the one with the
// tilde.
void warning_hook(int severity, const char* text) {
    if (severity == 2)
        log_printf("%s", text);
    else
        log_printf("%s%s", severity ? "~[STEAM]" : "[STEAM]", text);
}

uint32_t g_app_id = 0;

// The four callbacks of the session: stats received posts message 10 for our game, the rest are
// listened to and ignored.
struct stats_received_cb : plat::online::callback_holder {
    void run(const void* data) override {
        plat::online::user_stats_received r;
        // The callback hands over untyped bytes, so they are copied into a local struct rather
        // than read through a cast pointer.
        std::memcpy(&r, data, sizeof r);
        ::user_stats_received(r.game_id);
    }
};
struct ignored_cb : plat::online::callback_holder {
    void run(const void*) override {}
};

struct registered_callbacks {
    stats_received_cb received;
    ignored_cb stored, achievement_stored, dlc;
    registered_callbacks() {
        // Fetched before the callbacks are registered, since user_stats_received compares against
        // it and treats 0 as not known yet.
        g_app_id = plat::online::app_id();
        plat::online::register_callback(&received, plat::online::cb_user_stats_received);
        plat::online::register_callback(&stored, plat::online::cb_user_stats_stored);
        plat::online::register_callback(&achievement_stored, plat::online::cb_achievement_stored);
        plat::online::register_callback(&dlc, plat::online::cb_dlc_installed);
    }
    ~registered_callbacks() {
        plat::online::unregister_callback(&received);
        plat::online::unregister_callback(&stored);
        plat::online::unregister_callback(&achievement_stored);
        plat::online::unregister_callback(&dlc);
    }
};

bool same_text(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

void show_box(const char* key, bool yes_no) {
    // The box gets the address of the shared answer field; the follow-up codes 2, 21 and 23 in
    // notification_step read it after the box has closed.
    modules_ui().message_box(key, yes_no, g_xbox ? &g_xbox->answer : nullptr);
}

} // namespace

// Stats of another game are ignored. Due frame 0 makes the message due at once; update answers it
// with rebuild_unlocked.
void user_stats_received(uint64_t game_id) {
    if (game_id == g_app_id && g_app_id != 0 && g_xbox)
        g_xbox->post_message(xbox_state::msg_stats_received, 0);
}

void online_pump() {
    if (!g_engine.steam) return;
    // Built on the first call that gets past the check above, so the application id is asked for
    // only once the services run.
    static registered_callbacks callbacks;
    plat::online::run_callbacks();
}

namespace {
// Open only while the platform services run and their overlay is on.
class platform_overlay final : public input_overlay {
  public:
    void open_page(const char* page) override {
        if (g_engine.steam && plat::online::overlay_enabled()) plat::online::activate_overlay(page);
    }
};
} // namespace

// Returns false with g_engine.steam at 0 when the services do not start; the save roots then stay
// without a user id. A successful call appends the id to the global roots, so it is made once.
bool online_start() {
    static platform_overlay overlay;
    input_set_overlay(&overlay);
    g_engine.steam = 0;
    plat::online::set_warning_hook(&warning_hook);
    plat::online::set_user_roots({g_core.save_roots[0], g_core.save_roots[1]});
    if (!plat::online::init()) return false;
    g_engine.steam = 1;
    char id[32];
    snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(plat::online::user_id()));
    // Saves are kept per user: both roots end in the user's id.
    for (int i = 0; i < 2; ++i) {
        std::string& root = g_core.save_roots[i];
        if (root.empty()) continue;
        // The id is appended directly, so a root has to end in a slash already: "saves/" and id
        // 0x1a2b give "saves/1a2b/".
        root += std::string(id) + "/";
        plat::make_dirs(root);
        user_folder_set(i, root.c_str());
    }
    return true;
}

void online_stop() {
    // Done before the check because online_start installs the overlay even when the services then
    // fail to start.
    input_set_overlay(nullptr);
    if (!g_engine.steam) return;
    plat::online::shutdown();
    g_engine.steam = 0;
}

// Null for a language outside the table; apply_steam_language then leaves the text language alone.
const char* language_code_for(const char* name) {
    static const char* const table[][2] = {
        {"english", "us"}, {"dutch", "nl"},  {"french", "fr"}, {"german", "de"},  {"italian", "it"},
        {"russian", "ru"}, {"polish", "pl"}, {"czech", "cs"},  {"spanish", "es"}, {"japanese", "jp"}};
    // Whole names only: a longer name that begins with a listed one is another language.
    for (const auto& row : table)
        if (same_text(row[0], name)) return row[1];
    return nullptr;
}

// Null only when memory runs out; a failed ENet start is logged and the state is still returned.
// g_xbox is not set here, so the caller publishes the object.
xbox_state* xbox_state::create() {
    void* mem = mem_alloc_aligned(sizeof(xbox_state), alignof(xbox_state), "xbox_state");
    if (!mem) return nullptr;
    xbox_state* s = ::new (mem) xbox_state;
    // The multiplayer session's transport shares the engine heap.
    if (!plat::net::initialise(&net_alloc, &net_free, &net_no_memory))
        log_printf("! ENet could not be initialised");
    s->session = g_engine.steam;
    g_saved_state_lists = s;
    return s;
}

void xbox_state::destroy(xbox_state* s) {
    if (!s) return;
    // Both globals are cleared before the destructor runs, so nothing reaches a half-destroyed
    // state through them. The destructor is called by hand because create placed the object in
    // engine heap memory.
    if (g_xbox == s) g_xbox = nullptr;
    if (g_saved_state_lists == s) g_saved_state_lists = nullptr;
    s->~xbox_state();
    mem_free(s);
    plat::net::deinitialise();
}

xbox_state::~xbox_state() {
    io_lock.destroy();
}

bool xbox_state::in_main_menu_level() const {
    return g_engine.level && is_menu_level(g_engine.level->level_name());
}

void xbox_state::post_message(uint32_t kind, uint32_t due_frame) {
    lock_guard<spin_lock> g(queue_lock);
    messages.push_back(message{kind, due_frame});
}

void xbox_state::discard_messages(uint32_t kind) {
    lock_guard<spin_lock> g(queue_lock);
    // Walks backwards so that erasing an entry does not shift those still to be checked; the test
    // before the decrement also copes with an empty list.
    for (uint32_t i = messages.size(); i-- > 0;)
        if (messages[i].kind == kind) messages.erase(i);
}

bool xbox_state::has_notification(uint32_t code) const {
    for (uint32_t c : pending)
        if (c == code) return true;
    return false;
}

bool xbox_state::take_notification(uint32_t code) {
    for (uint32_t i = 0; i < pending.size(); ++i)
        if (pending[i] == code) {
            pending.erase(i);
            return true;
        }
    return false;
}

// Keeps the list free of duplicates and of notices that a stronger one covers: 3 replaces 4 and
// 24, and 24 replaces 14. With {4, 9} pending, pushing 3 leaves {9, 3}, and a later 24 is dropped.
// The removals come before the duplicate test, so they happen even when the code itself is already
// pending.
void xbox_state::push_notification(uint32_t code) {
    if (code == 3) {
        if (g_engine.game) g_engine.game->clear_saving_marker();
        while (take_notification(4)) {
        }
        while (take_notification(24)) {
        }
    }
    if (code == 24)
        while (take_notification(14)) {
        }
    if ((code == 4 || code == 24) && has_notification(3)) return;
    if (code == 14 && has_notification(24)) return;
    if (has_notification(code)) return;
    pending.push_back(code);
    // Lets notification_step take ordinary codes from the front of the list again; while this is
    // nonzero it takes only the prioritised ones.
    notices_first = 0;
}

// 0xFFFF means no achievement. The queue stores the table's own name pointers, so the table must
// stay alive until send_achievements has run. The id is recorded even if no row carries it.
void xbox_state::unlock_achievement(uint16_t id) {
    if (id == 0xFFFF) return;
    const achievement_row* table = g_engine.game ? g_engine.game->achievement_table() : nullptr;
    for (const achievement_row* r = table; r && r->name; ++r)
        if (r->id == id) {
            achievements_to_send.push_back(r->name);
            break;
        }
    unlocked.insert_sorted(unlocked_id{id});
}

bool xbox_state::is_unlocked(uint16_t id) const {
    return id != 0xFFFF && unlocked.find_sorted(id) != unlocked.end();
}

void xbox_state::send_achievements() {
    // Returning before the swap keeps the names queued for a later frame.
    if (!session || !g_engine.steam) return;
    achievements_sending.swap(achievements_to_send);
    achievements_to_send.clear();
    if (achievements_sending.empty()) return;
    for (const char* name : achievements_sending)
        plat::online::set_achievement(name);
    // One store call after the loop covers the whole batch.
    plat::online::store_stats();
    achievements_sending.clear();
}

void xbox_state::set_counter(uint32_t id, int32_t value) {
    auto r = stats.insert_sorted(stat_pair{id, value});
    // Writing through the entry makes the new value hold when the id was already present, too.
    if (r.entry) r.entry->value = value;
}

bool xbox_state::get_counter(uint32_t id, int32_t* value) const {
    const stat_pair* p = stats.find_sorted(id);
    if (p == stats.end()) return false;
    if (value) *value = p->value;
    return true;
}

void xbox_state::remove_counter(uint32_t id) {
    const stat_pair* p = stats.find_sorted(id);
    if (p != stats.end()) stats.erase(uint32_t(p - stats.begin()));
}

// Replaces the known set with the services' answer instead of merging the two. The new set is
// built aside, so an early return leaves the old one whole.
void xbox_state::rebuild_unlocked() {
    const achievement_row* table = g_engine.game ? g_engine.game->achievement_table() : nullptr;
    u_vector<unlocked_id> found;
    for (const achievement_row* r = table; r && r->name; ++r) {
        bool on = false;
        // An answer the services cannot give leaves what we knew.
        if (!plat::online::get_achievement(r->name, &on)) return;
        if (on) found.push_back(unlocked_id{r->id});
    }
    // is_unlocked searches with find_sorted, so the ids must be in order, and sorting also puts
    // duplicates side by side for the pass below: 7, 3, 7 becomes 3, 7, 7 and then 3, 7.
    shell_sort(found.begin(), found.end(),
               [](const unlocked_id& a, const unlocked_id& b) { return a.key < b.key; });
    u_vector<unlocked_id> unique;
    for (const unlocked_id& u : found)
        if (unique.empty() || unique.back().key != u.key) unique.push_back(u);
    unlocked.swap(unique);
}

void xbox_state::apply_steam_language() {
    // Applies only while the configuration is missing, so a language the player has saved is not
    // overwritten.
    if (!g_engine.steam || !g_engine.config_missing()) return;
    const std::string name = plat::online::game_language();
    if (const char* code = language_code_for(name.c_str())) g_engine.set_text_language(code);
}

// One routine serves both directions, so the names and order of the two fields cannot drift apart
// between saving and loading.
bool xbox_state::io_rich_presence(archive_stream& ar, int32_t& location, int32_t& action) {
    io(ar, "_rich_presence_location", location);
    io(ar, "_rich_presence_action", action);
    return !ar.failed();
}

void xbox_state::save_rich_presence(archive_stream& w) const {
    // Copies, because the shared routine takes references it may write to and this method is
    // const.
    int32_t location = rich_presence_location, action = rich_presence_action;
    io_rich_presence(w, location, action);
}

void xbox_state::load_rich_presence(archive_stream& r) {
    io_rich_presence(r, rich_presence_location, rich_presence_action);
}

// Shows at most one notice a call and clears its flag first, so each is shown once per report.
// True ends update's frame. The low five bits of corrupt_saves share a single box.
bool xbox_state::corrupt_notice_step() {
    igame_session* game = g_engine.game;
    if (!game) return false;
    if (game->corrupt_flags & 1) {
        game->corrupt_flags &= uint8_t(~1u);
        show_box("$corrupted_dlc_message", false);
        notices_shown_ = 1;
        return true;
    }
    if (game->corrupt_flags & 2) {
        game->corrupt_flags &= uint8_t(~2u);
        show_box("$corrupt_save_ps3", false);
        game->clear_load_request(0);
        notices_shown_ = 1;
        return true;
    }
    if (game->corrupt_saves & 0x1F) {
        game->corrupt_saves &= ~0x1Fu;
        show_box("$corrupt_save", false);
        notices_shown_ = 1;
        return true;
    }
    // All shown: the question whether to overwrite them follows, once.
    if (notices_shown_ && !corrupt_shown) {
        corrupt_shown = 1;
        push_notification(20);
    }
    return false;
}

// True tells update to end the frame here, false lets it go on to saves and achievements. At most
// one code is handled per call.
bool xbox_state::notification_step() {
    const uint32_t state = g_engine.state.load();
    static const uint32_t loading_codes[] = {3, 4, 25, 11, 18};
    if (state != engine_state_running && state != engine_state_wait_key) return true;
    const bool box_open = modules_ui().message_box_open();
    // An open box lets the frame go on unless 19 is pending. Code 11 pushes 19 along with its box,
    // which holds back the later steps until that box closes; 19 is then simply removed.
    if (box_open) return has_notification(19);

    uint32_t code = 0;
    // 12 and 26 wait for the running state because they report on the map change that 4 and 25
    // queued.
    if (state == engine_state_running) {
        if (has_notification(12))
            code = 12;
        else if (has_notification(26))
            code = 26;
    }
    // The codes that lead away from the level go first, by priority; while a load finishes they are
    // the only ones.
    for (uint32_t c : loading_codes)
        if (!code && has_notification(c)) code = c;
    if (state == engine_state_wait_key && !code) return false;
    if (!code && !pending.empty() && !notices_first) code = pending[0];
    if (!code) return corrupt_notice_step();

    console* con = console::instance();
    igame_session* game = g_engine.game;
    take_notification(code);
    switch (code) {
    case 3:
    case 4:
    case 25:
        con->queue("change_map %s", campaign_start_folder().c_str());
        // The explanation is left for after the map change: 3 leads to 11, 4 to 12 and 25 to 26.
        push_notification(code == 3 ? 11 : code == 4 ? 12 : 26);
        return true;
    case 11:
        show_box("$return_to_main_menu_corrupted_save_message", false);
        push_notification(19);
        return true;
    case 12:
        show_box("$return_to_main_menu_load_not_available_message", false);
        return true;
    case 26:
        show_box("$no_storage_device_has_been_selected_message", false);
        return true;
    case 18:
        if (answer == 1) return true;
        signed_out = 1;
        log_printf("user-cancelled-login");
        if (!in_main_menu_level()) save_pending = 0;
        return true;
    case 1:
        if (!game || game->pending_save_name.empty()) {
            if (!pending_level.empty())
                con->execute("change_map %s", pending_level.c_str());
            else
                con->execute("mainmenu new_game_menu");
            return true;
        }
        // Reset before the question, so that an earlier yes cannot be taken for the answer when
        // code 2 is handled. Codes 20 and 22 do the same for 21 and 23.
        answer = 0;
        show_box("$game_progress_will_be_lost_message", true);
        push_notification(2);
        return true;
    case 2:
        if (answer == 1) {
            if (game) game->pending_save_name = str_shared();
            if (!pending_level.empty()) {
                con->execute("change_map %s", pending_level.c_str());
            } else {
                // With false, readable saves are deleted as well; codes 21 and 23 pass true and
                // remove only the unreadable ones.
                delete_marked_saves(false);
                con->execute("mainmenu new_game_menu");
            }
        }
        pending_level = str_shared();
        return true;
    case 5:
        show_box("$storage_device_has_been_removed_message", false);
        return true;
    case 6:
        show_box("$storage_device_has_been_removed_message", false);
        push_notification(7);
        return true;
    case 7:
        con->execute("change_map %s", campaign_start_folder().c_str());
        return true;
    case 14:
        show_box("$return_to_main_menu_message", false);
        push_notification(15);
        return true;
    case 20:
        answer = 0;
        show_box("$overwrite_corrupt_message", true);
        push_notification(21);
        return true;
    case 21:
        if (answer == 1) delete_marked_saves(true);
        return false;
    case 22:
        answer = 0;
        show_box("$game_progress_will_be_lost_message", true);
        push_notification(23);
        return true;
    case 23:
        if (answer == 1) {
            delete_marked_saves(true);
            if (!in_main_menu_level() && game) game->save_current();
        }
        return false;
    case 24:
        show_box("$insufficient_storage_space_message", false);
        return true;
    default: // 15, 19 and unknown codes are only removed
        return false;
    }
}

void xbox_state::update() {
    cengine& e = g_engine;
    // Taken before step 8 sets started: step 9 must tell the first complete frame from later ones,
    // and on that first frame it refreshes only in a menu level.
    const bool was_started = started != 0;
    // 1. The pad-or-mouse mode.
    if (g_input) {
        const uint8_t now = g_input->pad_in_use() ? 1 : 0;
        if (now != pad_in_use) {
            const uint8_t before = pad_in_use;
            pad_in_use = now;
            if (e.level && e.level->load_phase() != 0) {
                if (e.game) e.game->set_pad_mode(now);
                // A switch to the pad, or to the mouse with the pad still connected, only
                // refreshes the texts. If the pad is gone, the main menu is opened, unless a box
                // or a menu level is already up.
                if (now || g_input->pad_connected())
                    e.refresh_texts();
                else if (before && !modules_ui().message_box_open() && !in_main_menu_level())
                    console::instance()->queue("mainmenu");
            }
        }
    }
    // 2. Nothing more until the first level has loaded.
    if (!ready) return;
    // 3.
    storage_queue::instance().step();
    storage_queue::instance().delete_finished();
    // 4.
    if (g_input) pad_index_seen = g_input->pad_index();
    // 5. Messages, one per frame, in order of posting.
    {
        message m{0, 0};
        bool have = false;
        {
            lock_guard<spin_lock> g(queue_lock);
            if (!messages.empty()) {
                // Only the front message is looked at. If it is due at frame 120, then at frame
                // 100 it holds back everything posted behind it and also ends update here, before
                // the notices and saves.
                if (messages[0].due_frame > e.frame) return;
                m = messages[0];
                messages.erase(0);
                have = true;
            }
        }
        if (have && m.kind == msg_storage_done) {
            // queue_lock has been released by now, so the two locks are never nested here.
            // storage_lock keeps storage_record_file from changing the list while the game takes
            // it.
            lock_guard<spin_lock> g(storage_lock);
            if (e.game) {
                e.game->take_storage_entries(storage_done, true);
                saves_listed(e.game);
            }
        } else if (have && m.kind == msg_stats_received) {
            rebuild_unlocked();
        }
    }
    // 6.
    if (!started) console::instance()->queue("engine_step 1");
    // 7.
    if (notification_step()) return;
    started = 1;
    // 8.
    if (retry_at_menu && in_main_menu_level()) save_pending = 1;
    // 9.
    if (save_pending) {
        // Cleared first, so one request gives one refresh. If the game refuses it, retry_at_menu
        // raises the request again once a menu level is loaded.
        save_pending = 0;
        retry_at_menu = 0;
        if (was_started || in_main_menu_level()) {
            if (!e.game || e.game->can_refresh_profile()) {
                achievements_to_send.clear();
                plat::online::request_current_stats();
                if (g_async) {
                    if (io_request* r = make_enumeration_request()) g_async->push(r);
                }
            } else {
                retry_at_menu = 1;
            }
        }
    } else {
        send_achievements();
    }
    // 10.
    const int8_t signal = storage_device_signal.exchange(-1);
    if (signal >= 1) push_notification(signal == 127 ? 6 : 5);
    // 11. One deferred save a frame while the game runs.
    if (e.state.load() == engine_state_running && e.level && e.level->load_phase() == 5 && e.game) {
        // Taking the request passes its ownership here: it is either handed to the I/O queue or
        // deleted, which drops that save.
        if (io_request* r = e.game->take_deferred_save()) {
            if (saving_blocked || !g_async)
                delete r;
            else
                g_async->push_priority(r);
        }
    }
}
