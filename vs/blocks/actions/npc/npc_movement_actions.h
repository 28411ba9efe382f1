// The NPC movement, path and state actions: taking cover, going to a target, falling back, finding
// and unlocking covers, interest, speech groups, dialogs, paths, patrol and cover paths, gestures,
// immortality, motion checks, the ground holder, and the mental, movement and body states.
//
// The blocks hold, load, save and clone their members here; the character reads its orders through
// the small interfaces below, and what it does with them belongs to its side. Game thread only.
#pragma once

#include <cstdint>

#include "core/containers/str_small.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/actions/npc/npc_action_io.h"
#include "vs/blocks/actions/npc/npc_orders.h"
#include "vs/blocks/npc_state_request.h"
#include "vs/u_vs_core/vs_npc_target.h"

// What a cover search asks for, and the block to hear the result.
struct cover_search_params {
    float min_dist = 0.0f;
    float max_dist = 0.0f;
    uint32_t cover_type = 0;
    delegate result;
};

// Take cover, go to target and find cover: "point" and "failed".
class goto_action : public action {
  public:
    goto_action() : action(true) {}
    ~goto_action() override;
    // A cover search's parameters; false for the blocks that search none.
    virtual bool cover_search(cover_search_params& out) {
        (void)out;
        return false;
    }
    void copy_from(const goto_action& o);
    template <class F> void fields(F& f) {
        f.pin(point);
        f.pin(failed);
    }

    pin_output point;
    pin_output failed;
};

