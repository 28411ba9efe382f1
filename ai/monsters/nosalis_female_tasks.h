// The wall crawler's six actions: turn, melee, roar, range, lookout and wait. Each is a script
// task of her brain that runs one script of hers, reads one of her six action blocks (distance
// band, cooldown band, repetition band) and her per-action cooldowns and enabled mask, and takes
// control only from a wall (states 2 and 3) when a common gate and a test of its own agree.
//
// Threads: the game thread, inside her brain's think step.
#pragma once

#include <cstdint>

#include "ai/monsters/monster_class_params.h"
#include "ai/tasks/scripted_task.h"

class nosalis_female_brain_unit;
struct cover_record;

// The entity's side of her actions: the due time of each action's cooldown (game ms) and which
// actions she may take (bit i action i; bit 7: she may be dropped off her wall). The entity keeps
// and saves it; her brain and its tasks read and set it.
struct nosalis_action_state {
    uint32_t due[nosalis_female_class_params::action_count] = {0, 0, 0, 0, 0, 0};
    uint8_t mask = 0xFF;
};

namespace nosalis_actions {

enum : uint32_t { turn = 0, melee = 1, roar = 2, range = 3, lookout = 4, wait = 5, mental = 6 };
constexpr uint8_t drops_allowed = 0x80;
// The covers' side flags: the wall's first and second side may be struck round.
constexpr uint8_t side_first = 8, side_second = 16;
// How high she must hang for heavy damage to drop her out of an action.
constexpr float drop_height = 2.69f;

// count_min + r mod (count_max - count_min) when count_min < count_max, else count_min.
int32_t draw_count(int32_t lo, int32_t hi, uint32_t r);
// now + cooldown_min + r mod (cooldown_max - cooldown_min) (only cooldown_min when the band is
// closed), saturating at 0xFFFFFFFF.
uint32_t cooldown_due(uint32_t now, uint32_t lo, uint32_t hi, uint32_t r);

// What the common gate reads of her and her enemy.
struct gate_view {
    bool excluded = false;       // either of the task list's exclusion flags
    uint8_t state = 0;           // her surface state
    bool current_blocks = false; // another task's script will not let combat covers interrupt it
    uint8_t mask = 0xFF;
    uint32_t due = 0, now = 0;
    bool has_enemy = false;
    float remembered_off_sq = 0.0f; // remembered enemy place to its actual place, squared
    float distance_sq = 0.0f;       // remembered enemy place to her, squared
    float dist_min = 0.0f, dist_max = 0.0f;
    bool runs_without_enemy = false;
};
bool gate(const gate_view& g, uint32_t action);

// Whether she turns toward an enemy at yaw (degrees, signed) from her facing, on wall side state,
// with the last turn's stamp (its start + 2000 ms; 0: never turned).
bool turn_wanted(uint8_t state, float yaw, uint32_t stamp, uint32_t now);
// The side check of a striking part: false while the enemy is on the wall's far side (state 2 and
// yaw below 0, state 3 and yaw above 0); else the yaw to set as "enemy_yaw", pushed to a quarter
// turn on a cover that cannot be struck round on that side.
bool strike_yaw(uint8_t state, float yaw, const cover_record* cover, float& out);
// The lookout's test: on a cover with the side's flag (16 on side 2, 8 on side 3) whose facing
// points away from the enemy's remembered place by more than a third.
bool lookout_faces(uint8_t state, const cover_record& cover, const vec3f& enemy);

// Whether heavy damage takes her out of an action: drops allowed, and on the map at least 2.69 m
// above the ground point below her.
inline bool heavy_damage_drops(uint8_t mask, bool on_map, float height) {
    return (mask & drops_allowed) && on_map && height >= drop_height;
}

} // namespace nosalis_actions

class nosalis_action_task : public scripted_task {
  public:
    void bind(nosalis_female_brain_unit* b, uint32_t action_index);
    bool can_activate(bool restricted, bool dead) override;
    void on_activate(brain_task* previous) override;
    void on_deactivate(brain_task* next) override;
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    // The script's own test first; heavy damage then only where she hangs 2.69 m or more above
    // the ground with drops allowed. The turn is never interrupted this way.
    bool is_interrupted_by(uint32_t precond) const override;
    const char* name() const override { return action == nosalis_actions::turn ? "turn" : "script"; }
    uint8_t default_script_id() override;
    // Turn and wait also run while she has no enemy.
    virtual bool runs_without_enemy() const {
        return action == nosalis_actions::turn || action == nosalis_actions::wait;
    }
    // The gate over her brain's present state.
    bool passes_gate(bool restricted, bool dead) const;
    // Counts the run down; below 0 the action's cooldown starts (none for the mental index).
    void count_down();

    nosalis_female_brain_unit* unit = nullptr;
    uint32_t action = 0;
    int32_t count = 1;
    uint32_t stamp = 0;

  private:
    void draw();
    // A striking part waits for the enemy to come round to her side.
    bool waiting_ = false;
    bool try_strike_part(const ai_part& p);
};
