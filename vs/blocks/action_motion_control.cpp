/*
 * A script block that plays, reverses, pauses or stops a motion on its linked targets. The fwd,
 * pause, bwd and stop inputs only put a do_ call into the delayed call queue; when that call runs
 * it visits the targets and passes each one to the installed ops, together with a delegate that
 * reports the end back to this block. The acc and decc inputs change the stored speed factor at
 * once. Since queue and targets hold delegates to the block, unlink() has to take them back. The
 * _ch variant adds an input that holds the forward motion at a chosen frame.
 */
#include "vs/blocks/action_motion_control.h"
#include "core/seams/seam.h"

#include <atomic>

#include "animation/skeleton/simple_skeleton.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/delayed/delayed_call_queue.h"
#include "vs/blocks/actions/npc/npc_action_io.h"
#include "vs/registry/block_registry.h"

namespace {

ORVEL_SEAM(vs_motion_control_ops, g_ops, "vs_motion_control_ops");

using amc = action_motion_control;

// The acquire pairs with the release store in the setter, so whoever sees the pointer also sees
// the object set up before it. Null until one is installed, which is why users test the result.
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

// Keeps the speed factor between 0.01 and 10. A positive factor divided by a zero spd_coef_decc
// becomes infinity and ends at 10; a negative product ends at 0.01.
float clamp_coef(float v) {
    if (!(v >= 0.01f)) return 0.01f; // also a factor that came out as NaN
    return v > 10.0f ? 10.0f : v;
}

void queue(const delegate& d) {
    // Without a queue the request is dropped; without ops it is added with time 0.
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->add(d, ops() ? ops()->game_time() : 0u);
}

// The editor preview pair: read and dropped, written empty (the editor's own key flag 8).
void io_preview(archive_stream& ar) {
    str_shared model(""), skel("");
    io(ar, 8, "dbg_model", io_tagged(archive_string_kind::ref_model, model));
    io(ar, 8, "dbg_skel", skel);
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

// The one place that builds the block's tagged delegates. What is queued or given to a target and
// what is later removed both come from here, so the two match; building one by hand elsewhere
// could leave it behind on removal.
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

// One field list serves loading, saving and copying, so a member added here takes part in all
// three. Changing the order changes the order in which the archive is visited.
template <class F> void action_motion_control::fields(F& f) {
    f.pin(target);
    f.pin(fwd_end);
    f.pin(bwd_end);
    f.pin(pause_end);
    // Compiled in only for a visitor that has an archive. The preview values live in locals, so no
    // member is there to copy.
    if constexpr (requires { f.archive(); }) io_preview(f.archive());
    f.prop("anim_fwd", anim_fwd, io_animation_text);
    f.prop("anim_bwd", anim_bwd, io_animation_text);
    f.prop("bone_part", bone_part, io_part_text);
    f.prop("accel_fwd", accel_fwd);
    f.prop("accel_bwd", accel_bwd);
    f.prop("accel_pause", accel_pause);
    f.prop("spd_coef", spd_coef);
    f.prop("spd_coef_acc", spd_coef_acc);
    f.prop("spd_coef_decc", spd_coef_decc);
    // One stored byte, three flags.
    f.prop("flags", flags[0], [this](bool&) { return io_split_bits8(flags[0], flags[1], flags[2]); });
    // These two already travel in the byte above, whose prop names only flags[0] as its member, so
    // they are handed over here as plain values.
    f.value(flags[1]);
    f.value(flags[2]);
}

void action_motion_control::io_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_motion_control::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void action_motion_control::save_props(archive_stream& ar) {
    io_props(ar);
}

void action_motion_control::copy_from(const action_motion_control& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// The input only queues; do_fwd() does the work when the queue calls it, not inside the signal
// that triggered the pin.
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

// Only the stored factor changes, and the next play passes it on; no call goes to a motion already
// running. With spd_coef 9 and spd_coef_acc 1.5 the product 13.5 is held at 10.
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

// Passes the forward animation first and the backward one second; bwd_target() swaps them.
// flags[0] is shared by both directions, while flags[1] belongs to forward and flags[2] to
// backward.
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

// A stop is a pause with zero acceleration and an empty delegate, so on_pause_end() is not asked
// for.
void action_motion_control::stop_target(const weak_ref& e) {
    if (vs_motion_control_ops* o = ops()) o->pause(e, bone_part, delegate(), 0.0f);
}

// Must list each end callback that the play and pause calls hand out; one left out would stay with
// the target after the block has let go.
void action_motion_control::forget_target(const weak_ref& e) {
    vs_motion_control_ops* o = ops();
    if (!o) return;
    for (void* f : {member_function<&amc::on_fwd_end>(), member_function<&amc::on_bwd_end>(),
                    member_function<&amc::on_pause_end>()})
        o->remove_callbacks(e, bound(f));
}

// Takes back the queued do_ calls, then the end callbacks held for the targets. It needs the
// target links, so it has to run before the destructor, which resets them without removing a
// callback.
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

namespace {
// The frame stored as u16 and held as a 32-bit number.
struct frame_io {
    uint32_t& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        // Only the low 16 bits are stored: 70000 would be written as 4464. A failed read leaves
        // the held number as it was.
        uint16_t frame = uint16_t(v);
        const bool ok = io(ar, key, name, frame);
        if (ok) v = frame;
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        uint16_t frame = uint16_t(v);
        io(ar, key, name, frame);
    }
};
} // namespace

template <class F> void action_motion_control_ch::fields(F& f) {
    f.prop("fwd_frame", fwd_frame, [](uint32_t& v) { return frame_io{v}; });
}

// The base block's fields come first and fwd_frame after them, for loading and saving alike.
void action_motion_control_ch::io_props(archive_stream& ar) {
    action_motion_control::io_props(ar);
    fields_io_props(ar, 0, *this);
}

void action_motion_control_ch::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void action_motion_control_ch::save_props(archive_stream& ar) {
    io_props(ar);
}

void action_motion_control_ch::copy_from(const action_motion_control_ch& o) {
    action_motion_control::copy_from(o);
    fields_copy(*this, o);
}

// Unlike the base inputs this one acts at once, without the delayed call queue.
void action_motion_control_ch::set_fwd_frame() {
    for_each_target(target, delegate(this, member_function<&action_motion_control_ch::frame_target>()),
                    false);
}

// Starts the forward motion, then pauses it with zero acceleration, because the pause call returns
// the playing motion whose time is to be set. The order matters: the pause has to find the motion
// just started.
void action_motion_control_ch::frame_target(const weak_ref& e) {
    fwd_target(e);
    vs_motion_control_ops* o = ops();
    if (!o) return;
    playing_motion* r = o->pause(e, bone_part, bound(member_function<&amc::on_pause_end>()), 0.0f);
    if (!r) return;
    // Frames count at 30 per second: frame 45 is 1.5 s, and in a motion 1.2 s long it is held at
    // 1.2.
    const float t = float(fwd_frame) * (1.0f / 30.0f);
    r->time_current = t < r->length ? t : r->length;
}
