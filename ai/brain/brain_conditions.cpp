// The senses' pass of a thinking brain and the merge of what it found: the threat and enemy
// events, the enemy choice with its melee lock, the believed places and the enemy's conditions.
#include <cmath>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/brain_group.h"
#include "ai/brain/condition_set.h"
#include "ai/navigation/ai_npc.h"
#include "core/threading/lock_guard.h"
#include "core/memory/global_heap.h"
#include "ai/scripts/ai_ids.h"
#include "core/math/engine_random.h"

using namespace ai_precond_ids;
namespace cs = condition_set;

namespace {

// A record counts as knowledge once one of sight, sound or a hit has filled it. Without that its
// position must not be used as a believed place.
bool has_knowledge(const memory_record& r) {
    return r.visual_info || r.sound_info || r.hit_info;
}

float distance(const vec3f& a, const vec3f& b) {
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

// Squared and blind to height, so callers compare it with squared limits: 0.65 stands for about
// 0.81 units and 2.0 for about 1.41.
float distance_sq_2d(const vec3f& a, const vec3f& b) {
    const float x = a.x - b.x, z = a.z - b.z;
    return x * x + z * z;
}

} // namespace

// Writes its findings to mem_preconds and leaves preconds alone; apply_conditions merges them
// later. The order matters: old state is sampled, memory is updated, the candidate is chosen and
// its sight bits set, set_enemy runs, and last update_enemy_conditions reads what the earlier
// steps raised. Without an owner or a full set of components, memory still advances but the
// conditions keep their previous values.
void ai_brain_unit::update_sensor_conditions(uint32_t elapsed) {
    ai_npc* self = owner();
    u_vector<look_callback> fired;
    if (!self || !memory.all_components_set()) {
        memory.update(elapsed);
        return;
    }
    const memory_world& w = memory.world();
    const uint32_t now = self->ai_clock_ms();
    // Read ahead of the clear, because precond_lost_player below needs the sight of the previous
    // pass to find the moment it ended.
    const bool saw_player = cs::test(mem_preconds, precond_see_player);
    cs::clear_list(mem_preconds, cs::sensor_list);

    const weak_ref me = self->ai_self();
    // A copy, since set_enemy overwrites the member further down while the death and change tests
    // still need the enemy the pass began with.
    const weak_ref current = enemy;
    const auto alive = [&](const weak_ref& o) { return o.is_alive() && w.object_alive(o); };
    // Taken before the memory update. It later lets a candidate through without knowledge; the
    // choice of the candidate asks for the lock holder again after the update.
    const bool lock_held = alive(current) && w.melee_lock_holder(current).cell() == me.cell();

    enemy_selector& em = *memory.enemies();
    // Both values must be read before memory.update, or the before and after comparisons would see
    // no change.
    const bool had_enemy = em.has_enemy;
    const uint8_t danger_before = memory.dangers()->mental_state;
    memory.update(elapsed, &fired);
    if (!fired.empty()) {
        // The callbacks are gathered in a local list first, so the spin lock is held just for the
        // append and not during the whole memory update.
        lock_guard<spin_lock> hold(look_fired_lock);
        for (const look_callback& c : fired)
            look_fired.push_back(c);
    }
    const bool has_enemy_now = em.refresh_has_enemy();
    const uint8_t danger_after = memory.dangers()->mental_state;
    if (had_enemy && !has_enemy_now) cs::raise(mem_preconds, precond_enemy_lost);
    if (!had_enemy && has_enemy_now) cs::raise(mem_preconds, precond_enemy_appear);
    raise_threat_events(danger_before, danger_after, mem_preconds);

    // The player: seen or heard within the last second, pushing a friend that stands in the way.
    const weak_ref player = w.level_player();
    if (player.is_alive() && player.cell() != me.cell() && w.object_alive(player)) {
        const memory_record pr = memory.object_info_by_link(player, false, false);
        // The sum is made in 64 bits so that a time near the top of the 32-bit clock cannot wrap.
        // A record of 5000 still counts at 5999 and no longer at 6000.
        if (uint64_t(pr.level_time) + 1000u > now) {
            if (pr.visual_info && (memory.vision()->visible_bits(player) & memory.member_bit))
                cs::raise(mem_preconds, precond_see_player);
            if (pr.sound_info) cs::raise(mem_preconds, precond_hear_player);
        }
        const vec3f p = w.object_position(player), here = self->ai_npc_position();
        // A player that is not an enemy pushes when it is less than 2 units apart in height and
        // about 0.81 units on the ground, seen or not.
        if (!w.is_enemy(*self, player) && std::fabs(p.y - here.y) < 2.0f && distance_sq_2d(p, here) < 0.65f)
            cs::raise(mem_preconds, precond_player_pushing);
        // Tested inside the block for a living player, so a player that dies while in view does
        // not raise precond_lost_player.
        if (saw_player && !cs::test(mem_preconds, precond_see_player))
            cs::raise(mem_preconds, precond_lost_player);
    }

    // The candidate: the manager's proposal unless a melee lock holds a living current enemy.
    weak_ref candidate = current;
    // An empty proposal gives no candidate even under a melee lock. The lock merely decides
    // between two different links: if the manager proposes B while this NPC holds the lock on a
    // living A, A stays.
    if (!em.current.is_alive())
        candidate = weak_ref();
    else if (alive(current) && current.cell() != em.current.cell() &&
             w.melee_lock_holder(current).cell() == me.cell())
        candidate = current;
    else
        candidate = em.current;
    memory_record record;
    if (!alive(candidate)) candidate = weak_ref();
    if (candidate.is_alive()) {
        // The manager's proposal already has its record in memory; an enemy kept by the lock
        // differs from it and must be looked up.
        record = candidate.cell() == em.current.cell() ? memory.current_enemy
                                                       : memory.object_info_by_link(candidate, false, false);
        // A candidate nobody has seen, heard or been hit by is dropped. A lock held at the start
        // of the pass excuses it, which is why the knowledge is tested once more before the
        // enemy's conditions are updated.
        if (!has_knowledge(record) && !lock_held) candidate = weak_ref();
    }
    if (candidate.is_alive()) {
        const vision_sensor& v = *memory.vision();
        const uint32_t bit = memory.member_bit;
        // The vision's masks are read through this brain's own member_bit, so sight by another
        // member does not count here.
        cs::assign(mem_preconds, precond_have_enemy_los, (v.los_bits(candidate) & bit) != 0);
        cs::assign(mem_preconds, precond_see_enemy, (v.visible_bits(candidate) & bit) != 0);
        cs::assign(mem_preconds, precond_see_enemy_strict, (v.visible_strict_bits(candidate) & bit) != 0);
    } else {
        mem_flags &= ~mem_enemy_locked;
    }

    // The threat: a copy of the danger manager's choice while there is a danger.
    if (danger_after == 0) {
        // The old record stays in threat, marked as not valid. If there is a danger but no
        // selected item, neither branch runs and the previous threat stands.
        threat_valid = false;
    } else if (const place_item* i = memory.dangers()->selected_item()) {
        // A record of another object, or one renewed since, replaces the brain's.
        const bool replaced = !threat_valid || i->record.obj.cell() != threat.obj.cell() ||
                              i->record.valid_time != threat.valid_time;
        // Must come before the assignment below, as it is handed both the old threat and the new
        // record. A null pointer tells it that no valid threat was held.
        if (replaced) threat_replaced(threat_valid ? &threat : nullptr, i->record);
        threat_valid = true;
        if (i->record.obj.cell() != threat.obj.cell()) prv_threat = threat.obj;
        threat = i->record;
        cs::raise(mem_preconds,
                  threat.obj.is_alive() && (memory.vision()->visible_bits(threat.obj) & memory.member_bit)
                      ? precond_see_threat
                      : precond_hear_threat);
    }

    // The change.
    const bool current_dead = current.is_alive() && !w.object_alive(current);
    if (current_dead) {
        cs::clear(mem_preconds, precond_have_enemy_los);
        cs::raise(mem_preconds, precond_enemy_dead);
    }
    // Death and disappearance exclude each other. If A dies and nobody follows, precond_enemy_dead
    // is the sole report; if a living A is dropped, it is precond_enemy_disappeared; if B replaces
    // A, set_enemy raises precond_enemy_appear.
    if (candidate.cell() != current.cell()) {
        set_enemy(candidate);
        if (candidate.is_alive())
            mem_flags |= mem_enemy_locked;
        else if (!current_dead)
            cs::raise(mem_preconds, precond_enemy_disappeared);
    }
    // A danger the squad knows of close by (its list locks itself against the other members).
    if (const brain_group* bg = membership()) {
        const ai_group* g = bg->group();
        if (g && g->dangers && g->dangers->danger_for(self->ai_npc_position(), bg->member()) > 5.0f)
            cs::raise(mem_preconds, precond_danger_nearby);
    }
    // Runs after set_enemy, because the update reads precond_enemy_appear and compares the
    // movement goal with the enemy now held.
    if (candidate.is_alive()) {
        if (has_knowledge(record)) {
            update_enemy_conditions(elapsed, candidate, record);
        } else
            debug_msg("[%d][%s] enemy_info is not valid for locked enemy [%s]", int(now), self->ai_npc_name(),
                      w.object_name(candidate));
    }
}

// The same enemy again changes nothing and raises no event. A switch to an empty link moves the
// old enemy to prv_enemy and counts as a change, but raises nothing: the caller reports why the
// enemy went.
void ai_brain_unit::set_enemy(const weak_ref& e) {
    if (e.cell() == enemy.cell()) return;
    prv_enemy = enemy;
    enemy = e;
    ++enemy_changes;
    if (e.is_alive()) {
        cs::raise(mem_preconds, precond_enemy_appear);
        schedule_heavy_update(0);
    }
}

// Chooses between the actual and the remembered place. A living object in strict sight with no alt
// time left, or one without any knowledge, gives its actual position. Otherwise the memory is
// used, except in a short grace time while the two lie close together. If the object is dead or
// cannot be asked for, the memory or else the fallback is returned. The call can renew
// believed_recheck_time, so it is not a pure query.
vec3f ai_brain_unit::believed_position(const memory_record& r, const weak_ref& link, const vec3f& fallback) {
    const weak_ref o = r.obj.is_alive() ? r.obj : link;
    const memory_world* w = memory.all_components_set() ? &memory.world() : nullptr;
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    if (o.is_alive() && w && w->object_alive(o)) {
        const vec3f eye = w->object_position(o);
        const vision_sensor& v = *memory.vision();
        const bool strict = (v.visible_strict_bits(o) & memory.member_bit) != 0;
        if (has_knowledge(r) && (!strict || v.alt_time_left(o) != 0)) {
            const vec3f remembered = r.position(now);
            const float dx = eye.x - remembered.x, dy = eye.y - remembered.y, dz = eye.z - remembered.z;
            // The limit is squared, so it means 2 units. Before the recheck time a memory 1.5
            // units off (2.25) still yields the actual place, while one 3 units off (9) yields the
            // remembered one.
            if (now >= believed_recheck_time || dx * dx + dy * dy + dz * dz > 4.0f) return remembered;
            return eye;
        }
        // Grants 500 to 999 ms of grace. At 10000 with a random step of 1234, the remainder is 234
        // and the recheck falls at 10734.
        believed_recheck_time = now + 500 + engine_random_step() % 500u;
        return eye;
    }
    return has_knowledge(r) ? r.position(now) : fallback;
}

// Compares two levels, so a level that merely holds raises nothing. The tests are independent: a
// climb from 0 straight to mental_uber_alert raises both appear events.
void ai_brain_unit::raise_threat_events(uint8_t before, uint8_t after, uint32_t* set) {
    if (before == 0 && after != 0) cs::raise(set, precond_threat_appear);
    if (before != 0 && after == 0) cs::raise(set, precond_threat_lost);
    if (before < mental_uber_alert && after >= mental_uber_alert) cs::raise(set, precond_threat_uber_appear);
}

vec3f ai_brain_unit::enemy_position() {
    // An empty enemy has no believed place: the last one handed to the map stands.
    if (!enemy.is_alive() || !memory.all_components_set()) return enemy_pos;
    const memory_record r = memory.object_info_by_link(enemy, false, false);
    return believed_position(r, enemy, memory.world().object_position(enemy));
}

void ai_brain_unit::update_enemy_map_position(const vec3f& point, const map_position& at) {
    enemy_pos = point;
    enemy_node = at;
    // A cell of -1 stands for no node on the map.
    enemy_node_valid = at.cell != -1;
    // Without the squad's view of the map the point stays off it.
    enemy_valid_pos = point;
}

// Expects a living enemy that set_enemy has already taken, a record with knowledge, and the sight
// conditions of this pass already assigned.
void ai_brain_unit::update_enemy_conditions(uint32_t elapsed, const weak_ref& e, const memory_record& r) {
    (void)elapsed;
    // These are set in some of the branches below and not in others, so last pass's values must go
    // first. The 0 ends the list.
    static constexpr uint8_t fresh[] = {precond_enemy_facing_me, precond_behind_enemy,   precond_enemy_moving,
                                        precond_close_combat,    precond_need_jump_back, 0};
    cs::clear_list(mem_preconds, fresh);
    // precond_enemy_hidden is not in the list above; here it falls when the enemy is new, in line
    // of sight or seen.
    if (cs::test(mem_preconds, precond_enemy_appear) || cs::test(mem_preconds, precond_have_enemy_los) ||
        cs::test(mem_preconds, precond_see_enemy))
        cs::clear(mem_preconds, precond_enemy_hidden);
    const vec3f here = owner()->ai_npc_position();
    const vec3f believed = believed_position(r, e, memory.world().object_position(e));
    // Measured to the believed place, so the range conditions and the attack checks can differ
    // from the true distance of an unseen enemy.
    const float d = distance(here, believed);
    const map_position none;
    const uint32_t now = owner()->ai_clock_ms();
    if (cs::test(mem_preconds, precond_see_enemy)) {
        const vision_sensor& v = *memory.vision();
        vec3f vel{0.0f, 0.0f, 0.0f};
        if (v.alt_time_left(e) == 0 && owner()->ai_object_velocity(e, vel) && length(vel) >= 0.001f) {
            // A moving enemy is placed a little behind where it is seen, as a glance lags.
            const float lag = float(engine_random_step() & 0x7FFFu) / 32767.0f * 0.05f;
            update_enemy_map_position(r.real - vel * lag, none);
            cs::raise(mem_preconds, precond_enemy_moving);
        } else {
            update_enemy_map_position(r.real, none);
        }
        // Only another thinking character can face this one: its own sight must hold it. The
        // player gives its back.
        const base_brain_unit* other = memory.world().brain_of(e);
        // Any bit in the other brain's mask is enough here, unlike the tests against one
        // member_bit elsewhere.
        const bool faced = other && other->memory.all_components_set() &&
                           other->memory.vision()->visible_bits(owner()->ai_self()) != 0;
        cs::assign(mem_preconds, precond_enemy_facing_me, faced);
        // While the enemy is seen exactly one of the two is set; while it is not seen both stay
        // cleared.
        cs::assign(mem_preconds, precond_behind_enemy, !faced);
    } else if (cs::test(mem_preconds, precond_have_enemy_los) && d <= 5.0f) {
        update_enemy_map_position(r.real, none);
    } else if (has_knowledge(r)) {
        update_enemy_map_position(r.real, none);
        const vec3f actual = memory.world().object_position(e);
        // The NPC stands at the remembered place and the enemy is elsewhere. With the memory at 0,
        // the NPC 1 unit away (1 < 2) and the enemy 3 units away (9 > 2), the enemy counts as
        // hidden.
        if (distance_sq_2d(r.real, actual) > 2.0f && distance_sq_2d(here, r.real) < 2.0f)
            cs::raise(mem_preconds, precond_enemy_hidden);
    }
    cs::assign(mem_preconds, precond_enemy_too_far, d >= 300.0f);
    cs::assign(mem_preconds, precond_enemy_too_close, d <= 1.5f);
    cs::assign(mem_preconds, precond_enemy_not_on_map,
               !(enemy_node_valid && distance(enemy_valid_pos, enemy_pos) <= 1.0f));
    if (cs::test(mem_preconds, precond_see_enemy_strict)) {
        last_enemy_visible_strict_time = now;
        last_enemy_visible_strict_pos = enemy_pos;
    }
    // melee_need_dodge is a time on the AI clock until which the jump back is wanted; 0 means
    // none.
    if (melee_need_dodge && melee_need_dodge > now) cs::raise(mem_preconds, precond_need_jump_back);
    // Whether it can attack, decided only while no path leads it elsewhere.
    attack_flags =
        uint8_t((attacks.empty() ? 0 : attack_melee) | (owner()->ai_range_capable() ? attack_range : 0));
    if (!follows_path()) update_attack_conditions(elapsed, e, r, d);
    if ((attack_flags & attack_melee) && !attacks_disabled && d < 5.0f)
        cs::raise(mem_preconds, precond_close_combat);
    // Last, since it judges the route against the enemy_pos set above.
    update_enemy_pos();
}

// Gathers the inputs for the static calculation: how far the goal may lie from the object before
// the route is outdated. If the body's velocity cannot be had, the speed is 0, which gives the
// widest tolerance. An empty link is treated as the player and gets the tighter value.
float ai_brain_unit::route_refresh_distance(const weak_ref& o, const vec3f& point) const {
    const ai_npc* self = owner();
    if (!self) return 0.0f;
    const float d = distance(self->ai_npc_position(), point);
    // Its own speed: the controller's while it walks, the body's while it jumps or links.
    vec3f v{movement.cur_vel.x, movement.cur_vel.y, movement.cur_vel.z};
    if (movement.movement_type >= 2 && !self->ai_object_velocity(self->ai_self(), v))
        v = vec3f{0.0f, 0.0f, 0.0f};
    const bool player = !o.cell() || self->ai_is_player(o);
    return route_refresh_distance(d, length(v), movement.goal.stopping_dist, player);
}

void ai_brain_unit::flag_route_outdated() {
    route_outdated = true;
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    // Stops at the largest value instead of wrapping. At 4294967250 the sum would wrap to 54, a
    // time long past, and the pause of 100 ms would be lost.
    refind_path_timer = now + 100u < now ? 0xFFFFFFFFu : now + 100u;
}

// Handles goals of type 2. A path that is not completed, a route already flagged or a running
// timer postpones the check, so one outdated route is not flagged again on every pass.
void ai_brain_unit::update_enemy_pos() {
    const ai_npc* self = owner();
    movement_goal& g = movement.goal;
    if (!self || !g.path_completed() || route_outdated || self->ai_clock_ms() < refind_path_timer ||
        g.type != 2)
        return;
    if (g.target_ref(0).cell() != enemy.cell()) {
        // The goal follows the enemy the brain holds now; its path is judged from the next pass.
        g.target[0].assign_link(enemy, vs_value::type_entity);
        return;
    }
    const vec3f goal{g.position.x, g.position.y, g.position.z};
    if (distance(goal, enemy_pos) >= route_refresh_distance(enemy, enemy_pos)) flag_route_outdated();
}

// The counterpart of update_enemy_pos for goals of type 1 and 3 that carry the follow flag. It is
// called from apply_conditions and, unlike the enemy's check, looks ahead by the target's speed.
void ai_brain_unit::update_target_pos(uint32_t elapsed) {
    const ai_npc* self = owner();
    movement_goal& g = movement.goal;
    if (!self || !g.path_completed() || route_outdated || self->ai_clock_ms() < refind_path_timer ||
        (g.type != 1 && g.type != 3) || !(g.flags & movement_goal::follow))
        return;
    if (g.target_ref(0).cell() != target.cell()) {
        g.target[0].assign_link(target, vs_value::type_entity);
        return;
    }
    // With no target to measure against, the route is flagged at once.
    if (!target.is_alive() || !memory.all_components_set()) {
        flag_route_outdated();
        return;
    }
    const vec3f goal{g.position.x, g.position.y, g.position.z};
    const vec3f at = memory.world().object_position(target);
    vec3f v{0.0f, 0.0f, 0.0f};
    self->ai_object_velocity(target, v);
    // Where it may be by the next check, both ways.
    if (length(v) * float(elapsed) * 0.001f * 2.0f + distance(goal, at) > route_refresh_distance(target, at))
        flag_route_outdated();
}

// Answers whether the caller's turn has come, not whether the replan worked: a failed replan also
// returns true, but makes the next wait 10 seconds.
bool ai_brain_unit::allow_goal_refresh(const vec4f& point) {
    const ai_npc* self = owner();
    if (!self) return false;
    const uint32_t now = self->ai_clock_ms();
    if (now < refind_avoid_timer) return false;
    // Uses the time of the previous refresh, so it must precede the assignment below. Refreshes
    // made as soon as they are allowed wait 100, 200, 400 and so on to 6400 ms, then 10000 by the
    // cap. After such a full wait the gap is no longer under 10000 and the count restarts at 100.
    goal_refresh_backoff =
        goal_refresh_time && now - goal_refresh_time < 10000u ? goal_refresh_backoff * 2u : 100u;
    goal_refresh_time = now;
    if (!movement.replan_to_waypoint(false)) goal_refresh_backoff = 10000u;
    goal_refresh_backoff = std::min<uint32_t>(goal_refresh_backoff, 10000u);
    refind_obstacle_pos = point;
    refind_avoid_timer = now + goal_refresh_backoff < now ? 0xFFFFFFFFu : now + goal_refresh_backoff;
    return true;
}

// The tolerance shrinks in the last second before the object comes into range. At distance 6,
// range 2 and speed 5 it is 4 / 5 * 2.5 = 2.0 for the player and 2.4 for others. Inside the range
// it is 0, and a standing NPC keeps the full 2.5, which also avoids the division by zero.
float ai_brain_unit::route_refresh_distance(float object_distance, float own_speed, float range,
                                            bool is_player) {
    float t = 2.5f;
    if (own_speed != 0.0f) t = std::fmin(std::fmax((object_distance - range) / own_speed * 2.5f, 0.0f), 2.5f);
    // Others' paths are looser: the player is the one a late path shows against.
    return is_player ? t : t * 1.2f;
}

// Brings the sense pass's result into preconds, then sends the events that follow from changes,
// settles the mental state and publishes the news. conditions_applied is set even when the NPC is
// dead or incomplete and nothing is merged.
void ai_brain_unit::apply_conditions(uint32_t elapsed) {
    conditions_applied = true;
    ai_npc* self = owner();
    if (!self || !self->ai_npc_alive() || !memory.all_components_set()) return;
    // The sight conditions were read through the old bit, so they are not merged; a new heavy
    // update is asked for instead.
    if (memory.member_bit != memory.member_bit_of_npc()) {
        schedule_heavy_update(0);
        return;
    }
    // Kept from before the clear, as the reachable and unreachable events are sent on a change and
    // not while a state lasts.
    const bool off_before = cs::test(preconds, precond_enemy_not_on_map),
               unreachable_before = cs::test(preconds, precond_enemy_unreachable);
    // Without this clear, a sensor condition that the last pass no longer raised would linger in
    // preconds.
    cs::clear_list(preconds, cs::sensor_list);
    cs::merge(preconds, mem_preconds);
    const uint32_t now = self->ai_clock_ms();
    // Ammunition: out, or down to a quarter of the magazine.
    cs::clear(preconds, precond_low_ammo);
    cs::clear(preconds, precond_no_ammo);
    uint32_t rounds = 0, size = 0;
    if (self->ai_magazine(rounds, size)) {
        if (rounds == 0) cs::raise(preconds, precond_no_ammo);
        // The quarter is rounded down: with a magazine of 30 the limit is 7 rounds. An empty
        // magazine raises both conditions.
        if (size / 4u >= rounds) cs::raise(preconds, precond_low_ammo);
    }
    if (cs::test(preconds, precond_enemy_appear)) self->ai_enemy_event(ai_npc::enemy_found, enemy);
    if (cs::test(preconds, precond_enemy_lost)) self->ai_enemy_event(ai_npc::enemy_lost, prv_enemy);
    // Off the map and unreachable together say nothing; the update that clears both says reachable.
    const bool off = cs::test(preconds, precond_enemy_not_on_map),
               unreachable = cs::test(preconds, precond_enemy_unreachable);
    // Coming from either state or both, enemy_reachable is sent once neither holds. Going from off
    // the map alone to unreachable alone sends enemy_unreachable again.
    if (!off && !unreachable && (off_before || unreachable_before))
        self->ai_enemy_event(ai_npc::enemy_reachable, enemy);
    else if ((off && !off_before && !unreachable) || (unreachable && !unreachable_before && !off))
        self->ai_enemy_event(ai_npc::enemy_unreachable, enemy);
    // A crit whose time is over ends with its condition.
    if (crit_time != 0 && now >= crit_time) {
        crit_time = 0;
        crit_kind = 0;
        cs::clear(preconds, precond_long_crit);
    }
    update_target_pos(elapsed);
    // A living enemy in the manager outranks the danger level.
    const uint8_t next =
        memory.enemies()->current.is_alive() ? uint8_t(mental_danger) : memory.dangers()->mental_state;
    if (next != mental_state) {
        set_mental_state(next);
        store_mental_state(next, now);
    }
    // What allies that see this NPC learn from it (also after its death: its last enemy).
    ally_news n;
    n.mental_state = mental_state;
    n.threat_valid = threat_valid;
    n.threat = threat;
    n.last_enemy = memory.enemies()->enemy_record;
    n.enemy = enemy;
    publish_news(n);
}

// The common carry runs first, then the brain's own hook works on the same next set.
void ai_brain_unit::task_link::task_carry_conditions(const uint32_t* current, uint32_t* next) {
    cs::carry(current, next);
    brain.carry_more_conditions(current, next);
}

// Reads the sense pass's set, so the answer can be ahead of preconds until the next merge.
bool ai_brain_unit::in_close_combat() const {
    return cs::test(mem_preconds, precond_close_combat);
}
