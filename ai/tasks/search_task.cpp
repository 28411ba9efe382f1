// Searching together: when a role takes control, which script it runs, the search parts, the
// shared pace, the facing while moving, the formation slots and the saved state.
#include "ai/tasks/search_task.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "ai/motors/ai_motor.h"
#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/math/angles.h"

// Named so the unity batches that join this file with others keep its helpers apart.
namespace search_detail {
constexpr uint8_t mental_uber_alert = 40;
constexpr float deg = 3.1415927f / 180.0f;
// The distance stays squared to spare a root, so callers compare it with a squared limit.
float dist2(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}
// Keeps a deadline from wrapping round to a small number, which would count as already past. The
// test subtracts so that it cannot overflow itself: 0xFFFFFF00 plus 2000 gives 0xFFFFFFFF.
uint32_t add_saturated(uint32_t a, uint32_t b) {
    return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b;
}
// Roles 1 to 3 lead and 4 to 10 follow; role 0 and those from 11 up count as neither leading nor
// searching.
bool leading(uint8_t role) {
    return role >= 1 && role <= 3;
}
bool searching(uint8_t role) {
    return role >= 1 && role <= 10;
}
// Turns about the vertical axis.
vec4f rotated(const vec4f& d, float t) {
    // The angle is in radians, and y and w pass through unchanged. Turning (0, 0, 1) by 90 degrees
    // gives (1, 0, 0).
    const float c = std::cos(t), s = std::sin(t);
    return vec4f{d.x * c + d.z * s, d.y, -d.x * s + d.z * c, d.w};
}
} // namespace search_detail
namespace sr = search_detail;

const search_task::formation_slot& search_task::slot(uint8_t role) {
    // NaN marks a missing slot: formation_offset() tests for it and refuses, where a distance of 0
    // would read as a slot on the leader's own spot.
    static const float nan = std::numeric_limits<float>::quiet_NaN();
    static const formation_slot table[formation_roles] = {
        {0, 0, 0},      {0, 0, 0},       {0, 0, -45},     {0, 0, 45},      {110, 2, 70},
        {-110, 2, -70}, {140, 2, 70},    {-140, 2, -70},  {180, 2, 180},   {180, 2, -90},
        {180, 4, 90},   {nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan},
    };
    // A role past the table has no slot, as 11-14 have none.
    return role < formation_roles ? table[role] : table[formation_roles - 1];
}

// ---- configuration and control ------------------------------------------------------------------

void search_task::reset_search() {
    const uint32_t now = host ? host->sr_now() : 0;
    black_list_until = 0;
    run_count = 0;
    threat_detected_at = now;
    search_speed = 1.0f;
    last_deactivation = now;
}

// Sets the full starting state. on_deactivate() calls reset_search() alone, so the jitter,
// last_update and last_turn_angle set here outlast a single run.
void search_task::configure() {
    jitter = 0.0f;
    reset_search();
    jitter_until = 0;
    last_update = 0;
    last_turn_angle = initial_turn;
}

bool search_task::io_config(archive_stream& ar) {
    // Defaults are laid down before reading, and only then: writing the configuration must not
    // reset a search in progress.
    if (!ar.is_writer()) configure();
    io(ar, "timeout_go_search", timeout_go_search);
    io(ar, "timeout_nervous_alert", timeout_nervous_alert);
    io(ar, "timeout_nervous_alert_uber", timeout_nervous_alert_uber);
    return !ar.failed();
}

bool search_task::can_activate(bool restricted, bool dead) {
    (void)restricted;
    if (dead || !host || !host->sr_may_investigate() || host->sr_recently_armed()) return false;
    // The time moves once the general conditions hold, even if the role tests below then refuse
    // the task.
    last_update = host->sr_now();
    const uint8_t role = host->sr_role();
    // A leading role may start from a live begin cover without any leader being present. Failing
    // that, it falls through to the test for all searching roles, which needs one.
    if (sr::leading(role) && begin_cover != no_cover && host->sr_cover_live(begin_cover)) return true;
    return sr::searching(role) && host->sr_has_leader();
}

