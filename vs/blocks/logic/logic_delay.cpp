/*
 * Holds a signal back for a time or some frames, or refuses it while a lock is set, and otherwise
 * passes it on through out. The delay remembers its due time and puts a call to fire in the
 * delayed call queue; cancelling clears both. The lockers test their flags at once, then either
 * signal or queue a hop on the frame list. Both withdraw what they queued before they are
 * destroyed, because the queued delegates point at the block. The hub at the end has one input and
 * one output.
 */
#include "vs/blocks/logic/logic_delay.h"

#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/math/engine_random.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/vs_call_lists.h"

namespace {
// Saved games name the pending fire by this; the spelling is part of the saved format.
member_callback_registration reg_fire("delay:on_timer", member_function<&logic_delay::fire>(),
                                      callback_kind::block);
} // namespace

// ---- delay --------------------------------------------------------------------------------------

logic_delay::logic_delay()
    : start_input(this, member_function<&logic_delay::start_timer>()),
      activate_input(this, member_function<&logic_delay::activate>()),
      deactivate_input(this, member_function<&logic_delay::deactivate>()),
      stop_input(this, member_function<&logic_delay::cancel>()),
      restart_input(this, member_function<&logic_delay::restart>()) {}

logic_delay::~logic_delay() {
    // Not the virtual: a derived delay is gone already.
    logic_delay::cancel();
    out.reset();
}

// Adding and removing both build the call here, so the queue is given the same delegate each time.
delegate logic_delay::fire_call() const {
    return delegate(const_cast<logic_delay*>(this), member_function<&logic_delay::fire>())
        .tagged(delegate::tag_block);
}

void logic_delay::start_timer() {
    uint32_t d = min;
    // max itself is left out: 100 and 103 give 100, 101 or 102. When min is not below max the
    // delay is min, and no remainder by zero is taken.
    if (min < max) d = min + engine_random_step() % (max - min);
    if (active && (!no_restart_while_pending || !pending())) schedule(d);
}

void logic_delay::deactivate() {
    active = 0;
    cancel();
}

void logic_delay::schedule(uint32_t d) {
    // A zero delay does not go through the queue: out is signalled before this call returns.
    if (d == 0) {
        fire();
        return;
    }
    due_time = vs_game_time() + d;
    if (due_time == 0) due_time = 1; // 0 means nothing pending
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->add(fire_call(), due_time);
}

void logic_delay::cancel() {
    due_time = 0;
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(fire_call());
}

void logic_delay::fire() {
    // Cleared before the signal: a link from out back to start then finds nothing pending, and the
    // due time it sets is not wiped afterwards.
    due_time = 0;
    out.signal();
}

void logic_delay::restart() {
    // Cancelling first lets the start through even with no_restart_while_pending; an inactive
    // delay just loses its pending fire.
    cancel();
    start_timer();
}

void logic_delay::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &start_input, "start");
    visit(user, &activate_input, "activate");
    visit(user, &deactivate_input, "deactivate");
    visit(user, &stop_input, "stop");
    visit(user, &restart_input, "restart");
}

void logic_delay::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &out, "out");
}

void logic_delay::io_props(archive_stream& ar) {
    io_pos(ar);
    fields_io_props(ar, 0, *this);
    // Active alone gives 2, with no_restart_while_pending 3. The flags are unpacked after writing
    // too, which changes nothing but turns any nonzero value into 1.
    uint8_t dflags = uint8_t((active ? 2 : 0) | (no_restart_while_pending ? 1 : 0));
    io(ar, "dflags", io_bits8(dflags));
    active = (dflags & 2) ? 1 : 0;
    no_restart_while_pending = (dflags & 1) ? 1 : 0;
}

void logic_delay::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void logic_delay::save_props(archive_stream& ar) {
    io_props(ar);
}

void logic_delay::save_state(archive_stream& ar) {
    bool on = active != 0;
    io(ar, "active", on);
    const uint32_t now = vs_game_time();
    uint32_t next = no_pending_saved;
    if (pending()) {
        // Stored as now minus due, which wraps while time is left: due 5000 at 3000 gives minus
        // 2000, and loading at 10000 subtracts that for a due time of 12000.
        next = now - due_time;
        // One or two milliseconds left would read back as the two marks: fire at the next run.
        if (next == no_pending_saved || next == kept_saved) next = 0;
    }
    io(ar, "next_time", next);
}

void logic_delay::load_state(archive_stream& ar) {
    bool on = active != 0;
    uint32_t next = no_pending_saved;
    io(ar, "active", on);
    io(ar, "next_time", next);
    // Both values were read into locals, so a failed archive leaves the block as it was.
    if (ar.failed()) return;
    active = on ? 1 : 0;
    // This mark leaves the pending fire alone; only active has been taken over.
    if (next == kept_saved) return;
    // The old call goes before a new one is added, so it cannot fire beside the restored one.
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(fire_call());
    if (next == no_pending_saved) {
        due_time = 0;
        return;
    }
    due_time = vs_game_time() - next;
    if (due_time == 0) due_time = 1;
    // One queued fire, whichever of the queue and the blocks is loaded first: the queue's own load
    // empties it before it restores its calls.
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->add(fire_call(), due_time);
}

