/*
 * Drives a weapon through numbered states. A key event sets an input state, accept_input applies
 * it, and update_transitions moves the current state one step nearer the target, both then and at
 * each update_post. Each switch runs enter_state, which usually starts a motion marked with the
 * state's number; when that motion ends, on_motion_end uses the mark and then the current state to
 * choose what follows. Lowering and raising go through delayed calls instead of marks. Script
 * motions and idle variations borrow the same animation, so their flags must be settled before the
 * state's motion plays again.
 */
#include "game/weapons/weapon_fsm.h"

#include <cmath>

#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "animation/skeleton/skeleton.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/attach_point.h"
#include "game/game_commands.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/actor_camera.h"
#include "game/npc/actor/inventory.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_class_params.h"
#include "game/player/player_classes.h"
#include "game/session/session_commands.h"
#include "game/weapons/weapon_classes.h"
#include "vs/blocks/npc_reports.h"
#include "vs/blocks/weapon_state_listener.h"

// While non-zero, state switches, motions and loaded states are written to the log.
extern console_var<int32_t> hud_anim_debug;

namespace {

bool one_of(uint8_t s, std::initializer_list<uint8_t> set) {
    for (uint8_t v : set)
        if (v == s) return true;
    return false;
}

// Turns a null name into an empty string, because the result goes to a %s in the log calls.
const char* entity_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

// The states a shot leaves from.
bool is_fire_state(uint8_t s) {
    // Read by the default branch of enter_state, which calls fire() for these. State 5 has its own
    // case there and does not get that far.
    return one_of(s, {5, 6, 7, 8, 28, 36, 38, 40, 41, 46, 47, 48, 63, 64});
}

// Pairs a state number with its name. A name may stand for several numbers, as "e_fire" does for 5
// and 6, so it cannot be turned back into one number.
struct state_name_entry {
    const char* name;
    uint8_t id;
};
// Scripts and the log name states through this list; the first entry of an id is its name.
constexpr state_name_entry state_names[] = {
    {"e_idle", 0},
    {"e_friend_idle", 1},
    {"e_aiming", 2},
    {"e_aim", 3},
    {"e_aiming_out", 4},
    {"e_fire", 5},
    {"e_fire", 6},
    {"e_aimed_fire", 7},
    {"e_aimed_fire", 8},
    {"e_reload", 9},
    {"e_reload_out", 10},
    {"e_aimed_reload", 11},
    {"e_showing", 12},
    {"e_hiding", 13},
    {"e_hiding_LH", 42},
    {"e_face_palm", 35},
    {"e_face_palm_lighter", 43},
    {"e_noobe_in", 30},
    {"e_noobe_idle", 31},
    {"e_noobe_out", 32},
    {"e_noobe_fire", 33},
    {"e_noobe_reload", 34},
    {"e_reload_empty", 49},
    {"e_noobe_aim_in", 50},
    {"e_noobe_aim", 51},
    {"e_noobe_aim_out", 52},
    {"e_noobe_fire", 53},
    {"e_noobe_empty_fire", 55},
    {"e_fire_LH", 38},
    {"e_clip_out_reload", 65},
    {"e_clip_out_empty_reload", 66},
    {"e_time_in", 16},
    {"e_time", 17},
    {"e_time_out", 18},
    {"eweapon_states_max", 127},
};

} // namespace

// Searches from the top, so the order of the list decides between two names of one id. A state
// without an entry, such as 14 or 37, gives an empty string, not null.
const char* weapon_state_name(uint8_t state) {
    for (const state_name_entry& e : state_names)
        if (e.id == state) return e.name;
    return "";
}

// ---- the parts -----------------------------------------------------------------------------------

weapon_fsm::weapon_fsm(weapon* owning_weapon) : item_fsm(owning_weapon), w(owning_weapon) {}

weapon_anim::weapon_anim(weapon* owning_weapon) : item_anim(owning_weapon), w(owning_weapon) {}

void weapon_anim::on_visual_created() {
    if (w) w->on_hud_visual_created();
}

// Any other motion that starts over a script's motion cuts it first, so the script hears of the
// end before the new motion begins. The mark test is needed because play_script_motion raises its
// flag before it calls here and would otherwise cut itself.
void weapon_anim::play(bool hud_mode, const str_shared& name, uint32_t option, uint32_t mark) {
    if (mark != weapon::script_motion_mark && w && w->script_motion_playing) w->cut_script_motion();
    item_anim::play(hud_mode, name, option, mark);
}

void weapon_anim::on_anim_end(const str_shared& name, uint32_t mark) {
    (void)name;
    // The script's mark must be taken out here: on_motion_end would go on to act on the current
    // state, as if that state's own motion had ended.
    if (mark == weapon::script_motion_mark) return w->end_script_motion();
    w->on_motion_end(mark);
}

// Bit 1 of flags means pressed, and bit 4 is handed on with the input state. Actions 29, 30 and 31
// are fire, aim and reload; another action is refused unless own_input takes it first. Fire and
// aim only record an input state, and the end of the method decides whether it is applied now.
bool weapon_fsm::on_input(uint32_t action, uint32_t flags, uint32_t extra) {
    (void)extra;
    // The holder's lowered-weapon query decides for the player only.
    const bool lowered = w->holder_is_player() && w->holder_wants_lowered();
    const bool bit = (flags & 4u) != 0;
    const bool pressed = (flags & 1u) != 0;
    if (w->own_input(action, pressed)) return true;
    if (action == 29) {
        // The trigger follows the key even when the lowered weapon or a left-hand item keeps the
        // shot from being asked for.
        w->trigger = pressed ? 1 : 0;
        // Every pull may click once more.
        if (pressed) w->set_status(0);
        // With the weapon lowered, a pull records an input only in state 37. Elsewhere the earlier
        // input stands and is the one accept_input applies below.
        if (pressed) {
            // A left-hand item that does not let the weapon fire leaves the input at rest.
            if (!lowered && w->special_allows_fire())
                w->on_fire_pressed(bit);
            else if (!lowered)
                set_input_state(0, bit);
            else if (state == 37)
                set_input_state(37, bit);
        } else {
            w->on_fire_released(lowered, bit);
        }
    } else if (action == 30) {
        if (pressed)
            w->on_aim_pressed(bit);
        else
            w->on_aim_released(lowered, bit);
    } else if (action == 31) {
        // Reload answers for itself and skips the acceptance step below.
        return w->on_reload_input(pressed);
    } else {
        return false;
    }
    // The input state has been recorded by now; a refusal here leaves it recorded but not applied.
    if (!w->can_accept_input()) return false;
    w->accept_input();
    return true;
}

