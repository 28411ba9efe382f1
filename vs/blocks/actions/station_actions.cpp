/*
 * Script blocks that put a player or NPC in control of a station: a hand-car, a mounted gun or a
 * stand, plus blocks that lock or attach the player's camera. Each block turns a linked entity
 * into a station through vs_station_of, narrows it with the as_ casts and forwards the request,
 * and a failed cast drops the request. A station mode binds its one station in start and must
 * unbind it in stop, before deletion and on destruction. Results come back through delegates and
 * leave through output pins. Property lists are shared by loading and saving, so both directions
 * stay in step.
 */
#include "vs/blocks/actions/station_actions.h"

#include "core/callbacks/member_callback_registry.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "vs/blocks/actions/player/player_equipment_actions.h"
#include "vs/u_vs_core/vs_npc_target.h"
#include "vs/u_vs_core/vs_player_target.h"
#include "vs/u_vs_core/vs_script_target.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace station_actions_detail {

// These registrations pair a text name with each member function that the goto request and the
// pump queue put into delegates. The name is a separate string, so renaming a method does not
// change it and the two have to be kept in step by hand.
member_callback_registration reg_goto_finished("drezina_goto_target:do_finished",
                                               member_function<&drezina_goto_target::do_finished>(),
                                               callback_kind::block);
member_callback_registration reg_goto_approached("drezina_goto_target:do_approached",
                                                 member_function<&drezina_goto_target::do_approached>(),
                                                 callback_kind::block);
member_callback_registration reg_goto_acceling("drezina_goto_target:do_acceling",
                                               member_function<&drezina_goto_target::do_acceling>(),
                                               callback_kind::block);
member_callback_registration reg_goto_deceling("drezina_goto_target:do_deceling",
                                               member_function<&drezina_goto_target::do_deceling>(),
                                               callback_kind::block);
member_callback_registration reg_pump_light("drezina_driver_mode_hand:pin_pump_light_cb",
                                            member_function<&drezina_driver_mode_hand::pin_pump_light_cb>(),
                                            callback_kind::block);
member_callback_registration reg_pump_medium("drezina_driver_mode_hand:pin_pump_medium_cb",
                                             member_function<&drezina_driver_mode_hand::pin_pump_medium_cb>(),
                                             callback_kind::block);
member_callback_registration reg_pump_hard("drezina_driver_mode_hand:pin_pump_hard_cb",
                                           member_function<&drezina_driver_mode_hand::pin_pump_hard_cb>(),
                                           callback_kind::block);

// Replaces the links of each pin with those of the pin at the same index. Callers rule out
// self-copy first, since a pin would otherwise be assigned from its own range.
template <size_t N> void copy_pins(pin_output (&to)[N], const pin_output (&from)[N]) {
    for (size_t i = 0; i < N; ++i)
        to[i].assign(from[i].begin(), from[i].end());
}
template <size_t N> void reset_pins_last_first(pin_output (&pins)[N]) {
    // The test reads i before lowering it, so the unsigned index never wraps inside the body: for
    // N = 4 it visits 3, 2, 1, 0 and then stops.
    for (size_t i = N; i-- > 0;)
        pins[i].reset();
}
// N is deduced from both arrays, so a pin array and a name table of different lengths do not
// compile. The order is not checked: name i is given to pin i.
template <size_t N>
void visit_pins(pin_output (&pins)[N], const char* const (&names)[N], vs_block::pin_visitor visit,
                void* user) {
    for (size_t i = 0; i < N; ++i)
        visit(user, &pins[i], names[i]);
}

// A rate stored as seconds where a value too small to divide by stands for "never".
struct never_zero_io {
    float& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        // Goes through a local copy so that a failed read leaves the field as it was.
        float r = v;
        const bool ok = io(ar, key, name, r);
        // A stored 0 becomes FLT_MAX, so dividing by it gives practically 0 instead of infinity,
        // while 0.5 stays 0.5. The sign is ignored in the test, so tiny negative values are
        // replaced too.
        if (ok) v = std::fabs(r) < 1e-7f ? FLT_MAX : r;
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        // FLT_MAX is written as it stands and is not turned back into 0. It reads back as FLT_MAX,
        // so a load and save round trip is stable.
        float w = v;
        io(ar, key, name, w);
    }
};
never_zero_io never_zero(float& v) {
    return {v};
}

// Collector for for_each_target. It keeps the first entity but goes on counting, so a caller can
// tell "exactly one" from "several" by looking at count, or can ignore count and settle for the
// first.
struct first_target {
    weak_ref found;
    uint32_t count = 0;
    void take(const weak_ref& e) {
        if (count++ == 0) found = e;
    }
};

// Gives null for a dead entity, for one that is no station and for a station of another kind, so
// callers need a single test.
vs_drezina* drezina_of(const weak_ref& entity) {
    vs_station* s = vs_station_of(entity);
    return s ? s->as_drezina() : nullptr;
}

vs_kulemet* kulemet_of(const weak_ref& entity) {
    vs_station* s = vs_station_of(entity);
    return s ? s->as_kulemet() : nullptr;
}

