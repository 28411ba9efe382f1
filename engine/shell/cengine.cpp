#include "engine/shell/cengine.h"

#include "core/console/console.h"
#include "core/log/log.h"
#include "core/vfs/vfs.h"
#include "engine/input/cinput.h"
#include "sound/manager/sound_manager.h"
#include "ui/text/stable.h"
#include "urender/front/crender.h"
#include <algorithm>

cengine g_engine;

cengine::cengine() {
    // The game update runs the calls that fell due, on the secondary thread.
    delayed_call_queue::set_instance(&timer.delayed_calls);
    run_delayed_calls = [](uint32_t game_ms) { g_engine.timer.delayed_calls.run_due(game_ms); };
}

cengine::~cengine() {
    // Calls left at shutdown are never run.
    if (delayed_call_queue::instance() == &timer.delayed_calls) delayed_call_queue::set_instance(nullptr);
}

void cengine::push_pause(const char* reason) {
    log_printf("~~~> PUSH PAUSE - REASON [%s]", reason);
    pause_stack_.emplace_back(reason);
    paused = 1;
    timer.paused = 1;
    if (g_sound) g_sound->pause(true);
    if (g_input) g_input->pause_rumble(true);
}

void cengine::pop_pause(const char* reason) {
    log_printf("~~~> POP PAUSE - REASON [%s]", reason);
    for (size_t i = pause_stack_.size(); i-- > 0;) {
        if (pause_stack_[i] != reason) continue;
        pause_stack_.erase(pause_stack_.begin() + ptrdiff_t(i));
        if (pause_stack_.empty()) {
            paused = 0;
            timer.paused = 0;
            if (g_sound) g_sound->pause(false);
            if (g_input) g_input->pause_rumble(false);
        }
        return;
    }
}

void cengine::set_paused(bool on) {
    paused = on ? 1 : 0;
    timer.paused = paused;
    if (g_sound) g_sound->pause(on);
    if (g_input) g_input->pause_rumble(on);
}

void cengine::set_language(const char* name) {
    const std::string n = name ? name : "";
    if (n == language) return;
    const auto it = std::find_if(languages.begin(), languages.end(),
                                 [&](const language_entry& e) { return e.enabled && e.name == n; });
    if (it == languages.end()) {
        log_printf("Unsupported language: %s", n.c_str());
        return;
    }
    language_changed = 1;
    language = n;
    japanese = n == "jp";
    if (pending_table) {
        stable::destroy(pending_table);
        pending_table = nullptr;
    }
    // The table arrives through the I/O queue once the text subsystem parses string tables; until
    // then it is loaded here, which only records the language and whether its file exists.
    stable* t = stable::create();
    t->load(n.c_str());
    pending_table = t;
}

void cengine::language_poll() {
    if (!pending_table) return;
    if (g_render && g_render->video_in_progress()) return;
    stable::destroy(g_stable);
    g_stable = pending_table;
    pending_table = nullptr;
    if (g_render) g_render->reload_language();
    language_changed = 0;
}

bool cengine::config_missing() {
    if (!(first_run_cache & 4)) {
        first_run_cache |= 4;
        extern bool user_config_exists(const char* name);
        if (!user_config_exists(console::instance()->config_name)) first_run_cache |= 2;
    }
    return (first_run_cache & 2) != 0;
}
