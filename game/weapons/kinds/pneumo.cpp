// The air tank of the pneumatic weapons: the pump cycle that raises the pressure, the shots that
// spend it and are as strong as it allows, and the hiss of an over-pumped tank bleeding back.
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/items/chud_item.h"
#include "game/player/player_classes.h"
#include "game/weapons/weapon_classes.h"

// The tank's pressure lives in heat, and the pump is a run of extra states on the weapon's own
// state machine. Input only sets a target state, and own_transition turns that target into single
// steps. own_state_entry starts each step's sound and motion, and on_motion_end moves on to the
// next one. A full cycle goes e_pump_in, e_pump_idle, e_pump_stroke and back to idle, then
// e_pump_out, e_pump_delay and state 0, where on_delay_pump ends the pause. The pressure itself
// rises and bleeds in the frame update, by the state the machine is in.
extern console_var<int32_t> hud_anim_debug;

namespace {

// Saved delayed calls name the end of the pump's pause by this.
member_callback_registration delay_pump_reg("weapon_pneumo:on_delay_pump",
                                            member_function<&weapon_pneumo::on_delay_pump>(),
                                            callback_kind::entity);

const char* pneumo_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

// State 14 and state_none count as hidden here: the hiss is not updated, a late end of the pause
// is dropped, and own_transition leaves the weapon to its base class.
bool hidden_state(uint8_t s) {
    return s == 14 || s == item_fsm::state_none;
}

} // namespace

const char* weapon_pneumo::state_name(uint8_t s) const {
    switch (s) {
    case e_pump_in:
        return "e_pump_in";
    case e_pump_idle:
        return "e_pump_idle";
    case e_pump_stroke:
        return "e_pump_stroke";
    case e_pump_out:
        return "e_pump_out";
    case e_pump_delay:
        return "e_pump_delay";
    default:
        return weapon_magazined::state_name(s);
    }
}

// Actions from first_sound on index the tank's own sounds, so first_sound itself gives sounds[0].
// An action outside that range, or a weapon without a description, goes to the base class.
const sound_ref* weapon_pneumo::action_sound_record(uint32_t action) const {
    const uint32_t first = weapon_pneumo_desc::first_sound;
    if (pneumo_desc && action >= first && action < first + weapon_pneumo_desc::sound_count)
        return &pneumo_desc->sounds[action - first];
    return weapon_magazined::action_sound_record(action);
}

// A locked tank ignores the amount and is pinned to its maximum. Otherwise the pressure stops at
// zero and the shortfall is handed on as a negative number: at 3 with an amount of 5, heat becomes
// 0 and on_pressure_out gets -2.
void weapon_pneumo::drop_pressure(float amount, bool shot) {
    // Kept because the logged factor belongs to the pressure the shot was fired at, not to what is
    // left after it.
    const float before = heat;
    if (is_pressure_locked()) {
        heat = pressure_max();
    } else {
        heat -= amount;
        if (heat < 0.0f) {
            const float rest = heat;
            heat = 0.0f;
            on_pressure_out(rest);
        }
    }
    if (shot && hud_anim_debug.get())
        log_printf("* [weapon] %s: shot at pressure %.2f, factor %.3f, pressure now %.2f", pneumo_name(*this),
                   before, pneumo_desc ? pneumo_desc->shot_factor(before) : 1.0f, heat);
}

void weapon_pneumo::update_ssss() {
    if (!pneumo_desc || hidden_state(fsm.state)) return;
    // The hiss follows how far the tank is above normal. With normal 50 and maximum 150, a
    // pressure of 100 gives level 0.5 and half of the maximum volume. A pressure at or below
    // normal, or a span of zero, gives no hiss.
    const float span = pneumo_desc->pressure_max - pneumo_desc->pressure_normal;
    const float level = span > 0.0f ? (heat - pneumo_desc->pressure_normal) / span : 0.0f;
    sound_ref& hiss = action_sounds[24];
    if (level > 0.01f) {
        // The sound is started only when it is not yet playing; after that just its volume changes
        // from frame to frame.
        if (!hiss.is_playing())
            play_action_sound(24, pneumo_desc->snd_pump_ai_type, 1, 0, "weapon_pneumo::update_ssss");
        hiss.set_volume(level * pneumo_desc->snd_ssss_max_volume);
    } else {
        hiss.cancel();
    }
}

