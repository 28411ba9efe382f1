#include "engine/shell/loading/map_loader.h"
#include "engine/window/main_window.h"

#include "animation/resources/anim_resource_manager.h"
#include "core/async/async_queue.h"
#include "core/async/io_request.h"
#include "core/console/console.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"
#include "core/vfs/vfs.h"
#include "engine/input/cinput.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/session/game_session.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/shell/secondary_thread.h"
#include "engine/startup/core_globals.h"
#include "physics/world/physics_world.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_threads.h"
#include "platform/window/window.h"
#include "sound/manager/sound_manager.h"
#include "urender/front/crender.h"
#include "urender/video/video_quad.h"

#include <cstdio>
#include <cstring>

map_loader_state g_loader;

namespace {

constexpr uint32_t render_bit_loading = 1u << 5;
constexpr uint32_t render_bit_streaming = 1u << 6;
constexpr uint32_t minimum_screen_ms = 1000;
constexpr uint32_t long_load_ms = 59000;
constexpr uint32_t skip_window_ms = 5000;
constexpr uint32_t action_skip = 35;
constexpr uint32_t loading_resources_limit_ms = 10000;

bool video_playing() {
    return g_render && g_render->video_in_progress();
}

// Waits for the secondary thread's end of the turn while the pool runs on this thread too.
void wait_done() {
    g_engine.tasks.wait_helping(g_engine.done);
    g_engine.secondary_idle.store(1);
}

void release_go() {
    g_engine.secondary_idle.store(0);
    g_engine.go.release(1);
}

// One turn of the wait beside a video: one message, the prefetch, every queued task, 30 ms.
void video_wait_turn() {
    loader_drop_message();
    if (g_engine.game) g_engine.game->prefetch_step();
    g_engine.tasks.run_all();
    while (g_engine.tasks.run_low_one()) {
    }
    plat::thread_yield(30);
}

void prefetch_resources(const char* name, bool prefetch) {
    if (g_engine.game) g_engine.game->prefetch_start(name, prefetch);
    g_loader.render_bits.fetch_or(render_bit_streaming);
    if (g_render) g_render->render(-1);
    while (g_engine.game && !g_engine.game->prefetch_done()) {
        g_engine.game->prefetch_step();
        if (g_render) g_render->render(-1);
        plat::thread_yield(1);
    }
    g_loader.render_bits.fetch_and(~render_bit_streaming);
    loader_progress("maploader_resources");
}

void hand_over(const char* name) {
    g_loader.map_name = name;
    g_loader.saved_game_name = g_loader.map_save_name;
    g_loader.render_bits.fetch_or(render_bit_loading);
    release_go();
}

// Equal without regard to ASCII case.
bool same_name(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return b[n] == 0;
}

// The child folder of `folder` named `part` in any case, through the patches' overlays; its table
// and index, false when none.
bool find_folder_nocase(vfs& v, uint32_t table, uint32_t folder, const char* part, size_t n,
                        uint32_t* out_table, uint32_t* out_index, std::string* spelt, int depth = 0) {
    const vfs_entry* f = v.table_entry(table, folder);
    if (!f || !f->is_folder() || depth > 64) return false;
    if (f->link_table && !(f->flags & vfs_flag_end_of_chain) &&
        find_folder_nocase(v, f->link_table, f->link_index, part, n, out_table, out_index, spelt, depth + 1))
        return true;
    for (uint32_t i = f->first_child; i < f->first_child + f->child_count; ++i) {
        const vfs_entry* e = v.table_entry(table, i);
        if (!e || !e->is_folder() || !e->name.c_str() || !same_name(part, e->name.c_str(), n)) continue;
        *out_table = table;
        *out_index = i;
        *spelt = e->name.c_str();
        return true;
    }
    return false;
}

uint32_t system_clock() {
    return plat::milliseconds();
}

} // namespace

