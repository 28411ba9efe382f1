/*
 * Turns zone entries, zone exits and deaths, as delivered by vs_get_trigger_sources(), into pin
 * signals on script blocks. A trigger registers itself as a listener when it starts and remembers
 * that in a joined_ member, so stopping or destroying it can undo the registration. Each entity
 * kind narrows what it reports through accept() and reported_target(). The two capture zones add a
 * head count per team and a small state machine driven by every counted entry and exit, which runs
 * on the host and not on network clients. Props hold the script's settings, while the state
 * functions hold the running counts and phases.
 */
#include "vs/blocks/triggers/zone_triggers.h"

#include "core/log/log.h"
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {

// The first live entity a pin reaches.
struct first_zone_entity {
    weak_ref found;
    // The first non-empty reference wins and later ones are ignored, so the order in which the
    // pin's links are walked decides the result. An empty reference does not take the place.
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};

// Returns an empty reference when the pin reaches nothing, which callers use as the cue for a
// fallback such as the level player.
weak_ref first_target(vs_block& b, const pin_output& pin) {
    first_zone_entity f;
    b.for_each_target(pin, delegate(&f, member_function<&first_zone_entity::take>()), false);
    return f.found;
}

// Without an entity table the answer is false, so nothing is taken for the level player.
bool is_level_player(const weak_ref& entity) {
    vs_entities* e = vs_get_entities();
    return e && vs_same_entity(entity, e->level_player());
}

} // namespace

// A dead or missing entity is not a player here, so callers that negate the result must test for
// life themselves. In a network game team 0 accepts both sides; outside one the team argument is
// ignored and just the level player matches.
bool zone_is_player(const weak_ref& entity, uint8_t team) {
    if (!entity.is_alive()) return false;
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (s && s->network_game())
        return s->counts_for_teams(entity) && (team == 0 || s->team_of(entity) == team);
    return is_level_player(entity);
}

// ---- trigger_zone -----------------------------------------------------------------------------------

trigger_zone::trigger_zone() : check_input(this, member_function<&trigger_zone::check>()) {}

// The sources hold a plain pointer to this trigger, so it has to leave the zone before its pins
// and links go.
trigger_zone::~trigger_zone() {
    leave_zone();
    zone_link.reset();
    target.reset();
}

void trigger_zone::enumerate_outputs(pin_visitor visit, void* user) {
    static constexpr block_pin<trigger_zone> outputs[] = {
        {"Enter", &trigger_zone::event}, {"Leave", &trigger_zone::leave}, {"target", &trigger_zone::target}};
    visit_pin_list(*this, outputs, visit, user);
}

void trigger_zone::io_zone_props(archive_stream& ar, uint16_t version) {
    io_counted_props(ar);
    fields_io_props(ar, version, *this);
}

void trigger_zone::load_props(archive_stream& ar, uint16_t version) {
    vs_block::load_props(ar, version);
    io_zone_props(ar, version);
}

void trigger_zone::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    // The same walk serves loading and saving; a save passes 0 where a load passes the stream's
    // version.
    io_zone_props(ar, 0);
}

// Lets a script ask for a report without anybody crossing the border. The entity still goes
// through accept(), so in a kind whose accept() spends a reaction, such as trigger_zone_object, a
// check spends one too.
void trigger_zone::check() {
    const weak_ref t = reported_target();
    if (t.is_alive() && accept(t)) fire();
}

// A filled joined_ means the trigger is already registered, which keeps repeated calls from adding
// a second listener. Each early return leaves joined_ empty, so a later call may try again.
void trigger_zone::join_zone() {
    if (!is_on() || !joined_.empty()) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s) return;
    // The link has to be resolved before the is_alive() test, which reads the entity it yields.
    zone_link.resolve();
    if (!zone_link.link.is_alive() || !s->add_zone_listener(zone_link.link, this)) return;
    // Recorded after the listener was accepted, and kept apart from zone_link, so leave_zone()
    // names the entity that was really joined even if the link has changed since.
    joined_ = zone_link.link;
    // Switched on by its script, the trigger counts what already stands inside as entering; a link
    // after a load does not, or a loaded game would enter its zones again.
    if (linking()) s->replay_zone_contents(joined_, this);
}

// May be called repeatedly: the second call finds joined_ empty and returns. If the sources are
// already gone there is nothing to unregister from, but joined_ is still cleared.
void trigger_zone::leave_zone() {
    if (joined_.empty()) return;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_zone_listener(joined_, this);
    joined_ = weak_ref();
}

void trigger_zone::copy_from(const trigger_zone& o) {
    copy_counted(o);
    fields_copy(*this, o);
}

// ---- the entity kinds -----------------------------------------------------------------------------

bool trigger_zone_no_player::accept(const weak_ref& entity) {
    // This compares with the level player alone and, unlike the NPC kind, asks nothing about
    // network players or teams. The cheap test stands first, so the level player does not reach
    // the counted test.
    return !is_level_player(entity) && vs_trigger_counted::accept(entity);
}

bool trigger_zone_npc::accept(const weak_ref& entity) {
    // The is_alive() test is needed because zone_is_player() answers false for the dead; without
    // it a dead player would pass as an NPC.
    return entity.is_alive() && !zone_is_player(entity, 0) && vs_trigger_counted::accept(entity);
}

