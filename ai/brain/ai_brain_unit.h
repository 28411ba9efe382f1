// ai_brain_unit: the AI brain an NPC keeps in its brain slot. Every NPC and monster class makes
// the brain of its own kind once, in its post-construct step; the NPC owns it and deletes it with
// itself. The thinking (memory, enemy choice, movement, the tasks) arrives with the AI subsystems;
// a brain here is what it is built with: its kind and its built-in tasks, idle.
//
// Brains are made by the game on its heap (16-byte aligned) and deleted through the virtual
// destructor, so the kinds below add no second base.
#pragma once

#include <cstdint>

#include "ai/brain/base_brain_unit.h"
#include "core/strings/str_shared.h"

class archive_stream;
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

class ai_brain_unit : public base_brain_unit {
  public:
    explicit ai_brain_unit(brain_kind k = brain_kind::base) : kind_(k) {}
    ai_brain_unit(const ai_brain_unit&) = delete;
    ai_brain_unit& operator=(const ai_brain_unit&) = delete;

    brain_kind kind() const { return kind_; }
    // The two words the NPC's replicated state carries (left as given without a thought yet).
    virtual void net_words(uint32_t& w0, uint32_t& w1) const {
        (void)w0;
        (void)w1;
    }

    // The brain's part of its owner's configuration: the animation state, the movement type and its
    // bounds, the body state, the step acceleration, the group's name, the flag byte and the turn
    // limits. Every load starts afresh (idle actions, the free mental state, no movement bounds).
    // A configuration that says a memory configuration follows is refused (false, the archive
    // failed): the brain keeps no memory to read it into.
    virtual bool load_config(archive_stream& ar);
    virtual void save_config(archive_stream& ar);
    // The head of the brain's saved state: the two flag bytes, the current and target actions, the
    // mental state (written; a loaded brain starts free), the animation and body states with their
    // change speeds and the movement type.
    virtual bool load_state(archive_stream& ar);
    virtual void save_state(archive_stream& ar);

    // The action the brain is to reach next (an animation state's name).
    void set_target_action(const str_shared& name) { target_action = name; }
    // The movement type limited by the configured bounds (255: no bound).
    uint8_t effective_movement_type() const;
    // The animation state is the current action.
    void set_anim_state(const str_shared& name) override { cur_action = name; }
    const str_shared& current_anim_state() const override { return cur_action; }
    // The NPC's speed for the bounded movement type, clamped by the bounds.
    float movement_speed() const override;
    // The speed of a movement type in the present animation mode: 0 for 0 (stand), the type's own
    // for 2 to 5, the slow walk's for 1 and any other value; 0 without an owner.
    float speed_for(uint8_t type, bool sprinting) const;
    // The speed held to what the movement bounds allow: a minimum above sprint ("in_cover") stops
    // every move.
    float clamp_speed(float speed) const;
    // The angular speed while moving at s m/s, from the turning variables of the animation mode.
    float turn_speed(float s) const;
    // turn_speed of the controller's present speed, 0 without a goal.
    float current_turn_speed() const;

    enum : uint8_t { body_stand = 0, body_crouch = 1 };
    // In a squad now (what a saved state says of the group).
    bool in_squad() const;
    uint32_t check_on_ground_timer = 0, last_vis_time = 0;
    uint8_t anim_state = 0;
    uint8_t movement_type = 0;
    uint8_t min_movement_type = 255, max_movement_type = 255;
    uint8_t body_state = body_stand;
    float step_acceleration = 0.0f;
    float max_heading = 0.0f, max_pitch = 0.0f;
    float anim_state_change_speed = 0.0f, body_state_change_speed = 0.0f;
    str_shared cur_action, target_action;
    bool can_turn_body = false, enemies_ignored = false;
    bool configured = false, reserved_flag = false, conditions_applied = false, route_outdated = false;
    bool died_unhurt = false, cover_held = false, melee_active = false;
    bool face_enemy_move = false, face_enemy_stand = false;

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
