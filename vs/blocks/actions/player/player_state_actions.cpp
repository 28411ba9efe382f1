/*
 * Carries script block activations over to a player and turns its answer into output signals. The
 * blocks gather live entities through their pins with live_targets; several take only the first
 * one and fall back to the level's player when the pin gives none. They then call
 * vs_player_target, or the entity's script target or the player records, and some fire an output
 * only when that call succeeds. The player holds the running effect, while a block keeps little
 * more than its properties, a level or a saved pose. Blocks that hand the player an end call must
 * withdraw it when they are destroyed.
 */
#include "vs/blocks/actions/player/player_state_actions.h"

#include "vs/blocks/actions/player/player_equipment_actions.h"
#include "vs/blocks/engine_actions.h"
#include "vs/u_vs_core/vs_player_target.h"
#include "vs/u_vs_core/vs_script_target.h"

namespace {

// Replaces the whole link list of d with that of s; links d held before are dropped. Callers leave
// early on self-copy, since a list must not be assigned from its own range.
void copy_pin(pin_output& d, const pin_output& s) {
    d.assign(s.begin(), s.end());
}

// Collector handed to for_each_target as a delegate. Dead references are dropped on the way in, so
// list[0] is the first live entity and an empty list means that nothing usable is linked. It lives
// on the caller's stack, so the delegate is good only for the duration of the walk.
struct live_targets {
    u_vector<weak_ref> list;
    void take(const weak_ref& e) {
        if (e.is_alive()) list.push_back(e);
    }
};

} // namespace

// ---- camera effect and map text --------------------------------------------------------------------

NPC_ACTION_FIELDS_IO(action_camera_effect_base)

action_play_camera_effect::action_play_camera_effect()
    : inc_input(this, member_function<&action_play_camera_effect::on_inc>()),
      dec_input(this, member_function<&action_play_camera_effect::on_dec>()),
      // Bound as a block's call, so a saved game's playing track keeps it ("action:on_end").
      end_input(delegate(this, member_function<&action_play_camera_effect::finish_once>())
                    .tagged(delegate::tag_block)) {}

action_play_camera_effect::~action_play_camera_effect() {
    // A track still playing must not call the block once it is gone.
    if (vs_player_target* p = vs_level_player()) p->vs_forget_camera_effect(end_input);
    max_value_pin.reset();
    start.reset();
}

// The input delegates and end_input are left out on purpose: each is bound to its own block, and a
// copied one would call into the source block.
void action_play_camera_effect::copy_from(const action_play_camera_effect& o) {
    action_camera_effect_base::copy_from(o);
    if (&o == this) return;
    copy_pin(start, o.start);
    copy_pin(max_value_pin, o.max_value_pin);
}

void action_play_camera_effect::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &inc_input, "+");
    visit(user, &dec_input, "-");
}

void action_play_camera_effect::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &start, "start");
    visit(user, &finish, "finish");
    visit(user, &max_value_pin, "Max Value Point");
}

// Builds the description afresh from the current properties on every call, so play, stop and level
// changes describe the same effect only while the properties and the linked zone stay the same.
vs_camera_effect action_play_camera_effect::effect() {
    vs_camera_effect e;
    e.track = camera_effect;
    e.accrue = accrue, e.falloff = falloff, e.max_dist = max_dist, e.min_fade = min_fade;
    live_targets zone;
    for_each_target(max_value_pin, delegate(&zone, member_function<&live_targets::take>()), false);
    // A live entity linked to "Max Value Point" wins over the max_value_point property; if neither
    // gives one, the zone stays as vs_camera_effect sets it by default.
    if (!zone.list.empty())
        e.zone = zone.list[0];
    else if (max_value_point.resolve())
        e.zone = max_value_point.link;
    e.zone_weight = bits.bit1, e.zone_squared = bits.bit0, e.single_instance = bits.single_instance;
    return e;
}

