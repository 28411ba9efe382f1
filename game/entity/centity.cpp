// The physical entity's health, hits, death, friends, watchers, configuration and dynamic state.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "animation/data/sequence_set.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/compression/half.h"
#include "core/console/cmd_base.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/placement/entity_placement.h"
#include "game/entity/entity_services.h"
#include "game/level/game_mtl_library.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/ihud_manager.h"
#include "game/session/net/net_session.h"
#include "game/weapons/bullets/hit_desc.h"
#include "urender/models/render_model.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_factory.h"
#include "sound/manager/sound_manager.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {

// Turns a null string into an empty one, so that the result can go to a %s or to crc32_text as it
// is.
const char* centity_text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

constexpr uint8_t hit_type_burn = 0;
constexpr uint8_t hit_type_collision = 2;
constexpr uint8_t hit_type_fire_wound = 5;
constexpr uint32_t max_fixed_bones = 20;

// A machine that joined a session: its own entry is not the first.
bool centity_net_client() {
    return g_engine.network != 0 && g_net_session.own_slot() != 0;
}

// Null without a level. Callers compare it with an entity they already know to be there, since two
// nulls would otherwise match.
uobject* centity_level_player() {
    return g_level ? g_level->player_entity() : nullptr;
}

// Each watcher list is called over a copy when it holds more than one, so a watcher may leave it;
// a watcher that an earlier one's call took off the list (and may have destroyed) is not called.
template <class T, class F> void tell_watchers(const u_vector<T*>& list, F&& call) {
    if (list.empty()) return;
    // A lone watcher needs no copy: the list is not read again after its call, so it may take
    // itself off.
    if (list.size() == 1) {
        call(list[0]);
        return;
    }
    u_vector<T*> copy;
    // When the copy cannot be allocated, no watcher is called this time.
    if (!copy.reserve(list.size())) return;
    for (uint32_t i = 0; i < list.size(); ++i)
        copy.push_back(list[i]);
    // The live list is searched by address before each call. A watcher added by one of these calls
    // is not in the copy, so it waits for the next event.
    for (uint32_t i = 0; i < copy.size(); ++i) {
        bool listed = false;
        for (uint32_t j = 0; j < list.size() && !listed; ++j)
            listed = list[j] == copy[i];
        if (listed) call(copy[i]);
    }
}

} // namespace

// The item class stays incomplete here: attached_item needs only its type record, instantiated
// elsewhere, to recognise a child as an item.
class inventory_item;
extern template uobject_type& uobject_type_of<inventory_item>();

// The shell goes here as well as in destroy(), which covers an entity deleted without destroy()
// having run.
centity::~centity() {
    proximity.free();
    entity_user.reset();
    destroy_physics_shell();
}

// ---- health ---------------------------------------------------------------------------------------

void centity::set_health(float value) {
    const float old = health;
    health = value;
    // The border stops a rise only where it is crossed: with a border of 100, going from 90 to 150
    // ends at 100, while an entity already at 120 may be set to 150. A negative border means none.
    if (high_health_border >= 0.0f && value > high_health_border && old <= high_health_border)
        health = high_health_border;
    // Judged on the value after the cut: at 100 with a border of 100, asking for 150 leaves 100
    // and tells nobody. A fall is not told here; hit() reports its own losses.
    if (health >= 0.0f && health > old)
        tell_watchers(health_watchers, [&](health_watcher* w) { w->on_health(this, true); });
}

// The low border holds an entity that starts at or above it: with a border of 20, a hit of 50
// takes 60 down to 20, and a further hit of 5 leaves it at 20. One that is already at 10 takes its
// hits in full.
void centity::health_after_hit(const hit_desc& hit, float* value) {
    const float old = *value;
    const float now = old - hit.power;
    *value = now;
    // The two hit flags let a hit through the border, unless entity_vs_border_all_hits is set,
    // which makes such hits stop there too. Collisions have their own pass, whatever flags the hit
    // carries.
    const bool passes_border = !(vs_flags & entity_vs_border_all_hits) &&
                               (hit.flags & (hit_flag_below_border | hit_flag_player_border)) != 0;
    const bool collision_passes = hit.type == hit_type_collision && (vs_flags & entity_vs_collisions_ignore);
    if (passes_border || collision_passes) return;
    if (low_health_border >= 0.0f && now < low_health_border && old >= low_health_border)
        *value = low_health_border;
}

// Replaces only the two lowest bits of vs_flags and keeps the others. A negative value switches
// that border off, because both users test for >= 0 first.
void centity::set_health_borders(float low, float high, bool bit0, bool bit1) {
    low_health_border = low;
    high_health_border = high;
    vs_flags = (vs_flags & ~3u) | (bit0 ? 1u : 0u) | (bit1 ? 2u : 0u);
}

// A user that no longer resolves is answered with the empty link, so callers need not tell a
// vanished user from none.
uobject_link& centity::get_user_link() {
    // Built on first use and released at exit; nobody writes to it (callers read an empty link).
    static uobject_link empty;
    return entity_user.resolve() ? entity_user : empty;
}

// ---- hits -------------------------------------------------------------------------------------------

float centity::bone_damage_factor(const hit_desc&, uint16_t) const {
    // Per-bone hit factors belong to the model's hit presets; a skeleton without them scales by 1.
    return 1.0f;
}

// Decides whether a hit counts as the level player's own. Burns and hits flagged below_border or
// no_mark do not; strict also rules out hits that carry the damage gate flag.
bool centity::hit_from_player(const hit_desc& h, bool strict) {
    if (h.flags & (hit_flag_below_border | hit_flag_no_mark)) return false;
    if (h.type == hit_type_burn) return false;
    if (strict && (h.flags & hit_flag_damage_gate)) return false;
    uobject* initiator = h.initiator.get<uobject>();
    return initiator && initiator->is_alive() && initiator == centity_level_player();
}

// pass_to_parent shows no hit mark for such a hit; the limit itself counts as far, so exactly 30
// is already true.
bool centity::far_claymore_hit(float distance, uint32_t class_id) {
    return distance >= 30.0f && class_id == class_id::weapon_claymore;
}

