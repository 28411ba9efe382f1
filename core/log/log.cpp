#include "core/log/log.h"
#include "core/log/fail.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/containers/str_small.h"
#include "core/memory/global_heap.h"
#include "core/strings/str_helpers.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"

class log_object {
  public:
    log_object() : lock("log") { history.reserve_exact(log_history_lines); }

    // At exit: listeners and history are let go, but the object stays usable, so that a static
    // destructor that logs later still finds a working log.
    void release_all() {
        lock_guard<named_lock> g(lock);
        listeners.free();
        history.free();
    }

    named_lock lock;
    u_vector32<str_shared> history;
    u_vector<log_listener> listeners;
};

namespace {

log_object* create_log() {
    alignas(log_object) static unsigned char storage[sizeof(log_object)];
    log_object* l = new (storage) log_object();
    std::atexit([] { log_instance()->release_all(); });
    return l;
}

constexpr size_t line_capacity = 4096;
constexpr size_t format_capacity = 1024;

} // namespace

log_object* log_instance() {
    static log_object* const l = create_log();
    return l;
}

int32_t build_number_of(const char* date) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    char word[16] = {};
    int day = 0, year = 0;
    if (!date || std::sscanf(date, "%15s %d %d", word, &day, &year) != 3) return 0;
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (str_iequal(word, months[i])) month = i;
    int sum = 0;
    for (int i = 6; i < month; ++i)
        sum += lengths[i];
    return (year - 2005) * 365 + day + sum;
}

const int32_t build_number = build_number_of(__DATE__);

void log_add_line(const char* text) {
    log_object* l = log_instance();
    // A snapshot of the listeners, taken under the lock, so a listener added meanwhile cannot move
    // the storage under the calls below.
    log_listener few[16];
    u_vector<log_listener> many;
    const log_listener* call = few;
    uint32_t n = 0;
    {
        lock_guard<named_lock> g(l->lock);
        if (l->history.size() >= log_history_lines) l->history.erase(0);
        l->history.emplace_back(text); // null gives a null handle, "" the shared empty string
        n = l->listeners.size();
        if (n <= 16) {
            for (uint32_t i = 0; i < n; ++i)
                few[i] = l->listeners[i];
        } else if (many.assign(l->listeners.begin(), l->listeners.end())) {
            call = many.data();
        } else {
            n = 16; // out of memory: the first listeners still hear it
            for (uint32_t i = 0; i < n; ++i)
                few[i] = l->listeners[i];
        }
    }
    for (uint32_t i = 0; i < n; ++i)
        call[i](text ? text : "");
}

void log_write(const char* text) {
    if (!text) return;
    char line[line_capacity];
    size_t len = 0;
    for (const char* p = text;; ++p) {
        if (*p == '\n' || *p == 0) {
            line[len] = 0;
            if (*p == '\n' && len == 0) {
                log_add_line(" ");
            } else {
                log_add_line(line);
            }
            len = 0;
            if (*p == 0) break;
            continue;
        }
        if (len == line_capacity - 1) { // an over-long line goes on in the next piece
            line[len] = 0;
            log_add_line(line);
            len = 0;
        }
        line[len++] = *p;
    }
}

namespace {

void log_vprintf(const char* format, va_list args) {
    char buf[format_capacity];
    va_list ap;
    va_copy(ap, args);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    buf[format_capacity - 1] = 0;
    if (n <= 0) return; // empty, or a format the C library refused
    if (size_t(n) < sizeof buf) {
        log_write(buf);
        return;
    }
    // Too long for the stack buffer: format again, exactly sized, so nothing is cut. Texts beyond
    // what a str_small holds take a plain heap block.
    if (uint32_t(n) <= str_small::max_length) {
        str_small big;
        va_copy(ap, args);
        bool ok = big.vformat(format, ap);
        va_end(ap);
        log_write(ok && big.length() == uint32_t(n) ? big.c_str() : buf);
        return;
    }
    char* huge = static_cast<char*>(mem_alloc(size_t(n) + 1, "log"));
    if (!huge) {
        log_write(buf); // out of memory: at least the first 1023 characters
        return;
    }
    va_copy(ap, args);
    std::vsnprintf(huge, size_t(n) + 1, format, ap);
    va_end(ap);
    log_write(huge);
    mem_free(huge);
}

} // namespace

void log_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    log_vprintf(format, ap);
    va_end(ap);
}

void log_failure(log_place where, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    log_vprintf(format, ap);
    va_end(ap);
    log_printf("   at: %s (%s:%d)", where.function ? where.function : "?", where.file ? where.file : "?",
               where.line);
}

void log_add_listener(log_listener fn) {
    log_object* l = log_instance();
    lock_guard<named_lock> g(l->lock);
    l->listeners.push_back(fn);
}

void log_clear_listeners() {
    log_object* l = log_instance();
    lock_guard<named_lock> g(l->lock);
    l->listeners.free();
}

void log_lock() {
    log_instance()->lock.lock();
}
void log_unlock() {
    log_instance()->lock.unlock();
}

u_vector32<str_shared>& log_history() {
    return log_instance()->history;
}

uint32_t log_history_size() {
    return log_instance()->history.size();
}

const char* log_history_line(uint32_t index) {
    log_object* l = log_instance();
    return index < l->history.size() ? l->history[index].c_str() : nullptr;
}

void log_stderr_listener(const char* line) {
    if (!line) return;
    // One write per line so that lines of concurrent threads do not mix within a line.
    char buf[line_capacity + 1];
    size_t n = std::strlen(line);
    if (n < line_capacity) {
        std::memcpy(buf, line, n);
        buf[n] = '\n';
        std::fwrite(buf, 1, n + 1, stderr);
    } else {
        std::fwrite(line, 1, n, stderr);
        std::fputc('\n', stderr);
    }
}

void log_init() {
    log_printf("%s build %d, %s, %s\n", "zErar :: Tollamy platform", build_number, __DATE__, __TIME__);
}
