/* x_grab TITLE [X,Y ...]: prints the window's size and, for each point (window pixels, top-left
 * origin; negative counts from the right or bottom edge), its colour as "X,Y RRGGBB", read from the
 * X server (XGetImage) the way a screenshot is taken. The end-to-end run checks the game's picture
 * with it. Exit 1 when no mapped window has that title (_NET_WM_NAME or WM_NAME). */
#include "tools/x_window/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: x_grab TITLE [X,Y ...]\n");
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
    XDestroyImage(img);
    XCloseDisplay(d);
    return 0;
}
