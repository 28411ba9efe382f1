// The throwing knives: one knife of the stack leaves the hand on the quick throw or after a wind-up
// in the hands, flies on its own ballistic path tested by a ray each frame, sticks where it strikes
// and is taken again with the use key into the taker's stack; a stuck knife keeps its place through
// a save. In the hands the knife also stabs, in a combo or from the wind-up.
#include <cmath>

#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/compression/half.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/matrix_inverse.h"
#include "engine/shell/cengine.h"
#include "engine/shell/visual_record.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/inventory.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/bullets/missile_flight.h"
#include "game/weapons/weapon_classes.h"
#include "game/session/net/net_replication.h"
#include "physics/world/hit_desc.h"
#include "urender/front/crender.h"
#include "urender/particles/particle_effect.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_ref.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

// A miss falls out of the air after this long, wherever its reach would end.
constexpr uint32_t max_flight_ms = 3000;
// No frame step longer than this: a stalled frame must not carry the knife through a wall.
constexpr float max_step_s = 0.05f;

vec3f row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

vec3f unit(const vec3f& v) {
    const float l = std::sqrt(dot(v, v));
    return l > 1e-6f ? v * (1.0f / l) : vec3f{0.0f, 0.0f, 1.0f};
}

const char* knife_name(const uobject& o) {
    return o.name.c_str() ? o.name.c_str() : "";
}

uint32_t knife_now() {
    return g_engine.timer.game_ms;
}

member_callback_registration pin_reg("dagger:do_on_pin_to_static",
                                     member_function<&dagger::do_on_pin_to_static>(), callback_kind::entity);

} // namespace

dagger::dagger() {
    missile.owner_snap_call = make_member_delegate<&dagger::do_on_pin_to_static>(this);
}

bool dagger::set_count(uint32_t n) {
    const uint16_t was = missile.stack_count;
    missile.stack_count = uint16_t(n > 0xFFFFu ? 0xFFFFu : n);
    // A carried stack tells what it holds as knives go and come back.
    if (hud_anim_debug.get() && was != missile.stack_count && parent.is_alive())
        log_printf("* [dagger] %s: %u in the stack", knife_name(*this), unsigned(missile.stack_count));
    return true;
}

bool dagger::accepts_use_by(uobject* user, bool& secondary) {
    if (missile.flying != 0) return false;
    // A taker carrying as many knives as the slot holds takes no more.
    const human* taker = user ? uobject_cast<human>(user) : nullptr;
    inventory* inv = taker ? const_cast<human*>(taker)->get_inventory() : nullptr;
    const inventory_item* same = inv ? inv->find_kind(slot_kind(), false) : nullptr;
    if (same && same != this && same->get_count() >= slot_max_num()) return false;
    return weapon::accepts_use_by(user, secondary);
}

void dagger::hands_use() {
    // The player's quick throw is seen: the hand with the knife comes up for it. Without a
    // first-person model the copy that flies is made here, before the stack's own use starts, and
    // carries none of it; with one, at the fast throw's motion event.
    if (anim.holder_hud_mode()) anim.show(true);
    fsm.set_target_state(29);
    fsm.switch_state(29, 1);
    inventory_item::hands_use();
}

const char* dagger::stab_motion(uint8_t s) {
    switch (s) {
    case 67:
        return "anim_attack_0_0";
    case 68:
        return "anim_attack_0_1";
    case 69:
        return "anim_attack_1_0";
    case 70:
        return "anim_attack_1_1";
    case 71:
        return "anim_attack_2_0";
    case 72:
        return "anim_attack_aim";
    default:
        return "";
    }
}

const char* dagger::state_name(uint8_t s) const {
    switch (s) {
    case 29:
        return "e_fast_throw";
    case 67:
        return "e_attack_0_0";
    case 68:
        return "e_attack_0_1";
    case 69:
        return "e_attack_1_0";
    case 70:
        return "e_attack_1_1";
    case 71:
        return "e_attack_2_0";
    case 72:
        return "e_stab";
    default:
        return weapon::state_name(s);
    }
}