// Works in a fixed order: refusals, hit watchers, damage and death, the push on the shell, the
// parent, then health and attacker watchers. True means the hit was dealt with here, not that it
// did damage. A hit flagged local_only does no damage and answers false, yet it still pushes the
// shell and reaches the parent.
bool centity::hit(hit_desc& h) {
    // A power or impulse that is not a number would leave a health that is neither alive nor dying.
    if (!std::isfinite(h.power) || !std::isfinite(h.impulse)) {
        log_printf("!G entity [%s]: a hit with power %f and impulse %f is dropped", centity_text(name),
                   double(h.power), double(h.impulse));
        return false;
    }
    // Taken before scale_damage changes the power, so a hit of 0.06 scaled down to 0.03 still
    // counts as strong for the health watchers below. A weaker hit does damage only with the
    // damage gate flag.
    const bool strong = h.power >= 0.05f;
    if (uobject::net_replicate_hit(this, h, false)) return false;
    if (state_flags & uobject_excluded) return false;

    if (!(h.flags & hit_flag_local_only) && ((h.flags & hit_flag_damage_gate) || strong)) {
        // The watchers hear before the damage: the power is still unscaled and the health still
        // the old one, and they are told even if the damage is then refused.
        tell_watchers(hit_watchers, [&](hit_watcher* w) { w->on_hit(this, h, 0); });
        // Remembered from before the damage, so that a hit on something already at zero or below
        // does not start a second death.
        const bool alive = health > 0.0f;
        // An entity with 1000 health or more loses none to hits, though its watchers were told.
        if (may_be_damaged(h) && health < 1000.0f) {
            scale_damage(h);
            apply_hit(h);
        }
        // In a network game only a hit with the kill flag settles a death. A lethal hit without it
        // leaves 0.01 health and is handed to net_replicate_hit with true as its last argument.
        if (g_engine.network && (h.flags & hit_flag_kill)) {
            // The scripts' die triggers hear of a death a network game settles as of a queued one.
            if (alive) {
                die_of(h);
                if (g_level)
                    g_level->script_events.report_entity_event(get_self_ref(), entity_event_kind::die,
                                                               h.initiator, false);
            }
        } else if (alive && health <= 0.0f) {
            if (g_engine.network) {
                health = 0.01f;
                uobject::net_replicate_hit(this, h, true);
            } else {
                // The death is queued, not carried out here. Until then the entity stays at 0.01,
                // so the watchers called later in this hit still find it alive; bit 0 of
                // dying_mask marks the wait and die_of() clears it. When may_die refuses, the same
                // 0.01 lets the entity survive.
                if (may_die(h)) {
                    dying_mask |= 1u;
                    if (g_entity_manager) g_entity_manager->queue_death(get_self_ref(), h);
                }
                health = 0.01f;
            }
        }
    }
    // An impulse under 20 neither pushes the shell nor wakes it. This stands outside the damage
    // test, so a hit too weak to wound can still push.
    if (h.impulse >= 20.0f && shell && !shell_impulse_veto(h)) {
        // Along the hit's direction, at its point when it has one.
        const normal16_vec d = normal16_unpack(h.direction);
        const vec3f push{d.x * h.impulse, d.y * h.impulse, d.z * h.impulse};
        const vec3f at{h.point[0], h.point[1], h.point[2]};
        // A point whose x is not finite counts as absent, and the force is then given without one.
        shell->add_force(push, true, h.bone, std::isfinite(at.x) ? &at : nullptr);
        shell->wake_up();
    }
    if (!(h.flags & hit_flag_not_to_parent)) pass_to_parent(h);
    const bool result = !(h.flags & hit_flag_local_only);
    if (!result) return false;
    // Told for a strong hit even when may_be_damaged refused the damage, so a watcher must read
    // the health itself to learn whether it changed.
    if (strong) tell_watchers(health_watchers, [&](health_watcher* w) { w->on_health(this, true); });
    if (h.type == hit_type_collision) {
        uobject* initiator = h.initiator.get<uobject>();
        // Watchers receive null when the collision has no initiator or the initiator is gone.
        tell_watchers(attacker_watchers, [&](attacker_watcher* w) { w->on_attacker(initiator); });
    }
    return true;
}

// Multiplies h.power in place, one factor after another, so later steps of hit() see the scaled
// value. Balance factors count in 1/128: 128 changes nothing, and a power of 40 at a factor of 64
// becomes 20.
void centity::scale_damage(hit_desc& h) const {
    const cplayer* me = uobject_cast<cplayer>(const_cast<centity*>(this));
    const cplayer* player = uobject_cast<cplayer>(centity_level_player());
    uobject* initiator = h.initiator.get<uobject>();
    if (!me && h.type == hit_type_fire_wound && uobject_is<base_npc>(const_cast<centity*>(this)) && player &&
        initiator == player)
        h.power *= float(player->balance_factor(&balance_set::wound_power)) / 128.0f;
    h.power *= bone_damage_factor(h, h.bone);
    float factor = 1.0f;
    // A factor of the entity's own for this hit type replaces the player class's immunity; the two
    // are never multiplied together.
    if (type_damage_factor(h.type, &factor)) {
        h.power *= factor;
    } else if (me && h.type < 100 && g_level) {
        // Scripted hit types (100 and up) are no class's concern.
        const level_tables& t = g_level->tables;
        // Both indices are tested against their tables, so a class or hit type outside them leaves
        // the power as it is.
        if (me->mp_class_type < t.class_type_table.size() && h.type < mp_class_type::immunity_count)
            h.power *= t.class_record(me->mp_class_type).immunities[h.type];
    }
    // Applies only when the victim is a player, and by the victim's balance set, not the
    // shooter's.
    if (me && initiator && initiator->is_alive() && me->is_friend(initiator))
        h.power *= float(me->balance_factor(&balance_set::friendly_fire_damage)) / 128.0f;
}

