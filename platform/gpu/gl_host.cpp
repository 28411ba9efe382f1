// The EGL host: libraries, the display, the immediate context that moves between threads and the
// worker contexts of creating threads.
#include "platform/gpu/gl_internal.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace plat::gpu {

namespace {

// One buffer per thread, so last_error() must be called on the thread where the failure happened.
// The next error there overwrites the text behind the same pointer.
thread_local char tl_error[512];

const char* const g_libraries[] = {"libEGL.so.1", "libOpenGL.so.0"};
std::mutex g_library_mutex;
char g_missing[64];

} // namespace

namespace detail {

void set_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(tl_error, sizeof tl_error, fmt, ap);
    va_end(ap);
}

host& the_host() {
    static host h;
    return h;
}

namespace {

// Usable only while generation equals the host's; otherwise it shares objects with a context that
// has been dropped.
struct worker_context {
    EGLContext context = EGL_NO_CONTEXT;
    uint32_t generation = 0;
};

thread_local worker_context tl_worker;
// What is bound on this thread: none, the immediate context or the worker.
thread_local EGLContext tl_bound = EGL_NO_CONTEXT;
// Counts contexts ever created; replacing one adds to it and nothing subtracts.
std::atomic<uint32_t> g_workers{0};

std::mutex g_dead_mutex;
std::vector<uint64_t> g_dead_views;
std::atomic<uint64_t> g_view_serial{0};

const EGLint* context_attributes() {
    static EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                             4,
                             EGL_CONTEXT_MINOR_VERSION,
                             5,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK,
                             EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                             EGL_NONE};
    return attrs;
}

// tl_bound remembers what this thread has current, so binding the same context again costs no EGL
// call. It changes only after success. Workers are bound without a surface; only the immediate
// context gets the window's.
bool bind(EGLContext c) {
    host& h = the_host();
    if (tl_bound == c) return true;
    EGLSurface s = (c == h.immediate && c != EGL_NO_CONTEXT) ? h.surface : EGL_NO_SURFACE;
    if (!eglMakeCurrent(h.display, s, s, c)) {
        set_error("eglMakeCurrent failed (0x%x)", eglGetError());
        return false;
    }
    tl_bound = c;
    return true;
}

// Gives the calling thread its own context, made on first need and then reused. Replacing a device
// raises the generation twice, in drop_immediate() and in create_device(), but only the inequality
// matters here.
bool ensure_worker() {
    host& h = the_host();
    if (h.immediate == EGL_NO_CONTEXT) {
        set_error("no device");
        return false;
    }
    if (tl_worker.context != EGL_NO_CONTEXT && tl_worker.generation != h.generation) {
        // Made for an earlier device: its share group is gone.
        if (tl_bound == tl_worker.context) {
            eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            tl_bound = EGL_NO_CONTEXT;
        }
        tl_worker.context = EGL_NO_CONTEXT;
    }
    if (tl_worker.context == EGL_NO_CONTEXT) {
        eglBindAPI(EGL_OPENGL_API); // the API is chosen per thread
        // Passing h.immediate as the share context is what makes objects created on this thread
        // visible to it.
        EGLContext c = eglCreateContext(h.display, EGL_NO_CONFIG_KHR, h.immediate, context_attributes());
        if (c == EGL_NO_CONTEXT) {
            set_error("no shared context for this thread (0x%x)", eglGetError());
            return false;
        }
        tl_worker.context = c;
        tl_worker.generation = h.generation;
        g_workers.fetch_add(1, std::memory_order_relaxed);
        if (!bind(c)) return false;
        // Such state is not shared between contexts, so every new worker needs it set. With
        // alignment 1, a row of three one-byte texels is read as 3 bytes instead of being padded
        // to 4.
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        return true;
    }
    return bind(tl_worker.context);
}

} // namespace

// Uses the immediate context if this thread holds it, and a worker otherwise. Only the worker case
// makes the destructor wait.
gl_scope::gl_scope() {
    host& h = the_host();
    if (h.immediate != EGL_NO_CONTEXT && tl_bound == h.immediate) {
        ok_ = true;
        return;
    }
    ok_ = ensure_worker();
    worker_ = ok_;
}

