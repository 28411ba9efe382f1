// hud_cursor: the pointer the HUD draws in its UI modes. It follows the system pointer, keeps it
// inside the game window's client area (moving it back only while the window is active: an
// inactive window never takes the pointer), converts it to the virtual space and draws its icon
// there, with a w taken from what lies under it for stereo depth.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "ui/controls/ui_sprite.h"

class archive_stream;

// Where the pointer is and may go: the client area in screen pixels (left, top, right, bottom),
// the system pointer, its warp and the window's activity.
class hud_cursor_system {
  public:
    virtual bool client_rect(int32_t (&rect)[4]) = 0;
    virtual void cursor(int32_t* x, int32_t* y) = 0;
    virtual void warp(int32_t x, int32_t y) = 0;
    virtual bool window_active() = 0;
    // On in the UI modes: the mouse leaves relative motion so the system pointer moves (the HUD
    // reads it), and the system's own cursor stays hidden under the HUD's icon.
    virtual void set_ui_pointer(bool on) = 0;

  protected:
    ~hud_cursor_system() = default;
};

// The main window's (platform/window).
hud_cursor_system& hud_cursor_main_window();

class hud_cursor {
  public:
    virtual ~hud_cursor() = default;

    ui_sprite icon;
    vec2f position{512.0f, 384.0f};
    vec2f pixel_position{512.0f, 384.0f};
    vec2f cursor_hotspot_offset{0.0f, 0.0f};
    vec2f centre{512.0f, 384.0f};

    // The sprite section "icon", then "cursor_hotspot_offset"; the positions become the centre.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    void read_system_cursor(hud_cursor_system& sys);
    // Reads the pointer and draws the icon at it with w (opacity 0 when hidden: only the position
    // follows).
    void draw(hud_cursor_system& sys, bool hidden, float w);
    void center() { position = pixel_position = centre; }
};
