// The scare reaction: when it takes control, which reaction it plays, its parts and its saved state.
#include "ai/tasks/human/scary_task.h"

#include <cmath>

#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/math/angles.h"

// Named so the unity batches that join this file with others keep its helpers apart.
namespace scary_detail {

// Levels of the brain's mental state, in rising order. The code compares them by size, so the
// order matters as much as the values.
constexpr uint8_t mental_light_alert = 20, mental_alert = 30, mental_uber_alert = 40, mental_danger = 50;

bool holds(const uint32_t* set, uint32_t id) {
    return (set[id >> 5] >> (id & 31)) & 1u;
}
// Stops at the largest value instead of wrapping: 0xFFFFFFF0 plus 100 gives 0xFFFFFFFF. A wrapped
// deadline would lie in the past and count as reached at once.
uint32_t add_saturated(uint32_t a, uint32_t b) {
    return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b;
}
bool time_reached(uint32_t due, uint32_t now) {
    return now >= due;
}
// Squared distance, so the limits it is compared with are squared as well: 16 means 4 units.
float dist2(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}
// Scripts may give an action as a string or as a named id. Another type gives null, which the
// set-action part treats as a missing action.
const str_shared* name_of(const vs_value& v) {
    if (v.type == vs_value::type_string) return v.string();
    if (v.type == vs_value::type_named_id) return v.name();
    return nullptr;
}
} // namespace scary_detail
namespace sd = scary_detail;

// The position in this table is the action's number on the wire, so both sides need the same
// order. pack_action and apply_packed_action each assume four entries.
const char* const scary_task::actions[4] = {"scary", "scary_simple", "scary_alert", "scary_lookout"};

// ---- configuration and control ------------------------------------------------------------------

void scary_task::configure() {
    // 0xFFFF means the model has no yaw parameter bound. can_activate refuses until there is one,
    // and pre_update tries again when a scare is detected.
    yaw_index = host ? host->scary_yaw_index() : uint16_t(0xFFFF);
    state = state_none;
    // 255 lies above light alert, so detect refuses on the first update; only once pre_update has
    // stored a real state can a rise from calm be seen.
    last_mental = 255;
    intensity = reason = 0;
    cooldown_until = detected_at = danger_until = interrupt_at = 0;
}

// Control follows the state that pre_update sets: from detection until finish. The exception is a
// scared brain in danger, whose scare may be cut short unless it is a near one. There interrupt_at
// of 0 means that no danger part has set a time yet.
bool scary_task::can_activate(bool restricted, bool dead) {
    if (restricted || dead || !host || !host->scary_enabled() || yaw_index == 0xFFFF) return false;
    // A brain come to danger may cut a far or plain scare short once its danger parts allow.
    if (state == state_scared && intensity != intensity_near && interrupt_at != 0 &&
        sd::time_reached(interrupt_at, host->scary_now()) && host->scary_mental_state() == sd::mental_danger)
        return false;
    return state != state_none;
}

// A scare has three scripts by its intensity, and the remaining case, the plain alert, is the
// default of the three. With no state it falls back to standing idle.
uint8_t scary_task::default_script_id() {
    switch (state) {
    case state_scared:
        return intensity == intensity_near  ? ai_script_ids::scr_scary_uber_in
               : intensity == intensity_far ? ai_script_ids::scr_scary_uber_out
                                            : ai_script_ids::scr_scary_alert;
    case state_look_around:
        return ai_script_ids::scr_scary_lookaround;
    case state_danger:
        return ai_script_ids::scr_scary_danger;
    default:
        return ai_script_ids::scr_idle_stand;
    }
}

// The state is kept, so losing control does not end the scare; finish does that. The interrupt
// time is dropped, so a scare that resumes isn't cut short by an old one.
void scary_task::on_deactivate(brain_task* next) {
    interrupt_at = 0;
    if (host) host->scary_set_wait(false);
    scripted_task::on_deactivate(next);
}

// The single place where a running scare goes back to none. It starts the cooldown, during which
// detect refuses a new one.
void scary_task::finish(uint32_t now) {
    state = state_none;
    cooldown_until = sd::add_saturated(now, cooldown_time);
    if (host) host->scary_told("ends its scare");
}

// Reasons 2 and 3 hold a search back for ten seconds after detection; the other reasons allow it
// at once.
bool scary_task::reason_allows_search() const {
    if (reason != 2 && reason != 3) return true;
    return host && host->scary_now() - detected_at >= 10000;
}

// ---- detection ----------------------------------------------------------------------------------

