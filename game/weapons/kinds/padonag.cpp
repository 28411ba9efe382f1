// The open-bolt rifle: the bolt that stays open after the last round, and one shot a pull.
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

const char* padonag_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

} // namespace

void weapon_padonag::lock_return() {
    if (get_loaded(true) != 0) {
        if (hud_anim_debug.get())
            log_printf("* [weapon] %s: bolt returns, motion \"%s\"", padonag_name(*this),
                       padonag_desc && padonag_desc->anim_zatvor_out.c_str()
                           ? padonag_desc->anim_zatvor_out.c_str()
                           : "");
        return;
    }
    bolt_open = true;
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: bolt stays open", padonag_name(*this));
}

str_shared weapon_padonag::reload_motion(bool empty) const {
    // The open bolt reloads with the class's own motion from empty.
    if (bolt_open && padonag_desc && !padonag_desc->anim_reload_empty.base.empty())
        return padonag_desc->anim_reload_empty.base;
    return weapon_5_45::reload_motion(empty);
}

bool weapon_padonag::own_input(uint32_t action, bool pressed) {
    if (action == 29 && pressed) single_fired = 0;
    return weapon_5_45::own_input(action, pressed);
}

void weapon_padonag::on_motion_end(uint32_t mark) {
    if (mark == shot_mark) return;
    // The reload from empty closes the bolt.
    if (mark == weapon_state::e_reload_empty && fsm.state == mark) bolt_open = false;
    weapon_5_45::on_motion_end(mark);
}

void weapon_padonag::on_hud_motion_event(const str_shared& event, float time) {
    if (padonag_desc && !padonag_desc->lock_return.empty() && event == padonag_desc->lock_return) {
        lock_return();
        return;
    }
    weapon_5_45::on_hud_motion_event(event, time);
}

void weapon_padonag::update_post(uint32_t time) {
    const uint32_t before = shots_counted;
    // Without automatic fire the player's held trigger has fired its one shot.
    if (!autofire() && single_fired && holder_is_player()) trigger = 0;
    weapon_5_45::update_post(time);
    if (shots_counted == before) return;
    if (!autofire()) single_fired = 1;
    // The shot's motion carries the bolt's event; without a first-person model the bolt steps at
    // once, and the rifle is back at rest.
    const str_shared motion =
        magazined_desc ? magazined_desc->motions[weapon_magazined_section::m_shoot].base : str_shared();
    if (has_hud_visual() && anim.holder_hud_mode() && !motion.empty()) {
        play_motion(motion, shot_mark);
        return;
    }
    lock_return();
    if (!has_hud_visual() && !autofire() && weapon_state::in_burst_state(fsm.state)) {
        fsm.set_input_state(0, false);
        fsm.set_target_state(0);
        fsm.switch_state(0, 1);
    }
}

bool weapon_padonag::load_config(archive_stream& ar, uint16_t version) {
    bolt_open = false;
    single_fired = 0;
    if (!weapon_5_45::load_config(ar, version)) return false;
    bool automatic = autofire();
    io(ar, "ad_autofire", automatic);
    if (ar.failed()) return false;
    attachment_bits = automatic ? attachment_bits | attachment_mask(autofire_id)
                                : attachment_bits & ~attachment_mask(autofire_id);
    return true;
}

void weapon_padonag::save_config(archive_stream& ar) {
    weapon_5_45::save_config(ar);
    bool automatic = autofire();
    io(ar, "ad_autofire", automatic);
}
