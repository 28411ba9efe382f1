// A cover record's stored fields, its transform, the owner lock and the owner state of saved games.
#include <cmath>

#include "ai/covers/cover_table.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/compression/half.h"
#include "core/log/log.h"
#include "core/refs/object_links.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"

namespace {

// Every cover's owner changes under this one lock.
spin_lock& covers_lock() {
    // Made on first use, which the language guarantees to be safe between threads. The methods
    // that take this lock do not call one another while they hold it.
    static spin_lock lock;
    return lock;
}

} // namespace

// ---- the id set -------------------------------------------------------------------------------------

void cover_id_pool::clear() {
    // A set bit means a taken id.
    for (uint64_t& w : bits_)
        w = 0;
    // Word 1023, bit 63 is 1023 * 64 + 63 = 65535. Marking it taken keeps the free-id search from
    // handing it out.
    bits_[1023] = uint64_t(1) << 63; // 0xFFFF names no cover
    for (bool& f : block_free_)
        f = true;
    hint_ = 0;
}

// A block is four words, or 256 ids, and its flag says whether one of them is free. It has to be
// refreshed after every bit change, because take_first skips a block on the flag alone.
void cover_id_pool::summarise(uint32_t block) {
    bool any = false;
    for (uint32_t w = block * 4; w < block * 4 + 4; ++w)
        any = any || bits_[w] != ~uint64_t(0);
    block_free_[block] = any;
}

// Gives the wanted id if it is free, otherwise some other free one, so the caller compares the
// result with what it asked for. A result of 0xFFFF means none is left.
uint16_t cover_id_pool::claim(uint16_t id) {
    if (id == 0xFFFF || taken(id)) return take_first();
    // Id 300 is word 4, bit 44, in block 1.
    bits_[id >> 6] |= uint64_t(1) << (id & 63);
    summarise(id >> 8);
    return id;
}

// Returns whether the id was free before the change; setting a state it already has does no harm.
// 0xFFFF is refused, so it stays taken.
bool cover_id_pool::set(uint16_t id, bool free) {
    if (id == 0xFFFF) return false;
    const bool was_free = !taken(id);
    if (free)
        bits_[id >> 6] &= ~(uint64_t(1) << (id & 63));
    else
        bits_[id >> 6] |= uint64_t(1) << (id & 63);
    summarise(id >> 8);
    hint_ = ((id >> 8) + 1) & 255;
    return was_free;
}

// Starts at the hinted block and wraps round all 256. As the hint then moves past the block used,
// ids after a clear come out as 0, 256, 512 and so on, not as neighbours.
uint16_t cover_id_pool::take_first() {
    for (uint32_t k = 0; k < 256; ++k) {
        const uint32_t block = (hint_ + k) & 255;
        if (!block_free_[block]) continue;
        for (uint32_t w = block * 4; w < block * 4 + 4; ++w) {
            // A full word must be skipped, since counting the trailing zeros of 0 is undefined.
            if (bits_[w] == ~uint64_t(0)) continue;
            const uint32_t bit = uint32_t(__builtin_ctzll(~bits_[w]));
            bits_[w] |= uint64_t(1) << bit;
            summarise(block);
            hint_ = (block + 1) & 255;
            return uint16_t(w * 64 + bit);
        }
    }
    return 0xFFFF;
}

bool cover_name_load(archive_stream& ar, str_shared& name) {
    return io(ar, "name", name) && !ar.failed();
}

// ---- the record -------------------------------------------------------------------------------------

