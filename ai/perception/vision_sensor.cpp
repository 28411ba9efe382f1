// The concrete sight: its three configured parameter sets, the switch and blend between them as the
// mental state changes, the configuration and saved state of the sets, and what allies in view
// pass on (an alarmed ally's threat, a dead ally's last enemy).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ai/brain/base_brain_unit.h"
#include "ai/groups/group_memory.h"
#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/containers/u_small_vector.h"
#include "core/log/log.h"

// These defaults stand until load_config reads a configuration. Each survival threshold starts
// equal to its normal twin, so turning survival mode on changes nothing until a configuration
// tells the two apart.
vision_sensor::vision_sensor() {
    // The current set and the three configured ones start alike: a long, slow, demanding sight.
    vision_parameters& p = parameters;
    p.range = 70.0f;
    p.bwd_range = 10.0f;
    p.fov = 2.0943952f;
    p.decrease_value = 0.1f;
    p.velocity_fac = 0.5f;
    p.luminocity_fac = 0.25f;
    p.min_threshold = 0.1f;
    p.threat_threshold = p.surv_threat_threshold = 5.0f;
    p.light_alert_threshold = p.surv_light_alert_threshold = 20.0f;
    p.vis_threshold = p.surv_vis_threshold = 100.0f;
    p.lum_min_distance = p.surv_lum_min_distance = 0.1f;
    p.luminocity_factor = p.min_lum_threshold = 0.0f;
    p.min_update = 0;
    p.near_range_factor = 0.8f;
    p.far_range_factor = 1.0f;
    p.min_distance = 1.0f;
    p.update_divisor = 5;
    p.schedule_divisor = 4;
    p.rays = 1;
    // The range factors, min_distance, the two divisors and rays are not among the archived
    // fields, so load_config leaves them in the sets as they are here.
    destination = sets[0] = sets[1] = sets[2] = p;
}