bool dagger::own_input(uint32_t action, bool pressed) {
    if (action == 31) return true;
    if (action != 29 && action != 30) return false;
    const bool lowered = holder_wants_lowered();
    const uint8_t s = fsm.state, t = fsm.target();
    const bool wound = s == 2 || s == 3;
    if (action == 29) {
        if (pressed) {
            if ((s == 0 || s == 1) && !lowered) fsm.set_target_state(3);
        } else if (wound) {
            fsm.set_target_state(0);
            if (lowered) fsm.switch_state(0, 1);
        }
        return true;
    }
    if (!pressed) return true;
    if (lowered) {
        if (wound) {
            fsm.set_target_state(0);
            fsm.switch_state(0, 1);
        }
        return true;
    }
    if (s == 0) {
        fsm.set_target_state(67);
    } else if (s == 67) {
        // A press during the first blow queues the next, up to the third.
        if (t == 67)
            fsm.set_target_state(69);
        else if (t == 69)
            fsm.set_target_state(71);
    } else if (wound) {
        fsm.set_target_state(72);
    }
    return true;
}

bool dagger::own_transition() {
    const uint8_t s = fsm.state;
    if (s == 14) return true;
    if (holder_wants_lowered() && s != 1 && s != 13) fsm.set_target_state(1);
    const uint8_t t = fsm.target();
    if (t == s) return false;
    if ((s == 0 && t == 67) || (s == 3 && t == 72)) {
        fsm.switch_state(t, 1);
        return true;
    }
    // The wind-up is the knife's own: no left-hand rule of the firearms holds it back, only a
    // draw or a holster under way.
    if ((s == 0 || s == 1) && t == 3) {
        if (!is_reloading()) {
            if (anim.visual_wanted) anim.ensure_visual(0);
            fsm.switch_state(2, 1);
        }
        return true;
    }
    // Let go while winding up, the knife comes down without a throw; wound up, it is thrown.
    if ((s == 2 || s == 3) && (t == 0 || t == 1)) {
        aim_end();
        return true;
    }
    return false;
}

void dagger::start_track(const str_shared& name) {
    if (name.empty()) return;
    if (chud_item* v = get_visual()) v->play_camera_track(name, true, 1, -1.0f, -1.0f, 0.0f);
}

void dagger::play_knife_motion(const str_shared& name, uint8_t mark) {
    play_motion(name, mark);
    const hud_visual_params* p = anim.hud_params();
    uint32_t ms = 0;
    if (has_hud_visual() && anim.is_playing() &&
        request_duration(p ? p->hud_visual.get() : nullptr, name, 1.0f, ms))
        return;
    // Nothing shows the motion (no model, or none of the name on it): the events it would carry
    // and its end come now, and only now. The wound-up pose holds until fire is let go.
    anim.drop_end();
    if (own_params) {
        if (mark == 4 || mark == 29) on_hud_motion_event(own_params->event_throwing_hit, 0.0f);
        if (mark == 67 || mark == 69 || mark == 71 || mark == 72)
            on_hud_motion_event(own_params->event_melee_hit, 0.0f);
    }
    if (mark != 3) on_motion_end(mark);
}

