#include "vs/blocks/action_motion_control.h"
#include "core/seams/seam.h"

#include <atomic>

#include "animation/skeleton/simple_skeleton.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/delayed/delayed_call_queue.h"
#include "vs/registry/block_registry.h"

namespace {

ORVEL_SEAM(vs_motion_control_ops, g_ops, "vs_motion_control_ops");

using amc = action_motion_control;

vs_motion_control_ops* ops() {
    return g_ops.load(std::memory_order_acquire);
}

// Saved games name these; the spelling is part of the saved format.
member_callback_registration reg_fwd_end("action_motion_control:on_fwd_end",
                                         member_function<&amc::on_fwd_end>(), callback_kind::block);
member_callback_registration reg_bwd_end("action_motion_control:on_bwd_end",
                                         member_function<&amc::on_bwd_end>(), callback_kind::block);
member_callback_registration reg_pause_end("action_motion_control:on_pause_end",
                                           member_function<&amc::on_pause_end>(), callback_kind::block);
member_callback_registration reg_do_fwd("action_motion_control:do_fwd", member_function<&amc::do_fwd>(),
                                        callback_kind::block);
member_callback_registration reg_do_pause("action_motion_control:do_pause", member_function<&amc::do_pause>(),
                                          callback_kind::block);
member_callback_registration reg_do_bwd("action_motion_control:do_bwd", member_function<&amc::do_bwd>(),
                                        callback_kind::block);
member_callback_registration reg_do_stop("action_motion_control:do_stop", member_function<&amc::do_stop>(),
                                         callback_kind::block);

const char* const flag_names[8] = {"flags", "fwd_reversed", "bwd_reversed", nullptr,
                                   nullptr, nullptr,        nullptr,        nullptr};

float clamp_coef(float v) {
    if (!(v >= 0.01f)) return 0.01f; // also a factor that came out as NaN
    return v > 10.0f ? 10.0f : v;
}

void queue(const delegate& d) {
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->add(d, ops() ? ops()->game_time() : 0u);
}

// The editor preview pair: read and dropped, written empty (the editor's own key flag 8).
void io_preview(archive_stream& ar) {
    str_shared model(""), skel("");
    io(ar, 8, "dbg_model", io_tagged(archive_string_kind::ref_model, model));
    io(ar, 8, "dbg_skel", skel);
}

void copy_pin(pin_output& to, const pin_output& from) {
    to.assign(from.begin(), from.end());
}

} // namespace

void vs_set_motion_control_ops(vs_motion_control_ops* ops) {
    g_ops.store(ops, std::memory_order_release);
}

vs_motion_control_ops* vs_get_motion_control_ops() {
    return g_ops.load(std::memory_order_acquire);
}

action_motion_control::action_motion_control()
    : fwd_input(this, member_function<&amc::queue_fwd>()),
      pause_input(this, member_function<&amc::queue_pause>()),
      bwd_input(this, member_function<&amc::queue_bwd>()),
      stop_input(this, member_function<&amc::queue_stop>()), acc_input(this, member_function<&amc::on_acc>()),
      decc_input(this, member_function<&amc::on_decc>()) {}

action_motion_control::~action_motion_control() {
    pause_end.reset();
    bwd_end.reset();
    fwd_end.reset();
    target.reset();
}

delegate action_motion_control::bound(void* function) const {
    return delegate(const_cast<amc*>(this), function).tagged(delegate::tag_block);
}

void action_motion_control::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &fwd_input, "fwd");
    visit(user, &pause_input, "pause");
    visit(user, &bwd_input, "bwd");
    visit(user, &stop_input, "stop");
    visit(user, &acc_input, "acc");
    visit(user, &decc_input, "decc");
}

void action_motion_control::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &fwd_end, "fwd_end");
    visit(user, &bwd_end, "bwd_end");
    visit(user, &pause_end, "pause_end");
}

void action_motion_control::io_props(archive_stream& ar) {
    io_pos(ar);
    io_preview(ar);
    io(ar, "anim_fwd", io_tagged(archive_string_kind::animation_str, anim_fwd));
    io(ar, "anim_bwd", io_tagged(archive_string_kind::animation_str, anim_bwd));
    io(ar, "bone_part", io_tagged(archive_string_kind::part_id, bone_part));
    io(ar, "accel_fwd", accel_fwd);
    io(ar, "accel_bwd", accel_bwd);
    io(ar, "accel_pause", accel_pause);
    io(ar, "spd_coef", spd_coef);
    io(ar, "spd_coef_acc", spd_coef_acc);
    io(ar, "spd_coef_decc", spd_coef_decc);
    bool stored[8] = {flags[0], flags[1], flags[2], false, false, false, false, false};
    io_bool8(ar, 0, flag_names, stored);
    if (!ar.is_writer())
        for (int i = 0; i < 3; ++i)
            flags[i] = stored[i];
}

void action_motion_control::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void action_motion_control::save_props(archive_stream& ar) {
    io_props(ar);
}

