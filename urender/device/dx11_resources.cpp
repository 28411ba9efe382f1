// The device's buffers, textures and render targets: creation on any thread, every use of the
// context inside "rbackend".
#include "core/log/log.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_names.h"

#include <cstdlib>
#include <cstring>

namespace gpu = plat::gpu;

namespace {

// The one lock around the context. A D3D11 device may create resources from several threads at
// once, but its immediate context may not be used that way, so creation below runs outside the
// lock and copies, maps and clears run inside it.
named_lock& device_lock() {
    return render_lock(render_lock_rbackend);
}

// The caller's B, G, R, A bytes as R, G, B, A (out may be in).
void swap_red_blue(uint8_t* out, const uint8_t* in, size_t texels) {
    for (size_t i = 0; i < texels; ++i) {
        // All four bytes are read before the first is written, which is what lets out be in. Bytes
        // 10, 20, 30, 40 become 30, 20, 10, 40; a second pass restores them.
        const uint8_t b = in[i * 4 + 0], g = in[i * 4 + 1], r = in[i * 4 + 2], a = in[i * 4 + 3];
        out[i * 4 + 0] = r;
        out[i * 4 + 1] = g;
        out[i * 4 + 2] = b;
        out[i * 4 + 3] = a;
    }
}

bool is_rgba8(gpu::format f) {
    return f == gpu::format::r8g8b8a8_unorm || f == gpu::format::r8g8b8a8_snorm;
}

// Level geometry of the device: BC levels are at least 4 x 4.
struct level_geometry {
    uint32_t w, h, bytes;
};
// Size in texels and bytes of one mip level. Each side is halved per level and stops at 1. Formats
// other than BC1, BC3 and a8 are counted at 4 bytes a texel.
level_geometry level_of(gpu::format f, uint32_t width, uint32_t height, uint32_t level) {
    uint32_t w = width >> level, h = height >> level;
    if (!w) w = 1;
    if (!h) h = 1;
    const bool bc1 = f == gpu::format::bc1_unorm || f == gpu::format::bc1_unorm_srgb;
    const bool bc3 = f == gpu::format::bc3_unorm || f == gpu::format::bc3_unorm_srgb;
    // A 4 x 4 block takes 8 bytes in BC1 and 16 in BC3, so half a byte or one byte a texel. Level
    // 5 of a 256 x 64 BC1 texture is 8 x 2, raised to 8 x 4, and takes 16 bytes.
    if (bc1 || bc3) {
        if (w < 4) w = 4;
        if (h < 4) h = 4;
        return {w, h, bc1 ? w * h / 2 : w * h};
    }
    if (f == gpu::format::a8_unorm) return {w, h, w * h};
    return {w, h, w * h * 4};
}

} // namespace

// Maps the engine's format codes to device formats. It does not fail: a code without a case of its
// own becomes r32_float.
gpu::format dx11_backend::dxgi_format(uint32_t code) {
    switch (code) {
    case 0:
        return gpu::format::bc1_unorm;
    case 1:
        return gpu::format::bc3_unorm;
    case 2:
        return gpu::format::r8g8b8a8_unorm;
    case 3:
        return gpu::format::r8g8b8a8_snorm;
    case 4:
        return gpu::format::r8g8_unorm;
    // The depth formats are typeless, so that a depth view and a shader view of the same texture
    // can each read it in a format of its own. create_render_target recognises depth by these
    // formats.
    case 5:
    case 7:
        return gpu::format::r32_typeless;
    case 6:
        return gpu::format::r24g8_typeless;
    case 9:
        return gpu::format::r16g16b16a16_float;
    case 11:
        return gpu::format::a8_unorm;
    case 13:
        return gpu::format::r8g8b8a8_unorm_srgb;
    case 17:
        return gpu::format::r16g16_uint;
    case 21:
        return gpu::format::r8_unorm;
    default:
        return gpu::format::r32_float;
    }
}

// A table of its own beside dxgi_format: a new code has to be entered in both. The
// block-compressed codes 0 and 1 give 0, having no whole size per texel.
uint32_t dx11_backend::texel_size(uint32_t code) const {
    switch (code) {
    case 4:
    case 18:
        return 2;
    case 9:
    case 10:
        return 8;
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
    case 13:
    case 19:
        return 4;
    default:
        return 0; // not asked for
    }
}

