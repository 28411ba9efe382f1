#include "urender/device/device_geometry.h"

#include <cstring>

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/named_lock.h"
#include "platform/gpu/gpu.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_threads.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_names.h"

namespace gpu = plat::gpu;

device_geometry::~device_geometry() {
    release();
}

bool device_geometry::create(dx11_backend& device, uint32_t max_vertices, uint32_t max_indices) {
    release();
    gpu::device* dev = device.gpu_device();
    if (!dev || !max_vertices || !max_indices) return false;
    vertex_bytes_ = max_vertices * shared_geometry::vertex_bytes;
    index_bytes_ = max_indices * 2;
    global_heap* heap = global_heap::instance();
    cpu_vertices_ = static_cast<uint8_t*>(heap->realloc(nullptr, vertex_bytes_, 16, "geometry"));
    cpu_indices_ = static_cast<uint8_t*>(heap->realloc(nullptr, index_bytes_, 16, "geometry"));
    if (cpu_vertices_) std::memset(cpu_vertices_, 0, vertex_bytes_);
    if (cpu_indices_) std::memset(cpu_indices_, 0, index_bytes_);
    gpu::buffer_desc vd;
    vd.bytes = vertex_bytes_;
    vd.bind = gpu::bind_vertex;
    gpu::buffer_desc id;
    id.bytes = index_bytes_;
    id.bind = gpu::bind_index;
    if (cpu_vertices_ && cpu_indices_) {
        vb_ = dev->create_buffer(vd, cpu_vertices_);
        ib_ = dev->create_buffer(id, cpu_indices_);
    }
    if (!vb_ || !ib_) {
        log_printf("! [render] shared geometry: %u vertices and %u indices cannot be had (%s)", max_vertices,
                   max_indices, gpu::last_error());
        release();
        return false;
    }
    slots_[0] = vb_;
    slots_[1] = ib_;
    static const uint32_t corners[4] = {0, 1, 2, 3};
    static const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
    gpu::buffer_desc qv;
    qv.bytes = sizeof corners;
    qv.bind = gpu::bind_vertex;
    gpu::buffer_desc qi;
    qi.bytes = sizeof quad;
    qi.bind = gpu::bind_index;
    quad_vb_ = dev->create_buffer(qv, corners);
    quad_ib_ = dev->create_buffer(qi, quad);
    // Without the quad particles are not drawn; the rest of the geometry still is.
    if (quad_vb_ && quad_ib_) {
        particle_slots_[0] = quad_vb_;
        particle_slots_[1] = quad_ib_;
    }
    device_ = &device;
    lock_ = &render_lock(render_lock_rbackend);
    return true;
}

void device_geometry::release() {
    if (vb_) vb_->release();
    if (ib_) ib_->release();
    vb_ = ib_ = nullptr;
    slots_[0] = slots_[1] = nullptr;
    if (quad_vb_) quad_vb_->release();
    if (quad_ib_) quad_ib_->release();
    quad_vb_ = quad_ib_ = nullptr;
    particle_slots_[0] = particle_slots_[1] = nullptr;
    global_heap* heap = global_heap::instance();
    if (cpu_vertices_) heap->realloc(cpu_vertices_, 0);
    if (cpu_indices_) heap->realloc(cpu_indices_, 0);
    cpu_vertices_ = cpu_indices_ = nullptr;
    vertex_bytes_ = index_bytes_ = 0;
    device_ = nullptr;
    lock_ = nullptr;
}

uint8_t* device_geometry::lock_vertices() {
    if (!lock_) return nullptr;
    lock_->lock();
    ++holds_;
    return cpu_vertices_;
}

uint8_t* device_geometry::lock_indices() {
    if (!lock_) return nullptr;
    lock_->lock();
    ++holds_;
    return cpu_indices_;
}

void device_geometry::upload(gpu::buffer* b, const uint8_t* cpu, uint32_t size, uint32_t offset,
                             uint32_t bytes) {
    if (!b || !device_ || !device_->gpu_context()) return;
    if (bytes == 0) {
        offset = 0;
        bytes = size;
    }
    // A range reaching past the buffer is cut at its end rather than read past the copy.
    if (offset >= size) return;
    if (bytes > size - offset) bytes = size - offset;
    const gpu::box range{offset, 0, 0, offset + bytes, 1, 1};
    device_->gpu_context()->update_subresource(b, 0, &range, cpu + offset, 0, 0);
    uploaded_ += bytes;
}

void device_geometry::unlock_vertices(uint32_t offset, uint32_t bytes) {
    if (!lock_ || !holds_) return;
    upload(vb_, cpu_vertices_, vertex_bytes_, offset, bytes);
    --holds_;
    lock_->unlock();
}

void device_geometry::unlock_indices(uint32_t offset, uint32_t bytes) {
    if (!lock_ || !holds_) return;
    upload(ib_, cpu_indices_, index_bytes_, offset, bytes);
    --holds_;
    lock_->unlock();
}

uint64_t device_geometry::now_ms() {
    const uint64_t c = plat::counter(), f = plat::counter_frequency();
    return c / f * 1000 + c % f * 1000 / f;
}

void device_geometry::pause() {
    if (!lock_) return;
    const uint32_t held = holds_;
    for (uint32_t i = 0; i < held; ++i)
        lock_->unlock();
    plat::thread_yield(1);
    for (uint32_t i = 0; i < held; ++i)
        lock_->lock();
}
