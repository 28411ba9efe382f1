// The double-barrel shotgun: one barrel or both on the hammers' events, spent shells kept in the
// barrels until the gun is broken open, and the barrel-by-barrel reload that follows.
#include "animation/skeleton/skeleton.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "game/items/chud_item.h"
#include "game/weapons/weapon_classes.h"

// Runs a gun whose shells are kept both as a loaded count and as live and spent marks for each
// position in its two barrels. A press reaches attack, which picks an attack state; own_transition
// admits it only from the matching pose, and start_attack plays the motion whose events call
// fire_barrel. Fired shells stay marked spent until the opening motion of a reload ends;
// reload_choice then picks steps until the gun closes. sync_shells rebuilds the live marks from
// the count, so it runs before a barrel is chosen. Without a first-person model, shots are paced
// by a timer instead.
extern console_var<int32_t> hud_anim_debug;

namespace {

// A null name becomes an empty string because the result goes straight to a %s in the log.
const char* duplet_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

const char* barrel_name(uint8_t barrel) {
    return barrel == weapon_duplet::left    ? "left barrel"
           : barrel == weapon_duplet::right ? "right barrel"
                                            : "both barrels";
}

} // namespace

const char* weapon_duplet::state_name(uint8_t s) const {
    switch (s) {
    case 76:
        return "e_reload_double";
    case 77:
        return "e_reload_left";
    case 79:
        return "e_reload_end";
    default:
        return weapon::state_name(s);
    }
}

// Derives the live marks from the loaded count alone. With 3 of 4 shells the right pair and the
// lower left are marked; with 1 of 2 only the right is, which is why the left barrel fires first.
// With reset true the spent marks are left as they are, so a fired shell still shows in its
// barrel.
void weapon_duplet::sync_shells(bool reset) {
    const uint32_t n = get_loaded(true), cap = capacity();
    const bool four = cap == 4;
    if (n != 0 && n == cap) {
        loaded[left] = loaded[right] = 1;
        loaded[left_up] = loaded[right_up] = four ? 1 : 0;
    } else if (n > 0) {
        // The right barrel takes the last shell, then the upper ones fill before the left.
        loaded[right] = 1;
        loaded[right_up] = four && n > 1;
        loaded[left] = four && n > 2;
        loaded[left_up] = four && n > 3;
    } else {
        loaded[0] = loaded[1] = loaded[2] = loaded[3] = 0;
    }
    if (!reset) spent[left] = 0;
}

// Only the marks change here: the loaded count is not touched, since a spent shell is no longer
// part of it.
void weapon_duplet::drop_spent() {
    // The spent shells fall out of the open gun: their positions are empty.
    for (uint32_t i = 0; i < 4; ++i)
        if (spent[i]) loaded[i] = spent[i] = 0;
}

// Unlimited ammo reports a full gun's worth, so reload_choice and load_barrel never see a
// shortage.
uint32_t weapon_duplet::reserve_count() const {
    if (unlimited_ammo_now()) return capacity();
    const ammo* box = reserve_box();
    return box ? box->get_count() : 0u;
}

bool weapon_duplet::may_reload() const {
    return parent.is_alive() && (unlimited_ammo_now() || reserve_box() != nullptr);
}

// Both fire actions are consumed even when nothing comes of them, for instance while the gun is
// being drawn or put away. Action 30 asks for both barrels, and only action 29 is remembered in
// trigger.
bool weapon_duplet::own_input(uint32_t action, bool pressed) {
    if (action != 29 && action != 30) return false;
    const uint8_t s = fsm.state;
    if (s == weapon_state::e_showing || s == weapon_state::e_hiding || s == weapon_state::e_hiding_LH)
        return true;
    if (action == 29) trigger = pressed ? 1 : 0;
    if (pressed) {
        set_status(0);
        attack(action == 30);
    }
    return true;
}

