/*
 * Keeps what group members perceived in fixed stores of records and passes that knowledge between
 * neighbours. A record's owner mask holds the members that perceived the object themselves, and
 * its squad mask adds those that were told. The sharing pass first trims the squad and perception
 * masks back to the owners, then widens them again along chains of nearby members. Member bits are
 * positions in the group, so a departing member's bit has to leave all six stores. Loading and
 * saving visit the stores in the same order, since the archive holds them one after another.
 */
#include "ai/groups/group_memory.h"

#include <algorithm>
#include <cmath>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/refs/object_links.h"

vec3f unknown_position() {
    const float n = std::log(-1.0f);
    return vec3f{n, n, n};
}

// Dropping obj is what makes the slot count as free. Both positions become NaN, so position()
// yields NaN until something is perceived.
void memory_info::reset() {
    position_state = 0;
    feel = real = unknown_position();
    ground2 = -1;
    obj_alive = alive_unknown;
    obj_reg = 0xFFFF;
    obj.reset();
}

vec3f memory_info::position(uint32_t now) const {
    if (position_state == 2) return real;
    if (position_state != 1) return feel;
    // The differences are taken in 64 bits so that unsigned game times and signed ground values
    // subtract without wrapping. With ground0 1000, ground1 3000 and now 1500, f is 0.25, so a
    // feel.x of 0 and a real.x of 8 give 2. An empty or reversed span gives the real position.
    const int64_t span = int64_t(ground1) - int64_t(ground0);
    float f = span > 0 ? float(int64_t(now) - int64_t(ground0)) / float(span) : 1.0f;
    f = std::clamp(f, 0.0f, 1.0f);
    return vec3f{feel.x + (real.x - feel.x) * f, feel.y + (real.y - feel.y) * f,
                 feel.z + (real.z - feel.z) * f};
}

bool memory_info::io_info(archive_stream& ar, uint32_t now) {
    io(ar, "feel", feel);
    io(ar, "real", real);
    io(ar, "ground0", ground0);
    io(ar, "ground1", ground1);
    io(ar, "ground2", ground2);
    io(ar, "obj_reg", obj_reg);
    io(ar, "obj_alive", obj_alive);
    entity_link_services* s = object_links_entity_services();
    uint16_t id = 0xFFFF;
    // A reference cannot be stored, so the writer turns it into an entity id and the reader looks
    // it up again. 0xFFFF stands for no object, and also for entity services that are not
    // available.
    if (ar.is_writer()) {
        const ref_counted* e = obj.get<ref_counted>();
        id = s && e ? s->entity_id(e) : uint16_t(0xFFFF);
    }
    io(ar, "obj", id);
    if (!ar.is_writer()) obj = s && id != 0xFFFF ? s->entity_by_id(id) : weak_ref();
    io(ar, "first_time", io_time_age(first_time, now));
    io(ar, "level_time", io_time_age(level_time, now));
    io(ar, "valid_time", io_time_age(valid_time, now));
    return !ar.failed();
}

void memory_record::reset_record() {
    reset();
    owner_mask = squad_mask = 0;
    level_time = 0;
    visual_info = sound_info = hit_info = false;
}

bool memory_record::io_record(archive_stream& ar, uint32_t now) {
    io_info(ar, now);
    io(ar, "owner_mask", owner_mask);
    io(ar, "squad_mask", squad_mask);
    io(ar, "visual_info", visual_info);
    io(ar, "sound_info", sound_info);
    io(ar, "hit_info", hit_info);
    return !ar.failed();
}

bool visual_memory_record::io(archive_stream& ar, uint32_t now) {
    io_record(ar, now);
    ::io(ar, "los_mask", los_mask);
    ::io(ar, "visible_mask", visible_mask);
    ::io(ar, "visible_strict_mask", visible_strict_mask);
    return !ar.failed();
}

