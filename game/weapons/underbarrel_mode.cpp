// The firearm's underbarrel mode: "wpn_4" takes a rifle with a shotgun or grenade tube under its
// barrel into its in, idle and out states and back; a pull in the mode fires the shotgun or launches
// the tube's stick, and the reload key loads it.
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/items/chud_item.h"
#include "game/items/item_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/bullets/missile_flight.h"
#include "game/weapons/weapon_classes.h"
#include "vs/blocks/npc_reports.h"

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

// The holder's ammunition boxes, by key, as the underbarrel's store; the grenade tube's types are
// dynamite classes, whose stacks the holder carries as items of their own.
class holder_boxes final : public noobe_ammo_store {
  public:
    explicit holder_boxes(const uobject* holder) : holder_(holder) {}
    uint32_t rounds_of(uint32_t key) const override {
        if (const ammo* b = box(key)) return b->get_count();
        const dynamite* d = sticks(key);
        return d ? d->missile.stack_count : 0u;
    }
    uint32_t take_rounds(uint32_t key, uint32_t n) override {
        const uint32_t has = rounds_of(key), taken = n < has ? n : has;
        set_rounds(key, has - taken);
        return taken;
    }
    void return_rounds(uint32_t key, uint32_t n) override { set_rounds(key, rounds_of(key) + n); }
    // The loaded sticks left the stack at the reload: the stack, even emptied, is only what the
    // flying one is made from.
    bool give_projectile(uint32_t key) override {
        stock = sticks(key);
        return stock != nullptr;
    }
    dynamite* stock = nullptr;

  private:
    // A tube of no ammunition class takes from no box.
    ammo* box(uint32_t key) const {
        return key == 0xFFFFFFFFu ? nullptr : weapon_magazined_base::holder_box(holder_, key);
    }
    dynamite* sticks(uint32_t key) const {
        if (!holder_ || key == 0xFFFFFFFFu) return nullptr;
        for (const weak_ref& c : holder_->children) {
            dynamite* d = uobject_cast<dynamite>(c.get<uobject>());
            if (d && !leaving(d) && d->params && d->params->class_id == key) return d;
        }
        return nullptr;
    }
    void set_rounds(uint32_t key, uint32_t n) {
        if (ammo* b = box(key)) {
            b->set_count(n);
        } else if (dynamite* d = sticks(key)) {
            d->set_count(n);
        }
    }
    const uobject* holder_;
};

// The underbarrel item's loading part, whichever it carries.
struct underbarrel_rounds_ref {
    uint32_t* loaded = nullptr;
    uint32_t key = 0xFFFFFFFFu;
};
underbarrel_rounds_ref rounds_ref_of(weapon_item* w) {
    if (weapon_item_noobegun* g = noobe_gun_of(w)) return {&g->gun.rounds_loaded, g->gun.ammo_key()};
    if (weapon_item_noobetube* t = noobe_tube_of(w))
        return {&t->launcher.rounds_loaded, t->launcher.ammo_key()};
    return {};
}

} // namespace

uint32_t weapon_magazined_base::underbarrel_capacity() const {
    const weapon_item* w = active_underbarrel();
    const weapon_item_section* d = w ? w->item_data() : nullptr;
    if (d && d->magazine_size != 0 && d->magazine_size != 0xFFFFFFFFu) return d->magazine_size;
    return magazine_capacity();
}

uint32_t weapon_magazined_base::underbarrel_reserve() const {
    const underbarrel_rounds_ref r = rounds_ref_of(active_underbarrel());
    return r.loaded ? holder_boxes(parent.get<uobject>()).rounds_of(r.key) : 0u;
}

bool weapon_magazined_base::can_reload_underbarrel() const {
    const underbarrel_rounds_ref r = rounds_ref_of(active_underbarrel());
    if (!r.loaded || *r.loaded >= underbarrel_capacity()) return false;
    return unlimited_ammo_now() || !has_hud_visual() || underbarrel_reserve() != 0;
}

