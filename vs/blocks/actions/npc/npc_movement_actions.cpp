/*
 * Turns activation of script blocks into orders for NPCs: taking cover, walking to points, along
 * cover routes or paths, dialogs, gestures and state changes. An activation resolves a target
 * entity to its script interface, packs the block's fields and linked pins into a request, and
 * hands it over with delegates that signal the block's output pins later. Blocks whose orders
 * outlast activation note the entity in a served list, which deactivation consults in most of them
 * before stopping the order and withdrawing calls bound to the block. Settings that take effect at
 * once call finish_once directly instead. Loading, saving and copying run through fields
 * templates, so one listing of a block's fields serves all three.
 */
#include "vs/blocks/actions/npc/npc_movement_actions.h"

#include <cstdio>

#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "vs/blocks/script_start_enemy_blocks.h"
#include "vs/u_vs_core/vs_script_target.h"
#include "vs/blocks/npc_reports.h"
#include "vs/u_vs_core/block_graph.h"

namespace {
// Ties this string to the member function, so a pending call kept by name can be bound again;
// renaming the string would cut off calls stored under it.
member_callback_registration interest_success_reg("action_set_interest:on_success",
                                                  member_function<&action_set_interest::on_success>(),
                                                  callback_kind::block);
} // namespace

namespace npc_movement_detail {

// Gives an empty string rather than null when the block has no graph or the graph has no name, so
// the result can go straight to a %s. The pointer belongs to the graph's name and must not be
// kept.
const char* script_name(const vs_block& b) {
    const block_graph* g = b.owner();
    return g && g->name.c_str() ? g->name.c_str() : "";
}

// Receiver for for_each_target. It keeps the first reference handed over even if that one is dead,
// with seen telling "nothing linked" apart from "linked to something gone". When out is set, the
// references are appended to it as well; the vector is borrowed.
struct entity_collector {
    u_vector<weak_ref>* out = nullptr;
    weak_ref first;
    bool seen = false;
    void take(const weak_ref& e) {
        if (!seen) first = e;
        seen = true;
        if (out) out->push_back(e);
    }
};

// The movement type under its key of the file's version.
struct movement_type_io {
    // A reference to the block's own byte, so this object must not outlive the field it wraps.
    uint8_t& v;
    uint16_t version;
    // The name passed by the walker is ignored and the version picks it: version 0 reads
    // "movement_type", while version 20, for example, reads "goto_movement_type".
    bool read(archive_stream& ar, uint64_t key, const char*) {
        return io(ar, key, version == 0 ? "movement_type" : "goto_movement_type", v);
    }
    void write(archive_stream& ar, uint64_t key, const char*) const {
        // A copy goes to io, so writing cannot alter the field.
        uint8_t w = v;
        io(ar, key, version == 0 ? "movement_type" : "goto_movement_type", w);
    }
};

// What a save writes: the current file form.
constexpr uint16_t saved_version = 20;

} // namespace npc_movement_detail

// ---- goto pins, take cover, goto target, find cover ---------------------------------------------------

goto_action::~goto_action() {
    failed.reset();
    point.reset();
}

void goto_action::copy_from(const goto_action& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// The inherited finish pin is shown as "success" here, while action_find_cover shows the same
// member as "finish".
void action_take_cover::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &point, "point");
    visit(user, &target, "target");
    visit(user, &finish, "success");
    visit(user, &failed, "failed");
}

// A cover linked to the point pin wins; only without one is the chooser asked. If neither yields a
// cover the NPC gets no order and no pin is signalled from here.
void action_take_cover::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    uint16_t cover = npc_orders::first_cover(point);
    // Without a fixed cover a chooser picks one for this character, near it, with no target.
    if (cover == link_no_id) {
        if (const cover_evaluator* chooser = npc_orders::first_chooser(point))
            cover = npc->vs_choose_cover(*chooser, weak_ref(), 0.0f, 30.0f, 0);
    }
    // Remembered only once the NPC accepts, so deactivation leaves alone characters that never
    // took this order.
    if (cover != link_no_id && npc->vs_set_cover(cover, true, npc_orders::finish_call(*this)))
        served.remember(entity);
}

