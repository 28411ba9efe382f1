/*
 * Turns health, position, orientation and monster-state reports into pin signals. The health and
 * arahind triggers keep each entity they listen to in joined_, which stops double registration and
 * lets the destructor withdraw from every source list. Checks that need a single entity take the
 * first one found through the target pin at the time of the call. The arahind trigger also sends
 * commands to its targets and ends its light phase through the delayed call queue, by a callback
 * registered under a name.
 */
#include "vs/blocks/triggers/monster_triggers.h"

#include <cmath>

#include "core/callbacks/member_callback_registry.h"
#include "core/delayed/delayed_call_queue.h"
#include "vs/blocks/logic/logic_services.h"

namespace {

// Adding, removing and searching in the delayed queue all build the delegate here, because an
// entry is found by comparing delegates; a different tag or method in one place would leave calls
// behind.
delegate light_end_call(trigger_arahind_state* t) {
    return delegate(t, member_function<&trigger_arahind_state::do_light_end>()).tagged(delegate::tag_block);
}

// Registers during static initialisation, through the global object below. The delegate has a null
// object because the name stands for the method, not for one block.
struct monster_trigger_registration {
    monster_trigger_registration() {
        member_callback_registry::instance().register_name(
            "trigger_arahind_state:do_light_end",
            delegate(nullptr, member_function<&trigger_arahind_state::do_light_end>()), callback_kind::block);
    }
} g_monster_trigger_registration;

} // namespace

float angle16_io::quantise(float radians) {
    if (!std::isfinite(radians)) return 0.0f;
    // A full turn is 65536 steps, and 65536 / (2 * pi) is about 10430.378. An angle of 1.0 scales
    // to 10430.378, is cut to step 10430 and comes back as about 0.99996.
    const float scaled = radians * 10430.378f;
    // Truncated towards zero; a value past the 64-bit range has no low bits left to keep.
    int64_t whole = 0;
    // The bound lies just below 2^63, about 9.22e18; converting a float beyond that to int64_t is
    // undefined.
    if (std::fabs(scaled) < 9.2e18f) whole = int64_t(scaled);
    // Keeping the low 16 bits wraps the angle into one turn, negative ones included: -1.0 gives
    // -10430, then step 55106, which is about 5.2832. The result is therefore never negative.
    const uint16_t step = uint16_t(uint64_t(whole) & 0xFFFFu);
    return float(step) * 9.58738e-05f;
}

bool angle16_io::read(archive_stream& ar, uint64_t key, const char* name) {
    float a = 0.0f;
    const bool ok = io(ar, key, name, io_angle(a));
    // A failed read leaves the old angle. Writing does not quantise; it passes the value as it
    // stands.
    if (ok) v = quantise(a);
    return ok;
}

void angle16_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    float a = v;
    io(ar, key, name, io_angle(a));
}

// ---- entity triggers ------------------------------------------------------------------------------

trigger_health_threshold::trigger_health_threshold()
    : check_input(this, member_function<&trigger_health_threshold::on_check>()) {
    allow_end = false;
}

trigger_health_threshold::~trigger_health_threshold() {
    // No entity may report to a dead block.
    if (vs_trigger_sources* s = vs_get_trigger_sources())
        for (const weak_ref& e : joined_)
            s->remove_health_listener(e, this);
    step_out.reset();
    unnamed_second.reset();
    unnamed_first.reset();
    target.reset();
}

void trigger_health_threshold::on_health(const weak_ref&, float level) {
    if (is_on()) react(level, true);
}

// Reports come with crossing true and must pass the threshold from the other side; on_check passes
// false and only needs the level to be beyond it. last_level is the level compared against for
// direction and crossing, step_level the one from which "step out" is measured. Both are shared by
// all targets of the block.
void trigger_health_threshold::react(float x, bool crossing) {
    if (positive && x >= last_level) {
        // With step_level 0.2 and threshold_step 0.3, a level of 0.6 signals "step out".
        // step_level does not move here, only in the last branch and when a target joins.
        if (x - step_level > threshold_step) step_out.signal();
        // With threshold 0.5 and last_level 0.4, a report of 0.6 fires and becomes last_level. A
        // following 0.7 does not fire, since 0.5 is now below last_level. A drop to 0.3 resets the
        // level, and 0.55 then fires again.
        if (x >= threshold && (!crossing || threshold >= last_level)) {
            last_level = x;
            fire();
        }
    } else if (!positive && x <= last_level) {
        if (step_level - x > threshold_step) step_out.signal();
        if (x <= threshold && (!crossing || threshold <= last_level)) {
            last_level = x;
            fire_downward();
        }
    } else {
        // A move against the watched direction signals nothing; it makes the new level the start
        // of the next crossing and the next step.
        step_level = last_level = x;
    }
}