float weapon_pneumo::shot_drop() const {
    const float own = item_number(weapon_sdata::pressure_shot_drop);
    // A negative item value means the item sets none and the description decides. Zero is a real
    // value, so an item can make its shots cost no pressure.
    return own >= 0.0f ? own : pneumo_desc ? pneumo_desc->pressure_shot_drop : 0.0f;
}

float weapon_pneumo::overpump_drop() const {
    const float own = item_number(weapon_sdata::pressure_overpump_drop);
    return own >= 0.0f ? own : pneumo_desc ? pneumo_desc->pressure_overpump_drop : 0.0f;
}

// dt is in seconds. The hiss is set first, so it sounds at the pressure the frame began with.
void weapon_pneumo::update_pressure(float dt) {
    if (is_pressure_locked() || !pneumo_desc) return;
    update_ssss();
    const float normal = pneumo_desc->pressure_normal;
    // The tank bleeds back to normal, but not while the pump is out.
    if (heat > normal && !pump_up(fsm.state)) {
        heat -= overpump_drop() * dt;
        // Bleeding must not overshoot: at 101 with normal 100, a drop of 20 a second over 0.1 s
        // would give 99, and the tank stays at 100.
        if (heat < normal) heat = normal;
    }
    if (fsm.state == e_pump_stroke) {
        const chud_item* v = anim.get_visual();
        // The raise follows the model's time scale, or 1 without a model. With a raise of 40 a
        // second, a 0.05 s frame and scale 2, the frame adds 4.
        const float speed = v ? v->time_scale() : 1.0f;
        heat += pneumo_desc->pressure_pump_raise * dt * speed;
        const float top = pneumo_desc->pressure_max;
        heat = heat > top ? top : heat < 0.0f ? 0.0f : heat;
    }
}

void weapon_pneumo::pump_press() {
    fsm.switch_state(e_pump_stroke, 1);
    if (!pneumo_desc) return;
    const uint32_t ai = pneumo_desc->snd_pump_ai_type;
    // The sound tells the pressure at the start of the stroke. With low 30 and normal 100, a
    // pressure of 20 plays 21, 30 to just under 100 plays 22, and 100 or more plays 23.
    if (heat < pneumo_desc->pressure_low)
        play_action_sound(21, ai, 0, 1, "weapon_pneumo::pump_press_low");
    else if (heat >= pneumo_desc->pressure_normal)
        play_action_sound(23, ai, 0, 1, "weapon_pneumo::pump_press_high");
    else
        play_action_sound(22, ai, 0, 1, "weapon_pneumo::pump_press_normal");
}

void weapon_pneumo::on_pump_stroke_end() {
    fsm.switch_state(e_pump_idle, 1);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: pump stroke, pressure %.2f", pneumo_name(*this), heat);
    // A full tank is set to its exact maximum and the pump goes down by itself. Otherwise a
    // leftover stroke target is turned back to idle; if it stayed, the update_transitions call in
    // on_motion_end would find idle with a stroke wanted and pump again.
    if (tank_full()) {
        set_pressure(pressure_max());
        fsm.switch_state(e_pump_out, 1);
        fsm.set_target_state(0);
    } else if (fsm.target() == e_pump_stroke) {
        // One stroke a press.
        fsm.set_target_state(e_pump_idle);
    }
}

void weapon_pneumo::on_delay_pump() {
    const uint8_t s = fsm.state;
    // The call comes from a queue, so the weapon may have moved on since the pause began. In these
    // states it must not be pulled back to 0.
    if (hidden_state(s) || s == 13 || s == 42) return;
    fsm.switch_state(0, 1);
    // Only the pause's own target is cleared. Another wish made meanwhile, such as the 1 set in
    // on_motion_end, survives and is taken up by the next call.
    if (fsm.target() == e_pump_delay) fsm.set_target_state(0);
    fsm.update_transitions();
}

