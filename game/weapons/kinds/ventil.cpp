// The bolt-lock rifle: one shot a pull, then the lock by hand before the next shot or reload.
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/object/class_ids.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

const char* ventil_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

} // namespace

bool weapon_ventil::ejects_shells() const {
    return params && params->class_id == class_id::weapon_vyhlop;
}

const char* weapon_ventil::state_name(uint8_t s) const {
    return s == e_lock ? "e_lock" : weapon_5_45::state_name(s);
}

void weapon_ventil::after_shot(bool aimed) {
    // One shot a pull: the held trigger lets no more go, and the rifle comes back to rest or aim
    // with the fire input dropped.
    trigger = 0;
    fire_held = 0;
    if (lock_needed() && get_loaded(true) != 0) {
        lock_pending = true;
        aimed_lock = aimed;
        if (hud_anim_debug.get())
            log_printf("* [weapon] %s: the bolt wants its lock, %u rounds loaded", ventil_name(*this),
                       get_loaded(true));
    }
    fsm.set_input_state(aimed ? 3 : 0, false);
    fsm.set_target_state(aimed ? 3 : 0);
    end_fire(0);
}

void weapon_ventil::start_lock(bool aimed) {
    aimed_lock = aimed;
    needs_lock_on_show = false;
    fsm.set_input_state(e_lock, false);
    fsm.set_target_state(e_lock);
    fsm.switch_state(e_lock, 1);
}

bool weapon_ventil::own_transition() {
    // The lock runs to its end; only putting the rifle away goes first.
    if (fsm.state == e_lock) return fsm.target() != weapon_state::e_hiding;
    return weapon_5_45::own_transition();
}

bool weapon_ventil::own_state_entry(uint8_t s) {
    if (s == weapon_state::e_showing)
        needs_lock_on_show = chamber_capacity() != 0 && bullets_in_burrel == 0 && magazine > 0;
    if (s != e_lock) return weapon_5_45::own_state_entry(s);
    const anim_variant* v =
        ventil_desc ? (aimed_lock ? &ventil_desc->anim_lock_aim_shoot : &ventil_desc->anim_lock_shoot)
                    : nullptr;
    const str_shared motion = v ? v->base : str_shared();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: lock%s, motion \"%s\"", ventil_name(*this), aimed_lock ? " aimed" : "",
                   motion.c_str() ? motion.c_str() : "");
    // Without a motion (or a first-person model) the lock has nothing to wait for.
    if (motion.empty() || !has_hud_visual() || !anim.holder_hud_mode()) {
        on_motion_end(e_lock);
        return true;
    }
    play_motion(motion, e_lock);
    return true;
}

void weapon_ventil::on_motion_end(uint32_t mark) {
    if (mark == e_lock) {
        if (fsm.state != e_lock) return;
        const uint8_t back = aimed_lock ? 3 : 0;
        lock_pending = aimed_lock = false;
        valve_busy = 0;
        fsm.set_input_state(back, false);
        fsm.set_target_state(back);
        fsm.switch_state(back, 0);
        if (hud_anim_debug.get()) log_printf("* [weapon] %s: bolt locked", ventil_name(*this));
        return;
    }
    weapon_5_45::on_motion_end(mark);
}

void weapon_ventil::on_hud_motion_event(const str_shared& event, float time) {
    // The lock's own event shows the cartridges it brings up.
    if (ventil_desc && !ventil_desc->event_fire.empty() && event == ventil_desc->event_fire) {
        refresh_cartridges();
        return;
    }
    weapon_5_45::on_hud_motion_event(event, time);
}

void weapon_ventil::update_post(uint32_t time) {
    const uint32_t before = shots_counted;
    const bool aimed = is_aimed();
    weapon_5_45::update_post(time);
    if (shots_counted != before && fsm.state != e_lock) after_shot(aimed);
    // The last round needs no lock.
    if (get_loaded(true) == 0) lock_pending = needs_lock_on_show = false;
    const uint8_t s = fsm.state;
    if ((lock_pending || needs_lock_on_show) && (s == 0 || s == 3)) start_lock(s == 3);
    valve_busy = (lock_pending || fsm.state == e_lock) ? 1 : 0;
}

void weapon_ventil::destroy() {
    lock_pending = aimed_lock = needs_lock_on_show = false;
    valve_busy = 0;
    weapon_5_45::destroy();
}

bool weapon_ventil::load_config(archive_stream& ar, uint16_t version) {
    lock_pending = aimed_lock = needs_lock_on_show = false;
    valve_busy = 0;
    if (!weapon_5_45::load_config(ar, version)) return false;
    bool hider = has_attachment(flashhider_id);
    io(ar, "ad_flashhider", hider);
    if (ar.failed()) return false;
    attachment_bits = hider ? attachment_bits | attachment_mask(flashhider_id)
                            : attachment_bits & ~attachment_mask(flashhider_id);
    return true;
}

void weapon_ventil::save_config(archive_stream& ar) {
    weapon_5_45::save_config(ar);
    bool hider = has_attachment(flashhider_id);
    io(ar, "ad_flashhider", hider);
}
