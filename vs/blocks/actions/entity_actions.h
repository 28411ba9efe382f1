// The entity actions for movement, damage and attachment: move an entity to a place or into a
// cover, explode or destroy it, switch it, clear its user, toggle it, attach it to another entity,
// a script or the head-up display, and detach it.
//
// The blocks hold, load, save and clone their members here; what they do to an entity belongs to
// the entity's side. Game thread only.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/actions/npc/npc_action_io.h"

// "actions/move", also the base of "actions/move2cover" and the saved-position block.
class action_move : public action {
  public:
    action_move() : action(false) {}
    ~action_move() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_move);
    // Teleports the target to the first live entity through "dest" (its world pose, kept in part
    // by the flags, plus the offset), then ends; with none there "failed" fires and it does not
    // end. Covers as destinations wait for the cover database's pose query.
    void activate_target(const weak_ref& entity) override;
    // The destination's pose; false for none.
    virtual bool destination(matrix& out);

    pin_output dest;
    pin_output failed;
    vec3f offset{0, 0, 0};
    // The low 5 bits are the property; a load keeps the upper 3 as they were.
    uint8_t flags = 0;
};

class action_move2cover final : public action_move {
  public:
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_move2cover& o);
    template <class F> void fields(F& f);

    float min_distance = 0.0f;
    float max_distance = 5.0f;
    uint8_t cover_type = 255;
    uint8_t follow_link = 255;
    bool strict_lock = false;
    bool accessibility_check = false;
};

// The hit of "actions/hit" and "actions/gasmask hit": who deals it, where, of which type and power.
class action_hit_base : public action {
  public:
    action_hit_base() : action(false) {}
    ~action_hit_base() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_hit_base);
    // The first entity through the "initiator" pin, else the stored link's; empty when neither.
    weak_ref hit_initiator();

    pin_output initiator;
    uobject_link initiator_link;
    str_shared bone;
    uint8_t hit_type = 3;
    float amount = 0.0f;
    // Bits 0 and 1 of "flags".
    bool hit_flags[2] = {false, true};
};

template <int Kind> class hit_action final : public action_hit_base {
  public:
    void copy_from(const hit_action& o) { action_hit_base::copy_from(o); }
    // The entity hit: each target takes the block's hit (the gas mask's variant: the worn mask of
    // each player among them), and the block ends at once.
    void activate_target(const weak_ref& entity) override;

  private:
    // The block's hit on one entity's script target; nothing for an entity without one.
    void deliver_hit(const weak_ref& entity);
};
using action_hit = hit_action<0>;
using action_gasmask_hit = hit_action<1>;

class action_explode final : public action {
  public:
    action_explode() : action(false) {}
    ~action_explode() override { initiator.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_explode);
    // The first entity through "initiator"; empty when none.
    weak_ref explosion_initiator();

    pin_output initiator;
    uint8_t hit_type = 4;
    float amount = 0.0f;
};

// Actions that run their activation within the activating call: Kind 0 destroys each target at
// the frame's safe point, Kind 1 has it destroy its keepsakes; both end.
template <int Kind> class immediate_action final : public action {
  public:
    immediate_action() : action(false) {}
    void queue_activate() override { on_activate(); }
    void activate_target(const weak_ref& entity) override;
    void copy_from(const immediate_action& o) { base_action::copy_from(o); }
};
using action_destroy = immediate_action<0>;
using action_destroy_keepsakes = immediate_action<1>;

// What an entity switched by "actions/activate-deactivate" asks of the block.
class activate_deactivate_source {
  public:
    virtual bool register_flag() const = 0;

  protected:
    ~activate_deactivate_source() = default;
};

class action_activate_deactivate final : public action, public activate_deactivate_source {
  public:
    action_activate_deactivate() : action(false) {}
    NPC_ACTION_DECLS(action_activate_deactivate) { f.prop("register", register_); }
    bool register_flag() const override { return register_; }
    // A live target is switched to "register" and the block ends; a missing or dead one is only
    // reported to the developer.
    void activate_target(const weak_ref& entity) override;
    // "finish_sig", then "_do_register".
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // Stores "register" where it is given; true: a value was stored.
    bool query_active(bool& out) const {
        out = register_;
        return true;
    }
    bool register_ = false;
};