uint8_t search_task::default_script_id() {
    namespace S = ai_script_ids;
    if (!host) return S::scr_idle_stand;
    const uint8_t role = host->sr_role();
    if (role == 0) return S::scr_idle_stand;
    // run_count picks the leader's script: 0 plays the search path, and anything above walks
    // around. It becomes nonzero after an approach task or when a search wait with datum 1 starts.
    if (sr::leading(role)) return run_count ? S::scr_search_walkaround : S::scr_search_play_path;
    if (!host->sr_has_leader() || !host->sr_leader_on_map()) return S::scr_search_wait;
    vec3f leader, me;
    // The limit here is three times the slot distance, while update_part() ends the move at one
    // times it. With a distance of 2, a follower closes to within 2 and does not move up again
    // until it is 6 away, which keeps it from switching scripts back and forth.
    if (host->sr_leader_position(leader) && host->sr_position(me) && near_leader(3.0f, role, leader, me))
        return host->sr_leader_moving() ? S::scr_search_follow : S::scr_search_wait;
    return S::scr_search_move_to_leader;
}

void search_task::on_activate(brain_task* previous) {
    // Coming from an approach counts as a first run, so a leader skips the search path and goes
    // straight to walking around.
    run_count = host && host->sr_is_approach(previous) ? 1 : 0;
    path_calculated = false;
    scripted_task::on_activate(previous);
}

void search_task::on_deactivate(brain_task* next) {
    if (host) {
        host->sr_clear_path();
        // The search is ended only if a run was counted. This must be asked before reset_search(),
        // which sets run_count back to 0.
        if (run_count > 0) host->sr_search_end();
    }
    reset_search();
    scripted_task::on_deactivate(next);
}

void search_task::pre_update(uint32_t elapsed) {
    scripted_task::pre_update(elapsed);
    if (task_brain* b = brain()) {
        // Taking the idle interrupt out of the set keeps a script that lists it from being stopped
        // by it in script_may_continue(), until the preconditions are computed again. It follows
        // the base call so that a bit raised there is removed as well.
        const uint32_t id = ai_precond_ids::precond_idle_interrupt;
        b->task_preconds()[id >> 5] &= ~(1u << (id & 31));
    }
}

void search_task::update(uint32_t elapsed) {
    scripted_task::update(elapsed);
    const float target = target_speed();
    // The speed closes a share of the gap equal to twice the elapsed seconds: after 100 ms the
    // share is 0.2, so 1.0 heading for 2.0 becomes 1.2. From 500 ms on the share would reach or
    // pass the whole gap, so the target is taken directly.
    const float k = 2.0f * float(elapsed) / 1000.0f;
    if (std::fabs(target - search_speed) < 0.001f || k >= 1.0f)
        search_speed = target;
    else
        search_speed += (target - search_speed) * k;
}

// ---- what the group and the brain ask -----------------------------------------------------------

bool search_task::near_leader(float factor, uint8_t role, const vec3f& leader, const vec3f& at) {
    // Leading roles are never near a leader; only followers and the slotless roles get to the
    // distance test.
    if (role < 4) return false;
    const float d = factor * slot(role).distance;
    // A NaN distance compares false: never near.
    return sr::dist2(leader, at) < d * d;
}

float search_task::target_speed() const {
    namespace S = ai_script_ids;
    if (!host) return 1.0f;
    const uint8_t role = host->sr_role();
    if (!sr::searching(role)) return 1.0f;
    if (sr::leading(role)) return host->sr_walk_slow_speed();
    // A follower's speed depends on the script it is in. Outside the follow and move-up scripts,
    // or when the host cannot tell how the leader lies, the pace is 1.0.
    const bool following = is_current() && cur_scr_id == S::scr_search_follow;
    const bool moving_up = is_current() && cur_scr_id == S::scr_search_move_to_leader;
    float cos_ahead = 0.0f, leader_speed = 1.0f;
    if ((following || moving_up) && host->sr_leader_ahead(cos_ahead, leader_speed)) {
        // 0.7071 is the cosine of 45 degrees, so an angle smaller than that halves the walking
        // speed, whichever of the two scripts runs.
        if (cos_ahead > 0.70710677f) return 0.5f * host->sr_walk_speed();
        return following ? leader_speed : host->sr_walk_speed();
    }
    return 1.0f;
}

