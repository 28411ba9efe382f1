/*
 * The blocks here turn script events into calls on a station and compute no motion themselves.
 * Targets are found by walking an output pin with a small collector, and the entity is turned into
 * a station interface anew for each call, so no raw station pointer is kept between calls. A mode
 * block binds its station in start(), reaches it later through a weak reference and unbinds on
 * stop, deletion or destruction. The start block and the stand keep no such reference and work on
 * the target of the moment. Loading and saving walk the same field lists in the same order.
 */
#include "vs/blocks/station_blocks.h"

#include "core/archive/archive_io.h"
#include "vs/u_vs_core/vs_script_target.h"

namespace {

// Keeps the first entity a pin leads to and counts them all, so a caller can tell one target from
// several. It does not test for life: a dead first entity still takes the place, and
// vs_station_of() turns it away later.
struct first_target {
    weak_ref found;
    uint32_t count = 0;
    void take(const weak_ref& e) {
        if (count++ == 0) found = e;
    }
};

// The editor's preview pair of the start block: read and dropped, written empty (key flag 8).
void io_start_preview(archive_stream& ar) {
    str_shared model(""), skel("");
    io(ar, 8, "dbg_model", io_tagged(archive_string_kind::ref_model, model));
    io(ar, 8, "dbg_skel", skel);
}

float clamp_spd_coef(float v) {
    // Written as a negated comparison because every comparison with NaN is false: v < 0.01f would
    // let NaN through both tests.
    if (!(v >= 0.01f)) return 0.01f; // also a coefficient that came out as NaN
    return v > 10.0f ? 10.0f : v;
}

} // namespace

// Each step may come up empty: no entity service, a dead entity, one without a script target, or
// one that is no station. The life test comes before the lookup, so callers may pass an empty or
// stale reference.
vs_station* vs_station_of(const weak_ref& entity) {
    vs_entities* e = vs_get_entities();
    vs_script_target* t = e && entity.is_alive() ? e->script_target(entity) : nullptr;
    return t ? t->as_station() : nullptr;
}

// ---- the mode blocks ------------------------------------------------------------------------------

station_mode::station_mode()
    : action(true), do_next_input(this, member_function<&station_mode::on_do_next>()),
      add_npc_input(this, member_function<&station_mode::on_add_npc>()),
      remove_npc_input(this, member_function<&station_mode::on_remove_npc>()) {}

station_mode::~station_mode() {
    // The station is told first, while the block it gets a reference to still has its pins.
    unlink_station();
    pump_npc.reset();
    crouch_out.reset();
    crouch_in.reset();
    hide_hands.reset();
    show_hands.reset();
}

void station_mode::start() {
    // A second start without a stop must let go of the earlier station, or that one would stay
    // bound to a block that no longer remembers it.
    unlink_station();
    first_target t;
    for_each_target(target, delegate(&t, member_function<&first_target::take>()), false);
    // Two stations, or one that is none, leave the block without one.
    if (t.count != 1) return;
    vs_station* s = vs_station_of(t.found);
    if (!s) return;
    // Only the weak reference is stored, and only once the entity has proved to be a station.
    station_ = t.found;
    s->bind_control(*this);
}

void station_mode::stop() {
    unlink_station();
}

void station_mode::before_delete() {
    unlink_station();
}

// May run several times in a row, as stop, deletion and destruction all come here: the first call
// empties station_, the later ones find no station. A station that has died is just forgotten,
// with nothing to unbind.
void station_mode::unlink_station() {
    if (vs_station* s = station()) s->unbind_control(*this);
    station_ = weak_ref();
}

vs_station* station_mode::station() const {
    return vs_station_of(station_);
}

// Does not test the entity for life, so the result may be a dead reference.
weak_ref station_mode::first_pump_npc() {
    first_target t;
    for_each_target(pump_npc, delegate(&t, member_function<&first_target::take>()), false);
    return t.found;
}

