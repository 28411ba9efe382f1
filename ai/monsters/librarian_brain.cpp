// The librarian's brain: its aggression timers, its conditions and state, its script parts.
#include "ai/monsters/librarian_brain.h"

#include <cmath>

#include "ai/brain/condition_set.h"
#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"

using namespace ai_precond_ids;
namespace cs = condition_set;

namespace librarian_detail {

// Adds in 64 bits and stops at the largest 32-bit time. Near the end of the clock, 4294967000 +
// 500 would otherwise wrap to 204 and the timer would count as long expired.
uint32_t due_after(uint32_t now, uint64_t ms) {
    const uint64_t s = uint64_t(now) + ms;
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
}

// A timer is only ever raised by what refills it.
void raise_to(uint32_t& timer, uint32_t due) {
    if (due > timer) timer = due;
}

// Seconds on file, whole milliseconds held (truncated toward zero).
void io_seconds(archive_stream& ar, const char* key, uint32_t& ms) {
    float s = float(ms) * 0.001f;
    io(ar, key, s);
    // Only a reading archive changes the held value, so saving cannot shift it by rounding. On
    // file 2.5 becomes 2500 ms; zero and negative values become 0, which several of the users take
    // as switched off.
    if (!ar.is_writer()) ms = s > 0.0f ? uint32_t(s * 1000.0f) : 0u;
}

bool draw_below(float p) {
    // The comparison is strict, so a probability of 0 never succeeds.
    return float(engine_random_step()) / 32767.0f < p;
}

vec3f sub(const vec3f& a, const vec3f& b) {
    return vec3f{a.x - b.x, a.y - b.y, a.z - b.z};
}

} // namespace librarian_detail

librarian_brain_unit::~librarian_brain_unit() {
    listeners.clear();
}

// Without an owner the time is 0, so callers need no check of their own before doing timer
// arithmetic.
uint32_t librarian_brain_unit::clock() const {
    const ai_npc* o = owner();
    return o ? o->ai_clock_ms() : 0;
}

uint8_t librarian_brain_unit::current_script() const {
    const scripted_task* t = current_scripted_task();
    return t ? t->cur_scr_id : 0;
}

// Adding a listener twice succeeds without a second entry, so it is told of each change once and
// one removal is enough. False means a null listener or a failed append.
bool librarian_brain_unit::add_listener(state_listener* l) {
    if (!l) return false;
    for (state_listener* x : listeners)
        if (x == l) return true;
    return listeners.push_back(l) != nullptr;
}

bool librarian_brain_unit::remove_listener(state_listener* l) {
    for (uint32_t i = 0; i < listeners.size(); ++i)
        if (listeners[i] == l) {
            listeners.erase(i);
            return true;
        }
    return false;
}

void librarian_brain_unit::set_librarian_state(uint8_t s) {
    // Setting the same state again is silent. The heavy update and the script parts can therefore
    // set it freely, and listeners hear only real changes.
    if (s == state) return;
    const uint8_t before = state;
    // Stored before anyone is told, so a listener that asks for the state already gets the new
    // one.
    state = s;
    if (const ai_npc* o = owner())
        log_printf("* [ai] librarian %s: state %u -> %u", o->ai_npc_name(), before, s);
    // A listener may leave while it is told: walk a copy.
    u_vector<state_listener*> told;
    for (state_listener* l : listeners)
        told.push_back(l);
    const ai_npc* o = owner();
    const weak_ref self = o ? o->ai_self() : weak_ref();
    for (state_listener* l : told)
        l->on_monster_state(self, s);
}

void librarian_brain_unit::attach(ai_npc* npc) {
    view_cone_cos = 0.9659258f;
    near_margin = 0.65f;
    calm_delay = 0.1f;
    hide_after_flinch = last_stand_mode = last_sprint = attack_after_turn = false;
    remembered_angry_idle = 0;
    task_suppressed = facing_path = false;
    // Neither 0 nor 1, so the first comparison in heavy_update differs either way and the first
    // result is logged.
    watched = 2;
    aggression_running = false;
    monster_brain_unit::attach(npc);
    set_librarian_state(state_hold_aloof);
}