void action_play_camera_effect::activate_target(const weak_ref& entity) {
    vs_player_target* p = vs_player_of(entity);
    if (!p) return;
    // The starting level is the full value, with a negative one raised to 0: value 0.8 starts at
    // 0.8, value -0.5 at 0. on_inc and on_dec move on from here.
    level = value < 0.0f ? 0.0f : value;
    // The player keeps end_input and calls it for the track's end, which is how "finish" fires;
    // "start" fires at once, for each target that is a player. A target that is no player fires
    // neither.
    p->vs_play_camera_effect(effect(), level, end_input);
    start.signal();
}

void action_play_camera_effect::deactivate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_player_of(entity)) p->vs_stop_camera_effect(effect());
}

namespace {
// Each player target's effect moves to the block's level at the step's speed.
struct level_step {
    // Built once per step, so every target in the walk gets the same effect, level and speed.
    vs_camera_effect effect;
    float level, speed;
    void apply(const weak_ref& e) {
        if (vs_player_target* p = vs_player_of(e)) p->vs_camera_effect_level(effect, level, speed);
    }
};
} // namespace

// The level is kept in the block and clamped before it is sent. With value 1, level 0.9 and
// inc_delta 0.25 the sum 1.15 becomes 1. The clamp to 0 comes last, so the result is never
// negative here.
void action_play_camera_effect::on_inc() {
    level += inc_delta;
    if (level > value) level = value;
    if (level < 0.0f) level = 0.0f;
    level_step s{effect(), level, inc_speed};
    for_each_target(target, delegate(&s, member_function<&level_step::apply>()), false);
}

void action_play_camera_effect::on_dec() {
    // The delta is added as it stands, so it takes a negative dec_delta to lower the level: 0.2
    // with -0.5 gives -0.3, which becomes 0.
    level += dec_delta;
    if (level < 0.0f) level = 0.0f;
    if (level > value) level = value;
    level_step s{effect(), level, dec_speed};
    for_each_target(target, delegate(&s, member_function<&level_step::apply>()), false);
}

NPC_ACTION_FIELDS_IO(action_map_text)

void action_map_text::on_activate() {
    base_action::on_activate();
    vs_player_target* p = vs_level_player();
    // "finish" fires only when the player accepts the text; without a player, or when the call
    // returns false, the block stays unfinished.
    if (p && p->vs_map_text(key.text, type, order, true, notify)) finish_once();
}

void action_map_text::on_deactivate() {
    // The same key, type and order as on activation, now with the show argument false; changing
    // them while the block is active would make this call name another text. No notification is
    // asked for and nothing is signalled.
    if (vs_player_target* p = vs_level_player()) p->vs_map_text(key.text, type, order, false, false);
}

// ---- state ------------------------------------------------------------------------------------------

template <vs_player_switch Kind> void action_player_switch<Kind>::on_activate() {
    base_action::on_activate();
    vs_player_target* p = vs_level_player();
    if (!p) return;
    if (Kind == vs_player_switch::in_flames) p->vs_in_flames(true);
    if (Kind == vs_player_switch::visible_hud) p->vs_visible_hud(true);
    // Only the effect switcher ends on activation; the other two kinds return here and stay
    // unfinished until something else ends them. Without a player none of the three does anything.
    if (Kind != vs_player_switch::effect_switcher) return;
    p->vs_screen_effects_off(true);
    finish_once();
}

template <vs_player_switch Kind> void action_player_switch<Kind>::on_deactivate() {
    vs_player_target* p = vs_level_player();
    if (!p) return;
    if (Kind == vs_player_switch::in_flames) p->vs_in_flames(false);
    if (Kind == vs_player_switch::visible_hud) p->vs_visible_hud(false);
    if (Kind == vs_player_switch::effect_switcher) p->vs_screen_effects_off(false);
}

// The member templates are defined in this source file, so the three kinds are instantiated here
// for other sources to link against.
template class action_player_switch<vs_player_switch::in_flames>;
template class action_player_switch<vs_player_switch::visible_hud>;
template class action_player_switch<vs_player_switch::effect_switcher>;

