/*
 * Plays the outside world to an SDL window through a separate X client connection, changing or
 * reading it by its X window id. Ids come from the SDL window itself or from a title search over
 * the window tree, and the display is stored as a plain pointer and cast back in each method. Xlib
 * only buffers requests, so the methods that send or change something end with XSync: on return
 * the server has processed the request, though SDL may not have read the resulting events yet.
 * Iconify requests need the watch started before the action under test.
 */
#include "platform/window/tests/x11_link.h"

#include <cstdlib>
#include <unistd.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace wtest {

namespace {

Display* dpy(void* d) {
    return static_cast<Display*>(d);
}

// Xlib's default handler ends the process on a protocol error, which a window destroyed in the
// meantime is enough to cause. With this one a failed query simply returns its failure status to
// the caller. The handler belongs to the whole process, so it also covers SDL's connection, and it
// stays after an x_link is gone.
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

// Compares the raw bytes: titles come as STRING, UTF8_STRING or whatever type a toolkit chose.
bool named(Display* d, Window w, const char* property, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    const size_t len = std::strlen(name);
    // The length is in units of 4 bytes and always reaches past the name. For a 6-byte name 6 / 4
    // + 2 = 3 units, or 12 bytes: an 8-byte title comes whole and fails on count, a 20-byte one
    // leaves after = 8.
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, static_cast<long>(len / 4 + 2), False,
                           AnyPropertyType, &type, &format, &count, &after, &value) != Success)
        return false;
    const bool same =
        value && format == 8 && after == 0 && count == len && std::memcmp(value, name, len) == 0;
    if (value) XFree(value);
    return same;
}

// Depth first, testing a window before its children, because a window manager may have put the
// titled window inside a frame of its own. A match that is not viewable does not end the search.
// The root is depth 0 and windows down to depth 9 are tested.
uint64_t find_in(Display* d, Window w, const char* name, int depth) {
    if (named(d, w, "_NET_WM_NAME", name) || named(d, w, "WM_NAME", name)) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
    if (depth > 8) return 0;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    uint64_t found = 0;
    for (unsigned int i = 0; i < n && !found; ++i)
        found = find_in(d, children[i], name, depth + 1);
    // Each level owns the list XQueryTree gave it; it is null for a window without children.
    if (children) XFree(children);
    return found;
}

} // namespace

x_link::x_link() {
    // A server that many test programs connect to at once refuses a connection now and then while
    // its queue is full: a refusal is tried again for up to a second before it counts.
    display_ = XOpenDisplay(nullptr);
    // Without DISPLAY there is no server to wait for, so the first failure is final. Otherwise 50
    // waits of 20 ms make up the second.
    for (int i = 0; !display_ && i < 50 && std::getenv("DISPLAY"); ++i) {
        usleep(20000);
        display_ = XOpenDisplay(nullptr);
    }
    if (display_) XSetErrorHandler(ignore_errors);
}

x_link::~x_link() {
    if (display_) XCloseDisplay(dpy(display_));
}

