// The NPC combat actions: open fire and its queue, one shot, light sensitivity, scripted and free
// fire, gun modes, enemies and friends, scripted, static, cover and common combat, cover-task
// timing, alert search, no combat, turn limits and threat checks; then immunities, group release,
// melee-kill and reload permissions, hit power, weapon changes, the human attack order, the
// biomass and lian attacks, and the dark monsters' anger and animation speed.
//
// The blocks hold, load, save and clone their members here; what they do to a character belongs to
// the character's side. Game thread only.
#pragma once

#include <cstdint>
#include <iterator>
#include <numbers>
#include <type_traits>

#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/actions/npc/npc_action_io.h"
#include "vs/blocks/actions/npc/npc_orders.h"
#include "vs/u_vs_core/vs_npc_target.h"

// What a firing NPC reads from its order.
class fire_order_source {
  public:
    // The first entity through "object", else the "target" link's entity; empty when neither.
    virtual weak_ref fire_target() = 0;
    virtual uint32_t min_queue_size() const = 0;
    virtual uint32_t max_queue_size() const = 0;
    virtual uint32_t min_queue_interval() const = 0;
    virtual uint32_t max_queue_interval() const = 0;
    virtual bool ignore_ammo() const = 0;

  protected:
    ~fire_order_source() = default;
};

class action_open_fire final : public action, public fire_order_source {
  public:
    action_open_fire() : action(true) {}
    ~action_open_fire() override { object.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_open_fire);

    weak_ref fire_target() override;
    uint32_t min_queue_size() const override { return min_queue; }
    uint32_t max_queue_size() const override { return max_queue; }
    uint32_t min_queue_interval() const override { return min_interval; }
    uint32_t max_queue_interval() const override { return max_interval; }
    bool ignore_ammo() const override { return ignore_ammo_flag != 0; }
    // Each target's brain takes the fire parameters and starts its fire task (also with nobody to
    // fire at: the brain picks its enemy); deactivating stops the fire. "finish" once a target took
    // the order.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    vs_fire_params fire_params();

    pin_output object;
    uobject_link fire_link;
    uint32_t min_queue = 0;
    uint32_t max_queue = 0;
    uint32_t min_interval = 0;
    uint32_t max_interval = 0;
    uint8_t instant = 0;
    uint8_t ignore_ammo_flag = 0;
};

// A weapon fires once: a human holding it plays its shooting gesture unless "skip_delta"; the
// block ends whatever the target is.
class action_one_shot final : public action {
  public:
    action_one_shot() : action(false) {}
    NPC_ACTION_DECLS(action_one_shot);
    void activate_target(const weak_ref& entity) override;

    uint8_t ai_sound = 1;
    uint8_t skip_delta = 0;
    uint8_t disable_effects = 0;
};

// The bounds and scale are fixed: no property sets them.
class action_luminocity final : public action {
  public:
    action_luminocity() : action(true) {}
    NPC_ACTION_DECLS(action_luminocity);
    // Each creature measures the light where it stands as its luminosity; the block then ends.
    void activate_target(const weak_ref& entity) override;
    float apply(float luminosity) const {
        const float v = luminosity * scale;
        return v < lower ? lower : (v > upper ? upper : v);
    }

    float lower = 0.0f;
    float upper = 1.0f;
    float scale = 1.0f;
};

