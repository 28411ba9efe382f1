#include "core/threading/thread.h"

#include "platform/os/os_crash.h"
#include "platform/os/os_threads.h"
#include <cstring>

namespace {

// Room for any name the engine gives; the OS gets only its first 15 bytes.
constexpr size_t name_capacity = 256;

void copy_name(char (&out)[name_capacity], const char* name) {
    const size_t n = name ? strnlen(name, name_capacity - 1) : 0;
    if (n) std::memcpy(out, name, n);
    out[n] = 0;
}

struct start_record {
    delegate body;
    char name[name_capacity];
    void* argument;
};

// Copied, so a caller's name buffer may change or go away once the thread started.
thread_local char t_name[name_capacity] = "";

void start_routine(void* p) {
    auto* rec = static_cast<start_record*>(p);
    const delegate body = rec->body;
    void* argument = rec->argument;
    thread_setup(rec->name);
    delete rec;
    body.call<void, void*>(argument);
}

} // namespace

void thread_setup(const char* name) {
    plat::fpu_mask_exceptions();
    plat::timer_period_begin(1);
    // A crash on this thread (a stack overflow too) is reported from a stack of its own.
    plat::crash_thread_setup();
    copy_name(t_name, name);
    if (t_name[0]) plat::thread_set_os_name(t_name);
}

const char* thread_name() {
    return t_name;
}

bool thread_spawn(const delegate& body, const char* name, size_t stack_size, void* argument) {
    auto* rec = new start_record{body, {}, argument};
    copy_name(rec->name, name);
    while (!plat::thread_start(&start_routine, rec, name, stack_size))
        plat::thread_yield(1);
    return true;
}

bool thread_try_spawn(const delegate& body, const char* name, size_t stack_size, void* argument) {
    auto* rec = new start_record{body, {}, argument};
    copy_name(rec->name, name);
    if (plat::thread_start(&start_routine, rec, name, stack_size)) return true;
    delete rec;
    return false;
}

void thread_yield(uint32_t ms) {
    if (ms > 0) {
        plat::thread_yield(ms);
        return;
    }
    if (!plat::thread_yield(0)) plat::thread_yield(0);
}
