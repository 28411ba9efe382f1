// The firearm's underbarrel mode: "wpn_4" takes a rifle with a shotgun under its barrel into its in,
// idle and out states and back, and a pull in the mode fires the shotgun.
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/items/item_classes.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

bool leaving(const uobject* o) {
    return (o->state_flags & uobject_destroying) != 0;
}

bool noobe_state_in(uint8_t s, std::initializer_list<uint8_t> list) {
    for (uint8_t v : list)
        if (s == v) return true;
    return false;
}

weapon_item_noobegun* noobe_gun_of(weapon_item* w) {
    return uobject_cast<weapon_item_noobegun>(w);
}

weapon_item_noobetube* noobe_tube_of(weapon_item* w) {
    return uobject_cast<weapon_item_noobetube>(w);
}

bool noobe_mode_on(weapon_item* w) {
    if (weapon_item_noobegun* g = noobe_gun_of(w)) return g->mode_on();
    if (weapon_item_noobetube* t = noobe_tube_of(w)) return t->mode_on();
    return false;
}

} // namespace

weapon_item* weapon_magazined_base::underbarrel_item() const {
    for (uint32_t i = 0; i < weapon_items.size(); ++i)
        if (weapon_item* w = weapon_item_at(i); w && !leaving(w) && !w->is_passive()) return w;
    return nullptr;
}

weapon_item* weapon_magazined_base::active_underbarrel() const {
    for (uint32_t i = 0; i < weapon_items.size(); ++i)
        if (weapon_item* w = weapon_item_at(i); w && !leaving(w) && !w->is_passive() && noobe_mode_on(w))
            return w;
    return nullptr;
}

uint32_t weapon_magazined_base::underbarrel_rounds() const {
    weapon_item* w = underbarrel_item();
    if (weapon_item_noobegun* g = noobe_gun_of(w)) return g->gun.rounds_loaded;
    if (weapon_item_noobetube* t = noobe_tube_of(w)) return t->launcher.rounds_loaded;
    return 0;
}

void weapon_magazined_base::set_underbarrel_rounds(uint32_t count) {
    weapon_item* w = active_underbarrel();
    if (weapon_item_noobegun* g = noobe_gun_of(w)) g->gun.rounds_loaded = count;
    if (weapon_item_noobetube* t = noobe_tube_of(w)) t->launcher.rounds_loaded = count;
}

void weapon_magazined_base::set_items_active(uint32_t id, bool on) {
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        weapon_item* w = weapon_item_at(i);
        if (!w || leaving(w)) continue;
        const weapon_item_section* d = w->item_data();
        if (id != 0xFFFFu && (!d || d->attachment_id() != id)) continue;
        if (weapon_item_noobegun* g = noobe_gun_of(w)) g->set_mode_active(on);
        if (weapon_item_noobetube* t = noobe_tube_of(w)) t->set_mode_active(on);
    }
}

bool weapon_magazined_base::toggle_launcher(bool flag) {
    if (!underbarrel_fitted()) return false;
    if (in_launcher_mode()) {
        fsm.set_input_state(weapon_state::e_idle, flag);
    } else {
        fsm.set_input_state(weapon_state::e_noobe_idle, flag);
    }
    // A reload under way finishes first; the wish waits as the input.
    if (noobe_state_in(fsm.target(), {9, 11, 34, 49, 54})) return false;
    fsm.apply_input();
    return true;
}

void weapon_magazined_base::noobe_in_request() {
    if (!underbarrel_fitted()) return;
    set_items_active(13u, true);
    play_action_sound(5, ignore_ai_type(), 0, 1, "magazined_tube::switch2_tube_out");
    if (noobe_gun_attached()) shoot.shot_light_off();
    fsm.switch_state(weapon_state::e_noobe_in, 1);
}

void weapon_magazined_base::leave_noobe() {
    const uint8_t s = fsm.state;
    if (!noobe_state_in(s, {30, 31, 32, 33, 34, 51, 53})) return;
    fsm.switch_state(s == weapon_state::e_noobe_idle ? uint8_t(weapon_state::e_noobe_out) : uint8_t(0), 1);
    if (noobe_gun_attached()) shoot.shot_light_off();
    set_items_active(0xFFFFu, false);
}

str_shared weapon_magazined_base::noobe_motion(uint8_t state) const {
    const weapon_item* w = underbarrel_item();
    const uint32_t host = params ? params->key : 0xFFFFFFFFu;
    const weapon_motion_anim* m =
        w ? w->sdata_motion(host, str_shared(state_name(state)), 0xFFFFFFFFu) : nullptr;
    return m ? m->animation.base : str_shared();
}

void weapon_magazined_base::play_noobe_motion(uint8_t state) {
    const str_shared name = noobe_motion(state);
    if (!name.empty()) return play_motion(name, state);
    // Without a motion the state still ends, at the next frame: the mode never hangs half-way.
    anim.drop_end();
    anim.anim_mark = state;
    anim.end_after(0);
}

bool weapon_magazined_base::own_input(uint32_t action, bool pressed) {
    if (action != action_underbarrel || !underbarrel_fitted()) return weapon::own_input(action, pressed);
    // Only the press switches; the release has nothing to do.
    if (pressed) toggle_launcher(false);
    return true;
}

bool weapon_magazined_base::own_transition() {
    const uint8_t s = fsm.state, t = fsm.target();
    if (s == t || t == item_fsm::state_none) return false;
    if (t == weapon_state::e_noobe_idle) {
        if (s == 0) {
            noobe_in_request();
            return true;
        }
        // A shot's rest in the mode.
        if (s == 33 || s == 34) {
            fsm.switch_state(weapon_state::e_noobe_idle, 1);
            return true;
        }
        return false;
    }
    if (t == 0 && (s == weapon_state::e_noobe_idle || s == 33)) {
        leave_noobe();
        return true;
    }
    if (t == 33 && s == weapon_state::e_noobe_idle) {
        shoot.firing = 1;
        queue_size = draw_queue_size();
        fsm.switch_state(33, 1);
        return true;
    }
    return false;
}

bool weapon_magazined_base::underbarrel_fire(const vec3f& point, const vec3f& direction, const vec3f& side,
                                             int32_t arg) {
    weapon_item* item = active_underbarrel();
    if (!item) return false;
    // Nothing throws the tube's round yet: a pull spends none (a saved mode can still hold a tube).
    if (noobe_tube_of(item)) return true;
    weapon_item_noobegun* gun = noobe_gun_of(item);
    if (!gun || !gun->gun.params || !parent.is_alive()) return true;
    weapon::fire(point, direction, side, arg);
    const ammo_params& shells = gun->gun.params->ammo;
    weapon_bullet_params bp = shoot.bullet_params();
    // The hits name the underbarrel shotgun as their source.
    bp.bytes[1] |= 1u;
    // One shell's pellets, spread by the shell's own dispersion factor.
    fire_pellets(point, direction, side, 1, shells, bp, 0.0f, arg);
    gun->gun.fire_round();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: underbarrel shot of %d pellets, %u shells left",
                   name.c_str() ? name.c_str() : "", shells.buck_shot, gun->gun.rounds_loaded);
    return true;
}
