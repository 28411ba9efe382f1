// The mental state: how alarming each remembered thing is, the choice of the most alarming one, the
// timers and counters that raise the NPC to alert or let it calm down, and the danger objects'
// acceptance (an explosive about to go off becomes a danger area of the squad).
#include <algorithm>

#include "ai/groups/ai_group.h"
#include "ai/brain/base_brain_unit.h"
#include "ai/groups/brain_group.h"
#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"

namespace mental_levels {

// Holds a store's spin lock for one scope, so leaving a search loop early still unlocks the
// records. Copying is deleted because a second guard on the same word would release it twice.
struct mental_store_guard {
    explicit mental_store_guard(std::atomic<int32_t>& w) : word(w) { spin_lock_take(w); }
    ~mental_store_guard() { spin_lock_release(word); }
    mental_store_guard(const mental_store_guard&) = delete;
    mental_store_guard& operator=(const mental_store_guard&) = delete;
    std::atomic<int32_t>& word;
};

// Sums in 64 bits and stops at the largest value: 0xFFFFFFF0 + 0x20 gives 0xFFFFFFFF. A wrapped
// deadline would be a small number and would look long past.
uint32_t add_sat(uint32_t a, uint32_t b) {
    const uint64_t s = uint64_t(a) + b;
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
}

// The sound part by sound type and level index (0..4), and whether the type counts only from an
// enemy.
uint8_t sound_part(uint8_t type, uint8_t index, bool enemy) {
    // Indexed by the member's level of the sound, which must be 0 to 4. At index 1, type 2 gives 1
    // while a type without its own case gives 3; types 1 and 5 give 0 unless the source is an
    // enemy.
    static const uint8_t plain[5] = {0, 1, 2, 3, 3}, sharp[5] = {0, 1, 2, 4, 4}, other[5] = {0, 3, 3, 4, 4};
    switch (type) {
    case 0:
        return 0;
    case 1:
        return enemy ? plain[index] : 0;
    case 2:
        return plain[index];
    case 3:
        return sharp[index];
    case 5:
        return enemy ? sharp[index] : 0;
    default:
        return other[index];
    }
}

uint8_t vision_index(uint8_t visibility) {
    return visibility >= 4 ? 4 : visibility;
}

} // namespace mental_levels

using namespace mental_levels;

const char* mental_state_selector::state_name(uint8_t state) {
    switch (state) {
    case 0:
        return "free";
    case 10:
        return "disturbed";
    case 20:
        return "light alert";
    case 30:
        return "alert";
    case 40:
        return "uber alert";
    case 50:
        return "danger";
    default:
        return "invalid";
    }
}

void mental_state_selector::reset_counters() {
    la_free_timer = la_alert_timer = a_free_timer = 0;
    sounds_count = vision_value = sound_value = 0;
    disturb_time = 0xFFFFFFFFu;
    mental_state = 0;
}

