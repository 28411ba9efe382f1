// render_frame_pool: the front end's dynamic geometry buffers and the list that keeps released
// render resources alive until no recorded frame can name them.
//
// A resource whose count reaches zero is claimed by the one release that got there (count 0 ->
// 0xBFFFFFFD) and handed to defer_destroy, so it is listed once however many holders let go; the
// list is destroyed at the next frame begin, after the backend ran the previous frame's buffers.
//
// Threads: defer_destroy from any thread (the pool's lock); run_deferred_destroys on the thread
// that may destroy render resources (the frame's recording thread).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/named_lock.h"
#include "urender/device/device_geometry.h"

class dx11_backend;
class render_resource;

class render_frame_pool {
  public:
    static constexpr uint32_t default_vertex_bytes = 91980800;
    static constexpr uint32_t default_index_bytes = 21390336;

    render_frame_pool() = default;
    ~render_frame_pool();
    render_frame_pool(const render_frame_pool&) = delete;
    render_frame_pool& operator=(const render_frame_pool&) = delete;

    // The dynamic vertex and index buffers with their CPU copies (replacing any held before); the
    // upload size starts at 0. False when the device could not make them.
    bool create_buffers(dx11_backend& device, uint32_t vertices, uint32_t indices);
    // The deferred list is destroyed, then the buffers.
    void destroy();
    // A claimed resource waits for the next frame begin. When the list cannot grow the resource is
    // destroyed at once rather than lost.
    void defer_destroy(render_resource* r);
    // Destroys every listed resource in list order and frees the list; returns how many went. A
    // destructor that releases further resources lists them for the next flush.
    uint32_t run_deferred_destroys();
    uint32_t deferred_count();

    device_geometry& buffers() { return buffers_; }
    const device_geometry& buffers() const { return buffers_; }
    uint32_t upload_size() const { return upload_size_; }

  private:
    named_lock lock_{"render_frame_pool"};
    device_geometry buffers_;
    uint32_t upload_size_ = 0;
    u_vector<render_resource*> deferred_;
};
