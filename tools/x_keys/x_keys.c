/* x_keys: presses keys on the window with a given title, the way a user at the keyboard does.
 *
 *   x_keys [-w MILLISECONDS] [-t MILLISECONDS] [-m X,Y] [-r DX,DY] [-d|-u] TITLE KEYSYM...
 *
 * Finds a viewable window of the X display named by $DISPLAY whose WM_NAME or _NET_WM_NAME equals
 * TITLE, gives it the keyboard focus (as a window manager does when it is clicked), then presses the
 * keys in the order given and releases them in the reverse order through the XTest extension, so the
 * server delivers them as it delivers a real keyboard's: "x_keys 'Orvel Nivra' Alt_L F4" is Alt+F4.
 * Key names are X keysym names; a symbol on its key's shifted level ("underscore", "A") is typed
 * with Shift held, as a user types it. With -w it keeps looking for up to that long until such a window
 * exists; with -t the keys stay held that long before their release, as a player holds a key. With
 * -m the pointer first moves to X,Y (pixels of the window), and the names Pointer_Button1 to
 * Pointer_Button3 press the mouse's buttons there; with -m no key needs to be named. With -r the mouse
 * moves by DX,DY counts the way a hand moves it (relative motion, in steps of at most 10 counts a
 * few milliseconds apart, so a game reading the mouse's motion sees a sweep, not a jump), starting
 * over the window's middle unless -m names a place, while the keys named are down; with -t the
 * steps spread over the hold (fire held while the aim sweeps). No key needs to be named.
 *
 * Exit status: 0 when the keys were sent, 1 when no window was found, 2 on a usage error, an unknown
 * key name, a display that cannot be opened or a server without XTest. */
#include "tools/x_window/x_window.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* "-t MILLISECONDS" at argv[*i]: the hold time, the index moved past it. 0 when absent, -1 when bad. */
static int parse_hold(int argc, char** argv, int* i, long* hold_ms) {
    if (*i >= argc || strcmp(argv[*i], "-t") != 0) return 0;
    if (*i + 1 >= argc) return -1;
    char* end = NULL;
    errno = 0;
    const long v = strtol(argv[*i + 1], &end, 10);
    if (errno != 0 || end == argv[*i + 1] || *end != '\0' || v < 0 || v > 600000) return -1;
    *hold_ms = v;
    *i += 2;
    return 0;
}

/* "-m X,Y" at argv[*i]: the pointer's place, the index moved past it. 0 when absent, -1 when bad. */
static int parse_move(int argc, char** argv, int* i, int* moved, int* x, int* y) {
    if (*i >= argc || strcmp(argv[*i], "-m") != 0) return 0;
    if (*i + 1 >= argc) return -1;
    char* end = NULL;
    errno = 0;
    const long vx = strtol(argv[*i + 1], &end, 10);
    if (errno != 0 || end == argv[*i + 1] || *end != ',' || vx < 0 || vx > 65535) return -1;
    const char* second = end + 1;
    const long vy = strtol(second, &end, 10);
    if (errno != 0 || end == second || *end != '\0' || vy < 0 || vy > 65535) return -1;
    *moved = 1;
    *x = (int)vx;
    *y = (int)vy;
    *i += 2;
    return 0;
}

/* "-r DX,DY" at argv[*i]: a relative motion, the index moved past it. 0 when absent, -1 when bad. */
static int parse_relative(int argc, char** argv, int* i, int* rel, int* dx, int* dy) {
    if (*i >= argc || strcmp(argv[*i], "-r") != 0) return 0;
    if (*i + 1 >= argc) return -1;
    char* end = NULL;
    errno = 0;
    const long vx = strtol(argv[*i + 1], &end, 10);
    if (errno != 0 || end == argv[*i + 1] || *end != ',' || vx < -100000 || vx > 100000) return -1;
    const char* second = end + 1;
    const long vy = strtol(second, &end, 10);
    if (errno != 0 || end == second || *end != '\0' || vy < -100000 || vy > 100000) return -1;
    *rel = 1;
    *dx = (int)vx;
    *dy = (int)vy;
    *i += 2;
    return 0;
}

/* "-d" or "-u" at argv[*i]: press only (1) or release only (2), the index moved past it; 0 when
 * absent. */
static int parse_half(int argc, char** argv, int* i) {
    if (*i >= argc) return 0;
    const int half = strcmp(argv[*i], "-d") == 0 ? 1 : strcmp(argv[*i], "-u") == 0 ? 2 : 0;
    if (half) ++*i;
    return half;
}

/* The mouse button a name stands for (1 to 3), 0 for a keyboard key. */
static unsigned pointer_button(KeySym sym) {
    if (sym == XK_Pointer_Button1) return 1;
    if (sym == XK_Pointer_Button2) return 2;
    if (sym == XK_Pointer_Button3) return 3;
    return 0;
}

static void press(Display* d, KeyCode code, unsigned button, Bool down, unsigned long delay_ms) {
    if (button)
        XTestFakeButtonEvent(d, button, down, delay_ms);
    else
        XTestFakeKeyEvent(d, code, down, delay_ms);
}

enum { press_delay_ms = 10 };

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