// served.drop both tests and removes the entry, so a repeated deactivation for the same entity
// stops at the guard.
void action_take_cover::deactivate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc || !served.drop(entity)) return;
    npc->vs_set_cover(npc_orders::first_cover(point), false, delegate());
    // The range spans the whole block object, so it takes in the member pins as well as the
    // block's own address.
    npc->vs_withdraw_calls(this, sizeof(*this));
}

// ---- cover paths -------------------------------------------------------------------------------------

template <int Kind> vs_cover_path_request action_play_cover_path<Kind>::request() const {
    // Built afresh from the fields by the start and the stop alike, so both carry the same block
    // pointer and switches.
    vs_cover_path_request r;
    r.block = this;
    r.stop_mode2 = fast_switch;
    r.completion_callback = fast_callback;
    r.enter_end = take_last_cover;
    return r;
}

// Resolves both ends once and keeps them in members, so every walk started by this activation uses
// the same pair.
template <int Kind> void action_play_cover_path<Kind>::on_activate() {
    base_action::on_activate();
    from_cover = npc_orders::first_cover(from);
    to_cover = npc_orders::first_cover(to);
    // A missing destination or a route to the same cover orders nothing. Two unlinked pins also
    // end here, as both give link_no_id.
    if (to_cover == link_no_id || from_cover == to_cover) return;
    // Only kind 0 insists on a starting cover. With "from" unlinked and "to" at cover 7, kind 0
    // returns here while kind 1 goes on and passes link_no_id as its start.
    if (Kind == 0 && from_cover == link_no_id) return;
    for_each_target(target, delegate(this, member_function<&action_play_cover_path::walk>()), false);
}

template <int Kind> void action_play_cover_path<Kind>::walk(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (!c) return;
    // The cover path calls take the failure delegate first and the completion second, the reverse
    // of vs_goto_target and vs_fallback. Swapping them would compile and signal the wrong pin.
    const delegate on_fail = npc_orders::pin_call(failed), on_done = npc_orders::finish_call(*this);
    // The kinds differ on refusal: kind 0 signals nothing from here, while kind 1 signals failed
    // at once. In both, a refused character stays out of the served list.
    if (Kind == 0) {
        if (c->vs_play_cover_path(request(), on_fail, on_done, from_cover, to_cover)) served.remember(entity);
    } else if (c->vs_play_cover_path_ex(request(), on_fail, on_done, from_cover, to_cover)) {
        served.remember(entity);
    } else {
        failed.signal();
    }
}

// Walks the target pin again; cut_off passes over characters whose walk was never accepted.
template <int Kind> void action_play_cover_path<Kind>::on_deactivate() {
    for_each_target(target, delegate(this, member_function<&action_play_cover_path::cut_off>()), false);
}

template <int Kind> void action_play_cover_path<Kind>::cut_off(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (!c || !served.drop(entity)) return;
    // The walk's own calls go; the stop calls back through "canceled".
    c->vs_withdraw_calls(this, sizeof(*this));
    // The withdrawal has to come before this stop. The "canceled" call handed over here is bound
    // to the same block, so withdrawing afterwards could take it away too.
    if (Kind == 0)
        c->vs_play_cover_path_detach(request(), npc_orders::pin_call(canceled));
    else
        c->vs_play_cover_path_ex_detach(request(), npc_orders::pin_call(canceled));
    // The stop's call is the block's too: a block that goes takes it back.
    served.remember(entity);
}

// The member bodies live in this source file, so both kinds are instantiated here for other
// translation units to link against. A new kind needs its own line.
template class action_play_cover_path<0>;
template class action_play_cover_path<1>;

// One description of the fields, run by the property walker for files and by fields_copy for
// copies. A field left out here is neither stored nor copied.
template <class F> void action_goto_target::fields(F& f) {
    f.prop("target_range", target_range);
    f.prop("not_going_range", not_going_range);
    // The wrapper carries the file's version along, because this property's name depends on it.
    f.prop("goto_movement_type", movement_type, [](uint8_t& v, uint16_t version) {
        return npc_movement_detail::movement_type_io{v, version};
    });
    f.prop("arrival_type", arrival_type);
    // Two fields share the stored "flags" property: io_split_bits8 spreads it over
    // do_not_unlock_cover and need_turn. The f.value line below lists need_turn without a key of
    // its own, so that copies still carry it.
    f.prop("flags", do_not_unlock_cover, [this](uint8_t& v) { return io_split_bits8(v, need_turn); });
    f.value(need_turn);
}

