/*
 * Lets a monster fight as one of a group: each think measures its distance to the enemy against an
 * orbit ring, and the group model run over the pack settles who attacks and who waits. The heavy
 * update runs the common think first, then refreshes the ring conditions and finally withdraws the
 * melee condition from roles that may not strike. Approach and revolve script parts turn the same
 * ring into movement goals, drawing random points until one is free and reachable. The orbit
 * radius, the role and the aggressor's deadline are the state these steps share, and the radius
 * and deadline are also archived.
 */
#include <cfloat>
#include <cmath>

#include "ai/groups/brain_group.h"
#include "ai/brain/condition_set.h"
#include "ai/monsters/monster_brains.h"
#include "ai/motors/ai_animation.h"
#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"

namespace {

using namespace ai_precond_ids;

// Scales one step of the engine's random sequence, so a step of 16384 gives 0.5. Every call
// advances the sequence, which makes the number and order of calls part of the behaviour.
float draw_unit() {
    return float(engine_random_step()) / 32768.0f;
}

// The sum is formed in 64 bits and capped: 0xFFFFFFF0 plus 0x20 gives 0xFFFFFFFF. A wrapped sum
// would be a deadline of 0x10, long past, and the period would end at once.
uint32_t saturating_add(uint32_t a, uint64_t b) {
    const uint64_t s = uint64_t(a) + b;
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
}

// A period of [lo, hi) seconds in whole milliseconds.
uint64_t period_ms(float lo, float hi) {
    // With lo 2, hi 4 and a draw of 0.5 the result is 3000 ms.
    const float r = draw_unit();
    const float s = 1000.0f * (lo + r * (hi - lo));
    // The test also sends negative and NaN values to 0, since converting those to an unsigned
    // integer is not defined.
    return s > 0.0f ? uint64_t(s) : 0u;
}

} // namespace

// Serves loading and saving alike, as the archive decides the direction. The flag only picks the
// key set: configuration records and saved states name the same five speeds differently.
void monster_brain_unit::io_speeds(archive_stream& ar, bool record) {
    // Literal keys: the keyed archives keep the names they are given.
    static constexpr const char* record_keys[5] = {"monster_stand_lin_vel", "monster_stand_legs_ang_vel",
                                                   "monster_slow_lin_vel", "monster_slow_legs_ang_vel",
                                                   "monster_fast_legs_ang_vel"};
    static constexpr const char* save_keys[5] = {"_stand_lin_vel", "_stand_legs_ang_vel", "_slow_lin_vel",
                                                 "_slow_legs_ang_vel", "_fast_legs_ang_vel"};
    const char* const* keys = record ? record_keys : save_keys;
    // Keys and values are paired by index, so this order must match both key arrays.
    float* values[5] = {&stand_lin_vel, &stand_legs_ang_vel, &slow_lin_vel, &slow_legs_ang_vel,
                        &fast_legs_ang_vel};
    for (int i = 0; i < 5; ++i)
        io(ar, keys[i], *values[i]);
}

// Without an owner the clock reads 0, so a deadline above 0 does not count as reached.
uint32_t monster_brain_unit::now() const {
    const ai_npc* o = owner();
    return o ? o->ai_clock_ms() : 0;
}

bool monster_brain_unit::load_config(archive_stream& ar) {
    if (!ai_brain_unit::load_config(ar)) return false;
    io_speeds(ar, true);
    // From here the runtime state returns to its defaults. The group model and the radius of -1
    // are placeholders that the class values replace below.
    script_pose_valid = false;
    may_be_aggressor = true;
    overfight_due = 0;
    group_model_ = 0;
    orbit_radius_ = -1.0f;
    crit_start = 0;
    // Must follow the defaults above, which would otherwise overwrite the class values. Without
    // class values the defaults remain.
    bind_monster_values();
    return !ar.failed();
}

void monster_brain_unit::save_config(archive_stream& ar) {
    ai_brain_unit::save_config(ar);
    io_speeds(ar, true);
}

