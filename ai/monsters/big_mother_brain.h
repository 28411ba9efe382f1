// The big mother's brain: the monster brain that can be told to ignore one named entity when it
// plans its paths, never steps aside, and whose combat task chases or closes to melee where the
// plain monster would hold aloof off the AI map while its enemy still stands on it. The grizly's:
// the plain monster brain that sets off along a route in danger without turning to it first.
#pragma once

#include "ai/monsters/monster_brains.h"
#include "core/strings/str_shared.h"

class big_mother_task : public monster_combat_task {
  public:
    uint8_t map_script_id(uint8_t id) override { return translate_big_mother_script(id); }
    // The monster's translation, then a face or chase that became a hold off the map is turned
    // into melee (too close, or near enough) or a chase, unless the enemy is off the map itself.
    uint8_t translate_big_mother_script(uint8_t id);
};

class big_mother_brain_unit : public monster_brain_unit {
  public:
    big_mother_brain_unit();
    void attach(ai_npc* npc) override;
    // The monster state, then "_pf_collision_disable".
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // The script's "pathfind collision disable": a live entity's name is ignored from now on;
    // anything else leaves no name ignored (null, which ignores nothing).
    void ignore_obstacle(const weak_ref& entity, const char* entity_name);
    // Whether an obstacle of that name counts for path planning: with no ignored name every one
    // does; the empty name ignores the nameless ones only.
    bool obstacle_counts(const char* name) const;
    // It never steps aside for anyone.
    bool may_avoid() const override { return false; }
    // How near it closes on its enemy, m.
    static constexpr float approach_distance = 2.0f;

    str_shared ignored_obstacle;
    // The level's player, as the entity keeps it told: whether the player stands off the map is
    // asked of the player's brain, whoever the enemy is (the enemy's when none is told).
    weak_ref level_player;
};

class grizly_brain_unit : public monster_brain_unit {
  public:
    grizly_brain_unit() : monster_brain_unit(brain_kind::grizly) {}
    // It turns to a route before moving off, unless in danger, where it sets off at once.
    bool turn_before_path() const override { return mental_state != mental_danger; }
};