bool cover_record::io_fields(archive_stream& ar, cover_id_pool* ids, bool* told) {
    // The same calls read or write, depending on the archive's direction, so both stay in step.
    io(ar, "position", position);
    io(ar, "ground_cell", ground_cell);
    io(ar, "conn_reg", conn_reg);
    io(ar, "dist_in_dir", dist_in_dir);
    if (!io(ar, "cover_id", id)) return false;
    // The claim marks some other id as taken, but the record keeps the stored one. The shared told
    // flag limits the message to one, and without the flag nothing is logged.
    if (ids && ids->claim(id) != id) {
        // Two records may then share the stored id; the set stays whole all the same.
        if (told && !*told) {
            log_printf("!AI cover id %u is missing or used twice: a free id is taken for it", unsigned(id));
            *told = true;
        }
    }
    io(ar, "group0", group0);
    io(ar, "group1", group1);
    io(ar, "pe_index", pe_index);
    io(ar, "direction", direction);
    io(ar, "cover_type_id", cover_type);
    io(ar, "allowed_actions", io_flags(allowed_actions));
    // The radius travels as a float and is set back only when reading, so that saving leaves the
    // stored byte untouched.
    float r = radius_m();
    if (!io(ar, "radius", io_q8(r, 0.0f, 10.0f))) return false;
    if (!ar.is_writer()) set_radius(r);
    return !ar.failed();
}

// Maps 0 to 10 onto one byte: 2.5 gives 63.75, stored as 64. The cap of 9.999 still rounds to 255,
// so the byte cannot overflow, and a NaN ends as 0.
void cover_record::set_radius(float r) {
    const float m = std::fmin(std::fmax(r, 0.0f), 9.999f);
    radius = uint8_t(std::lround(m * 0.1f * 255.0f));
}

vec3f cover_record::facing() const {
    const normal16_vec n = normal16_unpack(direction);
    return {n.x, n.y, n.z};
}

// Builds a matrix with the axes x, y, z and the position as its rows, where z is the cover's
// facing.
void cover_record::get_transform(matrix& out) const {
    const normal16_vec d = normal16_unpack(direction);
    const vec3f z{d.x, d.y, d.z};
    // The world's up without its part along z.
    const float along = z.y;
    // For z = (0, 0.6, 0.8) this gives (0, 0.64, -0.48) with length 0.8, so y becomes (0, 0.8,
    // -0.6).
    vec3f y{-z.x * along, 1.0f - z.y * along, -z.z * along};
    const float len = std::sqrt(y.x * y.x + y.y * y.y + y.z * y.z);
    if (len > 1e-6f) {
        y = {y.x / len, y.y / len, y.z / len};
    } else {
        y = {0.0f, 0.0f, 1.0f}; // straight up or down: any axis across it
    }
    // The cross product of y and z, in this order; swapped, it would mirror the frame. It needs no
    // scaling, since y and z are unit vectors at right angles. The example above gives (1, 0, 0).
    const vec3f x{y.y * z.z - y.z * z.y, y.z * z.x - y.x * z.z, y.x * z.y - y.y * z.x};
    out.m[0][0] = x.x, out.m[0][1] = x.y, out.m[0][2] = x.z, out.m[0][3] = 0.0f;
    out.m[1][0] = y.x, out.m[1][1] = y.y, out.m[1][2] = y.z, out.m[1][3] = 0.0f;
    out.m[2][0] = z.x, out.m[2][1] = z.y, out.m[2][2] = z.z, out.m[2][3] = 0.0f;
    out.m[3][0] = position.x, out.m[3][1] = position.y, out.m[3][2] = position.z, out.m[3][3] = 1.0f;
}

// Both sets are 256 bits in eight words: group 37 is word 1, bit 5. A null or all-zero allow set
// lets everything through, one matching group is enough to be allowed, and one forbidden group is
// enough to be refused.
bool cover_record::group_filter(const uint32_t* allow, const uint32_t* forbid) const {
    auto in = [](const uint32_t* set, uint8_t g) {
        return set && g != 0xFF && (set[g >> 5] >> (g & 31)) & 1u;
    };
    bool allow_empty = true;
    if (allow)
        for (int w = 0; w < 8; ++w)
            allow_empty = allow_empty && allow[w] == 0;
    if (!allow_empty && !in(allow, group0) && !in(allow, group1)) return false;
    return !in(forbid, group0) && !in(forbid, group1);
}

