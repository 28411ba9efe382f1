/*
 * Builds a motion's file image in two stages. motion_write first assembles the data block in
 * memory: a block header, a zeroed offset table, then the tracks encoded by write_track, with each
 * track's offset patched into the table once it is written. The finished block gets its size, is
 * turned to the file's byte order in one pass and is then wrapped with the other chunks. A bad
 * description stops the work with a reason; a failed allocation clears the ok flag of byte_out,
 * which later writes never set again.
 */
#include "animation/data/motion_writer.h"

#include <cmath>
#include <cstring>

#include "core/bytes/endian_swap.h"

namespace {

enum place_t { place_rotation, place_vector, place_values };

struct byte_out {
    u_vector32<uint8_t>& v;
    bool ok = true;

    void bytes(const void* p, uint32_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        if (!v.reserve(uint64_t(v.size()) + n)) {
            ok = false;
            return;
        }
        for (uint32_t i = 0; i < n; ++i)
            v.push_back(b[i]);
    }
    template <class T> void put(const T& x) { bytes(&x, sizeof(T)); }
    void text(const str_shared& s) {
        if (s.length()) bytes(s.c_str(), s.length());
        put<uint8_t>(0);
    }
    void pad4() {
        while (v.size() % 4)
            put<uint8_t>(0);
    }
};

uint16_t frame_u16(float f) {
    // The negated test sends NaN to 0 as well. Halves round up, so 2.5 is stored as 3.
    if (!(f > 0.0f)) return 0;
    if (f >= 65535.0f) return 65535;
    return uint16_t(std::lround(f));
}

bool fail(const char** why, const char* text) {
    if (why) *why = text;
    return false;
}

bool kind_fits(uint32_t kind, place_t place) {
    switch (place) {
    case place_rotation:
        return kind == 1 || kind == 2 || kind == 5 || kind == 7;
    case place_vector:
        return kind == 1 || kind == 2 || kind == 4 || kind == 7;
    default:
        return kind == 3 || kind == 6;
    }
}

// The checks come before the first byte, so a rejected track adds nothing to the block. Numbers go
// out in the machine's own byte order, because motion_write reverses the block as a whole later.
bool write_track(const motion_track_desc& d, place_t place, byte_out& o, const char** why) {
    const uint32_t kind = d.kind;
    if (!kind_fits(kind, place)) return fail(why, "a track kind out of its place");
    uint32_t comps = d.comps;
    if (comps == 0) comps = place == place_rotation ? 4 : (place == place_vector ? 3 : 1);
    // These two kinds have a fixed layout, so a count given in the description is overridden.
    if (kind == track_rotation) comps = 4;
    if (kind == track_quantised) comps = 3;
    // The header word has four bits for the count.
    if (comps > 15) return fail(why, "more than 15 values a key");
    if (kind == track_keys16 && comps != 1) return fail(why, "16-bit keys hold one value a key");
    uint32_t n = 0;
    switch (kind) {
    case track_constant:
    case track_constant16:
        n = 1;
        break;
    case track_identity:
        n = 0;
        break;
    default:
        n = d.times.size();
        break;
    }
    if (n > 0xFFFF) return fail(why, "more than 65535 keys");
    if ((kind == 1 || kind == 4 || kind == 5 || kind == 6) && n == 0)
        return fail(why, "a keyed track without keys");
    // The loops below index values without further checks and rely on this: 10 keys of 3 values
    // need exactly 30 floats.
    if (kind != track_identity && d.values.size() != n * comps)
        return fail(why, "values that do not fill their keys");
    // Written as a negation so that equal times and NaN are both refused. Constants have no times
    // to check.
    for (uint32_t i = 1; i < d.times.size() && kind != 2 && kind != 3; ++i)
        if (!(d.times[i] > d.times[i - 1])) return fail(why, "key times not ascending");
    // Ten rotation keys without the hemisphere flag give 10 | 5 << 16 | 4 << 24 = 0x0405000A.
    const uint32_t header = n | (kind << 16) | (comps << 24) | (d.hemisphere ? 1u << 28 : 0u);
    o.put(header);
    switch (kind) {
    case track_float_keys:
        for (uint32_t i = 0; i < n; ++i)
            o.put(d.times[i]);
        for (uint32_t i = 0; i < n * comps; ++i)
            o.put(d.values[i]);
        break;
    case track_constant:
        for (uint32_t i = 0; i < comps; ++i)
            o.put(d.values[i]);
        break;
    case track_constant16:
        for (uint32_t i = 0; i < comps; ++i)
            o.put(uint16_t(d.values[i]));
        break;
    case track_quantised: {
        // Each component gets its own range: one running from 0 to 65.535 has a scale of about
        // 0.001, so the value 10 is stored as 10000. The first key seeds the range, which is
        // possible because a keyed track without keys was refused above.
        float lo[3], hi[3], scale[3];
        for (int j = 0; j < 3; ++j) {
            lo[j] = hi[j] = d.values[j];
            for (uint32_t i = 1; i < n; ++i) {
                const float v = d.values[3 * i + j];
                lo[j] = v < lo[j] ? v : lo[j];
                hi[j] = v > hi[j] ? v : hi[j];
            }
            scale[j] = (hi[j] - lo[j]) / 65535.0f;
        }
        o.put(d.rate);
        for (float s : scale)
            o.put(s);
        for (float l : lo)
            o.put(l);
        for (uint32_t i = 0; i < n; ++i)
            o.put(frame_u16(d.times[i]));
        for (uint32_t i = 0; i < n; ++i)
            for (int j = 0; j < 3; ++j) {
                // A component that never changes has a scale of 0; it stores 0 for each key, and
                // its offset alone carries the value.
                const float q = scale[j] > 0.0f ? (d.values[3 * i + j] - lo[j]) / scale[j] : 0.0f;
                o.put(frame_u16(q));
            }
        break;
    }
    case track_rotation:
        o.put(d.rate);
        for (uint32_t i = 0; i < n; ++i)
            o.put(frame_u16(d.times[i]));
        for (uint32_t i = 0; i < n; ++i) {
            const float* v = &d.values[4 * i];
            uint16_t s[3];
            encode_rotation_key({v[0], v[1], v[2], v[3]}, s);
            for (uint16_t x : s)
                o.put(x);
        }
        break;
    case track_keys16:
        o.put(d.rate);
        for (uint32_t i = 0; i < n; ++i)
            o.put(frame_u16(d.times[i]));
        for (uint32_t i = 0; i < n; ++i)
            o.put(uint16_t(d.values[i]));
        break;
    default:
        break;
    }
    // The next track has to start on a 4-byte boundary. A 16-bit constant with one value takes 4 +
    // 2 bytes and is padded to 8.
    o.pad4();
    return o.ok;
}

void chunk(byte_out& file, uint32_t id, const u_vector32<uint8_t>& payload) {
    file.put(id);
    file.put(uint32_t(payload.size()));
    if (payload.size()) file.bytes(payload.data(), payload.size());
}

} // namespace