// 0xFFFF stands for no linked entity. Clearing the link on a weapon that is not busy refreshes the
// busy report, while a busy one is left as it is.
void weapon_fsm::link(uint16_t value, uint32_t flags) {
    (void)flags;
    linked_entity_id = value;
    if (value == 0xFFFF && !w->is_busy()) refresh_busy();
}

bool weapon_fsm::evaluate_busy(uint8_t s, int arg) const {
    (void)s, (void)arg;
    return w->is_busy();
}

// The base class stores the new state first, so enter_state and the methods it calls already see s
// in fsm.state. Qualified calls to item_fsm::switch_state elsewhere bypass all of this on purpose:
// no entry action, no listeners.
void weapon_fsm::switch_state(uint8_t s, int arg) {
    // Kept before the base call overwrites it; the listeners need both ends of the change.
    const uint8_t old = state;
    // Leaving one of these for another state drops the firing flag. Entering the same state again,
    // as in 5 to 5, keeps it.
    if (one_of(old, {5, 7, 28}) && old != s) w->stop_firing();
    item_fsm::switch_state(s, arg);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: state %u (%s) -> %u (%s)", entity_name(*w), old, w->state_name(old), s,
                   w->state_name(s));
    w->enter_state(s, arg);
    // Entering the current state again has run its entry action above, which is how
    // stop_idle_variation restarts the idle motion, but listeners hear of real changes only.
    if (old == s) return;
    for (weapon_state_listener* l : w->state_listeners)
        if (l) l->on_weapon_state(old, s);
    if (w->holder && w->holder->owner_part)
        for (weapon_state_listener* l : w->holder->owner_part->weapon_state_listeners)
            if (l) l->on_weapon_state(old, s);
}

void weapon_fsm::on_busy_changed(bool b) {
    if (w->holder) w->holder->report_busy(b);
}

// Quiet just when the holder's active weapon names this one's slot as its special_slot, that is,
// while this one is the item in the left hand. With no holder or no active weapon it may report.
bool weapon_fsm::can_notify_busy() const {
    if (!w->holder) return true;
    const weapon* active = w->holder->active_weapon();
    return !active || active->special_slot != w->slot_kind();
}

// Takes at most a small step per call and relies on being called again. With target 5 and state 3,
// aim_end moves the weapon to 4; a later call that still finds target 5 in state 4 then fires.
void weapon_fsm::update_transitions() {
    if (w->own_transition()) return;
    const uint8_t s = state, t = target();
    // A weapon put away ignores its target; draw() and hands_enter_now() bring it out by switching
    // the state directly.
    if (s == 14) return;
    // A holder that wants the weapon lowered overrides the target with 1, except during aiming,
    // holstering, state 17 or a request for 35. Target 0 with a left-hand slot set is also spared,
    // so that state 37 can still reach leave_special below.
    if (w->holder_wants_lowered() && s != 1 && s != 13 && !one_of(t, {2, 3, 4}) && !one_of(s, {2, 3, 4}) &&
        t != 35 && s != 17 && (t != 0 || w->special_slot == 255))
        set_target_state(1);
    // A queued left-hand request the weapon does not hold yet takes it to the left-hand rest.
    const uint8_t requested = w->pending_left_hand_slot();
    if (requested != w->special_slot) {
        // Read again because the lowering above may just have replaced the target. The request is
        // taken up when state and target agree, so it does not break into a change under way.
        const uint8_t t0 = target();
        if ((s == 0 && t0 == 0) || (s == 1 && t0 == 1) || (s == 31 && t0 == 31)) {
            set_target_state(37);
        } else if (s == 5 && t0 == 5) {
            // Firing on, the weapon takes the slot at once, and the new target 38 is handled by
            // the switch below in this same call.
            w->special_slot = requested;
            set_target_state(38);
        }
    }
    const uint8_t tt = target();
    // The switch has steps for targets up to 64 at most; higher ones, such as reloads 65 and 66,
    // are left alone here.
    if (s == tt || tt == 127 || tt > 64) return;
    // The argument 1 matters on arrival at 0, where enter_state then asks for an input reset.
    // Places that must not do so call switch_state with 0 themselves.
    const auto to = [&](uint8_t n) { switch_state(n, 1); };
    switch (tt) {
    case 3:
        // With a left-hand slot set, the aim request goes to the item instead of raising the
        // weapon's sights.
        if (one_of(s, {0, 1, 19, 20, 26, 31, 34, 37})) {
            if (w->special_slot != 255) {
                if (w->special_item_active()) w->special_item_active_a();
            } else {
                w->aim_start();
            }
        } else if (s == 8 && !w->subclass_busy()) {
            to(3);
        }
        return;
    case 5:
    case 28:
    case 48:
        // Fires directly from rest, from aiming out or from a pose against an obstacle. The other
        // branches first bring the weapon to a state from which this one can apply.
        if (one_of(s, {0, 4, 26}))
            w->fire();
        else if (s == 1)
            to(19);
        else if (s == 3)
            w->aim_end();
        else if (s == 7)
            to(3);
        else if (s == 20) {
            w->cancel_friend_lowering();
            to(0);
        } else if (s == 37) {
            // The left-hand fire hook: the item beside the weapon fires with it.
            w->fire();
        } else if (s == 57) {
            set_target_state(58);
        }
        return;
    case 6:
        if (s == 0)
            w->fire();
        else if (s == 1)
            to(19);
        else if (s == 3 || s == 4)
            w->aim_end();
        else if (s == 20) {
            // The lowering is given up, so its waiting call is removed before the state leaves 20.
            w->cancel_friend_lowering();
            to(0);
        }
        return;
    case 7:
    case 8:
        if (s == 0)
            w->aim_start();
        else if (s == 1)
            to(19);
        else if (s == 2 || s == 3)
            w->fire();
        else if (s == 5 && tt == 7) {
            // The unaimed shot is stopped before the weapon's own hook decides how to go over to
            // aimed fire. For target 8 the weapon goes back to 0 instead, and aims from there.
            w->stop_firing();
            w->on_aim_while_firing();
        } else if (s == 5)
            to(0);
        else if (s == 20) {
            w->cancel_friend_lowering();
            w->fire();
        }
        return;
    case 46:
    case 47:
        if (s == 2) w->fire();
        return;
    case 17:
        if (s == 0) to(16);
        return;
    case 22:
        if (s == 0 || s == 5) to(21);
        return;
    case 35:
        if (s == 0 || s == 1)
            to(35);
        else if (s == 3)
            w->aim_end();
        else if (s == 37)
            w->special_item_active_b();
        return;
    case 36:
        if (s == 0) {
            // The wipe state is entered first and the shot is added in the same call, without
            // waiting for the wipe's motion.
            to(35);
            w->fire();
        } else if (s == 35) {
            w->fire();
        }
        return;
    case 37:
        // The slot is taken over here, which also makes the request check above fall silent. A
        // request of 255 means there is no item to raise.
        if (one_of(s, {0, 1, 31})) {
            w->special_slot = requested;
            if (requested != 255) {
                w->switch2_special();
            } else {
                // Nothing to raise: the input goes back to the state the weapon stands in, and
                // accept_input runs this method again with that input applied.
                set_input_state(s, false);
                w->accept_input();
            }
        } else if (s == 60) {
            to(61);
        }
        return;
    case 38:
    case 41:
    case 63:
    case 64:
        // All four fire requests become target 38 while the item comes up; once the weapon stands
        // in 37, the branch below fires.
        if (s == 0 || s == 5) {
            w->switch2_special();
            set_target_state(38);
        } else if (s == 37 || s == 60) {
            w->fire();
        }
        return;
    case 40:
        if (s == 39) w->fire();
        return;
    case 58:
        // The swap goes through 56, whose motion end calls swap_left_hand. State 57 means that
        // part is past, and the change is finished instead.
        if (one_of(s, {16, 17, 18, 37}))
            to(56);
        else if (s == 57)
            w->finish_left_hand_change();
        return;
    // The poses against an obstacle hold no motion of their own: taken at once from the rest, or
    // from the other pose.
    case 24:
    case 26:
        if (one_of(s, {0, 24, 26})) to(tt);
        return;
    case 60:
        if (s == 37)
            to(59);
        else if (s == 1)
            to(19);
        return;
    case 0:
        if (s == 1)
            to(19);
        else if (s == 3) {
            // With toggled aim, a weapon that a left-hand action took out of its aim turns one
            // request for rest back into aim. Clearing was_aiming afterwards spends that turn, so
            // the next request lowers the sights.
            if (!w->aim_is_toggle() || !w->was_aiming) {
                w->aim_end();
            } else {
                set_input_state(3, false);
                w->accept_input();
                w->was_aiming = 0;
            }
        } else if (s == 5 || s == 20) {
            if (s == 20) w->cancel_friend_lowering();
            to(0);
        } else if (s == 6) {
            // The argument 0 leaves a held key as it is; with 1 the entry to 0 would call
            // request_input_reset.
            if (!w->subclass_busy()) switch_state(0, 0);
        } else if (s == 17) {
            to(18);
        } else if (s == 37) {
            w->leave_special();
        } else if (s == 41) {
            if (!w->subclass_busy()) switch_state(37, 0);
        } else if (s == 57) {
            set_target_state(58);
        }
        return;
    case 1:
        // From rest or fire the weapon goes to 20 and reaches 1 through the delayed call
        // friend_lowered. An aimed weapon is not lowered here: only its input is set back to 3.
        if ((s == 0 || s == 5) && !w->blocks_showing())
            to(20);
        else if (s == 3) {
            set_input_state(3, false);
            w->was_aiming = 0;
        }
        return;
    default:
        return;
    }
}

