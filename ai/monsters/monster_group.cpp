/*
 * Gives the members of a pack their attack roles. run_attacker_model picks the rule by the model
 * byte of self; both models begin with common_start, then look over the others on the same enemy
 * and set the role of self. Where none of those is attacking, they may hand on to
 * choose_aggressor, so a call made for one member can change the roles of others. Nothing is
 * stored here: the roles live in the members, and the random draws advance the engine's generator.
 * point_is_free and revolve_side only read the members.
 */
#include "ai/monsters/monster_group.h"

#include <cmath>

#include "core/math/engine_random.h"

namespace monster_pack {

namespace {

float draw_unit() {
    return float(engine_random_step()) / 32768.0f;
}

// A zero vector stays zero instead of dividing by 0: a member standing exactly on the enemy then
// gets the neutral weight 50 in the draw.
vec3f unit_or_zero(vec3f v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : vec3f{0.0f, 0.0f, 0.0f};
}

// Step 1 of both models; true when it decided.
bool common_start(monster_attacker& self) {
    if (!self.attacker_may_be_aggressor()) {
        self.set_attacker_role(role_none);
        return true;
    }
    if (!self.attacker_enemy()) {
        self.set_attacker_role(role_idle);
        return true;
    }
    // An aggressor inside its period keeps its role untouched. So past this step self has an
    // enemy, and if its role is still aggressor, its period is over.
    return active_aggressor(self);
}

} // namespace

void run_attacker_model(monster_attacker& self, const pack& p) {
    // A monster whose body is falling still thinks a while: it attacks nobody.
    if (!self.attacker_alive()) {
        self.set_attacker_role(role_none);
        return;
    }
    switch (self.attacker_model()) {
    case 0:
        self.set_attacker_role(role_none);
        return;
    case 1:
        model_single_attacker(self, p);
        return;
    case 2:
        model_several_attackers(self, p);
        return;
    default:
        self.set_attacker_role(self.attacker_may_be_aggressor() && self.attacker_enemy() ? role_waiting
                                                                                         : role_none);
    }
}

void model_single_attacker(monster_attacker& self, const pack& p) {
    if (common_start(self)) return;
    const void* enemy = self.attacker_enemy();
    bool any = false, all_far = true, other_active = false, last_active_far = false, elsewhere = false;
    for (uint32_t i = 0; i < p.count; ++i) {
        monster_attacker* m = p.members[i];
        if (!m || m == &self || !m->attacker_alive()) continue;
        const void* e = m->attacker_enemy();
        // A member fighting some other enemy is not counted as a rival here, but it lets self
        // attack its own enemy at once.
        if (e && e != enemy) {
            elsewhere = true;
            continue;
        }
        if (e != enemy || m->attacker_model() != 1 || !m->attacker_may_be_aggressor()) continue;
        any = true;
        const bool far = m->attacker_far();
        all_far = all_far && far;
        if (active_aggressor(*m)) {
            other_active = true;
            last_active_far = far;
        }
    }
    const bool self_far = self.attacker_far();
    if (!any || (!self_far && all_far) || elsewhere) {
        self.set_attacker_role(role_aggressor);
        return;
    }
    if (self.attacker_role() == role_aggressor) {
        // The period is over: another takes over, this one goes back to the ring.
        bool chosen = false;
        // Self still holds the aggressor role during this first draw, which skips aggressors, so
        // the others get the first chance. Only after it has gone back to waiting can the second
        // draw pick it again.
        if (!other_active) chosen = choose_aggressor(p, enemy, false, "model_single_attacker_1");
        self.set_attacker_role(role_waiting);
        if (!other_active && !chosen) choose_aggressor(p, enemy, false, "model_single_attacker_2");
        return;
    }
    // Close to the enemy while the one attacking is still far off: this one attacks now.
    if (!self_far && other_active && last_active_far) {
        self.set_attacker_role(role_aggressor);
        return;
    }
    // The role is set before the draw, because the draw may pick self and this would otherwise
    // overwrite the result.
    self.set_attacker_role(role_waiting);
    if (!other_active) choose_aggressor(p, enemy, false, "model_single_attacker_2");
}

void model_several_attackers(monster_attacker& self, const pack& p) {
    if (common_start(self)) return;
    const void* enemy = self.attacker_enemy();
    uint32_t others = 0, active = 0;
    for (uint32_t i = 0; i < p.count; ++i) {
        monster_attacker* m = p.members[i];
        if (!m || m == &self || !m->attacker_alive() || m->attacker_enemy() != enemy ||
            m->attacker_model() != 2 || !m->attacker_may_be_aggressor())
            continue;
        ++others;
        if (active_aggressor(*m)) ++active;
    }
    if (others == 0) {
        self.set_attacker_role(role_aggressor);
        return;
    }
    const vec3f to_self = self.attacker_position() - self.attacker_enemy_position();
    // A negative dot means self stands behind the enemy's look: with the enemy at the origin
    // looking along (0,0,1), a member at (0,0,-4) gives -4. At most one other may be attacking
    // already.
    if (active < 2 && dot(to_self, self.attacker_enemy_eye()) < 0.0f) {
        // The flag goes up before the role, since taking the aggressor role starts the period
        // whose length depends on it.
        self.set_back_attack();
        self.set_attacker_role(role_aggressor);
        return;
    }
    self.set_attacker_role(role_waiting);
    if (active == 0) choose_aggressor(p, enemy, false, "model_several_attackers");
}

bool choose_aggressor(const pack& p, const void* enemy, bool keep, const char* model_name) {
    (void)model_name;
    uint32_t unaware = 0;
    float nearest = 3.4028235e38f, sum = 0.0f;
    monster_attacker* pick = nullptr;
    for (uint32_t i = 0; i < p.count; ++i) {
        monster_attacker* m = p.members[i];
        if (!m || !m->attacker_alive() || !m->attacker_activated()) continue;
        const uint8_t model = m->attacker_model();
        if (model != 1 && model != 2) continue;
        if (!m->attacker_enemy()) {
            ++unaware;
            continue;
        }
        if (m->attacker_enemy() != enemy || m->attacker_role() == role_aggressor ||
            !m->attacker_may_be_aggressor() || !m->attacker_candidate_gate())
            continue;
        const vec3f off = m->attacker_position() - m->attacker_enemy_position();
        const float d = length(off);
        if (d < nearest) nearest = d;
        // With unit vectors the weight runs from 1 to 99: 99 for a member beyond the enemy along
        // the camera's look, 50 to the side, 1 on the camera's side.
        float w = 50.0f + 49.0f * dot(unit_or_zero(off), p.view_dir);
        if (m->attacker_near()) {
            w *= 1000.0f;
        } else if (m->attacker_far()) {
            const float e = m->attacker_enemy_distance();
            w *= e > 0.0f ? 0.001f / (e * e) : 0.001f;
        }
        sum += w;
        // A weighted draw in one pass: each candidate replaces the pick with chance w / sum. After
        // weights 30 and 10 the second holds the pick with chance 10/40, the first with 30/40.
        if (sum > 0.0f && w / sum >= draw_unit()) pick = m;
    }
    if (!pick) return false;
    // Other aggressors step back only if they run model 1; those of model 2 may attack together.
    // This happens even when the pick is then told to wait and the result is false.
    for (uint32_t i = 0; i < p.count; ++i) {
        monster_attacker* m = p.members[i];
        if (m && m != pick && m->attacker_alive() && m->attacker_role() == role_aggressor &&
            m->attacker_model() == 1)
            m->set_attacker_role(role_waiting);
    }
    if (!keep && p.count && float(unaware) / float(p.count) >= 0.5f && nearest >= 5.0f) {
        pick->set_attacker_role(role_waiting);
        return false;
    }
    pick->set_attacker_role(role_aggressor);
    return true;
}

bool point_is_free(const monster_attacker& self, const pack& p, const vec3f& point) {
    const void* enemy = self.attacker_enemy();
    for (uint32_t i = 0; i < p.count; ++i) {
        const monster_attacker* m = p.members[i];
        if (!m || m == &self || m->attacker_enemy() != enemy) continue;
        const vec3f d = m->attacker_destination() - point;
        // Compared squared: a goal 1.5 m away (2.25) takes the point, one 1.6 m away (2.56) leaves
        // it free.
        if (dot(d, d) < 2.5f) return false;
    }
    return true;
}

int revolve_side(const monster_attacker& self, const pack& p, const vec3f& point) {
    const void* enemy = self.attacker_enemy();
    vec3f sum{0.0f, 0.0f, 0.0f};
    uint32_t n = 0;
    for (uint32_t i = 0; i < p.count; ++i) {
        const monster_attacker* m = p.members[i];
        if (!m || m == &self || m->attacker_enemy() != enemy || m->attacker_model() != 1 || m->attacker_far())
            continue;
        // Unit vectors make each member count alike whatever its distance; their sum points away
        // from the crowd.
        sum = sum + unit_or_zero(point - m->attacker_destination());
        ++n;
    }
    if (n && (sum.x != 0.0f || sum.z != 0.0f)) {
        const float a1 = std::atan2(sum.x, sum.z);
        const vec3f mine = self.attacker_destination() - point;
        const float a2 = std::atan2(mine.x, mine.z);
        float delta = a2 - a1;
        constexpr float pi = 3.14159265f;
        // Wrapping into [-pi, pi) gives the shorter way round: angles 3.0 and -3.0 differ by 6.0,
        // which becomes about -0.28, so the side is -1.
        while (delta >= pi)
            delta -= 2.0f * pi;
        while (delta < -pi)
            delta += 2.0f * pi;
        return delta >= 0.0f ? 1 : -1;
    }
    engine_random_step();
    return (engine_random_state() >> 16) & 1u ? 1 : -1;
}

} // namespace monster_pack