// Takes the highest of three parts, hit, sound and vision, each 0 to 4. Zero means the record does
// not alarm this member, and is_valid and both report methods reject it on that.
uint8_t mental_state_selector::stimulus_level(const memory_record& r) const {
    if (!r.visual_info && !r.sound_info && !r.hit_info) return 0;
    if (!manager || !owner) return 0;
    const memory_world& w = manager->world();
    const uint32_t bit = manager->member_bit;
    const weak_ref& o = r.obj;
    // Relations are asked only while the link lives; with a dead or empty link the source is
    // neither enemy nor friend. This is apart from obj_alive, which tells a remembered body from a
    // living thing.
    const bool live_link = o.is_alive();
    const bool dead = r.obj_alive == memory_info::alive_no, alive = r.obj_alive == memory_info::alive_yes;
    const bool enemy = live_link && w.is_enemy(*owner, o);
    const bool friendly = live_link && !enemy && w.is_friend(*owner, o);
    // A hit by an enemy is the top level at once; a hit by anybody else adds nothing.
    uint8_t level = r.hit_info && enemy ? 4 : 0;
    if (r.sound_info) {
        const sound_sensor* s = manager->sound();
        memory_store<sound_memory_record>* st = s ? s->object_store() : nullptr;
        bool found = false;
        uint8_t type = 0, index = 0;
        // The highest mask holding this member's bit wins: set in both the alert and the disturb
        // mask, it gives index 3.
        auto take = [&](const sound_memory_record& h) {
            found = true;
            type = h.type;
            index = (h.danger_mask & bit)        ? 4
                    : (h.alert_mask & bit)       ? 3
                    : (h.light_alert_mask & bit) ? 2
                    : (h.disturb_mask & bit)     ? 1
                                                 : 0;
        };
        if (st && o.cell()) {
            // The member's own levels of the sound, whoever else knows of it.
            mental_store_guard hold(st->lock);
            for (const sound_memory_record& x : st->records)
                if (x.obj.cell() == o.cell()) {
                    take(x);
                    break;
                }
        }
        memory_store<sound_memory_record>* places = s ? s->danger_store() : nullptr;
        if (places && !o.cell()) {
            // A sound without a source is remembered only as a place: its levels are there.
            mental_store_guard hold(places->lock);
            // Records without a level time are passed over, and the place is compared because
            // there is no object to match by.
            for (const sound_memory_record& x : places->records)
                if (!x.obj.cell() && x.level_time && same_place(x.real, r.real)) {
                    take(x);
                    break;
                }
        }
        // With no matching sound record left, an enemy's sound still counts as 1 and any other as
        // 0.
        level = std::max<uint8_t>(level, found ? sound_part(type, index, enemy) : uint8_t(enemy ? 1 : 0));
    }
    if (r.visual_info && live_link) {
        const vision_sensor* v = manager->vision();
        uint8_t vis = v ? v->visibility_level(o, nullptr) : 0;
        // This member's own bit among the visible ones lifts the visibility to the top index,
        // whatever level the sensor reports.
        if (v && (v->visible_bits(o) & bit)) vis = 4;
        static const uint8_t alarming[5] = {0, 3, 3, 4, 4}, plain[5] = {0, 1, 2, 3, 3};
        const uint8_t i = vision_index(vis);
        uint8_t part = 0;
        // A friendly NPC's body alarms more than a living enemy at the same visibility: index 1
        // gives 3 for the body and 1 for the enemy.
        if (dead && friendly && w.is_npc(o))
            part = alarming[i];
        else if (alive && enemy)
            part = plain[i];
        else {
            // Whatever is left, such as an item, counts through its active owner, and only when
            // that owner is a living enemy.
            const weak_ref by = w.active_owner(o, manager->now());
            if (by.is_alive() && w.is_enemy(*owner, by)) part = alarming[i];
        }
        level = std::max(level, part);
    }
    return level;
}

// An empty reference passes the first test, since a sound without a source has only a place; a
// reference whose object is gone does not.
bool mental_state_selector::is_valid(const place_item& i) const {
    if (i.record.obj.cell() && !i.record.obj.is_alive()) return false;
    return stimulus_level(i.record) > 0;
}

float mental_state_selector::cost(const place_item& i) const {
    // Each level takes 1000 off the base cost, so level 3 gets 3000 off and level 2 gets 2000. A
    // difference in base cost below 1000 cannot outweigh a level.
    return place_selector::cost(i) - 1000.0f * float(stimulus_level(i.record));
}

void mental_state_selector::on_change(const place_item* previous, const place_item* next) {
    ++changes;
    if (base_brain_unit* b = manager ? manager->brain() : nullptr) b->on_danger_change(previous, next);
}

// Judges the sighting alone: the other two flags are cleared, so stimulus_level sees only the
// vision part. Every accepted report adds the frame's time, so two objects seen in a frame of 30
// add 60.
bool mental_state_selector::report_visual(const visual_memory_record& r) {
    memory_record m;
    static_cast<memory_info&>(m) = r;
    m.owner_mask = r.owner_mask;
    m.squad_mask = r.squad_mask;
    m.visual_info = true;
    m.sound_info = m.hit_info = false;
    if (m.obj.cell() && !m.obj.is_alive()) return false;
    if (stimulus_level(m) == 0) return false;
    vision_value = add_sat(vision_value, frame_elapsed);
    return true;
}

