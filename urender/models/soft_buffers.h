// soft_buffer_manager: small vertex and index buffers for soft models (cloth, soft bodies), kept in
// power-of-two size classes (class i holds buffers of 2 << i bytes) and reused. A request that
// finds nothing free is queued and its buffer made by the next create_pending (at frame start),
// so the model gets it when it asks again.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/spin_lock.h"

namespace plat::gpu {
class buffer;
}

enum soft_kind : uint32_t { soft_vertices = 0, soft_indices = 1 };

// The device side: makes and releases the buffers (the backend's staged or plain ones).
class soft_buffer_device {
  public:
    virtual ~soft_buffer_device() = default;
    virtual plat::gpu::buffer* create(soft_kind kind, uint32_t bytes) = 0;
    virtual void release(plat::gpu::buffer* b) = 0;
    // Writes the bytes at the buffer's start.
    virtual void write(plat::gpu::buffer* b, const void* data, uint32_t bytes) = 0;
};

struct soft_buffer_ref {
    plat::gpu::buffer* buffer = nullptr; // null: none yet
    uint16_t size_class = 0;
    uint16_t index = 0;
    // The manager's reset count when handed out: a reference from before a reset names a buffer
    // that is gone.
    uint32_t generation = 0;
};

class soft_buffer_manager {
  public:
    explicit soft_buffer_manager(soft_buffer_device* device) : device_(device) {}
    ~soft_buffer_manager();
    soft_buffer_manager(const soft_buffer_manager&) = delete;
    soft_buffer_manager& operator=(const soft_buffer_manager&) = delete;

    // The smallest class whose buffers hold the bytes.
    static uint16_t size_class(uint32_t bytes);

    // A free buffer of the class the bytes need, not the kind's last released one; else the
    // request is queued and the answer holds no buffer.
    soft_buffer_ref request(soft_kind kind, uint32_t bytes);
    // Frees the entry; the buffer is not handed out again until another of the kind is released.
    void release(soft_kind kind, const soft_buffer_ref& r);
    // Makes the buffers of every queued request of the kind.
    void create_pending(soft_kind kind);
    // Releases every buffer and forgets the queued requests (level unload); references handed out
    // before stop being in use.
    void reset();
    // The reference's buffer is still the manager's and handed out (not freed, not reset since).
    bool in_use(soft_kind kind, const soft_buffer_ref& r);

    uint32_t pending_count(soft_kind kind) const { return kinds_[kind].pending.size(); }
    uint32_t buffer_count(soft_kind kind, uint16_t size_class) const;

  private:
    struct entry {
        plat::gpu::buffer* buffer;
        uint32_t free;
    };
    struct kind_state {
        u_vector<u_vector<entry>*> classes;
        u_vector<uint16_t> pending;
        plat::gpu::buffer* last_released = nullptr;
    };
    void clear_locked();

    // The entry the reference names when it is still the one handed out; under the lock.
    entry* entry_of(soft_kind kind, const soft_buffer_ref& r);

    soft_buffer_device* device_;
    spin_lock lock_;
    uint32_t generation_ = 0;
    kind_state kinds_[2];
};
