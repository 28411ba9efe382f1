/*
 * Implements delays that re-arm themselves through the single pending fire of logic_delay. The
 * repeating delay queues its last period again after each fire. The countdowns keep what is left
 * in delay_time and cut it into short ticks: schedule stores the rest and queues a tick, fire sees
 * time left and calls tick, and tick takes off the elapsed time and calls the virtual schedule
 * again, until delay_time is 0 and logic_delay::fire takes over. due_time must be cleared before a
 * new tick is queued, because logic_delay::schedule leaves an earlier pending fire in place.
 * Properties have to be loaded before state, since they size the list of marks whose flags the
 * state holds.
 */
#include "vs/blocks/logic/logic_delay_kinds.h"

#include <cmath>
#include <cstdio>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/vs_call_lists.h"

// ---- delay ex -----------------------------------------------------------------------------------

logic_delay_ex::logic_delay_ex()
    : continue_input(this, member_function<&logic_delay_ex::resume>()),
      mul_input(this, member_function<&logic_delay_ex::mul>()),
      div_input(this, member_function<&logic_delay_ex::div>()),
      inc_input(this, member_function<&logic_delay_ex::inc>()),
      dec_input(this, member_function<&logic_delay_ex::dec>()) {}

// Every scheduled length, from "start" or from a repeat, becomes the period that "mul", "div",
// "inc" and "dec" work on. With cur_time 500 and mul_val 2, a "mul" during the wait leaves the
// running fire at 500 ms and makes the following round 1000 ms.
void logic_delay_ex::schedule(uint32_t d) {
    cur_time = d;
    logic_delay::schedule(d);
}

// The base fires "out" first, so a linked block that changes cur_time in answer to it already
// affects the round that resume queues here.
void logic_delay_ex::fire() {
    logic_delay::fire();
    resume();
}

void logic_delay_ex::resume() {
    // A zero period would fire for ever inside one call: it ends the repeats instead.
    if (cur_time == 0) return;
    // The base schedule keeps an earlier pending fire, so without this cancel a "continue" during
    // a wait would not start the period afresh.
    cancel();
    if (active && !(no_restart_while_pending && pending())) schedule(cur_time);
}

void logic_delay_ex::enumerate_inputs(pin_visitor visit, void* user) {
    logic_delay::enumerate_inputs(visit, user);
    visit(user, &continue_input, "continue");
    visit(user, &mul_input, "mul");
    visit(user, &div_input, "div");
    visit(user, &inc_input, "inc");
    visit(user, &dec_input, "dec");
}