namespace {

// May give null, so each caller tests it before adding or removing a call.
delayed_call_queue* weapon_calls() {
    return delayed_call_queue::instance();
}

} // namespace

// ---- the weapon's side ---------------------------------------------------------------------------

bool weapon::aim_is_toggle() const {
    // When set, one press aims and the next stops; otherwise aim lasts while the key is held.
    return (game_options & 0x100u) != 0;
}

bool weapon::holder_is_player() const {
    const uobject* holder = parent.get<uobject>();
    return holder && g_level && holder == g_level->player_entity();
}

// Maps the pose the weapon is in to the fire state that belongs to it, such as 37 to 38, 39 to 40
// or 26 to 28, with 5 when nothing matches. The order counts: aimed fire is tested before the
// others.
void weapon::on_fire_pressed(bool flag) {
    const uint8_t s = fsm.state, in_state = fsm.input();
    uint8_t next;
    // An aimed weapon already heading for 0 is not treated as aimed, unless the input still asks
    // for 3.
    if ((is_aimed() && fsm.target() != 0) || in_state == 3) {
        next = 7;
    } else if (one_of(s, {31, 33}) || one_of(in_state, {31, 34})) {
        next = 33;
    } else if (s == 51) {
        next = 53;
    } else if (s == 26 || s == 28) {
        next = 28;
    } else if (s == 35) {
        next = 36;
    } else if (s == 37 || s == 38) {
        next = 38;
    } else if (s == 60 || s == 63) {
        next = 63;
    } else if (s == 39 || s == 40) {
        next = 40;
    } else {
        next = 5;
    }
    fsm.set_input_state(next, flag);
}

// Undoes on_fire_pressed. The recorded input is looked at first, since it tells which fire was
// asked for even if the state has not followed: 7 returns to 3, 38 to 37, 40 to 39. Only inputs
// without a partner depend on the lowered flag.
void weapon::on_fire_released(bool lowered, bool flag) {
    const uint8_t s = fsm.state;
    switch (fsm.input()) {
    case 5:
        return fsm.set_input_state(0, flag);
    case 7:
        return fsm.set_input_state(3, flag);
    case 31:
    case 33:
    case 34:
        return fsm.set_input_state(31, flag);
    case 37:
    case 38:
        return fsm.set_input_state(37, flag);
    case 40:
        return fsm.set_input_state(39, flag);
    case 46:
        return fsm.set_input_state(2, flag);
    case 47:
        return fsm.set_input_state(4, flag);
    case 51:
    case 53:
    case 54:
        return fsm.set_input_state(51, flag);
    default:
        break;
    }
    // In states 3, 37 and 38 the input is left alone, so letting go of fire does not end the aim
    // or put the left-hand item away.
    if (!lowered) {
        if (fsm.input() == 28)
            fsm.set_input_state(26, flag);
        else if (s == 3 || s == 37 || s == 38)
            return;
        else
            fsm.set_input_state(0, flag);
    } else if (s == 37) {
        fsm.set_input_state(37, false);
    } else {
        fsm.set_input_state(0, flag);
    }
}

void weapon::on_aim_pressed(bool flag) {
    const uint8_t s = fsm.state;
    if (aim_is_toggle() && aim_toggled) {
        // The second press stops the aim, but it is swallowed while aimed fire is the target or
        // the weapon is at rest or still coming up. The mark then stays, so a later press can
        // still stop the aim.
        if (fsm.target() != 7 && s != 0 && s != 2) {
            aim_stop(holder_wants_lowered(), flag);
            aim_toggled = 0;
        }
        return;
    }
    // With the left hand in use, an aim press means stop, not aim.
    if (s == 37 || s == 39) {
        aim_stop(holder_wants_lowered(), flag);
        return;
    }
    if (s == 57) {
        aim_stop(holder_wants_lowered(), flag);
        aim_toggled = uint8_t(!aim_toggled);
        return;
    }
    bool set = true;
    const uint8_t in_state = fsm.input();
    // Aiming with fire held becomes aimed fire 7 rather than 3, so the shooting goes on.
    if (in_state == 5)
        fsm.set_input_state(7, flag);
    else if (in_state == 31 || in_state == 34)
        fsm.set_input_state(51, flag);
    else if (!special_in_use() && s != 37 && s != 9)
        fsm.set_input_state(3, flag);
    else
        set = false;
    // Counts the press as the first of a toggle pair. One made in reload state 9 is not counted,
    // or the next press would try to stop an aim that had not begun.
    if (set && fsm.input() != 37 && s != 9 && !aim_toggled) aim_toggled = 1;
}

