// device_object_cache: every blend, depth-stencil, rasterizer and sampler state and every pixel,
// vertex, geometry, hull and domain shader that effects make comes through here, so each distinct
// object exists once on the device. An object is keyed by the CRC-32 of its description or code
// bytes, their length (low 24 bits) and its kind: key = crc | length << 32 | kind << 56. Every
// operation answers that CRC-32, which effects keep as the object's hash.
//
// A hit moves its entry one place toward the front, so often asked objects are found early by the
// linear scan. Compute shaders and stream-output geometry shaders are made on every request.
//
// The cache keeps one reference to every object it holds until clear(); the caller always gets one
// of its own. Threads: any; lookup and insert each hold the spin lock for their own short section,
// the device call on a miss runs outside it (two threads missing one key both make an object; later
// lookups find the first).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/spin_lock.h"
#include "platform/gpu/fx.h"

class device_object_cache final : public plat::gpu::fx_object_factory {
  public:
    enum kind : uint32_t {
        kind_blend = 1,
        kind_depth_stencil,
        kind_rasterizer,
        kind_sampler,
        kind_pixel,
        kind_vertex,
        kind_geometry,
        kind_hull,
        kind_domain,
    };
    static uint64_t make_key(uint32_t crc, uint32_t length, uint32_t kind) {
        return uint64_t(crc) | (uint64_t(length & 0xFFFFFFu) << 32) | (uint64_t(kind) << 56);
    }

    explicit device_object_cache(plat::gpu::device* dev = nullptr) : dev_(dev) {}
    ~device_object_cache() { clear(); }
    // The device misses are made on (the cache is emptied when it changes).
    void set_device(plat::gpu::device* dev);

    uint32_t blend(const plat::gpu::blend_desc& d, plat::gpu::blend_state** out) override;
    uint32_t depth_stencil(const plat::gpu::depth_stencil_desc& d,
                           plat::gpu::depth_stencil_state** out) override;
    uint32_t rasterizer(const plat::gpu::rasterizer_desc& d, plat::gpu::rasterizer_state** out) override;
    uint32_t sampler(const plat::gpu::sampler_desc& d, plat::gpu::sampler_state** out) override;
    // Pixel to domain shaders cached; compute shaders forwarded.
    uint32_t shader_code(plat::gpu::stage st, const uint8_t* code, uint32_t bytes,
                         plat::gpu::shader** out) override;
    // Not cached: made on every request.
    uint32_t compute_shader(const uint8_t* code, uint32_t bytes, plat::gpu::shader** out);
    // The layer has no stream output: made as a plain geometry shader on every request.
    uint32_t geometry_shader_with_stream_output(const uint8_t* code, uint32_t bytes, plat::gpu::shader** out);

    uint32_t size() const { return entries_.size(); }
    uint64_t key_at(uint32_t i) const { return i < entries_.size() ? entries_[i].key : 0; }
    // Releases the cache's references.
    void clear();

  private:
    struct entry {
        uint64_t key;
        plat::gpu::object* object;
    };
    plat::gpu::object* find(uint64_t key);
    void insert(uint64_t key, plat::gpu::object* o);
    template <class D, class T, class M> uint32_t cached(const D& d, uint32_t kind, T** out, M make);

    plat::gpu::device* dev_;
    spin_lock lock_;
    u_vector<entry> entries_;
};