void trigger_zone_player::enumerate_inputs(pin_visitor visit, void* user) {
    // This table does not chain to a base list, so the inherited activate and deactivate inputs
    // must be repeated here to stay visible.
    static constexpr block_input<trigger_zone_player> inputs[] = {
        {"activate", &trigger_zone_player::activate_input},
        {"deactivate", &trigger_zone_player::deactivate_input},
        {"check", &trigger_zone_player::check_input}};
    visit_input_list(*this, inputs, visit, user);
}

void trigger_zone_player::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_zone::enumerate_outputs(visit, user);
    visit(user, &target_player, "Target Player");
}

// Picks the one player this trigger watches: the first entity on the Target Player pin, or the
// level player if the pin reaches none. A spent reaction_count of 0 gives an empty reference at
// once.
weak_ref trigger_zone_player::reported_target() {
    if (reaction_count == 0) return {};
    weak_ref p = first_target(*this, target_player);
    if (p.empty())
        if (vs_entities* e = vs_get_entities()) p = e->level_player();
    // The fallback depends on an empty pin, not on a wrong one. If the pin leads to an NPC, p is
    // filled, the level player is not tried and the result is empty.
    return zone_is_player(p, 0) ? p : weak_ref();
}

bool trigger_zone_player::accept(const weak_ref& entity) {
    // The watched player is looked up anew for every entity, so relinking the pin takes effect on
    // the next entry.
    return vs_same_entity(entity, reported_target()) && vs_trigger_counted::accept(entity);
}

void trigger_zone_player::copy_from(const trigger_zone_player& o) {
    trigger_zone::copy_from(o);
    fields_copy(*this, o);
}

void trigger_zone_any_player::load_props(archive_stream& ar, uint16_t version) {
    trigger_zone::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_zone_any_player::save_props(archive_stream& ar) {
    trigger_zone::save_props(ar);
    fields_io_props(ar, 0, *this);
}

bool trigger_zone_any_player::accept(const weak_ref& entity) {
    // A team of 0 lets in players of either side, and outside a network game the setting has no
    // effect, as zone_is_player() compares with the level player there.
    return zone_is_player(entity, team) && vs_trigger_counted::accept(entity);
}

void trigger_zone_any_player::copy_from(const trigger_zone_any_player& o) {
    trigger_zone::copy_from(o);
    fields_copy(*this, o);
}

trigger_zone_object::~trigger_zone_object() {
    object.reset();
    object_pin.reset();
}

void trigger_zone_object::enumerate_inputs(pin_visitor visit, void* user) {
    static constexpr block_input<trigger_zone_object> inputs[] = {
        {"activate", &trigger_zone_object::activate_input},
        {"deactivate", &trigger_zone_object::deactivate_input},
        {"check", &trigger_zone_object::check_input}};
    visit_input_list(*this, inputs, visit, user);
}

void trigger_zone_object::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_zone::enumerate_outputs(visit, user);
    visit(user, &object_pin, "object");
}

void trigger_zone_object::load_props(archive_stream& ar, uint16_t version) {
    trigger_zone::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_zone_object::save_props(archive_stream& ar) {
    trigger_zone::save_props(ar);
    fields_io_props(ar, 0, *this);
}

// A living entity on the pin takes precedence over the object stored in the props. The stored link
// is resolved on each call and returned without a test for life, which check() makes for itself.
weak_ref trigger_zone_object::reported_target() {
    weak_ref o = first_target(*this, object_pin);
    if (o.is_alive()) return o;
    object.resolve();
    return object.link;
}

// The object check: the trigger's state is not examined.
bool trigger_zone_object::accept(const weak_ref& entity) {
    // Zero means used up, a positive count is what remains, and a negative count has no limit.
    if (reaction_count == 0) return false;
    if (!vs_same_entity(entity, reported_target())) return false;
    // Spent after the entity matched, so strangers cost nothing. With reaction_count 2 the object
    // is accepted twice and then refused at the top; with -1 the count is left alone and it is
    // accepted every time.
    if (reaction_count > 0) --reaction_count;
    return true;
}

void trigger_zone_object::copy_from(const trigger_zone_object& o) {
    trigger_zone::copy_from(o);
    fields_copy(*this, o);
}

// ---- capture-the-flag and headquarters zones -------------------------------------------------------

namespace {
// Entry i names capture[i], so this order, the pin array and the ev_ constants used as indices
// have to change together.
const char* const ctf_pin_names[trigger_zone_ctf::capture_pins] = {
    "Red Captured", "Green Captured", "Red Lost",      "Green Lost",      "Red Capturing", "Green Capturing",
    "Pause",        "Fwd Anim",       "Bwd Anim",      "Acc Anim",        "Decc Anim",     "Red Loose",
    "Green Loose",  "Neutral",        "Red Restoring", "Green Restoring", "Red Restored",  "Green Restored"};
// Tied by index to pins[] in the same way as the list above is to capture[].
const char* const hq_pin_names[trigger_zone_hq::hq_pins] = {
    "Show Progress", "Hide Progress", "Red Captured",    "Green Captured", "Red Lost",
    "Green Lost",    "Red Capturing", "Green Capturing", "Red Leave",      "Green Leave",
    "Boost +",       "Boost -",       "Paused",          "Resumed",        "Filter Empty"};
} // namespace

// Books one entry or exit and returns the team it was booked for. A result of 0 means nothing
// changed: no sources, game mode 0, an entity that does not count, a dead arrival, or a team other
// than 1 and 2.
uint8_t zone_team_count(const weak_ref& entity, bool leave, uint8_t& red, uint8_t& green) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || s->game_mode() == 0 || !s->counts_for_teams(entity)) return 0;
    // Just arrivals must be alive. An exit is booked for a dead entity as well, or a player killed
    // inside would stay in the count.
    if (!leave && !entity.is_alive()) return 0;
    const uint8_t team = s->team_of(entity);
    uint8_t* count = team == 1 ? &red : team == 2 ? &green : nullptr;
    if (!count) return 0;
    if (leave) {
        // The counts stop at 0 and 255 instead of wrapping round. An exit with no matching entry
        // leaves 0 in place, yet the team is still returned and the caller's step still runs.
        if (*count > 0) --*count;
    } else if (*count < 255) {
        ++*count;
    }
    return team;
}

