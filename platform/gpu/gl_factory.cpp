// The factory (adapter, outputs, device creation), the swap chain and SDL's displays as outputs.
#include "platform/gpu/gl_context.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace plat::gpu {

namespace detail {
device* make_device(feature_level level);
}

using namespace detail;

namespace {

// Guards g_capped, g_cap, g_major and g_minor, which the setters at the end of the file may change
// while a factory reads them on another thread. No GL or EGL call is made while it is held.
std::mutex g_switch_mutex;
// Counts the ramps that were applied, not the attempts. Relaxed order is enough because no other
// data is published through it.
std::atomic<uint32_t> g_gamma_sets{0};
// g_cap has an effect only while this is true, so lifting the cap can leave the old value in
// place.
bool g_capped = false;
feature_level g_cap = feature_level::level_11_0;
uint32_t g_major = 4, g_minor = 5;

// The function-local static runs the setup once, even with several threads arriving together, and
// keeps the result. A failure is kept too: later calls get EGL_NO_DISPLAY without another try.
EGLDisplay surfaceless_display() {
    static EGLDisplay d = [] {
        auto get =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay dpy =
            get ? get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
        EGLint major = 0, minor = 0;
        // A display is unusable until eglInitialize succeeds, so a failure there becomes
        // EGL_NO_DISPLAY and callers have one value to test.
        if (dpy != EGL_NO_DISPLAY && !eglInitialize(dpy, &major, &minor)) dpy = EGL_NO_DISPLAY;
        return dpy;
    }();
    return d;
}

const char* egl_error_text(EGLint e) {
    switch (e) {
    case EGL_BAD_MATCH:
        return "EGL_BAD_MATCH: the version or profile is not offered";
    case EGL_BAD_CONFIG:
        return "EGL_BAD_CONFIG";
    case EGL_BAD_ATTRIBUTE:
        return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_ALLOC:
        return "EGL_BAD_ALLOC";
    case EGL_NOT_INITIALIZED:
        return "EGL_NOT_INITIALIZED: no display";
    default:
        return "EGL error";
    }
}

// Presents one SDL display, named by its index, as an output. The window is borrowed and used only
// for gamma; without one the gamma calls return false while the mode queries still work.
class sdl_output final : public output {
  public:
    sdl_output(int index, SDL_Window* w) : index_(index), window_(w) {}
    uint32_t modes(format f, mode* out, uint32_t capacity) override {
        if (f != format::r8g8b8a8_unorm) return 0;
        const int n = SDL_GetNumDisplayModes(index_);
        uint32_t count = 0;
        // A negative n, SDL's error result, skips the loop and gives 0. A mode that cannot be read
        // leaves no gap, because count advances only when an entry is written.
        for (int i = 0; i < n && count < capacity; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(index_, i, &m) != 0) continue;
            out[count++] = {uint32_t(m.w), uint32_t(m.h), uint32_t(m.refresh_rate), 1, f};
        }
        return count;
    }
    bool closest_mode(const mode& want, mode* out) override {
        SDL_DisplayMode w{}, m{};
        w.w = int(want.width);
        w.h = int(want.height);
        // Integer division drops the fraction: 60000/1001 becomes 59 and 60/1 stays 60. A zero
        // denominator gives 0, for which SDL falls back to the desktop's rate.
        w.refresh_rate = want.refresh_den ? int(want.refresh_num / want.refresh_den) : 0;
        // SDL returns null when no mode is large enough; *out is then left untouched.
        if (!SDL_GetClosestDisplayMode(index_, &w, &m)) return false;
        *out = {uint32_t(m.w), uint32_t(m.h), uint32_t(m.refresh_rate), 1, format::r8g8b8a8_unorm};
        return true;
    }
    bool gamma_capabilities(gamma_caps* out) override {
        const uint32_t n = window_ ? x11_gamma_size(window_) : 0;
        if (!n) return false;
        out->control_points = n;
        return true;
    }
    bool set_gamma(const float* curve, uint32_t n) override {
        // The upper bound is the size of the stack array below, so it must change together with
        // it.
        if (!window_ || n < 2 || n > 4096) return false;
        uint16_t ramp[4096];
        // Clamping comes before scaling so that the 16-bit cast cannot wrap: 0.5 gives 32767.5,
        // rounded to 32768, and 1.2 is held at 65535.
        for (uint32_t i = 0; i < n; ++i)
            ramp[i] = uint16_t(std::lround(std::clamp(curve[i], 0.0f, 1.0f) * 65535.0f));
        if (!x11_set_gamma(window_, ramp, n)) return false;
        g_gamma_sets.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    bool gamma(float* curve, uint32_t n) override {
        if (!window_ || n < 2 || n > 4096) return false;
        uint16_t ramp[4096];
        if (!x11_get_gamma(window_, ramp, n)) return false;
        for (uint32_t i = 0; i < n; ++i)
            curve[i] = float(ramp[i]) / 65535.0f;
        return true;
    }

  private:
    int index_;
    SDL_Window* window_;
};

// Callers draw into a single texture, and present() copies it to the window and swaps. Without a
// window the texture is the only result. The chain owns one reference to the texture; the device,
// window and context are borrowed.
class gl_swap_chain final : public swap_chain {
  public:
    gl_swap_chain(device* d, SDL_Window* w, const swap_chain_desc& desc)
        : device_(d), window_(w), desc_(desc) {}
    ~gl_swap_chain() override {
        if (buffer_) buffer_->release();
        // A gamma ramp applies to the whole display, not just to this window, so it must not
        // outlast the chain.
        if (window_) x11_restore_gamma();
    }