// fields is not virtual and names only the members of this class, so each load, save and copy
// calls its base first; otherwise min, max and the two switches would be skipped.
void logic_delay_ex::load_props(archive_stream& ar, uint16_t version) {
    logic_delay::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void logic_delay_ex::save_props(archive_stream& ar) {
    logic_delay::save_props(ar);
    fields_io_props(ar, 0, *this);
}

void logic_delay_ex::load_state(archive_stream& ar) {
    logic_delay::load_state(ar);
    fields_io_state(ar, *this);
}

void logic_delay_ex::save_state(archive_stream& ar) {
    logic_delay::save_state(ar);
    fields_io_state(ar, *this);
}

void logic_delay_ex::copy_from(const logic_delay_ex& o) {
    logic_delay::copy_from(o);
    fields_copy(*this, o);
}

// ---- targeted delays ----------------------------------------------------------------------------

targeted_delay::~targeted_delay() {
    target.reset();
}

void targeted_delay::enumerate_outputs(pin_visitor visit, void* user) {
    logic_delay::enumerate_outputs(visit, user);
    visit(user, &target, "target");
}

namespace {
// Collects from a walk over several targets: the first non-empty reference is kept and later ones
// are ignored.
struct first_entity {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};

// Empty while the entity service does not exist, so callers have to cope with an empty reference.
weak_ref local_player() {
    vs_entities* e = vs_get_entities();
    return e ? e->level_player() : weak_ref();
}
} // namespace

weak_ref targeted_delay::target_entity() {
    first_entity f;
    for_each_target(target, delegate(&f, member_function<&first_entity::take>()), false);
    return f.found;
}

// The base limit ignores the remaining time. A countdown of 2500 ms at speed 1 runs as ticks of
// 1000, 1000 and 500 ms. An override must not return 0, which would fire at once instead of
// queueing a tick.
uint32_t targeted_delay::tick_cap(uint32_t) const {
    return 1000;
}

// Queues one tick, not the whole rest. With t 2500 at clock 10000 the tick is due at 11000, while
// due_time reads 12500.
void targeted_delay::schedule_remaining(uint32_t t) {
    delay_time = t;
    // delay_time is already 0 here, which is how the overridden fire tells the end of the
    // countdown from a tick.
    if (t == 0) {
        logic_delay::schedule(0);
        return;
    }
    net_start_time = vs_game_time();
    const uint32_t cap = tick_cap(t);
    logic_delay::schedule(t < cap ? t : cap);
    // The due time the state saves is the countdown's end, not the tick's.
    due_time = net_start_time + t;
    // 0 in due_time means nothing pending, so a sum that wraps round to exactly 0 is moved on by
    // one millisecond.
    if (due_time == 0) due_time = 1;
}

// Measures the tick by the clock instead of assuming its planned length, so a call that comes late
// does not stretch the countdown. With 2500 left, 1000 ms elapsed and coeff 1.5, the step is 1500
// and 1000 remain.
void targeted_delay::tick(float coeff) {
    const uint32_t now = vs_game_time();
    uint32_t rest = delay_time;
    if (now >= net_start_time) {
        const double elapsed = double(now - net_start_time) * double(coeff);
        // The comparison is made in double before the conversion, so the step never exceeds rest
        // and the subtraction below cannot wrap; a negative speed takes nothing off.
        const uint32_t step = elapsed >= double(rest) ? rest : elapsed > 0.0 ? uint32_t(elapsed) : 0u;
        rest -= step;
    } else {
        // A clock that went back (a load) adds the difference instead.
        const double back = double(net_start_time - now) * double(coeff);
        // Saturates at the largest value instead of wrapping to a short rest. With a start of
        // 5000, a clock at 4000 and coeff 1, 1000 ms are added.
        rest = back > double(0xFFFFFFFFu - rest) ? 0xFFFFFFFFu : rest + uint32_t(back);
    }
    // This tick has been used up without passing through logic_delay::fire, and due_time still
    // holds the countdown's end. Left set, it would count as a pending fire and the next tick
    // would not be queued.
    due_time = 0;
    schedule(rest);
}

void targeted_delay::copy_targeted(const targeted_delay& o) {
    logic_delay::copy_from(o);
    fields_copy(*this, o);
}

// targeted_delay does not override load_state or save_state, so each derived class has to call
// this itself. Without it a loaded countdown would have delay_time 0, and its next tick would fire
// "out" early. One function serves both directions, as the stream decides whether it reads or
// writes.
void targeted_delay::io_targeted_state(archive_stream& ar) {
    fields_io_state(ar, *this);
}

// ---- delay hq -----------------------------------------------------------------------------------

logic_delay_hq::logic_delay_hq()
    : continue_input(this, member_function<&logic_delay_hq::resume>()),
      boost_up_input(this, member_function<&logic_delay_hq::boost_up>()),
      boost_down_input(this, member_function<&logic_delay_hq::boost_down>()),
      show_bar_input(this, member_function<&logic_delay_hq::show_bar>()),
      hide_bar_input(this, member_function<&logic_delay_hq::hide_bar>()) {
    // The base enumerates these same two delegates, so rebinding them changes what "stop" and
    // "activate" do while the script names stay. "stop" has to remember the position, whereas the
    // virtual cancel only drops the tick.
    stop_input = delegate(this, member_function<&logic_delay_hq::pause>());
    activate_input = delegate(this, member_function<&logic_delay_hq::activate_for_player>());
    // A countdown is never cut by a second "start": loading says so whatever the file holds, and
    // a new block says it alike.
    no_restart_while_pending = 1;
}

// Entered for a new countdown and again for each tick, "continue", boost or delta. total_time 0 is
// what marks a new one; otherwise the length and the speed carry on. An hq_add_val of 50 makes
// each boost step 0.5.
void logic_delay_hq::schedule(uint32_t t) {
    if (total_time == 0) {
        // A new countdown.
        total_time = t;
        cur_coeff = 1.0f;
        boost_time = float(hq_add_val) * 0.01f;
    }
    // t0 is the time counted so far: with total_time 5000 and t 3000 it is 2000. A rest longer
    // than the total, possible after "delta +", counts as 0.
    t0 = total_time > t ? total_time - t : 0;
    // Has to come before schedule_remaining, which for t 0 runs into fire and clears the
    // total_time that the marks are measured against.
    before_schedule(t);
    schedule_remaining(t);
}

void logic_delay_hq::fire() {
    if (delay_time == 0) {
        // Cleared before "out" goes, so that a "start" linked to "out" begins a new countdown with
        // its own length and normal speed.
        total_time = 0;
        logic_delay::fire();
        return;
    }
    tick(cur_coeff);
}

// Drops the tick but keeps total_time and t0, so a later schedule still belongs to the same
// countdown.
void logic_delay_hq::stop_tick() {
    logic_delay::cancel();
    delay_time = 0;
    net_start_time = 0;
}

void logic_delay_hq::cancel() {
    stop_tick();
}

// Adds the part of the running tick that has elapsed to t0. With total_time 5000, t0 2000 and 400
// ms into a tick, t0 becomes 2400 and "continue" schedules 2600. A net_start_time of 0 means no
// tick is running and adds nothing.
void logic_delay_hq::pause() {
    const uint32_t now = vs_game_time();
    if (net_start_time != 0 && now >= net_start_time) t0 += now - net_start_time;
    // Must be read before stop_tick, which zeroes delay_time. resume only tests it for 0; the
    // length it schedules comes from total_time and t0.
    paused = delay_time;
    stop_tick();
}

void logic_delay_hq::resume() {
    if (t0 < total_time && paused != 0) schedule(total_time - t0);
}

void logic_delay_hq::boost(float step) {
    cur_coeff += step;
    const uint32_t now = vs_game_time();
    if (net_start_time != 0 && now >= net_start_time) {
        const double run = double(now - net_start_time) * double(cur_coeff);
        t0 += run > 0.0 ? uint32_t(run) : 0u;
    }
    // Read before stop_tick, which clears the pending fire. A countdown that is not running only
    // has its speed changed and is not set going.
    const bool running = pending();
    stop_tick();
    if (running) schedule(total_time > t0 ? total_time - t0 : 0);
}

// A "target" that reaches no entity counts as the player.
bool logic_delay_hq::is_for_player() {
    const weak_ref t = target_entity();
    return t.empty() || vs_same_entity(t, local_player());
}

void logic_delay_hq::activate_for_player() {
    if (is_for_player()) active = 1;
}

void logic_delay_hq::deactivate() {
    active = 0;
    // Unlike "stop", this ends the countdown for good: "continue" finds t0 < total_time false, and
    // the next "start" is a new countdown.
    total_time = 0;
    stop_tick();
}

void logic_delay_hq::enumerate_inputs(pin_visitor visit, void* user) {
    logic_delay::enumerate_inputs(visit, user);
    visit(user, &continue_input, "continue");
    visit(user, &boost_up_input, "boost +");
    visit(user, &boost_down_input, "boost -");
    visit(user, &show_bar_input, "show bar");
    visit(user, &hide_bar_input, "hide bar");
}

void logic_delay_hq::io_hq_props(archive_stream& ar) {
    fields_io_props(ar, 0, *this);
}

void logic_delay_hq::load_props(archive_stream& ar, uint16_t version) {
    logic_delay::load_props(ar, version);
    // The base has just read this switch from "dflags", so it has to be set again after that call.
    no_restart_while_pending = 1;
    io_hq_props(ar);
}

void logic_delay_hq::save_props(archive_stream& ar) {
    logic_delay::save_props(ar);
    io_hq_props(ar);
}

void logic_delay_hq::io_hq_state(archive_stream& ar) {
    io_targeted_state(ar);
    fields_io_state(ar, *this);
}

void logic_delay_hq::load_state(archive_stream& ar) {
    logic_delay::load_state(ar);
    io_hq_state(ar);
}

void logic_delay_hq::save_state(archive_stream& ar) {
    logic_delay::save_state(ar);
    io_hq_state(ar);
}

void logic_delay_hq::copy_from(const logic_delay_hq& o) {
    copy_targeted(o);
    fields_copy(*this, o);
}

// ---- delay hq ex --------------------------------------------------------------------------------

logic_delay_hq_ex::logic_delay_hq_ex()
    : delta_up_input(this, member_function<&logic_delay_hq_ex::delta_up>()),
      delta_down_input(this, member_function<&logic_delay_hq_ex::delta_down>()),
      timer_on_input(this, member_function<&logic_delay_hq_ex::timer_on>()),
      timer_off_input(this, member_function<&logic_delay_hq_ex::timer_off>()) {}

logic_delay_hq_ex::~logic_delay_hq_ex() {
    // Queued mark signals name the marks' pins.
    for (uint32_t i = 0; i < marks.size(); ++i)
        vs_cancel_call(vs_call_lists::frame_list,
                       delegate(&marks[i].pin, member_function<&pin_output::signal>()));
    // The pins may go only after the loop, because the queued calls are found by the addresses of
    // the pins.
    marks.resize(0);
}

// The text is kept in names_ because enumerate_outputs hands out pointers to it. The longest
// 32-bit number has ten digits, which fits the twelve characters with its terminator. It has to
// run again whenever a mark's value changes.
void logic_delay_hq_ex::name_marks() {
    for (uint32_t i = 0; i < marks.size() && i < names_.size(); ++i)
        std::snprintf(names_[i].text, sizeof names_[i].text, "%u", uint32_t(marks[i].value));
}

bool logic_delay_hq_ex::set_mark_count(uint32_t n) {
    // If only the second resize fails, marks and names_ differ in length, which is why the loops
    // using both test both sizes.
    if (n > max_marks || !marks.resize(n) || !names_.resize(n)) return false;
    name_marks();
    return true;
}

bool logic_delay_hq_ex::resize_marks(uint32_t n, const char* what) {
    if (n <= max_marks && set_mark_count(n)) return true;
    const str_shared name = class_name();
    log_printf("! script block '%s': %s %u too large", name.c_str() ? name.c_str() : "", what, unsigned(n));
    return false;
}

// With total_time 5000, 3500 remaining and an unpassed mark at 1800, 1500 are counted and the tick
// is cut to 300 ms. Marks already fired or behind the count do not shorten it.
uint32_t logic_delay_hq_ex::tick_cap(uint32_t remaining) const {
    // A tick ends at the next mark not yet passed, so its output comes on time.
    const uint32_t counted = total_time > remaining ? total_time - remaining : 0;
    uint32_t cap = 1000;
    for (uint32_t i = 0; i < marks.size(); ++i) {
        const uint32_t at = uint32_t(marks[i].value);
        if (marks[i].flag || at < counted) continue;
        if (at - counted < cap) cap = at - counted;
    }
    // A mark exactly at the current point would give 0, so the tick is kept at 1 ms or longer.
    return cap == 0 ? 1 : cap;
}

// Fires the marks that the count has reached: at 2000 of 5000, marks 500 and 2000 go and 2500
// waits. The flag stops a mark from firing again at the next tick. The signals are queued, so a
// linked block cannot call back into the countdown in the middle of schedule.
void logic_delay_hq_ex::before_schedule(uint32_t remaining) {
    const uint32_t counted = total_time > remaining ? total_time - remaining : 0;
    for (uint32_t i = 0; i < marks.size(); ++i) {
        if (marks[i].flag || uint32_t(marks[i].value) > counted) continue;
        marks[i].flag = 1;
        vs_queue_call(vs_call_lists::frame_list,
                      delegate(&marks[i].pin, member_function<&pin_output::signal>()));
    }
}

void logic_delay_hq_ex::delta_up() {
    if (hq_delta == 0) return;
    // pause zeroes delay_time, so the rest is taken first. The pause also clears the pending tick,
    // without which the new one would not be queued. With 3000 left of 5000 and hq_delta 1000,
    // 4000 are scheduled and t0 falls back to 1000.
    const uint32_t rest = delay_time;
    pause();
    schedule(rest + hq_delta);
}

void logic_delay_hq_ex::delta_down() {
    if (hq_delta == 0) return;
    const uint32_t rest = delay_time;
    pause();
    // A delta that covers the whole rest gives 0, which ends the countdown and fires "out" at
    // once.
    schedule(rest > hq_delta ? rest - hq_delta : 0);
}

void logic_delay_hq_ex::enumerate_inputs(pin_visitor visit, void* user) {
    logic_delay_hq::enumerate_inputs(visit, user);
    visit(user, &delta_up_input, "delta +");
    visit(user, &delta_down_input, "delta -");
    visit(user, &timer_on_input, "timer on");
    visit(user, &timer_off_input, "timer off");
}

void logic_delay_hq_ex::enumerate_outputs(pin_visitor visit, void* user) {
    targeted_delay::enumerate_outputs(visit, user);
    for (uint32_t i = 0; i < marks.size() && i < names_.size(); ++i)
        visit(user, &marks[i].pin, names_[i].text);
}

// The times are read for "old_count" marks, and only then does "count" set the final size: with 2
// and 3, two times are read and the third mark is new. A refused "old_count" skips the times and
// the second resize.
void logic_delay_hq_ex::load_props(archive_stream& ar, uint16_t version) {
    logic_delay_hq::load_props(ar, version);
    uint32_t old_count = 0;
    io(ar, "old_count", old_count);
    const bool sized = !ar.failed() && resize_marks(old_count, "old_count");
    for (uint32_t i = 0; sized && i < marks.size() && !ar.failed(); ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "time_%u", i);
        uint32_t t = 0;
        io(ar, key, t);
        marks[i].value = int32_t(t);
    }
    uint32_t count = marks.size();
    io(ar, "count", count);
    if (sized && !ar.failed()) resize_marks(count, "count");
    // The resizes named the marks before their times were read, so the names are built again here.
    name_marks();
    fields_io_props(ar, version, *this);
}