float search_task::limit_speed(float speed) const {
    if (!host || !is_current() || !sr::searching(host->sr_role())) return speed;
    // A cap, not a setting: with search_speed at 1.2, a request for 2.0 gives 1.2 and one for 0.8
    // stays 0.8.
    return speed < search_speed ? speed : search_speed;
}

uint32_t search_task::nervous_timeout() const {
    return host && host->sr_mental_state() >= sr::mental_uber_alert ? timeout_nervous_alert_uber
                                                                    : timeout_nervous_alert;
}

bool search_task::search_time_up() const {
    if (!host || !host->sr_threat_known()) return false;
    const uint32_t now = host->sr_now();
    const uint32_t e = now - threat_detected_at;
    uint32_t timeout = nervous_timeout();
    // A search left recently gets the nervous timeout; one left longer ago than that gets
    // timeout_go_search. With 5000 and 20000, a deactivation 3000 ago means time is up once the
    // threat is over 5000 old, but one 8000 ago means over 20000.
    if (now - last_deactivation > timeout) timeout = timeout_go_search;
    return e > timeout;
}

bool search_task::allows_calm_down() const {
    if (!is_current() || !script()) return true;
    // The index is checked before current_part() is used, since a script that has run out of parts
    // has no current one. While a part is running, only the search wait with datum 1 permits
    // calming down.
    if (part_index() >= script()->parts.size()) return true;
    const ai_part& p = current_part();
    return p.part == ai_part_ids::part_search_wait && p.data[0].as_u32() == 1;
}

void search_task::on_threat_changed(bool old_live, bool new_given, bool both_known, bool same_object,
                                    float d2) {
    if (old_live && new_given) {
        // When one threat follows another, the clock restarts only if it is the same known object
        // and it moved more than 9 units, as d2 is squared. A smaller move leaves the search time
        // running. In the other pairings, such as a threat appearing or going, the clock always
        // restarts.
        if (both_known && same_object && d2 > 81.0f && host) threat_detected_at = host->sr_now();
        return;
    }
    if (host) threat_detected_at = host->sr_now();
}

bool search_task::formation_offset(vec4f& out, const vec4f& direction, uint8_t role) {
    // 15 is not a slot but stands for the host's own role; without a host it becomes 0 and the
    // call is refused below.
    if (role == 15) role = host ? host->sr_role() : 0;
    const formation_slot& s = slot(role);
    if (std::isnan(s.distance) || !host) return false;
    const float u = host->sr_random();
    // The slot's angle is spread at random: a draw of 0.5 leaves it as it is, and a draw of 0
    // takes 10 degrees off.
    const vec4f turned = sr::rotated(direction, (u * 20.0f + s.angle - 10.0f) * sr::deg);
    // A second, separate draw varies the distance: 0.5 gives exactly the slot's distance and 0
    // gives half a unit less.
    const float scale = host->sr_random() * 1.0f + s.distance - 0.5f;
    out = vec4f{turned.x * scale, turned.y * scale, turned.z * scale, turned.w};
    return true;
}

// ---- parts ----------------------------------------------------------------------------------

bool search_task::walk_slowly(bool start) {
    ai_part w;
    w.part = ai_part_ids::part_walk_path_slowly;
    w.data[0].set_u32(0);
    return start ? scripted_task::start_part(w) : scripted_task::update_part(w);
}

