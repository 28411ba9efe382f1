// The arahind's brain: a light-shy monster. While a light shines on her (or a script declares her
// lit) her light state rises a step at a time, 0 to 5, each after the class's duration for the
// state: blinded, taking cover, critical (she lies down), dying (she is weak), standing up. Every
// change raises precond_arahind_state_changed, which interrupts her script; the state task then
// runs the change script and, once it has cleared the condition, the script of the new state.
// Weak, she takes seven times the damage; lying, no heavy reactions; her first hit on the player
// poisons it.
//
// Everything runs on the game thread, inside the brain's updates.
#pragma once

#include <cstdint>

#include "ai/groups/ai_group.h"
#include "ai/monsters/monster_brains.h"
#include "ai/tasks/monster_combat_task.h"

// What the brain asks of her body: the script triggers that watch her are the body's.
class arahind_host {
  public:
    enum event : uint8_t {
        weak_begin,
        weak_finish,
        light_begin,
        light_finish,
        lay_begin,
        lay_finish,
        poison
    };
    // Tells every listener, in the order they were added.
    virtual void arahind_notify(event e, bool fake_only) = 0;
    // The body's two light flags.
    virtual void arahind_set_lit(bool lit, bool fake_only) = 0;
    // The killing hit of the dying state, from the level's player.
    virtual void arahind_die() = 0;

  protected:
    ~arahind_host() = default;
};

class arahind_brain_unit;

// The light states' task: carried in place by the brain, ahead of idling and combat; it holds
// the brain while the state is not 0.
class arahind_state_task : public monster_task {
  public:
    static constexpr uint8_t max_state = 5;
    void bind_arahind(arahind_brain_unit* b);
    arahind_brain_unit* arahind = nullptr;

    const char* name() const override { return "arahind_state_task"; }
    bool can_activate(bool restricted, bool dead) override;
    void on_deactivate(brain_task* next) override;
    // The monster task's keys, then the task's own; a "_state" past 5 loads 0, flags without
    // notifications.
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;
    // The light progression, once per think step before the list chooses.
    void pre_update(uint32_t elapsed) override;
    bool start_part(const ai_part& p) override;
    void adjust_interrupts(precond_mask& interrupts, precond_mask& negative) const override;
    uint8_t default_script_id() override { return choose_script(); }
    uint8_t choose_script() const;

    void set_weak(bool on);
    void set_lay(bool on);
    void set_fake_lighting(bool on, float coefficient);
    void force_die_state();
    void force_crit_state(uint32_t ms);
    // The speed she may move at (1000: no limit).
    float speed_limit() const;
    // Walk-only and facing off, weak and lay cleared, the state back to 0.
    void reset_states();

    // ---- the rules, apart from the world -------------------------------------------------------
    // The state's duration: its timeout, times the coefficient while fake lighting is on
    // (truncated; saturated).
    static uint32_t state_duration(const arahind_class_params& p, uint8_t state, bool fake, float coef);
    // One progression step: the new state and timer for a lit (or unlit) arahind at now.
    struct step {
        uint8_t state;
        uint32_t timer;
    };
    static step progress(uint8_t state, uint32_t timer, bool lit, bool lying, uint32_t now,
                         const arahind_class_params& p, bool fake, float coef);

    uint32_t state_timer = 0;
    uint8_t state = 0, state_prev = 0;
    bool weak = false, lay = false, fake_lighting = false;
    float fake_lighting_coef = 1.0f;

  private:
    uint32_t now() const;
    bool changed_held() const;
};

// The arahinds' squad: an AI group that answers its own cast.
class arahind_group : public ai_group {
  public:
    using ai_group::ai_group;
    arahind_group* as_arahind_group() override { return this; }
};

class arahind_brain_unit : public monster_brain_unit {
  public:
    arahind_brain_unit();
    ~arahind_brain_unit() override;
    arahind_brain_unit* as_arahind_brain() override { return this; }

    void set_host(arahind_host* h) { host = h; }
    void set_arahind_params(const arahind_class_params* p) { arahind_params = p; }
    const arahind_class_params* arahind_params = nullptr;
    arahind_host* host = nullptr;

    // The monster state, "_poison_present" and "_crits_enabled", then her light states' task.
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    float default_turn_rate() const override { return 8.377581f; }
    float movement_speed() const override;
    // The monster think, then the light changes told to her listeners and her stand mode.
    void heavy_update(uint32_t elapsed) override;
    ai_group* create_group(const str_shared& name, const ai_group_world* world) override;
    bool light_damage_allowed() const override;
    bool heavy_damage_allowed() const override;

    // ---- what the body and the scripts ask ------------------------------------------------------
    bool state_task_current() const;
    bool weak() const { return state_task.weak; }
    bool lying() const { return state_task.lay; }
    bool in_cover_crit() const;
    // The light change of one think: the illumination bits before (i0, f0) and after (i1, f1).
    // The event to tell (none: 255) and its fake-only argument; lit and fake say the body's flags.
    struct light_change {
        uint8_t event = 255;
        bool fake_only = false, lit = false, fake = false, changed = false;
    };
    static light_change light_change_of(bool i0, bool f0, bool i1, bool f1);
    // Her next hit on the player poisons it, once.
    bool take_poison();

    arahind_state_task state_task;
    bool poison_present = true, crits_enabled = true;
    // While she takes cover she walks at most.
    bool walk_only = false;
    // The body's light flags as the last think left them.
    bool lit = false, fake_only = false;
};
