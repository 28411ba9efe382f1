/*
 * Writes and reads 8-bit RGBA pictures through libpng's simplified API, reporting failure as
 * false.
 */
#include "platform/gpu/png_file.h"

#include <png.h>

#include <cstring>

namespace plat::gpu {

bool write_png(const char* path, const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t pitch) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // Pitch counts bytes here; 0 makes libpng assume tightly packed rows.
    return png_image_write_to_file(&image, path, 0, rgba, png_int_32(pitch), nullptr) != 0;
}

bool read_png(const char* path, uint8_t* out, uint32_t capacity, uint32_t* width, uint32_t* height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    *width = image.width;
    *height = image.height;
    image.format = PNG_FORMAT_RGBA;
    // The size follows from image.format, so that is set first: 2 x 2 RGBA needs 16 bytes. A
    // refused caller still gets width and height.
    if (PNG_IMAGE_SIZE(image) > capacity) {
        // Needed only on this exit: png_image_finish_read frees the image itself.
        png_image_free(&image);
        return false;
    }
    return png_image_finish_read(&image, nullptr, out, 0, nullptr) != 0;
}

} // namespace plat::gpu