// Hands every gun of a pin the lock block's target, or stops its crew's fire.
struct gun_visit {
    kulemet_lock_on_target* block;
    weak_ref target;
    bool lock;
    void take(const weak_ref& e) {
        // Linked entities that are not guns are skipped. With lock false the target is ignored, so
        // the visitor can be filled in the same way for both cases.
        if (vs_kulemet* k = kulemet_of(e)) lock ? k->set_target(*block, target) : k->stop_npc_fire();
    }
};

// Visitor for the block's stop. It passes true to remove_accel, where an ordinary deactivation
// passes false.
struct accel_unlink {
    drezina_add_accel* block;
    void take(const weak_ref& e) {
        if (vs_drezina* d = drezina_of(e)) d->remove_accel(*block, true);
    }
};

} // namespace station_actions_detail

namespace sad = station_actions_detail;

// The common way from an entity to its station. Null covers four cases: no entity system, a dead
// entity, an entity without a script target, and a target that is not a station. Nothing is
// cached, so the answer is worked out again on each call.
vs_station* vs_station_of(const weak_ref& entity) {
    vs_entities* e = vs_get_entities();
    vs_script_target* t = e && entity.is_alive() ? e->script_target(entity) : nullptr;
    return t ? t->as_station() : nullptr;
}

// ---- the station mode -----------------------------------------------------------------------------

station_mode::station_mode()
    : action(true), do_next_input(this, member_function<&station_mode::on_do_next>()),
      add_npc_input(this, member_function<&station_mode::on_add_npc>()),
      remove_npc_input(this, member_function<&station_mode::on_remove_npc>()) {
    // The anchor is what weak references to this block really point at. The back pointer set here
    // lets from_weak get from the anchor to the block.
    anchor_.block = this;
}

station_mode::~station_mode() {
    // Unbinding comes first, while the pins and the anchor still exist. Destructors of derived
    // modes have already run by now, so their own pins have been reset before the station is told.
    unlink_station();
    npc.reset();
    pump_npc.reset();
    crouch_out.reset();
    crouch_in.reset();
    hide_hands.reset();
    show_hands.reset();
    weak_link::detach(anchor_.link, anchor_.link_owner);
}

weak_ref station_mode::weak_to_self() {
    weak_ref r;
    r.assign(anchor_.get_weak_link());
    return r;
}

// Reverse of weak_to_self: resolves the anchor and follows its back pointer. Gives null once the
// reference no longer resolves, so callers must test the result.
station_mode* station_mode::from_weak(const weak_ref& r) {
    station_anchor* a = r.get<station_anchor>();
    return a ? a->block : nullptr;
}

void station_mode::start() {
    // A block started twice lets go of its earlier station first. The new target may be a
    // different one, and overwriting the reference would leave the old station bound to this
    // block.
    unlink_station();
    sad::first_target t;
    for_each_target(target, delegate(&t, member_function<&sad::first_target::take>()), false);
    // Two stations, or one that is none, leave the block without one.
    if (t.count != 1) return;
    vs_station* s = vs_station_of(t.found);
    if (!s) return;
    // Stored before the call, so bound_station already answers if bind_control calls back into
    // this block.
    station = t.found;
    s->bind_control(*this);
}

void station_mode::stop() {
    unlink_station();
}

void station_mode::before_delete() {
    unlink_station();
}

// Can be called repeatedly, as stop, before_delete and the destructor may each run in turn. The
// reference is cleared even when the station has already died, so a second call finds nothing to
// unbind.
void station_mode::unlink_station() {
    if (vs_station* s = bound_station()) s->unbind_control(*this);
    station = weak_ref();
}

// Looks the station up again on every call instead of keeping a pointer. A station that dies while
// bound therefore shows up as null, which the input handlers test for.
vs_station* station_mode::bound_station() const {
    return vs_station_of(station);
}

// Takes the first entity on the pump_npc pin and ignores further links. The reference is empty
// when nothing is linked.
weak_ref station_mode::first_pump_npc() {
    sad::first_target t;
    for_each_target(pump_npc, delegate(&t, member_function<&sad::first_target::take>()), false);
    return t.found;
}

void station_mode::activate_target(const weak_ref& entity) {
    // Works on the entity handed in, not on the station bound in start. The block finishes right
    // after this, even when the entity turns out to be no station.
    if (vs_station* s = vs_station_of(entity)) s->attach_player(*this, true);
    finish_once();
}

void station_mode::deactivate_target(const weak_ref& entity) {
    if (vs_station* s = vs_station_of(entity)) s->attach_player(*this, false);
}

void station_mode::on_do_next() {
    // Only passed on while a player is attached to the bound station. The two NPC inputs below
    // have no such condition.
    if (vs_station* s = bound_station(); s && s->player_attached()) s->do_next(*this);
}

void station_mode::on_add_npc() {
    if (vs_station* s = bound_station()) s->npc(weak_ref());
}

void station_mode::on_remove_npc() {
    if (vs_station* s = bound_station()) s->remove_npc();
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

// One list for both directions: the archive decides whether each field is read or written. A field
// added here is loaded and saved together, but copy_from needs its own line.
void station_mode::io_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "limit_yaw", limit_yaw);
    io(ar, "limit_pitch", limit_pitch);
    io(ar, "limit_factor", limit_factor);
    io(ar, "deactivate_on_use", deactivate_on_use);
    io(ar, "npc", io_link(npc));
}