void action_goto_target::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &point, "point");
    visit(user, &target, "target");
    visit(user, &finish, "success");
    visit(user, &failed, "failed");
}
void action_goto_target::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
// Saves always use the current form, whatever version was loaded, so a block read from version 0
// comes back out under "goto_movement_type".
void action_goto_target::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, npc_movement_detail::saved_version, *this);
}
void action_goto_target::copy_from(const action_goto_target& o) {
    goto_action::copy_from(o);
    fields_copy(*this, o);
}

// Returns an empty reference when nothing is linked, and may return a dead one; goto_request tests
// for that.
weak_ref action_goto_target::first_point() {
    npc_movement_detail::entity_collector c;
    for_each_target(point, delegate(&c, member_function<&npc_movement_detail::entity_collector::take>()),
                    false);
    return c.first;
}
// Appends to the caller's vector without clearing it first.
void action_goto_target::points(u_vector<weak_ref>& out) {
    npc_movement_detail::entity_collector c;
    c.out = &out;
    for_each_target(point, delegate(&c, member_function<&npc_movement_detail::entity_collector::take>()),
                    false);
}

// Serves both the order and its stop, reading pins and fields anew each time.
vs_goto_request action_goto_target::goto_request() {
    vs_goto_request r;
    // The lock a script holds on the NPC is its container's: the order names the container.
    const vs_container* c = owner_container();
    // Without a container the block itself is the holder. The casts give both branches of the
    // conditional one common type.
    r.block = c ? static_cast<const void*>(c) : static_cast<const void*>(this);
    r.target = first_point();
    // A live entity takes precedence; the cover is looked up only when the first linked point is
    // absent or dead.
    if (!r.target.is_alive()) r.cover = point_cover();
    // The search parameters filled in here are dropped on return; the request keeps only whether
    // there was a search.
    cover_search_params search;
    r.has_evaluator = search_params(search);
    r.distance = target_range;
    r.tolerance = not_going_range;
    r.movement_type = movement_type;
    r.movement_mode = arrival_type;
    r.lock_cover = do_not_unlock_cover != 0;
    r.turn_to_target = need_turn != 0;
    return r;
}

uint16_t action_goto_target::point_cover() {
    return npc_orders::first_cover(point);
}

// The entity is remembered before the order goes out and regardless of its outcome, unlike
// action_take_cover, so deactivation always has a stop to send.
void action_goto_target::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    served.remember(entity);
    npc->vs_goto_target(goto_request(), npc_orders::finish_call(*this), npc_orders::pin_call(failed));
}

void action_goto_target::deactivate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc || !served.drop(entity)) return;
    // The stop goes first and the withdrawal last, so that calls still waiting for this block
    // after the stop are taken back too.
    npc->vs_goto_target_stop(goto_request());
    npc->vs_withdraw_calls(this, sizeof(*this));
}

void action_find_cover::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &finish, "finish");
    visit(user, &point, "cover");
    visit(user, &cover_failed, "cover_failed");
    visit(user, &failed, "failed");
}
// The base part is read first, position included, then this block's own properties. save_props
// writes in the same order, and the two must stay in step.
void action_find_cover::load_props(archive_stream& ar, uint16_t version) {
    action_goto_target::load_props(ar, version);
    fields_io_props(ar, version, *this);
}
void action_find_cover::save_props(archive_stream& ar) {
    action_goto_target::save_props(ar);
    fields_io_props(ar, npc_movement_detail::saved_version, *this);
}
void action_find_cover::copy_from(const action_find_cover& o) {
    action_goto_target::copy_from(o);
    fields_copy(*this, o);
}
// Hands over the search limits and has the result delivered to on_cover_result. The delegate holds
// a plain pointer to this block, so the block must outlive the search or withdraw the call.
bool action_find_cover::cover_search(cover_search_params& out) {
    out.min_dist = min_dist;
    out.max_dist = max_dist;
    out.cover_type = cover_type;
    out.result = delegate(this, member_function<&action_find_cover::on_cover_result>());
    return true;
}

// ---- fallback, unlock cover, interest, speech groups ------------------------------------------------------

template <class F> void action_fallback::fields(F& f) {
    f.pin(failed);
    f.prop("min_radius", min_radius);
    f.prop("max_radius", max_radius);
}
NPC_ACTION_FIELDS_IO(action_fallback)