// Works on the entity handed in, not on the bound station. "finish" is asked for even when the
// entity is no station, so a script waiting on it goes on.
void station_mode::activate_target(const weak_ref& entity) {
    if (vs_station* s = vs_station_of(entity)) s->attach_player(*this, true);
    finish_once();
}

void station_mode::deactivate_target(const weak_ref& entity) {
    if (vs_station* s = vs_station_of(entity)) s->attach_player(*this, false);
}

void station_mode::on_do_next() {
    // Without an attached player the input is dropped, not kept for later.
    if (vs_station* s = station(); s && s->player_attached()) s->do_next(*this);
}

void station_mode::on_add_npc() {
    // The empty link leaves the choice of the human to the station.
    if (vs_station* s = station()) s->npc(weak_ref());
}

void station_mode::on_remove_npc() {
    if (vs_station* s = station()) s->remove_npc();
}

void station_mode::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &do_next_input, "do_next");
    visit(user, &add_npc_input, "+ npc");
    visit(user, &remove_npc_input, "- npc");
}

void station_mode::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &show_hands, "show_hands");
    visit(user, &hide_hands, "hide_hands");
    visit(user, &crouch_in, "crouch_in");
    visit(user, &crouch_out, "crouch_out");
    visit(user, &pump_npc, "pump_npc");
}

void station_mode::load_props(archive_stream& ar, uint16_t version) {
    // fields() is a template and not virtual: here *this is a station_mode, so just the common
    // fields are handled. A derived block has to handle its own after this call.
    fields_io_pos_and_props(ar, version, *this);
}
void station_mode::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
// station_ is not among the fields, so the copy is not bound by this and gets its station from its
// own start().
void station_mode::copy_from(const station_mode& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void drezina_driver_mode::enumerate_outputs(pin_visitor visit, void* user) {
    station_mode::enumerate_outputs(visit, user);
    visit(user, &ntr_brk, "ntr_brk");
    visit(user, &brk_ntr, "brk_ntr");
    visit(user, &tuk_start, "tuk_start");
    visit(user, &tuk_end, "tuk_end");
    visit(user, &brakes_start, "brakes_start");
    visit(user, &brakes_end, "brakes_end");
    visit(user, &slope_up, "slope_up");
    visit(user, &slope_down, "slope_down");
    visit(user, &slope_end, "slope_end");
    visit(user, &track_end, "track_end");
}
void drezina_driver_mode::load_props(archive_stream& ar, uint16_t version) {
    station_mode::load_props(ar, version);
    // The base call has already handled the position, hence the variant without it. save_props
    // keeps the same order: position, common fields, driving fields.
    fields_io_props(ar, version, *this);
}
void drezina_driver_mode::save_props(archive_stream& ar) {
    station_mode::save_props(ar);
    fields_io_props(ar, 0, *this);
}
void drezina_driver_mode::copy_from(const drezina_driver_mode& o) {
    station_mode::copy_from(o);
    fields_copy(*this, o);
}

void drezina_driver_mode_moto::enumerate_outputs(pin_visitor visit, void* user) {
    drezina_driver_mode::enumerate_outputs(visit, user);
    visit(user, &bwd_ntr, "bwd_ntr");
    visit(user, &ntr_fwd, "ntr_fwd");
    visit(user, &fwd_ntr, "fwd_ntr");
    visit(user, &ntr_bwd, "ntr_bwd");
}
// This class adds nothing but pins, which are not among the copied fields, so the base copy is
// enough. The hand variant does the same.
void drezina_driver_mode_moto::copy_from(const drezina_driver_mode_moto& o) {
    drezina_driver_mode::copy_from(o);
}

void drezina_driver_mode_hand::enumerate_outputs(pin_visitor visit, void* user) {
    drezina_driver_mode::enumerate_outputs(visit, user);
    visit(user, &pump_easy, "pump_easy");
    visit(user, &pump_medi, "pump_medi");
    visit(user, &pump_hard, "pump_hard");
}
void drezina_driver_mode_hand::copy_from(const drezina_driver_mode_hand& o) {
    drezina_driver_mode::copy_from(o);
}

// ---- the hand-car's start -------------------------------------------------------------------------

// The start runs at once: the car's motion must begin in the frame the script asked for it.
void drezina_start::queue_activate() {
    on_activate();
}
// Direct like the activation, so a start and a stop in one frame are carried out in the order they
// were called.
void drezina_start::queue_deactivate() {
    on_deactivate();
}

void drezina_start::activate_target(const weak_ref& entity) {
    vs_station* s = vs_station_of(entity);
    // Unlike the mode blocks, an entity that is no hand-car brings no "finish".
    if (vs_drezina* d = s ? s->as_drezina() : nullptr) {
        d->start(*this);
        finish_once();
    }
}

void drezina_start::deactivate_target(const weak_ref& entity) {
    vs_station* s = vs_station_of(entity);
    if (vs_drezina* d = s ? s->as_drezina() : nullptr) {
        d->stop(*this);
        finish_once();
    }
}

void drezina_start::load_props(archive_stream& ar, uint16_t version) {
    // The preview pair sits between the position and the fields, so the helper that handles both
    // in one go cannot be used here.
    io_pos(ar);
    io_start_preview(ar);
    fields_io_props(ar, version, *this);
}
void drezina_start::save_props(archive_stream& ar) {
    io_pos(ar);
    io_start_preview(ar);
    fields_io_props(ar, 0, *this);
}
void drezina_start::copy_from(const drezina_start& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// ---- the stand ------------------------------------------------------------------------------------

station_stand_mode::station_stand_mode()
    : action(false), left_idle_input(this, member_function<&station_stand_mode::on_left_idle>()),
      left_input(this, member_function<&station_stand_mode::on_left>()),
      right_idle_input(this, member_function<&station_stand_mode::on_right_idle>()),
      right_input(this, member_function<&station_stand_mode::on_right>()),
      inc_input(this, member_function<&station_stand_mode::on_inc>()),
      dec_input(this, member_function<&station_stand_mode::on_dec>()) {}

void station_stand_mode::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &left_idle_input, "input left idle");
    visit(user, &left_input, "input left");
    visit(user, &right_idle_input, "input right idle");
    visit(user, &right_input, "input right");
    visit(user, &inc_input, "input inc");
    visit(user, &dec_input, "input dec");
}