void station_mode::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}
void station_mode::save_props(archive_stream& ar) {
    io_props(ar);
}

void station_mode::copy_from(const station_mode& o) {
    base_action::copy_from(o);
    if (&o == this) return;
    // The pins this class adds are copied as pairs of destination and source. A new output pin
    // needs an entry here, as well as in enumerate_outputs and the destructor.
    for (auto [to, from] : {std::pair{&show_hands, &o.show_hands}, std::pair{&hide_hands, &o.hide_hands},
                            std::pair{&crouch_in, &o.crouch_in}, std::pair{&crouch_out, &o.crouch_out},
                            std::pair{&pump_npc, &o.pump_npc}})
        to->assign(from->begin(), from->end());
    limit_yaw = o.limit_yaw;
    limit_pitch = o.limit_pitch;
    limit_factor = o.limit_factor;
    deactivate_on_use = o.deactivate_on_use;
    o.npc.get(&npc.link, &npc.id, &npc.valid);
    // The anchor stays this block's own: weak references to the source must not reach the copy.
    // So does the binding: the copy binds its station when its own script links it.
}

// ---- hand-cars --------------------------------------------------------------------------------------

void drezina_drive_params::io_props(archive_stream& ar) {
    io(ar, "fwd_accel", fwd_accel);
    io(ar, "bwd_accel", bwd_accel);
    io(ar, "brakes_accel", brakes_accel);
    io(ar, "slope_accel", slope_accel);
    io(ar, "friction_accel", friction_accel);
    io(ar, "speed_min", speed_min);
    io(ar, "speed_max", speed_max);
    io(ar, "pump_power", pump_power);
    io(ar, "pump_fade", pump_fade);
    io(ar, "pump_npc_speed", pump_npc_speed);
    io(ar, "pump_npc_accel", pump_npc_accel);
}

namespace station_actions_detail {
// Position is the only tie between a name and its pin: entry i labels driver_pins[i]. Reordering
// either side alone would put links under the wrong name. The gear and gun tables work the same
// way.
const char* const driver_pin_names[10] = {"ntr_brk",    "brk_ntr",  "tuk_start",  "tuk_end",   "brakes_start",
                                          "brakes_end", "slope_up", "slope_down", "slope_end", "track_end"};
const char* const gear_pin_names[4] = {"bwd_ntr", "ntr_fwd", "fwd_ntr", "ntr_bwd"};
const char* const gun_pin_names[8] = {"fire_start", "fire_end",    "on_shot",     "no_ammo",
                                      "overheat",   "empty_click", "cooled_down", "cannot_fire"};
// Must follow the order of the level enum, since drezina_check_pumping signals levels[l] and lists
// the same array under these names.
const char* const pumping_names[4] = {"stop", "easy", "medi", "hard"};
} // namespace station_actions_detail

drezina_driver_mode::~drezina_driver_mode() {
    sad::reset_pins_last_first(driver_pins);
}

void drezina_driver_mode::enumerate_outputs(pin_visitor visit, void* user) {
    station_mode::enumerate_outputs(visit, user);
    sad::visit_pins(driver_pins, sad::driver_pin_names, visit, user);
}

// Writes into the same object in three layers: the station fields, the drive parameters, then the
// two lengths. save_props repeats this order and has to change along with it.
void drezina_driver_mode::load_props(archive_stream& ar, uint16_t version) {
    station_mode::load_props(ar, version);
    params.io_props(ar);
    io(ar, "tuk_tuk_len", tuk_tuk_len);
    io(ar, "tuk_tuk_my_len", tuk_tuk_my_len);
}
void drezina_driver_mode::save_props(archive_stream& ar) {
    station_mode::save_props(ar);
    params.io_props(ar);
    io(ar, "tuk_tuk_len", tuk_tuk_len);
    io(ar, "tuk_tuk_my_len", tuk_tuk_my_len);
}

void drezina_driver_mode::copy_from(const drezina_driver_mode& o) {
    // The base runs its own self-copy test, so calling it before the one here does no harm.
    station_mode::copy_from(o);
    if (&o == this) return;
    params = o.params;
    sad::copy_pins(driver_pins, o.driver_pins);
    tuk_tuk_len = o.tuk_tuk_len;
    tuk_tuk_my_len = o.tuk_tuk_my_len;
}

drezina_driver_mode_moto::~drezina_driver_mode_moto() {
    sad::reset_pins_last_first(gear_pins);
}
void drezina_driver_mode_moto::enumerate_outputs(pin_visitor visit, void* user) {
    drezina_driver_mode::enumerate_outputs(visit, user);
    sad::visit_pins(gear_pins, sad::gear_pin_names, visit, user);
}
void drezina_driver_mode_moto::copy_from(const drezina_driver_mode_moto& o) {
    drezina_driver_mode::copy_from(o);
    if (&o != this) sad::copy_pins(gear_pins, o.gear_pins);
}

namespace station_actions_detail {
// Indexed by pump level: 0 is light, 1 is medium, 2 is hard. Queueing and cancelling both build
// their delegates from this table, so a call added through it can be found again.
void* const pump_calls[3] = {member_function<&drezina_driver_mode_hand::pin_pump_light_cb>(),
                             member_function<&drezina_driver_mode_hand::pin_pump_medium_cb>(),
                             member_function<&drezina_driver_mode_hand::pin_pump_hard_cb>()};
}