void action_anim_movement::set_flag(bool on) {
    live_targets t;
    for_each_target(target, delegate(&t, member_function<&live_targets::take>()), false);
    // The fallback to the level's player depends on the list being empty. If the first live target
    // is not a player, p is null and nobody is changed, even when a later target is one.
    vs_player_target* p = t.list.empty() ? vs_level_player() : vs_player_of(t.list[0]);
    if (p) p->vs_anim_movement(on);
    // Ends whether or not a player was found, on activation and on deactivation alike.
    finish_once();
}

void action_anim_movement::on_activate() {
    base_action::on_activate();
    set_flag(true);
}

void action_anim_movement::on_deactivate() {
    set_flag(false);
}

NPC_ACTION_FIELDS_IO(action_player_lean)

void action_player_lean::activate_target(const weak_ref& entity) {
    vs_player_target* p = vs_player_of(entity);
    // The player may refuse the lean; then no "finish" is sent, so a script waiting on it knows
    // that the lean began. Leaving works the same way.
    if (p && p->vs_enter_lean(lean)) finish_once();
}

void action_player_lean::deactivate_target(const weak_ref& entity) {
    vs_player_target* p = vs_player_of(entity);
    if (p && p->vs_leave_lean(lean)) finish_once();
}

action_long_idle::action_long_idle()
    : try_long_input(this, member_function<&action_long_idle::on_try_long>()) {}

void action_long_idle::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_long_idle::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_long_idle::copy_from(const action_long_idle& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_long_idle::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &try_long_input, "try long");
}

void action_long_idle::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &player, "player");
}

void action_long_idle::on_try_long() {
    live_targets t;
    for_each_target(player, delegate(&t, member_function<&live_targets::take>()), false);
    // Same choice as in set_flag: the level's player stands in only when no live entity is linked.
    vs_player_target* p = t.list.empty() ? vs_level_player() : vs_player_of(t.list[0]);
    if (p) p->vs_try_long_idle();
}

// ---- saved position ---------------------------------------------------------------------------------

namespace {
// Null when there is no entity layer or no live level player; both callers test for it before use.
vs_script_target* level_player_script() {
    vs_entities* ents = vs_get_entities();
    if (!ents) return nullptr;
    const weak_ref p = ents->level_player();
    return p.is_alive() ? ents->script_target(p) : nullptr;
}
} // namespace

void action_savepos::copy_from(const action_savepos& o) {
    action_savepos_base::copy_from(o);
    if (&o == this) return;
    // The pose and its flag travel together, so a copy of a block that has saved can restore at
    // once.
    pose = o.pose;
    has_pose = o.has_pose;
}

void action_savepos::on_savepos() {
    vs_script_target* st = level_player_script();
    // Read into a local first: if the pose cannot be had, an earlier saved one stays valid and
    // "saved" does not fire. A successful save replaces the earlier pose.
    matrix m;
    if (!st || !st->vs_world_pose(m)) return;
    pose = m;
    has_pose = true;
    saved.signal();
}

void action_savepos::on_restore() {
    // Nothing saved yet means no move and no "restored". The pose is kept afterwards, so one save
    // can serve many restores.
    if (!has_pose) return;
    vs_script_target* st = level_player_script();
    if (!st) return;
    // Every part of the kept pose goes back: no flag keeps the current rotation or position.
    st->vs_place(pose, vec3f{0, 0, 0}, 0);
    restored.signal();
}

// On false, out is left untouched, so the caller must test the result before reading it.
bool action_savepos::saved_pose(matrix& out) const {
    if (!has_pose) return false;
    out = pose;
    return true;
}

// ---- platforms -----------------------------------------------------------------------------------