bool dagger::own_state_entry(uint8_t s) {
    const str_shared none;
    switch (s) {
    case 2:
        play_knife_motion(state_motion_name(2), 2);
        return true;
    case 3:
        start_track(own_params ? own_params->track_throw_in : none);
        play_knife_motion(state_motion_name(3), 3);
        return true;
    case 4:
        start_track(own_params ? own_params->track_throw_out : none);
        play_knife_motion(state_motion_name(4), 4);
        return true;
    case 29: {
        // The fast throw's track plays on the player who throws, not on a first-person model.
        if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>()))
            if (own_params && !own_params->track_fast.empty() && g_level && p == g_level->player_entity())
                p->start_camera_track(own_params->track_fast, 0, 0.0f);
        play_knife_motion(own_params ? own_params->anim_fast_attack : none, 29);
        return true;
    }
    case 67:
    case 69:
    case 71:
        if (s == 67) notify_melee_swing();
        start_track(own_params ? own_params->track_melee : none);
        play_action_sound(1, 0, 0, 1,
                          s == 67   ? "dagger::melee_combo1"
                          : s == 69 ? "dagger::melee_combo2"
                                    : "dagger::melee_combo3");
        play_knife_motion(str_shared(stab_motion(s)), s);
        return true;
    case 68:
    case 70:
    case 72:
        play_knife_motion(str_shared(stab_motion(s)), s);
        return true;
    default:
        return false;
    }
}

void dagger::on_motion_end(uint32_t mark) {
    const uint8_t s = fsm.state, t = fsm.target();
    // A motion of an earlier state ends nothing of this one.
    if (uint32_t(s) != mark) return weapon::on_motion_end(mark);
    switch (s) {
    case 29:
        fsm.set_target_state(14);
        fsm.switch_state(14, 1);
        // The hand that threw goes with the throw; the stack is not in the hands.
        if (!in_hands) {
            anim.show(false);
            anim.hide();
        }
        return;
    case 67:
        fsm.switch_state(t == 69 || t == 71 ? 69 : 68, 1);
        return;
    case 69:
        fsm.switch_state(t == 71 ? 71 : 70, 1);
        return;
    case 68:
    case 70:
    case 71:
    case 72:
        // Back at rest; a key held through the blow does not count anew.
        fsm.switch_state(0, 0);
        fsm.set_target_state(0);
        return;
    default:
        weapon::on_motion_end(mark);
    }
}

void dagger::on_hud_motion_event(const str_shared& event, float time) {
    // The knives' own events in place of the firearms' relay: of the left hand's cues only the one
    // the record names as "event_throw_knife" reaches it.
    inventory_item::on_hud_motion_event(event, time);
    if (!own_params || event.empty()) return;
    if (event == own_params->event_throwing_hit) return fast();
    if (event == own_params->event_melee_hit) return stab();
    if (event == own_params->event_throw_knife) {
        relay_left_hand_event(event);
        return;
    }
    if (event == own_params->show_knife) return show_knives();
}

void dagger_hud_item::show_knives(uint32_t count, uint16_t bone) {
    visible_knives = uint8_t(count > 0xFFu ? 0xFFu : count);
    set_bone_visible(bone, count != 0);
}

dagger_hud_item* dagger::knife_model() {
    weapon_hud_item* w = first_person_model();
    return w ? w->as_dagger_hud() : nullptr;
}

void dagger::show_knives() {
    dagger_hud_item* m = knife_model();
    if (!m) return;
    uint32_t n = missile.stack_count;
    human* h = uobject_cast<human>(parent.get<uobject>());
    if (inventory* inv = h ? h->get_inventory() : nullptr) {
        const int32_t held = inv->count_kind(slot_kind());
        n = held > 0 ? uint32_t(held) : 0u;
    }
    const uint32_t most = uint32_t(missile.stack_count) + 1u;
    if (n > most) n = most;
    // The last knife has left the hand itself, whatever the inventory still counts of it.
    if (missile.flying != 0 || missile.thrown_state != 0) n = 0;
    const uint16_t bone = own_params ? own_params->knife_bone : uint16_t(0xFFFF);
    m->show_knives(n, bone);
    if (hud_anim_debug.get())
        log_printf("* [dagger] %s: %u knives in the hand, knife bone %s", knife_name(*this), n,
                   bone == 0xFFFF ? "none"
                   : n            ? "shown"
                                  : "hidden");
}

