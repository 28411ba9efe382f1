// cbuffer_manager: the CPU copy (shadow store) of the engine's constant buffers and the table that
// turns a shared constant number into its place there. A location is (buffer index << 16) | first
// row; each row is 16 bytes and carries the row count of the member that starts there. Writes mark
// their buffer dirty; the device uploads dirty buffers before a draw.
//
// start() defines the engine's 14 buffers member by member (cb_main_matrices0 ... cb_bones_prev, 622
// rows), makes one dynamic device buffer each, binds buffer i to register b i of every stage, fills
// the table of the 60 shared constant numbers and makes the eight sampler states. Tests may still set
// single locations and ranges by hand.
//
// Threads: written on the thread that executes command buffers, inside "rbackend".
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/threading/named_lock.h"

namespace plat::gpu {
class buffer;
class fx_effect;
class context;
class device;
class sampler_state;
} // namespace plat::gpu

class cbuffer_manager {
  public:
    static constexpr uint32_t max_buffers = 16;
    static constexpr uint32_t shadow_rows = 622;
    static constexpr uint32_t no_location = 0xFFFFFFFF;

    static constexpr uint32_t max_members = 128;
    static constexpr uint32_t shared_constant_count = 60;

    static cbuffer_manager& instance();

    // ---- the tables ----
    // Starts the next buffer at the current row; ignored when 16 buffers exist.
    void define_buffer(const char* name);
    // The member at the current row of the current buffer; the row advances even when the member
    // table is full.
    void define_member(const char* name, uint32_t rows);
    void finish_buffer();
    // The engine's buffers and members, and the shared constant numbers.
    void define_builtin();
    // (buffer << 16) | first row; 0 for a name not in the table.
    uint32_t member_location(const char* name) const;
    uint32_t buffer_count() const { return buffer_count_; }
    const char* buffer_name(uint32_t i) const { return i < buffer_count_ ? buffer_names_[i] : ""; }
    uint32_t buffer_rows(uint32_t i) const { return i < max_buffers ? rows_[i] : 0; }
    uint32_t member_count() const { return member_count_; }
    // The member of a shared constant number ("" for an undefined number).
    static const char* shared_constant_name(uint32_t number);

    // Device start: the tables, "* render: creating CB" and a device buffer per buffer, the bindings
    // on every stage, the shared constant table and the samplers. False when a device object could
    // not be made (logged). ctx must be current.
    bool start(plat::gpu::device* dev, plat::gpu::context* ctx, uint32_t anisotropy);
    // The eight current sampler slots (null before start).
    plat::gpu::sampler_state* const* samplers() const { return samplers_[0] ? samplers_ : nullptr; }
    // The four values 0, 1, 2, 3: the per-vertex stream of the particle format.
    plat::gpu::buffer* particle_indices() const { return particle_indices_; }
    // Bytes the last upload sent for the buffer (0: not sent).
    uint32_t uploaded_bytes(uint32_t buffer) const { return uploaded_[buffer % max_buffers]; }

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
    // Uploads every dirty buffer that has a device buffer (up to its written end when a multi-row
    // write set one, else all its rows); clears the dirty mask and written ends.
    void upload(plat::gpu::context* ctx);
    // Gives the effect each device buffer, in buffer order, that one of its shaders reads by the
    // buffer's name; the count given. Effects are made on other threads: under "cbuffer_manager".
    uint32_t bind_into(plat::gpu::fx_effect* effect);
    // Forgets every location, row size and buffer (the device's teardown and tests).
    void reset();

  private:
    void release_device_objects();

    alignas(16) vec4f shadow_[shadow_rows] = {};
    char buffer_names_[max_buffers][24] = {};
    uint32_t buffer_count_ = 0;
    uint32_t next_row_ = 0;
    struct member {
        char name[24];
        uint32_t location;
    };
    member members_[max_members] = {};
    uint32_t member_count_ = 0;
    uint32_t uploaded_[max_buffers] = {};
    plat::gpu::sampler_state* base_samplers_[8] = {};
    plat::gpu::sampler_state* samplers_[8] = {};
    plat::gpu::buffer* particle_indices_ = nullptr;
    uint8_t row_sizes_[shadow_rows] = {};
    uint32_t locations_[256];
    uint32_t first_row_[max_buffers] = {};
    uint32_t rows_[max_buffers] = {};
    const vec4f* written_end_[max_buffers] = {};
    // Per buffer, the first row of the member whose rows past a write no shader reads (0: none).
    uint32_t unread_tail_[max_buffers] = {};
    plat::gpu::buffer* device_[max_buffers] = {};
    uint32_t dirty_ = 0;
    named_lock lock_{"cbuffer_manager"};

  public:
    cbuffer_manager() { reset(); }
};