void logic_delay::copy_from(const logic_delay& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// ---- lockers -----------------------------------------------------------------------------------

namespace {
// Saved games name the queued hops by these; the spelling is part of the saved format.
member_callback_registration reg_hop("locker:on_input_def", member_function<&logic_locker::deferred_pass>(),
                                     callback_kind::block);
member_callback_registration reg_hop2("locker:on_input_def2", member_function<&logic_locker::deferred_step>(),
                                      callback_kind::block);

delegate locker_call(logic_locker* l, bool last) {
    // last chooses the hop that signals, otherwise the one that only queues it. Queueing and
    // withdrawing both build the call here.
    return delegate(l, last ? member_function<&logic_locker::deferred_pass>()
                            : member_function<&logic_locker::deferred_step>())
        .tagged(delegate::tag_block);
}
} // namespace

logic_locker::logic_locker() : in_input(this, member_function<&logic_locker::on_in>()) {}

logic_locker::~logic_locker() {
    withdraw_passes();
    out.reset();
}

void logic_locker::withdraw_passes() {
    if (added == 0) return;
    added = 0;
    // Both hops are cancelled, as the count does not tell which one is waiting.
    vs_cancel_call(vs_call_lists::frame_list, locker_call(this, false));
    vs_cancel_call(vs_call_lists::frame_list, locker_call(this, true));
}

void logic_locker::on_in() {
    if (flags & locked_bit) {
        locked();
        return;
    }
    // Locked before any signal or wait, so a second in arriving meanwhile is refused. The pass
    // already let in goes on, since deferred_pass does not look at the flags.
    if (flags & lock_after_pass_bit) flags = uint8_t(flags | locked_bit);
    // The twice bit wins over the plain one: it starts with deferred_step, and the pass follows as
    // a second hop.
    if (flags & (defer_bit | defer_twice_bit))
        defer(!(flags & defer_twice_bit));
    else
        out.signal();
}

void logic_locker::defer(bool last_hop) {
    // Without the game's frame list the pass cannot wait: it goes at once rather than never.
    if (!vs_queue_call(vs_call_lists::frame_list, locker_call(this, last_hop))) {
        out.signal();
        return;
    }
    ++added;
}

void logic_locker::deferred_step() {
    defer(true);
}

void logic_locker::deferred_pass() {
    // Lowered before the signal, so a pass queued by the links is counted afterwards, and not
    // taken below zero.
    if (added > 0) --added;
    out.signal();
}

void logic_locker::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &in_input, "in");
}

void logic_locker::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &out, "out");
}

void logic_locker::load_props(archive_stream& ar, uint16_t version) {
    io_pos(ar);
    fields_io_props(ar, version, *this);
}

void logic_locker::save_props(archive_stream& ar) {
    io_pos(ar);
    fields_io_props(ar, 0, *this);
}

void logic_locker::load_state(archive_stream& ar) {
    fields_io_state(ar, *this);
}

void logic_locker::save_state(archive_stream& ar) {
    fields_io_state(ar, *this);
}

void logic_locker::copy_from(const logic_locker& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

logic_heavy_locker::logic_heavy_locker()
    : lock_input(this, member_function<&logic_heavy_locker::lock>()),
      unlock_input(this, member_function<&logic_heavy_locker::unlock>()) {}

logic_heavy_locker::~logic_heavy_locker() {
    // The base destructor then withdraws the queued passes and resets out.
    out_fail.reset();
}

void logic_heavy_locker::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &lock_input, "lock");
    visit(user, &unlock_input, "unlock");
    logic_locker::enumerate_inputs(visit, user);
}

void logic_heavy_locker::enumerate_outputs(pin_visitor visit, void* user) {
    logic_locker::enumerate_outputs(visit, user);
    visit(user, &out_fail, "out fail");
}

void logic_heavy_locker::copy_from(const logic_heavy_locker& o) {
    logic_locker::copy_from(o);
    fields_copy(*this, o);
}

logic_exposed_locker::~logic_exposed_locker() = default;

void logic_exposed_locker::load_props(archive_stream& ar, uint16_t version) {
    // The base reads the position and its own fields first; save_props writes in this same order.
    logic_locker::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void logic_exposed_locker::save_props(archive_stream& ar) {
    logic_locker::save_props(ar);
    fields_io_props(ar, 0, *this);
}

void logic_exposed_locker::copy_from(const logic_exposed_locker& o) {
    logic_heavy_locker::copy_from(o);
    fields_copy(*this, o);
}

logic_hub::logic_hub() : in_input(this, member_function<&logic_hub::on_in>()) {}

logic_hub::~logic_hub() {
    out.reset();
}

void logic_hub::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &in_input, "in");
}

void logic_hub::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &out, "out");
}

void logic_hub::copy_from(const logic_hub& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}
