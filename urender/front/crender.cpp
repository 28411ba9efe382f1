#include "urender/front/crender.h"

#include "core/async/async_queue.h"
#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "platform/os/os.h"
#include "platform/window/window.h"
#include <memory>
#include <vector>

render_settings g_render_settings;
uint32_t g_render_options = render_option_fullscreen;
crender* g_render = nullptr;
void (*g_render_window_resize)(uint32_t width, uint32_t height) = nullptr;

crender* render_front_end() {
    static crender object;
    return &object;
}

bool crender::create(plat::window::window* target) {
    target_ = target;
    sample_start_ = plat::counter();
    if (g_render_window_resize)
        g_render_window_resize(uint32_t(g_render_settings.res_hor), uint32_t(g_render_settings.res_vert));
    log_printf("* [render] front end ready (%dx%d, quality %d)", g_render_settings.res_hor,
               g_render_settings.res_vert, g_render_settings.quality_level);
    return true;
}

void crender::destroy() { target_ = nullptr; }

void crender::leave_fullscreen() {
    if (target_) target_->set_fullscreen(false);
}

void crender::enter_fullscreen() {
    if (target_) target_->set_fullscreen(true);
}

void crender::sample_frame_rate() {
    ++sample_frames_;
    const uint64_t now = plat::counter();
    const uint64_t freq = plat::counter_frequency();
    if (now - sample_start_ >= freq) {
        fps_ = float(double(sample_frames_) * double(freq) / double(now - sample_start_));
        sample_start_ = now;
        sample_frames_ = 0;
    }
}

void crender::end_frame(int32_t) {}

void crender::render(int32_t arg) {
    if (g_async) g_async->dispatch_completed(2);
    if (!target_ || !target_->valid()) return;
    // A small picture scaled to the window: a slow colour sweep so a screenshot shows frames advance.
    constexpr int32_t w = 160, h = 90;
    static uint32_t pixels[w * h];
    const uint32_t phase = uint32_t(frames_ / 2) & 0xff;
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t shade = uint32_t(24 + y * 48 / h);
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t band = (uint32_t(x) * 256 / w + phase) & 0xff;
            const uint32_t r = arg < 0 ? shade : (shade + band / 8);
            pixels[y * w + x] = 0xff000000u | (r << 16) | (shade << 8) | (shade + 16);
        }
    }
    target_->present_pixels(pixels, w, h);
    ++frames_;
}

namespace {

cmd_integer r_res_hor("r_res_hor", &g_render_settings.res_hor, 320, 16384, cmd_enabled | cmd_save);
cmd_integer r_res_vert("r_res_vert", &g_render_settings.res_vert, 200, 16384, cmd_enabled | cmd_save);
cmd_integer r_quality_level("r_quality_level", &g_render_settings.quality_level, 0, 3, cmd_enabled | cmd_save);
cmd_integer r_af_level("r_af_level", &g_render_settings.af_level, 0, 4, cmd_enabled | cmd_save);
cmd_integer r_enable_res_change("r_enable_res_change", &g_render_settings.enable_res_change, 0, 1);
cmd_integer r_enable_rapi_change("r_enable_rapi_change", &g_render_settings.enable_rapi_change, 0, 1);
cmd_on_off_mask r_fullscreen("r_fullscreen", &g_render_options, render_option_fullscreen, render_option_fullscreen,
                             render_option_fullscreen, cmd_enabled | cmd_save);

}  // namespace

void render_register_commands() {
    // The variables above register themselves at static initialisation; this call keeps the object
    // file referenced and is where later render variables join.
}
