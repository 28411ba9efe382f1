#include "testing/thread_state.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace test_support {

namespace {

// The state letter of /proc/self/task/<tid>/stat: after the name, which is in parentheses and may
// itself hold blanks and parentheses.
char thread_state_letter(int tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
    std::FILE* f = std::fopen(path, "r");
    if (!f) return '?';
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* close = std::strrchr(buf, ')');
    return close && close[1] == ' ' ? close[2] : '?';
}

} // namespace

int thread_id() {
    return static_cast<int>(syscall(SYS_gettid));
}

bool thread_asleep(int tid) {
    return thread_state_letter(tid) == 'S';
}

bool wait_until_asleep(int tid, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!thread_asleep(tid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        sched_yield();
    }
    return true;
}

} // namespace test_support
