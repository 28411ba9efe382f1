// platform/audio: what the engine reads of an Ogg Vorbis sound file held in memory, through
// vorbisfile's callback interface (read, seek, close and tell over the bytes).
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

} // namespace plat::audio