// The first non-empty ref is final: if its entity is dead or its health cannot be read, the result
// is false and later targets are not tried.
bool trigger_health_threshold::first_target_health(float& out) {
    struct first {
        weak_ref found;
        void take(const weak_ref& e) {
            if (found.empty()) found = e;
        }
    } f;
    for_each_target(target, delegate(&f, member_function<&first::take>()), false);
    vs_entities* e = vs_get_entities();
    return e && f.found.is_alive() && e->health_of(f.found, out);
}

// Linking set both levels from each target as it joined; activating starts the watch again there.
void trigger_health_threshold::start() {
    targeted_begin_end::start();
    last_level = step_level;
}

// A level already past the threshold can fire again here: rising, with threshold 0.5, last_level
// 0.6 and health 0.6, it fires, where a report would not.
void trigger_health_threshold::on_check() {
    float x = 0.0f;
    if (first_target_health(x)) react(x, false);
}

// Compares with the threshold alone, ignoring direction and earlier levels. A level equal to the
// threshold counts as above, so 0.5 against 0.5 calls fire().
void trigger_health_threshold2::on_check() {
    float x = 0.0f;
    if (!first_target_health(x)) return;
    if (threshold > x)
        end.signal();
    else
        fire();
}

void trigger_health_threshold::attach_target(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !entity.is_alive()) return;
    for (const weak_ref& e : joined_)
        if (vs_same_entity(e, entity)) return;
    // Recorded before registering, so that no listener can exist that the destructor does not know
    // of. If the record cannot grow, nothing is registered; if the source refuses, the record is
    // taken back.
    if (!joined_.push_back(entity)) return;
    if (!s->add_health_listener(entity, this)) {
        joined_.pop_back();
        return;
    }
    // The present health becomes the baseline, so joining is not itself a crossing. With several
    // targets, the last one whose health can be read sets the levels.
    float x = 0.0f;
    if (vs_entities* e = vs_get_entities(); e && e->health_of(entity, x)) step_level = last_level = x;
}

void trigger_health_threshold::detach_target(const weak_ref& entity) {
    for (uint32_t i = 0; i < joined_.size(); ++i)
        if (joined_[i].get() == entity.get()) {
            if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_health_listener(joined_[i], this);
            joined_.erase(i);
            return;
        }
}

void trigger_health_threshold::enumerate_outputs(pin_visitor visit, void* user) {
    // "Event" whatever allow_end a saved state brings: the links number this list, and a
    // "Begin", "End" pair would shift the named pins after it.
    visit(user, &event, "Event");
    visit(user, &target, "target");
    visit(user, &step_out, "step out");
}

void trigger_health_threshold2::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &event, "event above");
    visit(user, &end, "event below");
    visit(user, &step_out, "step out");
}

trigger_entity_move::trigger_entity_move()
    : set_input(this, member_function<&trigger_entity_move::on_set>()),
      check_input(this, member_function<&trigger_entity_move::on_check>()) {}

trigger_entity_move::~trigger_entity_move() {
    move.reset();
    stand.reset();
    target.reset();
}

// Leaves out untouched on failure, which covers no target, a dead first target and an entity
// without a position.
bool trigger_entity_move::target_position(vec3f& out) {
    struct first {
        weak_ref found;
        void take(const weak_ref& e) {
            if (found.empty()) found = e;
        }
    } f;
    for_each_target(target, delegate(&f, member_function<&first::take>()), false);
    vs_entities* e = vs_get_entities();
    float p[3];
    if (!e || !f.found.is_alive() || !e->position_of(f.found, p)) return false;
    out = {p[0], p[1], p[2]};
    return true;
}

void trigger_entity_move::on_set() {
    vec3f p;
    if (!target_position(p)) return;
    position[0] = p.x, position[1] = p.y, position[2] = p.z, position[3] = 1.0f;
    // The range is taken together with the position, so a later change of range has no effect
    // until "set" runs again.
    armed_range = range;
}

