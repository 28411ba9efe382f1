/*
 * Carries out script blocks that save and restore entity poses, set entity values and drive
 * special objects such as bombs, lights and ladders. Activation hands a block one target reference
 * at a time, which pose_target_of turns into the script interface that does the work. Blocks that
 * need a second pin, or act from an input of their own, first gather that pin's live entities in a
 * pose_targets list. The saved poses are the state that lasts between calls: on_savepos fills
 * them, on_restore uses them up, and load_state and save_state carry them through an archive. The
 * fields templates describe the stored members once for several kinds of visitor.
 */
#include "vs/blocks/actions/entity_state_actions.h"

#include <cfloat>

#include "core/log/log.h"
#include "vs/blocks/actions/hud_text_actions.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/vs_block.h"
#include "vs/u_vs_core/vs_script_target.h"

namespace entity_state_actions_detail {

// A saved pose in the archive: its key and tag overhead aside, twelve floats.
constexpr uint32_t pose_bytes = 48;

// Identifies the block by its position in the owning container, found by walking the blocks until
// this one comes up. Without a container the index stays 0 and the name is empty; a null name is
// replaced too, because "%s" must not receive a null pointer.
void refuse_pose_count(vs_block& b, uint32_t count) {
    vs_container* c = b.owner_container();
    uint32_t index = 0;
    if (c)
        while (index < c->block_count() && c->block_at(index) != &b)
            ++index;
    const char* script = c && c->name.c_str() ? c->name.c_str() : "";
    log_printf("! script '%s': block %u: %u saved poses refused", script, index, count);
}

} // namespace entity_state_actions_detail

// ---- saved positions -----------------------------------------------------------------------------

action_savepos_base::action_savepos_base()
    : savepos_input(this, member_function<&action_savepos_base::on_savepos>()),
      restore_input(this, member_function<&action_savepos_base::on_restore>()) {}

action_savepos_base::~action_savepos_base() {
    restored.reset();
    saved.reset();
}

void action_savepos_base::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &savepos_input, "savepos");
    visit(user, &restore_input, "restore");
}

void action_savepos_base::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &saved, "saved");
    visit(user, &restored, "restored");
}

void action_savepos_base::copy_from(const action_savepos_base& o) {
    action_move::copy_from(o);
    // Copying a block onto itself stops here, before assign would read from the list it is
    // replacing. The inputs are not copied: their delegates are bound to their own block in the
    // constructor.
    if (&o == this) return;
    saved.assign(o.saved.begin(), o.saved.end());
    restored.assign(o.restored.begin(), o.restored.end());
}

action_move_restore::action_move_restore()
    : move_input(this, member_function<&action_move_restore::on_move>()), movepos(matrix::identity()) {}

action_move_restore::~action_move_restore() {
    saved_poses.reset();
    moved.reset();
}

void action_move_restore::enumerate_inputs(pin_visitor visit, void* user) {
    action_savepos_base::enumerate_inputs(visit, user);
    visit(user, &move_input, "move");
}

// Calls the versions of action and action_savepos_base by name and not that of action_move, so the
// order is the pins of action, then "saved", "restored" and "moved".
void action_move_restore::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    action_savepos_base::enumerate_outputs(visit, user);
    visit(user, &moved, "moved");
}

// Only the fixed "movepos" is a property here. The poses taken at run time belong to load_state
// and save_state.
void action_move_restore::load_props(archive_stream& ar, uint16_t version) {
    action_move::load_props(ar, version);
    io(ar, "movepos", movepos);
}

void action_move_restore::save_props(archive_stream& ar) {
    action_move::save_props(ar);
    io(ar, "movepos", movepos);
}

// The poses held before stay in place on every early return: a missing count, a refused count, or
// a pose that cannot be read or stored. Only a complete list replaces them.
void action_move_restore::load_state(archive_stream& ar) {
    base_action::load_state(ar);
    uint32_t count = 0;
    if (!io(ar, "savedposes", count)) return;
    // Checks the count before anything is read or allocated for it. Three poses need at least 3 *
    // 48 = 144 bytes, so a count of 3 with 100 bytes left is refused. The product is taken in 64
    // bits so that it cannot wrap.
    if (count > max_saved_poses ||
        uint64_t(count) * entity_state_actions_detail::pose_bytes > ar.bytes_left(0)) {
        entity_state_actions_detail::refuse_pose_count(*this, count);
        return;
    }
    // Poses are read into a local list first, so that a failure halfway cannot leave saved_poses
    // partly replaced.
    u_small_vector<matrix_43T, 1> poses;
    for (uint32_t i = 0; i < count; ++i) {
        matrix_43T p = matrix_43T::identity();
        if (!io(ar, "savedpose", p)) return;
        if (!poses.push_back(p)) return;
    }
    saved_poses.assign(poses.begin(), poses.end());
}