// ---- configuration and state -------------------------------------------------------------------

void librarian_brain_unit::io_config(archive_stream& ar) {
    librarian_detail::io_seconds(ar, "librarian_hit_agression_time", hit_aggression);
    librarian_detail::io_seconds(ar, "librarian_light_dmg_agression_time", light_dmg_aggression);
    librarian_detail::io_seconds(ar, "librarian_heavy_dmg_agression_time", heavy_dmg_aggression);
    librarian_detail::io_seconds(ar, "librarian_nearby_attack_agression_time", nearby_attack_aggression);
    librarian_detail::io_seconds(ar, "librarian_not_look_agression_time", not_look_aggression);
    io(ar, "librarian_aggression_radius", aggression_radius);
    io(ar, "librarian_attack_after_turn_probability", attack_after_turn_probability);
    io(ar, "librarian_sprint_acceleration", sprint_acceleration);
    io(ar, "librarian_look_around_probability", look_around_probability);
    librarian_detail::io_seconds(ar, "librarian_look_timeout_min", look_timeout_min);
    librarian_detail::io_seconds(ar, "librarian_look_timeout_max", look_timeout_max);
    io(ar, "librarian_look_radius_min", look_radius_min);
    io(ar, "librarian_look_radius_max", look_radius_max);
    io(ar, "librarian_crit_hide_probability", crit_hide_probability);
    librarian_detail::io_seconds(ar, "librarian_angry_idle_interval_min", angry_idle_min);
    librarian_detail::io_seconds(ar, "librarian_angry_idle_interval_max", angry_idle_max);
    io(ar, "librarian_look_eye_fov", look_eye_fov);
    io(ar, "librarian_hide_instead_escape", hide_instead_escape);
    librarian_detail::io_seconds(ar, "librarian_wait_in_hide_time", wait_in_hide_time);
    io(ar, "librarian_return_if_enemy_on_map", return_if_enemy_on_map);
}

bool librarian_brain_unit::load_config(archive_stream& ar) {
    if (!monster_brain_unit::load_config(ar)) return false;
    io_config(ar);
    // The view tests compare cosines, so the angle is converted once after each load. It is
    // measured from the axis to the edge: 60 degrees gives 0.5 and accepts directions up to 60
    // degrees to either side. A larger angle gives a smaller cosine and a wider cone.
    view_cone_cos = float(std::cos(double(look_eye_fov) * 3.14159265358979323846 / 180.0));
    return !ar.failed();
}

void librarian_brain_unit::save_config(archive_stream& ar) {
    monster_brain_unit::save_config(ar);
    io_config(ar);
}

bool librarian_brain_unit::load_state(archive_stream& ar) {
    if (!monster_brain_unit::load_state(ar)) return false;
    const uint32_t now = clock();
    io(ar, "_can_attack_timer", io_time_left(can_attack_timer, now));
    io(ar, "_look_eye_timer", io_time_left(look_eye_timer, now));
    io(ar, "_can_not_attack_timer", io_time_left(can_not_attack_timer, now));
    // Read into a local and applied only once the archive is known to be good. Going through
    // set_librarian_state lets listeners hear of the loaded state, and a failed read leaves the
    // old one in place.
    uint8_t s = state;
    io(ar, "_librarian_state", s);
    if (ar.failed()) return false;
    set_librarian_state(s);
    return true;
}

// Writes the same keys in the same order as load_state reads them, after the base state; a field
// added to one belongs in the other.
void librarian_brain_unit::save_state(archive_stream& ar) {
    monster_brain_unit::save_state(ar);
    const uint32_t now = clock();
    io(ar, "_can_attack_timer", io_time_left(can_attack_timer, now));
    io(ar, "_look_eye_timer", io_time_left(look_eye_timer, now));
    io(ar, "_can_not_attack_timer", io_time_left(can_not_attack_timer, now));
    uint8_t s = state;
    io(ar, "_librarian_state", s);
}

// ---- the rules ----------------------------------------------------------------------------------

uint32_t librarian_brain_unit::draw_between(uint32_t a, uint32_t b, uint32_t r) {
    // A range given upside down draws its lower end rather than a wrapped remainder.
    return b > a ? a + r % (b - a) : a;
}