// Lets a shot at something carried on a parent's bone wound the parent as well. Only fire wounds
// without the kill flag go on. The parent gets a copy aimed at the carrying bone, so the caller's
// hit stays as it was, and its power is what scale_damage left.
void centity::pass_to_parent(const hit_desc& h) {
    if (h.type != hit_type_fire_wound || (h.flags & hit_flag_kill) || !on_parent_bone()) return;
    ref_ptr<uobject> p = live_parent();
    if (!p) return;
    const centity_params* cp = static_cast<const centity_params*>(params);
    hit_desc copy = h;
    // With a threshold of 0.1 and an armor of 0.3, a hit of 50 gives a band from 5 to 35. The band
    // decides only about the hit mark; the parent is hit outside it too. Without parameters it
    // runs from 0 to the full power.
    const float low = h.power * (cp ? cp->attach_threshold : 0.0f);
    const float high = h.power * (1.0f - (cp ? cp->attach_armor : 0.0f));
    const skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    if (h.bone != 0xFFFF && s && h.bone < s->bone_count()) {
        // The bone's own surface material comes with the physics description; until then the
        // pair is looked up against no material.
        copy.power *= g_game_mtl_library.pair_factor(h.material, game_mtl_none);
        // Keeps the copy above zero whatever the materials say. A centity parent still treats
        // anything under 0.05 as a weak hit.
        if (copy.power < 0.01f) copy.power = 0.01f;
    }
    copy.bone = parent_bone;
    uobject* initiator = h.initiator.get<uobject>();
    if (!(h.flags & (hit_flag_below_border | hit_flag_no_mark)) && initiator && initiator->is_alive() &&
        initiator == centity_level_player()) {
        centity* pe = uobject_cast<centity>(p.get());
        const bool parent_live = uobject_is<human>(p.get()) && pe && pe->health > 0.0f;
        // The mark needs a living human parent other than the level's player and a copy whose
        // power lies in the band. The number handed to the HUD is h.power, from before the
        // material factor.
        if (low <= copy.power && copy.power <= high && parent_live && p.get() != centity_level_player()) {
            const vec3f a = initiator->get_center();
            const vec3f b = p->get_center();
            const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (!far_claymore_hit(distance, h.source_class) && g_game && g_game->hud)
                g_game->hud->show_hit_mark(5, distance, h.power);
        }
    }
    // A parent that is a centity runs the whole of hit() again and, if it hangs on a bone itself,
    // may pass the shot further up.
    p->hit(copy);
}

void centity::vs_hit(const script_hit_block& block) {
    hit_desc h;
    // A true answer from hit_from_block ends the call before any bone is looked at.
    if (hit_from_block(h, block)) return;
    const skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    const char* list = block.bones.is_null() ? "" : block.bones.c_str();
    // Bone names are separated by commas; spaces around a name are cut and those inside it kept,
    // so " head , left arm" gives "head" and "left arm". An empty or null list hits nothing, as
    // hit() is called only from this loop.
    for (const char* c = list; *c;) {
        while (*c == ',' || *c == ' ')
            ++c;
        const char* end = c;
        while (*end && *end != ',')
            ++end;
        const char* last = end;
        while (last > c && last[-1] == ' ')
            --last;
        if (last > c) {
            const str_shared bone(c, size_t(last - c), 0);
            // hit() scales the power in place, so each bone starts from a fresh copy; otherwise
            // the second bone would inherit the first one's factors. Each named bone thus takes
            // the full power.
            hit_desc one = h;
            // Without a skeleton the hit is still given, once for each name, with 0xFFFF for the
            // bone.
            one.bone = s ? s->find_bone(bone) : 0xFFFF;
            hit(one);
        }
        c = end;
    }
}

// ---- death ---------------------------------------------------------------------------------------

void centity::die(const weak_ref& killer) {
    // For a death without a hit: the description keeps its defaults and carries only the killer.
    hit_desc h;
    h.initiator = killer;
    die_of(h);
}

// The death blocks run while the health still has its old value; only afterwards does it become
// -1, and then the shell and the base class are told. Code moved ahead of the blocks would change
// what they see.
void centity::die_of(const hit_desc& h) {
    stop_all_vs_sounds();
    sound.release();
    tell_watchers(death_blocks, [&](death_block* b) { b->activate(h); });
    dying_mask &= ~1u;
    health = -1.0f;
    // The second argument names the bits to clear, so this takes spatial_spawned away and sets
    // nothing.
    set_spatial_flags(0, spatial_spawned);
    shell_on_death();
    uobject::die(h.initiator);
}

// ---- friends ---------------------------------------------------------------------------------------

bool centity::is_enemy(const uobject* other) const {
    if (!other || other == this) return false;
    const centity* c = uobject_cast<centity>(const_cast<uobject*>(other));
    // Type 0 is neutral and has no enemies. Type 5 is at odds with every type but 0, its own
    // included: 2 against 2 is no enemy, while 2 against 3 and 5 against 5 are.
    if (!c || friend_type == 0 || c->friend_type == 0) return false;
    return friend_type == 5 || c->friend_type == 5 || friend_type != c->friend_type;
}

// Not the opposite of is_enemy: with a neutral side or something that is no centity, both are
// false. There is no test for the entity itself, so one of type 1 is its own friend.
bool centity::is_friend(const uobject* other) const {
    const centity* c = uobject_cast<centity>(const_cast<uobject*>(other));
    if (!c || friend_type == 0 || c->friend_type == 0) return false;
    return friend_type != 5 && c->friend_type != 5 && friend_type == c->friend_type;
}

// Null when the link no longer resolves and also when it leads to something that is no centity.
centity* link_as_centity(uobject_link& link) {
    if (!link.resolve()) return nullptr;
    return uobject_cast<centity>(link.link.get<uobject>());
}

// ---- watchers ---------------------------------------------------------------------------------------

bool centity::add_proximity(proximity_watcher* w, const weak_ref& object) {
    if (!w) return false;
    proximity_record r;
    r.watcher = w;
    r.object.set(object.get<uobject>());
    // The threshold is read from the watcher once and kept in the record; a change made in the
    // watcher later has no effect until it registers again.
    r.threshold_sq = w->threshold_sq();
    return proximity.push_back(r) != nullptr;
}

void centity::remove_proximity(proximity_watcher* w, const weak_ref& object) {
    const uobject* o = object.get<uobject>();
    for (uint32_t i = 0; i < proximity.size(); ++i)
        if (proximity[i].watcher == w && proximity[i].object.is(o)) {
            // The last record fills the gap, so the order of the list is not kept. One call
            // removes one record, even if the same pair was added twice.
            proximity[i] = proximity[proximity.size() - 1];
            proximity.pop_back();
            return;
        }
}