namespace vision_sets {

// Holds a store's lock word for one scope, so an early way out still releases it. Copying is
// deleted because a second guard on the same word would release it twice.
struct sight_store_guard {
    explicit sight_store_guard(std::atomic<int32_t>& w) : word(w) { spin_lock_take(w); }
    ~sight_store_guard() { spin_lock_release(word); }
    sight_store_guard(const sight_store_guard&) = delete;
    sight_store_guard& operator=(const sight_store_guard&) = delete;
    std::atomic<int32_t>& word;
};

constexpr float fov_max = 3.1241395f, fov_min = 0.17453294f;

const char* const set_prefix[3] = {"free_vision_", "alert_vision_", "danger_vision_"};

// The 18 configured values in their archive order, with their key suffixes; fov is an angle and
// min_update_time the one integer.
enum field_kind : uint8_t { kind_float, kind_angle, kind_u32 };
struct field_ref {
    const char* suffix;
    field_kind kind;
};
// Row i must describe the same value as entry i of float_field, because io_fields walks both with
// one index. The suffixes become part of the archive keys, so changing one changes what is read
// and written.
const field_ref fields[18] = {
    {"range", kind_float},
    {"bwd_range", kind_float},
    {"fov", kind_angle},
    {"min_update_time", kind_u32},
    {"luminocity_fac", kind_float},
    {"luminocity_factor", kind_float},
    {"velocity_fac", kind_float},
    {"decrease_value", kind_float},
    {"min_lum_threshold", kind_float},
    {"min_threshold", kind_float},
    {"threat_threshold", kind_float},
    {"light_alert_threshold", kind_float},
    {"vis_threshold", kind_float},
    {"lum_min_distance", kind_float},
    {"surv_threat_threshold", kind_float},
    {"surv_light_alert_threshold", kind_float},
    {"surv_vis_threshold", kind_float},
    {"surv_lum_min_distance", kind_float},
};

// Entry 3 is null because min_update is no float: a caller has to look at the row's kind first, as
// io_fields does.
float* float_field(vision_parameters& p, uint32_t i) {
    float* const f[18] = {&p.range,
                          &p.bwd_range,
                          &p.fov,
                          nullptr,
                          &p.luminocity_fac,
                          &p.luminocity_factor,
                          &p.velocity_fac,
                          &p.decrease_value,
                          &p.min_lum_threshold,
                          &p.min_threshold,
                          &p.threat_threshold,
                          &p.light_alert_threshold,
                          &p.vis_threshold,
                          &p.lum_min_distance,
                          &p.surv_threat_threshold,
                          &p.surv_light_alert_threshold,
                          &p.surv_vis_threshold,
                          &p.surv_lum_min_distance};
    return f[i];
}

// Serves reading and writing alike, since io gets each value by reference. Prefix and suffix join
// into keys such as "alert_vision_range"; the longest here,
// "_dest_parameters_surv_light_alert_threshold", has 43 characters and fits the buffer.
void io_fields(archive_stream& ar, const char* prefix, vision_parameters& p) {
    char key[64];
    for (uint32_t i = 0; i < 18; ++i) {
        std::snprintf(key, sizeof key, "%s%s", prefix, fields[i].suffix);
        if (fields[i].kind == kind_u32)
            io(ar, key, p.min_update);
        else if (fields[i].kind == kind_angle)
            io(ar, key, io_angle(p.fov));
        else
            io(ar, key, *float_field(p, i));
    }
}

// A value that is no number takes the low bound.
float clampf(float v, float lo, float hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// The configured set's bounds: ranges by set, the field of view at most 179 degrees and a value
// at or below 10 degrees raised to it.
void clamp_config(vision_parameters& p, uint32_t set) {
    if (set == 0) {
        p.range = std::min(p.range, 1000.0f);
        // std::min hands back a NaN first argument unchanged. The negated test is true for it, so
        // it ends at the low bound; the fov test below works the same way.
        if (!(p.range > 0.001f)) p.range = 0.001f;
        p.bwd_range = clampf(p.bwd_range, 1.0f, 10.0f);
    } else {
        p.range = clampf(p.range, set == 1 ? 5.0f : 10.0f, 1000.0f);
        p.bwd_range = clampf(p.bwd_range, set == 1 ? 1.0f : 5.0f, 10.0f);
    }
    p.fov = std::min(p.fov, fov_max);
    if (!(p.fov > fov_min)) p.fov = fov_min;
    // The longest scan interval shrinks from set to set: a configured 5000 ms stays 5000 in set 0,
    // becomes 1000 in set 1 and 500 in set 2.
    const uint32_t most[3] = {100000u, 1000u, 500u};
    p.min_update = std::min(p.min_update, most[set]);
}

void clamp_loaded(vision_parameters& p) {
    // Wider than the configured bounds, because a saved current set may be caught halfway through
    // a blend and then belongs to none of the three sets.
    p.range = clampf(p.range, 0.0f, 1000.0f);
    p.bwd_range = clampf(p.bwd_range, 0.0f, 10.0f);
    p.fov = clampf(p.fov, fov_min, fov_max);
    p.min_update = std::min(p.min_update, 1000000u);
}

// A value driven towards its target: snaps within 0.001 or once the step covers it.
void blend_float(float& current, float target, float rate, float dt) {
    // Each call covers the fraction rate * dt of what is left, so the value eases in. From 70
    // towards 40 at rate 2 and dt 0.1 the first step is -6, giving 64, and the next is -4.8,
    // giving 59.2. A rate of 0 means no transition.
    if (dt < 1e-7f || rate < 1e-7f) return;
    const float diff = target - current;
    if (std::fabs(diff) < 0.001f || rate * dt >= 1.0f) {
        current = target;
        return;
    }
    float step = diff * rate * dt;
    if (std::fabs(step) < 1e-7f) step = diff * rate;
    const float before = current;
    current += step;
    // A step smaller than the float's resolution leaves the sum where it was. Taking the target
    // then ends a blend that would otherwise stand still for good.
    if (std::fabs(current - before) < 1e-7f) current = target;
}

// The integer scan interval moves by at least a millisecond a step.
void blend_u32(uint32_t& current, uint32_t target, float rate, float dt) {
    if (rate < 1e-7f || target == current) return;
    if (rate * dt >= 1.0f) {
        current = target;
        return;
    }
    // Signed and double arithmetic lets the interval fall without wrapping: 1000 towards 500 at
    // rate 2 and dt 0.1 gives -100. From 0 towards 3 the 0.6 is cut to 0, which is why the
    // smallest step below is needed.
    int64_t step = int64_t((double(target) - double(current)) * double(rate) * double(dt));
    if (step == 0) step = target > current ? 1 : -1;
    current = uint32_t(int64_t(current) + step);
}

// This and the three helpers below pick the normal or the survival twin by the set's own flag.
// They return a reference so that blend can write through it.
float& lum_min_of(vision_parameters& p) {
    return p.survival ? p.surv_lum_min_distance : p.lum_min_distance;
}
float& threat_of(vision_parameters& p) {
    return p.survival ? p.surv_threat_threshold : p.threat_threshold;
}
float& light_alert_of(vision_parameters& p) {
    return p.survival ? p.surv_light_alert_threshold : p.light_alert_threshold;
}
float& vis_of(vision_parameters& p) {
    return p.survival ? p.surv_vis_threshold : p.vis_threshold;
}

} // namespace vision_sets

using namespace vision_sets;

// Null without a manager or a squad memory; the callers take that as having no store and record
// nothing.
memory_store<visual_memory_record>* vision_sensor::object_store_of_group() const {
    group_memory* m = manager_ ? manager_->squad_memory() : nullptr;
    return m ? &m->visual1 : nullptr;
}

memory_store<visual_memory_record>* vision_sensor::danger_store_of_group() const {
    group_memory* m = manager_ ? manager_->squad_memory() : nullptr;
    return m ? &m->visual2 : nullptr;
}

bool vision_sensor::interesting_object(const visual_memory_record& r) const {
    // The selector is told of the sighting, and its answer decides whether it counts as noticed.
    // Without a selector nothing does.
    mental_state_selector* m = manager_ ? manager_->dangers() : nullptr;
    return m && m->report_visual(r);
}

bool vision_sensor::interesting_danger(const visual_memory_record& r) const {
    return interesting_object(r);
}

void vision_sensor::set_mental_state(uint8_t state) {
    mental_state = state;
    // States 0, 30 and 50 have a set of their own and take it at once. State 40 drifts towards set
    // 2, and the remaining states drift towards set 1.
    const uint8_t set = state == 0 ? 0 : state == 30 ? 1 : state == 50 ? 2 : 255;
    if (set != 255) {
        parameters = destination = sets[set];
        // Current and destination are equal now, and a speed of 0 makes the blend functions return
        // early.
        transition_speed = 0.0f;
    } else if (state == 40) {
        destination = sets[2];
        transition_speed = transition_speed_of(transition_times[2]);
    } else {
        destination = sets[1];
        transition_speed = transition_speed_of(transition_times[1]);
    }
    // The current set may have a shorter scan interval than before, so due times set under the old
    // one are pulled closer.
    refresh_due_times();
}

void vision_sensor::set_range(uint8_t set, float range) {
    if (set == param_set_all) {
        // The three calls run in order, so the transition time of set 2 decides the speed that
        // remains.
        for (uint8_t s = 0; s < 3; ++s)
            set_range(s, range);
        return;
    }
    if (set > 2) return;
    sets[set].range = range;
    // The current range is not touched here: it moves to the new value over the following updates,
    // through blend.
    destination.range = range;
    transition_speed = transition_speed_of(transition_times[set]);
}

void vision_sensor::switch_sight(bool on) {
    // schedule() holds this lock while it checks and starts sensors, so the switch cannot flip in
    // the middle of a choice.
    lock_guard<spin_lock> hold(vision_throttle::instance().schedule_lock);
    vision_enabled = on;
}

void vision_sensor::set_survival_mode(bool on) {
    survival_mode = on;
    parameters.survival = on;
    // The sets carry the flag too, because set_mental_state copies a whole set over the current
    // one and would otherwise bring the old mode back.
    for (vision_parameters& p : sets)
        p.survival = on;
}

void vision_sensor::blend(uint32_t elapsed) {
    if (elapsed == 0) return;
    const float rate = transition_speed, dt = float(elapsed) * 0.001f;
    vision_parameters& c = parameters;
    vision_parameters& d = destination;
    blend_float(c.range, d.range, rate, dt);
    blend_float(c.bwd_range, d.bwd_range, rate, dt);
    blend_float(c.fov, d.fov, rate, dt);
    blend_u32(c.min_update, d.min_update, rate, dt);
    blend_float(c.luminocity_fac, d.luminocity_fac, rate, dt);
    blend_float(c.luminocity_factor, d.luminocity_factor, rate, dt);
    blend_float(c.velocity_fac, d.velocity_fac, rate, dt);
    blend_float(c.decrease_value, d.decrease_value, rate, dt);
    // Of each normal and survival pair only the twin picked by the set's flag is blended; the
    // other keeps its value.
    blend_float(threat_of(c), threat_of(d), rate, dt);
    blend_float(light_alert_of(c), light_alert_of(d), rate, dt);
    blend_float(vis_of(c), vis_of(d), rate, dt);
    blend_float(c.min_threshold, d.min_threshold, rate, dt);
    blend_float(c.min_lum_threshold, d.min_lum_threshold, rate, dt);
    blend_float(lum_min_of(c), lum_min_of(d), rate, dt);
}

uint32_t vision_sensor::update(uint32_t elapsed, u_vector<look_callback>* callbacks) {
    // With sight off the blend pauses as well, and `noticed` keeps the count of the last pass.
    if (!vision_enabled) return 0;
    noticed = vision_sensor_base::update(elapsed, callbacks);
    base_brain_unit* b = manager_ ? manager_->brain() : nullptr;
    if (noticed && b) b->schedule_heavy_update(0);
    // Has to follow the base update, which has just renewed the view this reads. The due times
    // come last because the blend may have shortened the scan interval.
    pass_on_allies();
    blend(elapsed);
    refresh_due_times();
    return 1;
}

// Allies in clear view (line of sight, visible, strictly visible) pass on their news: an uber-alert
// one its threat, a dead one its last enemy; both land in the second store.
void vision_sensor::pass_on_allies() {
    const ai_npc* n = npc();
    if (!n || !manager_) return;
    const memory_world& w = manager_->world();
    constexpr uint32_t clear_view = vp_los | vp_visible | vp_strict_visible;
    // A crowd of allies mostly has nothing to tell: those are passed over in place, and only the
    // uber-alert and the dead are taken out of the view.
    struct teller {
        weak_ref object;
        uint32_t flags;
    };
    u_small_vector<teller, 8> tellers;
    for_each_in_view([&](const vision_point& e) {
        if ((e.flags & clear_view) != clear_view || !e.object.is_alive() || !w.is_friend(*n, e.object))
            return;
        const base_brain_unit* ally = w.brain_of(e.object);
        // A living ally stays only in news state 40. A dead one passes here and is checked against
        // this member's own memory below.
        if (!ally || (w.object_alive(e.object) && ally->news_state() != 40)) return;
        tellers.push_back(teller{e.object, e.flags});
    });
    const uint32_t t = now();
    for (const teller& e : tellers) {
        const base_brain_unit* ally = w.brain_of(e.object);
        if (!ally) continue;
        const bool los = (e.flags & vp_los) != 0, visible = (e.flags & vp_visible) != 0;
        const base_brain_unit::ally_news news = ally->news();
        if (w.object_alive(e.object)) {
            // The news is read after the selection above, so the state is tested again and the
            // threat must still exist.
            if (news.mental_state != 40 || !news.threat_valid || !news.threat.obj.is_alive()) continue;
            const memory_info& th = news.threat;
            const vec3f real = th.real;
            // The threat is remembered for at least another second: at time 5000 with a threat
            // valid until 5400, the record lasts until 6000.
            update_danger_record(th.obj, th.position(t), &real, std::max(t + 1000u, th.valid_time), los,
                                 visible);
            continue;
        }
        memory_store<visual_memory_record>* s = object_store();
        bool dead = false;
        if (s) {
            // Only the answer leaves this scope, not the record pointer, so nothing points into
            // the store once its lock is released.
            sight_store_guard hold(s->lock);
            const visual_memory_record* r = find_by_object(*s, e.object, member_bit);
            dead = r && r->obj_alive == memory_info::alive_no;
        }
        // The ally being dead is not enough: this member's own record must already say so before
        // the last enemy is passed on.
        if (!dead || !news.last_enemy.obj.is_alive()) continue;
        const memory_info& le = news.last_enemy;
        // The limit is half of FLT_MAX. A coordinate at or above it marks a real position that is
        // not known, and null is passed instead.
        const bool real_known = le.real.x < 1.7014117e38f;
        update_danger_record(le.obj, le.position(t), real_known ? &le.real : nullptr, 0xFFFFFFFFu, los,
                             visible);
    }
}

void vision_sensor::load_config(archive_stream& ar) {
    io(ar, "vision_enabled", vision_enabled);
    for (uint32_t s = 0; s < 3; ++s) {
        io_fields(ar, set_prefix[s], sets[s]);
        char key[64];
        std::snprintf(key, sizeof key, "%stransition_time", set_prefix[s]);
        io(ar, key, transition_times[s]);
        // Clamping has to come after the read, which can bring in any value. The survival flag is
        // not among the archived fields, so it is set again from the sensor's mode.
        clamp_config(sets[s], s);
        sets[s].survival = survival_mode;
    }
    // Loading puts the sight in set 0 without a blend; a mental state set earlier has to be
    // applied again to choose another set.
    parameters = destination = sets[0];
    transition_speed = transition_speed_of(transition_times[0]);
}

void vision_sensor::save_config(archive_stream& ar) {
    io(ar, "vision_enabled", vision_enabled);
    for (uint32_t s = 0; s < 3; ++s) {
        io_fields(ar, set_prefix[s], sets[s]);
        char key[64];
        std::snprintf(key, sizeof key, "%stransition_time", set_prefix[s]);
        io(ar, key, transition_times[s]);
    }
}

bool vision_sensor::io_state(archive_stream& ar) {
    bool survival = parameters.survival;
    io(ar, "_survival_mode", survival);
    io_fields(ar, "_parameters_", parameters);
    io_fields(ar, "_dest_parameters_", destination);
    io(ar, "_transition_speed", transition_speed);
    if (ar.failed()) return false;
    if (!ar.is_writer()) {
        // One saved flag restores both the sensor's mode and the current set's choice of
        // thresholds, so the two agree after a load.
        parameters.survival = survival_mode = survival;
        clamp_loaded(parameters);
        clamp_loaded(destination);
        // A NaN or infinite speed would spread into the blended values, and a negative one would
        // drive them away from their targets; 0 stops the blend.
        if (!std::isfinite(transition_speed) || transition_speed < 0.0f) transition_speed = 0.0f;
        refresh_due_times();
    }
    return true;
}
