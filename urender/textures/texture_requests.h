// The texture manager's file reads as asynchronous I/O requests: a streamed level file of the
// pools (crunched levels decoded on the decompress thread), a whole ".dds" made into a device
// texture on the process thread, a cube ".dds" streamed piece by piece into a cube texture, and a
// small file copied into a buffer. Every read goes through the manager's file system; completions
// run where the queue is dispatched (the main thread) and the queue deletes each request after.
//
// A file that cannot be read gives a request without data: a streamed level completes empty, a
// ".dds" makes no device texture (the texture keeps its placeholder), a cube or a copy writes
// nothing.
#pragma once

#include <cstdint>

#include "core/async/io_request.h"
#include "core/refs/ref_counted.h"
#include "core/threading/spin_lock.h"

namespace plat::gpu {
class view;
}
class texture;
class textures;
struct texture_pool;

class texture_stream_request final : public io_request {
  public:
    texture_stream_request(textures* owner, const char* path, texture_pool* upper);
    void read() override;
    void decompress() override;
    void complete() override;
    bool crunched() const { return crunched_; }

  private:
    textures* owner_;
    texture_pool* upper_;
    bool crunched_ = false;
};

class texture_file_request final : public io_request {
  public:
    texture_file_request(textures* owner, const char* path, texture* target);
    ~texture_file_request() override;
    void read() override;
    bool needs_process() override { return true; }
    // Makes and fills the device texture from the checked header.
    void process() override;
    void complete() override;

  private:
    textures* owner_;
    ref_ptr<texture> target_;
    plat::gpu::view* made_ = nullptr;
    uint32_t depth_word_ = 0, file_size_ = 0;
};

class cube_stream_request final : public io_request {
  public:
    cube_stream_request(textures* owner, const char* path, plat::gpu::view* target);
    ~cube_stream_request() override;
    // Streams the file into the cube as its pieces arrive.
    void read() override;

  private:
    textures* owner_;
    plat::gpu::view* target_;
};

class file_copy_request final : public io_request {
  public:
    // Copies into `buffer` (at most `capacity` bytes), less a 128-byte header unless raw. With a
    // guard the file is read aside first and goes into the buffer at once under it, so a reader
    // holding the guard never sees a half-copied buffer.
    file_copy_request(textures* owner, const char* path, uint8_t* buffer, uint32_t capacity, bool raw,
                      spin_lock* guard = nullptr);
    void read() override;
    uint32_t copied() const { return copied_; }

  private:
    textures* owner_;
    uint8_t* buffer_;
    uint32_t capacity_;
    bool raw_;
    spin_lock* guard_;
    uint32_t copied_ = 0;
};
