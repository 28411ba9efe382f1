// Walking up to a threat: when the approach takes control, its script and its paced walk.
#include "ai/tasks/approach_task.h"

#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"

namespace approach_detail {
// Left squared to spare the root; callers compare it with switch_distance squared, 12.25.
float dist2(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}
} // namespace approach_detail

// Asking has a side effect: the first call to pass the opening checks arms the timer. Armed at
// 2000, the task can first say yes at 17000.
bool approach_task::can_activate(bool restricted, bool dead) {
    if (dead || !host || !host->ap_may_investigate()) return false;
    const uint32_t now = host->ap_now();
    // The clock's 0 is the unarmed mark: arming then takes 1.
    if (timer == 0) timer = now ? now : 1;
    // The first test keeps the unsigned subtraction from wrapping when the clock reads less than
    // the stamp, as when 0 was armed as 1.
    if (now < timer || now - timer < arm_delay) return false;
    if (host->ap_search_led()) return false;
    vec3f at;
    if (!host->ap_threat(at)) return false;
    // A running approach keeps control here, before the distance and search tests, so coming
    // inside 3.5 m does not end it halfway.
    const uint8_t id = cur_scr_id;
    if (is_current() && (id == ai_script_ids::scr_approach || id == ai_script_ids::scr_lookaround_failover))
        return true;
    if (approach_detail::dist2(at, host->ap_position()) > switch_distance * switch_distance) {
        const uint8_t role = host->ap_search_role();
        if ((role >= 1 && role <= 10) || role == 12 || role == 13) return true;
        return host->ap_alone();
    }
    (void)restricted;
    return !host->ap_search_wants();
}

uint8_t approach_task::default_script_id() {
    vec3f at;
    if (!host || !host->ap_threat(at)) return ai_script_ids::scr_lookaround;
    return approach_detail::dist2(at, host->ap_position()) > switch_distance * switch_distance
               ? ai_script_ids::scr_approach
               : ai_script_ids::scr_lookaround;
}

bool approach_task::near_threat() {
    if (!host) return false;
    // Called at the part's start and on each update, so the pace follows the path: 12 m straight
    // sets type 4, 5 m straight sets type 1, and 2 m with a bend is still type 4 and no arrival.
    const float length = host->ap_path_length();
    if (!host->ap_path_straight() || length > 10.0f) {
        host->ap_set_movement_type(4);
        return false;
    }
    if (length > 3.0f) {
        host->ap_set_movement_type(1);
        return false;
    }
    host->ap_arrived();
    return true;
}

bool approach_task::start_part(const ai_part& p) {
    switch (p.part) {
    case ai_part_ids::part_get_path_to_threat: {
        // Up to 3 m off the threat, whatever the script says.
        ai_part q = p;
        // The part belongs to the script, so the distance is changed in a copy.
        q.data[0].set_fp32(3.0f);
        return scripted_task::start_part(q);
    }
    case ai_part_ids::part_move_to_threat_checked:
        if (near_threat()) {
            part_done(this, false);
            return true;
        }
        return scripted_task::start_part(p);
    default:
        return scripted_task::start_part(p);
    }
}

bool approach_task::update_part(const ai_part& p) {
    if (p.part == ai_part_ids::part_move_to_threat_checked && near_threat()) {
        part_done(this, false);
        return true;
    }
    return scripted_task::update_part(p);
}

void approach_task::restart_timer() {
    if (timer && host) timer = host->ap_now() ? host->ap_now() : 1;
}

void approach_task::rewind_timer() {
    if (!timer || !host) return;
    const uint32_t now = host->ap_now();
    // Ages the stamp to the end of the hold: at 25000 it becomes 15000, and recently_armed turns
    // false. On an early clock it stops at 1, since 0 would disarm the timer.
    timer = now > search_hold ? now - search_hold : 1;
}

bool approach_task::recently_armed() const {
    if (!timer || !host) return false;
    const uint32_t now = host->ap_now();
    return now >= timer && now - timer < search_hold;
}

void approach_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    // A past stamp; the unarmed 0 goes as the age form's own mark.
    uint32_t t = timer;
    io(ar, "_timer", io_time_age(t, host ? host->ap_now() : 0));
}

bool approach_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    uint32_t t = 0;
    io(ar, "_timer", io_time_age(t, host ? host->ap_now() : 0));
    if (ar.failed()) return false;
    // Set only once the archive has held up, so a failed read leaves the old timer in place.
    timer = t;
    return true;
}