bool monster_brain_unit::load_state(archive_stream& ar) {
    if (!ai_brain_unit::load_state(ar)) return false;
    io_speeds(ar, false);
    io(ar, "overfight", io_time_left(overfight_due, now()));
    uint8_t flags = 0;
    io(ar, "flags0", io_bits8(flags));
    // The pose a melee attack began in is not kept: a loaded monster starts its attack afresh.
    script_pose_valid = false;
    // Bit value 2 carries this flag, matching what save_state writes; the other bits are ignored.
    may_be_aggressor = (flags & 2u) != 0;
    uint8_t model = 0;
    io(ar, "_group_model", model);
    group_model_ = model;
    io(ar, "_group_orbit_radius", orbit_radius_);
    return !ar.failed();
}

void monster_brain_unit::save_state(archive_stream& ar) {
    ai_brain_unit::save_state(ar);
    io_speeds(ar, false);
    io(ar, "overfight", io_time_left(overfight_due, now()));
    uint8_t flags = uint8_t(may_be_aggressor ? 2u : 0u);
    io(ar, "flags0", io_bits8(flags));
    uint8_t model = group_model_;
    io(ar, "_group_model", model);
    io(ar, "_group_orbit_radius", orbit_radius_);
}

// Takes a role request and returns the role to hold. Being asked for the aggressor role renews the
// attack deadline even when the monster already has it, because that happens before the equality
// test. The side effects below are kept for real changes.
uint8_t monster_brain_unit::filter_attack_role(uint8_t current, uint8_t requested) {
    if (requested == monster_pack::role_aggressor && monster_params) {
        const monster_class_params& m = *monster_params;
        uint64_t d = period_ms(m.evil_time_min, m.evil_time_max);
        // A back attack draws a second period that replaces the first, so it takes two steps of
        // the random sequence instead of one.
        if (back_attack) d = period_ms(m.evil_time_back_min, m.evil_time_back_max);
        overfight_due = saturating_add(now(), d);
    }
    if (current == requested) return requested;
    // Waiting is the one role that makes the owner passive; a change to any other role sets the
    // value back to 0.
    if (ai_npc* o = owner()) o->ai_apply_passive(requested == monster_pack::role_waiting ? 1.0f : 0.0f);
    condition_set::raise(preconds, precond_group_role_changed);
    ++role_changes;
    return requested;
}

bool monster_brain_unit::aggressor_period_over() const {
    return attack_role == monster_pack::role_aggressor && now() >= overfight_due;
}

// Returns the previous radius. The new one is taken only while the current radius is not
// practically zero; from zero the class radius is restored and the argument is ignored. The
// default of -1 counts as nonzero.
float monster_brain_unit::set_orbit_radius(float r) {
    const float old = orbit_radius_;
    if (std::fabs(orbit_radius_) >= 1e-5f)
        orbit_radius_ = r;
    else
        orbit_radius_ = monster_params ? monster_params->orbit_radius : 0.0f;
    return old;
}

// The inner edge of the ring, the same for every role and never under 1 m: radius 8 with epsilon 1
// gives 7, radius 1.5 with epsilon 1 gives 1 instead of 0.5.
float monster_brain_unit::min_role_aloof_dist(uint8_t role) {
    (void)role;
    const float e = monster_params ? monster_params->orbit_epsilon : 0.0f;
    const float d = orbit_radius_ - e;
    return d < 1.0f ? 1.0f : d;
}

float monster_brain_unit::max_role_aloof_dist(uint8_t role) {
    (void)role;
    return orbit_radius_ + (monster_params ? monster_params->orbit_epsilon : 0.0f);
}

void monster_brain_unit::bind_monster_values() {
    if (!monster_params) return;
    group_model_ = uint8_t(monster_params->group_model_type);
    orbit_radius_ = monster_params->orbit_radius;
}

void monster_brain_unit::update_ring_conditions() {
    // All three conditions are dropped before the early return, so a monster without a living
    // enemy keeps none from an earlier think.
    condition_set::clear(preconds, precond_monster_in_group_far_from_enemy);
    condition_set::clear(preconds, precond_monster_in_group_near_enemy);
    condition_set::clear(preconds, precond_monster_in_group_in_orbit);
    ring_enemy_ = nullptr;
    ai_npc* o = owner();
    if (!o || !enemy.is_alive() || !o->ai_npc_alive()) return;
    // Records whose distance the conditions describe; update_group_behavior compares it to tell
    // whether they must be measured again for a new enemy.
    ring_enemy_ = enemy.cell();
    const float d = distance_to(enemy, false);
    enemy_distance_ = d;
    const float r = orbit_radius_, e = monster_params ? monster_params->orbit_epsilon : 0.0f;
    // With radius 8 and epsilon 1, a distance of 7.5 is in orbit, 6 is near and 13 is far. At 10
    // nothing is raised: the extra 3 m leave a band between the orbit and far in which the monster
    // is neither.
    if (std::fabs(d - r) < e)
        condition_set::raise(preconds, precond_monster_in_group_in_orbit);
    else if (d > r + e + 3.0f)
        condition_set::raise(preconds, precond_monster_in_group_far_from_enemy);
    else if (d < r - e)
        condition_set::raise(preconds, precond_monster_in_group_near_enemy);
}