// Turns a press into a target state. The bases 67, 70 and 73 stand for the normal, left-hand and
// aimed poses; adding 0, 1 or 2 selects the left barrel, the right barrel or both.
void weapon_duplet::attack(bool both) {
    const uint8_t s = fsm.state;
    if (!has_hud_visual()) {
        if (can_shoot_now() && npc_wait <= 0.0f) {
            const uint32_t ms = next_queue_delay();
            // The wait is in seconds while the queue delay is in milliseconds: 250 becomes 0.25. A
            // zero delay falls back to the ordinary shot interval.
            npc_wait = ms ? float(ms) * 0.001f : shot_interval();
            fire_npc();
        }
        return;
    }
    if (holder_wants_lowered() || is_reloading_ext() || s == weapon_state::e_hiding ||
        s == weapon_state::e_hiding_LH || s == 14 || s == item_fsm::state_none)
        return;
    // An empty gun clicks or asks for a reload and goes no further, so the barrel choice below can
    // count on at least one shell.
    if (get_loaded(true) == 0) {
        check_empty();
        if (may_reload()) {
            fsm.set_target_state(weapon_state::e_reload);
            fsm.update_transitions();
        }
        return;
    }
    if (!can_shoot_now() || (s >= 67 && s <= 72)) return;
    // The marks may lag behind the count, so they are rebuilt before a barrel is picked from them.
    sync_shells(true);
    const bool aimed_left = s == 39, left_hand = special_in_use() || s == 37;
    const uint8_t base = aimed_left ? 73 : left_hand ? 70 : 67;
    // Stays at no_attack when neither lower position holds a live shell, and the press is then
    // dropped.
    uint8_t choice = no_attack;
    if (loaded[left] && !spent[left])
        choice = base;
    else if (loaded[right] && !spent[right])
        choice = uint8_t(base + 1);
    // Both barrels only while more than half the shells are in.
    if (both && get_loaded(true) * 2 > capacity()) choice = uint8_t(base + 2);
    // With one shell left in a two-shell gun, 1 * 2 is not above 2, so a press for both barrels
    // keeps the single-barrel choice. A four-shell gun needs at least three.
    if (choice == no_attack) return;
    fsm.set_target_state(choice);
    fsm.update_transitions();
}

// Returns true when the transition is settled here and false to leave it to the caller. Each group
// of attack states is accepted only from its own pose, and that pose is handed to start_attack as
// the state to return to.
bool weapon_duplet::own_transition() {
    const uint8_t s = fsm.state, t = fsm.target();
    if (s == 14 || s == item_fsm::state_none) return true;
    // An attack under way ends with its motion.
    if (attack_state(s) && has_hud_visual()) return true;
    if (s == t) return false;
    switch (t) {
    case weapon_state::e_reload: {
        if (s > 1) return false;
        const bool needs =
            !loaded[left] || spent[left] || !loaded[right] || spent[right] || get_loaded(true) < capacity();
        // reload_from_rest comes last so that it is called only once every other condition holds.
        // A refused reload puts the target back to the current state, so the request does not stay
        // pending.
        if (!has_hud_visual() || !needs || is_reloading_ext() || !may_reload() || !reload_from_rest())
            fsm.set_target_state(s);
        return true;
    }
    case 67:
    case 68:
    case 69:
        if (s != 0 && s != 5) return false;
        start_attack(attack_barrel(t), 0);
        return true;
    case 70:
    case 71:
    case 72:
        if (s != 37) return false;
        start_attack(attack_barrel(t), 37);
        return true;
    case 73:
        if (s != 39) return false;
        start_attack(left, 39);
        return true;
    case 74:
    case 75:
        if (s != 39 && s != 73) return false;
        start_attack(attack_barrel(t), 39);
        return true;
    default:
        return false;
    }
}

// The target is read first because it is overwritten with end_state below. last_attack has to be
// set before any barrel fires, since shots_per_trigger and the choice of shot sound depend on it.
void weapon_duplet::start_attack(uint8_t barrel, uint8_t end_state) {
    const uint8_t t = fsm.target();
    sync_shells(true);
    last_attack = t;
    fsm.switch_state(t, 1);
    fsm.set_target_state(end_state);
    const weapon_duplet_section* d = duplet_desc();
    using section = weapon_duplet_section;
    const str_shared hammer = !d                ? str_shared()
                              : barrel == left  ? d->hud_motions[section::h_attack_boy_left]
                              : barrel == right ? d->hud_motions[section::h_attack_boy_right]
                                                : d->hud_motions[section::h_attack_boy_dbl];
    // The hammers' motion fires the barrels at its events; without one the shot leaves now.
    if (has_hud_visual() && !hammer.empty()) {
        // The motion is marked with the attack state, which lets on_motion_end recognise it as
        // belonging to the current state.
        play_motion(hammer, t);
        return;
    }
    fire_barrel(barrel);
    fsm.switch_state(end_state, 1);
}

