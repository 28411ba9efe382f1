// game_input_receiver: how key, mouse and pad events reach the running level.
//
// Each level embeds one. A few keys become fixed game actions (Enter "menu_enter", pad Start
// "changemenumap", pad A "wpn_fire", pad B "wpn_aim"); every action goes to the level, the d-pad once
// more as navigation when the level did not take it; the left stick becomes menu-style navigation
// steps at most one per `nav_delay` milliseconds (200, or the typed data file "joystick_delay");
// the mouse moves the HUD cursor, and the world object under the cursor is followed for the level's
// hover and delayed use. The level's input capture attaches it (HUD UI mode 1) and detaches it (mode
// 0).
//
// Main thread only: events come from the input object's update, `update` from the level's frame.
// Times are the engine's real milliseconds (g_engine.timer.real_ms), which run while the game is
// paused.
#pragma once

#include "core/console/input_receiver.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

#include <cstdint>

class igame_level;
class uobject;

// Action ids of the game's action table the receiver knows by number.
enum : uint32_t {
    action_wpn_fire = 29,
    action_wpn_aim = 30,
    action_quit = 38,
    action_console = 39,
    action_changemenumap = 45,
    action_menu_enter = 51,
    action_retranslate = 90,
    action_nav_down = 92,
    action_nav_left = 93,
    action_nav_right = 94,
    action_nav_up = 95,
};
// The pick ray: its length, the collision groups and the query kind.
constexpr float pick_length = 1000.0f;
constexpr uint32_t pick_filter = 0x60000;
constexpr uint32_t pick_kind = 4;
constexpr uint32_t default_nav_delay = 200;

class game_input_receiver : public input_receiver {
  public:
    explicit game_input_receiver(igame_level* level);
    ~game_input_receiver() override;
    game_input_receiver(const game_input_receiver&) = delete;
    game_input_receiver& operator=(const game_input_receiver&) = delete;

    void on_key_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_hold(uint32_t, uint32_t, uint32_t) override {}
    void on_mouse_move(float dx, float dy, int32_t wheel, uint32_t modifiers) override;
    void on_pad_axes(float left_x, float left_y, float right_x, float right_y, float left_trigger,
                     float right_trigger) override;
    void on_activate() override;
    void on_deactivate() override {}
    bool wants_repress(uint32_t, uint32_t) override { return false; }

    // Per-frame work: the pick after cursor movement, the hovered object's due use.
    virtual void update();
    // Cursor movement as view rotation of the player's attached viewer.
    virtual void track_cursor(const vec2f& position);

    // Joins the input object's stack (priority 0) unless attached already; detach leaves it.
    void attach();
    void detach();

    // The hovered object's delayed use: due at that engine time (0 = none).
    void schedule_use(int32_t due_ms) { use_due_time = due_ms; }
    uobject* hovered() const;

    uint32_t last_nav_time = 0;
    uint32_t nav_delay = default_nav_delay;
    float last_stick[2] = {0, 0};
    weak_ref hover_target;
    int32_t use_due_time = 0;
    uint8_t attached = 0;
    uint8_t cursor_moved = 0;
    vec2f cursor{512.0f, 384.0f};

  private:
    igame_level* level_;
    // The level, when it exists and takes input.
    igame_level* live_level() const;
    void pick();
};

// The navigation action of a d-pad key (0 for other keys).
uint32_t navigation_action(uint32_t key);
