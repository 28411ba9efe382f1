// The entity actions for entity state and special objects: restore saved positions, blink, set
// ambient-occlusion and auxiliary values, override materials, show hit marks, protect from death,
// stretch, break ice, shadow lamps, arm the siege bomb, step a headquarters object, show bones,
// howl, throw dynamite and grenades, and switch lights and ladders.
//
// The blocks hold, load, save and clone their members here; what they do to an entity belongs to
// the entity's side. Game thread only.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/actions/entity_actions.h"
#include "vs/blocks/actions/npc/npc_action_io.h"
#include "vs/blocks/headquarter_listener.h"

// The base of the save-position blocks: "savepos" keeps where each target stands, "restore" puts
// it back. Of "actions/move" only the members stay: its inputs and pins are not listed.
class action_savepos_base : public action_move {
  public:
    action_savepos_base();
    ~action_savepos_base() override;
    // "savepos", "restore".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "saved", "restored".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_savepos_base& o);
    // What the inputs ask of the entities is the entity side's; here the block only takes the call.
    virtual void on_savepos() {}
    virtual void on_restore() {}

    delegate savepos_input;
    delegate restore_input;
    pin_output saved;
    pin_output restored;
};

// "actions/entity/move_restore": the poses its targets had, kept in the block (one inline) and in
// the saved game, and "move" sends them to "movepos".
class alignas(16) action_move_restore final : public action_savepos_base {
  public:
    // A saved game names at most this many poses.
    static constexpr uint32_t max_saved_poses = 0xFFFF;
    action_move_restore();
    ~action_move_restore() override;
    // "savepos", "restore", "move".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", "finish", "saved", "restored", "moved".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // "finish_sig", "savedposes", then each "savedpose". A count past 65535 or past the bytes left
    // is refused with a line and the block keeps its poses.
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const action_move_restore& o);
    // "savepos": the list holds each target's pose now, in target order, then "saved".
    void on_savepos() override;
    // "restore": the first saved pose to each target in order while poses last, then "restored"
    // once; an empty list does nothing.
    void on_restore() override;
    // "move": every target to "movepos", then "moved".
    void on_move();
    // The 4 x 3 form (a column per axis, the position in the fourth column) and back.
    static matrix_43T narrow_pose(const matrix& m);
    static matrix widen_pose(const matrix_43T& t);

    delegate move_input;
    pin_output moved;
    matrix movepos;
    u_small_vector<matrix_43T, 1> saved_poses;
};

// Activation asks each target's blink, deactivation withdraws it; the block never ends.
class action_blink final : public action {
  public:
    action_blink() : action(true) {}
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    NPC_ACTION_DECLS(action_blink) { f.prop("blink_prevent", blink_prevent); }
    bool blink_prevent = false;
};

// One word: the ambient-occlusion value in 30 bits, then the automatic and immediate flags.
class action_set_dao_value final : public action {
  public:
    static constexpr uint32_t value_mask = 0x3FFFFFFF;
    static constexpr uint32_t auto_bit = 1u << 30;
    static constexpr uint32_t imm_bit = 1u << 31;
    action_set_dao_value() : action(true) {}
    // Each target takes the percentage as its DAO target and fires "finish"; the deactivation
    // fires "finish" per target as well.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    NPC_ACTION_DECLS(action_set_dao_value);
    uint32_t dao_val() const { return word & value_mask; }
    // The percentage as a 16-bit target, clamped.
    uint16_t dao_target() const {
        const double v = double(dao_val()) * 0.01 * 65535.0;
        return v >= 65535.0 ? uint16_t(65535) : uint16_t(uint32_t(v));
    }
    uint32_t word = 0;
};

// The colour animation is held by its interned name; "color" is stored with four components of
// which three are the block's.
class action_set_aux_value final : public action {
  public:
    action_set_aux_value() : action(true) {}
    NPC_ACTION_DECLS(action_set_aux_value);
    // The value keys carry this flag while a colour animation drives the value instead.
    static constexpr uint64_t animated_key = 0x10000;
    str_shared coloranim;
    vec3f color{0.0f, 0.0f, 0.0f};
    vec3i blend_time{0, 0, 0};
    bool looped = true;
    bool enabled_x = true;
    bool enabled_y = true;
    bool enabled_z = true;
};

class action_override_material final : public action {
  public:
    action_override_material() : action(true) {}
    NPC_ACTION_DECLS(action_override_material) { f.prop("preset", preset, io_choice_text); }
    str_shared preset;
};

class action_show_hitmark final : public action {
  public:
    action_show_hitmark() : action(false) {}
    // The HUD shows kind 1, plus 2 for a friend's hit and 4 for an attached one's, once per target
    // that is set; the block ends in any case.
    void activate_target(const weak_ref& entity) override;
    uint32_t kind() const { return 1u + (hit_friend ? 2u : 0u) + (hit_attach ? 4u : 0u); }
    NPC_ACTION_DECLS(action_show_hitmark);
    int32_t hit_attach = 0;
    int32_t hit_friend = 0;
    float hit_power = -1.0f;
};

