/*
 * Carries out the script blocks that move, hit, attach, switch, destroy or mark entities. An
 * activation reaches a block once per target as a weak reference, which is resolved to the
 * entity's script target or handed to the entity or HUD service together with the block's stored
 * properties. Second parties, such as a destination, an initiator or an owner, are looked up at
 * the moment of use by walking a pin and keeping the first live entity. Blocks differ in whether a
 * dead or unsuitable target still ends them, so the place of finish_once in each method decides
 * how the script goes on.
 */
#include "vs/blocks/actions/entity_actions.h"

#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "vs/blocks/actions/hud_text_actions.h"
#include "vs/u_vs_core/vs_player_target.h"
#include "vs/u_vs_core/vs_script_target.h"
#include "vs/u_vs_core/vs_call_lists.h"

namespace entity_actions_detail {

// The low 5 bits read, the upper 3 kept.
struct move_flags_io {
    uint8_t& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        uint8_t bits = 0;
        const bool ok = io(ar, key, name, io_bits8(bits));
        // With v at 0xE1 and 0x06 read, the result is 0xE6. A failed read leaves v as it was.
        if (ok) v = uint8_t((v & 0xE0) | (bits & 0x1F));
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        uint8_t bits = uint8_t(v & 0x1F);
        io(ar, key, name, io_bits8(bits));
    }
};

// Collector for walking a pin: the caller keeps it on its stack and reads it right after
// for_each_target returns. Once seen is set, later entities are passed over; when none is alive,
// found stays an empty reference.
struct first_live {
    weak_ref found;
    bool seen = false;
    void take(const weak_ref& e) {
        if (!seen && e.is_alive()) {
            found = e;
            seen = true;
        }
    }
};

// The toggle step waits on the frame list, where saved games refer to a call by its registered
// name, so changing this string would cut older saves off from the method.
member_callback_registration reg_on_toggle("action_toggle:on_toggle",
                                           member_function<&action_toggle::on_toggle>(),
                                           callback_kind::block);

// Shared by queue_toggle and the destructor, so that both mean the same call.
delegate toggle_call(action_toggle* b) {
    return delegate(b, member_function<&action_toggle::on_toggle>()).tagged(delegate::tag_block);
}

// Null stands for a missing entity service, a dead entity or one without a script target; callers
// need to test only the result.
vs_script_target* script_target_of(const weak_ref& e) {
    vs_entities* ents = vs_get_entities();
    return ents && e.is_alive() ? ents->script_target(e) : nullptr;
}

} // namespace entity_actions_detail

// ---- move -------------------------------------------------------------------------------------------------

action_move::~action_move() {
    failed.reset();
    dest.reset();
}

template <class F> void action_move::fields(F& f) {
    f.pin(dest);
    f.pin(failed);
    f.prop("flags", flags, [](uint8_t& v) { return entity_actions_detail::move_flags_io{v}; });
    f.prop("offset", offset);
}
NPC_ACTION_FIELDS_IO(action_move)

void action_move::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &dest, "dest");
    visit(user, &failed, "failed");
}

// False when "dest" leads to no live entity, or when the first live one has no script target or
// gives no pose; a second linked entity is not tried in its place. The matrix is meant to be read
// only after true.
bool action_move::destination(matrix& out) {
    entity_actions_detail::first_live f;
    for_each_target(dest, delegate(&f, member_function<&entity_actions_detail::first_live::take>()), false);
    vs_script_target* t = f.seen ? entity_actions_detail::script_target_of(f.found) : nullptr;
    return t && t->vs_world_pose(out);
}

// The destination is looked up again for each target, so every placement uses its pose at that
// moment. Without one, "failed" fires for each target and "finish" does not. With one, the block
// ends even if the target itself could not be placed.
void action_move::activate_target(const weak_ref& entity) {
    matrix to;
    if (!destination(to)) {
        failed.signal();
        return;
    }
    // The upper three bits, which loading preserves in flags, are masked off and never reach the
    // entity.
    if (vs_script_target* t = entity_actions_detail::script_target_of(entity))
        t->vs_place(to, offset, flags & 0x1F);
    finish_once();
}

