// device_soft_buffers: the soft models' vertex and index buffers made on the render device.
#pragma once

#include <cstdint>

#include "urender/models/soft_buffers.h"

class dx11_backend;

class device_soft_buffers final : public soft_buffer_device {
  public:
    explicit device_soft_buffers(dx11_backend& device) : device_(device) {}

    // A plain buffer of the kind; null without a device.
    plat::gpu::buffer* create(soft_kind kind, uint32_t bytes) override;
    void release(plat::gpu::buffer* b) override;
    // Under the device lock, so a frame being recorded never sees half a hand-over.
    void write(plat::gpu::buffer* b, const void* data, uint32_t bytes) override;

  private:
    dx11_backend& device_;
};