bool search_task::start_part(const ai_part& p) {
    namespace A = ai_part_ids;
    if (!host) return scripted_task::start_part(p);
    const uint32_t now = host->sr_now();
    const uint8_t role = host->sr_role();
    switch (p.part) {
    case A::part_face_group_threat: {
        vec3f at;
        if (!host->sr_group_threat(at)) {
            part_failed(this, "cannot get threat_pos, because I'm not human");
            return true;
        }
        host->sr_schedule_heavy_update(2000);
        // This is the deadline that update_part() reads back, so the part cannot hold the script
        // for good when the turn never completes.
        host->sr_set_part_timer(sr::add_saturated(now, 2000));
        host->sr_turn_to(at, "ai::part_face_group_threat start, on threat_pos");
        return true;
    }
    case A::part_get_search_path: {
        // The role is asked again at each part, because it can change after the script was chosen.
        if (!sr::leading(role)) {
            part_failed(this, "not leader any more");
            return true;
        }
        if (end_cover == no_cover || !host->sr_cover_live(end_cover)) {
            part_failed(this, "search_task : cannot find cover(s)");
            return true;
        }
        const uint32_t datum = p.data[0].as_u32();
        if (datum == 0) host->sr_search_begin();
        // A missing begin cover is acceptable, but one that is set and not usable ends the part as
        // done. The script then goes on, and path_calculated keeps its earlier value.
        const bool usable = begin_cover == no_cover || host->sr_cover_usable(begin_cover);
        if (!usable) {
            part_done(this, false);
            return true;
        }
        // Datum 0 passes 0x40. Any other datum passes 0x80 if the host's sr_scary_allows_search()
        // agrees, and otherwise no flags.
        const uint32_t flags = datum == 0 ? 0x40u : (host->sr_scary_allows_search() ? 0x80u : 0u);
        if (!host->sr_set_search_path(begin_cover, end_cover, flags)) {
            part_failed(this, "search_task : pathfind failed");
            return true;
        }
        path_calculated = true;
        part_done(this, false);
        return true;
    }
    case A::part_get_walkaround_path:
        if (!sr::leading(role)) {
            part_failed(this, "not leader any more");
            return true;
        }
        if (end_cover == no_cover || !host->sr_cover_live(end_cover)) {
            part_failed(this, "no end cover");
            return true;
        }
        host->sr_rewind_alert_timer();
        // A walk round that finds no way is no failure: the run goes on to its wait.
        path_calculated = host->sr_set_walkaround(end_cover, 12.0f, 3);
        part_done(this, false);
        return true;
    case A::part_follow_search_path: {
        host->sr_rewind_alert_timer();
        float t = 0.0f;
        if (host->sr_path_target_turn(t)) host->sr_start_turn(t);
        // While the host is turning, the walk is not started. The flag hands that step to
        // update_part(), and the stored angle is reset so its stall test does not compare with an
        // earlier turn.
        if (host->sr_turning()) {
            last_turn_angle = initial_turn;
            turn_before_walk = true;
            return true;
        }
        return walk_slowly(true);
    }
    case A::part_search_wait: {
        const uint32_t datum = p.data[0].as_u32();
        if (datum > 1) {
            part_done(this, false);
            return true;
        }
        ai_part w;
        w.part = A::part_wait;
        // Datum 0 waits the whole nervous timeout. Datum 1 waits only 500 and counts a finished
        // run, which makes default_script_id() choose walking around from then on. Larger values
        // were passed over above.
        w.data[0].set_u32(datum == 0 ? nervous_timeout() : 500u);
        if (datum == 1) {
            ++run_count;
            host->sr_search_end();
        }
        return scripted_task::start_part(w);
    }
    case A::part_follow_get_path_to_leader:
        if (!host->sr_has_leader()) {
            part_failed(this, "leader already stopped");
            return true;
        }
        // Finding no path to the leader is not a failure here: the part is done either way, and
        // only success sets path_calculated.
        if (host->sr_follow_leader(0)) path_calculated = true;
        part_done(this, false);
        return true;
    case A::part_follow_move_to_leader: {
        host->sr_begin_movement(1);
        ai_part w;
        // The wait is handed to the base under its own part id; update_part() makes the same
        // exchange, so both halves deal with one kind of part.
        w.part = A::part_wait_for_movement;
        return scripted_task::start_part(w);
    }
    case A::part_follow_get_path_to_waitpoint:
        host->sr_target_leader();
        // Here, unlike in the path to the leader above, a missing path fails the part, so the
        // script's fail script takes over.
        if (!host->sr_follow_leader(8)) {
            part_failed(this, "search_task : part_follow_get_path_to_waitpoint failed");
            return true;
        }
        path_calculated = true;
        part_done(this, false);
        return true;
    default:
        return scripted_task::start_part(p);
    }
}