drezina_driver_mode_hand::~drezina_driver_mode_hand() {
    // Queued delegates hold a bare pointer to this block, so they have to leave the queue before
    // the block goes away.
    cancel_pumps();
    pump_hard.reset();
    pump_medi.reset();
    pump_easy.reset();
}

void drezina_driver_mode_hand::stop() {
    // The station is unbound first and the queue cleared after it, so a pump queued during the
    // unbinding is removed as well.
    drezina_driver_mode::stop();
    cancel_pumps();
}

void drezina_driver_mode_hand::enumerate_outputs(pin_visitor visit, void* user) {
    drezina_driver_mode::enumerate_outputs(visit, user);
    visit(user, &pump_easy, "pump_easy");
    visit(user, &pump_medi, "pump_medi");
    visit(user, &pump_hard, "pump_hard");
}

void drezina_driver_mode_hand::copy_from(const drezina_driver_mode_hand& o) {
    drezina_driver_mode::copy_from(o);
    if (&o == this) return;
    pump_easy.assign(o.pump_easy.begin(), o.pump_easy.end());
    pump_medi.assign(o.pump_medi.begin(), o.pump_medi.end());
    pump_hard.assign(o.pump_hard.begin(), o.pump_hard.end());
}

void drezina_driver_mode_hand::queue_pump(uint32_t level, uint32_t due_ms) {
    // Guards the table lookup: levels 0 to 2 are queued and anything higher is ignored. For
    // example, level 1 queues pin_pump_medium_cb with the given due_ms.
    if (level > 2) return;
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->add(delegate(this, sad::pump_calls[level]).tagged(delegate::tag_block), due_ms);
}

void drezina_driver_mode_hand::cancel_pumps() {
    // Rebuilds each delegate with the same object, function and tag as in queue_pump, because the
    // queue is asked to remove by delegate and not by a handle. Without a queue there is nothing
    // to cancel.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        for (void* f : sad::pump_calls)
            q->remove(delegate(this, f).tagged(delegate::tag_block));
}

template <class F> void drezina_start::fields(F& f) {
    // The preview entries need an archive, so a field visitor without one skips this line at
    // compile time and goes straight to the properties.
    if constexpr (requires { f.archive(); }) npc_action_io::io_preview(f.archive(), "dbg_model", "dbg_skel");
    f.prop("animation", animation, io_animation_text);
    f.prop("speed", speed);
    f.prop("initial_offset", initial_offset);
    f.prop("slope_threshold", slope_threshold);
    f.prop("slope_min_time", slope_min_time);
    f.prop("slope_cooldown", slope_cooldown);
}
NPC_ACTION_FIELDS_IO(drezina_start)

void drezina_start::activate_target(const weak_ref& entity) {
    vs_station* s = vs_station_of(entity);
    if (vs_drezina* d = s ? s->as_drezina() : nullptr) {
        d->start(*this);
        // Finishes only when the entity really was a hand-car. Deactivation follows the same rule,
        // so a wrong link gives no finish signal in either direction.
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

template <class F> void drezina_add_accel::fields(F& f) {
    f.prop("accel", accel);
    f.prop("duration", duration);
    f.prop("target_speed", target_speed);
    f.prop("speed_prop", speed_prop);
}
NPC_ACTION_FIELDS_IO(drezina_add_accel)

void drezina_add_accel::activate_target(const weak_ref& entity) {
    if (vs_drezina* d = sad::drezina_of(entity)) d->add_accel(*this);
}
void drezina_add_accel::deactivate_target(const weak_ref& entity) {
    if (vs_drezina* d = sad::drezina_of(entity)) d->remove_accel(*this, false);
}
// Visits every linked hand-car itself, so an acceleration is withdrawn even where no deactivation
// came first. This happens before the base class stops the block.
void drezina_add_accel::stop() {
    sad::accel_unlink u{this};
    for_each_target(target, delegate(&u, member_function<&sad::accel_unlink::take>()), false);
    action::stop();
}

void drezina_params_set::activate_target(const weak_ref& entity) {
    if (vs_drezina* d = sad::drezina_of(entity)) d->apply_params(*this);
}

void drezina_check_pumping::activate_target(const weak_ref& entity) {
    vs_drezina* d = sad::drezina_of(entity);
    if (!d) return;
    const float p = d->pump_level();
    // Sorts the pump level into one of four pins: 0 signals stop, 0.2 easy, 0.33 and 0.5 medi,
    // 0.66 and above hard. The zero test comes first and uses a small tolerance. A negative level
    // beyond that tolerance falls through to easy.
    const level l = std::fabs(p) < 1e-7f ? stop_level
                    : p >= 0.66f         ? hard_level
                    : p >= 0.33f         ? medi_level
                                         : easy_level;
    levels[l].signal();
}

void drezina_hand_stop::activate_target(const weak_ref& entity) {
    vs_drezina* d = sad::drezina_of(entity);
    // Needs two casts, station to hand-car and then to the hand-pumped kind. Other hand-cars are
    // left alone.
    if (vs_drezina_hand* h = d ? d->as_drezina_hand() : nullptr) h->stop_hand(*this);
}

void drezina_params_set::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    params.io_props(ar);
}
void drezina_params_set::save_props(archive_stream& ar) {
    io_pos(ar);
    params.io_props(ar);
}
void drezina_params_set::copy_from(const drezina_params_set& o) {
    base_action::copy_from(o);
    params = o.params;
}

void drezina_debug_speed::enumerate_outputs(pin_visitor visit, void* user) {
    // The inherited target pin is listed under another name here. The base listing is not called,
    // which would present the same pin a second time.
    visit(user, &target, "drezina_left");
    visit(user, &drezina_right, "drezina_right");
}
void drezina_debug_speed::copy_from(const drezina_debug_speed& o) {
    base_action::copy_from(o);
    if (&o != this) drezina_right.assign(o.drezina_right.begin(), o.drezina_right.end());
}

drezina_check_pumping::~drezina_check_pumping() {
    sad::reset_pins_last_first(levels);
}
void drezina_check_pumping::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "drezina");
    sad::visit_pins(levels, sad::pumping_names, visit, user);
}
void drezina_check_pumping::copy_from(const drezina_check_pumping& o) {
    base_action::copy_from(o);
    if (&o != this) sad::copy_pins(levels, o.levels);
}

