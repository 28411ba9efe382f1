// The rotary barrels on the air tank: fire or aim spins them up under the tank's pressure, they
// turn while either holds and slow down at rest, spending air while they turn; each loop of the
// barrels' band motion fires a shot while the trigger holds. The flamethrower on the same barrels
// fires every shot the rate allows while they turn, and burns its burner meanwhile.
#include <cmath>
#include <cstdio>

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/attach_point.h"
#include "game/items/chud_item.h"
#include "game/session/color_anim.h"
#include "urender/front/crender.h"
#include "urender/scene/lighting/light_desc.h"
#include "game/weapons/weapon_classes.h"

// Each frame update_post moves the barrel speed, and that speed drives the rest: it takes spin-up
// into turning, reports the moments the barrels start and stop, and feeds the camera shake. Input
// sets the held flags and a target state, and own_transition turns that target into spin-up,
// turning or rest. Shots come by two paths: events in the hand model's motion, or a timer in
// fire_by_rate when there is no such model. The flamethrower keeps this machinery but fires by the
// timer in both cases, and adds two lamps and a fuel dial measured in seconds of fire already
// spent.
extern console_var<int32_t> hud_anim_debug;

namespace {

// Gives the log lines a string they can print: a null name becomes empty, since printing a null
// pointer through %s is undefined.
const char* gatling_name(const uobject& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

// In these states the gatling's own handling steps aside: own_input passes the action to the base
// class and own_transition returns false without trying anything.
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

// Reached from own_transition when turning is wanted from state 0 or 1. The limit is tested first
// so that e_spin_up is not entered with a speed limit of practically zero.
void weapon_gatling::try_acceleration() {
    // No air, no turning: a pull says so once.
    if (rpm_limit() < 0.001f) {
        // A trigger pull sets status 1, and the click moves it to 2, so later calls during the
        // same pull stay silent. Holding aim alone does not set status 1.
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
    // Going to state 0 makes update_post slow the barrels from the next check of is_spinning, and
    // lets update_pressure return to the tank's ordinary handling.
    if (is_spinning()) fsm.switch_state(0, 1);
}

bool weapon_gatling::is_pressure_locked() const {
    for (uint32_t i = 0; i < weapon_item_count(); ++i) {
        const weapon_item* w = weapon_item_at(i);
        // An item already being destroyed no longer counts, so its hold on the pressure ends
        // before it leaves the list.
        if (!w || (w->state_flags & uobject_destroying)) continue;
        if (w->keeps_tank_full()) return true;
    }
    return false;
}

void weapon_gatling::update_pressure(float dt) {
    // Turning spends the air; the bleed and the pump wait for rest.
    if (is_spinning()) {
        // The configured drop is per second, scaled by dt. A drop of 0.5 over a frame of 0.02
        // takes 0.01 of pressure.
        if (gatling_desc) drop_pressure(gatling_desc->pressure_rotation_drop * dt, false);
        return;
    }
    weapon_pneumo::update_pressure(dt);
}

// Starts a motion only when the speed crosses into a band with a different motion. Within one band
// the running motion goes on, and on_motion_end repeats it; restarting it each frame would keep it
// from ever reaching its fire events.
void weapon_gatling::update_barrel_band(float x) {
    const weapon_gatling_desc::band* b = gatling_desc ? gatling_desc->band_for(x) : nullptr;
    if (!b || b->anim == barrel_band) return;
    // Stored even when the band has no motion, so an empty band is not taken up again on the next
    // frame and on_motion_end finds nothing to repeat.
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

// One call is one shot at most, so with the hand model the rate of fire follows the motion and not
// shot_interval. The turning sound is started after the attempt, whether or not a round was left.
void weapon_gatling::on_fire_event() {
    if (!trigger_held) return;
    if (can_shoot_now())
        shoot_once();
    else
        on_out_of_ammo();
    start_turn_sound();
}

// Counts down to the next shot and catches up when a frame spans several. With an interval of 0.1,
// a wait of 0 and a dt of 0.25, the wait runs -0.25, -0.15, -0.05, 0.05: three shots, and 0.05 is
// carried into the next frame.
void weapon_gatling::fire_by_rate(float dt) {
    if (!trigger_held) {
        // Letting go clears the wait, so the next pull fires on its first turning frame and owes
        // nothing for the time between.
        fire_wait = 0.0f;
        return;
    }
    fire_wait -= dt;
    const float interval = shot_interval();
    while (fire_wait <= 0.0f) {
        if (!can_shoot_now()) {
            on_out_of_ammo();
            // Drops the time owed, otherwise a dry weapon would pile up a negative wait and let it
            // all go in a burst once it could shoot again.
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
        // A shot may itself change the state; the remaining shots of this frame are then not
        // fired.
        if (fsm.state != e_turning) break;
    }
}

// The two paths must not run together, or shots would be counted twice: with a hand model the
// motion's events fire, without one no motion plays here and the timer does it.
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
    // The limit also holds for barrels already turning, so a falling limit pulls the speed down at
    // once instead of by the deceleration.
    if (rpm > limit) rpm = limit;
    if (rpm < 0.0f) rpm = 0.0f;
    // The clamp above leaves exactly zero, so the comparison is exact. Testing the speed from
    // before the step makes this fire once, on the frame the barrels come to rest.
    if (std::fabs(before) >= 1e-7f && rpm == 0.0f) {
        if (hud_anim_debug.get()) log_printf("* [weapon] %s: barrels stopped", gatling_name(*this));
        on_stop_turning();
    }
    if (fsm.state == e_spin_up && limit >= 0.001f) {
        // The start is reported only from a standstill. Barrels still slowing down when spin-up
        // begins again skip it, and go to turning once they reach the ready speed.
        if (before == 0.0f) {
            on_start_turning();
        } else if (rpm >= ready - 0.001f) {
            if (hud_anim_debug.get())
                log_printf("* [weapon] %s: spun up to %.0f rpm at pressure %.2f", gatling_name(*this), rpm,
                           heat);
            fsm.switch_state(e_turning, 1);
        }
    }
    // Tested after the switch above, so a weapon that has just entered turning can fire in the
    // same frame.
    if (fsm.state == e_turning) turning_update(t * 0.001f);
    if (has_hud_visual() && rpm != 0.0f)
        update_spin_track(rpm * 0.001f, trigger_held && can_shoot_now(), t);
    else
        stop_spin_track();
}

// The shake's strength is the speed in thousands of rpm times a weight that climbs towards the
// high value while firing and sinks to the low one otherwise. At 600 rpm and a weight of 0.5 it is
// 0.3.
void weapon_gatling::update_spin_track(float speed, bool firing, float ms) {
    const weapon_gatling_desc* d = gatling_desc;
    if (!d || d->track_barrel_spin_count == 0 || d->track_barrel_spin.empty()) return;
    const float low = d->track_barrel_spin_modifier, high = d->track_barrel_spin_max;
    if (!(speed > 0.0f)) {
        stop_spin_track();
        shake_weight = low;
        return;
    }
    const uint32_t span = d->track_barrel_spin_adjust_time;
    // The weight crosses its whole range in the configured time: from 0.2 to 1.0 in 400 ms is 0.04
    // for a 20 ms frame, thus 20 frames. A time of zero crosses it in one frame and avoids
    // dividing by zero.
    const float step = span ? std::fabs(high - low) / float(span) * ms : std::fabs(high - low);
    if (firing)
        shake_weight = shake_weight + step < high ? shake_weight + step : high;
    else
        shake_weight = shake_weight - step > low ? shake_weight - step : low;
    const float intensity = speed * shake_weight;
    // A running track just gets the new strength. If that call returns false, control falls
    // through and starts another track under a newly chosen name.
    if (!shake_track.empty() && chud_item::set_camera_track_weight(shake_track, intensity)) return;
    chud_item* v = get_visual();
    if (!v) return;
    char name[96];
    const uint32_t n = d->track_barrel_spin_count;
    // Variants are numbered from 0, so a count of 3 gives the endings _0 to _2. With a single
    // variant no random number is drawn, which leaves the shared sequence untouched.
    const uint32_t variant = n > 1 ? engine_random_step() % n : 0u;
    std::snprintf(name, sizeof name, "%s_%u", d->track_barrel_spin.c_str(), variant);
    shake_track = str_shared(name);
    v->play_camera_track(shake_track, true, 0u, -1.0f, intensity, 0.0f);
}

void weapon_gatling::stop_spin_track() {
    if (shake_track.empty()) return;
    chud_item::stop_camera_track(shake_track, -1.0f);
    // The empty name marks that nothing is playing, which makes repeated stops harmless and has
    // the next update start a fresh track.
    shake_track = str_shared();
}

void weapon_gatling::on_hud_visual_created() {
    weapon_pneumo::on_hud_visual_created();
    shake_weight = gatling_desc ? gatling_desc->track_barrel_spin_modifier : 0.0f;
    // A track the old model started would shake the view on with nothing left to stop it.
    stop_spin_track();
}

// Takes the trigger (29) and aim (30) while the weapon is neither pumping nor hidden. It records
// what is held and asks for a state; whether the barrels may turn is left to own_transition.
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

// True means the transition was dealt with here, even if the state stays as it is. Spinning
// barrels are brought to 0 or 1 before any other target is handed to the base class.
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
        // From other states the wish to turn is kept as the target and nothing happens yet, so the
        // barrels can start once the weapon is back in 0 or 1.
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
    // Spin-up ends by speed in update_post, not by its motion, so the base class must not act on
    // this end.
    if (mark == e_spin_up) return;
    weapon_pneumo::on_motion_end(mark);
}

void weapon_gatling::on_hud_motion_event(const str_shared& event, float time) {
    if (gatling_desc && !gatling_desc->event_fire.empty() && event == gatling_desc->event_fire) {
        // The event is consumed in any state but shoots only while turning, so a late one from a
        // motion still playing out cannot fire.
        if (fsm.state == e_turning) on_fire_event();
        return;
    }
    weapon_pneumo::on_hud_motion_event(event, time);
}

namespace {
// The barrels' own attachments in the configuration, after the tank's pressure, with their ids.
struct gatling_attachment_key {
    const char* key;
    uint8_t id;
};
// Loading and saving both walk this table, which keeps their keys and order in step. The ids
// select the bits in the attachment word.
constexpr gatling_attachment_key gatling_attachment_keys[] = {
    {"ad_engine", 21}, {"ad_engine_2", 27}, {"ad_stabilizer", 22}};
} // namespace

bool weapon_gatling::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon_pneumo::load_config(ar, version)) return false;
    // Works on a copy that starts from the present attachments. Each key offers its present bit as
    // the starting value, and if reading stops early the remaining bits keep what they had.
    uint64_t bits = attachment_bits;
    for (const gatling_attachment_key& k : gatling_attachment_keys) {
        bool on = (bits & attachment_mask(k.id)) != 0;
        if (!io(ar, k.key, on)) break;
        bits = on ? bits | attachment_mask(k.id) : bits & ~attachment_mask(k.id);
    }
    if (ar.failed()) return false;
    // The word is set once, after the reading has succeeded, so a failed load does not apply half
    // the attachments and an unchanged word causes no work.
    if (bits != attachment_bits) set_attachment_word(bits);
    // Motion and held input are not restored: the weapon comes back with its barrels at rest,
    // whatever it was doing when saved.
    rpm = 0.0f;
    trigger_held = aim_held = 0;
    fire_wait = 0.0f;
    barrel_band = str_shared();
    return true;
}

void weapon_gatling::save_config(archive_stream& ar) {
    weapon_pneumo::save_config(ar);
    for (const gatling_attachment_key& k : gatling_attachment_keys) {
        bool on = has_attachment(k.id);
        io(ar, k.key, on);
    }
}

// ---- the flamethrower ---------------------------------------------------------------------------

const sound_ref* weapon_flamethrower::action_sound_record(uint32_t action) const {
    if (action == burner_action) return flame_desc ? &flame_desc->snd_burner : nullptr;
    return weapon_gatling::action_sound_record(action);
}

// Without ammunition the barrels do not start at all, so the burner is not lit for nothing.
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
    switch_lamp(flame_lamp, false, "flame");
    switch_lamp(burner_lamp, true, "burner");
    // Guards against restarting a burner sound that is still playing, for instance one fading out
    // from the last stop.
    if (!action_sounds[burner_action].is_playing())
        play_action_sound(burner_action, ignore_ai_type(), 1, 1, "weapon_flamethrower::on_start_turning");
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: burner lit", gatling_name(*this));
}

