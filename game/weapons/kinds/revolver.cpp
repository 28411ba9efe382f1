// The revolver: the pull, the hammer's fall and the shot on its event, the cylinder's chambers on
// the first-person model, and the reload an empty pull starts.
#include <cstdio>

#include "animation/skeleton/skeleton.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/items/chud_item.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

bool revolver_fire_state(uint8_t s) {
    return s >= 67 && s <= 70;
}

const char* revolver_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

} // namespace

uint8_t weapon_revolver::fire_action_state() const {
    const uint8_t s = fsm.state, in = fsm.input();
    if ((is_aimed() && fsm.target() != 0) || in == 3 || s == 2) return 70;
    if (s == 39 || s == 40 || s == 69) return 69;
    if (special_in_use() || s == 35 || s == 37 || s == 68) return 68;
    return 67;
}

bool weapon_revolver::own_input(uint32_t action, bool pressed) {
    if (action != 29) return false;
    const uint8_t s = fsm.state;
    if (pressed) {
        // An empty cylinder with rounds to spare reloads on the pull instead of clicking.
        if (get_loaded(true) == 0 && (unlimited_ammo_now() || reserve_box())) {
            if (s == 37 || s == 39 || s == 43) return true;
            if (s != 12 && s != 13 && s != 16 && s != 18 && s != 38) {
                trigger = 1;
                if (start_reload()) chamber_index = 0;
                set_status(0);
                return true;
            }
        }
        // The hammer is not cocked again before the shot interval has run.
        if (may_fire_now() && shot_timer > 0.0f) return true;
        trigger = 1;
        set_status(0);
        const bool lowered = holder_is_player() && holder_wants_lowered();
        if (lowered) {
            if (s == 37) fsm.set_input_state(37, false);
        } else if (!special_allows_fire()) {
            fsm.set_input_state(0, false);
        } else {
            fsm.set_input_state(fire_action_state(), false);
        }
    } else {
        trigger = 0;
        switch (fsm.input()) {
        case 67:
            fsm.set_input_state(0, false);
            break;
        case 68:
            fsm.set_input_state(37, false);
            break;
        // The left-hand aimed pose is where its shot goes back to, as the left-hand rest is.
        case 69:
            fsm.set_input_state(39, false);
            break;
        case 70:
            fsm.set_input_state(3, false);
            break;
        default:
            if (s != 7) return false;
            fsm.set_input_state(fsm.input() == 0 && fsm.target() == 0 ? 0 : 3, false);
            break;
        }
    }
    if (can_accept_input()) accept_input();
    return true;
}

bool weapon_revolver::own_transition() {
    const uint8_t s = fsm.state, t = fsm.target();
    if (s == t) return false;
    switch (t) {
    case 0:
        if (s != 67) return false;
        fsm.switch_state(0, 0);
        return true;
    case 3:
        if (s != 70) return false;
        fsm.switch_state(3, 1);
        return true;
    case 37:
        if (s != 68) return false;
        fsm.switch_state(37, 0);
        return true;
    case 39:
        if (s != 69) return false;
        fsm.switch_state(39, 0);
        return true;
    case 67:
        if (s == 57) {
            fsm.set_target_state(58);
            return true;
        }
        if (s != 0 && s != 4) return false;
        pull_trigger(0);
        return true;
    case 68:
        if (s != 35 && s != 37) return false;
        pull_trigger(37);
        return true;
    case 69:
        if (s != 39) return false;
        pull_trigger(39);
        return true;
    case 70:
        if (s >= 4 || s == 1) return false;
        pull_trigger(3);
        return true;
    default:
        return false;
    }
}

bool weapon_revolver::own_state_entry(uint8_t s) {
    // The fire states play nothing of their own: the hammer's motion is under way.
    if (revolver_fire_state(s)) return true;
    // The rest a pull goes back to waits for the hammer's motion to end before its own motion.
    if (hammer_falling && (s == 0 || s == 3 || s == 37 || s == 39)) return true;
    if (s == weapon_state::e_reload || s == weapon_state::e_reload_empty) chamber_index = 0;
    return weapon_magazined::own_state_entry(s);
}

void weapon_revolver::fire() {
    // The magazine's burst state would take the pull's place and return to rest without a shot.
    if (!has_hud_visual()) return;
    weapon_magazined::fire();
}