void monster_brain_unit::heavy_update(uint32_t elapsed) {
    // A monster without an enemy stands in its idle task; one with an enemy falls through to its
    // combat task.
    do_nothing.enabled = idles_without_enemy() && !look_object_alive(enemy);
    condition_set::clear(preconds, precond_monster_local_melee_obstruction);
    // The obstruction condition is cleared before this call and the melee condition after it, so
    // whatever the common think raises for melee is still subject to the role rules below.
    ai_brain_unit::heavy_update(elapsed);
    update_ring_conditions();
    ai_npc* o = owner();
    if (o && enemy.is_alive() && o->ai_npc_alive()) {
        // Uses the distance update_ring_conditions has just stored, so that call has to come
        // first. A player within 1.5 m may be struck even by a waiting monster or an aggressor
        // whose time has run out; the idle role loses melee at any distance.
        const bool close = o->ai_is_player(enemy) && enemy_distance_ <= 1.5f;
        if (attack_role == monster_pack::role_idle ||
            (!close && (attack_role == monster_pack::role_waiting ||
                        (attack_role == monster_pack::role_aggressor && aggressor_period_over()))))
            condition_set::clear(preconds, precond_can_melee_attack);
    }
    // Idle, the think step keeps the role; hunting, the combat task asks for it as it chooses.
    if (tasks.current() == &do_nothing) update_group_behavior();
}

// Fills the caller's array, which must hold group_member_list::capacity entries, with the members
// that have a monster brain. It returns false with a count of 0 when there is no group or the
// class does not use group behaviour. The view direction is the camera's, or +z when there is
// none.
bool monster_brain_unit::gather_pack(monster_attacker** members, uint32_t& count, vec3f& view_dir) {
    brain_group* link = membership();
    ai_group* g = link ? link->group() : nullptr;
    count = 0;
    if (!monster_params || !monster_params->group_behavior || !g || !g->members) return false;
    for (uint32_t i = 0; i < g->members->size() && count < group_member_list::capacity; ++i) {
        ai_group_member* m = (*g->members)[i].npc;
        base_brain_unit* b = m ? m->member_brain() : nullptr;
        if (monster_brain_unit* mb = b ? b->as_monster_brain() : nullptr) members[count++] = mb;
    }
    vec3f cam{0.0f, 0.0f, 0.0f};
    if (ai_npc* o = owner(); !o || !o->ai_camera(cam, view_dir)) view_dir = vec3f{0.0f, 0.0f, 1.0f};
    return true;
}

void monster_brain_unit::update_group_behavior() {
    monster_attacker* members[group_member_list::capacity];
    monster_pack::pack p;
    if (!gather_pack(members, p.count, p.view_dir)) {
        // Without a usable pack the role is reset, so no waiting or aggressor role outlives the
        // group.
        set_attack_role(monster_pack::role_none);
        return;
    }
    // The ring conditions come from the end of the last think. An enemy this think took fresh has
    // none yet: without them the monster would find every other member far off and itself not,
    // and attack beside the aggressor. Without a memory it knows no distance.
    if (enemy.is_alive() && enemy.cell() != ring_enemy_ && memory.all_components_set())
        update_ring_conditions();
    p.members = members;
    monster_pack::run_attacker_model(*this, p);
}

