// The life of the process: the single-instance guard, the splash screen, the start-up phases, the
// main loop and the ordered shutdown.
#include "animation/resources/anim_resource_manager.h"
#include "animation/resources/facefx_platform_kit.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "core/async/async_queue.h"
#include "core/async/io_request.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/console/font.h"
#include "core/files/loose_file.h"
#include "core/files/user_file.h"
#include "core/log/debug_backend.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/strings/cmd_options.h"
#include "core/strings/str_helpers.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"
#include "core/vfs/vfs.h"
#include "engine/startup/typed_strings.h"
#include "engine/input/cinput.h"
#include "engine/input/cinput_dinput.h"
#include "engine/session/game_session.h"
#include "engine/session/modules.h"
#include "engine/shell/loading/benchmark.h"
#include "engine/shell/cengine.h"
#include "engine/shell/loading/map_loader.h"
#include "engine/shell/console_glue.h"
#include "engine/shell/render_glue.h"
#include "engine/shell/secondary_thread.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "engine/window/main_window.h"
#include "physics/world/physics_world.h"
#include "platform/os/instance_guard.h"
#include "platform/os/key_store.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_files.h"
#include "platform/os/os_folders.h"
#include "platform/os/os_sync.h"
#include "platform/os/os_system.h"
#include "platform/os/os_threads.h"
#include "platform/window/window.h"
#include "sound/manager/sound_manager.h"
#include "urender/front/crender.h"
#include "urender/shaders/shader_start.h"
#include <cstdio>
#include <cstring>
#include <string>

core_globals_t g_core;

namespace {

std::string g_raw_command;
char g_command_cache[4096];
bool g_command_built = false;
plat::instance_guard g_instance;

struct progress_state {
    bool started = false;
    uint64_t start = 0;
    double last_total = 0;
    double last_io_ms = 0;
} g_progress;

void lower_ascii(std::string& s) {
    for (char& c : s)
        c = ascii_lower(c);
}

} // namespace

void command_line_set_raw(const char* raw) {
    g_raw_command = raw ? raw : "";
    g_command_built = false;
}

std::string command_line_normalise(const char* raw) {
    const char* p = raw ? raw : "";
    if (*p == '"') {
        const char* close = strchr(p + 1, '"');
        p = close ? close + 1 : p + strlen(p);
    }
    // A blank, the rest of the text and a blank, within the 4096-byte cache.
    std::string cache = " ";
    cache.append(p, strnlen(p, 4096 - 3));
    cache += ' ';
    lower_ascii(cache);
    if (!option_find(cache.c_str(), "-map") && !option_find(cache.c_str(), "-openautomate") &&
        !option_find(cache.c_str(), "\"-openautomate\"")) {
        // The whole line goes, a benchmark's level with it.
        if (option_find(cache.c_str(), "-benchmark") || option_find(cache.c_str(), "\"-benchmark\""))
            log_printf("~ -benchmark without -map or -openautomate: the command line becomes ' -map 000'");
        cache = " -map 000";
    }
    return cache;
}

const char* command_line() {
    if (!g_command_built) {
        const std::string c = command_line_normalise(g_raw_command.c_str());
        snprintf(g_command_cache, sizeof g_command_cache, "%s", c.c_str());
        g_command_built = true;
    }
    return g_command_cache;
}

bool command_line_has(const char* option) {
    return option_find(command_line(), option) != nullptr;
}

bool single_instance_check() {
    std::string name = "VERURIZEDE-AEEF602F-E62E-4d1a-A055-DFC0E240F4FB-";
    name += plat::user_name().substr(0, 1024);
    if (g_instance.acquire(name)) return false;
    // Only a lock held by another copy stops the start; a lock file that cannot be used is logged
    // by the layer and the game runs without the guard.
    return g_instance.busy();
}

uint32_t bad_quit_read() {
    uint32_t v = 0;
    return plat::key_store_read_dword(registry_key, "BadQuit", &v) ? v : 0;
}

void bad_quit_write(uint32_t v) {
    const bool stored = v == 0 ? plat::key_store_delete_value(registry_key, "BadQuit")
                               : plat::key_store_write_dword(registry_key, "BadQuit", v);
    // Without the marker a crash goes unnoticed at the next start, and a stale one asks again.
    if (!stored)
        log_printf("! crash marker BadQuit cannot be %s in the key store '%s'", v ? "stored" : "cleared",
                   plat::key_store_file().c_str());
}