void weapon_flamethrower::on_stop_turning() {
    // Both the barrels coming to rest and set_status can get here; the flag lets the second call
    // pass without effect.
    if (!burner_on) return;
    burner_on = false;
    switch_lamp(burner_lamp, false, "burner");
    switch_lamp(flame_lamp, false, "flame");
    action_sounds[burner_action].stop_fade(0.5f);
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: burner out", gatling_name(*this));
}

// The particles, sound and lamp are stopped whether or not flame_on is set; the flag decides just
// the log line.
void weapon_flamethrower::stop_fire() {
    shoot.stop_particles();
    action_sounds[shot_action()].stop_fade(0.5f);
    switch_lamp(flame_lamp, false, "flame");
    if (!flame_on) return;
    flame_on = false;
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: flame out", gatling_name(*this));
}

void weapon_flamethrower::set_status(uint8_t v) {
    // The fire and burner are put out before the base class takes the new status, while
    // is_spinning still reflects the old situation.
    if (v == 2 && is_spinning()) {
        stop_fire();
        on_stop_turning();
    }
    weapon_gatling::set_status(v);
}

void weapon_flamethrower::shot_values(weapon_bullet_params& bp) const {
    weapon_gatling::shot_values(bp);
    // Must follow the base call, which fills the values first; set earlier, this byte could be
    // overwritten.
    bp.bytes[0] = 0;
}