NPC_ACTION_FIELDS_IO(drezina_hand_stop)

drezina_goto_params::drezina_goto_params(drezina_goto_target* owner)
    : on_finished(
          delegate(owner, member_function<&drezina_goto_target::do_finished>()).tagged(delegate::tag_block)),
      on_approached(delegate(owner, member_function<&drezina_goto_target::do_approached>())
                        .tagged(delegate::tag_block)),
      on_acceling(
          delegate(owner, member_function<&drezina_goto_target::do_acceling>()).tagged(delegate::tag_block)),
      on_deceling(
          delegate(owner, member_function<&drezina_goto_target::do_deceling>()).tagged(delegate::tag_block)) {
}

// Copies the numbers and the switch but leaves out the four delegates. They point at the owner,
// and a copied delegate would report the copy's progress to the source block.
void drezina_goto_params::copy_from(const drezina_goto_params& o) {
    accel = o.accel;
    decel = o.decel;
    speed_min = o.speed_min;
    speed_max = o.speed_max;
    dist = o.dist;
    smooth_approach = o.smooth_approach;
}

void drezina_goto_params::io_props(archive_stream& ar) {
    io(ar, "accel", accel);
    io(ar, "decel", decel);
    io(ar, "speed_min", speed_min);
    io(ar, "speed_max", speed_max);
    io(ar, "dist", dist);
    io(ar, "smooth_approach", smooth_approach);
}

drezina_goto_target::drezina_goto_target() : action(true), request(this) {}

drezina_goto_target::~drezina_goto_target() {
    deceling.reset();
    acceling.reset();
    approached.reset();
    goal.reset();
}

void drezina_goto_target::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "drezina");
    visit(user, &goal, "target");
    visit(user, &finish, "finished");
    visit(user, &approached, "approached");
    visit(user, &acceling, "acceling");
    visit(user, &deceling, "deceling");
}

void drezina_goto_target::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    request.io_props(ar);
}
void drezina_goto_target::save_props(archive_stream& ar) {
    io_pos(ar);
    request.io_props(ar);
}
void drezina_goto_target::copy_from(const drezina_goto_target& o) {
    base_action::copy_from(o);
    if (&o == this) return;
    request.copy_from(o.request);
    for (auto [to, from] : {std::pair{&goal, &o.goal}, std::pair{&approached, &o.approached},
                            std::pair{&acceling, &o.acceling}, std::pair{&deceling, &o.deceling}})
        to->assign(from->begin(), from->end());
}

// Accepts exactly one linked goal. None or several are logged and give an empty reference, so the
// caller does not drive to an arbitrary one of them.
weak_ref drezina_goto_target::resolve_goal() {
    sad::first_target t;
    for_each_target(goal, delegate(&t, member_function<&sad::first_target::take>()), false);
    if (t.count == 0) log_printf("!D drezina_goto_target: target isn't specified");
    if (t.count > 1) log_printf("!D drezina_goto_target: only one target allowed");
    return t.count == 1 ? t.found : weak_ref();
}

void drezina_goto_target::activate_target(const weak_ref& entity) {
    vs_drezina* d = sad::drezina_of(entity);
    if (!d) return;
    const weak_ref g = resolve_goal();
    // One test covers both the empty reference from a wrong number of links and a goal that has
    // died.
    if (g.is_alive()) d->goto_target(*this, g);
}

void drezina_goto_target::deactivate_target(const weak_ref& entity) {
    vs_drezina* d = sad::drezina_of(entity);
    if (!d) return;
    resolve_goal();
    d->stop_goto(*this);
}

drezina_npc_state::~drezina_npc_state() {
    started.reset();
    blend_started.reset();
}