// Called from a motion event or directly by start_attack, so the conditions are checked again: the
// gun may have been lowered since the press. A double shot is refused as already fired only when
// both barrels are spent; one spent barrel does not stop it.
void weapon_duplet::fire_barrel(uint8_t barrel) {
    if (holder_wants_lowered() || fsm.state == 1) return;
    const bool already = barrel == both_barrels ? spent[left] && spent[right] : spent[barrel] != 0;
    if (already) {
        check_empty();
        return;
    }
    if (!can_shoot_now() || get_loaded(true) == 0) {
        check_empty();
        return;
    }
    // A shot empties the whole barrel: on a four-shell gun the upper shell is marked spent along
    // with the lower one. The double shot marks only positions that held a shell.
    if (barrel == both_barrels) {
        for (uint32_t i = 0; i < 4; ++i)
            if (loaded[i]) spent[i] = 1;
    } else {
        spent[barrel] = 1;
        if (loaded[barrel + 2]) spent[barrel + 2] = 1;
    }
    // Taken before the shot because the result depends on the loaded count.
    const uint32_t shots = shots_per_trigger();
    shoot.firing = 1;
    shot_timer = 0.0f;
    const vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    ++shots_counted;
    fire(pos, dir, fire_frame[2], 0);
    const bool dbl = double_tap(last_attack);
    // The spent shells stay in the barrels: nothing is thrown out until the gun is broken open.
    play_action_sound(dbl ? 19 : 1, shoot_ai_type(), 0, 1, dbl ? "duplet::doubletap" : "duplet::shoot");
    if (has_hud_visual()) {
        if (fsm.state != 2 && fsm.state != 4) play_shot_variant();
        shoot.start_particles();
        shoot.start_smoke(true);
    }
    stop_firing();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: %s fired, %u shells of %d pellets, %u left", duplet_name(*this),
                   barrel_name(barrel), shots, int(loaded_ammo.buck_shot), get_loaded(true));
    show_shells();
}

// The barrel is drawn without looking at the marks; only the total count can refuse the shot. The
// draw runs from 0 to 1 inclusive, so 16383 gives the left barrel and 16384 the right.
void weapon_duplet::fire_npc() {
    // An NPC's shot spends a barrel at random.
    const float draw = float(engine_random_step() & 0x7FFFu) * (1.0f / 32767.0f);
    const uint8_t barrel = draw >= 0.5f ? right : left;
    if (get_loaded(true) == 0) {
        check_empty();
        return;
    }
    spent[barrel] = 1;
    // Gives 67 for the left and 68 for the right, so shots_per_trigger treats this as a
    // single-barrel shot.
    last_attack = uint8_t(67 + barrel);
    shoot.firing = 1;
    const vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    ++shots_counted;
    fire(pos, dir, fire_frame[2], 0);
    shot_effects();
    stop_firing();
}

// Follows the filling order of sync_shells, where the right pair comes first. On a four-shell gun
// with 3 loaded, a left shot uses 3 - 2 = 1 shell and a right shot uses 2. A double shot uses
// everything loaded, and the result is never below 1.
uint32_t weapon_duplet::shots_per_trigger() const {
    const uint32_t n = get_loaded(true);
    if (double_tap(last_attack)) return n ? n : 1u;
    if (capacity() != 4) return 1;
    if (last_attack == 67 || last_attack == 70 || last_attack == 73) return n > 2 ? n - 2 : 1u;
    return n < 2 ? (n ? n : 1u) : 2u;
}

// Overwrites last_attack, so the attack that led here is forgotten. The automatic reload is only
// set as a target; nothing switches state here.
void weapon_duplet::check_empty() {
    last_attack = dry_click;
    // Unlike the other firearms the click does not wait for an empty magazine: a spent barrel clicks.
    if (!unlimited_ammo_now() && !reserve_box()) empty_click();
    if (may_reload() && get_loaded(true) == 0 && magazined_desc && magazined_desc->auto_reload)
        fsm.set_target_state(weapon_state::e_reload);
}

// Moves up to half the capacity from the reserve into one barrel. With capacity 4, 2 loaded and 5
// in reserve, it moves 2, leaving 3 in the box and 4 in the gun. With only 1 in reserve the upper
// position stays empty.
void weapon_duplet::load_barrel(uint8_t side) {
    const uint32_t cap = capacity();
    const uint32_t reserve = reserve_count();
    const uint32_t m = reserve < cap / 2 ? reserve : cap / 2;
    // Keeps side + 2 within the four positions.
    if (side > right) return;
    loaded[side] = 1;
    loaded[side + 2] = cap == 4 && m > 1;
    spent[side] = spent[side + 2] = 0;
    // The move is also limited by the free room, so the count cannot be raised past the capacity.
    // With 3 of 4 loaded only one shell goes in, even if two are available.
    const uint32_t room = cap > get_loaded(true) ? cap - get_loaded(true) : 0u;
    uint32_t moved = m < room ? m : room;
    if (!unlimited_ammo_now()) {
        ammo* box = reserve_box();
        const uint32_t has = box ? box->get_count() : 0u;
        if (moved > has) moved = has;
        if (box) {
            box->set_count(has - moved);
            ammo_link.set(box);
        }
    }
    set_loaded(get_loaded(true) + moved, true);
    reload_pending = 0;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: %s loaded with %u, %u loaded", duplet_name(*this), barrel_name(side),
                   moved, get_loaded(true));
}