static void usage(void) {
    fprintf(stderr,
            "usage: x_keys [-w MILLISECONDS] [-t MILLISECONDS] [-m X,Y] [-r DX,DY] [-d|-u] TITLE KEYSYM...\n"
            "Focuses the window titled TITLE on $DISPLAY, moves the pointer to X,Y of the window\n"
            "with -m (by DX,DY counts of relative motion with -r) and presses the keys\n"
            "(released in reverse, after -t milliseconds held);\n"
            "-d only presses them (they stay down), -u only releases them.\n"
            "Pointer_Button1 to Pointer_Button3 are the mouse's buttons.\n"
            "Exit status: 0 sent, 1 no window found, 2 usage, key name, display or XTest error.\n");
}

int main(int argc, char** argv) {
    long wait_ms = 0;
    int i = 1;
    if (i < argc && (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0)) {
        usage();
        return 2;
    }
    long hold_ms = 0;
    int moved = 0, mx = 0, my = 0, rel = 0, rx = 0, ry = 0;
    if (xw_parse_wait(argc, argv, &i, &wait_ms) != 0 || parse_hold(argc, argv, &i, &hold_ms) != 0 ||
        parse_move(argc, argv, &i, &moved, &mx, &my) != 0 ||
        parse_relative(argc, argv, &i, &rel, &rx, &ry) != 0) {
        usage();
        return 2;
    }
    const int half = parse_half(argc, argv, &i);
    if ((half && hold_ms > 0) || argc - i < ((moved || rel) && !half ? 1 : 2) || argv[i][0] == '\0') {
        usage();
        return 2;
    }
    const char* title = argv[i++];
    const int nkeys = argc - i;
    if (nkeys > 16) {
        fprintf(stderr, "x_keys: at most 16 keys at once\n");
        return 2;
    }

    Display* d = xw_open("x_keys");
    if (!d) return 2;
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &ev, &er, &major, &minor)) {
        fprintf(stderr, "x_keys: the X server has no XTest extension\n");
        XCloseDisplay(d);
        return 2;
    }
    KeyCode codes[16];
    unsigned buttons[16];
    int shifted = 0;
    for (int k = 0; k < nkeys; ++k) {
        const KeySym sym = XStringToKeysym(argv[i + k]);
        buttons[k] = pointer_button(sym);
        codes[k] = sym == NoSymbol || buttons[k] ? 0 : XKeysymToKeycode(d, sym);
        if (buttons[k]) continue;
        if (!codes[k]) {
            fprintf(stderr, "x_keys: no key \"%s\" on this keyboard\n", argv[i + k]);
            XCloseDisplay(d);
            return 2;
        }
        if (XkbKeycodeToKeysym(d, codes[k], 0, 0) != sym && XkbKeycodeToKeysym(d, codes[k], 0, 1) == sym)
            shifted = 1;
    }
    const KeyCode shift = shifted ? XKeysymToKeycode(d, XK_Shift_L) : 0;
    Window target = 0;
    xw_each_titled_waiting(d, title, wait_ms, xw_take_viewable, &target);
    if (!target) {
        fprintf(stderr, "x_keys: no window named \"%s\"\n", title);
        XCloseDisplay(d);
        return 1;
    }
    /* A window that has the focus keeps it: moving it again would tell the game it lost it. */
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(d, &focused, &revert);
    if (focused != target) XSetInputFocus(d, target, RevertToParent, CurrentTime);
    if (moved) XWarpPointer(d, None, target, 0, 0, 0, 0, mx, my);
    XSync(d, False);
    if (rel && !moved) {
        /* The motion starts over the window's middle, where a player's pointer rests. */
        XWindowAttributes wa;
        if (XGetWindowAttributes(d, target, &wa))
            XWarpPointer(d, None, target, 0, 0, 0, 0, wa.width / 2, wa.height / 2);
        XSync(d, False);
    }
    /* The first press waits a few milliseconds of the server's clock: a busy server that takes two
     * taps of one key in one go would otherwise stamp the first's release and the second's press
     * with one time, which the toolkit reads as the key's auto-repeat and drops the second tap. */
    unsigned long delay_ms = press_delay_ms;
    if (shift && half != 2) {
        XTestFakeKeyEvent(d, shift, True, delay_ms);
        delay_ms = CurrentTime;
    }
    if (half != 2)
        for (int k = 0; k < nkeys; ++k) {
            press(d, codes[k], buttons[k], True, delay_ms);
            delay_ms = CurrentTime;
        }
    XSync(d, False);
    /* The motion comes while the keys are down; with -t it spreads over the hold. */
    const int steps_x = (abs(rx) + 9) / 10, steps_y = (abs(ry) + 9) / 10;
    const int steps = steps_x > steps_y ? steps_x : steps_y;
    long step_ms = 4;
    if (rel && steps > 0 && hold_ms / steps > step_ms) step_ms = hold_ms / steps;
    long spent = 0;
    while (rel && (rx != 0 || ry != 0)) {
        const int sx = rx > 10 ? 10 : rx < -10 ? -10 : rx;
        const int sy = ry > 10 ? 10 : ry < -10 ? -10 : ry;
        XTestFakeRelativeMotionEvent(d, sx, sy, CurrentTime);
        XSync(d, False);
        rx -= sx;
        ry -= sy;
        sleep_ms(step_ms);
        spent += step_ms;
    }
    if (hold_ms > spent) {
        XSync(d, False);
        sleep_ms(hold_ms - spent);
    }
    if (half != 1)
        for (int k = nkeys; k-- > 0;)
            press(d, codes[k], buttons[k], False, CurrentTime);
    if (shift && half != 1) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