// Extends the aggression timer while the monster is on screen but not watched: the time still left
// plus the elapsed time, at most cap. With now 10000, due 10300, elapsed 200 and cap 1000, 300 is
// carried, 500 results, and the new due time is 10500.
uint32_t librarian_brain_unit::unwatched_due(uint32_t due, uint32_t now, uint32_t elapsed, uint32_t cap) {
    // A timer further ahead than cap carries nothing. With now 10000, due 20000, cap 1000 and
    // elapsed 200 the result is 10200, earlier than the timer already set, which is why the caller
    // keeps the later of the two.
    const uint32_t carried = (cap > due || now >= due - cap) ? due - now : 0u;
    const uint32_t grown = carried + elapsed; // modulo 2^32: long expired wraps to the cap
    return librarian_detail::due_after(now, grown < cap ? grown : cap);
}

// Sorts the enemy's distance into bands. With rmin 3, rmax 8 and aggr 1.5: 5 m on the same floor
// is in range, 5 m on another floor clears both flags, 2 m is in range and must be angry, and 1 m
// or 9 m clears both.
librarian_brain_unit::band librarian_brain_unit::look_band(float d, float rmin, float rmax, float aggr,
                                                           bool floor) {
    band b;
    if (rmin <= d && d <= rmax && floor) {
        b.range = true;
    } else if (d >= rmin || d <= aggr) {
        b.clear_both = true;
    } else {
        b.range = b.must_be_angry = true;
    }
    return b;
}

uint32_t librarian_brain_unit::angry_idle_duration(uint32_t remembered, uint32_t lo, uint32_t hi,
                                                   uint32_t r) {
    // Resumes an interrupted idle. With 1800 ms remembered it goes on for 1800; with 600 the rest
    // is not worth playing and 0 is returned, which makes part_start finish at once. Only a
    // remembered 0 draws a new length.
    if (remembered > 1000) return remembered;
    if (remembered != 0) return 0;
    return draw_between(lo, hi, r);
}

// Turns the running script and present state into an animation, a next state and flags, without
// touching the brain; part_start applies them. With angry_idle unset the part has no idle time and
// lasts only as long as its motion.
librarian_brain_unit::special_attack librarian_brain_unit::special_attack_for(uint8_t script, uint8_t s,
                                                                              bool must_be_angry) {
    using namespace ai_script_ids;
    special_attack a;
    switch (script) {
    case scr_librarian_idle_very_angry:
        a.state = state_very_angry;
        // Looks at the state before this part changes it. Coming from angry, the anger is acted
        // out and the look timer restarted; in any other state the must_be_angry flag chooses
        // between approaching and idling.
        if (s == state_angry) {
            a.target = "special_attack_goto_angry";
            a.look_restart = true;
        } else if (must_be_angry) {
            a.target = "special_attack_approach";
        } else {
            a.target = "special_attack_angry";
            a.angry_idle = true;
        }
        break;
    case scr_librarian_idle_alerted:
        a.target = "special_attack_alerted";
        a.state = state_alerted;
        a.angry_idle = true;
        break;
    case scr_librarian_lost_game:
        a.state = state_going_away;
        // No animation is named here, and part_start completes such a part without waiting.
        a.at_once = true;
        break;
    default:
        a.target = "special_attack";
        a.state = state_angry;
        a.angry_idle = true;
        break;
    }
    return a;
}

// Picks a turn from the cosine to the path, fu, and the sign of the sideways part, s. The bound is
// the cosine of 45 degrees: up to 45 degrees off needs no turn, from there to 135 a side turn,
// beyond that a back turn. With fu 0 and s 1 the left turn is chosen.
const char* librarian_brain_unit::face_path_state(float fu, float s) {
    if (fu > 0.70710677f) return nullptr;
    if (fu < -0.70710677f) {
        if (s < 0.0f) return "special_attack_goto_free_back_right";
        if (s > 0.0f) return "special_attack_goto_free_back_left";
        return nullptr;
    }
    if (s < 0.0f) return "special_attack_goto_free_right";
    if (s > 0.0f) return "special_attack_goto_free_left";
    return nullptr;
}