void logic_delay_hq_ex::save_props(archive_stream& ar) {
    logic_delay_hq::save_props(ar);
    // Both counts are written from the same size, so loading what was saved resizes to the same
    // number twice.
    uint32_t count = marks.size();
    io(ar, "old_count", count);
    for (uint32_t i = 0; i < marks.size(); ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "time_%u", i);
        uint32_t t = uint32_t(marks[i].value);
        io(ar, key, t);
    }
    io(ar, "count", count);
    fields_io_props(ar, 0, *this);
}

// Goes through the marks that exist now, so load_props must have sized them first.
void logic_delay_hq_ex::load_state(archive_stream& ar) {
    logic_delay_hq::load_state(ar);
    for (uint32_t i = 0; i < marks.size() && !ar.failed(); ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "done_%u", i);
        bool done = marks[i].flag != 0;
        io(ar, key, done);
        marks[i].flag = done ? 1 : 0;
    }
}

void logic_delay_hq_ex::save_state(archive_stream& ar) {
    logic_delay_hq::save_state(ar);
    for (uint32_t i = 0; i < marks.size(); ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "done_%u", i);
        bool done = marks[i].flag != 0;
        io(ar, key, done);
    }
}

void logic_delay_hq_ex::copy_from(const logic_delay_hq_ex& o) {
    logic_delay_hq::copy_from(o);
    // Copying onto itself would assign each pin from its own range, so that case leaves the marks
    // alone.
    if (&o != this && set_mark_count(o.marks.size())) {
        for (uint32_t i = 0; i < marks.size(); ++i) {
            marks[i].pin.assign(o.marks[i].pin.begin(), o.marks[i].pin.end());
            marks[i].value = o.marks[i].value;
            marks[i].flag = o.marks[i].flag;
        }
        name_marks();
    }
    fields_copy(*this, o);
}