void weapon_gatling::after_shell_ejected() {
    weapon_pneumo::after_shell_ejected();
    // The motion is tried on every shot, since it stands before the debug check in the condition;
    // swapping the two would play it only with debugging on.
    if (gatling_desc && play_on_clip(gatling_desc->anim_lenta_attack, false) && hud_anim_debug.get())
        log_printf("* [weapon] %s: belt pulled on by the shot, %u loaded", gatling_name(*this),
                   get_loaded(true));
}

void weapon_flamethrower::after_shell_ejected() {
    weapon_gatling::after_shell_ejected();
    // Called for every shot, which is cheap because switch_lamp returns at once for a lamp already
    // lit.
    switch_lamp(flame_lamp, true, "flame");
    if (flame_on) return;
    flame_on = true;
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: flame lit", gatling_name(*this));
}

void weapon_flamethrower::choose_flame() {
    const str_shared* band = flame_desc ? flame_desc->particles_for(rpm) : nullptr;
    // With no band for this speed the override is cleared, so the particles of an earlier speed do
    // not linger.
    shoot.flame_override = band ? *band : str_shared();
}

// Replaces the base version without calling it, so no band motion is started and the timer fires
// even with a hand model. The flame is chosen first so that this frame's shots use the one for the
// present speed.
void weapon_flamethrower::turning_update(float dt) {
    if (fsm.target() != e_turning) return;
    choose_flame();
    fire_by_rate(dt);
}

