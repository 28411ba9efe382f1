#include "engine/shell/cengine.h"

#include "core/archive/archive_io.h"
#include "core/archive/static_data.h"
#include "core/console/console.h"
#include "core/console/font.h"
#include "core/threading/thread.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/vfs/vfs.h"
#include "core/async/async_queue.h"
#include "core/taskpool/taskpool.h"
#include "engine/input/cinput.h"
#include "engine/session/game_session.h"
#include "engine/session/modules.h"
#include "sound/manager/sound_manager.h"
#include "urender/front/crender.h"
#include <algorithm>
#include <cstdio>

namespace {
// Defined before the engine object, so it is built before it and destroyed after it.
taskpool g_tasks;
} // namespace

cengine g_engine;

cengine::cengine() : tasks(g_tasks) {
    // The game update runs the calls that fell due, on the secondary thread.
    delayed_call_queue::set_instance(&timer.delayed_calls);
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
    if (g_sound) g_sound->set_paused(true);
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
            if (g_sound) g_sound->set_paused(false);
            if (g_input) g_input->pause_rumble(false);
        }
        return;
    }
}

void cengine::set_paused(bool on) {
    paused = on ? 1 : 0;
    timer.paused = paused;
    if (g_sound) g_sound->set_paused(on);
    if (g_input) g_input->pause_rumble(on);
}

namespace {

// Reads "content\localization\stable_<language>.lng" on the I/O threads; the table is built on
// the decompress thread and handed to the main thread through the engine's pending slot. The
// request carries its switch: a table of a language no longer asked for is destroyed at once.
class stable_load_request : public io_request {
  public:
    stable_load_request(const char* path, const std::string& language, uint32_t serial)
        : io_request(path), language_(language), serial_(serial) {}
    bool needs_process() override { return false; }
    void process() override {
        istring_table* t = modules_ui().table_build(data(), language_.c_str());
        if (!t) return;
        t->language_serial = serial_;
        if (serial_ != g_engine.language_serial.load(std::memory_order_acquire)) {
            modules_ui().table_destroy(t);
            return;
        }
        istring_table* old = g_engine.pending_stable.exchange(t, std::memory_order_acq_rel);
        // A table of an earlier switch that nobody took any more.
        if (old) modules_ui().table_destroy(old);
    }

  private:
    std::string language_;
    uint32_t serial_;
};

} // namespace

void cengine::load_language_list() {
    ref_ptr<archive_stream> data = typed_data_open("language_type");
    if (!data) {
        log_printf("! language_type: no language list");
        return;
    }
    std::vector<language_entry> read;
    uint32_t count = 0;
    const bool ok = io_array(*data, 0, "languages", "rec_%04d", count, [&](archive_stream& e, uint32_t) {
        str_shared name;
        bool enabled = false;
        if (!io(e, "name", name) || !io(e, "enabled", enabled)) return false;
        language_entry l;
        l.name = name.c_str() ? name.c_str() : "";
        l.enabled = enabled ? 1 : 0;
        l.has_sounds = l.enabled;
        // A list is a handful of languages; a damaged count must not make it grow without end.
        if (read.size() >= 64) return false;
        read.push_back(l);
        return true;
    });
    if (!ok) log_printf("! language_type: damaged; the languages read are kept");
    languages = std::move(read);
}

void cengine::set_text_language(const char* name) {
    const std::string n = name ? name : "";
    if (n == language) return;
    const auto it = std::find_if(languages.begin(), languages.end(),
                                 [&](const language_entry& e) { return e.enabled && e.name == n; });
    fail_if_text(it == languages.end(), , "Unsupported language: %s", n.c_str());
    language_changed = 1;
    language = n;
    japanese = n == "jp";
    const uint32_t serial = language_serial.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Speech follows a newly chosen text language it can be spoken in.
    if (g_sound && g_sound->supports_language(str_shared(n.c_str()))) {
        g_sound->set_language(n.c_str());
        g_sound->apply_language();
    }
    if (istring_table* old = pending_stable.exchange(nullptr, std::memory_order_acq_rel))
        modules_ui().table_destroy(old);
    char path[260];
    snprintf(path, sizeof path, "content\\localization\\stable_%s.lng", n.c_str());
    if (g_async) {
        g_async->push(new stable_load_request(path, n, serial));
        return;
    }
    // Before the I/O threads exist (and in tools and tests) the table loads here.
    istring_table* t = modules_ui().table_load(n.c_str());
    if (t) t->language_serial = serial;
    pending_stable.store(t, std::memory_order_release);
}

