// The aimed-reload shotgun: the reload from the aim that stays aimed, and the striker.
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

const char* ashot_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

} // namespace

str_shared weapon_ashot::reload_motion(bool empty) const {
    if (fsm.state == e_aimed_reload) return ashot_desc ? ashot_desc->anim_aim_reload.base : str_shared();
    return weapon_magazined::reload_motion(empty);
}

str_shared weapon_ashot::state_camera_track(uint8_t state) const {
    if (state == e_aimed_reload && has_hud_visual() && ashot_desc) return ashot_desc->reload_aim_track;
    return weapon_magazined::state_camera_track(state);
}

void weapon_ashot::on_motion_end(uint32_t mark) {
    if (mark == e_aimed_reload && fsm.state == e_aimed_reload) {
        // The rounds come in (unless the motion's event brought them), and the shotgun is aimed.
        finish_reload();
        set_status(0);
        fsm.set_input_state(3, false);
        fsm.switch_state(3, 1);
        return;
    }
    weapon_magazined::on_motion_end(mark);
}

void weapon_ashot::strike(const char* why) {
    ++strikes;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: striker (%s), motion \"%s\"", ashot_name(*this), why,
                   ashot_desc && ashot_desc->ashot_attack_empty.c_str()
                       ? ashot_desc->ashot_attack_empty.c_str()
                       : "");
}

void weapon_ashot::on_out_of_ammo() {
    // The dry pull's click moves the striker too, once a pull.
    const bool clicks = status <= 1 && get_loaded(true) == 0 && !reserve_box();
    weapon_magazined::on_out_of_ammo();
    if (clicks) strike("dry click");
}
