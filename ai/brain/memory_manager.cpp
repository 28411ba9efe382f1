/*
 * Keeps what an NPC has seen, heard and felt, and picks its enemy, its danger and its explosive
 * from that. Sounds and hits are written into stores that belong to the NPC's group, where
 * member_bit marks whose knowledge a record is; with no group memory the hearing and feeling
 * record nothing. On an update the sight runs, valid records are offered to the three selectors,
 * stale candidates are dropped and the cheapest valid one is weighed against the last choice.
 * attach must come first, and the chosen records are then kept as quick answers for unforced
 * lookups.
 */
#include "ai/brain/memory_manager.h"

#include <algorithm>
#include <cmath>

#include "ai/groups/ai_group.h"
#include "ai/brain/base_brain_unit.h"
#include "ai/groups/brain_group.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"
#include "core/refs/object_links.h"

// The enemy choice's bonuses and threshold (registered with the AI's variables).
extern console_var<float> los_bonus, visible_bonus, visible_strict_bonus, change_enemy;

namespace {

// Stands in when an owner offers no world, answering with memory_world's own defaults, so world()
// can return a reference and its callers need no null test.
struct bare_world final : memory_world {};
const bare_world g_bare;

// Holds a store's spin lock for a scope, so early returns release it too. Copying is deleted
// because a second holder would release the same lock twice.
class store_hold {
  public:
    explicit store_hold(std::atomic<int32_t>& w) : w_(w) { spin_lock_take(w_); }
    ~store_hold() { spin_lock_release(w_); }
    store_hold(const store_hold&) = delete;
    store_hold& operator=(const store_hold&) = delete;