void weapon::on_aim_released(bool lowered, bool flag) {
    // In toggle mode letting go of the key means nothing; the next press does the stopping.
    if (!aim_is_toggle()) aim_stop(lowered, flag);
}

// Takes back the aim part of the input and keeps the rest: 7 becomes 5, so held fire goes on
// unaimed, and 51 becomes 31. It records the input without applying it; on_input does that
// afterwards.
void weapon::aim_stop(bool lowered, bool flag) {
    const uint8_t in_state = fsm.input();
    if (in_state == 5 || in_state == 7) {
        fsm.set_input_state(5, flag);
        if (lowered) aim_end();
        log_printf("action_aim_stop : input_state\t\t\t\t(e_fire);");
        return;
    }
    if (in_state == 31 || in_state == 51) {
        fsm.set_input_state(31, flag);
        log_printf("action_aim_stop : input_state\t\t\t\t(e_noobe_idle);");
        return;
    }
    // Comes down to leaving when the left-hand item is in use and the input is anything but 3.
    if (special_in_use() && !(special_in_use() && in_state == 3)) return;
    // These inputs are left standing; replacing them with 0 would lose the request they hold.
    if (one_of(in_state, {9, 11, 34, 54})) return;
    fsm.set_input_state(0, flag);
    log_printf("action_aim_stop : input_state\t\t\t(e_idle);");
    if (!lowered) log_printf("action_aim_stop : input_state\t\t\t(e_idle); FAIL BECAUSE RELODING");
}

// Refuses while a reload is asked for or running, and while the weapon is being drawn. Releases
// are held back too, since on_input asks this for both.
bool weapon::can_accept_input() const {
    if (one_of(fsm.input(), {9, 11, 34, 49, 54})) return false;
    if (is_reloading()) return false;
    return fsm.state != weapon_state::e_showing;
}

// Runs the transitions at once, so a key takes effect without waiting for the next update_post.
void weapon::accept_input() {
    fsm.apply_input();
    fsm.update_transitions();
}

// Takes a fire state back to the pose it was fired from: 7 to 3, 28 to 26, 33 to 31. The draw's
// end uses it as well, and state 12 falls to the default and so to 0.
void weapon::end_fire(int flag) {
    const uint8_t s = fsm.state;
    switch (s) {
    case 1:
    case 31:
        return;
    case 6:
    case 48:
        return fsm.switch_state(0, 0);
    case 7:
    case 8:
        return fsm.switch_state(3, flag);
    case 26:
    case 28:
        return fsm.switch_state(26, flag);
    case 33:
    case 34:
        return fsm.switch_state(31, flag);
    case 53:
    case 54:
        return fsm.switch_state(50, flag);
    // These come back to their state without its entry action.
    case 36:
        // Skipping weapon_fsm::switch_state also means that no listener is told and the firing
        // flag is not dropped. Entering 35 in full would play the wipe from its start after the
        // shot.
        return fsm.item_fsm::switch_state(35, 1);
    case 38:
    case 41:
        return fsm.item_fsm::switch_state(37, 1);
    case 40:
        return fsm.item_fsm::switch_state(39, 1);
    case 46:
        return fsm.item_fsm::switch_state(2, 1);
    default:
        return fsm.switch_state(0, flag);
    }
}

// Fallback names for a weapon without a loaded description. The cases match
// weapon_desc_params::state_motion, and an unlisted state gives an empty name, which play_motion
// takes as nothing to play.
const char* weapon::state_motion(uint8_t s) {
    switch (s) {
    case 0:
        return "anim_idle";
    case 1:
        return "anim_idle_friend";
    case 2:
        return "anim_aim_in";
    case 3:
        return "anim_aim";
    case 4:
        return "anim_aim_out";
    case 12:
        return "anim_draw";
    case 13:
        return "anim_holster";
    case 21:
        return "anim_flame_in";
    case 22:
        return "anim_flame_idle";
    case 23:
        return "anim_flame_out";
    case 35:
        return "anim_gasmask_clear";
    case 37:
        return "anim_special";
    case 42:
        return "anim_holster_lh";
    case 43:
        return "anim_lh2_fp";
    default:
        return "";
    }
}

str_shared weapon::state_motion_name(uint8_t s) const {
    // A loaded description decides even when its entry is empty; the fallback name does not fill
    // the gap.
    if (weapon_params && weapon_params->desc_loaded) return weapon_params->desc.state_motion(s);
    return str_shared(state_motion(s));
}

// Copies the timings onto the weapon. Without a loaded description the fields keep the values they
// had.
void weapon::take_description() {
    if (!weapon_params || !weapon_params->desc_loaded) return;
    const weapon_desc_params& d = weapon_params->desc;
    delay_friend_on = d.delay_friend_on;
    delay_friend_off = d.delay_friend_off;
    time_before_long_idle = d.time_before_long_idle;
    shell_snd_delay = d.shell_snd_delay;
    // The variations are found on the first-person model when they play; the name is the base.
    idle_variation.build(d.anim_idle_long_prefix, nullptr);
}

void weapon::play_motion(const str_shared& name, uint32_t mark) {
    // An empty record plays nothing and so has no end; the previous state's motion must not end
    // this state with its own mark (the left-hand rest would put the lighter away at once).
    if (name.empty()) return anim.drop_end();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: motion \"%s\" mark %u", entity_name(*this), name.c_str(), mark);
    anim.play(anim.holder_hud_mode(), name, 0, mark);
}

// Refuses an empty name, and a second motion unless it may interrupt. An interrupting call
// replaces the stored delegate of the motion it takes over from.
bool weapon::play_script_motion(const str_shared& name, bool interrupt, const delegate& end) {
    if (name.empty() || (script_motion_playing && !interrupt)) return false;
    // Cleared so that a later stop_idle_variation does not restart the idle motion over the
    // script's.
    idle_variation_playing = 0;
    script_motion_playing = true;
    script_motion_end = end;
    anim.play(anim.holder_hud_mode(), name, 0, script_motion_mark);
    // A motion without an end of its own (looped, unknown, or not shown in first person) still
    // ends, shortly after, so the script is told.
    anim.end_after(100);
    return true;
}