void visual_memory_record::update(const weak_ref& object, const vec3f& felt, const vec3f* real_pos,
                                  uint32_t valid, uint32_t member_bit, bool los, bool visible, bool strict,
                                  uint32_t now) {
    if (visible) {
        valid_time = valid;
        // The perception time cannot lie in the future: at now 5000, a valid of 7000 gives 5000,
        // while a valid of 4800 gives 4800.
        level_time = std::min(now, valid);
        // Perceived dead after being perceived alive: the knowledge starts again.
        const bool renewed = obj.cell() == object.cell() && obj_alive == alive_yes && !object.is_alive();
        if (obj.cell() != object.cell()) first_time = now;
        obj = object;
        feel = felt;
        real = real_pos ? *real_pos : felt;
        position_state = 0;
        obj_alive = object.is_alive() ? alive_yes : alive_no;
        visual_info = true;
        // The old masks go before this member's bit is added, so after a perceived death the
        // perceiving member alone knows of it. The others learn it by seeing it themselves or
        // through a later sharing pass, whose delay counts from the new first_time.
        if (renewed) {
            first_time = now;
            owner_mask = squad_mask = los_mask = visible_mask = visible_strict_mask = 0;
        }
        owner_mask |= member_bit;
        squad_mask |= member_bit;
    }
    // Runs for an unseen object too: losing sight clears the member's bit here but leaves its
    // owner bit and the remembered position. With member bit 4, a mask of 7 becomes 3 when the
    // flag is off.
    auto put = [member_bit](uint32_t& m, bool on) { m = on ? (m | member_bit) : (m & ~member_bit); };
    put(los_mask, los);
    put(visible_mask, visible);
    put(visible_strict_mask, strict);
}

bool sound_memory_record::io(archive_stream& ar, uint32_t now) {
    io_record(ar, now);
    ::io(ar, "debug_info", debug_info);
    ::io(ar, "type", type);
    ::io(ar, "disturb_mask", disturb_mask);
    ::io(ar, "light_alert_mask", light_alert_mask);
    ::io(ar, "alert_mask", alert_mask);
    ::io(ar, "danger_mask", danger_mask);
    return !ar.failed();
}

namespace {

// The fewest bytes a record of the kind takes in a plain archive: what bounds a saved count.
template <class R> constexpr uint32_t min_record_bytes() {
    // The 53 bytes are two positions (24), three ground values (12), obj_reg (2), obj_alive (1),
    // the object id (2) and three times (12); then come two masks and three flags. That makes 64
    // for a hit record, 76 for a visual one and 82 for a sound one. A field added to the saved
    // records has to be counted here as well.
    constexpr uint32_t base = 53 + 8 + 3;
    if constexpr (R::mask_count == 3) return base + 12;
    if constexpr (R::mask_count == 4) return base + 1 + 1 + 16;
    return base;
}

// Holds a store's lock for a scope, so the early returns in load release it too.
struct store_guard {
    std::atomic<int32_t>& w;
    explicit store_guard(std::atomic<int32_t>& word) : w(word) { spin_lock_take(w); }
    ~store_guard() { spin_lock_release(w); }
};

} // namespace

template <class R> bool memory_store<R>::load(archive_stream& ar, uint32_t now) {
    store_guard g(lock);
    uint32_t items = 0;
    if (!io(ar, "_items", items)) return false;
    // The count is checked before any slot is touched, so a refused load leaves the records as
    // they were. With 760 bytes left, a visual store accepts at most 10 records.
    const uint32_t room = ar.bytes_left(0) / min_record_bytes<R>();
    if (items > room) {
        log_printf("! load: a memory store of %u records holds bytes for %u", items, room);
        ar.fail("memory store count");
        return false;
    }
    const uint32_t kept = std::min<uint32_t>(items, slots);
    // Slots coming into use are reset before they are read, and slots falling out of use are
    // emptied. Going from 10 records to 4 empties slots 4 to 9.
    for (uint32_t i = count; i < kept; ++i)
        records[i].reset_slot();
    for (uint32_t i = kept; i < count; ++i)
        records[i].reset_slot();
    count = uint16_t(kept);
    for (uint32_t i = 0; i < kept; ++i)
        records[i].io(ar, now);
    // The writer never saves more than the slots; a damaged count's surplus is read and dropped.
    for (uint32_t i = kept; i < items && !ar.failed(); ++i) {
        // Surplus records still have to be read, or the next store would start in the middle of
        // this one.
        R spare;
        spare.io(ar, now);
    }
    return !ar.failed();
}

