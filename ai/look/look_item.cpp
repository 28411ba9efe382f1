/*
 * Builds timed look items, weighs them at a given moment, and keeps them in lists guarded by a
 * spin lock. An item starts in make, gets its target or point when a list adds it, and leaves
 * through removal, replacement, prune, clear or flush. Prune and flush copy the end callbacks out
 * under the lock and invoke them only after releasing it. Times are unsigned milliseconds on the
 * caller's clock, so one list needs the same clock for every call. Saving and loading go through
 * the same io functions, which branch on the archive's direction.
 */
#include "ai/look/look_item.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/callbacks/callback_ref.h"
#include "core/log/log.h"
#include "core/refs/object_links.h"
#include "core/threading/spin_lock.h"

namespace look_lists {

// Holds the lock for one scope, so each early return in the list methods releases it too. Copying
// is deleted because a second destructor would release the lock again.
class list_hold {
  public:
    explicit list_hold(std::atomic<int32_t>& w) : w_(w) { spin_lock_take(w_); }
    ~list_hold() { spin_lock_release(w_); }
    list_hold(const list_hold&) = delete;
    list_hold& operator=(const list_hold&) = delete;

  private:
    std::atomic<int32_t>& w_;
};

// The w component takes no part, and a NaN coordinate matches nothing, not even itself.
bool same_point(const vec4f& a, const vec4f& b) {
    return std::fabs(a.x - b.x) < 0.001f && std::fabs(a.y - b.y) < 0.001f && std::fabs(a.z - b.z) < 0.001f;
}

// Room for four callbacks without the heap; more go to a vector.
struct end_calls {
    delegate few[4];
    u_vector<delegate> more;
    uint32_t count = 0;
    void add(const delegate& d) {
        // Empty delegates take no slot. With six real ones, four land in the array, two in the
        // vector, and count ends at 6, which is why run bounds its first loop by both count and 4.
        if (d.empty()) return;
        if (count < 4)
            few[count] = d;
        else
            more.push_back(d);
        ++count;
    }
    void run() const {
        for (uint32_t i = 0; i < count && i < 4; ++i)
            few[i].invoke();
        for (const delegate& d : more)
            d.invoke();
    }
};

} // namespace look_lists

using namespace look_lists;

look_item look_item::make(uint32_t now, const delegate& reached, const delegate& end, float interest_value,
                          uint32_t duration_ms, float ramp_seconds, float speed, float max_turn, float clamp,
                          float probability, float eyes_speed) {
    look_item i;
    i.on_reached = reached;
    i.on_end = end;
    i.interest = interest_value;
    const uint32_t duration = duration_ms > 100000000u ? 100000000u : duration_ms;
    i.start_time = i.enable_time = now;
    i.end_time = now + duration;
    // Half a second of ramp in a 2000 ms life is stored as 0.25. A zero life gets no ramp, which
    // avoids dividing by zero.
    i.ramp = duration ? ramp_seconds / (float(duration) * 0.001f) : 0.0f;
    i.speed_coef = speed;
    i.max_angle = max_turn;
    i.clamp_angle = clamp;
    i.look_probability = probability;
    i.eyes_speed_coef = eyes_speed;
    return i;
}

float look_item::weight(uint32_t now) const {
    const float span = float(end_time - start_time);
    const float t = float(now - start_time) / span;
    // Written as a negated test so that NaN fails it too: a zero span gives 0/0 or infinity, and a
    // time before the start wraps to a huge value. All of these weigh 0.
    if (!(t >= 0.0f && t <= 1.0f)) return 0.0f;
    const float r = ramp;
    float d = 1.0f;
    // With a ramp of 0.25, d is 0.8 at t = 0.25 and 0.96 at t = 0.5, and at t = 0.875 the fade has
    // u = 0.5 and d = 0.5. A ramp of 0 enters neither branch, as t is at most 1, so d stays 1 and
    // nothing divides by r.
    if (r != 0.0f && t < 1.0f - r) {
        d = 1.0f - std::exp(std::log(0.2f) / r * t);
    } else if (t > 1.0f - r) {
        const float u = (1.0f - t) / r;
        d = 3.0f * u * u - 2.0f * u * u * u;
    }
    const float w = d * interest;
    return w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
}

bool look_item::is_alive(uint32_t now) const {
    // The end is inclusive: an item ending at 3000 still lives at 3000 and is dead at 3001.
    if (end_time < now) return false;
    return !look_at_target || target.is_alive();
}

bool look_item::io(archive_stream& ar, uint32_t now) {
    ::io(ar, "pos", pos);
    callback_ref::io(ar, 0, on_end);
    entity_link_services* s = object_links_entity_services();
    uint16_t id = 0xFFFF;
    // The target travels as an entity id, with 0xFFFF for none, because a reference means nothing
    // in a later session.
    if (ar.is_writer()) {
        const ref_counted* e = target.get<ref_counted>();
        id = s && e ? s->entity_id(e) : uint16_t(0xFFFF);
    }
    ::io(ar, "target", io_entity_link(id));
    if (!ar.is_writer()) {
        target = s && id != 0xFFFF ? s->entity_by_id(id) : weak_ref();
        // Neither the reached callback nor the clamp angle is in the stream, so loading resets
        // both rather than keep values from before.
        on_reached.clear();
        clamp_angle = 0.0f;
    }
    ::io(ar, "start_time", io_time_age(start_time, now));
    ::io(ar, "end_time", io_time_age(end_time, now));
    ::io(ar, "interest", interest);
    ::io(ar, "ramp", ramp);
    ::io(ar, "speed_coef", speed_coef);
    ::io(ar, "eyes_speed_coef", eyes_speed_coef);
    ::io(ar, "look_at_target", look_at_target);
    bool on = enabled != 0;
    ::io(ar, "enabled", on);
    enabled = on ? 1 : 0;
    ::io(ar, "enable_time", enable_time);
    ::io(ar, "look_probability", look_probability);
    ::io(ar, "max_angle", max_angle);
    return !ar.failed();
}