void loader_progress(const char* phase) {
    const uint64_t now = plat::counter();
    if (!g_progress.started) {
        g_progress.started = true;
        g_progress.start = now;
    }
    const double total = double(now - g_progress.start) / double(plat::counter_frequency());
    const double io_ms = io_total_ms() - double(g_engine.io_baseline_ms);
    log_printf("* [loader] progress %f sec total, %f sec IO, last phase: %2.3f / %2.3f - %s", total,
               io_ms * 0.001, total - g_progress.last_total, (io_ms - g_progress.last_io_ms) * 0.001, phase);
    g_progress.last_total = total;
    g_progress.last_io_ms = io_ms;
}

std::string campaign_start_folder() {
    if (g_core.campaign_both) return std::string();
    char buf[260];
    snprintf(buf, sizeof buf, "%s\\000", g_core.campaign_marker.c_str());
    return buf;
}

bool is_menu_level(const std::string& name) {
    const std::string menu = campaign_start_folder();
    return !menu.empty() && str_iequal(name.c_str(), menu.c_str());
}

namespace {

// How long the time-stamp counter is measured against the high-resolution counter. The counter
// ticks in nanoseconds, so 50 ms pin the rate to a few parts in ten million: closer than a second
// against the millisecond clock, without a second added to every start.
constexpr uint64_t calibration_ms = 50;

void calibrate_clocks() {
    const uint64_t freq = plat::counter_frequency();
    const uint64_t span = freq ? freq * calibration_ms / 1000 : 0;
    while (plat::counter() - g_core.counter_at_calibration < span)
        plat::thread_yield(1);
    plat::thread_set_priority(plat::thread_priority::realtime);
    const uint64_t q1 = plat::counter();
    const uint64_t tsc1 = plat::timestamp_counter();
    plat::thread_set_priority(plat::thread_priority::normal);
    const uint64_t ticks = q1 - g_core.counter_at_calibration;
    uint64_t per_s =
        ticks ? uint64_t(double(tsc1 - g_core.tsc_at_calibration) * double(freq) / double(ticks)) : 1;
    uint64_t cost = 0;
    for (int i = 0; i < 64; ++i) {
        const uint64_t a = plat::timestamp_counter();
        cost += plat::timestamp_counter() - a;
    }
    per_s -= cost >> 6;
    g_core.tsc_per_s = per_s ? per_s : 1;
    g_core.tsc_per_ms = g_core.tsc_per_s / 1000;
    g_core.tsc_per_us = g_core.tsc_per_s / 1000000;
    g_core.tsc_inv_s = 1.0f / float(g_core.tsc_per_s);
    g_core.tsc_inv_ms = g_core.tsc_inv_s * 1000.0f;
    g_core.tsc_inv_us = g_core.tsc_inv_s * 1000000.0f;
    g_core.qpc_per_s = plat::counter_frequency();
    g_core.qpc_per_ms = g_core.qpc_per_s / 1000;
    g_core.qpc_per_us = g_core.qpc_per_s / 1000000;
    g_core.qpc_inv_s = 1.0f / float(g_core.qpc_per_s);
    g_core.qpc_inv_ms = g_core.qpc_inv_s * 1000.0f;
    g_core.qpc_inv_us = g_core.qpc_inv_s * 1000000.0f;
    g_core.ms_after_calibration = plat::milliseconds();
    plat::fpu_mask_exceptions();
}

std::string save_root(const std::string& base) {
    if (base.empty()) return {};
    std::string root = base;
    if (root.back() != '/') root += '/';
    root += "Tollamy Games/Orvel Nivra/";
    plat::make_dirs(root);
    return root;
}

} // namespace

void campaign_probe() {
    const bool ulmar = vfs_file_exists("content\\maps\\Ulmar\\000\\level");
    const bool tessik = vfs_file_exists("content\\maps\\Tessik\\000\\level");
    g_core.campaign_both = 0;
    if (ulmar && tessik) {
        g_core.campaign_marker = "ul_te";
        g_core.campaign_both = 1;
    } else if (tessik) {
        g_core.campaign_marker = "Tessik";
    } else {
        g_core.campaign_marker = "Ulmar";
    }
}