void loader_drop_message() {
    plat::window::message m;
    if (!plat::window::poll_message(&m)) return;
    // Nothing is dispatched while a video covers the load, but a close or quit must not be lost.
    if (m.type == plat::window::msg_type::quit || m.type == plat::window::msg_type::close)
        console::instance()->queue("quit");
}

bool loader_dispatch_message() {
    plat::window::message m;
    if (!plat::window::poll_message(&m)) return false;
    // The quit message ends the main loop, which is not running now: the queued "quit" does it later.
    if (main_window_dispatch(m)) return false;
    console::instance()->queue("quit");
    return true;
}

uint32_t loader_now_ms() {
    return g_loader.clock_ms ? g_loader.clock_ms() : system_clock();
}

uint32_t loader_pump_sleep_ms(uint32_t work_ms) {
    const int32_t s = work_ms >= 16 ? 0 : int32_t(3 * (16 - work_ms) / 4);
    return s < 1 ? 1 : uint32_t(s);
}

void loader_pump() {
    const uint64_t t0 = plat::counter();
    // Connections stay served while a level loads: the turn's low task below runs the poll.
    if (g_engine.network) {
        modules_game().net_update();
        modules_game().net_queue_poll();
    }
    const uint32_t layers = g_render ? g_render->loading_layers() : 0;
    if (g_render) g_render->render(-1);
    loading_screen_after_render(layers);
    g_engine.tasks.run_one();
    g_engine.tasks.run_low_one();
    const uint64_t work_ms = (plat::counter() - t0) * 1000 / plat::counter_frequency();
    plat::thread_yield(loader_pump_sleep_ms(uint32_t(work_ms > 1000 ? 1000 : work_ms)));
    // The platform services' answers keep arriving during a load.
    if (g_engine.steam) online_pump();
}

std::string resolve_level_name(const char* name) {
    const std::string plain = name ? name : "";
    vfs* v = vfs::instance();
    if (!v || plain.empty() || v->table_size(0) == 0) return plain;
    uint32_t t = 0, i = 0;
    std::string spelt;
    if (!find_folder_nocase(*v, 0, 0, "content", 7, &t, &i, &spelt) ||
        !find_folder_nocase(*v, t, i, "maps", 4, &t, &i, &spelt))
        return plain;
    std::string out;
    size_t start = 0;
    while (start <= plain.size()) {
        size_t end = plain.find('\\', start);
        if (end == std::string::npos) end = plain.size();
        if (end > start) {
            if (!find_folder_nocase(*v, t, i, plain.c_str() + start, end - start, &t, &i, &spelt))
                return plain;
            if (!out.empty()) out += '\\';
            out += spelt;
        }
        start = end + 1;
    }
    return out.empty() ? plain : out;
}

namespace {
constexpr uint32_t download_poll_ms = 100;

// The level-availability thread: reads the content and writes the loader's download bytes, nothing
// else. It looks in short steps so that a stop ends it soon.
void download_watch_run(void*) {
    map_loader_state& l = g_loader;
    while (!l.download_stop.load()) {
        if (level_available(l.download_level.c_str())) {
            l.downloaded.store(1);
            break;
        }
        for (uint32_t waited = 0; waited < download_poll_ms && !l.download_stop.load(); waited += 10)
            plat::thread_yield(10);
    }
    l.download_running.store(0);
}
} // namespace

