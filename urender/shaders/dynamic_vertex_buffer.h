// The device's 1 MiB dynamic vertex buffer: transient vertices of a frame and streamed instance data.
//
// The command list fills it from offset 0 upward within one cycle; a cycle starts with a discard
// (every frame begin, and a wrap inside a frame), so writes of a cycle never overwrite data the
// GPU may still read. Every map happens inside "rbackend", because the device context is shared
// with the command executor; map() keeps the lock until the matching unmap() on the same thread.
// The graphics API's map and unmap come from the device that derives from this class.
#pragma once

#include <cstdint>

#include "platform/gpu/gpu_types.h"

using device_object = plat::gpu::object;

class dynamic_vertex_buffer {
  public:
    static constexpr uint32_t size_bytes = 0x100000;

    // Releases the buffer.
    virtual ~dynamic_vertex_buffer();

    // The address of the member that holds the buffer: a one-element buffer array for streams.
    device_object* const* handle() const { return &buffer; }
    // Maps with discard and unmaps at once: the next writes start on fresh storage.
    void discard();
    // Copies length bytes from source to the offset (no-overwrite map). A range that does not fit
    // the buffer is refused with a message and writes nothing.
    void write(const void* source, uint32_t offset, uint32_t length);
    // Enters "rbackend", maps without overwrite and returns the mapping plus the offset; the lock
    // stays held until unmap. Null (lock released) when the offset lies outside the buffer or the
    // map failed.
    uint8_t* map(uint32_t offset);
    // Unmaps and leaves the lock map took.
    void unmap();

    device_object* buffer = nullptr;
    uint32_t size = size_bytes;

  protected:
    // The graphics API's map of the whole buffer (discard: write-discard, else no-overwrite); null
    // on failure. Called inside "rbackend".
    virtual uint8_t* map_buffer(bool discard) = 0;
    virtual void unmap_buffer() = 0;
};