uint64_t x_link::window_of(void* sdl_window) {
    SDL_SysWMinfo info;
    // SDL reads the version before it fills the structure, so it has to be set first.
    SDL_VERSION(&info.version);
    if (!sdl_window || !SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdl_window), &info)) return 0;
    // The x11 member belongs to a union and means something only for this subsystem.
    if (info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

void x_link::send_delete_window(uint64_t w) {
    Display* d = dpy(display_);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it selected.
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
}

void x_link::give_focus(uint64_t w) {
    // The server refuses the focus to a window that is not viewable; ignore_errors swallows that
    // error and the focus stays where it was.
    XSetInputFocus(dpy(display_), w, RevertToParent, CurrentTime);
    XSync(dpy(display_), False);
}

void x_link::focus_root() {
    Display* d = dpy(display_);
    XSetInputFocus(d, DefaultRootWindow(d), RevertToNone, CurrentTime);
    XSync(d, False);
}

void x_link::resize(uint64_t w, int width, int height) {
    XResizeWindow(dpy(display_), w, width, height);
    XSync(dpy(display_), False);
}

void x_link::set_hidden_state(uint64_t w, bool hidden) {
    Display* d = dpy(display_);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    if (hidden) {
        const Atom value = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
        // Replaces the whole list of states with this one, and showing again deletes the property,
        // so no other state survives either call. Format 32 data is passed as longs, which is what
        // an Atom is.
        XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    } else {
        XDeleteProperty(d, w, state);
    }
    XSync(d, False);
}

void x_link::send_key(uint64_t w, const char* keysym_name, bool press) {
    Display* d = dpy(display_);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xkey.type = press ? KeyPress : KeyRelease;
    e.xkey.display = d;
    e.xkey.window = w;
    e.xkey.root = DefaultRootWindow(d);
    e.xkey.subwindow = None;
    e.xkey.time = CurrentTime;
    e.xkey.same_screen = True;
    // Takes keysym names such as "Return". An unknown name ends up as keycode 0.
    e.xkey.keycode = XKeysymToKeycode(d, XStringToKeysym(keysym_name));
    // Goes to w whatever has the focus. True lets the event climb to an ancestor when no client
    // selected it on w.
    XSendEvent(d, w, True, press ? KeyPressMask : KeyReleaseMask, &e);
    XSync(d, False);
}

void x_link::send_button(uint64_t w, int button, bool press, int x, int y) {
    Display* d = dpy(display_);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xbutton.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.display = d;
    e.xbutton.window = w;
    e.xbutton.root = DefaultRootWindow(d);
    e.xbutton.time = CurrentTime;
    // Relative to the window; the root coordinates stay 0 from the memset.
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = static_cast<unsigned>(button);
    e.xbutton.same_screen = True;
    XSendEvent(d, w, True, press ? ButtonPressMask : ButtonReleaseMask, &e);
    XSync(d, False);
}

void x_link::send_motion(uint64_t w, int x, int y) {
    Display* d = dpy(display_);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xmotion.type = MotionNotify;
    e.xmotion.display = d;
    e.xmotion.window = w;
    e.xmotion.root = DefaultRootWindow(d);
    e.xmotion.time = CurrentTime;
    e.xmotion.x = x;
    e.xmotion.y = y;
    e.xmotion.same_screen = True;
    XSendEvent(d, w, True, PointerMotionMask, &e);
    XSync(d, False);
}

bool x_link::has_xtest() {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(dpy(display_), &event, &error, &major, &minor) == True;
}

void x_link::fake_key(const char* keysym_name, bool press) {
    Display* d = dpy(display_);
    // The last argument is a delay in milliseconds, and CurrentTime is 0, so the event happens at
    // once. A pressed key stays down on the server until the matching release is sent.
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(keysym_name)), press ? True : False,
                      CurrentTime);
    XSync(d, False);
}

void x_link::fake_button(int button, bool press) {
    XTestFakeButtonEvent(dpy(display_), static_cast<unsigned>(button), press ? True : False, CurrentTime);
    XSync(dpy(display_), False);
}

void x_link::fake_motion(int dx, int dy) {
    XTestFakeRelativeMotionEvent(dpy(display_), dx, dy, CurrentTime);
    XSync(dpy(display_), False);
}

bool x_link::icon(uint64_t w, uint32_t* width, uint32_t* height, uint32_t* first_pixel) {
    Display* d = dpy(display_);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    // Asks for three items only: width, height and the first pixel. A real icon leaves more
    // behind, so after is not tested here, while a shorter property fails on count.
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 3, False, XA_CARDINAL, &type,
                           &format, &count, &after, &value) != Success)
        return false;
    // Format 32 comes as longs, whatever their size.
    const bool ok = value && format == 32 && count == 3;
    if (ok) {
        const long* v = reinterpret_cast<const long*>(value);
        *width = static_cast<uint32_t>(v[0]);
        *height = static_cast<uint32_t>(v[1]);
        *first_pixel = static_cast<uint32_t>(v[2]);
    }
    if (value) XFree(value);
    return ok;
}

bool x_link::fixed_size(uint64_t w, int* width, int* height) {
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(dpy(display_), w, &hints, &supplied)) return false;
    // Both limits must be present before either is read. When they differ, the minimum is still
    // written: 640x480 to 800x600 gives 640x480 and false.
    if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return false;
    *width = hints.min_width;
    *height = hints.min_height;
    return hints.min_width == hints.max_width && hints.min_height == hints.max_height;
}