template <class F> void action_move2cover::fields(F& f) {
    f.prop("min_distance", min_distance);
    f.prop("max_distance", max_distance);
    f.prop("cover_type", cover_type);
    f.prop("follow_link", follow_link);
    f.prop("strict_lock", strict_lock);
    f.prop("accessibility_check", accessibility_check);
}
// This class's fields list holds only its six own members, so the inherited ones need the base
// call. Saving and cloning also go base first; a new member belongs in the list, which serves all
// three.
void action_move2cover::load_props(archive_stream& ar, uint16_t version) {
    action_move::load_props(ar, version);
    fields_io_props(ar, version, *this);
}
void action_move2cover::save_props(archive_stream& ar) {
    action_move::save_props(ar);
    fields_io_props(ar, 0, *this);
}
void action_move2cover::copy_from(const action_move2cover& o) {
    action_move::copy_from(o);
    fields_copy(*this, o);
}

// ---- hits -------------------------------------------------------------------------------------------------

action_hit_base::~action_hit_base() {
    bone = str_shared();
    initiator_link.reset();
    initiator.reset();
}

template <class F> void action_hit_base::fields(F& f) {
    f.pin(initiator);
    f.prop("initiator", initiator_link, io_link);
    f.prop("amount", amount);
    f.prop("bone", bone, io_bone_text);
    f.prop("hit_type", hit_type);
    // Both flags travel under the one key: v is hit_flags[0], and the adapter reaches hit_flags[1]
    // through the captured this.
    f.prop("flags", hit_flags[0], [this](bool& v) { return io_split_bits8(v, hit_flags[1]); });
    f.value(hit_flags[1]);
}
NPC_ACTION_FIELDS_IO(action_hit_base)

void action_hit_base::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &initiator, "initiator");
}

// A live entity on the pin wins over the stored link. The link is the fallback when the pin is
// unlinked or leads only to dead entities, and it is read only after resolve() succeeds; otherwise
// the hit has no initiator.
weak_ref action_hit_base::hit_initiator() {
    entity_actions_detail::first_live f;
    for_each_target(initiator, delegate(&f, member_function<&entity_actions_detail::first_live::take>()),
                    false);
    if (f.seen) return f.found;
    if (initiator_link.resolve()) return initiator_link.link;
    return weak_ref();
}

// An empty or dead reference is quietly ignored, which the worn mask case relies on when it has no
// mask to pass. The initiator is looked up for each hit delivered, and ending the block is left to
// the caller.
template <int Kind> void hit_action<Kind>::deliver_hit(const weak_ref& entity) {
    if (vs_script_target* t = entity_actions_detail::script_target_of(entity)) {
        script_hit_block block;
        block.power = amount;
        block.initiator = hit_initiator();
        block.type = hit_type;
        block.no_mark = hit_flags[0];
        block.bones = bone;
        t->vs_hit(block);
    }
}

template <int Kind> void hit_action<Kind>::activate_target(const weak_ref& entity) {
    // Kind 0 hits the target itself, any other Kind its worn mask. Either way the block ends
    // whether or not a hit was delivered.
    if constexpr (Kind == 0) {
        deliver_hit(entity);
        finish_once();
    } else {
        // The player's worn mask takes the hit in the player's place; a player without one, or
        // any other target, takes nothing.
        vs_entities* ents = vs_get_entities();
        vs_player_target* p = ents && entity.is_alive() ? ents->player_target(entity) : nullptr;
        deliver_hit(p ? p->vs_worn_gasmask() : weak_ref());
        finish_once();
    }
}
// The member bodies are visible only in this source, so each Kind used elsewhere has to be
// instantiated here or linking fails.
template class hit_action<0>;
template class hit_action<1>;

// ---- explode
// ------------------------------------------------------------------------------------------------

template <class F> void action_explode::fields(F& f) {
    f.pin(initiator);
    f.prop("amount", amount);
    f.prop("hit_type", hit_type);
}
NPC_ACTION_FIELDS_IO(action_explode)

void action_explode::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &initiator, "initiator");
}

// There is no stored link to fall back on, so without a live entity on the pin the result is an
// empty reference.
weak_ref action_explode::explosion_initiator() {
    entity_actions_detail::first_live f;
    for_each_target(initiator, delegate(&f, member_function<&entity_actions_detail::first_live::take>()),
                    false);
    return f.found;
}

NPC_ACTION_FIELDS_IO(action_activate_deactivate)

