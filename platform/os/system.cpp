// Processor facts, the user's and the host's names, and leaving the process.
#include "platform/os/os_system.h"

#include "platform/os/os_detail.h"
#include "platform/os/os_memory.h"

#include <cpuid.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#if defined(ORVEL_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

namespace plat {

uint32_t processor_count() {
    // The affinity mask may name more processors than a default cpu_set_t holds; grow until the
    // kernel accepts the size.
    for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            int n = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return n > 0 ? static_cast<uint32_t>(n) : 1u;
        }
        CPU_FREE(set);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

bool has_sse2() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (d >> 26) & 1u;
}

size_t allocation_granularity() {
    return page_size();
}

bool detail::user_entry(std::string* name, std::string* home) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = hint > 0 ? static_cast<size_t>(hint) : 4096;
    for (int tries = 0; tries < 8; ++tries, size *= 4) {
        std::vector<char> buf(size);
        passwd pw;
        passwd* found = nullptr;
        int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found);
        if (rc == ERANGE) continue;
        if (rc != 0 || !found) return false;
        if (name) *name = found->pw_name ? found->pw_name : "";
        if (home) *home = found->pw_dir ? found->pw_dir : "";
        return true;
    }
    return false;
}

std::string user_name() {
    std::string name;
    detail::user_entry(&name, nullptr);
    return name.empty() ? std::string("user") : name;
}

std::string computer_name() {
    char buf[256];
    if (gethostname(buf, sizeof buf) != 0) return "localhost";
    buf[sizeof buf - 1] = 0;
    return buf[0] ? std::string(buf) : std::string("localhost");
}

void process_exit_now(int code) {
    _exit(code);
}

uint32_t thread_count() {
    // "Threads:" of /proc/self/status; read with plain calls, no stdio buffer of its own.
    char text[4096];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    const char* at = strstr(text, "\nThreads:");
    return at ? uint32_t(strtoul(at + 9, nullptr, 10)) : 0;
}

void sanitizer_leak_check() {
#if defined(ORVEL_SANITIZE)
    // The checker stops every thread of the process; one that is leaving the kernel meanwhile (a
    // thread that signalled its end and is still returning, a driver's worker) makes it fail with
    // an error of its own rather than a leak. It runs once no thread has come or gone for 100 ms
    // (two seconds at most), so that a failure of the check is a real leak.
    uint32_t last = thread_count();
    int steady_ms = 0;
    for (int waited_ms = 0; waited_ms < 2000 && steady_ms < 100; waited_ms += 10) {
        const timespec step{0, 10 * 1000000};
        nanosleep(&step, nullptr);
        const uint32_t now = thread_count();
        steady_ms = now == last ? steady_ms + 10 : 0;
        last = now;
    }
    __lsan_do_leak_check();
#endif
}

void process_wait_forever() {
    for (;;)
        pause();
}

} // namespace plat