bool mental_state_selector::report_sound(const sound_memory_record& r) {
    memory_record m;
    static_cast<memory_info&>(m) = r;
    m.owner_mask = r.owner_mask;
    m.squad_mask = r.squad_mask;
    m.sound_info = true;
    m.visual_info = m.hit_info = false;
    if (m.obj.cell() && !m.obj.is_alive()) return false;
    if (stimulus_level(m) == 0) return false;
    // Two counters of the same sounds for two rules in update: sounds_count lifts disturbed to
    // light alert, sound_value lifts either low state to alert.
    ++sounds_count;
    ++sound_value;
    return true;
}

// The order matters: the target raises the state, the timers then raise or calm it, the counters
// follow, and a living enemy has the last word. States of 40 and above lie outside both timer
// branches and are not lowered here.
void mental_state_selector::update() {
    place_selector::update();
    const uint32_t t = now();
    // Taken before the target can raise the state, so that entering a low state is noticed further
    // down.
    const uint8_t before = mental_state;
    const place_item* target = selected_item();
    if (target) {
        static const uint8_t raise[5] = {0, 10, 20, 30, 40};
        const uint8_t to = raise[std::min<uint8_t>(stimulus_level(target->record), 4)];
        // A target only raises the state; a weaker one later does not pull it down.
        if (to > mental_state) mental_state = to;
    }
    const base_brain_unit* b = manager ? manager->brain() : nullptr;
    const bool may_calm = !b || b->may_calm_down();
    if (mental_state >= 1 && mental_state <= 29) {
        if (target) {
            // While a target lasts, the calming deadline moves ahead and the alert deadline stands
            // still. With la_alert_time 5000 and a target from 1000 on, alert comes at 6000.
            la_free_timer = std::max(la_free_timer, add_sat(t, la_free_inertia_time));
            if (la_alert_timer == 0) la_alert_timer = add_sat(t, la_alert_time);
            if (t >= la_alert_timer) mental_state = state_alert;
        } else {
            // Without a target the roles swap: the alert deadline is pushed to at least a full
            // la_alert_time from now, so the target must last again, while the calming deadline
            // stands.
            la_alert_timer = std::max(la_alert_timer, add_sat(t, la_alert_time));
            if (la_free_timer == 0) la_free_timer = add_sat(t, la_free_inertia_time);
            if (t >= la_free_timer && mental_state != 0 && may_calm) {
                mental_state = state_free;
                // Back to zero, meaning not armed, so the next disturbance starts a full alert
                // time.
                la_alert_timer = 0;
            }
        }
    }
    // A separate test, not an else: a state that just became alert above gets its calming timer in
    // the same update.
    if (mental_state == state_alert) {
        if (target) {
            a_free_timer = std::max(a_free_timer, add_sat(t, a_free_inertia_time));
        } else {
            if (a_free_timer == 0) a_free_timer = add_sat(t, a_free_inertia_time);
            if (t >= a_free_timer && may_calm) mental_state = state_free;
        }
    }
    // Comes before the reset below, so sounds counted before the state became disturbed still
    // count here once.
    if (mental_state == state_disturbed && sounds_count >= max_sounds_count) mental_state = state_light_alert;
    const bool low_before = before == state_disturbed || before == state_light_alert;
    const bool low_now = mental_state == state_disturbed || mental_state == state_light_alert;
    // Only the step into the low states starts a new count; going from disturbed to light alert
    // keeps the counters and the start time.
    if (!low_before && low_now) {
        sounds_count = vision_value = sound_value = 0;
        disturb_time = t;
    }
    if (mental_state >= 1 && mental_state <= 29) {
        // An unset disturb_time, 0xFFFFFFFF, gives zero elapsed time instead of a wrapped
        // difference.
        const uint32_t since = disturb_time != 0xFFFFFFFFu && t > disturb_time ? t - disturb_time : 0;
        const uint32_t period = survival_mode ? survival_vision_period : vision_period;
        const uint32_t time = survival_mode ? survival_vision_time : vision_time;
        // Both the time since the disturbance and the amount gathered must be reached; many sounds
        // before sound_period has passed do not raise the state yet.
        if (since >= sound_period && sound_value >= sound_count)
            mental_state = state_alert;
        else if (since >= period && vision_value >= time)
            mental_state = state_alert;
    }
    const enemy_selector* es = manager ? manager->enemies() : nullptr;
    if (mental_state < state_uber_alert && es && es->current.is_alive() &&
        manager->world().object_alive(es->current))
        mental_state = state_uber_alert;
}

