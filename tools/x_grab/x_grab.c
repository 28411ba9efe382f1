/* x_grab [-o FILE] TITLE [X,Y ...]: prints the window's size and, for each point (window pixels,
 * top-left origin; negative counts from the right or bottom edge), its colour as "X,Y RRGGBB", read
 * from the X server (XGetImage) the way a screenshot is taken; with -o it also writes the whole
 * picture to FILE as a binary PPM. The end-to-end runs check the game's picture with it. Exit 1 when
 * no mapped window has that title (_NET_WM_NAME or WM_NAME) or FILE cannot be written. */
#include "tools/x_window/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    const char* out = NULL;
    if (argc >= 3 && strcmp(argv[1], "-o") == 0) {
        out = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: x_grab [-o FILE] TITLE [X,Y ...]\n");
        return 2;
    }
    Display* d = xw_open("x_grab");
    if (!d) return 2;
    Window w = 0;
    xw_each_titled(d, argv[1], xw_take_viewable, &w);
    if (!w) {
        fprintf(stderr, "x_grab: no window named \"%s\"\n", argv[1]);
        XCloseDisplay(d);
        return 1;
    }
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    printf("size %dx%d\n", a.width, a.height);
    XImage* img = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!img) {
        fprintf(stderr, "x_grab: the window's picture cannot be read\n");
        XCloseDisplay(d);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        int x = 0, y = 0;
        if (sscanf(argv[i], "%d,%d", &x, &y) != 2) continue;
        if (x < 0) x += a.width;
        if (y < 0) y += a.height;
        if (x < 0 || y < 0 || x >= a.width || y >= a.height) continue;
        const unsigned long p = XGetPixel(img, x, y);
        printf("%s %02lx%02lx%02lx\n", argv[i], (p & img->red_mask) >> 16, (p & img->green_mask) >> 8,
               p & img->blue_mask);
    }
    int rc = 0;
    if (out) {
        // Written whole to a side name first, so a reader polling for FILE never sees half a picture.
        char part[4096];
        snprintf(part, sizeof part, "%s.part", out);
        FILE* f = fopen(part, "wb");
        int ok = f != NULL && fprintf(f, "P6\n%d %d\n255\n", a.width, a.height) > 0;
        unsigned char* row = malloc((size_t)a.width * 3);
        ok = ok && row != NULL;
        for (int y = 0; ok && y < a.height; ++y) {
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                row[x * 3] = (unsigned char)((p & img->red_mask) >> 16);
                row[x * 3 + 1] = (unsigned char)((p & img->green_mask) >> 8);
                row[x * 3 + 2] = (unsigned char)(p & img->blue_mask);
            }
            ok = fwrite(row, 3, (size_t)a.width, f) == (size_t)a.width;
        }
        free(row);
        if (f && fclose(f) != 0) ok = 0;
        if (!ok || rename(part, out) != 0) {
            fprintf(stderr, "x_grab: cannot write %s\n", out);
            remove(part);
            rc = 1;
        }
    }
    XDestroyImage(img);
    XCloseDisplay(d);
    return rc;
}