void trigger_entity_move::on_check() {
    vec3f p;
    if (!armed() || !target_position(p)) return;
    // Distances are compared as squares, which spares the root. With a range of 2, a shift of (1,
    // 2, 2) gives 9 against 4 and signals "move"; a shift of exactly 2 gives 4 against 4 and
    // signals "stand".
    const float dx = p.x - position[0], dy = p.y - position[1], dz = p.z - position[2];
    (dx * dx + dy * dy + dz * dz > armed_range * armed_range ? move : stand).signal();
}

void trigger_entity_move::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &set_input, "set");
    visit(user, &check_input, "check");
}

void trigger_entity_move::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &stand, "stand");
    visit(user, &move, "move");
}

trigger_entity_orientation::~trigger_entity_orientation() {
    for (uint32_t i = direction_count; i-- > 0;)
        directions[i].reset();
    target.reset();
    who.reset();
    unnamed.reset();
}

// The widths are full angles in radians, centred on 0 for fwd, pi/2 for lft, pi for bwd and -pi/2
// for rgt; the diagonals take the gaps between. With all widths 1.0, fwd runs from -0.5 to 0.5,
// fwd_lft up to about 1.07, lft to 2.07, bwd_lft to 2.64 and bwd beyond, so 1.0 is fwd_lft.
int trigger_entity_orientation::sector(float o, float f, float b, float l, float r) {
    constexpr float pi = 3.14159265f, half = pi / 2.0f;
    // These values index directions and the name table in enumerate_outputs, so the orders have to
    // stay the same.
    enum { fwd, bwd, lft, rgt, fwd_lft, fwd_rgt, bwd_lft, bwd_rgt };
    // Neighbouring ranges share their borders, so the order of the tests decides: exactly f / 2 is
    // fwd, not fwd_lft.
    if (-f / 2 <= o && o <= f / 2) return fwd;
    if (f / 2 <= o && o <= half - l / 2) return fwd_lft;
    if (half - l / 2 <= o && o <= half + l / 2) return lft;
    if (half + l / 2 <= o && o <= pi - b / 2) return bwd_lft;
    // The rear range straddles the jump between pi and -pi, so it needs a test at each end.
    if (o >= pi - b / 2 || o <= b / 2 - pi) return bwd;
    if (b / 2 - pi <= o && o <= -half - r / 2) return bwd_rgt;
    if (-half - r / 2 <= o && o <= -half + r / 2) return rgt;
    if (-half + r / 2 <= o && o <= -f / 2) return fwd_rgt;
    // Reached for a NaN angle, for instance, as every comparison with it fails; on_check then
    // signals nothing.
    return -1;
}

void trigger_entity_orientation::on_check() {
    struct first {
        weak_ref found;
        void take(const weak_ref& e) {
            if (found.empty()) found = e;
        }
    } w, t;
    for_each_target(who, delegate(&w, member_function<&first::take>()), false);
    for_each_target(target, delegate(&t, member_function<&first::take>()), false);
    vs_entities* e = vs_get_entities();
    float at_who[3], at_target[3];
    if (!e || !w.found.is_alive() || !t.found.is_alive() || !e->position_of(w.found, at_who) ||
        !e->position_of(t.found, at_target))
        return;
    // The direction runs from the target to "who" in the x-z plane, so height plays no part. Angle
    // 0 points along +z and grows towards +x.
    const float dx = at_who[0] - at_target[0], dz = at_who[2] - at_target[2];
    const float direction = (dx == 0.0f && dz == 0.0f) ? 0.0f : std::atan2(dx, dz);
    float heading = 0.0f;
    // If the call leaves heading alone, it stays 0, the +z direction.
    e->heading_of(t.found, heading);
    constexpr float pi = 3.14159265f;
    // Brings the difference into -pi to pi, as sector() expects. fmod keeps the sign of its first
    // operand, hence the correction after it. Heading 3.0 and direction -3.0 give 9.1416, then
    // 2.8584, then -0.2832: a small turn and not one of 6 radians.
    float o = std::fmod(heading - direction + pi, 2.0f * pi);
    if (o < 0.0f) o += 2.0f * pi;
    o -= pi;
    // With heading 0 and "who" straight along +x, the direction is 1.5708 and o is -1.5708, the
    // centre of rgt.
    const int k = sector(o, fwd_ang, bwd_ang, lft_ang, rgt_ang);
    if (k >= 0) directions[k].signal();
}

void trigger_entity_orientation::enumerate_outputs(pin_visitor visit, void* user) {
    static const char* const names[direction_count] = {"fwd",     "bwd",     "lft",     "rgt",
                                                       "fwd_lft", "fwd_rgt", "bwd_lft", "bwd_rgt"};
    visit(user, &who, "who");
    visit(user, &target, "target");
    for (uint32_t i = 0; i < direction_count; ++i)
        visit(user, &directions[i], names[i]);
}

