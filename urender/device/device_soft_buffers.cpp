/*
 * Creates, frees and fills the soft models' buffers. Only a write takes "rbackend", whose hooks
 * make the device context current on the calling thread.
 */
#include "urender/device/device_soft_buffers.h"

#include "core/threading/named_lock.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_names.h"

namespace gpu = plat::gpu;

gpu::buffer* device_soft_buffers::create(soft_kind kind, uint32_t bytes) {
    if (!bytes) return nullptr;
    return kind == soft_indices ? device_.create_index_buffer(bytes) : device_.create_vertex_buffer(bytes);
}

void device_soft_buffers::release(gpu::buffer* b) {
    if (b) b->release();
}

void device_soft_buffers::write(gpu::buffer* b, const void* data, uint32_t bytes) {
    gpu::context* ctx = device_.gpu_context();
    if (!b || !data || !bytes || !ctx) return;
    // A hand-over larger than its buffer is cut at the buffer's end.
    if (bytes > b->desc.bytes) bytes = b->desc.bytes;
    // The box counts bytes along x, one row high and one slice deep; bytes past its right edge
    // stay as they were.
    const gpu::box range{0, 0, 0, bytes, 1, 1};
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    ctx->update_subresource(b, 0, &range, data, 0, 0);
}