// ---- delay hud ----------------------------------------------------------------------------------

logic_delay_hud::logic_delay_hud()
    : delta_up_input(this, member_function<&logic_delay_hud::delta_up>()),
      delta_down_input(this, member_function<&logic_delay_hud::delta_down>()),
      lock_input(this, member_function<&logic_delay_hud::lock_respawn>()),
      unlock_input(this, member_function<&logic_delay_hud::unlock_respawn>()),
      allow_input(this, member_function<&logic_delay_hud::allow_respawn>()) {
    stop_input = delegate(this, member_function<&logic_delay_hud::stop_local>());
    // As the long countdowns: a second "start" never cuts it.
    no_restart_while_pending = 1;
}

// Without a target the answer depends on ctf_logic: set, the countdown is nobody's; clear, it is
// the local player's.
bool logic_delay_hud::is_for_local_player() {
    const weak_ref t = target_entity();
    if (t.empty()) return !ctf_logic;
    return vs_same_entity(t, local_player());
}

// For another player's target nothing is queued and no "out" comes. The test is repeated at each
// tick. show comes last because it reports the delay_time just stored; when t is 0, "out" has
// already gone by then.
void logic_delay_hud::schedule(uint32_t t) {
    if (!is_for_local_player()) return;
    schedule_remaining(t);
    show();
}