// Writes the count before the poses, because load_state needs it to check the size and to know how
// many "savedpose" entries to read.
void action_move_restore::save_state(archive_stream& ar) {
    base_action::save_state(ar);
    uint32_t count = saved_poses.size();
    io(ar, "savedposes", count);
    for (matrix_43T& p : saved_poses)
        io(ar, "savedpose", p);
}

// Transposes while dropping the fourth column: the translation in m.m[3][0..2] lands in
// t.m[0..2][3]. An x position of 5 in m.m[3][0] becomes t.m[0][3] = 5.
matrix_43T action_move_restore::narrow_pose(const matrix& m) {
    matrix_43T t;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r)
            t.m[c][r] = m.m[r][c];
    return t;
}

// The inverse of narrow_pose for a pose whose fourth column is 0, 0, 0, 1. That column is not
// stored, so it is filled in here; both functions must keep the same index order.
matrix action_move_restore::widen_pose(const matrix_43T& t) {
    matrix m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] = t.m[c][r];
    m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
    m.m[3][3] = 1.0f;
    return m;
}

namespace {
// Collects live entities in enumeration order. Callers work on the list after for_each_target has
// returned, so calls into entities do not run in the middle of the walk over the pin.
struct pose_targets {
    u_vector<weak_ref> list;
    void take(const weak_ref& e) {
        if (e.is_alive()) list.push_back(e);
    }
};
// Tests for life again although the lists hold live entities only: a call on one entity may have
// ended another further down the list. Callers must handle the null result.
vs_script_target* pose_target_of(const weak_ref& e) {
    vs_entities* ents = vs_get_entities();
    return ents && e.is_alive() ? ents->script_target(e) : nullptr;
}
} // namespace

// Starts from an empty list, so a second save replaces the first and a save with no live target
// leaves nothing to restore. The poses are kept in enumeration order, with no record of which
// entity each came from.
void action_move_restore::on_savepos() {
    saved_poses.reset();
    pose_targets t;
    for_each_target(target, delegate(&t, member_function<&pose_targets::take>()), false);
    for (const weak_ref& e : t.list) {
        matrix m;
        vs_script_target* st = pose_target_of(e);
        if (st && st->vs_world_pose(m)) saved_poses.push_back(narrow_pose(m));
    }
    saved.signal();
}

// Pairs the live targets with the saved poses by order and uses the poses up. With poses A, B and
// C and two live targets, the targets take A and B, and C is first in line for the next restore.
// With no poses at all "restored" does not fire.
void action_move_restore::on_restore() {
    if (saved_poses.empty()) return;
    pose_targets t;
    for_each_target(target, delegate(&t, member_function<&pose_targets::take>()), false);
    for (const weak_ref& e : t.list) {
        if (saved_poses.empty()) break;
        // The pose is handed over with the block's offset and the low five bits of the flags, the
        // property part: 0xE3 is passed as 0x03.
        if (vs_script_target* st = pose_target_of(e))
            st->vs_place(widen_pose(saved_poses[0]), offset, flags & 0x1F);
        // Removed even when the entity had no script target, so every live target counts for one
        // pose. The next pose moves to index 0, which is why the loop always reads the first.
        saved_poses.erase(0);
    }
    restored.signal();
}

// Sends every live target to the same "movepos" and leaves the saved poses alone, so it can be
// repeated. "moved" fires once after the loop, also when there was no target.
void action_move_restore::on_move() {
    pose_targets t;
    for_each_target(target, delegate(&t, member_function<&pose_targets::take>()), false);
    for (const weak_ref& e : t.list)
        if (vs_script_target* st = pose_target_of(e)) st->vs_place(movepos, offset, flags & 0x1F);
    moved.signal();
}

void action_move_restore::copy_from(const action_move_restore& o) {
    action_savepos_base::copy_from(o);
    if (&o == this) return;
    moved.assign(o.moved.begin(), o.moved.end());
    movepos = o.movepos;
    saved_poses.assign(o.saved_poses.begin(), o.saved_poses.end());
}

// ---- entity values ------------------------------------------------------------------------------

NPC_ACTION_FIELDS_IO(action_blink)

void action_blink::activate_target(const weak_ref& entity) {
    if (vs_script_target* t = pose_target_of(entity)) t->vs_script_blink(true, blink_prevent);
}

