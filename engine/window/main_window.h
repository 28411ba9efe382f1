// The main window: created in the engine phase, its messages dispatched by the main loop. A close
// request (the user or the window manager) becomes the console command "quit".
#pragma once

#include "platform/window/window.h"

bool main_window_create(bool fullscreen);
void main_window_destroy();
plat::window::window* main_window();
// Handles one message of the main loop; returns false for the quit message.
bool main_window_dispatch(const plat::window::message& m);

// The splash screen: a 640 x 480 picture shown while the engine starts.
void splash_show();
void splash_close();
bool splash_visible();
