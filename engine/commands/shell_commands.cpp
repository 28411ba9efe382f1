// Game-shell commands: quitting and the configuration files.
#include "core/async/async_queue.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/storage_layer.h"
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
    // Quitting writes at once: the I/O threads end before anything queued would be sure to run.
    if (at_once || !g_async || !g_async->running())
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
    std::string text;
    // A network game first takes the configuration kept with the user's online profile.
    cloud_config_load(name,
                      [](const char* bytes, uint32_t size) { config_text_run(std::string(bytes, size)); });
    // Only content (packed, or loose under the content root) and the user's folder: a line from
    // outside (a cloud copy) must not make the game run an arbitrary file of the machine.
    const std::string loose = vfs::instance()->host_path(name);
    const std::string user = user_file_path(name);
    ref_ptr<memory_reader> packed = vfs::instance()->read_file(name);
    if (packed && packed->size > 0) {
        config_text_run(std::string(reinterpret_cast<const char*>(packed->data), size_t(packed->size)));
    } else if (!loose.empty() && plat::file_exists(loose) && plat::read_file(loose, &text)) {
        config_text_run(text);
    } else if (!user.empty() && plat::read_file(user, &text)) {
        log_printf("*SL: content_open: %s [%s]", name, "read");
        config_text_run(text);
    } else {
        log_printf("~ Cannot open config file.");
    }
    if (g_input) g_input->set_live(true);
    --g_config_depth;
}

cmd_func quit_cmd("quit", &cmd_quit, cmd_enabled | cmd_lower_case | cmd_empty_args);
cmd_func config_save_cmd("config_save", &cmd_config_save, cmd_enabled | cmd_lower_case | cmd_empty_args);
cmd_func config_save_exit_cmd("config_save_exit", &cmd_config_save_exit,
                              cmd_enabled | cmd_lower_case | cmd_empty_args);
cmd_func config_load_cmd("config_load", &cmd_config_load, cmd_enabled | cmd_lower_case);

} // namespace