void drezina_npc_state::activate_target(const weak_ref& entity) {
    vs_entities* e = vs_get_entities();
    vs_script_target* t = e && entity.is_alive() ? e->script_target(entity) : nullptr;
    vs_npc_target* npc = t ? t->as_npc() : nullptr;
    if (!npc) return;
    // The three delegates report the stages of the state change back to this block. The last one
    // is finish_once itself, so the block finishes when the NPC reports the end and not on
    // activation.
    const delegate blend(this, member_function<&drezina_npc_state::on_blend_started>());
    const delegate start(this, member_function<&drezina_npc_state::on_started>());
    const delegate end(this, member_function<&base_action::finish_once>());
    if (npc->vs_pump_state(state, blend.tagged(delegate::tag_block), start.tagged(delegate::tag_block),
                           end.tagged(delegate::tag_block)))
        return;
    // Reached only when the NPC refused the state. The entity system pointer is known to be set
    // here, because an NPC was found through it.
    const str_shared name = e->name_of(entity);
    // The name may have no text, and printing a null pointer with %s is undefined, so an empty
    // string stands in.
    log_printf("!G cannot set drezina_state for [%s]", name.c_str() ? name.c_str() : "");
}

void drezina_npc_state::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &blend_started, "blend_started");
    visit(user, &started, "started");
    visit(user, &finish, "finish");
}

template <class F> void drezina_npc_state::fields(F& f) {
    f.pin(blend_started);
    f.pin(started);
    f.prop("request", request);
    f.prop("state", state);
}
NPC_ACTION_FIELDS_IO(drezina_npc_state)

// ---- the mounted gun and the stand -----------------------------------------------------------------

kulemet_mode::kulemet_mode()
    : reload_input(this, member_function<&kulemet_mode::on_reload>()),
      detach_on_input(this, member_function<&kulemet_mode::on_detach_on>()),
      detach_off_input(this, member_function<&kulemet_mode::on_detach_off>()) {}

kulemet_mode::~kulemet_mode() {
    sad::reset_pins_last_first(gun_pins);
}

void kulemet_mode::enumerate_inputs(pin_visitor visit, void* user) {
    station_mode::enumerate_inputs(visit, user);
    visit(user, &reload_input, "reload");
    visit(user, &detach_on_input, "+ detach");
    visit(user, &detach_off_input, "- detach");
}

void kulemet_mode::enumerate_outputs(pin_visitor visit, void* user) {
    station_mode::enumerate_outputs(visit, user);
    sad::visit_pins(gun_pins, sad::gun_pin_names, visit, user);
}

void kulemet_mode::copy_from(const kulemet_mode& o) {
    station_mode::copy_from(o);
    if (&o != this) sad::copy_pins(gun_pins, o.gun_pins);
}

station_stand_mode::station_stand_mode()
    : action(false), left_idle_input(this, member_function<&station_stand_mode::on_left_idle>()),
      right_idle_input(this, member_function<&station_stand_mode::on_right_idle>()),
      left_input(this, member_function<&station_stand_mode::on_left>()),
      right_input(this, member_function<&station_stand_mode::on_right>()),
      inc_input(this, member_function<&station_stand_mode::on_inc>()),
      dec_input(this, member_function<&station_stand_mode::on_dec>()) {}

void station_stand_mode::enumerate_inputs(pin_visitor visit, void* user) {
    // The base listing is not called, so the inherited activate pin has to be visited here by
    // hand.
    visit(user, &activate_input, "activate");
    visit(user, &left_idle_input, "input left idle");
    visit(user, &left_input, "input left");
    visit(user, &right_idle_input, "input right idle");
    visit(user, &right_input, "input right");
    visit(user, &inc_input, "input inc");
    visit(user, &dec_input, "input dec");
}

// Takes the first linked entity and ignores the rest, unlike station_mode::start, which refuses
// more than one. Looked up on each input, so no pointer to the stand is kept.
vs_station_stand* station_stand_mode::linked_stand() {
    sad::first_target t;
    for_each_target(target, delegate(&t, member_function<&sad::first_target::take>()), false);
    vs_station* s = vs_station_of(t.found);
    return s ? s->as_station_stand() : nullptr;
}

void station_stand_mode::on_left() {
    // Direction 1 is left and 2 is right. The speed is the product at the moment of the input: a
    // factor of 1.5 and a rotation speed of 20 ask for 30.
    if (vs_station_stand* s = linked_stand()) s->start_rotation(1, spd_coef * rotation_speed, accel_time);
}
void station_stand_mode::on_right() {
    if (vs_station_stand* s = linked_stand()) s->start_rotation(2, spd_coef * rotation_speed, accel_time);
}
void station_stand_mode::on_left_idle() {
    // The two flags name the side being let go, left first. Releasing one side does not claim that
    // the other was released too.
    if (vs_station_stand* s = linked_stand()) s->release(true, false);
}
void station_stand_mode::on_right_idle() {
    if (vs_station_stand* s = linked_stand()) s->release(false, true);
}

void station_stand_mode::on_inc() {
    // Changes the factor only and does not touch the stand, so the new speed is used from the next
    // left or right input. With a factor of 2 and inc_coef 1.25 the result is 2.5, if the limits
    // allow it.
    spd_coef = std::clamp(inc_coef * spd_coef, min_speed_factor, max_speed_factor);
}
void station_stand_mode::on_dec() {
    // A factor of 0 divides to infinity, which the clamp holds at the top.
    const float next = spd_coef / dec_coef;
    // 0 divided by 0 is not a number, and std::clamp would let it through because every comparison
    // with it is false. The old factor is kept in that case.
    spd_coef = std::isnan(next) ? spd_coef : std::clamp(next, min_speed_factor, max_speed_factor);
}