// Switches blinking off and passes false for the second argument too, whatever blink_prevent
// holds.
void action_blink::deactivate_target(const weak_ref& entity) {
    if (vs_script_target* t = pose_target_of(entity)) t->vs_script_blink(false, false);
}

// The value and two flags share one word in memory but are separate entries in an archive. A
// visitor without an archive receives the packed word as it is.
template <class F> void action_set_dao_value::fields(F& f) {
    if constexpr (requires { f.archive(); }) {
        archive_stream& ar = f.archive();
        uint32_t value = word & value_mask;
        io(ar, "dao_val", value);
        static const char* const names[8] = {"flags", "dao_imm", nullptr, nullptr,
                                             nullptr, nullptr,   nullptr, nullptr};
        // The order must match the names above: slot 0, "flags", is auto_bit and slot 1,
        // "dao_imm", is imm_bit. The other six slots have no name and stay false.
        bool flags[8] = {(word & auto_bit) != 0, (word & imm_bit) != 0};
        io_bool8(ar, 0, names, flags);
        // Rebuilds the whole word, so bits outside the value mask and the two flags do not survive
        // a load. Masking the value keeps an oversized number from setting the flag bits.
        if (!ar.is_writer())
            word = (value & value_mask) | (flags[0] ? auto_bit : 0) | (flags[1] ? imm_bit : 0);
    } else {
        f.value(word);
    }
}
NPC_ACTION_FIELDS_IO(action_set_dao_value)

void action_set_dao_value::activate_target(const weak_ref& entity) {
    if (vs_script_target* t = pose_target_of(entity))
        t->vs_set_dao(dao_target(), (word & imm_bit) != 0, (word & auto_bit) != 0);
    finish.signal();
}

// Undoes nothing on the entity; it only fires "finish".
void action_set_dao_value::deactivate_target(const weak_ref& entity) {
    (void)entity;
    finish.signal();
}

template <class F> void action_set_aux_value::fields(F& f) {
    if constexpr (requires { f.archive(); }) {
        archive_stream& ar = f.archive();
        io(ar, "coloranim", io_tagged(archive_string_kind::ref_coloranim, coloranim));
        io(ar, "looped", looped);
        io(ar, "enabled_x", enabled_x);
        io(ar, "enabled_y", enabled_y);
        io(ar, "enabled_z", enabled_z);
        // Read after the name, so the flag follows what this record stores.
        const uint64_t key = coloranim.c_str() && *coloranim.c_str() ? animated_key : 0;
        // The archive's colour has four components and the member three: 1 is written as the
        // fourth, and the fourth is dropped on loading.
        vec4f c{color.x, color.y, color.z, 1.0f};
        io(ar, key, "color", io_color(c));
        if (!ar.is_writer()) color = {c.x, c.y, c.z};
        io(ar, key, "blend_time", blend_time);
    } else {
        f.value(coloranim);
        f.value(color);
        f.value(blend_time);
        f.value(looped);
        f.value(enabled_x);
        f.value(enabled_y);
        f.value(enabled_z);
    }
}
NPC_ACTION_FIELDS_IO(action_set_aux_value)

NPC_ACTION_FIELDS_IO(action_override_material)

template <class F> void action_show_hitmark::fields(F& f) {
    f.prop("_hit_attach", hit_attach, io_bool32);
    f.prop("_hit_friend", hit_friend, io_bool32);
    f.prop("_hit_power", hit_power);
}
NPC_ACTION_FIELDS_IO(action_show_hitmark)

void action_show_hitmark::activate_target(const weak_ref& entity) {
    vs_hud_texts* hud = vs_get_hud_texts();
    // The mark goes to the HUD and not to the entity, whose reference only has to be non-empty.
    // The block finishes even when no mark was shown.
    if (hud && !entity.empty()) hud->show_hit_mark(kind(), hit_power);
    finish_once();
}

void action_cap_health::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &finish_detach, "finish detach");
}

template <class F> void action_cap_health::fields(F& f) {
    f.pin(finish_detach);
    f.prop("low_health_border", low_health_border);
    f.prop("high_health_border", high_health_border);
    if constexpr (requires { f.archive(); }) {
        archive_stream& ar = f.archive();
        // The two flags are unpacked into bools because the archive stores them under separate
        // keys. A visitor without an archive gets the whole word instead.
        bool full = bits & full_protection_bit, exclude = bits & exclude_collision_bit;
        io(ar, "full_protection", full);
        io(ar, "exclude_collision", exclude);
        // The word's other bits are kept.
        if (!ar.is_writer())
            bits = (bits & ~(full_protection_bit | exclude_collision_bit)) |
                   (full ? full_protection_bit : 0) | (exclude ? exclude_collision_bit : 0);
    } else {
        f.value(bits);
    }
}
NPC_ACTION_FIELDS_IO(action_cap_health)

