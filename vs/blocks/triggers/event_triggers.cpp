/*
 * Turns reports from the game, the network session and entities into output signals of script
 * blocks. The listening blocks register through the shared g_sources pointer and remember it in
 * the class flag, in holder_ or in attached_, so that removal mirrors registration. A report
 * enters through a listener method, is filtered by state, target or name where the block needs
 * that, and leaves through a pin; take_cover_trigger puts a queued frame call in between. Sources
 * must be installed before a block is constructed or started, because a skipped registration is
 * not retried on its own.
 */
#include "vs/blocks/triggers/event_triggers.h"
#include "core/seams/seam.h"

#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "vs/u_vs_core/vs_call_lists.h"
#include "vs/registry/block_registry.h"

namespace {
ORVEL_SEAM(vs_trigger_sources, g_sources, "vs_trigger_sources");

// Saved games name the queued notification by this; the spelling is part of the saved format.
member_callback_registration reg_take_cover("trigger_take_cover:on_signal",
                                            member_function<&take_cover_trigger::on_signal>(),
                                            callback_kind::block);

// The first entity a pin reaches.
struct first_entity {
    weak_ref found;
    // Called once per target entity; later ones and empty links leave the first hit in place.
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};
} // namespace

// Blocks load this pointer afresh at each use and do not remember which sources they registered
// with, so replacing it while blocks are listed would send their removals to the new one.
void vs_set_trigger_sources(vs_trigger_sources* s) {
    g_sources.store(s);
}

vs_trigger_sources* vs_get_trigger_sources() {
    return g_sources.load();
}

// ---- auto save info -----------------------------------------------------------------------------

auto_save_info_trigger::auto_save_info_trigger() {
    list_self();
}

auto_save_info_trigger::~auto_save_info_trigger() {
    // Leaves the list before the pins are torn down, so no report can reach a half-destroyed
    // block.
    unlist_self();
    continue_out.reset();
    new_game_out.reset();
    chapters_out.reset();
    from_dashboard_out.reset();
}

void auto_save_info_trigger::list_self() {
    if (!g_sources.installed()) return;
    g_sources.load()->add_save_info_listener(this);
    set_class_flag(true);
}

// The flag is cleared even when the sources are already gone, since there is then no list left to
// leave.
void auto_save_info_trigger::unlist_self() {
    if (!class_flag()) return;
    if (g_sources.installed()) g_sources.load()->remove_save_info_listener(this);
    set_class_flag(false);
}

void auto_save_info_trigger::copy_from(const auto_save_info_trigger& o) {
    copy_base(o);
    fields_copy(*this, o);
    // The copied flag speaks of the source's entry, not of this block's.
    set_class_flag(false);
    list_self();
}

// The block stays listed while switched off, so this handler and its three siblings test the state
// themselves.
void auto_save_info_trigger::on_continue() {
    if (is_on()) continue_out.signal();
}

void auto_save_info_trigger::on_new_game() {
    if (is_on()) new_game_out.signal();
}

void auto_save_info_trigger::on_chapters() {
    if (is_on()) chapters_out.signal();
}

void auto_save_info_trigger::on_from_dashboard() {
    if (is_on()) from_dashboard_out.signal();
}

void auto_save_info_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &continue_out, "continue");
    visit(user, &new_game_out, "new game");
    visit(user, &chapters_out, "chapters");
    visit(user, &from_dashboard_out, "from dashboard");
}

// ---- network state ------------------------------------------------------------------------------

net_state_trigger::net_state_trigger() {
    // Listens without testing the state, as properties are not loaded yet; load_props and
    // copy_from settle it afterwards.
    listen();
}

net_state_trigger::~net_state_trigger() {
    unlisten();
    map_out.reset();
    qload_out.reset();
    ready_out.reset();
    play_out.reset();
    disconnect_out.reset();
}

void net_state_trigger::listen() {
    if (class_flag() || !g_sources.installed()) return;
    g_sources.load()->add_net_state_listener(this);
    set_class_flag(true);
}

void net_state_trigger::unlisten() {
    if (!class_flag()) return;
    if (g_sources.installed()) g_sources.load()->remove_net_state_listener(this);
    set_class_flag(false);
}

// Drops the listing made by the constructor before the base reads the stored state, then lists
// again only if that state is on. The handlers do not test is_on(), so the listing itself decides
// whether the pins fire.
void net_state_trigger::load_props(archive_stream& ar, uint16_t version) {
    unlisten();
    trigger_abstract::load_props(ar, version);
    if (is_on()) listen();
}

void net_state_trigger::copy_from(const net_state_trigger& o) {
    // Must come before copy_base, which may overwrite the flag that unlisten() relies on to know
    // this block is listed.
    unlisten();
    copy_base(o);
    set_class_flag(false);
    if (is_on()) listen();
}

// Entities are compared by link cell. With A and B behind "target", in that order, only A leaving
// fires the pin; B leaving does not.
void net_state_trigger::on_disconnect(const weak_ref& player) {
    first_entity first;
    for_each_target(target, delegate(&first, member_function<&first_entity::take>()), false);
    if (first.found.empty() || first.found.cell() == player.cell()) disconnect_out.signal();
}

