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

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// ---- threads -----------------------------------------------------------------------------------

using thread_fn = void (*)(void* arg);

// Starts a detached thread that runs fn(arg). The name is handed to the OS cut to its 15-byte
// limit; the caller keeps the whole name in its own records. stack_size 0 takes the default; sizes
// below the system minimum are raised to it. False when the OS refused to create the thread.
bool thread_start(thread_fn fn, void* arg, const char* name, size_t stack_size);

// Names the calling thread for the OS (debuggers, /proc), cut to the OS limit.
void thread_set_os_name(const char* name);

// A small number unique among live threads of the process (the kernel thread id), never 0.
uint32_t thread_current_id();

// ms > 0 sleeps that long; 0 gives up the time slice. Returns false when ms was 0 and no other
// thread was ready to run (the caller may then sleep 0 or spin).
bool thread_yield(uint32_t ms);

// One spin-wait hint to the processor.
void cpu_relax();

enum class thread_priority { normal, realtime };
// Real time is usually refused to ordinary users: that is reported as false and is not an error.
bool thread_set_priority(thread_priority p);

// Masks every floating-point exception (denormals included) on the calling thread and enables
// flush-to-zero semantics the way the engine's threads expect.
void fpu_mask_exceptions();

// COM and the 1 ms timer period: nothing to do on Linux; they succeed.
bool com_init_multithreaded();
bool timer_period_begin(uint32_t ms);
bool timer_period_end(uint32_t ms);

// Re-entrant lock (a recursive mutex): the owning thread may enter again; each lock is matched by an
// unlock.
class critical_section {
  public:
    critical_section();
    ~critical_section();
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
    void lock();
    bool try_lock();
    void unlock();

  private:
    alignas(8) unsigned char storage_[64];
};

// Counting semaphore with an initial and a maximum count. A release that would pass the maximum
// releases nothing and returns false.
class semaphore {
  public:
    semaphore(int32_t initial = 0, int32_t maximum = 0x7fffffff);
    ~semaphore();
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;
    bool release(int32_t n = 1);
    bool wait();                       // true when signalled
    bool wait_ms(uint32_t ms);         // false on time-out
    bool try_wait();
    int32_t count() const;

  private:
    alignas(8) unsigned char storage_[128];
};

// Manual- or auto-reset event.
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

uint64_t counter();            // high-resolution monotonic counter
uint64_t counter_frequency();  // its ticks per second
uint32_t milliseconds();       // monotonic millisecond clock (wraps after 49 days)
uint64_t timestamp_counter();  // the processor's time-stamp counter (rdtsc)

uint32_t processor_count();    // logical processors available to the process, at least 1
bool has_sse2();               // CPUID function 1, EDX bit 26
size_t allocation_granularity();

// ---- names and folders -------------------------------------------------------------------------

std::string user_name();       // login name of the effective user, "user" when unknown
std::string computer_name();   // host name, "localhost" when unknown

// The folders the system knows as "local application data" ($XDG_DATA_HOME, else ~/.local/share)
// and "documents" ($XDG_DOCUMENTS_DIR, else ~/Documents), created when missing. Empty on failure.
// No trailing slash.
std::string local_app_data_dir();
std::string documents_dir();
std::string config_dir();      // $XDG_CONFIG_HOME, else ~/.config (created when missing)
std::string runtime_dir();     // $XDG_RUNTIME_DIR when usable, else the temp folder

bool make_dirs(const std::string& path);  // like mkdir -p; true when the folder exists afterwards
bool file_exists(const std::string& path);

// Writes a whole file so that a crash never leaves a half-written one in its place: temporary file
// beside it, fsync, rename over the target, fsync of the folder.
bool write_file_atomic(const std::string& path, const void* data, size_t size);
bool read_file(const std::string& path, std::string* out);

// ---- key store (the registry of the current user) ----------------------------------------------

// Keys are backslash paths ("Software\\Tollamy-Games\\Orvel Nivra"), values are named DWORDs or
// strings. The store is one text file ("registry" under config_dir()/orvel-nivra, or the file given
// to key_store_set_file), rewritten atomically on every change.
enum class key_value_type { missing, dword, string };

key_value_type key_store_type(const char* key, const char* value);
bool key_store_read_dword(const char* key, const char* value, uint32_t* out);  // false: missing or not a DWORD
bool key_store_write_dword(const char* key, const char* value, uint32_t v);
bool key_store_write_string(const char* key, const char* value, const char* text);
bool key_store_delete_value(const char* key, const char* value);             // true when gone afterwards
void key_store_set_file(const std::string& path);                            // tests and tools
std::string key_store_file();

// ---- single-instance guard ---------------------------------------------------------------------

// Holds an advisory lock on a file named after `name` in runtime_dir(). The first holder for a name
// wins; the lock is released when the guard is destroyed or the process ends, however it ends.
class instance_guard {
  public:
    instance_guard() = default;
    ~instance_guard();
    instance_guard(const instance_guard&) = delete;
    instance_guard& operator=(const instance_guard&) = delete;
    // true when this process now holds the name; false when another process (or guard) does.
    bool acquire(const std::string& name);
    void release();
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace plat
