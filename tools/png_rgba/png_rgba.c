/* png_rgba FILE: writes the picture of a PNG file to standard output as its width and height on one
 * line ("W H\n") followed by its pixels, 4 bytes (R, G, B, A) each, row by row from the top. The
 * end-to-end runs read the game's screenshots with it: undoing a PNG's filters byte by byte in the
 * test scripts took seconds a picture. Exit 1 when the file cannot be read as a PNG. */
#include <png.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: png_rgba FILE\n");
        return 2;
    }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1])) {
        fprintf(stderr, "png_rgba: %s: %s\n", argv[1], image.message);
        return 1;
    }
    image.format = PNG_FORMAT_RGBA;
    const size_t size = PNG_IMAGE_SIZE(image);
    unsigned char* pixels = malloc(size ? size : 1);
    if (!pixels) {
        fprintf(stderr, "png_rgba: %s: no memory for %zu bytes\n", argv[1], size);
        png_image_free(&image);
        return 1;
    }
    if (!png_image_finish_read(&image, NULL, pixels, 0, NULL)) {
        fprintf(stderr, "png_rgba: %s: %s\n", argv[1], image.message);
        free(pixels);
        return 1;
    }
    printf("%u %u\n", image.width, image.height);
    const int ok = fwrite(pixels, 1, size, stdout) == size && fflush(stdout) == 0;
    free(pixels);
    if (!ok) {
        fprintf(stderr, "png_rgba: the pixels could not be written\n");
        return 1;
    }
    return 0;
}
