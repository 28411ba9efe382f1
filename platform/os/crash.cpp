// Crash reports: fatal-signal handlers on alternate stacks, one report per process.
#include "platform/os/os_crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr size_t folder_capacity = 4000;
constexpr size_t text_capacity = 4096;
constexpr int max_frames = 64;

char g_folder[folder_capacity + 2] = "";
char g_last_report[folder_capacity + 64] = "";
std::atomic<bool> g_installed{false};
std::atomic<uint32_t> g_build_id{1};
// The thread that writes the report (0 while none does), with request_mark added while the writer
// is a report on request. A fatal signal's writer and a stop's keep the slot to the end of the
// process; a report on request gives it back when done. The mark is part of the one word, so a
// crash on another thread never sees a taken slot without knowing whether it comes back.
constexpr long request_mark = 1L << 40;
std::atomic<long> g_owner{0};
// Tests hold a report on request after it took the slot, to crash another thread meanwhile.
std::atomic<bool> g_hold_request{false};
std::atomic<bool> g_request_held{false};
// Set by a fatal signal's handler that found a report on request writing and waits for it.
std::atomic<bool> g_crash_waits{false};
// A report on request is written once per process.
std::atomic<bool> g_request_done{false};

// Two slots per text: a setter fills the one the handler is not reading and then flips, so the
// handler never sees a half-copied text. Setters take turns on a flag (never the handler).
struct shared_text {
    char slot[2][text_capacity] = {};
    std::atomic<int> current{0};
};
shared_text g_comment;
shared_text g_level;
std::atomic_flag g_setter_busy = ATOMIC_FLAG_INIT;

void set_text(shared_text& t, const char* text) {
    while (g_setter_busy.test_and_set(std::memory_order_acquire)) {
    }
    const int next = 1 - t.current.load(std::memory_order_relaxed);
    const size_t n = text ? strnlen(text, text_capacity - 1) : 0;
    if (n) std::memcpy(t.slot[next], text, n);
    t.slot[next][n] = 0;
    t.current.store(next, std::memory_order_release);
    g_setter_busy.clear(std::memory_order_release);
}

const char* get_text(const shared_text& t) {
    return t.slot[t.current.load(std::memory_order_acquire)];
}

long current_tid() {
    return static_cast<long>(syscall(SYS_gettid));
}

// ---- text without the C library's formatting (not safe in a handler) ----------------------------

struct line_buffer {
    char data[text_capacity + 256];
    size_t size = 0;
    void add(const char* s) {
        while (s && *s && size < sizeof data)
            data[size++] = *s++;
    }
    void add_hex(uint64_t v, int digits) {
        char tmp[17];
        for (int i = digits - 1; i >= 0; --i) {
            tmp[i] = "0123456789ABCDEF"[v & 15];
            v >>= 4;
        }
        tmp[digits] = 0;
        add("0x");
        add(tmp);
    }
    void add_dec(uint64_t v) {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        char out[24];
        for (int i = 0; i < n; ++i)
            out[i] = tmp[n - 1 - i];
        out[n] = 0;
        add(out);
    }
};

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
    }
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "signal";
    }
}

// Writes the report; sig 0 means "no signal, code instead". Runs inside the handler: no heap, no
// lock, no stdio.
bool write_report(int sig, const siginfo_t* info, uint32_t code) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    line_buffer path;
    path.add(g_folder);
    path.add("crash_");
    path.add_dec(uint64_t(now.tv_sec));
    path.add("_");
    path.add_dec(uint64_t(getpid()));
    // A second report within the same second (a crash after a report on request) gets a counter.
    const size_t stem = path.size;
    int fd = -1;
    for (uint64_t n = 0; fd < 0 && n < 10; ++n) {
        path.size = stem;
        if (n) {
            path.add("_");
            path.add_dec(n);
        }
        path.add(".txt");
        if (path.size >= sizeof path.data) return false;
        path.data[path.size] = 0;
        fd = open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    char thread[17] = {};
    prctl(PR_GET_NAME, thread, 0, 0, 0);
    line_buffer head;
    head.add("Orvel Nivra crash report\n");
    if (sig) {
        head.add("signal: ");
        head.add_dec(uint64_t(sig));
        head.add(" ");
        head.add(signal_name(sig));
        head.add("\naddress: ");
        // A sent signal has no faulting address; the field holds the sender instead.
        if (info && info->si_code <= 0) {
            head.add("none, sent by process ");
            head.add_dec(uint64_t(info->si_pid));
        } else {
            head.add_hex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
        }
    } else {
        head.add("code: ");
        head.add_hex(code, 8);
    }
    head.add("\nbuild id: ");
    head.add_hex(g_build_id.load(std::memory_order_relaxed), 8);
    head.add("\nprocess: ");
    head.add_dec(uint64_t(getpid()));
    head.add("\nthread: ");
    head.add(thread);
    head.add("\nlevel: ");
    head.add(get_text(g_level));
    head.add("\ncomment: ");
    head.add(get_text(g_comment));
    head.add("\nbacktrace:\n");
    write_all(fd, head.data, head.size);

    void* frames[max_frames];
    const int n = backtrace(frames, max_frames);
    if (n > 0) backtrace_symbols_fd(frames, n, fd);
    fsync(fd);
    close(fd);

    std::memcpy(g_last_report, path.data, path.size + 1);
    line_buffer note;
    note.add("! crash report written to ");
    note.add(path.data);
    note.add("\n");
    write_all(STDERR_FILENO, note.data, note.size);
    return true;
}