void monster_brain_unit::on_movement_contact(const weak_ref& obstacle) {
    ai_npc* o = owner();
    // An aggressor gives up its turn when something other than its enemy or a fellow group member
    // blocks it. An obstacle without a brain has no group and therefore counts as foreign.
    if (o && attack_role == monster_pack::role_aggressor && obstacle.is_alive() &&
        obstacle.cell() != enemy.cell()) {
        const brain_group* mine = membership();
        const base_brain_unit* theirs = o->ai_brain_of(obstacle);
        const brain_group* their_link = theirs ? theirs->membership() : nullptr;
        const bool same_group = mine && mine->group() && their_link && their_link->group() == mine->group();
        if (!same_group) request_new_aggressor(0, "movement_blocked");
    }
    ai_brain_unit::on_movement_contact(obstacle);
}

vec3f monster_brain_unit::attacker_destination() const {
    // A point goal is where the monster will stand; otherwise where it stands now.
    if (movement.goal.type == move_request::point)
        return vec3f{movement.goal.position.x, movement.goal.position.y, movement.goal.position.z};
    return attacker_position();
}

namespace {

// The point m metres from the enemy at E along the way to the monster at M turned by a about the
// vertical.
vec3f ring_point(const vec3f& e, const vec3f& me, float a, float m) {
    // Direction from the enemy to the monster, flattened so that the ring lies level at the
    // enemy's height. When both stand on the same spot, +z stands in for the missing direction.
    vec3f d = me - e;
    d.y = 0.0f;
    const float l = std::sqrt(d.x * d.x + d.z * d.z);
    d = l > 1e-6f ? d * (1.0f / l) : vec3f{0.0f, 0.0f, 1.0f};
    const float c = std::cos(a), s = std::sin(a);
    // Rotation about the vertical, angle in radians. A monster due +z of the enemy, turned by a
    // quarter turn with m of 5, gets the point 5 m along +x from the enemy.
    const vec3f r{d.x * c + d.z * s, 0.0f, -d.x * s + d.z * c};
    return e + r * m;
}

} // namespace

// Settles the part within the call, as done or failed, hence the constant true. Revolving gets
// three tries at a turn to one side, approaching five tries at a turn either way.
bool monster_brain_unit::group_ring_move(ai_task& t, bool revolve) {
    ai_npc* o = owner();
    if (!o || !look_object_alive(enemy)) {
        t.part_failed(&t, "no enemy");
        return true;
    }
    const monster_class_params* mp = monster_params;
    vec3f e = enemy_pos;
    // Only the height comes from the object's position in the world; x and z stay those of
    // enemy_pos.
    e.y = memory.world().object_position(enemy).y;
    const vec3f me = o->ai_npc_position();
    const float r = orbit_radius_, eps = mp ? mp->orbit_epsilon : 0.0f;
    // Half an epsilon either side of the ring: with both radii 8 and epsilon 2, distances are
    // drawn between 7 and 9. The inner bound follows the current radius, the outer one the class
    // radius.
    const float lo = r - eps * 0.5f, hi = (mp ? mp->orbit_radius : r) + eps * 0.5f;
    monster_attacker* members[group_member_list::capacity];
    monster_pack::pack p;
    const bool grouped = gather_pack(members, p.count, p.view_dir);
    p.members = members;
    const int side = revolve && grouped ? monster_pack::revolve_side(*this, p, e) : 1;
    float m = lo;
    for (int i = 0; i < (revolve ? 3 : 5); ++i) {
        const float r1 = draw_unit(), r2 = draw_unit();
        m = lo + r1 * (hi - lo);
        float a;
        if (revolve) {
            const float dmin = mp ? mp->revolve_delta_min : 0.0f, dmax = mp ? mp->revolve_delta_max : 0.0f;
            // The side gives the sign: a side of -1, limits 0.4 and 0.8 and a draw of 0.5 turn by
            // -0.6 radians.
            a = float(side) * (dmin + r2 * (dmax - dmin));
        } else {
            a = (2.0f * r2 - 1.0f) * (mp ? mp->approach_delta : 0.0f);
        }
        const vec3f at = ring_point(e, me, a, m);
        // An occupied point uses up a try, and the next pass draws both distance and angle anew.
        if (grouped && !monster_pack::point_is_free(*this, p, at)) continue;
        move_request q;
        q.type = move_request::point;
        q.position = vec4f{at.x, at.y, at.z, 0.0f};
        if (movement.set_goal(q, 0)) {
            t.part_done(&t, false);
            return true;
        }
    }
    // Last resort for an approach: any place about the last drawn distance from the enemy, give or
    // take 0.1 m, with no regard to angle or other members.
    if (!revolve && movement.move_within(enemy, m - 0.1f, m + 0.1f)) {
        t.part_done(&t, false);
        return true;
    }
    t.part_failed(&t, "attempts failed");
    return true;
}