template <class R> void memory_store<R>::save(archive_stream& ar, uint32_t now) {
    store_guard g(lock);
    // Saves all slots below count, free ones included, so a record keeps its slot index across a
    // save and load.
    uint32_t items = count;
    io(ar, "_items", items);
    for (uint32_t i = 0; i < count; ++i)
        records[i].io(ar, now);
}

template <class R> void memory_store<R>::remove_member_bit(uint32_t k) {
    store_guard g(lock);
    for (uint32_t i = 0; i < count; ++i) {
        R& r = records[i];
        r.owner_mask = mask_without_bit(r.owner_mask, k);
        r.squad_mask = mask_without_bit(r.squad_mask, k);
        // The pointer is to the first perception mask and the loop steps through the ones declared
        // after it, so those fields must stay adjacent and match mask_count. Hit records give null
        // with a count of zero, and the loop does not run.
        uint32_t* m = r.perception_masks();
        for (uint32_t j = 0; j < R::mask_count; ++j)
            m[j] = mask_without_bit(m[j], k);
    }
}

template <class R> void memory_store<R>::withdraw() {
    store_guard g(lock);
    for (uint32_t i = 0; i < count; ++i) {
        R& r = records[i];
        r.squad_mask &= r.owner_mask;
        uint32_t* m = r.perception_masks();
        for (uint32_t j = 0; j < R::mask_count; ++j)
            m[j] &= r.owner_mask;
    }
}

template <class R>
template <class F>
void memory_store<R>::share(uint32_t chain, uint32_t limit, F&& filter) {
    store_guard g(lock);
    for (uint32_t i = 0; i < count; ++i) {
        R& r = records[i];
        // Free slots need no test of their own: a reset record has an empty owner mask and fails
        // the first condition.
        if (!(r.owner_mask & chain) || r.first_time > limit || !filter(static_cast<const memory_record&>(r)))
            continue;
        r.squad_mask |= chain;
        // A perception flag spreads only when a chain member that owns the record has it. With
        // chain 7 and owner 2, a visible mask of 2 becomes 7, but a visible mask of 8 stays 8.
        const uint32_t mine = r.owner_mask & chain;
        uint32_t* m = r.perception_masks();
        for (uint32_t j = 0; j < R::mask_count; ++j)
            if (m[j] & mine) m[j] |= chain;
    }
}

// The member functions are defined in this source, so other sources link against these
// instantiations. They do not cover share, a template of its own, which is instantiated by the
// calls below.
template struct memory_store<visual_memory_record>;
template struct memory_store<sound_memory_record>;
template struct memory_store<hit_memory_record>;

group_memory::~group_memory() {
    clear();
}

void group_memory::withdraw_shares() {
    visual2.withdraw();
    sound2.withdraw();
    hit2.withdraw();
    visual1.withdraw();
    sound1.withdraw();
    hit1.withdraw();
}

void group_memory::share_first_set(uint32_t chain, uint32_t limit) {
    auto all = [](const memory_record&) { return true; };
    visual1.share(chain, limit, all);
    sound1.share(chain, limit, all);
    hit1.share(chain, limit, all);
}

void group_memory::share_second_set(uint32_t chain, uint32_t limit, bool enemies) {
    // Calls with enemies true and false split the second set into two parts that do not overlap.
    // classify runs while the store's lock is held.
    auto kind = [this, enemies](const memory_record& r) { return classify(r) == enemies; };
    visual2.share(chain, limit, kind);
    sound2.share(chain, limit, kind);
    hit2.share(chain, limit, kind);
}