#define PLAYER_PLATFORM_IO(cls)                                                                              \
    template <> void cls::load_props(archive_stream& ar, uint16_t version) {                                 \
        fields_io_pos_and_props(ar, version, *this);                                                         \
    }                                                                                                        \
    template <> void cls::save_props(archive_stream& ar) {                                                   \
        fields_io_pos_and_props(ar, 0, *this);                                                               \
    }                                                                                                        \
    template <> void cls::copy_from(const cls& o) {                                                          \
        base_action::copy_from(o);                                                                           \
        fields_copy(*this, o);                                                                               \
    }                                                                                                        \
    template <> void cls::enumerate_outputs(pin_visitor visit, void* user) {                                 \
        action::enumerate_outputs(visit, user);                                                              \
        visit(user, &player, "player");                                                                      \
    }
// These member specializations must come before the class instantiations below; the language does
// not allow a member to be specialized after it has been instantiated.
PLAYER_PLATFORM_IO(action_platform_attach)
PLAYER_PLATFORM_IO(action_platform_detach)
#undef PLAYER_PLATFORM_IO

template <bool Attach> void action_platform<Attach>::activate_target(const weak_ref& platform) {
    // The block's target is the platform; the rider comes through the separate "player" pin, or is
    // the level's player when that pin gives no live entity.
    live_targets t;
    for_each_target(player, delegate(&t, member_function<&live_targets::take>()), false);
    vs_player_target* p = t.list.empty() ? vs_level_player() : vs_player_of(t.list[0]);
    if (!p) return;
    // Attaching names the platform, detaching does not: the player leaves whatever it rides, even
    // if another platform is the target.
    if (Attach)
        p->vs_ride_platform(platform);
    else
        p->vs_leave_platform();
}

template class action_platform<true>;
template class action_platform<false>;

// ---- data, slots, properties ----------------------------------------------------------------------

void action_human_property::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    action_property::enumerate_outputs(visit, user);
}

void action_human_property::copy_from(const action_human_property& o) {
    action_property::copy_from(o);
    if (&o == this) return;
    copy_pin(target, o.target);
}

// Applies one operation to every live target and signals once for all of them: out if all
// succeeded, else out_fail. With no records, an empty name or no live target, neither output
// fires.
void action_human_property::run(op o) {
    vs_player_records* r = vs_get_player_records();
    if (!r || name.empty()) return;
    live_targets t;
    for_each_target(target, delegate(&t, member_function<&live_targets::take>()), false);
    if (t.list.empty()) return;
    bool ok = true;
    for (const weak_ref& e : t.list) {
        switch (o) {
        case op::set:
            // The call stands before "&& ok" so that it still runs after an earlier target has
            // failed; the other way round, short-circuiting would skip the remaining targets.
            ok = r->set_property(e, name, value) && ok;
            break;
        case op::remove:
            ok = r->remove_property(e, name) && ok;
            break;
        case op::check: {
            int32_t held = 0;
            // A property the target lacks fails the check even when value is 0, because held
            // counts only if get_property succeeds. With value 3 and targets holding 3 and 2, ok
            // goes true, then false, and out_fail fires.
            ok = r->get_property(e, name, held) && held == value && ok;
            break;
        }
        }
    }
    (ok ? out : out_fail).signal();
}

// The two variants differ in the outputs they list: this one shows those of base_action, the other
// those of action.
template <> void action_friend_mode_level::enumerate_outputs(pin_visitor visit, void* user) {
    base_action::enumerate_outputs(visit, user);
}
template <> void action_friend_mode_target::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
}

namespace {
// Friend mode on the players among the live targets; with no live target, on the level's player.
void set_friend_mode(vs_block& b, const pin_output& target, bool on) {
    live_targets t;
    b.for_each_target(target, delegate(&t, member_function<&live_targets::take>()), false);
    // The level's player is used only when no live entity is linked. If live targets exist but
    // none is a player, no one's mode changes.
    if (t.list.empty()) {
        if (vs_player_target* p = vs_level_player()) p->vs_set_friend_mode(on);
        return;
    }
    for (const weak_ref& e : t.list)
        if (vs_player_target* p = vs_player_of(e)) p->vs_set_friend_mode(on);
}
} // namespace

