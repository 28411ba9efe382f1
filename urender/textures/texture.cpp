/*
 * Carries a named texture from its metadata through loading, use and unloading, while the device
 * views behind it change. A touch is dispatched on a small state: the first one loads, and later
 * ones either raise the priority or forward to the current frame and copy its views. The flags
 * word holds the load state together with the packed animation period, so updates must mask their
 * own bits. Views are counted references swapped through hold_view. Unloading returns the state to
 * the first touch, so the next use loads again.
 */
#include "urender/textures/texture.h"

#include "urender/textures/texture_files.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/front/crender.h"
#include "urender/models/segregated_storage.h"
#include "urender/settings/render_services.h"
#include "urender/textures/texture_metadata.h"
#include "urender/textures/textures.h"
#include "urender/textures/view_hold.h"

namespace {

std::atomic<uint32_t> g_target_serial{0};

// Render targets asked with a height of 1 give a code of the render size as their width.
struct target_code {
    uint32_t code;
    uint32_t shift;
};
// The shift divides the back buffer's sides: at 1920 x 1080, code 4 has shift 3 and gives 240 x
// 135.
constexpr target_code target_codes[] = {{1, 0}, {2, 2}, {4, 3}, {8, 4}, {16, 5}, {32, 6}};
constexpr uint32_t square_sizes[] = {1536, 2048, 2560, 3072}; // by quality 0, 1, 2, any other

int32_t render_quality() {
    return render_front_end()->applied_options().quality;
}

using object_pool = segregated_storage<spin_lock>;

// Made on first use and never destroyed: textures released by objects that are themselves
// destroyed at exit still go back to a living pool.
object_pool& objects() {
    static object_pool* p = new object_pool(sizeof(texture), 512);
    return *p;
}

} // namespace

void* texture::operator new(size_t size) noexcept {
    if (size == sizeof(texture)) return objects().allocate();
    return mem_alloc_aligned(size, 16, "texture");
}

void texture::operator delete(void* p, size_t size) noexcept {
    if (!p) return;
    // The size test must mirror the one in operator new, or a block would go back to the wrong
    // allocator. The virtual destructor makes the size that of the real type.
    if (size == sizeof(texture))
        objects().release(p);
    else
        mem_free(p);
}

texture::pool_figures texture::pool_info() {
    pool_figures f;
    object_pool& p = objects();
    f.blocks = p.block_count();
    f.free = p.free_count();
    f.per_block = p.per_block();
    return f;
}

texture::texture() = default;

texture::texture(textures* owner, const char* name) : owner_(owner), name_(name) {
    bind_metadata();
    last_use = render_now_ms();
}

void texture::created() {
    // An animation loads its frame list at once, so the first frame shows on the first use.
    if (metadata_ && metadata_->animated()) touch(0.0f);
}

texture::~texture() {
    unload();
    frames_.free();
    // unload returns early for names bound by '$' and for objects not marked loaded, so views set
    // on those are dropped here.
    hold_view(shader_view, nullptr);
    hold_view(target_view, nullptr);
}

void texture::bind_metadata() {
    metadata_ =
        owner_ ? owner_->metadata().find(texture_name_key(name_.c_str())) : ref_ptr<texture_metadata>();
    const bool found = bool(metadata_);
    flags = found ? (flags & ~flag_no_metadata) : (flags | flag_no_metadata);
    if (!found) {
        // An unknown name gets metadata of its own carrying that name, so later code can read
        // defaults; flag_no_metadata still tells it apart from a found entry.
        metadata_ = ref_ptr<texture_metadata>::adopt(texture_metadata::create());
        if (!metadata_) return;
        metadata_->name = name_;
    }
    const texture_metadata& m = *metadata_;
    if (m.bump_name.empty() && m.detail_name.empty()) {
        flags &= ~flag_surface_vectors;
        return;
    }
    flags |= flag_surface_vectors;
    if (!m.detail_name.empty()) {
        vectors[0].x = m.detail_u_scale();
        vectors[0].y = m.detail_v_scale();
        vectors[0].w = m.detail_intensity();
    }
    if (!m.bump_name.empty()) {
        const texture_metadata* bump = owner_ ? owner_->metadata().find(m.bump_name.c_str()) : nullptr;
        // The height is a divisor, so zero bits take the other branch. A height of 0.05 gives a
        // bump scale of 0.0095 / 0.05 = 0.19.
        if (bump && bump->bump_height_bits()) {
            vectors[0].z = 0.0095f / bump->bump_height();
            vectors[1].w = bump->displacement_height;
        } else {
            vectors[0].z = 0.0f;
            vectors[1].w = 0.0f;
            if (!bump) log_printf("!A texture without metadata '%s' assigned as bump", m.bump_name.c_str());
        }
    }
}

const char* texture::metadata_name() const {
    return metadata_ ? metadata_->name.c_str() : name_.c_str();
}

