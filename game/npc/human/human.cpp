// The human layer at run time: the two weapons and which is in hand, the shooting dispersion, the
// gun modes, the script commands that fill the human's own scripts, the named properties and the
// subscriber lists.
#include <cmath>
#include <cstdio>

#include "ai/scripts/ai_ids.h"
#include "animation/data/motion.h"
#include "animation/playback/graph_animator.h"
#include "animation/skeleton/skeleton.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/math/engine_random.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/cengine.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/player/player_classes.h"
#include "game/devices/device_classes.h"
#include "game/weapons/weapon_classes.h"
#include "sound/speech/speech_manager.h"

namespace {

// A null string becomes "", so it can go to the log's %s.
const char* human_text(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

uint32_t now_ms() {
    return g_engine.timer.game_ms;
}

// The delegate is built afresh for each add and remove; the queue finds an entry by comparing it,
// so both must use the same method, object and tag.
delegate luminosity_call(human* h) {
    return make_member_delegate<&human::update_corpse_luminosity>(h, delegate::tag_entity);
}

template <auto M> delegate human_call(human* h) {
    return make_member_delegate<M>(h, delegate::tag_entity);
}

member_callback_registration fsm_step_reg("human:on_fsm_step", member_function<&human::on_fsm_step>(),
                                          callback_kind::entity);
member_callback_registration fast_step_reg("human:on_fast_step", member_function<&human::on_fast_step>(),
                                           callback_kind::entity);
member_callback_registration item_deactivate_reg("human:on_item_deactivate",
                                                 member_function<&human::on_item_deactivate>(),
                                                 callback_kind::entity);

// Replaces the call's previous entry with one due at now + delay.
void reschedule(const delegate& d, uint32_t delay) {
    delayed_call_queue* q = delayed_call_queue::instance();
    // Without a queue the request is dropped silently and the timed step does not come.
    if (!q) return;
    q->remove(d);
    q->add(d, g_engine.timer.game_ms + delay);
}

member_callback_registration luminosity_reg("human:on_update_luminocity",
                                            member_function<&human::update_corpse_luminosity>(),
                                            callback_kind::entity);

// The parts the commands build.
namespace part = ai_part_ids;

// add_part can give null; the part is then missing from the script and the caller goes on.
ai_part* add_link_part(ai_script& s, uint8_t id, const weak_ref& target) {
    ai_part* p = s.add_part(id);
    if (p) p->data[0].set_entity(target);
    return p;
}

ai_part* add_callback_part(ai_script& s, uint8_t id, const delegate& d) {
    ai_part* p = s.add_part(id);
    if (p) p->data[0].assign_delegate(d);
    return p;
}

} // namespace

// ---- brain and class block ---------------------------------------------------------------------

human_brain_unit* human::human_brain() const {
    // The kind is checked before the cast, so callers get null both for no brain and for a brain
    // of another kind. Most commands below return early on that.
    return brain && brain->kind() == brain_kind::human ? static_cast<human_brain_unit*>(brain) : nullptr;
}

void human::brain_wounded() {
    human_brain_unit* hb = human_brain();
    if (!hb) return;
    // The wound is taken with the flinch the same hit plays, where the brain's combat allows one.
    hb->request_wounded_after_flinch();
    if (g_log_combat)
        log_printf("* [ai] combat: %s is wounded%s", human_text(name),
                   hb->flinch.next_wounded ? ", after its flinch" : ", which its combat ignores");
}

bool human::vs_set_wounded(bool on) {
    human_brain_unit* hb = human_brain();
    // The dead are refused, and the change is made under the owner's lock.
    if (!hb || health <= 0.0f) return false;
    owner_lock_scope lock(owner_thread);
    hb->set_wounded(on);
    if (g_log_combat)
        log_printf("* [ai] combat: %s is %s by a script", human_text(name),
                   on ? "wounded" : "no longer wounded");
    return true;
}

void human::bind_class_params(human_params* b, uobject_params* p) {
    base_npc::bind_class_params(b, p);
    // human_block_params points into b, so it lives only as long as that block. The brain holds
    // the same pointer and is given the new one here; a null b clears both.
    human_block_params = b ? &b->human : nullptr;
    if (human_brain_unit* hb = human_brain()) hb->set_human_params(human_block_params);
}

const ai_task* human::brain_script_task() const {
    const human_brain_unit* hb = human_brain();
    return hb ? &hb->script_task : nullptr;
}

void human::brain_set_script(ai_script* s) {
    base_npc::brain_set_script(s);
    // The human brain's script_task is handed each script the base gets. vs_fire reads it to learn
    // whether its own script is running, so the two must stay in step.
    if (human_brain_unit* hb = human_brain()) hb->script_task.set_script(s);
}

// Walks the map leg by leg: from the NPC to the first point, then from each reached map position
// to the next point. The first leg that fails ends the test, and an empty path passes.
bool human::ai_path_test(const vec3f* points, uint32_t count, uint32_t test_argument) {
    (void)test_argument;
    map_position at;
    for (uint32_t i = 0; i < count; ++i) {
        map_position next;
        if (i == 0 ? !map_line_to(points[0], &next) : !map_line_from(at, points[i], next)) return false;
        at = next;
    }
    return true;
}

// Writes into out the world places the motion's root passes at its path frames, and returns how
// many. The caller must provide room for as many points as root_path_frames holds. It returns 0
// for a motion that is missing or carries no root movement.
uint32_t human::motion_root_path(uint16_t motion_id, vec3f* out) {
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    const ::motion* m = sk ? sk->get_motion(motion_id) : nullptr;
    if (!m || !(m->flags & motion_flag_root) || !m->has_root_group()) return 0;
    uint32_t n = 0;
    uint16_t previous = 0;
    for (uint16_t f : m->root_path_frames) {
        // Frame 0 is where the NPC stands; a repeated frame adds no point.
        if (!f || (n && f == previous)) continue;
        previous = f;
        quatf q;
        vec4f p;
        // Path frames count thirtieths of a second, so frame 45 is read at 1.5 seconds.
        motion_root_at(*m, float(f) * (1.0f / 30.0f), q, p);
        // The offsets are placed by the NPC's present world matrix, so the points hold only if the
        // motion starts from here.
        out[n++] = transform_point(vec3f{p.x, p.y, p.z}, world);
    }
    return n;
}

patrol_path_task* human::brain_patrol_path_task() {
    human_brain_unit* hb = human_brain();
    return hb ? &hb->path_task : nullptr;
}

lead_task* human::brain_lead_task() {
    human_brain_unit* hb = human_brain();
    return hb ? &hb->lead : nullptr;
}

follow_task* human::brain_follow_task() {
    human_brain_unit* hb = human_brain();
    return hb ? &hb->follow : nullptr;
}

void human::vs_check_threat(const delegate& on_done) {
    // An empty link with set false clears whichever cover a script gave. The movement commands
    // below do the same before they start, so that an old cover order does not compete with the
    // new one.
    if (human_brain()) set_vs_cover(ucover_link{}, false, delegate());
    base_npc::vs_check_threat(on_done);
}

bool human::vs_play_cover_path(const npc_cover_path_order& o, const delegate& on_fail,
                               const delegate& on_done, uint16_t from, uint16_t to) {
    if (human_brain()) set_vs_cover(ucover_link{}, false, delegate());
    return base_npc::vs_play_cover_path(o, on_fail, on_done, from, to);
}

bool human::vs_play_cover_path_ex(const npc_cover_path_order& o, const delegate& on_fail,
                                  const delegate& on_done, uint16_t from, uint16_t to) {
    if (human_brain()) set_vs_cover(ucover_link{}, false, delegate());
    return base_npc::vs_play_cover_path_ex(o, on_fail, on_done, from, to);
}

bool human::vs_set_cover(uint16_t cover, bool set, const delegate& on_in_cover) {
    if (health <= 0.0f || !human_brain()) return false;
    ucover_link c;
    c.load_id(cover);
    // link_no_id skips the resolve because it names no cover and, with set false, means clear
    // whatever is held. Any other id must resolve to a cover.
    if (cover != link_no_id && !c.resolve()) return false;
    // A true return means the order was handed on; set_vs_cover can still turn down a request to
    // clear a cover other than the held one.
    set_vs_cover(c, set, on_in_cover);
    return true;
}

void human::vs_goto_target(const npc_goto_order& o, const delegate& on_done, const delegate& on_fail) {
    if (human_brain()) set_vs_cover(ucover_link{}, false, delegate());
    base_npc::vs_goto_target(o, on_done, on_fail);
}

uint32_t human::on_motion_request_begin(const npc_motion_request& r, uint32_t argument) {
    if (human_brain()) set_vs_cover(ucover_link{}, false, delegate());
    return base_npc::on_motion_request_begin(r, argument);
}

bool human::vs_play_path(const npc_path_order& o, const delegate& on_done, const delegate& on_fail) {
    if (human_brain()) set_vs_cover(ucover_link{}, false, delegate());
    return base_npc::vs_play_path(o, on_done, on_fail);
}

// ---- weapons -----------------------------------------------------------------------------------

uint8_t human::weapon_mode() const {
    const inventory* inv = get_inventory();
    // The mode is the low five bits of the inventory's state; 22 is the answer when there is no
    // inventory.
    return inv ? uint8_t(inv->state & 0x1Fu) : uint8_t(22);
}

void human::set_weapon_mode(uint8_t kind) {
    inventory* inv = get_inventory();
    // The upper three bits belong to other state and are kept: 0xA3 with kind 2 becomes 0xA2.
    if (inv) inv->state = uint8_t((inv->state & 0xE0u) | (kind & 0x1Fu));
}

inventory_item* human::active_item() const {
    inventory* inv = get_inventory();
    return inv ? inv->hands_item(0, false, false) : nullptr;
}

uint8_t human::ai_active_weapon_kind() const {
    const inventory_item* i = active_item();
    // An item in hand that is not a weapon gives 0, the same answer as empty hands.
    return i && uobject_cast<weapon>(const_cast<inventory_item*>(i)) ? uint8_t(i->kind & 0x1Fu) : uint8_t(0);
}

weapon* human::active_weapon() const {
    inventory_item* i = active_item();
    return i ? uobject_cast<weapon>(i) : nullptr;
}

// Passes a new child that is an item on to the inventory. For an AI-controlled human it also gives
// the two own weapons their slot kind and decides whether the weapon goes straight into the hands.
void human::add_child(uobject* child, uint32_t flags) {
    base_npc::add_child(child, flags);
    inventory_item* i = child ? uobject_cast<inventory_item>(child) : nullptr;
    inventory* inv = get_inventory();
    if (!i || !inv) return;
    // Own weapons are known by their link ids. An unset link is ruled out first, so that it cannot
    // match a child whose id is link_no_id too.
    const bool ranged = ranged_weapon.id != link_no_id && child->id == ranged_weapon.id;
    const bool close = close_ranged_weapon.id != link_no_id && child->id == close_ranged_weapon.id;
    // The player's hands choose for themselves; an item hung on a bone is carried as it hangs,
    // unless it is one of the character's own two weapons (a rifle slung where it is held).
    if (((flags & 0x10u) && !ranged && !close) || controller_kind() != 1) {
        inv->take_item(i, false, false);
        return;
    }
    bool stow = true;
    if (ranged || close) {
        const uint8_t k = ranged ? ranged_kind : close_kind;
        i->kind = k;
        if (i->force_slot) i->forced_slot = k;
        const bool close_first = (human_flags & flag_close_first) != 0;
        // One of the two own weapons starts in hand: with flag_close_first set, the ranged one is
        // stowed and the close one is not. With weapon changes disabled nothing is stowed, as it
        // could not be drawn later.
        stow = !weapon_change_disabled && (ranged ? close_first : !close_first);
    } else {
        stow = !weapon_change_disabled;
    }
    inv->take_item(i, false, false);
    // A lone weapon, or the one to start with, goes into the hands.
    const uint8_t k = i->slot_kind();
    // Comes after take_item because slot_kind is read from the item once the inventory has it.
    // Only kind 1 and the two own kinds switch the hands.
    if (!stow && (k == 1 || k == close_kind || k == ranged_kind)) set_weapon_mode(k);
}

void human::remove_child(uobject* child, uint32_t flags) {
    // The inventory lets go of the item before the base detaches the child.
    if (inventory_item* i = child ? uobject_cast<inventory_item>(child) : nullptr)
        if (inventory* inv = get_inventory()) inv->release_item(i, (flags & 2u) != 0);
    base_npc::remove_child(child, flags);
}

// Chooses the pose number for an item, or for no item whether the hands hold something. The active
// item gives 0 while the gun is free, for three seconds after that mode switches, or while the
// brain has an animation state. Otherwise the character's own two weapons give 2 and 3 even when
// active, and any other item gives 1 unless it is the active one.
uint32_t human::attach_pose(const uobject* item) const {
    const inventory_item* active = active_item();
    if (!item) return active ? 1u : 0u;
    if (item == active) {
        const ai_brain_unit* b = brain;
        const bool anim_busy = b && b->anim_state != 0;
        if (freegun_mode || now_ms() < gun_mode_switch_time || anim_busy) return 0;
    }
    // Out of the hands' use, the two weapons hang where each is carried.
    if (close_ranged_weapon.id != link_no_id && item->id == close_ranged_weapon.id) return 2;
    if (ranged_weapon.id != link_no_id && item->id == ranged_weapon.id) return 3;
    return item == active ? 0u : 1u;
}

void human::set_anim_param_by_name(const char* name, float value) {
    const uint16_t i = anim_param_index(str_shared(name));
    // A graph without this parameter gives 0xFFFF, and the value is dropped without a word.
    if (i != 0xFFFF) set_anim_param_float(i, value);
}

bool human::vs_set_scripted_fire(bool on) {
    human_flags = uint8_t(on ? human_flags | flag_scripted_fire : human_flags & ~flag_scripted_fire);
    return true;
}

uint16_t human::vs_best_cover(const weak_ref& enemy) {
    human_brain_unit* hb = human_brain();
    if (!hb) return link_no_id;
    owner_lock_scope lock(owner_thread);
    vec3f threat, facing;
    // The given enemy's place is used when it is alive and has one; otherwise the brain describes
    // the threat itself. With neither there is nothing to take cover from, and link_no_id is
    // returned.
    if (!(enemy.is_alive() && ai_object_place(enemy, threat, facing)) && !hb->describe_threat(threat))
        return link_no_id;
    const cover_record* c = hb->best_cover_against(threat);
    return c ? c->id : link_no_id;
}

bool human::vs_allow_alert_search(bool on) {
    human_brain_unit* hb = human_brain();
    if (!hb) return false;
    hb->combat.search_enabled = on;
    return true;
}

bool human::vs_set_cover_task_params(uint32_t enemy_seen, uint32_t lookout_min, uint32_t lookout_max,
                                     uint32_t aim_while_lookout, uint32_t cooldown_min,
                                     uint32_t cooldown_max) {
    human_brain_unit* hb = human_brain();
    if (!hb) return false;
    owner_lock_scope lock(owner_thread);
    hb->set_cover_task_params(enemy_seen, lookout_min, lookout_max, cooldown_min, cooldown_max,
                              aim_while_lookout);
    return true;
}

bool human::vs_set_cover_combat(bool on) {
    human_brain_unit* hb = human_brain();
    if (!hb) return false;
    owner_lock_scope lock(owner_thread);
    hb->set_cover_combat(on);
    wake_brain("human::vs_set_cover_combat");
    return true;
}

// Keeps the mode in three places that must agree: the bool read by attach_pose, the bit in
// human_flags and the animation graph's parameter. The last two are written even when the mode did
// not change.
bool human::set_freegun_mode(bool on) {
    if (on != freegun_mode) {
        freegun_mode = on;
        // Only a real change opens the three second window: a switch at 10000 holds until 13000.
        // The sum is made in 64 bits and capped, so it cannot wrap to a time already past.
        const uint64_t until = uint64_t(now_ms()) + 3000u;
        gun_mode_switch_time = until > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(until);
    }
    human_flags = uint8_t(on ? human_flags | flag_freegun : human_flags & ~flag_freegun);
    set_anim_param_by_name("freegun_mode", on ? 1.0f : 0.0f);
    return true;
}

bool human::set_animated_gunmode(bool on) {
    animated_gunmode = on;
    human_flags = uint8_t(on ? human_flags | flag_animated_gun : human_flags & ~flag_animated_gun);
    set_anim_param_by_name("animated_gunmode", on ? 1.0f : 0.0f);
    return true;
}

// Reached from the animation's event, so the mode changes at the moment the motion swaps the
// weapons and not when vs_weapon_change starts it.
void human::on_weapon_change_event(bool to_heavy) {
    set_weapon_mode(to_heavy ? ranged_kind : close_kind);
    if (human_brain_unit* hb = human_brain()) hb->weapon_taken(now_ms());
    // The new weapon comes up loaded.
    weapon* w = active_weapon();
    // Magazine and chamber are both filled, so 30 and 1 give 31 rounds. Weapons without a magazine
    // are left as they are.
    if (weapon_magazined_base* m = w ? uobject_cast<weapon_magazined_base>(w) : nullptr)
        m->set_loaded(m->magazine_capacity() + m->chamber_capacity());
    log_printf("NPC [%s] takes its %s weapon", human_text(name), to_heavy ? "ranged" : "close-ranged");
}

// Routes events by name; null, empty and unknown names do nothing here.
void human::on_anim_event(const str_shared& event) {
    if (event.is_null() || event.empty()) return;
    if (event == str_shared("wpn_change_to_heavy")) {
        on_weapon_change_event(true);
    } else if (event == str_shared("wpn_change_to_light")) {
        on_weapon_change_event(false);
    } else if (event == str_shared("shoot")) {
        on_shoot_event();
    } else if (event == str_shared("grenade")) {
        throw_grenade_at_target();
    } else if (event == str_shared("reload_finished")) {
        // The brain hears of the finished reload first; finish_reload then calls the script's
        // callback, which may already ask for something new.
        if (human_brain_unit* hb = human_brain()) hb->reload_finished();
        finish_reload();
    } else if (event == str_shared("die_drop_weapon")) {
        // The flag lets the weapons drop once per death. on_fully_dead tests the same flag and
        // makes the drop itself if no such event came.
        if (!inventory_dead) {
            inventory_dead = true;
            if (inventory* inv = get_inventory()) inv->drop_best_weapons();
        }
    }
}

// ---- grenades --------------------------------------------------------------------------------

namespace {
cplayer* level_player_of() {
    return g_level ? uobject_cast<cplayer>(g_level->player_entity()) : nullptr;
}
// Leaves the fourth column alone, so the identity's 1 in m[3][3] survives when row 3 is set.
void set_throw_row(matrix& m, int r, const vec3f& v) {
    m.m[r][0] = v.x, m.m[r][1] = v.y, m.m[r][2] = v.z;
}
} // namespace

bool human::ai_grenade_throw_allowed() const {
    // Throws are granted by the player object, which ai_note_grenade_throw also tells of each
    // throw. With no level or no player the answer is no.
    const cplayer* p = level_player_of();
    return p && p->grenade_throw_allowed(this, now_ms());
}

bool human::ai_carries_grenade() const {
    inventory* inv = const_cast<human*>(this)->get_inventory();
    dynamite* d = inv ? inv->grenade() : nullptr;
    // Holding the item is not enough: a grenade entry with a count of 0 does not count as carrying
    // one.
    return d && d->get_count() != 0;
}

void human::ai_note_grenade_throw() {
    if (cplayer* p = level_player_of()) p->note_grenade_throw(*this, now_ms());
}

// Finds the aim point, builds a throwing matrix turned toward it, and sets the speed from the
// distance. It needs a human brain, a target and at least one grenade.
bool human::throw_grenade_at_target() {
    human_brain_unit* hb = human_brain();
    if (!hb) return false;
    inventory* inv = get_inventory();
    dynamite* d = inv ? inv->grenade() : nullptr;
    const uobject* target = hb->grenade_target.is_alive() ? hb->grenade_target.get<uobject>() : nullptr;
    // At a place the open fight chose, else at the entity a script named.
    vec3f at{0.0f, 0.0f, 0.0f};
    const char* aimed = "";
    bool have = hb->grenade_cover_target(at, aimed);
    if (!have && target) {
        at = vec3f{target->world.m[3][0], target->world.m[3][1], target->world.m[3][2]};
        aimed = human_text(target->name);
        have = true;
    }
    if (!have || !d || d->get_count() == 0) {
        log_printf("#!Invalid grenage cover for [%s] throwed by [%s]", aimed, human_text(name));
        // The brain is told the throw is over on failure as well as on success, so that it does
        // not go on waiting for it.
        hb->grenade_done();
        return false;
    }
    // A lob at 45 degrees from shoulder height: the speed that carries it the level distance.
    const vec3f me{world.m[3][0], world.m[3][1], world.m[3][2]};
    const vec3f off{at.x - me.x, 0.0f, at.z - me.z};
    const float l = std::sqrt(off.x * off.x + off.z * off.z);
    // A target at the thrower's own spot has no direction, so the throw falls back to +z instead
    // of dividing by almost zero.
    const vec3f flat = l > 1e-3f ? vec3f{off.x / l, 0.0f, off.z / l} : vec3f{0.0f, 0.0f, 1.0f};
    // c is the sine and cosine of 45 degrees; it tips the level direction up into fwd while
    // keeping unit length.
    constexpr float c = 0.70710677f, gravity = 9.81f;
    const vec3f fwd{flat.x * c, c, flat.z * c};
    const vec3f side{flat.z, 0.0f, -flat.x};
    matrix m = matrix::identity();
    set_throw_row(m, 0, side);
    // Up is fwd turned back by a right angle, so side, up and fwd form an orthogonal set of unit
    // rows.
    set_throw_row(m, 1, vec3f{-flat.x * c, c, -flat.z * c});
    set_throw_row(m, 2, fwd);
    set_throw_row(m, 3, me + vec3f{0.0f, 1.5f, 0.0f} + flat * 0.5f);
    // The grenade leaves half a metre in front of the NPC, and that part of the distance is
    // already covered.
    const float reach = l > 0.5f ? l - 0.5f : 0.0f;
    log_printf("NPC [%s] throws its grenade at [%s], %.1f m away", human_text(name), aimed, double(l));
    // On level ground a 45 degree throw carries speed squared over gravity, hence the root. At
    // 10.5 m the reach is 10, and the speed is the root of 98.1, about 9.9 m/s.
    d->execute_throw(get_self_ref(), m, 0xFFFFFFFFu, std::sqrt(gravity * reach), false, false, false);
    hb->grenade_done();
    return true;
}

// ---- the hands' timed steps --------------------------------------------------------------------

void human::schedule_fsm_step(uint32_t delay) {
    // The hands never step sooner than this after asking.
    reschedule(human_call<&human::on_fsm_step>(this), delay > 324 ? delay : 324);
}

// Takes back a hands' step that is still waiting; nothing happens when none is queued.
void human::cancel_fsm_step() {
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(human_call<&human::on_fsm_step>(this));
}

void human::schedule_fast_step() {
    // Asking again moves the waiting step to 512 ms from now, so repeated requests end in one
    // call.
    reschedule(human_call<&human::on_fast_step>(this), 512);
}

void human::schedule_item_deactivate() {
    reschedule(human_call<&human::on_item_deactivate>(this), 128);
}

void human::on_fsm_step() {
    if (inventory* inv = get_inventory()) inv->update_hands(hands_update{});
}

void human::on_fast_step() {
    if (inventory* inv = get_inventory()) inv->run_when_idle();
}

// ---- death -------------------------------------------------------------------------------------

float human::anim_param_value(const char* param) const {
    const uint16_t i = anim_param_index(str_shared(param));
    // A parameter the graph does not have reads as 0, which callers then treat as switched off.
    return i < anim_params.size() ? anim_params[i].as_fp32() : 0.0f;
}

// Decides from the animation parameters, in order. No combat pose counts as moving fast, crouching
// does not, and being out of cover does. Inside cover, only the two outside standing poses count.
bool human::is_moving_fast() const {
    const uint16_t pose = anim_param_index(str_shared("combat_pose"));
    const str_shared* named = pose < anim_params.size() ? anim_params[pose].string() : nullptr;
    if (!named || named->empty()) return true;
    if (anim_param_value("crouch") != 0.0f) return false;
    if (anim_param_value("inside_cover") == 0.0f) return true;
    return *named == str_shared("outside_stand_left") || *named == str_shared("outside_stand_right");
}

void human::default_death_anim(str_shared& chosen, const hit_desc& h) {
    graph_animator* g = animator();
    // Used only when the graph really has die_crouch; everyone else falls to the base's choice.
    if (anim_param_value("crouch") > 0.5f && g && g->query(str_shared("die_crouch"))) {
        chosen = str_shared("die_crouch");
        return;
    }
    base_npc::default_death_anim(chosen, h);
}

void human::die_of(const hit_desc& h) {
    // Cleared before the base runs, so that a weapon drop made while the base handles the death is
    // still remembered afterwards.
    inventory_dead = false;
    base_npc::die_of(h);
    // The base can leave the human alive, and the rest is for a real death only.
    if (health > 0.0f) return;
    // Starts the repeating measurement, which goes on by itself while flag_corpse_luminosity is
    // set.
    update_corpse_luminosity();
    // The dead play no more shooting gestures.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(make_member_delegate<&human::on_fire_trace>(this, delegate::tag_entity));
}

void human::on_fully_dead() {
    base_npc::on_fully_dead();
    // Covers deaths whose animation sent no die_drop_weapon event. Only AI-controlled humans drop
    // here; others keep their inventory.
    if (inventory_dead || controller_kind() != 1) return;
    inventory_dead = true;
    if (inventory* inv = get_inventory()) inv->drop_best_weapons();
    log_printf("NPC [%s] gives up its inventory", human_text(name));
}

// ---- dispersion --------------------------------------------------------------------------------

bool human::sees_enemy() const {
    constexpr uint32_t bit = ai_precond_ids::precond_see_enemy;
    // Conditions are packed 32 to a word: number 37 would be bit 5 of word 1. The shift binds
    // tighter than the &, so the bit is moved down before it is masked.
    return brain && (brain->preconds[bit >> 5] >> (bit & 31) & 1u) != 0;
}

bool human::weapon_in_fire_state() const {
    const weapon* w = active_weapon();
    return w && w->is_firing();
}

// Widens the spread while the enemy is unseen and narrows it while firing at one in sight. With
// min 1, max 3 and an increase time of 1000 ms, 100 ms unseen adds 0.2. A time of 0 jumps straight
// to the bound. Seeing without firing returns coef as it came, before the clamp.
float human::dispersion_step(float coef, const dispersion_params& p, bool sees, bool firing, uint32_t dt) {
    const float span = p.max - p.min;
    if (!sees)
        coef = p.increase_time ? coef + span * float(dt) / float(p.increase_time) : p.max;
    else if (firing)
        coef = p.decrease_time ? coef - span * float(dt) / float(p.decrease_time) : p.min;
    else
        return coef;
    return coef < p.min ? p.min : (coef > p.max ? p.max : coef);
}

// Firing counts only with an enemy in sight, so shots at nothing do not narrow the spread. A
// script's bounds replace the class's once set_vs_dispersion was called.
void human::update_dispersion(uint32_t dt) {
    const bool sees = sees_enemy();
    shoot_dispersion_coef =
        dispersion_step(shoot_dispersion_coef, use_vs_dispersion ? vs_dispersion : dispersion, sees,
                        sees && weapon_in_fire_state(), dt);
}

bool human::set_vs_dispersion(float min, float max, uint32_t increase_time, uint32_t decrease_time) {
    vs_dispersion = {min, max, increase_time, decrease_time};
    use_vs_dispersion = true;
    // Starts at the widest, so the NPC has to see and shoot before its aim tightens to the new
    // bounds.
    shoot_dispersion_coef = max;
    return true;
}

uint32_t human::weapon_type_of(uint32_t class_id) {
    if (class_id == class_id::weapon_ashot) return 1;
    if (class_id == class_id::weapon_ubludok) return 2;
    if (class_id == class_id::weapon_duplet) return 3;
    return 0;
}

void human::update_late(uint32_t dt) {
    // The spread is kept for NPCs only, while weapon_type below is written for the player too.
    if (!is_player()) update_dispersion(dt);
    // With empty hands the parameter keeps the type of the last weapon.
    if (const weapon* w = active_weapon())
        set_anim_param_by_name("weapon_type", float(weapon_type_of(w->class_id())));
}

// The base's update comes first, then spread and weapon type, then orders. Breath needs both the
// class block and a living human.
void human::update_post(uint32_t time) {
    base_npc::update_post(time);
    update_late(time);
    take_orders();
    // Breathing follows health while in danger; the class block holds the thresholds.
    if (human_block_params && health > 0.0f)
        if (human_brain_unit* hb = human_brain())
            hb->update_breath(health, human_block_params->health_breath);
    update_sound_schemes();
}

// ---- corpse luminosity -------------------------------------------------------------------------

uint32_t human::next_luminosity_delay(uint32_t draw) const {
    // Equal bounds leave no range to draw from: the update comes at the minimum.
    if (corpse_lum_max <= corpse_lum_min) return corpse_lum_min;
    // The maximum itself is not reached: bounds of 1000 and 1500 with a draw of 777 give 1000 +
    // 277 = 1277.
    return corpse_lum_min + draw % (corpse_lum_max - corpse_lum_min);
}

// Measures the light on the body and queues its own next call. Clearing the flag ends the chain at
// the next call, which returns before queueing again.
void human::update_corpse_luminosity() {
    if (!(human_flags & flag_corpse_luminosity)) return;
    // Without a level the last value stays, but the next measurement is still queued.
    if (g_level) {
        const float x = measure_luminosity();
        luminosity = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    }
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        // die_of also calls this directly, so a waiting entry is taken out first and one chain
        // remains instead of two.
        q->remove(luminosity_call(this));
        q->add(luminosity_call(this), now_ms() + next_luminosity_delay(engine_random_step()));
    }
}