void mental_state_selector::load_config(archive_stream& ar) {
    // The io calls read or write by the stream's direction, so one list of fields serves both.
    save_config(ar);
}

void mental_state_selector::save_config(archive_stream& ar) {
    io(ar, "la_free_inertia_time", la_free_inertia_time);
    io(ar, "max_sounds_count", max_sounds_count);
    io(ar, "la_alert_time", la_alert_time);
    io(ar, "vision_time", vision_time);
    io(ar, "vision_period", vision_period);
    io(ar, "survival_vision_time", survival_vision_time);
    io(ar, "survival_vision_period", survival_vision_period);
    io(ar, "sound_count", sound_count);
    io(ar, "sound_period", sound_period);
    io(ar, "a_free_inertia_time", a_free_inertia_time);
}

bool mental_state_selector::io_state(archive_stream& ar) {
    const uint32_t t = now();
    // Timers travel as time left, not as clock values, so they stay right when the clock differs
    // at load.
    io(ar, "_la_free_timer", io_time_left(la_free_timer, t));
    io(ar, "_la_alert_timer", io_time_left(la_alert_timer, t));
    io(ar, "_a_free_timer", io_time_left(a_free_timer, t));
    io(ar, "_sounds_count", sounds_count);
    io(ar, "_vision_value", vision_value);
    io(ar, "_sound_value", sound_value);
    io(ar, "_disturb_time", io_time_age(disturb_time, t));
    // Read into a local first, so a refused value never reaches mental_state: 25 and 60 are
    // refused, 30 is taken.
    uint8_t state = mental_state;
    io(ar, "_mental_state", state);
    io(ar, "_survival_mode", survival_mode);
    if (ar.failed() || ar.is_writer()) return !ar.failed();
    if (state > 50 || state % 10 != 0) {
        log_printf("! load: mental state %u is none of 0 to 50 in steps of 10", state);
        ar.fail("mental state");
        return false;
    }
    mental_state = state;
    // A free state starts with clean timers and counters, whatever was read for them.
    if (state == state_free) reset_counters();
    return true;
}

// ---- danger objects ---------------------------------------------------------------------------------

bool danger_object_selector::is_valid(const object_item& i) const {
    if (!i.object.is_alive() || !manager) return false;
    weak_ref thrower;
    uint32_t goes_off = 0;
    if (!manager->world().explosive_thrower(i.object, thrower, goes_off)) return false;
    // 0xFFFFFFFF stands for no time to go off, and the time must lie ahead: at now 5000, an
    // explosive due at 5000 is refused.
    return goes_off != 0xFFFFFFFFu && goes_off > now();
}

bool danger_object_selector::offer(const object_item& i) {
    if (!is_valid(i)) return false;
    base_brain_unit* b = manager ? manager->brain() : nullptr;
    const brain_group* m = b ? b->membership() : nullptr;
    ai_group* g = m ? m->group() : nullptr;
    // The danger area is registered only when the brain belongs to a group with an explosives
    // list; the offer is accepted either way, but registered counts only the former.
    if (g && g->explosives) {
        g->explosives->add(i.object, 1000u, 10.0f, 10000.0f);
        ++registered;
    }
    return true;
}