void action_fallback::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &finish, "success");
    visit(user, &failed, "failed");
}

void action_fallback::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    served.remember(entity);
    npc->vs_fallback(min_radius, max_radius, npc_orders::finish_call(*this), npc_orders::pin_call(failed));
}

void action_fallback::deactivate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    // vs_fallback_stop names no block, so this guard is what keeps the block from ending a
    // fallback it did not order.
    if (!npc || !served.drop(entity)) return;
    npc->vs_fallback_stop();
    npc->vs_withdraw_calls(this, sizeof(*this));
}

template <class F> void action_unlock_cover::fields(F& f) {
    f.prop("reuse_delay", reuse_delay);
}
NPC_ACTION_FIELDS_IO(action_unlock_cover)

void action_unlock_cover::activate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    // The block finishes only for a character that accepts the unlock; a refusal leaves it silent.
    if (c && c->vs_unlock_cover(reuse_delay)) finish_once();
}

action_set_interest::~action_set_interest() {
    success.reset();
    interest.interest_object.reset();
    interest.object.reset();
}

template <class F> void action_set_interest::fields(F& f) {
    interest_params& p = interest;
    f.pin(p.object);
    f.prop("einterest_mode", p.einterest_mode);
    f.prop("aim_mode", p.aim_mode);
    f.prop("interest_object", p.interest_object, io_link);
    f.prop("interest_duration", p.interest_duration);
    f.prop("speed_coef", p.speed_coef);
    f.prop("eyes_speed", p.eyes_speed);
    f.prop("max_angle", p.max_angle);
    f.prop("clamp_angle", p.clamp_angle);
    f.prop("look_probability", p.look_probability);
    f.prop("ignore_angle_timeout", p.ignore_angle_timeout);
    f.pin(success);
}
NPC_ACTION_FIELDS_IO(action_set_interest)

namespace {
// The first entity a pin reaches.
struct first_interest {
    weak_ref found;
    void take(const weak_ref& e) {
        // Unlike entity_collector, an empty reference does not take the slot: after an empty one,
        // the next non-empty reference is kept. A dead reference still counts, so callers test
        // is_alive.
        if (found.empty()) found = e;
    }
};
} // namespace

// Works on the general script target, not the NPC interface, so what has a script target can take
// the order even if it is no NPC. The block does not finish here; finish_once goes along as the
// end call.
void action_set_interest::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* npc = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    if (!npc) return;
    const interest_params& p = interest;
    vs_script_target::interest_request r;
    r.mode = p.einterest_mode;
    r.aim = p.aim_mode;
    r.eyes = p.eyes_speed;
    // The "object" output's first entity, else the block's own link.
    first_interest first;
    for_each_target(interest.object, delegate(&first, member_function<&first_interest::take>()), false);
    // A dead first entity falls through to the block's own link. If that does not resolve either,
    // the request keeps its default object.
    if (first.found.is_alive())
        r.object = first.found;
    else if (interest.interest_object.resolve())
        r.object = interest.interest_object.link;
    r.duration = p.interest_duration;
    r.ignore_angle_timeout = p.ignore_angle_timeout;
    r.speed_coef = p.speed_coef;
    r.max_angle_deg = p.max_angle;
    r.clamp_angle_deg = p.clamp_angle;
    r.look_probability = p.look_probability;
    // With nothing linked to the pin an empty delegate is passed, so no call is made back to the
    // block for it.
    const delegate on_end =
        finish.empty()
            ? delegate()
            : delegate(this, member_function<&base_action::finish_once>()).tagged(delegate::tag_block);
    // Bound to the block, so a save mid-turn keeps the reached call by name.
    const delegate on_reached =
        success.empty()
            ? delegate()
            : delegate(this, member_function<&action_set_interest::on_success>()).tagged(delegate::tag_block);
    npc->vs_take_interest(r, on_reached, on_end);
}

void action_set_interest::enumerate_outputs(pin_visitor visit, void* user) {
    // The extended form names the character pin "npc" and lists its pins itself; the plain form
    // starts from the list of action and adds two.
    if (ex_) {
        visit(user, &target, "npc");
        visit(user, &interest.object, "object");
        visit(user, &success, "success");
        visit(user, &finish, "finish");
        return;
    }
    action::enumerate_outputs(visit, user);
    visit(user, &interest.object, "object");
    visit(user, &success, "success");
}