// ---- buffers --------------------------------------------------------------------------------------------

gpu::buffer* dx11_backend::make_buffer(uint32_t size, uint32_t bind, bool staged, const void* data) {
    if (!dev_) return nullptr;
    gpu::buffer_desc d;
    d.bytes = size;
    d.bind = bind;
    // Data makes the buffer immutable: the GPU reads it, and neither updates nor copies may change
    // it afterwards. Without data it is a default buffer that can be written later.
    d.use = data ? gpu::usage::immutable : gpu::usage::default_;
    gpu::buffer* b = dev_->create_buffer(d, data);
    // Without staged the caller gets the bare buffer, and lock_buffer will return null for it.
    if (!b || !staged) return b;
    gpu::buffer_desc s;
    s.bytes = size;
    s.use = gpu::usage::staging;
    s.cpu = gpu::cpu_read | gpu::cpu_write;
    gpu::buffer* copy = dev_->create_buffer(s, nullptr);
    // A staged buffer without its copy would be of no use to lock_buffer, so both are made or
    // neither.
    if (!copy) {
        b->release();
        return nullptr;
    }
    // The companion slot keeps the copy alive along with the buffer, which is why the local
    // reference can be given up right after.
    b->set_companion(gpu::companion::staging, copy);
    copy->release();
    return b;
}

gpu::buffer* dx11_backend::create_vertex_buffer(uint32_t size) {
    return make_buffer(size, gpu::bind_vertex, false, nullptr);
}
gpu::buffer* dx11_backend::create_vertex_buffer_staged(uint32_t size) {
    return make_buffer(size, gpu::bind_vertex, true, nullptr);
}
// D3D11 requires initial data for an immutable buffer, and make_buffer would turn null data into a
// default buffer, so null is refused here.
gpu::buffer* dx11_backend::create_vertex_buffer_immutable(uint32_t size, const void* data) {
    return data ? make_buffer(size, gpu::bind_vertex, false, data) : nullptr;
}
gpu::buffer* dx11_backend::create_index_buffer(uint32_t size) {
    return make_buffer(size, gpu::bind_index, false, nullptr);
}
gpu::buffer* dx11_backend::create_index_buffer_staged(uint32_t size) {
    return make_buffer(size, gpu::bind_index, true, nullptr);
}
gpu::buffer* dx11_backend::create_index_buffer_immutable(uint32_t size, const void* data) {
    return data ? make_buffer(size, gpu::bind_index, false, data) : nullptr;
}

// Maps the staging companion for writing and returns its memory. The device lock is still held on
// return, even when the result is null, so every call must be paired with unlock_buffer. Until
// then other threads wait for the context.
void* dx11_backend::lock_buffer(gpu::buffer* b) {
    device_lock().lock();
    auto* copy = b ? static_cast<gpu::buffer*>(b->get_companion(gpu::companion::staging)) : nullptr;
    gpu::mapped m;
    if (!copy || !ctx_ || !ctx_->map(copy, 0, gpu::map_type::write, &m)) return nullptr;
    return m.data;
}

// Ends lock_buffer: unmaps the companion, gives up the lock taken there, then takes it again for
// the copy to the GPU buffer. A null buffer or one without a companion still gets its unlock.
void dx11_backend::unlock_buffer(gpu::buffer* b, uint32_t offset, uint32_t count) {
    auto* copy = b ? static_cast<gpu::buffer*>(b->get_companion(gpu::companion::staging)) : nullptr;
    if (copy && ctx_) ctx_->unmap(copy, 0);
    device_lock().unlock();
    if (!copy || !ctx_) return;
    lock_guard<named_lock> g(device_lock());
    // With offset 256 and count 64 the box covers bytes 256 to 320 and lands at 256 in the buffer.
    // A count of 0 copies everything and ignores offset.
    if (count) {
        const gpu::box region{offset, 0, 0, offset + count, 1, 1};
        ctx_->copy_subresource_region(b, 0, offset, 0, 0, copy, 0, &region);
    } else {
        ctx_->copy_resource(b, copy);
    }
}

void dx11_backend::update_vertex_buffer(const void* data, gpu::buffer* b, uint32_t size) {
    if (!ctx_ || !b || !data) return;
    lock_guard<named_lock> g(device_lock());
    // Without a box D3D11 overwrites the whole buffer, so data has to hold as many bytes as the
    // buffer does.
    ctx_->update_subresource(b, 0, nullptr, data, size, size);
}

