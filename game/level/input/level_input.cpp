/*
 * Sorts raw input events: some become console lines, some are taken by the level's selectors, and
 * the rest are queued for the player, stamped with the game time. Presses, releases and holds
 * share `player_input_target` as their gate, while mouse and stick motion repeat its pause and
 * start checks and treat the lock in their own way. The same object keeps the lock and use counts
 * which that gate reads. Actions and events also fan out to lists of plain listener pointers, so a
 * listener has to be removed before it is destroyed.
 */
#include "game/level/input/level_input.h"

#include "game/player/controls/player_input_queue.h"

namespace {
// Single-precision dead zone of the movement axes.
constexpr float axis_dead_zone = 0.0000001f;
} // namespace

// Updates 0 to 4 fail and 5 passes; a save load in its finishing state passes at any count.
bool level_input::start_rule_passes() {
    return services_.level_updates() >= level_input_start_updates ||
           services_.save_load_state() == level_input_load_finishing;
}

// Pause and the start rule come first, so even a forced event cannot pass them. With one lock held
// and one use allowed, action 35 gets the queue, while action 1 gets null unless its flags contain
// 8.
player_input_queue* level_input::player_input_target(uint32_t action, uint32_t flags) {
    if (user_pause || !start_rule_passes()) return nullptr;
    player_input_queue* q = services_.player_input();
    if (!q) return nullptr;
    if (input_lock_count == 0 || (flags & level_input_forced)) return q;
    if (use_allowed_count && (action == level_action_use || action == level_action_rui)) return q;
    return nullptr;
}

void level_input::on_key_press(uint32_t action, uint32_t key, uint32_t flags, uint32_t extra) {
    // A playing video swallows every key, including the ones that do not skip it.
    if (services_.video_playing()) {
        if (key == level_key_pad_skip || key == level_key_escape) services_.queue_line("skip_video");
        return;
    }
    // Tested ahead of the update count, so the menu key works from the level's first update. On
    // the start level it is not taken and goes on as an ordinary key.
    if (menu_key(action, key, flags, extra)) return;
    tell_debug_listeners(flags, key, 1);
    // Stricter than `start_rule_passes`: a finishing load does not open it, so at update 3 of such
    // a load a hold can be queued but a press cannot.
    if (services_.level_updates() < level_input_start_updates) return;
    // Selectors are asked before the user pause and the input lock are looked at, so neither keeps
    // a key from them.
    if (services_.navigation_input(action, key)) return;
    switch (action) {
    case level_action_pause:
    case level_action_show_pause_menu:
        // On the start level the key is still consumed, but no menu line is queued.
        if (!services_.on_start_level()) services_.queue_line("mainmenu");
        return;
    case level_action_quit:
        services_.queue_line("quit");
        return;
    case level_action_changemenumap:
        if (services_.benchmark())
            services_.queue_line("quit");
        else
            services_.go_to_main_menu();
        return;
    case level_action_retranslate:
        services_.queue_line("retranslate");
        return;
    default:
        if (player_input_queue* q = player_input_target(action, flags))
            q->push_press(action, key, flags, extra, services_.game_time_ms());
        return;
    }
}

void level_input::tell_debug_listeners(uint32_t flags, uint32_t key, uint32_t kind) {
    if (debug_listeners_.empty() || !services_.debug_input()) return;
    // A listener may leave (or another join) while it is told: the walk reads the list again.
    for (uint32_t i = 0; i < debug_listeners_.size();) {
        level_debug_input_listener* l = debug_listeners_[i];
        l->on_debug_key(flags, key, kind);
        // Advances only if the slot still holds the listener just told. With A, B in the list and
        // A removing itself, B slides into slot 0 and is told next instead of being skipped.
        if (i < debug_listeners_.size() && debug_listeners_[i] == l) ++i;
    }
}

void level_input::remove_debug_listener(level_debug_input_listener* l) {
    // Walks backwards so that an erase shifts only entries already checked; a listener added twice
    // loses both entries.
    for (uint32_t i = debug_listeners_.size(); i-- > 0;)
        if (debug_listeners_[i] == l) debug_listeners_.erase(i);
}

void level_input::on_key_release(uint32_t action, uint32_t key, uint32_t flags, uint32_t extra) {
    tell_debug_listeners(flags, key, 2);
    if (player_input_queue* q = player_input_target(action, flags))
        q->push_release(action, key, flags, extra, services_.game_time_ms());
}

void level_input::on_key_hold(uint32_t action, uint32_t key, uint32_t flags) {
    if (player_input_queue* q = player_input_target(action, flags))
        q->push_hold(action, key, flags, services_.game_time_ms());
}

void level_input::on_mouse_move(float dx, float dy, uint32_t apply, uint32_t extra) {
    // The queue is fetched only to learn whether there is a player; motion itself bypasses it.
    if (user_pause || !start_rule_passes() || !services_.player_input()) return;
    // Under a lock the view still hears the mouse, but must not turn.
    services_.player_mouse(dx, dy, input_lock_count ? 0u : apply, extra);
}

void level_input::on_analog(const float (&values)[6]) {
    if (user_pause || !start_rule_passes() || !services_.player_input()) return;
    services_.player_analog(values);
}

// The input receiver asks this for holds and for repeated presses alike, so these one-shot keys
// act once per physical press.
bool level_input::wants_hold_events(uint32_t action, uint32_t key) const {
    if (key == level_key_escape) return false;
    return action != level_action_pause && action != level_action_quit && action != level_action_console &&
           action != level_action_menu_enter;
}

