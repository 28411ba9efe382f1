/*
 * Turns a signal on an input into a later call: the input's delegate only puts a second, tagged
 * delegate on the frame list, and the run of that list reaches the virtual handler. The finish
 * flag joins the rest, cleared by activation, set by finish_once, and carried by saves and clones.
 */
#include "vs/u_vs_core/base_action.h"

#include "core/archive/archive_io.h"
#include "vs/u_vs_core/vs_call_lists.h"

namespace {
// Queueing and withdrawing both build their delegate here, so the destructor names exactly the
// call that was queued.
delegate queued(base_action* b, void* function) {
    return delegate(b, function).tagged(delegate::tag_block);
}
void* activate_call() {
    return member_function<&base_action::on_activate>();
}
void* deactivate_call() {
    return member_function<&base_action::on_deactivate>();
}
} // namespace

base_action::base_action(bool deactivate_input_shown)
    : activate_input(this, member_function<&base_action::queue_activate>()),
      deactivate_input(this, member_function<&base_action::queue_deactivate>()),
      deactivate_switch_(deactivate_input_shown ? 1 : 0) {}

base_action::~base_action() {
    vs_cancel_call(vs_call_lists::frame_list, queued(this, activate_call()));
    vs_cancel_call(vs_call_lists::frame_list, queued(this, deactivate_call()));
    finish.reset();
}

// An override that leaves this call out keeps the flag of the last activation, and finish_once
// then stays silent.
void base_action::on_activate() {
    finish_flag_ = 0;
}

void base_action::finish_once() {
    if (finish_flag_) return;
    // Set before the signal, so a link that leads back into finish_once returns at the test above.
    finish_flag_ = 1;
    finish.signal();
}

void base_action::queue_activate() {
    vs_queue_call(vs_call_lists::frame_list, queued(this, activate_call()));
}

void base_action::queue_deactivate() {
    vs_queue_call(vs_call_lists::frame_list, queued(this, deactivate_call()));
}

void base_action::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
    if (deactivate_switch_) visit(user, &deactivate_input, "deactivate");
}

void base_action::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &finish, "finish");
}

void base_action::io_state(archive_stream& ar) {
    bool f = finish_flag_ != 0;
    io(ar, "finish_sig", f);
    if (!ar.is_writer()) finish_flag_ = f ? 1 : 0;
}

void base_action::load_state(archive_stream& ar) {
    io_state(ar);
}

void base_action::save_state(archive_stream& ar) {
    io_state(ar);
}

void base_action::copy_from(const base_action& o) {
    set_class_id(o.class_id());
    deactivate_switch_ = o.deactivate_switch_;
    finish_flag_ = o.finish_flag_;
}

void action::on_activate() {
    // Clears the flag before any target is visited, so a finish_once made from activate_target is
    // not undone.
    base_action::on_activate();
    for_each_target(target, delegate(this, member_function<&action::activate_target>()), false);
}

void action::on_deactivate() {
    for_each_target(target, delegate(this, member_function<&action::deactivate_target>()), false);
}

void action::enumerate_outputs(pin_visitor visit, void* user) {
    // Stored links number pins in this order: output 0 is "target" here but "finish" in
    // base_action.
    visit(user, &target, "target");
    visit(user, &finish, "finish");
}
