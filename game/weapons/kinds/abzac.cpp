// The burst-fire rifle: single shots on the trigger (automatic fire only with its flag fitted),
// and on aim the class's burst of a set count at its own rate, ended by a return motion and
// camera track.
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/items/chud_item.h"
#include "game/weapons/weapon_classes.h"

// Adds a burst to the magazine-fed weapon's behaviour, as a state of its own with a closing state
// after it. own_input starts the burst, update_post drives it frame by frame through
// update_ugly_fire, and return_to_rest leads back to state 0 when its motion ends or, without a
// motion, at a later update. ugly_shots counts the burst's rounds and, while it is not zero, also
// keeps new input out. What these states do not cover is passed to the base class.
extern console_var<int32_t> hud_anim_debug;

namespace {

const char* abzac_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

// The reload targets a press must not cut short.
bool reload_target(uint8_t t) {
    return t == 9 || t == 11 || t == 34 || t == 49 || t == 54;
}

} // namespace

const char* weapon_abzac::state_name(uint8_t s) const {
    switch (s) {
    case ugly_fire:
        return "e_ugly_fire";
    case return_to_rest:
        return "e_return_to_normal";
    default:
        return weapon_magazined::state_name(s);
    }
}

// True means the action has been used up here, false leaves it to the base class. Action 29 is the
// trigger, action 30 asks for the burst.
bool weapon_abzac::own_input(uint32_t action, bool pressed) {
    if (action != 29 && action != 30) return false;
    const uint8_t s = fsm.state;
    // The burst and its end run to their close; a reload under way keeps its course.
    if (s == ugly_fire || s == return_to_rest || ugly_shots != 0 || reload_target(fsm.target())) {
        // The trigger is still recorded while the press is held back, so its state is right when
        // the burst or reload is over.
        if (action == 29) trigger = pressed ? 1 : 0;
        return true;
    }
    if (action == 29) {
        // A fresh press allows the next single shot; holding the trigger does not, since
        // update_post clears it once single_fired is set.
        if (pressed) single_fired = 0;
        return false;
    }
    if (!pressed) {
        // Released with rounds left the burst goes on; an empty magazine drops the request.
        if (get_loaded(true) == 0) {
            fsm.set_input_state(0, false);
            ugly_shots = 0;
        }
        return true;
    }
    if (is_reloading_ext()) return true;
    if (s != 0 || holder_wants_lowered()) return true;
    if (get_loaded(true) == 0) {
        on_out_of_ammo();
        return true;
    }
    if (can_shoot_now()) start_ugly_fire();
    return true;
}

void weapon_abzac::start_ugly_fire() {
    ugly_shots = 0;
    // Time left over below zero would be paid out as extra shots: at an interval of 0.125, a timer
    // of -0.25 would release three in the first frame. A positive rest stays and delays the burst.
    if (shot_timer < 0.0f) shot_timer = 0.0f;
    fsm.switch_state(ugly_fire, 1);
    fsm.set_target_state(ugly_fire);
}

bool weapon_abzac::own_state_entry(uint8_t s) {
    const weapon_abzac_section* d = abzac_desc();
    if (s == ugly_fire) {
        shoot.firing = 1;
        if (d && has_hud_visual() && !d->shot_attack_meh.empty()) play_motion(d->shot_attack_meh, ugly_fire);
        return true;
    }
    if (s == return_to_rest) {
        fsm.set_input_state(0, false);
        // Assumes there is no motion to wait for; update_post then closes the state. When a motion
        // does play, the flag is cleared and on_motion_end closes it.
        return_pending = 1;
        if (d && has_hud_visual() && !d->anim_return_to_normal.empty()) {
            play_motion(d->anim_return_to_normal, return_to_rest);
            return_pending = 0;
            if (!d->ugly_out_track.empty())
                if (chud_item* v = get_visual())
                    v->play_camera_track(d->ugly_out_track, true, 1, -1.0f, -1.0f, 0.0f);
        }
        return true;
    }
    // Put away or reloaded, a burst is forgotten.
    if (s == weapon_state::e_hiding || s == weapon_state::e_reload || s == weapon_state::e_reload_empty)
        ugly_shots = 0;
    return weapon_magazined::own_state_entry(s);
}

void weapon_abzac::on_motion_end(uint32_t mark) {
    // The end of the burst's motion does not end the burst; update_ugly_fire does that by rounds
    // and ammunition.
    if (mark == ugly_fire) return;
    if (mark == return_to_rest) {
        // A mark that arrives after the state was left must not pull the weapon back to state 0.
        if (fsm.state != return_to_rest) return;
        fsm.set_input_state(0, false);
        fsm.set_target_state(0);
        fsm.switch_state(0, 1);
        return;
    }
    weapon_magazined::on_motion_end(mark);
}