bool level_input::menu_key(uint32_t, uint32_t key, uint32_t, uint32_t) {
    if (key != level_key_menu || services_.on_start_level()) return false;
    services_.queue_line(services_.network_game() ? "mainmenu default_mp" : "mainmenu");
    return true;
}

bool level_input::dispatch_action(uint32_t action, uint32_t flags, float, float value2, uint32_t flags2) {
    bool handled = false;
    // A listener may remove itself (or others) while it is told: tell a copy.
    u_vector<level_action_listener*> copy;
    if (!listeners_.empty() && copy.reserve_exact(listeners_.size()))
        for (level_action_listener* l : listeners_)
            copy.push_back(l);
    // Every listener hears the action even after one has handled it; the results are only
    // combined.
    for (level_action_listener* l : copy)
        if (l->on_action(action, flags, value2, flags2 | (flags & 4))) handled = true;
    if (!(flags & 2) && services_.level_action(action, value2)) handled = true;
    return handled;
}

// Sends one direction's state on every call, changed or not. Flags are 1 for pressed and 2 for
// released, and flags2 is 1 when the state equals the last call's, so a resting axis keeps sending
// releases marked as repeats.
void level_input::set_move_action(uint32_t axis, bool pressed, uint32_t action, float value,
                                  float& axis_value) {
    const bool repeat = pressed == (move_state[axis] != 0);
    const bool handled = dispatch_action(action, pressed ? 1u : 2u, 0.0f, value, repeat ? 1u : 0u);
    // Zeroing the caller's axis keeps a movement that a listener took from also moving the player.
    if (pressed && handled) axis_value = 0.0f;
    // Stored even when the action was handled, so `is_move_action_active` follows the stick and
    // not the zeroed axis.
    move_state[axis] = pressed ? 1u : 0u;
}

// With x = 0.5 and y = 0, "rstrafe" goes out as pressed and the other three as released. If it is
// handled, x comes back as 0 while y is untouched.
void level_input::update_move_actions(float& x, float& y, float value) {
    set_move_action(0, x < -axis_dead_zone, level_action_lstrafe, value, x);
    set_move_action(1, x > axis_dead_zone, level_action_rstrafe, value, x);
    set_move_action(2, y > axis_dead_zone, level_action_forward, value, y);
    set_move_action(3, y < -axis_dead_zone, level_action_back, value, y);
}

bool level_input::is_move_action_active(uint32_t action) const {
    switch (action) {
    case level_action_lstrafe:
        return move_state[0] != 0;
    case level_action_rstrafe:
        return move_state[1] != 0;
    case level_action_forward:
        return move_state[2] != 0;
    case level_action_back:
        return move_state[3] != 0;
    default:
        return false;
    }
}

void level_input::raise_input_lock() {
    ++input_lock_count;
    services_.lock_input(true);
}

void level_input::release_input_lock() {
    // A release after `release_level_locks` is ignored here; otherwise the unsigned count would
    // wrap and lock input for good. With two locks held, the first release leaves 1 and input
    // stays locked, and the second unlocks it.
    if (input_lock_count == 0) return;
    if (--input_lock_count == 0) services_.lock_input(false);
}

void level_input::release_level_locks() {
    use_allowed_count = 0;
    // The unlock is sent only if a lock was held, but the use count is cleared either way.
    if (input_lock_count == 0) return;
    input_lock_count = 0;
    services_.lock_input(false);
}

// Removes the first match only, so a listener added twice has to be removed twice, unlike in the
// other two lists.
void level_input::remove_listener(level_action_listener* l) {
    for (uint32_t i = 0; i < listeners_.size(); ++i)
        if (listeners_[i] == l) {
            listeners_.erase(i);
            return;
        }
}

bool level_input::is_action_active(uint32_t action) {
    // Relies on the four movement ids being consecutive, 1 to 4. They are answered from the axis
    // state, so a deflected stick counts without any bound key being down.
    if (action >= level_action_forward && action <= level_action_rstrafe)
        return is_move_action_active(action);
    return services_.action_key_down(action);
}

void level_input::broadcast_event(uint32_t event, void* data) {
    // A listener may come or go while the event is told: the accepting ones are collected first.
    u_vector<level_event_listener*> accepting;
    // `accepts` runs while the live list is being walked, so it must not add or remove listeners;
    // `on_event` may.
    for (level_event_listener* l : event_listeners_)
        if (l->accepts(event)) accepting.push_back(l);
    for (level_event_listener* l : accepting)
        l->on_event(event, data);
}

// No `accepts` filter applies here, so listeners that refuse every event are told as well.
void level_input::broadcast_pointed_object(const weak_ref& player, const weak_ref& object, uint32_t flag) {
    u_vector<level_event_listener*> told;
    for (level_event_listener* l : event_listeners_)
        told.push_back(l);
    for (level_event_listener* l : told)
        l->on_pointed_object(player, object, flag);
}

void level_input::remove_event_listener(level_event_listener* l) {
    for (uint32_t i = event_listeners_.size(); i-- > 0;)
        if (event_listeners_[i] == l) event_listeners_.erase(i);
}

void level_input::end_user_pause() {
    // The flag guards the pop, so a second call, or a level the user never paused, leaves the
    // pause stack alone.
    if (user_pause) services_.pop_pause("level_user_pause");
    user_pause = 0;
}
