// Threads on POSIX: detached pthreads with OS names and explicit stacks, yield, scheduling policy,
// the floating-point control state and the thread-exit hook.
#include "platform/os/os_threads.h"

#include <errno.h>
#include <link.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace plat {

namespace {

constexpr size_t os_name_limit = 15; // the kernel's comm field holds 16 bytes with the terminator

// Cuts a name to the OS limit without splitting a UTF-8 sequence.
void cut_os_name(const char* name, char out[os_name_limit + 1]) {
    size_t n = name ? strnlen(name, os_name_limit + 1) : 0;
    if (n > os_name_limit) {
        // When the first byte left out continues a sequence, that sequence's lead byte and
        // everything after it go too.
        n = os_name_limit;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xc0) == 0x80)
            --n;
    }
    if (n) memcpy(out, name, n);
    out[n] = 0;
}

// Every thread started here, until it is wholly gone: the threads are detached, so "joined" means
// the system no longer has the thread (its thread_local destructors and exit hooks ran, its kernel
// task was released). Records of gone threads are dropped by the next start or by
// thread_join_ended, so they do not pile up.
struct started_thread {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> ended{false};
    started_thread* next = nullptr;
};
pthread_mutex_t g_started_lock = PTHREAD_MUTEX_INITIALIZER;
started_thread* g_started = nullptr;

bool task_gone(pid_t tid) {
    return syscall(SYS_tgkill, getpid(), tid, 0) != 0 && errno == ESRCH;
}

// Drops the records of threads that are gone; answers how many are not. Under g_started_lock.
uint32_t join_ended_locked() {
    uint32_t running = 0;
    for (started_thread** at = &g_started; *at;) {
        started_thread* t = *at;
        if (!t->ended.load(std::memory_order_acquire) || !task_gone(t->tid.load(std::memory_order_relaxed))) {
            ++running;
            at = &t->next;
            continue;
        }
        *at = t->next;
        delete t;
    }
    return running;
}

struct start_record {
    thread_fn fn;
    void* arg;
    char name[os_name_limit + 1];
    started_thread* record;
};

void* start_routine(void* p) {
    start_record rec = *static_cast<start_record*>(p);
    delete static_cast<start_record*>(p);
    rec.record->tid.store(pid_t(syscall(SYS_gettid)), std::memory_order_relaxed);
    if (rec.name[0]) pthread_setname_np(pthread_self(), rec.name);
    rec.fn(rec.arg);
    rec.record->ended.store(true, std::memory_order_release);
    return nullptr;
}

int sum_static_tls(struct dl_phdr_info* info, size_t, void* data) {
    size_t* total = static_cast<size_t*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_TLS) {
            size_t align = ph.p_align ? ph.p_align : 1;
            *total += (ph.p_memsz + align - 1) / align * align;
        }
    }
    return 0;
}

// glibc carves the static TLS blocks (and the thread descriptor) out of the requested stack, so a
// small stack in a program with large thread_local data would fail to start at all.
size_t static_tls_allowance() {
    static const size_t allowance = [] {
        size_t total = 0;
        dl_iterate_phdr(sum_static_tls, &total);
        return total + 4096; // descriptor and the loader's surplus
    }();
    return allowance;
}

long context_switches() {
    rusage r;
    if (getrusage(RUSAGE_THREAD, &r) != 0) return -1;
    return r.ru_nvcsw + r.ru_nivcsw;
}

} // namespace