template <class F> void action_set_speech_groups::fields(F& f) {
    f.prop("allowed_speech_groups", allowed_speech_groups);
}
NPC_ACTION_FIELDS_IO(action_set_speech_groups)

void action_set_speech_groups::activate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (c && c->vs_set_speech_groups(str_shared(allowed_speech_groups.c_str()))) finish_once();
}

// ---- play dialog ------------------------------------------------------------------------------------------

action_play_dialog::~action_play_dialog() {
    built_for = str_shared();
    dialog_pins.resize(0);
    dialog = str_shared();
}

template <class F> void action_play_dialog::fields(F& f) {
    f.prop("dialog", dialog);
    // Listed as a value without a key: copies carry it, but it has no named property in the file.
    f.value(built_for);
    f.prop("auto_assign", auto_assign);
}

void action_play_dialog::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_play_dialog::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_play_dialog::copy_from(const action_play_dialog& o) {
    // Copying onto itself must stop here, because clearing dialog_pins below would destroy the
    // source's links before they are read.
    if (&o == this) return;
    base_action::copy_from(o);
    fields_copy(*this, o);
    const uint32_t n = o.dialog_pins.size();
    // Shrinking to zero first drops the old pins with their links. If the new size cannot be had,
    // the copy is left with no role pins at all.
    if (!dialog_pins.resize(0) || !dialog_pins.resize(n)) {
        dialog_pins.resize(0);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        dialog_pins[i].value = o.dialog_pins[i].value;
        dialog_pins[i].pin.assign(o.dialog_pins[i].pin.begin(), o.dialog_pins[i].pin.end());
    }
}

// Matches the role pins to the dialog's present roles. False means the roles could not be looked
// up; true only means the dialog is known, as the list may still be empty when it has no roles or
// memory ran out.
bool action_play_dialog::rebuild_pins() {
    vs_dialog_lookup* l = vs_get_dialog_lookup();
    uint32_t count = 0;
    if (!l || !dialog.c_str() || !l->role_count(dialog.c_str(), count)) return false;
    // Caps the pin count at 65535; a reported 70000 would become 65535.
    if (count > 0xFFFF) count = 0xFFFF;
    // Compares string pointers, not text, which relies on equal shared strings having one buffer.
    // The count matters as well: the same dialog grown from 3 roles to 4 gets new pins and loses
    // its links.
    if (built_for.c_str() == dialog.c_str() && count == dialog_pins.size()) return true;
    // Links made to the old pins no longer mean the same roles.
    log_printf("script '%s': Dialog were changed, please remake links!",
               npc_movement_detail::script_name(*this));
    // Set before the resize can fail. An empty list then still differs from a nonzero role count,
    // so the next call tries again.
    built_for = dialog;
    if (!dialog_pins.resize(0) || !dialog_pins.resize(count)) {
        dialog_pins.resize(0);
        return true;
    }
    for (uint32_t i = 0; i < count; ++i)
        dialog_pins[i].value = int32_t(i);
    return true;
}

void action_play_dialog::enumerate_outputs(pin_visitor visit, void* user) {
    if (auto_assign) {
        action::enumerate_outputs(visit, user);
        return;
    }
    // When the roles cannot be looked up no pin is visited, "finish" included.
    if (!rebuild_pins()) return;
    // Each name lives for its own visit.
    char name[24];
    for (uint32_t i = 0; i < dialog_pins.size(); ++i) {
        // The buffer is reused for each role, so a visitor that keeps the name must copy it. Even
        // the longest 32-bit value needs only 17 of the 24 bytes.
        std::snprintf(name, sizeof name, "Role %d", dialog_pins[i].value);
        visit(user, &dialog_pins[i].pin, name);
    }
    visit(user, &finish, "finish");
}

void action_play_dialog::on_activate() {
    // Without "auto_assign" the block's targets are the first role's characters: the pin list is
    // built when the links are read, so the copy is taken here, where the links are known.
    if (!auto_assign) {
        // Cleared before the lookup, so if the roles are unavailable the base activation runs with
        // no targets, not with those of an earlier activation.
        target.reset();
        if (rebuild_pins() && dialog_pins.size() > 0)
            target.assign(dialog_pins[0].pin.begin(), dialog_pins[0].pin.end());
    }
    action::on_activate();
}

