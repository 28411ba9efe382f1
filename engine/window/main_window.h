// The main window: the one top-level window the renderer draws into. Created once in the engine
// phase ("window-init") at 1280 x 720 and then sized by the render settings when the render device
// is created; the user cannot resize or maximise it. Its record (g_engine.window) holds the size the
// renderer uses (the window size scaled by the square root of the render scale), whether it is
// active and windowed, and its frame.
//
// Messages of the main loop go through main_window_dispatch: activation switches the cursor, the
// pad's motors and the game's activation hooks (a full-screen game that goes inactive leaves full
// screen and minimises); a close request, or the end of the session (SIGTERM), queues "quit".
// Test mode counts as active. The screensaver is kept away only in full screen.
//
// Main thread only.
#pragma once

#include "platform/window/window.h"

#include <cstdint>

// False (logged, with the reason shown) when the window could not be made.
bool window_create(bool windowed);
void window_resize(uint32_t width, uint32_t height);
// window_resize as the renderer's window sizer, which the render glue installs at start-up.
class render_window_sizer;
render_window_sizer* main_window_sizer();
// Recomputes the renderer's size from the window size and the render scale.
void window_apply_scale();
void activation_changed(bool active);
// No counterpart on this platform (see platform/window): restoring and suppressing do nothing.
void accessibility_keys(bool restore);

void main_window_destroy();
plat::window::window* main_window();
// Handles one message of the main loop; returns false for the quit message.
bool main_window_dispatch(const plat::window::message& m);

// Our icon: 64 x 64 pixels, 0xAARRGGBB.
constexpr int32_t window_icon_size = 64;
const uint32_t* window_icon_pixels();

// The splash screen: a 640 x 480 picture shown while the engine starts.
void splash_show();
void splash_close();
bool splash_visible();
