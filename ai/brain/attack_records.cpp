// A thinking brain's melee attacks: one record per attack of its kind, the classification that
// picks one by weight among those that can strike the enemy, starting, stopping and locking the
// running one, and the reach query that measures, with five rays on the pool, what lies along an
// attack's direction for every attack that shares it. With "ai_log_melee 1" a brain's new choice of
// attack, each change of what its reach query meets, and each attack it starts and stops are
// logged "* [ai] melee: <npc> ...".
#include <cfloat>
#include <cmath>

#include "ai/brain/ai_brain_unit.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/npc_combat_params.h"
#include "ai/tasks/scripted_task.h"
#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "core/math/angles.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/spin_lock.h"

namespace attack_exec {

uint8_t g_log_melee = 0;
cmd_on_off log_melee_var("ai_log_melee", &g_log_melee);

// Holds a record's spin lock for the length of a scope, so early exits such as a continue in
// run_reach_query release it too. It keeps a reference to the lock word: the record must outlive
// the guard, and the attack array must not be rebuilt meanwhile.
struct record_lock {
    explicit record_lock(attack_record& r) : word(r.lock) { spin_lock_take(word); }
    ~record_lock() { spin_lock_release(word); }
    std::atomic<int32_t>& word;
};

// Divides by 32767, so a step of 32767 gives exactly 1.0. The seed is advanced in place, which
// means that each draw changes the ones that follow from the same seed.
float draw01(uint32_t& seed) {
    return float(engine_random_step(seed)) * (1.0f / 32767.0f);
}

// Yaw is measured from +z towards +x: (1, 0, 0) gives a quarter turn and (0, 0, 1) gives 0. A
// vector with no horizontal part has no heading and counts as 0.
float heading_of(const vec3f& v) {
    return v.x == 0.0f && v.z == 0.0f ? 0.0f : std::atan2(v.x, v.z);
}

// The inverse of heading_of for level vectors. Positive pitch points down, which is why the
// callers compute pitch from -y: an enemy below the NPC has a positive pitch.
vec3f aim_along(float yaw, float pitch) {
    return vec3f{std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
}

float dot3(const vec3f& a, const vec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

vec3f cross3(const vec3f& a, const vec3f& b) {
    return vec3f{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A vector too short to normalise becomes +z. reach_sweep relies on this for a straight up or down
// ray, where the cross product with the vertical is zero but a sideways axis is still needed.
vec3f unit(const vec3f& v) {
    const float l = std::sqrt(attack_exec::dot3(v, v));
    return l > 1e-12f ? vec3f{v.x / l, v.y / l, v.z / l} : vec3f{0.0f, 0.0f, 1.0f};
}

// The query box of an attack: its descriptor's factors on the NPC's box, whose heights are
// replaced by the larger of the corner's other two values.
void attack_box(const ai_npc& npc, const melee_attack& d, vec3f& lo, vec3f& hi) {
    vec3f a, b;
    npc.ai_local_box(a, b);
    // The comparison is signed: a low corner with x -0.4 and z -0.3 gets the height -0.3, the
    // value nearer zero, while a high corner with 0.4 and 0.3 gets 0.4.
    a.y = a.x > a.z ? a.x : a.z;
    b.y = b.x > b.z ? b.x : b.z;
    lo = vec3f{d.min.x * a.x, d.min.y * a.y, d.min.z * a.z};
    hi = vec3f{d.max.x * b.x, d.max.y * b.y, d.max.z * b.z};
}

} // namespace attack_exec

// Record i belongs to descriptor i of the combat parameters, and the classification and the reach
// query both walk the two arrays by that shared index. Without parameters the list ends up empty.
// Pointers handed out by running_attack do not survive this call.
void ai_brain_unit::rebuild_attack_records() {
    attacks.free();
    const npc_combat_params* p = combat_params();
    const uint32_t n = p ? p->melee_attacks.size() : 0;
    if (!attacks.resize(n)) return;
    for (uint32_t i = 0; i < n; ++i)
        attacks[i].index = i;
}

// Decides whether a stamp is recent enough to act on, both for an attack's wish to be measured and
// for the measurement itself. All ones means never stamped, and a stamp later than now is refused.
// Beyond 200 ms it still holds while younger than the current heavy update interval: with updates
// at 10000 and 10450, a stamp 300 ms old is fresh and one 450 ms old is not.
bool ai_brain_unit::result_fresh(uint32_t t, uint32_t now) const {
    if (t == 0xFFFFFFFFu || int32_t(now - t) < 0) return false;
    if (now - t < 200) return true;
    return heavy_update_time > last_heavy_update_time && now - t < heavy_update_time - last_heavy_update_time;
}

// Gives the direction an attack's reach is measured along, with the yaw relative to the body. A
// yaw cone above -0.999 means the attack has a direction of its own; check mode 1 still turns it
// to the enemy while the enemy lies inside that cone. Relies on enemy_yaw and enemy_pitch, which
// queue_reach_query sets before the job is pushed.
void ai_brain_unit::attack_direction(const melee_attack& d, float& pitch, float& yaw) const {
    if (d.min_dot_yaw > -0.999f &&
        (d.check_mode != 1 || std::cos(angle_diff_q16(d.pick_yaw, enemy_yaw)) <= d.min_dot_yaw)) {
        pitch = d.pick_pitch;
        yaw = d.pick_yaw;
        return;
    }
    // A descriptor pitch of practically zero stands for no pitch of its own, so the enemy's is
    // taken.
    pitch = std::fabs(d.pick_pitch) < 0.001f ? enemy_pitch : d.pick_pitch;
    yaw = enemy_yaw;
}

// Tests each usable attack, draws one by weight among the accepted ones and returns the
// precondition to set. With no attack accepted the returned precondition explains why, taken from
// the first attack that failed for something other than facing. The early return of 0 comes before
// the flags are touched, so the previous selection stays in place.
uint32_t ai_brain_unit::classify_melee_attack(const vec3f& direction, float distance, const weak_ref& e) {
    ai_npc* npc = owner();
    const npc_combat_params* p = combat_params();
    if (!npc || !p || is_busy_jumping() || !e.is_alive()) return 0;
    const float bonus = npc->ai_is_player(e) ? p->player_melee_dist_plus : 0.0f;
    const bool melee_script =
        current_scripted_task() && current_scripted_task()->cur_scr_id == ai_script_ids::scr_melee_attack;
    // Clearing all the marks first keeps at most one attack selected, and start_melee_attacks
    // starts whatever carries the mark.
    for (attack_record& r : attacks)
        r.flags &= ~attack_record::selected;
    int32_t chosen = -1;
    float sum = 0.0f;
    uint32_t first_set = 0, first_clear = 0, last_set = 0, last_clear = 0;
    const vec3f me = npc->ai_npc_position(), at = memory.world().object_position(e);
    const float body = npc->ai_yaw();
    for (uint32_t i = 0; i < attacks.size() && i < p->melee_attacks.size(); ++i) {
        attack_record& r = attacks[i];
        const melee_attack& d = p->melee_attacks[i];
        if (!r.has(attack_record::enabled) || r.has(attack_record::excluded)) continue;
        // The record's own probability scales the descriptor's, so setting either to zero takes
        // the attack out of the draw before any geometry is computed.
        const float w = r.probability * d.probability;
        if (std::fabs(w) < 1e-7f) continue;
        const bool player = npc->ai_is_player(e);
        // A player_only of 1 keeps the attack for players, -1 keeps it for everyone else, and
        // other values suit both.
        if ((player && d.player_only == -1) || (!player && d.player_only == 1)) continue;
        // With -1 the NPC's movement does not matter. Otherwise having a goal counts as moving,
        // and a moving attack also needs its least speed, so an NPC that has just been given a
        // goal does not qualify until it has gathered pace.
        if (d.is_moving != -1) {
            const bool moving = movement.goal.type != 0;
            if (moving != (d.is_moving == 1)) continue;
            const vec4f& v = movement.cur_vel;
            if (moving && std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) < d.min_speed) continue;
        }
        if (d.is_turned != -1) {
            // Where the NPC stands seen from the enemy's facing: in front, behind or to a side.
            vec3f pos, forward;
            if (!npc->ai_object_place(e, pos, forward)) continue;
            const float s =
                angle_diff_q16(attack_exec::heading_of(vec3f{me.x - at.x, me.y - at.y, me.z - at.z}),
                               attack_exec::heading_of(forward));
            const float sector = d.is_turned == 1   ? k_pi
                                 : d.is_turned == 2 ? -k_pi * 0.5f
                                 : d.is_turned == 3 ? k_pi * 0.5f
                                                    : 0.0f;
            // The NPC must stand within 15 degrees of the middle of the sector. Wrapping matters
            // at the back: a bearing of -pi minus the sector's pi is -2 pi, which wraps to 0 and
            // passes.
            if (std::fabs(wrap_angle(s - sector)) >= 0.2617994f) continue;
        }
        float yaw = wrap_angle(attack_exec::heading_of(direction) - body),
              pitch =
                  std::atan2(-direction.y, std::sqrt(direction.x * direction.x + direction.z * direction.z));
        // An attack with a yaw cone is tested along its own pitch and yaw. One without a cone
        // keeps the yaw towards the enemy, so its yaw test cannot fail, and takes only a non-zero
        // pitch from the descriptor.
        if (d.min_dot_yaw > -0.999f) {
            pitch = d.pick_pitch;
            yaw = d.pick_yaw;
        } else if (std::fabs(d.pick_pitch) >= 0.001f) {
            pitch = d.pick_pitch;
        }
        // The player bonus shifts both ends of the distance band. With a minimum of 0.5, a maximum
        // of 2.0 and a bonus of 0.3, a player is struck at between 0.8 and 2.3.
        const float max = (melee_script ? d.melee_dist : d.initial_dist) + bonus;
        const attack_test t = check_melee_attack(distance, d.min_dist + bonus, max, direction, d.min_dot_yaw,
                                                 d.min_dot_pitch, d.move_check, pitch, yaw, e, r);
        r.weight = w;
        r.result_set = t.set;
        r.result_clear = t.clear;
        // Zero means that no telling reason has been found yet. Not facing is passed over because
        // another attack may fail for a reason more useful to the brain; it is reported only when
        // nothing better turns up.
        if (first_set == 0 && t.set != ai_precond_ids::precond_not_facing_attack) {
            first_set = t.set;
            first_clear = t.clear;
        }
        last_set = t.set;
        last_clear = t.clear;
        if (t.accept) {
            sum += w;
            // A weighted draw in one pass: each accepted attack replaces the earlier choice with
            // chance w / sum. With weights 1 and 3 the first is taken at once, then the second
            // replaces it when the draw is at most 0.75, which gives odds of one to three.
            if (w >= attack_exec::draw01(attack_seed) * sum) chosen = int32_t(i);
        }
    }
    if (first_set == 0) {
        first_set = last_set;
        first_clear = last_clear;
    }
    uint32_t result = first_set, clear = first_clear;
    if (chosen >= 0) {
        attacks[uint32_t(chosen)].flags |= attack_record::selected;
        result = attacks[uint32_t(chosen)].result_set;
        clear = attacks[uint32_t(chosen)].result_clear;
        // One line per new choice: a choice held over the senses' passes is not told again.
        if (attack_exec::g_log_melee && chosen != melee_logged_choice)
            log_printf("* [ai] melee: %s chooses \"%s\" against %s at %.2f m", npc->ai_npc_name(),
                       p->melee_attacks[uint32_t(chosen)].key.c_str(), memory.world().object_name(e),
                       double(distance));
        melee_logged_choice = chosen;
    }
    // Just the bit belonging to the returned result is cleared, not those asked for by the other
    // attacks tested. An index beyond the mask stands for nothing to clear.
    if (clear < precond_mask::words * 32) mem_preconds[clear >> 5] &= ~(1u << (clear & 31));
    return result;
}

// Tests distance, facing and reach in that order, cheapest first. An attack that gets past the
// first two stamps its query_time, and that stamp is what makes run_reach_query measure it. The
// first pass therefore usually ends in too far, and a later one accepts once a fresh measurement
// exists.
ai_brain_unit::attack_test ai_brain_unit::check_melee_attack(float d, float min, float max,
                                                             const vec3f& direction, float yaw_cone,
                                                             float pitch_cone, const vec3f& move_check,
                                                             float pitch, float yaw, const weak_ref& e,
                                                             attack_record& r) {
    attack_test t;
    ai_npc* npc = owner();
    if (!npc) return t;
    if (d < min) {
        t.set = ai_precond_ids::precond_too_close_to_attack;
        return t;
    }
    if (d > max) {
        t.set = ai_precond_ids::precond_too_far_to_attack;
        return t;
    }
    const float q =
        std::atan2(-direction.y, std::sqrt(direction.x * direction.x + direction.z * direction.z));
    // The aim takes the enemy's own pitch, so the comparison weighs yaw alone. For a level enemy
    // the dot product is the cosine of the yaw error: at 70 degrees off it is 0.34, which fails a
    // cone of 0.5.
    const vec3f a = attack_exec::aim_along(npc->ai_yaw() + yaw, q);
    if (attack_exec::dot3(a, direction) < yaw_cone) {
        t.set = ai_precond_ids::precond_not_facing_attack;
        return t;
    }
    // The counterpart for pitch: the yaw is the enemy's, so for a direction of length one the dot
    // product is the cosine of the pitch error.
    if (attack_exec::dot3(attack_exec::aim_along(attack_exec::heading_of(direction), pitch), direction) <
        pitch_cone) {
        t.set = ai_precond_ids::precond_not_facing_attack;
        return t;
    }
    const uint32_t now = npc->ai_clock_ms();
    weak_ref hit;
    float range = FLT_MAX;
    {
        // The stamp is written and the object and range are read under one lock, so the pair
        // belongs to a single query.
        attack_exec::record_lock hold(r);
        r.query_time = now;
        // The query may have been run for a longer attack that shares this direction. A hit at 2.5
        // m found with a range of 3 m does not count for an attack reaching 2 m.
        if (result_fresh(r.mt_time, now) && max >= r.mt_range) {
            hit = r.mt_object;
            range = r.mt_range;
        }
    }
    (void)range;
    // No fresh measurement, nothing met, a hit beyond this attack's range and an object gone since
    // all end here as too far.
    if (!hit.is_alive()) {
        t.set = ai_precond_ids::precond_too_far_to_attack;
        return t;
    }
    // The strike reaches the enemy when what it meets first is the enemy or hangs on it.
    for (weak_ref o = hit; o.is_alive(); o = npc->ai_parent_of(o)) {
        if (o.cell() != e.cell()) continue;
        // Attacks that carry the body forward also need open ground. The z part of move_check is
        // the distance along the aim, and the point reached must be free in a straight line on the
        // navigation map. A blocked path also asks for the line of sight precondition to be
        // dropped, though the strike itself would reach.
        if (attack_exec::dot3(move_check, move_check) > 0.001f) {
            const vec3f me = npc->ai_npc_position();
            const vec3f point{me.x + a.x * move_check.z, me.y + a.y * move_check.z,
                              me.z + a.z * move_check.z};
            map_position node{0, 0, -1};
            if (!movement.line_free_to_point(point, node)) {
                t.clear = ai_precond_ids::precond_have_enemy_los;
                t.set = ai_precond_ids::precond_too_far_to_attack;
                return t;
            }
        }
        t.accept = true;
        t.set = ai_precond_ids::precond_can_melee_attack;
        return t;
    }
    if (npc->ai_is_character(hit)) {
        t.set = ai_precond_ids::precond_not_facing_attack;
        return t;
    }
    const vec3f me = npc->ai_npc_position(), at = memory.world().object_position(e);
    const float h2 = (at.x - me.x) * (at.x - me.x) + (at.z - me.z) * (at.z - me.z);
    // Something other than a character was met. Squared horizontal distances tell whether it lies
    // before or behind the enemy: met at 1 m with the enemy at 2 m, 1 < 4 means an obstruction;
    // met at 3 m, 9 >= 4 means the ray went past the enemy, so the NPC is not facing it.
    const float r2 = (a.x * range) * (a.x * range) + (a.z * range) * (a.z * range);
    t.set = r2 >= h2 ? ai_precond_ids::precond_not_facing_attack
                     : ai_precond_ids::precond_monster_local_melee_obstruction;
    return t;
}

const char* ai_brain_unit::attack_key(const attack_record& r) const {
    const npc_combat_params* p = combat_params();
    return p && r.index < p->melee_attacks.size() && p->melee_attacks[r.index].key.c_str()
               ? p->melee_attacks[r.index].key.c_str()
               : "?";
}

// Asks the animation graph whether the state named by the attack's action is playing. An attack
// without an action or without a matching descriptor answers false.
bool ai_brain_unit::attack_state_playing(const attack_record& r) {
    const npc_combat_params* p = combat_params();
    if (!owner() || !p || r.index >= p->melee_attacks.size()) return false;
    const str_shared& action = p->melee_attacks[r.index].action;
    return !action.is_null() && !action.empty() &&
           owner()->ai_graph_state_playing(translate_anim_state(action));
}

// Acts on the mark left by classify_melee_attack. The mark is not cleared here, so a further call
// before the next classification would start the same attack again. Each ai_attack_shell(true) is
// matched by the false in stop_melee_attacks.
void ai_brain_unit::start_melee_attacks() {
    const npc_combat_params* p = combat_params();
    for (attack_record& r : attacks) {
        if (!r.has(attack_record::selected)) continue;
        if (p && r.index < p->melee_attacks.size())
            set_anim_state_named(p->melee_attacks[r.index].action, true);
        if (owner()) owner()->ai_attack_shell(true);
        r.flags |= attack_record::running;
        if (attack_exec::g_log_melee && owner())
            log_printf("* [ai] melee: %s starts \"%s\", action %s, against %s", owner()->ai_npc_name(),
                       attack_key(r), cur_action.c_str() ? cur_action.c_str() : "-",
                       memory.world().object_name(enemy));
    }
}

// Ends the running attacks and tells whether at least one ended. A locked attack goes on unless
// force is set, so a false result may mean either that nothing ran or that a lock held it.
bool ai_brain_unit::stop_melee_attacks(bool force) {
    bool any = false;
    for (attack_record& r : attacks) {
        if (!r.has(attack_record::running)) continue;
        if (r.has(attack_record::locked) && !r.has(attack_record::script_started))
            debug_msg("~[%u] trying to stop melee attack, locked by somebody else [%s]",
                      owner() ? owner()->ai_frame() : 0u, owner() ? owner()->ai_npc_name() : "?");
        if (r.has(attack_record::locked) && !force) continue;
        if (owner()) owner()->ai_attack_shell(false);
        // Lock and script mark go together with the running flag, so the next start of this record
        // does not inherit them.
        r.flags &= ~(attack_record::running | attack_record::script_started | attack_record::locked);
        any = true;
        if (attack_exec::g_log_melee && owner())
            log_printf("* [ai] melee: %s stops \"%s\"%s", owner()->ai_npc_name(), attack_key(r),
                       force ? ", forced" : "");
    }
    if (any) {
        attack_stopped |= 1;
        // The next attack chosen is a new choice.
        melee_logged_choice = -1;
    }
    return any;
}

// Applies to the first running attack. The lock has no count: one unlock undoes any number of
// locks.
bool ai_brain_unit::set_melee_lock(bool lock) {
    if (attack_record* r = running_attack()) {
        if (lock)
            r->flags |= attack_record::locked;
        else
            r->flags &= ~attack_record::locked;
        return true;
    }
    debug_msg("![%s] cannot %s melee attack, not found any running", owner() ? owner()->ai_npc_name() : "?",
              lock ? "lock" : "unlock");
    return false;
}

attack_record* ai_brain_unit::running_attack() {
    for (attack_record& r : attacks)
        if (r.has(attack_record::running)) return &r;
    return nullptr;
}

// ---- the reach query --------------------------------------------------------------------------------

bool ai_brain_unit::reach_sweep(const ai_npc& npc, const vec3f& origin, const vec3f& u, float length,
                                const vec3f& lo, const vec3f& hi, const vec3f& l, uint32_t& seed,
                                reach_hit& out) {
    // Distance starts at FLT_MAX, so the first ray to meet something is accepted and the ray
    // length below starts at the full range.
    out = reach_hit{};
    // The corner leading along the local direction and the one trailing it.
    const vec3f B{l.x < 0.0f ? lo.x : hi.x, l.y < 0.0f ? lo.y : hi.y, l.z < 0.0f ? lo.z : hi.z};
    const vec3f A{l.x < 0.0f ? hi.x : lo.x, l.y < 0.0f ? hi.y : lo.y, l.z < 0.0f ? hi.z : lo.z};
    // With A and B these are the four corners of an upright rectangle that cuts the box along its
    // diagonal; the fifth sample is the centre.
    const vec3f A2{A.x, B.y, A.z}, B2{B.x, A.y, B.z};
    const vec3f c{(A.x + B.x) * 0.5f, (A.y + B.y) * 0.5f, (A.z + B.z) * 0.5f};
    vec3f samples[5] = {c, A, B, A2, B2};
    for (int i = 1; i < 5; ++i) {
        // Corners are drawn towards the centre by a random share, so that repeated queries probe
        // different spots. A draw of 0.3 puts the sample at 0.45 of the way out, and from two
        // thirds up it is the corner itself. The centre is never moved.
        const float r = std::fmin(1.0f, attack_exec::draw01(seed) * 1.5f);
        samples[i] = vec3f{c.x + (samples[i].x - c.x) * r, c.y + (samples[i].y - c.y) * r,
                           c.z + (samples[i].z - c.z) * r};
    }
    const vec3f f = attack_exec::unit(u);
    // Builds a frame around the ray: for a direction of +z, right is +x and up is +y.
    const vec3f right = attack_exec::unit(attack_exec::cross3(vec3f{0.0f, 1.0f, 0.0f}, f));
    const vec3f up = attack_exec::cross3(f, right);
    bool any = false;
    for (const vec3f& s : samples) {
        vec3f p{origin.x + s.x * right.x + s.y * up.x + s.z * f.x,
                origin.y + s.x * right.y + s.y * up.y + s.z * f.y,
                origin.z + s.x * right.z + s.y * up.z + s.z * f.z};
        // Onto the plane through the origin across the direction.
        const float k = (p.x - origin.x) * f.x + (p.y - origin.y) * f.y + (p.z - origin.z) * f.z;
        // Takes away the offset along the ray, so the distances of all five rays count from the
        // same plane. For a ray along +z a sample at (0.3, 0.2, 0.5) starts at (0.3, 0.2, 0) from
        // the origin.
        p = vec3f{p.x - f.x * k, p.y - f.y * k, p.z - f.z * k};
        reach_hit h;
        // Each ray is cut to the nearest distance found so far, since a farther hit could not win.
        const float len = out.distance < length ? out.distance : length;
        if (npc.ai_reach_ray(p, u, len, h) && h.distance < out.distance) {
            out = h;
            any = true;
        }
    }
    return any;
}

// Measures one attack per call, chosen at random among those that check_melee_attack stamped
// lately, and gives the result to all wanting attacks it also fits. True means that a sweep was
// run, even if it met nothing; false means there was no enemy or no attack wanting one.
bool ai_brain_unit::run_reach_query(uint32_t now) {
    ai_npc* npc = owner();
    const npc_combat_params* p = combat_params();
    if (!npc || !p || !enemy.is_alive()) return false;
    const uint32_t n_attacks =
        attacks.size() < p->melee_attacks.size() ? attacks.size() : p->melee_attacks.size();
    attack_record* chosen = nullptr;
    uint32_t wanting = 0;
    for (uint32_t i = 0; i < n_attacks; ++i) {
        attack_record& r = attacks[i];
        uint32_t t;
        {
            attack_exec::record_lock hold(r);
            t = r.query_time;
        }
        if (!result_fresh(t, now)) continue;
        // The n-th wanting attack replaces the choice with chance 1 / n: the third is taken with a
        // draw of 0.3, as 0.9 <= 1, but not with 0.4.
        ++wanting;
        // Every wanting attack is kept with equal chance.
        if (attack_exec::draw01(attack_seed) * float(wanting) <= 1.0f) chosen = &r;
    }
    if (!chosen) return false;
    const float bonus = npc->ai_is_player(enemy) ? p->player_melee_dist_plus : 0.0f;
    const bool melee_script =
        current_scripted_task() && current_scripted_task()->cur_scr_id == ai_script_ids::scr_melee_attack;
    const melee_attack& D = p->melee_attacks[chosen->index];
    float pitch = 0.0f, yaw = 0.0f;
    attack_direction(D, pitch, yaw);
    const float body = npc->ai_yaw();
    const vec3f u = attack_exec::aim_along(yaw + body, pitch), l = attack_exec::aim_along(yaw, pitch);
    float range = (melee_script ? D.melee_dist : D.initial_dist) + bonus;
    vec3f lo, hi;
    attack_exec::attack_box(*npc, D, lo, hi);
    for (uint32_t i = 0; i < n_attacks; ++i) {
        attack_record& k = attacks[i];
        const melee_attack& dk = p->melee_attacks[i];
        float kp = 0.0f, ky = 0.0f;
        attack_direction(dk, kp, ky);
        vec3f klo, khi;
        attack_exec::attack_box(*npc, dk, klo, khi);
        // An attack shares the sweep when its direction is within 5 degrees in pitch and yaw and
        // its box lies inside the chosen one's. The boxes are compared one way, so a small attack
        // may use a large one's result but not the reverse.
        const bool shares = &k == chosen || (std::fabs(angle_diff_q16(kp, pitch)) <= 0.0872665f &&
                                             std::fabs(angle_diff_q16(ky, yaw)) <= 0.0872665f &&
                                             klo.x >= lo.x && klo.y >= lo.y && klo.z >= lo.z &&
                                             khi.x <= hi.x && khi.y <= hi.y && khi.z <= hi.z);
        if (!shares) continue;
        attack_exec::record_lock hold(k);
        if (!result_fresh(k.query_time, now)) continue;
        // The stamp also marks the attack as a sharer for the second loop, which finds it again by
        // mt_time == now.
        k.mt_time = now;
        const float own = (melee_script ? dk.melee_dist : dk.initial_dist) + bonus;
        // The ray must be as long as the longest sharer needs; check_melee_attack later holds each
        // attack to its own range.
        if (own > range) range = own;
    }
    reach_hit hit;
    const bool any = reach_sweep(*npc, npc->ai_npc_position(), u, range, lo, hi, l, query_seed, hit);
    if (!any) hit = reach_hit{};
    uint32_t shared = 0;
    for (uint32_t i = 0; i < n_attacks; ++i) {
        attack_record& k = attacks[i];
        attack_exec::record_lock hold(k);
        if (k.mt_time != now) continue;
        k.mt_object = hit.object;
        k.mt_range = hit.distance;
        ++shared;
    }
    // Told when what the reach meets changes: the enemy, something between, or nothing.
    const void* met = hit.object.is_alive() ? static_cast<const void*>(hit.object.cell()) : nullptr;
    if (attack_exec::g_log_melee && (!reach_logged || met != reach_logged_cell)) {
        if (met)
            log_printf("* [ai] melee: %s reach of \"%s\" meets %s at %.2f m, for %u of %u attacks",
                       npc->ai_npc_name(), D.key.c_str() ? D.key.c_str() : "?",
                       memory.world().object_name(hit.object), double(hit.distance), shared, n_attacks);
        else
            log_printf("* [ai] melee: %s reach of \"%s\" meets nothing within %.2f m, for %u of %u attacks",
                       npc->ai_npc_name(), D.key.c_str() ? D.key.c_str() : "?", double(range), shared,
                       n_attacks);
    }
    // Kept up to date with the log off as well, so switching it on tells the next change and not
    // the present state. The cell pointer serves for comparison alone.
    reach_logged = true;
    reach_logged_cell = met;
    for (weak_ref o = hit.object; o.is_alive(); o = npc->ai_parent_of(o))
        if (o.cell() == enemy.cell()) {
            // The enemy is within the ray, so the heavy update is brought forward to let the brain
            // act while the measurement is fresh.
            schedule_heavy_update(0);
            break;
        }
    return true;
}

// The counter is read into a local first and ended last, so the closing call does not go through
// the brain any more.
void ai_brain_unit::reach_query_job(void* brain) {
    ai_brain_unit* b = static_cast<ai_brain_unit*>(brain);
    ai_job_counter* counter = b->reach_counter_;
    if (b->owner() && b->run_reach_query(b->owner()->ai_clock_ms()))
        b->reach_queries_run.fetch_add(1, std::memory_order_relaxed);
    if (counter) counter->job_end();
}

bool ai_brain_unit::queue_reach_query(uint32_t dt, taskpool& pool, ai_job_counter& counter) {
    ai_npc* npc = owner();
    if (!dt || !npc || !memory.all_components_set() || !enemy.is_alive() || attacks.empty()) return false;
    const vec3f me = npc->ai_npc_position(), at = memory.world().object_position(enemy);
    const vec3f d{at.x - me.x, at.y - me.y, at.z - me.z};
    // Stored on the brain before the push, since the job reads them through attack_direction. The
    // yaw is relative to the body, like the yaws of the descriptors.
    enemy_yaw = wrap_angle(attack_exec::heading_of(d) - npc->ai_yaw());
    enemy_pitch = std::atan2(-d.y, std::sqrt(d.x * d.x + d.z * d.z));
    reach_pool_ = &pool;
    reach_counter_ = &counter;
    // Counted before the push: a worker could otherwise finish the job and end it before it had
    // begun.
    counter.job_begin();
    pool.push(task{&reach_query_job, this});
    return true;
}

void ai_brain_unit::cancel_reach_query() {
    // A query still queued would run on a brain that is gone.
    if (reach_pool_) {
        // Cancelled jobs will not reach their own job_end, so it is called here once for each;
        // otherwise the counter would stay up and whoever waits on it would not go on.
        const uint32_t n = reach_pool_->cancel_task(this, &reach_query_job);
        for (uint32_t i = 0; i < n; ++i)
            if (reach_counter_) reach_counter_->job_end();
    }
    reach_pool_ = nullptr;
}