bool weapon_flamethrower::own_input(uint32_t action, bool pressed) {
    // Done before the base call and in every state, so a release puts the flame out even when the
    // gatling passes the input on.
    if (action == 29 && !pressed) stop_fire();
    return weapon_gatling::own_input(action, pressed);
}

// ---- the flamethrower's fuel dial -------------------------------------------------------------------

const char* weapon_flamethrower::state_name(uint8_t s) const {
    switch (s) {
    case e_mainspring_down:
        return "e_mainspring_down";
    case e_mainspring_full_up:
        return "e_mainspring_full_up";
    case e_mainspring_blend_down:
        return "e_mainspring_blend_down";
    default:
        return weapon_gatling::state_name(s);
    }
}

// Maps the seconds spent onto the dial's length and clamps to its ends: 2 s of a 5 s span on a
// length of 10 gives 4. The count is ignored because the dial also moves between shots.
float weapon_flamethrower::spring_position(float length, uint32_t count) const {
    (void)count;
    const float span = fuel_span();
    if (!(span > 0.0f)) return 0.0f;
    const float t = mainspring * length / span;
    return t < length ? (t > 0.0f ? t : 0.0f) : length;
}

void weapon_flamethrower::show_spring(uint32_t count) {
    const uint32_t cap = magazine_capacity();
    // Sets the dial from the rounds gone: a capacity of 50 with 30 left at 0.1 s a shot gives 2 s.
    // Capping the count at the capacity keeps the unsigned subtraction from wrapping round.
    mainspring = float(cap - (count < cap ? count : cap)) * shot_interval();
    weapon_gatling::show_spring(count);
}

