// The brains of the monsters and of the simple-brained NPCs. monster_brain_unit is the plain
// monsters' brain and the base of every monster kind's own: it takes an attack role in its AI
// group (aggressor, waiting on the ring round the common enemy, idle) by the group's attacker
// model, holds the aggressor period and the orbit ring, and keeps the conditions that say where
// on that ring it stands. The kinds' own behaviour arrives with each kind.
#pragma once

#include "ai/brain/ai_brain_unit.h"
#include "ai/brain/brain_patrol_link.h"
#include "ai/monsters/monster_class_params.h"
#include "ai/monsters/monster_group.h"
#include "ai/tasks/patrol_path_task.h"

class monster_brain_unit : public ai_brain_unit, public monster_attacker {
  public:
    // The idle task holds a monster only while it has no enemy (each think step decides): then the
    // combat task behind it chooses the monster's scripts.
    explicit monster_brain_unit(brain_kind k = brain_kind::monster) : ai_brain_unit(k) {}

    monster_brain_unit* as_monster_brain() override { return this; }
    // The class's monster block (null: the brain takes no part in its group's behaviour).
    void set_monster_params(const monster_class_params* p) { monster_params = p; }
    const monster_class_params* monster_params = nullptr;

    // The placement's five speeds after the common keys; loading also resets the period, the
    // model and the ring.
    bool load_config(archive_stream& ar) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;

    // Role 3 starts an aggressor period of "evil_time" seconds (the backing-away pair after a back
    // attack); a changed role sets "passive" (1 while waiting) and raises the role's condition.
    uint8_t filter_attack_role(uint8_t current, uint8_t requested) override;
    bool aggressor_period_over() const;
    uint8_t group_model() const { return group_model_; }
    void set_group_model(uint8_t m) {
        if (m != group_model_) on_group_model_changed();
        group_model_ = m;
    }
    virtual void on_group_model_changed() {}
    // The radius becomes r only once it was set; from 0 (or unset) it becomes the class's.
    float set_orbit_radius(float r);
    float orbit_radius() const { return orbit_radius_; }

    float default_min_aloof_dist() override { return 6.0f; }
    float default_max_aloof_dist() override { return 10.0f; }
    float min_role_aloof_dist(uint8_t role) override;
    float max_role_aloof_dist(uint8_t role) override;
    float default_turn_rate() const override { return 2.6179938f; }

    // Whether the idle task holds the monster while it has no enemy (a lair monster keeps to its
    // lair meanwhile: its own task runs).
    virtual bool idles_without_enemy() const { return true; }
    // The idle task's switch by the enemy, the common think, then the ring conditions and the
    // melee permission by role; while idle the think step keeps the group role.
    void heavy_update(uint32_t elapsed) override;
    // Called by the combat task before it chooses: without group behaviour or a group the role is
    // 0, else the group's attacker model decides it.
    virtual void update_group_behavior();
    // Far from the enemy, near it or on the ring, by the distance to the enemy the brain holds.
    void update_ring_conditions();
    // The group's movement parts: a point on the ring toward the enemy (five tries, then any
    // point at the ring's distance) or round it to the group's revolve side (three tries); a
    // point another member of the pack heads for is taken.
    bool part_start(ai_task& t, const ai_part& p) override;
    bool part_run(ai_task& t, const ai_part& p) override;
    bool group_ring_move(ai_task& t, bool revolve);
    // The pack of the brain's group (self among them); false without group behaviour or group.
    bool gather_pack(monster_attacker** members, uint32_t& count, vec3f& view_dir);
    float min_attack_distance() const override { return 6.0f; }
    float max_attack_distance() const override { return 10.0f; }
    float attack_facing_cos() const override { return 0.9f; }
    // The class's group model and ring, taken when the character's animation binds.
    void bind_monster_values();
    virtual void request_new_aggressor(uint32_t flag, const char* reason) { (void)flag, (void)reason; }
    // An aggressor that runs into anything but its enemy or a member of its own group asks for
    // another aggressor ("movement_blocked"); then the common handling.
    void on_movement_contact(const weak_ref& obstacle) override;

    // ---- monster_attacker --------------------------------------------------------------------
    bool attacker_alive() const override;
    const void* attacker_enemy() const override;
    vec3f attacker_enemy_position() const override;
    vec3f attacker_enemy_eye() const override;
    uint8_t attacker_role() const override { return attack_role; }
    void set_attacker_role(uint8_t role) override { set_attack_role(role); }
    uint8_t attacker_model() const override { return group_model_; }
    bool attacker_may_be_aggressor() const override { return may_be_aggressor; }
    bool attacker_period_over() const override { return aggressor_period_over(); }
    bool attacker_far() const override;
    bool attacker_near() const override;
    vec3f attacker_position() const override;
    vec3f attacker_destination() const override;
    float attacker_enemy_distance() const override { return enemy_distance_; }
    void set_back_attack() override { back_attack = true; }