// The flag falls before the state's motion plays, or weapon_anim::play would cut the motion and
// call the delegate itself.
void weapon::end_script_motion() {
    if (!script_motion_playing) return;
    script_motion_playing = false;
    // Copied and cleared before the call, so the script may start its next motion from inside its
    // end function without that new delegate being wiped.
    const delegate end = script_motion_end;
    script_motion_end = delegate();
    play_state_motion(false);
    if (end.object || end.function) end.invoke();
}

// The same farewell to the script, without returning to the state's motion: the caller is starting
// another motion or has found that the animation has moved on.
void weapon::cut_script_motion() {
    if (!script_motion_playing) return;
    script_motion_playing = false;
    const delegate end = script_motion_end;
    script_motion_end = delegate();
    if (end.object || end.function) end.invoke();
}

void weapon::forget_script_motion(const delegate& end) {
    // Compares the object alone, so whichever of its functions was given is dropped. The motion
    // plays on and its end calls nobody.
    if (script_motion_end.object == end.object) script_motion_end = delegate();
}

void weapon::play_state_motion(bool mode) {
    (void)mode;
    // Outside first person the plain idle motion plays whatever the state, yet it still carries
    // the state's number as its mark.
    const uint8_t s = fsm.state;
    // A weapon only the viewed holder shows in first person plays the state's own motion.
    if (anim.holder_hud_mode())
        play_motion(state_motion_name(s), s);
    else
        play_motion(weapon_params && weapon_params->desc_loaded ? weapon_params->desc.anim_idle
                                                                : str_shared("anim_idle"),
                    s);
}

// Raises the firing flag and counts a shot. stop_firing lowers the flag but leaves the count.
void weapon::fire() {
    shoot.firing = 1;
    ++shoot.shots;
}

// The aim or left-hand factor scales the base figure, not the spread gathered from shooting, which
// is added afterwards; the holder's multiplier then scales both. With base 2, k 1, aim 0.5,
// gathered 0.3 and multiplier 1 the result is 1.3, raised to f.min if that is 1.5. Without shooter
// parameters it is 0.
float weapon::current_dispersion(float k) const {
    if (!shoot.params) return 0.0f;
    const dispersion_figures f = dispersion_params();
    float d = f.base * k;
    if (is_aimed())
        d *= f.aim;
    else if (special_in_use())
        d *= f.lh;
    d += shoot.dispersion;
    const uobject* holder = parent.get<uobject>();
    if (const base_npc* npc = holder ? uobject_cast<base_npc>(const_cast<uobject*>(holder)) : nullptr)
        d *= npc->dispersion_multiplier();
    return d < f.min ? f.min : (d > f.max ? f.max : d);
}

// Survival mode adds its own factors to the base and aim figures only. Without parameters the
// structure's defaults are returned.
weapon::dispersion_figures weapon::dispersion_params() const {
    dispersion_figures f;
    const shooter_params* sp = shoot.params;
    if (!sp) return f;
    const shooting_params& p = sp->shooting;
    const bool surv = game_survival_mode();
    f.base = p.dispersion_base * (surv ? p.dispersion_base_surv : 1.0f);
    f.min = shoot.dispersion_min();
    f.max = shoot.dispersion_max(true);
    f.move = p.dispersion_move_factor;
    f.aim = p.dispersion_aim * (surv ? p.dispersion_aim_surv : 1.0f);
    f.lh = p.dispersion_lh;
    f.inc = p.dispersion_inc;
    return f;
}

// The point, directions and argument are not used. This overload counts the shot, starts its
// effects and reports it, and it does not touch the firing flag.
void weapon::fire(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t arg) {
    (void)point, (void)direction, (void)side, (void)arg;
    ++shoot.shots;
    shoot.start_shot_particles();
    shoot.start_shot_light();
    // The shot counter of a human holder moves when the shooter tells it of the first pellet.
    if (human* h = uobject_cast<human>(parent.get<uobject>())) h->last_shot_ms = g_engine.timer.game_ms;
    // The scripts watching the holder's shots hear it, each by its own masks.
    if (g_level && parent.is_alive()) g_level->script_events.report_shot(parent, shot_description());
}

vs_shot weapon::shot_description() const {
    vs_shot s;
    s.kind_bit = kind_bit();
    return s;
}

void weapon::stop_firing() {
    shoot.firing = 0;
}

// True in a network game for a holder that is a player but not this level's own player entity.
bool weapon::holder_is_remote_player() const {
    if (!g_engine.network) return false;
    const uobject* holder_entity = parent.get<uobject>();
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    return holder_entity && holder_entity != player &&
           uobject_cast<cplayer>(const_cast<uobject*>(holder_entity)) != nullptr;
}

bool weapon::too_fast_to_shoot() const {
    static const str_shared move_speed("move_speed");
    // A speed of exactly 4.3 already forbids the shot. The name is static, so the shared string is
    // built once rather than at every call.
    return anim.get_param(move_speed) >= 4.3f;
}

bool weapon::can_shoot_now() const {
    // A remote player does not need shoot_permission here, but the speed limit holds for it as
    // well.
    return (shoot_permission() || holder_is_remote_player()) && !too_fast_to_shoot();
}

bool weapon::special_allows_fire() const {
    // 22 is the slot a configured weapon starts with before its holder first draws it: no item.
    if (special_slot == 255 || special_slot == 22 || !holder) return true;
    const inventory_item* i = left_hand_item();
    // A slot is set but no item answers for it: the shot is refused. Otherwise both the
    // description and the item must agree.
    if (!i) return false;
    return weapon_params && weapon_params->desc_loaded && weapon_params->desc.can_lh_fire &&
           !i->blocks_weapon_fire();
}

bool weapon::aim_start() {
    // Drawn, put away or with a left-hand item in use, the weapon does not aim.
    if (!can_aim()) return false;
    fsm.switch_state(weapon_state::e_aiming, 1);
    // Read after the switch, so the camera track belongs to the new state and not to the one the
    // weapon left.
    if (weapon_hud_item* m = first_person_model())
        m->play_aim_track(state_camera_track(fsm.state), aim_bone_name(), aim_in_camera_params());
    if (has_hud_visual()) play_action_sound(16, ignore_ai_type(), 0, 1, "weapon::aim_start");
    if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>())) p->aim_assist_pick(true, false);
    return on_aim_started();
}

void weapon::aim_end() {
    // Saved before the switch below changes it. Any state but 2, 3 and 7 leaves at once, so
    // holster() can call this without checking.
    const uint8_t s = fsm.state;
    if (s != 2 && s != 3 && s != 7) return;
    if (weapon_hud_item* m = first_person_model())
        m->play_aim_out_track(state_camera_track(s), aim_bone_name(), aim_out_camera_params());
    if (has_hud_visual()) play_action_sound(17, ignore_ai_type(), 0, 1, "weapon::aim_end");
    // Aimed, the weapon comes down through its aiming-out motion; going in or firing aimed, at once.
    fsm.switch_state(s == 3 ? 4 : 0, 1);
    if (s == 3) on_aim_ended();
    // Cleared for every way out of the aim, so in toggle mode the next press aims again.
    aim_toggled = 0;
    if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>())) p->aim_assist_pick(false, false);
}