namespace {
// These equal the team numbers that zone_team_count() returns and are also used as indices for
// count_of().
constexpr uint8_t red = 1, green = 2;
uint8_t other_side(uint8_t team) {
    // Anything but red or green has no opposite and maps to 0.
    return team == red ? green : team == green ? red : 0;
}
bool is_network_client() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    // With no sources this is false, so the caller acts as the host would.
    return s && s->network_client();
}
} // namespace

trigger_zone_ctf::trigger_zone_ctf()
    : set_green_input(this, member_function<&trigger_zone_ctf::set_green>()),
      set_red_input(this, member_function<&trigger_zone_ctf::set_red>()),
      set_neutral_input(this, member_function<&trigger_zone_ctf::set_neutral>()) {}

trigger_zone_ctf::~trigger_zone_ctf() {
    // The base destructor knows nothing of hq_joined_, so the headquarter listener has to be
    // removed here while this part of the object still exists.
    stop();
    for (uint32_t i = capture_pins; i-- > 0;)
        capture[i].reset();
    target_hq.reset();
}

void trigger_zone_ctf::enumerate_inputs(pin_visitor visit, void* user) {
    static constexpr block_input<trigger_zone_ctf> inputs[] = {
        {"activate", &trigger_zone_ctf::activate_input},
        {"deactivate", &trigger_zone_ctf::deactivate_input},
        {"Set Neutral", &trigger_zone_ctf::set_neutral_input},
        {"Set Green", &trigger_zone_ctf::set_green_input},
        {"Set Red", &trigger_zone_ctf::set_red_input}};
    visit_input_list(*this, inputs, visit, user);
}

// The base list is not called: the inherited event and leave pins stay hidden, and the inherited
// target appears under another name.
void trigger_zone_ctf::enumerate_outputs(pin_visitor visit, void* user) {
    for (uint32_t i = 0; i < capture_pins; ++i)
        visit(user, &capture[i], ctf_pin_names[i]);
    visit(user, &target, "Target Zone");
    visit(user, &target_hq, "Target HQ");
}

void trigger_zone_ctf::load_props(archive_stream& ar, uint16_t version) {
    trigger_zone::load_props(ar, version);
    fields_io_props(ar, version, *this);
    // The head counts are running state, not settings. They start from zero here and come back
    // through io_ctf_state() when a saved state is loaded.
    np_first = np_second = 0;
}

void trigger_zone_ctf::save_props(archive_stream& ar) {
    trigger_zone::save_props(ar);
    fields_io_props(ar, 0, *this);
}

// One function for both directions keeps the names and their order equal in load and save. The
// base state goes first in both callers.
void trigger_zone_ctf::io_ctf_state(archive_stream& ar) {
    io(ar, "_allow", allow);
    io(ar, "_state", zone_state);
    io(ar, "_flag", flag);
    io(ar, "_flago", flag_other);
    io(ar, "_npfirst", np_first);
    io(ar, "_npsecnd", np_second);
}

void trigger_zone_ctf::load_state(archive_stream& ar) {
    trigger_zone::load_state(ar);
    io_ctf_state(ar);
}

void trigger_zone_ctf::save_state(archive_stream& ar) {
    trigger_zone::save_state(ar);
    io_ctf_state(ar);
}

void trigger_zone_ctf::copy_from(const trigger_zone_ctf& o) {
    trigger_zone::copy_from(o);
    fields_copy(*this, o);
}

// Prefers the headquarter actually joined. While none is joined it looks along the pin and accepts
// the target if the sources confirm it is a headquarter.
weak_ref trigger_zone_ctf::headquarter_entity() {
    if (!hq_joined_.empty()) return hq_joined_;
    weak_ref e = first_target(*this, target_hq);
    vs_trigger_sources* s = vs_get_trigger_sources();
    return s && s->is_headquarter(e) ? e : weak_ref();
}

void trigger_zone_ctf::activate() {
    // Resetting to neutral is limited to a trigger that is off; a second activate on a running one
    // would otherwise wipe the capture in progress.
    if (!is_on()) set_side(side_neutral);
    allow = true;
}

void trigger_zone_ctf::deactivate() {
    trigger_zone::deactivate();
    zone_state = held_none;
    // With allow off, entity_entered() and entity_left() ignore movement, so the counts stand
    // still as well.
    allow = false;
}