// Looked up on every input, so a changed link takes effect at the next one. Just the first target
// counts: if it is no stand the input does nothing, even when a later target is one.
vs_station_stand* station_stand_mode::stand() {
    first_target t;
    for_each_target(target, delegate(&t, member_function<&first_target::take>()), false);
    vs_station* s = vs_station_of(t.found);
    return s ? s->as_station_stand() : nullptr;
}

void station_stand_mode::on_left() {
    // With the defaults this is 1.0 * 100 = 100 degrees a second, reached over 2000 ms. The
    // coefficient is read at this moment: "input inc" and "input dec" do not touch a rotation
    // already started, but the next one.
    if (vs_station_stand* s = stand()) s->start_rotation(1, spd_coef * rotation_speed, accel_time);
}
void station_stand_mode::on_right() {
    if (vs_station_stand* s = stand()) s->start_rotation(2, spd_coef * rotation_speed, accel_time);
}
void station_stand_mode::on_left_idle() {
    if (vs_station_stand* s = stand()) s->release(true, false);
}
void station_stand_mode::on_right_idle() {
    if (vs_station_stand* s = stand()) s->release(false, true);
}
void station_stand_mode::on_inc() {
    // For example, a coefficient of 8 with inc_coef 1.5 gives 12 and is held at 10. The default
    // inc_coef of 1 changes nothing.
    spd_coef = clamp_spd_coef(inc_coef * spd_coef);
}
void station_stand_mode::on_dec() {
    spd_coef = clamp_spd_coef(spd_coef / dec_coef);
}

void station_stand_mode::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void station_stand_mode::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void station_stand_mode::copy_from(const station_stand_mode& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}