void logic_delay_hud::show() {
    vs_ui_ops* ui = vs_get_ui_ops();
    if (!ui || !respawn_time) return;
    // team_vis 0 shows the line to every team; any other value needs the local player's team to
    // match, and without the trigger service nothing is shown.
    if (team_vis != 0) {
        vs_trigger_sources* s = vs_get_trigger_sources();
        if (!s || s->team_of(local_player()) != team_vis) return;
    }
    vs_ui_ops::respawn_timer r;
    r.remaining_ms = delay_time;
    r.locked = timer_locked != 0;
    r.allowed = respawn_allowed != 0;
    r.finished = delay_time == 0;
    r.buyable = buy_respawn != 0;
    r.cost = cost_respawn;
    r.buy_time = buy_time;
    r.buy_coeff = buy_coeff;
    r.buy_cost_coeff = buy_cost_coeff * 0.01f;
    r.ctf = ctf_logic != 0;
    // "start" uses min alone when max is not above it, so the larger of the two is the upper bound
    // of the countdown: with min 100 and max 0 it is 100.
    r.length_ms = min > max ? min : max;
    ui->set_respawn_timer(r);
}

void logic_delay_hud::stop_local() {
    if (!is_for_local_player()) return;
    logic_delay::cancel();
    delay_time = 0;
    net_start_time = 0;
}

