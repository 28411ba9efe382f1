#include "core/threading/thread.h"

#include "platform/os/os.h"

namespace {

struct start_record {
    delegate body;
    const char* name;
    void* argument;
};

thread_local const char* t_name = "";

void start_routine(void* p) {
    auto* rec = static_cast<start_record*>(p);
    const delegate body = rec->body;
    const char* name = rec->name;
    void* argument = rec->argument;
    delete rec;
    thread_setup(name);
    body.call<void, void*>(argument);
}

}  // namespace

void thread_setup(const char* name) {
    plat::fpu_mask_exceptions();
    plat::timer_period_begin(1);
    t_name = name ? name : "";
    if (name && *name) plat::thread_set_os_name(name);
}

const char* thread_name() { return t_name; }

bool thread_spawn(const delegate& body, const char* name, size_t stack_size, void* argument) {
    auto* rec = new start_record{body, name, argument};
    while (!plat::thread_start(&start_routine, rec, name, stack_size)) plat::thread_yield(1);
    return true;
}

void thread_yield(uint32_t ms) {
    if (ms > 0) {
        plat::thread_yield(ms);
        return;
    }
    if (!plat::thread_yield(0)) plat::thread_yield(0);
}