void net_state_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "connect");
    visit(user, &map_out, "map");
    visit(user, &qload_out, "qload");
    visit(user, &ready_out, "ready");
    visit(user, &play_out, "play");
    visit(user, &disconnect_out, "disconnect");
    visit(user, &target, "target");
}

// ---- session and sign-in ------------------------------------------------------------------------

void session_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &create_out, "create session");
    visit(user, &join_out, "join session");
    visit(user, &error_out, "error");
}

signin_trigger::signin_trigger() : signin_input(this, member_function<&signin_trigger::signin>()) {}

// The base inputs are not passed on here, unlike in take_cover_trigger, so "signin" is the one
// input a visitor sees.
void signin_trigger::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &signin_input, "signin");
}

void signin_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &succeed_out, "succeed");
    visit(user, &failed_out, "failed");
}

// ---- animation events ---------------------------------------------------------------------------

anim_event_trigger::anim_event_trigger() : trigger_abstract(true, false) {}

anim_event_trigger::~anim_event_trigger() {
    detach();
}

// attached_ is not copied: it records this block's own registrations, and the clone makes its own
// in attach().
void anim_event_trigger::copy_from(const anim_event_trigger& o) {
    copy_base(o);
    entity_id = o.entity_id;
    event_name = o.event_name;
}

void anim_event_trigger::attach() {
    if (!is_on() || !g_sources.installed()) return;
    link_targets();
    // 0xFFFF stands for no entity. An entity that is also behind "target" is attached once,
    // because attach_target skips those already recorded.
    if (entity_id != 0xFFFF) attach_target(g_sources.load()->entity_by_id(entity_id));
}

// Works from the recorded entities, not from the current links. Links that have become empty are
// skipped, and the record is cleared in either case so a later attach() starts afresh.
void anim_event_trigger::detach() {
    if (g_sources.installed())
        for (const weak_ref& e : attached_)
            if (!e.empty()) g_sources.load()->remove_anim_event_listener(e, this);
    attached_.clear();
}

// Needs installed sources, which attach() checks before it gets here.
void anim_event_trigger::attach_target(const weak_ref& e) {
    if (e.empty()) return;
    for (const weak_ref& a : attached_)
        if (a.cell() == e.cell()) return;
    // Recorded before registering: if the vector cannot grow, the entity is not listened to at
    // all, rather than being listened to without detach() knowing.
    if (!attached_.push_back(e)) return;
    g_sources.load()->add_anim_event_listener(e, this);
}

void anim_event_trigger::on_anim_event(const str_shared& event) {
    if (event == event_name) fire();
}

void anim_event_trigger::io_props(archive_stream& ar) {
    io(ar, "entity", io_entity_link(entity_id));
    io(ar, "event", event_name);
}

void anim_event_trigger::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    io_props(ar);
}

// Base properties first, then "entity" and "event"; load_props reads in the same order through the
// shared io_props.
void anim_event_trigger::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    io_props(ar);
}

// ---- signals ------------------------------------------------------------------------------------

void signal_trigger::link() {
    // A block without a signal name is never listed, and the flag keeps a repeated start from
    // listing it twice.
    if (!is_on() || signal.empty() || class_flag() || !g_sources.installed()) return;
    g_sources.load()->add_signal_listener(this);
    set_class_flag(true);
}

void signal_trigger::unlink() {
    if (!class_flag()) return;
    if (g_sources.installed()) g_sources.load()->remove_signal_listener(this);
    set_class_flag(false);
}

// Copies the name and state but does not list the block; that is left to start().
void signal_trigger::copy_from(const signal_trigger& o) {
    copy_base(o);
    // The copied flag speaks of the source's listing, not of this block's.
    set_class_flag(false);
    fields_copy(*this, o);
}

void signal_trigger::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void signal_trigger::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

// ---- script stop --------------------------------------------------------------------------------

void script_stop_trigger::link() {
    if (!is_on() || holder_ || !g_sources.installed()) return;
    vs_container* c = owner_container();
    vs_owner* o = c ? c->owner() : nullptr;
    if (o && g_sources.load()->claim_script_stop(o, this)) holder_ = o;
}

void script_stop_trigger::unlink() {
    if (!holder_) return;
    if (g_sources.installed()) g_sources.load()->release_script_stop(holder_, this);
    holder_ = nullptr;
}

void script_stop_trigger::on_script_stop(bool stopped) {
    if (stopped)
        fire();
    else
        ai_completed_out.signal();
}

void script_stop_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &ai_completed_out, "AI completed");
}

