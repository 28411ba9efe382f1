/*
 * Switches a trigger block on and off and carries its state through archives. Activate and
 * deactivate move a four-state machine: off, link pending, on, unlink pending. The attaching or
 * detaching step runs at once or through a call queued on the frame list, and an opposite request
 * arriving meanwhile withdraws that call. The steps set the state and then run the start and stop
 * hooks. The counted variant adds a second output and a reaction budget shared by entering and
 * leaving.
 */
#include "vs/u_vs_core/trigger_abstract.h"

#include <cstdio>

#include "core/archive/archive_io.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_call_lists.h"

namespace {
// Queueing and withdrawing both build their call here, so the two agree on object, function and
// tag.
delegate queued(trigger_abstract* t, void* function) {
    return delegate(t, function).tagged(delegate::tag_block);
}
delegate link_call(trigger_abstract* t) {
    return queued(t, member_function<&trigger_abstract::defer_link>());
}
delegate unlink_call(trigger_abstract* t) {
    return queued(t, member_function<&trigger_abstract::defer_unlink>());
}
} // namespace

trigger_abstract::trigger_abstract(bool unlink_at_once, bool link_at_once)
    : activate_input(this, member_function<&trigger_abstract::activate>()),
      deactivate_input(this, member_function<&trigger_abstract::deactivate>()),
      link_at_once_(link_at_once ? 1 : 0), unlink_at_once_(unlink_at_once ? 1 : 0) {}

trigger_abstract::~trigger_abstract() {
    // No callback may reach a dead block; without a game there is nothing to withdraw.
    vs_cancel_call(vs_call_lists::frame_list, link_call(this));
    vs_cancel_call(vs_call_lists::frame_list, unlink_call(this));
    event.reset();
    target.reset();
}

void trigger_abstract::fire() {
    event.signal();
}

// A request while on or link pending changes nothing, so repeated activation neither queues a
// second link nor runs start again.
void trigger_abstract::activate() {
    if (state_ == state_off) {
        state_ = state_link_pending;
        if (link_at_once_)
            link_step();
        else
            vs_queue_call(vs_call_lists::frame_list, link_call(this));
    } else if (state_ == state_unlink_pending) {
        // Never detached: withdrawing the unlink is all it takes.
        state_ = state_on;
        vs_cancel_call(vs_call_lists::frame_list, unlink_call(this));
    }
}

void trigger_abstract::deactivate() {
    if (state_ == state_on) {
        state_ = state_unlink_pending;
        if (unlink_at_once_)
            unlink_step();
        else
            vs_queue_call(vs_call_lists::frame_list, unlink_call(this));
    } else if (state_ == state_link_pending) {
        // The link step has not run yet, so there is nothing to stop: dropping the queued call is
        // enough.
        state_ = state_off;
        vs_cancel_call(vs_call_lists::frame_list, link_call(this));
    }
}

void trigger_abstract::defer_link() {
    link_step();
}

void trigger_abstract::defer_unlink() {
    unlink_step();
}

void trigger_abstract::link_step() {
    // Entity lists that went stale since the script linked are brought up to date first, so the
    // trigger attaches to the entities they hold now.
    if (vs_container* c = owner_container()) c->refresh_groups();
    // Set before start, because link_targets does nothing unless the state is on. The linking flag
    // is up just for the duration of start.
    state_ = state_on;
    linking_ = 1;
    start();
    linking_ = 0;
}

void trigger_abstract::unlink_step() {
    state_ = state_off;
    stop();
}

void trigger_abstract::link_targets() {
    if (state_ != state_on) return;
    for_each_target(target, delegate(this, member_function<&trigger_abstract::attach_target>()), false);
}

// Has no state check, unlike link_targets: unlink_step has already set the state to off when stop
// runs.
void trigger_abstract::unlink_targets() {
    for_each_target(target, delegate(this, member_function<&trigger_abstract::detach_target>()), false);
}

