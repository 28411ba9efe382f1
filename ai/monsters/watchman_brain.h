// The watchman's brain: a pack hunter of the watch group. It circles its enemy at the radius its
// group gives, dodges to the side when the enemy turns to it (the avoid), roars, falls into fear
// after losses and calls for reinforcements; its task chooses the watchman scripts by the group's
// mode.
#pragma once

#include "ai/monsters/monster_brains.h"
#include "ai/monsters/watch_group.h"
#include "ai/tasks/monster_combat_task.h"

class watchman_brain_unit;

// The dodge: holds while the avoid condition stands.
class watchman_avoid_task : public scripted_task {
  public:
    void bind(watchman_brain_unit* b) { unit = b; }
    bool can_activate(bool restricted, bool dead) override;
    const char* name() const override { return "avoid"; }
    uint8_t default_script_id() override { return ai_script_ids::scr_watchman_avoid; }
    void on_deactivate(brain_task* next) override;
    watchman_brain_unit* unit = nullptr;
};

// The watchman's combat task: the monster scripts turned into the watchmen's, and the group's mode
// before the role.
class watchman_task : public monster_combat_task {
  public:
    uint8_t default_script_id() override { return choose_watchman_script(); }
    uint8_t map_script_id(uint8_t id) override;
    uint8_t choose_watchman_script();
    // Heavy damage in fear interrupts only at or below the threshold; a script of fear that is
    // interrupted holds the pack's fear a while longer.
    bool is_interrupted_by(uint32_t precond) const override;
    bool heavy_damage_interrupts(float health) const;
    // With the class's "dbg_show_role" each script of the pack's is logged as it starts.
    void after_script_change(const ai_script* next) override;
    // Heavy damage in fear interrupts only at or below this health.
    float health_threshold = 3.4028235e38f;

  private:
    watchman_brain_unit* watchman() const;
    uint8_t logged_ = 0;
};

class watchman_brain_unit : public monster_brain_unit, public watch_member {
  public:
    watchman_brain_unit();
    ~watchman_brain_unit() override;
    watchman_brain_unit* as_watchman_brain() override { return this; }
    void set_watch_params(const watchman_class_params* p) { watch_params_ = p; }
    ai_group* create_group(const str_shared& name, const ai_group_world* world) override;
    watch_group* pack() const;

    void attach(ai_npc* npc) override;
    // The monster keys, then "watchman_type" (3 and above read as 0).
    bool load_config(archive_stream& ar) override;
    void save_config(archive_stream& ar) override;
    // The monster state, then "_hold_aloof" and "watchman_cur_type" (3 and above read as 0).
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // The avoid window's tail hands the group's mode back.
    void update(uint32_t dt) override;
    // Without a mode the group's orbit first; after the think step a crit that ran out ends.
    void heavy_update(uint32_t elapsed) override;
    void on_brain_death(const weak_ref& killer) override;
    // In uber alert or danger a watchman that may roar claims the pack's call and starts it.
    void set_mental_state(uint8_t state) override;
    // "summon_wath" asks the pack for reinforcements; "jump_avoid" and "jump_new_avoid" dodge.
    void on_anim_event(const char* name) override;
    bool part_start(ai_task& t, const ai_part& p) override;
    // It faces a route before moving off, but a waiter keeping aloof on the ring moves at once.
    bool turn_before_path() const override;
    bool attacker_candidate_gate() const override;
    // After the group's model: a watchman of no role in the plain circle, nearer than its ring
    // while nobody attacks, attacks.
    void update_group_behavior() override;
    // The crit, the reinforcement call and the pack's news outlive a change of script.
    void carry_more_conditions(const uint32_t* current, uint32_t* next) override;
    // With a watch group and an enemy the pack draws its next aggressor; the crit ends either way.
    void request_new_aggressor(uint32_t flag, const char* reason) override;

    // ---- the pack's side -----------------------------------------------------------------------
    // A dead watchman circles no more.
    bool watch_has_enemy() const override { return enemy.is_alive() && owner() && owner()->ai_npc_alive(); }
    void apply_group_mode(uint8_t mode, float radius, float spread) override;
    bool try_call_reinforcements(bool flag) override;
    uint8_t watch_group_model() const override { return group_model(); }
    const watchman_class_params* watch_params() const override { return watch_params_; }
    // The script's call: the reinforcement condition in fear; false without a group.
    bool request_reinforcements(bool flag);
    void set_group_mode(uint8_t m);
    // The group's radius and mode, or the avoid orbit while an avoid is young.
    void apply_group_orbit();
    // Radius r and mode 3 when another member circles (mode 1 or 2).
    void take_avoid_orbit(float r);
    // The avoid's start by the enemy's side: the "state" value it sets (0: none).
    static uint16_t avoid_state(float e, float d, bool jump);
    bool enemy_near_for_fear() const;

    bool hold_aloof = false;
    uint8_t watchman_type = 0, cur_type = 0;
    uint32_t avoid_timer = 0, group_mode_time = 0, crit_end = 0, melee_timer = 0;
    // The "state" value the pack or the avoid set last, put on the body by the next frame.
    float state_value = 0.0f;
    bool state_pending = false;
    watchman_avoid_task avoid_task;

  private:
    uint32_t clock() const;
    void log_mode(const char* what) const;
    const watchman_class_params* watch_params_ = nullptr;
};