void action_activate_deactivate::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = entity_actions_detail::script_target_of(entity);
    // A non-null t implies the entity service exists, so ents can be used in the second test. That
    // test also turns away an entity whose reference still holds but which the service does not
    // count as alive.
    if (!t || !ents->is_alive_entity(entity)) {
        // This branch is also taken when the service is missing, so ents has to be tested again
        // before the name is asked for. The block does not end on this path.
        const str_shared name = ents && entity.is_alive() ? ents->name_of(entity) : str_shared();
        debug_msg("action activate-deactivate : no target or is not alive [%s]",
                  name.c_str() ? name.c_str() : "");
        return;
    }
    // A proxy switches its members through this block instead, each ending it.
    if (t->vs_pass_on(*this, vs_command::set_active_value, nullptr)) return;
    // Reached only when the target did not pass the command on, so the block is ended here once
    // for this one entity.
    t->vs_set_active_value(register_flag());
    finish_once();
}

// The flag follows the base state under its own key; saving writes the two in the same order.
void action_activate_deactivate::load_state(archive_stream& ar) {
    io_state(ar);
    io(ar, "_do_register", register_);
}

void action_activate_deactivate::save_state(archive_stream& ar) {
    io_state(ar);
    io(ar, "_do_register", register_);
}

// ---- destroy, destroy keepsakes ---------------------------------------------------------------

template <int Kind> void immediate_action<Kind>::activate_target(const weak_ref& entity) {
    // Kind 0 hands the entity to the service's destroy queue, Kind 1 has its keepsakes destroyed.
    // A dead target or a missing service returns before finish_once, so such a target does not end
    // the block.
    vs_entities* ents = vs_get_entities();
    if (!ents || !entity.is_alive()) return;
    if constexpr (Kind == 0)
        ents->queue_destroy(entity);
    else
        ents->destroy_keepsakes(entity);
    finish_once();
}
template class immediate_action<0>;
template class immediate_action<1>;

// ---- toggle
// -------------------------------------------------------------------------------------------------

action_toggle::action_toggle()
    : action(true), toggle_input(this, member_function<&action_toggle::queue_toggle>()) {}

action_toggle::~action_toggle() {
    // A toggle still waiting on the frame list would otherwise call into a destroyed block.
    vs_cancel_call(vs_call_lists::frame_list, entity_actions_detail::toggle_call(this));
}

void action_toggle::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &toggle_input, "toggle");
}

// Firing the input switches nothing yet; the targets flip when the frame list runs on_toggle.
void action_toggle::queue_toggle() {
    vs_queue_call(vs_call_lists::frame_list, entity_actions_detail::toggle_call(this));
}

// Modes of the entity's switch: on, off, flip.
void action_toggle::activate_target(const weak_ref& entity) {
    if (vs_script_target* t = entity_actions_detail::script_target_of(entity)) {
        // The argument is a mode, not a truth value: 0 switches on, 1 off and 2 flips. Passing
        // true here would switch the entity off.
        t->vs_set_active(0);
        finish_once();
    }
}

// Neither switching off nor flipping ends the block; only an activation that found a script target
// does.
void action_toggle::deactivate_target(const weak_ref& entity) {
    if (vs_script_target* t = entity_actions_detail::script_target_of(entity)) t->vs_set_active(1);
}

void action_toggle::toggle_target(const weak_ref& entity) {
    if (vs_script_target* t = entity_actions_detail::script_target_of(entity)) t->vs_set_active(2);
}

void action_toggle::on_toggle() {
    for_each_target(target, delegate(this, member_function<&action_toggle::toggle_target>()), false);
}

// ---- useful for player, zone type, milestone -------------------------------------------------------

template <class F> void action_set_useful::fields(F& f) {
    f.prop("flags0", flag, [this](bool& v) { return io_split_bits8(v, check_attached_loot); });
    f.value(check_attached_loot);
}
NPC_ACTION_FIELDS_IO(action_set_useful)

void action_set_useful::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    if (!ents || !entity.is_alive()) return;
    // Only the no_loot answer is reported in the log; every other answer returns silently.
    if (ents->mark_useful(entity, flag, check_attached_loot) != vs_entities::useful_mark::no_loot) return;
    const str_shared name = ents->name_of(entity);
    log_printf("! G action_set_useful: target(%s) is not inventory-item and doesn't have any attached loot "
               "inventory items",
               name.c_str() ? name.c_str() : "");
}

template <class F> void action_zone_type::fields(F& f) {
    f.prop("zone_type", zone_type);
}
NPC_ACTION_FIELDS_IO(action_zone_type)

void action_zone_type::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    if (!ents || !entity.is_alive()) return;
    // The block ends only if the service accepts the type for this entity; after a refusal this
    // target leaves "finish" unfired.
    if (ents->set_zone_type(entity, zone_type)) finish_once();
}