    // The old texture is released before the new one is made, so after a failure buffer_ is null
    // and size() reports 0 by 0. Anyone who took the old texture through buffer() still holds
    // their own reference.
    bool make_buffer(uint32_t width, uint32_t height) {
        if (buffer_) buffer_->release();
        buffer_ = nullptr;
        // One zero replaces both dimensions: a request for 0 by 720 takes width and height from
        // the window, or from desc_ if the window gives none.
        if (width == 0 || height == 0) window_size(&width, &height);
        texture_desc td;
        td.width = width;
        td.height = height;
        td.fmt = desc_.fmt;
        td.bind = bind_render_target | bind_shader_resource;
        buffer_ = device_->create_texture(td, nullptr);
        return buffer_ != nullptr;
    }

    // The swap interval belongs to the surface that is current, so the immediate context has to be
    // bound while asking. A thread that already holds it keeps it; otherwise it is given up again
    // at the end.
    void probe_vsync() {
        host& h = the_host();
        // Whether the window system lets presents wait for the vertical blank: asked once.
        if (!window_ || h.surface == EGL_NO_SURFACE) {
            vsync_ = false;
            return;
        }
        const bool bound = immediate_bound();
        if (!bound) bind_immediate();
        // EGL is asked directly only if SDL refuses; one success is enough.
        vsync_ = SDL_GL_SetSwapInterval(1) == 0 || eglSwapInterval(h.display, 1) == EGL_TRUE;
        // Puts the real interval back in step with interval_. present() trusts that field and
        // skips the EGL call when the values match.
        eglSwapInterval(h.display, 0);
        interval_ = 0;
        if (!vsync_) set_error("SDL_GL_SetSwapInterval failed: %s", SDL_GetError());
        if (!bound) done_immediate();
    }

    // Each call adds a reference that the caller must release.
    texture* buffer() override {
        if (buffer_) buffer_->add_ref();
        return buffer_;
    }