    // The five speeds under the class record's keys ("monster_...") or the save's ("_..."): one
    // list that loading and saving both walk.
    void io_speeds(archive_stream& ar, bool record);
    float stand_lin_vel = 0.0f, stand_legs_ang_vel = 0.0f, slow_lin_vel = 0.0f, slow_legs_ang_vel = 0.0f,
          fast_legs_ang_vel = 0.0f;
    uint32_t overfight_due = 0;
    bool script_pose_valid = false;
    bool may_be_aggressor = true;
    bool back_attack = false;
    uint32_t crit_start = 0;
    // How many roles the filter accepted, for the owner's logs and the tests.
    uint32_t role_changes = 0;

  private:
    uint32_t now() const;
    uint8_t group_model_ = 0;
    float orbit_radius_ = -1.0f;
    float enemy_distance_ = 0.0f;
    // The enemy the ring conditions were last taken against.
    const weak_link* ring_enemy_ = nullptr;
};

// A monster's own brain.
template <brain_kind K> class monster_kind_brain : public monster_brain_unit {
  public:
    monster_kind_brain() : monster_brain_unit(K) {}
};

using watchman_brain = monster_kind_brain<brain_kind::watchman>;
using dark_brain = monster_kind_brain<brain_kind::dark>;
using aqua_male_brain = monster_kind_brain<brain_kind::aqua_male>;
using aqua_male_big_brain = monster_kind_brain<brain_kind::aqua_male_big>;
using aqua_male_small_brain = monster_kind_brain<brain_kind::aqua_male_small>;
using aqua_female_brain = monster_kind_brain<brain_kind::aqua_female>;

// The brain of the simple NPCs, by kind (simple, rat, kid, darkchild). The rat, the kid and the
// dark child turn at half a turn a second whatever their state or speed. Besides a script, they
// walk the patrol a script asks for; else they idle.
class simple_brain_unit : public ai_brain_unit {
  public:
    explicit simple_brain_unit(brain_kind k = brain_kind::simple);
    // The common brain's state, then the walk's ("start", "movement_type", "flags", ...).
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    float default_turn_rate() const override {
        return fixed_turn_rate() ? rat_turn_rate : ai_brain_unit::default_turn_rate();
    }
    float turn_rate_at(float speed) const override {
        return fixed_turn_rate() ? rat_turn_rate : ai_brain_unit::turn_rate_at(speed);
    }
    static constexpr float rat_turn_rate = 3.1415927f;
    // The kid (and the woman, of its class) walks by whole steps: its one motor is the
    // step-planned one. The rest keep the common scripted motor.
    void create_motors(ai_npc* npc, ai_motor*& primary, ai_motor*& secondary) override;
    // The think step; with "ai_log_scripts" each change of the current task is logged.
    void heavy_update(uint32_t elapsed) override;

    brain_patrol_link patrol_side{*this};
    patrol_path_task path_task{&patrol_side};

  private:
    const brain_task* logged_task_ = nullptr;
    bool fixed_turn_rate() const {
        return kind() == brain_kind::rat || kind() == brain_kind::kid || kind() == brain_kind::darkchild;
    }
};

// The dark child's task that turns it to what a script made interesting: it holds while the look
// keeps a scripted interest in a live object.
class fb_interest_task : public scripted_task {
  public:
    void bind(ai_brain_unit* b) { unit = b; }
    bool can_activate(bool restricted, bool dead) override;
    const char* name() const override { return "fb_interest_task"; }
    uint8_t default_script_id() override { return 210; } // scr_free_face_object
    ai_brain_unit* unit = nullptr;
};

// The dark child's brain: the kid's, with the interest task ahead of the idle task, the stage of
// its walk taken from the body's movement events.
class darkchild_brain : public simple_brain_unit {
  public:
    darkchild_brain();
    void attach(ai_npc* npc) override;
    // "idle2turn" 0, "turn2walk" 1, "walk2turn" 2; other events keep the stage.
    void on_movement_event(const str_shared& name) override;
    // Only while it turns out of a walk does the body blend into the new yaw; else it takes it.
    float move_yaw_factor(float speed, float dt) const override {
        (void)speed;
        return move_stage == 2 ? 6.0f * dt : 1.0f;
    }
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // Its turn on the spot needs no enabling.
    bool part_start(ai_task& t, const ai_part& p) override;
    uint8_t move_stage = 0;
    fb_interest_task interest_task;
};
