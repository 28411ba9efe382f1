// Inside platform/gpu: the GL host (EGL display, contexts, which one is bound on this thread) and
// the helpers the device, context and swap chain share.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include "platform/gpu/gpu.h"

// EXT_texture_sRGB's S3TC formats (not in the core header).
#ifndef GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT
#define GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT 0x8C4D
#define GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT 0x8C4F
#endif

#include <cstdarg>

namespace plat::gpu::detail {

void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The one host of the process: the EGL display and the immediate context of the current device.
struct host {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext immediate = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE; // the window's (SDL's), or none
    void* window = nullptr;              // SDL_Window
    uint32_t generation = 0;             // a new device: worker contexts of an older one are stale
    feature_level level = feature_level::level_11_0;
};
host& the_host();

// Makes sure a context of the current share group is bound on this thread: the immediate context
// when this thread holds it, else the thread's own worker context (made on first use, kept bound).
// A worker's new objects are fenced before the scope ends, so every context sees them complete.
class gl_scope {
  public:
    gl_scope();
    ~gl_scope();
    bool ok() const { return ok_; }

  private:
    bool ok_ = false;
    bool worker_ = false;
};

// Binds ctx (the immediate context) on this thread; done_immediate puts the worker back or none.
bool bind_immediate();
void done_immediate();
bool immediate_bound();
// Forgets the immediate context (its device goes).
void drop_immediate();

// GL formats of a DXGI number.
struct gl_format {
    GLenum internal; // sized internal format
    GLenum format;   // pixel transfer format
    GLenum type;     // pixel transfer type; 0 for compressed
};
bool gl_format_of(format f, gl_format* out);

// The next view serial.
uint64_t next_view_serial();
// Serials of views that died since the context last looked (the context frees their framebuffers).
void view_died(uint64_t serial);
uint32_t take_dead_views(uint64_t* out, uint32_t capacity);

GLenum compare_gl(compare c);

// The gamma ramp of the X server's CRTC that shows an SDL window, over XRandR (SDL's own gamma calls
// need a DirectColor visual, which X servers rarely give). Our own connection, behind a lock: any
// thread may call. Size 0 when there is no such ramp (no X11, no RandR 1.2, no CRTC).
uint32_t x11_gamma_size(void* sdl_window);
// n values per channel, 0 to 65535. The first set keeps the CRTC's ramp for x11_restore_gamma.
bool x11_set_gamma(void* sdl_window, const uint16_t* ramp, uint32_t n);
// The ramp this process last wrote to that CRTC (false when none, or of another size).
bool x11_get_gamma(void* sdl_window, uint16_t* ramp, uint32_t n);
// Puts back the ramp kept at the first set (nothing when none was set).
void x11_restore_gamma();

} // namespace plat::gpu::detail