// ---- textures -----------------------------------------------------------------------------------------

gpu::view* dx11_backend::create_texture(uint32_t code, const texture_size& size, const void* data) {
    if (!dev_) return nullptr;
    const gpu::format f = dxgi_format(code);
    gpu::texture_desc d;
    d.width = size.width;
    d.height = size.height;
    d.fmt = f;
    d.bind = gpu::bind_shader_resource;
    // A depth of -6 marks a cube map. Being negative, it also passes the volume test below, which
    // refuses initial data for depths of 2 and more.
    const bool cube = size.depth == -6;
    gpu::texture* t = nullptr;
    if (data) {
        if (size.depth >= 2) return nullptr;
        const uint32_t texel = gpu::format_bytes(f);
        const bool bc3 = f == gpu::format::bc3_unorm;
        // Bytes per row and per face. BC3 counts rows of blocks: 256 x 256 gives 64 * 16 = 1024
        // bytes a row and 64 * 64 * 16 = 65536 a face.
        const uint32_t row = bc3 ? (size.width / 4) * 16 : texel * size.width;
        const uint32_t level = bc3 ? (size.width / 4) * (size.height / 4) * 16 : row * size.height;
        const uint32_t slices = cube ? 6 : 1;
        uint8_t* converted = nullptr;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // The caller's data is B, G, R, A and stays untouched, so the swap goes into a copy. It
        // covers all faces at once: one byte count for the faces, divided by 4 bytes a texel.
        if (is_rgba8(f)) {
            converted = static_cast<uint8_t*>(std::malloc(size_t(level) * slices));
            if (!converted) return nullptr;
            swap_red_blue(converted, bytes, size_t(level) * slices / 4);
            bytes = converted;
        }
        gpu::subresource_data init[6];
        // The faces lie one after another in the data. For a 256 x 256 cube at 4 bytes a texel, a
        // face takes 262144 bytes and face 2 starts at 524288.
        for (uint32_t i = 0; i < slices; ++i)
            init[i] = {bytes + size_t(i) * level, row, level};
        if (size.height == 1) d.dim = gpu::dimension::texture1d;
        d.slices = slices;
        if (cube) d.misc = gpu::misc_cube;
        t = dev_->create_texture(d, init);
        // Initial data is consumed during creation, so the copy can go at once. free accepts the
        // null left when nothing was converted.
        std::free(converted);
    } else {
        if (size.depth > 1) {
            d.dim = gpu::dimension::texture3d;
            d.depth = uint32_t(size.depth);
        } else if (cube) {
            d.slices = 6;
            d.misc = gpu::misc_cube;
        }
        // In D3D11 a level count of 0 asks for the full chain down to 1 x 1.
        d.levels = size.full_mips ? 0 : 1;
        t = dev_->create_texture(d, nullptr);
    }
    if (!t) return nullptr;
    gpu::view* v = dev_->create_view(gpu::view_kind::shader, t, nullptr);
    if (v) v->set_companion(gpu::companion::texture, t);
    t->release(); // the view keeps it
    return v;
}