uint8_t librarian_brain_unit::script_of_state(uint8_t s) {
    using namespace ai_script_ids;
    switch (s) {
    case state_alerted:
        return scr_librarian_idle_alerted;
    case state_angry:
        return scr_librarian_idle_angry;
    case state_very_angry:
        return scr_librarian_idle_very_angry;
    case state_going_away:
        return scr_librarian_go_away;
    case state_aggressive:
        return scr_chase_enemy;
    case state_hiding:
        return scr_librarian_hiding;
    case state_hold_aloof:
        return scr_librarian_hold_aloof;
    // 0 stands for no script of its own; part_librarian_set_scr then keeps the script its part
    // already names.
    default:
        return 0;
    }
}

uint32_t librarian_brain_unit::look_timeout() const {
    // The lower end can be drawn and the upper cannot: between 2000 and 5000, a random 7000 gives
    // 2000 + 7000 % 3000 = 3000.
    return draw_between(look_timeout_min, look_timeout_max, engine_random_step());
}

bool librarian_brain_unit::attack_allowed_by_script() const {
    using namespace ai_script_ids;
    // The ban timer comes first and holds whatever the script; after it, the scripts of hiding,
    // returning and leaving forbid an attack.
    if (clock() < can_not_attack_timer) return false;
    switch (current_script()) {
    case scr_librarian_return:
    case scr_librarian_hiding:
    case scr_librarian_hiding_shortly:
    case scr_librarian_hide:
    case scr_librarian_go_away:
    case scr_librarian_lost_game:
        return false;
    default:
        return true;
    }
}

// ---- what scripts ask ---------------------------------------------------------------------------

bool librarian_brain_unit::set_aggression(uint32_t ms, bool force) {
    if (ms > 1000000u) ms = 1000000u;
    if (!force && !attack_allowed_by_script()) return false;
    const uint32_t now = clock();
    // Assigned rather than raised, so unlike the other sources of aggression a script can shorten
    // the timer here.
    can_attack_timer = 0;
    if (ms != 0) can_attack_timer = librarian_detail::due_after(now, ms);
    // A forced zero is the order to calm down and takes effect at once. An unforced zero only
    // clears the timer, leaving the state and conditions as they are.
    if (force && ms == 0) {
        cs::raise(preconds, precond_cannot_attack);
        set_librarian_state(state_alerted);
        return true;
    }
    if (can_attack_timer > now) {
        cs::clear(preconds, precond_cannot_attack);
        set_librarian_state(state_aggressive);
    }
    return true;
}

uint32_t librarian_brain_unit::remaining_aggression() const {
    // The subtraction is unsigned, so an expired timer turns into a huge number: 5000 - 6000 gives
    // 4294966296, which fails the bound and yields 0.
    const uint32_t d = can_attack_timer - clock();
    return d < 1000000u ? d : 0u;
}

void librarian_brain_unit::restart_look() {
    const uint32_t now = clock();
    // The two attack timers are only brought up to the present, so one that still lies ahead keeps
    // its time. The look timer gets a newly drawn timeout.
    librarian_detail::raise_to(can_attack_timer, now);
    librarian_detail::raise_to(can_not_attack_timer, now);
    librarian_detail::raise_to(look_eye_timer, librarian_detail::due_after(now, look_timeout()));
}

bool librarian_brain_unit::on_brain_hit(const hit_info& h) {
    if (hit_aggression != 0)
        librarian_detail::raise_to(can_attack_timer, librarian_detail::due_after(clock(), hit_aggression));
    return monster_brain_unit::on_brain_hit(h);
}

float librarian_brain_unit::movement_speed() const {
    if (sprint_acceleration && !in_view()) {
        const uint8_t t = effective_movement_type();
        // The sprint speed is fixed and skips both the clamp and the flinch slowdown that type 4
        // goes through. In view, the base rules apply to all types.
        if (t == 5) return 9.0f;
        if (t == 4) return flinch.modify_speed(clamp_speed(speed_for(4, true)));
    }
    return monster_brain_unit::movement_speed();
}