  private:
    std::atomic<int32_t>& w_;
};

float mm_distance(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The object's own point: within three half-extents of where it stands.
bool near_object(const memory_world& w, const weak_ref& o, const vec3f& p) {
    return mm_distance(w.object_position(o), p) <= 3.0f * w.object_extent(o);
}

// Compares axis by axis, not by length: an offset of 0.4 on all three axes is about 0.69 long and
// still counts as the same spot.
bool differs_by_half(const vec3f& a, const vec3f& b) {
    return std::fabs(a.x - b.x) >= 0.5f || std::fabs(a.y - b.y) >= 0.5f || std::fabs(a.z - b.z) >= 0.5f;
}

} // namespace

// Renews a record from the perceived object; true when the object has just been found dead.
bool refresh_record(memory_info& r, const memory_world& w, uint32_t now, const weak_ref& o, const vec3f* real,
                    const vec3f& position, int32_t position_timeout) {
    // feel is where the object was perceived and real is where it is taken to be, the same point
    // when the caller gives no real one. ground2 goes back to -1 here and stays so unless a map
    // place is found below.
    r.feel = position;
    r.real = real ? *real : position;
    r.ground2 = -1;
    // The old state is read before it is overwritten, because a death is the step from alive to
    // dead; going from unknown to dead does not count.
    const uint8_t was = r.obj_alive;
    r.obj_alive = memory_info::alive_unknown;
    r.obj_reg = 0xFFFF;
    r.obj = o;
    if (!o.is_alive()) return false;
    r.obj_alive = w.object_alive(o) ? memory_info::alive_yes : memory_info::alive_no;
    const bool died = was == memory_info::alive_yes && r.obj_alive == memory_info::alive_no;
    if (died) r.first_time = now;
    const vec3f at = w.object_position(o);
    // A position is off when some axis differs by half a unit or more and the point also lies
    // beyond three extents. For an extent of 0.5 the reach is 1.5, so a sound placed 2 away on x
    // is off and one placed 1 away is not.
    const bool feel_off = differs_by_half(at, r.feel) && !near_object(w, o, r.feel);
    const bool real_off = real && differs_by_half(at, r.real) && !near_object(w, o, r.real);
    if (!feel_off && !real_off) {
        r.real = at;
        int32_t g[3] = {0, 0, -1};
        uint16_t region = 0xFFFF;
        if (w.map_place(o, g, region)) {
            r.ground0 = g[0];
            r.ground1 = g[1];
            r.ground2 = g[2];
            r.obj_reg = region;
        }
        return died;
    }
    // Not where it was felt: the real height is the object's, and the belief moves or stays.
    if (!real) r.real.y = at.y;
    // A timeout of 0 gives state 0 and -1 gives state 2, neither with a time span. Another value
    // gives state 1 and reuses ground0 and ground1 as the start and end of a span: at 5000 with a
    // timeout of 2000 they become 5000 and 7000. ground2 is still -1 then, so the pair is no map
    // place.
    if (position_timeout == 0) {
        r.position_state = 0;
    } else if (position_timeout == -1) {
        r.position_state = 2;
    } else {
        r.position_state = 1;
        r.ground0 = int32_t(now);
        r.ground1 = int32_t(now + uint32_t(position_timeout));
    }
    return died;
}

namespace {

// The newer record supplies the body, while visual_info is raised even when this one is older, so
// the flags tell which senses know the object. The cast copies the memory_info part, so the masks
// are copied on their own. A level_time of 0 means into has no body yet.
void merge_visual(memory_record& into, const visual_memory_record& r) {
    if (r.level_time > into.level_time || into.level_time == 0) {
        static_cast<memory_info&>(into) = r;
        into.owner_mask = r.owner_mask;
        into.squad_mask = r.squad_mask;
    }
    into.visual_info = true;
}

// Works as merge_visual does, and a sound that takes over the body also lowers hit_info.
void merge_sound(memory_record& into, const sound_memory_record& r) {
    if (r.level_time > into.level_time || into.level_time == 0) {
        static_cast<memory_info&>(into) = r;
        into.owner_mask = r.owner_mask;
        into.squad_mask = r.squad_mask;
        into.hit_info = false;
    }
    into.sound_info = true;
}

void merge_hit(memory_record& into, const hit_memory_record& r) {
    // A hit must be more than a second newer to take over the body: one at 9800 against a sight at
    // 9000 compares 8800 with 9000 and just raises hit_info, while one at 10500 replaces it.
    if (r.level_time - 1000u > into.level_time || into.level_time == 0) {
        static_cast<memory_info&>(into) = r;
        into.owner_mask = r.owner_mask;
        into.squad_mask = r.squad_mask;
    }
    into.hit_info = true;
}

memory_record fresh_record() {
    memory_record r;
    r.reset_record();
    return r;
}

bool record_passes(const memory_info& r, bool only_valid, uint32_t now) {
    return !only_valid || r.valid_time >= now;
}

// Under the store's lock: the record found by search, merged in when it passes.
template <class R, class Find>
void merge_from(memory_store<R>* s, memory_record& into, bool only_valid, uint32_t now, Find&& find,
                void (*merge)(memory_record&, const R&)) {
    if (!s) return;
    store_hold hold(s->lock);
    const R* r = find(*s);
    if (r && record_passes(*r, only_valid, now)) merge(into, *r);
}

} // namespace

const memory_world& bare_memory_world() {
    return g_bare;
}

// ---- hearing ----------------------------------------------------------------------------------

uint8_t sound_sensor_base::level_of(uint8_t type, float power) const {
    // Type 4 is danger or nothing: with a danger threshold of 0.8 a type 4 sound of 0.7 gives 0
    // even if it is above the alert threshold. Other types are tested from the alert threshold
    // down and reach 3 at most. The results 1 to 4 pick a mask in update_record.
    if (type == 4) return power >= danger_threshold ? 4 : 0;
    if (power >= alert_threshold) return 3;
    if (power >= light_alert_threshold) return 2;
    if (power >= disturb_threshold) return 1;
    return 0;
}

void sound_sensor_base::update_record(sound_memory_record& r, const weak_ref& o, const vec3f* real,
                                      const vec3f& position, uint32_t position_timeout, uint32_t valid_until,
                                      bool owned, uint8_t type, uint8_t level, const str_shared& debug_info) {
    const uint32_t now = manager_->now();
    r.valid_time = valid_until;
    r.level_time = std::min(now, valid_until);
    // When the object has just died, the marks of the whole group are wiped, and the lines below
    // put back this member's alone.
    if (refresh_record(r, manager_->world(), now, o, real, position, int32_t(position_timeout)))
        r.owner_mask = r.squad_mask = r.disturb_mask = r.light_alert_mask = r.alert_mask = r.danger_mask = 0;
    // A record that is not owned keeps whatever owner and squad bits it had. The feeding of the
    // selectors requires the squad bit, so a record without it is stored but not offered to them.
    if (owned) {
        r.owner_mask |= member_bit;
        r.squad_mask |= member_bit;
    }
    r.debug_info = debug_info;
    r.type = type;
    uint32_t* masks[4] = {&r.disturb_mask, &r.light_alert_mask, &r.alert_mask, &r.danger_mask};
    // The member's bit ends in one mask at most: level 3 sets it in alert_mask and clears it in
    // the other three, and level 0 clears it everywhere.
    for (uint32_t i = 0; i < 4; ++i)
        *masks[i] = level == i + 1 ? (*masks[i] | member_bit) : (*masks[i] & ~member_bit);
}

void sound_sensor_base::hear_danger(const weak_ref& o, const vec3f* real, const vec3f& position,
                                    uint32_t position_timeout, uint32_t valid_until, uint8_t type,
                                    float power, const str_shared& debug_info) {
    memory_store<sound_memory_record>* s = danger_store();
    if (!s || !manager_) return;
    const memory_world& w = manager_->world();
    const ai_npc* npc = manager_->owner();
    if (o.is_alive() && npc && o.cell() == npc->ai_self().cell()) return;
    const uint32_t now = manager_->now();
    sound_memory_record heard;
    {
        store_hold hold(s->lock);
        memory_info key;
        key.reset();
        key.obj = o;
        key.real = o.is_alive() ? w.object_position(o) : position;
        sound_memory_record* r = record_of_key(*s, key);
        if (!r) r = &take_free_slot(*s, now);
        // A danger is remembered for at least two seconds, whatever limit the sound carried. Its
        // record is marked as owned, unlike the object record, where the caller decides.
        const uint32_t until = std::max(now + 2000u, valid_until);
        update_record(*r, o, real, position, position_timeout, until, true, type, level_of(type, power),
                      debug_info);
        // Copied under the lock, because the slot may be rewritten once it is released.
        heard = *r;
    }
    // Outside the store's lock: the report reads the stores again.
    on_danger_heard(heard);
}

void sound_sensor_base::hear_object(const weak_ref& o, const vec3f* real, const vec3f& position,
                                    uint32_t position_timeout, uint32_t valid_until, bool owned, uint8_t type,
                                    float power, const str_shared& debug_info, bool forced) {
    memory_store<sound_memory_record>* s = object_store();
    if (!s || !manager_ || !o.is_alive()) return;
    const memory_world& w = manager_->world();
    const ai_npc* npc = manager_->owner();
    // forced lifts the test of what this NPC can perceive, but not the test of whether the object
    // can be remembered.
    if (!forced && npc && !w.perceivable_by(o, *npc)) return;
    if (!w.memorable(o)) return;
    const uint32_t now = manager_->now();
    sound_memory_record heard;
    {
        store_hold hold(s->lock);
        sound_memory_record* r = record_of_object(*s, o);
        if (!r) r = &take_free_slot(*s, now);
        uint8_t level = level_of(type, power);
        // While the old record is valid its level does not fall: a level 1 noise after an alert
        // leaves the level at 3. An expired or empty record takes the new sound's level as it is.
        if (r->level_time != 0 && r->valid_time >= now) {
            const uint8_t had = (r->danger_mask & member_bit)        ? 4
                                : (r->alert_mask & member_bit)       ? 3
                                : (r->light_alert_mask & member_bit) ? 2
                                : (r->disturb_mask & member_bit)     ? 1
                                                                     : 0;
            level = std::max(level, had);
        }
        const uint32_t until = std::max(now + 2000u, valid_until);
        update_record(*r, o, real, position, position_timeout, until, owned, type, level, debug_info);
        heard = *r;
    }
    on_object_heard(heard);
}

// Decides which of the event's participants the sound is about and how strongly it counts. Part 0
// is the source; when a live source is no enemy, an enemy among the other parts can take its
// place. A weaker sound is noted at place without ownership, a strong one at object with a
// possible look towards it. Returns 1 when the sound reached some threshold, 0 when it did not or
// there is nowhere to store it.
uint32_t sound_sensor_base::hear(const ai_sound_event& e, bool forced, const str_shared& caller_tag) {
    if (!manager_ || !object_store()) return 0;
    const memory_world& w = manager_->world();
    const ai_npc* npc = manager_->owner();
    const float power = e.power;
    // All four thresholds are tested because they are set one by one and need not rise in order.
    const bool heard = power >= disturb_threshold || power >= light_alert_threshold ||
                       power >= alert_threshold || power >= danger_threshold;
    const bool alerting = power >= alert_threshold, dangerous = power >= danger_threshold;
    const sound_participant* p = e.part;
    auto enemy = [&](const sound_participant& q) {
        return q.object.is_alive() && npc && w.is_enemy(*npc, q.object);
    };
    const bool source = p[0].object.is_alive();
    const bool enemy_source = source && enemy(p[0]);
    const bool friend_source = source && !enemy_source;
    const bool d_enemy = friend_source && enemy(p[3]);
    const bool c_enemy = friend_source && e.type != 0 && e.type != 1 && e.type != 5 && enemy(p[2]);
    const bool b_enemy = friend_source && enemy(p[1]);
    // The two picks differ: place prefers part 3, then part 2, and object prefers part 3, then
    // part 1, both falling back to the source. With a friendly source and an enemy in part 1
    // alone, place is still the source, while object is that enemy.
    const sound_participant& place = d_enemy ? p[3] : c_enemy ? p[2] : p[0];
    const sound_participant& object = d_enemy ? p[3] : b_enemy ? p[1] : p[0];
    const bool weak = heard && e.type == 2;
    const bool alert_level = alerting && (enemy_source || b_enemy || c_enemy) && (e.type == 3 || e.type == 4);
    const bool danger_level = dangerous && (enemy_source || b_enemy) && e.type == 4;
    // A type 3 sound below the alert threshold with weak_flag set gets a timeout of 0, which
    // refresh_record turns into position_state 0 when the position is off.
    const uint32_t timeout = e.type == 3 && !alerting && e.weak_flag ? 0u : e.position_timeout;
    (void)weak;
    if (!heard) return 0;
    // An enemy in part 2 can raise alert_level but not pass this test, so the strong branch is
    // left to an enemy source or an enemy in part 1. A type 3 sound from an enemy at the alert
    // threshold goes on below; the same sound under it is recorded here.
    if (!danger_level && !(alert_level && (enemy_source || b_enemy))) {
        const vec3f* real = place.real_known() ? &place.real_position : nullptr;
        hear_danger(place.object, real, place.position, timeout, place.valid_until, e.type, power,
                    caller_tag);
        hear_object(place.object, real, place.position, timeout, place.valid_until, false, e.type, power,
                    caller_tag, forced);
        return 1;
    }
    const vec3f* real = object.real_known() ? &object.real_position : nullptr;
    hear_danger(object.object, real, object.position, timeout, object.valid_until, e.type, power, caller_tag);
    const enemy_selector* em = manager_->enemies();
    // A strong sound from the enemy already chosen is stored as an owned type 4 sound, whatever
    // its type, so accept_with_reason does not refuse that enemy for being heard without danger.
    // For another object ownership needs danger_level.
    if (em && object.object.cell() && em->current.cell() == object.object.cell())
        hear_object(object.object, real, object.position, timeout, object.valid_until, true, 4, power,
                    caller_tag, forced);
    else
        hear_object(object.object, real, object.position, timeout, object.valid_until, danger_level, e.type,
                    power, caller_tag, forced);
    // Told to look: the sight keeps checking where the object was heard (the source for as long
    // as the object allows, another participant until its own limit).
    if (e.notify && object.object.is_alive()) {
        if (vision_sensor* v = manager_->vision()) {
            const bool is_source = &object == &p[0];
            const vec3f at = real                                  ? *real
                             : is_source && p[0].object.is_alive() ? w.object_position(p[0].object)
                                                                   : object.position;
            const uint32_t until = is_source ? 0xFFFFFFFFu : uint32_t(object.look_until);
            v->check_heard_position(object.object, at, 0, 0, 0, until);
        }
    }
    return 1;
}

// The store is the group's, so the members write into the same records and tell their knowledge
// apart by member_bit. Without a group the result is null and hear gives up at its first test.
memory_store<sound_memory_record>* sound_sensor::object_store() const {
    group_memory* m = manager_ ? manager_->squad_memory() : nullptr;
    return m ? &m->sound1 : nullptr;
}

memory_store<sound_memory_record>* sound_sensor::danger_store() const {
    group_memory* m = manager_ ? manager_->squad_memory() : nullptr;
    return m ? &m->sound2 : nullptr;
}

bool sound_sensor::report_sound(const sound_memory_record& r) {
    mental_state_selector* m = manager_ ? manager_->dangers() : nullptr;
    return m && m->report_sound(r);
}

// A negative value leaves that threshold as it was. The sensor compares against copies of one set,
// so the set of the present mental state is copied again, or the change would wait for the next
// switch.
void sound_sensor::set_thresholds(uint8_t set, float disturb, float light_alert, float alert, float danger) {
    if (set > 2) return;
    const float v[4] = {disturb, light_alert, alert, danger};
    for (uint32_t i = 0; i < 4; ++i)
        if (v[i] >= 0.0f) thresholds[set][i] = v[i];
    const base_brain_unit* b = manager_ ? manager_->brain() : nullptr;
    set_mental_state(b ? b->mental_state : 0);
}

void sound_sensor::set_mental_state(uint8_t state) {
    // State 0 uses the first set, 1 to 39 the second and 40 upwards the third, so alert (30) takes
    // the second and danger (50) the third.
    const float* t = thresholds[state == 0 ? 0 : state < 40 ? 1 : 2];
    disturb_threshold = t[0];
    light_alert_threshold = t[1];
    alert_threshold = t[2];
    danger_threshold = t[3];
}

namespace {

const char* const threshold_keys[3][4] = {
    {"free_disturb_threshold", "free_light_alert_threshold", "free_alert_threshold", "free_danger_threshold"},
    {"alert_disturb_threshold", "alert_light_alert_threshold", "alert_alert_threshold",
     "alert_danger_threshold"},
    {"danger_disturb_threshold", "danger_light_alert_threshold", "danger_alert_threshold",
     "danger_danger_threshold"}};

} // namespace

void sound_sensor::load_config(archive_stream& ar) {
    // io reads or writes according to the archive, so one list of fields serves both directions.
    save_config(ar);
}

void sound_sensor::save_config(archive_stream& ar) {
    io(ar, "sound_enabled", sound_enabled);
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < 4; ++i)
            io(ar, threshold_keys[c][i], thresholds[c][i]);
}

