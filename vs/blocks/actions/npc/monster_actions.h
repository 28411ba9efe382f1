// The monster actions: the states and modes of lurkers, the librarian, the aquatic monsters, the
// arachnid, the nosalis female, the watchman group and the harpy, and of monster groups.
//
// The blocks hold, load, save and clone their members here; what they do to a monster belongs to
// the monster's side. Game thread only.
#pragma once

#include <cstdint>

#include "vs/blocks/actions/npc/npc_action_io.h"
#include "vs/blocks/actions/npc/npc_combat_actions.h"

// An action that lists its two base pins under names of its own (links go by position).
class monster_action : public action {
  public:
    monster_action(bool deactivate, const char* target_name, const char* finish_name)
        : action(deactivate), target_name_(target_name), finish_name_(finish_name) {}
    void enumerate_outputs(pin_visitor visit, void* user) override {
        visit(user, &target, target_name_);
        visit(user, &finish, finish_name_);
    }

  private:
    const char* target_name_;
    const char* finish_name_;
};

class action_set_lurkers_state final : public monster_action {
  public:
    action_set_lurkers_state() : monster_action(false, "* lurker *", "finished") {}
    NPC_ACTION_DECLS(action_set_lurkers_state);
    // Each live lurker target sets the state for its group; "finished" fires for each that took it.
    void activate_target(const weak_ref& entity) override;
    uint8_t state = 0;
    bool force_nolair_attack = false;
};

// "aggro_time" is stored as seconds and held as whole milliseconds.
class action_set_librarian_aggro final : public monster_action {
  public:
    action_set_librarian_aggro() : monster_action(false, "librarian", "finished") {}
    NPC_ACTION_DECLS(action_set_librarian_aggro);
    // Each librarian target takes the new aggression; "finished" fires for each that took it.
    void activate_target(const weak_ref& entity) override;
    // The time to set from what is left (current): the sum with "only_add_aggro"; false (nothing
    // to set) when "do_not_increase" meets more left or "do_not_decrease" less.
    bool new_time(uint32_t current, uint32_t& out) const;
    // Seconds onto whole milliseconds, truncated; NaN gives 0, values past the s32 range its ends.
    static int32_t milliseconds_of(float seconds);

    int32_t aggro_time = 0;
    bool force = false;
    bool do_not_increase = false;
    bool do_not_decrease = false;
    bool only_add_aggro = false;
};

class action_set_librarian_scripted_ex final : public monster_action {
  public:
    action_set_librarian_scripted_ex() : monster_action(true, "librarian", "finished") {}
    void copy_from(const action_set_librarian_scripted_ex& o) { base_action::copy_from(o); }
    // Activation holds the librarian's own task back, deactivation lets it go; nothing fires.
    void activate_target(const weak_ref& entity) override { set_scripted(entity, true); }
    void deactivate_target(const weak_ref& entity) override { set_scripted(entity, false); }
    void set_scripted(const weak_ref& entity, bool on);
};

// Also made as "actions/monster/aqua_monster_mode".
class action_aqua_male_mode final : public monster_action {
  public:
    action_aqua_male_mode() : monster_action(false, "aqua_monster", "finished") {}
    NPC_ACTION_DECLS(action_aqua_male_mode);
    bool set_water = false;
    bool water = false;
    bool set_tired = false;
    bool tired = false;
};

class action_aqua_monster_mode_new final : public monster_action {
  public:
    action_aqua_monster_mode_new() : monster_action(false, "aqua_monster", "finished") {}
    NPC_ACTION_DECLS(action_aqua_monster_mode_new);
    uint8_t am_state = 255;
    bool tc = false;
};

class action_aqua_female_state final : public monster_action {
  public:
    action_aqua_female_state() : monster_action(false, "aqua_female", "finished") {}
    NPC_ACTION_DECLS(action_aqua_female_state);
    uint8_t state = 0;
};

class action_aqua_male_unhide final : public monster_action {
  public:
    action_aqua_male_unhide() : monster_action(false, "aqua_male", "finished") {}
    void copy_from(const action_aqua_male_unhide& o) { base_action::copy_from(o); }
};

using action_aqua_female_sputum = npc_plain_action<false, 300>;
using action_group_behaviour_allowed = npc_plain_action<true, 301>;
using action_watchman_get_reinforcements = npc_plain_action<true, 302>;
using action_demon_ragdoll = npc_plain_action<false, 303>;

class action_arahind_state final : public monster_action {
  public:
    action_arahind_state() : monster_action(false, "arahind", "finished") {}
    NPC_ACTION_DECLS(action_arahind_state);
    uint8_t state = 0;
    uint32_t state_timer = 3000; // ms
};

class action_group_behaviour_params final : public action {
  public:
    action_group_behaviour_params() : action(false) {}
    NPC_ACTION_DECLS(action_group_behaviour_params);
    float orbit_radius = -1.0f;
    uint8_t group_model = 255;
};

class action_pathfind_collision final : public action {
  public:
    action_pathfind_collision() : action(true) {}
    ~action_pathfind_collision() override { object.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_pathfind_collision) { f.pin(object); }
    pin_output object;
};

// The human attack order's loader and pins, with the nosalis female's attacks.
class action_nosalis_female_action final : public action, public action_attack_part {
  public:
    action_nosalis_female_action() : action(false), action_attack_part(true) {}
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_nosalis_female_action& o);
    const attack_type_name* attack_types(uint32_t& count) const override;
};

class action_nosalis_female_state final : public action {
  public:
    action_nosalis_female_state() : action(false) {}
    NPC_ACTION_DECLS(action_nosalis_female_state) { f.prop("_state", state); }
    uint8_t state = 0;
};

class action_nosalis_female_anchor final : public action {
  public:
    action_nosalis_female_anchor() : action(true) {}
    ~action_nosalis_female_anchor() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_nosalis_female_anchor) {
        f.pin(anchor);
        f.pin(failed);
        f.prop("radius", radius);
    }
    pin_output anchor;
    pin_output failed;
    float radius = -1.0f;
};

class action_nosalis_female_sleep final : public action {
  public:
    action_nosalis_female_sleep() : action(true) {}
    ~action_nosalis_female_sleep() override { anchor.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_nosalis_female_sleep) { f.pin(anchor); }
    pin_output anchor;
};

class action_monster_passive final : public action {
  public:
    action_monster_passive() : action(true) {}
    NPC_ACTION_DECLS(action_monster_passive) { f.prop("mode", mode); }
    // Activation sets the configured mode, deactivation mode 0; each ends only when the monster
    // took it.
    void activate_target(const weak_ref& entity) override { set_mode(entity, mode); }
    void deactivate_target(const weak_ref& entity) override { set_mode(entity, 0); }
    void set_mode(const weak_ref& entity, uint8_t m);
    uint8_t mode = 255;
};
