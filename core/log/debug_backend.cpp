#include "core/log/debug_backend.h"

#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "core/threading/named_lock.h"
#include "platform/os/os_crash.h"
#include "platform/os/os_system.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t report_size = 4096;

// The level path, copied: a stop may come while the level goes away.
char g_level_path[report_size] = "";
std::atomic<uint32_t> g_build_id{1};

named_lock& stop_lock() {
    static named_lock lock("debug::backend");
    return lock;
}

} // namespace

void debug_set_level_path(const char* path) {
    snprintf(g_level_path, sizeof g_level_path, "%s", path ? path : "");
    plat::crash_set_level(g_level_path);
}

const char* debug_level_path() {
    return g_level_path;
}

void debug_set_build_version(const char* text) {
    const uint32_t id = text ? crc32(text, strlen(text)) : 1u;
    g_build_id.store(id);
    plat::crash_set_build_id(id);
}

uint32_t debug_build_id() {
    return g_build_id.load();
}

void debug_set_dump_comment(const char* text) {
    plat::crash_set_comment(text);
}

namespace {
bool write_dump(bool process_ends) {
    plat::crash_set_level(g_level_path);
    plat::crash_set_build_id(g_build_id.load());
    return plat::crash_write_report(0, process_ends);
}
} // namespace

bool debug_write_dump() {
    return write_dump(false);
}

namespace {
// The log lines and the report comment every stop gives.
void report_stop(const char* reason, const char* file, const char* function, int line) {
    log_printf("! [STOP] file '%s', function '%s', line %d.\n***Reason***: %s", file, function, line, reason);
    char comment[report_size];
    str_format(comment, sizeof comment,
               "! [STOP] level '%s' file '%s', function '%s', line %d.\n***Reason***: %s", g_level_path, file,
               function, line, reason);
    debug_set_dump_comment(comment);
}
} // namespace

void debug_content_stop(const char* reason, const char* file, const char* function, int line) {
    // Under the stop lock, so that a real stop's comment is never replaced under it.
    {
        std::lock_guard<named_lock> g(stop_lock());
        report_stop(reason, file, function, line);
    }
    write_dump(false);
}

void debug_stop(const char* reason, const char* file, const char* function, int line) {
    stop_lock().lock();
    report_stop(reason, file, function, line);
    write_dump(true);
    fflush(stdout);
    fflush(stderr);
    // The lock stays taken: any later stop waits here for the end.
    plat::process_exit_now(3);
}

void debug_assert_failed(const char* expression, const char* detail, const char* file, const char* function,
                         int line) {
    char text[report_size];
    str_format(text, sizeof text, "*** Assertion failed ***\nExpression: %s\n%s", expression, detail);
    debug_stop(text, file, function, line);
}

void debug_assert_failed(const char* expression, const char* detail1, const char* detail2, const char* file,
                         const char* function, int line) {
    char text[report_size];
    str_format(text, sizeof text, "*** Assertion failed ***\nExpression: %s\n%s\n%s", expression, detail1,
               detail2);
    debug_stop(text, file, function, line);
}

bool crash_filter_install(const char* folder) {
    plat::crash_set_build_id(g_build_id.load());
    plat::crash_set_level(g_level_path);
    return plat::crash_install(folder);
}

void debug_raise_access_violation() {
    plat::crash_raise_access_violation();
}

str_small format_system_error(int code) {
    str_small out;
    char text[512];
    if (plat::system_error_text(code, text, sizeof text)) out.assign(text, uint32_t(strlen(text)));
    return out;
}
