// PNG files of 8-bit RGBA pictures (libpng), for read-backs of rendered frames.
#pragma once

#include <cstdint>

namespace plat::gpu {

// Rows top first, pitch bytes apart. False when the file cannot be written.
bool write_png(const char* path, const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t pitch);
// Fills out (width x height x 4 bytes, tightly packed) when the picture fits capacity bytes; false
// for a missing or unreadable file, with *width and *height set when the header could be read.
bool read_png(const char* path, uint8_t* out, uint32_t capacity, uint32_t* width, uint32_t* height);

} // namespace plat::gpu
