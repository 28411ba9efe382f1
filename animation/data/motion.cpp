/*
 * Turns the bytes of one clip into a motion and answers queries on its tracks. load walks the
 * chunks once, copies the data block into aligned memory, brings it to memory byte order with
 * swap_data and validates it with check_block; after that it derives what older versions lack and
 * reads the optional lists. The track getters rely on this validation: they compute an index into
 * the offset table and follow the offset without testing it again. A failure up to the data block
 * discards the motion, while an optional list that fails to parse is just left empty.
 */
#include "animation/data/motion.h"

#include <cstring>
#include <new>

#include "core/bytes/endian_swap.h"
#include "core/containers/sort.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "core/memory/global_heap.h"

namespace {

// The chunk walk of the file: a chunk is taken only in its place in the order.
struct chunk_walk {
    const uint8_t* data;
    uint32_t size;
    // Never passes size, so the unsigned size - pos in take cannot wrap.
    uint32_t pos = 0;

    // any: whatever the id (the preamble). On a size that passes the end the walk stays past the
    // chunk header, so the chunks after it are not found.
    bool take(bool any, uint32_t id, const uint8_t*& payload, uint32_t& n) {
        if (size - pos < 4) return false;
        // A different id leaves pos where it is, so the next take examines the same chunk. That is
        // how an absent optional chunk is passed over.
        if (!any && load_u32(data + pos) != id) return false;
        if (size - pos < 8) {
            pos = size;
            return false;
        }
        n = load_u32(data + pos + 4);
        pos += 8;
        // Compared with what is left rather than by adding n to pos, since a huge n could wrap the
        // sum. With size 20 and pos 8, n may be 12 at most.
        if (n > size - pos) return false;
        payload = data + pos;
        pos += n;
        return true;
    }
};

// Reads fields in order from one payload; a read past its end fails and leaves the value alone.
struct field_reader {
    const uint8_t* p;
    uint32_t n;
    uint32_t at = 0;
    // Sticky: after one failed read the later ones fail too, so a caller can read a whole record
    // and test ok once. at stays within n, which keeps n - at from wrapping.
    bool ok = true;

