// Test HUD managers: one that answers every required call with nothing, for tests to derive
// the calls they record from, and one that records the level's unload reset and element flag.
#pragma once

#include "game/session/ihud_manager.h"

#include <string>
#include <vector>

namespace test_support {

struct quiet_hud : ihud_manager {
    void show_hit_mark(uint32_t, float, float) override {}
    void set_ui_mode(uint8_t) override {}
    uint8_t ui_mode() const override { return 0; }
    void move_cursor(float, float, int32_t) override {}
    vec2f cursor_position() const override { return {0, 0}; }
    bool cursor_ray(vec3f*, vec3f*) const override { return false; }
    void menu_start(const char*, uint32_t) override {}
    void menu_start_named(const str_shared&, uint32_t, const char*) override {}
    void menu_stop() override {}
    bool menu_active() const override { return false; }
    uint8_t menu_state() const override { return 0; }
};

struct recording_hud final : quiet_hud {
    void reset_for_level_unload() override { calls.push_back("unload reset"); }
    void reset_elements(bool flag) override { calls.push_back(flag ? "elements 1" : "elements 0"); }
    std::vector<std::string> calls;
};

} // namespace test_support
