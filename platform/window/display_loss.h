// The end of a game whose X server went away under it (the server killed, the session's display
// closed): one line on stderr and a plain exit with status 1 from the thread that noticed.
//
// Xlib's own answer prints a line per thread and calls exit(), which runs the static destructors
// while the render and game threads still use what they free, so a lost display used to end in a
// crash. Here the first thread to notice writes the line and ends the process at once (no
// destructors, nothing flushed but the line); any other thread that notices waits for that end.
#pragma once

namespace plat::window {

// Installs the handler over the X display connections of the process; call once video is up (SDL's
// X11 driver). Safe to call again.
void watch_display_loss();

} // namespace plat::window
