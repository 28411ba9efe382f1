// Processor facts, the user's and the host's names, and leaving the process.
#include "platform/os/os_system.h"

#include "platform/os/os_detail.h"
#include "platform/os/os_memory.h"
#include "platform/os/os_threads.h"
#include <stdio.h>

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
    // The checker stops every thread of the process; one that is leaving the kernel meanwhile (a
    // thread that signalled its end and is still returning) makes it fail with an error of its own
    // rather than a leak, and one whose exit hooks have not run yet still holds its caches. The
    // engine's threads have been told to stop by now: each is joined (wholly gone) before the check,
    // so that a failure of the check is a real leak.
    const uint32_t running = thread_join_ended(2000);
    if (running) {
        char line[96];
        const int n =
            snprintf(line, sizeof line, "os: %u thread(s) still running at the leak check\n", running);
        if (n > 0) (void)!write(STDERR_FILENO, line, size_t(n));
    }
#if defined(ORVEL_SANITIZE)
    __lsan_do_leak_check();
#endif
}

void process_wait_forever() {
    for (;;)
        pause();
}

} // namespace plat