bool monster_brain_unit::part_start(ai_task& t, const ai_part& p) {
    using namespace ai_part_ids;
    switch (p.part) {
    case part_monster_group_approach:
    case part_monster_group_revolve: {
        const char* name = p.part == part_monster_group_approach ? "part_monster_group_approach"
                                                                 : "part_monster_group_revolve";
        // The move runs before the logging because its outcome is read back from the task's
        // status.
        const bool settled = group_ring_move(t, p.part == part_monster_group_revolve);
        if (log_scripts() && owner()) {
            log_printf("* [ai] script: %s %s starts", owner()->ai_npc_name(), name);
            if (t.status() == ai_task::done)
                log_printf("* [ai] script: %s %s completes", owner()->ai_npc_name(), name);
            else if (t.status() == ai_task::failed)
                log_printf("* [ai] script: %s %s fails: %s", owner()->ai_npc_name(), name, t.last_failure());
        }
        return settled;
    }
    case part_range_attack:
    case part_monster_add_angry:
        // Running until its update completes it.
        return false;
    case part_monster_land_recover: {
        float turn = 0.0f;
        if (ai_npc* o = owner(); o && look_object_alive(enemy)) {
            const vec3f me = o->ai_npc_position(), f = o->ai_facing();
            const float want = std::atan2(enemy_pos.x - me.x, enemy_pos.z - me.z);
            // The difference of two atan2 angles can reach a full turn, so it is wrapped to the
            // shorter way: wanting 170 degrees while facing -170 gives 340, which becomes -20 and
            // picks the right-hand recovery.
            float d = want - std::atan2(f.x, f.z);
            while (d > 3.14159265f)
                d -= 6.2831853f;
            while (d < -3.14159265f)
                d += 6.2831853f;
            turn = d;
            face_yaw = want;
        }
        // Without a living enemy the turn stays 0, which selects the left action and leaves
        // face_yaw as it was.
        set_target_action(str_shared(turn >= 0.0f ? "monster_land_left" : "monster_land_right"));
        t.part_done(&t, false);
        return true;
    }
    default:
        return ai_brain_unit::part_start(t, p);
    }
}

bool monster_brain_unit::part_run(ai_task& t, const ai_part& p) {
    // Both parts were left running by part_start and complete on their first run.
    if (p.part == ai_part_ids::part_range_attack || p.part == ai_part_ids::part_monster_add_angry) {
        t.part_done(&t, false);
        return true;
    }
    return ai_brain_unit::part_run(t, p);
}

bool monster_brain_unit::attacker_alive() const {
    const ai_npc* o = owner();
    return o && o->ai_npc_alive();
}

const void* monster_brain_unit::attacker_enemy() const {
    return enemy.is_alive() ? static_cast<const void*>(enemy.get<ref_counted>()) : nullptr;
}

vec3f monster_brain_unit::attacker_enemy_position() const {
    return enemy_pos;
}

// Gives a unit look direction, not a position. If enemy and monster share a spot there is no
// direction to normalise, and the default is returned.
vec3f monster_brain_unit::attacker_enemy_eye() const {
    const ai_npc* o = owner();
    vec3f at{0.0f, 0.0f, 0.0f}, dir{0.0f, 0.0f, 1.0f};
    // The player's eyes are the camera's; another enemy is taken to look at this monster.
    if (o && o->ai_is_player(enemy) && o->ai_camera(at, dir)) return dir;
    const vec3f to_me = attacker_position() - enemy_pos;
    const float l = length(to_me);
    return l > 0.0f ? to_me * (1.0f / l) : dir;
}

// Far and near read the conditions of the last ring update, so both are false in orbit and in the
// band beyond it.
bool monster_brain_unit::attacker_far() const {
    return condition_set::test(preconds, precond_monster_in_group_far_from_enemy);
}

bool monster_brain_unit::attacker_near() const {
    return condition_set::test(preconds, precond_monster_in_group_near_enemy);
}

vec3f monster_brain_unit::attacker_position() const {
    const ai_npc* o = owner();
    return o ? o->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
}
