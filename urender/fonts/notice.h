// The engine's one on-screen notice, drawn by the front end each frame on the console font (or on
// the notice's own font). Nothing is drawn while the console is shown, while a menu is open or
// while the engine does not run.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

class cfont;

struct render_notice {
    choose_value text;   // a text reference, resolved when drawn; no text: no notice
    uint32_t expiry = 0; // the frame after which it is gone
    float x = 0.0f, y = 0.0f;
    float size = 0.0f; // virtual units, for its own font
    uint32_t colour = 0;
    cfont* font = nullptr; // null: the console font, red, 0.02 of the height, centred
};

// Queues the notice (while it lasts) and draws the console font's queue with mode 0. False when
// the screen belongs to the console, a menu or a non-running engine: nothing is queued or drawn.
bool notice_draw(const render_notice& notice, cfont* console_font, uint32_t frame);
