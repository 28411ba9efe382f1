// platform/os: the operating-system layer under the engine.
//
// Threads, locks, clocks, processor facts, user names and folders, the per-user key store and the
// single-instance guard, shaped after what the engine's core expects. Results come back by return
// value; nothing here knows the engine. Everything is callable from any thread unless a function
// says otherwise.
//
// What Linux has no counterpart for: COM initialisation and the multimedia timer period exist as
// calls that succeed and do nothing (the scheduler already gives millisecond sleeps).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// ---- threads -----------------------------------------------------------------------------------

using thread_fn = void (*)(void* arg);

// Starts a detached thread that runs fn(arg). The name is handed to the OS cut to its 15-byte
// limit (never inside a UTF-8 sequence); the caller keeps the whole name in its own records.
// stack_size 0 takes the default; sizes below the system minimum are raised to it. The C library
// keeps the thread's static TLS block inside the stack, so that size is added on top: the thread
// gets at least stack_size bytes of its own. Sanitizer builds give four times the size (their
// frames are larger). False when the OS refused to create the thread.
bool thread_start(thread_fn fn, void* arg, const char* name, size_t stack_size);

// Names the calling thread for the OS (debuggers, /proc), cut to the OS limit.
void thread_set_os_name(const char* name);

// A small number unique among live threads of the process (the kernel thread id), never 0.
uint32_t thread_current_id();

// ms > 0 sleeps that long (true). 0 gives up the time slice and returns false when no other thread
// ran meanwhile on this processor (the caller may then sleep 0 or spin); the answer comes from the
// calling thread's context-switch count, so a preemption right then also counts as "ran".
bool thread_yield(uint32_t ms);

// One spin-wait hint to the processor.
void cpu_relax();

// Lets another ready thread run on this processor, if there is one (one system call, no sleep):
// for spin loops, so that a spinner never keeps the processor from a thread with work.
void thread_offer_slice();

enum class thread_priority { normal, realtime };
// Linux has no process-wide priority class: this sets the calling thread's scheduling policy
// (realtime = SCHED_RR at its lowest priority, normal = SCHED_OTHER). Real time is usually refused
// to ordinary users: that is reported as false and is not an error.
bool thread_set_priority(thread_priority p);

// Masks every floating-point exception (denormals included) on the calling thread, in both the x87
// control word and MXCSR. Only the masks change: rounding (round-to-nearest by default), x87
// precision and the flush-to-zero / denormals-are-zero bits are left as they are.
void fpu_mask_exceptions();

// COM and the 1 ms timer period: nothing to do on Linux; they succeed.
bool com_init_multithreaded();
bool timer_period_begin(uint32_t ms);
bool timer_period_end(uint32_t ms);

// Re-entrant lock: the owning thread may enter again; each lock is matched by an unlock. A word
// with a futex for sleepers, so a free lock costs one atomic exchange each way and the whole lock
// fits in a quarter of a cache line beside the data it guards. A contender spins briefly before it
// sleeps.
class critical_section {
  public:
    critical_section() = default;
    ~critical_section() = default;
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
    void lock();
    bool try_lock();
    void unlock();

  private:
    void lock_contended();
    std::atomic<uint32_t> state_{0}; // 0 free, 1 held, 2 held and a thread may sleep on it
    uint32_t depth_ = 0;             // entries of the owner, written by the owner only
    std::atomic<uintptr_t> owner_{0};
};

// Counting semaphore with an initial and a maximum count. A release that would pass the maximum
// (or of n < 1) releases nothing and returns false. A maximum below 1 is taken as 1 and the initial
// count is clamped to [0, maximum]. Waiters are not served in a fixed order.
class semaphore {
  public:
    semaphore(int32_t initial = 0, int32_t maximum = 0x7fffffff);
    ~semaphore();
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;
    bool release(int32_t n = 1);
    bool wait();               // true when signalled
    bool wait_ms(uint32_t ms); // false on time-out; 0 polls, 0xffffffff waits forever
    bool try_wait();
    int32_t count() const;

  private:
    alignas(8) unsigned char storage_[128];
};

// Manual- or auto-reset event. A set of a manual-reset event releases every thread waiting at that
// moment even when reset follows at once; a set of an auto-reset event releases one waiter (or stays
// set until one comes), but a reset right after it may take the signal back first. wait_ms takes the
// same 0 / 0xffffffff conventions as the semaphore.
class event {
  public:
    explicit event(bool manual_reset = false, bool initial = false);
    ~event();
    event(const event&) = delete;
    event& operator=(const event&) = delete;
    void set();
    void reset();
    bool wait();
    bool wait_ms(uint32_t ms);

  private:
    alignas(8) unsigned char storage_[128];
};

// ---- clocks and processor ----------------------------------------------------------------------