// Compares squared distances, which saves the root. A negative last_sq means not measured yet, so
// the first measure is reported whichever side it falls on. With a threshold of 25, going from 30
// to 20 is told as a crossing, and from 20 to 18 is not.
void centity::proximity_check() {
    const vec3f me = get_center();
    for (uint32_t i = 0; i < proximity.size(); ++i) {
        proximity_record& r = proximity[i];
        if (!r.object.resolve()) continue;
        uobject* o = r.object.link.get<uobject>();
        if (!o) continue;
        const vec3f at = o->get_center();
        const float dx = at.x - me.x, dy = at.y - me.y, dz = at.z - me.z;
        const float d = dx * dx + dy * dy + dz * dz;
        const float prev = r.last_sq;
        // Stored before on_crossed is called, because that call may change the list and r refers
        // into it; only the local prev and d are handed over.
        r.last_sq = d;
        const bool out = (prev < 0.0f || prev <= r.threshold_sq) && d > r.threshold_sq;
        const bool in = (prev < 0.0f || prev >= r.threshold_sq) && d < r.threshold_sq;
        if (out || in) r.watcher->on_crossed(prev, d);
    }
}

void centity::notify_handlers() {
    tell_watchers(event_handlers, [](entity_event_handler* h) { h->on_entity_event(); });
}

// Of several handlers only the first in the list counts, both here and in call_first_handler.
uint32_t centity::first_handler_value() const {
    return event_handlers.empty() ? 0 : event_handlers[0]->handler_value();
}

void centity::call_first_handler() {
    if (!event_handlers.empty()) event_handlers[0]->call();
}

// While there is a shell its velocity is the entity's, and speed() and the speed watchers follow
// it.
void centity::get_velocity(vec3f& out) const {
    if (shell) {
        out = shell->linear_velocity();
        return;
    }
    uobject_effect::get_velocity(out);
}