// Each living human takes the first cover a cover block at "point" names as its script cover;
// "success" once it is in it. Deactivating clears that cover from the humans served; "failed"
// never fires.
class action_take_cover final : public goto_action {
  public:
    ~action_take_cover() override { withdraw(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_take_cover& o) { goto_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void stop() override { withdraw(); }

  private:
    void withdraw() { served.withdraw_all(this, sizeof(*this)); }
    npc_orders::served_list served;
};

// What a walking NPC reads of its destination.
class goto_target_source {
  public:
    virtual weak_ref first_point() = 0;
    virtual void points(u_vector<weak_ref>& out) = 0;
    virtual const pin_output& point_pin() const = 0;
    virtual bool search_params(cover_search_params& out) = 0;
    virtual action* owning_block() = 0;

  protected:
    ~goto_target_source() = default;
};

class action_goto_target : public goto_action, public goto_target_source {
  public:
    enum : uint8_t { flag_do_not_unlock_cover = 1, flag_need_turn = 2 };
    ~action_goto_target() override { withdraw(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // Each target walks to the first point ("success" once there, at once within
    // "not_going_range"; "failed" when it cannot); targets that are no live NPC with a brain are
    // left alone. Deactivating stops the walks this block started.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void stop() override { withdraw(); }
    // The order the targets take: to the first entity at "point", else to the first cover a
    // "covers/ref", "covers/covers name" or "covers/best_cover_ref" block there names.
    vs_goto_request goto_request();
    uint16_t point_cover();
    // The movement type's key is "movement_type" in version 0 files, "goto_movement_type" after.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_goto_target& o);
    template <class F> void fields(F& f);

    weak_ref first_point() override;
    void points(u_vector<weak_ref>& out) override;
    const pin_output& point_pin() const override { return point; }
    bool search_params(cover_search_params& out) override { return cover_search(out); }
    action* owning_block() override { return this; }

    float target_range = -1.0f;
    float not_going_range = -1.0f;
    uint8_t movement_type = 255;
    uint8_t arrival_type = 255;
    uint8_t do_not_unlock_cover = 0;
    uint8_t need_turn = 0;

  private:
    void withdraw() { served.withdraw_all(this, sizeof(*this)); }
    npc_orders::served_list served;
};

class action_find_cover final : public action_goto_target {
  public:
    ~action_find_cover() override { cover_failed.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_find_cover& o);
    template <class F> void fields(F& f) {
        f.pin(cover_failed);
        f.prop("min_dist", min_dist);
        f.prop("max_dist", max_dist);
        f.prop("cover_type", cover_type);
    }
    bool cover_search(cover_search_params& out) override;
    // The search's answer: none found fires "cover_failed".
    void on_cover_result(bool found) {
        if (!found) cover_failed.signal();
    }

    pin_output cover_failed;
    float min_dist = 1.0f;
    float max_dist = 10.0f;
    uint32_t cover_type = 0;
};

// Each target falls back from its enemy to a point between the radii; "success" once there,
// "failed" without an enemy or a point. Deactivating stops the walk.
class action_fallback final : public action {
  public:
    action_fallback() : action(true) {}
    ~action_fallback() override {
        withdraw();
        failed.reset();
    }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_fallback);
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void stop() override { withdraw(); }
    pin_output failed;
    uint32_t min_radius = 3;
    uint32_t max_radius = 4;

  private:
    void withdraw() { served.withdraw_all(this, sizeof(*this)); }
    npc_orders::served_list served;
};

// Each character's brain lets go of its cover for the reuse delay; the block ends.
class action_unlock_cover final : public action {
  public:
    action_unlock_cover() : action(false) {}
    NPC_ACTION_DECLS(action_unlock_cover);
    void activate_target(const weak_ref& entity) override;
    uint32_t reuse_delay = 1000;
};

// What an NPC looks at, how long and how.
struct interest_params {
    pin_output object;
    uobject_link interest_object;
    float speed_coef = 0.0f;
    uint32_t interest_duration = 0;
    float max_angle = 0.0f;
    float clamp_angle = 0.0f;
    float look_probability = 1.0f;
    uint32_t ignore_angle_timeout = 0;
    uint8_t eyes_speed = 0;
    uint8_t einterest_mode = 1;
    uint8_t aim_mode = 1;
};

// "actions/action_set_interest" and its twin "_ex", which lists its pins in another order.
class action_set_interest : public action {
  public:
    explicit action_set_interest(bool ex = false) : action(false), ex_(ex) {}
    ~action_set_interest() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_set_interest);
    // Each target's look takes the interest; facing it signals "success", the interest's end
    // ends the block.
    void activate_target(const weak_ref& entity) override;
    // "action_set_interest:on_success": the NPC faces what it was given.
    void on_success() { success.signal(); }

    interest_params interest;
    pin_output success;

  private:
    bool ex_;
};

class action_set_interest_ex final : public action_set_interest {
  public:
    action_set_interest_ex() : action_set_interest(true) {}
    void copy_from(const action_set_interest_ex& o) { action_set_interest::copy_from(o); }
};

class action_set_speech_groups final : public action {
  public:
    action_set_speech_groups() : action(false) {}
    NPC_ACTION_DECLS(action_set_speech_groups);
    // Each human speaks in the listed groups from now on; the block then ends.
    void activate_target(const weak_ref& entity) override;
    str_small allowed_speech_groups;
};

// "auto_assign" lists "target" and "finish"; otherwise one pin per role of the dialog ("Role %d"),
// then "finish", and nothing while the dialog is unknown. The list follows the dialog lookup.
// An activation starts the dialog once per character on the first role's pin: with "auto_assign"
// the target alone, the others found by the talk; otherwise the first character of every linked
// role pin, in role order (an unlinked role is left out, the later ones move up).
class action_play_dialog final : public action {
  public:
    static constexpr uint32_t max_cast = 3;
    action_play_dialog() : action(false) {}
    ~action_play_dialog() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void on_activate() override;
    void activate_target(const weak_ref& entity) override;
    NPC_ACTION_DECLS(action_play_dialog);
    // Brings the pin list in line with the lookup's dialog; false while the dialog is unknown.
    bool rebuild_pins();
    // The first character of each linked role pin, in role order; how many.
    uint32_t cast_of(weak_ref (&out)[max_cast]);

    str_shared dialog;
    counted_pin_list dialog_pins; // the value is the role
    str_shared built_for;
    bool auto_assign = false;
};

// What a path-walking NPC reads of its patrol.
class patrol_source {
  public:
    virtual const npc_state_request& state_request() const = 0;
    virtual bool state_from_first() const = 0;
    virtual bool match_exact_goal() const = 0;
    virtual uint32_t request_flag_bit1() const = 0;
    virtual bool fire_while_move() const = 0;

  protected:
    ~patrol_source() = default;
};

// What a path-walking NPC reads of its path request.
class path_request_source {
  public:
    virtual pin_output& failed_pin() = 0;
    virtual action* owning_block() = 0;
    virtual patrol_source* patrol() = 0;
    virtual bool start_from_nearest() const = 0;
    virtual weak_ref start_entity() = 0;
    virtual delegate fire_end() = 0;
    virtual delegate path_done() = 0;

  protected:
    ~path_request_source() = default;
};

class action_play_path : public action, public path_request_source {
  public:
    action_play_path();
    ~action_play_path() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_play_path);

    pin_output& failed_pin() override { return failed; }
    action* owning_block() override { return this; }
    patrol_source* patrol() override { return nullptr; }
    bool start_from_nearest() const override { return start_nearest != 0; }
    weak_ref start_entity() override;
    delegate fire_end() override;
    delegate path_done() override;
    // Each character with a path task walks the path from the start entity (none: nothing);
    // "finish" once walked, "failed" when it cannot be. Deactivating stops the block's walks; a
    // block that goes takes its calls back first.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void stop() override { withdraw(); }
    // The order a target takes.
    vs_path_request path_request();
    // Asks each target's path to finish softly, within the call.
    void soft_deactivate();
    // The path's end on a target: "finish" once.
    void on_path_done() { finish_once(); }
    void on_fire_end() { finish_once(); }

    pin_output start_point_pin;
    uobject_link start_point;
    int32_t start_nearest = 0;
    pin_output failed;
    delegate soft_deactivate_input;

  protected:
    // A target's path task asked to end softly: the character's side.
    virtual void soft_stop_target(const weak_ref& entity) { (void)entity; }

  private:
    void withdraw() { served.withdraw_all(this, sizeof(action_play_path)); }
    npc_orders::served_list served;
};

class action_play_patrol_path final : public action_play_path, public patrol_source {
  public:
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_play_patrol_path& o);
    template <class F> void fields(F& f);

