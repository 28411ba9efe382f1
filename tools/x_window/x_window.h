/* x_window: what the X11 test tools share: opening the display, finding windows by title (WM_NAME or
 * _NET_WM_NAME, the whole tree, so a reparenting window manager's frames do not hide the client),
 * waiting for one to appear, and the "-w MILLISECONDS" option. */
#ifndef ORVEL_TOOLS_X_WINDOW_H
#define ORVEL_TOOLS_X_WINDOW_H

#include <X11/Xlib.h>

/* Opens $DISPLAY with errors of vanished windows ignored; on failure says so as `tool` and returns
 * NULL. */
Display* xw_open(const char* tool);

/* True when the window's WM_NAME or _NET_WM_NAME is exactly `title`. */
int xw_title_equals(Display* d, Window w, const char* title);

/* Calls visit(d, w, context) for every window titled `title` on every screen, depth first. visit
 * answers XW_PASS (not this one), XW_TAKEN (go on) or XW_TAKEN_STOP. Returns how many were taken. */
enum { XW_PASS = 0, XW_TAKEN = 1, XW_TAKEN_STOP = 2 };
typedef int (*xw_visit_fn)(Display* d, Window w, void* context);
int xw_each_titled(Display* d, const char* title, xw_visit_fn visit, void* context);

/* A visitor that takes the first viewable window into *(Window*)context and stops. */
int xw_take_viewable(Display* d, Window w, void* context);

/* Repeats xw_each_titled every 20 ms until some window was taken or wait_ms passed (once at least).
 * Returns the count of the last round. */
int xw_each_titled_waiting(Display* d, const char* title, long wait_ms, xw_visit_fn visit, void* context);

/* Reads an optional "-w MILLISECONDS" at argv[*i] into *wait_ms and moves *i past it. Returns 0,
 * or -1 for a malformed value. */
int xw_parse_wait(int argc, char** argv, int* i, long* wait_ms);

#endif