// Normalises the quaternion, leaves out its largest component and stores the other three as 16-bit
// steps of k. Their low bits tell which component is missing and what sign it had. A zero
// quaternion skips the division and comes out as three zeros.
void encode_rotation_key(const quatf& q, uint16_t (&s)[3]) {
    float v[4] = {q.x, q.y, q.z, q.w};
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    if (len > 0.0f)
        for (float& x : v)
            x /= len;
    uint32_t m = 0;
    for (uint32_t i = 1; i < 4; ++i)
        if (std::fabs(v[i]) > std::fabs(v[m])) m = i;
    // The omitted component's sign rides on the last stored value; with it positive the others
    // keep their signs.
    const bool negative = v[m] < 0.0f;
    // With the largest component left out, no other can exceed 0.70711 in size, which is 32766
    // steps of k and so fits a signed 16-bit value.
    const float k = 2.1580503e-05f;
    // The index m takes the low bits of the first two values, the sign that of the third. A
    // negative z as the largest (m = 2) gives 1, 0, 1.
    const uint32_t low[3] = {m >> 1, m & 1u, negative ? 1u : 0u};
    for (uint32_t i = 0, j = 0; i < 4; ++i) {
        if (i == m) continue;
        // For example, 100.3 steps round to 100; if the low bit must be 1, the value moves on to
        // 101, while 99.8 steps would go back to 99.
        long x = std::lround(v[i] / k);
        // The nearest value with the parity this position carries.
        if (uint32_t(x & 1) != low[j]) x += (double(v[i]) / k > double(x)) ? 1 : -1;
        // Moving by two keeps the low bit just chosen.
        if (x > 32767) x -= 2;
        if (x < -32768) x += 2;
        s[j++] = uint16_t(int16_t(x));
    }
}