    patrol_source* patrol() override { return this; }
    const npc_state_request& state_request() const override { return request; }
    bool state_from_first() const override { return from_first != 0; }
    bool match_exact_goal() const override { return exact_goal != 0; }
    uint32_t request_flag_bit1() const override { return request.flags & 2u; }
    bool fire_while_move() const override { return fire_moving != 0; }

    npc_state_request request;
    int32_t from_first = 0;
    int32_t exact_goal = 0;
    int32_t fire_moving = 0;
};

// "actions/play cover path" and "… ex": run at once when activated. The walk goes from the first
// cover a cover block at "from" names to the one at "to" (the ex form needs "to" alone; the two
// must differ, else nothing happens), on every character of "target": "success" once walked,
// "failed" when the walk fails (the ex form also when it is refused), "canceled" once a walk
// deactivation cut off has stopped.
template <int Kind> class action_play_cover_path final : public base_action {
  public:
    action_play_cover_path() : base_action(true) {}
    ~action_play_cover_path() override {
        served.withdraw_all(this, sizeof(*this));
        canceled.reset();
        failed.reset();
        to.reset();
        from.reset();
        target.reset();
    }
    void queue_activate() override { on_activate(); }
    void on_activate() override;
    void on_deactivate() override;
    void stop() override { served.withdraw_all(this, sizeof(*this)); }
    void enumerate_outputs(pin_visitor visit, void* user) override {
        visit(user, &target, "target");
        visit(user, &from, "from");
        visit(user, &to, "to");
        visit(user, &finish, "success");
        visit(user, &failed, "failed");
        visit(user, &canceled, "canceled");
    }
    void load_props(archive_stream& ar, uint16_t version) override {
        fields_io_pos_and_props(ar, version, *this);
    }
    void save_props(archive_stream& ar) override { fields_io_pos_and_props(ar, 0, *this); }
    void copy_from(const action_play_cover_path& o) {
        base_action::copy_from(o);
        fields_copy(*this, o);
    }
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(from);
        f.pin(to);
        f.pin(failed);
        f.pin(canceled);
        f.prop("fast_switch", fast_switch);
        f.prop("fast_callback", fast_callback);
        f.prop("take_last_cover", take_last_cover);
    }

    pin_output target, from, to, failed, canceled;
    bool fast_switch = false;
    bool fast_callback = false;
    bool take_last_cover = false;

  private:
    vs_cover_path_request request() const;
    void walk(const weak_ref& entity);
    void cut_off(const weak_ref& entity);
    uint16_t from_cover = 0xFFFF, to_cover = 0xFFFF;
    npc_orders::served_list served;
};
extern template class action_play_cover_path<0>;
extern template class action_play_cover_path<1>;
using action_play_cover_path_plain = action_play_cover_path<0>;
using action_play_cover_path_ex = action_play_cover_path<1>;