void weapon_pneumo::on_out_of_ammo() {
    // This is the case of rounds loaded but too little pressure for a shot. Setting status to 2
    // keeps the click from repeating on later calls while the status stays there.
    if (pneumo_desc && heat < shot_drop() && status < 2 && get_loaded(true) != 0) {
        play_action_sound(28, ignore_ai_type(), 0, 1, "weapon_pneumo::on_empty_click");
        set_status(2);
        if (hud_anim_debug.get())
            log_printf("* [weapon] %s: no pressure to shoot: %.2f, a shot takes %.2f", pneumo_name(*this),
                       heat, shot_drop());
    }
    weapon_magazined::on_out_of_ammo();
}

void weapon_pneumo::empty_click() {
    const uint32_t ai = ignore_ai_type();
    play_action_sound(27, ai, 0, 1, "weapon_pneumo::on_empty_weapon_fire");
    const float before = heat;
    // The second sound is chosen before the pressure drops. At 5 with a shot taking 8, sound 28
    // plays and an unlocked tank then goes to 0; at 8 or more, sound 26 plays.
    if (heat >= shot_drop())
        play_action_sound(26, ai, 0, 1, "weapon_pneumo::on_empty_weapon_fire");
    else
        play_action_sound(28, ai, 0, 1, "weapon_pneumo::on_empty_click");
    drop_pressure(shot_drop(), false);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: dry shot, pressure %.2f, now %.2f", pneumo_name(*this), before, heat);
    empty_click_feedback();
}

// Returning true means the action is used up here. Releases of 75 and 32 are swallowed too, so
// they do not reach other handling.
bool weapon_pneumo::own_input(uint32_t action, bool pressed) {
    const uint8_t s = fsm.state;
    if (action == 75 || action == 32) {
        if (!pressed) return true;
        // A second press while the pump is out lowers it.
        if (action == 75 && pump_up(s))
            fsm.set_target_state(0);
        else if (can_pump())
            fsm.set_target_state(e_pump_idle);
        else if (is_pressure_locked() && hud_anim_debug.get())
            log_printf("* [weapon] %s: no pumping, the engine keeps the tank at %.2f", pneumo_name(*this),
                       heat);
        fsm.update_transitions();
        return true;
    }
    // From here on the pump is up, and 29, 30 and 31 are taken from their usual work. Action 29 is
    // used up even with a full tank, and 31 lowers the pump on release, not on press.
    if (!pump_up(s)) return false;
    switch (action) {
    case 29:
        // Fire with the pump out makes a stroke, while there is room in the tank.
        if (pressed && !tank_full()) {
            fsm.set_target_state(e_pump_stroke);
            fsm.update_transitions();
        }
        return true;
    case 30:
        return true;
    case 31:
        if (!pressed) {
            fsm.set_target_state(0);
            fsm.update_transitions();
        }
        return true;
    default:
        return false;
    }
}

// True means the pump has dealt with the target or is holding it back; false leaves the step to
// the base class.
bool weapon_pneumo::own_transition() {
    const uint8_t s = fsm.state, t = fsm.target();
    if (hidden_state(s)) return false;
    // The pump goes down and the pause runs out before anything else.
    if (s == e_pump_out || s == e_pump_delay) return true;
    if (s == t) return false;
    // Raising starts only from state 0 or 1 with room in the tank. When it cannot start and the
    // pump is down, the target is set back to the current state, so the wish is dropped and does
    // not linger.
    if (t == e_pump_idle) {
        if ((s == 0 || s == 1) && !tank_full())
            fsm.switch_state(e_pump_in, 1);
        else if (s == e_pump_stroke)
            fsm.switch_state(e_pump_idle, 1);
        else if (!pump_up(s))
            fsm.set_target_state(s);
        return true;
    }
    if (t == e_pump_stroke) {
        // A stroke starts only from idle. In another state the target is kept, so a stroke wanted
        // during e_pump_in begins as soon as on_motion_end reaches idle and updates the
        // transitions.
        if (s == e_pump_idle) pump_press();
        return true;
    }
    if (!pump_up(s)) return false;
    // Any other wish (rest, fire, switching or putting away) first lowers the pump.
    fsm.switch_state(e_pump_out, 1);
    return true;
}