template <class F> void station_stand_mode::fields(F& f) {
    f.prop("_rotation_speed", rotation_speed);
    f.prop("_accel_time", accel_time);
    f.prop("_spd_coef", spd_coef);
    f.prop("_inc_coef", inc_coef);
    f.prop("_dec_coef", dec_coef);
    f.prop("_mouse_input", mouse_input);
}
NPC_ACTION_FIELDS_IO(station_stand_mode)

void kulemet_lock_on_target::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &kulemet, "kulemet");
}
NPC_ACTION_FIELDS_IO(kulemet_lock_on_target)

void kulemet_lock_on_target::activate_target(const weak_ref& entity) {
    // The roles are swapped compared with the other gun blocks: the activated entity is what to
    // aim at, and the guns come from the kulemet pin. Each linked gun gets the same target.
    sad::gun_visit v{this, entity, true};
    for_each_target(kulemet, delegate(&v, member_function<&sad::gun_visit::take>()), false);
    finish_once();
}
void kulemet_lock_on_target::deactivate_target(const weak_ref& entity) {
    sad::gun_visit v{this, entity, false};
    for_each_target(kulemet, delegate(&v, member_function<&sad::gun_visit::take>()), false);
}

void kulemet_one_shot::activate_target(const weak_ref& entity) {
    // Finishes only if the gun reports that it fired. A refused shot leaves the block unfinished.
    if (vs_kulemet* k = sad::kulemet_of(entity); k && k->fire_once()) finish_once();
}

void kulemet_mode::on_reload() {
    // The mode can be bound to a station that is not a gun, so the cast is tested before
    // reloading.
    vs_station* s = bound_station();
    if (vs_kulemet* k = s ? s->as_kulemet() : nullptr) k->reload();
}

// ---- the player's camera ----------------------------------------------------------------------------

void normalise_camera_limits(vec2f& soft, vec2f& hard) {
    if (soft.x > soft.y) std::swap(soft.x, soft.y);
    if (hard.x > hard.y) std::swap(hard.x, hard.y);
    if (soft.x < hard.x) soft.x = hard.x;
    if (soft.y > hard.y) soft.y = hard.y;
}

action_lock_camera::~action_lock_camera() {
    bone = str_shared();
    model = str_shared();
    player.reset();
}

void action_lock_camera::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &player, "player");
    action::enumerate_outputs(visit, user);
}

namespace station_actions_detail {
// An angle pair held as a plain pair.
void io_angles(archive_stream& ar, const char* name, vec2f& v) {
    // The pair is the lower and upper end of one limit, not two axes: pitch carries x and yaw
    // carries y. The value is taken back only on reading, so saving leaves it untouched.
    ang2f a{v.x, v.y};
    io(ar, name, a);
    if (!ar.is_writer()) v = {a.pitch, a.yaw};
}
} // namespace station_actions_detail

void action_lock_camera::load_props(archive_stream& ar, uint16_t version) {
    io_pos(ar);
    io(ar, "inertion", inertion);
    io(ar, "model", io_model_text(model));
    io(ar, "bone", io_locator_text(bone));
    // Older data has no soft limits and stores two switches instead of the flags. It returns
    // early, so the soft limits, delays and blend keep the values they had.
    if (version < soft_limits_version) {
        io(ar, "limit_yaw", limit_yaw);
        io(ar, "limit_pitch", limit_pitch);
        bool ignore_rotation = false, centering = false;
        io(ar, "ignore_rotation", ignore_rotation);
        io(ar, "centering_epsilon_accuracy", centering);
        // The first switch is inverted: ignore_rotation false sets rotate_to_target. With
        // centering true as well, rotate_precisely is added. skip_attach_on_deactivate is set for
        // all older data, and enable_soft_limits stays off because no soft limits were stored.
        flags = uint8_t((ignore_rotation ? 0 : rotate_to_target) | (centering ? rotate_precisely : 0) |
                        skip_attach_on_deactivate);
        return;
    }
    sad::io_angles(ar, "limit_yaw", limit_yaw);
    sad::io_angles(ar, "soft_limit_yaw", soft_limit_yaw);
    sad::io_angles(ar, "limit_pitch", limit_pitch);
    sad::io_angles(ar, "soft_limit_pitch", soft_limit_pitch);
    io(ar, "noinput_return_delay", noinput_return_delay);
    io(ar, "noinput_return_angle", io_angle(noinput_return_angle));
    io(ar, "softness", softness);
    io(ar, "blend", blend);
    io(ar, "flags", io_masked_bits8(flags, 0x0F));
    // Runs once all limits are read, because each soft pair is cut against its hard pair. Saving
    // does not repeat it.
    normalise_camera_limits(soft_limit_yaw, limit_yaw);
    normalise_camera_limits(soft_limit_pitch, limit_pitch);
}