void trigger_zone_ctf::start() {
    // The headquarter first: what already stands in the zone starts its capture at once.
    vs_trigger_sources* s = vs_get_trigger_sources();
    const weak_ref hq = first_target(*this, target_hq);
    if (s && hq_joined_.empty() && hq.is_alive()) {
        if (s->is_headquarter(hq)) {
            // Remembered on success alone, so stop() removes a listener that was really added and
            // a failed join can be tried again. A target of the wrong kind is just logged, and the
            // zone itself still starts.
            if (s->add_hq_listener(hq, this)) hq_joined_ = hq;
        } else {
            vs_entities* e = vs_get_entities();
            const str_shared name = e ? e->name_of(hq) : str_shared();
            const str_shared owner = owner_name();
            log_printf("!G [%s] only 'headquarter' can be linked to [%s]", name.c_str() ? name.c_str() : "",
                       owner.c_str() ? owner.c_str() : "");
        }
    }
    trigger_zone::start();
}

// Undoes start() in reverse: the zone first, then the headquarter. Removal uses the remembered
// hq_joined_ and does not look at the pin again, which may lead elsewhere by now.
void trigger_zone_ctf::stop() {
    trigger_zone::stop();
    if (hq_joined_.empty()) return;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_hq_listener(hq_joined_, this);
    hq_joined_ = weak_ref();
}

void trigger_zone_ctf::entity_entered(const weak_ref& entity) {
    if (allow && !is_network_client()) capture_notice(entity, false);
}

void trigger_zone_ctf::entity_left(const weak_ref& entity) {
    if (allow && !is_network_client()) capture_notice(entity, true);
}

// The count is updated before the step, so capture_step() compares the numbers as they stand after
// this entry or exit.
void trigger_zone_ctf::capture_notice(const weak_ref& entity, bool leave) {
    const uint8_t team = zone_team_count(entity, leave, np_first, np_second);
    capture_step(entity, team, leave);
}

// Signals the pin and, for the five events from ev_pause to ev_decc, passes the matching order to
// the headquarter that keeps the progress.
void trigger_zone_ctf::fire_event(uint32_t n, const weak_ref& entity) {
    capture[n].signal();
    if (n < ev_pause || n > ev_decc) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    const weak_ref hq = headquarter_entity();
    if (!s || hq.empty()) return;
    // Events raised without an entity, or for a dead one, carry class -1.
    const int32_t cls = entity.is_alive() ? s->mp_class_of(entity) : -1;
    // Indexed by n - ev_pause: ev_pause gives stop and ev_decc, four further on, gives
    // remove_boost. The five constants must stay consecutive and in this order.
    static constexpr hq_step steps[] = {hq_step::stop, hq_step::start_capture, hq_step::start_losing,
                                        hq_step::add_boost, hq_step::remove_boost};
    s->headquarter_step(hq, steps[n - ev_pause], cls);
}

namespace {
// The session's property table when this machine sets the point's bits: a host (or a game alone)
// of a team game, for a property that is one.
vs_net_props* bit_props(uint32_t prop_id) {
    vs_net_props* p = prop_id != 0xFFFFFFFFu ? vs_get_net_props() : nullptr;
    vs_trigger_sources* s = vs_get_trigger_sources();
    return p && s && s->game_mode() != 0 && p->owns_state() ? p : nullptr;
}
} // namespace

// set_bit() just adds bits, so a step that replaces the displayed state clears them all first.
// Both do nothing when bit_props() returns null.
void trigger_zone_ctf::clear_bits() {
    if (vs_net_props* p = bit_props(prop_id))
        for (uint32_t i = 0; i < capture_pins; ++i)
            p->team_prop_bit(0, prop_id, i, false);
}

// Bit numbers are a numbering of their own, although several callers write them with ev_
// constants. A green capture from held_none fires its capturing pin but sets the bits numbered
// ev_decc and ev_green_lost.
void trigger_zone_ctf::set_bit(uint32_t n) {
    if (vs_net_props* p = bit_props(prop_id)) p->team_prop_bit(0, prop_id, n, true);
}