void action_cap_health::activate_target(const weak_ref& entity) {
    // The block finishes only when the entity accepts the protection. With no script target, or on
    // a refusal, "finish" stays silent.
    vs_script_target* t = pose_target_of(entity);
    if (t && t->vs_set_death_protection(low_health_border, high_health_border, bits & full_protection_bit,
                                        bits & exclude_collision_bit))
        finish_once();
}

// Uses the same call as activation, with -1 for both borders and both flags off. Success is
// reported through "finish detach" and not through "finish".
void action_cap_health::deactivate_target(const weak_ref& entity) {
    vs_script_target* t = pose_target_of(entity);
    if (t && t->vs_set_death_protection(-1.0f, -1.0f, false, false)) finish_detach.signal();
}

// ---- special objects ----------------------------------------------------------------------------

action_arm_seige_bomb::action_arm_seige_bomb()
    : action(false), destroy_input(this, member_function<&action_arm_seige_bomb::on_destroy>()) {}

void action_arm_seige_bomb::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &destroy_input, "destroy");
}

void action_arm_seige_bomb::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &sapper, "sapper");
    visit(user, &finish, "finish");
}

void action_arm_seige_bomb::copy_from(const action_arm_seige_bomb& o) {
    base_action::copy_from(o);
    if (&o != this) sapper.assign(o.sapper.begin(), o.sapper.end());
}

action_headquarter::action_headquarter()
    : fwd_input(this, member_function<&action_headquarter::on_fwd>()),
      bwd_input(this, member_function<&action_headquarter::on_bwd>()),
      pause_input(this, member_function<&action_headquarter::on_pause>()),
      acc_input(this, member_function<&action_headquarter::on_acc>()),
      decc_input(this, member_function<&action_headquarter::on_decc>()) {}

// Applies one step to each live target that is a headquarter and skips the others. Without trigger
// sources or a level nothing happens.
void action_headquarter::step(hq_step s) {
    vs_trigger_sources* src = vs_get_trigger_sources();
    if (!src || !src->level_exists()) return;
    pose_targets who;
    for_each_target(player, delegate(&who, member_function<&pose_targets::take>()), false);
    // Only the first live entity on the "player" pin counts, however many are linked. With none,
    // -1 is passed as the class and the step is still made.
    const int32_t cls = who.list.empty() ? -1 : src->mp_class_of(who.list[0]);
    pose_targets hqs;
    for_each_target(target, delegate(&hqs, member_function<&pose_targets::take>()), false);
    for (const weak_ref& e : hqs.list)
        if (src->is_headquarter(e)) src->headquarter_step(e, s, cls);
}

action_headquarter::~action_headquarter() {
    player.reset();
    target.reset();
}

void action_headquarter::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &fwd_input, "fwd");
    visit(user, &bwd_input, "bwd");
    visit(user, &pause_input, "pause");
    visit(user, &acc_input, "acc");
    visit(user, &decc_input, "decc");
}

void action_headquarter::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &player, "player");
}

void action_headquarter::copy_from(const action_headquarter& o) {
    set_class_id(o.class_id());
    if (&o == this) return;
    target.assign(o.target.begin(), o.target.end());
    player.assign(o.player.begin(), o.player.end());
}

template <class F> void action_show_bone::fields(F& f) {
    // The preview entries exist only in an archive, so other visitors skip them.
    if constexpr (requires { f.archive(); }) npc_action_io::io_preview(f.archive(), "dbg_model", "dbg_skel");
    f.prop("bone_name", bone_name, io_bone_text);
    f.prop("show", show);
}
NPC_ACTION_FIELDS_IO(action_show_bone)

void action_show_bone::apply(const weak_ref& entity, bool visible) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = pose_target_of(entity);
    if (!ents || !t) return;
    const str_shared name = ents->name_of(entity);
    const char* who = name.c_str() ? name.c_str() : "";
    if (bone_name.empty()) {
        log_printf("!G cannot show/hide empty bone on [%s]", who);
        return;
    }
    // Filled in by vs_show_bone and needed only for the message about a bone that was not found.
    str_shared model;
    switch (t->vs_show_bone(bone_name, visible, model)) {
    case vs_script_target::bone_show_answer::done:
        break;
    case vs_script_target::bone_show_answer::no_model:
        log_printf("!G cannot show/hide bone [%s] on empty model [%s]", bone_name.c_str(), who);
        break;
    case vs_script_target::bone_show_answer::no_bone:
        log_printf("!G cannot find bone [%s] in model [%s][%s]", bone_name.c_str(),
                   model.c_str() ? model.c_str() : "", who);
        break;
    }
}

