// Whether a brain can attack its enemy now (really close, the weapon's sight, range and facing,
// the aim), the small geometry queries toward the enemy and other objects, and the line-of-sight
// probe that tests the way to the enemy on the task pool.
#include <cmath>

#include "ai/brain/ai_brain_unit.h"
#include "ai/brain/condition_set.h"
#include "ai/brain/memory_manager.h"
#include "ai/ground/ground_graph.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/math/angles.h"
#include "core/math/engine_random.h"
#include "core/taskpool/taskpool.h"

using namespace ai_precond_ids;
namespace cs = condition_set;

namespace {

constexpr float rad_to_deg = 57.29577951f;

vec3f sub(const vec3f& a, const vec3f& b) {
    return vec3f{a.x - b.x, a.y - b.y, a.z - b.z};
}

float len(const vec3f& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The zero vector stays zero instead of dividing by zero, so a later dot product with it is 0.
vec3f unit_or_zero(const vec3f& v) {
    const float l = len(v);
    return l > 0.0f ? vec3f{v.x / l, v.y / l, v.z / l} : vec3f{0.0f, 0.0f, 0.0f};
}

float heading(const vec3f& v) {
    return v.x == 0.0f && v.z == 0.0f ? 0.0f : std::atan2(v.x, v.z);
}

} // namespace

float vec_pitch(const vec3f& v) {
    constexpr float half_pi = 1.57079633f;
    if (v.x != 0.0f || v.z != 0.0f) {
        const float h = std::sqrt(v.x * v.x + v.z * v.z);
        // Very small x and z can square to zero in float; the vertical answer below then replaces
        // the quotient.
        if (h != 0.0f) return std::atan2(-v.y, h);
        return v.y > 0.0f ? -half_pi : half_pi;
    }
    return v.y > 0.0f ? -half_pi : v.y < 0.0f ? half_pi : 0.0f;
}

// The cone widens as the target gets nearer. At distance 0 the limit is 0.5 (60 degrees), at 1 it
// is about 0.733 (43 degrees), at 9 about 0.919 (23 degrees), and far away it nears 0.966 (15
// degrees). Precise aim keeps the narrow limit at any distance.
float ai_brain_unit::aim_cone_cos(float d) const {
    constexpr float narrow = 0.9659258f;
    if (precise_aim()) return narrow;
    float k = 1.0f / (d + 1.0f);
    k = k < 0.0f ? 0.0f : k > 1.0f ? 1.0f : k;
    return narrow - k * 0.4659258f;
}

// Returns the cosine between the facing and the way to the point, and hands that unit direction
// back in dir. The facing is always flattened, so without flatten a height difference lowers the
// result: a point straight ahead but 45 degrees up gives about 0.71. With no owner, or a point at
// the NPC's own position, it is 0.
float ai_brain_unit::facing_cos(const vec3f& point, vec3f& dir, bool flatten) const {
    const ai_npc* self = owner();
    if (!self) {
        dir = vec3f{0.0f, 0.0f, 0.0f};
        return 0.0f;
    }
    vec3f d = sub(point, self->ai_npc_position());
    if (flatten) d.y = 0.0f;
    dir = unit_or_zero(d);
    vec3f f = self->ai_facing();
    f.y = 0.0f;
    f = unit_or_zero(f);
    return dir.x * f.x + dir.y * f.y + dir.z * f.z;
}

bool ai_brain_unit::in_facing_cone(const vec3f& point, float limit) const {
    vec3f d;
    return facing_cos(point, d, true) > limit;
}

// The flattened counterpart of the facing test in classify_range_attack: height does not count
// here, but it does there.
bool ai_brain_unit::in_attack_cone(const vec3f& point) const {
    vec3f d;
    return attack_facing_cos() < facing_cos(point, d, true);
}

bool ai_brain_unit::in_player_view() const {
    const ai_npc* self = owner();
    if (!self || !cs::test(preconds, precond_in_pvs) || !enemy.is_alive() || !self->ai_is_player(enemy))
        return false;
    vec3f cam, view;
    if (!self->ai_camera(cam, view)) return false;
    const vec3f d = sub(self->ai_npc_position(), cam);
    const float l = len(d);
    if (l >= 30.0f) return false;
    // A camera exactly at the NPC counts as seeing it, which also keeps the division below from
    // being by zero.
    if (l == 0.0f) return true;
    return (d.x * view.x + d.y * view.y + d.z * view.z) / l >= 0.9659258f;
}

bool ai_brain_unit::enemy_in_weapon_sight() const {
    // Relies on check_enemy_really_close having run first in the same pass; up close no sight
    // condition is needed.
    if (cs::test(mem_preconds, precond_enemy_is_really_close)) return true;
    const ai_npc* self = owner();
    // Humans and the player are seen strictly: a glimpse of their edge is no shot.
    if (self && enemy.is_alive() && self->ai_is_human(enemy))
        return cs::test(mem_preconds, precond_see_enemy_strict);
    return cs::test(mem_preconds, precond_see_enemy);
}

// Measures to the enemy's real position, not the believed one. It only raises the condition;
// update_attack_conditions clears it beforehand.
void ai_brain_unit::check_enemy_really_close() {
    const ai_npc* self = owner();
    if (!self || !enemy.is_alive() || !memory.all_components_set()) return;
    const vec3f v = sub(memory.world().object_position(enemy), self->ai_npc_position());
    const float l = len(v);
    if (l < 0.001f) return;
    vec3f lo, hi;
    self->ai_local_box(lo, hi);
    const float extent = std::fmax(hi.x - lo.x, hi.z - lo.z);
    const vec3f f = self->ai_facing();
    // The reach grows with the NPC's own width: a box 0.6 by 0.4 gives 2 * 0.6 + 1 = 2.2. The
    // positive dot product limits it to enemies in the front half.
    if (l < 2.0f * extent + 1.0f && (f.x * v.x + f.y * v.y + f.z * v.z) / l > 0.0f)
        cs::raise(mem_preconds, precond_enemy_is_really_close);
}

bool ai_brain_unit::weapon_aimed_at(bool in_sight, bool at_last_sighting) {
    const ai_npc* self = owner();
    // Without sight, the aim is tested only if aiming at the last sighting is allowed. When it is
    // allowed, that point is used even while the enemy is in sight.
    if (!self || !enemy.is_alive() || (!in_sight && !at_last_sighting)) return false;
    vec3f m, u;
    if (!self->ai_weapon_muzzle(m, u)) return false;
    vec3f aim = enemy_position();
    if (at_last_sighting) {
        // Half a metre from the last strict sighting toward the belief, at chest height.
        const vec3f toward = unit_or_zero(sub(aim, last_enemy_visible_strict_pos));
        // If the belief equals the last sighting, toward is zero and the aim point is simply the
        // sighting raised by 1.5.
        aim = vec3f{last_enemy_visible_strict_pos.x + toward.x * 0.5f,
                    last_enemy_visible_strict_pos.y + toward.y * 0.5f + 1.5f,
                    last_enemy_visible_strict_pos.z + toward.z * 0.5f};
    }
    const vec3f e = sub(aim, m);
    const float l = len(e);
    if (l < 0.001f) return false;
    // Measured from the muzzle, not the body, so l also sets how wide the cone is.
    return (e.x * u.x + e.y * u.y + e.z * u.z) / l >= aim_cone_cos(l);
}

uint32_t ai_brain_unit::classify_range_attack(uint32_t elapsed, const vec3f& direction, float f, float d,
                                              const weak_ref& e, const memory_record& r) {
    (void)elapsed, (void)direction, (void)e, (void)r;
    // Distance is judged before facing, so an enemy that is both too far and behind is reported as
    // too far. A distance exactly on either limit still passes.
    if (d < min_attack_distance()) return precond_too_close_to_attack;
    if (d > max_attack_distance()) return precond_too_far_to_attack;
    if (f > attack_facing_cos()) return precond_can_range_attack;
    return precond_not_facing_attack;
}

void ai_brain_unit::update_attack_conditions(uint32_t elapsed, const weak_ref& e, const memory_record& r,
                                             float d) {
    static constexpr uint8_t outcomes[] = {
        precond_too_close_to_attack,   precond_too_far_to_attack,
        precond_not_facing_attack,     precond_weapon_blocked_by_friend,
        precond_enemy_is_really_close, precond_weapon_aimed,
        precond_can_melee_attack,      precond_monster_local_melee_obstruction,
        precond_can_range_attack,      0};
    // Every outcome is cleared first because the steps below mostly raise only. The line-of-sight
    // condition is not in the list, since assign writes it either way. The closing 0 ends the
    // list.
    cs::clear_list(mem_preconds, outcomes);
    const ai_npc* self = owner();
    if (!self) return;
    const uint32_t now = self->ai_clock_ms();
    // The range attack is judged on the remembered position, extrapolated or not by the record,
    // while melee below uses the real one.
    const vec3f p = r.position(now);
    vec3f direction;
    const float f = facing_cos(p, direction, false);
    // Must come before the sight query, which reads the condition raised here.
    check_enemy_really_close();
    const bool s = enemy_in_weapon_sight();
    cs::assign(mem_preconds, precond_weapon_has_los, s);
    if ((attack_flags & attack_range) && !attacks_disabled) {
        const uint32_t id = classify_range_attack(elapsed, direction, f, d, e, r);
        if (id) cs::raise(mem_preconds, id);
        // Aim is tested only once range and facing already allow a shot, so the aimed condition
        // from this pass implies a possible range attack.
        if (id == precond_can_range_attack && weapon_aimed_at(s, aim_at_last_sighting()))
            cs::raise(mem_preconds, precond_weapon_aimed);
    }
    if ((attack_flags & attack_melee) && !attacks_disabled && !attacks.empty() && d > 1e-6f) {
        // The melee classification weighs the true way to the enemy, as the reach query measured it.
        const vec3f there = memory.world().object_position(e), here = self->ai_npc_position();
        const vec3f v = sub(there, here);
        const float l = len(v);
        if (l > 1e-6f) {
            const uint32_t c = classify_melee_attack(vec3f{v.x / l, v.y / l, v.z / l}, l, e);
            if (c) cs::raise(mem_preconds, c);
        }
    }
    // One possible attack is enough to drop the hindrances of the other kind: too far to shoot but
    // able to strike in melee leaves only the melee condition.
    if (cs::test(mem_preconds, precond_can_range_attack) ||
        cs::test(mem_preconds, precond_can_melee_attack)) {
        static constexpr uint8_t hindrances[] = {precond_too_close_to_attack, precond_too_far_to_attack,
                                                 precond_not_facing_attack, precond_weapon_blocked_by_friend,
                                                 0};
        cs::clear_list(mem_preconds, hindrances);
    }
}

// The current enemy is answered with its believed position unless the actual one is asked for.
// When neither the object nor the enemy is alive, the two also count as the same.
vec3f ai_brain_unit::placed_position(const weak_ref& o, bool actual) {
    const bool is_enemy =
        !actual && ((o.is_alive() && o.cell() == enemy.cell()) || (!o.is_alive() && !enemy.is_alive()));
    return is_enemy ? enemy_position() : memory.world().object_position(o);
}

// Returns 0 without an owner or a complete memory, which a caller cannot tell from standing on the
// object.
float ai_brain_unit::distance_to(const weak_ref& o, bool actual) {
    const ai_npc* self = owner();
    if (!self || !memory.all_components_set()) return 0.0f;
    return len(sub(placed_position(o, actual), self->ai_npc_position()));
}

float ai_brain_unit::yaw_to(const weak_ref& o, bool actual) {
    const ai_npc* self = owner();
    if (!self || !memory.all_components_set()) return 0.0f;
    const vec3f there = placed_position(o, actual);
    const vec3f v = sub(there, self->ai_npc_position());
    // Relative to the facing and in degrees; wrapping the difference keeps two headings on either
    // side of the half-turn seam from looking almost a full circle apart.
    return wrap_angle(heading(v) - heading(self->ai_facing())) * rad_to_deg;
}

// Unlike yaw_to, this is measured from the horizontal and not from the facing; an object above
// gives a negative angle.
float ai_brain_unit::pitch_to(const weak_ref& o, bool actual) {
    const ai_npc* self = owner();
    if (!self || !memory.all_components_set()) return 0.0f;
    const vec3f there = placed_position(o, actual);
    return vec_pitch(sub(there, self->ai_npc_position())) * rad_to_deg;
}

// A positive h tests an upright cylinder, otherwise a sphere. For an offset of (1, 1.5, 0) and r =
// 2, h = 1 fails on height, while h = 0 passes with 3.25 < 4. Points exactly on the border are
// outside.
bool ai_brain_unit::point_in_range(const vec3f& p, const vec3f& q, float r, float h) {
    const float x = p.x - q.x, y = p.y - q.y, z = p.z - q.z;
    if (h > 0.0f) return x * x + z * z < r * r && std::fabs(y) < h;
    return x * x + y * y + z * z < r * r;
}

bool ai_brain_unit::map_point_near(const map_position& m, const vec3f& point, float r, float h) const {
    if (m.cell == -1) return false;
    const ai_npc* self = owner();
    const ai_map_object* map = self ? self->ai_map() : nullptr;
    const ground::graph* g = map ? map->graph() : nullptr;
    if (!g) return false;
    const vec4f w = g->to_world(m);
    return point_in_range(vec3f{w.x, w.y, w.z}, point, r, h);
}

// ---- the line-of-sight probe -----------------------------------------------------------------------

bool ai_brain_unit::los_probe::request(const vec3f& f, const vec3f& t, const weak_ref& s, const weak_ref& g,
                                       uint32_t now, uint32_t random_step) {
    if (now < next_time) return false;
    // The next probe waits 100 to 499 ms, the random part spreading brains over time: now = 1000
    // with a step of 730 gives 1000 + 100 + 330 = 1430. The sum is done in 64 bits so that it
    // stops at the largest 32-bit time instead of wrapping to an early one.
    const uint64_t at = uint64_t(now) + 100u + random_step % 400u;
    next_time = at > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(at);
    from = f;
    to = t;
    source = s;
    target = g;
    return true;
}

bool ai_brain_unit::request_enemy_los_probe(taskpool& pool, ai_job_counter& counter) {
    ai_npc* self = owner();
    if (!self || !enemy.is_alive() || !memory.all_components_set() || !memory.world().object_alive(enemy))
        return false;
    // A probe still waiting for its worker keeps its points.
    if (probe_pool_ && probe_pending_.load(std::memory_order_acquire)) return false;
    vec3f from, to;
    // Without an eye point, each end falls back to the object's position.
    if (!self->ai_eye_point(self->ai_self(), from)) from = self->ai_npc_position();
    if (!self->ai_eye_point(enemy, to)) to = memory.world().object_position(enemy);
    // The throttle is asked last, so a request refused above does not use up the waiting time.
    if (!probe.request(from, to, self->ai_self(), enemy, self->ai_clock_ms(), engine_random_step()))
        return false;
    // Everything the job reads has to be in place before the push, as a worker may start it at
    // once. The counter is likewise raised first, so that job_end cannot come before job_begin.
    probe_pool_ = &pool;
    probe_counter_ = &counter;
    probe_pending_.store(true, std::memory_order_release);
    counter.job_begin();
    pool.push(task{&los_probe_job, this});
    return true;
}

void ai_brain_unit::los_probe_job(void* brain) {
    ai_brain_unit* b = static_cast<ai_brain_unit*>(brain);
    // Copied while the probe is still pending, because a new request may replace the member as
    // soon as the flag drops.
    ai_job_counter* counter = b->probe_counter_;
    los_probe& p = b->probe;
    const ai_npc* self = b->owner();
    if (!self || !p.source.is_alive() || !p.target.is_alive()) {
        // If either end is gone, the way counts as blocked, with no blocker named.
        p.clear.store(0, std::memory_order_relaxed);
        p.blocker = weak_ref();
    } else {
        weak_ref blocker;
        const bool clear = self->ai_line_clear(p.from, p.to, p.target, blocker);
        p.blocker = clear ? weak_ref() : blocker;
        p.clear.store(clear ? 1u : 0u, std::memory_order_relaxed);
    }
    b->probes_run.fetch_add(1, std::memory_order_relaxed);
    // The release store publishes the result and pairs with the acquire load in
    // request_enemy_los_probe. After it a new request may rewrite the probe, so nothing of the
    // brain is touched from here on.
    b->probe_pending_.store(false, std::memory_order_release);
    if (counter) counter->job_end();
}

void ai_brain_unit::cancel_los_probe() {
    // A probe still queued would run on a brain that is gone.
    if (probe_pool_) {
        // Each task taken from the queue will never reach its own job_end, so the loop below makes
        // that call for it; otherwise the counter would stay raised.
        const uint32_t n = probe_pool_->cancel_task(this, &los_probe_job);
        for (uint32_t i = 0; i < n; ++i)
            if (probe_counter_) probe_counter_->job_end();
        // With nothing removed, the flag is left for the job itself to clear.
        if (n) probe_pending_.store(false, std::memory_order_release);
    }
    probe_pool_ = nullptr;
}