// Advances the point after one counted entry or exit. flag is the side whose progress is running,
// and flag_other is the side that last completed a capture, or 0 when the point belongs to nobody.
void trigger_zone_ctf::capture_step(const weak_ref& e, uint8_t t, bool leave) {
    if (t == 0) return;
    const uint8_t h = flag, f = flag_other;
    const bool equal = np_first == np_second;
    const bool outnumbered = count_of(other_side(h)) > count_of(h);
    if (zone_state == held_red || zone_state == held_green) {
        // A held point reacts once its holder is outnumbered, and not to the holder's own
        // arrivals. Held by red at 1:1 nothing happens; a second green makes it 1:2 and the point
        // starts losing.
        if (equal || !outnumbered || (!leave && t == h)) return;
        fire_event(h == red ? ev_red_loose : ev_green_loose, e);
        fire_event(h == red ? ev_green_capturing : ev_red_capturing, e);
        fire_event(ev_bwd, e);
        clear_bits();
        set_bit(h == red ? 3u : 9u);
        set_bit(h == red ? 10u : 4u);
        zone_state = losing;
        return;
    }
    // A tie pauses any running capture, and 0:0 is a tie too: when the last player walks out, the
    // point pauses and does not reset. flag_other just selects the bits shown meanwhile.
    if (equal) {
        zone_state = paused;
        fire_event(ev_pause, e);
        clear_bits();
        if (f == 0) {
            set_bit(ev_green_restored);
        } else if (f == red) {
            set_bit(ev_green_restoring);
            set_bit(ev_red_restoring);
        } else {
            set_bit(ev_neutral);
            set_bit(ev_red_restored);
        }
        return;
    }
    switch (zone_state) {
    case held_none:
        zone_state = capturing;
        // The side of this entity becomes the owner of the progress, and later steps judge each
        // event by whether it helps or hurts that side.
        flag = t;
        fire_event(t == red ? ev_red_capturing : ev_green_capturing, e);
        fire_event(t == red ? ev_green_loose : ev_red_loose, e);
        fire_event(ev_fwd, e);
        clear_bits();
        set_bit(t == red ? ev_red_capturing : ev_decc);
        set_bit(t == red ? ev_acc : ev_green_lost);
        return;
    case capturing:
        if (t != h && outnumbered) {
            fire_event(t == red ? ev_green_loose : ev_red_loose, e);
            fire_event(t == red ? ev_red_capturing : ev_green_capturing, e);
            fire_event(ev_bwd, e);
            clear_bits();
            set_bit(t == red ? ev_acc : ev_green_lost);
            set_bit(t == red ? ev_red_capturing : ev_decc);
            zone_state = losing;
        } else if (t != h) {
            // Whatever favours the flag side speeds things up and the rest slows them. With red
            // capturing at 3:1, a green arrival gives ev_decc, and that green leaving again gives
            // ev_acc.
            fire_event(leave ? ev_acc : ev_decc, e);
        } else {
            fire_event(leave ? ev_decc : ev_acc, e);
        }
        return;
    // Uses the same rule as capturing: acceleration is still judged from the side in flag,
    // although the progress now runs backwards.
    case losing:
        if (t != h)
            fire_event(leave ? ev_acc : ev_decc, e);
        else
            fire_event(leave ? ev_decc : ev_acc, e);
        return;
    case paused: {
        // True if the flag side gained a player or the rival lost one; since a pause means a tie,
        // that is also who now leads.
        const bool forward = (t == h) != leave;
        zone_state = forward ? capturing : losing;
        fire_event(forward ? ev_fwd : ev_bwd, e);
        // True if the change favours red, by a red arrival or a green exit.
        const bool red_side = (t == red) != leave;
        const uint32_t m = red_side ? ev_green_loose : ev_red_loose;
        // Restoring takes the place of capturing when the point already had an owner. With flag
        // and flag_other both red at 1:1, a green exit gives forward, red_side and u all true, so
        // ev_fwd, ev_red_restoring and ev_green_loose are fired, in that order.
        const bool u = f != 0 && (t == h || leave);
        fire_event(u ? (m == ev_red_loose ? ev_green_restoring : ev_red_restoring)
                     : (m == ev_red_loose ? ev_green_capturing : ev_red_capturing),
                   e);
        fire_event(m, e);
        clear_bits();
        const uint32_t g = red_side ? ev_acc : ev_green_lost;
        set_bit(u ? (g == ev_green_lost ? ev_red_loose : ev_green_capturing)
                  : (g == ev_green_lost ? ev_decc : ev_red_capturing));
        set_bit(g);
        return;
    }
    default:
        return;
    }
}

// Completes the capture for the side in flag. With flag_other 0 it is a new capture, and the other
// side is told it lost; otherwise the earlier owner has got its point back and just the restored
// event is fired.
void trigger_zone_ctf::hq_captured() {
    const uint8_t h = flag, f = flag_other;
    if (f == 0) {
        fire_event(h == red ? ev_red_captured : ev_green_captured);
        fire_event(h == red ? ev_green_lost : ev_red_lost);
    } else {
        fire_event(f == red ? ev_red_restored : ev_green_restored);
    }
    clear_bits();
    // The bits come out as 2, 7, 15 and 14 for a new red capture, 8, 1, 13 and 16 for a new green
    // one, 6 and 14 for red restored, and 12 and 16 for green restored.
    const uint32_t k = f == 0 ? (h == red ? 2u : 8u) : f == red ? 6u : 12u;
    set_bit(k);
    if (f == 0) set_bit(k == 2 ? 7u : 1u);
    if (k != 6 && k != 12) set_bit(k == 2 ? 15u : 13u);
    set_bit(f == 0 ? (k == 2 ? 14u : 16u) : (k == 6 ? 14u : 16u));
    // Must follow the tests above, which need the previous owner. From now on a lost and regained
    // point counts as restored.
    flag_other = h;
    zone_state = h == red ? held_red : held_green;
}

// The progress has run back to nothing, so the point turns neutral and the other side begins its
// own capture straight away. If red held it, flag goes from 1 to 2, and a following hq_captured()
// reports green captured and red lost.
void trigger_zone_ctf::hq_lost() {
    flag = other_side(flag);
    fire_event(ev_neutral);
    fire_event(ev_fwd);
    fire_event(flag == red ? ev_red_capturing : ev_green_capturing);
    fire_event(flag == red ? ev_green_loose : ev_red_loose);
    // Tests the former owner, so it has to run before flag_other is cleared.
    if (flag_other != 0) set_bit(0);
    flag_other = 0;
    zone_state = capturing;
}

