/*
 * Turns a state description or shader code into a device object, reusing an earlier one where it
 * can. The request's bytes are hashed into a key, find() looks it up, and on a miss the new object
 * goes to insert(). The entry list is guarded by the spin lock but the device pointer is not, so
 * set_device() must not run alongside requests.
 */
#include "urender/shaders/device_object_cache.h"

#include "core/crc/crc32.h"
#include "core/threading/lock_guard.h"

namespace gpu = plat::gpu;

void device_object_cache::set_device(gpu::device* dev) {
    if (dev != dev_) clear();
    dev_ = dev;
}

gpu::object* device_object_cache::find(uint64_t key) {
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].key != key) continue;
        // Swaps the hit with its left neighbour and steps i back to follow it: a hit at index 3
        // ends at index 2.
        if (i > 0) {
            const entry e = entries_[i];
            entries_[i] = entries_[i - 1];
            entries_[i - 1] = e;
            --i;
        }
        // The caller's reference is taken under the lock, so clear() cannot release the object
        // first.
        entries_[i].object->add_ref();
        return entries_[i].object;
    }
    return nullptr;
}

void device_object_cache::insert(uint64_t key, gpu::object* o) {
    o->add_ref();
    lock_guard<spin_lock> g(lock_);
    // If the list cannot grow, only the cache's reference is dropped; the caller keeps its object
    // and a later request makes another.
    if (!entries_.push_back(entry{key, o})) o->release();
}

template <class D, class T, class M>
uint32_t device_object_cache::cached(const D& d, uint32_t kind, T** out, M make) {
    // The raw bytes are hashed, padding included, so equal descriptions hit only when their
    // padding matches too.
    const uint32_t crc = crc32(&d, sizeof d);
    const uint64_t key = make_key(crc, sizeof d, kind);
    // The kind is part of the key, which makes the downcast from the base object valid.
    if (gpu::object* o = find(key)) {
        *out = static_cast<T*>(o);
        return crc;
    }
    *out = dev_ ? make() : nullptr;
    if (*out) insert(key, *out);
    return crc;
}

uint32_t device_object_cache::blend(const gpu::blend_desc& d, gpu::blend_state** out) {
    return cached(d, kind_blend, out, [&] { return dev_->create_blend_state(d); });
}

uint32_t device_object_cache::depth_stencil(const gpu::depth_stencil_desc& d,
                                            gpu::depth_stencil_state** out) {
    return cached(d, kind_depth_stencil, out, [&] { return dev_->create_depth_stencil_state(d); });
}

uint32_t device_object_cache::rasterizer(const gpu::rasterizer_desc& d, gpu::rasterizer_state** out) {
    return cached(d, kind_rasterizer, out, [&] { return dev_->create_rasterizer_state(d); });
}

uint32_t device_object_cache::sampler(const gpu::sampler_desc& d, gpu::sampler_state** out) {
    return cached(d, kind_sampler, out, [&] { return dev_->create_sampler_state(d); });
}

uint32_t device_object_cache::shader_code(gpu::stage st, const uint8_t* code, uint32_t bytes,
                                          gpu::shader** out) {
    // Indexed by stage value, whose order differs from the kind enum: geometry is last here but
    // precedes hull there.
    static const uint32_t kinds[] = {kind_pixel, kind_vertex, kind_hull, kind_domain, kind_geometry};
    if (st == gpu::stage::compute || uint32_t(st) >= 5) return compute_shader(code, bytes, out);
    const uint32_t crc = crc32(code, bytes);
    const uint64_t key = make_key(crc, bytes, kinds[uint32_t(st)]);
    if (gpu::object* o = find(key)) {
        *out = static_cast<gpu::shader*>(o);
        return crc;
    }
    *out = dev_ ? gpu::create_shader_from_code(dev_, code, bytes) : nullptr;
    if (*out) insert(key, *out);
    return crc;
}

uint32_t device_object_cache::compute_shader(const uint8_t* code, uint32_t bytes, gpu::shader** out) {
    *out = dev_ ? gpu::create_shader_from_code(dev_, code, bytes) : nullptr;
    return crc32(code, bytes);
}

uint32_t device_object_cache::geometry_shader_with_stream_output(const uint8_t* code, uint32_t bytes,
                                                                 gpu::shader** out) {
    return compute_shader(code, bytes, out);
}

void device_object_cache::clear() {
    lock_guard<spin_lock> g(lock_);
    for (entry& e : entries_)
        e.object->release();
    entries_.free();
}