void core_init() {
    if (g_core.core_init_count++ > 0) return;
    g_core.engine_name = "ZAdered";
    lower_ascii(g_core.engine_name);

    const uint32_t cpus = plat::processor_count();
    g_core.processor_word = (plat::has_sse2() ? 2u : 0u) | ((cpus > 255 ? 255u : cpus) << 2);
    g_core.allocation_granularity = plat::allocation_granularity();
    plat::thread_set_priority(plat::thread_priority::realtime);
    plat::timer_period_begin(1);
    g_core.ms_at_calibration = plat::milliseconds();
    g_core.counter_at_calibration = plat::counter();
    g_core.tsc_at_calibration = plat::timestamp_counter();
    plat::thread_set_priority(plat::thread_priority::normal);

    plat::com_init_multithreaded();
    thread_setup("main");

    g_core.user_name = plat::user_name().substr(0, 256);
    g_core.computer_name = plat::computer_name().substr(0, 256);
    lower_ascii(g_core.user_name);
    lower_ascii(g_core.computer_name);

    g_core.save_roots[0] = save_root(plat::local_app_data_dir());
    g_core.save_roots[1] = save_root(plat::documents_dir());
    // The user files and the shell's configuration paths are one pair of folders.
    user_folder_set(0, g_core.save_roots[0].c_str());
    user_folder_set(1, g_core.save_roots[1].c_str());

    g_core.content_root.clear();
    log_printf("* VFS: content_root = %s", g_core.content_root.c_str());
    content_root_set(g_core.content_root.c_str());
    vfs::instance();
    typed_strings::load(command_line());
    log_init();
    // Reports go where the user's own files are; without that folder there is nowhere to put them.
    if (g_core.save_roots[0].empty() || !crash_filter_install(g_core.save_roots[0].c_str()))
        log_printf("! crash reports cannot be written: no user data folder or no handler");
    calibrate_clocks();

    campaign_probe();
}

void core_shutdown() {
    if (g_core.core_init_count == 0 || --g_core.core_init_count > 0) return;
    if (vfs_exists_instance()) vfs::instance()->unmount();
}

void config_run(bool defaults, bool again) {
    console* c = console::instance();
    snprintf(c->config_name, sizeof c->config_name, "%s", "user.cfg");
    if (defaults) {
        if (g_input) g_input->set_live(false);
        for (const char* const* line = default_script; *line; ++line)
            c->execute_line(*line);
        if (g_input) g_input->set_live(true);
        return;
    }
    char name[64];
    snprintf(name, sizeof name, "%s", "user.cfg");
    char word[64];
    if (option_value(command_line(), "-cfg", word, sizeof word) && user_config_exists(word))
        snprintf(name, sizeof name, "%s", word);
    snprintf(c->config_name, sizeof c->config_name, "%s", name);
    g_config_repeat_quiet = again;
    c->execute("config_load %s", name);
    g_config_repeat_quiet = false;
}

void default_bindings_run() {
    console* c = console::instance();
    // The pad's layout and rumble strength need the input object too; it is kept from playing the
    // test rumble of a strength set at start.
    const bool live = g_input && g_input->live();
    if (g_input) g_input->set_live(false);
    for (const char* const* line = default_script; *line; ++line)
        if (!strcmp(*line, "unbindall") || !strncmp(*line, "bind ", 5) || !strncmp(*line, "unbind ", 7) ||
            !strncmp(*line, "gamepad_preset ", 15) || !strncmp(*line, "vibration ", 10))
            c->execute_line(*line);
    if (g_input) g_input->set_live(live);
}

void modules_install() {
    anim_resource_manager& anim = anim_resource_manager::process();
    anim_set_manager(&anim);
    // The FaceFX kit of this platform makes the facial actors, in the folder of the speech language
    // the sound manager applies.
    anim_resource_context ctx = anim.context();
    ctx.facefx = &facefx_platform_kit::process();
    anim.set_context(ctx);
    if (g_sound) g_sound->bind_animation(&anim);
    render_glue_install();
    shaders_install_device_start();
    console_glue_install();
    map_loader_install();
    modules_game().libinit();
    // Only an installed game makes objects: without one the engine has no object callbacks.
    g_engine.object_create_cb = nullptr;
    g_engine.object_destroy_cb = nullptr;
    if (modules_game_installed()) {
        g_engine.object_create_cb = [](uint32_t class_id, uint32_t key) {
            return modules_game().create_object(class_id, key);
        };
        g_engine.object_destroy_cb = [](void* object) { modules_game().destroy_object(object); };
    }
}