// Fills the array without gaps and returns the count. With roles 0, 1 and 2 and role 1 unlinked,
// out[0] holds role 0, out[1] holds role 2 and the result is 2. Roles past max_cast are not
// considered once the array is full.
uint32_t action_play_dialog::cast_of(weak_ref (&out)[max_cast]) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < dialog_pins.size() && n < max_cast; ++i) {
        if (dialog_pins[i].pin.begin() == dialog_pins[i].pin.end()) continue;
        first_interest first;
        for_each_target(dialog_pins[i].pin, delegate(&first, member_function<&first_interest::take>()),
                        false);
        // A role whose character is gone is left out like an unlinked one.
        if (first.found.is_alive()) out[n++] = first.found;
    }
    return n;
}

void action_play_dialog::activate_target(const weak_ref& entity) {
    vs_dialog_lookup* l = vs_get_dialog_lookup();
    if (!l || !dialog.c_str()) return;
    if (auto_assign) {
        l->start_dialog_auto(dialog.c_str(), entity);
        finish_once();
        return;
    }
    uint32_t roles = 0;
    // Asked only to learn whether the dialog is known; the number itself is not used.
    if (!l->role_count(dialog.c_str(), roles)) return;
    weak_ref cast[max_cast];
    const uint32_t n = cast_of(cast);
    // Every further character of the first role finds the dialog running: nothing changes.
    l->start_dialog_cast(dialog.c_str(), cast, n);
    finish_once();
}

// ---- paths
// --------------------------------------------------------------------------------------------------

action_play_path::action_play_path()
    : action(true), soft_deactivate_input(this, member_function<&action_play_path::soft_deactivate>()) {}

action_play_path::~action_play_path() {
    // Withdrawn while the pins still hold their links, since pending calls may refer to them.
    withdraw();
    failed.reset();
    start_point.reset();
    start_point_pin.reset();
}

// The soft deactivate input is not listed: its delegate is bound to this very object by the
// constructor and must not be copied from another block.
template <class F> void action_play_path::fields(F& f) {
    f.pin(start_point_pin);
    f.prop("start_point", start_point, io_link);
    f.prop("start_from_nearest", start_nearest, io_bool32);
    f.pin(failed);
}
NPC_ACTION_FIELDS_IO(action_play_path)

void action_play_path::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &soft_deactivate_input, "soft deactivate");
}
void action_play_path::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &failed, "failed");
    visit(user, &start_point_pin, "start point");
}

weak_ref action_play_path::start_entity() {
    npc_movement_detail::entity_collector c;
    for_each_target(start_point_pin,
                    delegate(&c, member_function<&npc_movement_detail::entity_collector::take>()), false);
    // The test is seen, not whether the entity lives: once the pin has reached something, the
    // block's own link is not tried.
    if (c.seen) return c.first;
    if (start_point.resolve()) return start_point.link;
    return weak_ref();
}
delegate action_play_path::fire_end() {
    return delegate(this, member_function<&action_play_path::on_fire_end>());
}
delegate action_play_path::path_done() {
    return delegate(this, member_function<&action_play_path::on_path_done>());
}
vs_path_request action_play_path::path_request() {
    vs_path_request r;
    // The same pointer goes to vs_stop_path, which is how a stop names the walk it belongs to.
    r.block = this;
    r.start = start_entity();
    r.flags[1] = start_from_nearest();
    // Without a patrol source, entries 0, 2 and 3 of flags and the movement type keep the
    // request's defaults.
    if (patrol_source* p = patrol()) {
        // The walk may take its state from the point it starts at rather than the block's own.
        const npc_state_request* state = &p->state_request();
        if (p->state_from_first() && r.start.is_alive()) {
            vs_entities* ents = vs_get_entities();
            vs_script_target* t = ents ? ents->script_target(r.start) : nullptr;
            // Only movement type and flags[2] follow the replaced state; flags[0] and flags[3]
            // still come from the block. A start point with no patrol state of its own leaves the
            // block's state in use.
            if (const npc_state_request* own = t ? t->vs_patrol_state() : nullptr) state = own;
        }
        r.movement = state->movement_type;
        r.flags[0] = p->match_exact_goal();
        // Tests a single bit: a state with flags 6 gives true, one with flags 4 gives false.
        r.flags[2] = (state->flags & 2u) != 0;
        r.flags[3] = p->fire_while_move();
    }
    return r;
}

