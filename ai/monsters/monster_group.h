// The monster pack's attacker models: which member of a group attacks the common enemy (the
// aggressor, role 3), which wait on the ring around it (role 2) and which have no enemy (role 1).
// The rules see the members through monster_attacker, so a pack is any list of them: the brains
// of one AI group in the game, a handful of stand-ins in the tests.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class monster_attacker {
  public:
    // A live NPC with health above 0, and the NPC's own activated flag.
    virtual bool attacker_alive() const = 0;
    virtual bool attacker_activated() const { return true; }
    // The live enemy (its identity only; null for none) and where that enemy stands.
    virtual const void* attacker_enemy() const = 0;
    virtual vec3f attacker_enemy_position() const = 0;
    // The enemy's eye direction, refreshed for this frame.
    virtual vec3f attacker_enemy_eye() const { return vec3f{0.0f, 0.0f, 1.0f}; }
    virtual uint8_t attacker_role() const = 0;
    virtual void set_attacker_role(uint8_t role) = 0;
    virtual uint8_t attacker_model() const = 0;
    virtual bool attacker_may_be_aggressor() const = 0;
    virtual bool attacker_period_over() const = 0;
    // Beyond the ring and its band (plus 3 m), and inside the ring's band.
    virtual bool attacker_far() const = 0;
    virtual bool attacker_near() const = 0;
    virtual vec3f attacker_position() const = 0;
    // Where it moves to: its point goal, else where it stands.
    virtual vec3f attacker_destination() const = 0;
    // Its distance to the enemy as its brain measures it.
    virtual float attacker_enemy_distance() const = 0;
    virtual void set_back_attack() = 0;
    // A second gate a kind may close on its candidates.
    virtual bool attacker_candidate_gate() const { return true; }

  protected:
    ~monster_attacker() = default;
};

namespace monster_pack {

enum : uint8_t { role_none = 0, role_idle = 1, role_waiting = 2, role_aggressor = 3 };

// The members of one group, self among them.
struct pack {
    monster_attacker* const* members = nullptr;
    uint32_t count = 0;
    // The camera's unit view direction: members in front of it weigh more as aggressors.
    vec3f view_dir{0.0f, 0.0f, 1.0f};
};

inline bool active_aggressor(const monster_attacker& m) {
    return m.attacker_role() == role_aggressor && !m.attacker_period_over();
}

// The model byte of self picks the model: 0 role 0, 1 one attacker, 2 several, others role 2
// while self may attack a live enemy (else 0).
void run_attacker_model(monster_attacker& self, const pack& p);
void model_single_attacker(monster_attacker& self, const pack& p);
void model_several_attackers(monster_attacker& self, const pack& p);
// Draws the next aggressor among the members that fight enemy, weighted toward the camera's view
// and strongly toward the near; false when none was drawn or the pick only waits (half the group
// unaware and every candidate 5 m or more away, unless keep).
bool choose_aggressor(const pack& p, const void* enemy, bool keep, const char* model_name);
// No other member that shares self's enemy moves to within sqrt(2.5) m of the point.
bool point_is_free(const monster_attacker& self, const pack& p, const vec3f& point);
// +1 or -1: away from where the other near members of model 1 gather, else a random side.
int revolve_side(const monster_attacker& self, const pack& p, const vec3f& point);

} // namespace monster_pack