void weapon_flamethrower::move_dial_to(float target, float speed) {
    if (std::fabs(mainspring - target) < 1e-5f) return;
    // Towards the target from either side, stopping on it.
    if (mainspring < target)
        mainspring = mainspring + speed < target ? mainspring + speed : target;
    else
        mainspring = mainspring - speed > target ? mainspring - speed : target;
    if (mainspring < 0.0f) mainspring = 0.0f;
    // Calls the base version on purpose: this class's show_spring would recompute mainspring from
    // the count and undo the step just made.
    weapon_gatling::show_spring(get_loaded(true));
}

void weapon_flamethrower::update_mainspring(uint32_t t) {
    // The dial runs at 150 units a second during a reload, so a 20 ms frame moves it by 3.
    const float speed = float(t) * 0.001f * 150.0f;
    const uint32_t cap = magazine_capacity(), loaded = get_loaded(true);
    switch (dial_phase) {
    case e_mainspring_down:
        // Runs to the far end, the position of an empty magazine, whatever is loaded.
        move_dial_to(fuel_span(), speed);
        break;
    case e_mainspring_full_up:
        if (mainspring != 0.0f) {
            mainspring = mainspring > speed ? mainspring - speed : 0.0f;
            show_spring_motion(flame_desc ? flame_desc->anim_mainspring_up : str_shared(), loaded);
        }
        break;
    case e_mainspring_blend_down:
        // The same sum as in show_spring, so the dial settles where the loaded count puts it and
        // does not jump when the count is next shown.
        move_dial_to(float(cap - (loaded < cap ? loaded : cap)) * shot_interval(), speed);
        break;
    default:
        // Between the shots the flame burns on: the dial runs with the time.
        if (trigger_held && can_shoot_now()) {
            mainspring += float(t) * 0.001f;
            weapon_gatling::show_spring(loaded);
        }
        break;
    }
}

bool weapon_flamethrower::own_state_entry(uint8_t s) {
    // The dial's steps belong to one reload motion: any other state ends them.
    if (s != weapon_state::e_reload && s != weapon_state::e_reload_empty) dial_phase = 0;
    // The dial's states only move the dial (the frame's update does it).
    if (dial_state(s)) return true;
    return weapon_gatling::own_state_entry(s);
}

void weapon_flamethrower::on_hud_motion_event(const str_shared& event, float time) {
    // An empty event is passed on, as it would otherwise match a dial event left unset in the
    // configuration.
    if (flame_desc && !event.empty()) {
        const uint8_t to = event == flame_desc->event_down         ? e_mainspring_down
                           : event == flame_desc->event_full_up    ? e_mainspring_full_up
                           : event == flame_desc->event_blend_down ? e_mainspring_blend_down
                                                                   : uint8_t(0);
        // The reload stays the state: its end still brings the fuel.
        if (to) {
            dial_phase = to;
            return;
        }
    }
    weapon_gatling::on_hud_motion_event(event, time);
}

void weapon_flamethrower::on_motion_end(uint32_t mark) {
    // The motion's end ends the dial's steps; the reload then ends as any other does.
    dial_phase = 0;
    weapon_gatling::on_motion_end(mark);
}

void weapon_flamethrower::update_post(uint32_t time) {
    // Runs before the base update, so the dial advances by this frame's time before any shot of
    // the frame is fired.
    update_mainspring(time);
    weapon_gatling::update_post(time);
    // Put away, the model and its lights go.
    if (!has_hud_visual())
        drop_lamps();
    else
        update_burner();
}

// ---- the burner's and the flame's lights -------------------------------------------------------------