using action_clear_user = npc_plain_action<false, 400>;

// "toggle" queues its call on the game object's frame list; a block that dies withdraws it.
class action_toggle final : public action {
  public:
    action_toggle();
    ~action_toggle() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void copy_from(const action_toggle& o) { base_action::copy_from(o); }
    void queue_toggle();
    // "action_toggle:on_toggle": every target flips, in enumeration order; nothing ends or fires.
    void on_toggle();
    // Activation switches each target on and ends; deactivation switches it off and does not.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void toggle_target(const weak_ref& entity);

    delegate toggle_input;
};

class alignas(16) action_attach : public action {
  public:
    action_attach() : action_attach(false) {}
    // The camera's attachment builds on this one with a deactivate input.
    explicit action_attach(bool deactivate) : action(deactivate), offset(matrix_43T::identity()) {}
    ~action_attach() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_attach);
    // The first live entity through the "owner" pin, else the stored link's.
    weak_ref owner_entity();
    // Hangs the target on the owner ("auto_offset": where the locator sits, else at "offset"),
    // then ends, whether or not anything was hung.
    void activate_target(const weak_ref& entity) override;

    matrix_43T offset;
    pin_output owner;
    uobject_link owner_link;
    str_shared bone;
    bool auto_offset = false;
};

class action_detach final : public action {
  public:
    action_detach() : action(false) {}
    ~action_detach() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_detach);
    weak_ref owner_entity();
    // Takes the target off its parent when an owner exists (it need not be that parent), then ends.
    void activate_target(const weak_ref& entity) override;

    pin_output owner;
    uobject_link owner_link;
};

class action_detach_all final : public action {
  public:
    action_detach_all() : action(false) {}
    NPC_ACTION_DECLS(action_detach_all) { f.prop("recursively", recursively, io_bool32); }
    int32_t recursively = 0;
};

// Both its inputs act within the call.
class action_attach_vs final : public action {
  public:
    action_attach_vs() : action(true) {}
    void queue_activate() override { on_activate(); }
    void queue_deactivate() override { on_deactivate(); }
    NPC_ACTION_DECLS(action_attach_vs) {
        f.prop("name", name);
        f.prop("vs", vs, [](str_shared& v) { return io_tagged(archive_string_kind::vs_ref, v); });
    }
    // The target attaches "vs" under "name" and the block ends, also when the target refuses it;
    // without both strings nothing happens. Deactivation detaches the name again.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    str_shared name;
    str_shared vs;
};

class alignas(16) action_attach_to_hud final : public action {
  public:
    action_attach_to_hud() : action(true), offset(matrix_43T::identity()) {}
    NPC_ACTION_DECLS(action_attach_to_hud) {
        f.prop("attp", attp);
        f.prop("offset", offset);
    }
    // Each target is carried on the HUD's point, then the block ends; deactivation lets each go.
    // A refusal is the HUD's development message; the block still ends.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    matrix_43T offset;
    str_shared attp;
};

// "actions/entity/useful for player": marks each target useful for the player ("flags0": bit 0
// the flag, bit 1 whether a target that is no item must carry an attached loot item). It never
// ends.
class action_set_useful final : public action {
  public:
    action_set_useful() : action(false) {}
    NPC_ACTION_DECLS(action_set_useful);
    void activate_target(const weak_ref& entity) override;
    bool flag = true;
    bool check_attached_loot = true;
};

// "actions/zone type": each target that is a zone takes "zone_type" and the block ends.
class action_zone_type final : public action {
  public:
    action_zone_type() : action(false) {}
    NPC_ACTION_DECLS(action_zone_type);
    void activate_target(const weak_ref& entity) override;
    uint8_t zone_type = 0;
};

// "actions/milestone": kept so that old scripts load; its activation only asks for its removal
// (when the level has a player) and ends. Its one output is "finish"; "milestone" is unused.
class action_milestone final : public action {
  public:
    action_milestone() : action(false) {}
    NPC_ACTION_DECLS(action_milestone);
    void on_activate() override;
    void enumerate_outputs(pin_visitor visit, void* user) override {
        base_action::enumerate_outputs(visit, user);
    }
    str_shared milestone;
};
