/*
 * Turns raw key, pad and mouse events into confirm and cancel calls on a dialog's listener, plus
 * pause and menu requests. Between begin and end the box is registered as an input receiver,
 * unless told not to take input. Key down and key hold both go through press, which accepts one
 * event per frame; key up resets the repeat timing. Engine access goes through dialog_input_env,
 * implemented here over the engine's globals.
 */
#include "game/level/events/dialog_box_input.h"

#include <cmath>

#include "core/console/console.h"
#include "core/strings/str_shared.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "platform/os/os_clock.h"
#include "vs/blocks/actions/dialog_action.h"

namespace {

class engine_dialog_env final : public dialog_input_env {
  public:
    uint32_t frame() override { return g_engine.frame; }
    bool paused() override { return g_engine.is_paused(); }
    bool pad_active() override { return g_input && g_input->pad_active(); }
    // From the first ask, so that a float keeps milliseconds through a long session.
    float seconds() override { return float(plat::milliseconds() - start_) * 0.001f; }
    void run_line(const char* line) override { console::instance()->execute_line(line); }
    void push_pause(const char* reason) override { g_engine.push_pause(reason); }
    void pop_pause(const char* reason) override { g_engine.pop_pause(reason); }
    void main_menu() override {
        if (g_level) g_level->go_to_main_menu();
    }
    uint32_t game_ms() override { return g_engine.timer.game_ms; }
    void set_ui_mode(uint8_t mode) override {
        if (g_game && g_game->hud) g_game->hud->set_ui_mode(mode);
    }
    bool register_input(input_receiver* r) override {
        if (!g_input) return false;
        g_input->push_receiver(r, 0);
        return true;
    }
    void unregister_input(input_receiver* r) override {
        if (g_input) g_input->remove_receiver(r);
    }

  private:
    uint32_t start_ = plat::milliseconds();
};

// The reason this receiver pushed, empty while it holds no pause: one for the program, as the
// pause stack is.
str_shared& user_pause() {
    // Shared by all boxes, so a pause started through one can be ended through another.
    static str_shared reason;
    return reason;
}

} // namespace

dialog_input_env& game_dialog_input_env() {
    static engine_dialog_env env;
    return env;
}

dialog_box_input::~dialog_box_input() {
    // The input system holds a plain pointer to this box, so it must be removed before the box
    // dies; env_ has to outlive it.
    detach();
}

void dialog_box_input::begin(bool dont_take_input) {
    dont_take_input_ = dont_take_input;
    // attached_ keeps a second begin from registering twice, and stays false when there is no
    // input, so a later begin tries again.
    if (!dont_take_input && !attached_) attached_ = env_.register_input(this);
    env_.set_ui_mode(2);
}

void dialog_box_input::end() {
    if (!dont_take_input_) detach();
    env_.set_ui_mode(0);
}

void dialog_box_input::detach() {
    if (!attached_) return;
    env_.unregister_input(this);
    attached_ = false;
}

void dialog_box_input::on_mouse_move(float dx, float dy, int32_t, uint32_t) {
    if (!mouse_owner) return;
    const uint32_t now = env_.game_ms();
    if (std::fabs(dx) >= 0.001f || std::fabs(dy) >= 0.001f) {
        // Movement inside the idle window does not move the stamp, so it marks where the window
        // began.
        if (now - last_mouse_ms > mouse_idle_ms) last_mouse_ms = now;
    } else {
        // Makes now - last_mouse_ms equal mouse_idle_ms + 1, just past the limit, so the next real
        // movement sets a new stamp.
        last_mouse_ms = now - mouse_idle_ms - 1;
    }
}

void dialog_box_input::on_key_down(uint32_t action, uint32_t key, uint32_t, uint32_t) {
    press(action, key);
}

void dialog_box_input::press(uint32_t action, uint32_t key) {
    const uint32_t frame = env_.frame();
    if (frame == last_frame_) return;
    // Returns before last_frame_ is set, so a key ignored during a pause does not use up the frame
    // for the pause key.
    if (env_.paused() && action != action_pause && key != key_escape) return;
    last_frame_ = frame;
    last_event_time_ = env_.seconds();
    bool confirm = false, cancel = false;
    if (key == key_escape || key == key_start) {
        env_.run_line("mainmenu");
        // Stops on_key_hold from repeating the request until a key goes up.
        menu_requested_ = true;
        return;
    }
    if (key == key_a) {
        confirm = true;
    } else if (key == key_b) {
        // The two pad keys work whether or not the pad is active; the bound actions below count
        // only while it is not.
        cancel = true;
    } else if (!env_.pad_active()) {
        switch (action) {
        case action_fire:
            confirm = true;
            break;
        case action_aim:
            cancel = true;
            break;
        case action_pause:
            toggle_pause();
            return;
        case action_menu_map:
            env_.main_menu();
            return;
        default:
            return;
        }
    }
    // Pause and menu requests have returned by now, so they work without a listener too.
    if (!listener || no_choice) return;
    if (confirm) listener->on_confirm();
    if (cancel) listener->on_cancel();
}

void dialog_box_input::toggle_pause() {
    str_shared& reason = user_pause();
    if (!reason.empty()) {
        env_.pop_pause(reason.c_str());
        reason = str_shared();
        return;
    }
    // Stored first because it is also the mark that a pause is held; the next toggle pops with
    // this same string.
    reason = str_shared("level_user_pause");
    env_.push_pause(reason.c_str());
}

void dialog_box_input::on_key_up(uint32_t, uint32_t, uint32_t, uint32_t) {
    repeat_interval = 0.2f;
    last_event_time_ = env_.seconds();
    menu_requested_ = false;
}

void dialog_box_input::on_key_hold(uint32_t action, uint32_t key, uint32_t) {
    if (menu_requested_) return;
    if (env_.seconds() - last_event_time_ < repeat_interval) return;
    // After a key up the first repeat waits 0.2 s, the next 0.19 s, then 0.18 s, down to a floor
    // of 0.01 s. press restarts the wait when it accepts the key.
    repeat_interval = repeat_interval - 0.01f < 0.01f ? 0.01f : repeat_interval - 0.01f;
    press(action, key);
}