// ---- monster triggers -----------------------------------------------------------------------------

const char* const trigger_librarian_state::state_names[6] = {"Alerted",   "Angry",  "Very_angry",
                                                             "Lost_game", "Attack", "Hiding"};

// Gives false both when there are no sources and when the entity is not accepted.
bool trigger_librarian_state::join(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    return s && s->add_librarian_state_listener(entity, this);
}

void trigger_librarian_state::leave(const weak_ref& entity) {
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_librarian_state_listener(entity, this);
}

void trigger_librarian_state::enumerate_outputs(pin_visitor visit, void* user) {
    enumerate_target_outputs(visit, user);
    for (uint32_t i = 0; i < 6; ++i)
        visit(user, &pins[i], state_names[i]);
}

trigger_lian_state::trigger_lian_state() : monster_pins_trigger(true) {}

void trigger_lian_state::start() {
    // Joined whatever the trigger's state: the lian reports to it before it is switched on.
    struct join {
        trigger_lian_state* t;
        void take(const weak_ref& e) { t->attach_target(e); }
    } j{this};
    for_each_target(target, delegate(&j, member_function<&join::take>()), false);
}

void trigger_lian_state::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &pins[0], "Before Hide");
    visit(user, &pins[1], "After Hide");
}

// Place and index differ: pins[4] comes straight after "target", ahead of pins[0]. Links count by
// place, so sorting this list by index would move them to other pins.
void trigger_aqua_male::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &pins[4], "climb swim anim fail");
    visit(user, &pins[0], "fall in water");
    visit(user, &pins[1], "water crit anim fail");
    visit(user, &pins[2], "water swim anim fail");
    visit(user, &pins[3], "goto hide fail");
}

// Here pins[4] comes last and under another name, so neither places nor index 4 can be carried
// over from trigger_aqua_male.
void trigger_aqua_female::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &pins[0], "fall in water");
    visit(user, &pins[1], "water crit anim fail");
    visit(user, &pins[2], "water swim anim fail");
    visit(user, &pins[3], "goto hide fail");
    visit(user, &pins[4], "state changed");
}

trigger_arahind_state::trigger_arahind_state()
    : fake_light_on_input(this, member_function<&trigger_arahind_state::fake_light_on>()),
      fake_light_off_input(this, member_function<&trigger_arahind_state::fake_light_off>()),
      crits_on_input(this, member_function<&trigger_arahind_state::crits_on>()),
      crits_off_input(this, member_function<&trigger_arahind_state::crits_off>()),
      check_input(this, member_function<&trigger_arahind_state::on_check>()) {}

trigger_arahind_state::~trigger_arahind_state() {
    // The queue must never call a dead block, nor an arahind tell one.
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(light_end_call(this));
    if (vs_trigger_sources* s = vs_get_trigger_sources())
        for (const weak_ref& e : joined_)
            s->remove_arahind_listener(e, this);
}

void trigger_arahind_state::attach_target(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !entity.is_alive()) return;
    for (const weak_ref& e : joined_)
        if (vs_same_entity(e, entity)) return;
    // Recorded first and taken back on refusal, as for the health trigger, so that joined_ holds
    // exactly the entities to leave.
    if (!joined_.push_back(entity)) return;
    if (!s->add_arahind_listener(entity, this)) joined_.pop_back();
}

void trigger_arahind_state::detach_target(const weak_ref& entity) {
    for (uint32_t i = 0; i < joined_.size(); ++i)
        if (joined_[i].get() == entity.get()) {
            if (vs_trigger_sources* s = vs_get_trigger_sources())
                s->remove_arahind_listener(joined_[i], this);
            joined_.erase(i);
            return;
        }
}

// Wraps a callable as a delegate for for_each_target. The wrapper and the callable live on the
// stack and are used only during the walk; without sources f is not called.
template <class F> void trigger_arahind_state::each_target(F&& f) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s) return;
    struct visit {
        vs_trigger_sources* s;
        F* f;
        void take(const weak_ref& e) { (*f)(*s, e); }
    } v{s, &f};
    for_each_target(target, delegate(&v, member_function<&visit::take>()), false);
}