// ---- speech ------------------------------------------------------------------------------------

void human::set_speech_groups(const str_shared& t) {
    // The text is kept whole beside the list split from it at commas; the list is emptied first,
    // so groups of an earlier call do not stay.
    speech_groups_text = t;
    speech_groups.clear();
    speech::split_groups(',', human_text(t), speech_groups, human_text(name));
}

CONSOLE_VAR(int32_t, g_log_npc_speech, 0, 0, 1, cmd_var,
            "NPC: log the speech groups a script allows a human (1) or not (0)");

bool human::vs_set_speech_groups(const str_shared& list) {
    set_speech_groups(list);
    if (g_log_npc_speech.get()) {
        char groups[256] = {};
        size_t used = 0;
        for (const str_shared& g : speech_groups) {
            // The comma goes before every group but the first, which is told by used still being
            // 0.
            const int n = std::snprintf(groups + used, sizeof(groups) - used, "%s\"%s\"", used ? ", " : "",
                                        human_text(g));
            // snprintf returns the length it wanted to write, so a value that reaches the space
            // left means the text was cut. The loop then stops; the buffer is still terminated and
            // holds what fitted.
            if (n < 0 || size_t(n) >= sizeof(groups) - used) break;
            used += size_t(n);
        }
        log_printf("* [npc] %s: speaks in %u groups%s%s", human_text(name), unsigned(speech_groups.size()),
                   used ? ": " : "", groups);
    }
    return true;
}