// ---- feeling ----------------------------------------------------------------------------------

void hit_sensor_base::feel_hit(const weak_ref& o, const vec3f& position, float strength, uint32_t duration) {
    if (!manager_) return;
    const uint32_t until = manager_->now() + duration;
    feel_danger(o, position, until);
    // The comparison is strict: a strength of exactly 0.001 leaves just the danger record, which
    // is how add_memory asks for danger only, while its 0.01 also makes an object record.
    if (o.is_alive() && strength > 0.001f) feel_object(o, position, until);
}

void hit_sensor_base::feel_danger(const weak_ref& o, const vec3f& position, uint32_t valid_until) {
    memory_store<hit_memory_record>* s = danger_store();
    if (!s || !manager_) return;
    const memory_world& w = manager_->world();
    const ai_npc* npc = manager_->owner();
    if (o.is_alive() && npc && (!w.perceivable_by(o, *npc) || o.cell() == npc->ai_self().cell())) return;
    const uint32_t now = manager_->now();
    store_hold hold(s->lock);
    memory_info key;
    key.reset();
    key.obj = o;
    key.real = o.is_alive() ? w.object_position(o) : position;
    hit_memory_record* r = record_of_key(*s, key);
    if (!r) r = &take_free_slot(*s, now);
    r->level_time = std::min(now, valid_until);
    r->valid_time = valid_until;
    // The real position is passed as unknown with no timeout. A source that has just died loses
    // the whole group's marks before this member's are set again.
    if (refresh_record(*r, w, now, o, nullptr, position, 0)) r->owner_mask = r->squad_mask = 0;
    r->owner_mask |= member_bit;
    r->squad_mask |= member_bit;
}

uint32_t hit_sensor_base::feel_object(const weak_ref& o, const vec3f& position, uint32_t valid_until) {
    memory_store<hit_memory_record>* s = object_store();
    if (!s || !manager_) return 0;
    const memory_world& w = manager_->world();
    const ai_npc* npc = manager_->owner();
    if (o.is_alive() && npc && (!w.perceivable_by(o, *npc) || !w.memorable(o))) return 0;
    const uint32_t now = manager_->now();
    store_hold hold(s->lock);
    hit_memory_record* r = record_of_object(*s, o);
    if (!r) r = &take_free_slot(*s, now);
    r->level_time = std::min(now, valid_until);
    r->valid_time = valid_until;
    if (refresh_record(*r, w, now, o, nullptr, position, 0)) r->owner_mask = r->squad_mask = 0;
    r->owner_mask |= member_bit;
    r->squad_mask |= member_bit;
    return member_bit;
}

memory_store<hit_memory_record>* hit_sensor::object_store() const {
    group_memory* m = manager_ ? manager_->squad_memory() : nullptr;
    return m ? &m->hit1 : nullptr;
}

memory_store<hit_memory_record>* hit_sensor::danger_store() const {
    group_memory* m = manager_ ? manager_->squad_memory() : nullptr;
    return m ? &m->hit2 : nullptr;
}

// ---- selectors --------------------------------------------------------------------------------

uint32_t object_selector::now() const {
    return manager ? manager->now() : 0;
}