bool loader_wait_for_level(const char* name) {
    map_loader_state& l = g_loader;
    l.download_level = name ? name : "";
    l.downloaded.store(0);
    l.download_stop.store(0);
    l.download_running.store(1);
    log_printf("* [loader] level '%s' is not in the content yet; waiting for it", l.download_level.c_str());
    // Without its thread the wait still ends: the loader then looks for the level on its own turns.
    const bool watched = thread_try_spawn(&download_watch_run, "core_level_downloaded_thread", 0, nullptr);
    if (!watched) {
        l.download_running.store(0);
        log_printf("! [loader] no thread to watch for level '%s'; the loader looks for it itself",
                   l.download_level.c_str());
    }
    bool cancelled = false;
    while (!l.downloaded.load()) {
        // The wait may be long: the window stays served, and closing it ends the wait too.
        if (g_engine.load_cancel_request.load() || loader_dispatch_message()) {
            cancelled = true;
            break;
        }
        if (!watched && level_available(l.download_level.c_str())) break;
        if (g_input) g_input->update();
        l.pump_turns.fetch_add(1);
        loader_pump();
    }
    l.download_stop.store(1);
    // The thread reads the level name: it must be gone before the name changes again.
    while (watched && l.download_running.load())
        plat::thread_yield(1);
    l.pump_turns.store(0);
    l.download_stop.store(0);
    if (cancelled) log_printf("* [loader] the wait for level '%s' was cancelled", l.download_level.c_str());
    return !cancelled;
}

bool level_available(const char* name) {
    vfs* v = vfs::instance();
    if (v && v->open_level_package(name)) return true;
    char path[300];
    snprintf(path, sizeof path, "content\\maps\\%s\\level", name);
    if (vfs_file_exists(path)) return true;
    // A loose tree without packed content.
    if (!v) return false;
    const std::string loose = v->host_path(path);
    FILE* f = loose.empty() ? nullptr : fopen(loose.c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

bool level_name_well_formed(const char* name) {
    if (!name || !*name) return false;
    size_t component = 0, length = 0;
    for (const char* p = name; *p; ++p, ++length) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            if (component == 0) return false; // leading or doubled separator
            component = 0;
            continue;
        }
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
        ++component;
    }
    // The loader builds "content\maps\<name>\level" in a path of 260 characters.
    return component > 0 && length <= 200;
}

bool level_name_acceptable(const char* name, std::string* out, bool in_content) {
    const char* text = name ? name : "";
    if (!*text && campaign_start_folder().empty()) {
        if (out) out->clear();
        return true;
    }
    if (!level_name_well_formed(text)) {
        // The name may hold anything: log a printable copy of its start.
        char shown[64];
        size_t n = 0;
        for (const char* p = text; *p && n + 1 < sizeof shown; ++p)
            shown[n++] = (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) ? '?' : *p;
        shown[n] = 0;
        log_printf("! level name refused: '%s'", shown);
        return false;
    }
    std::string resolved = resolve_level_name(text);
    fail_if_text(in_content && !level_available(resolved.c_str()), false,
                 "! level '%s' is not in the content", text);
    if (out) *out = std::move(resolved);
    return true;
}

void loader_load_completed() {
    g_engine.warmup_frames = g_engine.warmup_total = cengine::warmup_after_load;
}

// ---- loading screens ---------------------------------------------------------------------------

namespace {

// What the begin step decided for this frame's loading screen.
struct loading_frame_state {
    bool game = false;    // a game and no video: the fade-out may draw
    bool shown = false;   // the loading screen shows this frame
    bool running = false; // the engine state was running
    bool narrow = false;  // its texts keep to the middle third
    uint32_t left = 0, third = 0;
};
loading_frame_state g_loading_frame;

} // namespace

void loading_screen_frame_begin() {
    loading_frame_state& f = g_loading_frame;
    f = {};
    igame_session* game = g_engine.game;
    if (!game || video_playing()) return;
    f.game = true;
    const uint32_t s = g_engine.state.load();
    const bool loading =
        s == engine_state_map_load || s == engine_state_save_load || s == engine_state_wait_key;
    f.running = s == engine_state_running;
    f.shown = loading || (f.running && game->loading_screen_active());
    if (!f.shown) return;
    game->update_loading_screen();
    // A screen at least three times as wide as high is three side by side: the texts keep to the
    // middle one. Asked here, before the renderer narrows the width for the drawing.
    f.narrow = video_overlay_third(g_engine.window.width, g_engine.window.height, f.left, f.third);
}