// Runs at each weapon_fsm::switch_state, also when the state stays the same. own_state_entry comes
// first and may take over the whole entry; states with no case here do nothing unless
// is_fire_state lists them.
void weapon::enter_state(uint8_t s, int flag) {
    if (own_state_entry(s)) return;
    switch (s) {
    case 0:
        idle_timer = 0.0f;
        play_state_motion(true);
        // Back at rest: a key held through the action counts anew.
        if (flag == 1 && !(fsm.next_state & 0x80u)) request_input_reset();
        return;
    case 1:
        play_state_motion(false);
        return;
    case 19:
    case 20:
        // Lowered or raised once the delay has passed, unless the machine moves on first.
        if (delayed_call_queue* q = weapon_calls()) {
            const delegate d = s == 20 ? make_member_delegate<&weapon::friend_lowered>(this)
                                       : make_member_delegate<&weapon::friend_raised>(this);
            // Entering again restarts the delay instead of leaving two calls waiting. The delegate
            // must be built from the same object and method for the removal to find it.
            q->remove(d);
            q->add(d, g_engine.timer.game_ms + (s == 20 ? delay_friend_on : delay_friend_off));
        }
        return;
    case 2:
        play_motion(state_motion_name(2), 2);
        return;
    case 3:
        play_motion(state_motion_name(3), 3);
        return;
    case 4:
        play_motion(state_motion_name(4), 4);
        return;
    case 5:
        idle_timer = 0.0f;
        on_fire_state_entered();
        return;
    case 12:
        anim.show(anim.holder_hud_mode());
        anim.ensure_visual(0);
        // Without a first-person model the draw is heard instead.
        if (!has_hud_visual()) play_action_sound(5, ignore_ai_type(), 0, 1, "weapon::switch2_showing");
        // Comes after ensure_visual, since it hides bones on the first-person model, which may
        // only just have been made.
        refresh_attach_points();
        play_motion(state_motion_name(12), 12);
        return;
    case 13:
        stop_firing();
        play_action_sound(6, ignore_ai_type(), 0, 1, "weapon::switch2_hiding");
        play_hide_motion();
        return;
    case 42:
        return switch2_hiding(false);
    case 62:
        return switch2_hiding(true);
    case 56:
        stop_firing();
        play_action_sound(6, ignore_ai_type(), 0, 1, "weapon::switch2_change_special");
        // Borrows the motion of state 42 but marks it 56. With mark 42, on_motion_end would put
        // the whole weapon away instead of swapping the item.
        play_motion(state_motion_name(42), 56);
        return;
    case 16:
        return anim.play_in(false);
    case 17:
        return anim.play_idle(false);
    case 18:
        return anim.play_out(false, 18);
    case 59:
        return anim.play_in(true);
    case 60:
        return anim.play_idle(true);
    case 61:
        return anim.play_out(true, 61);
    case 21:
    case 23:
        play_motion(state_motion_name(s), s);
        return;
    case 22:
        play_motion(state_motion_name(22), 22);
        fsm.set_target_state(item_fsm::state_none);
        return;
    case 35:
    case 43:
        // The wipe and the lighter's face palm end by their motion's end, not by a mark.
        play_motion(state_motion_name(s), 0xFFFFFFFFu);
        return;
    case 37:
        return switch2_special_idle();
    case 39:
        play_motion(state_motion_name(0), 39);
        // The rest's motion loops and so never ends: the left hand would keep its item for good.
        anim.end_after(left_hand_out_ms);
        on_alt_idle_entered();
        return;
    case 14:
        // A weapon put away forgets its input, left-hand slot and aim toggle, so none of them
        // carries over into the next draw.
        fsm.set_input_state(0, false);
        fsm.apply_input();
        special_slot = 255;
        aim_toggled = 0;
        return;
    default:
        if (is_fire_state(s)) fire();
        return;
    }
}

// Works in two stages: the mark says which motion ended, then the state the weapon is in by then
// is handled. After mark 2 the first stage enters 3, and the second finds state 3 but does
// nothing, because it replays the aim only for mark 3. A new case in the first stage must be
// checked against the second.
void weapon::on_motion_end(uint32_t mark) {
    switch (mark) {
    case 2:
    case 46:
        // Input 46 is a shot asked for during the aiming-in motion; it goes on as aimed fire 7
        // instead of resting in 3. Input 47 does the same for aiming out, with 5.
        if (fsm.input() == 46) {
            fsm.set_input_state(7, false);
            fsm.apply_input();
            fsm.switch_state(7, 1);
        } else {
            fsm.switch_state(3, 1);
        }
        break;
    case 4:
        if (fsm.input() == 47) {
            fsm.set_input_state(5, false);
            fsm.apply_input();
            fsm.switch_state(5, 1);
        } else if (holder_wants_lowered()) {
            fsm.switch_state(1, 1);
            fsm.set_target_state(1);
        } else {
            fsm.switch_state(0, 1);
        }
        aim_toggled = 0;
        break;
    case 12:
        // From state 12 this gives state 0 with flag 1, so the entry also asks for an input reset.
        end_fire(1);
        if (holder_wants_lowered()) fsm.set_target_state(1);
        // The hands go on with their next step once the weapon is up.
        in_hands = true;
        hands_motion = 0;
        if (holder) holder->update_hands(hands_update::item_report(255));
        break;
    case 39:
        left_hand_put_away();
        break;
    case 42:
    case 13:
        // The item is told first, since entering 14 below sets special_slot to 255. Mark 13 skips
        // this and shares the rest.
        if (mark == 42)
            if (inventory_item* i = left_hand_item()) i->item_deactivate();
        fsm.switch_state(14, 1);
        fade_action_sounds(1.0f);
        anim.hide();
        anim.release_visual();
        // Both fields are settled before the holder takes its next step, so it finds a weapon that
        // has left the hands.
        in_hands = false;
        hands_motion = 0;
        holder_hands_step();
        break;
    case 62:
        // The timer is down; now the left-hand item and the weapon go together through 42.
        fsm.switch_state(42, 1);
        break;
    default:
        break;
    }
    // Then the state the weapon stands in.
    switch (fsm.state) {
    case 0:
        stop_idle_variation();
        return;
    case 3:
        if (mark == 3) play_state_motion(false);
        return;
    case 16:
        return fsm.switch_state(17, 1);
    case 18:
    case 23:
        return fsm.switch_state(0, 1);
    case 21:
        return fsm.switch_state(22, 1);
    case 25:
        return fsm.switch_state(26, 1);
    case 35:
    case 36:
        fsm.switch_state(0, 1);
        // A target still at 35 would send the weapon from 0 straight back into the wipe at the
        // next transition.
        fsm.set_target_state(0);
        return empty_reaction();
    case 37:
    case 38:
    case 40:
        finish_left_hand();
        return empty_reaction();
    case 43:
        // The input is set to the left-hand rest as well, so that applying it does not pull the
        // weapon out of 37.
        fsm.set_input_state(37, false);
        fsm.apply_input();
        return fsm.switch_state(37, 1);
    case 56:
        return swap_left_hand();
    case 59:
        return fsm.switch_state(60, 1);
    case 61:
        fsm.switch_state(37, 1);
        return finish_left_hand();
    default:
        return;
    }
}