namespace {

// Both selectors choose the cheapest valid candidate, dropping the invalid ones as they go.
template <class item, class selector> void choose_cheapest(selector& s) {
    s.selected = -1;
    float best = FLT_MAX;
    uint32_t i = 0;
    while (i < s.items.size()) {
        if (!s.is_valid(s.items[i])) {
            // An invalid candidate is overwritten by the last one and the index stays, so the
            // moved one is tested next; the guard avoids moving an item onto itself. The order of
            // the list is therefore not kept.
            if (i + 1 < s.items.size()) s.items[i] = static_cast<item&&>(s.items.back());
            s.items.pop_back();
            continue;
        }
        // The record is brought up to date before the cost is taken from it. A candidate with an
        // equal cost does not displace an earlier one.
        s.refresh(s.items[i]);
        const float c = s.cost(s.items[i]);
        // The first valid candidate is taken even at the largest score (everything but a held
        // enemy scores that).
        if (s.selected < 0 || c < best) {
            best = c;
            s.selected = int32_t(i);
        }
        ++i;
    }
}

// After a new choice (`chosen`, at time t, `previous` the last choice kept by value when `had`):
// the new one takes over only when the last is no longer valid, or past the inertia when the new
// one is better; else the last stays, put back when the choice dropped it. `same` compares two
// candidates' keys, `find` gives a candidate's index or -1.
template <class item, class selector, class same_fn, class find_fn>
void keep_or_change(selector& s, bool had, item& previous, uint32_t t, same_fn same, find_fn find) {
    if (s.selected < 0) {
        if (had) s.on_change(&previous, nullptr);
    } else if (!had) {
        s.change_time = t;
        s.on_change(nullptr, &s.items[uint32_t(s.selected)]);
    } else if (!same(s.items[uint32_t(s.selected)], previous)) {
        const bool still = s.is_valid(previous);
        // With a change at 10000 and an inertia of 3000, a better candidate cannot take over
        // before 13001. A last choice that is no longer valid gives way at once, without regard to
        // inertia or cost.
        if (!still ||
            (s.change_time + s.inertia() < t && s.is_better(s.items[uint32_t(s.selected)], previous))) {
            s.change_time = t;
            s.on_change(&previous, &s.items[uint32_t(s.selected)]);
        } else {
            int32_t back = find(previous);
            if (back < 0) {
                // choose had dropped it, so it returns with a fresh time, which matters to a
                // selector that forgets by age, as the enemy's does.
                previous.time = t;
                s.items.push_back(previous);
                back = int32_t(s.items.size()) - 1;
            }
            s.selected = back;
        }
    }
    // Moves on with each pass that has a choice, unlike change_time, which marks switches; the
    // enemy's wait later counts from here.
    if (s.selected >= 0) s.select_time = t;
}

// A candidate already listed (at index i) takes a newer record; else a new one is appended, its key
// set by `keyed`. An index names the selection, so growing the list keeps it.
template <class item, class selector, class key_fn>
bool refresh_or_add(selector& s, int32_t i, const memory_record& r, uint32_t time, key_fn keyed) {
    if (i >= 0) {
        item& it = s.items[uint32_t(i)];
        if (it.time < time) {
            it.time = time;
            it.record = r;
        }
        return true;
    }
    item n;
    keyed(n);
    n.time = time;
    n.record = r;
    s.items.push_back(static_cast<item&&>(n));
    return true;
}

} // namespace

// Copies the owner from the manager, so the manager's owner must be set before the selectors are
// bound.
void object_selector::bind(base_memory_manager* m) {
    manager = m;
    owner = m ? m->owner() : nullptr;
}

int32_t object_selector::find(const weak_ref& o) const {
    for (uint32_t i = 0; i < items.size(); ++i)
        if (items[i].object.cell() == o.cell()) return int32_t(i);
    return -1;
}

bool object_selector::add_or_refresh(const weak_ref& o, const memory_record& r, uint32_t time) {
    return refresh_or_add<object_item>(*this, find(o), r, time, [&](object_item& n) { n.object = o; });
}

void object_selector::forget() {
    // The selection is an index and the list is about to close its gaps, so the choice is
    // remembered by object and looked up again; if it was forgotten, selected becomes -1.
    const weak_ref chosen = selected >= 0 ? items[uint32_t(selected)].object : weak_ref();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < items.size(); ++i) {
        if (should_forget(items[i])) continue;
        if (kept != i) items[kept] = static_cast<object_item&&>(items[i]);
        ++kept;
    }
    while (items.size() > kept)
        items.pop_back();
    selected = chosen.cell() ? find(chosen) : -1;
}

void object_selector::clear_items() {
    items.clear();
    selected = -1;
}

void object_selector::refresh(object_item& i) {
    if (manager) manager->refresh_enemy_item(i.object, i.record);
}

void object_selector::choose() {
    choose_cheapest<object_item>(*this);
}

void object_selector::update() {
    // The previous choice is kept by value: the choice may move or drop it.
    const bool had = selected >= 0;
    object_item previous;
    if (had) previous = items[uint32_t(selected)];
    choose();
    keep_or_change(
        *this, had, previous, now(),
        [](const object_item& a, const object_item& b) { return a.object.cell() == b.object.cell(); },
        [this](const object_item& i) { return find(i.object); });
    // current keeps the last chosen object when nothing is selected, so it may name one that is no
    // longer listed.
    if (selected >= 0) current = items[uint32_t(selected)].object;
}

uint32_t place_selector::now() const {
    return manager ? manager->now() : 0;
}

void place_selector::bind(base_memory_manager* m) {
    manager = m;
    owner = m ? m->owner() : nullptr;
}

// Objects decide when both keys have one; if either lacks it, the real positions are compared, so
// a noise without a source can match a known object's place.
bool place_selector::same_key(const memory_info& a, const memory_info& b) {
    if (a.obj.cell() && b.obj.cell()) return a.obj.cell() == b.obj.cell();
    return same_place(a.real, b.real);
}

int32_t place_selector::find(const memory_info& key) const {
    for (uint32_t i = 0; i < items.size(); ++i)
        if (same_key(items[i].key, key)) return int32_t(i);
    return -1;
}

bool place_selector::add_or_refresh(const memory_info& key, const memory_record& r, uint32_t time) {
    return refresh_or_add<place_item>(*this, find(key), r, time, [&](place_item& n) { n.key = key; });
}

void place_selector::forget() {
    memory_info chosen;
    const bool had = selected >= 0;
    if (had) chosen = items[uint32_t(selected)].key;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < items.size(); ++i) {
        if (should_forget(items[i])) continue;
        if (kept != i) items[kept] = static_cast<place_item&&>(items[i]);
        ++kept;
    }
    while (items.size() > kept)
        items.pop_back();
    selected = had ? find(chosen) : -1;
}

void place_selector::clear_items() {
    items.clear();
    selected = -1;
}

void place_selector::refresh(place_item& i) {
    if (manager) manager->refresh_danger_item(i.key, i.record);
}

float place_selector::cost(const place_item& i) const {
    if (!owner || !manager) return 0.0f;
    const uint32_t t = now();
    const vec3f me = owner->ai_npc_position();
    const vec3f at = i.record.position(t);
    float c = mm_distance(me, at);
    // A known thing already seen in that direction makes the place less pressing.
    const vision_sensor* v = manager->vision();
    memory_store<visual_memory_record>* s = v ? v->danger_store() : nullptr;
    if (!s) return c;
    const vec3f d{at.x - me.x, at.y - me.y, at.z - me.z};
    const float dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (dl <= 0.0f) return c;
    const weak_ref self = owner->ai_self();
    for (const visual_memory_record& r : s->records) {
        if (!(r.squad_mask & manager->member_bit) || (r.obj.cell() && r.obj.cell() == self.cell())) continue;
        const vec3f q = r.position(t);
        const vec3f e{q.x - me.x, q.y - me.y, q.z - me.z};
        const float el = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
        if (el <= 0.0f) continue;
        // The dot product over both lengths is the cosine of the angle between the two directions,
        // and 0.9659258 is the cosine of 15 degrees. A place 20 away with something seen inside
        // that cone costs 1020, so an unseen place 300 away is chosen before it.
        if ((d.x * e.x + d.y * e.y + d.z * e.z) / (dl * el) >= 0.9659258f) return c + 1000.0f;
    }
    return c;
}