bool dx11_backend::create_render_target(uint32_t code, const target_size& size, gpu::view** shader_view,
                                        gpu::view** target_view) {
    *shader_view = *target_view = nullptr;
    if (!dev_) return false;
    const gpu::format f = dxgi_format(code);
    const bool want_srv = !is_readback_format(code);
    gpu::texture_desc d;
    d.width = size.width;
    d.height = size.height;
    d.fmt = f;
    // A volume target takes a path of its own: it gets both views over all its slices, but no
    // companions, no clear and no readback copy.
    if (size.depth > 1) {
        d.dim = gpu::dimension::texture3d;
        d.depth = size.depth;
        d.bind = gpu::bind_shader_resource | gpu::bind_render_target;
        gpu::texture* t = dev_->create_texture(d, nullptr);
        if (!t) return false;
        *shader_view = dev_->create_view(gpu::view_kind::shader, t, nullptr);
        gpu::view_desc vd;
        vd.slices = 0xFFFFFFFF;
        *target_view = dev_->create_view(gpu::view_kind::target, t, &vd);
        t->release();
        return *target_view != nullptr;
    }
    const bool depth = f == gpu::format::r32_typeless || f == gpu::format::r24g8_typeless ||
                       f == gpu::format::r32g8x24_typeless;
    const bool array = code == 21 || code == 22;
    d.slices = array ? 16 : 1;
    d.bind = uint32_t(depth ? gpu::bind_depth_stencil : gpu::bind_render_target) |
             (want_srv ? uint32_t(gpu::bind_shader_resource) : 0u);
    gpu::texture* t = dev_->create_texture(d, nullptr);
    if (!t) return false;
    // For a readback format no shader view is made, so shader_view can be null although the call
    // succeeds: the return value speaks for the target view alone.
    if (want_srv) {
        *shader_view = dev_->create_view(gpu::view_kind::shader, t, nullptr);
        if (*shader_view) (*shader_view)->set_companion(gpu::companion::texture, t);
    }
    gpu::view_desc vd;
    if (array) vd.slices = 0xFFFFFFFF;
    *target_view = dev_->create_view(depth ? gpu::view_kind::depth : gpu::view_kind::target, t, &vd);
    if (*target_view) {
        (*target_view)->set_companion(gpu::companion::texture, t);
        // A new target holds undefined contents, so colour targets start at zero. A depth view
        // cannot be cleared with the colour call and is left alone. This is the one step here that
        // needs the context, and so the lock.
        if (!depth && ctx_) {
            const float zero[4] = {0, 0, 0, 0};
            lock_guard<named_lock> g(device_lock());
            ctx_->clear_target(*target_view, zero);
        }
        // These codes also get a texture the CPU can read, which lock_readback maps. It has one
        // level and one slice, and no bind flags because D3D11 does not let a staging resource be
        // bound. Nothing is copied into it here.
        if (code == 16 || code == 17) {
            gpu::texture_desc s = t->desc;
            s.levels = s.slices = 1;
            s.use = gpu::usage::staging;
            s.bind = 0;
            s.cpu = gpu::cpu_read;
            if (gpu::texture* copy = dev_->create_texture(s, nullptr)) {
                (*target_view)->set_companion(gpu::companion::readback, copy);
                copy->release();
            }
        }
    }
    t->release();
    return *target_view != nullptr;
}

void dx11_backend::update_texture_level(gpu::view* v, uint32_t level, uint32_t face, const void* data) {
    gpu::texture* t = v ? v->tex() : nullptr;
    if (!t || !ctx_ || !data) return;
    // Keeps the texture alive until the end of the call; every path out from here has its release.
    t->add_ref();
    const gpu::format f = t->desc.fmt;
    const level_geometry g = level_of(f, t->desc.width, t->desc.height, level);
    // A volume level goes up whole, as 4-byte texels in the order given, without the red and blue
    // swap. Its subresource number is the level alone, since a volume has no array slices.
    if (t->desc.dim == gpu::dimension::texture3d) {
        lock_guard<named_lock> lk(device_lock());
        ctx_->update_subresource(t, level, nullptr, data, g.w * 4, g.w * g.h * 4);
        t->release();
        return;
    }
    // D3D11 numbers all levels of face 0 first, then those of face 1, and so on. With 10 levels,
    // level 2 of face 3 is 2 + 3 * 10 = 32.
    const uint32_t sub = level + face * t->desc.levels;
    const bool bc1 = f == gpu::format::bc1_unorm || f == gpu::format::bc1_unorm_srgb;
    const bool bc3 = f == gpu::format::bc3_unorm || f == gpu::format::bc3_unorm_srgb;
    if (bc1 || bc3 || f == gpu::format::a8_unorm) {
        // The pitch is the distance between rows of blocks, not of texels: a BC1 level 64 wide has
        // 16 blocks of 8 bytes, so 128.
        const uint32_t pitch = bc1 ? (g.w / 4) * 8 : bc3 ? (g.w / 4) * 16 : g.w;
        lock_guard<named_lock> lk(device_lock());
        ctx_->update_subresource(t, sub, nullptr, data, pitch, 0);
    } else {
        auto* converted = static_cast<uint8_t*>(std::malloc(size_t(g.w) * g.h * 4));
        if (converted) {
            swap_red_blue(converted, static_cast<const uint8_t*>(data), size_t(g.w) * g.h);
            lock_guard<named_lock> lk(device_lock());
            ctx_->update_subresource(t, sub, nullptr, converted, g.w * 4, 0);
        }
        std::free(converted);
    }
    t->release();
}