void loading_screen_frame_draw() {
    const loading_frame_state& f = g_loading_frame;
    igame_session* game = g_engine.game;
    if (!f.shown || !game) return;
    if (f.narrow) g_engine.text_output = {f.left, f.third};
    game->draw_loading_screen();
    if (f.narrow) g_engine.text_output = {};
}

void loading_screen_frame_end() {
    loading_frame_state& f = g_loading_frame;
    igame_session* game = g_engine.game;
    if (f.game && game) {
        if (f.shown) game->update_loading_particles();
        if (f.running) game->draw_loading_fade_out();
    }
    f = {};
}

void loading_screen_draw_frame() {
    loading_screen_frame_begin();
    loading_screen_frame_draw();
    loading_screen_frame_end();
}

void loading_screen_after_render(uint32_t layers_before) {
    if (!g_render || g_render->loading_layers() == layers_before) loading_screen_draw_frame();
}

void loading_screen_prepare(const char* level, uint32_t limit_ms) {
    igame_session* game = g_engine.game;
    if (!game) return;
    game->prepare_loading_screen(level, true);
    // Without streaming resources are in at once; one that never arrives must not hold the load.
    const uint32_t start = loader_now_ms();
    while (!game->loading_screen_ready()) {
        if (loader_now_ms() - start >= limit_ms) {
            log_printf("! [loader] the loading screen's resources are not in after %u ms; loading on",
                       limit_ms);
            break;
        }
        game->touch_loading_resources();
        plat::thread_yield(1);
    }
}

bool loading_screen::minimum_time_passed() const {
    const uint32_t now = loader_now_ms();
    if (opened_ms - g_loader.load_start_ms > long_load_ms) return true;
    return now - opened_ms >= minimum_screen_ms;
}

void loading_screen::open() {
    if (g_input) g_input->push_receiver(this, 0);
    g_engine.state.store(engine_state_wait_key);
    opened_ms = loader_now_ms();
    g_engine.push_pause("cengine::loader*");
}

void loading_screen::frame() {
    if (minimum_time_passed() && g_loader.holds.load() == 0 && can_close()) load_finish();
}

void loading_screen::close() {
    g_engine.state.store(engine_state_running);
    g_engine.pop_pause("cengine::loader*");
    if (g_input) g_input->remove_receiver(this);
}

void loading_screen::on_key_up(uint32_t, uint32_t, uint32_t, uint32_t) {
    if (g_loader.input_reset_request.exchange(0) && g_input) g_input->reset();
}

void sp_loading_screen::open() {
    loading_screen::open();
    g_loader.video_skip_until_ms.store(loader_now_ms() + skip_window_ms);
    const bool waits = g_engine.game && g_engine.game->level_waits_for_key();
    auto_continue = (!waits || g_engine.benchmark) ? 1 : 0;
}

void sp_loading_screen::on_key_down(uint32_t action, uint32_t key, uint32_t, uint32_t) {
    if (!minimum_time_passed() || g_loader.holds.load() != 0) return;
    if (g_input && g_input->confirm_swapped()) {
        if (key == key_pad_a)
            key = key_pad_b;
        else if (key == key_pad_b)
            key = key_pad_a;
    }
    const bool pad = g_input && g_input->pad_in_use();
    if (video_playing()) {
        const uint32_t now = loader_now_ms();
        const bool skip_key = key == key_pad_a || key == key_pad_start || (action == action_skip && !pad);
        if (skip_key && loader_skip_hint_due())
            g_render->skip_video();
        else
            g_loader.video_skip_until_ms.store(now + skip_window_ms);
        return;
    }
    // The Windows keys open the system's menu, not the level.
    if (key == 219 || key == 220) return;
    if (key <= 237 || (key >= key_mouse0 && key <= key_mouse7) || key == key_pad_start || key == key_pad_a ||
        !pad)
        auto_continue = 1;
}

bool loader_skip_hint_due() {
    const uint32_t until = g_loader.video_skip_until_ms.load();
    return until != 0 && int32_t(until - loader_now_ms()) > 0;
}