// Picks the next step: 76 loads both barrels, 77 the left, 78 the right and 79 closes the gun. A
// position needs a shell when it is empty or holds a spent one.
uint8_t weapon_duplet::reload_choice() const {
    const uint32_t cap = capacity(), reserve = reserve_count();
    const bool need_left = !loaded[left] || spent[left], need_right = !loaded[right] || spent[right];
    const bool four = cap == 4;
    const bool need_left_up = four && (!loaded[left_up] || spent[left_up]);
    const bool need_right_up = four && (!loaded[right_up] || spent[right_up]);
    // Nothing to load closes the gun: no step leaves any other state.
    constexpr uint8_t close = 79;
    if (reserve == 0) return close;
    if (loaded[left] && loaded[right] && !need_left && !need_right &&
        (!four || (loaded[left_up] && loaded[right_up])))
        return close;
    if (!four) {
        // With a single shell in reserve the right barrel gets it, matching where sync_shells
        // places a lone shell.
        if (need_left && need_right) return reserve > 1 ? 76 : 78;
        if (need_left) return 77;
        if (need_right) return 78;
        return close;
    }
    if (!need_left && !need_right && !need_left_up && !need_right_up) return close;
    if (reserve == 1 || reserve == 2) {
        if (reserve == 2) {
            if (need_right_up && need_right) return 78;
            if (need_right_up && need_left) return 76;
        } else if (need_right_up || need_right) {
            return 78;
        }
        if (need_left_up || need_left) return 77;
        return close;
    }
    if (need_left && need_right && need_left_up && need_right_up) return 76;
    if (need_right_up) return need_left_up ? 76 : close;
    // The case after a left shot from a full four-shell gun: both left positions are empty, the
    // right pair is live, and a reserve of 3 or more leads here.
    if (need_left_up) return 77;
    return close;
}

void weapon_duplet::reload_step() {
    const uint8_t next = reload_choice();
    fsm.switch_state(next, 1);
}

bool weapon_duplet::own_state_entry(uint8_t s) {
    // Nothing to start: start_attack plays the attack's motion itself.
    if (attack_state(s)) return true;
    if (!reload_state(s)) return weapon_magazined::own_state_entry(s);
    const uint32_t action = s == 77 ? 21 : s == 78 ? 22 : s == 79 ? 23 : 0;
    if (action)
        play_action_sound(action, magazined_desc ? magazined_desc->snd_reload_ai_type : 0u, 1, 1,
                          "duplet::reload");
    const weapon_duplet_section* d = duplet_desc();
    using section = weapon_duplet_section;
    const str_shared motion = !d        ? str_shared()
                              : s == 76 ? d->own_motions[section::m_reload_double]
                              : s == 77 ? d->own_motions[section::m_reload_left]
                              : s == 78 ? d->own_motions[section::m_reload_right]
                                        : d->own_motions[section::m_reload_end];
    // With a motion the shells go in at its events; loading them here as well would count them
    // twice.
    if (has_hud_visual() && !motion.empty()) {
        play_motion(motion, s);
        return true;
    }
    // Nothing to wait for: the step's shells go in and it ends now.
    if (s == 76) load_barrel(right), load_barrel(left);
    if (s == 77) load_barrel(left);
    if (s == 78) load_barrel(right);
    // Ends the step through the same path as a finished motion, so the reload moves on to its next
    // state.
    on_motion_end(s);
    return true;
}