void trigger_abstract::io_state(archive_stream& ar) {
    uint8_t s = state_;
    // Bit 0 is the linking flag and bit 1 the class flag, so a class flag alone is stored as 2.
    // The reading side below unpacks the same layout.
    uint8_t flags = uint8_t(linking_ | (class_flag_ << 1));
    io(ar, "_active", s);
    io(ar, "flags0", io_bits8(flags));
    if (ar.is_writer()) return;
    // A state past the four known ones is damage: keep the trigger off rather than guess.
    state_ = s <= uint8_t(state_unlink_pending) ? s : uint8_t(state_off);
    linking_ = flags & 1;
    class_flag_ = (flags >> 1) & 1;
}

void trigger_abstract::load_state(archive_stream& ar) {
    io_state(ar);
}

void trigger_abstract::save_state(archive_stream& ar) {
    io_state(ar);
}

// Links store pins by their place in this order, activate 0 and deactivate 1, so reordering the
// visits would redirect links in saved scripts.
void trigger_abstract::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
    visit(user, &deactivate_input, "deactivate");
}

void trigger_abstract::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
}

void trigger_abstract::enumerate_target_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &target, "target");
}

// Folds the four states into one bool: both pending states are written as active and read back as
// plain on. Reading sets the state alone; it neither runs start nor queues a link.
void trigger_abstract::io_active(archive_stream& ar) {
    bool active = state_ != state_off;
    io(ar, "active", active);
    if (!ar.is_writer()) state_ = active ? state_on : state_off;
}

void trigger_abstract::load_props(archive_stream& ar, uint16_t version) {
    vs_block::load_props(ar, version);
    io_active(ar);
}

void trigger_abstract::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    io_active(ar);
}

void trigger_abstract::copy_base(const trigger_abstract& o) {
    // Without this check, copying a block onto itself would clear its owner at the end.
    if (&o == this) return;
    set_class_id(o.class_id());
    event.assign(o.event.begin(), o.event.end());
    state_ = o.state_;
    linking_ = o.linking_;
    class_flag_ = o.class_flag_;
    link_at_once_ = o.link_at_once_;
    unlink_at_once_ = o.unlink_at_once_;
    set_owner(nullptr);
}

void vs_trigger_counted::io_counted_props(archive_stream& ar) {
    io_active(ar);
    fields_io_props(ar, 0, *this);
}

// Goes to the vs_block reader directly, since io_counted_props handles the active flag itself;
// passing through trigger_abstract would read that flag twice.
void vs_trigger_counted::load_props(archive_stream& ar, uint16_t version) {
    vs_block::load_props(ar, version);
    io_counted_props(ar);
}

void vs_trigger_counted::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    io_counted_props(ar);
}

void vs_trigger_counted::load_state(archive_stream& ar) {
    io_state(ar);
    fields_io_state(ar, *this);
}

void vs_trigger_counted::save_state(archive_stream& ar) {
    io_state(ar);
    fields_io_state(ar, *this);
}

void vs_trigger_counted::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Enter");
    visit(user, &leave, "Leave");
}

void vs_trigger_counted::count_text(char (&out)[32]) const {
    std::snprintf(out, sizeof out, "%d", int(reaction_count));
}

// A negative count never runs out, and a positive one drops by one per accepted event of either
// kind: with 2, one entry and one exit use it up and the next event is refused. A trigger waiting
// to unlink refuses too.
bool vs_trigger_counted::accept(const weak_ref&) {
    if (state() != state_on || reaction_count == 0) return false;
    if (reaction_count > 0) --reaction_count;
    return true;
}

void vs_trigger_counted::entity_entered(const weak_ref& entity) {
    // The count is already lowered when the signal runs, so an event raised from inside it sees
    // the reduced budget.
    if (accept(entity)) event.signal();
}

void vs_trigger_counted::entity_left(const weak_ref& entity) {
    if (accept(entity)) leave.signal();
}

void vs_trigger_counted::copy_counted(const vs_trigger_counted& o) {
    if (&o == this) return;
    copy_base(o);
    fields_copy(*this, o);
}

// The owner matters just in a network game, where a null one gives an empty reference; otherwise
// the level's player is returned whatever the owner.
weak_ref trigger_player(const vs_container* owner, bool network_game) {
    vs_entities* e = vs_get_entities();
    if (!e) return {};
    if (!network_game) return e->level_player();
    return owner ? e->owner_player(owner->owner()) : weak_ref();
}
