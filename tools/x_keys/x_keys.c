/* x_keys: presses keys on the window with a given title, the way a user at the keyboard does.
 *
 *   x_keys [-w MILLISECONDS] TITLE KEYSYM...
 *
 * Finds a viewable window of the X display named by $DISPLAY whose WM_NAME or _NET_WM_NAME equals
 * TITLE, gives it the keyboard focus (as a window manager does when it is clicked), then presses the
 * keys in the order given and releases them in the reverse order through the XTest extension, so the
 * server delivers them as it delivers a real keyboard's: "x_keys 'Orvel Nivra' Alt_L F4" is Alt+F4.
 * Key names are X keysym names. With -w it keeps looking for up to that long until such a window
 * exists.
 *
 * Exit status: 0 when the keys were sent, 1 when no window was found, 2 on a usage error, an unknown
 * key name, a display that cannot be opened or a server without XTest. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Atom net_wm_name;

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
    if (XGetWindowProperty(d, w, property, 0, (long)(len / 4 + 2), False, AnyPropertyType, &type, &format,
                           &count, &after, &value) != Success)
        return 0;
    int equal = value != NULL && format == 8 && after == 0 && count == len && memcmp(value, title, len) == 0;
    if (value) XFree(value);
    return equal;
}

static Window find_window(Display* d, Window w, const char* title, int depth) {
    if (property_equals(d, w, net_wm_name, title) || property_equals(d, w, XA_WM_NAME, title)) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
    if (depth >= 64) return 0;
    Window root, parent, *children = NULL, found = 0;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; ++i)
        found = find_window(d, children[i], title, depth + 1);
    if (children) XFree(children);
    return found;
}

static void usage(void) {
    fprintf(stderr,
            "usage: x_keys [-w MILLISECONDS] TITLE KEYSYM...\n"
            "Focuses the window titled TITLE on $DISPLAY and presses the keys (released in reverse).\n"
            "Exit status: 0 sent, 1 no window found, 2 usage, key name, display or XTest error.\n");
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
    if (argc - i < 2 || argv[i][0] == '\0') {
        usage();
        return 2;
    }
    const char* title = argv[i++];
    const int nkeys = argc - i;
    if (nkeys > 16) {
        fprintf(stderr, "x_keys: at most 16 keys at once\n");
        return 2;
    }

    Display* d = XOpenDisplay(NULL);
    if (!d) {
        const char* name = getenv("DISPLAY");
        fprintf(stderr, "x_keys: cannot open display \"%s\"\n", name ? name : "");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &ev, &er, &major, &minor)) {
        fprintf(stderr, "x_keys: the X server has no XTest extension\n");
        XCloseDisplay(d);
        return 2;
    }
    KeyCode codes[16];
    for (int k = 0; k < nkeys; ++k) {
        const KeySym sym = XStringToKeysym(argv[i + k]);
        codes[k] = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (!codes[k]) {
            fprintf(stderr, "x_keys: no key \"%s\" on this keyboard\n", argv[i + k]);
            XCloseDisplay(d);
            return 2;
        }
    }
    net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);

    const long deadline = now_ms() + wait_ms;
    Window target = 0;
    for (;;) {
        for (int s = 0; s < ScreenCount(d) && !target; ++s)
            target = find_window(d, RootWindow(d, s), title, 0);
        if (target || now_ms() >= deadline) break;
        struct timespec pause = {0, 20 * 1000000L};
        nanosleep(&pause, NULL);
    }
    if (!target) {
        fprintf(stderr, "x_keys: no window named \"%s\"\n", title);
        XCloseDisplay(d);
        return 1;
    }
    XSetInputFocus(d, target, RevertToParent, CurrentTime);
    XSync(d, False);
    for (int k = 0; k < nkeys; ++k)
        XTestFakeKeyEvent(d, codes[k], True, CurrentTime);
    for (int k = nkeys; k-- > 0;)
        XTestFakeKeyEvent(d, codes[k], False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