template <class F> void action_milestone::fields(F& f) {
    f.prop("milestone", milestone);
}
NPC_ACTION_FIELDS_IO(action_milestone)

void action_milestone::on_activate() {
    base_action::on_activate();
    vs_entities* ents = vs_get_entities();
    const weak_ref player = ents ? ents->level_player() : weak_ref();
    // Without the service, player is an empty reference, so the first test fails and ents is never
    // used as null. The block ends whether or not the line is logged.
    if (player.is_alive() && ents->is_player(player))
        log_printf("!G Deprecated action 'milestone' - remove it");
    finish_once();
}

// ---- attach and detach
// ----------------------------------------------------------------------------------------

action_attach::~action_attach() {
    bone = str_shared();
    owner_link.reset();
    owner.reset();
}

template <class F> void action_attach::fields(F& f) {
    f.pin(owner);
    f.prop("owner", owner_link, io_link);
    f.prop("bone", bone);
    f.prop("offset", offset);
    f.prop("auto_offset", auto_offset);
}
NPC_ACTION_FIELDS_IO(action_attach)

void action_attach::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &owner, "owner");
}

// The same precedence as for a hit's initiator: first live entity on the pin, then the stored link
// if it resolves, then nothing.
weak_ref action_attach::owner_entity() {
    entity_actions_detail::first_live f;
    for_each_target(owner, delegate(&f, member_function<&entity_actions_detail::first_live::take>()), false);
    if (f.seen) return f.found;
    if (owner_link.resolve()) return owner_link.link;
    return weak_ref();
}

void action_attach::activate_target(const weak_ref& entity) {
    const weak_ref to = owner_entity();
    // With auto_offset the entity receives null and the stored offset is left unused. The block
    // ends even when the owner or the target is gone and nothing was attached.
    if (vs_script_target* t = to.is_alive() ? entity_actions_detail::script_target_of(entity) : nullptr)
        t->vs_attach_to(to, bone, auto_offset ? nullptr : &offset);
    finish_once();
}

action_detach::~action_detach() {
    owner_link.reset();
    owner.reset();
}

template <class F> void action_detach::fields(F& f) {
    f.pin(owner);
    f.prop("owner", owner_link, io_link);
}
NPC_ACTION_FIELDS_IO(action_detach)

void action_detach::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &owner, "owner");
}

weak_ref action_detach::owner_entity() {
    entity_actions_detail::first_live f;
    for_each_target(owner, delegate(&f, member_function<&entity_actions_detail::first_live::take>()), false);
    if (f.seen) return f.found;
    if (owner_link.resolve()) return owner_link.link;
    return weak_ref();
}

// The owner is only a condition here: one must be alive for the detach to happen, but it is not
// passed on, so the entity leaves whichever parent it has. The block ends in either case.
void action_detach::activate_target(const weak_ref& entity) {
    if (vs_script_target* t =
            owner_entity().is_alive() ? entity_actions_detail::script_target_of(entity) : nullptr)
        t->vs_detach_from_parent();
    finish_once();
}

NPC_ACTION_FIELDS_IO(action_detach_all)
NPC_ACTION_FIELDS_IO(action_attach_vs)

void action_attach_vs::activate_target(const weak_ref& entity) {
    // An empty name or script, like a target that cannot be resolved, returns without ending the
    // block.
    if (name.empty() || vs.empty()) return;
    vs_script_target* t = entity_actions_detail::script_target_of(entity);
    if (!t) return;
    t->vs_attach_script(name, vs);
    finish_once();
}

// Detaching names the same pair as attaching and adds the container this block belongs to. It does
// not end the block.
void action_attach_vs::deactivate_target(const weak_ref& entity) {
    if (vs_script_target* t = entity_actions_detail::script_target_of(entity))
        t->vs_detach_script(name, vs, owner_container());
}
// The HUD service does the attaching rather than the entity's script target, and the block ends
// even when no HUD is installed.
void action_attach_to_hud::activate_target(const weak_ref& entity) {
    if (vs_hud_texts* h = vs_get_hud_texts()) h->attach_to_hud(entity, attp, offset);
    finish_once();
}

// The entity alone identifies what to detach; the attachment point and offset are not needed
// again.
void action_attach_to_hud::deactivate_target(const weak_ref& entity) {
    if (vs_hud_texts* h = vs_get_hud_texts()) h->detach_from_hud(entity);
}
NPC_ACTION_FIELDS_IO(action_attach_to_hud)