bool x_link::size(uint64_t w, int* width, int* height) {
    Display* d = dpy(display_);
    XSync(d, False);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return false;
    *width = a.width;
    *height = a.height;
    return true;
}

void x_link::screen_size(int* width, int* height) const {
    Display* d = dpy(display_);
    *width = DisplayWidth(d, DefaultScreen(d));
    *height = DisplayHeight(d, DefaultScreen(d));
}

void x_link::watch_iconify_requests() {
    Display* d = dpy(display_);
    // Clients send iconify requests to the root window. Any number of clients may select this
    // mask, so the watch works beside a running window manager.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    XEvent e;
    // Empties the queue so that nothing received before the watch counts as a request.
    while (XPending(d))
        XNextEvent(d, &e);
}

bool x_link::iconify_requested(uint64_t w) {
    Display* d = dpy(display_);
    const Atom change_state = XInternAtom(d, "WM_CHANGE_STATE", False);
    XSync(d, False);
    bool seen = false;
    XEvent e;
    // Reads the queue to its end even after a match, so a request is reported once and those of
    // other windows are dropped with it.
    while (XPending(d)) {
        XNextEvent(d, &e);
        if (e.type == ClientMessage && e.xclient.message_type == change_state && e.xclient.window == w &&
            e.xclient.data.l[0] == IconicState)
            seen = true;
    }
    return seen;
}

int64_t x_link::pixel(uint64_t w, int x, int y) {
    Display* d = dpy(display_);
    // Fails for a window that is not viewable or a point outside it; the error handler turns that
    // into a null image.
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return -1;
    const unsigned long p = XGetPixel(img, 0, 0);
    auto channel = [p](unsigned long mask) {
        // An empty mask would keep the loop below from ending.
        if (!mask) return 0ul;
        unsigned long v = p & mask;
        // Moves the channel down to bit 0, which leaves the mask as the channel's largest value.
        // With a 6-bit green mask of 0x7E0, a value of 32 becomes 32 * 255 / 63 = 129.
        while (!(mask & 1)) {
            mask >>= 1;
            v >>= 1;
        }
        return v * 255 / mask; // scale any channel width to 8 bits
    };
    const int64_t rgb = static_cast<int64_t>((channel(img->red_mask) << 16) |
                                             (channel(img->green_mask) << 8) | channel(img->blue_mask));
    XDestroyImage(img);
    return rgb;
}

void x_link::scribble_and_expose(uint64_t w, int width, int height) {
    Display* d = dpy(display_);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
    // The fill goes out before the Expose on the same connection, so a repaint made in answer
    // lands on top of the black and pixel() can tell whether it happened.
    XFillRectangle(d, w, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(d, gc);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xexpose.type = Expose;
    e.xexpose.display = d;
    e.xexpose.window = w;
    e.xexpose.width = width;
    e.xexpose.height = height;
    XSendEvent(d, w, False, ExposureMask, &e);
    XSync(d, False);
}

uint64_t x_link::find_viewable(const char* name) {
    Display* d = dpy(display_);
    return find_in(d, DefaultRootWindow(d), name, 0);
}

bool x_link::repeat_rate(uint32_t* delay_ms, uint32_t* interval_ms) const {
    unsigned int d = 0, i = 0;
    // Checks the connection itself, so it may be called when open() is false; the outputs are then
    // left alone.
    if (!display_ || !XkbGetAutoRepeatRate(dpy(display_), XkbUseCoreKbd, &d, &i)) return false;
    *delay_ms = d;
    *interval_ms = i;
    return true;
}

bool x_link::set_repeat_rate(uint32_t delay_ms, uint32_t interval_ms) {
    // Changes the keyboard for every client of the server, and closing the connection does not
    // undo it; read repeat_rate first to be able to put it back.
    if (!display_ || !XkbSetAutoRepeatRate(dpy(display_), XkbUseCoreKbd, delay_ms, interval_ms)) return false;
    XSync(dpy(display_), False);
    return true;
}

} // namespace wtest