void logic_delay_hud::fire() {
    if (delay_time == 0)
        logic_delay::fire();
    else
        tick(1.0f);
}

// due_time is the countdown's end, so the elapsed part of the tick is already accounted for: an
// end of 12500 at clock 10400 with delta 1000 gives 3100. With nothing pending, a countdown of
// delta starts.
void logic_delay_hud::delta_up() {
    if (delta == 0) return;
    const uint32_t now = vs_game_time();
    const uint32_t rest = pending() ? (due_time > now ? due_time - now : 0) + delta : delta;
    cancel();
    schedule(rest);
}

void logic_delay_hud::delta_down() {
    const uint32_t now = vs_game_time();
    const uint32_t end = pending() ? due_time : now;
    // The same end and clock give 1100 for delta 1000. A delta reaching past the end, or nothing
    // pending, gives 0, which schedule turns into an immediate "out".
    const uint32_t rest = end > now + delta ? end - delta - now : 0;
    cancel();
    schedule(rest);
}

void logic_delay_hud::lock_respawn() {
    ++respawn_locks;
    timer_locked = 1;
    vs_entities* e = vs_get_entities();
    const weak_ref me = local_player();
    // A dead player waiting on the first lock may respawn at once.
    if (respawn_locks == 1 && !(e && !me.empty() && e->is_alive_entity(me)))
        if (vs_ui_ops* ui = vs_get_ui_ops()) ui->allow_respawn(1, "delay hud. line 1696");
}