void trigger_arahind_state::fake_light_on() {
    // The source gets the reciprocal: a multiplier of 4 gives 0.25. Values of 0.001 and below,
    // zero and negatives included, give 1.0, which avoids dividing by zero.
    const float factor = fake_light_multiplier > 0.001f ? 1.0f / fake_light_multiplier : 1.0f;
    each_target(
        [factor](vs_trigger_sources& s, const weak_ref& e) { s.arahind_fake_light(e, true, factor); });
}

void trigger_arahind_state::fake_light_off() {
    each_target([](vs_trigger_sources& s, const weak_ref& e) { s.arahind_fake_light(e, false, 1.0f); });
}

void trigger_arahind_state::crits_on() {
    each_target([](vs_trigger_sources& s, const weak_ref& e) { s.arahind_crits(e, true); });
}

void trigger_arahind_state::crits_off() {
    each_target([](vs_trigger_sources& s, const weak_ref& e) { s.arahind_crits(e, false); });
}

void trigger_arahind_state::on_check() {
    each_target([this](vs_trigger_sources& s, const weak_ref& e) { s.arahind_check(e, *this); });
}

// A second begin is ignored until light_finish clears the mark. A call with flag set begins the
// light only under force_light.
void trigger_arahind_state::light_begin(bool flag) {
    if (light_started || (!force_light && flag)) return;
    light_started = true;
    pins[light_begin_pin].signal();
}

void trigger_arahind_state::light_finish(bool flag, uint32_t delay_ms) {
    // The reverse of light_begin: with force_light on, a call with flag set can begin the light
    // but not finish it; with force_light off, it can finish it but not begin it.
    if (!light_started || (force_light && flag)) return;
    // Cleared now and not when the delayed call runs, so a new begin may be signalled while the
    // earlier end is still waiting.
    light_started = false;
    // At game time 5000 a delay of 300 queues the end for 5300. Without a queue the phase is over
    // but no end call follows.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->add(light_end_call(this), vs_game_time() + delay_ms);
}

bool trigger_arahind_state::light_end_pending() const {
    delayed_call_queue* q = delayed_call_queue::instance();
    if (!q) return false;
    // The cast only serves to build an equal delegate for the comparison; the block is not changed
    // through it.
    const delegate d = light_end_call(const_cast<trigger_arahind_state*>(this));
    for (const delayed_call_queue::entry& e : q->entries())
        if (e.call == d) return true;
    return false;
}

void trigger_arahind_state::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &fake_light_on_input, "fake light on");
    visit(user, &fake_light_off_input, "fake light off");
    visit(user, &crits_on_input, "crits on");
    visit(user, &crits_off_input, "crits off");
    visit(user, &check_input, "check");
}

void trigger_arahind_state::enumerate_outputs(pin_visitor visit, void* user) {
    enumerate_target_outputs(visit, user);
    visit(user, &pins[light_begin_pin], "Light Begin");
    visit(user, &pins[light_finish_pin], "Light Finish");
    visit(user, &pins[weak_begin], "Weak Begin");
    visit(user, &pins[weak_finish], "Weak Finish");
    visit(user, &pins[lay_begin], "Lay Begin");
    visit(user, &pins[lay_finish], "Lay Finish");
    visit(user, &pins[poison], "Poison");
}

void trigger_group_role::on_monster_state(const weak_ref&, uint32_t state) {
    if (!is_on()) return;
    // States 0 to 2 are kept as the role and signal the pin of that index: 1 gives "passive". Any
    // other, such as 7, is kept as 255 and fires "default". The role is stored first, so whatever
    // the pins start already finds it, and it does not change while the trigger is off.
    role = uint8_t(state < 3 ? state : 255);
    if (state < 3)
        pins[state].signal();
    else
        fire();
}

void trigger_group_role::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &event, "default");
    visit(user, &pins[0], "idle");
    visit(user, &pins[1], "passive");
    visit(user, &pins[2], "aggressive");
}

trigger_watchman_group::trigger_watchman_group() : listed_monster_trigger(true) {}

// Attaches every target without asking is_on(), as trigger_lian_state::start does.
void trigger_watchman_group::start() {
    struct join {
        trigger_watchman_group* t;
        void take(const weak_ref& e) { t->attach_target(e); }
    } j{this};
    for_each_target(target, delegate(&j, member_function<&join::take>()), false);
}

bool trigger_watchman_group::join(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    return s && s->add_watch_group_listener(entity, this);
}

void trigger_watchman_group::leave(const weak_ref& entity) {
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_watch_group_listener(entity, this);
}

void trigger_watchman_group::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &pins[0], "get reinforcements");
}