void dagger::hide_hand_knife() {
    dagger_hud_item* m = knife_model();
    const uint16_t bone = own_params ? own_params->knife_bone : uint16_t(0xFFFF);
    if (!m || bone == 0xFFFF) return;
    m->set_bone_visible(bone, false);
    if (hud_anim_debug.get()) log_printf("* [dagger] %s: knife bone hidden by the throw", knife_name(*this));
}

void dagger::stab() {
    if (!own_params) return;
    const vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    weapon_bullet_params bp;
    float* v = bp.values;
    v[0] = own_params->melee_power;
    v[1] = own_params->melee_impulse;
    v[2] = v[3] = 1.0f;
    v[4] = shoot.params ? shoot.params->shooting.bullet.values[4] : 1.0f;
    v[5] = v[6] = v[7] = 1.0f;
    v[8] = own_params->melee_distance;
    v[9] = v[10] = v[11] = 1.0f;
    v[12] = 0.0f;
    // No material of its own: the knife block's applies.
    bp.material = 0xFFFF;
    bp.shoot_through = 0;
    bp.bytes[0] = 5;
    const weak_ref initiator = parent.is_alive() ? parent : get_self_ref();
    shoot.fire(pos, dir, fire_frame[2], 0.0f, own_params->ammo, bp, initiator, get_self_ref(), false, 0,
               true);
    shoot.notify_shot(get_self_ref(), initiator);
    ++stabs;
    if (hud_anim_debug.get())
        log_printf("* [dagger] %s: stab in state %u", knife_name(*this), unsigned(fsm.state));
}

void dagger::fast() {
    uobject* h = parent.get<uobject>();
    if (!h) return;
    // The knife in hand is the one thrown: where nothing replicates the throw it leaves now.
    if (!net_throw(h, this, vec3f{0.0f, 0.0f, 0.0f}, vec3f{0.0f, 0.0f, 0.0f}, 0, 0, -1.0f) &&
        can_be_thrown(h, 0))
        apply_throw(h, vec3f{0.0f, 0.0f, 0.0f}, vec3f{0.0f, 0.0f, 0.0f}, 0, 0, -1.0f);
    play_action_sound(2, 0, 0, 1, "dagger::fast");
}

void dagger::apply_throw(uobject* thrower, const vec3f& position, const vec3f& direction, int32_t value,
                         uint8_t flags, float speed) {
    (void)position, (void)direction, (void)value, (void)flags, (void)speed;
    if (!thrower || parent.get<uobject>() != thrower) return;
    if (throw_one()) ++throws;
}

bool dagger::throw_one() {
    uobject* h = parent.get<uobject>();
    if (!h || !missile.is_held_by(parent, false) || missile.stack_count == 0) return false;
    vec3f eye = h->get_view_position(), dir = row(h->world, 2);
    if (const cplayer* p = uobject_cast<cplayer>(h)) p->aim_ray(eye, dir);
    // From just ahead of the eyes, clear of the thrower's own body.
    const matrix at = missile_facing(eye + unit(dir) * 0.4f, dir);
    dagger* thrown = this;
    if (missile.stack_count > 1 && g_entity_manager) {
        // One of a stack: a copy of this one leaves the hand, the rest stay.
        const uint16_t new_id = g_entity_manager->allocate_high();
        const entity_manager::clone_triple t{id, new_id, 0xFFFF};
        u_vector<weak_ref> made;
        if (new_id == 0xFFFF || !g_entity_manager->clone_tree(&t, 1, nullptr, &made, true) || made.empty()) {
            log_printf("! dagger '%s': the thrown copy could not be made", knife_name(*this));
            return false;
        }
        thrown = uobject_cast<dagger>(made[0].get<uobject>());
        if (!thrown) return false;
        thrown->set_count(1);
        set_count(missile.stack_count - 1u);
    }
    // The knife has left the hand the model shows; its motion brings the next one up.
    hide_hand_knife();
    const missile_params* f = flight();
    thrown->launch_from(h->get_self_ref(), at, f ? f->msl_speed : 0.0f);
    // An actor that threw hears that an item of this kind was used, then that it threw.
    if (human* actor = uobject_cast<human>(h)) {
        actor->on_item_used(slot_kind(), knife_now(), 4, 1);
        actor->on_item_thrown();
    }
    log_printf("* [dagger] %u thrown by %s at %.2f %.2f %.2f, %u left", unsigned(thrown->id), knife_name(*h),
               double(at.m[3][0]), double(at.m[3][1]), double(at.m[3][2]),
               unsigned(thrown == this ? 0u : missile.stack_count));
    return true;
}