// ---- script commands ---------------------------------------------------------------------------

void human::set_vs_cover(const ucover_link& cover, bool set, const delegate& callback) {
    if (health <= 0.0f) return;
    human_brain_unit* hb = human_brain();
    if (!hb) return;
    owner_lock_scope lock(owner_thread);
    const uint16_t held = hb->vs_cover.id;
    if (set) {
        if (held == link_no_id) {
            hb->set_vs_cover(cover, callback);
        } else if (held != cover.id) {
            log_printf("!G set VS cover[%u]: NPC [%s] has already had one [%u]", unsigned(cover.id),
                       human_text(name), unsigned(held));
            hb->set_vs_cover(cover, callback);
        }
        return;
    }
    if (cover.id != link_no_id && cover.id != held) {
        // The held id is turned into text because an empty link has no number worth showing.
        char held_text[16];
        if (held == link_no_id)
            std::snprintf(held_text, sizeof held_text, "empty");
        else
            std::snprintf(held_text, sizeof held_text, "%u", unsigned(held));
        log_printf("!G cannot clear VS cover[%u]: NPC [%s] has different one [%s]", unsigned(cover.id),
                   human_text(name), held_text);
        // Refusing here keeps a late clear for an old cover from removing one that was set since.
        return;
    }
    hb->set_vs_cover(ucover_link{}, callback);
}