uint32_t dx11_backend::upload_texture_part(gpu::view* v, uint32_t face, uint32_t level, const void* data,
                                           uint32_t length, uint32_t offset) {
    gpu::texture* t = v ? v->tex() : nullptr;
    if (!t || !ctx_ || !dev_) return 0;
    // Held throughout, because successive parts of a level gather in one staging texture. The
    // whole-level path calls update_texture_level, which takes the same lock again, so the lock
    // has to let its owner in twice.
    lock_guard<named_lock> lk(device_lock());
    const gpu::format f = t->desc.fmt;
    const uint32_t face_index = (t->desc.misc & gpu::misc_cube) ? face : 0;
    const level_geometry g = level_of(f, t->desc.width, t->desc.height, level);
    // An offset past the level takes nothing (size - offset would wrap round).
    const uint32_t room = offset < g.bytes ? g.bytes - offset : 0;
    if (length > room) length = room;
    // Complete means that this part reaches the end of the level, not that all bytes before it
    // were sent. The last part therefore has to come last.
    const bool complete = offset + length == g.bytes;
    if (complete && offset == 0) {
        update_texture_level(v, level, face, data);
        return length;
    }
    if (length == 0) return 0;
    auto* staging = static_cast<gpu::texture*>(t->get_companion(gpu::companion::upload));
    // A staging texture of another size was made for another level and is replaced, along with any
    // parts gathered in it. A level has to be finished or committed before one of a different size
    // is begun. Faces of equal size share the texture.
    if (staging && (staging->desc.width != g.w || staging->desc.height != g.h)) {
        t->set_companion(gpu::companion::upload, nullptr);
        staging = nullptr;
    }
    if (!staging) {
        gpu::texture_desc s = t->desc;
        s.width = g.w;
        s.height = g.h;
        s.levels = s.slices = 1;
        s.misc = 0;
        s.use = gpu::usage::staging;
        s.bind = 0;
        s.cpu = gpu::cpu_write;
        staging = dev_->create_texture(s, nullptr);
        if (!staging) return 0;
        t->set_companion(gpu::companion::upload, staging);
        staging->release();
    }
    gpu::mapped m;
    if (!ctx_->map(staging, 0, gpu::map_type::write, &m)) return 0;
    const bool bc1 = f == gpu::format::bc1_unorm || f == gpu::format::bc1_unorm_srgb;
    const bool bc3 = f == gpu::format::bc3_unorm || f == gpu::format::bc3_unorm_srgb;
    uint32_t element, per_row, rows;
    if (bc1 || bc3) {
        element = bc1 ? 8 : 16;
        per_row = g.w / 4;
        rows = g.h / 4;
    } else if (f == gpu::format::a8_unorm) {
        element = 1;
        per_row = g.w;
        rows = g.h;
    } else {
        element = 4;
        per_row = g.w;
        rows = g.h;
    }
    // Offset and length are counted in blocks or texels, so both should be multiples of the
    // element size. For a 64 x 64 BC1 level with 16 blocks a row, offset 200 and length 400 give
    // first 25 and end 75.
    const uint32_t first = offset / element, end = first + length / element;
    auto* src = static_cast<uint8_t*>(const_cast<void*>(data));
    if (f == gpu::format::r8g8b8a8_unorm) swap_red_blue(src, src, length / 4); // converted in place
    const uint8_t* from = src;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t row_start = r * per_row, row_end = row_start + per_row;
        if (row_start >= end) break;
        if (row_end <= first) continue;
        // The part may start and stop inside a row, so each row is cut to the overlap. With first
        // 25, end 75 and 16 a row, row 1 takes 7 blocks from column 9, rows 2 and 3 take 16 each,
        // and row 4 takes 11: 50 blocks, 400 bytes.
        const uint32_t a = first > row_start ? first : row_start;
        const uint32_t b = end < row_end ? end : row_end;
        // The mapped rows lie row_pitch apart, which may be more than a row's bytes, while the
        // source is packed. So only the target is addressed by row, and from just moves on by what
        // was taken.
        std::memcpy(m.data + size_t(r) * m.row_pitch + size_t(a - row_start) * element, from,
                    size_t(b - a) * element);
        from += size_t(b - a) * element;
    }
    ctx_->unmap(staging, 0);
    // Only the part that reaches the end sends the gathered level to the texture; earlier parts
    // stay in staging until then or until commit_texture_part.
    if (complete) {
        ctx_->copy_subresource_region(t, level + face_index * t->desc.levels, 0, 0, 0, staging, 0, nullptr);
        // The staging texture of a smaller level is dropped once sent. That of level 0 is kept for
        // further uploads.
        if (level != 0) t->set_companion(gpu::companion::upload, nullptr);
    }
    return length;
}