    template <class T> T get(T fallback = T()) {
        if (!ok || n - at < sizeof(T)) {
            ok = false;
            return fallback;
        }
        T v;
        // Copied bytewise because fields follow each other without padding and may be unaligned
        // for T.
        std::memcpy(&v, p + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
    // A NUL-terminated text inside the payload.
    str_shared text() {
        if (!ok) return {};
        const void* z = std::memchr(p + at, 0, n - at);
        if (!z) {
            ok = false;
            return {};
        }
        const uint32_t len = uint32_t(static_cast<const uint8_t*>(z) - (p + at));
        str_shared s(reinterpret_cast<const char*>(p + at), len, 0);
        // Steps over the text and its zero: "ab" has len 2 and moves at by 3.
        at += len + 1;
        return s;
    }
    void skip(uint32_t k) {
        if (!ok || n - at < k)
            ok = false;
        else
            at += k;
    }
    uint32_t left() const { return n - at; }
};

bool known_version(uint32_t v) {
    return v == 6 || v == 8 || v == 9 || v == 12 || v == 14 || v == 15;
}

// Offset table entries for p animated bones, c locator groups and an optional root group: p = 2, c
// = 1 with a root gives 6 + 4 + 3 = 13.
uint32_t entries_of(uint32_t p, uint32_t c, bool root) {
    return 3 * p + 4 * c + (root ? 3 : 0);
}

} // namespace

motion* motion::load(memory_reader& reader, const char* file_name) {
    // The reader's position is used as the start of the file but is not advanced by the load.
    if (reader.pos < 0 || reader.pos > reader.size || !reader.data) return nullptr;
    return load(reader.data + reader.pos, uint32_t(reader.size - reader.pos), file_name);
}

motion* motion::load(const uint8_t* bytes, uint32_t size, const char* file_name) {
    if (!file_name) file_name = "";
    chunk_walk walk{bytes, bytes ? size : 0};
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    if (!walk.take(true, 0, p, n)) return nullptr;
    field_reader pre{p, n};
    const uint32_t version = pre.get<uint32_t>();
    const uint32_t crc = pre.get<uint32_t>();
    const uint16_t bones = pre.get<uint16_t>();
    if (!pre.ok) return nullptr;
    // An unlisted version is only reported. Loading goes on, and the version comparisons below
    // decide which fields are read.
    if (!known_version(version))
        debug_msg("!Deprecated motion format '%d'. Please re-export. [%s]", int(version), file_name);

    // Raw memory with placement new, so release has to call the destructor and mem_free itself
    // instead of using delete.
    void* mem = mem_alloc_aligned(sizeof(motion), 16, "motion");
    if (!mem) return nullptr;
    motion* m = ::new (mem) motion();
    m->bones_crc = crc;
    m->bone_count = bones;

    bool ok = walk.take(false, 1, p, n);
    if (ok) {
        field_reader h{p, n};
        m->flags = h.get<uint16_t>();
        m->speed = h.get<float>();
        m->accrue = h.get<float>();
        m->falloff = h.get<float>();
        m->frame_count = h.get<uint32_t>();
        m->phase_start_frame = h.get<uint16_t>();
        m->phase_end_frame = h.get<uint16_t>();
        if (version >= 11) {
            for (uint32_t& w : m->bone_mask)
                w = h.get<uint32_t>();
        } else if (version >= 6) {
            // Versions 6 to 10 store a 256-bit mask, of which the first 128 bits at most are kept,
            // and none at or above the bone count. With 40 bones, word 0 is kept whole and word 1
            // only in its low 8 bits.
            uint32_t wide[8];
            for (uint32_t& w : wide)
                w = h.get<uint32_t>();
            const uint32_t keep = bones < 128 ? bones : 128;
            for (uint32_t i = 0; i < keep; ++i)
                if (wide[i / 32] >> (i % 32) & 1u) m->bone_mask[i / 32] |= 1u << (i % 32);
        }
        if (version >= 12) {
            m->data_size = h.get<uint32_t>();
            m->table_size = h.get<uint32_t>();
        }
        if (version >= 14)
            for (uint32_t& w : m->track_mask)
                w = h.get<uint32_t>();
        ok = h.ok;
        if (version < 11) debug_msg("Invalid motion version: %s", file_name);
    }
    if (ok) ok = walk.take(false, 9, p, n);
    if (ok) {
        // Rounds up to a multiple of 16 and zeroes the tail: 100 bytes take 112, the last 12
        // cleared. An empty chunk rounds to 0, gets no memory and fails the load.
        const uint32_t rounded = (n + 15) & ~15u;
        m->data = rounded ? static_cast<uint8_t*>(mem_alloc_aligned(rounded, 16, "motion_data")) : nullptr;
        ok = m->data != nullptr;
        if (ok) {
            std::memcpy(m->data, p, n);
            std::memset(m->data + n, 0, rounded - n);
            m->block_size = n;
            // The order matters: check_block reads offsets and track kinds in memory order, which
            // they have only after the swap.
            ok = swap_data(m->data, n, true) && m->check_block();
        }
    }
    if (!ok) {
        release(m);
        return nullptr;
    }
    // Walks the tracks through the offset table, so it has to come after check_block. From version
    // 12 on the header chunk supplied both sizes.
    if (version < 12) m->compute_data_size();
    // Byte 20 is data_size in motion_block_header, after the 16-byte mask and two 16-bit fields.
    // The block then agrees with the member.
    store_u32(m->data + 20, m->data_size);
    // Before version 14 the header chunk has no track mask, so it is taken from the start of the
    // block, already in memory order.
    if (version < 14) std::memcpy(m->track_mask, m->data, 16);

    // The optional chunks must be asked for in file order, 10, 7, 8, 6, because the walk does not
    // go back. A failed read may leave some entries behind, hence the free; the motion itself is
    // still returned.
    if (walk.take(false, 10, p, n) && !m->read_locators(p, n, version)) m->locator_names.free();
    if (walk.take(false, 7, p, n) && !m->read_events(p, n)) m->events.free();
    if (walk.take(false, 8, p, n) && n >= 8) {
        for (int i = 0; i < 4; ++i)
            m->root_path_frames[i] = uint16_t(p[2 * i] | (p[2 * i + 1] << 8));
    }
    if (walk.take(false, 6, p, n) && !m->read_ik_rules(p, n, version)) m->ik_rules.free();
    return m;
}

motion* motion::load_checked(memory_reader& reader, const char* file_name) {
    motion* m = load(reader, file_name);
    if (!m) debug_msg("![ANI] Invalid motion: %s", file_name ? file_name : "");
    return m;
}

void motion::release(motion*& m) {
    if (!m) return;
    motion* dead = m;
    // data is a raw pointer that the defaulted destructor does not free, so it goes first.
    mem_free(dead->data);
    dead->data = nullptr;
    m = nullptr;
    dead->~motion();
    mem_free(dead);
}

bool motion::read_locators(const uint8_t* p, uint32_t n, uint32_t version) {
    field_reader r{p, n};
    const uint16_t count = r.get<uint16_t>();
    // Every entry takes at least its terminating zero (and its flag byte).
    const uint32_t least = version >= 11 ? 2 : 1;
    // The count is tested against the bytes left before memory is reserved, so a wrong count
    // cannot ask for more entries than the chunk could hold.
    if (!r.ok || uint64_t(count) * least > r.left() || !locator_names.reserve_exact(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        motion_locator_name e;
        e.name = r.text();
        e.entry = uint16_t(i | 0x8000);
        if (version >= 11) {
            const uint8_t fl = r.get<uint8_t>();
            // Bit 0 of the flag byte becomes bit 15: entry 5 gives 0x8005 when set and 0x0005 when
            // clear. Before version 11 there is no flag byte and each locator counts as enabled.
            e.entry = uint16_t((i & 0x7FFF) | ((fl & 1u) << 15));
        }
        if (!r.ok) return false;
        locator_names.push_back(static_cast<motion_locator_name&&>(e));
    }
    // find_locator does a binary search on sort_key. Sorting does not lose the group number, as it
    // was put into entry beforehand.
    shell_sort(locator_names.data(), locator_names.size(),
               [](const motion_locator_name& a, const motion_locator_name& b) {
                   return a.name.sort_key() < b.name.sort_key();
               });
    return true;
}

bool motion::read_events(const uint8_t* p, uint32_t n) {
    field_reader r{p, n};
    const uint32_t count = r.get<uint32_t>();
    // 9 is the smallest event: 4 bytes of time, the zero of an empty name and 4 bytes of value.
    if (!r.ok || count > 0xFFFF || uint64_t(count) * 9 > r.left() || !events.reserve_exact(count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        motion_event e;
        e.time = r.get<float>();
        e.name = r.text();
        e.value = r.get<uint32_t>();
        if (!r.ok) return false;
        events.push_back(static_cast<motion_event&&>(e));
    }
    return true;
}

bool motion::read_ik_rules(const uint8_t* p, uint32_t n, uint32_t version) {
    field_reader r{p, n};
    const uint32_t count = r.get<uint32_t>();
    // The fixed fields, with the two skipped bytes, take 63 bytes, and the zeros of two empty
    // texts make 65. From version 9 on name_c adds one more.
    const uint32_t least = 65 + (version >= 9 ? 1 : 0);
    if (!r.ok || count > 0xFFFF || uint64_t(count) * least > r.left() || !ik_rules.reserve_exact(count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        attachment_ik_rule k;
        k.vector_a = r.get<vec4f>();
        k.vector_b = r.get<vec3f>();
        for (float& w : k.window)
            w = r.get<float>();
        const float d = r.get<float>(), e = r.get<float>();
        // A stored zero (either sign) stands for the default.
        k.value_d = d == 0.0f ? 1.125f : d;
        k.value_e = e == 0.0f ? 0.156f : e;
        k.value_f = r.get<float>();
        k.chain = r.text();
        r.skip(2);
        k.rule_type = r.get<uint8_t>();
        k.frame = r.get<uint32_t>();
        k.locator = r.text();
        if (version >= 9) k.name_c = r.text();
        if (!r.ok) return false;
        ik_rules.push_back(static_cast<attachment_ik_rule&&>(k));
    }
    return true;
}

// Works in place in both directions. Counts and offsets are usable only in memory order, so they
// are read after the swap when stored is true and before it when it is false. On false the block
// may be partly swapped.
bool motion::swap_data(uint8_t* block, uint32_t size, bool stored) {
    if (!block || size < 32) return false;
    if (stored) endian_swap(block, "4i2s3i", 1);
    const motion_block_header* h = reinterpret_cast<const motion_block_header*>(block);
    const uint32_t p = bone_mask::count(h->track_mask), c = h->locator_groups;
    const bool root = h->root != 0;
    if (!stored) endian_swap(block, "4i2s3i", 1);
    // Two entries a bone here, where the table holds three: the stored form always had it so.
    const uint32_t e = 3 * c + 2 * p + (root ? 2 : 0);
    if (32 + uint64_t(e) * 4 > size) return false;
    uint8_t* table = block + 32;
    for (uint32_t i = 0; i < e; ++i) {
        uint8_t* entry = table + 4 * i;
        if (stored) swap_u32_array(entry, 1);
        const uint32_t off = load_u32(entry);
        if (!stored) swap_u32_array(entry, 1);
        if (off % 4 != 0 || off >= size || !motion_track::swap(block + off, size - off, stored)) return false;
    }
    return true;
}

bool motion::check_block() const {
    const uint32_t size = block_size;
    if (!data || size < 32) return false;
    const uint32_t count = entry_count();
    if (32 + uint64_t(count) * 4 > size) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = load_u32(data + 32 + 4 * i);
        // The first word of the track must lie in the block before kind() may read it, and the
        // kind must be valid before extent() is asked. The 64-bit sums keep a large offset from
        // wrapping.
        if (off % 4 != 0 || uint64_t(off) + 4 > size) return false;
        const motion_track* t = reinterpret_cast<const motion_track*>(data + off);
        const uint32_t kind = t->kind();
        if (kind < 1 || kind > 7 || uint64_t(off) + t->extent() > size) return false;
    }
    return true;
}

void motion::compute_data_size() {
    const motion_block_header* h = block();
    const uint32_t p = bone_mask::count(h->track_mask), c = h->locator_groups;
    // Equals 32 + 4 * entry_count(): p = 2, c = 1 and a root give 32 + 24 + 16 + 12 = 84.
    table_size = 32 + 12 * p + 16 * c + (h->root ? 12 : 0);
    data_size = table_size;
    for (uint32_t i = 0; i < entry_count(); ++i)
        data_size += entry_track(i)->size();
}

uint32_t motion::entry_count() const {
    if (!data) return 0;
    const motion_block_header* h = block();
    return entries_of(bone_mask::count(h->track_mask), h->locator_groups, h->root != 0);
}

const motion_track* motion::entry_track(uint32_t i) const {
    if (!data || i >= entry_count()) return nullptr;
    return reinterpret_cast<const motion_track*>(data + load_u32(data + 32 + 4 * i));
}

// Spares the mask count that entry_count() repeats on each call. count must be this motion's own,
// since a larger one would read past the table.
const motion_track* motion::entry_track(uint32_t i, uint32_t count) const {
    if (!data || i >= count) return nullptr;
    return reinterpret_cast<const motion_track*>(data + load_u32(data + 32 + 4 * i));
}

const motion_track* motion::bone_track(uint32_t bone, uint32_t entry) const {
    if (!data || entry > 2 || !bone_mask::test(block()->track_mask, bone)) return nullptr;
    // rank gives the bone's place among the animated ones. With bones 0, 2 and 5 animated, bone 5
    // has rank 2 and its translation is entry 3 * 2 + 1 = 7.
    return entry_track(3 * bone_mask::rank(block()->track_mask, bone) + entry);
}

const motion_track* motion::locator_track(uint32_t group, uint32_t entry) const {
    if (!data || entry > 3 || group >= block()->locator_groups) return nullptr;
    // Locator groups follow the bones: with 3 animated bones, entry 3 of group 1 is 9 + 4 + 3 =
    // 16.
    return entry_track(3 * bone_mask::count(block()->track_mask) + 4 * group + entry);
}

const motion_track* motion::root_track(uint32_t entry) const {
    if (!has_root_group() || entry > 2) return nullptr;
    return entry_track(3 * bone_mask::count(block()->track_mask) + 4 * block()->locator_groups + entry);
}

uint16_t motion::find_locator(const str_shared& name, bool& enabled) const {
    const uint64_t key = name.sort_key();
    uint32_t p = 0, n = locator_names.size();
    while (n > 0) {
        const uint32_t h = n / 2;
        if (locator_names[p + h].name.sort_key() < key) {
            p += h + 1;
            n -= h + 1;
        } else {
            n = h;
        }
    }
    // The search ends at the first key not below the wanted one, which may belong to another name
    // or lie past the end, so the name itself is compared.
    if (p >= locator_names.size() || locator_names[p].name != name || name.is_null()) return 0xFFFF;
    enabled = (locator_names[p].entry & 0x8000) != 0;
    return uint16_t(locator_names[p].entry & 0x7FFF);
}

float motion::length() const {
    if (looped()) return float(frame_count) * frame_time;
    // A clip that does not loop spans the gaps between frames: 31 frames last 30 frame times,
    // about one second. 0, 1 or 2 frames give one frame time, so the length is never zero.
    return float(frame_count > 2 ? frame_count - 1 : 1) * frame_time;
}

void motion_root_at(const motion& m, float t, quatf& q, vec4f& p) {
    q = sample_rotation_track(m.root_track(0), t, {0.0f, 0.0f, 0.0f, 1.0f});
    p = sample_vector_track(m.root_track(1), t, {0.0f, 0.0f, 0.0f, 0.0f});
    // Whatever the track holds in its fourth component is dropped; p is a plain translation.
    p.w = 0.0f;
}

uint32_t bones_crc(const char* const* names, const char* const* parents, uint32_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    const uint8_t zero = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char* a = names[i] ? names[i] : "";
        const char* b = parents && parents[i] ? parents[i] : "";
        crc = crc32_update(a, std::strlen(a), crc);
        // The zero bytes keep the boundaries apart: bone "ab" with parent "c" and bone "a" with
        // parent "bc" would otherwise feed the same bytes.
        crc = crc32_update(&zero, 1, crc);
        crc = crc32_update(b, std::strlen(b), crc);
        crc = crc32_update(&zero, 1, crc);
    }
    return crc32_final(crc);
}