bool motion_write(const motion_desc& d, u_vector32<uint8_t>& out, const char** why) {
    out.free();
    uint32_t mask[4] = {};
    for (uint32_t i = 0; i < d.bones.size(); ++i) {
        const uint32_t b = d.bones[i].bone;
        if (b >= 128) return fail(why, "a bone at 128 or above");
        // The table is found by rank among the set mask bits, so groups must follow bit order.
        // With bones 2, 5 and 40, bone 40 has rank 2 and its group starts at entry 6.
        if (i && b <= d.bones[i - 1].bone) return fail(why, "bones out of order or repeated");
        mask[b / 32] |= 1u << (b % 32);
    }
    if (d.locators.size() > 0x7FFF) return fail(why, "too many locator groups");
    const uint32_t p = d.bones.size(), c = d.locators.size();
    // Two bones, one locator and a root give 6 + 4 + 3 = 13 entries, so the first track starts at
    // byte 32 + 52 = 84.
    const uint32_t entries = 3 * p + 4 * c + (d.has_root ? 3 : 0);
    const uint32_t table = 32 + 4 * entries;

    u_vector32<uint8_t> block;
    byte_out b{block};
    motion_block_header h{};
    std::memcpy(h.track_mask, mask, sizeof(mask));
    h.locator_groups = uint16_t(c);
    h.root = d.has_root ? 1 : 0;
    b.put(h);
    for (uint32_t i = 0; i < entries; ++i)
        b.put(uint32_t(0));
    uint32_t entry = 0;
    // Entries are filled in call order, so the calls below must keep to bones, locators, root. The
    // block's address is taken again after the write, since the block may have moved while
    // growing.
    auto track = [&](const motion_track_desc& t, place_t place) {
        const uint32_t at = block.size();
        if (!write_track(t, place, b, why)) return false;
        store_u32(block.data() + 32 + 4 * entry++, at);
        return true;
    };
    for (const motion_bone_desc& bd : d.bones)
        if (!track(bd.rotation, place_rotation) || !track(bd.translation, place_vector) ||
            !track(bd.third, place_vector))
            return false;
    for (const motion_locator_desc& l : d.locators)
        if (!track(l.rotation, place_rotation) || !track(l.translation, place_vector) ||
            !track(l.third, place_vector) || !track(l.parent, place_values))
            return false;
    if (d.has_root && (!track(d.root_rotation, place_rotation) || !track(d.root_translation, place_vector) ||
                       !track(d.root_third, place_vector)))
        return false;
    if (!b.ok) return fail(why, "out of memory");
    const uint32_t data_size = block.size();
    // The size is known only now, and it must be in place before the swap, which reverses it along
    // with the rest of the block.
    store_u32(block.data() + 20, data_size);
    if (!motion::swap_data(block.data(), block.size(), false))
        return fail(why, "a block the loader cannot read");

    byte_out f{out};
    // One buffer serves all the small chunks: pl keeps writing to it after each free, and its ok
    // flag covers them all until the final check.
    u_vector32<uint8_t> payload;
    byte_out pl{payload};
    pl.put(d.version);
    pl.put(d.bones_crc);
    pl.put(d.bone_count);
    chunk(f, 0, payload);

    payload.free();
    pl.put(d.flags);
    pl.put(d.speed);
    pl.put(d.accrue);
    pl.put(d.falloff);
    pl.put(d.frame_count);
    pl.put(d.phase_start_frame);
    pl.put(d.phase_end_frame);
    uint32_t bm[4];
    for (int i = 0; i < 4; ++i)
        bm[i] = mask[i] | d.extra_bone_mask[i];
    // Versions 6 to 10 store eight mask words with the upper four zero, and older ones store none.
    if (d.version >= 11) {
        for (uint32_t w : bm)
            pl.put(w);
    } else if (d.version >= 6) {
        for (int i = 0; i < 8; ++i)
            pl.put(i < 4 ? bm[i] : 0u);
    }
    if (d.version >= 12) {
        pl.put(data_size);
        pl.put(table);
    }
    // Unlike bm above, this mask leaves out the extra bones, so it matches the groups in the
    // offset table.
    if (d.version >= 14)
        for (uint32_t w : mask)
            pl.put(w);
    chunk(f, 1, payload);
    chunk(f, 9, block);

    if (c) {
        payload.free();
        pl.put(uint16_t(c));
        for (const motion_locator_desc& l : d.locators) {
            pl.text(l.name);
            if (d.version >= 11) pl.put(uint8_t(l.enabled ? 1 : 0));
        }
        chunk(f, 10, payload);
    }
    if (!d.events.empty()) {
        payload.free();
        pl.put(uint32_t(d.events.size()));
        for (const motion_event& e : d.events) {
            pl.put(e.time);
            pl.text(e.name);
            pl.put(e.value);
        }
        chunk(f, 7, payload);
    }
    if (d.has_root_path) {
        payload.free();
        for (uint16_t fr : d.root_path_frames)
            pl.put(fr);
        chunk(f, 8, payload);
    }
    if (!d.ik_rules.empty()) {
        payload.free();
        pl.put(uint32_t(d.ik_rules.size()));
        for (const attachment_ik_rule& r : d.ik_rules) {
            pl.put(r.vector_a);
            pl.put(r.vector_b);
            for (float w : r.window)
                pl.put(w);
            pl.put(r.value_d);
            pl.put(r.value_e);
            pl.put(r.value_f);
            pl.text(r.chain);
            pl.put(uint16_t(0));
            pl.put(r.rule_type);
            pl.put(r.frame);
            pl.text(r.locator);
            if (d.version >= 9) pl.text(r.name_c);
        }
        chunk(f, 6, payload);
    }
    if (!f.ok || !pl.ok) return fail(why, "out of memory");
    return true;
}