// One call drops all the locks, however many were counted. The flags are cleared before
// schedule(0), since that call fires "out" and sends them to the UI.
void logic_delay_hud::unlock_respawn() {
    timer_locked = 0;
    respawn_allowed = 0;
    respawn_locks = 0;
    cancel();
    schedule(0);
}

void logic_delay_hud::allow_respawn() {
    if (!respawn_time || !timer_locked) return;
    respawn_allowed = 1;
    vs_entities* e = vs_get_entities();
    const weak_ref me = local_player();
    local_alive = e && !me.empty() && e->is_alive_entity(me) ? 1 : 0;
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->allow_respawn(1, "delay_hud. line 1722");
}

void logic_delay_hud::enumerate_inputs(pin_visitor visit, void* user) {
    logic_delay::enumerate_inputs(visit, user);
    visit(user, &delta_up_input, "Delta +");
    visit(user, &delta_down_input, "Delta -");
    visit(user, &lock_input, "Lock respawn");
    visit(user, &unlock_input, "Unlock respawn");
    visit(user, &allow_input, "Allow respawn");
}

namespace {
uint32_t channel_of(float c) {
    // Each channel times 255 plus a half, truncated into 0..255; not a number counts as 0.
    const float v = c * 255.0f + 0.5f;
    // Clamped before the conversion, because turning a float outside the integer's range into an
    // integer is undefined. 0.5 becomes 128.
    return v >= 255.0f ? 255u : v > 0.0f ? uint32_t(v) : 0u;
}
} // namespace

// The vector holds red, green and blue in x, y and z and alpha in w, while alpha takes the top
// byte of v: (1, 0.5, 0, 1) becomes 0xFFFF8000. A failed read leaves v as it was.
bool hud_color_io::read(archive_stream& ar, uint64_t key, const char* name) {
    vec4f color{};
    const bool ok = io(ar, key, name, io_color(color));
    if (ok)
        v = channel_of(color.w) << 24 | channel_of(color.x) << 16 | channel_of(color.y) << 8 |
            channel_of(color.z);
    return ok;
}

// Dividing by 255 here and rounding in channel_of give back the same byte after a save and a load.
void hud_color_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    vec4f color{float((v >> 16) & 0xFF) / 255.0f, float((v >> 8) & 0xFF) / 255.0f, float(v & 0xFF) / 255.0f,
                float(v >> 24) / 255.0f};
    io(ar, key, name, io_color(color));
}

void logic_delay_hud::io_hud_props(archive_stream& ar) {
    fields_io_props(ar, 0, *this);
}

void logic_delay_hud::load_props(archive_stream& ar, uint16_t version) {
    logic_delay::load_props(ar, version);
    no_restart_while_pending = 1;
    io_hud_props(ar);
    // The count is not stored, so the first "Lock respawn" after a load counts as the first even
    // when "timer_locked" was loaded as set.
    respawn_locks = 0;
}

void logic_delay_hud::save_props(archive_stream& ar) {
    logic_delay::save_props(ar);
    io_hud_props(ar);
}

void logic_delay_hud::load_state(archive_stream& ar) {
    logic_delay::load_state(ar);
    io_targeted_state(ar);
    // Comes after the properties, so the saved "timer_locked" replaces the value that load_props
    // gave it.
    fields_io_state(ar, *this);
}

void logic_delay_hud::save_state(archive_stream& ar) {
    logic_delay::save_state(ar);
    io_targeted_state(ar);
    fields_io_state(ar, *this);
}

void logic_delay_hud::copy_from(const logic_delay_hud& o) {
    // copy_targeted already copies the logic_delay part, so calling logic_delay::copy_from here as
    // well would repeat it.
    copy_targeted(o);
    fields_copy(*this, o);
}
