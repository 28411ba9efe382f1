#include "urender/scene/occlusion_data.h"

#include <cmath>
#include <cstring>

#include "core/threading/lock_guard.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_names.h"
#include "urender/textures/texture.h"

namespace gpu = plat::gpu;

bool occlusion_data::set(uint32_t width, uint32_t height, const float* depths) {
    const uint64_t n = uint64_t(width) * height;
    if (!width || !height || !depths || n > 0x4000000u) return false;
    if (depths_.size() != n && !depths_.resize(uint32_t(n))) return false;
    std::memcpy(depths_.data(), depths, size_t(n) * sizeof(float));
    width_ = width;
    height_ = height;
    return true;
}

bool occlusion_data::refresh(dx11_backend& device) {
    texture* target = device.base_depth_target();
    gpu::device* dev = device.gpu_device();
    gpu::context* ctx = device.gpu_context();
    if (!target || !target->target_view || !dev || !ctx) return false;
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    gpu::texture* t = target->target_view->tex();
    if (!t) return false;
    gpu::texture_desc s = t->desc;
    s.levels = s.slices = 1;
    s.use = gpu::usage::staging;
    s.bind = 0;
    s.cpu = gpu::cpu_read;
    s.misc = 0;
    gpu::texture* copy = dev->create_texture(s, nullptr);
    if (!copy) return false;
    ctx->copy_subresource_region(copy, 0, 0, 0, 0, t, 0, nullptr);
    gpu::mapped m;
    bool ok = ctx->map(copy, 0, gpu::map_type::read, &m) && m.data;
    if (ok) {
        const uint32_t w = s.width, h = s.height;
        ok = (depths_.size() == w * h || depths_.resize(w * h));
        // 24-bit depth under 8 bits of stencil, or whole floats.
        const bool packed = s.fmt != gpu::format::d32_float && s.fmt != gpu::format::r32_typeless &&
                            s.fmt != gpu::format::r32_float;
        for (uint32_t y = 0; ok && y < h; ++y) {
            const uint8_t* row = m.data + size_t(y) * m.row_pitch;
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t bits;
                std::memcpy(&bits, row + size_t(x) * 4, 4);
                float d;
                if (packed)
                    d = float(bits & 0xFFFFFFu) / 16777215.0f;
                else
                    std::memcpy(&d, &bits, 4);
                depths_[y * w + x] = d;
            }
        }
        ctx->unmap(copy, 0);
        if (ok) {
            width_ = w;
            height_ = h;
        }
    }
    copy->release();
    return ok;
}

float occlusion_data::depth_visibility_test(const matrix& vp, const vec3f& p, float area) const {
    float c[4];
    for (int j = 0; j < 4; ++j)
        c[j] = p.x * vp.m[0][j] + p.y * vp.m[1][j] + p.z * vp.m[2][j] + vp.m[3][j];
    if (!width_ || !height_ || !(c[3] > 0.001f)) return 1.0f;
    const float depth = c[2] / c[3];
    const float px = (c[0] / c[3] * 0.5f + 0.5f) * float(width_);
    const float py = (0.5f - c[1] / c[3] * 0.5f) * float(height_);
    const float a = area > 0.0f && std::isfinite(area) ? area : 0.0f;
    if (!std::isfinite(px) || !std::isfinite(py)) return 0.0f;
    const float x0 = std::floor(px - a), x1 = std::floor(px + a), y0 = std::floor(py - a),
                y1 = std::floor(py + a);
    if (x1 < 0.0f || y1 < 0.0f || x0 >= float(width_) || y0 >= float(height_)) return 0.0f;
    const uint32_t xa = x0 < 0.0f ? 0 : uint32_t(x0), ya = y0 < 0.0f ? 0 : uint32_t(y0);
    const uint32_t xb = x1 >= float(width_) ? width_ - 1 : uint32_t(x1);
    const uint32_t yb = y1 >= float(height_) ? height_ - 1 : uint32_t(y1);
    uint32_t seen = 0, all = 0;
    for (uint32_t y = ya; y <= yb; ++y)
        for (uint32_t x = xa; x <= xb; ++x) {
            ++all;
            if (depths_[size_t(y) * width_ + x] >= depth) ++seen;
        }
    return all ? float(seen) / float(all) : 0.0f;
}