float centity::speed() const {
    vec3f v;
    get_velocity(v);
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The model actually loaded, whatever name a class shows for it.
str_shared centity::model_name() const {
    return uobject::get_model_name();
}

// ---- use -------------------------------------------------------------------------------------------

void centity::start_use(uobject* user) {
    // The first user keeps the entity. Another who starts meanwhile is told to the watchers but
    // does not replace the first until that one stops or no longer resolves.
    if (!entity_user.resolve() && user) entity_user.set(user);
    tell_watchers(use_watchers, [&](use_watcher* w) { w->start_use(user); });
    const weak_ref link = user ? user->get_self_ref() : weak_ref();
    tell_watchers(use_listeners, [&](use_listener* l) { l->on_use(link); });
}

void centity::stop_use(uobject* user) {
    tell_watchers(use_watchers, [&](use_watcher* w) { w->stop_use(user); });
    const weak_ref link = user ? user->get_self_ref() : weak_ref();
    // Listeners get the same on_use call as in start_use, so the call alone does not tell a stop
    // from a start.
    tell_watchers(use_listeners, [&](use_listener* l) { l->on_use(link); });
    // Cleared last, so the watchers and listeners can still ask who the user was. Someone who is
    // not the user held here cannot release it.
    if (user && entity_user.is(user)) entity_user.reset();
}

// One accepting watcher is enough. The base class is asked only when there is none, so secondary
// stays false whenever a watcher decided.
bool centity::accepts_use_by(uobject* user, bool& secondary) {
    secondary = false;
    return use_test(user, false) || uobject_effect::accepts_use_by(user, secondary);
}

bool centity::can_be_used_by(uobject* user, uint32_t flag, bool& redirect) {
    redirect = false;
    return use_test(user, false) || uobject_effect::can_be_used_by(user, flag, redirect);
}

// Only the watchers hear of it: the entity's user stays that of the shared take (start_use).
void centity::on_use_start(uobject* user) {
    uobject_effect::on_use_start(user);
    tell_watchers(use_watchers, [&](use_watcher* w) { w->start_use(user); });
}

void centity::on_use_end(uobject* user) {
    uobject_effect::on_use_end(user);
    tell_watchers(use_watchers, [&](use_watcher* w) { w->stop_use(user); });
}

float centity::use_distance_for(const uobject* user) const {
    // With any watcher on the list the choice goes to usage_distance_for, even if none of them
    // accepts this user; that falls back on get_usage_distance, not on the base's
    // use_distance_for.
    if (use_watchers.empty()) return uobject_effect::use_distance_for(user);
    return const_cast<centity*>(this)->usage_distance_for(user);
}

void centity::tell_use_possible(uobject* user, bool possible) {
    tell_watchers(use_watchers,
                  [&](use_watcher* w) { possible ? w->use_possible(user) : w->use_impossible(user); });
}

void centity::use(uobject* other) {
    // The attached items come first: the entity itself is used only when no item took the call.
    if (!pass_to_items(other, &uobject::use)) uobject_effect::use(other);
}

void centity::use_release(uobject* other) {
    if (!pass_to_items(other, &uobject::use_release)) uobject_effect::use_release(other);
}

// Serves the level's player alone; for anyone else the callers go on to the base class. The items
// are gathered before the first call, so one that leaves the children when it is taken does not
// disturb the loop. True means at least one item was called, not that it did anything.
bool centity::pass_to_items(uobject* other, void (uobject::*action)(uobject*)) {
    if (!other || other != centity_level_player()) return false;
    u_vector<centity*> items;
    collect_items(other, 1, 0, items);
    for (uint32_t i = 0; i < items.size(); ++i)
        (items[i]->*action)(other);
    return !items.empty();
}

bool centity::shell_query(uobject* user, uint32_t action, bool* result, bool forced, int32_t slot_hint) {
    (void)slot_hint;
    // An accepting watcher settles the query before the items are asked: the return value is true,
    // but the result is false.
    if (use_test(user, false)) {
        if (result) *result = false;
        return true;
    }
    const uint32_t extra = forced ? 1u : 0u;
    bool agreed = true, asked = false, all_takeable = true;
    for (uint32_t i = 0; i < children.size(); ++i) {
        centity* item = attached_item(children[i]);
        if (!item) continue;
        if (!item->item_takeable()) {
            all_takeable = false;
            continue;
        }
        // An empty item is passed over unless the query is forced: then 0 + 1 is not zero and it
        // is asked too.
        if (item->item_amount() + extra == 0) continue;
        asked = true;
        bool answer = true;
        const bool takes = item->item_accepts(user, action, 0, 0, &answer);
        agreed = agreed && answer;
        // An item that takes the request but answers no ends the query at once: the return value
        // is true, the result false, and the children after it are not asked.
        if (takes && !answer) {
            if (result) *result = agreed;
            return true;
        }
    }
    if (result) *result = agreed;
    // Here true needs at least one item asked, no refusing answer and no item that cannot be
    // taken. With nothing asked the result is true while the return value is false, so a caller
    // must read both.
    return asked && agreed && all_takeable;
}

centity* centity::attached_item(const weak_ref& child) {
    uobject* o = child.get<uobject>();
    return o && uobject_is<inventory_item>(o) ? uobject_cast<centity>(o) : nullptr;
}

// The list and the return value say different things. The list holds the items that take the
// request, while true means that the request was not 0, that there were children and that no
// takeable item answered no. Callers here that want only the items ignore the return value.
bool centity::collect_items(uobject* user, uint32_t request, uint32_t minimum, u_vector<centity*>& out) {
    out.clear();
    bool accepted = request != 0 && !children.empty();
    // The units taken so far of each item class, by static data key.
    constexpr uint32_t max_classes = 22;
    uint32_t keys[max_classes], units[max_classes];
    uint32_t classes = 0;
    const cplayer* taker = uobject_cast<cplayer>(user);
    const float pickup = taker ? float(taker->balance_factor(&balance_set::loot)) : 128.0f;
    for (uint32_t i = 0; i < children.size(); ++i) {
        centity* item = attached_item(children[i]);
        if (!item || !item->item_takeable()) continue;
        // Items without static data share the key 0xFFFFFFFF and are counted as one class.
        const uint32_t key = item->params ? item->params->key : 0xFFFFFFFFu;
        uint32_t slot = 0;
        while (slot < classes && keys[slot] != key)
            ++slot;
        bool answer = true;
        // Each item is told how many units of its class the earlier items of this call already
        // bring.
        const bool takes =
            item->item_accepts(user, request, minimum, slot < classes ? units[slot] : 0, &answer);
        accepted = accepted && answer;
        if (!takes) continue;
        // The loot factor counts in 1/128: an amount of 30 at 192 counts as 45 units. At least 1
        // is counted, even for an amount of 0.
        const float scaled = std::round(float(item->item_amount()) * pickup / 128.0f);
        const uint32_t add = scaled < 1.0f ? 1u : uint32_t(scaled);
        // Once 22 classes are counted, items of a further class are still collected, but each of
        // them is asked with 0 units taken so far.
        if (slot < classes) {
            units[slot] += add;
        } else if (classes < max_classes) {
            keys[classes] = key;
            units[classes++] = add;
        }
        if (!out.push_back(item)) break;
    }
    return accepted;
}

void centity::notify_items() {
    for (uint32_t i = 0; i < children.size(); ++i) {
        centity* item = attached_item(children[i]);
        if (item && item->item_takeable() && item->item_amount() != 0) item->item_notify();
    }
}

// With need_flag only the watchers that answer flagged() count; the calls in this file pass false
// and so consider each of them.
bool centity::use_test(const uobject* user, bool need_flag) {
    for (uint32_t i = 0; i < use_watchers.size(); ++i)
        if ((!need_flag || use_watchers[i]->flagged()) && use_watchers[i]->accepts(user)) return true;
    return false;
}

// Looks for a second name only when it comes in empty: first the caption of the first accepting
// watcher, then the attached items if they are all of one class, and last the base class. An
// accepting watcher with an empty caption ends the search among watchers but leaves the items
// their turn.
void centity::normalize_names(const uobject* user, str_shared& first, str_shared& second) {
    if (second.empty()) {
        for (use_watcher* w : use_watchers) {
            if (!w->accepts(user)) continue;
            const str_shared caption = w->caption();
            if (caption.empty()) break;
            second = caption;
            return;
        }
        u_vector<centity*> items;
        collect_items(const_cast<uobject*>(user), 1, 0, items);
        bool one_class = !items.empty();
        const uint32_t key = one_class && items[0]->params ? items[0]->params->key : 0xFFFFFFFFu;
        for (uint32_t i = 1; one_class && i < items.size(); ++i)
            one_class = (items[i]->params ? items[i]->params->key : 0xFFFFFFFFu) == key;
        if (one_class) {
            // All items have the same static data key here, so the first speaks for them all.
            items[0]->normalize_names(user, first, second);
            return;
        }
    }
    uobject_effect::normalize_names(user, first, second);
}

// Only the first accepting watcher is asked. A distance within 1e-7 of zero means it sets none,
// and then the base's distance applies without trying later watchers.
float centity::usage_distance_for(const uobject* user) {
    for (uint32_t i = 0; i < use_watchers.size(); ++i)
        if (use_watchers[i]->accepts(user)) {
            const float d = use_watchers[i]->usage_distance();
            if (std::fabs(d) >= 1e-7f) return d;
            break;
        }
    return uobject_effect::get_usage_distance();
}

vec2f centity::label_offset_for(const uobject* user) {
    for (uint32_t i = 0; i < use_watchers.size(); ++i)
        if (use_watchers[i]->accepts(user)) return use_watchers[i]->label_offset();
    return {0.0f, -0.1f};
}

// ---- life ---------------------------------------------------------------------------------------

void centity::apply_class_params(const uobject_params*) {
    set_flags_from_params();
}

void centity::destroy() {
    destroy_physics_shell();
    uobject_effect::destroy();
    death_sound.release();
}

void centity::play_death_sound() {
    // Released before the checks, so a second call leaves no earlier sound held, even when nothing
    // new is played.
    death_sound.release();
    if (!g_sound || death_sound_name.empty()) return;
    sound_find(death_sound, death_sound_name);
    sound_params p;
    sound_params_init_pos(p, weak_ref(), get_center(), false, 0, 0);
    g_sound->play(death_sound, p, 0, get_self_ref());
}

void centity::update(uint32_t time, matrix& m) {
    uobject_effect::update(time, m);
    if (time != 0 && shell) {
        // Root motion and a simulated shell would both move the entity. When the shell is not
        // kinematic the motion is let go and the shell keeps control.
        if (motion && !is_kinematic()) {
            log_printf("#!G rootmover animation is played on non-kinematic entity [%s]", centity_text(name));
            release_motion_control();
        }
        shell->update(world);
    }
    // On a client the replicated placement comes last, after the shell's own step.
    if (centity_net_client()) pull_replicated_position(m);
}

void centity::update_post(uint32_t time) {
    uobject_effect::update_post(time);
    rest_release();
    // The same condition as in update_mask, which changes the mask for these lists; the two tests
    // must stay alike. The speed is worked out only when there is someone to tell or measure for.
    if (!speed_watchers.empty() || !proximity.empty()) {
        const float v = speed();
        tell_watchers(speed_watchers, [&](speed_watcher* w) { w->on_speed(v); });
        proximity_check();
    }
}

uint32_t centity::update_mask(uint32_t time) {
    uint32_t mask = uobject_effect::update_mask(time);
    // A shell with nothing awake adds no bits, so the wake_up in hit() also bears on the next
    // mask.
    if (shell && shell->awake_count() != 0) mask |= 0x4u | (motion ? 0x8000u : 0x4000u);
    // A client places the entity from the replicated states, unless a parent carries it.
    if (centity_net_client() && net_interp && !live_parent()) mask |= 0x1000u;
    if (!speed_watchers.empty() || !proximity.empty()) mask = (mask & ~0x2000u) | 0x10u;
    return mask;
}

// ---- configuration ---------------------------------------------------------------------------------

bool centity::io_entity_config(archive_stream& ar, uint16_t version) {
    // One routine reads and writes, which keeps the order of the fields the same both ways. Packed
    // values pass through locals, filled before the io call when writing and unpacked after it
    // when reading.
    const bool writing = ar.is_writer();
    // Reading starts from defaults, so the user, the borders and the script flags of an earlier
    // life do not linger; io_entity_state brings saved ones back later.
    if (!writing) {
        placement_frame = 0xFFFFFFFFu;
        entity_user.reset();
        use_counter = 0;
        low_health_border = high_health_border = -1.0f;
        vs_flags = 0;
    }
    if (!io_centity_head(ar, health, stamina, dying_mask)) return false;
    // save_config returns nothing, so the comma lets writing count as success here; a write that
    // failed shows in ar.failed() on the next line.
    const bool base_ok =
        writing ? (uobject_effect::save_config(ar), true) : uobject_effect::load_config(ar, version);
    if (!base_ok || ar.failed()) return false;

    // Packs three scattered bits of entity_flags into one byte: bit 6 goes to 0, bit 9 to 1 and
    // bit 19 to 2. Flags of 0x80040 thus give 1 + 4 = 5.
    uint8_t add_flags = uint8_t(((entity_flags >> 6) & 1) | (((entity_flags >> 9) & 1) << 1) |
                                (((entity_flags >> 19) & 1) << 2));
    io(ar, "add_physics_flags", io_bits8(add_flags));
    io(ar, "friend_type", friend_type);
    io(ar, "reaction_type", reaction_type);
    // The names are written only while there is a shell; without one the list is saved empty.
    u_vector<str_shared> fixed;
    if (writing && shell)
        for (uint32_t i = 0; i < fixed_bones.size(); ++i)
            fixed.push_back(fixed_bones[i]);
    io(ar, "fixed_bones", io_str_array16(fixed));
    if (!writing && fixed.size() > max_fixed_bones) {
        log_printf("!G entity [%s]: %u fixed bones, only the first %u are kept", centity_text(name),
                   unsigned(fixed.size()), unsigned(max_fixed_bones));
        while (fixed.size() > max_fixed_bones)
            fixed.pop_back();
    }
    // The stored order differs from that in memory: bits 0, 7, 1, 2, 3, 5 and 4 of entity_flags go
    // to stored bits 0 to 6, and the spatial flag for the AI's line of sight to bit 7. The reading
    // half below has to undo exactly this.
    const uint16_t sflags = spatial_flags();
    uint8_t ph_flags =
        uint8_t((entity_flags & 1) | (((entity_flags >> 7) & 1) << 1) | (((entity_flags >> 1) & 1) << 2) |
                (((entity_flags >> 2) & 1) << 3) | (((entity_flags >> 3) & 1) << 4) |
                (((entity_flags >> 5) & 1) << 5) | (((entity_flags >> 4) & 1) << 6) |
                ((sflags & spatial_block_ai_los) ? 0x80 : 0));
    io(ar, "physics_flags", io_bits8(ph_flags));
    if (!writing) {
        fixed_bones.clear();
        for (uint32_t i = 0; i < fixed.size(); ++i)
            fixed_bones.push_back(fixed[i]);
        // Clears just the bits the two stored bytes carry, which are 0 to 7, 9 and 19; the other
        // entity flags survive the load.
        entity_flags &= ~(0xFFu | 0x200u | 0x80000u);
        if (ph_flags & 0x01) entity_flags |= entity_physics;
        if (ph_flags & 0x02) entity_flags |= entity_shell_at_runtime;
        if (ph_flags & 0x40) entity_flags |= entity_uses_controller;
        if (add_flags & 0x01) entity_flags |= entity_add_flag0;
        // These details count only together with the physics bit. Stored without it they are
        // dropped here, so the next save writes them as 0.
        if (ph_flags & 0x01) {
            if (ph_flags & 0x04) entity_flags |= entity_from_visual;
            if (ph_flags & 0x08) entity_flags |= entity_shell_flag2;
            if (ph_flags & 0x10) entity_flags |= entity_kinematic;
            if (ph_flags & 0x20) entity_flags |= entity_rigid_shell;
            if (add_flags & 0x02) entity_flags |= entity_keep_elements;
        }
        if (add_flags & 0x04) entity_flags |= entity_root_motion;
        if (ph_flags & 0x80)
            set_spatial_flags(spatial_block_ai_los, 0);
        else
            set_spatial_flags(0, spatial_block_ai_los);
    }
    io(ar, "break_impulse_threshold", break_impulse_threshold);
    // Up to version 2 the record holds a yes or no instead of a group: true becomes group 4 and
    // false group 1.
    if (!writing && version <= 2) {
        bool no_collision = false;
        io(ar, "no_collision", no_collision);
        set_collision_group_bits(no_collision ? 4 : 1);
    } else {
        uint8_t group = collision_group();
        io(ar, "collisions_group", group);
        if (!writing) set_collision_group_bits(group);
    }
    io(ar, "break_particles_break", io_tagged(archive_string_kind::particles, break_particles));
    io(ar, "break_particles_death", io_tagged(archive_string_kind::particles, death_particles));
    io(ar, "break_sound_death", io_tagged(archive_string_kind::sound, death_sound_name));
    if (ar.failed()) return false;

    // Which class queries force physics or a controller: the classes that do have their own layers.
    io(ar, "ph_shell_model_src", shell_model_src);
    if (writing || version >= 4) {
        io(ar, "ph_shell_skltn_src", shell_skeleton_src);
        io(ar, "ph_shell_skltn_bcount", shell_bone_count);
    }
    // Tells the reader whether a shell's state follows in the stream.
    bool writed = writing && shell != nullptr;
    io(ar, "ph_shell_writed", writed);
    if (ar.failed()) return false;
    if (writing) {
        if (shell) physics_shell_save_state(*shell, ar);
    } else {
        const skeleton_instance* k = get_kinematics();
        const skeleton* s = k ? k->get_skeleton() : nullptr;
        const uint32_t model_id = k ? crc32_text(centity_text(model_name())) : 0;
        const uint32_t skeleton_id = s ? s->crc() : 0;
        const uint32_t bones = s ? s->bone_count() : 0;
        // A stored pose fits only the model it was taken from. Up to version 3 the crc of the
        // model's name alone is compared; from version 4 the skeleton's crc and bone count must
        // match too. A zero on this side means unknown and never matches, and the shell is then
        // built without the stored pose.
        bool restore = false;
        if (version <= 3)
            restore = model_id != 0 && model_id == shell_model_src;
        else
            restore = model_id != 0 && skeleton_id != 0 && bones != 0 && model_id == shell_model_src &&
                      skeleton_id == shell_skeleton_src && bones == shell_bone_count;
        restore = restore && writed;
        // An entity with no visual yet takes the render model's default box as its body.
        if ((entity_flags & (entity_physics | entity_shell_at_runtime)) && (s || !model))
            create_physics_shell(0, collision_group(), &fixed_bones, restore, writed, &ar, version);
        if (!shell && writed && !ar.failed()) {
            // The stored state is read all the same, so that what follows it is found.
            create_physics_shell(0, collision_group(), &fixed_bones, false, true, &ar, version);
            // This shell served only to read past its data; kept, it would give the entity a body
            // that the test above had turned down.
            destroy_physics_shell();
        }
        if (ar.failed()) {
            log_printf("!G entity [%s]: its stored physics shell cannot be read", centity_text(name));
            return false;
        }
        // A shell moves the entity itself: a controller it had before goes.
        if (controller && shell) drop_controller();
        update_controller();
    }
    // The links come after the shell, because io_links queues them only when there is one.
    return io_links(ar);
}

bool centity::io_links(archive_stream& ar) {
    const bool writing = ar.is_writer();
    uint32_t count = ph_links.size();
    if (!writing) ph_links.clear();
    io_array(ar, 0, "ph_links", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // Writing uses the member itself; reading fills a local that joins the list only after the
        // whole record was read.
        link_record local;
        link_record& l = writing ? ph_links[i] : local;
        io(rec, "dst_obj", io_entity_link(l.other));
        io(rec, "src_bone", l.source_bone);
        io(rec, "dst_bone", l.dest_bone);
        io(rec, "pref_dist", l.distance);
        if (rec.failed()) return false;
        if (!writing && !ph_links.push_back(l)) return false;
        return true;
    });
    if (ar.failed()) return false;
    // The links are queued with the entity manager, not made here. Without a shell the records are
    // kept but nothing is queued.
    if (!writing && shell && g_entity_manager)
        for (uint32_t i = 0; i < ph_links.size(); ++i)
            g_entity_manager->queue_physics_link(this, ph_links[i].source_bone, ph_links[i].dest_bone,
                                                 ph_links[i].distance, ph_links[i].other);
    return true;
}