void place_selector::choose() {
    choose_cheapest<place_item>(*this);
}

void place_selector::update() {
    const bool had = selected >= 0;
    place_item previous;
    if (had) previous = items[uint32_t(selected)];
    choose();
    keep_or_change(
        *this, had, previous, now(),
        [](const place_item& a, const place_item& b) { return same_key(a.key, b.key); },
        [this](const place_item& i) { return find(i.key); });
    if (selected >= 0) current_key = items[uint32_t(selected)].key;
}

// ---- the enemy, danger and explosive choices --------------------------------------------------

namespace {

bool is_enemy_now(const memory_world& w, const ai_npc* npc, const weak_ref& o) {
    return npc && o.is_alive() && w.object_alive(o) && !w.in_safe_place(o) && w.is_enemy(*npc, o);
}

} // namespace

// Three stages: the world must call the object a live enemy outside safety, the memory must hold
// it, and one known by sight alone must be visible now. skip_memory ends after the first stage.
// The reason is written just on refusal, so callers set it beforehand.
bool check_enemy(const base_memory_manager& m, const weak_ref& o, const memory_record& r, bool skip_memory,
                 const char*& reason) {
    if (!o.is_alive()) {
        reason = "enemy is zero";
        return false;
    }
    if (!is_enemy_now(m.world(), m.owner(), o)) {
        reason = "enemy is dead or not enemy or in safety";
        return false;
    }
    if (skip_memory) return true;
    // Forced, so the enemy kept from the last update cannot answer for the stores; an expired
    // record is enough here.
    const memory_record merged = m.object_info_by_link(o, true, false);
    if (!merged.obj.is_alive()) {
        reason = "cannot find memory object";
        return false;
    }
    if (!r.visual_info || r.sound_info) return true;
    if (r.hit_info) return true;
    const vision_sensor* v = m.vision();
    memory_store<visual_memory_record>* s = v ? v->object_store() : nullptr;
    const visual_memory_record* seen = s ? find_by_object(*s, o, m.member_bit) : nullptr;
    if (seen && (seen->visible_mask & m.member_bit)) return true;
    reason = "vision but not visible";
    return false;
}

bool enemy_selector::is_valid(const object_item& i) const {
    const char* reason = "";
    return accept_with_reason(i.object, i.record, false, reason);
}

namespace {

float wrap_pi(float a) {
    // On 16-bit angles, as the turns are.
    const int32_t q = int32_t(std::lround(a * (65536.0f / 6.2831853f)));
    return float(int16_t(uint16_t(q & 0xFFFF))) * (6.2831853f / 65536.0f);
}

float yaw_of(const vec3f& d) {
    return d.x == 0.0f && d.z == 0.0f ? 0.0f : std::atan2(d.x, d.z);
}

} // namespace

// The confirmed enemy and a live locked one pass before the other tests, so neither memory nor
// turning limits can take them away. forced then asks for nothing beyond the world's view. Another
// candidate must pass the hearing and turning tests too. reason is also written on the first two
// acceptances.
bool enemy_selector::accept_with_reason(const weak_ref& o, const memory_record& r, bool forced,
                                        const char*& reason) const {
    if (!manager) {
        reason = "enemy is zero";
        return false;
    }
    if (confirmed(o)) {
        reason = "enemy is my current enemy and locked as my current enemy :)";
        return true;
    }
    if (locked_enemy.is_alive() && o.cell() == locked_enemy.cell() && manager->world().object_alive(o)) {
        reason = "enemy is locked by VS";
        return true;
    }
    if (!check_enemy(*manager, o, r, forced, reason)) return false;
    if (forced) return true;
    // An enemy known by sound and not by sight is refused when its remembered sound is of another
    // type than 4; having seen it skips the test.
    if (!r.visual_info && r.sound_info) {
        const sound_sensor* ss = manager->sound();
        memory_store<sound_memory_record>* st = ss ? ss->object_store() : nullptr;
        if (st) {
            store_hold hold(st->lock);
            const sound_memory_record* h = find_by_object(*st, o, manager->member_bit);
            if (h && h->type != 4) {
                reason = "enemy's danger_type == none";
                return false;
            }
        }
    }
    const base_brain_unit* b = manager->brain();
    if (!b || b->may_turn_body_freely() || !owner) return true;
    float yaw_limit = 0.0f, pitch_limit = 0.0f;
    b->body_turn_limits(yaw_limit, pitch_limit);
    const vec3f from = owner->ai_npc_position(), to = manager->world().object_position(o);
    const vec3f d{to.x - from.x, to.y - from.y, to.z - from.z};
    const vec3f f = owner->ai_facing();
    const float dh = std::sqrt(d.x * d.x + d.z * d.z), fh = std::sqrt(f.x * f.x + f.z * f.z);
    // Both differences are wrapped before they are compared: facing 3.0 with the target at -3.0
    // gives about 0.28, not 6.0. Pitch is taken with y negated on both sides, so the sign
    // convention does not affect the test.
    const float dyaw = wrap_pi(yaw_of(d) - yaw_of(f));
    const float dpitch = wrap_pi(std::atan2(-d.y, dh) - std::atan2(-f.y, fh));
    if (std::fabs(dyaw) <= yaw_limit && std::fabs(dpitch) <= pitch_limit) return true;
    reason = "object cannot turn body";
    return false;
}