void action_play_path::activate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (!c) return;
    const vs_path_request r = path_request();
    // A live start is required. Without one, or when the character refuses, the entity is not
    // remembered and no pin is signalled from here.
    if (r.start.is_alive() && c->vs_play_path(r, path_done(), npc_orders::pin_call(failed)))
        served.remember(entity);
}

void action_play_path::deactivate_target(const weak_ref& entity) {
    // A walk that ended may still have its call queued: the character stays served until the
    // block goes.
    if (vs_npc_target* c = character_of(entity)) c->vs_stop_path(this);
}

void action_play_path::soft_deactivate() {
    for_each_target(target, delegate(this, member_function<&action_play_path::soft_stop_target>()), false);
}

template <class F> void action_play_patrol_path::fields(F& f) {
    f.value(request);
    // Three settings share the "flags0" property. exact_goal and fire_moving are listed again
    // below as plain values, so that copying includes them.
    f.prop("flags0", from_first, [this](int32_t& v) { return io_split_bits8(v, exact_goal, fire_moving); });
    f.value(exact_goal);
    f.value(fire_moving);
}
// The file holds the path block's part, then the request, then this block's properties. The
// request loads itself, which is why fields lists it only as a value; save_props must keep the
// same order.
void action_play_patrol_path::load_props(archive_stream& ar, uint16_t version) {
    action_play_path::load_props(ar, version);
    request.load(ar);
    fields_io_props(ar, version, *this);
}
void action_play_patrol_path::save_props(archive_stream& ar) {
    action_play_path::save_props(ar);
    request.save(ar);
    fields_io_props(ar, 0, *this);
}
void action_play_patrol_path::copy_from(const action_play_patrol_path& o) {
    action_play_path::copy_from(o);
    fields_copy(*this, o);
}

// ---- gestures, immortality, motions, states
// -------------------------------------------------------------------

template <class F> void action_add_gesture::fields(F& f) {
    // Compiled only for the walker that has an archive. The two preview texts belong to the file
    // alone and have no part in copying a block.
    if constexpr (std::is_same_v<F, fields_props_walker>)
        npc_action_io::io_preview(f.archive(), "dbg_model", "dbg_skel");
    f.prop("seq_name", seq_name, io_animation_text);
    f.prop("bone_part", bone_part, io_part_text);
    f.prop("force_looped", force_looped);
}
NPC_ACTION_FIELDS_IO(action_add_gesture)

namespace {
// Built on first use and kept for the rest of the run, so the returned reference stays valid.
const str_shared& gesture_part() {
    static const str_shared name("gesture");
    return name;
}
// Both a null and an empty string count as unnamed.
bool named(const str_shared& s) {
    return s.c_str() && s.c_str()[0];
}
} // namespace

void action_add_gesture::activate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (!c || !named(seq_name)) return;
    // A named bone part is played with the block's looping setting. Without one the gesture goes
    // to the "gesture" part with 0, whatever force_looped says.
    if (named(bone_part))
        c->vs_play_delta(seq_name, bone_part, bone_part, force_looped);
    else
        c->vs_play_delta(seq_name, gesture_part(), gesture_part(), 0);
}

void action_add_gesture::deactivate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (!c || !named(seq_name)) return;
    // An empty sequence name is sent to the part activation chose, replacing the gesture there. A
    // block without a sequence never played anything and has already returned.
    c->vs_play_delta(str_shared(), named(bone_part) ? bone_part : gesture_part(), gesture_part(), 0);
}

action_npc_can_play_motion::action_npc_can_play_motion()
    : check_input(this, member_function<&action_npc_can_play_motion::check>()) {}

action_npc_can_play_motion::~action_npc_can_play_motion() {
    target.reset();
    out_fail.reset();
    out.reset();
}

// Kind is passed on as the protection to set, 0 or 1, and the same value clears it on
// deactivation.
template <int Kind> void action_make_immortal<Kind>::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    // Tested before the NPC interface is asked for, so a dead character signals is_dead whether or
    // not it is an NPC, and finish stays silent for it.
    if (t && t->vs_is_dead_character()) {
        is_dead.signal();
        return;
    }
    vs_npc_target* npc = t ? t->as_npc() : nullptr;
    if (!npc) return;
    // With check_only the block still finishes for a live NPC but changes nothing, and
    // deactivation then has nothing to clear.
    if (!check_only) npc->vs_set_protection(uint8_t(Kind), true);
    finish_once();
}