// "play delta": each character plays "seq_name" as a delta over what its body does, on
// "bone_part" with "force_looped" (without a part: on "gesture", its own looping), until the
// deactivation stops that part's delta. Neither ends the block; an empty name plays nothing.
class action_add_gesture final : public action {
  public:
    action_add_gesture() : action(true) {}
    NPC_ACTION_DECLS(action_add_gesture);
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    str_shared seq_name;
    str_shared bone_part;
    uint8_t force_looped = 0;
};

// "actions/make immortal" and "actions/make invul".
// Kind 0 VS immortal, 1 VS invulnerable, on each live target while active ("check_only": only
// the check); a dead character fires "is dead" instead.
template <int Kind> class action_make_immortal final : public action {
  public:
    action_make_immortal() : action(true) {}
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    ~action_make_immortal() override { is_dead.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override {
        action::enumerate_outputs(visit, user);
        visit(user, &is_dead, "is dead");
    }
    void load_props(archive_stream& ar, uint16_t version) override {
        fields_io_pos_and_props(ar, version, *this);
    }
    void save_props(archive_stream& ar) override { fields_io_pos_and_props(ar, 0, *this); }
    void copy_from(const action_make_immortal& o) {
        base_action::copy_from(o);
        fields_copy(*this, o);
    }
    template <class F> void fields(F& f) {
        f.pin(is_dead);
        f.prop("check_only", check_only);
    }
    pin_output is_dead;
    bool check_only = false;
};
using action_make_immortal_plain = action_make_immortal<0>;
using action_make_invul = action_make_immortal<1>;
extern template class action_make_immortal<0>;
extern template class action_make_immortal<1>;

// "check": "out" when the targets may play a motion now, "out fail" otherwise.
class action_npc_can_play_motion final : public vs_block {
  public:
    action_npc_can_play_motion();
    ~action_npc_can_play_motion() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_npc_can_play_motion& o);
    template <class F> void fields(F& f) {
        f.pin(out);
        f.pin(out_fail);
        f.pin(target);
    }
    void check();
    void check_target(const weak_ref& entity);

    delegate check_input;
    pin_output out;
    pin_output out_fail;
    pin_output target;
};

class action_change_ground_holder final : public action {
  public:
    action_change_ground_holder() : action(false) {}
    NPC_ACTION_DECLS(action_change_ground_holder);
    str_shared ground_holder;
};

// The animation mode's bounds (free 0, alert 1, danger 2, 255 none); a maximum read below the
// minimum becomes the minimum.
class action_min_mental_state final : public action {
  public:
    action_min_mental_state() : action(false) {}
    NPC_ACTION_DECLS(action_min_mental_state);
    // The brain takes the bounds; a dead target is named in "!G cannot set min/max anim state on
    // DEAD object [<name>]", another without a brain in "... on object without brains [<name>]".
    void activate_target(const weak_ref& entity) override;
    uint8_t mental_state = 255;
    uint8_t max_mental_state = 255;
};

// The brain moves by the types within the bounds (a maximum below the minimum reads as the
// minimum); without a brain the line "!G cannot set min/max movement type on object without
// brains [<name>]" and no end.
class action_movement_type final : public action {
  public:
    action_movement_type() : action(false) {}
    NPC_ACTION_DECLS(action_movement_type);
    void activate_target(const weak_ref& entity) override;
    float step_acceleration = 0.4f;
    uint8_t min_movement_type = 255;
    uint8_t max_movement_type = 255;
};

// The brain stands or crouches; a dead or brainless target is named in a line, and does not end
// the block.
class action_body_state final : public action {
  public:
    action_body_state() : action(false) {}
    NPC_ACTION_DECLS(action_body_state);
    void activate_target(const weak_ref& entity) override;
    uint8_t body_state = 255;
};