// Starts with an empty left hand and no waiting switches. A holder that wants the weapon lowered
// gets target 1 now, and the end of the draw sets it again.
void weapon::draw() {
    special_slot = 255;
    clear_pending_switches();
    fsm.switch_state(weapon_state::e_showing, 1);
    if (holder_wants_lowered()) fsm.set_target_state(1);
    fsm.link(0xFFFF, 0);
}

void weapon::holster() {
    if (fsm.state == 14) return;
    // Done before the next state is chosen, because it may itself change the state and plays the
    // aim-out track and sound.
    aim_end();
    set_status(0);
    // With the left-hand item still out it goes with the weapon; a look at the timer ends first.
    const uint8_t next = is_busy_with_special() && left_hand_item() ? 42 : fsm.state == 60 ? 62 : 13;
    // From 60 the way is 62, then 42 at mark 62, then 14 at mark 42. Without a left-hand item or
    // the timer, 13 leads to 14 directly.
    if (next == 62) fsm.set_target_state(62);
    fsm.switch_state(next, 1);
    clear_pending_switches();
    active = 0;
    fsm.link(0xFFFF, 0);
    aim_toggled = 0;
}

void weapon::hands_enter(uint8_t action, bool fast) {
    // A weapon the hands hold already (a loaded game's) stays as it is; a fast one is up at once.
    // Either reports at its next update, after the hands took this step.
    const bool held = in_hands && fsm.state != 14 && fsm.state != 13 && fsm.state != item_fsm::state_none;
    if (held || fast) {
        // Only a weapon not yet held is put in the hands; for one already held, just the report is
        // started.
        if (!held) hands_enter_now();
        inventory_item::hands_enter(action, true);
        return;
    }
    // 1 stands for a draw under way and 2, in hands_leave, for a holster; on_motion_end sets 0
    // when the motion is done.
    hands_motion = 1;
    draw();
}

void weapon::hands_leave() {
    hands_motion = 2;
    holster();
}

void weapon::hands_enter_now() {
    inventory_item::hands_enter_now();
    anim.show(anim.holder_hud_mode());
    // Target and input are set to 0 along with the state, or an earlier request would move the
    // weapon off its rest at the next transition.
    fsm.set_target_state(0);
    fsm.set_input_state(0, false);
    fsm.switch_state(0, 1);
}

// Goes straight to 14 without the holster's motion or its sound, then gives up the first-person
// model.
void weapon::hands_leave_now() {
    inventory_item::hands_leave_now();
    fsm.switch_state(14, 1);
    anim.hide();
    anim.release_visual();
}

void weapon::hands_stop() {
    hands_motion = 0;
}

void weapon::update(uint32_t time, matrix& m) {
    // The weapon reports the end of its hands motions itself, at its motions' marks.
    centity::update(time, m);
    place_on_holder();
    // The draw and the holster report at their motions' marks; everything else when due.
    if (fsm.state != weapon_state::e_showing && !is_hiding()) deliver_hands_report(g_engine.timer.game_ms);
    // Advances the motions before the script check below, which looks at what the animation plays
    // after this step.
    anim.update(g_engine.timer.game_ms);
    // A script's motion the animation let go of without its end (dropped, reset) ends for the
    // script all the same.
    if (script_motion_playing && (!anim.is_playing() || anim.anim_mark != script_motion_mark))
        cut_script_motion();
}

void weapon::update_post(uint32_t time) {
    inventory_item::update_post(time);
    // Transitions come first, so the idle variation, the shooter and the attachment bones work
    // with this update's state.
    fsm.update_transitions();
    update_idle_variation(time);
    shoot.update(time);
    refresh_attach_points();
}

void weapon::refresh_attach_points() {
    skeleton_instance* k = get_kinematics();
    if (k && weapon_params && weapon_params->desc_loaded)
        for (const str_shared& name : weapon_params->desc.attach_bones) {
            // A slot without a bone is skipped, as is a name the skeleton lacks, which comes back
            // as 0xFFFF. This runs at each update_post, so a bone shown again in between is hidden
            // once more.
            if (name.empty()) continue;
            const uint16_t id = attach_point_id(k, name);
            if (id != 0xFFFF && k->bone_visible(id)) k->set_bone_visible(id, false);
        }
    if (weapon_hud_item* hud = first_person_model()) hud->hide_attachment_bones();
}

// Counts seconds of stillness in states 0 and 1. A 16 ms step adds 0.016; any turn of the holder
// or another state sets the count to zero and stops a running variation.
void weapon::update_idle_variation(uint32_t dt_ms) {
    const uint8_t s = fsm.state;
    if ((s != 0 && s != 1) || !may_play_idle_variation()) {
        idle_timer = 0.0f;
        stop_idle_variation();
        return;
    }
    // The inverted comparison also catches a delay of zero or below, which turns the variations
    // off.
    if (idle_variation_playing || !parent.get<uobject>() || !(time_before_long_idle > 0.0f)) return;
    idle_timer += float(dt_ms) * 0.001f;
    if (idle_timer < time_before_long_idle) return;
    idle_timer = 0.0f;
    start_idle_variation();
}

bool weapon::may_play_idle_variation() {
    const uobject* holder = parent.get<uobject>();
    if (!holder) return false;
    // A holder on a bone turns with its head; a free one with its body.
    const bool on_bone = holder->parent_bone != 0xFFFF;
    float a[3] = {0.0f, 0.0f, 0.0f};
    matrix::get_euler(a[0], a[1], a[2], holder->world.m[0], holder->world.m[1], holder->world.m[2]);
    if (fsm.state >= 2) return false;
    const float threshold = on_bone ? 0.01f : 0.00001f;
    bool turned = false;
    for (int i = 0; i < 3; ++i)
        turned = turned || std::fabs(a[i] - holder_angles[i]) >= threshold;
    if (turned) {
        for (int i = 0; i < 3; ++i)
            holder_angles[i] = a[i];
        return false;
    }
    return true;
}