void texture::dimensions(uint32_t* width, uint32_t* height, uint32_t* resident) const {
    const uint32_t w = metadata_ ? metadata_->width() : 1, h = metadata_ ? metadata_->height() : 1;
    if (width) *width = w;
    if (height) *height = h;
    if (resident) *resident = owner_ && slot ? owner_->slot_size(slot) : (shader_view ? w : 0);
}

uint32_t texture::average_color() const {
    return metadata_ ? metadata_->avg_color : 0;
}

void texture::touch(float p) {
    switch (touch_) {
    case touch_kind::first:
        if (!(flags & flag_load_started)) load();
        // The frame list is tested after the load, which may have filled it; an animation that got
        // no frames is treated as a plain texture. The state changes before touch is called again,
        // so that call takes another case and does not load twice.
        touch_ = frames_.size() ? touch_kind::animated : touch_kind::priority;
        touch(p);
        return;
    case touch_kind::priority:
        touch_priority(p);
        return;
    case touch_kind::animated:
        touch_animated(p);
        return;
    }
}

void texture::prefetch(float fraction) {
    touch(fraction * prefetch_priority);
}

void texture::touch_priority(float p) {
    const uint32_t now = render_now_ms();
    // The old priority is divided by one plus the seconds since the last use: 100 after 3 seconds
    // becomes 25, and a new touch of 10 leaves it at 25. As last_use moves too, the next decay
    // starts from that result.
    const float decayed = priority / (float(now - last_use) * 0.001f + 1.0f);
    priority = p > decayed ? p : decayed;
    last_use = now;
}

uint32_t texture::frame_index(uint32_t t, uint32_t period, uint32_t n, bool forth_and_back) {
    if (!n) return 0;
    const uint32_t step = t / (period ? period : 1);
    if (!forth_and_back) return step % n;
    // Back and forth takes 2n steps and shows both end frames twice in a row: with n = 3 the steps
    // 0 to 5 give frames 0, 1, 2, 2, 1, 0.
    uint32_t k = step % (2 * n);
    if (k >= n) k = n - (k % n) - 1;
    return k;
}

uint32_t texture::half_period(int32_t rate) {
    if (rate < 1) rate = 1;
    if (rate > 500) rate = 500;
    uint32_t period = 1000u / uint32_t(rate);
    if (period > 63) period = 63;
    // Half the period is stored to fit the seven-bit field, and period_ms doubles it. Rate 30
    // gives 33 ms, made even as 32 and stored as 16; the bounds keep the result between 1 and 31.
    return (period & ~1u) / 2;
}

void texture::touch_animated(float p) {
    texture* f = nullptr;
    {
        lock_guard<spin_lock> g(lock_);
        const uint32_t n = frames_.size();
        if (!n) return;
        const uint32_t k = frame_index(render_now_ms(), period_ms(), n, (flags & flag_cycled) != 0);
        f = frames_[k].get();
        // The extra reference keeps the frame alive if an unload or redirect frees the list
        // meanwhile. The lock is dropped before the frame is touched, as that may start a load,
        // and before show, which takes the same lock.
        f->add_ref();
    }
    f->touch(p);
    show(f);
    f->release();
}

void texture::show(texture* f) {
    lock_guard<spin_lock> g(lock_);
    // The views are those the frame has at this moment; a frame that is not loaded yet passes on
    // null until a later touch.
    hold_view(shader_view, f->shader_view);
    hold_view(target_view, f->target_view);
}

void texture::redirect(texture* other) {
    if (!other || other == this) return;
    {
        lock_guard<spin_lock> g(lock_);
        frames_.free();
        ref_ptr<texture> r(other);
        if (!r || !frames_.push_back(r)) return;
        // A stored half period of 1 means 2 ms; with a single frame the index is 0 at every clock
        // value.
        flags = (flags & ~period_mask) | (1u << period_shift);
    }
    // Later touches go straight to the other texture and skip the first-touch load of this one.
    touch_ = touch_kind::animated;
}

void texture::load() {
    if (flags & flag_load_started) return;
    // Marked before any reading, so a load that fails is not tried again on each touch; unload
    // clears the mark.
    flags = (flags | flag_load_started) & ~flag_not_from_file;
    const char* n = metadata_name();
    if (n && n[0] == '$') {
        // With flag_not_from_file set, unload and evict leave the object and its views alone.
        flags |= flag_load_started | flag_not_from_file;
        return;
    }
    // Views supplied from outside count as the loaded content, so no file is read over them.
    if (shader_view || target_view) return;
    flags &= ~(flag_not_from_file | file_kb_mask);
    if (!owner_) return;
    if (!metadata_ || !metadata_->animated()) {
        owner_->load_texture(this);
        return;
    }
    load_animation();
}