// Puts the point directly into one side's hands or into neutral, without a capture. The one number
// serves as zone_state, flag and flag_other alike, so the side and held constants depend on each
// other's values.
void trigger_zone_ctf::set_side(uint8_t side) {
    zone_state = side;
    trigger_zone::activate();
    flag = flag_other = side;
    fire_event(side == side_neutral ? ev_neutral : side == side_red ? ev_red_captured : ev_green_captured);
    clear_bits();
    // Red sets bits 15 and 14 and green 13 and 16, which hq_captured() also sets for a new
    // capture; neutral sets 17 alone.
    set_bit(side == side_neutral ? 17u : side == side_red ? 15u : 13u);
    if (side == side_neutral) return;
    set_bit(side == side_red ? 14u : 16u);
    vs_trigger_sources* s = vs_get_trigger_sources();
    const weak_ref hq = headquarter_entity();
    // The headquarter is told of the owner with no class, as no entity made the capture. A neutral
    // point has returned before this.
    if (s && !hq.empty()) s->headquarter_step(hq, hq_step::set_captured, -1);
}

// ---- the capture area ------------------------------------------------------------------------------

trigger_zone_hq::trigger_zone_hq()
    : captured_input(this, member_function<&trigger_zone_hq::captured>()),
      filter_dec_input(this, member_function<&trigger_zone_hq::filter_dec>()) {}

trigger_zone_hq::~trigger_zone_hq() {
    for (uint32_t i = hq_pins; i-- > 0;)
        pins[i].reset();
}

void trigger_zone_hq::enumerate_inputs(pin_visitor visit, void* user) {
    static constexpr block_input<trigger_zone_hq> inputs[] = {
        {"activate", &trigger_zone_hq::activate_input},
        {"deactivate", &trigger_zone_hq::deactivate_input},
        {"Captured", &trigger_zone_hq::captured_input},
        {"Filter Dec", &trigger_zone_hq::filter_dec_input}};
    visit_input_list(*this, inputs, visit, user);
}

void trigger_zone_hq::enumerate_outputs(pin_visitor visit, void* user) {
    for (uint32_t i = 0; i < hq_pins; ++i)
        visit(user, &pins[i], hq_pin_names[i]);
    visit(user, &target, "target_zone");
}

void trigger_zone_hq::load_props(archive_stream& ar, uint16_t version) {
    trigger_zone::load_props(ar, version);
    io(ar, "_filters", filters);
    // filters_left is the running copy that filter_dec() consumes; filters keeps the script's
    // number for the next refill.
    filters_left = filters;
    zone_state = np_first = np_second = hq_type = local_inside = 0;
}

void trigger_zone_hq::save_props(archive_stream& ar) {
    trigger_zone::save_props(ar);
    io(ar, "_filters", filters);
}

// local_inside is not part of the saved state; it is 0 after load_props() and follows the level
// player's next entry.
void trigger_zone_hq::io_hq_state(archive_stream& ar) {
    io(ar, "_state", zone_state);
    io(ar, "_npfirst", np_first);
    io(ar, "_npsecond", np_second);
    io(ar, "_hqt", hq_type);
    io(ar, "_nfilters", filters_left);
}

void trigger_zone_hq::load_state(archive_stream& ar) {
    trigger_zone::load_state(ar);
    io_hq_state(ar);
}

void trigger_zone_hq::save_state(archive_stream& ar) {
    trigger_zone::save_state(ar);
    io_hq_state(ar);
}

// The counts and the capture are the host's: a client hears the capture as the replicated
// captured notice and only keeps whether its own player is inside.
void trigger_zone_hq::entity_entered(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !s->counts_for_teams(entity)) return;
    // Set before the step, because show_if_local() reads it and the arriving player should see the
    // progress at once.
    if (is_level_player(entity)) local_inside = 1;
    if (!is_network_client()) capture_step(entity, false);
}

void trigger_zone_hq::entity_left(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !s->counts_for_teams(entity)) return;
    const bool local = is_level_player(entity);
    // Cleared before the step, so that show_if_local() does not raise the display for a player who
    // is just leaving. The hide signal comes last and is sent on clients too.
    if (local) local_inside = 0;
    if (!is_network_client()) capture_step(entity, true);
    if (local) pins[ev_hide].signal();
}

// Signals the display if the level player stands inside. A non-zero team_needed also requires that
// player to be on that side; 0 shows it to either.
void trigger_zone_hq::show_if_local(uint8_t team_needed) {
    if (!local_inside) return;
    if (team_needed != 0) {
        vs_trigger_sources* s = vs_get_trigger_sources();
        vs_entities* e = vs_get_entities();
        if (!s || !e || s->team_of(e->level_player()) != team_needed) return;
    }
    pins[ev_show].signal();
}