void dagger::launch_from(const weak_ref& thrower, const matrix& at, float speed) {
    missile.note_throw(thrower, row(at, 3), row(at, 2), row(at, 0), speed);
    missile.target.reset();
    missile.stuck_in.reset();
    missile.thrown_state = 5;
    missile.throwing = 0;
    // A knife strikes as a wound, sticks in lamps whatever they are made of, and its origin stays
    // out of the surface it sticks in (the blade is modelled ahead of it).
    missile.params = flight();
    missile.hit_type = 3;
    missile.sticks_in_lamps = true;
    missile.stuck_offset = -0.04f;
    const missile_params* f = missile.params;
    velocity = missile.launch_flight(row(at, 3), row(at, 2), row(at, 0), speed,
                                     f ? f->throw_ang_vel : vec3f{0.0f, 0.0f, 0.0f}, thrower.get<uobject>());
    last_step = knife_now();
    missile.start_timer(max_flight_ms, knife_now());
    missile.knows_position = 0;
    if (parent.is_alive()) {
        if (holder)
            holder->queue_transfer_at(this, at);
        else if (g_entity_manager)
            g_entity_manager->queue_detach_place(id, at);
    } else {
        set_transform(at, 0);
    }
    fly_transform = at;
    start_fly_particles();
    schedule_world_update();
}

void dagger::start_fly_particles() {
    const str_shared name = own_params ? own_params->fly_parts : str_shared();
    if (name.empty() || !g_render) return;
    if (!fly_particles || fly_particles->name() != name) {
        if (fly_particles) fly_particles->stop(0);
        fly_particles = g_render->create_particles(name);
        if (!fly_particles) return;
    }
    fly_particles->start(fly_transform, vec3f{0.0f, 0.0f, 0.0f}, false);
    trail_on = true;
    if (hud_anim_debug.get()) log_printf("* [dagger] %u flies with \"%s\"", unsigned(id), name.c_str());
}

void dagger::update_fly_particles() {
    if (!trail_on || !fly_particles) return;
    if (missile.flying == 1 && !parent.is_alive()) {
        fly_transform = world;
        fly_particles->set_emitter(fly_transform, vec3f{1.0f, 1.0f, 1.0f}, velocity, true);
        return;
    }
    // What was emitted fades on its own; the trail is drawn until it has.
    fly_particles->stop(0);
    trail_on = false;
    if (hud_anim_debug.get()) log_printf("* [dagger] %u trail stopped", unsigned(id));
}

void dagger::get_visuals(void* record) {
    weapon::get_visuals(record);
    render_resource* drawn = fly_particles && fly_particles->is_alive() ? fly_particles->drawn() : nullptr;
    if (drawn) static_cast<::visual_record*>(record)->push(&fly_transform, drawn);
}

void dagger::update(uint32_t time, matrix& m) {
    weapon::update(time, m);
    if (missile.flying != 1 || parent.is_alive()) return;
    const uint32_t now = knife_now();
    const float dt = float(now - last_step) / 1000.0f;
    last_step = now;
    if (dt > 0.0f) fly(dt < max_step_s ? dt : max_step_s);
    update_fly_particles();
    if (missile.flying == 1) schedule_world_update();
}

