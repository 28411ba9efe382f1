/* x_grab TITLE [X,Y ...]: prints the window's size and, for each point (window pixels, top-left
 * origin; negative counts from the right or bottom edge), its colour as "X,Y RRGGBB", read from the
 * X server (XGetImage) the way a screenshot is taken. The end-to-end run checks the game's picture
 * with it. Exit 1 when no mapped window has that title (_NET_WM_NAME or WM_NAME). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static Atom net_wm_name;

static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

static int named(Display* d, Window w, Atom property, const char* title) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = NULL;
    const size_t len = strlen(title);
    if (XGetWindowProperty(d, w, property, 0, (long)(len / 4 + 2), False, AnyPropertyType, &type, &format,
                           &count, &after, &value) != Success)
        return 0;
    int equal = value != NULL && format == 8 && after == 0 && count == len && memcmp(value, title, len) == 0;
    if (value) XFree(value);
    return equal;
}

static Window find(Display* d, Window w, const char* title, int depth) {
    XWindowAttributes a;
    if ((named(d, w, net_wm_name, title) || named(d, w, XA_WM_NAME, title)) &&
        XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
        return w;
    if (depth >= 64) return 0;
    Window root, parent, *children = NULL, found = 0;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; ++i)
        found = find(d, children[i], title, depth + 1);
    if (children) XFree(children);
    return found;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: x_grab TITLE [X,Y ...]\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "x_grab: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    Window w = find(d, DefaultRootWindow(d), argv[1], 0);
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