void action_dynamite_throw::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &object, "object");
}

void action_dynamite_throw::copy_from(const action_dynamite_throw& o) {
    base_action::copy_from(o);
    if (&o != this) object.assign(o.object.begin(), o.object.end());
}

action_throw_grenade::~action_throw_grenade() {
    fail.reset();
    dest.reset();
}

void action_throw_grenade::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &dest, "dest");
    visit(user, &target, "target");
    visit(user, &finish, "finish");
    visit(user, &fail, "fail");
}

void action_throw_grenade::copy_from(const action_throw_grenade& o) {
    base_action::copy_from(o);
    if (&o == this) return;
    dest.assign(o.dest.begin(), o.dest.end());
    fail.assign(o.fail.begin(), o.fail.end());
}

// The state is stored twice, as a number and as a bool. A stored number of 3 means that the bool
// decides: 3 with true loads as 1, 3 with false as 0. Other numbers are taken as they are, so 2
// stays 2 whatever the bool says, and 3 never remains after a load.
template <class F> void action_turn_light::fields(F& f) {
    if constexpr (requires { f.archive(); }) {
        archive_stream& ar = f.archive();
        uint8_t stored = onoff;
        bool on = onoff == 1;
        io(ar, "onoff", stored);
        io(ar, "on_or_off", on);
        if (!ar.is_writer()) onoff = stored == 3 ? (on ? 1 : 0) : stored;
    } else {
        f.value(onoff);
    }
}
NPC_ACTION_FIELDS_IO(action_turn_light)

void action_turn_light::activate_target(const weak_ref& entity) {
    if (vs_script_target* t = pose_target_of(entity)) t->vs_turn_light(onoff);
    finish_once();
}

// Finishes only when the entity reports success; deactivation ignores that answer and fires
// nothing.
void action_shadowed::activate_target(const weak_ref& entity) {
    vs_script_target* t = pose_target_of(entity);
    if (t && t->vs_set_shadowed(true)) finish_once();
}

void action_shadowed::deactivate_target(const weak_ref& entity) {
    if (vs_script_target* t = pose_target_of(entity)) t->vs_set_shadowed(false);
}

void action_break_ice::activate_target(const weak_ref& entity) {
    pose_targets from;
    for_each_target(orient, delegate(&from, member_function<&pose_targets::take>()), false);
    // These values reach vs_break_ice unchanged when "orient" gives no live entity or its first
    // one has no pose. Otherwise they are replaced by that entity's position, row 3 of its pose,
    // with 1 as the fourth component.
    vec4f at{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    matrix pose;
    if (vs_script_target* o = from.list.empty() ? nullptr : pose_target_of(from.list[0]))
        if (o->vs_world_pose(pose)) at = vec4f{pose.m[3][0], pose.m[3][1], pose.m[3][2], 1.0f};
    if (vs_script_target* t = pose_target_of(entity)) t->vs_break_ice(at);
    finish.signal();
}

// Needs a live entity on the object pin; without one the target is left alone and "finish" does
// not fire. Only the first live entity is used.
void action_stretchy_man::activate_target(const weak_ref& entity) {
    pose_targets to;
    for_each_target(object, delegate(&to, member_function<&pose_targets::take>()), false);
    if (to.list.empty()) return;
    vs_script_target* t = pose_target_of(entity);
    // The pointer leads into the local list, so it is valid only until this function returns.
    if (t && t->vs_stretchy_object(&to.list[0])) finish.signal();
}

// A null object takes the place of the entity given on activation, so the object pin is not
// consulted. "finish" fires here as well if the call succeeds.
void action_stretchy_man::deactivate_target(const weak_ref& entity) {
    vs_script_target* t = pose_target_of(entity);
    if (t && t->vs_stretchy_object(nullptr)) finish.signal();
}

NPC_ACTION_FIELDS_IO(action_turn_ladder)

// Each ladder target is switched, and "finish" fires for each of them.
void action_turn_ladder::activate_target(const weak_ref& entity) {
    // An entity without a script target is skipped, but the signal below still fires for it.
    if (vs_script_target* t = pose_target_of(entity)) t->vs_turn_ladder(enabled);
    finish.signal();
}
