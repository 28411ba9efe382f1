/*
 * Reads a render target back through a temporary staging texture and encodes its rows as a PNG.
 * The name is checked before the device is touched, since it becomes part of the path. The GPU
 * copy and the map run under the backend's lock, while the slow encoding and disk work wait until
 * it is released.
 */
#include "urender/front/screenshot.h"

#include <vector>

#include "core/files/user_file.h"
#include "core/log/log.h"
#include "core/threading/named_lock.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/png_file.h"
#include "platform/os/os_files.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_names.h"
#include "urender/textures/texture.h"

namespace gpu = plat::gpu;

bool screenshot_name_valid(const char* name) {
    if (!name || !*name) return false;
    uint32_t n = 0;
    for (const char* p = name; *p; ++p, ++n) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        // n counts the characters already accepted: the 64th is tested with n = 63 and passes, the
        // 65th with n = 64 fails, so an overlong name ends the scan there.
        if (!ok || n >= screenshot_name_limit) return false;
    }
    return true;
}

std::string screenshot_path(const char* name) {
    if (!screenshot_name_valid(name)) return {};
    return std::string(user_folder(0)) + "screenshots/" + name + ".png";
}

bool screenshot_write(dx11_backend& device, const char* name, texture* source) {
    if (!screenshot_name_valid(name)) {
        log_printf("! [render] screenshot name refused (only a-z, 0-9, _ and -, at most %u): %.80s",
                   screenshot_name_limit, name ? name : "");
        return false;
    }
    texture* base = source ? source : device.base_color_target();
    gpu::texture* t = base && base->target_view ? base->target_view->tex() : nullptr;
    gpu::device* dev = device.gpu_device();
    gpu::context* ctx = device.gpu_context();
    if (!t || !dev || !ctx) {
        log_printf("! [render] screenshot: no picture to take");
        return false;
    }
    std::vector<uint8_t> rows;
    uint32_t pitch = 0;
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        gpu::texture_desc s = t->desc;
        // Only subresource 0 is copied, so one level and one slice are enough; a staging texture
        // may not carry bind flags.
        s.levels = s.slices = 1;
        s.use = gpu::usage::staging;
        s.bind = 0;
        gpu::texture* copy = dev->create_texture(s, nullptr);
        if (!copy) {
            log_printf("! [render] screenshot: no read-back texture");
            return false;
        }
        ctx->copy_subresource_region(copy, 0, 0, 0, 0, t, 0, nullptr);
        gpu::mapped m;
        if (ctx->map(copy, 0, gpu::map_type::read, &m) && m.data) {
            // Mapped rows can be padded beyond width * 4, so the padding is kept in rows and the
            // pitch goes to the PNG writer.
            pitch = m.row_pitch ? m.row_pitch : s.width * 4;
            rows.assign(m.data, m.data + size_t(pitch) * s.height);
            ctx->unmap(copy, 0);
        }
        copy->release();
    }
    const uint32_t width = t->desc.width, height = t->desc.height;
    const std::string folder = std::string(user_folder(0)) + "screenshots/";
    const std::string path = folder + name + ".png";
    // A failed map leaves rows empty and ends here, before a folder is made.
    if (rows.empty() || !plat::make_dirs(folder) ||
        !gpu::write_png(path.c_str(), rows.data(), width, height, pitch)) {
        log_printf("! [render] screenshot: cannot write %s", path.c_str());
        return false;
    }
    log_printf("* [render] screenshot: %s", path.c_str());
    return true;
}