namespace {

// The engine's game clock for the sound system; real time stays the platform counter's.
class engine_sound_clock final : public sound_clock {
  public:
    uint64_t real_us() override { return sound_manager::platform_clock()->real_us(); }
    uint64_t game_us() override { return g_engine.timer.game_us; }
};

class engine_sound_state final : public sound_engine_state {
  public:
    bool starting_up() override {
        return g_engine.state.load(std::memory_order_acquire) == engine_state_startup;
    }
};

} // namespace

void module_init() {
    g_engine.network = 0;
    g_async = async_queue::create();
    g_async->start_threads();
    anim_resource_manager::process().set_context({nullptr, nullptr, g_async});
    loader_progress("streamer-init");

    g_render = render_front_end();
    render_register_commands();
    g_sound = sound_manager_object();
    modules_install();

    // Without a language list the engine keeps the language the string table was loaded in.
    g_engine.load_language_list();
    g_engine.enabled_languages.clear();
    for (const language_entry& e : g_engine.languages)
        if (e.enabled) g_engine.enabled_languages.push_back(e.name);
    if (!g_engine.enabled_languages.empty())
        g_engine.set_text_language(g_engine.enabled_languages.front().c_str());
    g_engine.engine_ready.store(1);
}

void apply_safe_mode() {
    console* c = console::instance();
    c->execute("r_enable_res_change 1");
    if (c->find("r_res_hor")) c->execute("r_res_hor %d", 1280);
    if (c->find("r_res_vert")) c->execute("r_res_vert %d", 720);
    c->execute("r_quality_level 0");
    c->execute("r_af_level 0");
}

bool safe_mode_prompt() {
    bool safe_mode = false;
    if (bad_quit_read() != 0) {
        const auto answer = plat::window::message_box(
            "Orvel Nivra", "Previous launch was unsuccessful.\nWould you like to start in safe mode?",
            plat::window::box_buttons::yes_no, plat::window::box_icon::error, plat::window::box_answer::no);
        safe_mode = answer == plat::window::box_answer::yes;
        if (safe_mode) apply_safe_mode();
    }
    // Set until a clean quit deletes it: a crash or a kill leaves it for the next start.
    bad_quit_write(1);
    return safe_mode;
}

bool engine_create() {
    // The platform services first: with them on, the save roots gain the user's folder before the
    // user configuration is read from it.
    online_start();
    g_xbox = xbox_state::create();

    config_run(true);
    console::instance()->execute("r_enable_res_change 1");
    console::instance()->execute("r_enable_rapi_change 1");
    config_run(false);
    loader_progress("exec-user-script");

    const bool safe_mode = safe_mode_prompt();

    // A run without its window cannot go on: the renderer would be handed nothing.
    if (!window_create((g_engine_flags & engine_flag_fullscreen) == 0)) return false;
    loader_progress("window-init");

    cinput* input = new cinput_dinput;
    input->init(input_settings_for(main_window()->native(), command_line()));
    g_input = input;
    g_input->update();
    loader_progress("input-init");

    // Game sounds and the AI's hearing events run on the engine's game clock: they stop with it.
    static engine_sound_clock clock;
    g_sound->set_clock(&clock);
    // Play requests are processed on the engine's workers.
    g_sound->set_task_pool(&g_engine.tasks);
    static engine_sound_state engine_state;
    g_sound->set_engine_state(&engine_state);
    g_sound->init({64, 64, 64, 0.001f});
    {
        // The library's localizable sounds speak the languages marked as having sounds.
        u_vector<str_shared> spoken;
        for (const language_entry& l : g_engine.languages)
            if (l.has_sounds) spoken.push_back(str_shared(l.name.c_str()));
        g_sound->set_supported_languages(spoken);
    }
    g_sound->load_metadata();
    g_sound->prefetch();
    loader_progress("sound_init");

    spatial_db_create();
    render_glue_install_video(*g_render);
    g_render->create_and_configure(main_window());
    modules_game().create_session();
    // The default bindings ran before the input object had the game's actions and bound nothing;
    // run them again now, so a first run keeps them, and the user's own set (its "unbindall"
    // first) still wins in the pass below.
    default_bindings_run();
    config_run(false, true);
    // The second pass over the user configuration would undo the safe settings the user just chose.
    if (safe_mode) apply_safe_mode();
    if (g_xbox) g_xbox->apply_steam_language();
    modules_ui().subtitles_create();
    modules_game().libraries_load();
    loader_progress("tracks");

    g_engine.tasks.start_workers(g_core.logical_processors());
    secondary_start();
    map_queue_waiting();

    const double secs = double(plat::counter() - g_engine.start_counter) / double(plat::counter_frequency());
    log_printf("* initialization finished in %f sec", secs);

    queue_start_lines(command_line());
    splash_close();
    return true;
}