    // The checks run in a fixed order: a hidden or minimized window is reported even for
    // present_test, and a test returns before anything is drawn or swapped.
    present_result present(uint32_t interval, uint32_t flags) override {
        if (window_) {
            const uint32_t f = SDL_GetWindowFlags(window_);
            if (f & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return present_occluded;
        }
        if (flags & present_test) return present_ok;
        host& h = the_host();
        if (!window_ || h.surface == EGL_NO_SURFACE || !buffer_)
            return present_ok; // frames stay for read-back
        // Nothing is bound here: the caller must already hold the immediate context on this
        // thread.
        if (!immediate_bound()) return present_failed;
        // The factory fills context_ with the gl_context it made in create_device(), which is what
        // makes this downcast valid.
        auto* ctx = static_cast<gl_context*>(context_);
        uint32_t w = 0, hgt = 0;
        // Asked on every present, because the window can change size while the buffer keeps its
        // own until resize_buffers().
        window_size(&w, &hgt);
        ctx->blit_to_window(buffer_, w, hgt);
        // Without working vsync every interval becomes 0. EGL is told only about changes: starting
        // from 0, presents with 1, 1 and 0 make two calls.
        const uint32_t want = vsync_ ? interval : 0;
        if (want != interval_) {
            eglSwapInterval(h.display, EGLint(want));
            interval_ = want;
        }
        ++ctx->counters().calls;
        ++ctx->counters().presents;
        return eglSwapBuffers(h.display, h.surface) ? present_ok : present_failed;
    }

    bool resize_buffers(uint32_t width, uint32_t height) override { return make_buffer(width, height); }
    bool fullscreen() const override {
        // SDL_WINDOW_FULLSCREEN_DESKTOP includes this bit, so the test also holds for the mode
        // that set_fullscreen() selects.
        return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    }
    bool set_fullscreen(bool on) override {
        // Without a window, leaving full screen succeeds trivially and entering it fails.
        if (!window_) return !on;
        // As a display leaves full screen it gets its own gamma back.
        if (!on) x11_restore_gamma();
        return SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
    }
    void size(uint32_t* w, uint32_t* h) const override {
        *w = buffer_ ? buffer_->desc.width : 0;
        *h = buffer_ ? buffer_->desc.height : 0;
    }
    // Makes a new object on each call, which the caller then owns.
    output* containing_output() override {
        if (!window_) return nullptr;
        const int i = SDL_GetWindowDisplayIndex(window_);
        return i < 0 ? nullptr : new sdl_output(i, window_);
    }
    bool vsync_works() const override { return vsync_; }

    // Set by the factory right after construction; present() needs it as soon as there is a window
    // to draw to.
    context* context_ = nullptr;

  private:
    // Gives the size in pixels, which on a high-DPI display can differ from the window's logical
    // size. Each dimension falls back to desc_ on its own if SDL reports nothing positive.
    void window_size(uint32_t* w, uint32_t* h) const {
        int iw = 0, ih = 0;
        if (window_) SDL_GL_GetDrawableSize(window_, &iw, &ih);
        *w = iw > 0 ? uint32_t(iw) : desc_.width;
        *h = ih > 0 ? uint32_t(ih) : desc_.height;
    }

    device* device_;
    SDL_Window* window_;
    swap_chain_desc desc_;
    texture* buffer_ = nullptr;
    bool vsync_ = false;
    // The interval last given to EGL, not the one last asked for.
    uint32_t interval_ = 0;
};

// The GL context is made in the constructor, so the adapter text and any failure are known before
// a device is asked for. create_device() then hands that one context to the host, so a factory can
// do this once.
class gl_factory final : public factory {
  public:
    explicit gl_factory(SDL_Window* w) : window_(w) { prepare(); }
    ~gl_factory() override {
        // A context that never became a device's.
        if (pending_ != EGL_NO_CONTEXT && !window_) eglDestroyContext(display_, pending_);
    }

    bool adapter(uint32_t index, adapter_info* out) override {
        // Having a display is enough to be listed; the context itself may have failed, which
        // create_device() reports.
        if (index != 0 || display_ == EGL_NO_DISPLAY) return false;
        *out = adapter_info{};
        std::snprintf(out->description, sizeof out->description, "%s", description_);
        return true;
    }

    output* enum_output(uint32_t index) override {
        if (!window_ || int(index) >= SDL_GetNumVideoDisplays()) return nullptr;
        return new sdl_output(int(index), window_);
    }

    bool create_device(const feature_level* levels, uint32_t count, device** out_device,
                       context** out_context, feature_level* out_level) override {
        *out_device = nullptr;
        *out_context = nullptr;
        if (pending_ == EGL_NO_CONTEXT) {
            set_error("%s", failure_);
            return false;
        }
        feature_level top = feature_level::level_11_0;
        {
            std::lock_guard<std::mutex> g(g_switch_mutex);
            if (g_capped && g_cap < top) top = g_cap;
        }
        const feature_level* chosen = nullptr;
        // The first entry within reach wins, not the highest: if a lower level is listed ahead of
        // top, the lower one is chosen.
        for (uint32_t i = 0; i < count && !chosen; ++i)
            if (levels[i] <= top) chosen = &levels[i];
        if (!chosen) {
            set_error("none of the feature levels asked for is reached (the context reaches %x)",
                      uint32_t(top));
            return false;
        }
        host& h = the_host();
        // Must come before the host is filled in, since it uses the old display and window to
        // dispose of the old context and then clears those fields.
        drop_immediate();
        h.display = display_;
        h.immediate = pending_;
        h.surface = surface_;
        h.window = window_;
        h.level = *chosen;
        // Worker contexts remember the generation they were made for; raising it makes each thread
        // replace its worker.
        ++h.generation;
        // The host owns the context from here on. Clearing the field keeps the destructor away
        // from it and makes a second create_device() fail.
        pending_ = EGL_NO_CONTEXT;
        if (!bind_immediate()) return false;
        auto* ctx = new gl_context;
        ctx->feature_level_ = *chosen;
        device_ = make_device(*chosen);
        context_ = ctx;
        *out_device = device_;
        *out_context = ctx;
        *out_level = *chosen;
        return true;
    }

    bool highest_level(feature_level* out) override {
        // After create_device() has used up the pending context, device_ shows that one did exist.
        if (pending_ == EGL_NO_CONTEXT && !device_) {
            set_error("%s", failure_);
            return false;
        }
        std::lock_guard<std::mutex> g(g_switch_mutex);
        *out = g_capped && g_cap < feature_level::level_11_0 ? g_cap : feature_level::level_11_0;
        return true;
    }