bool centity::load_config(archive_stream& ar, uint16_t version) {
    return io_entity_config(ar, version);
}

void centity::save_config(archive_stream& ar) {
    io_entity_config(ar, 5);
}

// ---- dynamic state ---------------------------------------------------------------------------------

bool centity::io_entity_state(archive_stream& ar) {
    const bool writing = ar.is_writer();
    // 0xFFFF stands for no shell at the time of saving; read back, it leaves the group of the
    // present shell alone.
    uint16_t group_state = 0xFFFF;
    if (writing && shell) group_state = shell->filter_group();
    io(ar, "last_collisions_group", group_state);
    if (!writing && shell && group_state != 0xFFFF) shell->set_filter_group(uint8_t(group_state));

    uint16_t user = writing ? entity_user.saved_id() : 0xFFFF;
    io(ar, "_entity_user", user);
    if (!writing) {
        entity_user.reset();
        // The user is stored by id and comes back only if that id now belongs to the level's
        // player; any other user is forgotten.
        uobject* u = g_entity_manager ? g_entity_manager->get_by_id(user).get<uobject>() : nullptr;
        if (u && u == centity_level_player()) entity_user.set(u);
    }
    io(ar, "_vs_low_health_border", low_health_border);
    io(ar, "_vs_high_health_border", high_health_border);
    io(ar, "_vs_flags", vs_flags);
    if (ar.failed()) return false;

    uint32_t count = 0;
    if (writing) {
        // The count stands ahead of the records, so they are counted first. This test and the one
        // in the next loop must agree, or the reader would lose its place.
        for (uint32_t i = 0; i < proximity.size(); ++i)
            if (proximity[i].last_sq >= 0.0f && proximity[i].object.resolve()) ++count;
        io(ar, "_object_is_close", count);
        for (uint32_t i = 0; i < proximity.size(); ++i) {
            proximity_record& r = proximity[i];
            if (r.last_sq < 0.0f || !r.object.resolve()) continue;
            uobject* o = r.object.link.get<uobject>();
            uint16_t oid = o ? o->id : 0xFFFF;
            io(ar, "object", oid);
            io(ar, "distance_sq", r.last_sq);
        }
        return !ar.failed();
    }
    if (!io(ar, "_object_is_close", count)) return false;
    // Each record takes at least its two plain values.
    if (count > ar.bytes_left(0) / 6) {
        log_printf("!G entity [%s]: %u proximity records do not fit in the state", centity_text(name),
                   unsigned(count));
        ar.fail("more proximity records than bytes");
        return false;
    }
    for (uint32_t n = 0; n < count; ++n) {
        uint16_t oid = 0xFFFF;
        float d = -1.0f;
        io(ar, "object", oid);
        io(ar, "distance_sq", d);
        if (ar.failed()) return false;
        // The watchers themselves are not stored, so they must be registered before the state is
        // read; a distance whose object has no record is dropped. With last_sq back in place,
        // proximity_check does not report its first measure after a load as a crossing.
        for (uint32_t i = 0; i < proximity.size(); ++i) {
            const uobject* o =
                proximity[i].object.resolve() ? proximity[i].object.link.get<uobject>() : nullptr;
            if (o && o->id == oid) proximity[i].last_sq = d;
        }
    }
    return true;
}

