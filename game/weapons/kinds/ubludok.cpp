// The overheating rifle: its temperature, the steam that shows it, and the breakdown of the
// player's rifle at the top of the heat range.
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

const char* ubludok_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

} // namespace

const char* weapon_ubludok::state_name(uint8_t s) const {
    return s == e_oblom ? "e_oblom" : weapon_5_45::state_name(s);
}

const sound_ref* weapon_ubludok::action_sound_record(uint32_t action) const {
    const uint32_t first = weapon_ubludok_desc::first_sound;
    if (action >= first && action < first + weapon_ubludok_desc::sound_count)
        return heat_desc ? &heat_desc->sounds[action - first] : nullptr;
    return weapon_5_45::action_sound_record(action);
}

void weapon_ubludok::set_steam_puffs(float heat) {
    uint32_t n = uint32_t(heat * float(max_puffs));
    if (n > max_puffs) n = max_puffs;
    if (n == steam_puffs) return;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: steam puffs %u -> %u", ubludok_name(*this), steam_puffs, n);
    steam_puffs = n;
}

void weapon_ubludok::update_hiss(float heat) {
    sound_ref& hiss = action_sounds[21];
    float v = heat * (heat_desc ? heat_desc->snd_steam_max_volume : 0.0f);
    if (v < 0.0f) v = 0.0f;
    // Put away, the rifle cools in silence.
    const bool away = fsm.state == 14 || fsm.state == item_fsm::state_none;
    if (v > 0.01f && !away) {
        if (!hiss.is_playing())
            play_action_sound(21, heat_desc ? heat_desc->snd_oblom_ai_type : 0u, 1, 0,
                              "weapon_ubludok::oblom_steam");
        hiss.set_volume(v);
    } else {
        hiss.cancel();
    }
}

void weapon_ubludok::update_heat(uint32_t time_ms) {
    const weapon_ubludok_desc* d = heat_desc;
    if (!d || !d->loaded) return;
    const float s = float(time_ms) * 0.001f;
    // An empty magazine fires nothing and so heats nothing.
    if (is_firing())
        temperature += heating_speed() * s;
    else
        temperature -= d->cooling_speed * s;
    if (temperature > d->max_heating) temperature = d->max_heating;
    if (temperature < 0.0f) temperature = 0.0f;
    const float h0 = d->heat_of(temperature_old), h = d->heat_of(temperature);
    if (has_hud_visual()) set_steam_puffs(h);
    update_hiss(h);
    temperature_old = temperature;
    // Only the crossing breaks the rifle: one loaded at the top stays whole until it cooled.
    if (h0 < 1.0f && h >= 1.0f && holder_is_player() && !overheated()) {
        set_overheated(true);
        if (hud_anim_debug.get())
            log_printf("* [weapon] %s: overheated at %.1f", ubludok_name(*this), temperature);
    }
}

void weapon_ubludok::on_out_of_ammo() {
    // A pull on the overheated rifle cracks once.
    if (overheated() && status < 2 && get_loaded(true) != 0) {
        play_action_sound(20, heat_desc ? heat_desc->snd_oblom_ai_type : 0u, 0, 1,
                          "weapon_ubludok::oblom_crack");
        set_status(2);
        if (hud_anim_debug.get())
            log_printf("* [weapon] %s: overheated, no shot, %u rounds loaded", ubludok_name(*this),
                       get_loaded(true));
    }
    weapon_5_45::on_out_of_ammo();
}

str_shared weapon_ubludok::reload_motion(bool empty) const {
    // A reload that changes the kind of rounds has a motion of its own.
    if (reload_changes_kind() && heat_desc && !heat_desc->anim_reload_special.base.empty())
        return heat_desc->anim_reload_special.base;
    return weapon_5_45::reload_motion(empty);
}

bool weapon_ubludok::own_transition() {
    // The breakdown holds the rifle until its motion ends; only putting it away goes first.
    if (fsm.state == e_oblom) return fsm.target() != weapon_state::e_hiding;
    return weapon_5_45::own_transition();
}

bool weapon_ubludok::own_state_entry(uint8_t s) {
    if (s != e_oblom) return weapon_5_45::own_state_entry(s);
    play_action_sound(19, heat_desc ? heat_desc->snd_oblom_ai_type : 0u, 0, 1,
                      "weapon_ubludok::switch2_oblom");
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: breakdown at %.1f, %u rounds loaded", ubludok_name(*this), temperature,
                   get_loaded(true));
    const str_shared motion = heat_desc ? heat_desc->anim_oblom.base : str_shared();
    // Without a motion (or a first-person model) the breakdown has nothing to wait for.
    if (motion.empty() || !has_hud_visual() || !anim.holder_hud_mode()) {
        on_motion_end(e_oblom);
        return true;
    }
    play_motion(motion, e_oblom);
    return true;
}

void weapon_ubludok::finish_oblom() {
    set_overheated(false);
    temperature = temperature_old = 0.0f;
    set_status(0);
    fsm.set_input_state(0, false);
    fsm.set_target_state(0);
    fsm.switch_state(0, 1);
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: breakdown over, cold", ubludok_name(*this));
}

void weapon_ubludok::on_motion_end(uint32_t mark) {
    if (mark == e_oblom) {
        if (fsm.state == e_oblom) finish_oblom();
        return;
    }
    weapon_5_45::on_motion_end(mark);
}

void weapon_ubludok::hands_leave() {
    action_sounds[19].cancel();
    weapon_5_45::hands_leave();
}

void weapon_ubludok::hands_leave_now() {
    action_sounds[19].cancel();
    weapon_5_45::hands_leave_now();
}

void weapon_ubludok::update_post(uint32_t time) {
    weapon_5_45::update_post(time);
    // The overheated rifle breaks down as soon as it rests or aims.
    const uint8_t s = fsm.state;
    if (overheated() && parent.is_alive() && (s == 0 || s == 3)) {
        if (s == 3) aim_end();
        fsm.set_input_state(e_oblom, false);
        fsm.set_target_state(e_oblom);
        fsm.switch_state(e_oblom, 1);
    }
    update_heat(time);
}

void weapon_ubludok::destroy() {
    weapon_5_45::destroy();
    temperature = temperature_old = 0.0f;
}

bool weapon_ubludok::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon_5_45::load_config(ar, version)) return false;
    // A rifle placed or saved overheated is whole again; its heat stays.
    set_overheated(false);
    steam_puffs = 0;
    io(ar, "temperature", temperature);
    io(ar, "temperature_old", temperature_old);
    bool radiator = has_attachment(radiator_id);
    io(ar, "ad_radiator", radiator);
    if (ar.failed()) return false;
    if (radiator)
        attachment_bits |= attachment_mask(radiator_id);
    else
        attachment_bits &= ~attachment_mask(radiator_id);
    if (heat_desc && temperature > heat_desc->max_heating) temperature = heat_desc->max_heating;
    if (!(temperature >= 0.0f)) temperature = 0.0f;
    if (!(temperature_old >= 0.0f)) temperature_old = 0.0f;
    return true;
}

void weapon_ubludok::save_config(archive_stream& ar) {
    weapon_5_45::save_config(ar);
    io(ar, "temperature", temperature);
    io(ar, "temperature_old", temperature_old);
    bool radiator = has_attachment(radiator_id);
    io(ar, "ad_radiator", radiator);
}
