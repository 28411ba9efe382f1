// The HUD's host for the fuzz targets and their seed writers: a fixed frame, no fonts, no window.
#pragma once

#include "ui/hud/hud_manager.h"

namespace hud_fuzz {

class quiet_cursor final : public hud_cursor_system {
  public:
    bool client_rect(int32_t (&r)[4]) override {
        r[0] = r[1] = 0, r[2] = 1024, r[3] = 768;
        return true;
    }
    void cursor(int32_t* x, int32_t* y) override { *x = 512, *y = 384; }
    void warp(int32_t, int32_t) override {}
    bool window_active() override { return false; }
    void set_ui_pointer(bool) override {}
};

class quiet_host final : public hud_host {
  public:
    hud_frame_state frame_state() override {
        hud_frame_state s;
        s.now_ms = 50000;
        return s;
    }
    void text(uint32_t, float, float, uint32_t, float, const char*) override {}
    void flush(uint32_t) override {}
    hud_cursor_system& cursor_system() override { return cursor; }
    quiet_cursor cursor;
};

} // namespace hud_fuzz