// Stores the fire settings, then starts or stops fire_script. The settings are taken even when the
// order itself is refused below, so params_only can tune a burst already under way.
bool human::vs_fire(const fire_order& o, bool fire_on, bool params_only) {
    human_brain_unit* hb = human_brain();
    if (!hb) return false;
    human_brain_unit::fire_params p;
    p.on = fire_on;
    p.queue_min = o.queue_min;
    p.queue_max = o.queue_max;
    p.interval_min = o.interval_min;
    p.interval_max = o.interval_max;
    p.flags = o.flags;
    hb->set_fire_params(p);
    if (params_only) return true;
    if (hb->is_busy_jumping()) {
        log_printf("!G jumping or climbing NPC can't open fire [%s]", human_text(name));
        return false;
    }
    if (health <= 0.0f) {
        debug_msg("~cannot start/stop fire - npc is dead [%s]", human_text(name));
        return false;
    }
    owner_lock_scope lock(owner_thread);
    ai_task& task = hb->script_task;
    // The running script's address tells whether the NPC already fires by order. If so, on is
    // refused and off removes the script; further down, off without that script returns false.
    if (task.script() == &fire_script) {
        if (fire_on) {
            debug_msg("~cannot open fire - npc is already firing [%s]", human_text(name));
            return false;
        }
        brain_set_script(nullptr);
        return true;
    }
    if (!fire_on) return false;
    const uobject* target = o.target.get<uobject>();
    fire_script.reset(ai_script::own_id, target && target->name.c_str() ? target->name.c_str() : nullptr);
    fire_script.add_part_int(part::part_stop_moving, 0);
    if (o.target.is_alive()) add_link_part(fire_script, part::part_set_target, o.target);
    // Nothing ends this wait from inside, so the script lasts until another replaces it or a stop
    // order clears it.
    fire_script.add_part(part::part_wait_indefinite);
    fire_script.add_part_int_exit(part::part_stop_moving, 2);
    brain_set_script(&fire_script);
    wake_brain("human::vs_fire");
    return true;
}