// Lower is better. With a confirmed enemy or a live lock, that one scores -FLT_MAX and the others
// FLT_MAX, so no sum of bonuses can change the order.
float enemy_selector::enemy_cost(const object_item& i) const {
    if (!owner || !manager) return 0.0f;
    // The brain's confirmed enemy, else a script's lock, wins over everything.
    const base_brain_unit* b = manager->brain();
    const weak_ref held = b ? b->brain_enemy() : weak_ref();
    if (confirmed(held)) return i.object.cell() == held.cell() ? -FLT_MAX : FLT_MAX;
    if (locked_enemy.is_alive() && manager->world().object_alive(locked_enemy))
        return i.object.cell() == locked_enemy.cell() ? -FLT_MAX : FLT_MAX;
    const uint32_t t = now();
    const memory_world& w = manager->world();
    const vec3f me = owner->ai_npc_position(), at = i.record.position(t);
    // Distance is the base. With the default bonuses an enemy 20 away, in line of sight and
    // visible, costs 20 - 1000 - 5 = -985, so one merely remembered at 5 away loses to it by far.
    float c = mm_distance(me, at);
    const vision_sensor* v = manager->vision();
    memory_store<visual_memory_record>* s = v ? v->object_store() : nullptr;
    if (s) {
        store_hold hold(s->lock);
        if (const visual_memory_record* seen = find_by_object(*s, i.object, manager->member_bit)) {
            const uint32_t bit = manager->member_bit;
            if (seen->los_mask & bit) c -= los_bonus.get();
            if (seen->visible_mask & bit) c -= visible_bonus.get();
            if (seen->visible_strict_mask & bit) c -= visible_strict_bonus.get();
        }
    }
    const weak_ref player = w.level_player();
    const bool is_player = player.cell() && i.object.cell() == player.cell();
    const bool is_current = current.is_alive() && i.object.cell() == current.cell();
    if (is_player) c -= 1.0f;
    if (!is_player) {
        const base_brain_unit* theirs = w.brain_of(i.object);
        // An enemy that has itself chosen this NPC counts as 100 nearer.
        if (theirs && theirs->is_chosen_enemy(owner->ai_self())) c -= 100.0f;
    }
    if (is_player && is_current && !w.network_client()) {
        // A player right behind who looks away is left alone a little.
        const vec3f p = w.object_position(i.object);
        const vec3f d{p.x - me.x, p.y - me.y, p.z - me.z};
        const vec3f look = w.view_direction(i.object);
        // Under 3 units apart, and with the view pointing along the line from the NPC to the
        // player, which means away from the NPC.
        if (d.x * d.x + d.y * d.y + d.z * d.z < 9.0f && look.x * d.x + look.y * d.y + look.z * d.z > 0.0f)
            c += 500.0f;
    }
    if (is_current) c -= 100.0f;
    const vec3f to{at.x - me.x, at.y - me.y, at.z - me.z};
    // Adds half a turn at most, about 3.14, so facing matters between enemies whose costs are
    // close.
    c += std::fabs(wrap_pi(yaw_of(to) - yaw_of(owner->ai_facing())));
    return c;
}

bool enemy_selector::enemy_is_better(const object_item& next, const object_item& previous) const {
    // With the default threshold of 10, a held enemy costing 50 is replaced by one under 40; at
    // exactly 40 it stays.
    return cost(next) < cost(previous) - change_enemy.get();
}

bool enemy_selector::should_forget(const object_item& i) const {
    if (i.object.cell() && (i.object.cell() == locked_enemy.cell() || confirmed(i.object))) return false;
    // Summed in 64 bits so that a long remember time cannot wrap round. An item timed 4000 with
    // 10000 to remember goes after 14000, not at it.
    return uint64_t(i.time) + enemy_remember_time < now();
}

// Two parties must agree: the brain names the object as its enemy, and the world gives this NPC as
// the holder of the melee lock on it. A dead object is not confirmed.
bool enemy_selector::confirmed(const weak_ref& o) const {
    if (!manager || !owner || !o.is_alive() || !manager->world().object_alive(o)) return false;
    const base_brain_unit* b = manager->brain();
    return b && b->is_brain_enemy(o) &&
           manager->world().melee_lock_holder(o).cell() == owner->ai_self().cell();
}

void enemy_selector::on_change(const object_item* previous, const object_item* next) {
    (void)previous, (void)next;
    if (manager && manager->brain()) manager->brain()->refresh_look_now();
}

// Turns the pass's choice into the enemy the NPC holds. A live lock replaces the choice; then a
// choice equal to current settles which record is newer, another live choice becomes current at
// once, and with no live choice a living current is held for a wait before it is let go. A current
// that is dead is dropped without a wait. target_time is 0xFFFFFFFF while no wait is running.
void enemy_selector::update() {
    const bool had = selected >= 0;
    object_item previous;
    if (had) previous = items[uint32_t(selected)];
    choose();
    const uint32_t t = now();
    keep_or_change(
        *this, had, previous, t,
        [](const object_item& a, const object_item& b) { return a.object.cell() == b.object.cell(); },
        [this](const object_item& i) { return find(i.object); });
    const memory_world* w = manager ? &manager->world() : nullptr;
    auto alive = [&](const weak_ref& o) { return o.is_alive() && w && w->object_alive(o); };
    // A live lock wins over the choice.
    if (alive(locked_enemy) &&
        (selected < 0 || items[uint32_t(selected)].object.cell() != locked_enemy.cell())) {
        // Expired memory is accepted, so a locked enemy stays selected even when the senses have
        // lost it.
        memory_record r = manager->object_info_by_link(locked_enemy, true, false);
        int32_t at = find(locked_enemy);
        if (at < 0) {
            object_item n;
            n.object = locked_enemy;
            n.time = t;
            n.record = r;
            items.push_back(static_cast<object_item&&>(n));
            at = int32_t(items.size()) - 1;
        } else {
            items[uint32_t(at)].record = r;
        }
        selected = at;
    }
    const weak_ref chosen = selected >= 0 ? items[uint32_t(selected)].object : weak_ref();
    if (alive(chosen) && alive(current) && chosen.cell() == current.cell()) {
        object_item& it = items[uint32_t(selected)];
        // The record with the later level_time wins in both directions: news replaces
        // enemy_record, and otherwise the item gets the kept record back.
        if (it.record.level_time > enemy_record.level_time) {
            enemy_record = it.record;
            target_time = 0xFFFFFFFFu;
        } else {
            it.record = enemy_record;
        }
    } else if (alive(chosen)) {
        current = chosen;
        enemy_record = items[uint32_t(selected)].record;
        target_time = 0xFFFFFFFFu;
    } else if (alive(current)) {
        // The wait's end is fixed once, when the choice is first missing, so later passes do not
        // push it back.
        if (target_time == 0xFFFFFFFFu) {
            uint32_t extra = 0;
            // Zero is skipped because it cannot be a divisor. Last chosen at 20000 with 3000 fixed
            // and 2000 random, a draw of 1234 ends the wait at 24234.
            if (post_enemy_wait_random) extra = engine_random_step() % post_enemy_wait_random;
            // Capped one below 0xFFFFFFFF, the value that means no wait.
            target_time = uint32_t(
                std::min<uint64_t>(uint64_t(select_time) + post_enemy_wait_static + extra, 0xFFFFFFFEull));
        }
        if (t < target_time) {
            // Held through the wait: the enemy is chosen again from what was last known of it.
            int32_t at = find(current);
            if (at < 0) {
                object_item n;
                n.object = current;
                n.time = t;
                n.record = enemy_record;
                items.push_back(static_cast<object_item&&>(n));
                at = int32_t(items.size()) - 1;
            }
            selected = at;
        } else {
            current = weak_ref();
            enemy_record.reset_record();
            enemy_record.owner_mask = enemy_record.squad_mask = 0;
            enemy_record.level_time = 0;
            target_time = 0xFFFFFFFFu;
        }
    } else if (current.cell()) {
        current = weak_ref();
        target_time = 0xFFFFFFFFu;
    }
}

// Accepts in the forced way, so the object need not be in memory. On refusal an earlier lock stays
// and reason says why.
bool enemy_selector::lock_enemy(const weak_ref& o, const char*& reason) {
    memory_record none;
    none.reset_record();
    if (!accept_with_reason(o, none, true, reason)) return false;
    locked_enemy = o;
    return true;
}

void enemy_selector::reset() {
    // Runs while the lock and the selection are still set and removes just the stale candidates;
    // those that remain can be chosen again on the next update.
    forget();
    locked_enemy = weak_ref();
    current = weak_ref();
    enemy_record.reset_record();
    enemy_record.owner_mask = enemy_record.squad_mask = 0;
    enemy_record.level_time = 0;
    target_time = 0xFFFFFFFFu;
    selected = -1;
}

void enemy_selector::load_config(archive_stream& ar) {
    has_enemy = false;
    save_config(ar);
}