// Sends what has gathered so far, even if the level is not complete. It returns false when there
// is no staging texture of this level's size, as after a completed upload to a level other than 0.
bool dx11_backend::commit_texture_part(gpu::view* v, uint32_t face, uint32_t level) {
    gpu::texture* t = v ? v->tex() : nullptr;
    if (!t || !ctx_) return false;
    lock_guard<named_lock> lk(device_lock());
    auto* staging = static_cast<gpu::texture*>(t->get_companion(gpu::companion::upload));
    const level_geometry g = level_of(t->desc.fmt, t->desc.width, t->desc.height, level);
    if (!staging || staging->desc.width != g.w || staging->desc.height != g.h) return false;
    const uint32_t face_index = (t->desc.misc & gpu::misc_cube) ? face : 0;
    ctx_->copy_subresource_region(t, level + face_index * t->desc.levels, 0, 0, 0, staging, 0, nullptr);
    return true;
}

void dx11_backend::copy_texture_level(gpu::view* a, uint32_t level_a, gpu::view* b, uint32_t level_b,
                                      bool swap) {
    gpu::texture* ta = a ? a->tex() : nullptr;
    gpu::texture* tb = b ? b->tex() : nullptr;
    if (!ta || !tb || !ctx_) return;
    lock_guard<named_lock> lk(device_lock());
    // Without swap this is a plain copy from b to a. With swap the two levels change places
    // through a scratch texture, and if there is no scratch both stay as they are.
    if (!swap) {
        ctx_->copy_subresource_region(ta, level_a, 0, 0, 0, tb, level_b, nullptr);
        return;
    }
    const bool bc1 = tb->desc.fmt == gpu::format::bc1_unorm || tb->desc.fmt == gpu::format::bc1_unorm_srgb;
    gpu::texture* scratch = scratch_[bc1 ? 0 : 1];
    if (!scratch) return;
    // Levels are lined up from the small end, so the last level of b lands on scratch level 11.
    // With 10 levels, level 0 uses 0 - 10 + 12 = 2 and level 9 uses 11. The unsigned difference
    // may wrap, and adding 12 brings it back.
    const uint32_t s = level_b - tb->desc.levels + 12;
    // a is saved first, because the second copy overwrites it; the third puts the saved level into
    // b.
    ctx_->copy_subresource_region(scratch, s, 0, 0, 0, ta, level_a, nullptr);
    ctx_->copy_subresource_region(ta, level_a, 0, 0, 0, tb, level_b, nullptr);
    ctx_->copy_subresource_region(tb, level_b, 0, 0, 0, scratch, s, nullptr);
}

// Maps the readback companion that create_render_target attached. As with lock_buffer, the device
// lock stays held whatever the outcome, so unlock_readback must follow even when no data came
// back.
readback_lock dx11_backend::lock_readback(gpu::view* target_view) {
    device_lock().lock();
    readback_lock out;
    auto* copy = target_view
                     ? static_cast<gpu::texture*>(target_view->get_companion(gpu::companion::readback))
                     : nullptr;
    gpu::mapped m;
    if (copy && ctx_ && ctx_->map(copy, 0, gpu::map_type::read, &m)) {
        out.data = m.data;
        out.row_pitch = m.row_pitch;
    }
    return out;
}

// Looks the companion up again rather than taking it from the caller, so it has to be given the
// same view as lock_readback.
void dx11_backend::unlock_readback(gpu::view* target_view) {
    auto* copy = target_view
                     ? static_cast<gpu::texture*>(target_view->get_companion(gpu::companion::readback))
                     : nullptr;
    if (copy && ctx_) ctx_->unmap(copy, 0);
    device_lock().unlock();
}

