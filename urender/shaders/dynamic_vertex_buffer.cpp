/*
 * Moves transient data into the shared dynamic buffer, either as one copy through write() or
 * through a pointer from map() that the caller fills and hands back with unmap().
 */
#include "urender/shaders/dynamic_vertex_buffer.h"

#include "core/log/fail.h"
#include "core/log/log.h"
#include "urender/device/backend_api.h"
#include "urender/settings/render_names.h"

#include <cstring>

dynamic_vertex_buffer::~dynamic_vertex_buffer() {
    if (buffer) buffer->release();
    buffer = nullptr;
    size = 0;
}

void dynamic_vertex_buffer::discard() {
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    if (map_buffer(true)) unmap_buffer();
}

void dynamic_vertex_buffer::write(const void* source, uint32_t offset, uint32_t length) {
    if (length == 0) return;
    // Testing offset first keeps the unsigned size - offset from wrapping. With size 0x100000 and
    // offset 0xFFFF0, 0x10 bytes fit and 0x11 are refused.
    fail_if_text(offset > size || length > size - offset, ,
                 "! [render] dynamic buffer: %u bytes at %u do not fit", length, offset);
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    if (uint8_t* p = map_buffer(false)) {
        std::memcpy(p + offset, source, length);
        unmap_buffer();
    }
}

uint8_t* dynamic_vertex_buffer::map(uint32_t offset) {
    fail_if_text(offset >= size, nullptr, "! [render] dynamic buffer: no room at %u", offset);
    named_lock& l = render_lock(render_lock_rbackend);
    l.lock();
    uint8_t* p = map_buffer(false);
    if (!p) {
        l.unlock();
        return nullptr;
    }
    return p + offset;
}

// Call only after map() returned a pointer: when it returns null the lock is already released.
void dynamic_vertex_buffer::unmap() {
    unmap_buffer();
    render_lock(render_lock_rbackend).unlock();
}