void enemy_selector::save_config(archive_stream& ar) {
    io(ar, "post_enemy_wait_interval_static", post_enemy_wait_static);
    io(ar, "post_enemy_wait_interval_random", post_enemy_wait_random);
    io(ar, "enemy_inertia_time", enemy_inertia_time);
    io(ar, "enemy_remember_time", enemy_remember_time);
}

void enemy_selector::io_state(archive_stream& ar) {
    const uint32_t t = now();
    io(ar, "_target_time", io_time_age(target_time, t));
    io(ar, "_post_enemy_wait_interval_static", post_enemy_wait_static);
    io(ar, "_post_enemy_wait_interval_random", post_enemy_wait_random);
    io(ar, "_enemy_inertia_time", enemy_inertia_time);
    io(ar, "_enemy_remember_time", enemy_remember_time);
    entity_link_services* s = object_links_entity_services();
    weak_ref* links[2] = {&locked_enemy, &current};
    const char* keys[2] = {"_locked_enemy", "_enemy"};
    for (uint32_t k = 0; k < 2; ++k) {
        // Links go through as entity ids, with 0xFFFF for none. On reading, a missing service or
        // that id empties the link.
        uint16_t id = 0xFFFF;
        if (ar.is_writer()) {
            const ref_counted* e = links[k]->get<ref_counted>();
            id = s && e ? s->entity_id(e) : uint16_t(0xFFFF);
        }
        io(ar, keys[k], io_entity_link(id));
        if (!ar.is_writer()) *links[k] = s && id != 0xFFFF ? s->entity_by_id(id) : weak_ref();
    }
    enemy_record.io_record(ar, t);
}

// ---- the manager ------------------------------------------------------------------------------

void base_memory_manager::attach(const ai_npc* owner) {
    owner_ = owner;
    vision_ = &vision_sensor_;
    sound_ = &sound_sensor_;
    hit_ = &hit_sensor_;
    enemies_ = &enemy_selector_;
    dangers_ = &mental_state_selector_;
    explosives_ = &danger_object_selector_;
    vision_->attach(this);
    sound_->attach(this);
    hit_->attach(this);
    enemies_->bind(this);
    dangers_->bind_perception(this);
    explosives_->bind(this);
    set_member_bit(member_bit_of_npc());
}

void base_memory_manager::detach() {
    if (!all_components_set()) return;
    vision_->detach();
    sound_->detach();
    hit_->detach();
    enemies_->clear_owner();
    dangers_->clear_owner();
    explosives_->clear_owner();
    owner_ = nullptr;
    vision_ = nullptr;
    sound_ = nullptr;
    hit_ = nullptr;
    enemies_ = nullptr;
    dangers_ = nullptr;
    explosives_ = nullptr;
}

// Index 3 in the group gives 8. An NPC not yet listed takes the index it would get next, so with 5
// members it gets 32. Past 32 members bits are shared: index 33 gives 2, as index 1 does. Without
// a group the bit is 1.
uint32_t base_memory_manager::member_bit_of_npc() const {
    const brain_group* b = brain_ ? brain_->membership() : nullptr;
    const ai_group* g = b ? b->group() : nullptr;
    if (!g || !g->members) return 1u;
    int32_t i = g->members->index_of(&b->member());
    if (i < 0) i = int32_t(g->members->size());
    return 1u << (uint32_t(i) % 32u);
}

// The sensors mark records with their own copy of the bit and the lookups use the manager's, so
// the four must change together or the NPC would not find its own records.
void base_memory_manager::set_member_bit(uint32_t bit) {
    member_bit = bit;
    vision_sensor_.member_bit = bit;
    sound_sensor_.member_bit = bit;
    hit_sensor_.member_bit = bit;
}

group_memory* base_memory_manager::squad_memory() const {
    const brain_group* b = brain_ ? brain_->membership() : nullptr;
    ai_group* g = b ? b->group() : nullptr;
    return g ? g->memory : nullptr;
}

const memory_world& base_memory_manager::world() const {
    const memory_world* w = owner_ ? owner_->ai_memory_world() : nullptr;
    return w ? *w : g_bare;
}

uint32_t base_memory_manager::now() const {
    return owner_ ? owner_->ai_clock_ms() : 0u;
}

bool base_memory_manager::load_config(archive_stream& ar) {
    vision_sensor_.load_config(ar);
    sound_sensor_.load_config(ar);
    mental_state_selector_.load_config(ar);
    enemy_selector_.load_config(ar);
    // The hearing works with copies of one threshold set, so the free set is applied after the
    // values have been read, not before.
    vision_sensor_.set_mental_state(0);
    sound_sensor_.set_mental_state(0);
    return !ar.failed();
}

void base_memory_manager::save_config(archive_stream& ar) {
    vision_sensor_.save_config(ar);
    sound_sensor_.save_config(ar);
    mental_state_selector_.save_config(ar);
    enemy_selector_.save_config(ar);
}

bool base_memory_manager::load_state(archive_stream& ar) {
    bool valid = false;
    io(ar, "valid", valid);
    // A false flag means save_state wrote nothing more, so reading stops and still succeeds unless
    // the archive itself failed.
    if (!valid || ar.failed()) return !ar.failed();
    if (!vision_sensor_.load_state(ar) || !vision_sensor_.io_state(ar)) return false;
    if (!mental_state_selector_.io_state(ar)) return false;
    enemy_selector_.io_state(ar);
    // The hearing keeps no state: its thresholds are the free set's until the next switch.
    sound_sensor_.set_mental_state(0);
    return !ar.failed();
}

void base_memory_manager::save_state(archive_stream& ar) {
    bool valid = all_components_set();
    io(ar, "valid", valid);
    if (!valid) return;
    // The order must match load_state, which reads the sight, the mental state and the enemy in
    // turn.
    vision_sensor_.save_state(ar);
    vision_sensor_.io_state(ar);
    mental_state_selector_.io_state(ar);
    enemy_selector_.io_state(ar);
}

void base_memory_manager::set_mental_state(uint8_t state) {
    vision_sensor_.set_mental_state(state);
    sound_sensor_.set_mental_state(state);
}

// Plants a memory in one of three ways. With lock_enemy the object is heard as a full-power type 4
// sound good for an hour and then locked; with power it is heard as a sound good for 2.5 seconds;
// otherwise it is felt as a hit good for an hour.
void base_memory_manager::add_memory(const vec3f& position, const weak_ref& o, bool danger_only,
                                     bool lock_enemy, float power) {
    if (!all_components_set()) return;
    const uint32_t t = now();
    ai_sound_event e;
    e.part[0].object = o;
    e.part[0].position = position;
    e.type = 4;
    e.power = 1.0f;
    if (lock_enemy) {
        e.part[0].valid_until = t + 3600000u;
        // Heard first so the stores can know the object when update looks up the locked enemy's
        // record; the lock itself does not need it. forced passes over the perception test.
        sound_->hear(e, true, str_shared("base_memory_manager::add_memory(lock)"));
        const char* reason = "";
        if (!enemies_->lock_enemy(o, reason)) {
            const memory_world& w = world();
            const char* who = o.is_alive() ? w.object_name(o) : "";
            debug_msg("!G cannot lock enemy [%s] for [%s] - [%s]", who ? who : "",
                      owner_ && owner_->ai_npc_name() ? owner_->ai_npc_name() : "", reason);
        }
        return;
    }
    if (power > 0.001f) {
        e.part[0].valid_until = t + 2500u;
        e.power = power;
        const uint8_t m = brain_ ? brain_->mental_state : 0;
        // Type 4 goes with danger (50), 3 with uber alert (40) and 2 with another state, so the
        // same call weighs more the more alarmed the NPC is.
        e.type = m == 40 ? 3 : m == 50 ? 4 : 2;
        sound_->hear(e, false, str_shared("base_memory_manager::add_memory(no lock)"));
        return;
    }
    hit_->feel_hit(o, position, danger_only ? 0.001f : 0.01f, 3600000u);
}