template <bool ListsTarget> void action_friend_mode<ListsTarget>::on_activate() {
    base_action::on_activate();
    set_friend_mode(*this, target, true);
}

template <bool ListsTarget> void action_friend_mode<ListsTarget>::on_deactivate() {
    set_friend_mode(*this, target, false);
}

template class action_friend_mode<false>;
template class action_friend_mode<true>;

namespace {
void restrictors_obstacle(vs_block& b, const pin_output& target, bool on) {
    live_targets t;
    b.for_each_target(target, delegate(&t, member_function<&live_targets::take>()), false);
    vs_entities* ents = vs_get_entities();
    if (!ents) return;
    // Walks from the last target to the first. The test precedes the decrement, so size 3 visits
    // 2, 1, 0 and an empty list visits nothing, although i is unsigned.
    for (uint32_t i = t.list.size(); i-- > 0;) {
        vs_script_target* st = ents->script_target(t.list[i]);
        // The first target without a script target, or whose call returns false, ends the walk:
        // those before it in the list are not reached, those after it keep the change.
        if (!st || !st->vs_restrictor_obstacle(on)) return;
    }
}
} // namespace

void action_restrictor_obstacle::on_activate() {
    base_action::on_activate();
    restrictors_obstacle(*this, target, true);
}

void action_restrictor_obstacle::on_deactivate() {
    restrictors_obstacle(*this, target, false);
}

action_play_dof::~action_play_dof() {
    fail.reset();
    start.reset();
    dof_to.reset();
}

NPC_ACTION_FIELDS_IO(action_play_dof)

void action_play_dof::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &dof_to, "DOF to");
    visit(user, &start, "start");
    visit(user, &finish, "finish");
    visit(user, &fail, "fail");
}

void action_play_dof::activate_target(const weak_ref& entity) {
    live_targets focus;
    for_each_target(dof_to, delegate(&focus, member_function<&live_targets::take>()), false);
    vs_player_target* p = vs_level_player();
    // The order of the tests matters: the player and the focus list are checked before list[0] is
    // read. Any missing piece, or a refusal by the player, leads to "fail" instead of "start".
    const bool made = p && entity.is_alive() && !focus.list.empty() &&
                      p->vs_play_dof(entity, focus.list[0], near_off, far_off);
    (made ? start : fail).signal();
}

void action_play_dof::on_deactivate() {
    vs_player_target* p = vs_level_player();
    // Overrides the whole deactivation rather than the per-target step, so the depth of field is
    // stopped once however many targets are linked; "finish" fires only if the player reports
    // true.
    if (p && p->vs_stop_dof()) finish_once();
}

NPC_ACTION_FIELDS_IO(action_show_crosshair)

void action_show_crosshair::activate_target(const weak_ref& entity) {
    vs_player_target* p = vs_player_of(entity);
    if (!p) return;
    // The dispersion goes along only when switching on; deactivation passes 0. Both end the block,
    // but only for a target that is a player.
    p->vs_script_crosshair(true, dispersion);
    finish_once();
}

void action_show_crosshair::deactivate_target(const weak_ref& entity) {
    vs_player_target* p = vs_player_of(entity);
    if (!p) return;
    p->vs_script_crosshair(false, 0.0f);
    finish_once();
}
NPC_ACTION_FIELDS_IO(action_play_hud_anim)

action_play_hud_anim::action_play_hud_anim()
    : action(false), end_input(this, member_function<&action_play_hud_anim::finish_once>()) {}

action_play_hud_anim::~action_play_hud_anim() {
    // end_input is bound to this block, so a motion still playing must drop it before the block's
    // memory goes.
    if (vs_player_target* p = vs_level_player()) p->vs_forget_hud_motion(end_input);
}

void action_play_hud_anim::on_activate() {
    action::on_activate();
    // With no motion name nothing is played, so no end call will come to fire "finish"; the same
    // holds without a level player.
    if (motion_name.empty()) return;
    if (vs_player_target* p = vs_level_player()) p->vs_play_hud_motion(motion_name, interrupt, end_input);
}