void weapon::start_idle_variation() {
    // The description names the base; its numbered motions are found on the first-person model.
    if (idle_variation.name_count == 0 && !idle_variation.base.empty())
        if (chud_item* v = get_visual(); v && v->sequence)
            idle_variation.build(idle_variation.base, v->sequence);
    // With no numbered motions found, nothing is marked as playing. The timer was already reset,
    // so the search is tried again after another full wait.
    if (idle_variation.name_count == 0) return;
    idle_variation_playing = 1;
    // This mark matches no case in the first stage of on_motion_end, so in state 0 the end falls
    // through to stop_idle_variation, which brings back the idle motion.
    anim.pick_variant_unless_disabled(idle_variation, 0, 0xFFFFFFFFu);
}

void weapon::stop_idle_variation() {
    if (!idle_variation_playing) return;
    // Cleared before the switch, so the idle entry runs with no variation marked. In state 1 the
    // flag is dropped and no motion is restarted.
    idle_variation_playing = 0;
    // The idle motion starts again in place of the variation.
    if (fsm.state == 0) fsm.switch_state(0, 1);
}

bool weapon::load_config(archive_stream& ar, uint16_t version) {
    // A weapon rests put away until its holder draws it.
    fsm.item_fsm::switch_state(14, 0);
    // State, target and input all say 14, and the state was set through the base class, so no
    // entry action or listener runs during loading.
    fsm.set_target_state(14);
    fsm.set_input_state(14, false);
    special_slot = 22;
    transforms_frame = -1;
    idle_variation_playing = 0;
    idle_timer = 0.0f;
    holder_angles[0] = holder_angles[1] = holder_angles[2] = 0.0f;
    if (!inventory_item::load_config(ar, version)) return false;
    io(ar, "ignore_difficulty", ignore_difficulty);
    refresh_attach_points();
    return !ar.failed();
}

void weapon::save_config(archive_stream& ar) {
    inventory_item::save_config(ar);
    io(ar, "ignore_difficulty", ignore_difficulty);
}

// The share of ammunition a taken weapon gives, in 128ths: bullets of 128 gives 1.0 and 64 gives
// 0.5. A weapon that ignores difficulty, a taker that is not a player, or missing rules give the
// full share.
float weapon::taken_fill_fraction(const uobject* new_holder) const {
    if (ignore_difficulty) return 1.0f;
    const cplayer* p = new_holder ? uobject_cast<cplayer>(const_cast<uobject*>(new_holder)) : nullptr;
    const balance_set* rules =
        p && p->player_params ? p->player_params->balance_for(uint32_t(get_game_difficulty())) : nullptr;
    return rules ? float(rules->bullets) * 0.0078125f : 1.0f;
}

// Reads in the order save_state writes: the aim mark, the item, the animation, the machine. A
// change to one must be made in the other.
bool weapon::load_state(archive_stream& ar, uint16_t version) {
    // Whether a left-hand action took the weapon out of its aim, to return to it afterwards.
    bool aiming = false;
    io(ar, "_was_aiming", aiming);
    was_aiming = aiming ? 1 : 0;
    if (!inventory_item::load_state(ar, version)) return false;
    if (!anim.io_state(ar) || !fsm.io_state(ar) || ar.failed()) return false;
    // Not stored in the save but worked out from the loaded state, so it has to follow
    // fsm.io_state.
    in_hands = fsm.state != 14 && fsm.state != item_fsm::state_none;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: loaded in state %u (%s), motion \"%s\"", entity_name(*this), fsm.state,
                   weapon_state_name(fsm.state), anim.motion.c_str() ? anim.motion.c_str() : "");
    // The input settles on a resting value: fire and aim arrive released.
    fsm.on_input(29, 2, 0);
    // The value 2 has neither the pressed bit nor bit 4. In toggle mode this release changes
    // nothing in the input, so a loaded aim can stand.
    fsm.on_input(30, 2, 0);
    return true;
}

void weapon::save_state(archive_stream& ar) {
    bool aiming = was_aiming != 0;
    io(ar, "_was_aiming", aiming);
    inventory_item::save_state(ar);
    anim.io_state(ar);
    fsm.io_state(ar);
}

void weapon::destroy() {
    shoot.shot_light_off();
    shoot.stop_particles();
    anim.release_visual();
    // The waiting calls hold this weapon as their object and must leave the queue before it goes.
    cancel_friend_calls();
    cancel_shoot_echo();
    fade_action_sounds(1.0f);
    inventory_item::destroy();
}

void weapon::before_detach(uobject* former_parent) {
    inventory_item::before_detach(former_parent);
    shoot.stop_particles();
    shoot.stop_shot_light();
    fade_action_sounds(1.0f);
    const int32_t n = ammo_count();
    // A negative count is shown as none; cast directly, it would become a huge unsigned number.
    const uint32_t count = n > 0 ? uint32_t(n) : 0u;
    show_spring(count);
    show_patron_bones(count);
}

// A null holder, or one that is not a base_npc, has no camera to link and is passed over.
static void link_holder_camera(uobject* holder) {
    base_npc* npc = holder ? uobject_cast<base_npc>(holder) : nullptr;
    if (!npc) return;
    // The player looks through its own view camera; other actors through the one made on need.
    cplayer* p = uobject_cast<cplayer>(holder);
    if (actor_camera* cam = p ? p->view_camera : npc->actor_cam) cam->link_angle_offset();
}

void weapon::after_attach(uobject* new_parent) {
    inventory_item::after_attach(new_parent);
    link_holder_camera(new_parent);
}

void weapon::after_attach_bone(uobject* new_parent, uint16_t bone) {
    inventory_item::after_attach_bone(new_parent, bone);
    link_holder_camera(new_parent);
}

void weapon::fade_action_sounds(float seconds) {
    for (sound_ref& r : action_sounds)
        r.stop_fade(seconds);
}

void weapon::friend_lowered() {
    // The machine may have left 20 since the call was queued, and then the late call does nothing.
    if (fsm.state == 20) fsm.switch_state(1, 1);
}

void weapon::friend_raised() {
    // A late call must not bring a weapon that is being drawn, put away or already away back to
    // rest.
    if (one_of(fsm.state, {12, 13, 14})) return;
    // With the input flag set, the argument 0 keeps the entry to 0 from resetting that input.
    fsm.switch_state(0, (fsm.input_state & item_fsm::input_flag) ? 0 : 1);
}

void weapon::cancel_friend_lowering() {
    // Removing is harmless to the state: callers that leave 20 must still switch it themselves.
    if (delayed_call_queue* q = weapon_calls())
        q->remove(make_member_delegate<&weapon::friend_lowered>(this));
}

void weapon::cancel_friend_calls() {
    cancel_friend_lowering();
    if (delayed_call_queue* q = weapon_calls()) q->remove(make_member_delegate<&weapon::friend_raised>(this));
}
