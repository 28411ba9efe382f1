// platform/audio: what the engine reads of an Ogg Vorbis sound file, through vorbisfile's callback
// interface (read, seek, close and tell over a byte stream the engine owns).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::audio {

struct vorbis_file_info {
    double seconds = 0.0; // the whole stream's playing time
    uint32_t channels = 0;
    uint32_t rate = 0; // samples per second
};

// False when the bytes are no Ogg Vorbis stream or its length cannot be had (a truncated file
// whose end page is missing reads as not seekable and is refused as well).
bool vorbis_file_read_info(const uint8_t* bytes, size_t size, vorbis_file_info* out);

// The bytes a decoder reads: the engine's stream objects. Positions and sizes are bytes.
class vorbis_byte_source {
  public:
    virtual uint32_t source_read(void* out, uint32_t bytes) = 0;
    virtual void source_seek(uint32_t position) = 0;
    virtual uint32_t source_tell() = 0;
    virtual uint32_t source_size() = 0;

  protected:
    ~vorbis_byte_source() = default;
};

// One decoder over a byte source, from open to clear. Not thread safe: one user at a time.
class vorbis_decoder {
  public:
    // What the PCM position reads while no stream is open (vorbisfile's "not opened" error).
    static constexpr int64_t not_open = -131;

    vorbis_decoder();
    ~vorbis_decoder();
    vorbis_decoder(const vorbis_decoder&) = delete;
    vorbis_decoder& operator=(const vorbis_decoder&) = delete;

    // Opens over the source (kept, not owned) with no initial data; false when the bytes are no
    // Vorbis stream (the decoder stays closed).
    bool open(vorbis_byte_source* source);
    bool is_open() const { return open_; }
    // The channels and rate of the stream (zeros while closed).
    vorbis_file_info info() const;
    // Current position in frames; not_open while closed.
    int64_t pcm_tell();
    // Moves to a frame; false when closed or the stream cannot seek there.
    bool pcm_seek(int64_t frame);
    // Up to `frames` frames of interleaved floats, at most `channels` per frame (the stream's
    // channels beyond are dropped, missing ones read 0). The frames read; 0 at the end of the
    // stream; negative for a hole or a damaged packet (nothing is written then).
    long read_float(float* out, uint32_t frames, uint32_t channels);
    // Lets go of the decoder's state; the source stays the caller's.
    void clear();

  private:
    friend bool vorbis_file_read_info(const uint8_t*, size_t, vorbis_file_info*);
    struct state;
    state* state_;
    bool open_ = false;
};

// The four callbacks a decoder hands vorbisfile, exposed for the tests of their edge cases:
// read counts bytes; seek clamps to [0, size] and refuses a bad whence or a target past the ends
// with -1; close does nothing; tell reports the position.
size_t vorbis_callback_read(void* out, size_t size, size_t count, void* source);
int vorbis_callback_seek(void* source, int64_t offset, int whence);
int vorbis_callback_close(void* source);
long vorbis_callback_tell(void* source);

} // namespace plat::audio
