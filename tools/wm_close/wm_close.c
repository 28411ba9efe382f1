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
#include "tools/x_window/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <string.h>

static Atom wm_protocols, wm_delete_window;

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

static int ask_to_close(Display* d, Window w, void* context) {
    const char* title = context;
    if (!takes_delete_window(d, w)) {
        fprintf(stderr, "wm_close: window 0x%lx is named \"%s\" but does not take WM_DELETE_WINDOW\n",
                (unsigned long)w, title);
        return XW_PASS;
    }
    send_delete_window(d, w);
    return XW_TAKEN;
}

static void usage(void) {
    fprintf(stderr, "usage: wm_close [-w MILLISECONDS] TITLE\n"
                    "Sends WM_DELETE_WINDOW to every window on $DISPLAY whose title is TITLE.\n"
                    "Exit status: 0 a window was asked to close, 1 none found, 2 usage or display error.\n");
}

int main(int argc, char** argv) {
    long wait_ms = 0;
    int i = 1;
    if (i < argc && (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0)) {
        usage();
        return 2;
    }
    if (xw_parse_wait(argc, argv, &i, &wait_ms) != 0) {
        usage();
        return 2;
    }
    if (argc - i != 1 || argv[i][0] == '\0') {
        usage();
        return 2;
    }
    const char* title = argv[i];

    Display* d = xw_open("wm_close");
    if (!d) return 2;
    wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    wm_delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    const int sent = xw_each_titled_waiting(d, title, wait_ms, ask_to_close, (void*)title);
    XCloseDisplay(d);
    if (sent == 0) {
        fprintf(stderr, "wm_close: no window named \"%s\"\n", title);
        return 1;
    }
    return 0;
}
