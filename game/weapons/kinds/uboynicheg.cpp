// The drum-fed shotgun's reload: a chain of motions that loads the six-chamber drum shell by
// shell, each step chosen by which chambers hold shells when the last motion ends, which fire or
// aim breaks off through the closing motion of the hand at work.
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/items/item_classes.h"
#include "game/items/item_parts.h"
#include "game/items/chud_item.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

const char* drum_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

bool reload_weapon_state(uint8_t s) {
    return s == weapon_state::e_reload || s == weapon_state::e_reload_empty;
}

// The chain's steps: the shell motions (1, 17, 19), the hands' moves (2, 4, 18), the closing
// motions (32, 48), the fast start from empty (37) and the drum's turn after it (39).
bool chain_state(uint8_t r) {
    switch (r) {
    case 1:
    case 2:
    case 4:
    case 17:
    case 18:
    case 19:
    case 32:
    case 37:
    case 39:
    case 48:
        return true;
    default:
        return false;
    }
}

} // namespace

const char* weapon_uboynicheg::state_name(uint8_t s) const {
    switch (s) {
    case e_reload_stop:
        return "e_reload_stop";
    case e_drum_turn:
        return "e_drum_turn";
    default:
        return weapon_magazined::state_name(s);
    }
}

uint32_t weapon_uboynicheg::reserve_count() const {
    if (unlimited_ammo_now()) return 0xFFFFFFFFu;
    const ammo* box = reserve_box();
    return box ? box->get_count() : 0u;
}

uint8_t weapon_uboynicheg::chain_start() const {
    if (reserve_count() == 0) return 0;
    if (shells == 0) return 37;
    if (!(chamber_loaded(1) && chamber_loaded(2)) || !chamber_loaded(3)) return 18;
    if (!(chamber_loaded(4) && chamber_loaded(5))) return 2;
    return 0;
}

void weapon_uboynicheg::chain_step() {
    switch (reload_state) {
    case 37:
        reload_state = 39;
        break;
    case 39:
        reload_state = 18;
        break;
    case 18:
        if (!chamber_loaded(1))
            reload_state = 17, shell_to_reload = 1;
        else if (!chamber_loaded(2))
            reload_state = 17, shell_to_reload = 2;
        else
            reload_state = 19, shell_to_reload = 3;
        break;
    case 17:
        if (!chamber_loaded(2))
            shell_to_reload = 2;
        else if (!chamber_loaded(3))
            reload_state = 19, shell_to_reload = 3;
        break;
    case 19:
        reload_state = chamber_loaded(4) && chamber_loaded(5) ? 48 : 4;
        break;
    case 2:
    case 4:
        reload_state = 1;
        shell_to_reload = chamber_loaded(4) ? 5 : 4;
        break;
    case 1:
        if (chamber_loaded(5))
            reload_state = 32;
        else
            shell_to_reload = 5;
        break;
    case 32:
    case 48:
        finish_chain();
        break;
    default:
        break;
    }
}

void weapon_uboynicheg::finish_chain() {
    reload_state = 0;
    reload_pending = 0;
    set_status(0);
    fsm.set_input_state(0, false);
    fsm.set_target_state(0);
    fsm.switch_state(0, 1);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: drum reload ended, %u loaded", drum_name(*this), get_loaded(true));
}

void weapon_uboynicheg::play_chain_motion() {
    const weapon_uboynicheg_section* d = drum_desc();
    using section = weapon_uboynicheg_section;
    str_shared motion;
    if (d) switch (reload_state) {
        case 1:
        case 17:
        case 19:
            motion = anim_variant::numbered(d->motions[section::m_shell], shell_to_reload);
            break;
        case 2:
            motion = d->motions[section::m_left_in];
            break;
        case 4:
            motion = d->motions[section::m_right_to_left];
            break;
        case 18:
            motion = d->motions[section::m_right_in];
            break;
        case 32:
            motion = d->motions[section::m_left_out];
            break;
        case 37:
            motion = d->motions[section::m_fast];
            break;
        case 39:
            motion = d->motions[section::m_shoot_empty];
            break;
        case 48:
            motion = d->motions[section::m_right_out];
            break;
        default:
            break;
        }
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: drum reload step %u, shell %u, %u loaded", drum_name(*this), reload_state,
                   shell_to_reload, get_loaded(true));
    if (motion.empty()) return;
    play_motion(motion, chain_mark);
}

