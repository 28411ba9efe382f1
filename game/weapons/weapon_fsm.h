// The weapon's parts that run its states: the state machine over the weapon states (fire and aim
// set the input, the update compares the target with the current state and starts the next one,
// each state's entry action starts a first-person motion) and the animated part, whose motion
// ends drive the next step through their marks.
#pragma once

#include <cstdint>

#include "game/items/item_parts.h"

class weapon;

class weapon_fsm final : public item_fsm {
  public:
    explicit weapon_fsm(weapon* owning_weapon);
    // Events 29 (fire) and 30 (aim); flags bit 0 pressed, bit 2 the input's flag.
    bool on_input(uint32_t action, uint32_t flags, uint32_t extra) override;
    void link(uint16_t value, uint32_t flags) override;
    bool evaluate_busy(uint8_t s, int arg) const override;
    // The weapon's switch: the base rule, the new state's entry action, then the listeners.
    void switch_state(uint8_t s, int arg) override;
    void update_transitions() override;
    // The holder's inventory hears of a change of the busy flag, unless its weapon in the hands
    // holds this one as its left-hand item (that weapon speaks for both).
    void on_busy_changed(bool b) override;
    bool can_notify_busy() const override;
    weapon* w;
    uint16_t linked_entity_id = 0xFFFF;
};

class weapon_anim final : public item_anim {
  public:
    explicit weapon_anim(weapon* owning_weapon);
    void on_anim_end(const str_shared& name, uint32_t mark) override;
    // Another motion cuts a script's motion, which ends it for the script.
    void play(bool hud_mode, const str_shared& name, uint32_t option, uint32_t mark) override;
    void on_visual_created() override;
    weapon* w;
};

// The name scripts and the log give a weapon state; the empty name for a state without one.
const char* weapon_state_name(uint8_t state);
