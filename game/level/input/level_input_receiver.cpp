/*
 * Adapts the input object's receiver calls to the level's input gate, dropping modifiers, repeat
 * counts and the wheel. `attach` and `detach` may be called repeatedly, and the destructor
 * detaches so that the stack keeps no pointer to a dead receiver.
 */
#include "game/level/input/level_input_receiver.h"

#include "core/console/console.h"
#include "engine/input/cinput.h"
#include "game/level/input/level_input.h"

void level_input_receiver::attach() {
    // Without an input object the flag stays false, so a later call can still attach.
    if (attached_ || !g_input) return;
    g_input->push_receiver(this, 0);
    attached_ = true;
}

void level_input_receiver::detach() {
    if (!attached_) return;
    if (g_input) g_input->remove_receiver(this);
    attached_ = false;
}

void level_input_receiver::on_key_down(uint32_t action, uint32_t key, uint32_t, uint32_t) {
    // Handled ahead of the gate, so a video, a pause or an input lock does not block the console
    // key.
    if (action == level_action_console) {
        console::instance()->show();
        return;
    }
    // Flags are 0, so keys from here are never forced and an input lock holds them back.
    gate_.on_key_press(action, key, 0, 0);
}

void level_input_receiver::on_key_up(uint32_t action, uint32_t key, uint32_t, uint32_t) {
    gate_.on_key_release(action, key, 0, 0);
}

void level_input_receiver::on_key_hold(uint32_t action, uint32_t key, uint32_t) {
    if (gate_.wants_hold_events(action, key)) gate_.on_key_hold(action, key, 0);
}

void level_input_receiver::on_mouse_move(float dx, float dy, int32_t, uint32_t) {
    gate_.on_mouse_move(dx, dy, 1, 0);
}

void level_input_receiver::on_pad_axes(float left_x, float left_y, float right_x, float right_y,
                                       float left_trigger, float right_trigger) {
    const float values[6] = {left_x, left_y, right_x, right_y, left_trigger, right_trigger};
    gate_.on_analog(values);
}

bool level_input_receiver::wants_repress(uint32_t action, uint32_t key) {
    return gate_.wants_hold_events(action, key);
}