void weapon_pneumo::notify_pneumo_trigger(bool drawn) {
    // Only a weapon seen in the first person (the view's player's) tells its holder's scripts; its
    // model may come a frame after the draw begins.
    if (!anim.holder_hud_mode()) return;
    if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>())) p->notify_pneumo_state(0, drawn ? 1 : 0);
}

bool weapon_pneumo::own_state_entry(uint8_t s) {
    // Loading restores the pressure without a limit, so it is cut to the current maximum when the
    // weapon is drawn.
    if (s == weapon_state::e_showing && heat > pressure_max()) heat = pressure_max();
    if (s == weapon_state::e_showing || s == weapon_state::e_hiding)
        notify_pneumo_trigger(s == weapon_state::e_showing);
    // A hidden weapon's tank is heard no more: the hiss fades out (the frame's update skips it).
    if (hidden_state(s) && action_sounds[24].is_playing()) action_sounds[24].stop_fade(0.1f);
    // Without its tank's description the class has no pump: the states are the base's.
    if (!pump_state(s) || !pneumo_desc || !pneumo_desc->loaded) return false;
    const weapon_pneumo_desc* d = pneumo_desc;
    const uint32_t ai = d ? d->snd_pump_ai_type : 0u;
    switch (s) {
    case e_pump_in:
        play_action_sound(19, ai, 0, 1, "weapon_pneumo::switch2_pump_in");
        play_pump_motion(weapon_pneumo_desc::m_pump_in, s);
        break;
    case e_pump_idle:
        play_pump_motion(weapon_pneumo_desc::m_pump_idle, s);
        break;
    case e_pump_stroke:
        play_pump_motion(weapon_pneumo_desc::m_pumping, s);
        break;
    case e_pump_out:
        play_action_sound(20, ai, 0, 1, "weapon_pneumo::switch2_pump_out");
        play_pump_motion(weapon_pneumo_desc::m_pump_out, s);
        break;
    case e_pump_delay:
        if (delayed_call_queue* q = delayed_call_queue::instance()) {
            const delegate done = make_member_delegate<&weapon_pneumo::on_delay_pump>(this);
            // Removing first leaves at most one pending call, and entering the state again
            // restarts the pause. With a delay of 300 at game time 10000, the call is due at
            // 10300.
            q->remove(done);
            q->add(done, g_engine.timer.game_ms + (d ? d->pump_delay : 0u));
        } else {
            on_delay_pump();
        }
        break;
    default:
        break;
    }
    return true;
}

void weapon_pneumo::play_pump_motion(uint32_t motion, uint8_t mark) {
    // The step's camera track goes with its motion, on the first-person model only.
    if (pneumo_desc && mark >= e_pump_in && mark <= e_pump_out && anim.holder_hud_mode()) {
        // Tracks are indexed by distance from e_pump_in, so the order of the pump states must
        // match the order of the tracks.
        const str_shared& track = pneumo_desc->tracks[mark - e_pump_in];
        if (!track.empty())
            if (chud_item* v = get_visual()) v->play_camera_track(track, true, 32u, -1.0f, -1.0f, 0.0f);
    }
    const str_shared name = pneumo_desc ? pneumo_desc->motions[motion] : str_shared();
    // Without a motion the step has no end to wait for: it ends at once (an idle waits anyway).
    if (name.empty() || !anim.holder_hud_mode()) {
        // This runs on_motion_end from inside the state entry. It acts only if fsm.state already
        // equals the mark, so the state has to be set before its entry code runs.
        if (mark != e_pump_idle) on_motion_end(mark);
        return;
    }
    play_motion(name, mark);
}