void weapon_abzac::ugly_shot() {
    shoot.firing = 1;
    const vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    ++shots_counted;
    ++ugly_shots;
    fire(pos, dir, fire_frame[2], 0);
    play_action_sound(19, shoot_ai_type(), 0, 1, "abzac::ugly_fire");
    play_action_sound(4, ignore_ai_type(), 0, 1, "magazined::shell");
    if (has_hud_visual()) play_shot_variant();
    const matrix& shell = fire_transform(1);
    shoot.eject_shell(vec3f{shell.m[3][0], shell.m[3][1], shell.m[3][2]});
    shoot.start_particles();
    shoot.start_smoke(has_hud_visual());
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: burst shot %u, %u left", abzac_name(*this), ugly_shots, get_loaded(true));
}

// Fires what the elapsed time allows and ends the burst when the count is reached or the magazine
// is empty. Without a section the count is zero, so the burst ends at once.
void weapon_abzac::update_ugly_fire(float dt) {
    const weapon_abzac_section* d = abzac_desc();
    const uint32_t count = d ? d->ugly_fire_count : 0u;
    const float interval = d ? d->ugly_interval : 0.0f;
    if (shot_timer > 0.0f) shot_timer -= dt;
    while (shot_timer <= 0.0f && ugly_shots < count && get_loaded(true) != 0) {
        // Adding the interval instead of setting it keeps the rate independent of the frame
        // length: with 0.05 left, an interval of 0.05 and a frame of 0.12, two shots leave and
        // 0.03 remains.
        shot_timer += interval;
        ugly_shot();
        // Without a rate the burst would leave at once: one shot a frame then.
        if (!(interval > 0.0f)) break;
    }
    if (ugly_shots < count && get_loaded(true) != 0) return;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: burst of %u ended, %u left", abzac_name(*this), ugly_shots,
                   get_loaded(true));
    // Cleared before the state changes, because own_input takes any count but zero as a burst
    // still running.
    ugly_shots = 0;
    stop_firing();
    fsm.set_target_state(return_to_rest);
    fsm.switch_state(return_to_rest, 1);
}

// Shots are noticed by comparing the counter around the base update, which fires the ordinary
// ones. The trigger has to be cleared before that update, or a held trigger would fire again
// without the automatic flag.
void weapon_abzac::update_post(uint32_t time) {
    const uint32_t before = shots_counted;
    // Without automatic fire the player's held trigger has fired its one shot.
    if (!autofire() && single_fired && holder_is_player()) trigger = 0;
    weapon_magazined::update_post(time);
    if (shots_counted != before && fsm.state != ugly_fire) single_fired = 1;
    if (fsm.state == ugly_fire) {
        // The update time is in milliseconds and the shot timer in seconds: 16 becomes 0.016.
        update_ugly_fire(float(time) * 0.001f);
    } else if (fsm.state == return_to_rest && return_pending) {
        return_pending = 0;
        fsm.set_target_state(0);
        fsm.switch_state(0, 1);
    }
}

void weapon_abzac::on_hud_motion_event(const str_shared& event, float time) {
    using section = weapon_magazined_section;
    const str_shared* fill =
        magazined_desc ? &magazined_desc->reload_events[section::ev_shells_reload] : nullptr;
    // The event completes a reload only while one is pending; at other times it goes to the base
    // class like any other.
    if (fill && !fill->empty() && event == *fill && reload_pending) {
        finish_reload();
        ugly_shots = 0;
        return;
    }
    weapon_magazined::on_hud_motion_event(event, time);
}

void weapon_abzac::show_patron_bones(uint32_t count) {
    chud_item* v = get_visual();
    skeleton_instance* k = v ? v->instance : nullptr;
    if (!magazined_desc || !k) return;
    const uint32_t shown =
        weapon_magazined_base::show_patron_bones(*k, magazined_desc->patron_bones, cartridge_bones, count);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: cartridges %u of %u shown", abzac_name(*this), shown, cartridge_bones);
}

const sound_ref* weapon_abzac::action_sound_record(uint32_t action) const {
    const weapon_abzac_section* d = abzac_desc();
    // The burst's shot sound comes from this weapon's section when it names one; otherwise the
    // base class looks the action up.
    if (action == 19 && d && !d->ugly_sound.name.empty()) return &d->ugly_sound;
    return weapon_magazined::action_sound_record(action);
}

bool weapon_abzac::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon_magazined::load_config(ar, version)) return false;
    bool compens = compensator(), automatic = autofire();
    io(ar, "ad_compens", compens);
    io(ar, "ad_autofire", automatic);
    // Checked before any bit is touched, so a failed read leaves the fitted attachments as they
    // were.
    if (ar.failed()) return false;
    uint64_t bits = attachment_bits;
    // Each flag sets or clears just its own bit, and the other attachments keep theirs. The
    // finished word is then applied in one call.
    bits = compens ? bits | attachment_mask(compensator_id) : bits & ~attachment_mask(compensator_id);
    bits = automatic ? bits | attachment_mask(autofire_id) : bits & ~attachment_mask(autofire_id);
    set_attachment_word(bits);
    ugly_shots = 0;
    single_fired = 0;
    return true;
}

void weapon_abzac::save_config(archive_stream& ar) {
    weapon_magazined::save_config(ar);
    bool compens = compensator(), automatic = autofire();
    // Names and order must match load_config, which reads these two after the base class's part.
    io(ar, "ad_compens", compens);
    io(ar, "ad_autofire", automatic);
}
