/* wm_close: asks the windows with a given title to close, the way a window manager does.
 *
 *   wm_close [-w MILLISECONDS] TITLE
 *
 * Walks every window of the X display named by $DISPLAY and sends each one whose WM_NAME or
 * _NET_WM_NAME equals TITLE a WM_PROTOCOLS / WM_DELETE_WINDOW client message, as a window manager's
 * close button does. Only windows that take part in that protocol (WM_DELETE_WINDOW listed in their
 * WM_PROTOCOLS) are asked; a manager would kill the client of any other, which this tool never does.
 * With -w it keeps looking for up to that long until a window with the title exists.
 *
 * Exit status: 0 when at least one window got the request, 1 when none was found, 2 on a usage
 * error or when the display cannot be opened. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Atom wm_protocols, wm_delete_window, net_wm_name;

/* Windows may vanish while the tree is walked: their errors are expected and ignored. */
static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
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

static int takes_delete_window(Display* d, Window w) {
    Atom* protocols = NULL;
    int count = 0, found = 0;
    if (!XGetWMProtocols(d, w, &protocols, &count)) return 0;
    for (int i = 0; i < count; ++i)
        if (protocols[i] == wm_delete_window) found = 1;
    if (protocols) XFree(protocols);
    return found;
}

static void send_delete_window(Display* d, Window w) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = wm_protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)wm_delete_window;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
}

/* Depth-first over the tree below w; returns how many windows got the request. Under a reparenting
 * window manager the named client window sits below the manager's frame, so the walk goes deep. */
static int close_matching(Display* d, Window w, const char* title, int depth) {
    int sent = 0;
    if (property_equals(d, w, net_wm_name, title) || property_equals(d, w, XA_WM_NAME, title)) {
        if (takes_delete_window(d, w)) {
            send_delete_window(d, w);
            ++sent;
        } else {
            fprintf(stderr, "wm_close: window 0x%lx is named \"%s\" but does not take WM_DELETE_WINDOW\n",
                    (unsigned long)w, title);
        }
    }
    if (depth >= 64) return sent;
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return sent;
    for (unsigned int i = 0; i < n; ++i)
        sent += close_matching(d, children[i], title, depth + 1);
    if (children) XFree(children);
    return sent;
}

static void usage(void) {
    fprintf(stderr, "usage: wm_close [-w MILLISECONDS] TITLE\n"
                    "Sends WM_DELETE_WINDOW to every window on $DISPLAY whose title is TITLE.\n"
                    "Exit status: 0 a window was asked to close, 1 none found, 2 usage or display error.\n");
}

static long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
    long wait_ms = 0;
    int i = 1;
    if (i < argc && (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0)) {
        usage();
        return 2;
    }
    if (i < argc && strcmp(argv[i], "-w") == 0) {
        char* end = NULL;
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        errno = 0;
        wait_ms = strtol(argv[i + 1], &end, 10);
        if (errno != 0 || end == argv[i + 1] || *end != '\0' || wait_ms < 0) {
            usage();
            return 2;
        }
        i += 2;
    }
    if (argc - i != 1 || argv[i][0] == '\0') {
        usage();
        return 2;
    }
    const char* title = argv[i];

    Display* d = XOpenDisplay(NULL);
    if (!d) {
        const char* name = getenv("DISPLAY");
        fprintf(stderr, "wm_close: cannot open display \"%s\"\n", name ? name : "");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    wm_delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);

    const long deadline = now_ms() + wait_ms;
    int sent = 0;
    for (;;) {
        for (int s = 0; s < ScreenCount(d); ++s)
            sent += close_matching(d, RootWindow(d, s), title, 0);
        XSync(d, False);
        if (sent > 0 || now_ms() >= deadline) break;
        struct timespec pause = {0, 20 * 1000000L};
        nanosleep(&pause, NULL);
    }
    XCloseDisplay(d);
    if (sent == 0) {
        fprintf(stderr, "wm_close: no window named \"%s\"\n", title);
        return 1;
    }
    return 0;
}