void loading_screen_open(loading_screen* screen) {
    loading_screen* old = g_loader.screen;
    if (old) {
        old->close();
        delete old;
    }
    g_loader.screen = screen;
    if (screen) screen->open();
}

void loading_screen_frame() {
    if (g_loader.screen) g_loader.screen->frame();
}

void load_finish() {
    loading_screen* s = g_loader.screen;
    g_loader.screen = nullptr;
    if (s) {
        s->close();
        delete s;
    }
    if (g_engine.game) g_engine.game->map_loaded.store(1);
    if (g_engine.game && g_engine.game->start_level()) g_engine.fade[0] = g_engine.fade[1] = 10;
    if (g_sound) g_sound->set_loading(false);
    if (g_xbox) g_xbox->ready = 1;
    if (g_engine.game) g_engine.game->level_running();
}

// ---- map change ----------------------------------------------------------------------------------

bool map_load_start(const char* name_in, bool prefetch, const char* save_name) {
    cengine& e = g_engine;
    const std::string name = name_in ? name_in : "";
    g_loader.map_save_name = save_name ? save_name : "";
    // A load that starts before the last one's loading screen ended (a joining client sent on from
    // the menu level) takes over that screen's pause: the screen it replaces never pops its own.
    if (!e.has_pause("loader")) e.push_pause("loader");
    g_loader.load_start_ms = loader_now_ms();
    e.start_counter = plat::counter();
    e.state.store(engine_state_map_load);
    e.save_icon.enabled = 1;
    if (e.game) e.game->map_load_started(name.c_str());
    loading_screen_prepare(name.c_str(), loading_resources_limit_ms);
    const bool video = video_playing();
    const std::string start_folder = campaign_start_folder();
    // Level names are matched without regard to case (commands lower-case them).
    const bool is_start = !start_folder.empty() && str_iequal(name.c_str(), start_folder.c_str());
    if (g_sound) {
        g_sound->set_loading(true);
        g_sound->start_level_load = is_start ? 1 : 0;
        // A spoken language asked for during the last level takes over between levels, so that
        // nobody changes voice in mid-level.
        g_sound->apply_language();
    }
    if (!video) {
        e.timer.update();
        prefetch_resources(name.c_str(), prefetch);
        // A level the content does not hold yet is waited for until it arrives or the player
        // cancels. A test or benchmark run has nobody to cancel, and no download brings the menu
        // level, which comes with the game: those are given up at once.
        const bool at_once = e.test_mode || e.benchmark || is_start;
        const bool missing = !level_available(name.c_str());
        if (missing && (at_once || !loader_wait_for_level(name.c_str()))) {
            if (at_once)
                log_printf("! [loader] level '%s' is not in the content; load cancelled", name.c_str());
            e.pop_pause("loader");
            // The start folder itself missing would queue its own load forever.
            if (!is_start && !start_folder.empty())
                console::instance()->queue("change_map %s", start_folder.c_str());
            e.load_cancel_request.store(0);
            e.switch_to_running.store(1);
            // Nothing loads: the secondary thread goes back to the game update at its next turn.
            e.state.store(engine_state_running);
            return false;
        }
        hand_over(name.c_str());
        while (e.state.load() == engine_state_map_load)
            loader_pump();
        wait_done();
        g_loader.render_bits.fetch_and(~render_bit_loading);
    } else if (is_start) {
        const bool first_run = e.config_missing();
        hand_over(name.c_str());
        while (e.state.load() == engine_state_map_load)
            video_wait_turn();
        g_loader.render_bits.fetch_and(~render_bit_loading);
        wait_done();
        prefetch_resources(name.c_str(), false);
        while (video_playing())
            video_wait_turn();
        if (first_run)
            console::instance()->execute(g_core.campaign_marker == "Tessik" ? "r_video intro"
                                                                            : "r_video Ulmar\\intro");
    } else {
        hand_over(name.c_str());
        while (e.state.load() == engine_state_map_load && video_playing())
            video_wait_turn();
        g_loader.render_bits.fetch_and(~render_bit_loading);
        if (e.game) e.game->prefetch_start(name.c_str(), false);
        if (e.state.load() == engine_state_map_load) {
            while (e.state.load() == engine_state_map_load)
                loader_pump();
        }
        wait_done();
    }
    if (e.test_mode || e.benchmark) {
        load_finish();
        // A measured run starts with the level's resources whole, not with what streams in.
        if (g_render) g_render->resources().prefetch_level();
    }
    return true;
}