// ---- lists ----------------------------------------------------------------------------------------

void look_item_list::remove_at_locked(uint32_t i) {
    if (i >= items_.size()) return;
    // Removing index 1 of A, B, C, D leaves A, D, C, so indices held from before may now name
    // another item. The caller must already hold the lock.
    if (i + 1 < items_.size()) items_[i] = items_.back();
    items_.pop_back();
}

void look_item_list::remove_at(uint32_t i) {
    list_hold hold(lock_);
    remove_at_locked(i);
}

void look_item_list::add_for_target(const weak_ref& target, const look_item& item, uint32_t now) {
    if (item.end_time == now) return;
    list_hold hold(lock_);
    float interest = item.interest;
    for (uint32_t i = 0; i < items_.size(); ++i) {
        const look_item& o = items_[i];
        // Ramped items for the same target are passed over and stay beside the new one.
        if (o.target.cell() != target.cell() || o.ramp != 0.0f) continue;
        // The interest must be read before the removal, which may overwrite the slot that o refers
        // to.
        if (o.start_time == now && o.interest > interest) interest = o.interest;
        remove_at_locked(i);
        break;
    }
    look_item* n = items_.push_back(item);
    if (!n) return;
    n->target = target;
    n->interest = interest;
    n->look_at_target = true;
}

void look_item_list::add_at_point(const vec4f& point, const look_item& item, uint32_t now) {
    if (item.end_time == now) return;
    list_hold hold(lock_);
    for (uint32_t i = 0; i < items_.size(); ++i)
        if (same_point(items_[i].pos, point)) {
            remove_at_locked(i);
            break;
        }
    look_item* n = items_.push_back(item);
    if (n) n->pos = point;
}

uint32_t look_item_list::prune(uint32_t now) {
    end_calls calls;
    uint32_t removed = 0;
    {
        list_hold hold(lock_);
        uint32_t kept = 0;
        for (uint32_t i = 0; i < items_.size(); ++i) {
            if (!items_[i].is_alive(now)) {
                // The callback is copied before a later survivor can be moved over this slot.
                calls.add(items_[i].on_end);
                ++removed;
                continue;
            }
            if (kept != i) items_[kept] = items_[i];
            ++kept;
        }
        while (items_.size() > kept)
            items_.pop_back();
    }
    calls.run();
    return removed;
}

void look_item_list::clear() {
    list_hold hold(lock_);
    items_.free();
}

// The callbacks run once the list is empty and unlocked: one that touches the list cannot deadlock.
void look_item_list::flush() {
    end_calls calls;
    {
        list_hold hold(lock_);
        for (const look_item& i : items_)
            calls.add(i.on_end);
        items_.free();
    }
    calls.run();
}

// The index is good only until the list next changes, since the lock is gone on return.
int32_t look_item_list::index_of(const weak_ref& target) const {
    list_hold hold(lock_);
    for (uint32_t i = 0; i < items_.size(); ++i)
        if (items_[i].target.cell() == target.cell()) return int32_t(i);
    return -1;
}

uint32_t look_item_list::size() const {
    list_hold hold(lock_);
    return items_.size();
}

bool look_item_list::item_at(uint32_t i, look_item& out) const {
    list_hold hold(lock_);
    if (i >= items_.size()) return false;
    // Copied out because a reference into the list could dangle once the lock is released.
    out = items_[i];
    return true;
}

bool look_item_list::extend(uint32_t i, uint32_t now) {
    list_hold hold(lock_);
    if (i >= items_.size()) return false;
    look_item& it = items_[i];
    const uint32_t life = it.end_time - it.start_time;
    // The sum is 64-bit so that it cannot wrap before the cap. The start stays put, so the life
    // grows: an item from 1000 to 3000 extended at 2500 ends at 4500, and its next extension adds
    // 3500.
    const uint64_t until = uint64_t(now) + (life ? life : 3600000u);
    const uint32_t end = until > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(until);
    if (end > it.end_time) it.end_time = end;
    return true;
}

delegate look_item_list::take_reached(uint32_t i) {
    list_hold hold(lock_);
    if (i >= items_.size()) return delegate();
    // Copy and clear share one hold, so two threads cannot both get the call; the caller invokes
    // it outside the lock.
    const delegate d = items_[i].on_reached;
    items_[i].on_reached.clear();
    return d;
}

namespace look_lists {
// The fewest bytes one saved item takes (a plain archive's values alone).
constexpr uint32_t min_item_bytes = 16 + 1 + 2 + 4 * 2 + 4 * 4 + 1 + 1 + 4 + 4 * 2;
} // namespace look_lists

bool look_item_list::io(archive_stream& ar, uint32_t now) {
    list_hold hold(lock_);
    uint32_t count = items_.size();
    ::io(ar, "items", count);
    if (ar.failed()) return false;
    if (!ar.is_writer()) {
        // The count is checked before any memory is reserved for it. At 57 bytes an item, 570
        // bytes left allow 10 items and a count of 11 fails. A change to the fields an item saves
        // must be matched in min_item_bytes, or valid saves could be refused.
        const uint32_t room = ar.bytes_left(0) / min_item_bytes;
        if (count > 0xFFFFu || count > room) {
            log_printf("! load: %u look items in bytes for %u", count, room);
            ar.fail("look items count");
            return false;
        }
        if (!items_.resize(count)) {
            ar.fail("look items memory");
            return false;
        }
    }
    for (look_item& i : items_)
        if (!i.io(ar, now)) return false;
    return !ar.failed();
}