void trigger_zone_hq::capture_step(const weak_ref& e, bool leave) {
    const uint8_t t = zone_team_count(e, leave, np_first, np_second);
    if (t == 0) return;
    // hq_type carries a side in its low seven bits beside the hqt_captured mark. Before a capture
    // it is the side capturing; afterwards it is the side that may take the point next.
    const uint8_t a = hq_type & 0x7F;
    const bool fell = (hq_type & hqt_captured) != 0;
    const uint8_t na = count_of(a), no = count_of(other_side(a));
    const uint32_t capturing_of_t = t == red ? ev_red_capturing : ev_green_capturing;
    const uint32_t leave_of_t = t == red ? ev_red_leave : ev_green_leave;
    switch (zone_state) {
    case idle:
        // An uncaptured point goes to whichever team causes the event. Once captured, it can be
        // started by the side in hq_type alone, and just while none of its rivals are inside;
        // until then that side merely gets the display.
        if (!fell) {
            zone_state = capturing;
            hq_type = t;
            pins[capturing_of_t].signal();
            show_if_local(0);
        } else if (no == 0 && na > 0) {
            zone_state = capturing;
            pins[capturing_of_t].signal();
            show_if_local(0);
        } else {
            show_if_local(a);
        }
        return;
    case capturing:
        // A rival's movement stops the progress. If the capturing side has nobody left, the
        // attempt is dropped; any other change of its numbers is a boost up or down.
        if (t != a) {
            zone_state = paused;
            pins[ev_paused].signal();
        } else if (na == 0) {
            zone_state = idle;
            pins[leave_of_t].signal();
            pins[ev_hide].signal();
        } else {
            pins[leave ? ev_boost_down : ev_boost_up].signal();
            show_if_local(0);
        }
        return;
    case paused:
        if (no == 0) {
            zone_state = capturing;
            // The rivals are gone, so the capture goes on for the same side.
            pins[ev_resumed].signal();
        } else if (na > 0) {
        } else if (fell) {
            zone_state = idle;
            pins[leave_of_t].signal();
            pins[ev_hide].signal();
        } else {
            // The capturing side has left an uncaptured point to its rival, who takes over. Red is
            // capturing, green enters and pauses it at 1:1, then red leaves: hq_type becomes green
            // and a green capture starts.
            const uint8_t side = other_side(a);
            hq_type = side;
            zone_state = capturing;
            pins[side == red ? ev_red_capturing : ev_green_capturing].signal();
            show_if_local(side);
        }
        return;
    default:
        return;
    }
}

void trigger_zone_hq::captured() {
    if (is_network_client()) return;
    vs_engine_ops* ops = vs_get_engine_ops();
    // If net_call() does not take the call, the notice runs directly on this machine, which covers
    // a game without a network.
    if (!ops || !ops->net_call(*this)) captured_notice();
}

// Reports the capture and prepares the next one. The first capture by red signals red captured
// alone and leaves hq_type as captured plus green; when green then captures, red lost is signalled
// as well.
void trigger_zone_hq::captured_notice() {
    const uint8_t a = hq_type & 0x7F;
    pins[a == red ? ev_red_captured : ev_green_captured].signal();
    if (hq_type & hqt_captured) pins[a == red ? ev_green_lost : ev_red_lost].signal();
    // Overwrites both the side and the mark, so it must come after the pins that read them.
    hq_type = uint8_t(hqt_captured | other_side(a));
    zone_state = idle;
    pins[ev_hide].signal();
}

// Signals Filter Empty once, on the call that reaches zero: with filters 3 that is the third call.
// Further calls, or a setting of 0, do nothing until load_props() or deactivate() refills the
// count.
void trigger_zone_hq::filter_dec() {
    if (filters_left == 0) return;
    if (--filters_left == 0) pins[ev_filter_empty].signal();
}

void trigger_zone_hq::deactivate() {
    trigger_zone::deactivate();
    filters_left = filters;
    // Returns the running fields to what load_props() sets, so the next activation starts as an
    // uncaptured, empty point.
    np_first = np_second = hq_type = zone_state = local_inside = 0;
    pins[ev_hide].signal();
}

void trigger_zone_hq::copy_from(const trigger_zone_hq& o) {
    trigger_zone::copy_from(o);
    fields_copy(*this, o);
}

// ---- zone kill ----------------------------------------------------------------------------------------

trigger_zone_kill::~trigger_zone_kill() {
    // The death listener is a plain pointer to this block and must be gone before the pins are.
    stop();
    kill_in_out.reset();
    kill_in_in.reset();
    kill_out_in.reset();
    target_zone.reset();
}

void trigger_zone_kill::enumerate_outputs(pin_visitor visit, void* user) {
    static constexpr block_pin<trigger_zone_kill> outputs[] = {
        {"target", &trigger_zone_kill::target},           {"target zone", &trigger_zone_kill::target_zone},
        {"kill out-in", &trigger_zone_kill::kill_out_in}, {"kill in-in", &trigger_zone_kill::kill_in_in},
        {"kill in-out", &trigger_zone_kill::kill_in_out}, {"kill out-out", &trigger_zone_kill::event}};
    visit_pin_list(*this, outputs, visit, user);
}

void trigger_zone_kill::start() {
    if (!is_on() || joined_) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    // joined_ is a plain flag here, since deaths are reported for the whole level and no zone
    // entity has to be remembered. A refused listener leaves it false, so a later start() tries
    // again.
    joined_ = s && s->add_death_listener(this);
}

void trigger_zone_kill::stop() {
    if (!joined_) return;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_death_listener(this);
    joined_ = false;
}

// Counts a death if the watched killer caused it and is still alive. The killer is the first
// entity on the target pin, or the level player if the pin is empty.
void trigger_zone_kill::on_death(const weak_ref& victim, const weak_ref& initiator, bool head, bool flame) {
    (void)head, (void)flame;
    if (!is_on()) return;
    weak_ref killer = first_target(*this, target);
    if (killer.empty())
        if (vs_entities* e = vs_get_entities()) killer = e->level_player();
    if (!killer.is_alive() || !vs_same_entity(killer, initiator)) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    const weak_ref zone = first_target(*this, target_zone);
    // Being inside means having at least one contact with the zone. Without sources both answers
    // are false and the kill is treated as out-out.
    const bool killer_inside = s && s->zone_member_contacts(zone, killer) > 0;
    const bool victim_inside = s && s->zone_member_contacts(zone, victim) > 0;
    on_kill(killer_inside, victim_inside);
}