void map_load_run() {
    cengine& e = g_engine;
    const std::string name = g_loader.map_name;
    e.io_baseline_ms = uint32_t(io_total_ms());
    if (e.entities)
        e.entities->load_level(name.c_str(),
                               g_loader.saved_game_name.empty() ? nullptr : g_loader.saved_game_name.c_str());
    e.tasks.run_all();
    e.tasks.drain();
    // Motions asked for since the level's own flush.
    if (anim_resource_manager* anim = anim_manager()) {
        anim->flush_requests(false);
        anim->wait_idle();
        anim->wait_idle();
    }
    if (g_physics_world) g_physics_world->step_now();
    const double secs = double(loader_now_ms() - g_loader.load_start_ms) * 0.001;
    const double io = (io_total_ms() - double(e.io_baseline_ms)) * 0.001;
    log_printf("* [loader] map loaded in %f sec (%f sec spent in IO)", secs, io);
    loader_load_completed();
    igame_session* game = e.game;
    if (game) game->main_menu_pending.store(0);
    if (game && game->skip_loading_screen) {
        game->skip_loading_screen = 0;
        if (game->pending_work) {
            e.state.store(engine_state_running);
            load_finish();
            return;
        }
        loading_screen_open(new sp_loading_screen);
        return;
    }
    loading_screen_open(new sp_loading_screen);
    if (e.level && is_menu_level(e.level->level_name()) && g_input) g_input->reset();
}

// ---- saved-game load -----------------------------------------------------------------------------

void saved_game_load_start(const char* name, const void* data, uint32_t argument) {
    cengine& e = g_engine;
    e.push_pause("qloader");
    g_loader.load_start_ms = loader_now_ms();
    e.state.store(engine_state_save_load);
    g_loader.saved_game_name = name ? name : "";
    g_loader.saved_game_data = data;
    g_loader.saved_game_argument = argument;
    g_loader.render_bits.fetch_or(render_bit_loading);
    release_go();
    for (;;) {
        const uint32_t s = e.state.load();
        if (s != engine_state_map_load && s != engine_state_save_load) break;
        // A saved game loads behind the open window: one message a turn is handled, between two
        // runs of the platform services' answers.
        if (e.steam) online_pump();
        loader_dispatch_message();
        if (e.steam) online_pump();
        loader_pump();
    }
    g_loader.render_bits.fetch_and(~render_bit_loading);
    wait_done();
}

void saved_game_load_run() {
    cengine& e = g_engine;
    igame_session* game = e.game;
    const char* name = g_loader.saved_game_name.empty() ? nullptr : g_loader.saved_game_name.c_str();
    if (!game || !game->load_saved_game(name, g_loader.saved_game_argument)) {
        e.state.store(engine_state_running);
        load_finish();
        e.fade[0] = e.fade[1] = 100;
        return;
    }
    if (g_render) g_render->finish_level_load();
    if (g_physics_world) g_physics_world->step_now();
    loader_load_completed();
    // A connected network game waits for nobody's key.
    const bool connected = e.network && modules_game().peer_slot() != 0xFFFFFFFFu;
    loading_screen_open(connected ? static_cast<loading_screen*>(new net_loading_screen)
                                  : new sp_loading_screen);
}

void map_loader_install() {
    struct loader_loads final : level_loads {
        void run_map_load() override { map_load_run(); }
        void run_save_load() override { saved_game_load_run(); }
    };
    static loader_loads loads;
    level_loads_install(&loads);
}
