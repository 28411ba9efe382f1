#include "tools/x_window/x_window.h"

#include <X11/Xatom.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Windows may vanish while the tree is walked: their errors are expected and ignored. */
static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

Display* xw_open(const char* tool) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        const char* name = getenv("DISPLAY");
        fprintf(stderr, "%s: cannot open display \"%s\"\n", tool, name ? name : "");
        return NULL;
    }
    XSetErrorHandler(ignore_errors);
    return d;
}

static int property_equals(Display* d, Window w, Atom property, const char* title) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = NULL;
    const size_t len = strlen(title);
    /* Ask for one more 32-bit unit than the title needs, so that a longer name never compares equal. */
    if (XGetWindowProperty(d, w, property, 0, (long)(len / 4 + 2), False, AnyPropertyType, &type, &format,
                           &count, &after, &value) != Success)
        return 0;
    int equal = value != NULL && format == 8 && after == 0 && count == len && memcmp(value, title, len) == 0;
    if (value) XFree(value);
    return equal;
}

int xw_title_equals(Display* d, Window w, const char* title) {
    static Atom net_wm_name = None;
    if (net_wm_name == None) net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    return property_equals(d, w, net_wm_name, title) || property_equals(d, w, XA_WM_NAME, title);
}

/* Returns nonzero once visit asked to stop. */
static int walk(Display* d, Window w, const char* title, int depth, xw_visit_fn visit, void* context,
                int* taken) {
    if (xw_title_equals(d, w, title)) {
        const int answer = visit(d, w, context);
        if (answer != XW_PASS) ++*taken;
        if (answer == XW_TAKEN_STOP) return 1;
    }
    if (depth >= 64) return 0;
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    int stop = 0;
    for (unsigned int i = 0; i < n && !stop; ++i)
        stop = walk(d, children[i], title, depth + 1, visit, context, taken);
    if (children) XFree(children);
    return stop;
}

int xw_each_titled(Display* d, const char* title, xw_visit_fn visit, void* context) {
    int taken = 0;
    for (int s = 0; s < ScreenCount(d); ++s)
        if (walk(d, RootWindow(d, s), title, 0, visit, context, &taken)) break;
    return taken;
}

int xw_take_viewable(Display* d, Window w, void* context) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return XW_PASS;
    *(Window*)context = w;
    return XW_TAKEN_STOP;
}

static long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int xw_each_titled_waiting(Display* d, const char* title, long wait_ms, xw_visit_fn visit, void* context) {
    const long deadline = now_ms() + wait_ms;
    for (;;) {
        const int taken = xw_each_titled(d, title, visit, context);
        XSync(d, False);
        if (taken > 0 || now_ms() >= deadline) return taken;
        struct timespec pause = {0, 20 * 1000000L};
        nanosleep(&pause, NULL);
    }
}

int xw_parse_wait(int argc, char** argv, int* i, long* wait_ms) {
    if (*i >= argc || strcmp(argv[*i], "-w") != 0) return 0;
    if (*i + 1 >= argc) return -1;
    char* end = NULL;
    errno = 0;
    const long v = strtol(argv[*i + 1], &end, 10);
    if (errno != 0 || end == argv[*i + 1] || *end != '\0' || v < 0) return -1;
    *wait_ms = v;
    *i += 2;
    return 0;
}
