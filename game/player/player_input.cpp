// The player's key actions: the movement keys set and clear the requested flags; the queued events
// are replayed once a frame, in their order.
#include "core/math/engine_random.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/player/player_classes.h"
#include "game/items/item_classes.h"
#include "game/items/item_parts.h"
#include "game/world/world_object_interfaces.h"

namespace {

enum : uint32_t {
    action_forward = 1,
    action_back = 2,
    action_lstrafe = 3,
    action_rstrafe = 4,
    action_jump = 11,
    action_crouch = 12,
    action_crouch_toggle = 13,
    action_sprint = 14,
    action_sprint_toggle = 15,
    action_accel = 16,
};

bool pad_mode() {
    return g_input && g_input->pad_active();
}

// The keys scrambling replaces, in the order of the replacement list.
constexpr uint32_t scrambled_keys[6] = {action_forward, action_back, action_lstrafe,
                                        action_rstrafe, action_jump, action_crouch};

// A random number below n from the shared step, taking 15 more bits a step while n needs them.
uint32_t random_below(uint32_t n) {
    uint64_t r = engine_random_step(), range = 0x8000;
    while (range < n) {
        r = (r << 15) | engine_random_step();
        range <<= 15;
    }
    return uint32_t(r % n);
}

} // namespace

void cplayer::scramble_controls(bool on) {
    if (flags0[7] == on) return;
    flags0[7] = on;
    if (!on) return;
    if (scrambled_size == 0) {
        for (uint32_t i = 0; i < 6; ++i)
            scrambled_codes[i] = scrambled_keys[i];
        scrambled_size = 6;
    }
    for (uint32_t i = 1; i < scrambled_size; ++i) {
        const uint32_t j = random_below(i + 1);
        const uint32_t t = scrambled_codes[i];
        scrambled_codes[i] = scrambled_codes[j];
        scrambled_codes[j] = t;
    }
}

uint32_t cplayer::scrambled_action(uint32_t action, bool press) {
    if (press ? !flags0[7] : scrambled_presses == 0) return action;
    for (uint32_t i = 0; i < 6 && i < scrambled_size; ++i) {
        if (scrambled_keys[i] != action) continue;
        if (press)
            ++scrambled_presses;
        else
            --scrambled_presses;
        return scrambled_codes[i];
    }
    return action;
}

bool cplayer::on_action_press(uint32_t action, uint32_t a, uint32_t b, bool pad) {
    (void)a, (void)b, (void)pad;
    // The HUD, the hands and the held item take no key before the player's own yet.
    if (!is_alive()) return false;
    // A ladder in use sees every action first.
    if (ladder_interface* l = ladder_of(ladder); l && l->action_hook(action, true)) return true;
    action = scrambled_action(action, true);
    uint32_t& r = move_state_target;
    const uint32_t ladder_bit = ladder_linked() ? move_ladder : 0u;
    // A sprint blocked by damage waits for its time to pass.
    const bool sprint_blocked = sprint_damage_block && g_engine.timer.game_ms < sprint_damage_until;
    switch (action) {
    case action_forward:
        r |= move_forward | ladder_bit;
        // The grab may drop the forward request again (taken on from above the ladder's top).
        if (!ladder_bit && in_ladder_zone()) enter_ladder_from_zone();
        return true;
    case action_back:
        r |= move_back | ladder_bit;
        return true;
    case action_lstrafe:
        r |= move_left;
        return true;
    case action_rstrafe:
        r |= move_right;
        return true;
    case action_jump:
        r |= move_jump;
        return true;
    case action_crouch:
        r |= move_crouch;
        return true;
    case action_crouch_toggle:
        r ^= move_crouch;
        return true;
    case action_sprint:
        r &= ~move_crouch;
        if (sprint_blocked) return true;
        r |= move_sprint;
        sprint_damage_block = false;
        return true;
    case action_sprint_toggle:
        if (sprint_blocked) return true;
        r ^= move_sprint;
        sprint_damage_block = false;
        return true;
    case action_accel:
        r |= move_walk;
        return true;
    default:
        return held_item_action(action, true);
    }
}

bool cplayer::on_action_release(uint32_t action, uint32_t a, uint32_t b, bool pad) {
    (void)a, (void)b, (void)pad;
    if (!is_alive()) return false;
    action = scrambled_action(action, false);
    if (ladder_interface* l = ladder_of(ladder); l && l->action_hook(action, false)) return true;
    uint32_t& r = move_state_target;
    const uint32_t ladder_bit = ladder_linked() ? move_ladder : 0u;
    switch (action) {
    case action_forward:
        r &= ~(move_forward | ladder_bit);
        return true;
    case action_back:
        r &= ~(move_back | ladder_bit);
        return true;
    case action_lstrafe:
        r &= ~move_left;
        return true;
    case action_rstrafe:
        r &= ~move_right;
        return true;
    case action_jump:
        r &= ~move_jump;
        return true;
    case action_crouch:
        r &= ~move_crouch;
        return true;
    case action_sprint:
        // A pad keeps sprinting until the stick lets go.
        r &= ~move_passed;
        if (!pad_mode()) r &= ~move_sprint;
        return true;
    case action_accel:
        r &= ~move_walk;
        return true;
    default:
        return held_item_action(action, false);
    }
}

bool cplayer::held_item_action(uint32_t action, bool press) {
    // Fire, aim and the held item's own keys go to its state machine.
    switch (action) {
    case 27:
    case 29:
    case 30:
    case 31:
    case 35:
    case 67:
    case 68:
        break;
    default:
        return false;
    }
    inventory_item* item = held_item();
    item_fsm* fsm = item ? item->item_state_machine() : nullptr;
    if (!fsm) return false;
    const uint32_t flags = press ? 1u : 2u;
    const bool linked = fsm->pre_input(action, flags);
    return fsm->on_input(action, flags, 0) || linked;
}

void cplayer::run_delayed_input() {
    u_vector<input_event>& list = input_events.current;
    const int32_t now = int32_t(g_engine.timer.game_ms);
    while (!list.empty() && list[0].time <= now) {
        const input_event e = list[0];
        list.erase(0);
        const uint32_t action = uint32_t(e.action) & 0x7FFFFFFFu;
        const bool pad = (uint32_t(e.action) & 0x80000000u) != 0;
        if (e.kind == 0)
            on_action_press(action, uint32_t(e.a), uint32_t(e.b), pad);
        else if (e.kind == 1)
            on_action_release(action, uint32_t(e.a), uint32_t(e.b), pad);
        else
            on_action_hold(action, uint32_t(e.a), uint32_t(e.b), pad);
    }
}