void weapon_duplet::on_hud_motion_event(const str_shared& event, float time) {
    const weapon_duplet_section* d = duplet_desc();
    using section = weapon_duplet_section;
    // An event left empty in the section matches nothing, so an empty event name cannot load or
    // fire a barrel.
    const auto is = [&](section::event e) { return d && !d->events[e].empty() && event == d->events[e]; };
    if (is(section::ev_reload_shell_left)) return load_barrel(left);
    if (is(section::ev_reload_shell_right)) return load_barrel(right);
    if (is(section::ev_reload_shell_dbl)) return load_barrel(right), load_barrel(left);
    if (is(section::ev_appear_shell_right) || is(section::ev_boy_reload)) return;
    // Hammer events count only during an attack state; outside one they go on to the base class
    // and fire nothing.
    if (attack_state(fsm.state)) {
        if (is(section::ev_attack_boy_left)) return fire_barrel(left);
        if (is(section::ev_attack_boy_right)) return fire_barrel(right);
        if (is(section::ev_attack_boy_dbl)) return fire_barrel(both_barrels);
    }
    weapon_magazined::on_hud_motion_event(event, time);
}

// Drives the reload from step to step. A two-shell gun with both barrels fired and 5 in reserve
// goes from the opening to 76, then 79, then rest.
void weapon_duplet::on_motion_end(uint32_t mark) {
    const uint8_t s = fsm.state;
    // A mark from another state must not advance the current one, so it is left to the base class.
    if (mark != s) return weapon_magazined::on_motion_end(mark);
    if (attack_state(s)) {
        fsm.switch_state(attack_end(s), 1);
        return;
    }
    switch (s) {
    case weapon_state::e_reload:
    case weapon_state::e_reload_empty:
        // Broken open: the spent shells fall out and the barrels load one by one.
        reload_pending = 0;
        drop_spent();
        reload_step();
        return;
    case 77:
        // Relies on the left barrel having been loaded by now: while it still needs shells and the
        // reserve lasts, reload_choice can return 77 again.
        reload_step();
        return;
    case 76:
    case 78:
        fsm.switch_state(79, 1);
        return;
    case 79:
        set_status(0);
        fsm.set_input_state(0, false);
        fsm.switch_state(0, 1);
        // The marks are brought in line with the final count before the model is updated from
        // them.
        sync_shells(false);
        show_shells();
        return;
    default:
        weapon_magazined::on_motion_end(mark);
    }
}

const sound_ref* weapon_duplet::action_sound_record(uint32_t action) const {
    const weapon_duplet_section* d = duplet_desc();
    if (const sound_ref* own = d ? d->own_sound(action) : nullptr) return own;
    return weapon_magazined::action_sound_record(action);
}

// Each position shows a spent case, a live round or neither, never both. Positions beyond the
// capacity are hidden, so a two-shell gun shows nothing in the upper ones; 0xFFFF means there is
// no bone to switch.
void weapon_duplet::show_shells() {
    const weapon_duplet_section* d = duplet_desc();
    chud_item* v = get_visual();
    skeleton_instance* k = v ? v->instance : nullptr;
    if (d && k)
        for (uint32_t i = 0; i < 4; ++i) {
            const bool held = i < capacity();
            if (d->shell_bone_ids[i] != 0xFFFF) k->set_bone_visible(d->shell_bone_ids[i], held && spent[i]);
            if (d->patron_bone_ids[i] != 0xFFFF)
                k->set_bone_visible(d->patron_bone_ids[i], held && loaded[i] && !spent[i]);
        }
    // A spent shell stays in its barrel until the gun is broken open.
    if (hud_anim_debug.get() && k)
        log_printf("* [weapon] %s: shells %u %u live, %u %u spent", duplet_name(*this),
                   uint32_t(loaded[left] && !spent[left]), uint32_t(loaded[right] && !spent[right]),
                   uint32_t(spent[left]), uint32_t(spent[right]));
}

// A new model knows nothing of the barrels, so the marks are rebuilt from the count and applied to
// it. Spent marks are kept, and barrels already fired show their cases.
void weapon_duplet::on_hud_visual_created() {
    weapon_magazined::on_hud_visual_created();
    sync_shells(true);
    show_shells();
}

bool weapon_duplet::load_config(archive_stream& ar, uint16_t version) {
    const bool ok = weapon_magazined::load_config(ar, version);
    // The marks are cleared even if the base load failed. They stay empty until sync_shells
    // derives them from the loaded count.
    for (uint32_t i = 0; i < 4; ++i)
        loaded[i] = spent[i] = 0;
    last_attack = no_attack;
    return ok;
}

// Counts the wait down from milliseconds to seconds and stops at zero, the value at which attack
// allows the next shot without a first-person model.
void weapon_duplet::update_post(uint32_t time) {
    weapon_magazined::update_post(time);
    npc_wait -= float(time) * 0.001f;
    if (npc_wait < 0.0f) npc_wait = 0.0f;
}