    // Call create_device() first, as the chain takes its context from this factory. The caller
    // owns the result.
    swap_chain* create_swap_chain(device* d, const swap_chain_desc& desc) override {
        if (!d) return nullptr;
        auto* sc = new gl_swap_chain(d, window_, desc);
        sc->context_ = context_;
        if (!sc->make_buffer(desc.width, desc.height)) {
            delete sc;
            return nullptr;
        }
        sc->probe_vsync();
        return sc;
    }

  private:
    // Either lets SDL make the context for the window or makes one without a surface. Both paths
    // aim to leave it in pending_ and not current; on failure pending_ stays empty and failure_
    // says why.
    void prepare() {
        uint32_t major, minor;
        {
            std::lock_guard<std::mutex> g(g_switch_mutex);
            major = g_major;
            minor = g_minor;
        }
        if (window_) {
            // SDL reads these attributes when it creates the context, so they have to be set
            // first.
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, int(major));
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, int(minor));
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
            SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
            // The context moves between threads with the device lock: no flush on each move.
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_RELEASE_BEHAVIOR, SDL_GL_CONTEXT_RELEASE_BEHAVIOR_NONE);
            SDL_GLContext c = SDL_GL_CreateContext(window_);
            if (!c) {
                std::snprintf(failure_, sizeof failure_, "no GL %u.%u core context for the window: %s", major,
                              minor, SDL_GetError());
                display_ = eglGetCurrentDisplay();
                std::snprintf(description_, sizeof description_, "OpenGL (EGL)");
                return;
            }
            // The EGL handles are read back from the thread's current state, so this must happen
            // before the context is released below.
            display_ = eglGetCurrentDisplay();
            surface_ = eglGetCurrentSurface(EGL_DRAW);
            pending_ = eglGetCurrentContext();
            describe();
            // SDL made it current here; the device binds it where it needs it.
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            return;
        }
        display_ = surfaceless_display();
        if (display_ == EGL_NO_DISPLAY) {
            std::snprintf(failure_, sizeof failure_, "no EGL surfaceless display (0x%x)", eglGetError());
            return;
        }
        std::snprintf(description_, sizeof description_, "%s", eglQueryString(display_, EGL_VENDOR));
        // EGL's default API is OpenGL ES; without this call eglCreateContext would not make a
        // desktop GL context.
        eglBindAPI(EGL_OPENGL_API);
        const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                EGLint(major),
                                EGL_CONTEXT_MINOR_VERSION,
                                EGLint(minor),
                                EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                EGL_CONTEXT_RELEASE_BEHAVIOR_KHR,
                                EGL_CONTEXT_RELEASE_BEHAVIOR_NONE_KHR,
                                EGL_NONE};
        pending_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
        if (pending_ == EGL_NO_CONTEXT) {
            // eglGetError also resets the error, so it is read once and used for both the text and
            // the number.
            const EGLint e = eglGetError();
            std::snprintf(failure_, sizeof failure_, "no GL %u.%u core context: %s (0x%x)", major, minor,
                          egl_error_text(e), e);
            return;
        }
        // glGetString needs a current context. It is released again because a context can be
        // current on only one thread, and the device may be created on another.
        if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, pending_)) {
            describe();
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
    }

    void describe() {
        const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        std::snprintf(description_, sizeof description_, "%s, OpenGL %s", r ? r : "?", v ? v : "?");
    }

    SDL_Window* window_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext pending_ = EGL_NO_CONTEXT;
    device* device_ = nullptr;
    context* context_ = nullptr;
    char description_[128] = "";
    // The initial text is also what a second create_device() reports after a successful first one.
    char failure_[256] = "no GL context";
};

} // namespace

// A null window selects the surfaceless path. Any other pointer must really be an SDL_Window, as
// the cast cannot check it; the caller owns the factory.
factory* create_factory(void* window) {
    return new gl_factory(static_cast<SDL_Window*>(window));
}

uint32_t gamma_ramps_set() {
    return g_gamma_sets.load(std::memory_order_relaxed);
}

// Null lifts the cap. Devices that already exist keep their level; later create_device() and
// highest_level() calls see the change.
void set_level_cap(const feature_level* cap) {
    std::lock_guard<std::mutex> g(g_switch_mutex);
    g_capped = cap != nullptr;
    if (cap) g_cap = *cap;
}

// Affects factories constructed afterwards. A major of 0 restores 4.5 whatever the minor is: (0,
// 3) gives 4.5, while (4, 0) gives 4.0.
void set_context_version(uint32_t major, uint32_t minor) {
    std::lock_guard<std::mutex> g(g_switch_mutex);
    g_major = major ? major : 4;
    g_minor = major ? minor : 5;
}

} // namespace plat::gpu