bool dagger::fly(float dt) {
    // A step that would end past its reach, or its time, ends the flight where it is; that frame's
    // path is not traced.
    const missile_params* f = flight();
    const vec3f off = missile_step_end(*this, velocity, dt) - missile.throw_pos;
    const bool over =
        (f && dot(off, off) > f->msl_fire_distance * f->msl_fire_distance) || missile.timer_due(knife_now());
    missile_strike_record struck;
    if (!over && missile_flight_step(*this, missile, velocity, dt, struck)) {
        if (struck.stuck) {
            stick(struck.point, struck.dir, struck.in);
        } else {
            // A surface that does not hold it: it drops where it struck, free to be taken. The step
            // moved it on past the surface: it is put back before it.
            missile.thrown_state = 0;
            velocity = {0.0f, 0.0f, 0.0f};
            set_transform(missile_facing(struck.point - unit(struck.dir) * 0.02f, struck.dir), 0);
            const uobject* o = struck.in.get<uobject>();
            log_printf("* [dagger] %u struck '%s' and fell at %.2f %.2f %.2f", unsigned(id),
                       o ? knife_name(*o) : "level", double(struck.point.x), double(struck.point.y),
                       double(struck.point.z));
        }
        return true;
    }
    if (over) {
        // Struck nothing in its reach: it falls where it is, free to be taken.
        missile.stop_flight();
        missile.thrown_state = 0;
        log_printf("* [dagger] %u fell at %.2f %.2f %.2f", unsigned(id), double(world.m[3][0]),
                   double(world.m[3][1]), double(world.m[3][2]));
    }
    return false;
}

void dagger::stick(const vec3f& point, const vec3f& dir, const weak_ref& in) {
    missile.flying = 0;
    velocity = {0.0f, 0.0f, 0.0f};
    const uobject* o = in.get<uobject>();
    missile.thrown_state = o ? 8 : 9;
    missile.target = in;
    missile.stuck_in = in;
    // Held at the surface it struck, never inside it: a point within the level's floor is in no
    // sector.
    set_transform(missile_facing(point - unit(dir) * 0.02f, dir), 0);
    log_printf("* [dagger] %u stuck in '%s' at %.2f %.2f %.2f", unsigned(id), o ? knife_name(*o) : "level",
               double(point.x), double(point.y), double(point.z));
    missile.stop_flight();
}

void dagger::destroy() {
    weapon::destroy();
    missile.cancel_timers();
    if (fly_particles) fly_particles->stop(0);
    fly_particles = nullptr;
    trail_on = false;
    stab_sound.release();
    fast_sound.release();
    melee_sound.release();
}

bool dagger::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon::load_config(ar, version)) return false;
    stab_sound.release();
    fast_sound.release();
    melee_sound.release();
    if (own_params) {
        if (!own_params->snd_attack_0.empty()) sound_find(stab_sound, own_params->snd_attack_0);
        if (!own_params->snd_fast.empty()) sound_find(fast_sound, own_params->snd_fast);
        if (!own_params->snd_melee_attack.empty()) sound_find(melee_sound, own_params->snd_melee_attack);
    }
    uint32_t count = missile.stack_count;
    io(ar, "count", count);
    set_count(count);
    missile.flying = 0;
    missile.thrown_state = 0;
    return !ar.failed();
}

void dagger::save_config(archive_stream& ar) {
    weapon::save_config(ar);
    uint32_t count = missile.stack_count;
    io(ar, "count", count);
}

bool dagger::load_state(archive_stream& ar, uint16_t version) {
    if (!weapon::load_state(ar, version)) return false;
    if (!missile.load_state(ar, version)) return false;
    // Only a stuck or a resting knife comes back.
    if (!load_missile_rest(ar, missile)) return false;
    if (hud_anim_debug.get() && missile.thrown_state != 0)
        log_printf("* [dagger] %u loaded stuck in '%s'", unsigned(id),
                   missile.target.is_alive() ? knife_name(*missile.target.get<uobject>()) : "level");
    return true;
}

void dagger::save_state(archive_stream& ar) {
    weapon::save_state(ar);
    missile.save_state(ar);
    save_missile_rest(ar, missile);
}