// ---- the heavy update -----------------------------------------------------------------------------

bool librarian_brain_unit::in_view() const {
    // Reads the condition heavy_update last stored, so between updates the answer stays the same.
    return cs::test(preconds, precond_in_pvs);
}

// u is the unit vector from the enemy to the librarian. Without an owner or a camera the answer is
// no, which counts as unwatched.
bool librarian_brain_unit::seen_by_enemy(const vec3f& u) {
    ai_npc* o = owner();
    vec3f cam, view;
    if (!o || !o->ai_camera(cam, view)) return false;
    if (u.x * view.x + u.y * view.y + u.z * view.z < view_cone_cos) return false;
    // The last line-of-sight probe toward the enemy, which the frame re-issues on its interval.
    return probe.clear.load(std::memory_order_relaxed) != 0;
}

// Refreshes conditions from the camera and the enemy, lets them push the aggression timer, and
// then derives state and animation parameters from that timer. The order matters: visibility is
// stored before in_view is asked, and the timer is compared with the clock only after every source
// has had its say.
void librarian_brain_unit::heavy_update(uint32_t elapsed) {
    monster_brain_unit::heavy_update(elapsed);
    using namespace ai_script_ids;
    ai_npc* o = owner();
    if (!o) return;
    const uint32_t now = clock();
    // Drawn in view: the camera looks within 60 degrees of the monster. Until the scene reports what
    // it drew, the view's cone stands for the rendered frame.
    {
        vec3f cam, view;
        bool shown = false;
        if (o->ai_camera(cam, view)) {
            const vec3f to = librarian_detail::sub(o->ai_npc_position(), cam);
            const float l = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
            shown = l < 0.001f || (to.x * view.x + to.y * view.y + to.z * view.z) / l > 0.5f;
        }
        cs::assign(preconds, precond_in_pvs, shown);
    }
    // Not attacking is the default of each update; the condition is cleared again further down
    // only if the aggression timer is running.
    cs::raise(preconds, precond_cannot_attack);
    const bool have_enemy =
        enemy.is_alive() && memory.all_components_set() && memory.world().object_alive(enemy);
    if (!have_enemy) {
        cs::clear(preconds, precond_in_idle_angry_range);
        cs::clear(preconds, precond_in_idle_angry_cone);
    } else {
        const vec3f me = o->ai_npc_position(), at = memory.world().object_position(enemy);
        const vec3f v = librarian_detail::sub(me, at);
        const float d = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // At the very same spot there is no direction, and the zero vector avoids dividing by
        // zero.
        const vec3f u = d > 0.0f ? vec3f{v.x / d, v.y / d, v.z / d} : vec3f{0.0f, 0.0f, 0.0f};
        const bool allowed = attack_allowed_by_script();
        const bool floor = same_floor(me.y - at.y);
        cs::assign(preconds, precond_librarian_at_the_same_flour, floor);
        const band b =
            look_band(d, float(look_radius_min), float(look_radius_max), float(aggression_radius), floor);
        if (b.range) cs::raise(preconds, precond_in_idle_angry_range);
        if (b.must_be_angry) cs::raise(preconds, precond_librarian_must_be_angry);
        if (b.clear_both) {
            cs::clear(preconds, precond_librarian_must_be_angry);
            cs::clear(preconds, precond_in_idle_angry_range);
        }
        // Tested only in view; off screen the cone condition keeps its last value.
        if (in_view()) {
            vec3f dir;
            cs::assign(preconds, precond_in_idle_angry_cone, facing_cos(at, dir, true) > view_cone_cos);
        }
        // Reachable unless the map's path search found no way to it.
        const bool reachable = !cs::test(preconds, precond_enemy_unreachable);
        if (reachable) {
            const bool seen = in_view() && seen_by_enemy(u);
            if (uint8_t(seen) != watched) {
                watched = uint8_t(seen);
                log_printf("* [ai] librarian %s: %s %s", o->ai_npc_name(),
                           seen ? "watched by" : "not watched by", memory.world().object_name(enemy));
            }
            // Off screen the full not_look_aggression is granted at once. On screen but unwatched,
            // the timer is fed by the elapsed time through unwatched_due.
            if (!in_view()) {
                if (allowed)
                    librarian_detail::raise_to(can_attack_timer,
                                               librarian_detail::due_after(now, not_look_aggression));
            } else if (!seen && allowed) {
                const uint32_t due = unwatched_due(can_attack_timer, now, elapsed, not_look_aggression);
                // Only a later due time is taken, and only then is the look timer pushed on as
                // well.
                if (due > can_attack_timer) {
                    can_attack_timer = due;
                    librarian_detail::raise_to(look_eye_timer,
                                               librarian_detail::due_after(now, look_timeout()));
                }
            }
        }
        // Heavy damage goes first, so a hit that raised both conditions is judged by the heavy
        // time alone. The script's ban is not asked here: pain can start aggression even from
        // hiding.
        if (cs::test(preconds, precond_heavy_damage))
            librarian_detail::raise_to(can_attack_timer,
                                       librarian_detail::due_after(now, heavy_dmg_aggression));
        else if (cs::test(preconds, precond_light_damage))
            librarian_detail::raise_to(can_attack_timer,
                                       librarian_detail::due_after(now, light_dmg_aggression));
        if (d <= float(aggression_radius)) {
            cs::raise(preconds, precond_librarian_in_aggro_radius);
            const uint8_t scr = current_script();
            if (allowed) {
                librarian_detail::raise_to(can_attack_timer,
                                           librarian_detail::due_after(now, nearby_attack_aggression));
            } else if (scr == scr_librarian_lost_game || scr == scr_librarian_go_away) {
                cs::clear(preconds, precond_librarian_lost_game);
                librarian_detail::raise_to(can_attack_timer,
                                           librarian_detail::due_after(now, nearby_attack_aggression));
            }
        } else {
            cs::clear(preconds, precond_librarian_in_aggro_radius);
        }
        cs::assign(preconds, precond_librarian_can_leave_hide_cover,
                   return_if_enemy_on_map && reachable && !cs::test(preconds, precond_enemy_not_on_map));
    }
    // A look timer of 0 means none was started, so it cannot count as run out.
    cs::assign(preconds, precond_librarian_lost_game, look_eye_timer != 0 && now >= look_eye_timer);
    const bool running = now < can_attack_timer;
    // Logged only when aggression starts or ends, not on each update.
    if (running != aggression_running) {
        aggression_running = running;
        if (running)
            log_printf("* [ai] librarian %s: aggressive for %u ms", o->ai_npc_name(), can_attack_timer - now);
        else
            log_printf("* [ai] librarian %s: calms, its aggression ran out", o->ai_npc_name());
    }
    if (running) {
        cs::clear(preconds, precond_cannot_attack);
        set_librarian_state(state_aggressive);
    } else {
        // In these scripts a calm librarian does not strike an enemy within reach, unless the
        // earlier draw set attack_after_turn.
        const uint8_t scr = current_script();
        if ((scr == scr_librarian_hold_aloof || scr == scr_librarian_lost_game ||
             scr == scr_librarian_go_away) &&
            !attack_after_turn)
            cs::clear(preconds, precond_can_melee_attack);
    }
    const bool stand = (state == state_alerted || state == state_angry || state == state_going_away) &&
                       effective_movement_type() < 2;
    // The parameter is sent only when it changes; last_stand_mode must follow what was last sent.
    if (stand != last_stand_mode) {
        last_stand_mode = stand;
        o->ai_set_anim_param(str_shared("stand_mode"), stand ? 1.0f : 0.0f);
    }
    if (sprint_acceleration) {
        const bool sprint = state == state_aggressive && !in_view();
        if (sprint != last_sprint) {
            last_sprint = sprint;
            o->ai_set_anim_param(str_shared("sprinting"), sprint ? 1.0f : 0.0f);
        }
    }
}