// Writes the newer layout only, whichever one the block was loaded from. Fields and order match
// the second half of load_props.
void action_lock_camera::save_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "inertion", inertion);
    io(ar, "model", io_model_text(model));
    io(ar, "bone", io_locator_text(bone));
    sad::io_angles(ar, "limit_yaw", limit_yaw);
    sad::io_angles(ar, "soft_limit_yaw", soft_limit_yaw);
    sad::io_angles(ar, "limit_pitch", limit_pitch);
    sad::io_angles(ar, "soft_limit_pitch", soft_limit_pitch);
    io(ar, "noinput_return_delay", noinput_return_delay);
    io(ar, "noinput_return_angle", io_angle(noinput_return_angle));
    io(ar, "softness", softness);
    io(ar, "blend", blend);
    io(ar, "flags", io_masked_bits8(flags, 0x0F));
}

// Unpacks the flag bits and copies the settings into a request. Locking and unlocking both build
// it afresh, so an unlock carries the block's settings as they are at that moment.
vs_camera_lock action_lock_camera::lock_request() const {
    vs_camera_lock l;
    l.bone = bone;
    l.rotate_to_target = (flags & rotate_to_target) != 0;
    l.inertion = inertion;
    l.noinput_return_angle = noinput_return_angle;
    l.noinput_return_delay = noinput_return_delay;
    l.limit_yaw = limit_yaw;
    l.limit_pitch = limit_pitch;
    l.enable_soft_limits = (flags & enable_soft_limits) != 0;
    l.soft_limit_yaw = soft_limit_yaw;
    l.soft_limit_pitch = soft_limit_pitch;
    l.softness = softness;
    l.blend = blend;
    l.skip_attach_on_deactivate = (flags & skip_attach_on_deactivate) != 0;
    return l;
}

namespace {
vs_player_target* lock_camera_player(action_lock_camera& b) {
    const weak_ref linked = player_equipment_detail::first_of(b, b.player);
    // A living linked entity decides, even if it is no player, so the result can be null. With no
    // link, or a dead one, the level's player is used.
    return linked.is_alive() ? vs_player_of(linked) : vs_level_player();
}
} // namespace

void action_lock_camera::activate_target(const weak_ref& entity) {
    if (!entity.is_alive()) return;
    // The block does not finish here. finish_once is handed over as a callback, so the finish
    // depends on the player target calling it.
    if (vs_player_target* p = lock_camera_player(*this))
        p->vs_lock_camera(
            entity, lock_request(),
            delegate(this, member_function<&base_action::finish_once>()).tagged(delegate::tag_block));
}

void action_lock_camera::deactivate_target(const weak_ref& entity) {
    // Unlike activation, this does not require the entity to be alive, so the unlock still reaches
    // the player after the locked entity has died.
    if (vs_player_target* p = lock_camera_player(*this)) p->vs_unlock_camera(entity, lock_request());
}

void action_lock_camera::copy_from(const action_lock_camera& o) {
    base_action::copy_from(o);
    if (&o == this) return;
    player.assign(o.player.begin(), o.player.end());
    limit_yaw = o.limit_yaw;
    soft_limit_yaw = o.soft_limit_yaw;
    limit_pitch = o.limit_pitch;
    soft_limit_pitch = o.soft_limit_pitch;
    softness = o.softness;
    inertion = o.inertion;
    noinput_return_angle = o.noinput_return_angle;
    noinput_return_delay = o.noinput_return_delay;
    blend = o.blend;
    model = o.model;
    bone = o.bone;
    flags = o.flags;
}

action_camera_attach::action_camera_attach()
    : action_attach(true), use_rot_on_input(this, member_function<&action_camera_attach::on_use_rotation>()),
      use_rot_off_input(this, member_function<&action_camera_attach::on_use_rotation>()) {}

action_camera_attach::~action_camera_attach() {
    detach_finished.reset();
    attach_finished.reset();
}

void action_camera_attach::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &use_rot_on_input, "use rot on");
    visit(user, &use_rot_off_input, "use rot off");
}

void action_camera_attach::enumerate_outputs(pin_visitor visit, void* user) {
    action_attach::enumerate_outputs(visit, user);
    visit(user, &attach_finished, "attach finished");
    visit(user, &detach_finished, "detach finished");
}

// One list serves loading, saving and copying, so a field added here is covered by all three. The
// three rates go through never_zero: a stored 0 for accrue is held as FLT_MAX.
template <class F> void action_camera_attach::fields(F& f) {
    f.pin(attach_finished);
    f.pin(detach_finished);
    f.prop("rotation_coef", rotation_coef);
    f.prop("accrue", accrue, sad::never_zero);
    f.prop("falloff", falloff, sad::never_zero);
    f.prop("use_rotation", use_rotation);
    f.prop("keep_rot", keep_rot);
    f.prop("use_rotation_speed", use_rotation_speed, sad::never_zero);
    f.prop("precise_finish", precise_finish);
    f.prop("exclusive", exclusive);
}

void action_camera_attach::load_props(archive_stream& ar, uint16_t version) {
    // The base attach has its own properties, so they are handled first and this class's list
    // follows. Saving keeps the same order, and copying also starts with the base.
    action_attach::load_props(ar, version);
    fields_io_props(ar, version, *this);
}
void action_camera_attach::save_props(archive_stream& ar) {
    action_attach::save_props(ar);
    fields_io_props(ar, 0, *this);
}
void action_camera_attach::copy_from(const action_camera_attach& o) {
    action_attach::copy_from(o);
    fields_copy(*this, o);
}