void queue_start_lines(const char* cache) {
    // Each runs to the end of the cache; the console keeps what stands before a ";".
    if (const char* m = option_find(cache, "-map")) console::instance()->queue("%s", m + 1);
    if (const char* s = option_find(cache, "-server")) console::instance()->queue("%s", s + 1);
}

void read_start_flags() {
    g_engine.test_mode = command_line_has("-test") ? -1 : 0;
    g_engine.benchmark = (command_line_has("-openautomate") || command_line_has("\"-openautomate\"") ||
                          command_line_has("-benchmark") || command_line_has("\"-benchmark\""))
                             ? 1
                             : 0;
}

bool start_up() {
    g_engine.io_baseline_ms = uint32_t(io_total_ms());
    loader_progress("zadered-run");
    g_engine.state.store(engine_state_startup);
    read_start_flags();
    g_engine.start_counter = plat::counter();

    core_init();
    loader_progress("core-init");

    // The table stays empty until the first language's arrives (the render device waits for it).
    modules_ui().table_install(g_engine.language.empty()
                                   ? modules_ui().table_create()
                                   : modules_ui().table_load(g_engine.language.c_str()));
    loader_progress("stable-init");

    g_engine.timer.init(g_engine.benchmark != 0);
    benchmark_init();
    module_init();
    loader_progress("engine-create");
    return engine_create();
}

void engine_teardown() {
    if (g_engine.message.picture) {
        g_engine.message.picture->release();
        g_engine.message.picture = nullptr;
    }
    g_engine.engine_ready.store(0);
    g_engine.save_icon.clear();
    // Shared string and block pools swept, free heap pages handed back to the system.
    memory_compact();
    g_engine.object_create_cb = nullptr;
    g_engine.object_destroy_cb = nullptr;
    if (g_async) {
        g_async->stop_threads();
        delete g_async;
        g_async = nullptr;
    }
}

void process_shutdown() {
    secondary_stop();
    modules_game().destroy_entities();
    if (g_engine.game) modules_game().destroy_session();
    modules_ui().shutdown();
    modules_ui().subtitles_destroy();
    input_destroy();
    modules_game().libraries_clear();
    log_clear_listeners();
    g_engine.world_lists.clear();
    console::instance()->release_render_resources();
    modules_ui().destroy();
    if (g_render) g_render->destroy();
    g_render = nullptr;
    // With the render device gone no model is drawn: what is still held is reported.
    if (anim_resource_manager* anim = anim_manager()) anim->shutdown();
    spatial_db_destroy();
    if (g_sound) g_sound->shutdown();
    render_set_window_sizer(nullptr);
    main_window_destroy();
    engine_teardown();
    // After the game object and the I/O threads: nothing uses the platform state any more.
    xbox_state::destroy(g_xbox);
    online_stop();
    console::destroy();
    modules_ui().table_install(nullptr);
    core_shutdown();
}

int process_entry(const char* command_text) {
    log_add_listener(&log_stderr_listener);
    command_line_set_raw(command_text);
    if (single_instance_check()) {
        plat::window::message_box("Orvel Nivra", "Another copy of this application is already running.",
                                  plat::window::box_buttons::ok, plat::window::box_icon::error,
                                  plat::window::box_answer::ok);
        return 0;
    }
    plat::window::keyboard_hook_install();
    if (option_find(command_text, "-sleep")) plat::process_wait_forever();
    splash_show();
    if (option_find(command_text, "-nvperf"))
        log_printf("~ -nvperf: no drive U: on this platform; option ignored");
    if (!start_up()) {
        // Nothing of the run is worth a shutdown: the threads and the log end with the process.
        log_printf("! [shell] start-up failed");
        fflush(stdout);
        fflush(stderr);
        _exit(1);
    }
    main_loop();
    process_shutdown();
    fflush(stdout);
    fflush(stderr);
    // The process ends without its exit handlers, where the leak check would run: a sanitizer
    // build checks here, and a leak ends the run with the checker's exit code.
    plat::sanitizer_leak_check();
    plat::process_exit_now(0);
}