// While the owner lives, the cover is free for that same entity and nobody else, whatever the
// time. Without a living owner the waiting time decides, and then for everyone, a null entity
// included.
bool cover_record::free_for(const weak_ref* entity, uint32_t now) const {
    lock_guard<spin_lock> g(covers_lock());
    if (owner.is_alive()) return entity && entity->is_alive() && owner.cell() == entity->cell();
    return now >= next_lock;
}

// Copied under the lock because another thread may be replacing the reference at that moment.
void cover_record::copy_owner(weak_ref& out) const {
    lock_guard<spin_lock> g(covers_lock());
    out = owner;
}

// The same owner may lock again, which raises the count. The waiting time in next_lock is not
// looked at here, so a caller that cares has to ask free_for first.
bool cover_record::lock_owner(const weak_ref& o) {
    // The owner is a counted reference that another thread may be replacing: it is only read under
    // the lock, never as an unlocked pre-check.
    lock_guard<spin_lock> g(covers_lock());
    if (owner.is_alive() && owner.cell() != o.cell()) return false;
    ++lock_count;
    owner = o;
    return true;
}

// Only the present living owner can unlock, and as often as it locked: after two locks and one
// unlock the cover is still held. The owner and the waiting time change at the last unlock.
bool cover_record::unlock_owner(const weak_ref& o, uint32_t delay, uint32_t now) {
    lock_guard<spin_lock> g(covers_lock());
    if (!owner.is_alive() || owner.cell() != o.cell()) return false;
    if (lock_count) --lock_count;
    if (lock_count == 0) {
        owner = weak_ref();
        // Summed in 64 bits and capped. With now = 0xFFFFFFF0 and a delay of 0x20, a 32-bit sum
        // would wrap to 0x10 and free the cover at once.
        const uint64_t due = uint64_t(now) + delay;
        next_lock = due > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(due);
    }
    return true;
}

// Works on copies of the fields, so saving a cover as free does not release it in the running
// game.
void cover_record::save_owner_state(archive_stream& ar, uint32_t now, const cover_owner_query& q) {
    const cover_owner_query::kind k = q.owner_kind(owner);
    uint16_t who = 0xFFFF;
    uint32_t lock_at = next_lock;
    uint8_t count = lock_count;
    if (k == cover_owner_query::transient) {
        // Not in the saved game: the cover is saved free.
        lock_at = 0;
        count = 0;
    } else if (k == cover_owner_query::lasting) {
        entity_link_services* s = object_links_entity_services();
        const ref_counted* e = owner.get<ref_counted>();
        // Without the entity services the owner is written as 0xFFFF, the value for nobody.
        who = s && e ? s->entity_id(e) : uint16_t(0xFFFF);
    }
    io(ar, "_owner", who);
    ar.write_time_left(0, "_next_lock", lock_at, now);
    io(ar, "_lock_count", count);
}

// Reads the fields in the order save_owner_state writes them. A false return can leave the record
// half loaded.
bool cover_record::load_owner_state(archive_stream& ar, uint32_t now, const cover_owner_query& q) {
    uint16_t who = 0xFFFF;
    if (!io(ar, "_owner", who)) return false;
    owner = weak_ref();
    if (who != 0xFFFF)
        if (entity_link_services* s = object_links_entity_services()) owner = s->entity_by_id(who);
    if (!ar.read_time_left(0, "_next_lock", next_lock, now)) return false;
    if (!io(ar, "_lock_count", lock_count)) return false;
    // An owner that did not come back must not block the cover, so the waiting time and the count
    // go with it.
    if (q.owner_kind(owner) == cover_owner_query::gone) {
        owner = weak_ref();
        next_lock = 0;
        lock_count = 0;
    }
    return true;
}