scary_task::detection scary_task::detect(uint32_t now, uint32_t cooldown, uint8_t last, uint8_t mental,
                                         uint32_t since_hit, bool have_record, const scary_sighting& s,
                                         const vec3f& me) {
    detection d;
    // A scare needs a rise from calm to alert between two updates: a last state of 20 or less and
    // a present one of 30 or more. Going from 30 to 40 starts nothing. A hit within the last
    // second also rules it out.
    if (now < cooldown || last > sd::mental_light_alert || mental < sd::mental_alert || since_hit < 1000 ||
        !have_record)
        return d;
    if (!s.known || s.age >= 500) return d;
    // Below the higher alert level the intensity is the plain alert one, whatever the distance.
    // From 40 up it is 0 here, which leaves the choice to the distance.
    const uint8_t base = mental < sd::mental_uber_alert ? intensity_alert : 0;
    const float d2 = sd::dist2(me, s.position);
    // The limit itself counts as far. At 3.5 units the squared distance is 12.25: far for a
    // player, whose limit is 9, but near for the other two cases, whose limit is 16.
    auto by = [&](float near2) {
        return base ? base : uint8_t(d2 >= near2 ? intensity_far : intensity_near);
    };
    // The order settles overlaps: a seen sighting of group 2 is reason 2 even if it is also a
    // player or a threat. The threat case is the only one that does not need the sighting to be
    // seen.
    if (s.seen && s.group == 2) {
        d.reason = 2;
        d.intensity = by(16.0f);
    } else if (s.seen && s.player) {
        d.reason = 1;
        d.intensity = by(9.0f);
    } else if (s.threat) {
        // Reason 4 is a threat less than 2 units from the recorded position, reason 3 one farther
        // away.
        d.reason = sd::dist2(s.position, s.record_position) < 4.0f ? 4 : 3;
        d.intensity = by(16.0f);
    } else {
        return d;
    }
    d.position = s.position;
    return d;
}

// Runs detection while no scare is on, then handles the step into danger. Both compare the present
// mental state with last_mental, the state of the previous update.
void scary_task::pre_update(uint32_t elapsed) {
    (void)elapsed;
    if (!host || !host->scary_alive()) return;
    const uint32_t now = host->scary_now();
    const uint8_t mental = host->scary_mental_state();
    if (state == state_none && host->scary_enabled()) {
        scary_sighting s;
        const bool have = host->scary_sighting_now(s);
        const detection d = detect(now, cooldown_until, last_mental, mental, host->scary_since_hit(), have, s,
                                   host->scary_position());
        // Intensity 0 means that nothing was detected, so the reason and position are taken over
        // only with a real intensity.
        if (d.intensity) {
            // A model loaded after the configuration binds its parameter now.
            if (yaw_index == 0xFFFF) yaw_index = host->scary_yaw_index();
            intensity = d.intensity;
            reason = d.reason;
            last_scary_pos = d.position;
            state = state_scared;
            detected_at = now;
            host->scary_told(d.intensity == intensity_near  ? "is startled close by"
                             : d.intensity == intensity_far ? "is startled from afar"
                                                            : "is startled");
        } else if (last_mental <= sd::mental_light_alert && mental >= sd::mental_alert) {
            // Alerted from calm with nothing to fear that it knows of just now.
            host->scary_told(!have                      ? "keeps calm: no record"
                             : !s.known || s.age >= 500 ? "keeps calm: the record is stale"
                                                        : "keeps calm: nothing to fear");
        }
    }
    // Fires once on the step into danger and not again while it lasts. The first update after
    // configure counts as such a step if the brain is already in danger.
    if (last_mental != sd::mental_danger && mental == sd::mental_danger) {
        const scary_params c = host->scary_class_params();
        danger_until = sd::add_saturated(now, c.danger_timeout);
        host->scary_say(12);
        host->scary_spotted_gesture();
    }
    // Must come last: stored any earlier, it would equal the present state, and neither the rise
    // from calm nor the step into danger would be seen.
    last_mental = mental;
}

// ---- parts --------------------------------------------------------------------------------------

uint32_t scary_task::action_duration(uint32_t now) const {
    // In danger the duration is what is left of the danger time: with danger_until at 8000 and the
    // clock at 5000 it is 3000. Once that has passed it is 1, so the wait is short but not zero.
    if (state == state_danger) return danger_until > now ? danger_until - now : 1;
    return host ? host->scary_class_params().max_timeout : 0;
}