uint64_t counter();           // high-resolution monotonic counter
uint64_t counter_frequency(); // its ticks per second
uint32_t milliseconds();      // monotonic millisecond clock (wraps after 49 days)
uint64_t timestamp_counter(); // the processor's time-stamp counter (rdtsc)

uint32_t processor_count(); // logical processors the calling thread may run on, at least 1
bool has_sse2();            // CPUID function 1, EDX bit 26
// The page size: Linux maps memory at page granularity (Windows reports 64 KiB here).
size_t allocation_granularity();

// ---- names and folders -------------------------------------------------------------------------

std::string user_name();     // login name of the effective user, "user" when unknown
std::string computer_name(); // host name, "localhost" when unknown

// The folders the system knows as "local application data" ($XDG_DATA_HOME, else ~/.local/share)
// and "documents" ($XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of user-dirs.dirs in the
// config folder, else ~/Documents), created when missing. Empty on failure. No trailing slash.
// Relative XDG values are ignored, as the XDG rules say; without $HOME the home folder comes from
// the user database.
std::string local_app_data_dir();
std::string documents_dir();
std::string config_dir(); // $XDG_CONFIG_HOME, else ~/.config (created when missing)
// $XDG_RUNTIME_DIR when it is an existing writable folder, else $TMPDIR (same test), else the
// system's temp folder. Never created.
std::string runtime_dir();

bool make_dirs(const std::string& path);   // like mkdir -p; true when the folder exists afterwards
bool file_exists(const std::string& path); // anything (file or folder) at the path

// Writes a whole file so that a crash never leaves a half-written one in its place: temporary file
// beside it, fsync, rename over the target, fsync of the folder. An existing target keeps its
// permission bits. False (with the temporary removed and the old file untouched) when anything
// before the rename fails; once the rename is done the new contents are in place and the call
// returns true, and a failed fsync of the folder is only logged.
bool write_file_atomic(const std::string& path, const void* data, size_t size);
bool read_file(const std::string& path, std::string* out); // the whole file; false when unreadable

// ---- key store (the registry of the current user) ----------------------------------------------

// Keys are backslash paths ("Software\\Tollamy-Games\\Orvel Nivra"), values are named DWORDs or
// strings; key paths and value names compare case-insensitively (ASCII), as the registry does, and
// keep the spelling they were created with. The store is one text file ("registry" under
// config_dir()/orvel-nivra, or the file given to key_store_set_file), rewritten atomically on every
// change and read again whenever it changed on disk:
//     [Software\Tollamy-Games\Orvel Nivra]
//     BadQuit=dword:00000001
//     Name="text with \" \\ \n escaped"
// Lines that cannot be read are logged and skipped (and dropped at the next rewrite). A file that
// exists but cannot be read is never overwritten: writes fail until it can be. A null value name is
// the key's unnamed value; a null text is "". Key paths holding a line break are refused.
enum class key_value_type { missing, dword, string };

key_value_type key_store_type(const char* key, const char* value);
bool key_store_read_dword(const char* key, const char* value, uint32_t* out); // false: missing or not a DWORD
// false: missing or not a string
bool key_store_read_string(const char* key, const char* value, std::string* out);
bool key_store_write_dword(const char* key, const char* value, uint32_t v);
bool key_store_write_string(const char* key, const char* value, const char* text);
bool key_store_delete_value(const char* key, const char* value); // true when gone afterwards
void key_store_set_file(const std::string& path);                // tests and tools; "" returns to the default
std::string key_store_file();

// ---- single-instance guard ---------------------------------------------------------------------

// Holds an advisory lock (flock) on a file named after `name` in runtime_dir(). The first holder for
// a name wins, also between two guards of one process; the lock is released when the guard is
// destroyed or the process ends, however it ends. The lock file itself stays (removing it would let
// two holders lock different files of one name). A child made by fork shares the parent's lock
// until it execs (the descriptor is close-on-exec).
class instance_guard {
  public:
    instance_guard() = default;
    ~instance_guard();
    instance_guard(const instance_guard&) = delete;
    instance_guard& operator=(const instance_guard&) = delete;
    // true when this process now holds the name; false when another process (or guard) does, or
    // when the lock file cannot be opened (logged). A guard that already holds a name lets it go
    // first.
    bool acquire(const std::string& name);
    void release();
    bool held() const { return fd_ >= 0; }
    // After a refused acquire: true when another holder has the name, false when the lock file
    // could not be used at all (then nobody can tell whether another copy runs).
    bool busy() const { return busy_; }
    // The lock file for a name: characters outside [A-Za-z0-9._-] become '_', the name is cut at
    // 200 characters, and when anything was changed a hash of the whole name is appended, so two
    // names never share a file and no name reaches outside the folder.
    static std::string lock_file(const std::string& name);

  private:
    int fd_ = -1;
    bool busy_ = false;
};

} // namespace plat