void weapon_uboynicheg::on_chain_motion_end() {
    const uint8_t s = fsm.state;
    const bool full = get_loaded(true) >= capacity();
    const bool going_on = reserve_count() != 0;
    bool finishing = s == e_reload_stop ? reload_state != 37 : full || !going_on;
    if (s == e_reload_stop && reload_state == 37 && !going_on) finishing = true;
    if (!finishing) {
        chain_step();
        if (reload_state != 0) play_chain_motion();
        return;
    }
    // The closing motions end the chain; a shell motion of the right hand closes with its own,
    // any other step with the left hand's (which only plays with shells left to load).
    if (reload_state & 32u) {
        finish_chain();
    } else if (reload_state & 16u) {
        reload_state = 48;
        play_chain_motion();
    } else {
        reload_state = 32;
        if (going_on)
            play_chain_motion();
        else
            finish_chain();
    }
}

void weapon_uboynicheg::load_shell() {
    if (get_loaded(true) >= capacity()) return;
    if (!unlimited_ammo_now()) {
        ammo* box = reserve_box();
        if (!box || box->get_count() == 0) return;
        box->set_count(box->get_count() - 1);
        ammo_link.set(box);
    }
    set_loaded(get_loaded(true) + 1, true);
    sync_shells();
    play_action_sound(8, magazined_desc ? magazined_desc->snd_reload_ai_type : 0u, 1, 1,
                      "weapon_uboynicheg::reload_magazine");
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: shell into chamber %u, %u loaded", drum_name(*this),
                   (uint32_t(shell_to_reload) + drum_idle) % (capacity() ? capacity() : 1u),
                   get_loaded(true));
}

bool weapon_uboynicheg::own_input(uint32_t action, bool pressed) {
    if (action != 29 && action != 30) return false;
    const uint8_t s = fsm.state;
    if (s == e_reload_stop) return true;
    if (!reload_weapon_state(s) || reload_state == 0) return false;
    if (action == 29) trigger = pressed ? 1 : 0;
    // With a shell in, fire or aim breaks the chain off once its motion ends; empty, it goes on.
    if (pressed && get_loaded(true) != 0) fsm.switch_state(e_reload_stop, 1);
    return true;
}

bool weapon_uboynicheg::own_transition() {
    const uint8_t s = fsm.state, t = fsm.target();
    if (s == e_reload_stop) return true;
    if (reload_weapon_state(s) && reload_state != 0) return true;
    if (s == t) return false;
    // A full drum or no shells to load: the reload asked for does not start.
    if (reload_weapon_state(t) && has_hud_visual() && chain_start() == 0) {
        fsm.set_target_state(s);
        return true;
    }
    return false;
}

bool weapon_uboynicheg::own_state_entry(uint8_t s) {
    if (s == e_reload_stop) return true;
    if (s == weapon_state::e_hiding) reload_state = 0;
    if (!reload_weapon_state(s)) return weapon_magazined::own_state_entry(s);
    sync_shells();
    if (!has_hud_visual()) return weapon_magazined::own_state_entry(s);
    reload_state = chain_start();
    shell_to_reload = reload_state == 37 ? 1 : 0;
    if (reload_state == 0) return weapon_magazined::own_state_entry(s);
    chain_pending = 1;
    return true;
}

void weapon_uboynicheg::on_motion_end(uint32_t mark) {
    const uint8_t s = fsm.state;
    if (mark == chain_mark) {
        if ((reload_weapon_state(s) || s == e_reload_stop) && reload_state != 0) on_chain_motion_end();
        return;
    }
    // The reload's entry reports its own (empty) motion's end at once: the chain runs instead.
    if (reload_weapon_state(uint8_t(mark)) && reload_state != 0) return;
    weapon_magazined::on_motion_end(mark);
    if (!has_hud_visual()) sync_shells();
}

