// The rotary barrels on the air tank: fire or aim spins them up under the tank's pressure, they
// turn while either holds and slow down at rest, spending air while they turn; each loop of the
// barrels' band motion fires a shot while the trigger holds. The flamethrower on the same barrels
// fires every shot the rate allows while they turn, and burns its burner meanwhile.
#include <cmath>

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

const char* gatling_name(const uobject& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

bool gatling_hidden(uint8_t s) {
    return s == 14 || s == item_fsm::state_none;
}

} // namespace

const char* weapon_gatling::state_name(uint8_t s) const {
    switch (s) {
    case e_turning:
        return "e_turning";
    case e_spin_up:
        return "e_spin_up";
    default:
        return weapon_pneumo::state_name(s);
    }
}

const sound_ref* weapon_gatling::action_sound_record(uint32_t action) const {
    if (action == 30) return gatling_desc ? &gatling_desc->snd_turn : nullptr;
    return weapon_pneumo::action_sound_record(action);
}

void weapon_gatling::try_acceleration() {
    // No air, no turning: a pull says so once.
    if (rpm_limit() < 0.001f) {
        if (status == 1) {
            play_action_sound(28, ignore_ai_type(), 0, 1, "weapon_gatling::try_acceleration");
            set_status(2);
            if (hud_anim_debug.get())
                log_printf("* [weapon] %s: no pressure to turn: %.2f", gatling_name(*this), heat);
        }
        return;
    }
    start_spin_up();
}

void weapon_gatling::on_pressure_out(float remainder) {
    (void)remainder;
    if (is_spinning()) fsm.switch_state(0, 1);
}

void weapon_gatling::update_pressure(float dt) {
    // Turning spends the air; the bleed and the pump wait for rest.
    if (is_spinning()) {
        if (gatling_desc) drop_pressure(gatling_desc->pressure_rotation_drop * dt, false);
        return;
    }
    weapon_pneumo::update_pressure(dt);
}

void weapon_gatling::update_barrel_band(float x) {
    const weapon_gatling_desc::band* b = gatling_desc ? gatling_desc->band_for(x) : nullptr;
    if (!b || b->anim == barrel_band) return;
    barrel_band = b->anim;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: barrels at %.0f rpm, band \"%s\"", gatling_name(*this), rpm,
                   b->anim.c_str() ? b->anim.c_str() : "");
    if (!b->anim.empty()) play_motion(b->anim, e_turning);
}

void weapon_gatling::start_turn_sound() {
    if (std::fabs(rpm) < 1e-5f) return;
    play_action_sound(30, ignore_ai_type(), 0, 1, "weapon_gatling::start_turn_sound");
}

void weapon_gatling::on_fire_event() {
    if (!trigger_held) return;
    if (can_shoot_now())
        shoot_once();
    else
        on_out_of_ammo();
    start_turn_sound();
}

void weapon_gatling::fire_by_rate(float dt) {
    if (!trigger_held) {
        fire_wait = 0.0f;
        return;
    }
    fire_wait -= dt;
    const float interval = shot_interval();
    while (fire_wait <= 0.0f) {
        if (!can_shoot_now()) {
            on_out_of_ammo();
            fire_wait = 0.0f;
            break;
        }
        fire_wait += interval;
        shoot_once();
        // Without a rate of fire: one shot a frame.
        if (!(interval > 0.0f)) {
            fire_wait = 0.0f;
            break;
        }
        if (fsm.state != e_turning) break;
    }
}

void weapon_gatling::turning_update(float dt) {
    if (has_hud_visual())
        update_barrel_band(rpm);
    else
        fire_by_rate(dt);
}

void weapon_gatling::update_post(uint32_t time) {
    weapon_pneumo::update_post(time);
    if (!gatling_desc) return;
    const float t = float(time);
    const float limit = rpm_limit();
    const float ready = max_turn_rpm(limit);
    const float before = rpm;
    if (is_spinning())
        rpm += t * gatling_desc->acceleration;
    else
        rpm -= t * gatling_desc->deceleration;
    if (rpm > limit) rpm = limit;
    if (rpm < 0.0f) rpm = 0.0f;
    if (std::fabs(before) >= 1e-7f && rpm == 0.0f) {
        if (hud_anim_debug.get()) log_printf("* [weapon] %s: barrels stopped", gatling_name(*this));
        on_stop_turning();
    }
    if (fsm.state == e_spin_up && limit >= 0.001f) {
        if (before == 0.0f) {
            on_start_turning();
        } else if (rpm >= ready - 0.001f) {
            if (hud_anim_debug.get())
                log_printf("* [weapon] %s: spun up to %.0f rpm at pressure %.2f", gatling_name(*this), rpm,
                           heat);
            fsm.switch_state(e_turning, 1);
        }
    }
    if (fsm.state == e_turning) turning_update(t * 0.001f);
}