bool search_task::update_part(const ai_part& p) {
    namespace A = ai_part_ids;
    if (!host) return scripted_task::update_part(p);
    switch (p.part) {
    case A::part_face_group_threat: {
        vec3f at;
        const bool faced = host->sr_group_threat(at) &&
                           host->sr_turned_to(at, "ai::part_face_group_threat run, on threat_pos");
        const uint32_t due = host->sr_part_timer();
        // The part holds until the host faces the threat or the deadline passes. Both outcomes end
        // the turn and count as done; the late one also reports a line. If the threat's position
        // is lost, the deadline alone ends the part.
        if (!faced && host->sr_now() < due) return true;
        host->sr_end_turn();
        if (!faced) {
            char line[160];
            std::snprintf(line, sizeof line, "[%d][%s] turnig too long - proceeding [ptf : %d]",
                          int(host->sr_now()), script() ? script()->name.c_str() : "", int(due));
            host->sr_told(line);
        }
        part_done(this, false);
        return true;
    }
    case A::part_wait_for_movement:
    case A::part_follow_move_to_leader: {
        host->sr_rewind_alert_timer();
        ai_part w = p;
        w.part = A::part_wait_for_movement;
        const bool taken = scripted_task::update_part(w);
        // The status test matters: the base call may already have completed or failed the part,
        // and it must not be completed twice. The script test keeps the early arrival to the
        // move-up script, since other scripts also use the movement wait.
        if (cur_scr_id == ai_script_ids::scr_search_move_to_leader && status() == running) {
            vec3f leader, me;
            if (host->sr_leader_position(leader) && host->sr_position(me) &&
                near_leader(1.0f, host->sr_role(), leader, me))
                part_done(this, false);
        }
        return taken;
    }
    case A::part_follow_search_path: {
        if (!turn_before_walk) return walk_slowly(true);
        float t = 0.0f;
        if (!host->sr_path_target_turn(t)) t = 0.0f;
        // The turn goes on while at least 0.1 remains and the angle still changes. Going from 0.5
        // to 0.3 keeps turning, but a second 0.3 means it has stalled, so the walk starts anyway.
        // A path with no turn angle counts as 0 and starts it at once.
        if (std::fabs(t) >= 0.1f && std::fabs(last_turn_angle - t) >= 0.00001f) {
            last_turn_angle = t;
            return true;
        }
        host->sr_end_turn();
        turn_before_walk = false;
        return walk_slowly(true);
    }
    case A::part_search_wait: {
        ai_part w;
        w.part = A::part_wait;
        return scripted_task::update_part(w);
    }
    default:
        return scripted_task::update_part(p);
    }
}

// ---- facing while moving --------------------------------------------------------------------------

bool search_task::on_move_facing(move_step& r, float dt) {
    if (!host) return false;
    const uint8_t role = host->sr_role();
    host->sr_look_mode(0, 0, "search_task::on_move_facing 1");
    if (!sr::searching(role)) return false;
    host->sr_look_mode(0, 3, "search_task::on_move_facing 2");
    if (sr::leading(role)) {
        vec3f target, me;
        if (host->sr_path_end_flagged() && host->sr_threat_known() && host->sr_target_position(target) &&
            host->sr_position(me)) {
            const float dx = target.x - me.x, dy = target.y - me.y, dz = target.z - me.z;
            const float d2 = dx * dx + dy * dy + dz * dz;
            // The leader faces the target only from 1 to 6 units away, as the limits are squared.
            // The lower limit also keeps the division below away from zero.
            if (d2 >= 1.0f && d2 <= 36.0f) {
                const float d = std::sqrt(d2);
                host->sr_look_mode(2, 3, "search_task::on_move_facing 2");
                r.facing = vec4f{dx / d, dy / d, dz / d, 0.0f};
                host->sr_apply_facing(r, dt, "search_task::on_move_facing");
                return true;
            }
        }
        host->sr_look_mode(1, 3, "search_task::on_move_facing 2");
        host->sr_face_look_point(r, dt, 100.0f, "search_task::on_move_facing 2");
        return true;
    }
    // Followers get a facing of their own only in the follow script; false tells the caller that
    // none was set here.
    if (!is_current() || cur_scr_id != ai_script_ids::scr_search_follow) return false;
    const uint32_t now = host->sr_now();
    if (now >= jitter_until) {
        const float a = host->sr_follower_delta_angle();
        // The draw is spread to both sides of zero: with an angle of 0.2, a draw of 0.75 gives
        // 0.1. It is held until jitter_until, so the facing does not take a new offset each frame.
        jitter = host->sr_random() * 2.0f * a - a;
        jitter_until = sr::add_saturated(now, host->sr_follower_timeout());
    }
    const float turn = (host->sr_random() * 30.0f + slot(role).facing - 15.0f) * sr::deg;
    // Two turns add up: the slot's facing with up to 15 degrees either way, drawn anew on each
    // call, and the held jitter. The jitter goes in without the degree factor, so it is taken as
    // radians.
    r.facing = sr::rotated(sr::rotated(r.direction, turn), jitter);
    host->sr_apply_facing(r, dt, "search_task::on_move_facing");
    return true;
}

