// cbuffer_manager: the CPU copy (shadow store) of the engine's constant buffers and the table that
// turns a shared constant number into its place there. A location is (buffer index << 16) | first
// row; each row is 16 bytes and carries the row count of the member that starts there. Writes mark
// their buffer dirty; the device uploads dirty buffers before a draw.
//
// This is the store the camera and constant writes of the device land in. The buffer and member
// tables of the effects, their device buffers and the sampler sets are made by the constant-buffer
// code; until then locations and buffer ranges are set by whoever needs them (tests).
//
// Threads: written on the thread that executes command buffers, inside "rbackend".
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

namespace plat::gpu {
class buffer;
class context;
} // namespace plat::gpu

class cbuffer_manager {
  public:
    static constexpr uint32_t max_buffers = 16;
    static constexpr uint32_t shadow_rows = 622;
    static constexpr uint32_t no_location = 0xFFFFFFFF;

    static cbuffer_manager& instance();

    // The shared constant number's member: buffer, first row, rows (the row count registered there).
    void set_location(uint32_t number, uint32_t buffer, uint32_t first_row, uint32_t rows);
    uint32_t location(uint32_t number) const { return locations_[number & 0xffu]; }
    // A member of a buffer without a shared number (the device's camera constants).
    static uint32_t make_location(uint32_t buffer, uint32_t first_row) { return (buffer << 16) | first_row; }
    void set_row_size(uint32_t row, uint32_t rows);
    // The buffer's range in the store.
    void set_buffer(uint32_t index, uint32_t first_row, uint32_t rows);

    vec4f* row(uint32_t r) { return &shadow_[r < shadow_rows ? r : 0]; }
    uint8_t row_size(uint32_t r) const { return r < shadow_rows ? row_sizes_[r] : 0; }
    void mark_dirty(uint32_t buffer) { dirty_ |= 1u << (buffer & 31); }
    // The end of the highest multi-row write of the buffer since its upload (null: none).
    const vec4f* written_end(uint32_t buffer) const { return written_end_[buffer % max_buffers]; }
    void raise_written_end(uint32_t buffer, const vec4f* end);
    uint32_t dirty() const { return dirty_; }

    // The device buffers, one reference each (null: the buffer is not uploaded).
    void set_device_buffer(uint32_t index, plat::gpu::buffer* b);
    plat::gpu::buffer* device_buffer(uint32_t index) const { return device_[index % max_buffers]; }
    // Uploads every dirty buffer that has a device buffer; clears the dirty mask and written ends.
    void upload(plat::gpu::context* ctx);
    // Forgets every location, row size and buffer (the device's teardown and tests).
    void reset();

  private:
    alignas(16) vec4f shadow_[shadow_rows] = {};
    uint8_t row_sizes_[shadow_rows] = {};
    uint32_t locations_[256];
    uint32_t first_row_[max_buffers] = {};
    uint32_t rows_[max_buffers] = {};
    const vec4f* written_end_[max_buffers] = {};
    plat::gpu::buffer* device_[max_buffers] = {};
    uint32_t dirty_ = 0;

  public:
    cbuffer_manager() { reset(); }
};