bool weapon_gatling::own_input(uint32_t action, bool pressed) {
    const uint8_t s = fsm.state;
    if ((action != 29 && action != 30) || pump_state(s) || gatling_hidden(s))
        return weapon_pneumo::own_input(action, pressed);
    if (action == 29) {
        trigger = pressed ? 1 : 0;
        trigger_held = pressed ? 1 : 0;
        // One click a pull.
        set_status(pressed ? 1 : 0);
    } else {
        aim_held = pressed ? 1 : 0;
    }
    if (pressed)
        fsm.set_target_state(e_turning);
    else if (!trigger_held && !aim_held && fsm.target() == e_turning)
        fsm.set_target_state(0);
    fsm.update_transitions();
    return true;
}

bool weapon_gatling::own_transition() {
    const uint8_t s = fsm.state, t = fsm.target();
    if (gatling_hidden(s)) return false;
    if (pump_state(s)) return weapon_pneumo::own_transition();
    if (s == e_turning || s == e_spin_up) {
        if (t == e_turning) return true;
        fsm.switch_state(t == 1 ? 1 : 0, 1);
        // Pumping, putting away or reloading go on from rest.
        return t == 0 || t == 1 ? true : weapon_pneumo::own_transition();
    }
    if (t == e_turning) {
        if (s == 0 || s == 1) try_acceleration();
        return true;
    }
    return weapon_pneumo::own_transition();
}

bool weapon_gatling::own_state_entry(uint8_t s) {
    if (s == e_spin_up) {
        if (gatling_desc && !gatling_desc->anim_turn.empty() && anim.holder_hud_mode())
            play_motion(gatling_desc->anim_turn, e_spin_up);
        return true;
    }
    if (s == e_turning) {
        // The band of the speed plays afresh.
        barrel_band = str_shared();
        return true;
    }
    return weapon_pneumo::own_state_entry(s);
}

void weapon_gatling::on_motion_end(uint32_t mark) {
    if (mark == e_turning) {
        // The band motion loops while the barrels turn.
        if (fsm.state == e_turning && !barrel_band.empty()) play_motion(barrel_band, e_turning);
        return;
    }
    if (mark == e_spin_up) return;
    weapon_pneumo::on_motion_end(mark);
}

void weapon_gatling::on_hud_motion_event(const str_shared& event, float time) {
    if (gatling_desc && !gatling_desc->event_fire.empty() && event == gatling_desc->event_fire) {
        if (fsm.state == e_turning) on_fire_event();
        return;
    }
    weapon_pneumo::on_hud_motion_event(event, time);
}

bool weapon_gatling::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon_pneumo::load_config(ar, version)) return false;
    rpm = 0.0f;
    trigger_held = aim_held = 0;
    fire_wait = 0.0f;
    barrel_band = str_shared();
    return true;
}

// ---- the flamethrower ---------------------------------------------------------------------------

const sound_ref* weapon_flamethrower::action_sound_record(uint32_t action) const {
    if (action == burner_action) return flame_desc ? &flame_desc->snd_burner : nullptr;
    return weapon_gatling::action_sound_record(action);
}

void weapon_flamethrower::start_spin_up() {
    if (ammo_count() != 0) {
        fsm.switch_state(e_spin_up, 1);
        return;
    }
    on_out_of_ammo();
}

void weapon_flamethrower::on_start_turning() {
    flame_on = false;
    burner_on = true;
    if (!action_sounds[burner_action].is_playing())
        play_action_sound(burner_action, ignore_ai_type(), 1, 1, "weapon_flamethrower::on_start_turning");
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: burner lit", gatling_name(*this));
}

void weapon_flamethrower::on_stop_turning() {
    if (!burner_on) return;
    burner_on = false;
    action_sounds[burner_action].stop_fade(0.5f);
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: burner out", gatling_name(*this));
}

void weapon_flamethrower::stop_fire() {
    shoot.stop_particles();
    action_sounds[shot_action()].stop_fade(0.5f);
    if (!flame_on) return;
    flame_on = false;
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: flame out", gatling_name(*this));
}

void weapon_flamethrower::set_status(uint8_t v) {
    if (v == 2 && is_spinning()) {
        stop_fire();
        on_stop_turning();
    }
    weapon_gatling::set_status(v);
}

void weapon_flamethrower::shot_values(weapon_bullet_params& bp) const {
    weapon_gatling::shot_values(bp);
    bp.bytes[0] = 0;
}

void weapon_flamethrower::after_shell_ejected() {
    weapon_gatling::after_shell_ejected();
    if (flame_on) return;
    flame_on = true;
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: flame lit", gatling_name(*this));
}

void weapon_flamethrower::turning_update(float dt) {
    if (fsm.target() == e_turning) fire_by_rate(dt);
}

bool weapon_flamethrower::own_input(uint32_t action, bool pressed) {
    if (action == 29 && !pressed) stop_fire();
    return weapon_gatling::own_input(action, pressed);
}