void weapon_uboynicheg::on_hud_motion_event(const str_shared& event, float time) {
    const weapon_uboynicheg_section* d = drum_desc();
    if (d && !d->event_reload_shell.empty() && event == d->event_reload_shell) return load_shell();
    if (d && !d->event_rotate_baraban.empty() && event == d->event_rotate_baraban) {
        drum_idle = capacity() ? uint8_t((drum_idle + 1u) % capacity()) : uint8_t(0);
        return;
    }
    // The firearm's own reload events belong to a clip change the drum does not have.
    using section = weapon_magazined_section;
    if (magazined_desc && (event == magazined_desc->reload_events[section::ev_shells_reload] ||
                           event == magazined_desc->reload_events[section::ev_finish_reload]))
        return;
    weapon_magazined::on_hud_motion_event(event, time);
}

void weapon_uboynicheg::update_post(uint32_t time) {
    weapon_magazined::update_post(time);
    // The first-person model went while the chain ran: no motion will end it, so the drum fills
    // at once as a holder without a model's does.
    if (reload_state != 0 && !has_hud_visual()) {
        while (get_loaded(true) < capacity() && reserve_count() != 0)
            load_shell();
        finish_chain();
        return;
    }
    if (chain_pending && (reload_weapon_state(fsm.state) || fsm.state == e_reload_stop)) {
        chain_pending = 0;
        play_chain_motion();
    } else if (chain_pending) {
        chain_pending = 0;
    }
}

bool weapon_uboynicheg::load_config(archive_stream& ar, uint16_t version) {
    const bool ok = weapon_magazined::load_config(ar, version);
    sync_shells();
    drum_idle = 0;
    return ok;
}

bool weapon_uboynicheg::load_state(archive_stream& ar, uint16_t version) {
    if (!weapon_magazined::load_state(ar, version)) return false;
    uint8_t mask = 0, step = 0, shell = 0, idle = 0;
    io(ar, "_shells", mask);
    io(ar, "_reload_state", step);
    io(ar, "_shell_to_reload", shell);
    io(ar, "_baraban_idle_idx", idle);
    if (ar.failed()) return false;
    // A step or chamber outside the chain's tables is not resumed.
    if ((step != 0 && !chain_state(step)) || shell >= weapon_uboynicheg_section::chambers ||
        idle >= weapon_uboynicheg_section::chambers) {
        log_printf("! %s: saved drum reload step %u, shell %u, drum %u are out of the tables",
                   drum_name(*this), step, shell, idle);
        step = shell = idle = 0;
    }
    sync_shells();
    (void)mask;
    reload_state = step;
    shell_to_reload = shell;
    drum_idle = idle;
    // A game saved in the chain plays its step's motion again.
    chain_pending =
        reload_state != 0 && (reload_weapon_state(fsm.state) || fsm.state == e_reload_stop) ? 1 : 0;
    if (hud_anim_debug.get() && chain_pending)
        log_printf("* [weapon] %s: loaded in drum reload step %u, shell %u, %u loaded", drum_name(*this),
                   reload_state, shell_to_reload, get_loaded(true));
    return true;
}

void weapon_uboynicheg::save_state(archive_stream& ar) {
    weapon_magazined::save_state(ar);
    io(ar, "_shells", shells);
    io(ar, "_reload_state", reload_state);
    io(ar, "_shell_to_reload", shell_to_reload);
    io(ar, "_baraban_idle_idx", drum_idle);
    if (hud_anim_debug.get() && reload_state != 0 &&
        (reload_weapon_state(fsm.state) || fsm.state == e_reload_stop))
        log_printf("* [weapon] %s: saved in drum reload step %u, shell %u, %u loaded", drum_name(*this),
                   reload_state, shell_to_reload, get_loaded(true));
}