// A human's switch the block turns on as it activates and off as it deactivates: scripted fire,
// free-gun mode, animated gun mode, the human brain's alert search, and (no switch at all) common
// combat, which only ends. "finish" once a character took it; a character without the switch
// never ends the block.
enum class npc_switch : uint8_t { scripted_fire, freegun, animated_gunmode, alert_search, common_combat };
template <npc_switch Which> class action_npc_switch final : public action {
  public:
    action_npc_switch() : action(true) {}
    void copy_from(const action_npc_switch& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
};
extern template class action_npc_switch<npc_switch::scripted_fire>;
extern template class action_npc_switch<npc_switch::freegun>;
extern template class action_npc_switch<npc_switch::animated_gunmode>;
extern template class action_npc_switch<npc_switch::alert_search>;
extern template class action_npc_switch<npc_switch::common_combat>;
using action_scripted_fire = action_npc_switch<npc_switch::scripted_fire>;
using action_freegun = action_npc_switch<npc_switch::freegun>;
using action_animated_gunmode = action_npc_switch<npc_switch::animated_gunmode>;
using action_common_combat = action_npc_switch<npc_switch::common_combat>;
using action_alert_search_enable = action_npc_switch<npc_switch::alert_search>;
// Each target walks up to the threat its brain remembers; "finish" once there. Deactivating stops
// the walk.
class action_check_threat final : public action {
  public:
    action_check_threat() : action(true) {}
    ~action_check_threat() override { withdraw(); }
    void copy_from(const action_check_threat& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void stop() override { withdraw(); }

  private:
    void withdraw() { served.withdraw_all(this, sizeof(*this)); }
    npc_orders::served_list served;
};
// While active, the AI group of each target's brain is free to go; targets without a brain in a
// group are skipped, activation and deactivation end the block.
class action_free2go final : public action {
  public:
    action_free2go() : action(true) {}
    void copy_from(const action_free2go& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
};
// While active, no melee kill may take the creatures; activation and deactivation end the block.
class action_forbid_melee_kill final : public action {
  public:
    action_forbid_melee_kill() : action(true) {}
    void copy_from(const action_forbid_melee_kill& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
};

class action_set_enemy final : public action {
  public:
    action_set_enemy() : action(true) {}
    ~action_set_enemy() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_set_enemy);
    // Each target takes the enemy into its memory, else "failed" fires with the reason logged.
    void activate_target(const weak_ref& entity) override;
    // The enemy loses the mark the activation gave it; the action does not end.
    void deactivate_target(const weak_ref& entity) override;
    // The first entity through the "enemy" output, else the "enemy" link's.
    weak_ref chosen_enemy();

    pin_output failed;
    pin_output enemy;
    uobject_link point_link;
    uobject_link enemy_link;
    bool threat = false;
    bool lock = false;
};

class action_make_friend final : public action {
  public:
    action_make_friend() : action(false) {}
    NPC_ACTION_DECLS(action_make_friend);
    // Each target's group relation becomes the byte; the block then ends.
    void activate_target(const weak_ref& entity) override;
    uint8_t make_friend_type = 0;
};

class action_make_scripted final : public action {
  public:
    action_make_scripted() : action(false) {}
    NPC_ACTION_DECLS(action_make_scripted);
    // Each character takes the scripted mark (or loses it); the block ends.
    void activate_target(const weak_ref& entity) override;
    bool make_scripted = false;
};

class action_static_combat final : public action {
  public:
    action_static_combat() : action(true) {}
    NPC_ACTION_DECLS(action_static_combat);
    // Each target fights from its place (or, switched off, no longer); the block then ends.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;

    str_shared static_idle;
    str_shared static_attack;
    str_shared static_reload_idle;
    uint8_t make_static_combat = 0;
    uint8_t force_active_wo_enemy = 0;
};

class action_static_combat_anchor final : public action {
  public:
    action_static_combat_anchor() : action(false) {}
    ~action_static_combat_anchor() override { anchor.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_static_combat_anchor);
    // Each target fights beside the first entity the "anchor" pin reaches; the block then ends.
    void activate_target(const weak_ref& entity) override;

    pin_output anchor;
    float radius = -1.0f;
    float enemy_dist = -1.0f;
};

// Also registered as "actions/ai/cover combat".
class action_cover_combat final : public action {
  public:
    action_cover_combat() : action(true) {}
    NPC_ACTION_DECLS(action_cover_combat);
    // A human brain may fight from covers by the value while the block is active, and by its
    // opposite after; the block ends on the first human brain that took it.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    int32_t make_cover_combat = 0;
};

// Times in milliseconds.
class action_cover_task_params final : public action {
  public:
    action_cover_task_params() : action(false) {}
    NPC_ACTION_DECLS(action_cover_task_params);
    // A human brain's cover task takes the six values; the block ends on the first that did.
    void activate_target(const weak_ref& entity) override;

    uint32_t enemy_seen_timeout = 5000;
    uint32_t aim_while_lookout_timeout = 1000;
    uint32_t lookout_min = 500;
    uint32_t lookout_max = 1000;
    uint32_t lookout_cooldown_min = 250;
    uint32_t lookout_cooldown_max = 2000;
};

class action_no_combat final : public action {
  public:
    action_no_combat() : action(false) {}
    NPC_ACTION_DECLS(action_no_combat);
    // Each brain ignores its enemies by the value; the block ends on the first brain.
    void activate_target(const weak_ref& entity) override;
    bool make_no_combat = false;
};

class action_set_turn_options final : public action {
  public:
    action_set_turn_options() : action(false) {}
    NPC_ACTION_DECLS(action_set_turn_options);
    // The brain takes the options; without one the line "!G cannot set turn options [entity has
    // no brains] [<name>]". Ends either way.
    void activate_target(const weak_ref& entity) override;

    int32_t can_turn_body = 0;
    float max_heading = std::numbers::pi_v<float> / 4;
    float max_pitch = std::numbers::pi_v<float> / 4;
};

// ---- immunities, permissions and attacks ---------------------------------------------------------

class action_immunities final : public action {
  public:
    static constexpr uint32_t coefficient_count = 17;
    action_immunities();
    NPC_ACTION_DECLS(action_immunities);
    // The coefficient of a hit type (0..13, 100..102); null for another.
    float* coefficient(uint32_t hit_type);
    // Each target takes the coefficients while the block is active, and 1 for every type after.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;

    // Hit types 0..13, then 100, 101, 102.
    float coefficients[coefficient_count];
};

class action_hit_power final : public action {
  public:
    action_hit_power() : action(false) {}
    NPC_ACTION_DECLS(action_hit_power);
    // Each character's weapon hits are multiplied by the power; the block ends.
    void activate_target(const weak_ref& entity) override;
    float power = 1.0f;
};

// "finish" once the target's weapon is loaded; a refused reload ("if_need" with a full
// magazine, no magazine) never ends.
class action_npc_reload final : public action {
  public:
    action_npc_reload() : action(false) {}
    ~action_npc_reload() override { withdraw(); }
    NPC_ACTION_DECLS(action_npc_reload);
    void activate_target(const weak_ref& entity) override;
    void stop() override { withdraw(); }
    bool if_need = false;

  private:
    void withdraw() { served.withdraw_all(this, sizeof(*this)); }
    npc_orders::served_list served;
};

// Each target's brain may change weapons by itself, or not; the block ends.
class action_allow_weapon_change final : public action {
  public:
    action_allow_weapon_change() : action(false) {}
    NPC_ACTION_DECLS(action_allow_weapon_change);
    void activate_target(const weak_ref& entity) override;
    bool allow = false;
};

// "finish" once the target holds the weapon asked for (at once when it does already); a
// character without both weapons never ends it.
class action_weapon_change final : public action {
  public:
    action_weapon_change() : action(false) {}
    ~action_weapon_change() override { withdraw(); }
    NPC_ACTION_DECLS(action_weapon_change);
    void activate_target(const weak_ref& entity) override;
    void stop() override { withdraw(); }
    bool ranged = false;

  private:
    void withdraw() { served.withdraw_all(this, sizeof(*this)); }
    npc_orders::served_list served;
};

// An attack order: the character attacks the first entity through "object" with "_attack_type",
// making it its enemy first when "_set_enemy" says so.
class action_attack_part {
  public:
    struct attack_type_name {
        const char* name;
        uint8_t value;
    };
    explicit action_attack_part(bool set_enemy_default) : set_enemy(set_enemy_default) {}
    virtual ~action_attack_part() { object.reset(); }
    // The enclosing class's attack types, for the editor.
    virtual const attack_type_name* attack_types(uint32_t& count) const = 0;
    // "_attack_type", "_set_enemy".
    bool load(archive_stream& ar);
    void save(archive_stream& ar);
    void copy_from(const action_attack_part& o);

    pin_output object;
    uint8_t attack_type = 0;
    bool set_enemy;
};

// A human's close-combat action toward the first entity through "object" (none: nothing); with
// "_set_enemy" the object becomes its locked enemy first. Type "none" starts nothing and never
// ends; a block that goes takes its end back from the humans it served.
class action_human_action final : public action, public action_attack_part {
  public:
    action_human_action() : action(false), action_attack_part(false) {}
    ~action_human_action() override;
    void activate_target(const weak_ref& entity) override;
    // The angle from where the NPC faces (its heading) to the object, in [-pi, pi).
    static float facing_angle(const float (&npc)[3], float heading, const float (&object)[3]);
    npc_orders::served_list served;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_human_action& o);
    const attack_type_name* attack_types(uint32_t& count) const override;
};

// The monster calls its three operations back during the attack.
class biomass_attack_listener {
  public:
    virtual void attack_finished() = 0;
    virtual void left_attack() = 0;
    virtual void right_attack() = 0;

  protected:
    ~biomass_attack_listener() = default;
};

class action_biomass_attack final : public action, public biomass_attack_listener {
  public:
    action_biomass_attack();
    ~action_biomass_attack() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_biomass_attack& o);
    template <class F> void fields(F& f) {
        f.pin(attack_target);
        f.pin(attack_left);
        f.pin(attack_right);
    }
    void activate_target(const weak_ref& entity) override;
    void attack_finished() override { finish.signal(); }
    void left_attack() override { attack_left.signal(); }
    void right_attack() override { attack_right.signal(); }
    void default_state();

    pin_output attack_target;
    pin_output attack_left;
    pin_output attack_right;
    delegate default_state_input;
};

class action_broadened_lian_attack final : public action {
  public:
    action_broadened_lian_attack();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void copy_from(const action_broadened_lian_attack& o) { base_action::copy_from(o); }
    void default_state() {}

    delegate default_state_input;
};

// Anger 1.0 on activation, 0.0 on deactivation; "finish" fires once for each target either way.
class action_dark_make_angry final : public action {
  public:
    action_dark_make_angry() : action(true) {}
    void copy_from(const action_dark_make_angry& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;

  private:
    void set_anger(const weak_ref& entity, float anger);
};

// Runs its activation within the activating call.
class action_anim_speed final : public action {
  public:
    action_anim_speed() : action(false) {}
    void queue_activate() override { on_activate(); }
    NPC_ACTION_DECLS(action_anim_speed) { f.prop("anim_speed", anim_speed); }
    float anim_speed = 1.0f;
};