// Builds a script that turns to the target, plays the throw and then calls on_done. The grenade
// itself leaves in throw_grenade_at_target, when the motion's grenade event arrives.
void human::scr_throw_grenade(const delegate& on_done, const delegate& on_fail, const weak_ref& target) {
    human_brain_unit* hb = human_brain();
    if (!hb) return;
    owner_lock_scope lock(owner_thread);
    // Checked before anything else changes: on failure on_fail is called and the current script
    // goes on.
    if (!hb->set_grenade_destination(target)) {
        debug_msg("!failed to set throw_grenade destination [%s]", human_text(name));
        if (!on_fail.empty()) on_fail.invoke();
        return;
    }
    // The brain lets go of its script before grenade_script is rebuilt, as that may be the very
    // one it is running.
    brain_set_script(nullptr);
    grenade_script.reset(ai_script::own_id, "scr_throw_grenade");
    // Placed first so the failure callback is known before any later part can fail, while on_done
    // comes last, after the throwing action.
    add_callback_part(grenade_script, part::part_set_scr_failed_callback, on_fail);
    grenade_script.add_part_int(part::part_notify_grenade_thrown, 0);
    grenade_script.add_part_int(part::part_stop_moving, 1);
    grenade_script.add_part_int(part::part_danger_activity, 22);
    add_link_part(grenade_script, part::part_set_target, target);
    grenade_script.add_part(part::part_monster_turn_to_target);
    grenade_script.add_part_str(part::part_set_action, str_shared("cc_throw_grenade"));
    add_callback_part(grenade_script, part::part_call_callback, on_done);
    brain_set_script(&grenade_script);
    hb->force_heavy_update();
}

