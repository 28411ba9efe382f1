/*
 * Turns the block's inputs into forms for the installed dialog box and passes the block along as
 * the listener, so the box's answers come back as its pins. The no-choice input only queues a call
 * on the frame list; the form is built and shown when that call runs. The box is looked up anew at
 * each use, and without one showing and closing do nothing.
 */
#include "vs/blocks/actions/dialog_action.h"

#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/seams/seam.h"
#include "vs/u_vs_core/vs_call_lists.h"

namespace {

ORVEL_SEAM(vs_dialog_box, g_dialog_box, "vs_dialog_box");

// Queueing and cancelling both build the call here, so the one withdrawn has the same object,
// method and tag as the one queued.
delegate no_choice_call(action_dialog* b) {
    return delegate(b, member_function<&action_dialog::activate_no_choice>()).tagged(delegate::tag_block);
}

// The no-choice step waits on the frame list like the activation: saved games name it.
struct dialog_call_registration {
    dialog_call_registration() {
        member_callback_registry::instance().register_name(
            "action_dialog:on_activate_no_choice",
            delegate(nullptr, member_function<&action_dialog::activate_no_choice>()), callback_kind::block);
    }
} g_dialog_call_registration;

} // namespace

void vs_set_dialog_box(vs_dialog_box* box) {
    g_dialog_box.store(box);
}

vs_dialog_box* vs_get_dialog_box() {
    return g_dialog_box.load();
}

action_dialog::action_dialog()
    : base_action(true), no_choice_input(this, member_function<&action_dialog::queue_no_choice>()) {}

action_dialog::~action_dialog() {
    // Has to come before stop(): the box may report the close through on_closed from inside that
    // call, and this flag keeps it from reaching finish_once.
    dying_ = true;
    // A step left on the frame list would run on a destroyed block.
    vs_cancel_call(vs_call_lists::frame_list, no_choice_call(this));
    action_dialog::stop();
    no.reset();
    yes.reset();
}

void action_dialog::queue_no_choice() {
    vs_queue_call(vs_call_lists::frame_list, no_choice_call(this));
}

void action_dialog::on_activate() {
    base_action::on_activate();
    vs_dialog_box* box = vs_get_dialog_box();
    if (!box) return;
    vs_dialog_box::form f;
    f.dialog_id = dialog_id;
    f.confirm = confirm;
    f.cancel = cancel;
    // Each form has its own escape bit: flags of 1, the default, allow escape only in the
    // no-choice form, 2 only here, 3 in both.
    f.escape_use = (flags & flag_esc_use_activate) != 0;
    f.show_gold = (flags & flag_show_gold) != 0;
    f.ignore_input = (flags & flag_dont_get_input) != 0;
    box->show(f, this);
}

// The form without a choice always takes the input.
void action_dialog::activate_no_choice() {
    vs_dialog_box* box = vs_get_dialog_box();
    if (!box) return;
    vs_dialog_box::form f;
    f.escape_use = (flags & flag_esc_use) != 0;
    f.show_gold = (flags & flag_show_gold) != 0;
    f.no_choice = true;
    box->show(f, this);
}

void action_dialog::on_deactivate() {
    if (vs_dialog_box* box = vs_get_dialog_box()) box->close(this);
}

void action_dialog::stop() {
    if (vs_dialog_box* box = vs_get_dialog_box()) box->close(this);
}

void action_dialog::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &no_choice_input, "activate_no_choice");
}

void action_dialog::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &finish, "finish");
    visit(user, &yes, "yes");
    visit(user, &no, "no");
}

void action_dialog::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_dialog::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_dialog::copy_from(const action_dialog& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}
