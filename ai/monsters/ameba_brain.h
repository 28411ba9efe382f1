// The exploding monster's brain: it chases its enemy like any monster, slowed for a while by the
// hits it takes, and blows itself up once a remembered enemy comes within its suicide radius.
// Until the level's player comes within its wake distance it sleeps: one distance test every
// half second and nothing else, so an idle one costs the level almost nothing.
#pragma once

#include "ai/monsters/monster_brains.h"

// What the brain asks of its body.
class ameba_host {
  public:
    // The object it woke for becomes its prey, whatever the sides say.
    virtual void ameba_hunts(const weak_ref& prey) = 0;
    // Blows the monster up, set off by the given object; false when it could not (dead already).
    virtual bool ameba_suicide(const weak_ref& by) = 0;

  protected:
    ~ameba_host() = default;
};

class ameba_brain_unit : public monster_brain_unit {
  public:
    ameba_brain_unit() : monster_brain_unit(brain_kind::ameba) {}
    ameba_brain_unit* as_ameba_brain() { return this; }

    void set_host(ameba_host* h) { host = h; }
    // The class's three values: the slow-down per unit of hit power, its decay per second and
    // the suicide radius.
    void set_ameba_values(float mul_coef, float falloff, float radius) {
        speed_clamp_mul_coef = mul_coef, speed_clamp_falloff = falloff, suicide_radius = radius;
    }

    // The monster keys; the slow-down starts at 0, its decay from now.
    bool load_config(archive_stream& ar) override;
    // The common frame, then the wake test while asleep, the decay and the suicide scan.
    void update(uint32_t dt) override;
    bool on_brain_hit(const hit_info& h) override;
    // The run speed less the slow-down, never below 0.
    float movement_speed() const override;
    float min_role_aloof_dist(uint8_t role) override {
        return role == 0 ? 3.0f : monster_brain_unit::min_role_aloof_dist(role);
    }
    float max_role_aloof_dist(uint8_t role) override {
        return role == 0 ? 4.0f : monster_brain_unit::max_role_aloof_dist(role);
    }

    // ---- the rules, apart from the world -------------------------------------------------------
    // The speed s held below the run speed v less the slow-down (never below 0, never above v).
    static float limit_speed(float s, float v, float mul_coef, float slow_down);
    // The slow-down after `elapsed_ms` of decay at `falloff` a second, never below 0.
    static float decayed(float slow_down, uint32_t elapsed_ms, float falloff);
    // Whether an object at squared distance d2 sets the monster off: strictly nearer than r.
    static bool within_suicide_radius(float d2, float r) { return d2 < r * r; }

    // Within this distance of the level's player a sleeping one takes the player for its enemy.
    static constexpr float wake_distance = 12.0f;
    static constexpr uint32_t wake_interval_ms = 500;

    float slow_down = 0.0f;
    uint32_t last_decay_time = 0;
    bool awake = false;
    uint32_t next_wake_test = 0;
    float speed_clamp_mul_coef = 0.0f, speed_clamp_falloff = 0.0f, suicide_radius = 0.0f;

  private:
    uint32_t clock() const;
    void wake_test(uint32_t now);
    void suicide_scan();
    ameba_host* host = nullptr;
};