void weapon_revolver::pull_trigger(uint8_t return_state) {
    const weapon_revolver_section* d = revolver_desc();
    const uint8_t fire_state = revolver_fire_state(fsm.target()) ? fsm.target() : uint8_t(67);
    // Without a first-person model nothing waits for a hammer's motion: the shot leaves now.
    if (!has_hud_visual() && shot_timer <= 0.0f) {
        fire_chamber();
        fsm.switch_state(fire_state, 1);
        fsm.set_target_state(return_state);
        shot_timer = d ? d->npc_fire_delay : 0.0f;
        return;
    }
    if (may_fire_now()) {
        shot_timer = shot_interval();
    } else if (status != 1) {
        shot_timer = shot_interval();
        if (get_loaded(true) != 0) return;
        // The dry pull clicks; the hammer falls all the same.
        on_out_of_ammo();
    }
    const str_shared attack = d ? d->anim_attack_boyek : str_shared();
    if (has_hud_visual() && !attack.empty()) {
        hammer_falling = 1;
        play_motion(attack, fire_state);
    } else if (has_hud_visual()) {
        // A model without the hammer's motion has no event to wait for.
        fire_chamber();
    }
    fsm.switch_state(fire_state, 1);
    fsm.set_target_state(return_state);
}

void weapon_revolver::fire_chamber() {
    if (holder_wants_lowered() || fsm.state == 1) return;
    const bool reserve = unlimited_ammo_now() || reserve_box() != nullptr;
    const bool nothing = get_loaded(true) == 0 && !reserve;
    if (status == 2) {
        if (get_loaded(true) == 0 && parent.is_alive() && magazined_desc && magazined_desc->auto_reload &&
            reserve)
            fsm.set_target_state(weapon_state::e_reload);
        set_status(nothing ? 1 : 0);
    }
    const uint32_t cap = chambers();
    const uint32_t fired = chamber_index;
    chamber_index = cap ? uint8_t((chamber_index + 1u) % cap) : uint8_t(0);
    if (nothing) return;
    if (fsm.state == 70) fsm.switch_state(3, 1);
    if (get_loaded(true) == 0) {
        // The hammer fell on an empty chamber.
        on_out_of_ammo();
        return;
    }
    shoot.firing = 1;
    shot_timer = 0.0f;
    const vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    ++shots_counted;
    fire(pos, dir, fire_frame[2], 0);
    if (has_hud_visual()) {
        // The spent case stays in its chamber: no shell leaves and none is heard falling.
        play_action_sound(1, shoot_ai_type(), 0, 1, "revolver::shoot");
        if (fsm.state != 2 && fsm.state != 4) play_shot_variant();
        shoot.start_particles();
        shoot.start_smoke(true);
    } else {
        shot_effects();
    }
    stop_firing();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: chamber %u fired, %u left", revolver_name(*this), fired, get_loaded(true));
}

void weapon_revolver::show_chambers(uint32_t count, uint8_t mask) {
    const weapon_revolver_section* d = revolver_desc();
    chud_item* v = get_visual();
    skeleton_instance* k = v ? v->instance : nullptr;
    if (!d || !k) return;
    const uint32_t cap = chambers();
    uint32_t live = 0, spent = 0;
    for (uint32_t i = 0; i < weapon_revolver_section::chamber_count; ++i) {
        const bool held = i < cap && (mask & (1u << i)) != 0;
        const bool show_live = held && i < count, show_case = held && i >= count;
        if (d->live_bones[i] != 0xFFFF) k->set_bone_visible(d->live_bones[i], show_live);
        if (d->case_bones[i] != 0xFFFF) k->set_bone_visible(d->case_bones[i], show_case);
        live += show_live ? 1u : 0u;
        spent += show_case ? 1u : 0u;
    }
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: chambers %u live, %u spent", revolver_name(*this), live, spent);
}

void weapon_revolver::on_hud_motion_event(const str_shared& event, float time) {
    const weapon_revolver_section* d = revolver_desc();
    if (d && !d->event_fire.empty() && event == d->event_fire) {
        const uint8_t s = fsm.state;
        if (s != 9 && s != 16 && s != 18 && s != 43 && s != 49) fire_chamber();
        return;
    }
    const uint8_t pending = reload_pending;
    weapon_magazined::on_hud_motion_event(event, time);
    if (pending && !reload_pending) {
        refill_cases();
        refresh_cartridges();
    }
}

void weapon_revolver::on_motion_end(uint32_t mark) {
    if (revolver_fire_state(uint8_t(mark))) {
        hammer_falling = 0;
        const uint8_t s = fsm.state;
        if (s == 0 || s == 3 || s == 37 || s == 39) play_state_motion(true);
        return;
    }
    const uint8_t pending = reload_pending;
    weapon_magazined::on_motion_end(mark);
    if (pending && !reload_pending) {
        refill_cases();
        refresh_cartridges();
    }
}

bool weapon_revolver::load_config(archive_stream& ar, uint16_t version) {
    const bool ok = weapon_magazined::load_config(ar, version);
    chamber_index = 0;
    refill_cases();
    return ok;
}

void weapon_revolver::update_post(uint32_t time) {
    weapon_magazined::update_post(time);
    // Beside the left-hand item the hammer's wait runs out as at rest.
    if (fsm.state == 37 || fsm.state == 39) {
        shot_timer -= float(time) * 0.001f;
        if (shot_timer < 0.0f) shot_timer = 0.0f;
    }
}