void group_memory::remove_member_bit(uint32_t k) {
    visual1.remove_member_bit(k);
    sound1.remove_member_bit(k);
    hit1.remove_member_bit(k);
    visual2.remove_member_bit(k);
    sound2.remove_member_bit(k);
    hit2.remove_member_bit(k);
}

void group_memory::clear() {
    auto wipe = [](auto& s) {
        store_guard g(s.lock);
        for (auto& r : s.records)
            r.reset_slot();
    };
    wipe(visual1);
    wipe(sound1);
    wipe(hit1);
    wipe(visual2);
    wipe(sound2);
    wipe(hit2);
}

void group_memory::share(share_entry* e, uint32_t n, uint32_t now, float d20, float d21, float d22,
                         const group_path_query* paths, uint32_t* path_queries) {
    if (n <= 1) return;
    // Without this, members who have drifted apart since the last pass would keep what they were
    // told.
    withdraw_shares();
    n = std::min<uint32_t>(n, 32);
    // Only neighbours in this order are measured against one another, so the order decides which
    // chains can form.
    std::sort(e, e + n, [](const share_entry& a, const share_entry& b) {
        return member_order_key(a.position) < member_order_key(b.position);
    });
    // Turns a delay into the latest first_time that may be shared: at now 10000 a delay of 3000
    // gives 7000. A delay longer than now gives 0 instead of wrapping to a huge limit.
    auto before = [now](uint32_t delay) { return delay > now ? 0u : now - delay; };
    uint32_t chain_a = e[0].bit, chain_e = e[0].bit, chain_n = e[0].bit;
    const float far = std::max(d20, d22) + 0.001f;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const vec3f& p = e[i].position;
        const vec3f& q = e[i + 1].position;
        const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
        const float sq = dx * dx + dy * dy + dz * dz;
        float d = 1.0f;
        if (sq > 1.0f) {
            if (path_queries) ++*path_queries;
            d = paths ? paths->path_distance(e[i].sector, e[i + 1].sector, p, q, far, 0.3f) : std::sqrt(sq);
        }
        // A gap at or beyond the range closes the chain, which is shared using the delay of its
        // last member; the next member then opens a new one. With d22 at 20 and gaps of 5 and 30,
        // the first two members share and the third starts afresh.
        if (d >= d22) {
            share_first_set(chain_a, before(e[i].danger_delay));
            chain_a = 0;
        }
        if (d >= d21) {
            share_second_set(chain_e, before(e[i].uber_delay), true);
            chain_e = 0;
        }
        if (d >= d20) {
            share_second_set(chain_n, before(e[i].alert_delay), false);
            chain_n = 0;
        }
        chain_a |= e[i + 1].bit;
        chain_e |= e[i + 1].bit;
        chain_n |= e[i + 1].bit;
    }
    // The loop shares a chain only on reaching a gap, so the chains still open at the end are
    // shared here.
    const share_entry& last = e[n - 1];
    if (chain_a) share_first_set(chain_a, before(last.danger_delay));
    if (chain_e) share_second_set(chain_e, before(last.uber_delay), true);
    if (chain_n) share_second_set(chain_n, before(last.alert_delay), false);
}

bool group_memory::load_state(archive_stream& ar, uint32_t now) {
    // Stops at the first store that fails, leaving the later ones unread. The order must match
    // save_state.
    return visual1.load(ar, now) && sound1.load(ar, now) && hit1.load(ar, now) && visual2.load(ar, now) &&
           sound2.load(ar, now) && hit2.load(ar, now);
}

void group_memory::save_state(archive_stream& ar, uint32_t now) {
    visual1.save(ar, now);
    sound1.save(ar, now);
    hit1.save(ar, now);
    visual2.save(ar, now);
    sound2.save(ar, now);
    hit2.save(ar, now);
}