void cengine::refresh_texts() {
    if (g_render) g_render->reload_fonts();
    modules_ui().refresh_texts();
    if (game) game->refresh_hud_texts();
}

bool cengine::take_pending_stable() {
    istring_table* t = pending_stable.exchange(nullptr, std::memory_order_acq_rel);
    if (!t) return false;
    if (t->language_serial != language_serial.load(std::memory_order_acquire)) {
        modules_ui().table_destroy(t);
        return false;
    }
    modules_ui().table_install(t);
    language_changed = 0;
    return true;
}

void cengine::on_text_language_installed() {
    if (g_render) g_render->reload_fonts();
    modules_ui().subtitles_reset();
    if (game) {
        game->on_language_changed();
        game->refresh_hud_texts();
    }
}

void cengine::install_pending_stable() {
    if (!pending_stable.load(std::memory_order_acquire)) return;
    if (g_render && g_render->video_in_progress()) return;
    if (take_pending_stable()) on_text_language_installed();
}

void cengine::wait_pending_stable() {
    // Nothing to wait for unless a switch is under way.
    if (!language_changed && !pending_stable.load(std::memory_order_acquire)) return;
    help_tasks_while(nullptr, [&] { return !pending_stable.load(std::memory_order_acquire); });
    if (take_pending_stable()) on_text_language_installed();
}

void cengine::show_message(render_handle* picture, float a, float b, float alpha, uint32_t value,
                           const message_text& text, uint32_t duration_ms) {
    message.text = text;
    message.text.flags &= 7;
    message.expiry = duration_ms == 0xffffffffu ? 0xffffffffu : timer.game_ms + duration_ms;
    message.a = a;
    message.b = b;
    message.alpha = alpha;
    message.value = value;
    // The caller keeps its own reference; the engine holds one more until the next message.
    if (picture) picture->add_ref();
    if (message.picture) message.picture->release();
    message.picture = picture;
}

void cengine::clear_message(const char* text) {
    if (text && *text && message.text.text != text) return;
    message.text = message_text{};
    message.expiry = 0;
    message.alpha = -1.0f;
}

void cengine::extend_notification(const char* name, uint32_t now) {
    notification_record& n = notification;
    if (!name || n.text != name) return;
    if (n.expiry == 0xffffffffu) n.expiry = n.lead + 500;
    const uint32_t sum = n.lead + n.expiry;
    if (sum - now < 500)
        n.expiry = sum;
    else if (now - n.lead < 500)
        n.expiry = 2 * now - n.lead;
    else
        n.expiry = now + 500;
    n.lead = 0;
}

void cengine::save_icon_show(ui_sprite* const sprites[2], float size_factor) {
    save_icon.show(sprites, size_factor, timer.real_ms, frame);
}

void cengine::save_icon_count(int32_t delta) {
    save_icon.count(delta, timer.real_ms, frame);
}

void cengine::save_icon_check() {
    save_icon.check(timer.real_ms, frame);
}

void cengine::save_icon_draw(void (*draw_sprite)(ui_sprite*, float)) {
    save_icon.draw(timer.real_ms, frame, draw_sprite);
}

bool cengine::config_missing() {
    if (!(first_run_cache & 4)) {
        first_run_cache |= 4;
        extern bool user_config_exists(const char* name);
        if (!user_config_exists(console::instance()->config_name)) first_run_cache |= 2;
    }
    return (first_run_cache & 2) != 0;
}