// Turns the scare parts into host calls or into ordinary parts handed to the base task. Without a
// host all parts go to the base task as they are.
bool scary_task::start_part(const ai_part& p) {
    if (!host) return scripted_task::start_part(p);
    const uint32_t now = host->scary_now();
    switch (p.part) {
    case ai_part_ids::part_scary_set_yaw: {
        const vec3f me = host->scary_position();
        const float dx = last_scary_pos.x - me.x, dz = last_scary_pos.z - me.z;
        // A scare straight above or below, or on the NPC's own spot, has no direction on the
        // ground, so yaw 0 is taken.
        const float toward = dx == 0.0f && dz == 0.0f ? 0.0f : std::atan2(dx, dz);
        // The yaw is kept relative to the heading and in radians, since pack_action reads it
        // later; the host gets degrees, so pi/2 arrives as 90.
        yaw = angle_diff_q16(toward, host->scary_heading());
        host->scary_set_yaw_degrees(yaw * (180.0f / k_pi));
        part_done(this, false);
        return true;
    }
    case ai_part_ids::part_scary_end:
        if (state == state_scared) {
            task_brain* b = brain();
            const bool to_cover = b && sd::holds(b->task_preconds(), ai_precond_ids::precond_combat_cover);
            // With a combat cover at hand, a draw of 0.3 or more ends the scare at once. A lower
            // draw goes on to the mental state like a brain without cover, and may still lead to
            // looking around.
            if (to_cover && host->scary_random() >= 0.3f)
                finish(now);
            else if (host->scary_mental_state() == sd::mental_uber_alert)
                state = state_look_around;
            else
                finish(now);
        }
        host->scary_set_wait(false);
        part_done(this, false);
        return true;
    case ai_part_ids::part_scary_lookup_end:
    case ai_part_ids::part_scary_danger_end:
        // Each end part closes its own state only, so a part from one script can't end a scare
        // that has moved on to another state. The wait is released and the part finishes either
        // way.
        if (state == (p.part == ai_part_ids::part_scary_lookup_end ? state_look_around : state_danger))
            finish(now);
        host->scary_set_wait(false);
        part_done(this, false);
        return true;
    case ai_part_ids::part_scary_set_action: {
        host->scary_set_wait(false);
        const uint32_t ms = action_duration(now);
        if (task_brain* b = brain()) b->task_schedule_heavy_update(ms);
        // The timer is set before the action is tried. update_part reads it to decide when to
        // raise the wait flag.
        host->scary_set_part_timer(sd::add_saturated(now, ms));
        const str_shared* n = sd::name_of(p.data[0]);
        if (!n || n->is_null() || n->empty() || !host->scary_play_action(*n, true)) {
            part_failed(this, "cannot find transition/motion");
            return true;
        }
        // Recorded only after the host accepted the action, so pack_action doesn't send one that
        // failed to play.
        current_action = *n;
        return true;
    }
    case ai_part_ids::part_scary_wait: {
        ai_part w;
        w.part = ai_part_ids::part_wait;
        w.data[0].set_u32(action_duration(now));
        return scripted_task::start_part(w);
    }
    case ai_part_ids::part_scary_face_enemy: {
        host->scary_face_mode(1, "ai::part_scary_face_enemy");
        ai_part f;
        f.part = ai_part_ids::part_face_enemy;
        return scripted_task::start_part(f);
    }
    case ai_part_ids::part_scary_danger_activity: {
        const scary_params c = host->scary_class_params();
        // Squared to match dist2. A scare exactly at the far distance gets activity 28, a closer
        // one 11.
        const float far2 = c.far_distance * c.far_distance;
        ai_part a;
        a.part = ai_part_ids::part_danger_activity;
        a.data[0].set_u32(sd::dist2(host->scary_position(), last_scary_pos) >= far2 ? 28u : 11u);
        // Opens the way for can_activate to cut the scare short: with a danger_interrupt of 1500
        // and the clock at 5000, from 6500 on.
        interrupt_at = sd::add_saturated(now, c.danger_interrupt);
        return scripted_task::start_part(a);
    }
    default:
        return scripted_task::start_part(p);
    }
}

bool scary_task::update_part(const ai_part& p) {
    if (!host) return scripted_task::update_part(p);
    switch (p.part) {
    case ai_part_ids::part_scary_set_action:
        // The timer does not end the part. It raises the wait flag once, and the part is done when
        // the host reports the motion idle, be that before or after the time.
        if (sd::time_reached(host->scary_part_timer(), host->scary_now()) && !host->scary_waiting())
            host->scary_set_wait(true);
        if (host->scary_motion_idle()) {
            host->scary_set_wait(false);
            part_done(this, false);
        }
        return true;
    case ai_part_ids::part_scary_wait: {
        ai_part w;
        w.part = ai_part_ids::part_wait;
        return scripted_task::update_part(w);
    }
    case ai_part_ids::part_scary_face_enemy: {
        ai_part f;
        f.part = ai_part_ids::part_face_enemy;
        return scripted_task::update_part(f);
    }
    default:
        return scripted_task::update_part(p);
    }
}

