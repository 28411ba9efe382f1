#include "urender/shaders/cbuffer_manager.h"

#include "platform/gpu/gpu.h"

cbuffer_manager& cbuffer_manager::instance() {
    static cbuffer_manager m;
    return m;
}

void cbuffer_manager::set_location(uint32_t number, uint32_t buffer, uint32_t first_row, uint32_t rows) {
    locations_[number & 0xffu] = make_location(buffer, first_row);
    set_row_size(first_row, rows);
}

void cbuffer_manager::set_row_size(uint32_t row, uint32_t rows) {
    if (row < shadow_rows) row_sizes_[row] = uint8_t(rows);
}

void cbuffer_manager::set_buffer(uint32_t index, uint32_t first_row, uint32_t rows) {
    if (index >= max_buffers) return;
    first_row_[index] = first_row;
    rows_[index] = rows;
}

void cbuffer_manager::raise_written_end(uint32_t buffer, const vec4f* end) {
    const vec4f*& e = written_end_[buffer % max_buffers];
    if (!e || end > e) e = end;
}

void cbuffer_manager::set_device_buffer(uint32_t index, plat::gpu::buffer* b) {
    if (index >= max_buffers) return;
    if (b) b->add_ref();
    if (device_[index]) device_[index]->release();
    device_[index] = b;
}

void cbuffer_manager::upload(plat::gpu::context* ctx) {
    for (uint32_t i = 0; i < max_buffers; ++i) {
        if (!(dirty_ & (1u << i)) || !device_[i] || !ctx) continue;
        const uint32_t first = first_row_[i] < shadow_rows ? first_row_[i] : 0;
        uint32_t rows = rows_[i];
        if (first + rows > shadow_rows) rows = shadow_rows - first;
        const uint32_t bytes = device_[i]->desc.bytes < rows * 16 ? device_[i]->desc.bytes : rows * 16;
        const plat::gpu::box b{0, 0, 0, bytes, 1, 1};
        if (bytes) ctx->update_subresource(device_[i], 0, &b, &shadow_[first], bytes, bytes);
    }
    dirty_ = 0;
    for (const vec4f*& e : written_end_)
        e = nullptr;
}

void cbuffer_manager::reset() {
    for (uint32_t& l : locations_)
        l = no_location;
    for (uint8_t& r : row_sizes_)
        r = 0;
    for (uint32_t i = 0; i < max_buffers; ++i) {
        first_row_[i] = rows_[i] = 0;
        written_end_[i] = nullptr;
        set_device_buffer(i, nullptr);
    }
    dirty_ = 0;
}