// Example: with counts {0, 0, 1, 0}, a player of team 2 entering makes them {0, 0, 2, 0} and 2 is
// returned. The result names the team even when the counter is already at its limit and does not
// move.
uint8_t team_presence_step(const weak_ref& entity, uint8_t (&team_counts)[4], bool leaving) {
    if (!g_sources.installed() || !g_sources.load()->network_game()) return 0;
    // Tested on entering only, so an entity that stopped taking part while inside is still counted
    // out when it leaves.
    if (!leaving && !g_sources.load()->counts_for_teams(entity)) return 0;
    const uint8_t team = g_sources.load()->team_of(entity);
    // Also keeps the index within the four counters; element 0 is never touched.
    if (team == 0 || team > 3) return 0;
    uint8_t& c = team_counts[team];
    if (!leaving) {
        // Stops at 255, since wrapping to 0 would make a full zone look empty.
        if (c < 0xFF) ++c;
    } else if (c > 0) {
        --c;
    }
    return team;
}

// ---- take cover ---------------------------------------------------------------------------------

take_cover_trigger::take_cover_trigger()
    : npc_ref_input(this, member_function<&take_cover_trigger::on_npc_ref>()) {}

take_cover_trigger::~take_cover_trigger() {
    unlink();
    // A queued call holds a pointer to this block, so it has to be cancelled before the block goes
    // away. unlink() does not do this; it only ends the listing.
    vs_cancel_call(vs_call_lists::frame_list, signal_call());
    occupied_out.reset();
}

// Queueing and cancelling both build the call here, so that the cancel describes the same object,
// method and tag as the queued one.
delegate take_cover_trigger::signal_call() {
    return delegate(this, member_function<&take_cover_trigger::on_signal>()).tagged(delegate::tag_block);
}

void take_cover_trigger::link() {
    if (!is_on() || class_flag() || !g_sources.installed()) return;
    g_sources.load()->add_cover_listener(this);
    set_class_flag(true);
}

void take_cover_trigger::unlink() {
    if (!class_flag()) return;
    if (g_sources.installed()) g_sources.load()->remove_cover_listener(this);
    set_class_flag(false);
}

namespace {
// Whether a block's outputs hold the input.
struct link_probe {
    const void* input;
    bool linked = false;
};
} // namespace

// Searches the graph backwards, asking the other blocks whether an output leads to "NPC ref",
// because an input does not know its sources. Runs anew for each cover event, so relinking takes
// effect at once. A block outside a graph watches every NPC.
bool take_cover_trigger::watches(const weak_ref& npc) {
    const block_graph* g = owner();
    if (!g) return true;
    const ref_counted* who = npc.get<ref_counted>();
    bool any_linked = false;
    for (uint32_t i = 0; i < g->block_count(); ++i) {
        vs_block* b = g->block_at(i);
        if (!b || b == this) continue;
        link_probe probe{&npc_ref_input};
        b->enumerate_outputs(
            [](void* user, void* pin, const char*) {
                auto* p = static_cast<link_probe*>(user);
                // The visitor receives untyped pointers, so whatever a block enumerates as an
                // output must really be a pin_output. Links are matched by the address of the
                // input delegate.
                const pin_output& out = *static_cast<const pin_output*>(pin);
                for (uint32_t k = 0; k < out.size(); ++k)
                    if (out.at(k) == p->input) p->linked = true;
            },
            &probe);
        if (!probe.linked) continue;
        any_linked = true;
        // A block linked to "NPC ref" stands for its entities, as the blocks behind a target pin do.
        weak_ref e;
        // A peek: asking must not advance a chooser.
        if (entity_source* list = b->as_entity_source()) {
            const uint32_t n = list->entity_count();
            for (uint32_t k = 0; k < n; ++k)
                if (list->first_entity(k).get<ref_counted>() == who) return true;
        } else if (b->target_query(e, true)) {
            if (e.get<ref_counted>() == who) return true;
        }
    }
    // Reached without a match. If a linked block yields only A and the event is for B, any_linked
    // is true and the answer is false; with no links it is true.
    return !any_linked;
}

void take_cover_trigger::on_cover_taken(const weak_ref& npc, uint16_t cover_id, bool occupied) {
    if (!is_on() || !watches(npc)) return;
    // Overwritten by each accepted event, so when two arrive before the queued call runs,
    // on_signal sees the later one.
    current.load_id(cover_id);
    current_occupied = occupied;
    vs_queue_call(vs_call_lists::frame_list, signal_call());
}

void take_cover_trigger::on_signal() {
    if (current_occupied)
        occupied_out.signal();
    else
        fire();
}

void take_cover_trigger::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &npc_ref_input, "NPC ref");
}

void take_cover_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Cover");
    // The trailing space is part of the name handed to the visitor.
    visit(user, &occupied_out, "Occupied ");
}

void take_cover_trigger::copy_from(const take_cover_trigger& o) {
    copy_base(o);
    // The copied flag speaks of the source's listing, not of this block's.
    set_class_flag(false);
    fields_copy(*this, o);
}

void take_cover_trigger::load_state(archive_stream& ar) {
    trigger_abstract::load_state(ar);
    fields_io_state(ar, *this);
}

void take_cover_trigger::save_state(archive_stream& ar) {
    trigger_abstract::save_state(ar);
    fields_io_state(ar, *this);
}