// The mark and the current state must both match. A motion that ends after its state was left
// changes nothing, and its pump mark is kept from the base class.
void weapon_pneumo::on_motion_end(uint32_t mark) {
    const uint8_t s = fsm.state;
    if (mark == e_pump_in && s == e_pump_in) {
        fsm.switch_state(e_pump_idle, 1);
        fsm.update_transitions();
        return;
    }
    if (mark == e_pump_stroke && s == e_pump_stroke) {
        on_pump_stroke_end();
        fsm.update_transitions();
        return;
    }
    if (mark == e_pump_out && s == e_pump_out) {
        fsm.switch_state(e_pump_delay, 1);
        if (holder_wants_lowered()) fsm.set_target_state(1);
        return;
    }
    if (pump_state(uint8_t(mark))) return;
    weapon_magazined::on_motion_end(mark);
}

void weapon_pneumo::update_post(uint32_t time) {
    weapon_magazined::update_post(time);
    // The frame time comes in milliseconds and the rates are per second, so 16 becomes 0.016.
    update_pressure(float(time) * 0.001f);
}

void weapon_pneumo::destroy() {
    weapon_magazined::destroy();
    // The pending end of the pause is bound to this object and must leave the queue here, or it
    // would be called on a destroyed weapon. The delegate has to name the same method as the one
    // added in own_state_entry.
    heat = 0.0f;
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(make_member_delegate<&weapon_pneumo::on_delay_pump>(this));
}

bool weapon_pneumo::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon_magazined::load_config(ar, version)) return false;
    // The pressure is read after the base class's fields, in the order save_config writes them.
    io(ar, "pressure", heat);
    return !ar.failed();
}

void weapon_pneumo::save_config(archive_stream& ar) {
    weapon_magazined::save_config(ar);
    io(ar, "pressure", heat);
}

bool weapon_pneumo::load_state(archive_stream& ar, uint16_t version) {
    if (!weapon_magazined::load_state(ar, version)) return false;
    // The saved state uses the name "_pressure", unlike the config's "pressure"; each must match
    // its own save method.
    io(ar, "_pressure", heat);
    if (ar.failed()) return false;
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: pressure %.2f loaded", pneumo_name(*this), heat);
    return true;
}

void weapon_pneumo::save_state(archive_stream& ar) {
    weapon_magazined::save_state(ar);
    io(ar, "_pressure", heat);
}

bool air_gauge_hud_item::create_visual() {
    if (!magazined_hud_item::create_visual()) return false;
    const weapon_pneumo* w = uobject_cast<weapon_pneumo>(owner_link.get<uobject>());
    // An owner that is not a pneumatic weapon, or has no gauge motion, still gets its model, only
    // without a needle. A motion missing from the model does not fail the creation either.
    const char* gauge = w ? w->gauge_motion() : nullptr;
    if (!gauge) return true;
    gauge_channel = start_named_channel(str_shared(gauge), false, true, 0xFFFFFFFFu);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: gauge \"%s\" %s", pneumo_name(*w), gauge,
                   gauge_channel >= 0 ? "on the model" : "missing from the model");
    return true;
}

void air_gauge_hud_item::destroy_visual() {
    // The needle leaves with the model, however long its fade would be.
    if (gauge_channel >= 0) stop_channel(uint32_t(gauge_channel), 3.4028235e37f);
    // Resetting the channel keeps a second call from stopping a channel that went with the old
    // model.
    gauge_channel = -1;
    magazined_hud_item::destroy_visual();
}

void weapon_tihar::after_shell_ejected() {
    weapon_pneumo::after_shell_ejected();
    weapon_hud_item* v = first_person_model();
    if (!v) return;
    // The gauge's kick plays on a channel of its own. A negative slot means it did not start, and
    // then only the log line is skipped.
    const int32_t slot = v->start_named_channel(str_shared("arrow_splash"), true, true, 0xFFFFFFFFu);
    if (slot >= 0 && hud_anim_debug.get())
        log_printf("* [weapon] %s: gauge kicked by the shot", pneumo_name(*this));
}