// ---- the wire -----------------------------------------------------------------------------------

uint16_t scary_task::pack_action() const {
    // Spreads -pi to pi over 0 to 255, with 0.5 added for rounding: yaw 0 gives 127.5 plus 0.5, so
    // 128. With "scary_alert", number 2, in the high byte the datum is 640.
    float t = (yaw + k_pi) / k_two_pi * 255.0f + 0.5f;
    // Written as a negated test so that a NaN is caught too; converting one to an integer is
    // undefined.
    if (!(t >= 0.0f)) t = 0.0f;
    if (t > 255.0f) t = 255.0f;
    // 0xFF stays when the current action is none of the four, and apply_packed_action then plays
    // nothing.
    uint8_t index = 0xFF;
    for (uint8_t i = 0; i < 4; ++i)
        if (current_action == str_shared(actions[i])) index = i;
    return uint16_t(uint32_t(t) | uint32_t(index) << 8);
}

void scary_task::unpack_action(uint16_t datum, float& out_yaw, uint8_t& action) {
    // One step is about 1.4 degrees, and zero does not come back exactly: 128 gives pi/255, about
    // 0.7 degrees.
    out_yaw = float(datum & 0xFFu) * k_two_pi / 255.0f - k_pi;
    action = uint8_t(datum >> 8);
}

bool scary_task::apply_packed_action(uint16_t datum) {
    float y = 0.0f;
    uint8_t a = 0;
    unpack_action(datum, y, a);
    if (!host) return false;
    // The yaw is applied before the action is checked, so a datum with an unknown action still
    // turns the parameter.
    host->scary_set_yaw_degrees(y * (180.0f / k_pi));
    // A peer's byte past the four actions plays nothing.
    if (a >= 4) return false;
    return host->scary_play_action(str_shared(actions[a]), false);
}

// ---- saved state --------------------------------------------------------------------------------

void scary_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    const uint32_t now = host ? host->scary_now() : 0;
    // The archive calls take variables they can also write to, and this method is const, so copies
    // of the fields are passed.
    vec3f pos = last_scary_pos;
    io(ar, "_last_scary_pos", pos);
    uint8_t s = state, m = last_mental, i = intensity, r = reason;
    io(ar, "_state", s);
    io(ar, "_mental_state", m);
    io(ar, "_scary_intensity", i);
    uint32_t t = cooldown_until;
    // The times go through io_time_left with the present clock, and load_state gives it its own
    // clock, so a deadline is not tied to the clock of the saving session.
    io(ar, "_cooldown", io_time_left(t, now));
    io(ar, "_scary_reason", r);
    t = danger_until;
    io(ar, "_danger_timer", io_time_left(t, now));
    t = interrupt_at;
    io(ar, "_interrupt_timer", io_time_left(t, now));
}

bool scary_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    const uint32_t now = host ? host->scary_now() : 0;
    vec3f pos{0.0f, 0.0f, 0.0f};
    uint8_t s = 0, m = 255, i = 0, r = 0;
    uint32_t cooldown = 0, danger = 0, interrupt = 0;
    io(ar, "_last_scary_pos", pos);
    io(ar, "_state", s);
    io(ar, "_mental_state", m);
    io(ar, "_scary_intensity", i);
    io(ar, "_cooldown", io_time_left(cooldown, now));
    io(ar, "_scary_reason", r);
    io(ar, "_danger_timer", io_time_left(danger, now));
    io(ar, "_interrupt_timer", io_time_left(interrupt, now));
    // Nothing of this task is assigned before this test, so a failed archive leaves its own fields
    // unchanged, though the base task has already loaded.
    if (ar.failed()) return false;
    // A position that is not finite would spread into the yaw and the distances, so it is replaced
    // by the origin.
    last_scary_pos =
        std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(pos.z) ? pos : vec3f{0.0f, 0.0f, 0.0f};
    // Out-of-range states and intensities start over.
    state = s > state_danger ? uint8_t(state_none) : s;
    last_mental = m;
    intensity = i > intensity_alert ? uint8_t(0) : i;
    cooldown_until = cooldown;
    reason = r;
    danger_until = danger;
    interrupt_at = interrupt;
    return true;
}