bool human::vs_weapon_change(bool to_ranged, const delegate& callback) {
    human_brain_unit* hb = human_brain();
    if (!hb) return false;
    // Both weapons must exist, whichever way the change goes.
    if (!ranged_weapon.resolve() || !close_ranged_weapon.resolve()) return false;
    const uint8_t mode = weapon_mode();
    if ((to_ranged && mode == ranged_kind) || (!to_ranged && mode == close_kind)) {
        // With the wanted weapon already in hand there is nothing to play. The callback is queued
        // on the brain instead of being called from inside this function, and the caller still
        // gets its answer.
        hb->queue_callback(callback);
        return true;
    }
    action_script.reset(ai_script::own_id);
    action_script.add_part_int(part::part_stop_moving, 0);
    // The script only plays the action; the mode itself changes in on_weapon_change_event.
    action_script.add_part_str(part::part_set_action,
                               str_shared(to_ranged ? "weapon_change_1_2" : "weapon_change_2_1"));
    add_callback_part(action_script, part::part_call_callback, callback);
    action_script.add_part_str(part::part_target_action, str_shared("idle"));
    brain_set_script(&action_script);
    wake_brain("human::vs_weapon_change");
    return true;
}

// Clears each stored callback that points into the object's memory, so that none is called after
// the object is gone. It covers the reload callback and the parts of the three scripts.
void human::vs_withdraw_calls(const void* object, size_t size) {
    base_npc::vs_withdraw_calls(object, size);
    const uintptr_t b = reinterpret_cast<uintptr_t>(object);
    const uintptr_t r = reinterpret_cast<uintptr_t>(finish_reload_callback.target());
    // A range is tested instead of one address, because a delegate may point at a part inside the
    // object. The end is exclusive: for an object at 1000 of size 64, 1063 matches and 1064 does
    // not.
    if (r >= b && r < b + size) finish_reload_callback.clear();
    owner_lock_scope lock(owner_thread);
    for (ai_script* sc : {&fire_script, &grenade_script, &action_script})
        for (ai_part& p : sc->parts)
            for (vs_value& v : p.data) {
                const uintptr_t t = reinterpret_cast<uintptr_t>(v.as_delegate().target());
                if (!v.as_delegate().empty() && t >= b && t < b + size) v.assign_delegate(delegate());
            }
}

