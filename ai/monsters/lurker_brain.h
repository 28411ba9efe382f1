// The lurker's brain: a monster that lives in a lair cover. It peeks out from a lookout linked to
// the lair, climbs out through the lair's exits to strike, escapes back and moves from lair to
// lair. The brain turns distances, aim and damage into the lurker conditions its scripts react to
// and runs the lair parts of those scripts; its one task chooses the next lurker script.
#pragma once

#include <vector>

#include "ai/covers/cover_lock.h"
#include "ai/monsters/monster_brains.h"
#include "ai/tasks/monster_combat_task.h"
#include "core/refs/object_links.h"

class cover_manager;
class cover_strategy;
struct cover_record;
class lurker_brain_unit;

// The LURKER record's lair values, handed over by the entity when its class binds.
struct lurker_class_values {
    uint32_t lookout_timeout = 0;
    float change_lair_dist = 0.0f;
    float change_lair_chance = 0.0f;
    float lookback_retreat_chance = 0.0f;
    float second_attack_chance = 0.0f;
    float nolair_attack_chance = 0.0f;
};

// The lurker's one task: from the lair, the lurker state and a few draws of the shared random
// sequence, hide, look out, change lairs, chase, attack again, escape or retreat.
class lurker_task : public monster_combat_task {
  public:
    uint8_t default_script_id() override { return choose_lurker_script(); }
    uint8_t choose_script_by_mental_state() override { return choose_lurker_script(); }
    uint8_t map_script_id(uint8_t id) override { return id; }
    uint8_t choose_lurker_script();
    // The lurker conditions a script raised outlive the change of script.
    void carry_task_conditions(const uint32_t* old, uint32_t* next) override;
    // The brain hears of each script that starts.
    void after_script_change(const ai_script* next) override;
    // The draw [0, 1] of the shared random sequence the choice takes.
    static float draw();

  private:
    lurker_brain_unit* lurker() const;
};

class lurker_brain_unit : public monster_brain_unit {
  public:
    lurker_brain_unit();
    ~lurker_brain_unit() override;
    void set_lurker_values(const lurker_class_values* v) { values_ = v; }
    const lurker_class_values* values() const { return values_; }
    // The brain of a lurker, null for any other.
    static lurker_brain_unit* of(base_brain_unit* b);

    void attach(ai_npc* npc) override;
    // Its task runs with or without an enemy: a lurker keeps to its lair meanwhile.
    bool idles_without_enemy() const override { return false; }
    // The monster keys; a fresh configuration starts in state 0 without a pending look-back test.
    bool load_config(archive_stream& ar) override;
    // The monster state, then "_lair" (0xFFFF none; an index past the covers none), the lair
    // lock's own keys, "_state", "_attack_ctr", "_can_attack", "_escaping", "_test_lookback",
    // "_force_nolair_attack".
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // A lurker able to strike brings its think forward while its enemy is nearer than 6 m.
    void update(uint32_t dt) override;
    void heavy_update(uint32_t elapsed) override;
    void on_brain_death(const weak_ref& killer) override;
    bool part_start(ai_task& t, const ai_part& p) override;
    bool part_run(ai_task& t, const ai_part& p) override;
    // Its body faces the way it moves: neither the monster's nor the common facing override
    // turns it toward anything else on the way.
    bool override_move_facing(const move_step& r, float dt) override {
        (void)r, (void)dt;
        return false;
    }
    // What the starting script changes of the flags (called by the task).
    void on_script_started(uint8_t id);

    // A changed state raises the group-state condition and drops the pending lair change.
    void set_lurker_state(uint8_t s);
    // The script block's call: every lurker of the brain's group takes the state, then this one
    // keeps the flag.
    void set_group_lurker_state(uint8_t s, bool force_nolair_attack);

    // The lair exit by the strategy (the best free type-4 cover linked from the lair), none
    // without a lair.
    cover_record* choose_lair_exit(const cover_strategy& s);
    // The shared "lurker / lair_to_lair" rule prepared for this lurker's lair: the lairs one link
    // away from it lose a full turn of score, so lairs farther off are preferred.
    const cover_strategy* lair_to_lair_rule();
    // Its lair-to-lair search takes that rule; its other searches without one of their own the
    // nearest cover.
    const cover_strategy* script_cover_strategy() const override;

    cover_record* lair_cover();
    cover_manager* level_covers() const;
    const char* cover_name(const cover_record* c) const;
    // Squared distance to the lair above 1.0 is far; within it escaping ends.
    static bool far_from_lair(float squared_distance) { return squared_distance > 1.0f; }
    // The think is brought forward for an enemy nearer than this.
    static bool enemy_close(float distance) { return distance < 6.0f; }
    // The wait of a lookout of that timeout: r mod timeout, 0 for a timeout of 0.
    static uint32_t lookout_wait(uint32_t r, uint32_t timeout) { return timeout ? r % timeout : 0u; }
    // A turn of at least 90 degrees either way is made; a smaller one is not.
    static bool needs_turn(float yaw_degrees) { return yaw_degrees >= 90.0f || yaw_degrees <= -90.0f; }

    ucover_link lair;
    cover_lock lair_lock;
    uint32_t random_state = 0;
    uint8_t lurker_state = 0, attack_ctr = 0;
    bool can_attack = false, escaping = false, test_lookback = false, force_nolair_attack = false;
    // The lair's name as the owner's logs print it.
    void log_line(const char* what) const;

    // The common think leaves the enemy off the AI map; an enemy standing within 1 m of where the
    // lurker believes it is takes the map place its own map object holds, so a chase can plan to it
    // and the lurker does not fall back to hiding from an enemy it can reach.
    void place_enemy_on_map();

  private:
    uint32_t clock() const;
    uint8_t current_script() const;
    bool disturbed() const;
    bool start_turn_back(ai_task& t, float yaw_degrees);
    bool set_lookout(ai_task& t);
    const lurker_class_values* values_ = nullptr;
};