template <int Kind> void action_make_immortal<Kind>::deactivate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity); npc && !check_only) npc->vs_set_protection(uint8_t(Kind), false);
}

template class action_make_immortal<0>;
template class action_make_immortal<1>;

void action_npc_can_play_motion::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &check_input, "check");
}
void action_npc_can_play_motion::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &out, "out");
    visit(user, &out_fail, "out fail");
}
void action_npc_can_play_motion::copy_from(const action_npc_can_play_motion& o) {
    // No base copy_from is called here, so the class id is carried over by hand.
    set_class_id(o.class_id());
    fields_copy(*this, o);
}
// Whether a character may play a motion now is the character's answer; what is no character
// answers nothing.
void action_npc_can_play_motion::check() {
    for_each_target(target, delegate(this, member_function<&action_npc_can_play_motion::check_target>()),
                    false);
}

// Answers per character, not for the group: with two targets of which one can play, both out and
// out_fail are signalled once.
void action_npc_can_play_motion::check_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (!c) return;
    if (c->vs_can_play_motion(owner_container()))
        out.signal();
    else
        out_fail.signal();
}

template <class F> void action_change_ground_holder::fields(F& f) {
    f.prop("ground_holder", ground_holder);
}
NPC_ACTION_FIELDS_IO(action_change_ground_holder)

template <class F> void action_min_mental_state::fields(F& f) {
    f.prop("mental_state", mental_state);
    f.prop("max_mental_state", max_mental_state);
}
void action_min_mental_state::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
    // Raises a maximum that lies below the minimum: 4 and 2 load as 4 and 4. A 255 in either field
    // skips the correction, so 4 and 255 stay as they are.
    if (mental_state != 255 && max_mental_state != 255 && max_mental_state < mental_state)
        max_mental_state = mental_state;
}
void action_min_mental_state::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_min_mental_state::copy_from(const action_min_mental_state& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_min_mental_state::activate_target(const weak_ref& entity) {
    // The helper gets one text for a dead object and one for an object without brains. A null
    // result ends the activation without finish being signalled.
    vs_npc_target* npc =
        npc_orders::brain_for_setting(entity, "!G cannot set min/max anim state on DEAD object [%s]",
                                      "!G cannot set min/max anim state on object without brains [%s]");
    if (!npc) return;
    npc->vs_set_anim_state_range(mental_state, max_mental_state);
    finish_once();
}

template <class F> void action_movement_type::fields(F& f) {
    f.prop("min_movement_type", min_movement_type);
    f.prop("max_movement_type", max_movement_type);
    f.prop("step_acceleration", step_acceleration);
}
void action_movement_type::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
    // Same repair as for the mental state: a minimum of 2 with a maximum of 1 loads as 2 and 2,
    // and 255 in either field is left alone.
    if (min_movement_type != 255 && max_movement_type != 255 && max_movement_type < min_movement_type)
        max_movement_type = min_movement_type;
}
void action_movement_type::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_movement_type::copy_from(const action_movement_type& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_movement_type::activate_target(const weak_ref& entity) {
    // No text is given for a dead object here, unlike in the mental state and body state blocks.
    vs_npc_target* npc = npc_orders::brain_for_setting(
        entity, nullptr, "!G cannot set min/max movement type on object without brains [%s]");
    if (!npc) return;
    npc->vs_set_movement_range(min_movement_type, max_movement_type, step_acceleration);
    finish_once();
}

template <class F> void action_body_state::fields(F& f) {
    f.prop("body_state", body_state);
}
NPC_ACTION_FIELDS_IO(action_body_state)

void action_body_state::activate_target(const weak_ref& entity) {
    // Finish follows only after the state was handed to an NPC; an entity the helper turns down
    // leaves the block unfinished.
    vs_npc_target* npc =
        npc_orders::brain_for_setting(entity, "!G cannot set body state state on DEAD object [%s]",
                                      "!G cannot set body state on object without brains [%s]");
    if (!npc) return;
    npc->vs_set_body_state(body_state);
    finish_once();
}