bool weapon_magazined_base::start_underbarrel_reload() {
    if (fsm.state == weapon_state::e_noobe_aim && can_reload_underbarrel()) {
        // Aimed, the reload waits as the input until the tube is down.
        fsm.set_input_state(noobe_aim_reload, false);
        fsm.apply_input();
        fsm.update_transitions();
        return true;
    }
    if (fsm.state != weapon_state::e_noobe_idle || !can_reload_underbarrel()) return false;
    reload_pending = 1;
    fsm.set_input_state(weapon_state::e_noobe_reload, false);
    fsm.switch_state(weapon_state::e_noobe_reload, 1);
    return true;
}

void weapon_magazined_base::enter_underbarrel_reload() {
    if (!underbarrel_fitted()) return;
    play_action_sound(8, magazined_desc ? magazined_desc->snd_reload_ai_type : 0u, 1, 1,
                      "magazined_tube::switch2_tube_out");
    // The aimed reload plays the same motion; its end is told under the state that plays it.
    const uint8_t mark = fsm.state;
    const str_shared motion = noobe_motion(weapon_state::e_noobe_reload);
    if (!motion.empty()) return play_motion(motion, mark);
    anim.drop_end();
    anim.anim_mark = mark;
    anim.end_after(0);
}

void weapon_magazined_base::finish_underbarrel_reload() {
    if (!reload_pending) return;
    reload_pending = 0;
    weapon_item* item = active_underbarrel();
    weapon_item_noobegun* g = noobe_gun_of(item);
    weapon_item_noobetube* t = noobe_tube_of(item);
    if (!g && !t) return;
    holder_boxes store(parent.get<uobject>());
    // Without the first-person model the rounds come from nothing; unlimited rounds cost none.
    const bool free_fill = !has_hud_visual() || unlimited_ammo_now();
    if (t) before_underbarrel_reload(t, store);
    const underbarrel_rounds_ref r = rounds_ref_of(item);
    const uint32_t before = *r.loaded;
    if (g) g->gun.reload(&store, -1, underbarrel_capacity(), true, free_fill, false);
    if (t) t->launcher.reload(&store, -1, underbarrel_capacity(), true, free_fill, false);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: underbarrel reloaded %u, %u %s loaded, %u in reserve",
                   name.c_str() ? name.c_str() : "", *r.loaded - before, *r.loaded, g ? "shells" : "sticks",
                   store.rounds_of(r.key));
}

uint8_t weapon_magazined_base::underbarrel_next_type() const {
    const weapon_item_noobetube* t = noobe_tube_of(underbarrel_item());
    if (!t) return 0;
    const holder_boxes store(parent.get<uobject>());
    return t->launcher.next_ammo_type(&store);
}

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

weapon_item* weapon_magazined_base::fitted_underbarrel_item() const {
    if (!underbarrel_fitted()) return nullptr;
    const bool tube = noobe_tube_attached();
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        weapon_item* w = weapon_item_at(i);
        if (!w || leaving(w)) continue;
        if (tube ? noobe_tube_of(w) != nullptr : noobe_gun_of(w) != nullptr) return w;
    }
    return nullptr;
}

bool weapon_magazined_base::toggle_launcher(bool flag) {
    if (!underbarrel_fitted()) return false;
    if (!in_launcher_mode() && !fitted_underbarrel_item()) {
        // The word still names the tube or shotgun, but the item itself is gone: there is no mode
        // to go into, and a pull there would fire nothing.
        if (hud_anim_debug.get())
            log_printf("* [weapon] %s: no underbarrel item to go into", name.c_str() ? name.c_str() : "");
        return false;
    }
    if (in_launcher_mode()) {
        fsm.set_input_state(weapon_state::e_idle, flag);
        // Leaving in mid-reload: the reload gives way to the mode's rest, and the out state follows.
        if (fsm.state == weapon_state::e_noobe_reload) {
            reload_pending = 0;
            return_to_rest(item_fsm::state_none);
        }
    } else {
        fsm.set_input_state(weapon_state::e_noobe_idle, flag);
    }
    // A reload under way finishes first; the wish waits as the input.
    if (noobe_state_in(fsm.target(), {9, 11, 34, 49, 54})) return false;
    fsm.apply_input();
    return true;
}

