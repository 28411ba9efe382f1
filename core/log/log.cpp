#include "core/log/log.h"

#include "core/threading/named_lock.h"
#include <cstdarg>
#include <cstdio>
#include <strings.h>
#include <string>
#include <vector>

namespace {

// Days since 2005 of the build date, counted the way the build numbers always were.
int32_t compute_build_number(const char* date) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    char word[16] = {};
    int day = 0, year = 0;
    if (sscanf(date, "%15s %d %d", word, &day, &year) != 3) return 0;
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (strcasecmp(word, months[i]) == 0) month = i;
    int sum = 0;
    for (int i = 6; i < month; ++i) sum += lengths[i];
    return (year - 2005) * 365 + day + sum;
}

}  // namespace

const int32_t build_number = compute_build_number(__DATE__);

namespace {

struct log_object {
    named_lock lock{"log"};
    std::vector<std::string> history;
    std::vector<log_listener> listeners;
    log_object() { history.reserve(256); }
};

log_object& instance() {
    static log_object* obj = new log_object;  // outlives every static that logs at exit
    return *obj;
}

}  // namespace

void log_add_line(const char* text) {
    log_object& l = instance();
    std::vector<log_listener> listeners;
    {
        lock_guard<named_lock> g(l.lock);
        if (l.history.size() >= 256) l.history.erase(l.history.begin());
        l.history.emplace_back(text ? text : "");
        listeners = l.listeners;
    }
    // Listeners run outside the lock so that one may log or read the history itself.
    for (log_listener fn : listeners) fn(text ? text : "");
}

void log_write(const char* text) {
    std::string line;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            log_add_line(line.empty() ? " " : line.c_str());
            line.clear();
        } else {
            line += *p;
        }
    }
    log_add_line(line.c_str());
}

void log_printf(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    if (n == 0) return;
    if (size_t(n) < sizeof buf) {
        log_write(buf);
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    va_start(ap, format);
    vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    big.resize(size_t(n));
    log_write(big.c_str());
}

void log_add_listener(log_listener fn) {
    log_object& l = instance();
    lock_guard<named_lock> g(l.lock);
    l.listeners.push_back(fn);
}

void log_clear_listeners() {
    log_object& l = instance();
    lock_guard<named_lock> g(l.lock);
    l.listeners.clear();
    l.listeners.shrink_to_fit();
}

void log_lock() { instance().lock.lock(); }
void log_unlock() { instance().lock.unlock(); }

uint32_t log_history_size() { return uint32_t(instance().history.size()); }
const char* log_history_line(uint32_t index) {
    log_object& l = instance();
    return index < l.history.size() ? l.history[index].c_str() : nullptr;
}

void log_stderr_listener(const char* line) {
    fputs(line, stderr);
    fputc('\n', stderr);
}

void log_init() { log_printf("%s build %d, %s, %s\n", "zErar :: Tollamy platform", build_number, __DATE__, __TIME__); }