void action_motion_control::copy_from(const action_motion_control& o) {
    set_class_id(o.class_id());
    copy_pin(target, o.target);
    copy_pin(fwd_end, o.fwd_end);
    copy_pin(bwd_end, o.bwd_end);
    copy_pin(pause_end, o.pause_end);
    anim_fwd = o.anim_fwd;
    anim_bwd = o.anim_bwd;
    bone_part = o.bone_part;
    accel_fwd = o.accel_fwd;
    accel_bwd = o.accel_bwd;
    accel_pause = o.accel_pause;
    spd_coef = o.spd_coef;
    spd_coef_acc = o.spd_coef_acc;
    spd_coef_decc = o.spd_coef_decc;
    for (int i = 0; i < 3; ++i)
        flags[i] = o.flags[i];
}

void action_motion_control::queue_fwd() {
    queue(bound(member_function<&amc::do_fwd>()));
}
void action_motion_control::queue_pause() {
    queue(bound(member_function<&amc::do_pause>()));
}
void action_motion_control::queue_bwd() {
    queue(bound(member_function<&amc::do_bwd>()));
}
void action_motion_control::queue_stop() {
    queue(bound(member_function<&amc::do_stop>()));
}

void action_motion_control::on_acc() {
    spd_coef = clamp_coef(spd_coef * spd_coef_acc);
}

void action_motion_control::on_decc() {
    spd_coef = clamp_coef(spd_coef / spd_coef_decc);
}

void action_motion_control::do_fwd() {
    for_each_target(target, delegate(this, member_function<&amc::fwd_target>()), false);
}
void action_motion_control::do_pause() {
    for_each_target(target, delegate(this, member_function<&amc::pause_target>()), false);
}
void action_motion_control::do_bwd() {
    for_each_target(target, delegate(this, member_function<&amc::bwd_target>()), false);
}
void action_motion_control::do_stop() {
    for_each_target(target, delegate(this, member_function<&amc::stop_target>()), false);
}

void action_motion_control::fwd_target(const weak_ref& e) {
    if (vs_motion_control_ops* o = ops())
        o->play(e, anim_fwd, anim_bwd, bone_part, bound(member_function<&amc::on_fwd_end>()), accel_fwd,
                spd_coef, flags[0], flags[1]);
}

void action_motion_control::bwd_target(const weak_ref& e) {
    if (vs_motion_control_ops* o = ops())
        o->play(e, anim_bwd, anim_fwd, bone_part, bound(member_function<&amc::on_bwd_end>()), accel_bwd,
                spd_coef, flags[0], flags[2]);
}

void action_motion_control::pause_target(const weak_ref& e) {
    if (vs_motion_control_ops* o = ops())
        o->pause(e, bone_part, bound(member_function<&amc::on_pause_end>()), accel_pause);
}

void action_motion_control::stop_target(const weak_ref& e) {
    if (vs_motion_control_ops* o = ops()) o->pause(e, bone_part, delegate(), 0.0f);
}

void action_motion_control::forget_target(const weak_ref& e) {
    vs_motion_control_ops* o = ops();
    if (!o) return;
    for (void* f : {member_function<&amc::on_fwd_end>(), member_function<&amc::on_bwd_end>(),
                    member_function<&amc::on_pause_end>()})
        o->remove_callbacks(e, bound(f));
}

void action_motion_control::unlink() {
    if (delayed_call_queue* q = delayed_call_queue::instance())
        for (void* f : {member_function<&amc::do_fwd>(), member_function<&amc::do_pause>(),
                        member_function<&amc::do_bwd>(), member_function<&amc::do_stop>()})
            q->remove(bound(f));
    for_each_target(target, delegate(this, member_function<&amc::forget_target>()), true);
}

action_motion_control_ch::action_motion_control_ch()
    : set_fwd_frame_input(this, member_function<&action_motion_control_ch::set_fwd_frame>()) {}

void action_motion_control_ch::enumerate_inputs(pin_visitor visit, void* user) {
    action_motion_control::enumerate_inputs(visit, user);
    visit(user, &set_fwd_frame_input, "set fwd frame");
}

void action_motion_control_ch::io_props(archive_stream& ar) {
    action_motion_control::io_props(ar);
    uint16_t frame = uint16_t(fwd_frame);
    io(ar, "fwd_frame", frame);
    if (!ar.is_writer()) fwd_frame = frame;
}

void action_motion_control_ch::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void action_motion_control_ch::save_props(archive_stream& ar) {
    io_props(ar);
}

void action_motion_control_ch::copy_from(const action_motion_control_ch& o) {
    action_motion_control::copy_from(o);
    fwd_frame = o.fwd_frame;
}

void action_motion_control_ch::set_fwd_frame() {
    for_each_target(target, delegate(this, member_function<&action_motion_control_ch::frame_target>()),
                    false);
}

void action_motion_control_ch::frame_target(const weak_ref& e) {
    fwd_target(e);
    vs_motion_control_ops* o = ops();
    if (!o) return;
    playing_motion* r = o->pause(e, bone_part, bound(member_function<&amc::on_pause_end>()), 0.0f);
    if (!r) return;
    const float t = float(fwd_frame) * (1.0f / 30.0f);
    r->time_current = t < r->length ? t : r->length;
}