void texture::load_animation() {
    char path[300];
    if (std::snprintf(path, sizeof(path), "content\\textures\\%s.ani", name_.c_str()) >= int(sizeof(path)))
        return;
    ref_ptr<memory_reader> file = owner_->read_content(path);
    flags &= ~flag_cycled;
    if (!file) return;
    ani_file a;
    const bool rate = ani_read(file->data, uint32_t(file->size > 0 ? file->size : 0), &a);
    if (a.cycled) flags |= flag_cycled;
    if (!rate) return;
    flags = (flags & ~period_mask) | (half_period(a.rate) << period_shift);
    lock_guard<spin_lock> g(lock_);
    for (const str_shared& name : a.frames) {
        // A frame list naming its own texture skips that entry: touching it would recurse without
        // end, and the object would hold a reference on itself.
        ref_ptr<texture> f = owner_->find(name.c_str());
        if (f && f.get() != this) frames_.push_back(f);
    }
}

void texture::unload() {
    if ((flags & flag_not_from_file) || !(flags & flag_load_started)) return;
    flags &= ~flag_load_started;
    {
        lock_guard<spin_lock> g(lock_);
        frames_.free();
    }
    hold_view(shader_view, nullptr);
    hold_view(target_view, nullptr);
    // The next touch has to go through load again, which also decides anew between plain and
    // animated.
    touch_ = touch_kind::first;
    if (slot && owner_) owner_->empty_slot(slot);
    slot = nullptr;
}

void texture::evict() {
    // The serial outlives drop_target, so a render target waiting to be rebuilt is still
    // recognised here without its view.
    if ((flags & flag_not_from_file) || !(flags & flag_load_started) || target_serial_ || target_view) return;
    if (std::strstr(name_.c_str() ? name_.c_str() : "", "_streamer")) return;
    unload();
}

bool texture::create_with_desc(uint32_t format, uint32_t width, uint32_t height, int32_t depth,
                               const void* data) {
    plat::gpu::view* v = render_device().create_texture(format, texture_size{width, height, depth, 0}, data);
    if (!v) return false;
    hold_view(shader_view, v);
    // hold_view took its own reference, so the one that came with creation is given back. On
    // failure above, the previous view stays in place.
    v->release();
    return true;
}

bool texture::create_target(uint32_t format, uint32_t width, uint32_t height, uint32_t third) {
    if (target_view) return false;
    if (metadata_) {
        texture_metadata& m = *metadata_;
        // Sizes are recorded as asked, four bits each from bit 4 up, before a height of 1 is
        // resolved below. That lets recreate_target repeat the request and get sizes for the new
        // back buffer.
        m.word_a = (m.word_a & ~0xFFF0u) | (texture_metadata::size_code(width) << 4) |
                   (texture_metadata::size_code(height) << 8) | (texture_metadata::size_code(third) << 12);
        m.set_format(format);
    }
    flags |= flag_load_started;
    // Counting starts at 1, so a serial of 0 means that no target was ever asked for.
    target_serial_ = ++g_target_serial;
    if (height == 1) {
        uint32_t rw = 0, rh = 0;
        render_device().back_buffer_size(&rw, &rh);
        bool known = false;
        for (const target_code& c : target_codes)
            if (c.code == width) {
                width = rw >> c.shift;
                height = rh >> c.shift;
                known = true;
                break;
            }
        if (!known) {
            // 64 and every code the table does not know: the square of the quality.
            const int32_t q = render_quality();
            // Quality 1 gives 2048 x 2048; a negative quality or one above 2 uses the last entry,
            // 3072.
            width = height = square_sizes[q >= 0 && q < 3 ? q : 3];
        }
    }
    log_printf("* [render] RT create: [%X, %dx%dx%d]", format, int(width), int(height), int(third));
    plat::gpu::view *sv = nullptr, *tv = nullptr;
    if (!render_device().create_render_target(format, target_size{width, height, third}, &sv, &tv))
        return false;
    hold_view(shader_view, sv);
    hold_view(target_view, tv);
    if (sv) sv->release();
    if (tv) tv->release();
    return true;
}

void texture::drop_target() {
    if (!target_view) return;
    hold_view(shader_view, nullptr);
    hold_view(target_view, nullptr);
    // The serial and the metadata stay, as recreate_target needs both to build the target again.
    flags &= ~flag_load_started;
}

void texture::recreate_target() {
    // Call drop_target first: create_target refuses while a target view is held. The stored codes
    // are exponents, so a code of 10 asks for 1 << 10 = 1024.
    if (!target_serial_ || !metadata_) return;
    const texture_metadata& m = *metadata_;
    create_target(m.format(), 1u << ((m.word_a >> 4) & 0xF), 1u << ((m.word_a >> 8) & 0xF),
                  1u << m.depth_code());
}

void texture::set_shader_view(plat::gpu::view* v) {
    hold_view(shader_view, v);
}

void texture::set_target_view(plat::gpu::view* v) {
    hold_view(target_view, v);
}