// ---- script parts -----------------------------------------------------------------------------------

void librarian_brain_unit::set_anim_target(const char* name) {
    const str_shared s(name);
    // Asking for the state it is in replays it: through "reset" first.
    if (s == cur_action) set_target_action(str_shared("reset"));
    set_target_action(s);
}

bool librarian_brain_unit::near_test(float h) {
    const ai_npc* o = owner();
    if (!o || !enemy.is_alive() || !memory.all_components_set()) return false;
    const vec3f v = librarian_detail::sub(memory.world().object_position(enemy), o->ai_npc_position());
    // Height is checked on its own first, so an enemy just above or below does not count as near.
    // The distance itself allows look_radius_min plus near_margin: 3 and 0.65 accept up to 3.65.
    if (std::fabs(v.y) > h) return false;
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) <= float(look_radius_min) + near_margin;
}

// Returns true when the part is over at once, through complete, and false when it goes on and
// part_run must finish it. Whatever a case leaves in part_timer or facing_path is what the
// matching case of part_run waits on.
bool librarian_brain_unit::part_start(ai_task& t, const ai_part& p) {
    using namespace ai_part_ids;
    using namespace ai_script_ids;
    const uint32_t now = clock();
    const uint8_t scr = current_script();
    auto complete = [&] {
        t.part_done(&t, false);
        return true;
    };
    switch (p.part) {
    case part_run_path:
        // Type 5 is the sprint, used only off screen; movement_speed gives it its fixed speed
        // under the same sprint and view conditions.
        movement_type = scr == scr_librarian_chase_enemy && sprint_acceleration && !in_view() ? 5 : 4;
        return complete();
    case part_walk_path_slowly:
        movement_type = 1;
        // Other scripts only set the pace here. Going away holds the part for 2500 ms with the
        // look-over parameter drawn once, and part_run sets that parameter back to 0.
        if (scr != scr_librarian_go_away) return complete();
        if (ai_npc* o = owner())
            o->ai_set_anim_param(str_shared("look_over"),
                                 librarian_detail::draw_below(look_around_probability) ? 0.5f : 0.0f);
        schedule_heavy_update(2500);
        part_timer = librarian_detail::due_after(now, 2500);
        return false;
    case part_slowly_walk_path_for_meters:
        // Compares state numbers, so the order of the state constants matters to this test.
        if (scr == scr_librarian_hold_aloof && state >= state_going_away && state != state_hold_aloof)
            set_librarian_state(state_alerted);
        movement_type = 1;
        return false;
    case part_special_attack: {
        // Chosen before set_librarian_state below, since the choice depends on the state being
        // left.
        const special_attack a =
            special_attack_for(scr, state, cs::test(preconds, precond_librarian_must_be_angry));
        if (a.at_once) {
            attack_after_turn = librarian_detail::draw_below(attack_after_turn_probability);
            set_librarian_state(a.state);
            return complete();
        }
        if (a.target) set_anim_target(a.target);
        if (a.look_restart) {
            librarian_detail::raise_to(look_eye_timer, librarian_detail::due_after(now, look_timeout()));
            librarian_detail::raise_to(can_not_attack_timer, librarian_detail::due_after(now, 100));
        }
        uint32_t idle = 0;
        if (a.angry_idle)
            idle = angry_idle_duration(remembered_angry_idle, angry_idle_min, angry_idle_max,
                                       engine_random_step());
        set_librarian_state(a.state);
        schedule_heavy_update(idle);
        part_timer = librarian_detail::due_after(now, idle);
        // Zero idle ends the part only where an idle was asked for, as with a short remembered
        // rest. The other attacks also have 0 here but must still play their motion.
        if (a.angry_idle && idle == 0) return complete();
        return false;
    }
    case part_face_path: {
        const ai_npc* o = owner();
        if (!o || movement.goal.waypoints.empty()) {
            attack_after_turn = false;
            return complete();
        }
        // The next waypoint is the last element of the list. The height is dropped below so that
        // only the turn on the ground counts.
        const vec4f& next = movement.goal.waypoints.back().pos;
        const vec3f me = o->ai_npc_position();
        vec3f u{next.x - me.x, 0.0f, next.z - me.z};
        const float l = std::sqrt(u.x * u.x + u.z * u.z);
        u = l > 0.0f ? vec3f{u.x / l, 0.0f, u.z / l} : vec3f{0.0f, 0.0f, 0.0f};
        const vec3f f = o->ai_facing();
        // Facing (0, 0, 1) with the path along (1, 0, 0) gives 0 forward and 1 sideways, hence the
        // left turn. Standing on the waypoint gives 0 for both and needs no turn.
        const char* turn = face_path_state(f.x * u.x + f.y * u.y + f.z * u.z, f.z * u.x - f.x * u.z);
        if (!turn) return complete();
        set_anim_target(turn);
        facing_path = true;
        return false;
    }
    case part_wait_indefinite:
        if (scr != scr_librarian_hiding) return monster_brain_unit::part_start(t, p);
        set_anim_target("special_attack_hiding");
        set_librarian_state(state_hiding);
        // A time of 0 sets no timer, and part_run then never ends the wait by itself.
        if (wait_in_hide_time != 0) {
            schedule_heavy_update(wait_in_hide_time);
            part_timer = librarian_detail::due_after(now, wait_in_hide_time);
        }
        return false;
    case part_librarian_set_scr: {
        // The part is copied because the one passed in is constant; the copy carries the new part
        // number and, where the state has a script, its id.
        ai_part set = p;
        set.part = part_set_scr;
        if (scr == scr_librarian_hold_aloof || scr == scr_librarian_idle_angry_face_enemy)
            if (const uint8_t id = script_of_state(state)) set.data[0].set_u32(id);
        return t.start_part(set);
    }
    default:
        return monster_brain_unit::part_start(t, p);
    }
}