gpu::view* dx11_backend::create_structured_copy(gpu::view* texture_view) {
    gpu::texture* t = texture_view ? texture_view->tex() : nullptr;
    // Each texel becomes one 4-byte element of the structured buffer, so only 2D textures with
    // 4-byte formats are taken.
    if (!t || !dev_ || !ctx_ || t->desc.dim != gpu::dimension::texture2d ||
        gpu::format_bytes(t->desc.fmt) != 4)
        return nullptr;
    const uint32_t w = t->desc.width, h = t->desc.height, bytes = w * h * 4;
    gpu::buffer_desc bd;
    bd.bytes = bytes;
    bd.bind = gpu::bind_unordered_access;
    bd.misc = gpu::misc_structured;
    bd.stride = 4;
    gpu::buffer* structured = dev_->create_buffer(bd, nullptr);
    if (!structured) return nullptr;
    // A texture cannot be copied straight into a buffer in D3D11. The top level goes to a staging
    // texture, the CPU moves its rows to a staging buffer, and that is copied to the structured
    // one.
    gpu::texture_desc sd = t->desc;
    sd.levels = sd.slices = 1;
    sd.misc = 0;
    sd.use = gpu::usage::staging;
    sd.bind = 0;
    sd.cpu = gpu::cpu_read;
    gpu::texture* readable = dev_->create_texture(sd, nullptr);
    gpu::buffer_desc ud;
    ud.bytes = bytes;
    ud.use = gpu::usage::staging;
    ud.cpu = gpu::cpu_write;
    gpu::buffer* upload = dev_->create_buffer(ud, nullptr);
    gpu::view* out = nullptr;
    if (readable && upload) {
        {
            lock_guard<named_lock> lk(device_lock());
            ctx_->copy_subresource_region(readable, 0, 0, 0, 0, t, 0, nullptr);
            gpu::mapped from, to;
            if (ctx_->map(readable, 0, gpu::map_type::read, &from)) {
                if (ctx_->map(upload, 0, gpu::map_type::write, &to)) {
                    // Texture rows may be padded to row_pitch, buffer rows are packed at w * 4.
                    // One memcpy over the whole image would carry the padding along and shift
                    // every row after the first.
                    for (uint32_t y = 0; y < h; ++y)
                        std::memcpy(to.data + size_t(y) * w * 4, from.data + size_t(y) * from.row_pitch,
                                    size_t(w) * 4);
                    ctx_->unmap(upload, 0);
                }
                ctx_->unmap(readable, 0);
            }
            ctx_->copy_resource(structured, upload);
        }
        gpu::view_desc vd;
        vd.first_element = 0;
        vd.elements = w * h;
        out = dev_->create_view(gpu::view_kind::unordered, structured, &vd);
    }
    // Either staging object may exist without the other when a creation failed, so each is tested.
    // out is still null in that case.
    if (readable) readable->release();
    if (upload) upload->release();
    structured->release(); // the view keeps it
    return out;
}

void dx11_backend::read_back_geometry(void* object, geometry_reader read, uint64_t argument,
                                      gpu::buffer* vertices, gpu::buffer* indices) {
    if (!read || !ctx_) return;
    auto staging = [](gpu::buffer* b) {
        return b ? static_cast<gpu::buffer*>(b->get_companion(gpu::companion::staging)) : nullptr;
    };
    // The reader sees the staging companions as they were last written; nothing is fetched from
    // the GPU buffers first.
    gpu::buffer* vs = staging(vertices);
    gpu::buffer* is = staging(indices);
    lock_guard<named_lock> lk(device_lock());
    gpu::mapped im, vm;
    const bool ib = is && ctx_->map(is, 0, gpu::map_type::read, &im);
    const bool vb = vs && ctx_->map(vs, 0, gpu::map_type::read, &vm);
    // Called with the device lock held and the memory mapped, so the pointers are good only during
    // the call. Either one is null when its buffer has no companion or could not be mapped, and
    // the reader has to cope with that.
    read(object, vb ? vm.data : nullptr, ib ? im.data : nullptr, argument);
    // Unmapped without a copy: the buffers keep what the GPU holds.
    if (ib) ctx_->unmap(is, 0);
    if (vb) ctx_->unmap(vs, 0);
}