// True for the thread that may write; a thread that crashes while another's fatal report is written
// waits for the end of the process. A crash inside the writer's own report returns false (write no
// more). A report on request ends by itself: a crash meanwhile waits for it (a few seconds at most)
// and then writes its own, so that it still ends the process.
bool claim_report() {
    const long self = current_tid();
    for (int waited_ms = 0;; ++waited_ms) {
        long expected = 0;
        if (g_owner.compare_exchange_strong(expected, self, std::memory_order_acq_rel)) return true;
        if ((expected & ~request_mark) == self) return false;
        if (!(expected & request_mark)) break;
        if (waited_ms >= 3000) return false; // the request's writer is stuck: end without a report
        g_crash_waits.store(true, std::memory_order_release);
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    for (;;)
        pause();
}

void crash_handler(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if (claim_report()) write_report(sig, info, 0);
    // The default action ends the process: at once for a faulting instruction (it runs again when
    // the handler returns), and for a sent signal through the copy raised here, held until return.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (!info || info->si_code <= 0 || sig == SIGABRT) raise(sig);
    errno = saved_errno;
}

// The alternate stack of a thread, given back by the key's destructor when the thread ends.
pthread_key_t g_stack_key;
pthread_once_t g_stack_once = PTHREAD_ONCE_INIT;
size_t g_stack_size = 0;

void release_stack(void* p) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(p, g_stack_size);
}

void make_stack_key() {
    long minimum = sysconf(_SC_SIGSTKSZ);
    g_stack_size = 64 * 1024;
    if (minimum > 0 && size_t(minimum) > g_stack_size) g_stack_size = size_t(minimum);
    pthread_key_create(&g_stack_key, &release_stack);
}

bool make_folder(const char* folder) {
    char buf[folder_capacity + 2];
    const size_t n = strnlen(folder, folder_capacity + 1);
    std::memcpy(buf, folder, n);
    buf[n] = 0;
    for (size_t i = 1; i <= n; ++i) {
        if (buf[i] != '/' && buf[i] != 0) continue;
        const char c = buf[i];
        buf[i] = 0;
        if (mkdir(buf, 0700) != 0 && errno != EEXIST) return false;
        buf[i] = c;
    }
    return true;
}

} // namespace

bool crash_install(const char* folder) {
    const size_t n = folder ? strnlen(folder, folder_capacity + 1) : 0;
    if (n == 0 || n > folder_capacity) return false;
    // Set before the handlers exist, and never while a report is being written.
    if (g_owner.load() != 0) return false;
    std::memcpy(g_folder, folder, n);
    g_folder[n] = 0;
    if (g_folder[n - 1] != '/') {
        g_folder[n] = '/';
        g_folder[n + 1] = 0;
    }
    make_folder(g_folder);
    if (g_installed.load()) return true;

    // The first backtrace loads the unwinder (which allocates); a handler must find it loaded.
    void* warm[4];
    backtrace(warm, 4);
    crash_thread_setup();

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = &crash_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    bool ok = true;
    for (int sig : fatal_signals)
        ok = sigaction(sig, &sa, nullptr) == 0 && ok;
    g_installed.store(true);
    return ok;
}

bool crash_installed() {
    return g_installed.load();
}

bool crash_thread_setup() {
    pthread_once(&g_stack_once, &make_stack_key);
    if (pthread_getspecific(g_stack_key)) return true;
    void* p =
        mmap(nullptr, g_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return false;
    stack_t st{};
    st.ss_sp = p;
    st.ss_size = g_stack_size;
    st.ss_flags = 0;
    if (sigaltstack(&st, nullptr) != 0) {
        munmap(p, g_stack_size);
        return false;
    }
    pthread_setspecific(g_stack_key, p);
    return true;
}

void crash_set_comment(const char* text) {
    set_text(g_comment, text);
}

void crash_set_level(const char* text) {
    set_text(g_level, text);
}

void crash_set_build_id(uint32_t id) {
    g_build_id.store(id, std::memory_order_relaxed);
}

bool crash_write_report(uint32_t code, bool process_ends) {
    if (!g_folder[0]) return false;
    if (!process_ends) {
        if (g_request_done.exchange(true)) return false;
        const long self = current_tid();
        long expected = 0;
        if (!g_owner.compare_exchange_strong(expected, self | request_mark, std::memory_order_acq_rel)) {
            // A fatal report is being written (the process ends with it) or this thread writes one.
            if ((expected & ~request_mark) == self) return false;
            for (;;)
                pause();
        }
        if (g_hold_request.load(std::memory_order_acquire)) {
            g_request_held.store(true, std::memory_order_release);
            while (g_hold_request.load(std::memory_order_acquire)) {
                const timespec ms{0, 1000000};
                nanosleep(&ms, nullptr);
            }
        }
        const bool written = write_report(0, nullptr, code);
        g_owner.store(0, std::memory_order_release);
        return written;
    }
    if (!claim_report()) return false;
    return write_report(0, nullptr, code);
}

void crash_hold_requests(bool hold) {
    g_hold_request.store(hold, std::memory_order_release);
}

bool crash_request_held() {
    return g_request_held.load(std::memory_order_acquire);
}

bool crash_waiting_for_request() {
    return g_crash_waits.load(std::memory_order_acquire);
}

const char* crash_last_report() {
    return g_last_report;
}

// The undefined-behaviour checker would end the process on the null store before it faults.
__attribute__((no_sanitize("undefined"))) void crash_raise_access_violation() {
    // Through a volatile address, so the compiler cannot see the null and turn the store into a
    // trap of another kind.
    volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 0;
    __builtin_unreachable();
}

bool system_error_text(int code, char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = 0;
    const char* text = strerrordesc_np(code);
    if (!text) return false;
    const size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
    return true;
}

} // namespace plat