bool librarian_brain_unit::part_run(ai_task& t, const ai_part& p) {
    using namespace ai_part_ids;
    using namespace ai_script_ids;
    const uint32_t now = clock();
    const uint8_t scr = current_script();
    auto complete = [&] {
        t.part_done(&t, false);
        return true;
    };
    switch (p.part) {
    case part_slowly_walk_path_for_meters:
        if (movement.goal.type != 0) return false;
        if (!enemy.is_alive()) {
            t.part_failed(&t, "no enemy - no walk!");
            return true;
        }
        // Not being near yet is no failure: the part stays active and the test is repeated on the
        // next run.
        return near_test(0.5f) ? complete() : false;
    case part_walk_path_slowly:
        if (scr != scr_librarian_go_away) return monster_brain_unit::part_run(t, p);
        if (now < part_timer) return false;
        if (ai_npc* o = owner()) o->ai_set_anim_param(str_shared("look_over"), 0.0f);
        return complete();
    case part_special_attack: {
        const ai_npc* o = owner();
        // The motion is always played out first; the timer is looked at only between two plays, so
        // the part can outlast its idle time.
        if (o && !o->ai_motion_finished()) return false;
        if (now >= part_timer) {
            remembered_angry_idle = 0;
            if (scr == scr_librarian_lost_game) attack_after_turn = false;
            return complete();
        }
        // The rest is stored in case the part is cut short: with part_timer 12000 and now 10200,
        // the next start gets 1800 ms. Running to the end stores 0 instead, so the next idle is
        // drawn anew.
        remembered_angry_idle = scr == scr_librarian_lost_game ? 0 : part_timer - now;
        set_anim_target(scr == scr_librarian_idle_very_angry ? "special_attack_angry"
                        : scr == scr_librarian_idle_alerted  ? "special_attack_alerted"
                                                             : "special_attack");
        return false;
    }
    case part_face_path:
        // The turn is over once the current animation state has caught up with the target. Without
        // a turn under way the part ends immediately.
        if (!facing_path || cur_action == target_action) {
            facing_path = false;
            return complete();
        }
        return false;
    case part_wait_indefinite:
        if (scr != scr_librarian_hiding) return monster_brain_unit::part_run(t, p);
        if (wait_in_hide_time != 0 && now >= part_timer) return complete();
        set_anim_target("special_attack_hiding");
        return false;
    case part_big_flinch:
        // Decided before the base handles the flinch, so the flag is already set if the part ends
        // in that call.
        hide_after_flinch = float(engine_random_step()) / 32767.0f <= crit_hide_probability;
        return monster_brain_unit::part_run(t, p);
    default:
        return monster_brain_unit::part_run(t, p);
    }
}
