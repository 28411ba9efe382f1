// Game-shell commands: quitting and the configuration files.
#include "core/async/async_queue.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"
#include "engine/input/cinput.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "engine/window/main_window.h"
#include "platform/os/os_files.h"
#include "platform/window/window.h"
#include <cstring>
#include <string>

std::string user_file_path(const char* name) {
    if (!name || !*name || g_core.save_roots[0].empty()) return {};
    std::string rel;
    std::string part;
    bool ok = true;
    auto flush = [&] {
        if (part.empty()) return;
        if (part == "." || part == "..") ok = false;
        if (!rel.empty()) rel += '/';
        rel += part;
        part.clear();
    };
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        if (*p < 32 || *p == 127) return {};
        if (*p == '/' || *p == '\\')
            flush();
        else
            part += char(*p);
    }
    flush();
    if (!ok || rel.empty()) return {};
    return g_core.save_roots[0] + rel;
}

bool g_config_repeat_quiet = false;

bool user_config_exists(const char* name) {
    const std::string path = user_file_path(name);
    return !path.empty() && plat::file_exists(path);
}

void config_text_run(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\r' && text[j] != '\n')
            ++j;
        std::string line = text.substr(i, j - i);
        if (line.size() > 4095) line.resize(4095);
        if (!line.empty()) console::instance()->execute_line(line.c_str());
        while (j < text.size() && (text[j] == '\r' || text[j] == '\n'))
            ++j;
        i = j;
    }
}

namespace {

// A configuration is a user's own file: a FIFO, a device behind a link or a huge file in its place
// is refused with a line, never waited on or read into memory.
constexpr uint64_t config_read_limit = 16u << 20;

bool read_config_file(const char* name, const std::string& path, std::string* text) {
    plat::read_refusal why = plat::read_refusal::none;
    if (plat::read_file(path, text, config_read_limit, &why)) return true;
    if (why != plat::read_refusal::missing)
        log_printf("! config_load %s: the file %s; it is not loaded", name, plat::read_refusal_text(why));
    return false;
}

void run_local_config(const char* name);

// The configuration file "config_load" last found nowhere; empty once one is found.
std::string g_config_missing;

void cmd_quit(const char*) {
    // A full-screen game gets out of the way before the save and the teardown.
    if (plat::window::window* w = main_window(); w && w->valid() && w->fullscreen()) w->minimize();
    console::instance()->hide();
    if (!g_engine.benchmark) console::instance()->execute("config_save_exit");
    console::instance()->execute("disconnect");
    bad_quit_write(0);
    plat::window::post_quit();
}

void save_config(const char* args, bool at_once) {
    fail_if_text(g_engine.benchmark, , "cmd_save_cfg::execute: save disabled by benchmark.");
    char name[260];
    snprintf(name, sizeof name, "%s", (args && *args) ? args : console::instance()->config_name);
    const std::string text = console::instance()->save_text();
    storage_ref data(memory_writer::create());
    if (data) data->wb.write(text.data(), uint32_t(text.size()));
    fail_if_text(!data || data->failed(), , "! cannot write configuration '%s': out of memory", name);
    storage_write_request* r = storage_write_request::create(name, nullptr, data.get(), "Preferences",
                                                             storage_write_request::mode_config);
    fail_if_text(!r, , "! cannot write configuration '%s': out of memory", name);
    // A network game also keeps its counters with the user's online profile.
    cloud_config_save();
    if (at_once) {
        // Quitting writes at once (the I/O threads end before anything queued would be sure to
        // run), unless the platform state blocks saving now.
        if (g_xbox && g_xbox->saving_blocked) {
            log_printf("~ config_save_exit: saving is blocked; '%s' is not written", name);
            storage_write_request::destroy(r);
            return;
        }
        storage_write_request::run_now(r);
        return;
    }
    // The game's storage queue takes it in place of a configuration write still waiting there.
    if (g_engine.game && g_engine.game->queue_storage_request(r, true)) return;
    if (!g_async || !g_async->running())
        storage_write_request::run_now(r);
    else
        g_async->push_priority(r);
}

void cmd_config_save(const char* args) {
    save_config(args, false);
}
void cmd_config_save_exit(const char* args) {
    save_config(args, true);
}

// Configuration files may load others; a file that loads itself, directly or through others, stops
// here instead of exhausting the stack.
constexpr int max_config_nesting = 16;
thread_local int g_config_depth = 0;

void cmd_config_load(const char* args) {
    char name[1024 + 8];
    snprintf(name, 1024, "%s", args);
    if (char* dot = strrchr(name, '.')) *dot = 0;
    strcat(name, ".cfg");
    fail_if_text(g_config_depth >= max_config_nesting, ,
                 "! config_load %s: configuration files nested deeper than %d; the file is not loaded", name,
                 max_config_nesting);
    ++g_config_depth;
    if (g_input) g_input->set_live(false);
    // The platform state's io_lock is held for the whole read, so that no storage write of the
    // same files runs meanwhile; without the platform state only the local file is run.
    xbox_state* x = g_xbox;
    if (x) x->io_lock.lock();
    if (x) {
        // A network game first takes the configuration kept with the user's online profile; the
        // local file runs after it, so that its lines win.
        cloud_config_load(
            name, [](const char* bytes, uint32_t size) { config_text_run(std::string(bytes, size)); });
        log_printf("*SL: content_open: %s [%s]", name, "read");
    }
    run_local_config(name);
    if (x) x->io_lock.unlock();
    if (g_input) g_input->set_live(true);
    --g_config_depth;
}

void run_local_config(const char* name) {
    std::string text;
    // Only content (packed, or loose under the content root) and the user's folder: a line from
    // outside (a cloud copy) must not make the game run an arbitrary file of the machine.
    const std::string loose = vfs::instance()->host_path(name);
    const std::string user = user_file_path(name);
    ref_ptr<memory_reader> packed = vfs::instance()->read_file(name);
    if (packed && packed->size > 0) {
        config_text_run(std::string(reinterpret_cast<const char*>(packed->data), size_t(packed->size)));
    } else if (!loose.empty() && plat::file_exists(loose) && read_config_file(name, loose, &text)) {
        config_text_run(text);
    } else if (!user.empty() && read_config_file(name, user, &text)) {
        config_text_run(text);
    } else {
        if (!(g_config_repeat_quiet && g_config_missing == name)) log_printf("~ Cannot open config file.");
        g_config_missing = name;
        return;
    }
    g_config_missing.clear();
}

// Asks the platform state to change the storage device. Its enabled test makes sure the storage
// queue exists, as the storage layer's other entries do.
class cmd_change_storage final : public cmd_base {
  public:
    cmd_change_storage() : cmd_base("change_storage", cmd_enabled | cmd_lower_case | cmd_empty_args) {}
    void execute(const char*) override {
        if (g_xbox) g_xbox->storage_change_requested = 1;
    }
    bool is_enabled() const override {
        storage_queue::instance();
        return true;
    }
};
cmd_change_storage change_storage_cmd;

cmd_func quit_cmd("quit", &cmd_quit, cmd_enabled | cmd_lower_case | cmd_empty_args);
cmd_func config_save_cmd("config_save", &cmd_config_save, cmd_enabled | cmd_lower_case | cmd_empty_args);
cmd_func config_save_exit_cmd("config_save_exit", &cmd_config_save_exit,
                              cmd_enabled | cmd_lower_case | cmd_empty_args);
cmd_func config_load_cmd("config_load", &cmd_config_load, cmd_enabled | cmd_lower_case);

} // namespace
