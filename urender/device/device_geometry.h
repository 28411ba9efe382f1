// device_geometry: the shared geometry buffers kept on the render device.
//
// Each buffer has a CPU copy that loaders and compaction write while they hold "rbackend" (a lock
// takes it, the unlock gives it back); the unlock copies the written byte range into the device
// buffer at once, so a frame never sees a range the CPU copy has and the device lacks.
#pragma once

#include <cstdint>

#include "urender/models/geometry_group.h"

class dx11_backend;
class named_lock;
namespace plat::gpu {
class buffer;
class object;
} // namespace plat::gpu

class device_geometry final : public geometry_storage {
  public:
    device_geometry() = default;
    ~device_geometry() override;
    device_geometry(const device_geometry&) = delete;
    device_geometry& operator=(const device_geometry&) = delete;

    // Buffers of that many 32-byte vertices and u16 indices; false (logged) when the device cannot
    // make them or memory is short.
    bool create(dx11_backend& device, uint32_t max_vertices, uint32_t max_indices);
    void release();

    uint8_t* lock_vertices() override;
    uint8_t* lock_indices() override;
    void unlock_vertices(uint32_t offset, uint32_t bytes) override;
    void unlock_indices(uint32_t offset, uint32_t bytes) override;
    uint64_t now_ms() override;
    void pause() override;

    plat::gpu::buffer* vertices() const { return vb_; }
    plat::gpu::buffer* indices() const { return ib_; }
    uint32_t vertex_capacity() const { return vertex_bytes_ / shared_geometry::vertex_bytes; }
    uint32_t index_capacity() const { return index_bytes_ / 2; }
    // The buffers as the stream slots command words name.
    plat::gpu::object* const* vertex_slot() const { return &slots_[0]; }
    plat::gpu::object* const* index_slot() const { return &slots_[1]; }
    // The particle quad: four corner numbers (u32) and its two triangles, which particle records
    // are drawn over as instances.
    plat::gpu::object* const* particle_vertex_slot() const { return &particle_slots_[0]; }
    plat::gpu::object* const* particle_index_slot() const { return &particle_slots_[1]; }
    // Bytes copied to the device since creation.
    uint64_t uploaded() const { return uploaded_; }

  private:
    void upload(plat::gpu::buffer* b, const uint8_t* cpu, uint32_t size, uint32_t offset, uint32_t bytes);

    dx11_backend* device_ = nullptr;
    named_lock* lock_ = nullptr;
    plat::gpu::buffer* vb_ = nullptr;
    plat::gpu::buffer* ib_ = nullptr;
    plat::gpu::object* slots_[2] = {nullptr, nullptr};
    plat::gpu::buffer* quad_vb_ = nullptr;
    plat::gpu::buffer* quad_ib_ = nullptr;
    plat::gpu::object* particle_slots_[2] = {nullptr, nullptr};
    uint8_t* cpu_vertices_ = nullptr;
    uint8_t* cpu_indices_ = nullptr;
    uint32_t vertex_bytes_ = 0, index_bytes_ = 0;
    uint32_t holds_ = 0; // the buffer locks open on the holder of "rbackend"
    uint64_t uploaded_ = 0;
};
