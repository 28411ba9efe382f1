#include "platform/window/display_loss.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace plat::window {

namespace {

std::atomic<int> display_gone{0};

void write_text(const char* s) {
    size_t left = std::strlen(s);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, s, left);
        if (n <= 0) return;
        s += n;
        left -= size_t(n);
    }
}

// Xlib calls this when a connection fails and exits the process if it returns: it never returns.
int on_display_lost(Display* d) {
    if (display_gone.exchange(1) == 0) {
        const char* name = d ? DisplayString(d) : nullptr;
        write_text("!! the connection to the display ");
        write_text(name && *name ? name : "(unknown)");
        write_text(" is lost: the game ends\n");
        std::_Exit(1);
    }
    for (;;)
        pause();
}

} // namespace

void watch_display_loss() {
    XSetIOErrorHandler(on_display_lost);
}

} // namespace plat::window