// The pin names give the killer's place first and the victim's second: a killer outside and a
// victim inside signal kill_out_in. Out-out alone goes through fire() on the inherited event pin.
void trigger_zone_kill::on_kill(bool killer_inside, bool victim_inside) {
    if (!is_on()) return;
    if (killer_inside)
        (victim_inside ? kill_in_in : kill_in_out).signal();
    else if (victim_inside)
        kill_out_in.signal();
    else
        fire();
}

void trigger_zone_kill::copy_from(const trigger_zone_kill& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// ---- special zones --------------------------------------------------------------------------------

void trigger_zone_special::load_props(archive_stream& ar, uint16_t version) {
    vs_trigger_counted::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_zone_special::save_props(archive_stream& ar) {
    vs_trigger_counted::save_props(ar);
    fields_io_props(ar, 0, *this);
}

void trigger_zone_special::join_zones() {
    // A zone_type of 0 selects no kind of zone, so the trigger is not registered at all.
    if (!is_on() || joined_ || zone_type == 0) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    joined_ = s && s->add_zone_kind_listener(this);
}

// Clears the flag even if the sources have gone, so a later join_zones() is not blocked by a stale
// registration.
void trigger_zone_special::leave_zones() {
    if (!joined_) return;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_zone_kind_listener(this);
    joined_ = false;
}

void trigger_zone_special::copy_special(const trigger_zone_special& o) {
    copy_counted(o);
    fields_copy(*this, o);
}

trigger_player_special::trigger_player_special()
    : check_input(this, member_function<&trigger_player_special::check_player>()),
      check_npc_input(this, member_function<&trigger_player_special::check_npc>()) {}

trigger_player_special::~trigger_player_special() {
    target_npc.reset();
    target_player.reset();
    npc_leave.reset();
    npc_enter.reset();
}

void trigger_player_special::enumerate_inputs(pin_visitor visit, void* user) {
    static constexpr block_input<trigger_player_special> inputs[] = {
        {"activate", &trigger_player_special::activate_input},
        {"deactivate", &trigger_player_special::deactivate_input},
        {"check", &trigger_player_special::check_input},
        {"check NPC", &trigger_player_special::check_npc_input}};
    visit_input_list(*this, inputs, visit, user);
}

void trigger_player_special::enumerate_outputs(pin_visitor visit, void* user) {
    static constexpr block_pin<trigger_player_special> outputs[] = {
        {"Enter", &trigger_player_special::event},
        {"Leave", &trigger_player_special::leave},
        {"NPC Enter", &trigger_player_special::npc_enter},
        {"NPC Leave", &trigger_player_special::npc_leave},
        {"Target Player", &trigger_player_special::target_player},
        {"Target NPC", &trigger_player_special::target_npc}};
    visit_pin_list(*this, outputs, visit, user);
}

// One listener serves both groups: accept() filters first, then players go to event and everything
// else accepted goes to npc_enter. entity_left() mirrors this with its own two pins.
void trigger_player_special::entity_entered(const weak_ref& entity) {
    if (!accept(entity)) return;
    (zone_is_player(entity, 0) ? event : npc_enter).signal();
}

void trigger_player_special::entity_left(const weak_ref& entity) {
    if (!accept(entity)) return;
    (zone_is_player(entity, 0) ? leave : npc_leave).signal();
}

// Treats every entity linked to the pin, not just the first, as if it had entered. The pin
// signalled depends on the entity, so an NPC linked here still raises npc_enter.
void trigger_player_special::check_player() {
    for_each_target(target_player, delegate(this, member_function<&trigger_player_special::entity_entered>()),
                    false);
}

void trigger_player_special::check_npc() {
    for_each_target(target_npc, delegate(this, member_function<&trigger_player_special::entity_entered>()),
                    false);
}

void trigger_player_special::copy_player_special(const trigger_player_special& o) {
    copy_special(o);
    fields_copy(*this, o);
}

void trigger_player_special::copy_from(const trigger_player_special& o) {
    copy_player_special(o);
}

void trigger_any_player_special::enumerate_inputs(pin_visitor visit, void* user) {
    // Goes past the direct parent to trigger_abstract, which leaves the parent's check and check
    // NPC inputs out of the list.
    trigger_abstract::enumerate_inputs(visit, user);
}

void trigger_any_player_special::enumerate_outputs(pin_visitor visit, void* user) {
    // Skips the parent's list as well, so its NPC pins and target pins are not offered.
    vs_trigger_counted::enumerate_outputs(visit, user);
}

void trigger_any_player_special::load_props(archive_stream& ar, uint16_t version) {
    trigger_player_special::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_any_player_special::save_props(archive_stream& ar) {
    trigger_player_special::save_props(ar);
    fields_io_props(ar, 0, *this);
}

bool trigger_any_player_special::accept(const weak_ref& entity) {
    // Everything accepted is a player, so the shared entry and exit handlers end up on the event
    // and leave pins and not on the NPC ones.
    return zone_is_player(entity, team) && vs_trigger_counted::accept(entity);
}

void trigger_any_player_special::copy_from(const trigger_any_player_special& o) {
    copy_player_special(o);
    fields_copy(*this, o);
}