bool thread_start(thread_fn fn, void* arg, const char* name, size_t stack_size) {
    if (!fn) return false;
    start_record* rec = new (std::nothrow) start_record;
    if (!rec) return false;
    rec->record = new (std::nothrow) started_thread;
    if (!rec->record) {
        delete rec;
        return false;
    }
    rec->fn = fn;
    rec->arg = arg;
    cut_os_name(name, rec->name);

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete rec->record;
        delete rec;
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_size) {
#if defined(ORVEL_SANITIZE)
        stack_size *= 4;
#endif
        size_t min = static_cast<size_t>(PTHREAD_STACK_MIN);
        if (stack_size < min) stack_size = min;
        long page = sysconf(_SC_PAGESIZE);
        size_t pg = page > 0 ? static_cast<size_t>(page) : 4096;
        size_t guard = 0;
        pthread_attr_getguardsize(&attr, &guard);
        size_t total = stack_size + static_tls_allowance() + guard;
        total = (total + pg - 1) / pg * pg;
        int rc = pthread_attr_setstacksize(&attr, total);
        if (rc != 0)
            fprintf(stderr, "os: thread '%s': stack size %zu refused (%s)\n", rec->name, total, strerror(rc));
    }
    // Recorded under the lock with the creation, so thread_join_ended never misses a thread.
    pthread_mutex_lock(&g_started_lock);
    join_ended_locked();
    started_thread* record = rec->record;
    pthread_t th;
    int rc = pthread_create(&th, &attr, start_routine, rec);
    if (rc == 0) {
        record->next = g_started;
        g_started = record;
    }
    pthread_mutex_unlock(&g_started_lock);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        fprintf(stderr, "os: thread '%s' could not be created (%s)\n", rec->name, strerror(rc));
        delete record;
        delete rec;
        return false;
    }
    return true;
}

uint32_t thread_join_ended(uint32_t wait_ms) {
    for (uint32_t waited = 0;; ++waited) {
        pthread_mutex_lock(&g_started_lock);
        const uint32_t running = join_ended_locked();
        pthread_mutex_unlock(&g_started_lock);
        if (running == 0 || waited >= wait_ms) return running;
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

uint64_t thread_cpu_ns(uint32_t thread_id) {
    if (thread_id == 0) return 0;
    // The kernel's clock of one thread by its id: the inverted id above the per-thread and
    // scheduler-time bits (what pthread_getcpuclockid builds, without needing the pthread handle).
    const clockid_t clock = clockid_t((~clockid_t(thread_id) << 3) | 6);
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

void thread_set_os_name(const char* name) {
    char cut[os_name_limit + 1];
    cut_os_name(name, cut);
    pthread_setname_np(pthread_self(), cut);
}

bool thread_yield(uint32_t ms) {
    if (ms == 0) {
        long before = context_switches();
        sched_yield();
        long after = context_switches();
        // Without the counts we cannot tell; saying "something ran" keeps callers from spinning.
        return before < 0 || after < 0 || after != before;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    return true;
}

bool thread_set_priority(thread_priority p) {
    sched_param param{};
    int policy = SCHED_OTHER;
    if (p == thread_priority::realtime) {
        policy = SCHED_RR;
        param.sched_priority = sched_get_priority_min(SCHED_RR);
    }
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

void fpu_mask_exceptions() {
    // x87: the six exception mask bits (invalid, denormal, zero divide, overflow, underflow,
    // precision) are the low six bits of the control word.
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw |= 0x3f;
    __asm__ volatile("fldcw %0" : : "m"(cw));
    // SSE: the same six masks sit at bits 7..12 of MXCSR.
    _mm_setcsr(_mm_getcsr() | 0x1f80u);
}

bool com_init_multithreaded() {
    return true;
}
bool timer_period_begin(uint32_t) {
    return true;
}
bool timer_period_end(uint32_t) {
    return true;
}

static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "a thread-exit hook keeps its key in 32 bits");

bool thread_exit_hook::arm(void* value) {
    // The key is made once, by the first thread to arm the hook; others arriving meanwhile wait for
    // it. No lock object: the hook must work before any constructor has run.
    uint32_t state = state_.load(std::memory_order_acquire);
    if (state == 0) {
        uint32_t untried = 0;
        if (state_.compare_exchange_strong(untried, 1, std::memory_order_acquire)) {
            pthread_key_t key;
            const bool made = pthread_key_create(&key, fn_) == 0;
            if (made) key_ = static_cast<uint32_t>(key);
            state = made ? 2 : 3;
            state_.store(state, std::memory_order_release);
        } else {
            state = untried;
        }
    }
    while (state == 1) {
        sched_yield();
        state = state_.load(std::memory_order_acquire);
    }
    if (state != 2) return false;
    return pthread_setspecific(static_cast<pthread_key_t>(key_), value) == 0;
}

} // namespace plat