void weapon_magazined_base::noobe_in_request() {
    if (!fitted_underbarrel_item()) {
        // Asked by a wish kept from before the item went: the weapon stays at its rest.
        fsm.set_target_state(fsm.state);
        return;
    }
    set_items_active(underbarrel_id(), true);
    play_action_sound(5, ignore_ai_type(), 0, 1, "magazined_tube::switch2_tube_out");
    if (noobe_gun_attached()) shoot.shot_light_off();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: into the underbarrel with %u loaded", name.c_str() ? name.c_str() : "",
                   underbarrel_rounds());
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
            return_to_rest(item_fsm::state_none);
            return true;
        }
        if (s == weapon_state::e_noobe_aim) {
            noobe_aim_leave();
            return true;
        }
        if (s == noobe_aim_reload) {
            fsm.switch_state(weapon_state::e_noobe_aim, 1);
            return true;
        }
        return false;
    }
    if (t == weapon_state::e_noobe_aim && s == weapon_state::e_noobe_idle) {
        noobe_aim_request();
        return true;
    }
    // The aimed shot's rest is the aim.
    if (t == weapon_state::e_noobe_aim && s == noobe_aimed_fire) {
        return_to_rest(item_fsm::state_none);
        return true;
    }
    if (t == noobe_aimed_fire && s == weapon_state::e_noobe_aim) {
        shoot.firing = 1;
        queue_size = draw_queue_size();
        fsm.switch_state(noobe_aimed_fire, 1);
        return true;
    }
    if (t == noobe_aim_reload) {
        // The aimed reload lowers the tube first, loads at the mode's rest and aims again after.
        if (s == weapon_state::e_noobe_aim) {
            noobe_aim_leave();
            return true;
        }
        if (s == weapon_state::e_noobe_idle) {
            if (!can_reload_underbarrel()) {
                fsm.set_input_state(weapon_state::e_noobe_aim, false);
                fsm.apply_input();
                return false;
            }
            reload_pending = 1;
            fsm.switch_state(noobe_aim_reload, 1);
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

void weapon_magazined_base::noobe_aim_request() {
    fsm.switch_state(weapon_state::e_noobe_aim_in, 1);
}

void weapon_magazined_base::noobe_aim_leave() {
    if (fsm.state != weapon_state::e_noobe_aim) return;
    fsm.switch_state(weapon_state::e_noobe_aim_out, 1);
}

uint8_t weapon_magazined_base::rest_state_of(uint8_t s) {
    switch (s) {
    case 7:
    case 8:
        return 3;
    case 33:
    case 34:
        return weapon_state::e_noobe_idle;
    case noobe_aimed_fire:
        return weapon_state::e_noobe_aim;
    case 28:
        return 26;
    case 37:
    case 38:
        return 37;
    case 46:
        return 2;
    case 47:
        return 4;
    case 40:
        return 39;
    case 36:
        return 35;
    case 2:
    case 3:
    case 4:
        // Aiming stays where it is.
        return s;
    default:
        return 0;
    }
}

void weapon_magazined_base::return_to_rest(uint8_t s) {
    if (s != item_fsm::state_none) {
        fsm.switch_state(s, 1);
        fsm.update_transitions();
        return;
    }
    const uint8_t now = fsm.state, rest = rest_state_of(now);
    if (rest == now && (now == 2 || now == 3 || now == 4)) return;
    fsm.switch_state(rest, 1);
    if (rest == 0) fsm.update_transitions();
}

vs_shot weapon_magazined_base::shot_description() const {
    vs_shot s = weapon::shot_description();
    if (!in_launcher_mode()) return s;
    weapon_item* item = active_underbarrel();
    s.shotgun = item && noobe_gun_of(item);
    s.launcher = !s.shotgun;
    return s;
}

bool weapon_magazined_base::underbarrel_fire(const vec3f& point, const vec3f& direction, const vec3f& side,
                                             int32_t arg) {
    weapon_item* item = active_underbarrel();
    if (!item) return false;
    if (weapon_item_noobetube* tube = noobe_tube_of(item)) {
        // An empty tube fires nothing; a loaded one spends its round only on a stick that flies.
        if (!parent.is_alive()) return true;
        if (!tube->launcher.rounds_loaded) {
            if (hud_anim_debug.get())
                log_printf("* [weapon] %s: the tube is empty", name.c_str() ? name.c_str() : "");
            return true;
        }
        launch_tube_round(tube, point, direction);
        return true;
    }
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

bool weapon_magazined_base::launch_tube_round(weapon_item_noobetube* tube, const vec3f& point,
                                              const vec3f& direction) {
    const char* who = name.c_str() ? name.c_str() : "";
    holder_boxes store(parent.get<uobject>());
    const noobe_launcher_params* lp = tube ? tube->launcher.launcher_params : nullptr;
    // Without a stack to make the stick from, the round stays in the tube.
    if (!lp || !store.give_projectile(tube->launcher.ammo_key())) {
        log_printf("* [weapon] %s: no stick for the tube to launch", who);
        return false;
    }
    shoot.start_shot_particles();
    tube->launcher.fire_round();
    if (!tube->launcher.take_launch(&store) || !store.stock) return false;
    if (!launch_stick(*store.stock, point, direction, lp->explosion_delay, lp->throw_speed,
                      lp->collision_exp_delay))
        return false;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: the tube launched a stick, fuse %u ms, %u sticks in reserve", who,
                   lp->explosion_delay, store.stock->missile.stack_count);
    return true;
}

dynamite* weapon_magazined_base::launch_stick(const dynamite& stock, const vec3f& point,
                                              const vec3f& direction, uint32_t fuse_ms, float speed,
                                              uint32_t contact_delay_ms) {
    const char* who = name.c_str() ? name.c_str() : "";
    const uint16_t id = g_entity_manager ? g_entity_manager->allocate_high() : uint16_t(0xFFFF);
    const entity_manager::clone_triple triple{stock.id, id, 0xFFFF};
    u_vector<weak_ref> made;
    if (id == 0xFFFF || !g_entity_manager->clone_tree(&triple, 1, nullptr, &made, true) || made.empty()) {
        log_printf("! [weapon] %s: the stick could not be made", who);
        return nullptr;
    }
    dynamite* thrown = uobject_cast<dynamite>(made[0].get<uobject>());
    if (!thrown) return nullptr;
    thrown->set_count(1);
    // Seen in first person the stick leaves the model's launcher muzzle (else its fire point), not
    // the view the player's shots leave from.
    vec3f pos = point;
    if (weapon_hud_item* model = first_person_model()) {
        const uint16_t muzzle =
            magazined_desc ? magazined_desc->hud_desc.points[magazined_hud_desc::p_fire_bone_launcher]
                           : uint16_t(0xFFFF);
        matrix at;
        if (muzzle != 0xFFFF ? model->calc_point_matrix(muzzle, at) : model->calc_fire_matrix(at)) {
            pos = vec3f{at.m[3][0], at.m[3][1], at.m[3][2]};
            if (hud_anim_debug.get())
                log_printf("* [weapon] %s: stick leaves the model's muzzle at %.2f %.2f %.2f", who,
                           double(pos.x), double(pos.y), double(pos.z));
        }
    }
    // A strike before the contact delay is over leaves the stick to its fuse.
    if (params) thrown->explosive.weapon_clsid = params->class_id;
    const uint64_t contact = uint64_t(g_engine.timer.game_ms) + contact_delay_ms;
    thrown->launch_timer = contact > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(contact);
    const weak_ref by = parent.is_alive() ? parent : get_self_ref();
    thrown->execute_throw(by, missile_facing(pos, direction), fuse_ms, speed, false, false, true);
    return thrown;
}