// "actions/cap_health": keeps the targets' health between its borders (-1: no border).
class action_cap_health final : public action {
  public:
    static constexpr uint32_t full_protection_bit = 0x1;
    static constexpr uint32_t exclude_collision_bit = 0x2;
    action_cap_health() : action(true) {}
    ~action_cap_health() override { finish_detach.reset(); }
    // "target", "finish", "finish detach".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // Physical targets take the borders and flags and the block ends; deactivation takes them off
    // again and fires "finish detach" for each physical target instead.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    NPC_ACTION_DECLS(action_cap_health);
    pin_output finish_detach;
    float low_health_border = -1.0f;
    float high_health_border = -1.0f;
    uint32_t bits = 0;
};

// Each stretchy target reaches for the first entity on "object" and ends; with none on "object"
// nothing happens. The deactivation sends each back to its idle and ends.
class action_stretchy_man final : public action {
  public:
    action_stretchy_man() : action(true) {}
    ~action_stretchy_man() override { object.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override {
        action::enumerate_outputs(visit, user);
        visit(user, &object, "object");
    }
    void copy_from(const action_stretchy_man& o) {
        base_action::copy_from(o);
        if (&o != this) object.assign(o.object.begin(), o.object.end());
    }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    pin_output object;
};

// Each ice target cracks as if from the first entity on "orient" (from a random side without
// one), and "finish" fires for each.
class action_break_ice final : public action {
  public:
    action_break_ice() : action(false) {}
    ~action_break_ice() override { orient.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override {
        action::enumerate_outputs(visit, user);
        visit(user, &orient, "orient");
    }
    void copy_from(const action_break_ice& o) {
        base_action::copy_from(o);
        if (&o != this) orient.assign(o.orient.begin(), o.orient.end());
    }
    void activate_target(const weak_ref& entity) override;
    pin_output orient;
};

// Lamps take their shadowed light type on activation and the plain one on deactivation; only the
// activation of a lamp ends the block.
class action_shadowed final : public action {
  public:
    action_shadowed() : action(true) {}
    void copy_from(const action_shadowed& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
};
using action_howl = npc_plain_action<false, 461>;

class action_arm_seige_bomb final : public action {
  public:
    action_arm_seige_bomb();
    ~action_arm_seige_bomb() override { sapper.reset(); }
    // "activate", then "destroy".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", "sapper", "finish".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_arm_seige_bomb& o);
    virtual void on_destroy() {}
    delegate destroy_input;
    pin_output sapper;
};

// "actions/headquarter": five steps applied to every target; no properties of its own.
class action_headquarter final : public vs_block {
  public:
    action_headquarter();
    ~action_headquarter() override;
    // "fwd", "bwd", "pause", "acc", "decc".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", "player".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_headquarter& o);
    // Each step acts at once, while a level exists, on every "headquarter" object of "target",
    // with the player class of the first entity of "player" (-1 for none or no player).
    void step(hq_step s);
    void on_fwd() { step(hq_step::start_capture); }
    void on_bwd() { step(hq_step::start_losing); }
    void on_pause() { step(hq_step::stop); }
    void on_acc() { step(hq_step::add_boost); }
    void on_decc() { step(hq_step::remove_boost); }
    pin_output target;
    delegate fwd_input, bwd_input, pause_input, acc_input, decc_input;
    pin_output player;
};

// Activation gives each target's bone "show", deactivation the opposite; the block never ends.
class action_show_bone final : public action {
  public:
    action_show_bone() : action(true) {}
    void activate_target(const weak_ref& entity) override { apply(entity, show); }
    void deactivate_target(const weak_ref& entity) override { apply(entity, !show); }
    NPC_ACTION_DECLS(action_show_bone);
    str_shared bone_name;
    bool show = false;

  private:
    void apply(const weak_ref& entity, bool visible);
};

// Both throws run their activation within the activating call.
class action_dynamite_throw final : public action {
  public:
    action_dynamite_throw() : action(false) {}
    ~action_dynamite_throw() override { object.reset(); }
    void queue_activate() override { on_activate(); }
    // "target", "finish", "object".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_dynamite_throw& o);
    pin_output object;
};

class action_throw_grenade final : public action {
  public:
    action_throw_grenade() : action(false) {}
    ~action_throw_grenade() override;
    void queue_activate() override { on_activate(); }
    // "dest", "target", "finish", "fail".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_throw_grenade& o);
    pin_output dest;
    pin_output fail;
};

// "onoff": 0 off, 1 on, 2 toggle; 3 as stored means "on_or_off" decides.
// "onoff" 0 puts the targets' lights out, 1 lights them, 2 switches each over; the block ends at once.
class action_turn_light final : public action {
  public:
    action_turn_light() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    NPC_ACTION_DECLS(action_turn_light);
    uint8_t onoff = 3;
};

// The loader always sets "enabled"; a block made but not loaded holds false.
class action_turn_ladder final : public action {
  public:
    action_turn_ladder() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    NPC_ACTION_DECLS(action_turn_ladder) { f.prop("enabled", enabled); }
    bool enabled = false;
};
