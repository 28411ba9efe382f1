// Stations: the base that takes a rider or a crew NPC over for its control block, the hand-cars'
// track motion and the turning stand.
#include <algorithm>
#include <cmath>

#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/console_var.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/npc/actor/inventory.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/world/station_common.h"
#include "game/world/world_classes.h"
#include "vs/u_vs_core/vs_block.h"

// Carries a ride from takeover to release and moves the ridden thing meanwhile. A script's control
// block binds to a station, and the shared `state` then tells what is going on: the station sets a
// value and signals the block, and the block answers through do_next, which moves `state` on. In
// each frame update_post runs from the base to the derived class: the base finishes the takeover,
// the hand-car works out speed_ along its track, and the lever, pump or stand adds its own part.
// Saving and loading share one routine per class, so the order of its calls is the format.
extern console_var<int32_t> g_log_hands;

namespace {

using station_common::id_of;
using station_common::text;
using station_common::wrap_pi;

member_callback_registration anim_end_cb("drezina:on_anim_end", member_function<&drezina::on_anim_end>(),
                                         callback_kind::entity);
member_callback_registration seq_end_cb("drezina_hand:seq_end", member_function<&drezina_hand::on_seq_end>(),
                                        callback_kind::entity);

// Doubles as the mark for "no value yet" in speed_last and last_height, so both are compared with
// it by equality before use. stop_hand also uses it as a friction that stops the car at once.
constexpr float flt_max = 3.4028235e38f;

// Id 0xFFFF means no entity. That and a missing entity manager both give an empty link, which
// callers see through is_alive().
weak_ref by_id(uint16_t id) {
    return id != 0xFFFF && g_entity_manager ? g_entity_manager->get_by_id(id) : weak_ref();
}

// The mode blocks are the only blocks a station takes as its control: a saved reference to any
// other block reads as none.
station_mode* as_mode_block(vs_block* b) {
    // The class id is compared before the static_cast because the cast checks nothing itself. A
    // new kind of control block must be added here, or a loaded station will come back without its
    // control.
    static const int32_t ids[] = {int32_t(crc32_text("trolley/driver mode moto")),
                                  int32_t(crc32_text("trolley/driver mode hand")),
                                  int32_t(crc32_text("trolley/kulemet mode"))};
    if (!b) return nullptr;
    for (int32_t id : ids)
        if (b->class_id() == id) return static_cast<station_mode*>(b);
    return nullptr;
}

// An output of the control block, while the block lives.
void fire(station_mode* block, pin_output station_mode::*pin) {
    // A null block is accepted and nothing is signalled. unbind_control depends on this: it clears
    // control_ before it calls detach.
    if (block) (block->*pin).signal();
}
void fire(drezina_driver_mode* block, drezina_driver_mode::pin pin) {
    if (block) block->fire(pin);
}

// A one-shot callback: cleared before the call, which may start another.
void call_once(delegate& d) {
    if (d.empty()) return;
    const delegate kept = d;
    d.clear();
    delegate(kept.target(), kept.function).call();
}

float length3(const vec4f& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

} // namespace

// ---- station ----------------------------------------------------------------------------------------

bool station::load_config(archive_stream& ar, uint16_t version) {
    if (!centity::load_config(ar, version)) return false;
    // A station without a model (a bare stand), or whose model plays no motions (the gun turns by
    // its values alone), has no controller to make.
    const skeleton_instance* animated = model ? model->get_skeleton() : nullptr;
    if (animated && animated->is_animated() && plays_sequences())
        create_skeleton_adv(skeleton_adv, model.get());
    skeleton = skeleton_adv ? get_kinematics() : nullptr;
    // Stations of old levels carried their script graph inside their configuration; later ones
    // hold it with every entity's scripts.
    if (version <= 6) {
        // The section stands ahead of the locator fields in the stream, so it has to be read at
        // this point. If it is absent or the graph does not load, the whole configuration is
        // refused.
        archive_io_section section = io_section(ar, 0, "vs");
        if (!section) return false;
        vs_container* own = get_script_list(true);
        if (!own || !own->load_graph(*section)) return false;
    }
    io(ar, "locator_forward", forward_locator_name);
    bool reverse = false;
    io(ar, "locator_reverse", reverse);
    locator_reverse = reverse ? 1 : 0;
    // Asked for again instead of using `skeleton`, which is null for a station with no controller
    // even though its model may still have bones and parameters.
    const skeleton_instance* k = get_kinematics();
    forward_locator = k ? k->find_locator_id(forward_locator_name) : 0xFFFF;
    const class skeleton* sk = k ? k->get_skeleton() : nullptr;
    // One slot for each parameter of the skeleton, at the skeleton's own index. set_anim_param
    // writes by that index and sequence.update receives the whole array. Without a skeleton the
    // array is empty and writes to it are skipped.
    anim_params.resize(sk ? sk->params().size() : 0u);
    for (uint32_t i = 0; i < anim_params.size(); ++i)
        anim_params[i].set_fp32(0.0f);
    reset_controls();
    attached = 0;
    player = weak_ref();
    hands = weak_ref();
    npc_link = weak_ref();
    set_state(0);
    return !ar.failed();
}

void station::save_config(archive_stream& ar) {
    centity::save_config(ar);
    io(ar, "locator_forward", forward_locator_name);
    bool reverse = locator_reverse != 0;
    io(ar, "locator_reverse", reverse);
}

// Reads or writes, depending on the archive, with the same calls in the same order. Adding, moving
// or removing a call changes the format for both directions. When reading, the links, flags and
// state are held in locals and applied after the archive has been checked for failure.
bool station::io_station_state(archive_stream& ar) {
    const bool writing = ar.is_writer();
    if (!sequence.io_state(ar)) return false;
    uint32_t st = uint32_t(state);
    io(ar, "_state", st);
    vs_block* b = writing ? control() : nullptr;
    if (!io_block_ref_opt(ar, 0, b)) return false;
    uint16_t ids[3] = {id_of(player), id_of(hands), id_of(npc_link)};
    io(ar, "_player", ids[0]);
    io(ar, "_hands", ids[1]);
    io(ar, "_npc", ids[2]);
    // Packs three flags into one byte: bit 0 reverse, bit 1 attached, bit 2 pose refresh. A
    // reversed station with a rider on it gives 1 | 2 = 3, and the reading side takes the bits
    // apart with the same shifts.
    uint8_t flags = uint8_t((locator_reverse ? 1 : 0) | (attached ? 2 : 0) | (refresh_player_pose ? 4 : 0));
    io(ar, "flags0", io_bits8(flags));
    if (writing)
        param_values::save(ar, anim_params, "_param_values");
    else if (!param_values::load(ar, anim_params, "_param_values"))
        return false;
    if (ar.failed() || writing) return !ar.failed();
    state = int32_t(st);
    control_ = as_mode_block(b);
    // An id of none leaves the link as it was.
    if (ids[0] != 0xFFFF) player = by_id(ids[0]);
    if (ids[1] != 0xFFFF) hands = by_id(ids[1]);
    if (ids[2] != 0xFFFF) npc_link = by_id(ids[2]);
    locator_reverse = flags & 1;
    attached = (flags >> 1) & 1;
    refresh_player_pose = (flags >> 2) & 1;
    return true;
}

bool station::load_state(archive_stream& ar, uint16_t version) {
    if (!centity::load_state(ar, version)) return false;
    return io_station_state(ar);
}

void station::save_state(archive_stream& ar) {
    centity::save_state(ar);
    io_station_state(ar);
}

station_mode* station::control() const {
    return control_;
}

// The first block to bind keeps the station. A second one is ignored until the first unbinds, and
// its own calls to attach_player, do_next or unbind_control then do nothing, since they compare
// the block with control_.
void station::bind_control(station_mode& block) {
    if (!control_) control_ = &block;
}

void station::unbind_control(station_mode& block) {
    if (control_ != &block) return;
    // Cleared before detach, so that the hide_hands signal in there finds no block and does not go
    // to the one that is leaving.
    control_ = nullptr;
    if (attached) {
        // The script that held the rider goes mid-ride: no "do_next" will come to end the
        // departure, so the station lets go now (a gun its operator and the mouse) and the rider
        // gets his view and his weapon back.
        detach();
        cplayer* p = player.is_alive() ? uobject_cast<cplayer>(player.get<uobject>()) : nullptr;
        if (p && p->is_alive()) give_back(*p);
        player = weak_ref();
        hands = weak_ref();
    }
    attached = 0;
    set_state(0);
}

// Starts a ride or asks for its end. The player must already be a child of the station. Turning it
// on sets state 129, and update_post and do_next carry it from there; turning it off leads through
// detach to state 3, and `attached` stays set until the block's do_next.
void station::attach_player(station_mode& block, bool on) {
    // In state 3 a departure is under way and has to finish first, so requests in either direction
    // are dropped. Letting go of a station nobody is attached to is dropped as well.
    if (state == 3 || (!on && !attached)) return;
    if (&block != control_) return;
    weak_ref found;
    for (uint32_t i = 0; i < children.size() && !found.is_alive(); ++i)
        if (uobject_is<cplayer>(children[i].get<uobject>())) found = children[i];
    if (!found.is_alive()) {
        log_printf("~G [%u] {object:%s}: player is not attached", unsigned(g_engine.frame), text(name));
        return;
    }
    player = found;
    cplayer* p = uobject_cast<cplayer>(found.get<uobject>());
    uobject_link& h = p->attached[player_hands];
    hands = h.resolve() ? h.link : weak_ref();
    // Far from any real angle, so the first turn measured in update differs by more than its 5
    // degree step and gets logged.
    hands_told_turn = 1e9f;
    hands_param = str_shared();
    // The request matches what already holds. The player and hands links were refreshed above, but
    // the weapon, camera and state are left alone, so a repeated request does not restart the
    // takeover.
    if ((on ? 1 : 0) == attached) return;
    if (!on) {
        detach();
        return;
    }
    reset_controls();
    take_over(*p, block);
    set_state(129);
    attached = 1;
    // The hands' handshake runs in the station's frames.
    schedule_world_update();
}

void station::take_over(cplayer& p, station_mode& block) {
    // The weapon goes away for the ride, as for a ladder climbed without hands.
    constexpr uint32_t empty_hands = 0x20;
    if (inventory* inv = p.get_inventory()) inv->set_civil(true, delegate(), empty_hands, 0, 0, this);
    if (actor_camera* cam = p.view_camera) {
        cam->use_station_camera(this, &block, block.limit_factor);
        // The two limits are regrouped on the way: the x parts of pitch and yaw form the first
        // vector and the y parts the second, with zero for the third angle.
        cam->set_station_limits({block.limit_pitch.x, block.limit_yaw.x, 0.0f},
                                {block.limit_pitch.y, block.limit_yaw.y, 0.0f}, block.limit_factor, 0);
    }
}

// The counterpart of take_over: ends the civil mode set there and returns the camera to the
// first-person eye. do_next calls it at the end of a normal departure, unbind_control when the
// block goes away during a ride.
void station::give_back(cplayer& p) {
    if (inventory* inv = p.get_inventory()) inv->set_civil(false, delegate(), 0, 0, 0, this);
    if (actor_camera* cam = p.view_camera) cam->set_active(camera_first_eye, flt_max, 0);
}

// True while this user is the attached player and a control block is bound. The three use queries
// below answer for the rider themselves on the strength of it and pass everybody else on to
// centity.
bool station::riding(const uobject* user) const {
    const uobject* p = player.is_alive() ? player.get<uobject>() : nullptr;
    return p && p == user && attached && control_;
}

bool station::can_be_used_by(uobject* user, uint32_t flag, bool& redirect) {
    if (!riding(user)) return centity::can_be_used_by(user, flag, redirect);
    redirect = false;
    return true;
}

bool station::shell_query(uobject* user, uint32_t action, bool* result, bool forced, int32_t slot_hint) {
    if (!riding(user)) return centity::shell_query(user, action, result, forced, slot_hint);
    if (result) *result = true;
    return true;
}

void station::use_texts(uobject* user, str_shared& first, str_shared& second) {
    // For the rider both strings are left as the caller passed them.
    if (!riding(user)) centity::use_texts(user, first, second);
}

// The hands link is dropped when nobody rides, so one left from an earlier ride is not kept. The
// base call comes next, and `attached` is read again after it because using the entity may change
// it.
void station::start_use(uobject* user) {
    if (!attached) hands = weak_ref();
    centity::start_use(user);
    // A use during the ride ends it if the block says so. The test for state 3 keeps a second use
    // from sending hide_hands again while the departure is already running.
    if (attached && state != 3 && control_ && control_->deactivate_on_use) detach();
}

// Begins the departure but does not finish it: the state becomes 3, the block is told to hide the
// hands and held inputs are cleared. The camera, the weapon and the player link stay as they are
// until do_next arrives in state 3.
void station::detach() {
    set_state(3);
    fire(control_, &station_mode::hide_hands);
    reset_controls();
}

// The block's answer that the step it was signalled for is done. Here 130 (hands shown) goes to
// 81, where the controls respond, and 3 (hands hidden) goes to 0 and ends the ride. Derived
// classes call this first and then handle their own states. A call from a block that is not the
// bound one has no effect.
void station::do_next(station_mode& block) {
    if (!attached || &block != control_) return;
    if (state == 130) {
        set_state(81);
    } else if (state == 3) {
        cplayer* p = player.is_alive() ? uobject_cast<cplayer>(player.get<uobject>()) : nullptr;
        if (p && p->is_alive()) give_back(*p);
        set_state(0);
        attached = 0;
        // The ride is over: a rider kept linked would still count as the one at the controls
        // (a gun's crew could never fire, its shots would be the player's).
        player = weak_ref();
        hands = weak_ref();
    }
}

// Finds the crew NPC from three sources in order: the link given, then the control block's own npc
// or its first pump NPC, then the station's children. A given link that is not fitting is logged
// and the search goes on. Both "told" flags are cleared with a new link, so that messages about
// the previous NPC do not silence those about this one.
void station::npc(const weak_ref& link) {
    const char* owner = control_ ? text(control_->owner_name()) : "";
    uobject* self = this;
    auto sits_here = [&](uobject* o) { return o->parent.is_alive() && o->parent.get<uobject>() == self; };
    if (uobject* o = link.is_alive() ? link.get<uobject>() : nullptr) {
        if (!uobject_is<human>(o)) {
            log_printf("!G vs_station::npc [%s] isn't human [%s]", text(o->name), owner);
        } else if (sits_here(o)) {
            npc_link = link, npc_detached_told = npc_param_told = 0;
            return;
        } else {
            log_printf("!G vs_station::npc [%s] must be attached to station [%s][%s]", text(o->name),
                       text(name), owner);
        }
    }
    if (control_) {
        weak_ref c = control_->npc.resolve() ? control_->npc.link : control_->first_pump_npc();
        if (uobject* o = c.is_alive() ? c.get<uobject>() : nullptr) {
            if (!uobject_is<human>(o))
                log_printf("!G vs_station::npc [%s] isn't human [%s]", text(o->name), owner);
            else if (uobject_is<cplayer>(o))
                log_printf("!G vs_station::npc [%s] must not be player [%s]", text(o->name), owner);
            else if (sits_here(o)) {
                npc_link = c, npc_detached_told = npc_param_told = 0;
                return;
            } else
                log_printf("!G vs_station::npc [%s] must be attached to station [%s][%s]", text(o->name),
                           text(name), owner);
            // A candidate named by the block but refused ends the search here; the children are
            // not tried in its place, and npc_link keeps its earlier value.
            return;
        }
    }
    // Last resort: the first human child that is not a player. If there is none, npc_link is left
    // as it was.
    for (uint32_t i = 0; i < children.size(); ++i) {
        uobject* o = children[i].get<uobject>();
        if (o && uobject_is<human>(o) && !uobject_is<cplayer>(o)) {
            npc_link = children[i], npc_detached_told = npc_param_told = 0;
            return;
        }
    }
}

// Bit 0 of `flags` is a press and bit 1 a release, as action_hook builds them. Derived classes
// take their own inputs first and then call down to this one.
bool station::on_action(uint32_t action, uint32_t flags, uint32_t arg) {
    (void)arg;
    constexpr uint32_t act_crouch = 12, act_use = 35, act_rui = 67;
    uobject* p = player.is_alive() ? player.get<uobject>() : nullptr;
    if (action == act_crouch) {
        // The rider crouches by the station's say, its view held at the height it had.
        cplayer* c = p && p->is_alive() ? uobject_cast<cplayer>(p) : nullptr;
        if (c) {
            if (flags & 1) {
                if (c->view_camera) c->view_camera->fix_height(true);
                c->set_crouch_request();
                fire(control_, &station_mode::crouch_in);
            }
            if (flags & 2) {
                if (c->view_camera) c->view_camera->fix_height(false);
                c->clear_crouch_request();
                fire(control_, &station_mode::crouch_out);
            }
        }
        return true;
    }
    // A press is turned into a complete use by the rider, with the release sent straight after it.
    // Through start_use this can lead to detach.
    if (action == act_use || action == act_rui) {
        if ((flags & 1) && p && p->is_alive()) {
            use(p);
            use_release(p);
        }
        return false;
    }
    return true;
}

bool station::action_hook(uint32_t action, uint32_t mode, uint32_t argument) {
    if (!attached) return false;
    // Modes 1 and 5 count as a press and any other mode as a release, so on_action receives
    // exactly one of the two bits from here.
    const bool press = mode == 1 || mode == 5;
    return on_action(action, press ? 1u : 2u, argument);
}

bool station::stick_hook(float a, float b, float c, float d) {
    (void)c, (void)d;
    return attached && on_look(a, b);
}

namespace {

// The bone of the pose turned furthest about the model's up axis from its rest, in degrees (the
// largest magnitude, signed); bone_none without bones.
uint16_t most_turned_bone(const skeleton_instance& k, float& degrees) {
    // Compares the heading of each bone's third matrix row now with that of its rest pose. Serves
    // the hands log in station::update.
    const class skeleton* s = k.get_skeleton();
    uint16_t found = 0xFFFF;
    degrees = 0.0f;
    for (uint16_t b = 0; s && b < s->bone_count(); ++b) {
        const matrix& now = k.bone_matrix(b);
        const matrix rest = k.rest_bone_matrix(b);
        const float a = std::atan2(now.m[2][0], now.m[2][2]) - std::atan2(rest.m[2][0], rest.m[2][2]);
        // The difference has to be wrapped: headings of 170 and -170 degrees subtract to 340,
        // while the bone has turned by -20.
        const float d = wrap_pi(a) * 57.29578f;
        // The first bone is taken whatever its turn, so a skeleton with bones gives a valid index
        // even at rest. The 0.01 degree margin keeps the earlier bone when two are turned by
        // nearly the same amount.
        if (found == 0xFFFF || std::fabs(d) > std::fabs(degrees) + 0.01f) {
            found = b;
            degrees = d;
        }
    }
    return found;
}

} // namespace

void station::update(uint32_t time, matrix& m) {
    if (skeleton_adv) sequence.update(anim_params);
    // The rider's hands play the ride with the values the station mirrored onto them; while they
    // hang on the player their bones follow at once, ahead of what this frame draws.
    uobject* h = attached && hands.is_alive() ? hands.get<uobject>() : nullptr;
    if (anim_object* a = h ? uobject_cast<anim_object>(h) : nullptr; a && a->update_animator()) {
        skeleton_instance* k = a->get_kinematics();
        if (k && a->parent.is_alive()) k->update_now("station::update_xform");
        float turn = 0.0f;
        const bool told = k && g_log_hands.get() && !hands_param.empty();
        const uint16_t b = told ? most_turned_bone(*k, turn) : uint16_t(0xFFFF);
        // Logged again once the turn has moved 5 degrees from the last one logged, which keeps a
        // steady pose from filling the log in every frame.
        if (b != 0xFFFF && std::fabs(turn - hands_told_turn) >= 5.0f) {
            hands_told_turn = turn;
            const str_shared bone = k->get_skeleton()->id_name(b);
            log_printf("* [hands] %s poses the rider's hands: %s %.1f, %s turned %.1f deg from its rest",
                       text(name), text(hands_param), double(hands_value), text(bone), double(turn));
        }
    }
    centity::update(time, m);
}

void station::update_post(uint32_t time) {
    centity::update_post(time);
    uobject* p = player.is_alive() ? player.get<uobject>() : nullptr;
    // The hands show once the weapon is away.
    cplayer* rider = p ? uobject_cast<cplayer>(p) : nullptr;
    // Second step of the takeover. State 129 holds until the rider's hands are no longer busy;
    // moving to 130 before the signal makes it a single one and lets do_next recognise the answer.
    if (attached && state == 129 && p && p->is_alive() && !(rider && rider->hands_busy_any())) {
        set_state(130);
        fire(control_, &station_mode::show_hands);
    }
    // A crew NPC taken off the station without "- npc" is reported once, not every frame.
    if (uobject* n = npc_link.is_alive() ? npc_link.get<uobject>() : nullptr) {
        if (!n->parent.is_alive()) {
            if (!npc_detached_told)
                log_printf("!G drezina's npc has been detached [%s], plz do <-npc> operation first",
                           text(n->name));
            npc_detached_told = 1;
        } else {
            npc_detached_told = 0;
        }
    }
}

// Gives one value to up to three skeletons: the station's own, the rider's hands while attached,
// and a living crew NPC. The hands' name and value are remembered for the log only if the hands
// accepted them.
void station::set_anim_param(const str_shared& param, float value) {
    const skeleton_instance* k = get_kinematics();
    const class skeleton* s = k ? k->get_skeleton() : nullptr;
    // 0xFFFF stands for a parameter that was not found, and the size test on the next line then
    // leaves the array untouched.
    const uint16_t i = s ? s->find_param(param) : uint16_t(0xFFFF);
    if (i < anim_params.size()) anim_params[i].set_fp32(value);
    // The rider's hands play the ride with the station's values; hands without the name ignore it.
    if (attached && hands.is_alive())
        if (anim_object* h = uobject_cast<anim_object>(hands.get<uobject>());
            h && h->set_anim_param(param, value)) {
            hands_param = param;
            hands_value = value;
        }
    base_npc* n = npc_link.is_alive() ? uobject_cast<base_npc>(npc_link.get<uobject>()) : nullptr;
    if (!n || !n->is_alive() || uobject_is<cplayer>(n)) return;
    // The flag limits this to one message per linked NPC, for the first missing name. npc() clears
    // it when it sets a link.
    if (!n->ai_set_anim_param(param, value) && !npc_param_told) {
        log_printf("!G [%s]: anim param [%s] is missing for [%s]", text(name), text(param), text(n->name));
        npc_param_told = 1;
    }
}

// Angles in radians of the direction the station faces in the world. Yaw is 0 along +Z and grows
// towards +X; pitch is positive when facing down. A direction of (1, 0, 0) gives yaw pi/2 and
// pitch 0.
void station::get_forward_angles(float& pitch, float& yaw) {
    pitch = yaw = 0.0f;
    // Starting value for a station without a usable locator: its world X axis. locator_reverse
    // does not apply to this case.
    vec3f d{world.m[0][0], world.m[0][1], world.m[0][2]};
    const skeleton_instance* k = get_kinematics();
    if (forward_locator == 0xFFFF || !k) {
        log_printf("!Invalid or missing forward locator '%s' for %s", text(forward_locator_name), text(name));
    } else {
        const matrix& l = k->bone_matrix(forward_locator);
        const vec3f z{l.m[2][0], l.m[2][1], l.m[2][2]};
        // The locator's third row is in model space, so it is turned by the rotation rows of the
        // world matrix. The translation row is left out because this is a direction.
        d = {z.x * world.m[0][0] + z.y * world.m[1][0] + z.z * world.m[2][0],
             z.x * world.m[0][1] + z.y * world.m[1][1] + z.z * world.m[2][1],
             z.x * world.m[0][2] + z.y * world.m[1][2] + z.z * world.m[2][2]};
        if (locator_reverse) d = {-d.x, -d.y, -d.z};
    }
    const float h = std::sqrt(d.x * d.x + d.z * d.z);
    pitch = std::atan2(-d.y, h);
    // A vertical direction has no heading, so its yaw is set to 0.
    yaw = h > 0.0f ? std::atan2(d.x, d.z) : 0.0f;
}

// ---- hand-cars --------------------------------------------------------------------------------------

bool drezina::load_config(archive_stream& ar, uint16_t version) {
    if (!station::load_config(ar, version)) return false;
    // These values mean "nothing recorded yet": start then takes the block's speed, slope_step
    // only samples the height on its first call, and the first rail zone seen fires no output.
    speed_last = flt_max;
    last_height = flt_max;
    last_tuk_start_zone = -1;
    track_pos = 0.0f;
    track_channel = nullptr;
    return true;
}

drezina_driver_mode* drezina::driver() const {
    station_mode* c = control();
    return c ? c->as_driver_mode() : nullptr;
}

void drezina::reset_controls() {
    brake_input = 0;
    // Counts as announced from the outset. do_next clears it when the brake is fully on (state
    // 19), and from then on track_step may signal brakes_start.
    brakes_announced = 1;
}

bool drezina::on_action(uint32_t action, uint32_t flags, uint32_t arg) {
    constexpr uint32_t jump = 11;
    if (action == jump) {
        if (flags & 1) brake_input = 1;
        if (flags & 2) brake_input = 0;
    }
    return station::on_action(action, flags, arg);
}

// Ends the brake's two transitions: 55 becomes 19, brake held, and 56 becomes 81, neutral. The
// base runs first and may end the ride, hence the new test of `attached` after it.
void drezina::do_next(station_mode& block) {
    station::do_next(block);
    if (!attached || &block != control() || !driver()) return;
    if (state == 55) {
        set_state(19);
        brakes_announced = 0;
    } else if (state == 56) {
        set_state(81);
    }
}

// Keeps the pointer together with a reference by which the block can be looked up again, since a
// script may go away while the car still holds the pointer.
void drezina::held_block::set(vs_block* b) {
    block = b;
    ref = b ? block_ref_parts(b) : block_ref_record();
}

// Returns the pointer if the reference still resolves to that same block, otherwise null. A block
// whose reference names no entity is returned unchecked.
vs_block* drezina::held_block::get() const {
    if (!block || ref.entity == 0xFFFF) return block;
    return resolve_block_ref(ref.entity, ref.name, ref.idx, ref.block, true) == block ? block : nullptr;
}

// Adds a timed push towards a target speed, one entry per block. accel_step applies the entries
// and tells a block when its push ends.
void drezina::add_accel(drezina_add_accel& block) {
    const uint32_t now = g_engine.timer.game_ms;
    // A script's duration may be anything: a negative one ends at once, one past the clock's range
    // never; the end saturates rather than wraps.
    auto until = [&](float seconds) {
        // A duration of zero means no time limit, and 0xFFFFFFFF is the value accel_step takes for
        // that. The test reads the block's own duration, not the scaled one: a proportional
        // duration on a standing car scales to 0 and ends at once instead of lasting forever.
        if (std::fabs(block.duration) < 1e-7f) return 0xFFFFFFFFu;
        const double ms = std::isfinite(seconds) ? double(seconds) * 1000.0 : 0.0;
        const double end = double(now) + (ms > 0.0 ? ms : 0.0);
        return end >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(end);
    };
    // With speed_prop the duration is multiplied by the current speed: 2 seconds at speed 3 last 6
    // seconds, so the entry ends at now + 6000 ms.
    const float lasting = block.duration * (block.speed_prop ? std::fabs(speed_) : 1.0f);
    for (accel_entry& e : accels)
        if (e.block.block == &block) {
            // A block already in the list gets a new end time and keeps its acceleration, target
            // and starting direction.
            e.remove_time = until(lasting);
            return;
        }
    accel_entry e;
    e.block.set(&block);
    e.accel = block.accel;
    e.speed_target = block.target_speed;
    // The sign records from which side the target is approached, which lets accel_step notice when
    // it has been passed.
    e.speed_dir = block.target_speed - speed_;
    e.remove_time = until(lasting);
    accels.push_back(e);
}

// Takes the entry out without calling the block's finish. The last entry moves into the gap, so
// the order of the list is not kept.
void drezina::remove_accel(drezina_add_accel& block, bool unlinking) {
    (void)unlinking;
    for (uint32_t i = 0; i < accels.size(); ++i)
        if (accels[i].block.block == &block) {
            accels[i] = accels[accels.size() - 1];
            accels.pop_back();
            return;
        }
}

void drezina::accel_step(float dt_s, uint32_t now, const drezina_drive_params& p) {
    for (uint32_t i = 0; i < accels.size();) {
        accel_entry& e = accels[i];
        // Time running out ends the push but leaves the speed where it is; only reaching the
        // target sets the speed to the target.
        bool done = e.remove_time != 0xFFFFFFFFu && e.remove_time < now;
        if (!done) {
            speed_ = std::clamp(speed_ + dt_s * e.accel, p.speed_min, p.speed_max);
            // Negative or zero once the target is reached or passed. From 2 towards 5 the
            // direction is 3; at 5.1 the product is -0.3, so the speed snaps to 5. A target equal
            // to the starting speed ends on the first step. One beyond speed_max is not reached
            // because of the clamp, and the entry then lasts until its time runs out.
            if ((e.speed_target - speed_) * e.speed_dir <= 0.0f) {
                speed_ = e.speed_target;
                done = true;
            }
        }
        if (!done) {
            ++i;
            continue;
        }
        // Fetched before the erase, because `e` refers into the array. The cast below relies on
        // the entries holding this one class, which io_accels checks for loaded ones.
        vs_block* b = e.block.get();
        accels.erase(i);
        // The block's "finish" may add or take entries: the loop goes on from where it is.
        if (b) static_cast<drezina_add_accel*>(b)->finish_once();
    }
}

// `slope` is both state and clock: 0 is level, a positive value is the time spent on a slope, and
// a negative one is a pause that counts up to 0, during which no new slope is taken.
void drezina::slope_step(float dt_s, drezina_driver_mode& block) {
    const float h = world.m[3][1];
    if (last_height == flt_max) {
        last_height = h;
        return;
    }
    const drezina_drive_params& p = block.params;
    const float d = last_height - h;
    // Compares climb or fall per second, not per frame. Going from 10.00 to 10.02 in 0.02 s is a
    // rate of 1, whatever the frame length. The caller guarantees that dt_s is not zero.
    if (slope >= 0.0f && std::fabs(d) / dt_s > slope_threshold) {
        if (std::fabs(slope) < 1e-7f) {
            fire(&block,
                 d <= 0.0f ? drezina_driver_mode::pin::slope_up : drezina_driver_mode::pin::slope_down);
            // -1 going up and 1 going down, so that multiplying by slope_accel slows the car
            // uphill and speeds it up downhill.
            slope_sign = d < 0.0f ? -1.0f : 1.0f;
        }
        // The height now changes the other way fast enough to count, which ends the slope and
        // starts the pause. Otherwise the clock restarts at a small positive value, since 0 would
        // read as level.
        if (slope_sign * (d < 0.0f ? -1.0f : 1.0f) < 0.0f) {
            fire(&block, drezina_driver_mode::pin::slope_end);
            slope = -slope_cooldown;
        } else {
            slope = 0.001f;
        }
    }
    if (slope < 0.0f) {
        slope = std::min(slope + dt_s, 0.0f);
    } else if (slope > 0.0f) {
        const float a = dt_s * slope_sign * p.slope_accel;
        // Uphill, speed is taken away only while it lies above speed_min, and the clamp after it
        // catches the last step.
        if (a > 0.0f)
            speed_ += a;
        else if (speed_ > p.speed_min)
            speed_ += a;
        speed_ = std::clamp(speed_, p.speed_min, p.speed_max);
        slope += dt_s;
    }
    last_height = h;
}

void drezina::apply_params(drezina_params_set& block) {
    // The values are copied into the control block, replacing the set that track_step, the lever
    // and the pump read.
    if (drezina_driver_mode* d = driver()) d->params = block.params;
}

// Signed distance over the ground to the wanted place behind the target. With go.dist at 3, a car
// 10 behind the target gives 7 and one 10 ahead gives -13. Without a living target it is 0.
float drezina::goto_distance() const {
    const uobject* t = go.target.is_alive() ? go.target.get<uobject>() : nullptr;
    if (!t) return 0.0f;
    vec3f fwd{t->world.m[2][0], t->world.m[2][1], t->world.m[2][2]};
    if (drezina* car = uobject_cast<drezina>(const_cast<uobject*>(t))) {
        float pitch = 0.0f, yaw = 0.0f;
        car->get_forward_angles(pitch, yaw);
        // Turns the two angles back into a direction, with the signs get_forward_angles uses. For
        // a hand-car the locator tells which way is forward, so its matrix row is not used.
        fwd = {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    }
    const vec3f rel{world.m[3][0] - t->world.m[3][0], world.m[3][1] - t->world.m[3][1],
                    world.m[3][2] - t->world.m[3][2]};
    float dist = std::sqrt(rel.x * rel.x + rel.z * rel.z);
    if (rel.x * fwd.x + rel.y * fwd.y + rel.z * fwd.z >= 0.0f) dist = -dist;
    return dist - go.dist;
}

// Takes over the whole request from the block, so a second request replaces the first. A car that
// is not on a track refuses it and leaves any current values alone.
void drezina::goto_target(drezina_goto_target& block, const weak_ref& target) {
    if (!track_channel) {
        log_printf("%cdrezina_goto_target: drezina's animation is null [%s], goto target will be skipped",
                   '!', text(name));
        return;
    }
    const drezina_goto_params& r = block.request;
    go.active = 1;
    go.accel = r.accel;
    go.decel = r.decel;
    go.speed_min = r.speed_min;
    go.speed_max = r.speed_max;
    go.dist = r.dist;
    go.smooth_approach = r.smooth_approach;
    go.on_finished = r.on_finished;
    go.on_approached = r.on_approached;
    go.on_acceling = r.on_acceling;
    go.on_deceling = r.on_deceling;
    go.acceldir = 0;
    go.target = target;
    go.owner.set(&block);
    // Needs go.target and go.dist to be set already. It gives goto_step a first value for its test
    // of a change of sign.
    go.last_distance = goto_distance();
}

void drezina::stop_goto(drezina_goto_target& block) {
    // Only the block whose request is held can end it; one that has been replaced leaves the newer
    // request running.
    if (go.owner.block == &block) go.active = 0;
}

// Steers speed_ towards the target and reports through four one-shot callbacks. on_approached
// doubles as a flag: while it is set the place has not been reached, and once it is empty the
// finish conditions and the wanted speed change.
void drezina::goto_step(uint32_t dt) {
    const float d = goto_distance();
    // A product of zero or less means that the car reached the place or crossed it since the last
    // step, in either direction.
    if (d * go.last_distance <= 0.0f && !go.on_approached.empty()) {
        call_once(go.on_approached);
        // The callback may have stopped the request, in which case its remaining values must not
        // drive the car any more.
        if (!go.active) return;
    }
    go.last_distance = d;
    const float v_self = length3(lin_vel);
    float v_target = 0.0f;
    if (uobject* t = go.target.is_alive() ? go.target.get<uobject>() : nullptr) {
        vec3f v{0, 0, 0};
        if (drezina* car = uobject_cast<drezina>(t)) v = {car->lin_vel.x, car->lin_vel.y, car->lin_vel.z};
        v_target = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    }
    float desired = go.smooth_approach ? v_target : (!go.on_approached.empty() ? go.speed_max : 0.0f);
    // v_target is measured in world movement while speed_ is the rate of the track motion, so the
    // car's own ratio converts one into the other. With v_target 6, v_self 3 and speed_ 1.5 the
    // wanted speed is 3. A standing car has no ratio and uses v_target as it is.
    if (go.smooth_approach && v_self >= 1e-7f) desired = v_target * speed_ / v_self;
    desired = std::clamp(desired, go.speed_min, go.speed_max);
    // A smooth approach is finished when the car is within 0.2 of the place and within 0.1 of the
    // target's velocity. The other way to finish is to have passed the place and slowed to
    // speed_min.
    if (!go.on_finished.empty() &&
        ((go.smooth_approach && std::fabs(d) < 0.2f && std::fabs(v_target - v_self) < 0.1f) ||
         (go.on_approached.empty() && std::fabs(speed_ - go.speed_min) < 1e-5f))) {
        call_once(go.on_finished);
        if (!go.active) return;
    }
    float a = desired > speed_ ? go.accel : -go.decel;
    // No rate to brake or speed up by: the distance to reach the speed is none.
    const float s =
        go.smooth_approach && a != 0.0f ? (desired - speed_) / a * (v_target + v_self) * 0.5f : 0.0f;
    // `s` is the way covered while changing to the wanted speed. Slowing from 6 to 2 at a rate of
    // 2 takes 2 s at a mean of 4, so 8. With 10 still to go the car speeds up; at 8 or less it
    // brakes. Without smooth approach `s` is 0, so the car speeds up while behind the place and
    // brakes once past it.
    if (s < std::fabs(d)) a = d <= 0.0f ? -go.decel : go.accel;
    const int8_t dir = a > 0.0f ? 1 : -1;
    // True on the first step, when acceldir is 0, and whenever the direction changes. The
    // callbacks are one-shot, so a later change back finds nothing to call.
    if (go.acceldir * dir < 1) {
        call_once(dir < 0 ? go.on_deceling : go.on_acceling);
        go.acceldir = dir;
    }
    speed_ = std::clamp(speed_ + float(dt) * a * 0.001f, go.speed_min, go.speed_max);
}

// Puts the car on a track by playing the block's motion; from here the playing speed of that
// motion is the car's speed.
void drezina::start(drezina_start& block) {
    motion_descriptor d;
    d.motion = block.animation;
    d.bone_part = str_shared("default");
    d.speed = 1.0f;
    d.on_end = make_member_delegate<&drezina::on_anim_end>(this, delegate::tag_entity);
    track_channel = play_motion(d, nullptr);
    slope_threshold = block.slope_threshold;
    slope_min_time = block.slope_min_time;
    slope_cooldown = block.slope_cooldown;
    // A car that ran off the end of its previous track left its speed in speed_last. It is used
    // once in place of the block's speed, so the car rolls on from one track to the next without a
    // jump.
    if (speed_last == flt_max) {
        speed_ = block.speed;
    } else {
        speed_ = speed_last;
        speed_last = flt_max;
    }
    if (track_channel) {
        // The motion's time and track_pos start from the same offset. track_step compares
        // track_pos with the motion's length, so the two have to agree.
        track_channel->time_current = block.initial_offset;
        track_pos = block.initial_offset;
        set_move_src(&block);
        track_channel->speed = speed_;
    }
}

void drezina::stop(drezina_start& block) {
    // Only the block that started the run may end it. A late stop from an earlier track's block is
    // logged and leaves the present run alone.
    if (&block != move_src()) {
        log_printf("!G vs_start_drezina deactivation failed, it hasn't started drezina [%s][%s]", text(name),
                   text(block.owner_name()));
        return;
    }
    if (track_channel) {
        // Both callbacks go before the fade, so the motion cannot report a track end for a run
        // that the script stopped.
        track_channel->callback.clear();
        track_channel->callback_on_stop.clear();
        track_channel->falloff = 3.0f;
        track_channel->state = pm_fading;
    }
    set_move_src(nullptr);
    track_channel = nullptr;
    go.active = 0;
}

vs_block* drezina::move_src() const {
    // A block in a script is found again by its reference, so a script that went leaves none; a
    // block in no script (a test's) is taken as it is.
    if (!move_src_ || move_src_ref_.entity == 0xFFFF) return move_src_;
    const block_ref_record& r = move_src_ref_;
    return resolve_block_ref(r.entity, r.name, r.idx, r.block, true) == move_src_ ? move_src_ : nullptr;
}

void drezina::set_move_src(vs_block* b) {
    move_src_ = b;
    move_src_ref_ = b ? block_ref_parts(b) : block_ref_record();
}

delegate drezina::track_end_callback() {
    return make_member_delegate<&drezina::on_anim_end>(this, delegate::tag_entity);
}

void drezina::on_anim_end() {
    // Cleared before the output is fired: what the script does in answer should find the car off
    // its track, and a track it starts must not be wiped afterwards.
    track_channel = nullptr;
    fire(driver(), drezina_driver_mode::pin::track_end);
}

void drezina::update_post(uint32_t time) {
    station::update_post(time);
    track_step(time);
    // A rolling or ridden car steps every frame: its speed is integrated over them.
    if (track_channel || go.active || !accels.empty() || attached) mark_for_update("drezina");
}

// One step of the car. The order matters: slopes and script pushes change the speed first, then
// brake, friction and limits act on it, and the result moves track_pos and sets the motion's
// speed. The goto request comes last, so what it does to speed_ reaches the motion on the next
// step.
void drezina::track_step(uint32_t dt) {
    const float dt_s = float(dt) * 0.001f;
    const vec4f pos{world.m[3][0], world.m[3][1], world.m[3][2], 0.0f};
    // No frame time keeps the last velocity: nothing to divide by.
    if (dt != 0 && has_last_pos)
        lin_vel = {(pos.x - last_pos.x) / dt_s, (pos.y - last_pos.y) / dt_s, (pos.z - last_pos.z) / dt_s,
                   0.0f};
    last_pos = pos;
    has_last_pos = 1;
    drezina_driver_mode* block = driver();
    if (!block) {
        // Without a driver block there are no parameters to apply. The car rolls on at its present
        // speed, and a goto request can still steer it.
        if (track_channel) track_channel->speed = speed_;
        if (go.active) goto_step(dt);
        return;
    }
    const drezina_drive_params& p = block->params;
    if (track_channel) {
        if (slopes_watched() && dt_s >= 1e-7f) slope_step(dt_s, *block);
        accel_step(dt_s, g_engine.timer.game_ms, p);
        // An acceleration's "finish" may have let the script go.
        block = driver();
        if (!block) return;
    }
    // The lever and the brake: neutral takes the brake, a released brake goes back to neutral.
    if (attached && (state & 0x10) && !(state & 0x20)) {
        // Reached with bit 0x10 set and 0x20 clear. The states with 0x20 (51 to 56) are changes
        // waiting for do_next and accept no new input. Bit 0x40 marks neutral, 81, and the pumped
        // car's stroke, 84, so the brake can be taken in both.
        if (brake_input && (state & 0x40)) {
            set_state(55);
            fire(block, drezina_driver_mode::pin::ntr_brk);
        } else if (state == 19 && !brake_input) {
            set_state(56);
            fire(block, drezina_driver_mode::pin::brk_ntr);
            if (brakes_announced) {
                fire(block, drezina_driver_mode::pin::brakes_end);
                brakes_announced = 0;
            }
        }
    }
    if (attached && state == 19) {
        // Braking works down to standstill, or to speed_min if that is above zero; a negative
        // speed_min does not let the brake pull the car backwards.
        const float m = std::max(p.speed_min, 0.0f);
        if (speed_ <= m) {
            if (brakes_announced) {
                brakes_announced = 0;
                fire(block, drezina_driver_mode::pin::brakes_end);
            }
            // A car rolling backwards is braked towards zero by adding speed.
            if (speed_ < 0.0f) speed_ += dt_s * p.brakes_accel;
        } else {
            speed_ -= dt_s * p.brakes_accel;
            // Start is told while the speed is still more than 0.1 above the floor and end once it
            // is at the floor. The gap keeps a nearly stopped car from signalling both in turn.
            if (!brakes_announced && speed_ > m + 0.1f) {
                fire(block, drezina_driver_mode::pin::brakes_start);
                brakes_announced = 1;
            }
        }
    }
    if (std::fabs(speed_) > 0.0f && (p.speed_min < 0.0f || speed_ > p.speed_min)) {
        const float step = dt_s * p.friction_accel;
        const float next = speed_ > 0.0f ? speed_ - step : speed_ + step;
        // Friction may stop the car but not reverse it. At speed 0.01 with a step of 0.02 the
        // result would be -0.01, the sign changes, and the speed becomes 0.
        speed_ = (next > 0.0f) == (speed_ > 0.0f) ? next : 0.0f;
        speed_ = std::max(speed_, p.speed_min);
        if (speed_ > p.speed_max) {
            // Excess speed is nearly all removed in one step. With dt_s 0.02, t is 0.004, so speed
            // 12 over a maximum of 10 becomes 10.008.
            const float t = std::clamp(dt_s * 0.2f, 0.0f, 1.0f);
            speed_ = (1.0f - t) * p.speed_max + t * speed_;
        }
    }
    if (std::fabs(speed_) >= 1e-7f && block->tuk_tuk_len > 0.001f) {
        track_pos += dt_s * speed_;
        // Divides the track into stretches of tuk_tuk_len and signals when the car enters another
        // one, in either direction. With length 12.5 and tuk_tuk_my_len 2, tuk_start comes at 12.5
        // and tuk_end at 14.5.
        const int32_t zone = int32_t(std::floor(track_pos / block->tuk_tuk_len));
        if (last_tuk_start_zone != -1 && zone != last_tuk_start_zone)
            fire(block, drezina_driver_mode::pin::tuk_start);
        last_tuk_start_zone = zone;
        const int32_t zone2 = int32_t(std::floor((track_pos - block->tuk_tuk_my_len) / block->tuk_tuk_len));
        // -1 means no zone recorded. It is also the zone before the first tuk_tuk_my_len of track,
        // so leaving that stretch fires no tuk_end, just as the track's first zone had no
        // tuk_start.
        if (last_tuk_end_zone != -1 && zone2 != last_tuk_end_zone)
            fire(block, drezina_driver_mode::pin::tuk_end);
        last_tuk_end_zone = zone2;
    }
    if (track_channel) {
        // The beginning of the track is a hard stop: a car rolling back past it stands at 0.
        if (track_pos < 0.0f) track_pos = speed_ = 0.0f;
        if (track_pos >= track_channel->length) {
            fire(block, drezina_driver_mode::pin::track_end);
            // Tested again because the output just fired may have made the script stop the run,
            // which clears the channel.
            if (track_channel) {
                track_pos = track_channel->length;
                // Kept for the next start, since speed_ is set to 0 for the car that now stands at
                // the end.
                speed_last = speed_;
                speed_ = 0.0f;
                // The motion ends where the track did, told once: a car left at its end would
                // find itself there again every frame.
                track_channel->callback.clear();
                track_channel->callback_on_stop.clear();
                track_channel->time_current = track_channel->length;
                track_channel->speed = 0.0f;
                track_channel = nullptr;
            }
        }
        if (track_channel) track_channel->speed = speed_;
    }
    if (go.active) goto_step(dt);
}

// The request's numbers and callbacks are stored even when it is inactive. Target, last distance,
// direction and owner follow only for an active one, so both directions have to leave at the same
// point.
bool drezina::io_goto_state(archive_stream& ar) {
    const bool writing = ar.is_writer();
    io(ar, "accel", go.accel);
    io(ar, "decel", go.decel);
    io(ar, "speed_min", go.speed_min);
    io(ar, "speed_max", go.speed_max);
    io(ar, "dist", go.dist);
    io(ar, "smooth_approach", go.smooth_approach);
    for (delegate* d : {&go.on_finished, &go.on_approached, &go.on_acceling, &go.on_deceling})
        if (!callback_ref::io(ar, 0, *d)) return false;
    bool active = go.active != 0;
    io(ar, "active", active);
    if (ar.failed()) return false;
    if (!writing) go.active = active ? 1 : 0;
    if (!active) return true;
    uint16_t target = id_of(go.target);
    io(ar, "target", target);
    io(ar, "pathlast", go.last_distance);
    uint8_t dir = uint8_t(go.acceldir);
    io(ar, "acceldir", dir);
    vs_block* owner = writing ? go.owner.get() : nullptr;
    if (!io_block_ref_opt(ar, 0, owner)) return false;
    if (ar.failed() || writing) return !ar.failed();
    go.target = by_id(target);
    go.acceldir = int8_t(dir);
    static const int32_t goto_id = int32_t(crc32_text("trolley/drezina goto target"));
    // A reference that now leads to a block of another class is dropped. The request then still
    // runs, but no block's stop_goto matches it.
    go.owner.set(owner && owner->class_id() == goto_id ? owner : nullptr);
    return true;
}

bool drezina::io_accels(archive_stream& ar) {
    const bool writing = ar.is_writer();
    uint32_t count = accels.size();
    io(ar, "accels", count);
    if (ar.failed()) return false;
    // Each entry takes more than a byte: a count past the bytes left is refused before it sizes
    // anything.
    if (!writing) {
        if (count > ar.bytes_left(0) || count > 0xFFFF) {
            ar.fail("accels count past the data");
            return false;
        }
        accels.clear();
    }
    static const int32_t accel_id = int32_t(crc32_text("trolley/add accel"));
    for (uint32_t i = 0; i < count; ++i) {
        accel_entry e = writing ? accels[i] : accel_entry();
        io(ar, "accel", e.accel);
        io(ar, "remove_time_u32", e.remove_time);
        io(ar, "speed_dir", e.speed_dir);
        io(ar, "speed_target", e.speed_target);
        vs_block* b = writing ? e.block.get() : nullptr;
        if (!io_block_ref_opt(ar, 0, b) || ar.failed()) return false;
        if (writing) continue;
        // An entry whose block is gone has nobody to tell its end to: it is dropped.
        if (b && b->class_id() == accel_id) {
            e.block.set(b);
            accels.push_back(e);
        }
    }
    return !ar.failed();
}

// Runs after the station's part of the state and relies on it: control and `attached` are already
// restored, and the playing motion is looked up in the skeleton below.
bool drezina::io_drezina_state(archive_stream& ar) {
    const bool writing = ar.is_writer();
    if (!io_goto_state(ar) || !io_accels(ar)) return false;
    io(ar, "_last_pos", last_pos);
    io(ar, "_lin_vel", lin_vel);
    io(ar, "_accel", accel_value);
    io(ar, "_last_height", last_height);
    io(ar, "_slope", slope);
    io(ar, "_slope_sign", slope_sign);
    io(ar, "_track_pos", track_pos);
    io(ar, "_speed", speed_);
    io(ar, "_speed_last", speed_last);
    io(ar, "_slope_threshold", slope_threshold);
    io(ar, "_slope_min_time", slope_min_time);
    io(ar, "_slope_cooldown", slope_cooldown);
    io(ar, "_last_tuk_start_zone", last_tuk_start_zone);
    io(ar, "_last_tuk_end_zone", last_tuk_end_zone);
    uint8_t flags = uint8_t((brake_input ? 1 : 0) | (brakes_announced ? 2 : 0));
    io(ar, "flags0", io_bits8(flags));
    // A pointer to a playing motion cannot be stored, so its channel and part stand for it. Part
    // 0xFFFF means the car was on no track.
    uint32_t channel = track_channel ? track_channel->channel : 0xFFFFFFFFu;
    uint16_t part = track_channel ? track_channel->p_id : 0xFFFF;
    io(ar, "channel", channel);
    io(ar, "part_id", part);
    vs_block* src = writing ? move_src() : nullptr;
    if (!io_block_ref_opt(ar, 0, src)) return false;
    if (ar.failed() || writing) return !ar.failed();
    brake_input = flags & 1;
    brakes_announced = (flags >> 1) & 1;
    static const int32_t start_id = int32_t(crc32_text("trolley/start drezina"));
    set_move_src(src && src->class_id() == start_id ? src : nullptr);
    track_channel = nullptr;
    if (part != 0xFFFF) {
        skeleton_instance* k = get_kinematics();
        simple_skeleton* sk = k ? k->simple() : nullptr;
        track_channel = sk ? sk->find_motion_on_channel(channel, part) : nullptr;
        // The motion found again is given its end callback anew. The hand-pumped car has its own
        // version, which leads through its part records.
        if (track_channel) track_channel->callback = track_end_callback();
    }
    // last_pos came from the archive, so the first step after loading can take a velocity from it.
    has_last_pos = 1;
    return true;
}

bool drezina::load_state(archive_stream& ar, uint16_t version) {
    if (!station::load_state(ar, version)) return false;
    return io_drezina_state(ar);
}

void drezina::save_state(archive_stream& ar) {
    station::save_state(ar);
    io_drezina_state(ar);
}

// ---- the motorised car's lever ----------------------------------------------------------------------

void drezina_moto::reset_controls() {
    drezina::reset_controls();
    forward_input = backward_input = 0;
}

bool drezina_moto::on_action(uint32_t action, uint32_t flags, uint32_t arg) {
    constexpr uint32_t forward = 1, backward = 2;
    if (action == forward || action == backward) {
        uint8_t& in = action == forward ? forward_input : backward_input;
        if (flags & 1) in = 1;
        if (flags & 2) in = 0;
    }
    return drezina::on_action(action, flags, arg);
}

// Completes the lever's movements: 52 becomes 16, forward; 54 becomes 18, backward; 51 and 53
// return to 81, neutral. The base handles the brake's states before this.
void drezina_moto::do_next(station_mode& block) {
    drezina::do_next(block);
    if (!attached || &block != control() || !driver()) return;
    if (state == 52)
        set_state(16);
    else if (state == 54)
        set_state(18);
    else if (state == 51 || state == 53)
        set_state(81);
}

// Works the lever after the car's own step. Every change passes through neutral: braking from
// forward goes 16, 53, 81, 55, 19, with a do_next needed after 53 and after 55.
void drezina_moto::update_post(uint32_t time) {
    drezina::update_post(time);
    drezina_driver_mode_moto* block = static_cast<drezina_driver_mode_moto*>(driver());
    if (block && block->class_id() != int32_t(crc32_text("trolley/driver mode moto"))) block = nullptr;
    if (!block || !attached || !(state & 0x10) || (state & 0x20)) return;
    using gear = drezina_driver_mode_moto::gear;
    // The lever: a held brake leaves forward and back for neutral (neutral's brake was the car's
    // step); forward wins over back.
    if (state == 81 && !brake_input) {
        if (forward_input) {
            set_state(52);
            block->fire_gear(gear::ntr_fwd);
        } else if (backward_input) {
            set_state(54);
            block->fire_gear(gear::ntr_bwd);
        }
    } else if (state == 16 && (brake_input || !forward_input)) {
        set_state(53);
        block->fire_gear(gear::fwd_ntr);
    } else if (state == 18 && (brake_input || forward_input || !backward_input)) {
        set_state(51);
        block->fire_gear(gear::bwd_ntr);
    }
    const float dt_s = float(time) * 0.001f;
    const drezina_drive_params& p = block->params;
    // Forward has no top of its own: friction pulls the car back to its highest speed.
    if (state == 16) speed_ += dt_s * p.fwd_accel;
    // Backward stops at speed_min, and a car already at or below it is left alone, so this line
    // does not raise its speed.
    if (state == 18 && speed_ > p.speed_min) speed_ = std::max(speed_ - dt_s * p.bwd_accel, p.speed_min);
}

bool drezina_moto::on_look(float dx, float dy) {
    (void)dx;
    // Acts on a change of the stick, not on its position. A stick at rest therefore does not clear
    // forward or backward held by a key, while letting the stick go back to the centre clears
    // both.
    if (std::fabs(last_look - dy) >= 0.001f) {
        if (std::fabs(dy) < 0.001f) {
            forward_input = backward_input = 0;
        } else if (dy > 0.001f) {
            forward_input = 1, backward_input = 0;
        } else {
            forward_input = 0, backward_input = 1;
        }
        last_look = dy;
    }
    return true;
}

// ---- the stand --------------------------------------------------------------------------------------

bool station_stand::load_config(archive_stream& ar, uint16_t version) {
    if (!station::load_config(ar, version)) return false;
    io(ar, "yaw", yaw);
    direction = armed_1 = armed_2 = 0;
    return !ar.failed();
}

void station_stand::save_config(archive_stream& ar) {
    station::save_config(ar);
    io(ar, "yaw", yaw);
}

// Turns in direction 1 or 2 at up to `v` degrees a second. Both directions may be armed at once;
// the latest one called sets the direction, and release goes back to the other.
void station_stand::start_rotation(uint8_t dir, float v, uint32_t time_ms) {
    schedule_world_update();
    log_printf("* [stand] %s turns %s at %.1f degrees a second", text(name), dir == 1 ? "left" : "right",
               double(v));
    target_speed = v;
    direction = dir;
    (dir == 1 ? armed_1 : armed_2) = 1;
    if (time_ms != 0) {
        accel_time = time_ms;
        rot_speed = 0.0f;
        // Speed gained per millisecond: 30 degrees a second over 500 ms is 0.06, so a 20 ms frame
        // adds 1.2. A time of 0 skips this and turns at full speed at once.
        accel = v / float(time_ms);
    } else {
        rot_speed = v;
        accel_time = 0;
        accel = 0.0f;
    }
}

// Letting go of one direction while the other is still armed swaps to that other one and keeps the
// present speed. In any other case the turning stops, and a stand that speeds up gradually begins
// again from 0.
void station_stand::release(bool released_1, bool released_2) {
    if (released_1 && !released_2) {
        armed_1 = 0;
        if (armed_2) {
            direction = 2;
            return;
        }
    } else if (released_2 && !released_1) {
        armed_2 = 0;
        if (armed_1) {
            direction = 1;
            return;
        }
    }
    direction = 0;
    if (accel_time != 0) rot_speed = 0.0f;
}

void station_stand::turn(uint32_t dt) {
    if (accel_time != 0) {
        // The speed may pass the target for one frame and is set back to it on the next.
        if (rot_speed < target_speed)
            rot_speed += float(dt) * accel;
        else if (rot_speed > target_speed)
            rot_speed = target_speed;
    }
    if (direction == 1) yaw += float(dt) * 0.001f * rot_speed;
    if (direction == 2) yaw -= float(dt) * 0.001f * rot_speed;
    // Keeps the yaw within half a turn either way, so 181 becomes -179. The value is in degrees
    // while wrap_pi works in radians, hence the conversion there and back.
    yaw = wrap_pi(yaw * 3.14159265f / 180.0f) * 180.0f / 3.14159265f;
}

void station_stand::update_post(uint32_t time) {
    station::update_post(time);
    // Nothing more is done for a stand that neither turns nor has a rider. Otherwise the yaw is
    // sent to the model, hands and NPC, and the next frame is requested.
    if (direction != 1 && direction != 2 && !attached) return;
    turn(time);
    set_anim_param(str_shared("kulemet_yaw"), yaw);
    mark_for_update("station_stand");
}

// ---- the pumped car ---------------------------------------------------------------------------------

void drezina_moto_section::load(drezina_moto_section& s, param_reader& r, uint16_t) {
    r.read_bool("slope_enabled", s.slope_enabled);
}

void drezina_hand_section::load(drezina_hand_section& s, param_reader& r, uint16_t version) {
    drezina_moto_section::load(s, r, version);
    r.read_bool("pump_mouse", s.pump_mouse);
    r.read_bool("pump_keyboard", s.pump_keyboard);
    r.read_fp32("click_power_max", s.click_power_max);
    r.read_bool("left_right_pump", s.left_right_pump);
}

const drezina_hand_section& drezina_hand::section() const {
    static const drezina_hand_section defaults;
    // A car without parameters of its own reads a shared set of defaults, so callers can use the
    // reference without a null test.
    return own_params ? *static_cast<const drezina_hand_section*>(own_params) : defaults;
}

drezina_driver_mode_hand* drezina_hand::hand_driver() const {
    drezina_driver_mode* d = driver();
    static const int32_t id = int32_t(crc32_text("trolley/driver mode hand"));
    return d && d->class_id() == id ? static_cast<drezina_driver_mode_hand*>(d) : nullptr;
}

bool drezina_hand::load_config(archive_stream& ar, uint16_t version) {
    if (!drezina::load_config(ar, version)) return false;
    pump_channel = state_npc_seq = 0xFFFFFFFFu;
    npc_speed = pump_x = stoke = stoke_x = 0.0f;
    vs_brake = 0;
    const skeleton_instance* k = get_kinematics();
    const class skeleton* sk = k ? k->get_skeleton() : nullptr;
    channels.clear();
    // Indexed by bone part, one record each. play_motion refuses a part beyond this size.
    channels.resize(sk ? sk->bone_part_count() : 0u);
    return true;
}

void drezina_hand::ensure_npc() {
    if (!npc_link.is_alive()) npc(weak_ref());
}

// Plays each bone part on its own channel. The motion's callback goes to on_seq_end, and the
// caller's on_end is kept in the part's record, so a new motion on the part replaces the earlier
// end callback without calling it.
playing_motion* drezina_hand::play_motion(const motion_descriptor& d, motion_listener* listener) {
    skeleton_instance* k = get_kinematics();
    const class skeleton* sk = k ? k->get_skeleton() : nullptr;
    simple_skeleton* simple = k ? k->simple() : nullptr;
    if (!sk || !simple || d.motion.is_null() || d.bone_part.is_null()) return nullptr;
    const uint16_t part = sk->find_bone_part(d.bone_part);
    const uint16_t m = sk->find_motion(d.motion);
    if (part == 0xFFFF || part >= channels.size() || m == 0xFFFF) return nullptr;
    part_channel& e = channels[part];
    playing_motion* r = e.channel >= 0 ? simple->find_motion_on_channel(uint32_t(e.channel), part) : nullptr;
    // The same motion still playing on its part is rewound in place. One already fading is not
    // reused; it gets a new channel like a different motion.
    if (r && r->m_id == m && e.seq_idx == int32_t(m) && r->state != pm_fading) {
        simple_skeleton::restart_motion(*r, sk->get_motion(m), false);
        r->callback = make_member_delegate<&drezina_hand::on_seq_end>(this, delegate::tag_entity);
    } else {
        if (r) {
            r->callback.clear();
            simple->fade_out(uint32_t(e.channel), part, 100.0f, false, false);
            // The track motion taken over ends the car's run without its end.
            if (r == track_channel) track_channel = nullptr;
        }
        // A channel no part uses: the old motion blends out on its own while the new one comes in.
        int32_t fresh = 1;
        // One above the highest channel of any part and at least 1: channels -1, 2 and 1 give 3. A
        // negative channel means the part has none yet.
        for (const part_channel& c : channels)
            fresh = std::max(fresh, c.channel + 1);
        if (sk->part_has_root(part)) release_motion_control_for(m);
        r = simple->accepts_motions()
                ? simple->play(uint32_t(fresh), part, m,
                               make_member_delegate<&drezina_hand::on_seq_end>(this, delegate::tag_entity), 0,
                               1.0f, d.speed, d.speed)
                : nullptr;
        if (!r) return nullptr;
        e.channel = fresh;
        if (sk->part_has_root(part)) create_motion_control_for(m, listener);
    }
    // Mode 0 leaves looping as it was set for the motion, 1 turns it on, and any other value turns
    // it off.
    if (d.loop_mode != 0)
        r->flags = uint8_t(d.loop_mode == 1 ? (r->flags | pm_looped) : (r->flags & ~pm_looped));
    // The start frame counts at 30 frames a second, so frame 45 starts at 1.5 s.
    r->time_current = float(d.start_frame) * (1.0f / 30.0f);
    e.seq_idx = int32_t(m);
    e.cb = d.on_end;
    schedule_world_update();
    return r;
}

void drezina_hand::cancel_motion_callback(const delegate& d) {
    for (uint32_t i = 0; i < channels.size(); ++i) {
        part_channel& c = channels[i];
        if (c.cb != d) continue;
        c.cb.clear();
        if (script_motion_log_on())
            log_printf("* [vs] %s: the end callback of part %u's motion withdrawn", script_text(name), i);
    }
}

// Common end callback for every motion this car plays. It is not told which one ended, so it looks
// through the part records and passes the news on to the callbacks kept there.
void drezina_hand::on_seq_end() {
    skeleton_instance* k = get_kinematics();
    simple_skeleton* simple = k ? k->simple() : nullptr;
    if (!simple) return;
    // The parts whose motion ended: the part's record at its end and no longer running. By part,
    // not by motion: one motion may play on two parts that end apart.
    uint32_t ended[simple_skeleton::max_bone_parts];
    uint32_t n = 0;
    for (uint32_t i = 0; i < channels.size(); ++i) {
        const part_channel& c = channels[i];
        if (c.channel < 0) continue;
        const playing_motion* r = simple->find_motion_on_channel(uint32_t(c.channel), uint16_t(i));
        if (r && int32_t(r->m_id) == c.seq_idx && !(r->flags & pm_running) && n < std::size(ended))
            ended[n++] = i;
    }
    // Called after the search is complete, because a callback may start a new motion and change
    // the records being searched. Each one is cleared as it is called, so a second call for the
    // same end does nothing.
    for (uint32_t j = 0; j < n; ++j)
        call_once(channels[ended[j]].cb);
}

delegate drezina_hand::track_end_callback() {
    return make_member_delegate<&drezina_hand::on_seq_end>(this, delegate::tag_entity);
}

namespace {
// One routine for both directions. Callback references sit between the plain fields, so the order
// of the calls has to stay as it is.
struct hand_state_io {
    drezina_hand& c;
    bool run(archive_stream& ar) {
        io(ar, "_pump", c.pump);
        io(ar, "_pump_x", c.pump_x);
        io(ar, "_raskochegar", c.stoke);
        io(ar, "_raskochegar_x", c.stoke_x);
        io(ar, "_pump_channel", c.pump_channel);
        io(ar, "_pump_cmd_last", c.pump_cmd_last);
        io(ar, "_npc_speed", c.npc_speed);
        io(ar, "_vs_brake", c.vs_brake);
        if (!callback_ref::io(ar, 0, c.vs_brake_cb)) return false;
        io(ar, "_state_npc", c.state_npc);
        io(ar, "_state_npc_seq", c.state_npc_seq);
        // A state saved before the car kept its second parameter set and its parts' channels ends
        // here: they stay as the configuration left them.
        if (!ar.is_writer() && !ar.failed() && ar.bytes_left(0) == 0) return true;
        if (ar.is_writer())
            param_values::save(ar, c.npc_params, "_param_values");
        else if (!param_values::load(ar, c.npc_params, "_param_values"))
            return false;
        uint32_t count = c.channels.size();
        io(ar, "_channels", count);
        if (ar.failed()) return false;
        if (!ar.is_writer()) {
            // Each entry takes more than a byte: a count past the bytes left is refused first.
            if (count > ar.bytes_left(0) || count > simple_skeleton::max_bone_parts) {
                ar.fail("_channels count past the data");
                return false;
            }
            c.channels.clear();
            c.channels.resize(count);
        }
        for (drezina_hand::part_channel& e : c.channels) {
            uint32_t channel = uint32_t(e.channel), seq = uint32_t(e.seq_idx);
            io(ar, "channel", channel);
            io(ar, "seq_idx", seq);
            if (!callback_ref::io(ar, 0, e.cb)) return false;
            e.channel = int32_t(channel), e.seq_idx = int32_t(seq);
        }
        return !ar.failed();
    }
};
} // namespace

bool drezina_hand::load_state(archive_stream& ar, uint16_t version) {
    if (!drezina::load_state(ar, version)) return false;
    return hand_state_io{*this}.run(ar);
}

void drezina_hand::save_state(archive_stream& ar) {
    drezina::save_state(ar);
    hand_state_io{*this}.run(ar);
}

void drezina_hand::reset_controls() {
    drezina::reset_controls();
    pump = 0.0f;
    // No last action, so the first press after a reset counts whichever side it is.
    pump_cmd_last = 0;
}

bool drezina_hand::on_action(uint32_t action, uint32_t flags, uint32_t arg) {
    const drezina_hand_section& cls = section();
    const bool by_key = (action == 3 || action == 4) && cls.pump_keyboard;
    const bool by_mouse = (action == 29 || action == 30) && cls.pump_mouse;
    // With left_right_pump the same action twice in a row adds nothing: 3, 4, 3 gives three pushes
    // and 3, 3, 3 gives one. Each accepted press adds pump_power, up to click_power_max.
    if ((by_key || by_mouse) && (flags & 1) && (state & 0x10) && hand_driver() &&
        (!cls.left_right_pump || int32_t(action) != pump_cmd_last)) {
        pump = std::clamp(pump + hand_driver()->params.pump_power, 0.0f, cls.click_power_max);
        pump_cmd_last = int32_t(action);
    }
    return drezina::on_action(action, flags, arg);
}

void drezina_hand::do_next(station_mode& block) {
    drezina::do_next(block);
    if (attached && &block == control() && state == 84) set_state(81);
}

void drezina_hand::start(drezina_start& block) {
    // A new run ends the script's brake, so pump_step sets the speed again. New parameters do the
    // same in apply_params.
    vs_brake = 0;
    drezina::start(block);
}

void drezina_hand::apply_params(drezina_params_set& block) {
    vs_brake = 0;
    drezina::apply_params(block);
}

// Brings the car to rest over a given distance by rewriting the driver's parameters. They stay
// that way until a new set is applied. vs_brake then makes pump_step leave the speed to friction
// and report when the car has stopped.
void drezina_hand::stop_hand(drezina_hand_stop& block) {
    drezina_driver_mode_hand* d = hand_driver();
    if (!d) return;
    drezina_drive_params& p = d->params;
    const float v = speed_;
    p.speed_min = 0.0f;
    p.speed_max = 10.0f;
    p.pump_power = 0.0f;
    p.slope_accel = 0.0f;
    // No braking distance stops the car within the frame: friction as high as it goes.
    p.friction_accel = block.tormoznoy_put > 0.0f ? v * v / block.tormoznoy_put * 0.5f : flt_max;
    npc_speed = 0.0f;
    remove_npc();
    vs_brake = 1;
    // The block's own finish ("action:on_end"), saved as such.
    vs_brake_cb = make_member_delegate<&base_action::finish_once>(&block, delegate::tag_block);
}

// Turns presses and the crew's work into speed. It runs after the car's step and, while vs_brake
// is clear and a hand driver is bound, sets speed_ anew, so what track_step made of it does not
// last beyond this frame.
void drezina_hand::pump_step(float dt_s) {
    const drezina_hand_section& cls = section();
    drezina_driver_mode_hand* d = hand_driver();
    // Moves 5% of the way to the real value on each call, and stoke_x 10%, so the animation
    // follows smoothly. These are shares per call, not per second.
    pump_x = 0.95f * pump_x + 0.05f * pump;
    stoke_x = 0.9f * stoke_x + 0.1f * stoke;
    if (track_channel) {
        static const str_shared speed_param("drezina_speed"), stoke_param("raskochegar");
        set_anim_param(speed_param, pump_x);
        set_anim_param(stoke_param, stoke_x);
    }
    // One stroke at a time: it starts in neutral and holds state 84 until do_next returns 81.
    // stoke_x above 0.1 lets strokes go on briefly after the pump value has run out.
    if (d && attached && (state & 0x10) && !(state & 0x20) && !brake_input &&
        (pump > 0.0f || stoke_x > 0.1f) && state == 81) {
        // The stroke's weight reaches the script as a timed call due now.
        const uint32_t level = pump >= 2.0f / 3.0f * cls.click_power_max   ? 0u
                               : pump >= 1.0f / 3.0f * cls.click_power_max ? 1u
                                                                           : 2u;
        // Level 0 is the strongest. With click_power_max 1, a pump of 0.7 gives 0, 0.5 gives 1 and
        // 0.2 gives 2.
        d->queue_pump(level, g_engine.timer.game_ms);
        set_state(84);
    }
    // Fades after the stroke's level was taken from it, so a press counts in full for the stroke
    // it starts.
    if (d) pump = std::clamp(pump - dt_s * d->params.pump_fade, 0.0f, cls.click_power_max);
    stoke = pump > 0.0f ? 1.0f : 0.0f;
    if (!vs_brake) {
        if (d) {
            const drezina_drive_params& p = d->params;
            const float s = npc_link.is_alive() ? 1.0f : -1.0f;
            // The crew's share grows while an NPC is linked and falls to 0 at the same rate
            // without one.
            npc_speed = std::max(0.0f, npc_speed + s * p.pump_npc_accel * dt_s);
            // Above its limit the share is eased down instead of cut: with a limit of 3, a value
            // of 4 becomes 2.1 + 1.2 = 3.3.
            if (npc_speed > p.pump_npc_speed) npc_speed = 0.7f * p.pump_npc_speed + 0.3f * npc_speed;
            // Rider and crew add up: speed_max 5, pump 0.6 and npc_speed 1 give 4.
            speed_ = std::fabs(pump) < 1e-7f ? npc_speed : p.speed_max * pump + npc_speed;
        } else if (std::fabs(pump) < 1e-7f) {
            speed_ = npc_speed;
        }
        if (track_channel) track_channel->speed = speed_;
    } else if (speed_ < 0.001f) {
        // Reached on later frames too while the car stands, but call_once has emptied the callback
        // by then, so the block is told once.
        call_once(vs_brake_cb);
    }
}

void drezina_hand::update_post(uint32_t time) {
    drezina::update_post(time);
    pump_step(float(time) * 0.001f);
}