void human::vs_action(uint32_t action, float angle, const delegate& callback) {
    human_brain_unit* hb = human_brain();
    if (!hb || action == 0) return;
    // Action 1 is the only one played here; any other number is ignored, and its callback is not
    // called.
    if (action != 1) return;
    // The angle comes in radians and the graph takes degrees: 1.5708 becomes 90.
    if (action_angle_param != 0xFFFF) set_anim_param_float(action_angle_param, angle * 180.0f / 3.14159265f);
    action_script.reset(ai_script::own_id);
    action_script.add_part_int(part::part_stop_moving, 0);
    action_script.add_part_str(part::part_set_action, str_shared("vs_attack_knee"));
    add_callback_part(action_script, part::part_call_callback, callback);
    // After the callback the script stays and waits, so the NPC does nothing else until another
    // script is set.
    action_script.add_part(part::part_wait_indefinite);
    brain_set_script(&action_script);
    wake_brain("human::vs_action");
}

void human::vs_set_static_combat(const str_shared& idle, const str_shared& attack, const str_shared& reload,
                                 bool without_enemy, bool allowed) {
    human_brain_unit* hb = human_brain();
    if (!hb) return;
    // Makes own copies of the names, with a null handle becoming an empty string.
    auto text = [](const str_shared& s) { return std::string(s.c_str() ? s.c_str() : ""); };
    owner_lock_scope lock(owner_thread);
    hb->set_static_combat(text(idle), text(attack), text(reload), without_enemy, allowed);
    wake_brain("human::vs_set_static_combat");
}

void human::vs_set_static_anchor(const weak_ref& anchor, float radius, float enemy_dist) {
    human_brain_unit* hb = human_brain();
    if (!hb) return;
    owner_lock_scope lock(owner_thread);
    hb->set_static_anchor(anchor, radius, enemy_dist);
}

// Starts a reload and keeps the callback for finish_reload, which the reload_finished event
// reaches. It returns false, storing nothing, without a magazine weapon or a human brain. A second
// request replaces the first one's callback.
bool human::reload_with_callback(bool only_if_needed, const delegate& callback) {
    weapon* w = active_weapon();
    weapon_magazined_base* m = w ? uobject_cast<weapon_magazined_base>(w) : nullptr;
    human_brain_unit* hb = human_brain();
    if (!m || !hb) return false;
    // A full magazine is enough to skip the reload.
    if (only_if_needed && m->get_loaded(false) >= m->magazine_capacity()) return false;
    owner_lock_scope lock(owner_thread);
    hb->request_reload();
    finish_reload_callback = callback;
    return true;
}