// ---- saved state -------------------------------------------------------------------------------

void search_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    const uint32_t now = host ? host->sr_now() : 0;
    // The method is const while io() works through a reference it could also fill, so copies are
    // passed. load_state() reads the same names in the same order, and the two must change
    // together.
    uint16_t b = begin_cover, e = end_cover;
    uint32_t black = black_list_until, go = timeout_go_search, nervous = timeout_nervous_alert,
             uber = timeout_nervous_alert_uber, detected = threat_detected_at, runs = run_count,
             stopped = last_deactivation, updated = last_update;
    float speed = search_speed;
    bool path = path_calculated;
    io(ar, "_cover_beg", b);
    io(ar, "_cover_end", e);
    io(ar, "_in_black_list", io_time_left(black, now));
    io(ar, "_timeout_go_search", go);
    io(ar, "_timeout_nervous_alert", nervous);
    io(ar, "_timeout_nervous_alert_uber", uber);
    io(ar, "_time_threat_detected", detected);
    io(ar, "_num_runs", runs);
    io(ar, "_time_last_deactivate", stopped);
    io(ar, "_cur_search_speed", speed);
    io(ar, "_update_search_time", io_time_age(updated, now));
    io(ar, "_path_calculated", path);
}

bool search_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    const uint32_t now = host ? host->sr_now() : 0;
    uint16_t b = no_cover, e = no_cover;
    uint32_t black = 0, go = 0, nervous = 0, uber = 0, detected = 0, runs = 0, stopped = 0, updated = 0;
    float speed = 1.0f;
    bool path = false;
    io(ar, "_cover_beg", b);
    io(ar, "_cover_end", e);
    io(ar, "_in_black_list", io_time_left(black, now));
    io(ar, "_timeout_go_search", go);
    io(ar, "_timeout_nervous_alert", nervous);
    io(ar, "_timeout_nervous_alert_uber", uber);
    io(ar, "_time_threat_detected", detected);
    io(ar, "_num_runs", runs);
    io(ar, "_time_last_deactivate", stopped);
    io(ar, "_cur_search_speed", speed);
    io(ar, "_update_search_time", io_time_age(updated, now));
    io(ar, "_path_calculated", path);
    // Everything is read into locals first, so a failed archive leaves the search fields
    // untouched, although the base task's state has been loaded by then.
    if (ar.failed()) return false;
    // A cover past the level's table is none.
    begin_cover = b != no_cover && host && !host->sr_cover_live(b) ? no_cover : b;
    // Without a host there is no table to check against, and the id is kept as read.
    end_cover = e != no_cover && host && !host->sr_cover_live(e) ? no_cover : e;
    black_list_until = black;
    timeout_go_search = go;
    timeout_nervous_alert = nervous;
    timeout_nervous_alert_uber = uber;
    threat_detected_at = detected;
    run_count = runs;
    last_deactivation = stopped;
    // A NaN would survive the blending in update(), since adding to it gives NaN again, so a speed
    // that is not finite is replaced by 1.0.
    search_speed = std::isfinite(speed) ? speed : 1.0f;
    last_update = updated;
    path_calculated = path;
    return true;
}