bool centity::load_state(archive_stream& ar, uint16_t version) {
    if (!uobject_effect::load_state(ar, version)) return false;
    return io_entity_state(ar);
}

void centity::save_state(archive_stream& ar) {
    uobject_effect::save_state(ar);
    io_entity_state(ar);
}

// ---- animated entity --------------------------------------------------------------------------------

namespace {

// "anim_log_sequences 1": an animated entity tells when a channel of its sequences reaches its
// whole weight (its grid corners' weights and cycle positions) and when a sequence played by name
// ends.
uint8_t g_log_sequences = 0;
cmd_on_off log_sequences_var("anim_log_sequences", &g_log_sequences);

member_callback_registration named_sequence_end("canimated_entity:on_named_sequence_end",
                                                member_function<&canimated_entity::on_named_sequence_end>(),
                                                callback_kind::entity);

// The channel on which a one-shot sequence asked for by name plays over the player's own.
constexpr uint32_t named_one_shot_channel = 1;

const char* text_or_empty(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

// logged_whole keeps one bit for each of the first 32 records, so a channel is told once each time
// it reaches its whole weight. The bit falls when the record is free or fading in again. The
// caller must make sure skeleton_adv is set, as update() does.
void log_whole_channels(canimated_entity& e) {
    skeleton_sequence* q = e.skeleton_adv;
    const skeleton* skel = e.skeleton ? e.skeleton->get_skeleton() : nullptr;
    if (!skel) return;
    for (uint32_t i = 0; i < q->record_count() && i < 32; ++i) {
        const seq_blend* b = q->record_at(i);
        const uint32_t bit = 1u << i;
        if (!b || b->state == seq_free || b->state == seq_fading_in) {
            e.logged_whole &= ~bit;
            continue;
        }
        if ((e.logged_whole & bit) || b->state != seq_playing) continue;
        e.logged_whole |= bit;
        char corners[256];
        size_t at = 0;
        corners[0] = 0;
        for (const motion_slot& s : b->slots) {
            if (!s.motion || at >= sizeof corners - 1) continue;
            // The position is a fraction of the motion's length; a motion of zero length shows 0
            // instead of being divided by.
            const float phase = s.motion->length > 0.0f ? s.motion->time_current / s.motion->length : 0.0f;
            const int n = snprintf(corners + at, sizeof corners - at, "%s%s %.3f at %.3f", at ? ", " : "",
                                   text_or_empty(skel->motion_name(s.motion->m_id)), double(s.motion->weight),
                                   double(phase));
            // snprintf answers the length it wanted to write, not what fitted, so the offset is
            // held at 255; the test at the top of the loop then skips the remaining slots.
            if (n > 0) at = std::min(sizeof corners - 1, at + size_t(n));
        }
        log_printf("* [anim] %s: sequence [%s] on channel %u whole: %s", text_or_empty(e.name),
                   text_or_empty(q->sequence_name(b->seq_idx)), b->channel, corners);
    }
}

} // namespace

bool canimated_entity::play_sequence_by_name(const str_shared& seq_name) {
    const uint32_t s = skeleton_adv ? skeleton_adv->find_sequence(seq_name) : skeleton_sequence::none;
    // Without a controller s is already none, so the second half is never reached with a null
    // pointer.
    if (s == skeleton_sequence::none || !skeleton_adv->prepare_sequence(s)) return false;
    // A looped sequence becomes the entity's own through the sequence player; a one-shot runs on a
    // channel over it and leaves it in place.
    if (skeleton_adv->sequences()[s].looped) {
        sequence.play(int32_t(s));
        // Success is read back from the player: the sequence must be the current one and have a
        // blend.
        return sequence.current_seq == int32_t(s) && sequence.current_blend;
    }
    const delegate end =
        make_member_delegate<&canimated_entity::on_named_sequence_end>(this, delegate::tag_entity);
    return skeleton_adv->play(named_one_shot_channel, s, end, 1.0f, false, 0.0f) != nullptr;
}

void canimated_entity::on_named_sequence_end(uint32_t seq) {
    if (!g_log_sequences) return;
    const str_shared n = skeleton_adv ? skeleton_adv->sequence_name(seq) : str_shared();
    log_printf("* [anim] %s: sequence [%s] ended", text_or_empty(name), text_or_empty(n));
}

bool canimated_entity::load_config(archive_stream& ar, uint16_t version) {
    if (!centity::load_config(ar, version)) return false;
    // An entity placed without a model (a capture point's bare flag) has no skeleton to ask for.
    if (model) create_skeleton_adv(skeleton_adv, model.get());
    // A borrowed pointer into the model's kinematics. It has to be cleared whenever the model
    // goes, as destroy() and unbind_visual() do.
    skeleton = skeleton_adv ? get_kinematics() : nullptr;
    const class skeleton* s = skeleton ? skeleton->get_skeleton() : nullptr;
    // One value for each parameter of the skeleton, all set to 0; without a skeleton the list is
    // empty.
    anim_params.resize(s ? s->params().size() : 0u);
    for (uint32_t i = 0; i < anim_params.size(); ++i)
        anim_params[i].set_fp32(0.0f);
    return true;
}

bool canimated_entity::load_state(archive_stream& ar, uint16_t version) {
    if (!centity::load_state(ar, version)) return false;
    // The same io_state call serves save_state, so in both it must follow centity's data directly.
    return sequence.io_state(ar);
}

void canimated_entity::save_state(archive_stream& ar) {
    centity::save_state(ar);
    sequence.io_state(ar);
}

void canimated_entity::update(uint32_t time, matrix& m) {
    centity::update(time, m);
    if (!skeleton_adv) return;
    sequence.update(anim_params);
    if (g_log_sequences) log_whole_channels(*this);
}

void canimated_entity::destroy() {
    centity::destroy();
    anim_controller_release(skeleton_adv);
    skeleton = nullptr;
    sequence.reset();
}

// The controller and the skeleton pointer go before the base unbinds the model they were taken
// from.
void canimated_entity::unbind_visual() {
    anim_controller_release(skeleton_adv);
    skeleton = nullptr;
    centity::unbind_visual();
}

// The order of these three calls is the stored layout. io_entity_config calls this ahead of the
// base class's data, so the values stay at the front of the record.
bool io_centity_head(archive_stream& ar, float& health, float& stamina, uint32_t& dying_mask) {
    io(ar, "health", health);
    io(ar, "stamina", stamina);
    io(ar, "dying_mask", dying_mask);
    return !ar.failed();
}