void human::finish_reload() {
    if (health <= 0.0f || finish_reload_callback.empty()) return;
    // Copied and cleared before the call: the callback may ask for another reload, and clearing
    // afterwards would wipe the new callback.
    const delegate d = finish_reload_callback;
    finish_reload_callback.clear();
    d.invoke();
}

// ---- properties --------------------------------------------------------------------------------

human::property* human::find_property(const str_shared& n) {
    // A linear search by name, and a name not found is added at the end. Null comes back only when
    // the list could not grow. The pointer is into the list, so later adds or removes can make it
    // stale.
    for (property& p : property_data)
        if (p.name == n) return &p;
    property* p = property_data.emplace_back();
    if (p) p->name = n;
    return p;
}

bool human::set_property(const str_shared& n, uint32_t value) {
    // An unknown name is created by find_property, so the failure below means there was no room
    // for it.
    property* p = find_property(n);
    if (!p) {
        debug_msg("!cannot find property [%s][%s]", human_text(name), human_text(n));
        return false;
    }
    p->value = value;
    return true;
}

bool human::remove_property(const str_shared& n) {
    for (uint32_t i = 0; i < property_data.size(); ++i)
        if (property_data[i].name == n) {
            // The last entry moves into the gap, so removal is cheap but does not keep the order.
            // The result is true even when no such property existed.
            const uint32_t last = property_data.size() - 1;
            if (i != last) {
                property_data[i].name = property_data[last].name;
                property_data[i].value = property_data[last].value;
            }
            property_data.pop_back();
            break;
        }
    return true;
}

bool human::get_property(const str_shared& n, uint32_t& out) {
    // Reading an unknown name also adds it to the list.
    property* p = find_property(n);
    if (!p) {
        debug_msg("!cannot find property [%s][%s]", human_text(name), human_text(n));
        return false;
    }
    out = p->value;
    return true;
}

void human::modify_property(const char* n, int32_t bit, uint32_t value) {
    property* p = find_property(str_shared(n ? n : ""));
    if (!p) return;
    const uint32_t old = p->value;
    uint32_t next = value;
    // A bit of -1 replaces the whole value. Otherwise value only says set or clear: bit 5 with any
    // nonzero value turns 0x01 into 0x21, and 0 turns it back.
    if (bit != -1) {
        const uint32_t mask = 1u << (uint32_t(bit) & 31u);
        next = value ? (old | mask) : (old & ~mask);
    }
    // An unchanged value is neither stored nor told to the subscribers.
    if (next == old) return;
    // Stored through the overridable set: the player's statistics keep their value in the
    // platform's cache, which the next read takes the property from.
    if (!set_property(p->name, next)) return;
    // Lists are numbered from 1 but stored from 0, so list 8 is subscribers[7]. The subscribers
    // get the old and the new value.
    if (!subscribers[7].empty()) broadcast(8, old, next);
}

// ---- subscriber lists --------------------------------------------------------------------------

void human::subscribe(uint32_t list, listener* l) {
    // Numbers outside 1 to list_count and null listeners are ignored, and a listener already in
    // the list is not added twice, so it is told once per event.
    if (list < 1 || list > list_count || !l) return;
    u_vector<listener*>& v = subscribers[list - 1];
    for (listener* x : v)
        if (x == l) return;
    v.push_back(l);
}

void human::unsubscribe(uint32_t list, listener* l) {
    if (list < 1 || list > list_count) return;
    u_vector<listener*>& v = subscribers[list - 1];
    for (uint32_t i = 0; i < v.size(); ++i)
        if (v[i] == l) {
            // The last listener fills the gap, so the order in which the others are told can
            // change.
            v[i] = v[v.size() - 1];
            v.pop_back();
            return;
        }
}

void human::broadcast(uint32_t list, uint32_t a, uint32_t b) {
    if (list < 1 || list > list_count) return;
    // A copy: a subscriber may leave the list while it is told.
    u_vector<listener*> copy;
    for (listener* l : subscribers[list - 1])
        copy.push_back(l);
    // A listener that another one removes during this loop is still told from the copy, so it must
    // stay alive until the broadcast ends.
    for (listener* l : copy)
        l->on_human_event(*this, list, a, b);
}

// ---- the shot counter ----------------------------------------------------------------------------

uint32_t human_npc::receive_wpn_shots(uint32_t value) {
    // Works out from the received counter how many shots this copy lags. One to four are caught up
    // by firing; no lag or a larger one stops the weapon and takes the received value as it is.
    const uint32_t behind = wpn_shots_pending(value);
    weapon* w = active_weapon();
    if (behind >= 1 && behind <= 4) {
        // The counter is not touched here: the shot itself counts it through on_weapon_fired.
        // Setting it as well would count the shot twice.
        if (w) w->fire();
        return 1;
    }
    if (w) w->stop_firing();
    set_wpn_shots(value);
    return 2;
}

void human_npc::on_weapon_fired(const weapon* w, int how) {
    // The count itself is the base's, made as the shot goes.
    human_npc_base::on_weapon_fired(w, how);
    if (g_log_combat)
        log_printf("* [ai] combat: %s fires, shot counter %u", name.c_str() ? name.c_str() : "",
                   unsigned(wpn_shots()));
}

bool human_npc::load_config(archive_stream& ar, uint16_t version) {
    if (!human_npc_base::load_config(ar, version)) return false;
    // A fresh configuration starts the count at zero; load_state then brings back a saved one.
    set_wpn_shots(0);
    return true;
}

bool human_npc::load_state(archive_stream& ar, uint16_t version) {
    if (!human_npc_base::load_state(ar, version)) return false;
    // Read into a local, so a failed read leaves the counter as it was.
    uint8_t shots = 0;
    io(ar, "_wpn_shots", shots);
    if (ar.failed()) return false;
    set_wpn_shots(shots);
    return true;
}

void human_npc::save_state(archive_stream& ar) {
    human_npc_base::save_state(ar);
    // Name and one-byte width must match what load_state reads.
    uint8_t shots = uint8_t(wpn_shots());
    io(ar, "_wpn_shots", shots);
}
