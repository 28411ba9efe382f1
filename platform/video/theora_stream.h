// theora_stream: one Ogg Theora video read through libogg and libtheora's older decoding
// interface (theora_info, theora_comment, theora_state, yuv_buffer).
//
// The bytes come from a byte_source the caller owns; the stream never seeks itself, it only asks
// the source to rewind once after the headers. Decoded pictures are copied into one of two frame
// buffers, so a caller may show one while the next one is decoded into the other. Not thread-safe:
// one thread decodes, the caller keeps the other buffer's reader apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::video {

class byte_source {
  public:
    virtual ~byte_source() = default;
    // Up to n bytes into dst; the count read, 0 at the end.
    virtual size_t read(void* dst, size_t n) = 0;
    // No unread bytes are left.
    virtual bool at_end() const = 0;
    virtual void rewind() = 0;
};

enum class pixel_format : uint32_t { yuv420 = 0, reserved = 1, yuv422 = 2, yuv444 = 3 };

struct video_info {
    uint32_t width = 0; // displayed frame size
    uint32_t height = 0;
    pixel_format format = pixel_format::yuv420;
    uint32_t fps_numerator = 0;
    uint32_t fps_denominator = 1;
};

struct plane {
    const uint8_t* data = nullptr;
    int32_t stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct frame_planes {
    plane y, u, v;
};

class theora_stream {
  public:
    theora_stream();
    ~theora_stream();
    theora_stream(const theora_stream&) = delete;
    theora_stream& operator=(const theora_stream&) = delete;

    // Reads the headers (a Theora stream among the first beginning-of-stream pages, three header
    // packets), starts the decoder and rewinds to the first page. False for anything else.
    bool load(byte_source& src);
    // Decodes the next frame into buffer (0 or 1). False once the bytes are used up and no frame is
    // left buffered, or when libtheora rejects the packet.
    bool decode(byte_source& src, uint32_t buffer);
    const video_info& info() const { return info_; }
    // The planes of a buffer; empty until a frame was decoded into it.
    const frame_planes& planes(uint32_t buffer) const { return frames_[buffer & 1u].planes; }

  private:
    struct frame_copy {
        std::vector<uint8_t> bytes;
        frame_planes planes;
    };
    struct state;

    bool feed(byte_source& src); // one 4096-byte piece and its complete pages
    void release();

    state* s_;
    video_info info_;
    frame_copy frames_[2];
};

} // namespace plat::video