memory_record base_memory_manager::object_info_by_link(const weak_ref& o, bool force, bool only_valid) const {
    // The record kept by the last update answers for the current enemy unless force is set; the
    // selectors' lookups during update force it, because that record is not renewed until the
    // enemy selector is done.
    if (!force && o.cell() == current_enemy.obj.cell()) return current_enemy;
    memory_record r = fresh_record();
    const uint32_t t = now(), bit = member_bit;
    auto by_object = [&](auto& s) { return find_by_object(s, o, bit); };
    // The order sight, sound, hit matters: a later sense must beat the body already merged, and
    // merge_hit asks for more than a second's lead.
    merge_from(vision_ ? vision_->object_store() : nullptr, r, only_valid, t, by_object, &merge_visual);
    merge_from(sound_ ? sound_->object_store() : nullptr, r, only_valid, t, by_object, &merge_sound);
    merge_from(hit_ ? hit_->object_store() : nullptr, r, only_valid, t, by_object, &merge_hit);
    return r;
}

memory_record base_memory_manager::object_info(const memory_info& key, bool force, bool only_valid) const {
    if (!force && key.obj.cell() == current_danger.obj.cell()) return current_danger;
    memory_record r = fresh_record();
    const uint32_t t = now(), bit = member_bit;
    auto by_key = [&](auto& s) { return find_by_key(s, key, bit); };
    merge_from(vision_ ? vision_->danger_store() : nullptr, r, only_valid, t, by_key, &merge_visual);
    merge_from(sound_ ? sound_->danger_store() : nullptr, r, only_valid, t, by_key, &merge_sound);
    merge_from(hit_ ? hit_->danger_store() : nullptr, r, only_valid, t, by_key, &merge_hit);
    return r;
}

// When no sense has a valid record, the old one stays with its three flags lowered: the last known
// position survives, but the candidate no longer counts as seen, heard or felt.
void base_memory_manager::refresh_enemy_item(const weak_ref& o, memory_record& out) const {
    memory_record r = object_info_by_link(o, true, true);
    if (r.obj.is_alive() && (r.visual_info || r.sound_info || r.hit_info))
        out = static_cast<memory_record&&>(r);
    else
        out.visual_info = out.sound_info = out.hit_info = false;
}

void base_memory_manager::refresh_danger_item(memory_info& key, memory_record& out) const {
    memory_record r = object_info(key, true, true);
    if (r.visual_info || r.sound_info || r.hit_info)
        out = static_cast<memory_record&&>(r);
    else
        out.visual_info = out.sound_info = out.hit_info = false;
    // The key takes the memory_info part of the record, so it follows an object or place that has
    // moved since the candidate was added.
    key = out;
}

// The newest record decides, and on equal times the earlier sense in the order sight, sound, hit.
// Nothing found, or an unknown state, counts as not alive.
bool base_memory_manager::is_alive_in_memory(const weak_ref& o, bool force, bool only_valid) const {
    if (!force && o.cell() == current_enemy.obj.cell())
        return current_enemy.obj_alive == memory_info::alive_yes;
    const uint32_t t = now(), bit = member_bit;
    const memory_info* best = nullptr;
    auto consider = [&](const memory_info* r) {
        if (r && record_passes(*r, only_valid, t) && (!best || r->level_time > best->level_time)) best = r;
    };
    if (vision_ && vision_->object_store()) consider(find_by_object(*vision_->object_store(), o, bit));
    if (sound_ && sound_->object_store()) consider(find_by_object(*sound_->object_store(), o, bit));
    if (hit_ && hit_->object_store()) consider(find_by_object(*hit_->object_store(), o, bit));
    return best && best->obj_alive == memory_info::alive_yes;
}

// Offers the live objects of one store to a selector. A record needs this member's squad bit and a
// valid_time not yet past. Its valid_time becomes the candidate's time, so of two senses the one
// that lasts longer keeps the item's record.
template <class R>
void base_memory_manager::feed_first(memory_store<R>* s, object_selector& to,
                                     void (*merge)(memory_record&, const R&)) {
    if (!s) return;
    const uint32_t t = now();
    for (const R& r : s->records) {
        if (r.valid_time < t || !(r.squad_mask & member_bit) || !r.obj.is_alive()) continue;
        // Built in place: every copy of a record counts its object's shared cell once more.
        object_item probe;
        probe.record = fresh_record();
        merge(probe.record, r);
        probe.object = probe.record.obj;
        probe.time = probe.record.valid_time;
        if (to.accept_offer(probe)) to.add_or_refresh(probe.object, probe.record, probe.time);
    }
}

// Offers dangers from one store, with or without an object. A level_time of 0 is an unfilled slot,
// and the NPC itself is passed over. The selector's own is_valid decides before anything is added,
// so refused records do not fill the list.
template <class R>
void base_memory_manager::feed_second(memory_store<R>* s, void (*merge)(memory_record&, const R&)) {
    if (!s) return;
    const uint32_t t = now();
    const weak_ref self = owner_ ? owner_->ai_self() : weak_ref();
    for (const R& r : s->records) {
        if (r.valid_time < t || !(r.squad_mask & member_bit) || r.level_time == 0) continue;
        if (r.obj.cell() && r.obj.cell() == self.cell()) continue;
        place_item probe;
        probe.key = r;
        probe.record = fresh_record();
        merge(probe.record, r);
        probe.time = probe.record.valid_time;
        if (dangers_->is_valid(probe)) dangers_->add_or_refresh(probe.key, probe.record, probe.time);
    }
}

// The order of the steps carries the result. frame_elapsed is set before the danger selector is
// first asked during feeding; the sight runs before its stores are fed; forget precedes the
// selectors' update so the choice is made without stale candidates. The enemy's snapshot is taken
// before dangers_->update, so lookups made from there see this pass's enemy, and the danger's
// snapshot comes last.
void base_memory_manager::update(uint32_t elapsed, u_vector<look_callback>* callbacks) {
    if (!all_components_set()) return;
    ++updates;
    dangers_->frame_elapsed = elapsed;
    vision_->update(elapsed, callbacks);
    feed_first(vision_->object_store(), *enemies_, &merge_visual);
    feed_second(vision_->danger_store(), &merge_visual);
    feed_first(vision_->object_store(), *explosives_, &merge_visual);
    feed_first(sound_->object_store(), *enemies_, &merge_sound);
    feed_second(sound_->danger_store(), &merge_sound);
    feed_first(sound_->object_store(), *explosives_, &merge_sound);
    feed_first(hit_->object_store(), *enemies_, &merge_hit);
    feed_second(hit_->danger_store(), &merge_hit);
    feed_first(hit_->object_store(), *explosives_, &merge_hit);
    enemies_->forget();
    dangers_->forget();
    explosives_->forget();
    enemies_->update();
    explosives_->update();
    // A current that is no longer alive is replaced by an empty record, so lookups do not return a
    // lost object.
    current_enemy = enemies_->current.is_alive() ? enemies_->enemy_record : fresh_record();
    dangers_->update();
    const place_item* d = dangers_->selected_item();
    current_danger = d ? d->record : fresh_record();
}
