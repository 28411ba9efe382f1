// The electric weapon: the tank's pressure is its charge. A shot lowers the charge's ceiling and
// the charge further below it; the charge recovers towards the ceiling, and a shot fired before
// it has recovered is weaker. Pumping raises the ceiling again.
#include <cmath>

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

const char* hellbreath_name(const uobject& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

bool near_equal(float a, float b) {
    return std::fabs(a - b) < 1e-5f;
}

} // namespace

float weapon_hellbreath::shot_power(bool recompute) {
    if (near_equal(charge_limit, heat) && near_equal(heat, pressure_max())) power_factor = 1.0f;
    if (!recompute) return power_factor;
    const float f = power_factor, m = min_power(), d = shot_drop();
    const float floor = charge_at_shot - (f * (1.0f - m) + m) * d * overdrop();
    const float span = charge_limit - floor;
    if (!(span > 0.0f))
        power_factor = 0.0f;
    else
        power_factor = floor > 0.0f ? (heat - floor) / span : heat / span;
    if (power_factor < 0.0f) power_factor = 0.0f;
    if (power_factor > 1.0f) power_factor = 1.0f;
    return power_factor;
}

float weapon_hellbreath::power_scale() {
    const float m = min_power();
    return m + (1.0f - m) * shot_power(true);
}

void weapon_hellbreath::shot_values(weapon_bullet_params& bp) const {
    // The charge's power scale stands in for the air's pressure factor.
    const float k = const_cast<weapon_hellbreath*>(this)->power_scale();
    for (const uint32_t i : {0u, 1u, 4u, 8u}) // power, impulse, speed, fire distance
        bp.values[i] *= k;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: shot at charge %.2f of %.2f, power %.3f", hellbreath_name(*this), heat,
                   charge_limit, k);
}

void weapon_hellbreath::after_shell_ejected() {
    action_sounds[31].cancel();
    const float d = shot_drop();
    if (!(d > 0.0f)) return;
    const float m = min_power();
    // The share the shot's values took (recomputed once a shot, as they were made).
    const float drop = (shot_power(false) * (1.0f - m) + m) * d;
    charge_at_shot = heat;
    charge_limit -= drop;
    if (charge_limit < 0.0f) charge_limit = 0.0f;
    // The charge falls past the ceiling; an empty one says nothing more.
    heat -= drop * overdrop();
    if (heat < 0.0f) heat = 0.0f;
    if (charge_limit > d) play_action_sound(31, 0, 0, 1, "weapon_hellbreath::charging");
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: charge now %.2f, ceiling %.2f", hellbreath_name(*this), heat,
                   charge_limit);
}

void weapon_hellbreath::update_pressure(float dt) {
    if (heat < charge_limit) {
        heat += recovery_rate() * dt;
        if (heat > charge_limit) heat = charge_limit;
    }
    weapon_pneumo::update_pressure(dt);
    // Pumping at the ceiling lifts it with the charge.
    if (heat >= charge_limit && fsm.state == e_pump_stroke) {
        charge_limit = heat;
        weapon_pneumo::update_pressure(0.0f);
    }
}

bool weapon_hellbreath::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon_pneumo::load_config(ar, version)) return false;
    power_factor = 1.0f;
    charge_limit = charge_at_shot = heat;
    fatality_pending = false;
    return true;
}

bool weapon_hellbreath::load_state(archive_stream& ar, uint16_t version) {
    if (!weapon_pneumo::load_state(ar, version)) return false;
    // Only the charge is kept: its ceiling starts there again.
    power_factor = 1.0f;
    charge_limit = charge_at_shot = heat;
    return true;
}
