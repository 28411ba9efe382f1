// ai_brain_unit: the AI brain an NPC keeps in its brain slot. Every NPC and monster class makes
// the brain of its own kind once, in its post-construct step; the NPC owns it and deletes it with
// itself. The thinking (memory, enemy choice, movement, the tasks) arrives with the AI subsystems;
// a brain here is what it is built with: its kind and its built-in tasks, idle.
//
// Brains are made by the game on its heap (16-byte aligned) and deleted through the virtual
// destructor, so the kinds below add no second base.
#pragma once

#include <cstdint>

struct npc_combat_params;

enum class brain_kind : uint8_t {
    base,
    human,
    player_controller,
    // monster_brain_unit kinds
    monster,
    big_mother,
    grizly,
    librarian,
    hold_aloof,
    // the monsters' own brains
    lurker,
    watchman,
    dark,
    harpy,
    arahind,
    aqua_male,
    aqua_male_big,
    aqua_male_small,
    aqua_female,
    nosalis_female,
    ameba,
    anomaly,
    // simple_brain_unit kinds
    simple,
    rat,
    kid,
    darkchild,
};

const char* brain_kind_name(brain_kind k);

// An idle task of a brain (the built-in ones are members of their brain).
struct ai_task {
    explicit ai_task(uint8_t task_id) : id(task_id) {}
    uint8_t id;
    uint8_t active = 0;
    uint32_t started = 0;
};

class ai_brain_unit {
  public:
    explicit ai_brain_unit(brain_kind k = brain_kind::base) : kind_(k) {}
    virtual ~ai_brain_unit() = default;
    ai_brain_unit(const ai_brain_unit&) = delete;
    ai_brain_unit& operator=(const ai_brain_unit&) = delete;

    brain_kind kind() const { return kind_; }
    // The two words the NPC's replicated state carries (left as given without a thought yet).
    virtual void net_words(uint32_t& w0, uint32_t& w1) const {
        (void)w0;
        (void)w1;
    }

    // The owner's class block hands the brain its kind's combat values (null clears them).
    void set_combat_params(const npc_combat_params* p) { combat_params_ = p; }
    const npc_combat_params* combat_params() const { return combat_params_; }

    // The built-in tasks every brain starts with: idle and the reaction to an enemy.
    ai_task idle_task{0};
    ai_task react_task{1};

  private:
    brain_kind kind_;
    const npc_combat_params* combat_params_ = nullptr;
};