namespace {

// Returns a plain pointer for everyday use, while hold takes over the reference from creation and
// keeps the light alive. The pointer is good only as long as hold is.
render_light* new_lamp(const weapon_flamethrower_desc::light_keys& k, ref_ptr<ref_counted>& hold) {
    render_light* l = g_render ? g_render->create_light() : render_light::create();
    if (!l) return nullptr;
    hold = ref_ptr<ref_counted>::adopt(l);
    l->begin_edit();
    // A plain omni light of the record's colour at its brightness, its colour animation from now.
    l->params.flags = (l->params.flags & ~light_flag_type_mask) | light_omni_normal;
    l->params.animation = k.color_anim.empty() ? nullptr : g_color_anims.find(k.color_anim);
    l->params.animation_start = 0;
    l->set_range(k.radius);
    const float b = k.brightness;
    // Brightness goes into the colour itself: 0.5 at brightness 2 becomes 1.0. The fourth
    // component is not scaled.
    l->set_color({k.color.x * b, k.color.y * b, k.color.z * b, k.color.w});
    // A lamp starts dark and waits for switch_lamp to light it.
    l->set_enabled(false);
    return l;
}

} // namespace

void weapon_flamethrower::make_lamps() {
    drop_lamps();
    if (!flame_desc) return;
    // A radius of zero means this lamp is not wanted; its pointer stays null, which switch_lamp
    // and update_burner accept.
    if (flame_desc->burner_light.radius > 0.0f)
        burner_lamp = new_lamp(flame_desc->burner_light, burner_lamp_hold);
    if (flame_desc->flame_light.radius > 0.0f)
        flame_lamp = new_lamp(flame_desc->flame_light, flame_lamp_hold);
}

void weapon_flamethrower::drop_lamps() {
    // The lamps are turned off while the pointers are still good; pointers and references are then
    // cleared together so that none is left dangling.
    for (render_light* l : {burner_lamp, flame_lamp})
        if (l && l->params.enabled()) l->set_enabled(false);
    burner_lamp = flame_lamp = nullptr;
    burner_lamp_hold.reset();
    flame_lamp_hold.reset();
}

void weapon_flamethrower::switch_lamp(render_light* lamp, bool on, const char* what) {
    if (!lamp || lamp->params.enabled() == on) return;
    lamp->begin_edit();
    lamp->set_enabled(on);
    if (!on) {
        if (hud_anim_debug.get()) log_printf("* [weapon] %s: %s light off", gatling_name(*this), what);
        return;
    }
    // Must come after enabling, because update_burner skips lamps that are off. Without it the
    // lamp would shine from where it last was until the next update.
    update_burner();
    if (hud_anim_debug.get()) {
        const vec3f d = lamp->params.position - g_engine.view.position;
        log_printf("* [weapon] %s: %s light on, %.2f m from the eyes", gatling_name(*this), what,
                   double(std::sqrt(dot(d, d))));
    }
}

void weapon_flamethrower::update_burner() {
    if (!burner_lamp && !flame_lamp) return;
    chud_item* v = get_visual();
    const skeleton_instance* k = v ? v->instance : nullptr;
    // Without a model the lamps keep their last position.
    if (!v || !flame_desc) return;
    // The burner bone on the model, else the model's own place.
    matrix at = v->world_transform;
    const uint16_t bone = k && !flame_desc->bone_burner.empty() ? attach_point_id(k, flame_desc->bone_burner)
                                                                : uint16_t(0xFFFF);
    matrix local;
    if (bone != 0xFFFF && attach_point_xform(k, bone, local)) {
        // Clears the fourth column to make the bone's matrix a plain affine one before
        // multiplying. Vectors are rows here, so the position sits in the fourth row, where it is
        // read below.
        for (int r = 0; r < 3; ++r)
            local.m[r][3] = 0.0f;
        local.m[3][3] = 1.0f;
        at = matrix_mul(local, v->world_transform);
    }
    const vec3f p{at.m[3][0], at.m[3][1], at.m[3][2]};
    for (render_light* l : {burner_lamp, flame_lamp})
        if (l && l->params.enabled()) {
            l->begin_edit();
            l->params.position = p;
        }
}

void weapon_flamethrower::on_hud_visual_created() {
    weapon_gatling::on_hud_visual_created();
    // Lamps are dropped with the old model, so each new one gets its own set, made after the base
    // class has prepared the model.
    make_lamps();
}

void weapon_flamethrower::destroy() {
    drop_lamps();
    weapon_gatling::destroy();
}

bool weapon_flamethrower::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon_gatling::load_config(ar, version)) return false;
    // Zero seconds spent is the dial's position for a full magazine, until show_spring or the
    // reload steps set it from the real count.
    mainspring = 0.0f;
    return true;
}