gl_scope::~gl_scope() {
    if (!worker_) return;
    // The immediate context may use the objects as soon as this returns.
    GLsync s = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (s) {
        // The flush bit makes sure the fence reaches the GPU, as waiting on an unsent one could
        // not finish. The wait is limited to 5,000,000,000 ns, or five seconds.
        glClientWaitSync(s, GL_SYNC_FLUSH_COMMANDS_BIT, 5000000000ull);
        glDeleteSync(s);
    }
}

bool bind_immediate() {
    host& h = the_host();
    if (h.immediate == EGL_NO_CONTEXT) return false;
    return bind(h.immediate);
}

// A context can be current on only one thread, so another can bind it only after this. Returning
// to a valid worker saves a later bind; without one the thread is left with nothing current.
void done_immediate() {
    host& h = the_host();
    if (tl_bound != h.immediate || tl_bound == EGL_NO_CONTEXT) return;
    if (tl_worker.context != EGL_NO_CONTEXT && tl_worker.generation == h.generation) {
        if (bind(tl_worker.context)) return;
    }
    eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    tl_bound = EGL_NO_CONTEXT;
}

bool immediate_bound() {
    host& h = the_host();
    return h.immediate != EGL_NO_CONTEXT && tl_bound == h.immediate;
}

// Unbinds the calling thread only, then clears the host so that immediate_bound() is false on
// every thread.
void drop_immediate() {
    host& h = the_host();
    if (h.immediate == EGL_NO_CONTEXT) return;
    if (tl_bound != EGL_NO_CONTEXT) {
        eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        tl_bound = EGL_NO_CONTEXT;
    }
    // SDL's context belongs to SDL; ours is destroyed (deferred by EGL while bound elsewhere).
    if (!h.window) eglDestroyContext(h.display, h.immediate);
    h.immediate = EGL_NO_CONTEXT;
    h.surface = EGL_NO_SURFACE;
    h.window = nullptr;
    ++h.generation;
}

// fetch_add returns the previous value, so the first serial is 1 and 0 is not handed out at the
// start.
uint64_t next_view_serial() {
    return g_view_serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Only queues the serial, so it needs no GL context on the calling thread.
void view_died(uint64_t serial) {
    std::lock_guard<std::mutex> g(g_dead_mutex);
    g_dead_views.push_back(serial);
}

// Hands out the newest first and keeps what does not fit: with five queued and a capacity of 2 it
// returns 2 and leaves three. A full result means more may be waiting.
uint32_t take_dead_views(uint64_t* out, uint32_t capacity) {
    std::lock_guard<std::mutex> g(g_dead_mutex);
    uint32_t n = 0;
    while (n < capacity && !g_dead_views.empty()) {
        out[n++] = g_dead_views.back();
        g_dead_views.pop_back();
    }
    return n;
}

uint32_t worker_count() {
    return g_workers.load(std::memory_order_relaxed);
}

const EGLint* default_context_attributes() {
    return context_attributes();
}

} // namespace detail

uint32_t worker_contexts() {
    return detail::worker_count();
}

const char* last_error() {
    return tl_error;
}

uint32_t library_count() {
    return sizeof g_libraries / sizeof g_libraries[0];
}

// Returns null past the end, so a caller can also loop until null.
const char* library_name(uint32_t index) {
    return index < library_count() ? g_libraries[index] : nullptr;
}

bool probe_library(const char* name) {
    std::lock_guard<std::mutex> g(g_library_mutex);
    // An empty g_missing means no library is being reported as absent, so it is never compared.
    if (!name || (g_missing[0] && std::strcmp(g_missing, name) == 0)) return false;
    // Kept open: the layer calls into both for the rest of the run.
    return dlopen(name, RTLD_LAZY | RTLD_GLOBAL) != nullptr;
}

// Holds one name at a time, copied and cut to 63 characters; null clears it. A library that is
// already open stays open.
void set_missing_library(const char* name) {
    std::lock_guard<std::mutex> g(g_library_mutex);
    std::snprintf(g_missing, sizeof g_missing, "%s", name ? name : "");
}

} // namespace plat::gpu
