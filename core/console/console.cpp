#include "core/console/console.h"

#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

console* g_console = nullptr;

}  // namespace

console* console::instance() {
    // Commands register from static initialisers in any order: the console comes into being on the
    // first request, and again after a shutdown deleted it while static commands still go away.
    if (!g_console) g_console = new console;
    return g_console;
}

void console::destroy() {
    delete g_console;
    g_console = nullptr;
}

console::console() { table_.reserve(225); }

void console::add(cmd_base* c) {
    lock_guard<named_lock> g(table_lock_);
    auto it = std::lower_bound(table_.begin(), table_.end(), c->name,
                               [](const entry& e, const char* n) { return strcmp(e.name, n) < 0; });
    if (it != table_.end() && strcmp(it->name, c->name) == 0) {
        it->name = c->name;
        it->cmd = c;
        return;
    }
    table_.insert(it, entry{c->name, c});
}

void console::remove(cmd_base* c) {
    lock_guard<named_lock> g(table_lock_);
    auto it = std::lower_bound(table_.begin(), table_.end(), c->name,
                               [](const entry& e, const char* n) { return strcmp(e.name, n) < 0; });
    if (it != table_.end() && strcmp(it->name, c->name) == 0 && it->cmd == c) table_.erase(it);
}

cmd_base* console::find(const char* name) const {
    lock_guard<named_lock> g(table_lock_);
    auto it = std::lower_bound(table_.begin(), table_.end(), name,
                               [](const entry& e, const char* n) { return strcmp(e.name, n) < 0; });
    if (it != table_.end() && strcmp(it->name, name) == 0) return it->cmd;
    return nullptr;
}

size_t console_normalise(const char* in, char* out) {
    size_t n = 0;
    for (const char* p = in; *p && n < 4095; ++p) {
        char ch = *p;
        if (ch == '\t' || ch == '\n') ch = ' ';
        if (ch == ';') break;
        if (ch == ' ') {
            char next = p[1];
            if (next == '\t' || next == '\n') next = ' ';
            if (next == ' ') continue;         // a run of spaces keeps its last one
            if (next == 0 || next == ';') break;  // no trailing space
        }
        out[n++] = ch;
    }
    out[n] = 0;
    if (out[0] == ' ') {
        memmove(out, out + 1, n);
        --n;
    }
    return n;
}

void console::execute(const char* format, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    execute_line(buf);
}

void console::execute_line(const char* text) {
    lock_guard<named_lock> g(exec_lock_);
    char line[4096];
    size_t n = console_normalise(text, line);
    if (n == 0) return;
    log_printf("^%s", line);
    if (n == 4095) line[--n] = 0;
    char* args = strchr(line, ' ');
    if (args) {
        *args++ = 0;
        size_t len = strlen(args);
        while (len > 0 && static_cast<unsigned char>(args[len - 1]) <= 32) args[--len] = 0;
    } else {
        args = line + n;
    }
    cmd_base* c = find(line);
    if (!c) {
        log_printf("~ Unknown command: %s", line);
        return;
    }
    if (!c->is_enabled()) {
        log_printf("~ command disabled.");
        return;
    }
    if (c->flags & cmd_lower_case)
        for (char* p = args; *p; ++p)
            if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
    if (*args || (c->flags & cmd_empty_args)) {
        c->execute(args);
    } else {
        char status[260];
        c->status(status);
        log_printf("- %s %s", c->name, status);
    }
}

void console::queue(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    lock_guard<spin_lock> g(queue_lock_);
    queue_.emplace_back(buf);
}

void console::run_queue() {
    for (;;) {
        std::vector<std::string> batch;
        {
            lock_guard<spin_lock> g(queue_lock_);
            batch.swap(queue_);
        }
        if (batch.empty()) return;
        for (const std::string& line : batch) execute_line(line.c_str());
    }
}

uint32_t console::queued() const {
    lock_guard<spin_lock> g(queue_lock_);
    return uint32_t(queue_.size());
}

void console::each(void (*fn)(void*, cmd_base*), void* arg) const {
    std::vector<entry> copy;
    {
        lock_guard<named_lock> g(table_lock_);
        copy = table_;
    }
    for (const entry& e : copy) fn(arg, e.cmd);
}

const char* console::status_of(const char* name) {
    static char buf[260];
    cmd_base* c = find(name);
    if (!c) return nullptr;
    c->status(buf);
    return buf;
}

std::string console::save_text() const {
    std::string out;
    each([](void* a, cmd_base* c) { c->save(*static_cast<std::string*>(a)); }, &out);
    return out;
}
